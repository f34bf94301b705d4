// Buffered START NOCHECK requests: one element per START, chained from its mirror session (ATIHead, ATITail
// of ComFS_MirrorElem_t) in task-private storage, sent ahead of the session's next request or at syncpoint,
// or handed to the local queue (com/lq) when the partner cannot be reached.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"

#include <cstdint>

struct PincaOptions;
struct ComFS_MirrorElem_t;
struct TCA_Task;

// What the local queue copies into each of its records as one block (a file format, little-endian).
struct ComFS_ATIBlock {
    char ReqId[9]; // the START's REQID and a NUL; cleared when it had none
    uint8_t Padding_9[3];
    uint32_t Protect; // 1 with PROTECT
    uint32_t RequestLen;
    RegionAddr Request;  // the encoded request (task-private, below 4 GiB); no reader of the file uses it
    char LocalTranId[5]; // the task's own name of the started transaction
    uint8_t Padding_29[3];
    uint32_t SysIdGiven; // 1 when the START named its system with SYSID
};
KOVA_LAYOUT_SIZE(ComFS_ATIBlock, 36);
KOVA_LAYOUT_AT(ComFS_ATIBlock, Protect, 12);
KOVA_LAYOUT_AT(ComFS_ATIBlock, RequestLen, 16);
KOVA_LAYOUT_AT(ComFS_ATIBlock, Request, 20);
KOVA_LAYOUT_AT(ComFS_ATIBlock, LocalTranId, 24);
KOVA_LAYOUT_AT(ComFS_ATIBlock, SysIdGiven, 32);

struct ComFS_ATIElem_t {
    uint32_t Queued; // set by the local queue: 1 written, 0 refused
    ComFS_ATIBlock Block;
    RegionAddr Next;
};
KOVA_LAYOUT_SIZE(ComFS_ATIElem_t, 44);
KOVA_LAYOUT_AT(ComFS_ATIElem_t, Block, 4);
KOVA_LAYOUT_AT(ComFS_ATIElem_t, Next, 40);

// A START NOCHECK for SysId encoded and buffered on its session (Retry 1: a reshipment by CATS, whose
// conversation is allocated at once), or queued locally when the connection is out of service: QMV_OK,
// QMV_CONDITION (EIBRESP set) or QMV_ABEND.
KOVA_EXPORT uint32_t ComFS_BufferNOCHECKs(const char *SysId, uint32_t Retry, PincaOptions *Options);
// Sends the chain of *MirrorRef, each request without a reply: 0 or the first send's failure; *CountOut the
// requests sent. The chain stays.
KOVA_EXPORT uint32_t ComFS_FlushNOCHECKs(ComFS_MirrorElem_t **MirrorRef, TCA_Task *TaskPart,
                                         uint32_t *CountOut);
// Hands the chain to the local queue (not for a CATS session): 0 or the local queue's result.
KOVA_EXPORT uint32_t ComFS_QueueNOCHECKs(ComFS_MirrorElem_t *Mirror);
// Frees the chain.
KOVA_EXPORT void ComFS_RemoveNOCHECKs(ComFS_MirrorElem_t *Mirror);
// One element for the encoded Request (which it then owns): QMV_OK or QMV_ABEND (A27F).
KOVA_EXPORT uint32_t ComFS_ReqGetATIElem(uint8_t *Request, uint32_t Length, const PincaOptions *Options,
                                         ComFS_ATIElem_t **ElemOut);
KOVA_EXPORT uint32_t ComFS_ReqChainATIElem(uint8_t *Request, uint32_t Length, const PincaOptions *Options,
                                           ComFS_MirrorElem_t *Mirror);
// Frees every element from Head on with its request.
KOVA_EXPORT void ComFS_ReqFreeATIChain(ComFS_ATIElem_t *Head);
// Count STARTs sent to SysId at syncpoint; BetValid the task's back-end flag.
KOVA_EXPORT void ComFS_UpdateATIStats(const char *SysId, uint32_t Count, uint32_t BetValid);
// CATS's reshipment of a queued START (Request, Length bytes as queued) decoded into Options, with the id it
// was queued with: QMV_OK or a failure (the record stays queued).
KOVA_EXPORT uint32_t ComFS_LQRetry(const char *SysId, PincaOptions *Options, const uint8_t *Request,
                                   uint32_t Length);

namespace comfs {
// Before a request that expects a reply on *Mirror: the chain flushed (again from the head after a new
// conversation), queued locally when the partner is unreachable, and removed. 0, or the flush's failure;
// *Sent the STARTs that went.
uint32_t flushAhead(ComFS_MirrorElem_t **Mirror, uint32_t *Sent);
} // namespace comfs
