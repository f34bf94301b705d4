// Function shipping's section of the per-transaction part of the task control area (TCA_Task.TCA_ComFS):
// what the task learnt of its partner's data and into which code page its own shipped data were converted,
// the head of its mirror sessions, the mirror's saved copy of a received COMMAREA and the local queue's veto
// word. Cleared with the rest of TCA_Task at task start and end. Layout only.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"

#include <cstdint>

// Platform (integer format) codes announced with a code page.
enum : int32_t { COMFS_PLATFORM_NONE = 0, COMFS_PLATFORM_VORSK = 1, COMFS_PLATFORM_INTEL = 2 };

struct ComFS_TaskArea {
    uint32_t Flag; // set by the requester and the mirror; only the dump shows it
    uint32_t Reserved;
    int32_t PartnerPlatform;  // integer format of the data the partner sends (COMFS_PLATFORM_*)
    int32_t DataPlatform;     // goes with DataCodePage: always INTEL when set
    char PartnerCodePage[80]; // code set of the data the partner sends; empty when not known
    char DataCodePage[80];    // code set the current request's data were converted into; empty when none
};
KOVA_LAYOUT_SIZE(ComFS_TaskArea, 176);
KOVA_LAYOUT_AT(ComFS_TaskArea, PartnerPlatform, 8);
KOVA_LAYOUT_AT(ComFS_TaskArea, PartnerCodePage, 16);
KOVA_LAYOUT_AT(ComFS_TaskArea, DataCodePage, 96);

struct ComFS_TCATask {
    ComFS_TaskArea Area;
    RegionAddr MirrorChain;    // the task's mirror sessions, newest first
    RegionAddr SavedCommarea;  // the mirror's copy of the COMMAREA as received (task-private storage)
    uint32_t LQVetoRegistered; // 1 while the local queue's veto is registered for the unit of work
};
KOVA_LAYOUT_SIZE(ComFS_TCATask, 188);
