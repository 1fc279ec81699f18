// updater-check in the simulated appliance of the update run's tests: each
// gate refusing alone with the code and message the updater itself ends with
// on the same appliance, several gates refusing at once, a passing patch, the
// JSON against its schema, and nothing on the appliance changed by a check.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/run/run_env.h"
#include "support/case_name.h"
#include "support/spawn_to_file.h"
#include "support/temp_dir.h"

namespace run_env {
namespace {

constexpr const char *kCheck = "/usr/sbin/updater-check";

constexpr const char *kStrings =
    "not_enough_version=\"Please update to %s first.\"\n"
    "incompatible_desc=\"<p>These packages will stop working after the update:</p>\"\n"
    "never_support_desc=\"<p>These packages are not supported by the new version:</p>\"\n"
    "full_volume_desc=\"<p>The volume does not have enough free space.</p>\"\n"
    "confirm_continue=\"Do you want to continue?\"\n";

struct JsonDeleter {
    void operator()(json_object *p) const { json_object_put(p); }
};
using Json = std::unique_ptr<json_object, JsonDeleter>;

// One gate's verdict as the JSON gives it.
struct Gate {
    std::string verdict;
    int code = 0;
    std::string codeName;
    std::string userMessage;
    std::string detail;
    std::map<std::string, long long> numbers;
};

struct Checked {
    sandbox::RunResult run;
    std::string json;
    std::vector<std::string> order;  // gate names in the document's order
    std::map<std::string, Gate> gates;

    std::vector<std::string> refusing() const
    {
        std::vector<std::string> names;
        for (const std::string &name : order) {
            if (gates.at(name).verdict == "refuse") names.push_back(name);
        }
        return names;
    }
};

std::string Text(json_object *pObj, const char *szKey)
{
    json_object *pValue = nullptr;
    if (!json_object_object_get_ex(pObj, szKey, &pValue) || pValue == nullptr) return {};
    return json_object_get_string(pValue);
}

// Every file of a host directory tree with its kind, owner, mode, size, time
// of change and contents' digest; a later change of any shows.
std::map<std::string, std::string> Tree(const std::string &dir)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                            std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
                            std::to_string(st.st_ctim.tv_nsec);
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            facts += " #" + std::to_string(std::hash<std::string>{}(contents));
        }
        out[path.substr(dir.size())] = facts;
    }
    return out;
}

