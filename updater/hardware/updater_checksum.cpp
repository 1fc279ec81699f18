#include "hardware/updater_checksum.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "kavo/system.h"
#include "vlibc/child.h"
#include "vlibc/error.h"
#include "vlibc/fields.h"
#include "vlibc/proc.h"

namespace {

bool Fits(std::string_view word) { return !word.empty() && word.size() < UPDT_CKSUM_WORD_SIZE; }

}  // namespace

int UPDTGetFileCksum(const char *szPath, char *szCksum, char *szSize)
{
    if (szPath == nullptr || szCksum == nullptr || szSize == nullptr) {
        VLIBC_LOG_ERR("bad parameter");
        return -1;
    }
    // The path is an argument of the tool, never part of a command line.
    vlibc::PipeStream tool(VLIBCPopen(KAVO_CKSUM_PATH, "re", szPath, nullptr));
    if (!tool) {
        syslog(LOG_ERR, "Fail to get checksum of %s\n", szPath);
        return -1;
    }
    char szLine[512] = "";
    const bool read = VLIBCProcFgets(szLine, sizeof(szLine), tool.get()) != nullptr;
    // Drain the rest so the tool never blocks on a full pipe.
    char drain[512];
    while (VLIBCProcFgets(drain, sizeof(drain), tool.get()) != nullptr) {
    }
    const int status = tool.close();

    // The words of the line without its end.
    std::string_view line = read ? std::string_view(szLine) : std::string_view();
    if (line.ends_with('\n')) line.remove_suffix(1);
    vlibc::Fields words(line);
    const std::string_view cksum = words.next();
    const std::string_view size = words.next();
    if (status != 0 || !Fits(cksum)) {
        VLIBC_LOG_ERR("Fail to get checksum, err=%m");
        return -1;
    }
    if (!Fits(size)) {
        VLIBC_LOG_ERR("Fail to get file size, err=%m");
        return -1;
    }
    std::memcpy(szCksum, cksum.data(), cksum.size());
    szCksum[cksum.size()] = '\0';
    std::memcpy(szSize, size.data(), size.size());
    szSize[size.size()] = '\0';
    return 0;
}
