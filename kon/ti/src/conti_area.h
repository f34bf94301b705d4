// Interval control's shared records and inner calls: the interval control element (ICE, also item 1 of a
// start-data queue, so a stored format), interval control's section of the region control area, the TIDE,
// the task block and the wait control block, and the operations every part of interval control calls.
#pragma once

#include "base/kovabase.h"
#include "base/procwords.h"
#include "base/regionptr.h"
#include "kon/co/conco_rca.h"
#include "kon/ti/conti.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/lu/taslu_tca.h"

#include <cstdint>

struct PincaOptions;

enum : uint32_t {
    CONTI_ICETYPE_START = 0,
    CONTI_ICETYPE_INTERNAL = 1,
    CONTI_ICETYPE_NOTASYNC = 2,
    CONTI_ICETYPE_TRIGGER = 3,
    CONTI_ICETYPE_DELAY = 4,
    CONTI_ICETYPE_CRSR = 5,
    CONTI_ICETYPE_FEPI = 6,
    CONTI_ICETYPE_POST = 7,
};

enum : uint32_t {
    CONTI_ICESTATUS_INITIALISING = 0,
    CONTI_ICESTATUS_INIT_KILLED = 1,
    CONTI_ICESTATUS_NOT_EXPIRABLE = 2,
    CONTI_ICESTATUS_EXPIRABLE = 3,
    CONTI_ICESTATUS_EXPIRED = 4,
    CONTI_ICESTATUS_STARTED = 5,
    CONTI_ICESTATUS_RETRIEVED = 6,
    CONTI_ICESTATUS_DELETED = 7,
    CONTI_ICESTATUS_RETRY = 8,
    CONTI_ICESTATUS_PENDING = 9,
    CONTI_ICESTATUS_EXTRACTED = 10,
    CONTI_ICESTATUS_EXTRACTED_KILLED = 11,
    CONTI_ICESTATUS_KILLED = 12,
    CONTI_ICESTATUS_EXTRACTEDSTART = 13,
    CONTI_ICESTATUS_MARKED_FOR_DELETE = 14,
    CONTI_ICESTATUS_EXTRACTED_RETRIEVED = 15,
    CONTI_ICESTATUS_EXTRACTED_ENDED = 16,
};

enum : uint32_t {
    CONTI_STARTKIND_PROTECTED = 0,
    CONTI_STARTKIND_UNPROTECTED = 1,
    CONTI_STARTKIND_INTERNAL = 2,
};

enum : uint32_t {
    CONTI_EDUPLICATE_REQID = 0x3A00001u,
    CONTI_EINVALID_TIME = 0x3A00003u,
    CONTI_EREQUEST_FAILED = 0x3A00004u,
    CONTI_ENOTAUTH = 0x3A00006u,
    CONTI_ETERMIDERR = 0x3A00007u,
    CONTI_ETRANSIDERR = 0x3A00008u,
    CONTI_ENOMEMORY = 0x3A0000Au,
    CONTI_ESTART_REFUSED = 0x3A00013u,
    CONTI_WREMOTE_REQUEST = 0x3C00002u,
    CONTI_WLOCAL_REQUEST = 0x3C00004u,
};

// Start-data flags of an ICE.
enum : uint16_t {
    CONTI_DATA_RTERMID = 1,
    CONTI_DATA_RTRANSID = 2,
    CONTI_DATA_QUEUE = 4,
    CONTI_DATA_FROM = 8,
};

struct ConTI_ICE {
    char Signature[8]; // "QMV07ICE"
    uint32_t Type;
    uint32_t Status;
    uint16_t DataFlags;
    uint16_t Unhashed;
    uint32_t StartKind;
    uint32_t AIDType;
    int32_t ExpiryTime; // seconds since 1970 (UTC)
    char ReqId[9];
    char Transid[5];
    char UserId[9];
    char Terminal[5];
    char DestSys[5];
    char OrigSys[5];
    char TOSApplid[9];
    char TrigQ[5];
    uint16_t DataLength;
    uint16_t Reserved_86;
    int32_t OwnerProcess;
    // Meaningful only in region memory: a stored image's links are not used.
    RegionAddr DelayWait;
    RegionAddr WaitBlock;
    RegionPtr<ConTI_ICE> Next;
    RegionPtr<ConTI_ICE> Prev;
    RegionPtr<ConTI_ICE> HashNext;
    RegionPtr<ConTI_ICE> HashPrev;
};
KOVA_LAYOUT_SIZE(ConTI_ICE, 116);
KOVA_LAYOUT_AT(ConTI_ICE, ExpiryTime, 28);
KOVA_LAYOUT_AT(ConTI_ICE, ReqId, 32);
KOVA_LAYOUT_AT(ConTI_ICE, Transid, 41);
KOVA_LAYOUT_AT(ConTI_ICE, UserId, 46);
KOVA_LAYOUT_AT(ConTI_ICE, Terminal, 55);
KOVA_LAYOUT_AT(ConTI_ICE, TOSApplid, 70);
KOVA_LAYOUT_AT(ConTI_ICE, TrigQ, 79);
KOVA_LAYOUT_AT(ConTI_ICE, DataLength, 84);
KOVA_LAYOUT_AT(ConTI_ICE, OwnerProcess, 88);
KOVA_LAYOUT_AT(ConTI_ICE, DelayWait, 92);
KOVA_LAYOUT_AT(ConTI_ICE, HashPrev, 112);

