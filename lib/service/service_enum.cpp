/*
 * Lists service names by taking each valid default config path from KAVOServiceCfgEnum, cutting it
 * to its base name without the extension, and appending it to the caller's list.
 */
#include <algorithm>
#include <string>
#include <string_view>

#include "kavo/service.h"
#include "vlibc/error.h"
#include "vlibc/list.h"
#include "vlibc/raii.h"

int KAVOServiceEnum(PVLIBSZLIST *ppList)
{
    if (ppList == nullptr || *ppList == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vlibc::UniqueSzList paths(VLIBCSzListAlloc(512));
    if (!paths) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (KAVOServiceCfgEnum(paths.addr()) < 0) return -1;

    for (int i = 0; i < paths.get()->nItem; ++i) {
        std::string_view name(VLIBCSzListGet(paths.get(), i));
        // Without a '/', rfind's npos plus one wraps to 0 and the whole name stays. "/d/ssh.cfg"
        // keeps "ssh.cfg", which later becomes "ssh".
        name.remove_prefix(name.rfind('/') + 1);
        name = name.substr(0, 254);
        // The min keeps a name shorter than four characters from removing more than it holds.
        name.remove_suffix(std::min<size_t>(name.size(), 4));  // ".cfg"
        if (VLIBCSzListPush(ppList, std::string(name).c_str()) < 0) return -1;
    }
    return 0;
}
