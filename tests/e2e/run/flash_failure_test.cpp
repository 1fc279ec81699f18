// Each failure of the update run (set-up and checks, the flash update stage,
// the payload stage) ends the run with its exact record, its code under its
// letter, and with its ending: the plain ending leaves
// the boot partition as the stage left it and keeps the backup; the stage
// ending puts the boot partition back byte for byte (not in a group update,
// which made no backup), removes the staged payload and the backup.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>

#include "run_env.h"
#include "support/case_name.h"

namespace run_env {
namespace {

enum class Boot {
    AsBefore,    // byte-identical to before the run
    NewImages,   // holds the patch's images (as installed, not rolled back)
    Unreadable,  // not a file system
};

struct FailureCase {
    const char *name;
    Given given;
    int code;
    char letter;
    Boot boot;
    bool backupKept;                    // "kavob@ckup" stays on the volume (plain ending after a backup)
    const char *message;                // logged by the failing step
    bool bootDeviceUsed = true;         // false: the run stopped before it took the boot device
    const char *notLogged = "";         // a line start ("^..." pattern) that the run must not log
    bool messageStartsOneLine = false;  // the message is the start of exactly one line, not a whole line
};

std::ostream &operator<<(std::ostream &os, const FailureCase &c) { return os << c.name; }

// The factory partition's boot loader is older than the patch's, and the
// patch's copy does not match its manifest line: every verification fails.
void FactoryLoaderFailsVerification(Given &g)
{
    g.patch = [](sandbox::Patch &p) {
        p.files["stage2"] = Bytes(6000, 20);
        p.files["GRUB_VER"] = "GRUB_VERSION=\"5\"\n";
    };
    g.before = [](sandbox::Sandbox &box) { Spoil(box, std::string(kPatchDir) + "/stage2"); };
}

// The machine's program at the path, wrapped: it fails when its arguments
// hold the text and runs the real one otherwise.
std::function<void(sandbox::Sandbox &)> FailingWhen(const std::string &program, const std::string &text)
{
    return [program, text](sandbox::Sandbox &box) {
        const std::string real = program + ".real";
        ASSERT_EQ(box.runCommand({"/usr/bin/cp", "-p", program, real}).exitStatus, 0);
        // The text is quoted in the pattern: it may hold spaces.
        box.writeFile(program, sandbox::File::executable("#!/bin/sh\ncase \"$*\" in *\"" + text +
                                                         "\"*) exit 1;; esac\nexec " + real + " \"$@\"\n"));
    };
}

Given Args(std::vector<std::string> args, std::function<void(Given &)> more = {})
{
    Given g;
    g.args = std::move(args);
    if (more) more(g);
    return g;
}

const FailureCase kCases[] = {
    // set-up and checks: nothing is written before them
    // Searchable but not readable: the start directory cannot be opened.
    {"StartDirectoryThatCannotBeOpened", WithoutDirectoryOverride(0300), 1, 'A', Boot::AsBefore, false,
     "fail to open current directory. errno=13, Permission denied", false, "^fail to chdir"},
    // The caller is in the patch directory, but a bare name means "upd@te" under the volume.
    {"BareNameWithoutUpdAteDirectory", Given{.trace = false, .command = {"updater"}}, 3, 'A', Boot::AsBefore, false,
     "fail to chdir, errno = 2, No such file or directory", false},
    {"PatchWithoutVersionFile", Given{.patch = [](sandbox::Patch &p) { p.files.erase("VERSION"); }}, 7, 'A',
     Boot::AsBefore, false, "fail to analyze, error = 7, ", false, "", true},
    // A cluster told to take the incompatible path, whose preparation refuses.
    {"ClusterGateRefusal",
     Given{.appliance =
               [](sandbox::Appliance &a) {
                   a.files["/usr/kavo/etc/ccc/cccinfo.conf"] = "runccc=\"yes\"\n";
                   a.files["/tmp/.ccc.force.incompatible.upgrade"] = "";
                   a.programs["/var/packages/Virtualization/target/bin/kavocccupgradeprepare"] = {3, ""};
               }},
     58, 'A', Boot::AsBefore, false, "fail to analyze ccc, error = 58", false},
    // the flash update stage
    {"CorruptBootPartition",
     Args({},
          [](Given &g) {
              g.appliance = [](sandbox::Appliance &a) { a.boot2 = sandbox::Partition{{}, 1024, Bytes(4096, 30)}; };
          }),
     21, 'A', Boot::Unreadable, false, "Failed to mount boot partition"},
    {"BootLoaderScriptCannotStart",
     Args({},
          [](Given &g) {
              g.patch = [](sandbox::Patch &p) { p.files["uboot_do_upd.sh"] = "exit 0\n"; };
              // No shell on the machine once the patch is made.
              g.before = [](sandbox::Sandbox &box) { unlink(box.hostPath("/bin/sh").c_str()); };
          }),
     19, 'P', Boot::AsBefore, false, "fail to check if the uboot update is needed"},
    {"BootPartitionGoneWhenTheStageMountsIt",
     Args({},
          [](Given &g) {
              // The i211 removals have mounted and released the partition; the
              // boot-loader script runs before the stage mounts it for good.
              g.patch = [](sandbox::Patch &p) {
                  p.files["uboot_do_upd.sh"] = "mv /dev/kavoboot2 /dev/kavoboot2.away\n";
              };
          }),
     21, 'P', Boot::AsBefore, false, "fail to unlock boot partition"},
    {"BootPartitionGoneAtTheRemount",
     Args(
         {},
         [](Given &g) {
             // A process the boot-loader script leaves behind takes the device
             // away once the images are installed ("P" 60), during the wait
             // before the partition is mounted again.
             g.patch = [](sandbox::Patch &p) {
                 p.files["uboot_do_upd.sh"] =
                     "( i=0; while [ $i -lt 20000 ]; do\n"
                     "    case \"$(cat /tmp/update.progress)\" in P:60:*) mv /dev/kavoboot2 /dev/kavoboot2.away; exit 0;; esac\n"
                     "    i=$((i + 1)); sleep 0.01\n"
                     "  done ) </dev/null >/dev/null 2>&1 &\n";
             };
         }),
     21, 'P', Boot::NewImages, true, "fail to unlock boot partition"},
    {"PatchDirectoryGoneBeforeTheStageEntersIt",
     Args({},
          [](Given &g) {
              // On a cluster host the gate's tool runs between set-up and the
              // flash update stage; here it moves the patch directory away.
              g.appliance = [](sandbox::Appliance &a) {
                  a.files["/usr/kavo/etc/ccc/cccinfo.conf"] = "runccc=\"yes\"\n";
                  for (const char *tool : {"/usr/kavo/bin/kavocccupgradeprepare",
                                           "/var/packages/Virtualization/target/bin/kavocccupgradeprepare",
                                           "/var/packages/Virtualization/target/bin/kavoccctool"}) {
                      a.programs[tool] = {0, ""};
                  }
                  a.files["/var/packages/Virtualization/target/bin/kavocccguest"] = sandbox::File::executable(
                      "#!/bin/sh\nmv /volume1/@autoupdate /volume1/@moved\n");
              };
          }),
     3, 'A', Boot::AsBefore, false, "fail to chdir, errno = 2, No such file or directory"},
    {"ImageTableWithoutRequiredImage",
     Args({}, [](Given &g) { g.patch = [](sandbox::Patch &p) { p.files.erase("grub_cksum.kavo"); }; }), 19, 'P',
     Boot::AsBefore, false, "fail to initialize patch info"},
    {"BackupOnReadOnlyVolume",
     Args({"-v", "/volume2"},
          [](Given &g) {
              g.appliance = [](sandbox::Appliance &a) {
                  sandbox::Volume v;
                  v.mountPoint = "/volume2";
                  v.sizeKiB = 64 * 1024;
                  v.readOnly = true;
                  v.source = "/dev/vg1/volume_2";
                  a.volumes.push_back(v);
              };
          }),
     15, 'P', Boot::AsBefore, false, "failed to backup images"},
    {"InstallWithoutManifestLine",
     Args({}, [](Given &g) { g.before = [](sandbox::Sandbox &box) { DropManifestLine(box, "rd.gz"); }; }), 16, 'P',
     Boot::AsBefore, true, "failed to install images"},
    // The sync that makes the installed images durable fails.
    {"SyncAfterTheImagesFails", Args({}, [](Given &g) { g.before = FailingWhen("/usr/bin/sync", ""); }), 16, 'P',
     Boot::AsBefore, true, "failed to install images"},
    // The programs the stage starts, failing one step at a time.
    // The backup's copies go into the directory the backup opened.
    {"BackupCopyFails", Args({}, [](Given &g) { g.before = FailingWhen("/usr/bin/cp", "/tmp/bootmnt/zImage /proc/"); }),
     15, 'P', Boot::AsBefore, true, "failed to backup images"},
    {"ImageCopyOntoTheBootPartitionFails",
     Args({}, [](Given &g) { g.before = FailingWhen("/usr/bin/cp", "rd.gz /tmp/bootmnt"); }), 16, 'P', Boot::AsBefore,
     true, "failed to install images"},
    {"FifthVerificationFails",
     Args({},
          [](Given &g) { g.before = [](sandbox::Sandbox &box) { Spoil(box, std::string(kPatchDir) + "/zImage"); }; }),
     21, 'P', Boot::AsBefore, false, "failed to verify images, retry 4"},
    {"TruncatedImage",
     Args({},
          [](Given &g) {
              g.before = [](sandbox::Sandbox &box) {
                  const std::string path = std::string(kPatchDir) + "/rd.gz";
                  box.writeFile(path, sandbox::File(box.readFile(path).substr(0, 10000)));
              };
          }),
     21, 'P', Boot::AsBefore, false, "failed to verify images, retry 4"},
    {"GroupUpdateVerificationFails",
     Args({"-g"},
          [](Given &g) { g.before = [](sandbox::Sandbox &box) { Spoil(box, std::string(kPatchDir) + "/zImage"); }; }),
     21, 'P', Boot::NewImages, false, "failed to verify images, retry 0"},
    {"FactoryPartitionStopsGroupUpdate", Args({"-g"}, FactoryLoaderFailsVerification), 21, 'P', Boot::NewImages, false,
     "failed to verify images, retry 0"},
    {"FactoryPartitionFails", Args({}, FactoryLoaderFailsVerification), 21, 'P', Boot::AsBefore, false,
     "fail to upgrade factory partition"},
    {"SpecialFactoryRefreshFails",
     Args({"-g"},
          [](Given &g) {
              g.patch = [](sandbox::Patch &p) {
                  p.files[".update_kavoboot1"] = "";
                  p.files["grub.conf"] = "timeout=1\n";
              };
              // The factory partition has no boot-loader directory to copy into.
              g.appliance = [](sandbox::Appliance &a) {
                  a.boot1->files.erase("boot/grub/grub.conf");
                  a.boot1->files.erase("boot/grub/stage2");
              };
          }),
     21, 'P', Boot::NewImages, false, "fail to specially upgrade factory partition"},
    {"BiosOfAnotherFamily",
     Args({}, [](Given &g) { g.patch = [](sandbox::Patch &p) { p.files["bios.ROM"] = "rom_id=\"410\"\n"; }; }), 21, 'P',
     Boot::AsBefore, false, "fail to upgrade BIOS"},
    // the payload stage
    {"ArchiveThatDoesNotDecompress",
     Args({"-x"},
          [](Given &g) {
              g.before = [](sandbox::Sandbox &box) {
                  box.writeFile(std::string(kPatchDir) + "/hda1.tgz", sandbox::File(Bytes(5000, 31)));
              };
          }),
     26, 'C', Boot::AsBefore, false, "Fail to move/extract hda1 and packages!!"},
    {"VolumeTooSmallForTheArchive",
     Args({"-x", "-v", "/volume2"},
          [](Given &g) {
              g.appliance = [](sandbox::Appliance &a) {
                  sandbox::Volume v;
                  v.mountPoint = "/volume2";
                  v.sizeKiB = 256;
                  v.source = "/dev/vg1/volume_2";
                  a.volumes.push_back(v);
              };
          }),
     26, 'C', Boot::AsBefore, false, "Fail to move/extract hda1 and packages!!"},
    {"ArchiveRecordChecksumFails",
     Args({"-x"}, [](Given &g) { g.before = FailingWhen("/usr/bin/cksum", "KavoUpgrade.tar"); }), 26, 'C',
     Boot::AsBefore, false, "Fail to move/extract hda1 and packages!!"},
    {"RecoverPatchCopyFailsOnHighAvailabilityPair",
     Args({},
          [](Given &g) {
              g.appliance = [](sandbox::Appliance &a) {
                  a.capabilities["support_dual_head"] = "yes";
                  a.files["/tmp/aha/ha.status"] = "local_role=\"2\"\n";
                  a.dualGlibc = true;
              };
              g.before = FailingWhen("/usr/bin/cp", ".kavo/patch");
          }),
     61, 'C', Boot::AsBefore, false, "Failed to backup image"},
    {"RecoverPatchOnHighAvailabilityPair",
     Args({},
          [](Given &g) {
              g.appliance = [](sandbox::Appliance &a) {
                  a.capabilities["support_dual_head"] = "yes";
                  a.files["/tmp/aha/ha.status"] = "local_role=\"2\"\n";
                  a.dualGlibc = true;
              };
              // The recover patch cannot take the driver without its manifest line.
              g.before = [](sandbox::Sandbox &box) { DropManifestLine(box, "amifldrv_mod64_3_10_77.o"); };
          }),
     61, 'C', Boot::AsBefore, false, "Failed to backup image"},
};

class FlashFailure : public UpdateRun, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FlashFailure, EndsWithItsCodeLetterAndEnding)
{
    const FailureCase &c = GetParam();
    const sandbox::RunResult r = Run(c.given);

