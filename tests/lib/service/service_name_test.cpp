// A service name is one file name in each layer's directory. Names with "/"
// or ".." could make the store read, write or delete a file elsewhere: every
// operation refuses them as a bad parameter and touches no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "kavo/service.h"
#include "service_test_env.h"
#include "support/case_name.h"
#include "support/temp_dir.h"
#include "vlibc/error.h"
#include "vlibc/list.h"
#include "vlibc/raii.h"

namespace {

namespace fs = std::filesystem;
using servicetest::kValidDefault;

// What a name leading out of the layer directories would reach: a valid
// default one level up, and the runtime layer's parent.
const std::string kEscapedDefault = "/usr/kavo/etc/escape.cfg";
// Both escape targets are seeded where an escaping name would land. The runtime one is compared
// after the test to show that nothing rewrote it.
const std::string kEscapedRuntime = "/run/kavoservice/escape.cfg";

struct NameCase {
    const char *name;
    const char *szServ;
};

// Each name either climbs out of its layer directory with "..", names a subdirectory or is
// absolute. DownThenUp puts ".." after an ordinary component.
const NameCase kNames[] = {
    {"Parent", "../escape"}, {"ParentTwice", "../../kavoservice/escape"},
    {"BareParent", ".."},    {"DownThenUp", "x/../../escape"},
    {"Subdirectory", "a/b"}, {"Absolute", "/usr/kavo/etc/escape"},
};

// Lists the file names directly in dir, without recursion, so a directory's contents can be
// compared exactly.
std::set<std::string> Names(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

class ServiceName : public servicetest::ServiceStoreTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ServiceName, IsRefusedByEveryOperation)
{
    const char *szServ = GetParam().szServ;
    const std::string escapedRuntime = R"({"custom": ["keep"]})";
    // The escaped default is a well-formed package service, so a lookup that followed the name
    // would succeed instead of failing for lack of a file.
    WriteLayer(kEscapedDefault, R"({"auto_start": "yes", "is_package": "yes", "init_job_map": {"upstart": ["j"]}})");
    WriteLayer(kEscapedRuntime, escapedRuntime);
    vlibc::UniqueSzList list(VLIBCSzListAlloc(64));
    VLIBCSzListPush(list.addr(), "entry");
    // pObj is a valid configuration, so RootObjectSet can only fail because of the name.
    const vlibc::JsonPtr pObj(json_tokener_parse(kValidDefault.c_str()));

    // Each entry calls one store operation with the bad name and reports true when it failed.
    // ConfigPathGet must also leave its output buffer empty.
    const struct {
        const char *name;
        std::function<bool()> refused;
    } operations[] = {
        {"ConfigPathGet",
         [&] {
             char szPath[256] = "";
             return KAVOServiceCfgConfigPathGet(KAVO_SERVICE_CFG_TYPE_DEFAULT, szServ, szPath, sizeof(szPath)) == -1 &&
                    szPath[0] == '\0';
         }},
        {"RootObjectGetByTypeDefault",
         [&] { return !vlibc::JsonPtr(KAVOServiceCfgRootObjectGetByType(szServ, KAVO_SERVICE_CFG_TYPE_DEFAULT)); }},
        {"RootObjectGetByTypeRuntime",
         [&] { return !vlibc::JsonPtr(KAVOServiceCfgRootObjectGetByType(szServ, KAVO_SERVICE_CFG_TYPE_RUNTIME)); }},
        {"RootObjectGet", [&] { return !vlibc::JsonPtr(KAVOServiceCfgRootObjectGet(szServ)); }},
        {"RootObjectSet",
         [&] { return KAVOServiceCfgRootObjectSet(szServ, pObj.get(), KAVO_SERVICE_CFG_TYPE_RUNTIME) == -1; }},
        {"ConfigInfoGet",
         [&] { return KAVOServiceCfgConfigInfoGet(szServ, KAVO_SERVICE_CFG_INFO_CUSTOM, list.addr()) == -1; }},
        {"ConfigInfoSetList",
         [&] { return KAVOServiceCfgConfigInfoSet(szServ, KAVO_SERVICE_CFG_INFO_CUSTOM, list.get()) == -1; }},
        {"ConfigInfoSetRemove",
         [&] { return KAVOServiceCfgConfigInfoSet(szServ, KAVO_SERVICE_CFG_INFO_CUSTOM, nullptr) == -1; }},
        {"StringValueGet",
         [&] {
             char szValue[32] = "";
             return KAVOServiceCfgStringValueGet(szServ, "is_package", szValue, sizeof(szValue)) == -1;
         }},
    };
    for (const auto &op : operations) {
        SCOPED_TRACE(op.name);
        // Clearing the error first ties the ERR_BAD_PARAMETER check to this call alone.
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_TRUE(op.refused());
        EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    }
    // Gives 0 rather than the "yes" that the escaped default's is_package holds.
    EXPECT_EQ(VLIBCServiceIsPackage(szServ), 0);

    // Nothing was written, moved or deleted anywhere.
    EXPECT_TRUE(fs::is_empty(servicetest::kDefaultDir));
    EXPECT_TRUE(fs::is_empty(servicetest::kOverrideDir));
    EXPECT_TRUE(fs::is_empty(servicetest::kRuntimeDir));
    // /usr/kavo/etc holds only the seeded escape.cfg and the two layer directories, so no file was
    // created beside them.
    EXPECT_EQ(Names("/usr/kavo/etc"), (std::set<std::string>{"escape.cfg", "kavoservice.d", "kavoservice.override"}));
    EXPECT_EQ(Names("/run/kavoservice"), (std::set<std::string>{"escape.cfg", "service"}));
    // The runtime escape target keeps its content byte for byte.
    EXPECT_EQ(readFile(kEscapedRuntime), escapedRuntime);
}

// Creates one instance for each entry of kNames.
INSTANTIATE_TEST_SUITE_P(Names, ServiceName, ::testing::ValuesIn(kNames), CaseName());

}  // namespace