enum : uint32_t { CONTI_REQID_BUCKETS = 100, CONTI_LOCK_BUCKETS = 19 };

struct ConTI_LR;
struct ConTI_LockBucket {
    SupPR_Mutex Mutex;
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV0704M");
    RegionPtr<ConTI_LR> Head;
};

struct ConTI_ControlArea {
    int32_t TimeZoneOffset; // seconds UTC is ahead of local time
    SupPR_Mutex ICQMutex;
    SUPPR_MUTEX_SIGNATURE(ICQMutex, "QMV0703M");
    uint32_t ReqidCounters[3];
    RegionPtr<ConTI_ICE> ICQHead;
    RegionPtr<ConTI_ICE> NextStartICE;
    int32_t NextStartTime; // ExpiryTime of NextStartICE, 0 when there is none
    SupPR_Cond HBCond;
    uint32_t RestorePending;
    uint32_t CUBSScheduled;
    RegionPtr<ConTI_ICE> ReqidHashTable[CONTI_REQID_BUCKETS];
    ConTI_LockBucket LockHashTable[CONTI_LOCK_BUCKETS];
    uint32_t StopFlag;
    SupPR_Mutex WaitQMutex;
    SUPPR_MUTEX_SIGNATURE(WaitQMutex, "QMV0706M");
    SupPR_Cond PostScanCond;
    RegionAddr WaitList;
    RegionAddr ExpiredWaitList;
};
KOVA_LAYOUT_SIZE(ConTI_ControlArea, 1920);
KOVA_LAYOUT_AT(ConTI_ControlArea, ICQMutex, 4);
KOVA_LAYOUT_AT(ConTI_ControlArea, ReqidCounters, 64);
KOVA_LAYOUT_AT(ConTI_ControlArea, ICQHead, 76);
KOVA_LAYOUT_AT(ConTI_ControlArea, NextStartICE, 80);
KOVA_LAYOUT_AT(ConTI_ControlArea, NextStartTime, 84);
KOVA_LAYOUT_AT(ConTI_ControlArea, HBCond, 88);
KOVA_LAYOUT_AT(ConTI_ControlArea, RestorePending, 156);
KOVA_LAYOUT_AT(ConTI_ControlArea, ReqidHashTable, 164);
KOVA_LAYOUT_AT(ConTI_ControlArea, LockHashTable, 564);
KOVA_LAYOUT_AT(ConTI_ControlArea, StopFlag, 1780);
KOVA_LAYOUT_AT(ConTI_ControlArea, WaitQMutex, 1784);
KOVA_LAYOUT_AT(ConTI_ControlArea, PostScanCond, 1844);
KOVA_LAYOUT_AT(ConTI_ControlArea, WaitList, 1912);
KOVA_LAYOUT_AT(ConTI_ControlArea, ExpiredWaitList, 1916);
static_assert(sizeof(ConTI_ControlArea) == sizeof(RCA::ConTI_RCA),
              "interval control's section fills its slot");

inline ConTI_ControlArea *ConTI_Area() {
    return reinterpret_cast<ConTI_ControlArea *>(ConCO_RCAptr->ConTI_RCA);
}

// The element queue and reqid hash; the caller holds ICQMutex unless it says otherwise.
// The reqid's bucket (no lock needed).
uint32_t ConTI_ReqidHashValue(const char *reqId);
ConTI_ICE *ConTI_GetICE(const char reqId[8]);
ConTI_ICE *ConTI_GetInternalICE(const char *tranId);
// termId and tranId null select elements whose field is empty; mode 1 also takes expirable ones.
ConTI_ICE *ConTI_FindMatchICE(const char *termId, const char *tranId, int32_t mode);
ConTI_ICE *ConTI_FindMatchTerm(const char *termId);
// reqId null: a generated one of startKind's prefix. QMV_OK, CONTI_EDUPLICATE_REQID (nothing left, *ice not
// to be used) or CONTI_ENOMEMORY.
uint32_t ConTI_CreateICE(const char *reqId, uint32_t startKind, int32_t expiryTime, uint32_t type,
                         ConTI_ICE **ice);
