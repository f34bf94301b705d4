// Error reporting's section of the region control area: the region error and console mutexes and the names
// of the region's console and symptom files. Layout only; the operations are in super.h.
#pragma once

#include "base/kovabase.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

// The error-reporting and console section.
struct SupER_RCA {
    SupPR_Mutex ErrorMutex;                            // region error mutex
    SUPPR_MUTEX_SIGNATURE(ErrorMutex, "QMV5702M");     // set up by a process's first message
    SUPPR_MUTEX_SIGNATURE(ErrorMutexLate, "QMV5701M"); // by a process that attached the region after it
    SupPR_Mutex ConsoleMutex;
    SUPPR_MUTEX_SIGNATURE(ConsoleMutex, "QMV5703M");
    uint32_t Reserved_8536;
    char ConsoleFileName[255];
    char SymptomFileName[255];
    uint16_t Reserved_9050; // the section ends on a 4-byte boundary
};
KOVA_LAYOUT_SIZE(SupER_RCA, 636);
