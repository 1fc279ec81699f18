// Payload placement on real tmpfs volumes with the real xz, mv and the
// appliance's checksum tool: the free-space rule, the decompression and its
// failures, the checksum record read back by the manifest verifier, and the
// other payload.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "run/updater_payload.h"
#include "stage_env.h"
#include "support/case_name.h"

namespace stage_test {
namespace {

using sandbox::File;

// A root file system image as the archive holds it: text that compresses well.
std::string RootImage(std::size_t bytes)
{
    // Appends numbered lines until the text is at least `bytes` long, then cuts it to exactly
    // `bytes`. For 0 the loop never runs and the result is empty. The repeated pattern lets xz
    // shrink large images so they fit small volumes.
    std::string data;
    for (int i = 0; data.size() < bytes; ++i) data += "usr/lib/file" + std::to_string(i) + " 0644 root root\n";
    data.resize(bytes);
    return data;
}

// Joins with a single slash, so `volume` must not end in one: Staged("/volume1", UPDT_STAGED_TAR)
// gives the file at the top of /volume1.
std::string Staged(const std::string &volume, const char *name) { return volume + "/" + name; }

class Payload : public StageTest {
protected:
    // Compresses data into the patch's "hda1.tgz" with the real xz; the archive's bytes.
    std::string MakeArchive(const std::string &data)
    {
        // xz replaces /tmp/rootfs.tar with /tmp/rootfs.tar.xz, and mv then renames that file into
        // the patch as hda1.tgz. -1 and -T1 ask xz for fast, single-threaded compression. Both
        // checks are EXPECTs, so a failure is reported but the helper still returns whatever it
        // reads back.
        sb().writeFile("/tmp/rootfs.tar", File(data));
        EXPECT_EQ(sb().runCommand({"/usr/bin/xz", "-1", "-T1", "/tmp/rootfs.tar"}).exitStatus, 0);
        EXPECT_EQ(sb().runCommand({"/bin/mv", "/tmp/rootfs.tar.xz", std::string(kPatchDir) + "/hda1.tgz"}).exitStatus,
                  0);
        // Returns the bytes actually stored in the patch, so callers can compare a moved archive
        // with exactly what xz produced.
        return sb().readFile(std::string(kPatchDir) + "/hda1.tgz");
    }

    // UPDTPlacePayload with the patch record given; "result" and, after a
    // success, "verify" (the volume's checksum record checked by the verifier).
    Facts Place(const UPDT_PATCH_INFO &patch, bool blDecompress = false)
    {
        // The second lambda sets only the decompress option on the context. The first calls the
        // placement and records its result.
        return Inside(
            [&](const UPDT_CONTEXT &ctx, Facts &facts) {
                const int result = UPDTPlacePayload(ctx, patch);
                facts["result"] = std::to_string(result);
                // The verifier runs only after a 0 result. After a failure there is no "verify"
                // fact, and f.at("verify") would throw.
                if (result == 0) facts["verify"] = std::to_string(KAVOChecksumVerify(ctx.run.szVolume));
            },
            [&](UPDT_CONTEXT &ctx) { ctx.opts.blDecompress = blDecompress; });
    }

    // A progress file that was never written reads as "". A missing record then fails the
    // comparison instead of throwing.
    std::string Progress() { return sb().exists("/tmp/update.progress") ? sb().readFile("/tmp/update.progress") : ""; }

    // The name fields of the volume's checksum record.
    std::vector<std::string> RecordNames(const std::string &volume)
    {
        return ManifestNames(sb().readFile(volume + "/checksum.kavo"));
    }
};

// ---- decompress or move -------------------------------------------------------

enum class Room { ExactlyTheReserve, OnePageLess, SizesZero, SizesZeroWithX };

// `decompressed` is the expected outcome: true means KavoUpgrade.tar must be staged, false means
// the archive must be moved as KavoUpgrade.tar.gz.
struct RoomCase {
    const char *name;
    Room room;
    bool decompressed;
};

void PrintTo(const RoomCase &c, std::ostream *os) { *os << c.name; }

class FreeSpaceRule : public Payload, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(FreeSpaceRule, DecompressesOnlyWithTheReserveLeft)
{
    const RoomCase &c = GetParam();
    Make(Machine{});
    // 600 KiB of text, so decompression writes a file clearly larger than the archive.
    const std::string data = RootImage(600 * 1024);
    const std::string archive = MakeArchive(data);

