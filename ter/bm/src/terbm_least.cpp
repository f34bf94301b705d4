// The least of screen mapping that program loading needs until map sets are built: a map-set image is
// checked by its eyecatcher and version only (no pointers relocated, nothing dumped).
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
