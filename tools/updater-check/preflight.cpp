/*
 * Judges every update gate against a patch directory without changing anything, then reports the
 * verdicts. PreflightMain parses the options into a fresh run context and fills in the boot and
 * install facts the gates read. It asks UPDTJudgeGates for the verdicts and UPDTFirstRefusal for
 * the exit code, then renders them either as a fixed-width table or as one pretty-printed JSON
 * object. Both renderings take a refusal's name and meaning from the verdict's result row when it
 * has one.
 */
#include "preflight.h"

#include <getopt.h>
#include <json-c/json.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "common/updater_options.h"
#include "common/updater_paths.h"
#include "common/updater_run.h"
#include "kavo/boot.h"
#include "vlibc/support.h"

namespace {

// A value outside the three verdicts renders as an empty name.
const char *VerdictName(UPDT_VERDICT verdict)
{
    switch (verdict) {
    case UPDT_VERDICT::PASS:
        return "pass";
    case UPDT_VERDICT::REFUSE:
        return "refuse";
    case UPDT_VERDICT::CANNOT_JUDGE:
        return "cannot-judge";
    }
    return "";
}

// "NAME: meaning" of a refusal's row of the result table, or "".
std::string Meaning(const UPDT_GATE_VERDICT &v)
{
    // Empty when the verdict has no result row, so callers can print it without checking first.
    return v.pResult != nullptr ? std::string(v.pResult->szName) + ": " + v.pResult->szMeaning : std::string();
}

// What the first refusal means, for the table's last line.
const UPDT_GATE_VERDICT *FirstRefusing(const std::vector<UPDT_GATE_VERDICT> &verdicts)
{
    // Searches in the given order, so the first refusal found is the one the result line names.
    for (const UPDT_GATE_VERDICT &v : verdicts) {
        if (v.verdict == UPDT_VERDICT::REFUSE) return &v;
    }
    return nullptr;
}

struct JsonDeleter {
    // Releases the document's reference. json-c then frees the document together with every object
    // added to it.
    void operator()(json_object *p) const { json_object_put(p); }
};
using Json = std::unique_ptr<json_object, JsonDeleter>;

json_object *JsonText(const std::string &text)
{
    // json-c takes the length as an int, so the size is clamped to INT_MAX.
    return json_object_new_string_len(text.data(), static_cast<int>(std::min<size_t>(text.size(), INT_MAX)));
}

void Usage(std::FILE *pOut)
{
    std::fputs(
        "usage: updater-check [--json] [-l LANG] [PATCH-DIR]\n"
        "Judges every gate an update run would meet with the patch in PATCH-DIR (default: the current\n"
        "directory) without changing anything. Exit status 0 when every gate passes, else the code of the\n"
        "first refusing gate, as the updater would end.\n"
        "  --json     one JSON object (schema version 1) instead of the table\n"
        "  -l LANG    the language of the package notice's texts (default enu)\n",
        pOut);
}

}  // namespace

// Builds the table: a header row, then one row per gate with name, verdict and code padded to 22,
// 13 and 4 characters followed by the detail, and finally the result line.
std::string PreflightTable(const std::vector<UPDT_GATE_VERDICT> &verdicts, int exitCode)
{
    std::string out;
    // Only the fixed columns go through this 512-byte buffer. The detail is appended to the string
    // afterwards, so its length is not bounded by the buffer.
    char szLine[512];
    std::snprintf(szLine, sizeof(szLine), "%-22s %-13s %4s  %s\n", "GATE", "VERDICT", "CODE", "DETAIL");
    out += szLine;
    for (const UPDT_GATE_VERDICT &v : verdicts) {
        std::snprintf(szLine, sizeof(szLine), "%-22s %-13s %4d  ", v.szGate, VerdictName(v.verdict), v.code);
        out += szLine + v.detail + "\n";
        // 37 spaces is 22 + 1 + 13 + 1, so the extra lines for a gate start under the CODE column.
        const std::string indent(37, ' ');
        if (v.verdict == UPDT_VERDICT::REFUSE) out += indent + Meaning(v) + "\n";
        if (!v.message.empty()) out += indent + "message: " + v.message + "\n";
        if (!v.numbers.empty()) {
            std::string numbers;
            for (const UPDT_GATE_NUMBER &n : v.numbers) {
                // Joined as name=value pairs separated by commas, for example a=1, b=2.
                numbers += (numbers.empty() ? "" : ", ") + std::string(n.szName) + "=" + std::to_string(n.value);
            }
            out += indent + numbers + "\n";
        }
    }
    const UPDT_GATE_VERDICT *pFirst = FirstRefusing(verdicts);
    // For example, "result: 3 (NAME: meaning, at GATE)" when a gate refuses, else "result: N (no
    // gate refuses)".
    out += "result: " + std::to_string(exitCode) +
           (pFirst != nullptr ? " (" + Meaning(*pFirst) + ", at " + pFirst->szGate + ")" : " (no gate refuses)") + "\n";
    return out;
}

