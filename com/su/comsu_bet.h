// The back-end block of a task (TCA_Task.TCA_ComSUBET): what a partner's conversation that attached the task
// left for it. Only the head is laid out; the rest of the section is the owner's reserve. The command
// dispatcher reads the flags word to police commands under a distributed program link.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "com/dp/comdp_tca.h"
#include "com/tr/comtr_tca.h"

#include <cstdint>

// Flags word bits.
enum : uint32_t {
    COMSU_BET_PRINCIPAL_ACTIVE = 0x1u, // the principal conversation is active
    COMSU_BET_SYNC_TEN_BYTES = 0x2u,   // the requester's syncpoint message came in its ten-byte form
    COMSU_BET_DPL_TARGET = 0x4u,    // the program runs as the target of a distributed link or external call
    COMSU_BET_DPL_SYNCPOINT = 0x8u, // and that program may take syncpoints
};

// One process initialisation parameter of the attach: an item of the InitParms list (task storage).
struct ComSU_InitParm {
    uint16_t Length;
    uint16_t Reserved;
    RegionAddr Data;
};
KOVA_LAYOUT_SIZE(ComSU_InitParm, 8);

struct ComSU_BET {
    int32_t BackEnd;        // nonzero when a conversation attached the task
    int32_t Kind;           // 0 DTP, 1 routed transaction, 2 mirror, 3 CRSR, 4 CCIN, 5 CTIN
    uint32_t InitParmCount; // process initialisation parameters of the attach
    RegionAddr InitParms;   // their items (ComSU_InitParm)
    char SysId[8];          // partner system id, up to four characters and NUL
    RegionAddr UsePtr;      // the task's use of the partner's connection definition
    uint32_t Flags;         // COMSU_BET_*
    ComDP_TaskArea DTP;     // the task's conversations of distributed programs
    ComTR_TaskArea Routing; // the task's transaction routing
    uint8_t Reserved_84[2992 - 84];
    // The client terminal a client install of this task has begun and not ended (4 characters and NUL):
    // the task's end removes a pre-installed entry or gives back a hard-installed one that it names.
    char InstallTermId[8];
};
KOVA_LAYOUT_SIZE(ComSU_BET, 3000);
KOVA_LAYOUT_AT(ComSU_BET, InstallTermId, 2992);
KOVA_LAYOUT_AT(ComSU_BET, Flags, 28);
KOVA_LAYOUT_AT(ComSU_BET, DTP, 32);
KOVA_LAYOUT_AT(ComSU_BET, Routing, 52);
