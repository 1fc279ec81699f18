// The patch's signature: when the appliance holds at least one patch key, the
// patch must carry a signed manifest signed by one of them, and its files must
// match it. An appliance without a key is not asked.
#pragma once

// UPDT_OK when the appliance holds no patch key or the patch in szPatchDir
// verifies; otherwise UPDT_ERR_SIGNATURE, with a log line that names what
// failed.
int UPDTCheckPatchSignature(const char *szPatchDir);
