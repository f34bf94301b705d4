// The routing transaction CRTE: a terminal user's session with another region, in which every transaction
// typed at the terminal is routed there until the cancel word.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct TCA_Task;
struct RegTE_IEntry;

// What a terminal's routing session keeps (region storage "QMV31CRT", hung on the terminal's entry).
struct ComCR_Session {
    char Eyecatcher[8]; // "QMV31CRT"
    char SysId[5];      // the system the terminal is routed to
    char TranId[5];     // the transaction to route next; empty when CRTE reads and examines the next input
    uint8_t Reserved_18[2];
    uint32_t Routed; // 1 once a transaction of the session was routed
};

enum : uint32_t { COMCR_GO_ON_AS_TERMINAL = 0x0FA00001u };

// The built-in transaction CRTE (its arguments are only traced): QMV_OK, or QMV_ABEND with A31A or A31B.
KOVA_EXPORT int32_t ComCR_CRTE(int32_t argc, char **argv);
// Task clean-up after CRTE (the task was purged, or its process ended): the terminal's session ends.
KOVA_EXPORT void ComCR_CleanUp(TCA_Task *task);
// The terminal's definition goes: its session's block with it. The caller holds the entry.
KOVA_EXPORT void ComCR_ForgetSession(RegTE_IEntry *Entry);