    EXPECT_EQ(r.exitStatus, c.code) << AllMessages();
    EXPECT_EQ(r.progress.substr(0, r.progress.find(':', 2) + 1),
              std::string(1, c.letter) + ":" + std::to_string(-c.code) + ":");
    if (c.messageStartsOneLine) {
        EXPECT_EQ(CountLogged(std::string("^") + c.message), 1u) << AllMessages();
    } else {
        EXPECT_TRUE(Logged(c.message)) << AllMessages();
    }
    if (*c.notLogged != '\0') {
        EXPECT_EQ(CountLogged(c.notLogged), 0u) << AllMessages();
    }
    EXPECT_EQ(LastHistoryLine(r), "Failed to accomplish the update! (errno = " + std::to_string(c.code) + ")");
    EXPECT_EQ(CountLogged("^Failed to accomplish the update!"), 1u);

    switch (c.boot) {
    case Boot::AsBefore:
        ExpectBootAsBefore();
        break;
    case Boot::NewImages:
        EXPECT_TRUE(Boot().at("zImage").contents == PatchFile("zImage"));
        EXPECT_EQ(CountLogged("^Restoring "), 0u);
        break;
    case Boot::Unreadable:
        break;
    }
    EXPECT_EQ(OnVolume("kavob@ckup", VolumeOf(c.given.args)), c.backupKept);
    for (const char *staged : {"KavoUpgrade.tar", "KavoUpgrade.tar.gz", "KavoUpgradePackages", "checksum.kavo"}) {
        EXPECT_FALSE(OnVolume(staged, VolumeOf(c.given.args))) << staged;
    }
    ExpectReleased(r, c.bootDeviceUsed);
    // One line of the table of failure points: what failed, the result, the state checked.
    static constexpr const char *kBootState[] = {"as before the run", "the patch's images", "not a file system"};
    std::printf("failure point %-45s -> %3d %c, boot partition %s, backup %s, staged files gone, lock free\n", c.name,
                r.exitStatus, r.progress.empty() ? '?' : r.progress[0], kBootState[static_cast<int>(c.boot)],
                c.backupKept ? "kept" : "gone");
}

INSTANTIATE_TEST_SUITE_P(Run, FlashFailure, ::testing::ValuesIn(kCases), CaseName());

// A run that was interrupted left its backup on the volume. The stage's
// ending restores the boot partition from the backup, so the backup must
// stand for the partition as it was before any run wrote it: when the
// partition no longer verifies (half written by the interrupted run) the
// backup left there is kept; when it verifies, the backup is taken afresh.
TEST_F(UpdateRun, BackupOfAnInterruptedRunKeptWhileTheBootPartitionDoesNotVerify)
{
    struct Row {
        const char *name;
        bool blHalfWritten;  // the boot partition holds the patch's kernel beside the old images
        bool blKept;
    };
    const std::string oldKernel = Bytes(40000, 3), olderKernel = Bytes(40000, 40);
    for (const Row &row :
         {Row{"HalfWrittenBootPartition", true, true}, Row{"BootPartitionThatVerifies", false, false}}) {
        SCOPED_TRACE(row.name);
        const bool blHalfWritten = row.blHalfWritten;
        // The fifth verification fails: the stage's ending restores the backup.
        const sandbox::RunResult r = Run({.before = [&](sandbox::Sandbox &box) {
            Spoil(box, std::string(kPatchDir) + "/zImage");
            // The interrupted run's backup: whole and verifying. Where the
            // partition verifies, it holds an older kernel than the partition.
            box.writeFile("/volume1/kavob@ckup/zImage", sandbox::File(blHalfWritten ? oldKernel : olderKernel));
            box.writeFile("/volume1/kavob@ckup/rd.gz", sandbox::File(Bytes(20000, 4)));
            box.writeFile("/volume1/kavob@ckup/grub_cksum.kavo", sandbox::File("old boot-loader sums\n"));
            const std::string kernel = box.readFile(std::string(kPatchDir) + "/zImage");
            const int made = box.runFunction([blHalfWritten, &kernel] {
                const char *rgszNames[] = {"zImage", "rd.gz", "grub_cksum.kavo"};
                if (KAVOChecksumManifestWrite("/volume1/kavob@ckup", rgszNames, 3, 0, nullptr) != 0) return 1;
                mkdir("/tmp/.boot", 0700);
                if (mount(KAVO_BOOT_PART2_DEV, "/tmp/.boot", "ext2", 0, nullptr) != 0) return 2;
                int code = KAVOChecksumManifestWrite("/tmp/.boot", rgszNames, 3, 0, nullptr) != 0 ? 3 : 0;
                if (code == 0 && blHalfWritten) {
                    FILE *f = std::fopen("/tmp/.boot/zImage", "w");
                    if (f == nullptr || std::fwrite(kernel.data(), 1, kernel.size(), f) != kernel.size()) code = 4;
                    if (f != nullptr) std::fclose(f);
                }
                umount("/tmp/.boot");
                return code;
            });
            ASSERT_EQ(made, 0);
            ASSERT_EQ(Verifies(KAVO_BOOT_PART2_DEV), !blHalfWritten);
            bootBefore_ = box.partitionFiles(KAVO_BOOT_PART2_DEV);
        }});
        EXPECT_EQ(r.exitStatus, 21) << AllMessages();
        EXPECT_EQ(Logged("/tmp/bootmnt does not verify, the backup in /volume1/kavob@ckup is kept"), row.blKept)
            << AllMessages();
        // The partition is back as it was before any run wrote it.
        EXPECT_TRUE(Verifies(KAVO_BOOT_PART2_DEV)) << AllMessages();
        EXPECT_TRUE(Boot().at("zImage").contents == oldKernel);
        if (!row.blKept) ExpectBootAsBefore();
        ExpectReleased(r);
    }
}

// Each verification reinstalls every image; two failures write two retry lines.
TEST_F(UpdateRun, VerificationThatFailsTwiceThenPasses)
{
    // A checksum tool whose first two readings of the installed kernel are wrong.
    const sandbox::RunResult r = Run({.before = [](sandbox::Sandbox &box) {
        box.runCommand({"/bin/cp", "-p", "/usr/bin/cksum", "/usr/lib/cksum.real"});
        box.writeFile("/usr/bin/cksum",
                      sandbox::File::executable("#!/bin/sh\n"
                                                "case \"$*\" in *zImage*)\n"
                                                "  n=$(cat /tmp/.zimage-readings 2>/dev/null || echo 0)\n"
                                                "  echo $((n + 1)) > /tmp/.zimage-readings\n"
                                                "  if [ \"$n\" -lt 2 ]; then echo '1 1 zImage'; exit 0; fi;;\n"
                                                "esac\n"
                                                "exec /usr/lib/cksum.real \"$@\"\n"));
    }});
    EXPECT_EQ(r.exitStatus, 0) << AllMessages();
    EXPECT_EQ(CountLogged("^failed to verify images, retry "), 2u);
    EXPECT_TRUE(Logged("failed to verify images, retry 0"));
    EXPECT_TRUE(Logged("failed to verify images, retry 1"));
    EXPECT_EQ(CountLogged(R"(^file \[zImage\] is being copied to)"), 3u);
    EXPECT_TRUE(Verifies("/dev/kavoboot2"));
    ExpectReleased(r);
}

}  // namespace
}  // namespace run_env
