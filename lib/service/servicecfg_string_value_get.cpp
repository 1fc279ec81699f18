/*
 * Copies a service's string setting into the caller's buffer. It returns 1 when copied, 0 when the
 * key is absent, and -1 otherwise.
 */
#include <cstring>

#include "kavo/service.h"
#include "vlibc/error.h"

int KAVOServiceCfgStringValueGet(const char *szServ, const char *szKey, char *szBuf, int cbBuf)
{
    if (szServ == nullptr || szKey == nullptr || szBuf == nullptr || cbBuf < 1) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    const vlibc::JsonPtr pMerged(KAVOServiceCfgRootObjectGet(szServ));
    if (!pMerged) return -1;
    json_object *pValue = nullptr;
    // An absent key leaves szBuf unwritten.
    if (!json_object_object_get_ex(pMerged.get(), szKey, &pValue)) return 0;
    if (!json_object_is_type(pValue, json_type_string)) {
        VLIBC_ERR_SET(ERR_WRONG_TYPE);
        return -1;
    }
    // The value is copied whole or not at all.
    const int cchValue = json_object_get_string_len(pValue);
    // The terminator needs room too: a 4-character value needs cbBuf of at least 5.
    if (cchValue >= cbBuf) {
        VLIBC_ERR_SET(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::memcpy(szBuf, json_object_get_string(pValue), static_cast<size_t>(cchValue) + 1);
    return 1;
}
