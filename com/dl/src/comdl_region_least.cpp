// Conversation handles at region start and end, in their least form until the layer is built: the handle
// pool and the SNA region state are not made; the RPC conversations' region state is started and ended,
// since the RPC listener's clients live in it.
#include "com/dl/comdl.h"

#include "com/rl/comrl_section.h"
#include "sup/er/super.h"

KOVA_EXPORT void ComDL_RegionInit(void) {
    KOVA_NOT_BUILT("ComDL_RegionInit");
    const uint32_t rc = ComRL_RegionInit();
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("(rc == QMV_OK)", 43, 1, "ComDL_HCBRegionInit mutex failure rc %x", rc);
}

KOVA_EXPORT void ComDL_RegionCleanUp(void) {
    ComRL_RegionCleanUp();
    KOVA_NOT_BUILT("ComDL_RegionCleanUp");
}
