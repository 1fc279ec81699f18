/*
 * Reads the version record of an installed system and of a patch from key-value files into
 * UPDT_SYS_INFO and UPDT_PATCH_INFO. Both readers follow the same path: check the pointers, build
 * the file paths, read each key into a fixed buffer, and stop at the first missing required key
 * through Refuse. Only after every read succeeds do they convert the texts to numbers, derive the
 * version and copy the texts into the record, then validate it. Bad pointers return -1 without
 * touching *pResult.
 */
#include "updater_util.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updater_result.h"
#include "vlibc/error.h"
#include "vlibc/keyvalue.h"

namespace {

// Value buffers, each holding its key's longest accepted value plus the zero.
using UniqueBuf = char[129];
using MajorBuf = char[5];
using MinorBuf = char[5];
using BuildPhaseBuf = char[17];
using ProductVersionBuf = char[33];
using BuildNumberBuf = char[9];
using OsNameBuf = char[9];
using SizeBuf = char[128];

// These checks keep each whole-buffer memcpy below exactly as long as its field, so resizing one
// side without the other stops the build.
static_assert(sizeof(UniqueBuf) == sizeof(UPDT_SYS_INFO::unique));
static_assert(sizeof(UniqueBuf) == sizeof(UPDT_PATCH_INFO::unique));
static_assert(sizeof(ProductVersionBuf) == sizeof(UPDT_SYS_INFO::productversion));
static_assert(sizeof(ProductVersionBuf) == sizeof(UPDT_PATCH_INFO::productversion));
static_assert(sizeof(OsNameBuf) == sizeof(UPDT_SYS_INFO::os_name));

// The file names below a directory; the fixed system names start with a slash,
// which leaves a harmless doubled one.
std::string JoinPath(const char *szDir, const char *szName)
{
    // With szRoot "/" and "/etc.defaults/VERSION" the result is "///etc.defaults/VERSION", which
    // the system still resolves.
    return std::string(szDir) + "/" + szName;
}

template <size_t N>
int ReadKey(const std::string &path, const char *szKey, char (&value)[N])
{
    // The buffer's own length is passed, so a value never overruns its buffer. Callers treat a
    // result below 1 as a missing key, and for the product version only a negative one.
    return VLIBCFileGetKeyValue(path.c_str(), szKey, value, static_cast<int>(N), 0);
}

// Base-10 conversion that stops at the first non-digit; no digits give 0.
int ToInt(const char *szText)
{
    // Out-of-range values are narrowed to int; "7a" gives 7.
    return static_cast<int>(std::strtol(szText, nullptr, 10));
}

std::int64_t ToInt64(const char *szText)
{
    return std::strtoll(szText, nullptr, 10);
}

int DeriveVersion(int major, int minor)
{
    // For example, major 7 and minor 12 give 712, and minor 123 gives 723, since only its last two
    // digits count.
    return major * 100 + minor % 100;
}

bool IsValidRecord(int buildnumber, int version)
{
    // With a non-negative minor, a version above 99 needs a major of at least 1. A build number of
    // 0 also results from non-numeric text.
    return buildnumber != 0 && version > 99;
}

// A readable, non-empty regular file, judged without opening it.
bool IsUsableFile(const std::string &path)
{
    struct stat st;
    // Only the owner's read bit is tested, not whether this process may actually read the file.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && (st.st_mode & S_IRUSR) != 0;
}

// A failed read: the caller's code is set, the result is -1.
int Refuse(int *pResult, int code)
{
    *pResult = code;
    return -1;
}

}  // namespace

