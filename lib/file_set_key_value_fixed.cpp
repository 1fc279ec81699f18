#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "internal/file/fixed_path.h"
#include "internal/keyvalue/set_key_value.h"
#include "vlibc/error.h"
#include "vlibc/keyvalue.h"

int VLIBCFileSetKeyValueFixed(const char *szPath, const char *szKey, const char *szValue, const char *szFormat)
{
    if (szKey == nullptr || szValue == nullptr || szPath == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // Only a regular file of one name at the path itself is read: a link is
    // not followed (its target, perhaps unreadable to the user who made it,
    // would be copied into a file at the shared name).
    vlibc::UniqueFd fd(vlibc::internal::OpenFixedRegular(szPath, O_RDONLY));
    const int openErrno = errno;
    vlibc::UniqueFile source(fd ? fdopen(fd.get(), "r") : nullptr);
    if (source) fd.release();
    if (fd) {
        VLIBC_ERR_SET(ERR_OPEN);
        return -1;
    }
    // Rewritten as the writer's own file, whoever made the one there: another
    // user keeps no hold on what root writes at a shared name.
    if (const int code = vlibc::internal::SetKeyValue(szPath, szKey, szValue, szFormat, std::move(source), openErrno,
                                                      vlibc::internal::RewriteOwner::Writers)) {
        VLIBC_ERR_SET(code);
        return -1;
    }
    return 1;
}
