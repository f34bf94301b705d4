// The region-side TCP/IP conversation provider: the verbs the conversation layer dispatches to for a
// handle whose provider is TCP/IP, the conversation block they act on, and the calls by which an
// application server has its listener open, close and ping connections. ConvId is the 32-bit region address
// of the provider's conversation block (a transport buffer).
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "com/ip/comip_flows.h"
#include "com/ip/comip_session.h"
#include "com/su/comsu_xp.h"

#include <cstdint>

struct ComDL_Attributes_t;
struct RegCO_IEntry;
struct TCA;

// A received record that is not all there yet (the caller's room ran out, a further segment follows, or a
// receive that does not wait found nothing more).
#define COMIP_DATA_INCOMPLETE 0x16200000u
// The partner went or did not answer in time.
#define COMIP_PARTNER_GONE 0x16200006u

struct ComIP_ConvKey_t {
    uint32_t LisId;
    uint32_t ConnId;
    uint32_t SessId;
    uint32_t Serial; // incoming conversations only
};

// One conversation "QMV44CNV" (eight blanks once freed), on its process's chain, newest first.
// A front end's session outlives its conversation once the partner ended that normally: it carries the
// process's next conversation to the same connection (a new attach on the same session id).
enum : uint8_t {
    COMIP_SESSION_CLOSES = 0, // closed with the conversation (a back end's, or not yet open)
    COMIP_SESSION_OPENED = 1, // opened by this process's allocate: the partner's last message leaves it open
    COMIP_SESSION_ENDED = 2,  // the partner's last message taken, the session still open
    COMIP_SESSION_FREE = 3,   // the conversation ended normally on it: kept for the next allocate
};

struct ComIP_ConvId_t {
    char Tag[8];
    RegionPtr<ComIP_ConvId_t> Next;
    ComIP_ConvKey_t Key;
    ComSU_XPHandle_t Handle;
    uint32_t State; // COMDL_STATE_RESET, _SEND, _RECEIVE, _FREE
    char Tpn[65];
    uint8_t SessionUse; // COMIP_SESSION_*: what becomes of the session when the conversation ends
    uint8_t Reserved_110[2];
    uint32_t SyncLevel;      // 1 none, 2 confirm
    uint32_t SecurityKind;   // 1 none, 2 user id, 3 user id and password
    char UserId[11];         //
    char Password[11];       // the stored form (ComIP_StorePassword)
    uint8_t Reserved_142[2]; //
    uint32_t AttachSecurity;
    // the pending message: slot 0 its header, 1-7 records
    RegionAddr SendBufs[8];
    uint32_t SendLens[8];
    uint32_t BeginChain;
    // receiving
    uint32_t RecvMsgLen, RecvMsgPos;
    uint32_t ExpectBeginChain;
    uint32_t CDReceived, CEBReceived;
    uint32_t SegLen, SegPos;
    uint32_t DataKind; // 1 application data, 2 any other record
    uint32_t SegContinued;
    uint32_t HeldLen, HeldPos;
    RegionAddr HeldBuf;
    uint32_t RecvLen, RecvPos;
    RegionAddr RecvBuf;
};
KOVA_LAYOUT_SIZE(ComIP_ConvId_t, 276);
KOVA_LAYOUT_AT(ComIP_ConvId_t, Key, 12);
KOVA_LAYOUT_AT(ComIP_ConvId_t, Handle, 28);
KOVA_LAYOUT_AT(ComIP_ConvId_t, State, 40);
KOVA_LAYOUT_AT(ComIP_ConvId_t, SyncLevel, 112);
KOVA_LAYOUT_AT(ComIP_ConvId_t, UserId, 120);
KOVA_LAYOUT_AT(ComIP_ConvId_t, Password, 131);
KOVA_LAYOUT_AT(ComIP_ConvId_t, AttachSecurity, 144);
KOVA_LAYOUT_AT(ComIP_ConvId_t, SendBufs, 148);
KOVA_LAYOUT_AT(ComIP_ConvId_t, SendLens, 180);
KOVA_LAYOUT_AT(ComIP_ConvId_t, BeginChain, 212);
KOVA_LAYOUT_AT(ComIP_ConvId_t, RecvMsgLen, 216);
KOVA_LAYOUT_AT(ComIP_ConvId_t, HeldLen, 252);
KOVA_LAYOUT_AT(ComIP_ConvId_t, RecvBuf, 272);

// The password's stored form in a conversation block (10 bytes and a terminator), and back; the same
// function both ways.
KOVA_EXPORT void ComIP_StorePassword(char *Field);

// A PIP variable as the verbs take and give them.
struct ComIP_PipArg {
    int16_t Length;
    const uint8_t *Data;
};

// ---- the verbs (each answers 0, a conversation-layer code or an SNA sense) ----
KOVA_EXPORT uint32_t ComIP_CreateConvId(uint32_t *ConvIdP);
// Ends the conversation (an unfinished one is deallocated as an abend first) and frees its block.
KOVA_EXPORT uint32_t ComIP_DestroyConvId(uint32_t ConvId);
// A front end's conversation with the partner of Attrs->PartnerName for Tpn: the connection acquired when
// it is not open (unless NoWait), a session opened, the attach pending until the first flush.
KOVA_EXPORT uint32_t ComIP_Allocate(uint32_t ConvId, const char *SysId, const char *Tpn, uint32_t ConvType,
                                    const ComDL_Attributes_t *Attrs, uint32_t NoWait, uint32_t Timeout,
                                    uint32_t PipCount, const ComIP_PipArg *PipArray);
