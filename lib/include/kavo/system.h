// The checksum manifest that protects a directory of patch files, and the
// listing of a system patch's files.
//
// A manifest, "checksum.kavo" in the directory whose files it lists, has one
// entry line per file:
//     checksum size name position sample
// checksum and size are the first two words the checksum tool prints for the
// file; position is the sample offset plus the file's size; sample is the sum
// of the (up to) four bytes at that offset. An optional trailer line
//     # Kavocksum <sum of sizes> <sum of positions> <sum of samples>
// ends the manifest. There are no comments and no empty lines.
#pragma once

#include <cstddef>

inline constexpr const char *KAVO_CHECKSUM_FILE = "checksum.kavo";
inline constexpr const char *KAVO_CHECKSUM_TRAILER_KEYWORD = "Kavocksum";
// The verifier's reference line for the current entry; left in place.
inline constexpr const char *KAVO_CHECKSUM_TMP_PATH = "/tmp/cksum.tmp";
inline constexpr const char *KAVO_CKSUM_PATH = "/usr/bin/cksum";

// Longest manifest line, without its newline.
inline constexpr int KAVO_CHECKSUM_LINE_MAX = 510;
// Longest checksum, size, position and sample field.
inline constexpr int KAVO_CHECKSUM_FIELD_MAX = 15;
// Longest name field, and longest path joined from the directory and a name.
inline constexpr int KAVO_CHECKSUM_PATH_MAX = 255;

// Flag of the ...Ex forms: the checksum and size words are computed in this
// process (zlib's CRC-32, which is what the checksum tool prints with "-o 3")
// instead of by running the tool. The lines and verdicts are the same; a
// machine without the appliance's tool can write and verify manifests.
inline constexpr int KAVO_CHECKSUM_IN_PROCESS = 0x1;

// Result codes of the manifest functions besides 0 (same form as the error
// codes of vlibc/error.h, which also supplies 0x0900 cannot open, 0x0A00 short
// read, 0x0B00 write error, 0x0D00 bad parameter, 0x2700 stat failed, 0x8100
// checksum tool or reference file failure).
enum : int {
    KAVO_ERR_SEEK = 0x2600,      // positioning in the file failed
    KAVO_ERR_NO_DIR = 0x3100,    // no directory given
    KAVO_ERR_POSITION = 0x3200,  // the stored position is smaller than the file's size
    KAVO_ERR_MISMATCH = 0x3800,  // malformed manifest or any mismatch
};

// Samples a file (symbolic links not followed). *plPosition: in, a stored
// position, or a negative number to have an offset chosen; out, the offset
// used. Returns 0 with the sample and the size, or a code.
int KAVOChecksumFileSample(const char *szPath, long *plPosition, long *plSample, long *plSize);

// 0 when every entry of the directory's manifest, up to the trailer or the end
// of the file, matches its file; otherwise the code of the first failure.
int KAVOChecksumVerify(const char *szDir);

// Where and why a verification stopped.
struct KAVO_CHECKSUM_FAILURE {
    int nLine;                                // manifest line, from 1; 0 when no line was read
    char szName[KAVO_CHECKSUM_PATH_MAX + 1];  // the entry's name field, "" when none
    const char *szReason;                     // what failed, in words
};
// KAVOChecksumVerify that also describes the failure (pFailure may be null;
// it is filled only when the result is not 0).
int KAVOChecksumVerifyReport(const char *szDir, KAVO_CHECKSUM_FAILURE *pFailure);
// With KAVO_CHECKSUM_IN_PROCESS the reference words are computed here and
// "/tmp/cksum.tmp" is not used; nFlags 0 is KAVOChecksumVerifyReport.
int KAVOChecksumVerifyReportEx(const char *szDir, KAVO_CHECKSUM_FAILURE *pFailure, int nFlags);

// The first three words of a file's entry line: the last line the checksum
// tool ("-o 3") prints for szName, run in szDir (null: the current directory),
// without its newline. Symbolic links, FIFOs and devices are not read: their
// line is "0 <link length> name" or "0 0 name", the reference the verifier
// holds them to. Returns 0, 0x0D00 for a missing argument or a name the
// manifest cannot hold (empty, white space, too long, or joined to szDir
// longer than KAVO_CHECKSUM_PATH_MAX, which the verifier refuses), 0x0100 when the line
// does not fit cbLine, 0x0900 when szDir cannot be entered, 0x2700 when the
// file does not exist, 0x8100 when the tool fails, 0x3800 when its output is
// not a checksum line.
int KAVOChecksumToolLineGet(const char *szDir, const char *szName, char *szLine, int cbLine);
// With KAVO_CHECKSUM_IN_PROCESS the same line computed here: 0x0900 when the
// file cannot be opened and 0x0A00 when it cannot be read replace 0x8100.
int KAVOChecksumToolLineGetEx(const char *szDir, const char *szName, char *szLine, int cbLine, int nFlags);

// A complete entry line for szName in szDir, newline included: the tool line,
// then position + size and the sample of a freshly chosen position. Returns 0
// or a code of KAVOChecksumToolLineGet or KAVOChecksumFileSample.
int KAVOChecksumEntryLineGet(const char *szDir, const char *szName, char *szLine, int cbLine);
int KAVOChecksumEntryLineGetEx(const char *szDir, const char *szName, char *szLine, int cbLine, int nFlags);

// Creates or replaces szDir's manifest with one entry line per name, in the
// given order, and with blTrailer a trailer. The old manifest stays until the
// new one is complete. A name of the manifest's own file is refused (0x0D00):
// its entry could never verify. Returns 0 or the code of the first failure:
// that of the entry whose index goes to *pnFailed (may be null; -1 when the
// manifest file itself failed: 0x0900 create, 0x0B00 write, 0x2800 rename).
int KAVOChecksumManifestWrite(const char *szDir, const char *const *rgszNames, int nNames, int blTrailer,
                              int *pnFailed);
int KAVOChecksumManifestWriteEx(const char *szDir, const char *const *rgszNames, int nNames, int blTrailer,
                                int *pnFailed, int nFlags);

// Slot size of the system patch listing's name table.
inline constexpr int KAVO_PATCH_NAME_SLOT = 64;

// Lists the regular files of a system patch directory into the table's
// 64-byte slots (payload archives, the manifest, and the signed manifest with
// its signature left out). Returns 0, -1
// for a missing argument, -5 when the directory cannot be opened, -7 when the
// table is full (the names stored so far stay).
int KAVOSystemPatchFileGet(const char *szDir, char (*rgszPathInfo)[KAVO_PATCH_NAME_SLOT], size_t cbPathInfo,
                           int *pnCount);
