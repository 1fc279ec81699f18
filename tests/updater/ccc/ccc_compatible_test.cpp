// The compatibility comparison on its own, including what the update run
// never shows: a version that cannot be read. Each case runs chrooted in a
// tree of its own, since the gate reads fixed paths.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "checks/ccc.h"
#include "support/case_name.h"
#include "support/chroot_run.h"

namespace {

struct CompatibleCase {
    const char *name;
    std::optional<std::string> version;   // /etc.defaults/VERSION
    std::optional<std::string> override;  // the threshold override file
    int result;
};

void PrintTo(const CompatibleCase &c, std::ostream *os) { *os << c.name; }

class CccCompatible : public ::testing::TestWithParam<CompatibleCase> {};

TEST_P(CccCompatible, ComparesHostWithThreshold)
{
    ChrootRun box;
    if (GetParam().version) box.write("/etc.defaults/VERSION", *GetParam().version);
    if (GetParam().override) box.write("/tmp/ccc.compatibility.record.overwrite.qc", *GetParam().override);
    EXPECT_EQ(box.run([] { return KAVOCCCCompatibleCheck(); }), GetParam().result);
}

constexpr const char kThreshold73335[] = "vernum_compatible=\"7333\"\ncritnum_compatible=\"5\"\n";

INSTANTIATE_TEST_SUITE_P(
    Versions, CccCompatible,
    ::testing::Values(
        CompatibleCase{"NoVersionFile", std::nullopt, std::nullopt, 1},
        CompatibleCase{"NoBuildNumber", "smallfixnumber=\"0\"\n", std::nullopt, 1},
        CompatibleCase{"BuildBelowDefault", "buildnumber=\"7332\"\nsmallfixnumber=\"9\"\n", std::nullopt, 2},
        CompatibleCase{"DefaultMet", "buildnumber=\"7333\"\nsmallfixnumber=\"0\"\n", std::nullopt, 0},
        CompatibleCase{"SmallFixBelow", "buildnumber=\"7333\"\nsmallfixnumber=\"4\"\n", kThreshold73335, 2},
        CompatibleCase{"SmallFixMet", "buildnumber=\"7333\"\nsmallfixnumber=\"5\"\n", kThreshold73335, 0},
        CompatibleCase{"NewerBuildLowerSmallFix", "buildnumber=\"7334\"\nsmallfixnumber=\"0\"\n", kThreshold73335, 0},
        CompatibleCase{"MissingSmallFixIsZero", "buildnumber=\"7333\"\n", kThreshold73335, 2},
        CompatibleCase{"OverrideLowersThreshold", "buildnumber=\"7000\"\n",
                       "vernum_compatible=\"6000\"\ncritnum_compatible=\"0\"\n", 0}),
    CaseName());

}  // namespace