int UPDTGetSysInfo(const char *szRoot, UPDT_SYS_INFO *pInfo, int *pResult)
{
    if (szRoot == nullptr || pInfo == nullptr || pResult == nullptr) {
        VLIBC_LOG_ERR("bad parameters");
        return -1;
    }
    const std::string infoPath = JoinPath(szRoot, UPDT_SYS_INFO_FILE);
    const std::string versionPath = JoinPath(szRoot, UPDT_SYS_VERSION_FILE);

    UniqueBuf unique = {};
    // The model identifier is read first, so a root lacking both files reports
    // UPDT_ERR_SYS_UNIQUE.
    if (ReadKey(infoPath, "unique", unique) < 1) {
        VLIBC_LOG_ERR("fail to read company in %s", infoPath.c_str());
        return Refuse(pResult, UPDT_ERR_SYS_UNIQUE);
    }
    OsNameBuf osName = {};
    // A missing or empty os_name falls back to "HXR" instead of failing.
    if (ReadKey(infoPath, "os_name", osName) < 1) std::snprintf(osName, sizeof(osName), "%s", "HXR");

    MajorBuf major = {};
    if (ReadKey(versionPath, "majorversion", major) < 1) {
        VLIBC_LOG_ERR("fail to read major version in %s", versionPath.c_str());
        return Refuse(pResult, UPDT_ERR_SYS_VERSION);
    }
    MinorBuf minor = {};
    if (ReadKey(versionPath, "minorversion", minor) < 1) {
        VLIBC_LOG_ERR("fail to read minor version in %s", versionPath.c_str());
        return Refuse(pResult, UPDT_ERR_SYS_VERSION);
    }
    BuildPhaseBuf buildphase = {};
    if (ReadKey(versionPath, "buildphase", buildphase) < 1) {
        VLIBC_LOG_ERR("fail to read buildphase in %s", versionPath.c_str());
        return Refuse(pResult, UPDT_ERR_SYS_VERSION);
    }
    // Optional: a missing key leaves the product version empty.
    ProductVersionBuf productversion = {};
    // A negative result is only logged; reading continues with the buffer as it stands.
    if (ReadKey(versionPath, "productversion", productversion) < 0) {
        VLIBC_LOG_ERR("fail to read porduct version in %s", versionPath.c_str());
    }
    BuildNumberBuf buildnumber = {};
    if (ReadKey(versionPath, "buildnumber", buildnumber) < 1) {
        VLIBC_LOG_ERR("fail to read buildnumber in %s", versionPath.c_str());
        return Refuse(pResult, UPDT_ERR_SYS_VERSION);
    }

    // *pInfo is written only here, after every required key was read, so a failed read leaves it
    // unchanged.
    pInfo->major = ToInt(major);
    pInfo->minor = ToInt(minor);
    pInfo->buildphase = ToInt(buildphase);
    pInfo->buildnumber = ToInt(buildnumber);
    pInfo->version = DeriveVersion(pInfo->major, pInfo->minor);
    std::memcpy(pInfo->productversion, productversion, sizeof(productversion));
    std::memcpy(pInfo->unique, unique, sizeof(unique));
    std::memcpy(pInfo->os_name, osName, sizeof(osName));

    // Validation runs after the copy, so an invalid record still leaves its parsed values in
    // *pInfo while -1 is returned.
    if (!IsValidRecord(pInfo->buildnumber, pInfo->version)) {
        VLIBC_LOG_ERR("bad buildnumber or version of system in [%s]: %s, %s, %s", szRoot, buildnumber, major, minor);
        return Refuse(pResult, UPDT_ERR_SYS_VERSION);
    }
    return 0;
}

