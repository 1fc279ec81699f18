// The key writer behind VLIBCFileSetKeyValue and VLIBCFileSetKeyValueFixed:
// they differ only in how the existing file is opened.
#pragma once

#include "internal/keyvalue/file_rewrite.h"
#include "vlibc/raii.h"

namespace vlibc::internal {

// Sets the key in the file at szPath whose content is read from source
// (open for reading), or, when source is null and openErrno is ENOENT,
// creates the file exclusively without following a link. owner: whose the
// rewritten file is. Returns 0 or the error code the public writer records.
int SetKeyValue(const char *szPath, const char *szKey, const char *szValue, const char *szFormat, UniqueFile source,
                int openErrno, RewriteOwner owner = RewriteOwner::Kept);

}  // namespace vlibc::internal
