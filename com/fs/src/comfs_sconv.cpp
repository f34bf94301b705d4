// The conversion of shipped data by templates: no definition has a template yet, so the data stay as they
// came.
#include "com/fs/comfs.h"

#include "sup/er/super.h"

KOVA_EXPORT uint32_t ComFS_SConv(uint32_t, int32_t, const char *, void *, uint16_t, void *, uint16_t) {
    KOVA_NOT_BUILT("ComFS_SConv: no conversion templates are loaded");
    return QMV_OK;
}
