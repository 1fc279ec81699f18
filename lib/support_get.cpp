#include "vlibc/keyvalue.h"
#include "vlibc/support.h"

#include <strings.h>

int VLIBCSupportGet(const char *szKey)
{
    if (szKey == nullptr) return 0;
    // Values of up to four characters fit; a longer one fails the read and answers no.
    char value[5] = {};
    if (VLIBCFileGetKeyValue(KAVOINFO_CONF_PATH, szKey, value, sizeof(value), 0) < 0) return 0;
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}