    const Facts f = Inside(
        [&](const UPDT_CONTEXT &ctx, Facts &facts) {
            struct statvfs fs;
            // If statvfs fails, the lambda returns without "result", and the ASSERT on that fact
            // stops the test.
            if (statvfs(ctx.run.szVolume, &fs) != 0) return;
            // f_bavail counts blocks free to unprivileged users. Multiplied by f_frsize it gives
            // bytes, and the integer division then floors to KiB.
            const long long freeKiB = static_cast<long long>(fs.f_bavail * fs.f_frsize / 1024);
            facts["free"] = std::to_string(freeKiB);
            UPDT_PATCH_INFO patch{};
            if (c.room == Room::ExactlyTheReserve || c.room == Room::OnePageLess) {
                // Spread over all four sizes: the rule counts their sum.
                patch.extractsize = freeKiB - 10240 - 300;
                patch.packageextractsize = 100;
                patch.indexdbextractsize = 100;
                patch.kavohdpackimgextractsize = 100;
            }
            if (c.room == Room::OnePageLess) {
                // The path names /volume1 directly, the default volume of Machine{}. The 4096-byte
                // file takes one 4 KiB block, so free space drops to freeKiB - 4 while the
                // requirement stays at freeKiB. Any failed step returns without "result".
                const int fd = open("/volume1/page", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                const std::string page(4096, 'p');
                if (fd < 0 || write(fd, page.data(), page.size()) != 4096 || close(fd) != 0) return;
            }
            const int result = UPDTPlacePayload(ctx, patch);
            facts["result"] = std::to_string(result);
            // Unlike Place, this verifies whatever the result is.
            facts["verify"] = std::to_string(KAVOChecksumVerify(ctx.run.szVolume));
        },
        [&](UPDT_CONTEXT &ctx) { ctx.opts.blDecompress = c.room == Room::SizesZeroWithX; });
    ASSERT_EQ(f.at("exit"), "0");
    ASSERT_TRUE(f.count("result")) << AllMessages();
    EXPECT_EQ(f.at("result"), "0") << AllMessages();
    EXPECT_EQ(f.at("verify"), "0") << "the checksum record must verify against the staged archive";

    const std::string patchArchive = std::string(kPatchDir) + "/hda1.tgz";
    if (c.decompressed) {
        EXPECT_TRUE(Logged("Decompress hda1.tgz to KavoUpgrade.tar")) << AllMessages();
        EXPECT_EQ(sb().readFile(Staged("/volume1", UPDT_STAGED_TAR)), data);
        EXPECT_FALSE(sb().exists(Staged("/volume1", UPDT_STAGED_TGZ)));
        // Decompression reads the patch's archive and leaves it there, while the move below takes
        // it out of the patch.
        EXPECT_TRUE(sb().exists(patchArchive)) << "the source stays in the patch";
        EXPECT_EQ(RecordNames("/volume1"), std::vector<std::string>{UPDT_STAGED_TAR});
    } else {
        EXPECT_TRUE(Logged("Move hda1.tgz to KavoUpgrade.tar.gz")) << AllMessages();
        EXPECT_EQ(sb().readFile(Staged("/volume1", UPDT_STAGED_TGZ)), archive);
        EXPECT_FALSE(sb().exists(Staged("/volume1", UPDT_STAGED_TAR)));
        EXPECT_FALSE(sb().exists(patchArchive));
        EXPECT_EQ(RecordNames("/volume1"), std::vector<std::string>{UPDT_STAGED_TGZ});
    }
    const long long freeKiB = std::stoll(f.at("free"));
    // Worked example: with 20000 KiB free the expected line is "Require 20000 KB > free space
    // 19996 KB". Only OnePageLess may log it.
    EXPECT_EQ(Logged("Require " + std::to_string(freeKiB) + " KB > free space " + std::to_string(freeKiB - 4) + " KB"),
              c.room == Room::OnePageLess)
        << AllMessages();
    EXPECT_EQ(Logged("Bad parameters 0"), c.room == Room::SizesZero) << AllMessages();
    // Every case, including the move fallback and the zero sizes, must end with the complete
    // record and the finish line.
    EXPECT_EQ(Progress(), "C:100:      ");
    EXPECT_TRUE(Logged("==== Finish updater post-action ===="));
}

INSTANTIATE_TEST_SUITE_P(Cases, FreeSpaceRule,
                         ::testing::Values(RoomCase{"ExactlyTheReserveLeft", Room::ExactlyTheReserve, true},
                                           RoomCase{"OnePageLess", Room::OnePageLess, false},
                                           RoomCase{"SizesZeroMove", Room::SizesZero, false},
                                           // Unknown unpacked size: the progress value must not fail the run.
                                           RoomCase{"SizesZeroWithDecompressFlag", Room::SizesZeroWithX, true}),
                         CaseName());

// ---- progress while decompressing -------------------------------------------------

// An xz that writes 40 KiB at once and then takes its time, so that the
// records written while it runs all see the whole output.
constexpr const char *kSlowXz =
    "#!/bin/sh\n"
    "/usr/bin/head -c 40960 /dev/zero\n"
    "/bin/sleep 2.5\n";

// `extractKiB` is the unpacked size handed to the decompression, and progress is measured against
// it.
struct ProgressCase {
    const char *name;
    std::int64_t extractKiB;
    std::string record;  // the last record written before xz ended
};

void PrintTo(const ProgressCase &c, std::ostream *os) { *os << c.name; }

class DecompressionProgress : public Payload, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(DecompressionProgress, RecordsTheShareOfTheUnpackedSizeUnderC)
{
    const ProgressCase &c = GetParam();
    Machine m;
    // Replaces xz with a script that ignores its arguments. It prints 40960 zero bytes at once,
    // then sleeps 2.5 s, so each progress record written during the sleep sees the full output.
    m.files["/usr/bin/xz"] = File::executable(kSlowXz);
    // The content is never read, so any bytes will do.
    m.patch = {{"hda1.tgz", "an archive the stand-in does not read\n"}};
    Make(m);
    const Facts f = Inside([&](const UPDT_CONTEXT &ctx, Facts &facts) {
        const std::string source = std::string(kPatchDir) + "/hda1.tgz";
        const std::string target = std::string(ctx.run.szVolume) + "/" + UPDT_STAGED_TAR;
        // Calls the decompression directly, with no free-space rule and no checksum record. The
        // target is on the context's volume.
        facts["result"] = std::to_string(UPDTDecompressArchive(source.c_str(), target.c_str(), c.extractKiB));
    });
    ASSERT_EQ(f.at("exit"), "0");
    EXPECT_EQ(f.at("result"), "0") << AllMessages();
    // The script's standard output must end up in the target, so the decompression redirects xz's
    // output there.
    EXPECT_EQ(sb().readFile(Staged("/volume1", UPDT_STAGED_TAR)), std::string(40960, '\0'));
    EXPECT_EQ(Progress(), c.record);
}

// 40 KiB written of 40 gives 70, and of 80 gives 35, which is 70 * 40 / 80. A size of 0 must give
// 0 and still succeed.
INSTANTIATE_TEST_SUITE_P(Cases, DecompressionProgress,
                         ::testing::Values(ProgressCase{"WholeUnpackedSizeIs70", 40, "C:70:      "},
                                           ProgressCase{"HalfOfItIs35", 80, "C:35:      "},
                                           // The unpacked size is unknown without the update analysis.
                                           ProgressCase{"UnknownSizeIs0", 0, "C:0:      "}),
                         CaseName());

// ---- the other payload ----------------------------------------------------------

TEST_F(Payload, WithoutArchiveStagesNoRecordButMovesTheRest)
{
    // No hda1.tgz in the patch, only the rest of the payload.
    Machine m;
    m.patch = {{"packages/a.spk", "package a\n"},
               {"packages/b.spk", "package b\n"},
               {"indexdb.txz", "index\n"},
               {"kavohdpack_img.txz", "disk pack\n"}};
    Make(m);
    UPDT_PATCH_INFO patch{};
    patch.extractsize = 1024;
    const Facts f = Place(patch);
    ASSERT_EQ(f.at("exit"), "0");
    EXPECT_EQ(f.at("result"), "0") << AllMessages();
    EXPECT_FALSE(sb().exists(Staged("/volume1", UPDT_STAGED_TAR)));
    EXPECT_FALSE(sb().exists(Staged("/volume1", UPDT_STAGED_TGZ)));
    // With no archive staged there is nothing to record, so no checksum record may appear.
    EXPECT_FALSE(sb().exists("/volume1/checksum.kavo"));
    EXPECT_EQ(sb().readFile("/volume1/KavoUpgradePackages/a.spk"), "package a\n");
    EXPECT_EQ(sb().readFile("/volume1/KavoUpgradePackages/b.spk"), "package b\n");
    EXPECT_EQ(sb().readFile(Staged("/volume1", UPDT_STAGED_INDEXDB)), "index\n");
    EXPECT_EQ(sb().readFile(Staged("/volume1", UPDT_STAGED_HDPACK)), "disk pack\n");
    // The packages directory leaves the patch as a whole and reappears as KavoUpgradePackages.
    EXPECT_FALSE(sb().exists(std::string(kPatchDir) + "/packages"));
    EXPECT_EQ(Progress(), "C:100:      ");
}

TEST_F(Payload, FailedMovesOfTheOtherPayloadAreOnlyLogged)
{
    Machine m;
    // The volume takes the archive but none of the rest.
    m.volumes.push_back(VolumeAt("/volume2", 1024));
    m.volume = "/volume2";
    // Each of the three items is 2 MiB, so every move should fail on the small volume while the
    // small archive still fits.
    m.patch = {{"packages/big.spk", std::string(2 * 1024 * 1024, 'p')},
               {"indexdb.txz", std::string(2 * 1024 * 1024, 'i')},
               {"kavohdpack_img.txz", std::string(2 * 1024 * 1024, 'k')}};
    Make(m);
    MakeArchive(RootImage(64 * 1024));
    // All sizes are 0, so the archive is moved, not decompressed.
    const Facts f = Place(UPDT_PATCH_INFO{});
    ASSERT_EQ(f.at("exit"), "0");
    EXPECT_EQ(f.at("result"), "0") << AllMessages();
    EXPECT_EQ(f.at("verify"), "0");
    // Each failed move is only logged, and the result above stays 0.
    for (const char *line : {"mv packages to /volume2/KavoUpgradePackages fail.",
                             "mv indexdb.txz to /volume2/KavoUpgradeIndexdb.txz fail.",
                             "mv kavohdpack_img.txz to /volume2/KavoUpgradeKavohdpackImg.txz fail."}) {
        EXPECT_TRUE(Logged(line)) << line << "\n" << AllMessages();
    }
    EXPECT_TRUE(sb().exists(Staged("/volume2", UPDT_STAGED_TGZ)));
    EXPECT_EQ(Progress(), "C:100:      ");
}

// ---- failures of the archive -------------------------------------------------------

enum class Fault { CorruptArchive, TruncatedArchive, VolumeFillsUp, ChecksumToolFails };

struct FaultCase {
    const char *name;
    Fault fault;
    std::vector<std::string> lines;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class ArchiveFault : public Payload, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ArchiveFault, EndsWith26AndLeavesNothingStaged)
{
    const FaultCase &c = GetParam();
    Machine m;
    // Only VolumeFillsUp gets the small volume, where the 4 MiB image cannot be unpacked. The
    // other faults have room to spare.
    m.volumes.push_back(VolumeAt("/volume2", c.fault == Fault::VolumeFillsUp ? 1024 : 16 * 1024));
    m.volume = "/volume2";
    // Payload an earlier step staged already, and the rest of this patch.
    m.volumes.back().files = {{"KavoUpgradeIndexdb.txz", "staged index\n"},
                              {"KavoUpgradePackages/old.spk", "staged package\n"}};
    m.patch = {{"packages/a.spk", "package a\n"}};
    // Makes the checksum tool fail. The case expects this to surface as "cksum popen failed!".
    if (c.fault == Fault::ChecksumToolFails) m.programs["/usr/bin/cksum"] = {1, ""};
    Make(m);
    std::string archive = MakeArchive(RootImage(4 * 1024 * 1024));
    if (c.fault == Fault::CorruptArchive) {
        // Inverts every bit of 64 bytes in the middle of the compressed stream, so xz fails while
        // decoding.
        for (size_t i = archive.size() / 2; i < archive.size() / 2 + 64; ++i) {
            archive[i] = static_cast<char>(~archive[i]);
        }
        sb().writeFile(std::string(kPatchDir) + "/hda1.tgz", File(archive));
    } else if (c.fault == Fault::TruncatedArchive) {
        // Keeps only the first half, so the stream ends early.
        sb().writeFile(std::string(kPatchDir) + "/hda1.tgz", File(archive.substr(0, archive.size() / 2)));
    }

    // Decompressed with -x; the archive whose record fails is moved (sizes 0).
    const bool blDecompress = c.fault != Fault::ChecksumToolFails;
    UPDT_PATCH_INFO patch{};
    if (blDecompress) patch.extractsize = 4096;
    const Facts f = Place(patch, blDecompress);
    ASSERT_EQ(f.at("exit"), "0");
    // Every fault, whether in xz or in the checksum record, must end with 26.
    EXPECT_EQ(f.at("result"), "26") << AllMessages();
    for (const auto &line : c.lines) EXPECT_TRUE(Logged(line)) << line << "\n" << AllMessages();
    EXPECT_TRUE(Logged("Fail to move/extract hda1 and packages!!"));
    for (const char *name : {UPDT_STAGED_TAR, UPDT_STAGED_TGZ, UPDT_STAGED_INDEXDB, UPDT_STAGED_PACKAGES}) {
        EXPECT_FALSE(sb().exists(Staged("/volume2", name))) << name;
    }
    // After the failure, nothing in the patch is moved any further.
    EXPECT_TRUE(sb().exists(std::string(kPatchDir) + "/packages/a.spk")) << "nothing more is moved";
    // A failed placement must not reach the finish of the post-action.
    EXPECT_FALSE(LoggedMatching("Finish updater post-action"));
}

// One line for the three xz faults: it names the xz command with its redirect into the volume's
// tar.
const std::string kXzFailed =
    "UPDTExecute(/usr/bin/xz -cd /volume1/@autoupdate/hda1.tgz > /volume2/KavoUpgrade.tar) fail.";

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveFault,
    ::testing::Values(FaultCase{"CorruptArchive", Fault::CorruptArchive, {kXzFailed}},
                      FaultCase{"TruncatedArchive", Fault::TruncatedArchive, {kXzFailed}},
                      FaultCase{"VolumeFillsUpDuringDecompression", Fault::VolumeFillsUp, {kXzFailed}},
                      FaultCase{"ChecksumToolFails",
                                Fault::ChecksumToolFails,
                                {"cksum popen failed!",
                                 "Failed to write checksum of /volume2/KavoUpgrade.tar.gz under /volume2"}}),
    CaseName());

}  // namespace
}  // namespace stage_test
