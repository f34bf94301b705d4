// The APPC helpers of the conversation providers: LL logical-record buffers (the 2-byte length, in a first
// segment the 2-byte GDS identifier, of each record segment; big-endian), the one-word conversation state
// machine, and PIP lists (up to 16 items, as an array and as the flat LL records of the attach).
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// ---- LL buffers ----
struct ComSU_LL_t {
    char Eyecatcher[8];    // "QMV30LLM"
    uint16_t HeaderSize;   // 4 (LL and GDS identifier) or 2 (a continuation segment's LL)
    uint16_t NextDataSize; // data bytes still due in the current segment
    uint8_t Header[4];
    uint16_t HeaderReceived;
    uint16_t Reserved_18;
    uint32_t GDSIndex; // of the last complete 4-byte header
};
KOVA_LAYOUT_SIZE(ComSU_LL_t, 24);
// Receive outcomes.
enum : uint32_t {
    COMSU_LL_NO_DATA = 1,
    COMSU_LL_DATA_COMPLETE = 2,
    COMSU_LL_DATA_INCOMPLETE = 3,
    COMSU_LL_ALTDATA_COMPLETE = 5,
    COMSU_LL_ALTDATA_INCOMPLETE = 6,
};
// GDS table indices.
enum : uint32_t {
    COMSU_GDS_DATA = 0,
    COMSU_GDS_ALTDATA = 1,
    COMSU_GDS_PIP = 2,
    COMSU_GDS_PIP_ITEM = 3,
    COMSU_GDS_NULL = 4
};
// Every failed check abends the task A30F (QMV030102E, the code in the symptom record) and returns QMV_ABEND.
KOVA_EXPORT uint32_t ComSU_LLCreate(ComSU_LL_t *LL);
KOVA_EXPORT uint32_t ComSU_LLDestroy(ComSU_LL_t *LL);
KOVA_EXPORT uint32_t ComSU_LLReset(ComSU_LL_t *LL);
// The header of the next outbound segment for up to DataLength bytes: its size and the data it carries.
KOVA_EXPORT uint32_t ComSU_LLBuild(ComSU_LL_t *LL, uint32_t GDSIndex, uint8_t *Header, uint16_t DataLength,
                                   uint16_t *HeaderLength, uint16_t *SegmentLength);
// LLLength received header bytes at Bytes and DataLength data bytes after them.
KOVA_EXPORT uint32_t ComSU_LLRead(ComSU_LL_t *LL, const uint8_t *Bytes, uint16_t LLLength,
                                  uint16_t DataLength, uint32_t *Outcome);
// DataLength more data bytes of the current segment.
KOVA_EXPORT uint32_t ComSU_LLDataRead(ComSU_LL_t *LL, uint16_t DataLength, uint32_t *Outcome);
KOVA_EXPORT uint16_t ComSU_LLRecvLength(const ComSU_LL_t *LL);
KOVA_EXPORT uint16_t ComSU_LLMaxDataLength(const ComSU_LL_t *LL);

