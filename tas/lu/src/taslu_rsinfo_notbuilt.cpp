// The dump of the recovery-server chain: its blocks come with recovery servers.
#include "tas/lu/taslu.h"

uint32_t TasLU_DumpRSInfo(RegionAddr) {
    KOVA_NOT_BUILT("TasLU_DumpRSInfo");
    return 0;
}
