// The least of screen mapping that program loading and CURD need until screen mapping is built: a map-set
// image is checked by its eyecatcher and version only (no pointers relocated, nothing dumped), and the
// principal facility's input is the task's pending input data.
#include "ter/bm/terbm.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

bool looksLikeMapSet(const void *image) {
    const char *p = static_cast<const char *>(image);
    uint32_t version = 0;
    if (p == nullptr || std::memcmp(p, "QMV62MAP", 8) != 0) return false;
    std::memcpy(&version, p + 8, sizeof version);
    return version == 4;
}

} // namespace

KOVA_EXPORT uint32_t TerBM_FixUp(void *image) {
    KOVA_NOT_BUILT("TerBM_FixUp: no relocation");
    return looksLikeMapSet(image) ? 0 : 1;
}

KOVA_EXPORT uint32_t TerBM_IntrospectMap(const void *image, uint32_t) {
    KOVA_NOT_BUILT("TerBM_IntrospectMap: eyecatcher only");
    return looksLikeMapSet(image) ? 0 : 1;
}

KOVA_EXPORT uint32_t TerBM_DumpMap(int32_t, const void *) {
    KOVA_NOT_BUILT("TerBM_DumpMap");
    return 0;
}

KOVA_EXPORT uint32_t TerBM_Converse(void *facility, void *, uint16_t *length, void **data, uint16_t maxLength,
                                    int32_t, int32_t) {
    KOVA_NOT_BUILT("TerBM_Converse: the pending input only");
    TCA *tca = TasTA_TheTCA;
    if (facility != nullptr || tca == nullptr || length == nullptr || data == nullptr) return 1;
    TCA_Task &task = tca->Task;
    if (!task.InputData || task.InputLength > maxLength) return 1;
    *data = task.InputData.get();
    *length = uint16_t(task.InputLength);
    return 0;
}
