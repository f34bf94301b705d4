// Error reporting's per-process area, SupER_Data, which lives in the process's task control area (after the
// state word TCAPerm.SupER_State) and is written to dumps as it stands. Words that name process memory (the
// message stream, the status-text buffer) hold tokens, never addresses; the catalogue mutex is a toolkit
// mutex of 24 bytes in a 28-byte slot whose last word is the message stream.
#pragma once

#include "platform/toolkit/ombrix.h"
#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

// The symptom record: the first-failure description of one failure, one per process.
struct SupER_Symptom {
    int32_t Line; // -1 when unknown
    uint32_t MessageNumber;
    uint32_t MSN;
    uint32_t Source;  // 11 assertions and error-component symptoms, 12 message-buffer overflows
    uint32_t RetCode; // the failing code; 99 for a plain assertion
    uint32_t Abcode;  // 0 for none
    char Func[31];
    char Level[33];
    char Diag[516]; // at most 512 characters
    int32_t ProcessId;
    uint32_t ThreadId; // toolkit thread id
};
KOVA_LAYOUT_SIZE(SupER_Symptom, 612);
KOVA_LAYOUT_AT(SupER_Symptom, Func, 24);
KOVA_LAYOUT_AT(SupER_Symptom, Level, 55);
KOVA_LAYOUT_AT(SupER_Symptom, Diag, 88);
KOVA_LAYOUT_AT(SupER_Symptom, ProcessId, 604);
KOVA_LAYOUT_AT(SupER_Symptom, ThreadId, 608);

// Values of TCAPerm.SupER_State.
enum : uint32_t {
    SUPER_STATE_NEW = 0,       // not initialised
    SUPER_STATE_NO_REGION = 1, // initialised while the process had no region memory attached
    SUPER_STATE_REGION = 2,    // initialised with the region error mutex
};

struct SupER_Data {
    int32_t EndUserCatalog;   // catalogue handle of end-user messages; 0 or -1: none
    int32_t SystemLogCatalog; // catalogue handle of system-log messages; 0 or -1: none
    drav_Mutex CatalogMutex;  // guards both handles and every switch of the message locale
    uint32_t MessageStream;   // token of the process's message stream; 0 is standard error
    uint32_t SymptomPending;  // 1 between storing and flushing the symptom record
    SupER_Symptom Symptom;
    // The recursion guards of message logging are per thread (a second thread's console message waits for
    // the console mutex instead of being dropped); these two words stay 0 and keep the layout.
    uint32_t QueueGuard;
    uint32_t ConsoleGuard;
    uint32_t Reserved_660;
    RegionPtr<SupPR_Mutex> ErrorMutex; // the region error mutex; 0 while the process has no region memory
    uint32_t StatusText;               // token of the status-text buffer; 0 (the buffers are per thread)
};
KOVA_LAYOUT_SIZE(SupER_Data, 672);
KOVA_LAYOUT_AT(SupER_Data, CatalogMutex, 8);
KOVA_LAYOUT_AT(SupER_Data, MessageStream, 32);
KOVA_LAYOUT_AT(SupER_Data, SymptomPending, 36);
KOVA_LAYOUT_AT(SupER_Data, Symptom, 40);
KOVA_LAYOUT_AT(SupER_Data, QueueGuard, 652);
KOVA_LAYOUT_AT(SupER_Data, ConsoleGuard, 656);
KOVA_LAYOUT_AT(SupER_Data, ErrorMutex, 664);
KOVA_LAYOUT_AT(SupER_Data, StatusText, 668);

// Error reporting's abend information.
struct SupER_AbendInfo {
    uint32_t LatestAbend;
    uint32_t FirstAbend; // 0 while none was stored
    char Program[9];
    char Reserved_17;
    char TranId[5];
    char Reserved_23;
    uint32_t Secondary; // 1 when a further abend followed the first
};
KOVA_LAYOUT_SIZE(SupER_AbendInfo, 28);
