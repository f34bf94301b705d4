// Object request support: the object cache every region process searches, kept by the object definitions
// class's callbacks, and the calls region control makes.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "com/su/comsu_xp.h"
#include "sup/pr/suppr_mutex.h"

#include <cstddef>
#include <cstdint>

// The owner's failure while it is not built.
#define COMCB_ENOT_BUILT 0x272001FFu

// A chain membership of an installed object definition; Key points into the entry (its Module or
// Operation). Chains are sorted by Key, the newest first among equal keys.
struct ComCB_CacheCell {
    RegionPtr<ComCB_CacheCell> Next;
    RegionPtr<ComCB_CacheCell> Prev;
    RegionPtr<const char> Key;
    RegionAddr Entry; // the RegOD_IEntry in the definition store
};
KOVA_LAYOUT_SIZE(ComCB_CacheCell, 16);

// The object cache: chain heads by the first byte of the definition's Operation (only when it has one) and
// of its Module (always).
struct ComCB_ObjectCache {
    RegionPtr<ComCB_CacheCell> OperationTable[256];
    RegionPtr<ComCB_CacheCell> ModuleTable[256];
};
KOVA_LAYOUT_SIZE(ComCB_ObjectCache, 2048);

struct ComCB_QueryArea;

// The object request section of the region control area (RCA.ComCB_RCA).
struct ComCB_RCASection {
    char Eyecatcher[8]; // "QMVB5RCA", no NUL
    RegionPtr<ComCB_ObjectCache> ObjectCache;
    SupPR_Mutex CacheMutex; // the object cache; taken before the definition store's locks
    SUPPR_MUTEX_SIGNATURE(CacheMutex, "QMVB501M");
    RegionPtr<ComCB_QueryArea> QueryArea[2]; // the IIOP listener's configuration: without SSL, with SSL
};
KOVA_LAYOUT_SIZE(ComCB_RCASection, 80);
KOVA_LAYOUT_AT(ComCB_RCASection, CacheMutex, 12);
KOVA_LAYOUT_AT(ComCB_RCASection, QueryArea, 72);
// This region's section (region memory attached).
KOVA_EXPORT ComCB_RCASection *ComCB_Section(void);

// Results of the object definitions' checks.
enum : uint32_t {
    COMCB_EDUPLICATE = 0x21200009u,  // an object of the same characteristics is cached
    COMCB_EINCOMPLETE = 0x2120000Bu, // Interface or OrbAdapterDllName empty, or a java object without Module
    COMCB_WMODULE_IN_USE = 0x39A00006u, // the definition's module is in the module add table
};

// ProcessInsert of class OD, and the check before an object definition's insert (Key may be null), with
// the cache mutex held: 0, COMCB_EINCOMPLETE or COMCB_EDUPLICATE (a clash with a cached definition wins
// over an incomplete one). Changes nothing.
KOVA_EXPORT uint32_t ComCB_RegValidInsert(const char *Key, void *IEntry);
// 1 when object definitions a and b of one module and interface may be cached together: not both
// interface-wide, and the ten characteristics equal.
KOVA_EXPORT int32_t ComCB_CompareObjectCharacteristics(const void *a, const void *b);
// Completes a pinned object definition just inserted, with the cache mutex held: stamps it, caches it and
// records its module in the object broker's add table. 0.
KOVA_EXPORT uint32_t ComCB_RegInsert(const char *Key, void *IEntry);
// ValidDelete: 0 allows the delete (bucket mutex held), COMCB_WMODULE_IN_USE refuses it.
KOVA_EXPORT uint32_t ComCB_RegValidDelete(const char *Key, void *IEntry);
// ProcessDelete: the entry leaves the cache (its deleter holds the cache mutex); result not used.
KOVA_EXPORT uint32_t ComCB_RegDelete(const char *Key, void *IEntry);
// Copies the object definition of Module, Interface and Operation into Out (1,280 bytes): the one of the
// operation; else the interface-wide one; else, or for an empty Operation, the newest of the module and
// interface. 0 found; 1 not found (Out zeroed) or Out null. Takes the cache mutex.
KOVA_EXPORT int32_t ComCB_RegFindObject(const char *Module, const char *Interface, const char *Operation,
                                        void *Out);
// Walks every chain of the cache: 1 when there is no cache, else 0. Changes nothing.
KOVA_EXPORT int32_t ComCB_RegCacheCheck(void);
// Offers every cached definition to the object broker's add table again, counting each one recorded.
KOVA_EXPORT void ComCB_PinCBAddModules(void);

