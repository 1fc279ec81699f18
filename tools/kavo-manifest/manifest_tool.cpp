/*
 * Runs the kavo-manifest command line. ManifestToolMain reads the arguments and picks one of four
 * modes, each a single call into the library. Write lists the directory's entries when no names
 * are given and writes the checksum manifest in-process, Verify checks the directory against that
 * manifest, and Sign and VerifySigned make and check a signed listing of every file beneath a
 * directory. Each failure becomes one line on err, built from the library's report or from words
 * for the code, and the mode's result is the exit status: 0 done, 1 failed, 2 usage, 3 when verify
 * --keys finds no key.
 */
#include "manifest_tool.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kavo/signature.h"
#include "kavo/system.h"
#include "vlibc/error.h"

namespace {

// Printed to out for --help and to err on a usage error. ManifestToolMain also searches it for
// "kavo-manifest WORD " to tell an unknown subcommand from a known one given wrong arguments, so
// each subcommand's usage line must keep that form.
constexpr const char *kUsage =
    "usage: kavo-manifest write DIR [--trailer] [NAME...]\n"
    "       kavo-manifest verify DIR\n"
    "       kavo-manifest sign --key KEY.pem [DIR]\n"
    "       kavo-manifest verify --keys KEYDIR [DIR]\n"
    "       kavo-manifest --help\n"
    "write  creates or replaces DIR/checksum.kavo with one entry per NAME (default:\n"
    "       every entry of DIR that is not a directory, by name), and with\n"
    "       --trailer the line of sums that ends the manifest\n"
    "verify checks every entry of DIR/checksum.kavo and names the first that fails\n"
    "sign   lists every file beneath DIR (default: .) into DIR/signed-manifest.kavo\n"
    "       and signs it with the Ed25519 private key KEY.pem into\n"
    "       DIR/signed-manifest.kavo.sig\n"
    "verify --keys checks DIR's signature with the public keys KEYDIR/*.pem, then\n"
    "       every file beneath DIR against the signed manifest\n"
    "The checksums are computed here, as the appliance's \"cksum -o 3\" prints them\n"
    "(CRC-32); the tool itself is not needed.\n"
    "Exit status: 0 done or verified, 1 failed, 2 usage error, 3 (verify --keys)\n"
    "KEYDIR holds no key.\n";

// Words for the codes the manifest writer returns for a failing entry; any other code prints as
// failed. Write uses these only when the failure names an entry.
const char *CodeWords(int code)
{
    switch (code) {
    case ERR_BUFFER_TOO_SMALL:
        return "the entry line is too long";
    case ERR_OPEN:
        return "cannot open";
    case ERR_READ:
        return "cannot read (or not a regular file)";
    case ERR_BAD_PARAMETER:
        return "the name cannot be listed (empty, white space, leading \"-\" or too long)";
    case ERR_STAT:
        return "no such file";
    case ERR_PIPE:
        return "the checksum tool failed";
    case KAVO_ERR_SEEK:
        return "cannot reach the sample offset";
    case KAVO_ERR_NO_DIR:
        return "no directory given";
    case KAVO_ERR_MISMATCH:
        return "the checksum tool printed no checksum line for it";
    default:
        return "failed";
    }
}

// Every entry of the directory but subdirectories and the manifest itself
// (with its temporary files), sorted by name.
bool ListDirectory(const std::string &dir, std::vector<std::string> &names, std::FILE *err)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    // Errors, including a failed symlink_status, end the loop through ec rather than by throwing,
    // and are reported once after it.
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A prefix match skips the manifest and every name that extends it.
        if (name.starts_with(KAVO_CHECKSUM_FILE)) continue;
        // symlink_status does not follow links, so a link to a directory is listed as an entry
        // while a real directory is skipped.
        if (it->symlink_status(ec).type() == std::filesystem::file_type::directory) continue;
        names.push_back(name);
    }
    if (ec) {
        std::fprintf(err, "kavo-manifest: cannot list %s: %s\n", dir.c_str(), ec.message().c_str());
        return false;
    }
    // Sorting fixes the manifest's entry order whatever order the directory yields.
    std::sort(names.begin(), names.end());
    return true;
}

int Write(const std::string &dir, std::vector<std::string> names, bool trailer, std::FILE *out, std::FILE *err)
{
    // Given names are written as they are. Only an empty list falls back to the directory listing,
    // and a directory with nothing to list is an error rather than an empty manifest.
    if (names.empty()) {
        if (!ListDirectory(dir, names, err)) return 1;
        if (names.empty()) {
            std::fprintf(err, "kavo-manifest: %s holds no file to list\n", dir.c_str());
            return 1;
        }
    }
    // These pointers point into names, which this function holds by value, so they stay valid
    // through the library call.
    std::vector<const char *> rgszNames;
    rgszNames.reserve(names.size());
    for (const auto &name : names) rgszNames.push_back(name.c_str());
    int nFailed = -1;
    if (const int code = KAVOChecksumManifestWriteEx(dir.c_str(), rgszNames.data(), static_cast<int>(rgszNames.size()),
                                                     trailer, &nFailed, KAVO_CHECKSUM_IN_PROCESS)) {
        // The failing name is looked up only when nFailed was set to an index; a negative value
        // names the manifest itself. For example, with names a and b where b is unreadable,
        // nFailed is 1 and the line reads "DIR/b: cannot read (or not a regular file)" followed by
        // the code in hex.
        const char *szWhat = nFailed >= 0 ? rgszNames[nFailed] : KAVO_CHECKSUM_FILE;
        std::fprintf(err, "kavo-manifest: %s/%s: %s [0x%04X]\n", dir.c_str(), szWhat,
                     nFailed >= 0 ? CodeWords(code) : "cannot write the manifest", code);
        return 1;
    }
    // Reports the entry count, adding a note of the trailer when --trailer was given.
    std::fprintf(out, "%s/%s: %zu entries%s\n", dir.c_str(), KAVO_CHECKSUM_FILE, names.size(),
                 trailer ? " and the trailer" : "");
    return 0;
}