uint32_t ConTI_RecreateICE(const ConTI_ICE *image, ConTI_ICE **ice);
// Whether a temporary-storage queue of the reqid's name may exist (no lock needed): false only when the
// definition store says it does not.
bool ConTI_MayHaveQueue(const char reqId[8]);
uint32_t ConTI_InsertICEEl(ConTI_ICE *ice, int32_t count);
void ConTI_LinkICEHash(ConTI_ICE *ice);
void ConTI_UnLinkICEHash(ConTI_ICE *ice);
void ConTI_ExtractICE(ConTI_ICE *ice);
uint32_t ConTI_ExpirableICE(ConTI_ICE *ice);
uint32_t ConTI_MarkICEForDelete(ConTI_ICE *ice);
uint32_t ConTI_DeleteICE(ConTI_ICE *ice);
// With ice the next start: the first startable element behind it becomes the next start (none: null, 0).
void ConTI_AdvanceNextStart(ConTI_ICE *ice);
// Abends the task with code, message (its one insert: insert, else the code) to CSMT: QMV_ABEND.
uint32_t ConTI_AbendTask(const char *code, uint32_t message, uint32_t msn, const char *insert = nullptr,
                         const char *insert2 = "");
// The current time in seconds since 1970.
int64_t ConTI_Now();

// The element queue's self-check at level 0 (ICQMutex taken here): 0, 0x3C00001 (repaired) or 0x3A00002.
uint32_t ConTI_IntrospectICQ(uint32_t level);

// The heartbeat: the caller holds ICQMutex; seconds 0 waits until woken.
void ConTI_HBWait(int32_t seconds);
// Posts the ECB of a POST's wait block at its expiry (keeping the block for a WAIT EVENT).
void ConTI_ExpireWait(void *wcb, int32_t free);
// A request for termId passed over while the terminal was busy may start now: the first due one in front of
// the next start becomes the next start (ICQMutex held).
void ConTI_TerminalFree(const char *termId);
// Starts the request of one expired element (a copy taken under ICQMutex; called without it).
void ConTI_RunAsyncTran(const ConTI_ICE *copy);

// Time options of START (0), DELAY (1) and POST (2).
enum : int32_t { CONTI_CMD_START = 0, CONTI_CMD_DELAY = 1, CONTI_CMD_POST = 2 };
uint32_t ConTI_ConvertBCDtime(const uint8_t packed[4], uint32_t *hours, uint32_t *minutes, uint32_t *seconds);
uint32_t ConTI_ValidateTime(const PincaOptions *options, int32_t command, uint32_t *hours, uint32_t *minutes,
                            uint32_t *seconds);
// The expiry of the request in seconds since 1970; *now the current time.
int64_t ConTI_GetTime(const PincaOptions *options, int32_t command, uint32_t hours, uint32_t minutes,
                      uint32_t seconds, int64_t *now);

// Request validation and set-up.
enum : int32_t { CONTI_VALIDATE_INTERNAL = 0, CONTI_VALIDATE_TRIGGERED = 1, CONTI_VALIDATE_EXTERNAL = 2 };
uint32_t ConTI_ValidateRequest(const char *tranId, const char *termId, const char *sysId, int32_t level,
                               char remoteSysId[5], char remoteTranId[5], char termSysId[5]);
struct ConTI_Request {
    const char *TranId = nullptr;
    const char *UserId = nullptr;
    const char *TermId = nullptr;
    const char *ReqId = nullptr;
    int64_t Expiry = 0;
    uint32_t StartKind = CONTI_STARTKIND_INTERNAL;
    const void *Data = nullptr;
    uint16_t Length = 0;
    const uint8_t *RTermId = nullptr;
    const uint8_t *RTransId = nullptr;
    const uint8_t *Queue = nullptr;
    uint32_t Type = CONTI_ICETYPE_INTERNAL;
    const char *TrigQ = nullptr;
    const char *DestSys = "";
    char *ReqIdOut = nullptr;
};
uint32_t ConTI_SetupRequest(const ConTI_Request &request);
// A START of another system (sysId, its name tranId there) goes to it with the interval left until when:
// function shipping's result.
uint32_t ConTI_ShipRequest(PincaOptions *options, int64_t when, int64_t now, const char *sysId,
                           const char *tranId);
// A failed ConTI_CreateICE as the requester answers it: CONTI_EREQUEST_FAILED, or the task abends A07B.
uint32_t ConTI_CreateFailed(uint32_t created);
// from (null: nothing) cut to room - 1 characters and NUL-filled.
void ConTI_CopyField(char *to, size_t room, const char *from);
uint32_t ConTI_WriteData(ConTI_ICE *ice, const ConTI_Request &request);

