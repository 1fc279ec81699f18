// The gate's verdict on each preparation result, and the version readers'
// refusal of missing outputs. The cluster situations themselves run end to
// end in the sandbox, where the cluster's files and tools exist.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "checks/ccc.h"
#include "support/case_name.h"

namespace {

struct VerdictCase {
    const char *name;
    int prepareResult;
    int code;
};

class CccVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(CccVerdict, MapsPrepareResult) { EXPECT_EQ(UPDTCCCResultToCode(GetParam().prepareResult), GetParam().code); }

INSTANTIATE_TEST_SUITE_P(Results, CccVerdict,
                         ::testing::Values(VerdictCase{"Prepared", 0, 0}, VerdictCase{"AlreadyIncompatible", 1, 0},
                                           VerdictCase{"Incompatible", 2, 56}, VerdictCase{"PrepareRefused", 3, 58},
                                           VerdictCase{"Failure", -1, 57}, VerdictCase{"ToolNotRun", 4, 57},
                                           VerdictCase{"OtherStatus", 5, 57}, VerdictCase{"ToolNotStartable", 255, 57},
                                           VerdictCase{"Negative", -2, 57}),
                         CaseName());

TEST(CccVersion, MissingOutputsAreRefused)
{
    std::int32_t build = 11, smallFix = 12;
    EXPECT_EQ(KAVOCCCHostVersionGet(nullptr, &smallFix), -1);
    EXPECT_EQ(KAVOCCCHostVersionGet(&build, nullptr), -1);
    EXPECT_EQ(KAVOCCCCompatibleVersionGet(nullptr, &smallFix), -1);
    EXPECT_EQ(KAVOCCCCompatibleVersionGet(&build, nullptr), -1);
    EXPECT_EQ(build, 11);
    EXPECT_EQ(smallFix, 12);
}

}  // namespace
