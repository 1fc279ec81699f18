/*
 * Builds one checksum manifest entry for a file: the tool line from KAVOChecksumToolLineGetEx,
 * followed by a sampled position and byte sum. The result is copied into the caller's buffer.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "internal/file/name_beneath.h"
#include "kavo/system.h"
#include "vlibc/error.h"

int KAVOChecksumEntryLineGetEx(const char *szDir, const char *szName, char *szLine, int cbLine, int nFlags)
{
    if (szName == nullptr || szLine == nullptr || cbLine <= 0) return ERR_BAD_PARAMETER;
    char szTool[KAVO_CHECKSUM_LINE_MAX + 1];
    if (const int code = KAVOChecksumToolLineGetEx(szDir, szName, szTool, sizeof(szTool), nFlags)) return code;

    // The file is sampled where the tool line was taken: links on the way are
    // not followed.
    vlibc::internal::NameBeneath beneath;
    if (beneath.resolve(szDir != nullptr ? szDir : ".", szName) != 0) return ERR_STAT;
    const std::string &path = beneath.path();
    // A position of -1 makes KAVOChecksumFileSample pick a fresh random offset.
    long lPosition = -1, lSample = 0, lSize = 0;
    if (const int code = KAVOChecksumFileSample(path.c_str(), &lPosition, &lSample, &lSize)) return code;

    char szEntry[KAVO_CHECKSUM_LINE_MAX + 2];
    // The stored position is offset plus size, so offset 10 in a 100-byte file is written as 110.
    const int n = std::snprintf(szEntry, sizeof(szEntry), "%s %ld %ld\n", szTool, lPosition + lSize, lSample);
    // An entry too long for the local buffer is refused as a mismatch.
    if (n < 0 || n >= static_cast<int>(sizeof(szEntry))) return KAVO_ERR_MISMATCH;
    // The caller's buffer needs n + 1 bytes, for the terminator.
    if (n >= cbLine) return ERR_BUFFER_TOO_SMALL;
    std::memcpy(szLine, szEntry, static_cast<size_t>(n) + 1);
    return 0;
}

// The same as the Ex form, with no flags.
int KAVOChecksumEntryLineGet(const char *szDir, const char *szName, char *szLine, int cbLine)
{
    return KAVOChecksumEntryLineGetEx(szDir, szName, szLine, cbLine, 0);
}
