// Open listener: the control block and registry that open-listener programs (outside the region) keep in
// the region pool, the clean-up of a listener's entry, the stop event an open listener takes at shutdown and
// the note on a dead server that ran an open-listener request. The records' layouts are fixed: outside
// programs read and write them.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "com/su/comsu_xp.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct TCA;
struct Tid;

enum : uint32_t { KOVA_COMP_OL = 106 };
enum : uint32_t { COMOL_CHAINS = 100 };

struct ComOL_ListenerEntry_t;

// One per region, anchored in the region control area (ComOL_Anchor); never freed.
struct ComOL_RegionArea_t {
    char Tag[8];       // "QMV106RC"
    SupPR_Mutex Mutex; // crucial: the listener chain (head and every entry's links)
    // The TCP/IP region area holds "QMV1061M": one signature names one mutex.
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV1062M");
    RegionPtr<ComOL_ListenerEntry_t> First;
    char RegionName[9]; // nine zeros when the name is not known
    uint8_t Reserved[3];
};
KOVA_LAYOUT_AT(ComOL_RegionArea_t, Mutex, 8);
KOVA_LAYOUT_AT(ComOL_RegionArea_t, First, 68);
KOVA_LAYOUT_AT(ComOL_RegionArea_t, RegionName, 72);
KOVA_LAYOUT_SIZE(ComOL_RegionArea_t, 84);

// One request a listener has in progress; only these fields are the region's to read.
struct ComOL_RequestBlock_t {
    char Tag[8];
    uint8_t Listener1[84];
    RegionAddr Owned; // a region block owned by the request, or null
    uint8_t Listener2[20];
    RegionPtr<ComOL_RequestBlock_t> Next;
};
KOVA_LAYOUT_AT(ComOL_RequestBlock_t, Owned, 92);
KOVA_LAYOUT_AT(ComOL_RequestBlock_t, Next, 116);
KOVA_LAYOUT_SIZE(ComOL_RequestBlock_t, 120);

// One per running open-listener process, chained both ways from the area.
struct ComOL_ListenerEntry_t {
    char Tag[8];
    int32_t ProcessId; // the key
    uint8_t Listener1[4];
    RegionPtr<ComOL_RequestBlock_t> Chains[COMOL_CHAINS];
    uint8_t Listener2[52];
    RegionPtr<ComOL_ListenerEntry_t> Prev;
    RegionPtr<ComOL_ListenerEntry_t> Next;
};
KOVA_LAYOUT_AT(ComOL_ListenerEntry_t, ProcessId, 8);
KOVA_LAYOUT_AT(ComOL_ListenerEntry_t, Chains, 16);
KOVA_LAYOUT_AT(ComOL_ListenerEntry_t, Prev, 468);
KOVA_LAYOUT_AT(ComOL_ListenerEntry_t, Next, 472);
KOVA_LAYOUT_SIZE(ComOL_ListenerEntry_t, 476);

// ---- the mirror's messages (machine byte order) ----
// A request the listener sends: the program name, the COMMAREA length N and the type, then N bytes.
enum : int16_t {
    COMOL_REQ_SYNCONRETURN = 0, // a LINK that ends the unit of work
    COMOL_REQ_LINK = 1,         // a LINK inside the unit of work (every other type but 2 and 3)
    COMOL_REQ_COMMIT = 2,
    COMOL_REQ_ABORT = 3,
};
struct ComOL_Request_t {
    char Program[12]; // NUL-terminated; at most 8 characters are used
    uint16_t CommAreaLength;
    uint8_t Listener1[2];
    int16_t Type;
    uint8_t Listener2[10];
    uint8_t Data[]; // CommAreaLength bytes
};
KOVA_LAYOUT_AT(ComOL_Request_t, CommAreaLength, 12);
KOVA_LAYOUT_AT(ComOL_Request_t, Type, 16);
KOVA_LAYOUT_SIZE(ComOL_Request_t, 28);

