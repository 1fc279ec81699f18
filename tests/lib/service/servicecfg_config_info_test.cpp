/*
 * Tests how the service store lists and edits its array settings. KAVOServiceCfgListGetFromArray
 * copies the distinct strings of one JSON array into a string list. KAVOServiceCfgConfigInfoGet
 * reads one info type from the merged view of the default, override and runtime layers.
 * KAVOServiceCfgConfigInfoSet writes one type into a single layer chosen by the type: custom goes
 * to the runtime file, while resources and job maps go to the override file. The fixture writes
 * all three layers for "svc" before each test, and SameJson compares a layer file with the
 * expected JSON by value, so key order and spacing do not matter.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kavo/service.h"
#include "service_test_env.h"
#include "support/temp_dir.h"
#include "vlibc/error.h"
#include "vlibc/list.h"
#include "vlibc/raii.h"

namespace {

using servicetest::JsonText;
using servicetest::kValidDefault;

// Reads each slot below nItem, in order.
std::vector<std::string> Entries(const VLIBSZLIST *pList)
{
    std::vector<std::string> entries;
    for (int i = 0; i < pList->nItem; ++i) entries.emplace_back(VLIBCSzListGet(pList, i));
    return entries;
}

// Builds an owned list by pushing the entries in order.
vlibc::UniqueSzList MakeList(const std::vector<std::string> &entries)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(512));
    for (const std::string &entry : entries) VLIBCSzListPush(list.addr(), entry.c_str());
    return list;
}

// False when either side fails to parse, so a missing file never matches.
bool SameJson(const std::string &path, const char *expected)
{
    const vlibc::JsonPtr pActual(json_object_from_file(path.c_str()));
    const vlibc::JsonPtr pExpected(json_tokener_parse(expected));
    return pActual && pExpected && json_object_equal(pActual.get(), pExpected.get());
}

TEST(ListGetFromArray, DistinctStringsOnly)
{
    const vlibc::JsonPtr pObj(json_tokener_parse(
        R"({"list": ["a", "b", "a", 1, null, {"a": "c"}, ["d"], true, "", "c", ""], "text": "a", "empty": []})"));
    vlibc::UniqueSzList list(VLIBCSzListAlloc(512));

    // Numbers, null, objects, nested arrays and booleans are skipped, and repeats of a string are
    // dropped, including the second "". The return is the list's item count, not the number added.
    EXPECT_EQ(KAVOServiceCfgListGetFromArray(pObj.get(), "list", list.addr()), 4);
    EXPECT_EQ(Entries(list.get()), (std::vector<std::string>{"a", "b", "", "c"}));
    // A second pass adds nothing: the list already holds every string.
    EXPECT_EQ(KAVOServiceCfgListGetFromArray(pObj.get(), "list", list.addr()), 4);

    // A key whose value is not an array, or that is missing, returns 0 and adds nothing, while the
    // empty array below still returns the current count of 4.
    EXPECT_EQ(KAVOServiceCfgListGetFromArray(pObj.get(), "text", list.addr()), 0);
    EXPECT_EQ(KAVOServiceCfgListGetFromArray(pObj.get(), "missing", list.addr()), 0);
    EXPECT_EQ(KAVOServiceCfgListGetFromArray(pObj.get(), "empty", list.addr()), 4);
    EXPECT_EQ(list.get()->nItem, 4);

    // A null object, key or list address is refused with -1.
    EXPECT_EQ(KAVOServiceCfgListGetFromArray(nullptr, "list", list.addr()), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(KAVOServiceCfgListGetFromArray(pObj.get(), nullptr, list.addr()), -1);
    EXPECT_EQ(KAVOServiceCfgListGetFromArray(pObj.get(), "list", nullptr), -1);
}

TEST(ListGetFromArray, EntriesAlreadyInTheListAndGaps)
{
    const vlibc::JsonPtr pObj(json_tokener_parse(R"({"list": ["x", "", "y"]})"));
    vlibc::UniqueSzList list(VLIBCSzListAlloc(512));
    // Inserting at index 1 into an empty list leaves slot 0 as a gap, so two slots hold one real
    // entry.
    ASSERT_EQ(VLIBCSzListInsert(list.addr(), 1, "y"), 1);  // entry 0 is a gap

    // The gap is no entry: "" is still added, "y" is not.
    EXPECT_EQ(KAVOServiceCfgListGetFromArray(pObj.get(), "list", list.addr()), 4);
    // The gap reads back as an empty string, yet the array's "" was still appended as a new entry
    // at the end.
    EXPECT_EQ(Entries(list.get()), (std::vector<std::string>{"", "y", "x", ""}));
}

TEST(ListGetFromArray, LongArrayGrowsTheList)
{
    vlibc::JsonPtr pObj(json_object_new_object());
    json_object *pArray = json_object_new_array();
    json_object_object_add(pObj.get(), "list", pArray);
    // 50000 strings cycle through 20000 names: s0 to s9999 appear three times, the rest twice.
    for (int i = 0; i < 50000; ++i)
        json_object_array_add(pArray, json_object_new_string(("s" + std::to_string(i % 20000)).c_str()));
    vlibc::UniqueSzList list(VLIBCSzListAlloc(512));
    // s5 is already present, keeps slot 0 and is not added again, so the 20000 distinct names give
    // 20000 items, far past the starting size of 512.
    ASSERT_EQ(VLIBCSzListPush(list.addr(), "s5"), 0);

    EXPECT_EQ(KAVOServiceCfgListGetFromArray(pObj.get(), "list", list.addr()), 20000);
    EXPECT_STREQ(VLIBCSzListGet(list.get(), 0), "s5");
    // New names follow s5 in first-seen order, so s0 lands at 1 and s19999, the last new name, at
    // 19999.
    EXPECT_STREQ(VLIBCSzListGet(list.get(), 1), "s0");
    EXPECT_STREQ(VLIBCSzListGet(list.get(), 19999), "s19999");
}

class ConfigInfoTest : public servicetest::ServiceStoreTest {
protected:
    void SetUp() override
    {
        ServiceStoreTest::SetUp();
        WriteLayer(DefaultPath("svc"), kDefault);
        WriteLayer(OverridePath("svc"), kOverride);
        WriteLayer(RuntimePath("svc"), kRuntime);
    }

    // The default repeats r1 in request_service, and its required_resource has both volume and
    // share.
    static constexpr const char *kDefault = R"({"auto_start": "yes", "custom": ["from-default"],
        "required_resource": {"volume": ["v1"], "share": ["s1"]},
        "init_job_map": {"upstart": ["job"], "sysv": ["rc"]}, "request_service": ["r1", "r2", "r1"]})";
    // The override's required_resource holds only volume and replaces the default's object as a
    // whole in the merged view.
    static constexpr const char *kOverride =
        R"({"custom": ["from-override"], "required_resource": {"volume": ["v2"]}})";
    // The runtime custom list carries the hxr-upgrade marker that a later test removes.
    static constexpr const char *kRuntime = R"({"custom": ["hxr-upgrade", "keep"], "auto_start": "no"})";
};

TEST_F(ConfigInfoTest, GetReadsTheMergedView)
{
    // Each type comes from the topmost layer that holds its key. custom comes from runtime, volume
    // from the override, the job maps and request_service from the default, and the repeated r1
    // appears only once.
    const struct {
        int type;
        std::vector<std::string> expected;
    } cases[] = {
        {KAVO_SERVICE_CFG_INFO_CUSTOM, {"hxr-upgrade", "keep"}},
        {KAVO_SERVICE_CFG_INFO_VOLUME, {"v2"}},
        {KAVO_SERVICE_CFG_INFO_SHARE, {}},  // the override's "required_resource" replaced the default's whole
        {KAVO_SERVICE_CFG_INFO_UPSTART, {"job"}},
        {KAVO_SERVICE_CFG_INFO_SYSV, {"rc"}},
        {KAVO_SERVICE_CFG_INFO_REQUEST_SERVICE, {"r1", "r2"}},
        {KAVO_SERVICE_CFG_INFO_CONFLICT_KAVOSERVICE, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        vlibc::UniqueSzList list(VLIBCSzListAlloc(512));
        ASSERT_EQ(KAVOServiceCfgConfigInfoGet("svc", c.type, list.addr()), 0);
        EXPECT_EQ(Entries(list.get()), c.expected);
    }
}

TEST_F(ConfigInfoTest, UnknownInfoTypeIsRefused)
{
    vlibc::UniqueSzList list = MakeList({"x"});
    // None of these values is accepted as an info type. Afterwards the list and both layer files
    // are checked to be unchanged.
    for (const int type : {0, 3, 5, 129, 512, -1}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(KAVOServiceCfgConfigInfoGet("svc", type, list.addr()), -1);
        EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
        EXPECT_EQ(KAVOServiceCfgConfigInfoSet("svc", type, list.get()), -1);
        EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(list.get()->nItem, 1);
    EXPECT_TRUE(SameJson(OverridePath("svc"), kOverride));
    EXPECT_TRUE(SameJson(RuntimePath("svc"), kRuntime));

    EXPECT_EQ(KAVOServiceCfgConfigInfoGet(nullptr, KAVO_SERVICE_CFG_INFO_CUSTOM, list.addr()), -1);
    EXPECT_EQ(KAVOServiceCfgConfigInfoGet("svc", KAVO_SERVICE_CFG_INFO_CUSTOM, nullptr), -1);
    EXPECT_EQ(KAVOServiceCfgConfigInfoSet(nullptr, KAVO_SERVICE_CFG_INFO_CUSTOM, list.get()), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
}

TEST_F(ConfigInfoTest, GetFailures)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(512));
    // A service with no layer files fails with ERR_VALIDATE_NO_FILE.
    EXPECT_EQ(KAVOServiceCfgConfigInfoGet("ghost", KAVO_SERVICE_CFG_INFO_CUSTOM, list.addr()), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_VALIDATE_NO_FILE);

    // The runtime layer may hold anything; a container that is not an object is a type error.
    WriteLayer(RuntimePath("svc"), R"({"init_job_map": ["job"]})");
    EXPECT_EQ(KAVOServiceCfgConfigInfoGet("svc", KAVO_SERVICE_CFG_INFO_UPSTART, list.addr()), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_WRONG_TYPE);
    // The failed read leaves nothing in the list.
    EXPECT_EQ(list.get()->nItem, 0);
}

TEST_F(ConfigInfoTest, EmptyCustomListRemovesItFromTheRuntimeFileOnly)
{
    const std::string defaultBefore = readFile(DefaultPath("svc"));
    const std::string overrideBefore = readFile(OverridePath("svc"));
    vlibc::UniqueSzList empty(VLIBCSzListAlloc(512));

    // The empty list removes custom from the runtime file and keeps its other keys. The other two
    // layers stay byte for byte.
    ASSERT_EQ(KAVOServiceCfgConfigInfoSet("svc", KAVO_SERVICE_CFG_INFO_CUSTOM, empty.get()), 0);
    EXPECT_TRUE(SameJson(RuntimePath("svc"), R"({"auto_start": "no"})")) << readFile(RuntimePath("svc"));
    EXPECT_EQ(readFile(DefaultPath("svc")), defaultBefore);
    EXPECT_EQ(readFile(OverridePath("svc")), overrideBefore);

    // The merged view now shows the override's list again.
    vlibc::UniqueSzList list(VLIBCSzListAlloc(512));
    ASSERT_EQ(KAVOServiceCfgConfigInfoGet("svc", KAVO_SERVICE_CFG_INFO_CUSTOM, list.addr()), 0);
    EXPECT_EQ(Entries(list.get()), (std::vector<std::string>{"from-override"}));

    // No list at all removes it too (here: nothing left to remove).
    ASSERT_EQ(KAVOServiceCfgConfigInfoSet("svc", KAVO_SERVICE_CFG_INFO_CUSTOM, nullptr), 0);
    EXPECT_TRUE(SameJson(RuntimePath("svc"), R"({"auto_start": "no"})"));
}

TEST_F(ConfigInfoTest, ResetOfTheUpgradeMarker)
{
    // What the end of a failed update does with a package service.
    vlibc::UniqueSzList list(VLIBCSzListAlloc(1024));
    ASSERT_EQ(KAVOServiceCfgConfigInfoGet("svc", KAVO_SERVICE_CFG_INFO_CUSTOM, list.addr()), 0);
    // The marker is found in the merged list and removed, and the remaining list is written back.
    const int index = VLIBCSzListFind(list.get(), "hxr-upgrade");
    ASSERT_GE(index, 0);
    ASSERT_NE(VLIBCSzListRemove(list.get(), index), nullptr);
    ASSERT_EQ(KAVOServiceCfgConfigInfoSet("svc", KAVO_SERVICE_CFG_INFO_CUSTOM, list.get()), 0);

    EXPECT_TRUE(SameJson(RuntimePath("svc"), R"({"custom": ["keep"], "auto_start": "no"})"));
    struct stat st;
    ASSERT_EQ(stat(RuntimePath("svc").c_str(), &st), 0);
    // The rewritten runtime file has mode 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(ConfigInfoTest, VolumeReplacesAStringRequiredResource)
{
    // required_resource is a string here, not an object. Set replaces it with an object holding
    // the new volume list and keeps display_name.
    WriteLayer(OverridePath("svc"), R"({"required_resource": "volume1", "display_name": "Mine"})");
    vlibc::UniqueSzList list = MakeList({"volume2", "volume1"});

    ASSERT_EQ(KAVOServiceCfgConfigInfoSet("svc", KAVO_SERVICE_CFG_INFO_VOLUME, list.get()), 0);
    // The list is stored in the order given, not sorted.
    EXPECT_TRUE(SameJson(OverridePath("svc"),
                         R"({"required_resource": {"volume": ["volume2", "volume1"]}, "display_name": "Mine"})"))
        << readFile(OverridePath("svc"));
    EXPECT_TRUE(SameJson(RuntimePath("svc"), kRuntime));
}

TEST_F(ConfigInfoTest, SetKeepsTheContainersOtherKeys)
{
    vlibc::UniqueSzList list = MakeList({"nfsd", "rpcbind"});
    // Setting share adds the key beside volume inside required_resource, and the override's custom
    // list stays.
    ASSERT_EQ(KAVOServiceCfgConfigInfoSet("svc", KAVO_SERVICE_CFG_INFO_SHARE, list.get()), 0);
    EXPECT_TRUE(SameJson(OverridePath("svc"), R"({"custom": ["from-override"],
        "required_resource": {"volume": ["v2"], "share": ["nfsd", "rpcbind"]}})"))
        << readFile(OverridePath("svc"));
}

TEST_F(ConfigInfoTest, SetCreatesMissingLayerFilesAndDirectories)
{
    // With the override directory and the whole runtime tree gone, Set has to recreate the
    // directories and the files.
    std::filesystem::remove_all("/usr/kavo/etc/kavoservice.override");
    std::filesystem::remove_all("/run/kavoservice");
    vlibc::UniqueSzList list = MakeList({"job-a", "job-b"});

    ASSERT_EQ(KAVOServiceCfgConfigInfoSet("svc", KAVO_SERVICE_CFG_INFO_UPSTART, list.get()), 0);
    EXPECT_TRUE(SameJson(OverridePath("svc"), R"({"init_job_map": {"upstart": ["job-a", "job-b"]}})"));
    ASSERT_EQ(KAVOServiceCfgConfigInfoSet("svc", KAVO_SERVICE_CFG_INFO_CUSTOM, list.get()), 0);
    EXPECT_TRUE(SameJson(RuntimePath("svc"), R"({"custom": ["job-a", "job-b"]})"));

    struct stat st;
    // The recreated runtime directory gets mode 0755.
    ASSERT_EQ(stat("/run/kavoservice/service", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // Written in the override, read back through the merged view.
    vlibc::UniqueSzList read(VLIBCSzListAlloc(512));
    ASSERT_EQ(KAVOServiceCfgConfigInfoGet("svc", KAVO_SERVICE_CFG_INFO_UPSTART, read.addr()), 0);
    EXPECT_EQ(Entries(read.get()), (std::vector<std::string>{"job-a", "job-b"}));
}

TEST_F(ConfigInfoTest, SetOnAnArrayLayerFileFails)
{
    // A layer file that is a JSON array has no keys to set. Set fails with ERR_WRONG_TYPE and logs
    // the failure.
    WriteLayer(RuntimePath("svc"), R"(["custom"])");
    vlibc::UniqueSzList list = MakeList({"x"});
    EXPECT_EQ(KAVOServiceCfgConfigInfoSet("svc", KAVO_SERVICE_CFG_INFO_CUSTOM, list.get()), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_WRONG_TYPE);
    EXPECT_TRUE(
        servicetest::HasLine(servicetest::TakeLogLines(), "Failed to get json object for set service config info"));
    // After the failed call no runtime file is left at that path.
    EXPECT_FALSE(fileExists(RuntimePath("svc")));
}

TEST_F(ConfigInfoTest, HugeRuntimeList)
{
    std::string json = R"({"custom": [)";
    // Writes 100000 distinct items; only the first is written without a leading comma.
    for (int i = 0; i < 100000; ++i) json += (i ? ",\"item-" : "\"item-") + std::to_string(i) + "\"";
    json += "]}";
    WriteLayer(RuntimePath("svc"), json);

    vlibc::UniqueSzList list(VLIBCSzListAlloc(512));
    ASSERT_EQ(KAVOServiceCfgConfigInfoGet("svc", KAVO_SERVICE_CFG_INFO_CUSTOM, list.addr()), 0);
    // All items are distinct, so every one is kept, far beyond the starting size of 512.
    ASSERT_EQ(list.get()->nItem, 100000);
    EXPECT_STREQ(VLIBCSzListGet(list.get(), 99999), "item-99999");
}

}  // namespace