// ---- for the programs that serve object requests ----
// The debugger address the running task's user set up for it (the user's debug settings, kind 5 of
// kova_api_debug_config): 0 with Host (255 bytes) and Port filled, the address split at its first ":";
// 1 with both empty when the task has no user, the user no settings or debugging disabled, the settings
// name another transaction, program or terminal, or the address is shorter than 2 or longer than 253.
KOVA_EXPORT int32_t ComCB_TaskDebug(char *Host, char *Port);
// Reports an error raised in object request function Function: a symptom record whose text is "Error
// raised in function 'Function': Text" and message MessageId (site Msn) on the console without inserts.
KOVA_EXPORT void ComCB_Exception(uint32_t MessageId, uint32_t Msn, const char *Function, const char *Text);

// ---- IIOP requests: the task's conversation with the IIOP listener over an XP session ----
// The start data of an IIOP request (attach data byte 1 is '@'), bytes 2-65, written by the listener.
struct ComCB_RequestAttributes {
    uint8_t RequestKey[16];
    ComSU_XPHandle_t XPHandle;
    uint8_t Reserved_28[4];
    uint32_t ListenerAddress; // network order
    uint16_t ClientPort;
    uint16_t ListenerPort;
    char ListenerName[13];
    char UserId[9];
    uint8_t Reserved_62[2];
};
KOVA_LAYOUT_SIZE(ComCB_RequestAttributes, 64);
KOVA_LAYOUT_AT(ComCB_RequestAttributes, ListenerAddress, 32);
KOVA_LAYOUT_AT(ComCB_RequestAttributes, UserId, 53);

// The head of every record on the session, in both directions, and of the target program's COMMAREA.
struct ComCB_IIOPHeader {
    char TargetProgram[9];
    char AbendCode[5];
    uint8_t Reserved_14[2];
    uint32_t DataLength;
    uint8_t Reserved_20[8];
    uint32_t AbendFlag;
    uint32_t RollbackFlag;
    uint16_t RequestKind; // 0 single request, 2 COMMIT, 3 ABORT, else inside a longer unit of work
    uint8_t Reserved_38[2];
    uint8_t MsgType; // GIOP: 0 Request, 1 Reply, 3 LocateRequest, 4 LocateReply
    uint8_t Reserved_41[2];
    uint8_t DataInline;
};
KOVA_LAYOUT_SIZE(ComCB_IIOPHeader, 44);
KOVA_LAYOUT_AT(ComCB_IIOPHeader, DataLength, 16);
KOVA_LAYOUT_AT(ComCB_IIOPHeader, AbendFlag, 28);
KOVA_LAYOUT_AT(ComCB_IIOPHeader, RequestKind, 36);
KOVA_LAYOUT_AT(ComCB_IIOPHeader, MsgType, 40);
enum : uint32_t { COMCB_HEADER = sizeof(ComCB_IIOPHeader) };

// The IIOP state of a task, TCA_Task.ComCB_Task (cleared at every task's end).
struct ComCB_TaskArea {
    char EyeCatcher[8]; // "QMVB5TCA", no NUL, while the task is an IIOP task
    ComSU_XPHandle_t XPHandle;
    uint8_t RequestKey[16];
    RegionPtr<void> ReplyBuf; // the XP buffer the task owns: the request read or the reply held
    uint32_t ReplyLen;
    uint32_t ReplyOwed;       // 1 while the listener waits for an answer
    uint32_t RequestReceived; // 1 once the session was asked for a request
    uint32_t SessionClosed;   // 1 once nothing more may pass on the session
    uint16_t ClientPort;
    uint8_t Reserved_58[2];
};
KOVA_LAYOUT_SIZE(ComCB_TaskArea, 60);
KOVA_LAYOUT_AT(ComCB_TaskArea, ReplyBuf, 36);
KOVA_LAYOUT_AT(ComCB_TaskArea, ClientPort, 56);

// Sets the running task's area up from its work item's data block (TasTA_Run, before the start type becomes
// IIOP). A block whose start data is no IIOP attribute block abends the task (A57A); an area still in use
// halts the region (UB520).
KOVA_EXPORT void ComCB_TaskInit(void *DataBuf);
// The mirror's reading of a listener's record (Length bytes): 0 with *Header and *CommAreaLength (a request's
// whole record when its data is inline, else the header and the record's address); COMCB_ESHORT_RECORD for
// one shorter than a header; COMCB_EINCOMPLETE_DATA for a request shorter than its header and data.
enum : uint32_t { COMCB_ESHORT_RECORD = 0x0F200019u, COMCB_EINCOMPLETE_DATA = 1 };
KOVA_EXPORT uint32_t ComCB_ReadRecord(const void *Record, uint32_t Length, ComCB_IIOPHeader *Header,
                                      uint32_t *CommAreaLength);
