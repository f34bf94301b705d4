// The definition tests' hook into file control: their own bodies in front of DamFI_Open, DamFI_Close and
// DamFI_TaskHasFRTE. Only tests include this header; the region never sets stand-ins.
#pragma once

#include "dam/fi/damfi.h"

// Null members keep file control's bodies; a null StandIns restores all of them.
struct DamFI_StandIns {
    uint32_t (*Open)(RegFI_IEntry *IEntry, const char *Key);
    uint32_t (*Close)(RegFI_IEntry *IEntry, const char *Key, uint32_t NoWait, RegDC_WaitControl_t *Wait);
    int32_t (*TaskHasFRTE)(const RegFI_IEntry *IEntry);
};
KOVA_EXPORT void DamFI_SetStandIns(const DamFI_StandIns *StandIns);
