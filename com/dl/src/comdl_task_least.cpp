// A server process's start and end of the conversation layer, in their least form until the layer is built:
// no handle area or TCP/IP and SNA providers yet; the RPC conversations' process state is set up and torn
// down.
#include "com/dl/comdl.h"

#include "com/rl/comrl.h"
#include "sup/er/super.h"
#include "base/procwords.h"

KOVA_EXPORT void ComDL_TaskInit(const char *) {
    KOVA_NOT_BUILT("ComDL_TaskInit");
    const uint32_t rc = ComRL_ProcessInit();
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("(rc == QMV_OK)", 43, 2, "ComDL_TaskInit rpc init failure rc %x", rc);
}

KOVA_EXPORT void ComDL_TaskCleanUp(void) {
    ComRL_ProcessCleanup(TasTA_TheTCA);
    KOVA_NOT_BUILT("ComDL_TaskCleanUp");
}
