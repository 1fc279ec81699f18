#include <cstring>

#include "internal/file/regular_file.h"
#include "internal/keyvalue/key_line.h"
#include "internal/keyvalue/line_reader.h"
#include "vlibc/error.h"
#include "vlibc/keyvalue.h"
#include "vlibc/raii.h"

int VLIBCFileGetKeyValue(const char *szPath, const char *szKey, char *szValue, int cbValue, int flags)
{
    if (flags < 0 || szPath == nullptr || szKey == nullptr || (szValue == nullptr && cbValue != 0)) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // Only a regular file is read: a directory, FIFO or device is refused
    // (and a FIFO cannot make the reader wait for a writer).
    vlibc::UniqueFile file = vlibc::internal::OpenRegularForRead(szPath);
    if (!file) {
        VLIBC_ERR_SET(ERR_OPEN);
        return -1;
    }

    const std::string_view key(szKey);
    const bool readAll = (flags & 1) != 0;
    long long found = 0;  // bytes the value needs with its terminating zero
    bool stopped = false;
    vlibc::internal::LineReader reader(file.get());
    std::string_view line;
    while (reader.next(line)) {
        const std::string_view text = vlibc::internal::AsCText(line);
        const auto split = vlibc::internal::MatchKeyLine(text, key);
        if (!split) continue;
        if (split->cut != std::string_view::npos) {
            std::string_view raw = text.substr(split->cut + 1);
            if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
            // "key=" with nothing behind it has no value at all.
            if (!raw.empty()) {
                const std::string_view value = vlibc::internal::TrimView(raw);
                found = static_cast<long long>(value.size()) + 1;
                if (szValue != nullptr && found <= cbValue) {
                    std::memcpy(szValue, value.data(), value.size());
                    szValue[value.size()] = '\0';
                }
            }
        }
        if (!readAll) {
            stopped = true;
            break;
        }
    }
    if (!stopped && reader.failed()) {
        VLIBC_ERR_SET(ERR_READ);
        return -1;
    }
    if (szValue != nullptr && found > cbValue) {
        VLIBC_ERR_SET(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    if (found == 0) {
        VLIBC_ERR_SET(ERR_NOT_FOUND);
        return 0;
    }
    return static_cast<int>(found);
}
