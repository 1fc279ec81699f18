#include <cstdint>
#include <string_view>

#include "kavo/fs.h"
#include "vlibc/error.h"

namespace {

struct VolumePrefix {
    std::string_view prefix;
    int32_t type;
    bool digitsOnly;  // everything up to the next "/" must be a decimal digit
};

// The first prefix the path starts with decides; "/volume" must come last.
constexpr VolumePrefix kPrefixes[] = {
    {"/volumeX", VOLUME_TYPE_X, true},        {"/volumeUSB", VOLUME_TYPE_USB, false},
    {"/volumeSATA", VOLUME_TYPE_SATA, false}, {"/volumeGluster", VOLUME_TYPE_GLUSTER, false},
    {"/volume", VOLUME_TYPE_INTERNAL, true},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int VolumePathParse(const char *szPath, VOLUME_PATH_INFO *pInfo)
{
    if (szPath == nullptr || pInfo == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    const std::string_view path(szPath);
    const VolumePrefix *match = nullptr;
    for (const auto &candidate : kPrefixes) {
        if (path.starts_with(candidate.prefix)) {
            match = &candidate;
            break;
        }
    }
    if (match == nullptr) {
        VLIBC_LOG(LOG_DEBUG, "NOT supported volume path: %s", szPath);
        return 0;
    }
    const std::string_view rest = path.substr(match->prefix.size());
    if (match->digitsOnly) {
        for (const char c : rest.substr(0, rest.find('/'))) {
            if (!IsDigit(c)) {
                VLIBC_LOG(LOG_DEBUG, "NOT supported volume path: %s", szPath);
                return 0;
            }
        }
    }
    // The number ends at the first non-digit; one that does not fit the record
    // names no volume.
    int64_t number = 0;
    for (const char c : rest) {
        if (!IsDigit(c)) break;
        number = number * 10 + (c - '0');
        if (number > INT32_MAX) {
            VLIBC_LOG(LOG_DEBUG, "NOT supported volume path: %s", szPath);
            return 0;
        }
    }
    pInfo->nNumber = static_cast<int32_t>(number);
    pInfo->nType = match->type;
    return 1;
}