int UPDTGetPatchInfo(const char *szPatchDir, UPDT_PATCH_INFO *pInfo, int *pResult)
{
    if (szPatchDir == nullptr || pInfo == nullptr || pResult == nullptr) {
        VLIBC_LOG_ERR("bad parameters");
        return -1;
    }
    const std::string versionPath = JoinPath(szPatchDir, UPDT_PATCH_VERSION_FILE);
    // Without this check, a missing VERSION would fail at the first key and be reported as
    // UPDT_ERR_PATCH_UNIQUE rather than UPDT_ERR_PATCH_VERSION.
    if (!IsUsableFile(versionPath)) {
        VLIBC_LOG_ERR("the file [%s]", versionPath.c_str());
        return Refuse(pResult, UPDT_ERR_PATCH_VERSION);
    }

    UniqueBuf unique = {};
    // This failure is not logged, unlike the other keys.
    if (ReadKey(versionPath, "unique", unique) < 1) {
        return Refuse(pResult, UPDT_ERR_PATCH_UNIQUE);
    }
    MajorBuf major = {};
    if (ReadKey(versionPath, "majorversion", major) < 1) {
        VLIBC_LOG_ERR("Fail to read new major version");
        return Refuse(pResult, UPDT_ERR_PATCH_VERSION);
    }
    MinorBuf minor = {};
    if (ReadKey(versionPath, "minorversion", minor) < 1) {
        VLIBC_LOG_ERR("Fail to read new minor version");
        return Refuse(pResult, UPDT_ERR_PATCH_VERSION);
    }
    BuildPhaseBuf buildphase = {};
    if (ReadKey(versionPath, "buildphase", buildphase) < 1) {
        VLIBC_LOG_ERR("Fail to read new build phase");
        return Refuse(pResult, UPDT_ERR_PATCH_VERSION);
    }
    ProductVersionBuf productversion = {};
    if (ReadKey(versionPath, "productversion", productversion) < 0) {
        VLIBC_LOG_ERR("Fail to read new product version");
    }
    BuildNumberBuf buildnumber = {};
    if (ReadKey(versionPath, "buildnumber", buildnumber) < 1) {
        VLIBC_LOG_ERR("Fail to read new build number");
        return Refuse(pResult, UPDT_ERR_PATCH_VERSION);
    }

    // Every unpacked size is required.
    SizeBuf extractsize = {};
    if (ReadKey(versionPath, "extractsize", extractsize) < 1) {
        VLIBC_LOG_ERR("Fail to get patch size");
        return Refuse(pResult, UPDT_ERR_PATCH_VERSION);
    }
    SizeBuf packageextractsize = {};
    if (ReadKey(versionPath, "packageextractsize", packageextractsize) < 1) {
        VLIBC_LOG_ERR("Fail to get package size");
        return Refuse(pResult, UPDT_ERR_PATCH_VERSION);
    }
    SizeBuf indexdbextractsize = {};
    if (ReadKey(versionPath, "indexdbextractsize", indexdbextractsize) < 1) {
        VLIBC_LOG_ERR("Fail to get indexdb size");
        return Refuse(pResult, UPDT_ERR_PATCH_VERSION);
    }
    SizeBuf kavohdpackimgextractsize = {};
    if (ReadKey(versionPath, "kavohdpackimgextractsize", kavohdpackimgextractsize) < 1) {
        VLIBC_LOG_ERR("Fail to get kavohdpack size");
        return Refuse(pResult, UPDT_ERR_PATCH_VERSION);
    }

    std::memcpy(pInfo->unique, unique, sizeof(unique));
    std::memcpy(pInfo->productversion, productversion, sizeof(productversion));
    pInfo->major = ToInt(major);
    pInfo->minor = ToInt(minor);
    pInfo->buildphase = ToInt(buildphase);
    pInfo->buildnumber = ToInt(buildnumber);
    pInfo->version = DeriveVersion(pInfo->major, pInfo->minor);
    // The sizes go through strtoll, so text past the digits is ignored, and a size with no leading
    // digits becomes 0 without failing.
    pInfo->extractsize = ToInt64(extractsize);
    pInfo->packageextractsize = ToInt64(packageextractsize);
    pInfo->indexdbextractsize = ToInt64(indexdbextractsize);
    pInfo->kavohdpackimgextractsize = ToInt64(kavohdpackimgextractsize);

    if (!IsValidRecord(pInfo->buildnumber, pInfo->version)) {
        VLIBC_LOG_ERR("bad buildnumber or version of patch in [%s]: %s, %s, %s", versionPath.c_str(), buildnumber,
                      major, minor);
        return Refuse(pResult, UPDT_ERR_PATCH_VERSION);
    }
    return 0;
}
