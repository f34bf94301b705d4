// Units of work: the unique id pools of region processes (control processes, application servers,
// listeners), kept in the region pool and reached from the units-of-work control block that the region
// control area anchors (RCA TasLU_Anchor); and the XA clean-up of a process.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_idpool.h"
#include "platform/toolkit/ombrix_tran.h"

#include <cstdint>

// The units-of-work control block (region storage, component 16). Only the id pools are built so far; the
// rest of the block comes with units of work.
struct TasLU_Control {
    RegionPtr<UniqIdPool> ControlIdPool;  // 1 to 100, 7 at first
    RegionPtr<UniqIdPool> ApplIdPool;     // 101 to 20000, MaxServer at first
    RegionPtr<UniqIdPool> ListenerIdPool; // 10001 to 20000, 10 at first
};

enum : uint32_t {
    TASLU_RC_NO_ID = 0x08200015u,        // the pool has no free id left
    TASLU_RC_NOT_RESERVED = 0x08200016u, // the id is in use or outside the pool
    TASLU_RC_NO_STORAGE = 0x08200017u,   // the control block or a pool could not be had
};

// Region start-up, main region process: makes the control block (when there is none) and its three pools.
// Returns 0 or TASLU_RC_NO_STORAGE (nothing is left half made in the anchor).
uint32_t TasLU_InitIdPools(uint16_t maxServer);

// The lowest free id of a pool into *id: 0, or TASLU_RC_NO_ID.
uint32_t TasLU_CreateUniqControlId(uint32_t *id);
uint32_t TasLU_CreateUniqApplId(uint32_t *id);
uint32_t TasLU_CreateUniqListenerId(uint32_t *id);
// Marks id in use: 0, or TASLU_RC_NOT_RESERVED.
uint32_t TasLU_ReserveUniqControlId(uint32_t id);
uint32_t TasLU_ReserveUniqApplId(uint32_t id);
uint32_t TasLU_ReserveUniqListenerId(uint32_t id);
// Gives id back; an id that is not in use changes nothing.
void TasLU_ReleaseUniqControlId(uint32_t id);
void TasLU_ReleaseUniqApplId(uint32_t id);
KOVA_EXPORT void TasLU_ReleaseUniqListenerId(uint32_t id);
// The application-server pool's header (range, size, cursor, highest slot used) for a checkpoint, and the
// pool rebuilt from such a saved header at restart.
void TasLU_GetApplIdPool(UniqIdPool *state);
void TasLU_RecoverUniqIdPoolState(const UniqIdPool *state);

// The toolkit's application-id upcall: the region's application id (19 bytes, NUL-padded) and this
// process's AppSrvId (4 bytes, little-endian), handed to tran_ApplIdCreate. TasLU_BuildTranApplId fills
// the 23 bytes alone.
enum : uint32_t { TASLU_TRAN_APPLID_SIZE = 23 };
void TasLU_BuildTranApplId(uint8_t applId[TASLU_TRAN_APPLID_SIZE]);
void TasLU_CreateTranApplId(tran_applId_t *applId);

// Closes this process's XA resource managers at its orderly end.
void TasLU_TMXACleanUp(void);
