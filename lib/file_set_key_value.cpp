#include <cerrno>
#include <utility>

#include "internal/file/regular_file.h"
#include "internal/keyvalue/set_key_value.h"
#include "vlibc/error.h"
#include "vlibc/keyvalue.h"

int VLIBCFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue, const char *szFormat)
{
    if (szKey == nullptr || szValue == nullptr || szPath == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // Links are followed to read the file; the rewrite then puts a new file
    // in the link's place.
    vlibc::UniqueFile source = vlibc::internal::OpenRegularForRead(szPath);
    const int openErrno = errno;
    if (const int code = vlibc::internal::SetKeyValue(szPath, szKey, szValue, szFormat, std::move(source), openErrno)) {
        VLIBC_ERR_SET(code);
        return -1;
    }
    return 1;
}
