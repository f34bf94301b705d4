// Remote scheduling: the remote scheduler CRSR, which ships the starts, cancels, deletes and resets queued
// for another system and carries out those a partner sends; the per-connection flags that keep one CRSR
// start request and one shipping front end per system.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Bits of RemSchedStatus of a connection entry.
enum : uint16_t {
    COMRS_STATUS_START = 0x0001,   // a CRSR start request for the system is outstanding or its CRSR runs
    COMRS_STATUS_RUNNING = 0x0002, // a CRSR front end ships to the system
    COMRS_STATUS_FAILED = 0x0004,  // the last attempt to reach the system failed and was reported
    COMRS_STATUS_RESET = 0x0010,   // a remote reset from the system is being carried out here
};

// Results of the remote scheduler.
enum : uint32_t {
    COMRS_ENOTRAN = 0x10200001u,  // no transaction serves the partner under the id it named
    COMRS_ENOSYSID = 0x10200002u, // no connection definition entry for the system id
    COMRS_ERESET = 0x10200003u,   // a remote reset is active for the system
    COMRS_ENOTERM = 0x10200004u,  // no terminal of the partner under the id it named
};

// Interval control: an element of the remote scheduler's kind expired for SysId, or an AID was queued for
// a terminal SysId owns. Schedules CRSR for it unless one is outstanding: 0, or 1 when SysId names no
// connection. Interval control passes 1 for How (the work is known).
KOVA_EXPORT void ComRS_RunCRSR(const char *SysId, int32_t How);
// Issues the internal START of CRSR for SysId (at once with Immediate 1, else after ISCDelayMinutes, 8 when
// 0) unless one is outstanding, a remote reset runs, or (WorkKnown 0) nothing waits for SysId. QMV_OK.
KOVA_EXPORT uint32_t ComRS_Schedule(const char *SysId, int32_t Immediate, int32_t WorkKnown);

// The flags of SysId's connection, each tested and changed under the entry's lock: QMV_OK, COMRS_ENOSYSID,
// or (SetStart) COMRS_ERESET. *Set is 1 only when this call set the bit; *IsSet tells the START bit.
KOVA_EXPORT uint32_t ComRS_TestStart(const char *SysId, int32_t *IsSet);
KOVA_EXPORT uint32_t ComRS_SetStart(const char *SysId, int32_t *Set);
KOVA_EXPORT uint32_t ComRS_ClearStart(const char *SysId);
KOVA_EXPORT uint32_t ComRS_SetRunning(const char *SysId, int32_t *Set);
KOVA_EXPORT uint32_t ComRS_ClearRunning(const char *SysId);

// A remote reset from SysId: the definitions of its terminals that it shipped here go stale, the routing
// state of this region's terminals it held is dropped. QMV_OK, or COMRS_ERESET when one runs for SysId.
KOVA_EXPORT uint32_t ComRS_Remreset(const char *SysId);

// ---- the messages of the remote scheduler: one request per element, one reply per request ----
enum : uint32_t {
    COMRS_MSG_SCHEDULE = 0, // start the transaction on the terminal
    COMRS_MSG_CANCEL = 1,   // cancel a start shipped earlier, found by terminal
    COMRS_MSG_REMDEL = 2,   // the terminal definition shipped to the receiver is deleted
    COMRS_MSG_REMRESET = 3, // the receiver drops what it holds for the sender's terminals
    COMRS_MSG_XCANCEL = 4,  // cancel a start shipped earlier, found by transaction
    COMRS_MSG_INVALID = 5,  // anything the reader does not recognise
};
enum : uint32_t {
    COMRS_REPLY_OK = 0,
    COMRS_REPLY_NOTERM = 1,
    COMRS_REPLY_NOTRAN = 2,
    COMRS_REPLY_REJECTED = 3,
    COMRS_REPLY_RETRY = 4,
    COMRS_REPLY_UNKNOWN = 5,
};
// The interval-control AID type of a purge, which a remote reset reads as.
enum : uint32_t { COMRS_AIDTYPE_PURGE = 4 };
enum : uint16_t { COMRS_REQUEST_LENGTH = 24, COMRS_ATTACH_LENGTH = 13, COMRS_REPLY_LENGTH = 7 };
// Builds a request into Output (COMRS_REQUEST_LENGTH + COMRS_ATTACH_LENGTH bytes at least), behind the
// attach of CRSR when Attach is 1; the texts at most 4, 8 and 4 characters. QMV_OK, or QMV_ABEND (A32J)
// when a text does not convert. *Length the bytes written.
KOVA_EXPORT uint32_t ComRS_Xform1(const char *TransId, const char *TermId, const char *Applid, int32_t Attach,
                                  int32_t Last, uint32_t Type, uint8_t *Output, uint16_t *Length);
// Reads a request of Length bytes from SysId: the texts (5, 5 and 9 bytes), its type (COMRS_MSG_INVALID
// for one not recognised), its AID type and last flag. QMV_OK, or QMV_ABEND (A32E malformed, A32J).
KOVA_EXPORT uint32_t ComRS_Xform2(const uint8_t *Message, uint16_t Length, char *TransId, char *TermId,
                                  char *Applid, uint32_t *Type, uint32_t *AIDType, int32_t *Last,
                                  const char *SysId);
// Builds the reply of Result (COMRS_REPLY_OK to COMRS_REPLY_RETRY) into Output (7 bytes). QMV_OK.
KOVA_EXPORT uint32_t ComRS_Xform3(uint32_t Result, uint8_t *Output, uint16_t *Length);
// Reads a reply: QMV_OK with *Result, or QMV_ABEND (A32E) for a malformed one.
KOVA_EXPORT uint32_t ComRS_Xform4(const uint8_t *Message, uint16_t Length, uint32_t *Result);

// ---- CRSR ----
// The built-in transaction: the back end when a partner's conversation attached the task, else the front
// end of the system its "DF 0" request id names. QMV_OK, or QMV_ABEND with the abend stored.
KOVA_EXPORT int32_t ComRS_CRSR(int32_t argc, char **argv);
// The front end: ships what interval control holds for SysId over one conversation and schedules its
// successor. QMV_OK (failures are handled inside).
KOVA_EXPORT uint32_t ComRS_BatchedFront(const char *SysId);
// The back end: carries out the partner's requests one by one and answers each. QMV_OK once the last reply
// was sent (a refusal included) or the partner ended the conversation, or QMV_ABEND with the abend stored.
KOVA_EXPORT uint32_t ComRS_BackEnd(void);
// Reports that SysId became reachable (1) or not (0) and flips COMRS_STATUS_FAILED of its connection.
KOVA_EXPORT void ComRS_NotifyStatus(const char *SysId, int32_t Reachable);
