#include <string>
#include <unordered_set>

#include "kavo/service.h"
#include "vlibc/error.h"
#include "vlibc/list.h"

int KAVOServiceCfgListGetFromArray(json_object *pObj, const char *szKey, PVLIBSZLIST *ppList)
{
    if (pObj == nullptr || szKey == nullptr || ppList == nullptr || *ppList == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    json_object *pArray = nullptr;
    if (!json_object_object_get_ex(pObj, szKey, &pArray) || !json_object_is_type(pArray, json_type_array)) {
        return 0;
    }

    // The strings the list holds already, gap entries aside (copies: a push
    // may move the block), so that a long array is not searched for in the
    // list element by element.
    std::unordered_set<std::string> seen;
    for (int i = 0; i < (*ppList)->nItem; ++i) {
        if ((*ppList)->ppszItem[i] != (*ppList)->pszEmpty) seen.insert((*ppList)->ppszItem[i]);
    }
    const size_t nElements = json_object_array_length(pArray);
    for (size_t i = 0; i < nElements; ++i) {
        json_object *pElement = json_object_array_get_idx(pArray, i);
        if (!json_object_is_type(pElement, json_type_string)) continue;  // other elements are skipped
        const char *szValue = json_object_get_string(pElement);
        if (!seen.insert(szValue).second) continue;
        if (VLIBCSzListPush(ppList, szValue) < 0) return -1;
    }
    return (*ppList)->nItem;
}
