/*
 * Tests the three config layers of a service. Type 0 is the default under kavoservice.d, type 1
 * the override under kavoservice.override and type 2 the runtime layer under
 * /run/kavoservice/service. KAVOServiceCfgConfigPathGet maps a type and a name to a path,
 * KAVOServiceCfgRootObjectGetByType reads one layer, and KAVOServiceCfgRootObjectGet merges all
 * three. KAVOServiceCfgStringValueGet and VLIBCServiceIsPackage read single values from the merged
 * view. A missing default is an error, but missing or unparsable override and runtime layers read
 * as an empty object. Layers that parse but are not objects are deleted when read, and default
 * files are never moved by a read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "kavo/service.h"
#include "service_test_env.h"
#include "support/case_name.h"
#include "support/temp_dir.h"
#include "vlibc/error.h"

namespace {

using servicetest::HasLine;
using servicetest::JsonText;
using servicetest::kValidDefault;
using servicetest::TakeLogLines;

class ServiceCfgPathTest : public servicetest::ServiceStoreTest {};

TEST_F(ServiceCfgPathTest, LayerPaths)
{
    // A buffer of KAVO_SERVICE_CFG_PATH_MAX bytes is enough for these short names in every layer.
    char szPath[KAVO_SERVICE_CFG_PATH_MAX];
    ASSERT_EQ(KAVOServiceCfgConfigPathGet(0, "nfs", szPath, sizeof(szPath)), 0);
    EXPECT_STREQ(szPath, "/usr/kavo/etc/kavoservice.d/nfs.cfg");
    ASSERT_EQ(KAVOServiceCfgConfigPathGet(1, "nfs", szPath, sizeof(szPath)), 0);
    EXPECT_STREQ(szPath, "/usr/kavo/etc/kavoservice.override/nfs.cfg");
    ASSERT_EQ(KAVOServiceCfgConfigPathGet(2, "nfs", szPath, sizeof(szPath)), 0);
    EXPECT_STREQ(szPath, "/run/kavoservice/service/nfs.cfg");
}

TEST_F(ServiceCfgPathTest, BadArguments)
{
    char szPath[64];
    EXPECT_EQ(KAVOServiceCfgConfigPathGet(0, nullptr, szPath, sizeof(szPath)), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    // A failed argument check logs the text of the condition that failed, followed by its value.
    EXPECT_TRUE(HasLine(TakeLogLines(), "Invaild Argument (((void *)0) != szServ)=[0]"));
    EXPECT_EQ(KAVOServiceCfgConfigPathGet(0, "nfs", nullptr, 10), -1);
    EXPECT_TRUE(HasLine(TakeLogLines(), "Invaild Argument (((void *)0) != szPath)=[0]"));
    EXPECT_EQ(KAVOServiceCfgConfigPathGet(0, "nfs", szPath, 0), -1);
    EXPECT_TRUE(HasLine(TakeLogLines(), "Invaild Argument (0 < cbPath)=[0]"));

    // An unknown config type is refused without a log line.
    EXPECT_EQ(KAVOServiceCfgConfigPathGet(3, "nfs", szPath, sizeof(szPath)), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    // A negative type is refused in the same way; neither of the two calls logs anything, as the
    // next check shows.
    EXPECT_EQ(KAVOServiceCfgConfigPathGet(-1, "nfs", szPath, sizeof(szPath)), -1);
    EXPECT_TRUE(TakeLogLines().empty());
}

TEST_F(ServiceCfgPathTest, PathThatDoesNotFitIsNotCut)
{
    const std::string expected = "/run/kavoservice/service/nfs.cfg";
    // One byte more than the path length holds the path and its terminator exactly, so this call
    // succeeds.
    std::string buf(expected.size() + 1, '#');
    ASSERT_EQ(KAVOServiceCfgConfigPathGet(2, "nfs", buf.data(), static_cast<int>(buf.size())), 0);
    EXPECT_STREQ(buf.c_str(), expected.c_str());

    // A buffer as long as the path leaves no room for the terminator. The call fails and leaves
    // every '#' in place, so the path is not cut to fit.
    std::string small(expected.size(), '#');
    EXPECT_EQ(KAVOServiceCfgConfigPathGet(2, "nfs", small.data(), static_cast<int>(small.size())), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(small, std::string(expected.size(), '#'));

    // A name too long for the layer functions' path buffers.
    const std::string longName(KAVO_SERVICE_CFG_PATH_MAX, 'n');
    EXPECT_EQ(KAVOServiceCfgRootObjectGetByType(longName.c_str(), 2), nullptr);
    EXPECT_TRUE(HasLine(TakeLogLines(), "Fail to get config for service ["));
}

class ServiceLayerTest : public servicetest::ServiceStoreTest {};

TEST_F(ServiceLayerTest, MissingDefaultFails)
{
    // "ghost" has no default file, so the single-layer read fails with ERR_VALIDATE_NO_FILE and
    // the merged read returns null too.
    EXPECT_EQ(KAVOServiceCfgRootObjectGetByType("ghost", 0), nullptr);
    EXPECT_EQ(VLIBCErrGet(), ERR_VALIDATE_NO_FILE);
    EXPECT_TRUE(HasLine(TakeLogLines(), "service config for service [ghost] is not exist"));
    EXPECT_EQ(KAVOServiceCfgRootObjectGet("ghost"), nullptr);

    EXPECT_EQ(KAVOServiceCfgRootObjectGetByType(nullptr, 1), nullptr);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_TRUE(HasLine(TakeLogLines(), "Invaild Argument (((void *)0) != szServ)=[0]"));
}

TEST_F(ServiceLayerTest, MissingOrUnparsableOverrideReadsEmpty)
{
    // No override or runtime file exists yet, and each layer reads as an empty object instead of
    // null.
    for (const int type : {1, 2}) {
        const vlibc::JsonPtr pMissing(KAVOServiceCfgRootObjectGetByType("svc", type));
        EXPECT_EQ(JsonText(pMissing.get()), "{}");
    }
    // A truncated object for the override and 5001 levels of nested arrays for the runtime layer
    // both fail to parse.
    WriteLayer(OverridePath("svc"), R"({"auto_start": "no", )");
    WriteLayer(RuntimePath("svc"), "[" + std::string(5000, '[') + std::string(5000, ']') + "]");
    for (const int type : {1, 2}) {
        const vlibc::JsonPtr pBad(KAVOServiceCfgRootObjectGetByType("svc", type));
        EXPECT_EQ(JsonText(pBad.get()), "{}");
    }
    // Files that do not parse are kept.
    EXPECT_TRUE(fileExists(OverridePath("svc")));
    EXPECT_TRUE(fileExists(RuntimePath("svc")));
}

TEST_F(ServiceLayerTest, NonObjectOverrideOrRuntimeIsDeletedWhenRead)
{
    // Each case is valid JSON that is not an object: an array, an empty array and a string.
    const struct {
        int type;
        std::string path;
        const char *json;
    } cases[] = {
        {1, OverridePath("svc"), R"(["auto_start", "no"])"},
        {2, RuntimePath("svc"), R"([])"},
        {2, RuntimePath("svc"), R"("text")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        WriteLayer(c.path, c.json);
        // A non-object layer gives null with ERR_WRONG_TYPE, and its file is removed. The log
        // names the type and the path.
        EXPECT_EQ(KAVOServiceCfgRootObjectGetByType("svc", c.type), nullptr);
        EXPECT_EQ(VLIBCErrGet(), ERR_WRONG_TYPE);
        EXPECT_FALSE(fileExists(c.path));
        EXPECT_TRUE(HasLine(TakeLogLines(), "Incorrect object format on service [svc] type [" + std::to_string(c.type) +
                                                "] config, remove file [" + c.path + "]"));
    }
}

TEST_F(ServiceLayerTest, BadDefaultFailsButIsNotMoved)
{
    // A default that is an array is rejected with ERR_WRONG_TYPE.
    WriteLayer(DefaultPath("arr"), R"([1, 2])");
    EXPECT_EQ(KAVOServiceCfgRootObjectGetByType("arr", 0), nullptr);
    EXPECT_EQ(VLIBCErrGet(), ERR_WRONG_TYPE);
    EXPECT_TRUE(HasLine(TakeLogLines(), "Incorrect object format on service [arr]"));

    // This default parses as an object but breaks the auto_start rule, so the read logs both the
    // rule and the validation failure.
    WriteLayer(DefaultPath("bad"), R"({"auto_start": true, "init_job_map": {"upstart": ["j"]}})");
    EXPECT_EQ(KAVOServiceCfgRootObjectGetByType("bad", 0), nullptr);
    EXPECT_EQ(VLIBCErrGet(), ERR_WRONG_TYPE);
    const auto lines = TakeLogLines();
    EXPECT_TRUE(HasLine(lines, "[auto_start] json type is not correct"));
    EXPECT_TRUE(HasLine(lines, "Failed to validate service file [" + DefaultPath("bad") + "]"));

    // Text that is not JSON fails through the merged getter as well, and the log says it is not a
    // json format file.
    WriteLayer(DefaultPath("text"), "auto_start=yes");
    EXPECT_EQ(KAVOServiceCfgRootObjectGet("text"), nullptr);
    EXPECT_TRUE(HasLine(TakeLogLines(), "[" + DefaultPath("text") + "] is not a json format file."));

    // Reads never quarantine: only the enumeration moves default files.
    EXPECT_TRUE(fileExists(DefaultPath("arr")));
    EXPECT_TRUE(fileExists(DefaultPath("bad")));
    EXPECT_TRUE(fileExists(DefaultPath("text")));
}

TEST_F(ServiceLayerTest, MergedViewReplacesTopLevelKeysWhole)
{
    // The result shows how the merge works: each top-level key takes its value from the highest
    // layer that has it (runtime over override over default), and that value replaces the whole
    // key. Here auto_start becomes "runtime", and required_resource becomes the override's
    // {"share": ["s2"]}, so "volume" is lost. The new keys "extra" and "custom" are added.
    WriteLayer(DefaultPath("svc"), R"({"auto_start": "yes", "display_name": "Default",
        "required_resource": {"volume": ["v1"], "share": ["s1"]}, "init_job_map": {"upstart": ["j"]}})");
    WriteLayer(OverridePath("svc"), R"({"auto_start": "no", "required_resource": {"share": ["s2"]}, "extra": 1})");
    WriteLayer(RuntimePath("svc"), R"({"auto_start": "runtime", "custom": ["hxr-upgrade"]})");

    const vlibc::JsonPtr pMerged(KAVOServiceCfgRootObjectGet("svc"));
    ASSERT_TRUE(pMerged);
    const vlibc::JsonPtr pExpected(json_tokener_parse(R"({"display_name": "Default",
        "init_job_map": {"upstart": ["j"]}, "auto_start": "runtime", "required_resource": {"share": ["s2"]},
        "extra": 1, "custom": ["hxr-upgrade"]})"));
    EXPECT_TRUE(json_object_equal(pMerged.get(), pExpected.get())) << JsonText(pMerged.get());
}

TEST_F(ServiceLayerTest, MergedViewWithoutBrokenLayers)
{
    WriteLayer(DefaultPath("svc"), kValidDefault);
    // The override is an array and the runtime file does not parse, so the merge uses the default
    // alone.
    WriteLayer(OverridePath("svc"), R"([{"auto_start": "no"}])");
    WriteLayer(RuntimePath("svc"), R"({"auto_start": "runtime")");
    const vlibc::JsonPtr pMerged(KAVOServiceCfgRootObjectGet("svc"));
    ASSERT_TRUE(pMerged);
    const vlibc::JsonPtr pDefault(json_tokener_parse(kValidDefault.c_str()));
    EXPECT_TRUE(json_object_equal(pMerged.get(), pDefault.get())) << JsonText(pMerged.get());
    // The array override was deleted while the merged view was built.
    EXPECT_FALSE(fileExists(OverridePath("svc")));
}

TEST_F(ServiceLayerTest, StringValue)
{
    // is_package is "no" in the default and "yes" in the runtime layer.
    WriteLayer(DefaultPath("svc"), R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]},
        "display_name": "Default", "port": 80, "is_package": "no"})");
    WriteLayer(RuntimePath("svc"), R"({"is_package": "yes"})");
    char szValue[8];

    // The return value 1 means the key was found. The value comes from the runtime layer, not the
    // default.
    EXPECT_EQ(KAVOServiceCfgStringValueGet("svc", "is_package", szValue, sizeof(szValue)), 1);
    EXPECT_STREQ(szValue, "yes");
    // A missing key returns 0, not an error.
    EXPECT_EQ(KAVOServiceCfgStringValueGet("svc", "absent", szValue, sizeof(szValue)), 0);
    // A key whose value is not a string fails with ERR_WRONG_TYPE.
    EXPECT_EQ(KAVOServiceCfgStringValueGet("svc", "port", szValue, sizeof(szValue)), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_WRONG_TYPE);
    EXPECT_EQ(KAVOServiceCfgStringValueGet("svc", "is_package", szValue, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    // A service without a default file fails.
    EXPECT_EQ(KAVOServiceCfgStringValueGet("ghost", "is_package", szValue, sizeof(szValue)), -1);

    // "Default" needs 8 bytes: it fits exactly, and a value one byte too long is not cut.
    EXPECT_EQ(KAVOServiceCfgStringValueGet("svc", "display_name", szValue, 8), 1);
    EXPECT_STREQ(szValue, "Default");
    // "keep" is written first, so the check after the failed call can show that the buffer was not
    // touched.
    std::memcpy(szValue, "keep", 5);
    EXPECT_EQ(KAVOServiceCfgStringValueGet("svc", "display_name", szValue, 7), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(szValue, "keep");
}

// One case for VLIBCServiceIsPackage; name is used as the test name through PrintTo and CaseName.
struct IsPackageCase {
    const char *name;
    const char *defaultExtra;  // added to the default object
    const char *runtime;       // runtime file, null for none
    int expected;
};

// Lets googletest print a case by its name alone.
void PrintTo(const IsPackageCase &c, std::ostream *os) { *os << c.name; }


class IsPackageTest : public servicetest::ServiceStoreTest, public ::testing::WithParamInterface<IsPackageCase> {};

TEST_P(IsPackageTest, Answer)
{
    const IsPackageCase &c = GetParam();
    // The default is a valid minimal config, with defaultExtra placed before the closing brace,
    // e.g. ", \"is_package\": \"yes\"".
    WriteLayer(DefaultPath("pkg"),
               std::string(R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]})") + c.defaultExtra + "}");
    if (c.runtime != nullptr) WriteLayer(RuntimePath("pkg"), c.runtime);
    EXPECT_EQ(VLIBCServiceIsPackage("pkg"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, IsPackageTest,
    ::testing::Values(IsPackageCase{"Yes", R"(, "is_package": "yes")", nullptr, 1},
                      IsPackageCase{"No", R"(, "is_package": "no")", nullptr, 0},
                      IsPackageCase{"UpperCase", R"(, "is_package": "YES")", nullptr, 0},
                      IsPackageCase{"YesWithSuffix", R"(, "is_package": "yes ")", nullptr, 0},
                      IsPackageCase{"Absent", "", nullptr, 0},
                      IsPackageCase{"Boolean", R"(, "is_package": true)", nullptr, 0},
                      IsPackageCase{"TooLongForTheBuffer", R"(, "is_package": "yesyesyesyesyesyesyesyesyesyesyesyes")",
                                    nullptr, 0},
                      IsPackageCase{"RuntimeSaysYes", R"(, "is_package": "no")", R"({"is_package": "yes"})", 1},
                      IsPackageCase{"RuntimeSaysNo", R"(, "is_package": "yes")", R"({"is_package": "no"})", 0}),
    CaseName());

TEST_F(ServiceLayerTest, IsPackageOfMissingOrNullService)
{
    // A missing service gives 0, the same as "not a package". A null name also gives 0, but sets
    // ERR_BAD_PARAMETER and logs.
    EXPECT_EQ(VLIBCServiceIsPackage("ghost"), 0);
    EXPECT_EQ(VLIBCServiceIsPackage(nullptr), 0);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_TRUE(HasLine(TakeLogLines(), "Invaild Argument (((void *)0) != szService)=[0]"));
}

}  // namespace