// ---- the conversation state machine ----
typedef uint32_t ComSU_SM_t;
enum : uint32_t {
    COMSU_SM_RESET = 0x1,
    COMSU_SM_SEND = 0x2,
    COMSU_SM_RECEIVE = 0x4,
    COMSU_SM_PENDRECEIVE = 0x8,
    COMSU_SM_PENDFREE = 0x10,
    COMSU_SM_CONFRECEIVE = 0x20,
    COMSU_SM_CONFSEND = 0x40,
    COMSU_SM_CONFFREE = 0x80,
    COMSU_SM_FREE = 0x800,
};
// Verbs.
enum : uint32_t {
    COMSU_VERB_ALLOCATE = 0,
    COMSU_VERB_ATTACH = 1,
    COMSU_VERB_CONFIRM = 2,
    COMSU_VERB_CONFIRMED = 3,
    COMSU_VERB_DEALLOCATE = 4,
    COMSU_VERB_DEALLOCATE_ABEND = 5,
    COMSU_VERB_DEALLOCATE_LOCAL = 6,
    COMSU_VERB_FLUSH = 7,
    COMSU_VERB_PREPARE_TO_RECEIVE = 8,
    COMSU_VERB_RECEIVE = 9,
    COMSU_VERB_SEND_DATA = 10,
    COMSU_VERB_SEND_ERROR = 11,
};
#define COMSU_SM_EVERB 0x0F200027u
KOVA_EXPORT uint32_t ComSU_SMCreate(ComSU_SM_t *SM);
KOVA_EXPORT uint32_t ComSU_SMGetState(const ComSU_SM_t *SM);
// 0 when Verb is allowed in the current state, else COMSU_SM_EVERB (nothing logged, nothing changed).
KOVA_EXPORT uint32_t ComSU_SMCheckState(const ComSU_SM_t *SM, uint32_t Verb);
// The table column of a state value (0-8; any other value 0).
KOVA_EXPORT uint32_t ComSU_SMConvertState(uint32_t State);
// The machine moved after Verb completed with RC (a forbidden move records ATCV and leaves 0): the new state.
KOVA_EXPORT uint32_t ComSU_SMSetState(ComSU_SM_t *SM, uint32_t Verb, uint32_t RC);
// The same after a receive that gave control indication WCR.
KOVA_EXPORT uint32_t ComSU_SMSetRecvState(ComSU_SM_t *SM, uint32_t Verb, uint32_t WCR, uint32_t RC);
KOVA_EXPORT uint32_t ComSU_SMLogInvalidState(ComSU_SM_t *SM, uint32_t Verb, uint32_t WCR, uint32_t RC,
                                             uint32_t IState, uint32_t NState);

// ---- PIP lists ----
struct ComSU_PIPItem {
    int16_t Length;
    uint8_t *Data;
};
#define COMSU_PIP_ITEMS 16u
#define COMSU_PIP_INLINE 100u
struct ComSU_PIPList_t {
    ComSU_PIPItem Items[COMSU_PIP_ITEMS];
    uint32_t Count;
    uint32_t BufferLength; // the flat buffer's, its outer header included
    uint8_t *Buffer;       // InlineBuffer, or task-private storage the list owns
    uint8_t InlineBuffer[COMSU_PIP_INLINE];
};
enum : uint32_t {
    COMSU_PIP_ETOOMANY = 0x0F200029u, // more than 16 items, or 32,764 bytes or more
    COMSU_PIP_ELONG = 0x0F20002Au,    // a record does not fit one segment (A30G)
    COMSU_PIP_EBADLENGTH = 0x0F20002Bu,
    COMSU_PIP_ENOSTORAGE = 0x0F20002Du,
};
KOVA_EXPORT void ComSU_PIPInit(ComSU_PIPList_t *List);
KOVA_EXPORT uint32_t ComSU_PIPCreateFromArray(ComSU_PIPList_t *List, uint32_t Count,
                                              const ComSU_PIPItem *Items);
KOVA_EXPORT uint32_t ComSU_PIPCreateFromBuffer(ComSU_PIPList_t *List, uint16_t Length, const uint8_t *Bytes);
KOVA_EXPORT uint32_t ComSU_PIPArray(ComSU_PIPList_t *List, uint32_t *Count, ComSU_PIPItem **Items);
KOVA_EXPORT uint32_t ComSU_PIPBuffer(ComSU_PIPList_t *List, uint16_t *Length, uint8_t **Buffer);
KOVA_EXPORT uint32_t ComSU_PIPCount(const ComSU_PIPList_t *List);
KOVA_EXPORT uint32_t ComSU_PIPBufferLen(const ComSU_PIPList_t *List);
KOVA_EXPORT uint32_t ComSU_PIPClear(ComSU_PIPList_t *List);
KOVA_EXPORT uint32_t ComSU_PIPFree(ComSU_PIPList_t *List, void *Address);

// The abend of an APPC helper's failed check: the code recorded, the symptom record (RC, message
// QMV030102E), the message to CSMT; QMV_ABEND.
uint32_t ComSU_APPCFailure(const char *Abend, uint32_t RC, uint32_t Msn);