// The response, written over the request it answers. Its message length is 24 without COMMAREA data and
// 23 + N with N bytes of it.
struct ComOL_Response_t {
    char Abend[8]; // four characters and a NUL; zeros without an abend
    uint32_t CommAreaLength;
    uint32_t Abended;
    uint32_t RolledBack;
    uint8_t Data[]; // CommAreaLength bytes
};
KOVA_LAYOUT_AT(ComOL_Response_t, CommAreaLength, 8);
KOVA_LAYOUT_AT(ComOL_Response_t, Abended, 12);
KOVA_LAYOUT_AT(ComOL_Response_t, RolledBack, 16);
KOVA_LAYOUT_SIZE(ComOL_Response_t, 20);
enum : uint32_t { COMOL_RESPONSE_HEADER = 24 };

// A request as the mirror reads it.
struct ComOL_RequestView {
    char Program[9];
    int16_t Type; // COMOL_REQ_*, any other type read as COMOL_REQ_LINK
    uint16_t CommAreaLength;
    const uint8_t *Data;
};
// Reads the request of a message of length bytes: 0, or 1 when the message is shorter than the request's
// head or than the COMMAREA length it announces (nothing in *out is then to be used).
KOVA_EXPORT uint32_t ComOL_ReadRequest(const void *message, uint32_t length, ComOL_RequestView *out);

// The open-listener part of a task's per-transaction area (the start of TCA_Task.ComOL_Request): set by task
// control at the start of a task of start type 7, cleared at its end.
struct ComOL_TaskState_t {
    ComSU_XPHandle_t Session;
    RegionAddr ConvBuffer;   // the buffer deferred responses go back in; null once it went back for good
    uint32_t DeferredLength; // the message length of the response the commit sends
    uint32_t ResponseOwed;   // the listener waits for a response not sent yet
    uint32_t Received;       // the mirror has taken a request (or tried to)
};
KOVA_LAYOUT_AT(ComOL_TaskState_t, ConvBuffer, 12);
KOVA_LAYOUT_AT(ComOL_TaskState_t, DeferredLength, 16);
KOVA_LAYOUT_AT(ComOL_TaskState_t, ResponseOwed, 20);
KOVA_LAYOUT_AT(ComOL_TaskState_t, Received, 24);
KOVA_LAYOUT_SIZE(ComOL_TaskState_t, 28);

// The mirror KJWMIRS of a task of start type 7: runs the listener's requests of its session as LINKs and
// answers each. 0 when the conversation ended normally, QMV_ABEND after a SYNCONRETURN LINK that abended,
// or the command interface's unexpected result unchanged.
KOVA_EXPORT uint32_t ComOL_Mirror(void);
// The unit of work's outcome for a mirror that registered: the deferred response, or the backout response.
// state is the task's ComOL_TaskState_t (its region word).
KOVA_EXPORT void ComOL_Commit(::Tid *tid, uint32_t state);
KOVA_EXPORT void ComOL_Abort(::Tid *tid, uint32_t state);
// At the end of an abended task of start type 7: the abend response to a listener still owed one.
KOVA_EXPORT void ComOL_SendAbend(uint32_t abendCode);

// Region start: makes the area and anchors it; a region without it halts (A401).
KOVA_EXPORT void ComOL_Initialise(void);
// For an open-listener program as it ends: unlinks the entry of processId and frees it with every request
// block still chained from it. A process id without an entry does nothing. The records are the listener's:
// an entry or block that is not a live region block is left alone and ends its walk.
KOVA_EXPORT void ComOL_CleanUpOPENListener(int32_t processId);
// Frees one request block and the block it owns (processId is not used).
KOVA_EXPORT void ComOL_CleanUpRequestBlock(ComOL_RequestBlock_t *block, int32_t processId);
// Event 11 in an open-listener process: calls the stop callback its process block records with 1. pib is the
// block's region word; a block that is not this process's is refused.
KOVA_EXPORT void ComOL_StopListener(uint32_t pib, uint32_t eventWord);
// After an application server died: a line on standard error when it was running an open-listener request.
KOVA_EXPORT void ComOL_ASTerminated(TCA *tca);