int Verify(const std::string &dir, std::FILE *out, std::FILE *err)
{
    KAVO_CHECKSUM_FAILURE failure;
    const int code = KAVOChecksumVerifyReportEx(dir.c_str(), &failure, KAVO_CHECKSUM_IN_PROCESS);
    if (code == 0) {
        std::fprintf(out, "%s/%s: verified\n", dir.c_str(), KAVO_CHECKSUM_FILE);
        return 0;
    }
    std::string where = dir + "/" + KAVO_CHECKSUM_FILE;
    // A zero line and an empty name are left out, so the message carries only what the report
    // knows. A null reason prints as failed.
    if (failure.nLine > 0) where += " line " + std::to_string(failure.nLine);
    if (failure.szName[0] != '\0') where += std::string(" (") + failure.szName + ")";
    std::fprintf(err, "%s: %s [0x%04X]\n", where.c_str(), failure.szReason ? failure.szReason : "failed", code);
    return 1;
}

// The failure of a signing or a signed verification, in one line.
void PrintSignatureFailure(const KAVO_SIGNATURE_REPORT &report, int code, std::FILE *err)
{
    std::string where = "kavo-manifest";
    if (report.szName[0] != '\0') where += std::string(": ") + report.szName;
    if (report.nLine > 0) where += " (manifest line " + std::to_string(report.nLine) + ")";
    // Holds " (key ID)" only when the report names a key, and is empty otherwise.
    const std::string key = report.szKeyId[0] != '\0' ? std::string(" (key ") + report.szKeyId + ")" : "";
    std::fprintf(err, "%s: %s%s [0x%04X]\n", where.c_str(), report.szReason ? report.szReason : "failed", key.c_str(),
                 code);
}

int Sign(const std::string &key, const std::string &dir, std::FILE *out, std::FILE *err)
{
    KAVO_SIGNATURE_REPORT report;
    // Any nonzero code is a failure, and the report then supplies the name, line, key and reason
    // that get printed.
    if (const int code = KAVOSignatureSign(dir.c_str(), key.c_str(), &report)) {
        PrintSignatureFailure(report, code, err);
        return 1;
    }
    std::fprintf(out, "%s/%s: %d files signed by key %s\n", dir.c_str(), KAVO_SIGNED_MANIFEST_FILE, report.nFiles,
                 report.szKeyId);
    return 0;
}

// 3 when the key directory holds no key: the caller decides what an
// appliance without a key does.
int VerifySigned(const std::string &keys, const std::string &dir, std::FILE *out, std::FILE *err)
{
    KAVO_SIGNATURE_REPORT report;
    const int code = KAVOSignatureVerify(dir.c_str(), keys.c_str(), &report);
    if (code == 0) {
        std::fprintf(out, "%s: %d files verified, signed by key %s\n", dir.c_str(), report.nFiles, report.szKeyId);
        return 0;
    }
    PrintSignatureFailure(report, code, err);
    // Only the no-key code maps to 3; every other failure exits 1.
    return code == KAVO_ERR_SIG_NO_KEY ? 3 : 1;
}

}  // namespace

int ManifestToolMain(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    // argv[0] is skipped, so args holds only the words after the program name.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, out);
        return 0;
    }
    // sign expects --key as its second word, and any other first word expects --keys; DIR is
    // optional. So sign --key K.pem gives DIR ".", and verify --keys KEYS out gives DIR "out". A
    // first word other than sign or verify falls through to the later checks.
    if ((args.size() == 3 || args.size() == 4) && args[1] == (args[0] == "sign" ? "--key" : "--keys")) {
        const std::string dir = args.size() == 4 ? args[3] : ".";
        if (args[0] == "sign") return Sign(args[2], dir, out, err);
        if (args[0] == "verify") return VerifySigned(args[2], dir, out, err);
    }
    // Exactly two words, verify DIR. A second word of --keys is excluded, since verify --keys
    // without a key directory is a usage error.
    if (args.size() == 2 && args[0] == "verify" && args[1] != "--keys") return Verify(args[1], out, err);
    if (args.size() >= 2 && args[0] == "write") {
        bool trailer = false;
        std::vector<std::string> names;
        // --trailer may appear anywhere after DIR. Every other word is an entry name, kept in the
        // order given.
        for (size_t i = 2; i < args.size(); ++i) {
            if (args[i] == "--trailer") {
                trailer = true;
            } else {
                names.push_back(args[i]);
            }
        }
        return Write(args[1], std::move(names), trailer, out, err);
    }
    // A word the usage does not name as a subcommand is said by itself.
    if (!args.empty() && !args[0].starts_with("-") &&
        std::string_view(kUsage).find("kavo-manifest " + args[0] + " ") == std::string_view::npos) {
        // For example, kavo-manifest frob DIR ends here. kavo-manifest verify with no directory
        // matches a usage line and falls through to the full usage; both exit with 2.
        std::fprintf(err, "kavo-manifest: unknown subcommand \"%s\" (kavo-manifest --help lists them)\n",
                     args[0].c_str());
        return 2;
    }
    std::fputs(kUsage, err);
    return 2;
}
