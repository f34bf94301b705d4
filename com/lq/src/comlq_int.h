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

const TasLU_SwitchTable *sw();
const RegRE_IEntry *definition();
// A per-task handle duplicated from a master handle, or null.
DamFS_Handle *duplicate(const RegionAddr &master);
void freeHandle(DamFS_Handle *h);
// The key at which every scan starts: four blanks and sequence 0.
ComLQ_Key_t firstKey();
void freeBlock(void *block, uint32_t msn);

} // namespace comlq
