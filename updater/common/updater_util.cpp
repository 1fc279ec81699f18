#include "common/updater_util.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/updater_fs.h"
#include "updater/result.h"
#include "vlibc/error.h"
#include "vlibc/keyvalue.h"

namespace {

// What a version record is made of before conversion: the texts of its keys.
struct RawRecord {
    std::string unique, osName, major, minor, buildphase, productversion, buildnumber;
    std::string extractsize, packageextractsize, indexdbextractsize, kavohdpackimgextractsize;
    bool blNonDigitVersion = false;  // a version number's text is not plain decimal digits
};

// Whether a key's text must be a number, and what a text that is not does.
enum class Number {
    No,
    // The version numbers: other text fails the record's validity rule,
    // logged with the raw texts, so a sign cannot hand in a negative version.
    Version,
    // The unpacked sizes: other text fails the read of the key, so a patch
    // cannot hand in a negative size.
    Size,
};

// The files a record's keys come from.
enum KeyFile : int { kInfoFile = 0, kVersionFile = 1 };

// How one key of a record is read.
struct KeyRule {
    const char *szKey;
    int cbValue;            // the longest accepted value plus the zero
    bool blRequired;        // a result below 1 refuses the record
    const char *szWhat;     // the log line's words for a failed read; null: none
    int code;               // the record's result code when a required key fails
    const char *szDefault;  // an optional key's text when it is missing
    std::string RawRecord::*pText;
    KeyFile file;
    Number number = Number::No;  // numbers are decimal digits only
};

// A required key fails with a result below 1; an optional one is logged only
// when the file cannot be read, and takes its default when it is missing.
constexpr KeyRule kSysKeys[] = {
    {"unique", sizeof(UPDT_SYS_INFO::unique), true, "fail to read company", UPDT_ERR_SYS_UNIQUE, nullptr,
     &RawRecord::unique, kInfoFile},
    {"os_name", sizeof(UPDT_SYS_INFO::os_name), false, nullptr, UPDT_OK, "HXR", &RawRecord::osName, kInfoFile},
    {"majorversion", 5, true, "fail to read major version", UPDT_ERR_SYS_VERSION, nullptr, &RawRecord::major,
     kVersionFile, Number::Version},
    {"minorversion", 5, true, "fail to read minor version", UPDT_ERR_SYS_VERSION, nullptr, &RawRecord::minor,
     kVersionFile, Number::Version},
    {"buildphase", 17, true, "fail to read buildphase", UPDT_ERR_SYS_VERSION, nullptr, &RawRecord::buildphase,
     kVersionFile},
    {"productversion", sizeof(UPDT_SYS_INFO::productversion), false, "fail to read porduct version", UPDT_OK, "",
     &RawRecord::productversion, kVersionFile},
    {"buildnumber", 9, true, "fail to read buildnumber", UPDT_ERR_SYS_VERSION, nullptr, &RawRecord::buildnumber,
     kVersionFile, Number::Version},
};

// Every key of the patch record comes from its VERSION; every unpacked size is required.
constexpr KeyRule kPatchKeys[] = {
    {"unique", sizeof(UPDT_PATCH_INFO::unique), true, nullptr, UPDT_ERR_PATCH_UNIQUE, nullptr, &RawRecord::unique,
     kVersionFile},
    {"majorversion", 5, true, "Fail to read new major version", UPDT_ERR_PATCH_VERSION, nullptr, &RawRecord::major,
     kVersionFile, Number::Version},
    {"minorversion", 5, true, "Fail to read new minor version", UPDT_ERR_PATCH_VERSION, nullptr, &RawRecord::minor,
     kVersionFile, Number::Version},
    {"buildphase", 17, true, "Fail to read new build phase", UPDT_ERR_PATCH_VERSION, nullptr, &RawRecord::buildphase,
     kVersionFile},
    {"productversion", sizeof(UPDT_PATCH_INFO::productversion), false, "Fail to read new product version", UPDT_OK, "",
     &RawRecord::productversion, kVersionFile},
    {"buildnumber", 9, true, "Fail to read new build number", UPDT_ERR_PATCH_VERSION, nullptr, &RawRecord::buildnumber,
     kVersionFile, Number::Version},
    {"extractsize", 128, true, "Fail to get patch size", UPDT_ERR_PATCH_VERSION, nullptr, &RawRecord::extractsize,
     kVersionFile, Number::Size},
    {"packageextractsize", 128, true, "Fail to get package size", UPDT_ERR_PATCH_VERSION, nullptr,
     &RawRecord::packageextractsize, kVersionFile, Number::Size},
    {"indexdbextractsize", 128, true, "Fail to get indexdb size", UPDT_ERR_PATCH_VERSION, nullptr,
     &RawRecord::indexdbextractsize, kVersionFile, Number::Size},
    {"kavohdpackimgextractsize", 128, true, "Fail to get kavohdpack size", UPDT_ERR_PATCH_VERSION, nullptr,
     &RawRecord::kavohdpackimgextractsize, kVersionFile, Number::Size},
};

// Reads the keys in table order from the record's files (paths by KeyFile).
// The first required key that cannot be read ends the reading: its code goes
// to *pResult and the result is false. log(rule, path) writes the reader's own
// line for a failed read the rule names words for.
template <size_t N, typename Log>
bool ReadRecord(const KeyRule (&rules)[N], const std::string (&paths)[2], RawRecord *pRaw, int *pResult, Log log)
{
    for (const KeyRule &rule : rules) {
        const std::string &path = paths[rule.file];
        std::string value(static_cast<size_t>(rule.cbValue), '\0');
        int got = VLIBCFileGetKeyValue(path.c_str(), rule.szKey, value.data(), rule.cbValue, 0);
        value.resize(std::strlen(value.c_str()));
        // A blank number is no value at all.
        if (got > 0 && rule.number != Number::No && value.find_first_not_of(" \t") == std::string::npos) got = 0;
        if (got > 0 && rule.number != Number::No && value.find_first_not_of("0123456789") != std::string::npos) {
            if (rule.number == Number::Size) got = 0;
            else pRaw->blNonDigitVersion = true;
        }
        const bool blLogged = rule.blRequired ? got < 1 : got < 0;
        if (blLogged && rule.szWhat != nullptr) log(rule, path);
        if (got < 1) {
            if (rule.blRequired) {
                *pResult = rule.code;
                return false;
            }
            value = rule.szDefault;
        }
        pRaw->*rule.pText = std::move(value);
    }
    return true;
}

// Base-10 conversion that stops at the first non-digit; no digits give 0.
int ToInt(const std::string &text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

std::int64_t ToInt64(const std::string &text) { return std::strtoll(text.c_str(), nullptr, 10); }

int DeriveVersion(int major, int minor) { return major * 100 + minor % 100; }

bool IsValidRecord(const RawRecord &raw, int buildnumber, int version)
{
    return !raw.blNonDigitVersion && buildnumber != 0 && version > 99;
}

// A readable, non-empty regular file, judged without opening it.
bool IsUsableFile(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && (st.st_mode & S_IRUSR) != 0;
}

// A text that fits the record's field by the rule that read it.
template <size_t N>
void CopyText(char (&dst)[N], const std::string &text)
{
    std::snprintf(dst, N, "%s", text.c_str());
}

}  // namespace

int UPDTGetSysInfo(const char *szRoot, UPDT_SYS_INFO *pInfo, int *pResult)
{
    if (szRoot == nullptr || pInfo == nullptr || pResult == nullptr) {
        VLIBC_LOG_ERR("bad parameters");
        return -1;
    }
    const std::string paths[2] = {UPDTJoinPath(szRoot, UPDT_SYS_INFO_FILE),
                                  UPDTJoinPath(szRoot, UPDT_SYS_VERSION_FILE)};
    RawRecord raw;
    const bool blRead = ReadRecord(kSysKeys, paths, &raw, pResult, [](const KeyRule &rule, const std::string &path) {
        VLIBC_LOG_ERR("%s in %s", rule.szWhat, path.c_str());
    });
    if (!blRead) return -1;

    pInfo->major = ToInt(raw.major);
    pInfo->minor = ToInt(raw.minor);
    pInfo->buildphase = ToInt(raw.buildphase);
    pInfo->buildnumber = ToInt(raw.buildnumber);
    pInfo->version = DeriveVersion(pInfo->major, pInfo->minor);
    CopyText(pInfo->productversion, raw.productversion);
    CopyText(pInfo->unique, raw.unique);
    CopyText(pInfo->os_name, raw.osName);

    if (!IsValidRecord(raw, pInfo->buildnumber, pInfo->version)) {
        VLIBC_LOG_ERR("bad buildnumber or version of system in [%s]: %s, %s, %s", szRoot, raw.buildnumber.c_str(),
                      raw.major.c_str(), raw.minor.c_str());
        *pResult = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    return 0;
}

int UPDTGetPatchInfo(const char *szPatchDir, UPDT_PATCH_INFO *pInfo, int *pResult)
{
    if (szPatchDir == nullptr || pInfo == nullptr || pResult == nullptr) {
        VLIBC_LOG_ERR("bad parameters");
        return -1;
    }
    const std::string versionPath = UPDTJoinPath(szPatchDir, UPDT_PATCH_VERSION_FILE);
    if (!IsUsableFile(versionPath)) {
        VLIBC_LOG_ERR("the file [%s]", versionPath.c_str());
        *pResult = UPDT_ERR_PATCH_VERSION;
        return -1;
    }
    const std::string paths[2] = {versionPath, versionPath};
    RawRecord raw;
    const bool blRead = ReadRecord(kPatchKeys, paths, &raw, pResult,
                                   [](const KeyRule &rule, const std::string &) { VLIBC_LOG_ERR("%s", rule.szWhat); });
    if (!blRead) return -1;

    CopyText(pInfo->unique, raw.unique);
    CopyText(pInfo->productversion, raw.productversion);
    pInfo->major = ToInt(raw.major);
    pInfo->minor = ToInt(raw.minor);
    pInfo->buildphase = ToInt(raw.buildphase);
    pInfo->buildnumber = ToInt(raw.buildnumber);
    pInfo->version = DeriveVersion(pInfo->major, pInfo->minor);
    pInfo->extractsize = ToInt64(raw.extractsize);
    pInfo->packageextractsize = ToInt64(raw.packageextractsize);
    pInfo->indexdbextractsize = ToInt64(raw.indexdbextractsize);
    pInfo->kavohdpackimgextractsize = ToInt64(raw.kavohdpackimgextractsize);

    if (!IsValidRecord(raw, pInfo->buildnumber, pInfo->version)) {
        VLIBC_LOG_ERR("bad buildnumber or version of patch in [%s]: %s, %s, %s", versionPath.c_str(),
                      raw.buildnumber.c_str(), raw.major.c_str(), raw.minor.c_str());
        *pResult = UPDT_ERR_PATCH_VERSION;
        return -1;
    }
    return 0;
}

int UPDTCurrentBuild(char *szBuild, int cbBuild, long *pBuild)
{
    const int got = VLIBCFileGetKeyValue(UPDT_SYS_VERSION_FILE, "buildnumber", szBuild, cbBuild, 0);
    *pBuild = got > 0 ? std::strtol(szBuild, nullptr, 10) : 0;
    return got;
}