// The mirror KJWMIRS of an IIOP task: 0 when its conversation ended, QMV_ABEND after an abend or a failure,
// or the dispatcher's other result of a LINK.
KOVA_EXPORT uint32_t ComCB_TaskMirror(void);
// Answers the request an abended IIOP task still owes with an abend reply of AbendCode (its final
// syncpoint, before the backout).
KOVA_EXPORT void ComCB_TaskSendAbend(uint32_t AbendCode);
struct Tid;
// The unit-of-work callbacks of a held reply, registered with the task's area: the commit sends the reply,
// the abort a 44-byte rolled-back reply; the prepare always votes no, so that an ABORT rolls back.
KOVA_EXPORT void ComCB_Commit(Tid *tid, uint32_t Area);
KOVA_EXPORT void ComCB_Abort(Tid *tid, uint32_t Area);
KOVA_EXPORT uint32_t ComCB_Prepare(Tid *tid, uint32_t Area, uint32_t *Length, void **Data);

struct TCA;

// Region start-up, shutdown and clean-up (called by region control).
// Region start of the object cache: the empty cache and its mutex, before the definition store installs.
KOVA_EXPORT void ComCB_Startup(void);
// Answers (A147) or closes the request the IIOP task of tca still holds: at the task's close (tca its own)
// or after its application server died.
KOVA_EXPORT void ComCB_TaskTerminated(TCA *tca);
// The dump-table routine: Kind 1 the task part (in the IIOP listener process records 83, 88 its socket send
// data, 84), else the region part (90, 92 the section, per configuration area 87 without its password and a
// 93 per request record, 91). 0, a write's code, or INFDU_EDAMAGED when an address was not followed.
KOVA_EXPORT uint32_t ComCB_Dump(int32_t Kind);
// Set by the IIOP listener process in its own copy: its query data (the count of socket send entries at
// byte 304) and its socket send data (24 bytes and 12 per entry); the task dump reads them.
KOVA_EXTERN_DATA void *ComCB_QueryData;
KOVA_EXTERN_DATA void *ComCB_SocketSendData;
struct RegLI_IEntry;
// Replaces in Text (Length bytes) whatever follows a "P=" (blanks allowed before the '=') up to the next '/'
// by '#': the only form in which a listener's service text may be shown.
KOVA_EXPORT void ComCB_MaskService(char *Text, size_t Length);
// The IIOP listener's configuration area (storage tag "QMVB5QRY"), read in place by the listener process.
struct ComCB_QueryArea {
    char Tag[8];
    uint16_t Port; // network order, never 0
    uint8_t Reserved_10[10];
    char UserId[128];
    char RequestTranId[5];
    char ListenerName[13];
    char Password[128]; // each byte but 0x7F complemented
    uint8_t Reserved_294[2];
    uint32_t NoInit;
    uint8_t Reserved_300[24];
    uint32_t SSLAuthentication; // no 0, yes 1, client 2
    uint32_t SSLEncryption;
    uint32_t SSLEnabled;
    uint8_t Reserved_336[4];
    uint16_t SSLSessionTimeout;
    uint16_t TargetSupports; // association options: 1 without SSL, 62 with, 126 with client certificates
    uint16_t TargetRequires;
    uint8_t Reserved_346[14];
    RegionAddr RequestSlots[2000]; // the listener's own records
};
KOVA_LAYOUT_SIZE(ComCB_QueryArea, 8360);
KOVA_LAYOUT_AT(ComCB_QueryArea, Password, 166);
KOVA_LAYOUT_AT(ComCB_QueryArea, NoInit, 296);
KOVA_LAYOUT_AT(ComCB_QueryArea, SSLAuthentication, 324);
KOVA_LAYOUT_AT(ComCB_QueryArea, SSLSessionTimeout, 340);
KOVA_LAYOUT_AT(ComCB_QueryArea, RequestSlots, 360);
// Makes the IIOP configuration of the listener definition Definition before its listener process starts
// and anchors it in QueryArea (slot 1 for an SSL listener). A bad TCPService halts the region (UB519).
KOVA_EXPORT void ComCB_SetupListener(RegLI_IEntry *Definition);
// The IIOP listener process (kovacb): listens as its definition and configuration area say, serves the
// gateway object and relays its calls to the IIOP mirror until the listener manager stops it.
KOVA_EXPORT void ComCB_StartListener(void);
