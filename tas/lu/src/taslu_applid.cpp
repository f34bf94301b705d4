// The toolkit application id of a region process: the region's application id (19 bytes) followed by the
// process's AppSrvId, so that the transactions of two processes never share an application id.
#include "tas/lu/taslu.h"

#include "base/procwords.h"
#include "dam/jo/damjo.h"
#include "platform/toolkit/ombrix_tran.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

void TasLU_BuildTranApplId(uint8_t applId[TASLU_TRAN_APPLID_SIZE]) {
    std::memset(applId, 0, TASLU_TRAN_APPLID_SIZE);
    DamJO_GetRegionApplId(reinterpret_cast<char *>(applId));
    const int32_t id = TasTA_MyTCA()->AppSrvId; // little-endian on this platform, as the id's layout asks
    std::memcpy(applId + 19, &id, 4);
}

void TasLU_CreateTranApplId(tran_applId_t *applId) {
    uint8_t buffer[TASLU_TRAN_APPLID_SIZE];
    TasLU_BuildTranApplId(buffer);
    *applId = tran_ApplIdCreate(buffer, sizeof buffer);
}