std::string PreflightJson(const std::vector<UPDT_GATE_VERDICT> &verdicts, const char *szPatchDir, int exitCode)
{
    // doc owns every object added below it, so the gate array and the gate objects need no
    // separate release.
    const Json doc(json_object_new_object());
    json_object_object_add(doc.get(), "schema_version", json_object_new_int(UPDT_CHECK_SCHEMA_VERSION));
    json_object_object_add(doc.get(), "patch_dir", JsonText(szPatchDir));
    json_object_object_add(doc.get(), "exit_code", json_object_new_int(exitCode));
    json_object *pGates = json_object_new_array();
    json_object_object_add(doc.get(), "gates", pGates);
    for (const UPDT_GATE_VERDICT &v : verdicts) {
        json_object *pGate = json_object_new_object();
        json_object_array_add(pGates, pGate);
        json_object_object_add(pGate, "name", JsonText(v.szGate));
        json_object_object_add(pGate, "verdict", JsonText(VerdictName(v.verdict)));
        json_object_object_add(pGate, "code", json_object_new_int(v.code));
        // A NULL value is stored as JSON null, so code_name, message and user_message are present
        // in every gate object even when they are empty.
        json_object_object_add(pGate, "code_name", v.pResult != nullptr ? JsonText(v.pResult->szName) : nullptr);
        json_object_object_add(pGate, "message", v.pResult != nullptr ? JsonText(v.pResult->szMeaning) : nullptr);
        json_object_object_add(pGate, "user_message", v.message.empty() ? nullptr : JsonText(v.message));
        json_object_object_add(pGate, "detail", JsonText(v.detail));
        json_object *pNumbers = json_object_new_object();
        json_object_object_add(pGate, "numbers", pNumbers);
        for (const UPDT_GATE_NUMBER &n : v.numbers) {
            json_object_object_add(pNumbers, n.szName, json_object_new_int64(n.value));
        }
    }
    // The JSON text belongs to doc, so it is copied into a std::string before doc is released on
    // return.
    return std::string(
               json_object_to_json_string_ext(doc.get(), JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE)) +
           "\n";
}

int PreflightMain(int argc, char **argv, std::FILE *pOut, std::FILE *pErr)
{
    // The checks' diagnostics are not sent to the system log: a check leaves
    // nothing behind, and the verdicts say what was found.
    setlogmask(LOG_MASK(LOG_EMERG));

    UPDT_CONTEXT ctx{};
    UPDTRunInit(&ctx.run, &ctx.opts);
    bool blJson = false;
    // The {} entry ends the option table, as getopt_long requires.
    static const option kLong[] = {{"json", no_argument, nullptr, 'j'}, {"help", no_argument, nullptr, 'h'}, {}};
    // Reset so that a second call in the same process parses again from the first argument.
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, "hl:", kLong, nullptr)) != -1;) {
        switch (c) {
        case 'j':
            blJson = true;
            break;
        case 'l':
            std::snprintf(ctx.run.szLang, sizeof(ctx.run.szLang), "%s", optarg);
            break;
        case 'h':
            Usage(pOut);
            return UPDT_OK;
        default:
            Usage(pErr);
            // & 0xFF keeps the status within the 8 bits that a process exit carries.
            return UPDT_FAILED & 0xFF;
        }
    }
    // At most one positional argument, which is the patch directory.
    if (argc - optind > 1) {
        Usage(pErr);
        return UPDT_FAILED & 0xFF;
    }
    const char *szDir = optind < argc ? argv[optind] : ".";
    // A path that would not fit in szPatchDir is refused rather than cut.
    if (std::strlen(szDir) >= sizeof(ctx.run.szPatchDir)) {
        std::fprintf(pErr, "updater-check: the patch directory's path is too long\n");
        return UPDT_FAILED & 0xFF;
    }
    std::snprintf(ctx.run.szPatchDir, sizeof(ctx.run.szPatchDir), "%s", szDir);

    const UPDTRunScope settings(&ctx.run);
    ctx.blBootPartitionsSupported = KAVOBootPartitionsSupported();
    ctx.run.blEmmcBoot = VLIBCSupportGet("support_emmc_boot");
    // Set to 1 when the marker path is absent and to 0 when it exists.
    ctx.run.blNetInstall = access(UPDT_NET_INSTALL_MARKER, F_OK) != 0 ? 1 : 0;

    const std::vector<UPDT_GATE_VERDICT> verdicts = UPDTJudgeGates(ctx);
    const int code = UPDTFirstRefusal(verdicts);
    const std::string text = blJson ? PreflightJson(verdicts, ctx.run.szPatchDir, code)
                                    : PreflightTable(verdicts, code);
    std::fputs(text.c_str(), pOut);
    // The masked code becomes the exit status: for example, a code of 266 exits as 10.
    return code & 0xFF;
}
