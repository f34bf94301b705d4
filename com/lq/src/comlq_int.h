// What the local queue's sources share: the messages, the switch, the per-task handles and the region
// definition.
#pragma once

#include "com/lq/comlq.h"
#include "com/lq/comlq_rca.h"

#include "dam/fs/damfs.h"
#include "reg/re/regre.h"
#include "tas/lu/taslu_switch.h"

#include <cstdint>

namespace comlq {

constexpr uint32_t COMPONENT = 61;

enum : uint32_t {
    MSG_QUEUED = 0x0F401004u,           // QMV061001I
    MSG_RESHIPPED = 0x0F402008u,        // QMV061002I
    MSG_CARP_BEGINS = 0x0F40300Cu,      // QMV061003I
    MSG_CARP_ENDS = 0x0F404010u,        // QMV061004I
    MSG_WRITE_FAILED = 0x0F405015u,     // QMV061005E
    MSG_PURGED = 0x0F406018u,           // QMV061006I
    MSG_CARP_RUNNING = 0x0F40701Eu,     // QMV061007W
    MSG_CATS_RUNNING = 0x0F408022u,     // QMV061008W
    MSG_BAD_SIGNATURE = 0x0F409025u,    // QMV061009E
    MSG_NO_BUFFER = 0x0F40A02Au,        // QMV061010W
    MSG_READ_IOERR = 0x0F40B02Du,       // QMV061011E
    MSG_OPEN_FAILED = 0x0F40C035u,      // QMV061013E
    MSG_NO_SEQUENCE = 0x0F40D03Du,      // QMV061015E
    MSG_VETO = 0x0F40E040u,             // QMV061016I
    MSG_VETO_FAILED = 0x0F40F045u,      // QMV061017E
    MSG_NOT_USABLE = 0x0F410049u,       // QMV061018E
    MSG_NOT_QUEUEABLE = 0x0F41104Eu,    // QMV061019W
    MSG_SCHEDULE_REFUSED = 0x0F412051u, // QMV061020E
    MSG_SCHEDULE_REMOTE = 0x0F413055u,  // QMV061021E
    MSG_SCHEDULE_ABEND = 0x0F414059u,   // QMV061022E
    MSG_UNAVAILABLE = 0x0F41505Du,      // QMV061023E
    MSG_WRITE_LOCKED = 0x0F416061u,     // QMV061024E
    MSG_DELETE_FAILED = 0x0F417065u,    // QMV061025E
    MSG_START_BEGINS = 0x0F418068u,     // QMV061026I
    MSG_START_ENDS = 0x0F41906Cu,       // QMV061027I
};

const TasLU_SwitchTable *sw();
const RegRE_IEntry *definition();
// A per-task handle duplicated from a master handle, or null.
DamFS_Handle *duplicate(const RegionAddr &master);
void freeHandle(DamFS_Handle *h);
// The key at which every scan starts: four blanks and sequence 0.
ComLQ_Key_t firstKey();
void freeBlock(void *block, uint32_t msn);

} // namespace comlq
