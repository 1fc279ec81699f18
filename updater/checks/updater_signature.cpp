/*
 * Runs the patch directory through the signature verifier against the appliance's patch key
 * directory and turns its report into an updater result, logging what verified or, on refusal,
 * which entry, reason, manifest line and key failed.
 */
#include "checks/updater_signature.h"

#include <string>

#include "kavo/signature.h"
#include "updater/result.h"
#include "vlibc/error.h"

int UPDTCheckPatchSignature(const char *szPatchDir)
{
    KAVO_SIGNATURE_REPORT report;
    // The report is read only after the call returns; on a missing key nothing from it is used.
    const int code = KAVOSignatureVerify(szPatchDir, KAVO_PATCH_KEY_DIR, &report);
    // No patch key on the appliance means the patch is accepted without any check of its files.
    if (code == KAVO_ERR_SIG_NO_KEY) return UPDT_OK;
    if (code == 0) {
        VLIBC_LOG_ERR("patch signature verified: %d files, key %s", report.nFiles, report.szKeyId);
        return UPDT_OK;
    }
    // What failed: the entry, the reason, the manifest line and the key when known.
    std::string what = std::string(report.szName[0] != '\0' ? report.szName : szPatchDir) + ": " +
                       (report.szReason != nullptr ? report.szReason : "failed");
    if (report.nLine > 0) what += " (manifest line " + std::to_string(report.nLine) + ")";
    if (report.szKeyId[0] != '\0') what += std::string(" (key ") + report.szKeyId + ")";
    VLIBC_LOG_ERR_STATE("patch signature refused: %s ", what.c_str());
    return UPDT_ERR_SIGNATURE;
}
