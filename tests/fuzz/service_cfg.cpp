// The service configuration's validation and layer merge. Input: the default
// layer, the override and the runtime layer, separated by 0x01; each is
// written to the scratch directory and read back as the store reads it.
#include <json-c/json.h>
#include <json-c/json_object_iterator.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "internal/service/service_cfg.h"
#include "kavo/service.h"
#include "vlibc/list.h"
#include "vlibc/raii.h"

namespace {

void Expect(bool blOk, const char *szWhat)
{
    if (blOk) return;
    std::fprintf(stderr, "broken: %s\n", szWhat);
    std::abort();
}

// A layer as the store reads it: an object, or nothing.
vlibc::JsonPtr ReadLayer(const std::string &path, std::string_view text)
{
    fuzz::WriteFile(path, text);
    vlibc::JsonPtr pObj(json_object_from_file(path.c_str()));
    if (pObj && !json_object_is_type(pObj.get(), json_type_object)) pObj.reset();
    return pObj;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<std::string_view> parts = fuzz::Parts(data, size, 0, 3);
    static const std::string path = fuzz::ScratchPath("service.cfg");

    fuzz::WriteFile(path, parts[0]);
    const int valid = KAVOServiceCfgValidate(path.c_str());
    Expect(valid == 0 || valid == -1, "the validation returns something else");
    vlibc::JsonPtr pMerged(json_object_from_file(path.c_str()));
    if (!pMerged || !json_object_is_type(pMerged.get(), json_type_object)) return 0;
    Expect(valid == -1 || json_object_object_get_ex(pMerged.get(), "auto_start", nullptr),
           "a default without auto_start passed validation");

    for (size_t layer = 1; layer < 3; ++layer) {
        const vlibc::JsonPtr pLayer = ReadLayer(path, parts[layer]);
        if (!pLayer) continue;
        Expect(vlibc::internal::ServiceCfgMergeLayer(pMerged.get(), pLayer.get()), "the merge failed");
        // Every key of the layer is in the view with the layer's value, whole.
        json_object_object_foreach(pLayer.get(), szKey, pValue)
        {
            json_object *pHeld = nullptr;
            Expect(json_object_object_get_ex(pMerged.get(), szKey, &pHeld) && pHeld == pValue,
                   "a key of the layer is not in the merged view as the layer has it");
        }
    }
    // The info lists of the merged view, as the info reader takes them.
    vlibc::UniqueSzList list(VLIBCSzListAlloc(4));
    if (!list) return 0;
    for (const vlibc::internal::ServiceCfgInfo &info : vlibc::internal::kServiceCfgInfo) {
        json_object *pContainer = pMerged.get();
        if (info.szInside != nullptr && !json_object_object_get_ex(pMerged.get(), info.szInside, &pContainer)) {
            continue;
        }
        if (!json_object_is_type(pContainer, json_type_object)) continue;
        const int n = KAVOServiceCfgListGetFromArray(pContainer, info.szKey, list.addr());
        Expect(n == -1 || n == list.get()->nItem || n == 0, "the list count differs from the list");
    }
    json_object_to_json_string_ext(pMerged.get(), JSON_C_TO_STRING_PRETTY);
    return 0;
}