std::string Mounts()
{
    std::ifstream in("/proc/self/mounts");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Preflight : public UpdateRun {
protected:
    static Given With(Given given)
    {
        const auto appliance = given.appliance;
        given.appliance = [appliance](sandbox::Appliance &a) {
            a.hostFiles[kCheck] = UPDATER_CHECK_BIN;
            if (appliance) appliance(a);
        };
        const auto patch = given.patch;
        given.patch = [patch](sandbox::Patch &p) {
            p.files["texts/enu/strings"] = kStrings;
            if (patch) patch(p);
        };
        return given;
    }

    // What a check may not change: the appliance's files (the overlay's upper
    // layer, the tmpfs mounts, the volume with the patch), both boot
    // partitions, the mounts, the boot lock and the install count.
    struct State {
        std::map<std::string, std::string> upper, tmp, run, volume;
        sandbox::FileTree boot1, boot2;
        std::string mounts;
        int semValue = 0;
        std::string countWrites;
    };
    State Snapshot()
    {
        State s;
        const std::string root = box_->root();
        s.upper = Tree(root.substr(0, root.rfind('/')) + "/upper");
        s.tmp = Tree(root + "/tmp");
        s.run = Tree(root + "/run");
        s.volume = Tree(root + "/volume1");
        for (auto [device, tree] : {std::pair{"/dev/kavoboot1", &s.boot1}, std::pair{"/dev/kavoboot2", &s.boot2}}) {
            try {
                *tree = box_->partitionFiles(device);
            } catch (const std::exception &) {
                tree->clear();  // an appliance without it
            }
        }
        s.mounts = Mounts();
        s.semValue = box_->semValue();
        s.countWrites = count_->writes();
        return s;
    }
    void ExpectUnchanged(const State &before, const State &after)
    {
        EXPECT_EQ(after.upper, before.upper);
        EXPECT_EQ(after.tmp, before.tmp);
        EXPECT_EQ(after.run, before.run);
        EXPECT_EQ(after.volume, before.volume);
        EXPECT_EQ(Contents(after.boot1), Contents(before.boot1));
        EXPECT_EQ(Contents(after.boot2), Contents(before.boot2));
        EXPECT_EQ(after.mounts, before.mounts);
        EXPECT_EQ(after.semValue, before.semValue);
        // Each boot-partition mount took the count and gave it back.
        const std::string steps = after.countWrites.substr(before.countWrites.size());
        EXPECT_EQ(count_->count(), 0) << steps;
        EXPECT_EQ(steps.size() % 2, 0u) << steps;
    }

    // Builds the case's appliance and uses its boot lock once, as a boot-device
    // job since boot did on an appliance: its semaphore and lock file exist.
    void Prepare(const Given &given)
    {
        Build(With(given));
        const int used = box_->runFunction(
            [] { return KAVOBootPart2Mount() == 0 && KAVOBootPart2Umount() == 0 ? 0 : 1; });
        ASSERT_EQ(used, 0);
    }

    // Runs the check (JSON) in the appliance Build made, validates its output
    // against the schema and reads the verdicts.
    Checked RunCheck()
    {
        Given check;
        check.trace = false;
        check.command = {kCheck, "--json"};
        Checked c;
        c.run = RunUpdater(check);
        c.json = c.run.out;
        EXPECT_EQ(c.run.progress, "");
        EXPECT_EQ(c.run.message, "");
        EXPECT_EQ(c.run.history, "");
        EXPECT_TRUE(c.run.syslog.empty()) << AllMessages();
        EXPECT_EQ(ValidateAgainstSchema(c.json), "") << c.json;
        const Json doc(json_tokener_parse(c.json.c_str()));
        if (!doc) {
            ADD_FAILURE() << "not JSON: " << c.json << c.run.err;
            return c;
        }
        json_object *pGates = nullptr;
        json_object_object_get_ex(doc.get(), "gates", &pGates);
        for (size_t i = 0; pGates != nullptr && i < json_object_array_length(pGates); ++i) {
            json_object *pGate = json_object_array_get_idx(pGates, i);
            Gate g;
            g.verdict = Text(pGate, "verdict");
            g.code = std::stoi(Text(pGate, "code"));
            g.codeName = Text(pGate, "code_name");
            g.userMessage = Text(pGate, "user_message");
            g.detail = Text(pGate, "detail");
            json_object *pNumbers = nullptr;
            json_object_object_get_ex(pGate, "numbers", &pNumbers);
            json_object_object_foreach(pNumbers, key, value) { g.numbers[key] = json_object_get_int64(value); }
            c.order.push_back(Text(pGate, "name"));
            c.gates[c.order.back()] = g;
        }
        EXPECT_EQ(std::stoi(Text(doc.get(), "exit_code")), c.run.exitStatus);
        return c;
    }

    // "" when the document validates against the schema in the tree, else
    // the validator's complaint.
    static std::string ValidateAgainstSchema(const std::string &json)
    {
        const TempDir dir;
        const std::string doc = dir.path() + "/doc.json", out = dir.path() + "/out";
        std::ofstream(doc) << json;
        const pid_t pid =
            SpawnToFile({"/usr/bin/python3", "-c",
                         "import json, sys, jsonschema\n"
                         "schema = json.load(open(sys.argv[1]))\n"
                         "jsonschema.Draft7Validator.check_schema(schema)\n"
                         "jsonschema.validate(json.load(open(sys.argv[2])), schema, cls=jsonschema.Draft7Validator)\n",
                         UPDATER_CHECK_SCHEMA, doc},
                        out);
        int status = -1;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return "the validator cannot be started";
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
        std::ifstream in(out);
        return "validator exit " + std::to_string(status) + ": " +
               std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The message the updater's refusal left ("extramsg"), or "".
    static std::string ExtraMessage(const sandbox::RunResult &r)
    {
        const std::string key = "extramsg=\"";
        const size_t at = r.message.find(key);
        if (at == std::string::npos) return "";
        const size_t from = at + key.size();
        return r.message.substr(from, r.message.find("\"\n", from) - from);
    }
};

void ForceIncompatibleCluster(sandbox::Appliance &a) { a.files["/usr/kavo/etc/ccc/cccinfo.conf"] = "runccc=\"yes\"\n"; }
void ForceIncompatibleFlag(sandbox::Sandbox &box)
{
    box.writeFile("/tmp/.ccc.force.incompatible.upgrade", sandbox::File(""));
}

struct Case {
    const char *name;
    Given given;
    std::vector<std::string> refusing;  // the refusing gates, in order
    int code;                           // the updater's exit code, that of the first
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class GateRefusal : public Preflight, public ::testing::WithParamInterface<Case> {};

TEST_P(GateRefusal, EndsAsTheUpdaterDoesAndLeavesNothing)
{
    const Case &c = GetParam();
    Prepare(c.given);
    const State before = Snapshot();
    const Checked checked = RunCheck();
    ExpectUnchanged(before, Snapshot());

    EXPECT_EQ(checked.run.exitStatus, c.code) << checked.json;
    EXPECT_EQ(checked.refusing(), c.refusing) << checked.json;
    const Gate &first = checked.gates.at(c.refusing.front());
    EXPECT_EQ(first.code, c.code);
    // The result table's row of the gate's cause, also for the code two causes share.
    if (c.refusing.front() == "system-partition-room" || c.refusing.front() == "data-volume-room") {
        EXPECT_EQ(first.codeName, "UPDT_ERR_NO_SPACE");
    }

    // The updater on the same appliance stops at the same gate, with the
    // same code and the same text for the user.
    const sandbox::RunResult updater = RunUpdater(With(c.given));
    EXPECT_EQ(updater.exitStatus, c.code) << AllMessages();
    EXPECT_EQ(ExtraMessage(updater), first.userMessage) << updater.message;
}

Given Patch(std::function<void(sandbox::Patch &)> change)
{
    Given g;
    g.patch = std::move(change);
    return g;
}
Given System(std::function<void(sandbox::Appliance &)> change)
{
    Given g;
    g.appliance = std::move(change);
    return g;
}
std::string VersionWith(const std::string &from, const std::string &to)
{
    std::string text = PatchVersion();
    text.replace(text.find(from), from.size(), to);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GateRefusal,
    ::testing::Values(
        Case{"PatchWithoutModel",
             Patch([](sandbox::Patch &p) {
                 p.files["VERSION"] = VersionWith("unique=\"" + std::string(kUnique) + "\"\n", "");
             }),
             {"patch-version"},
             9},
        Case{"SystemPartitionTooSmall",
             Patch([](sandbox::Patch &p) {
                 p.files["VERSION"] = VersionWith("extractsize=\"2048\"", "extractsize=\"99999999\"");
             }),
             {"system-partition-room"},
             16},
        Case{"BuildNotNewer",
             System([](sandbox::Appliance &a) { a.files["/etc.defaults/VERSION"] = SystemVersion(50000); }),
             {"upgrade-path"},
             10},
        Case{"IntermediateReleaseFirst",
             System([](sandbox::Appliance &a) { a.files["/etc.defaults/VERSION"] = SystemVersion(5000); }),
             // The running build also asks for the patch's boot loader, which it lacks.
             {"upgrade-path", "package-notice", "boot-loader"},
             20},
        Case{"OtherModel",
             Patch([](sandbox::Patch &p) { p.files["VERSION"] = PatchVersion("kavo_arm_nx350"); }),
             {"model"},
             12},
        Case{"DataVolumeFull",
             [] {
                 Given g = System(
                     [](sandbox::Appliance &a) { a.files["/etc.defaults/VERSION"] = SystemVersion(7000); });
                 g.patch = [](sandbox::Patch &p) {
                     p.files["VERSION"] = VersionWith("packageextractsize=\"64\"", "packageextractsize=\"9999999\"");
                 };
                 return g;
             }(),
             {"data-volume-room"},
             16},
        Case{"ClusterToolMissing",
             [] {
                 Given g = System(ForceIncompatibleCluster);
                 g.before = ForceIncompatibleFlag;
                 return g;
             }(),
             {"cluster"},
             57},
        Case{"RequiredBootImageMissing", Patch([](sandbox::Patch &p) { p.files.erase("rd.gz"); }), {"boot-device"}, 19},
        Case{"PatchFileSpoiled",
             [] {
                 Given g;
                 g.before = [](sandbox::Sandbox &box) { Spoil(box, std::string(kPatchDir) + "/zImage"); };
                 return g;
             }(),
             {"patch-manifest"},
             21},
        Case{"NoFactoryPartition", System([](sandbox::Appliance &a) { a.boot1.reset(); }), {"boot-loader"}, 21},
        Case{"ThreeGatesAtOnce",
             [] {
                 Given g = System(ForceIncompatibleCluster);
                 g.patch = [](sandbox::Patch &p) { p.files["VERSION"] = PatchVersion("kavo_arm_nx350"); };
                 g.before = [](sandbox::Sandbox &box) {
                     ForceIncompatibleFlag(box);
                     Spoil(box, std::string(kPatchDir) + "/zImage");
                 };
                 return g;
             }(),
             {"model", "cluster", "patch-manifest"},
             12}),
    CaseName());

TEST_F(Preflight, PassingPatchPassesEveryGateItCanJudge)
{
    Prepare({});
    const State before = Snapshot();
    const Checked c = RunCheck();
    ExpectUnchanged(before, Snapshot());
    EXPECT_EQ(c.run.exitStatus, 0) << c.json;
    const std::vector<std::string> order = {"patch-directory",  "patch-version", "system-partition-room",
                                            "system-version",   "upgrade-path",  "model",
                                            "data-volume-room", "disk-system",   "package-notice",
                                            "cluster",          "boot-device",   "patch-manifest",
                                            "boot-loader",      "bios",          "recover-patch"};
    EXPECT_EQ(c.order, order);
    for (const std::string &name : c.order) {
        // The BIOS's ROM ids are the flasher's to read.
        EXPECT_EQ(c.gates.at(name).verdict, name == "bios" ? "cannot-judge" : "pass") << name << ": " << c.json;
    }
    // The numbers are those of the appliance: 2048 KiB unpacked and the reserve.
    EXPECT_EQ(c.gates.at("system-partition-room").numbers.at("required_kib"), 2048 + 10240);
    EXPECT_GT(c.gates.at("system-partition-room").numbers.at("capacity_kib"), 2048 + 10240);
    EXPECT_EQ(c.gates.at("upgrade-path").numbers.at("installed_build"), 42661);
    EXPECT_EQ(c.gates.at("upgrade-path").numbers.at("patch_build"), 43200);
    // Without the boot-loader file in the patch only the running build could ask for it.
    EXPECT_EQ(c.gates.at("boot-loader").detail, "kept: the patch carries no stage2") << c.json;
    // The appliance's boot partition lists a zImage of another size.
    EXPECT_EQ(c.gates.at("boot-device").detail,
              "the installed images do not verify (zImage: the file grew by more than its sample offset)");
    // The table for people says the same.
    Given table;
    table.trace = false;
    table.command = {kCheck};
    const sandbox::RunResult t = RunUpdater(table);
    EXPECT_EQ(t.exitStatus, 0);
    EXPECT_NE(t.out.find("result: 0 (no gate refuses)"), std::string::npos) << t.out;

    const sandbox::RunResult updater = RunUpdater(With({}));
    EXPECT_EQ(updater.exitStatus, 0) << AllMessages();
}

// A gate that stops half-way through its mounts, and a cluster whose
// preparation tool decides: the check changes nothing and runs no tool.
TEST_F(Preflight, LeavesNothingWhenAGateStopsHalfWay)
{
    Prepare([] {
        Given g = System([](sandbox::Appliance &a) {
            ForceIncompatibleCluster(a);
            a.files["/var/packages/Virtualization/target/bin/kavocccupgradeprepare"] = sandbox::File::executable(
                "#!/bin/sh\ntouch /tmp/prepared\nexit 2\n");
            // The boot partition has no room for the patch's images.
            a.boot2->sizeKiB = 1024;
        });
        g.patch = [](sandbox::Patch &p) {
            p.files["zImage"] = Bytes(2 * 1024 * 1024, 5);
            p.files["stage2"] = Bytes(6000, 11);
            p.files["GRUB_VER"] = "GRUB_VERSION=\"5\"\n";
        };
        g.before = ForceIncompatibleFlag;
        return g;
    }());
    const State before = Snapshot();
    const Checked c = RunCheck();
    ExpectUnchanged(before, Snapshot());
    EXPECT_EQ(c.refusing(), std::vector<std::string>{"boot-device"}) << c.json;
    EXPECT_EQ(c.gates.at("boot-device").code, 16);
    EXPECT_GT(c.gates.at("boot-device").numbers.at("new_images_kib"), c.gates.at("boot-device").numbers.at("free_kib"));
    EXPECT_EQ(c.gates.at("cluster").verdict, "cannot-judge");
    EXPECT_FALSE(box_->exists("/tmp/prepared"));
    // The factory partition's boot loader (version 4) would be replaced by the patch's 5.
    EXPECT_EQ(c.gates.at("boot-loader").detail, "replaced: version 4 by 5 (boot/grub/stage2)");
    EXPECT_EQ(c.gates.at("boot-loader").numbers.at("patch_version"), 5);
}

// The notice's refusal is the one "updater -p" gives on the same appliance:
// its code and its reason.
TEST_F(Preflight, PackageNoticeRefusesAsTheNoticeJobDoes)
{
    Prepare(System([](sandbox::Appliance &a) { a.files["/etc.defaults/VERSION"] = SystemVersion(5000); }));
    const Checked c = RunCheck();
    const Gate &notice = c.gates.at("package-notice");
    EXPECT_EQ(notice.verdict, "refuse");
    EXPECT_EQ(notice.code, 62);
    EXPECT_EQ(notice.userMessage, "Please update to HXR 5.2-5565 first.");
    EXPECT_FALSE(box_->exists("/tmp/customized_reason"));

    Given job = With({});
    job.args = {"-p"};
    job.trace = false;
    const sandbox::RunResult r = RunUpdater(job);
    EXPECT_EQ(r.exitStatus, notice.code);
    const std::string reason = box_->readFile("/tmp/customized_reason");
    EXPECT_NE(reason.find("can_continue=no"), std::string::npos) << reason;
    EXPECT_NE(reason.find("reason=" + notice.userMessage), std::string::npos) << reason;
}

TEST_F(Preflight, OptionErrorAndTooManyDirectories)
{
    Build(With({}));
    for (const std::vector<std::string> &argv :
         {std::vector<std::string>{kCheck, "--frobnicate"}, std::vector<std::string>{kCheck, "/volume1", "/volume2"}}) {
        Given g;
        g.trace = false;
        g.command = argv;
        const sandbox::RunResult r = RunUpdater(g);
        EXPECT_EQ(r.exitStatus, 255);
        EXPECT_NE(r.err.find("usage: updater-check"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace run_env