// A back end's conversation from the data part of its attach's start data (DataL bytes): the block, and the
// attach's PIP variables (the process's table, released with ComIP_Free).
KOVA_EXPORT uint32_t ComIP_ExtractConvId(const uint8_t *Data, uint32_t DataL, uint32_t *ConvIdP,
                                         uint32_t *PipCountP, ComIP_PipItem **PipDataPP);
// A new attribute record of the conversation (released with ComIP_Free).
KOVA_EXPORT uint32_t ComIP_GetAttributes(uint32_t ConvId, ComDL_Attributes_t **AttributesPP);
// The same record into the caller's.
KOVA_EXPORT uint32_t ComIP_ReadAttributes(uint32_t ConvId, ComDL_Attributes_t *Into);
KOVA_EXPORT uint32_t ComIP_Free(void *Address);
// Options: the record's kind, COMIP_SEND_APPLICATION (GDS 0x12FF) or another value (0x12F2).
#define COMIP_SEND_APPLICATION 1u
KOVA_EXPORT uint32_t ComIP_SendData(uint32_t ConvId, uint32_t DataL, const void *DataP, uint32_t Options,
                                    uint32_t *RTSRecv);
// What was received (WDRecv, WCRecv values).
enum : uint32_t {
    COMIP_WD_NONE = 1,
    COMIP_WD_DATA_COMPLETE = 2,
    COMIP_WD_DATA_INCOMPLETE = 3,
    COMIP_WD_OTHER_COMPLETE = 5,
    COMIP_WD_OTHER_INCOMPLETE = 6,
    COMIP_WC_NONE = 5,
    COMIP_WC_SEND = 6,
    COMIP_WC_DEALLOCATED = 13,
};
#define COMIP_RECEIVE_NOWAIT 4u
KOVA_EXPORT uint32_t ComIP_Receive(uint32_t ConvId, uint32_t MaxDataLength, uint32_t Options, void *Data,
                                   uint32_t *DataLengthP, uint32_t *RTSRecv, uint32_t *WDRecv,
                                   uint32_t *WCRecv);
KOVA_EXPORT uint32_t ComIP_Converse(uint32_t ConvId, uint32_t DataL, const void *DataP, uint32_t SendOptions,
                                    uint32_t RecvOptions, uint32_t MaxDataLength, void *Data,
                                    uint32_t *DataLengthP, uint32_t *RTSRecv, uint32_t *WDRecv,
                                    uint32_t *WCRecv);
KOVA_EXPORT uint32_t ComIP_PrepareToReceive(uint32_t ConvId, uint32_t Options);
KOVA_EXPORT uint32_t ComIP_Flush(uint32_t ConvId);
KOVA_EXPORT uint32_t ComIP_Deallocate(uint32_t ConvId, uint32_t DeallocateType);
// The common state (one COMDL_STATE_* bit) of the conversation into *State.
KOVA_EXPORT uint32_t ComIP_ExtractState(uint32_t ConvId, uint32_t *State);
// Option 0 records the conversation's connection in the directory under SysId; any other removes it (1:
// also when the conversation is refused).
KOVA_EXPORT uint32_t ComIP_Assign(uint32_t ConvId, const char *SysId, uint32_t Option, uint32_t Flag);
// The task's requestor record (the per-process handle area's) from its attach's start data: 0, or
// COMDL_PROVIDER_FAILED for start data that are missing or not a TCP/IP attach's.
KOVA_EXPORT uint32_t ComIP_QueryRequestor(void);
// EXTRACT TCPIP's 528 bytes: kind 2, local and partner address, both dotted (256 bytes each), local and
// partner port (network order). 0; COMDL_NOT_INITIALISED without start data; COMDL_PROVIDER_FAILED for
// another provider's, or (kind 0, the rest filled) an attach through a named pipe.
#define COMIP_CLIENT_INFO_LENGTH 528u
KOVA_EXPORT uint32_t ComIP_QueryClientInfo(uint8_t *Result);
// Dump records of the process's conversations (Flag 1).
KOVA_EXPORT uint32_t ComIP_Dump(int32_t Flag);
KOVA_EXPORT uint32_t ComIP_DumpTask(void);

// ---- connections ----
// Has the listener of connection SysId open it unless open: *LisId and *ConnId (0 until success).
KOVA_EXPORT uint32_t ComIP_Acquire(const char *SysId, uint32_t *LisId, uint32_t *ConnId);
// Has the listener close the connection of the definition's run-time entry.
KOVA_EXPORT uint32_t ComIP_Release(RegCO_IEntry *CDPtr);
// 1 when the partner of open connection SysId answers a connection query within 30 seconds, else 0.
KOVA_EXPORT int32_t ComIP_PingClient(const char *SysId);
KOVA_EXPORT uint32_t ComIP_PingSend(uint32_t LisId, uint32_t ConnId);
KOVA_EXPORT uint32_t ComIP_PingConversationSend(uint32_t LisId, uint32_t ConnId, uint32_t SessId,
                                                uint32_t Serial);