// TIDEs: an element bound to the unit of work (transaction id) whose end decides it.
enum : uint32_t { CONTI_TIDETYPE_START = 0, CONTI_TIDETYPE_RETCAN = 1 };
struct ConTI_TIDE {
    RegionPtr<ConTI_ICE> ICE;
    ::Tid Tid;
    RegionPtr<ConTI_TIDE> Next;
};
KOVA_LAYOUT_SIZE(ConTI_TIDE, 16);
// A list's count stands right behind its head.
struct ConTI_TideList {
    RegionPtr<ConTI_TIDE> Head;
    uint32_t Count;
};
// What interval control keeps of the task of the calling process: its two TIDE lists, its flags and the
// name it waits under. Null when no region storage is left.
enum : uint32_t {
    CONTI_TASKFLAG_TRIGGER_EMPTIED = 1,
    CONTI_TASKFLAG_PROTECTED_RETRIEVE = 2,
    CONTI_TASKFLAG_POST = 4,
};
struct ConTI_TaskBlock {
    ConTI_TideList Lists[2];
    uint32_t Flags;
    int32_t CancelPostTask; // the task number for which the task-end POST cancellation is registered
    char WaitName[8];
    char TriggerQueue[8]; // the queue whose trigger started the task, NUL-terminated
    char DelayReqid[12];  // the reqid of the DELAY the task waits in; all zero otherwise
};
ConTI_TaskBlock *ConTI_MyTaskBlock();
// A new region's start: a block of an earlier region in this process is not to be used.
void ConTI_ForgetTaskBlock();
// The calling process's task's list of type, or null when it cannot be made.
ConTI_TideList *ConTI_TaskTideList(uint32_t type);
// QMV_OK, CONTI_ENOMEMORY or QMV_ABEND (the unit of work refused the registration; the TIDE is gone).
uint32_t ConTI_CreateTIDE(uint32_t type, ConTI_ICE *ice, const ::Tid *tid, ConTI_TIDE **out);
void ConTI_DeleteTIDE(ConTI_TIDE *tide, ConTI_TideList *list);
void ConTI_CommitStart(::Tid *tid, uint32_t arg);
void ConTI_AbortStart(::Tid *tid, uint32_t arg);
void ConTI_CommitRetCan(::Tid *tid, uint32_t arg);
void ConTI_AbortRetCan(::Tid *tid, uint32_t arg);

// POST and WAIT EVENT: the wait control block of an ECB that a task waits for or that POST's timer posts.
enum : uint32_t { CONTI_ECB_POSTED = 0x40008000u };
struct ConTI_WCB {
    RegionPtr<ConTI_WCB> Next;
    RegionPtr<uint32_t> ECB;
    uint32_t ECBOwned;
    uint32_t Posted;
    uint32_t Waiting;
    int32_t PostTime;
    SupPR_Mutex WCBMutex;
    SUPPR_MUTEX_SIGNATURE(WCBMutex, "QMV0705M");
    SupPR_Cond WCBCond;
};
KOVA_LAYOUT_SIZE(ConTI_WCB, 152);
KOVA_LAYOUT_AT(ConTI_WCB, WCBMutex, 24);
KOVA_LAYOUT_AT(ConTI_WCB, WCBCond, 84);
// The caller holds ICQMutex.
void ConTI_CancelPostLOCKICQ();
// The caller holds WaitQMutex.
void ConTI_ExpireWaitLockWaitQ(ConTI_WCB *wcb, int32_t free);
void ConTI_FreeWCB(ConTI_WCB *wcb);
void ConTI_PurgeExpiredWaits();
void ConTI_WakeupPostThread();

// Cancellation (ICQMutex held): one local start, and an element deleted with its start-data queue (a
// protected start's at the end of the unit of work). QMV_OK, QMV_CONDITION (EIBRESP set), QMV_ABEND or,
// for the deletion, the failing code of the start data's.
KOVA_EXPORT uint32_t ConTI_StartCancel(ConTI_ICE *ice);
uint32_t ConTI_DeleteICEAndTSQ(ConTI_ICE *ice);
// The start of a finished shipping descriptor goes with its start data (a protected one's at the end of the
// unit of work), and a request passed over on its terminal may start: QMV_OK or QMV_ABEND.
uint32_t ConTI_NotifyShipDel(ConTI_ICE *ice);
// CICE's parts: the elements of status in front of the next start deleted with their start data (ICQMutex
// taken, given up every 10 deletions); the queue listed to standard error (ICQMutex held).
void ConTI_LocateAndDeleteICEStatus(uint32_t status);
void ConTI_LookAtICEQueue();
