// Function shipping's part in the end of a unit of work: the task's mirror sessions told the outcome, the
// buffered requests sent, and a mirror's answer to its own requester.
//
// Over kova_tcp a mirror conversation runs at sync level CONFIRM: the requester's own resources commit or
// back out first and each mirror is told afterwards ("SYNC" or "ROLL"), answering with its own outcome. No
// prepare phase joins the two regions: a mirror that backs out after the requester committed leaves the
// requester's work committed and abends the requester A27K (QMV027009E, QMV027010E); a requester that ends
// between its commit and the message leaves the mirror to back out.
#pragma once

#include "base/kovabase.h"
#include "com/dl/comdl.h"

#include <cstdint>

struct ComFS_MirrorElem_t;
struct TCA_Task;

// Results of the syncpoint messages (component 27).
enum : uint32_t {
    COMFS_EBAD_ANSWER = 0x0DA00001u,     // the mirror's answer is not one the outcome allows
    COMFS_EMIRROR_BACKOUT = 0x0DC00001u, // the mirror backed out although the requester committed
};
// The longest syncpoint message ("COMMITTED ", "ROLLEDBACK").
constexpr uint32_t COMFS_BIGCC_MESSLEN = 10;

// Before the commit (Rollback 0) or backout (1): buffered STARTs sent, sessions without a conversation
// unchained.
KOVA_EXPORT void ComFS_PreSyncpoint(uint32_t Rollback);
// After a commit (0), or a backout or rolled-back commit (1): the syncpoint exchange with each mirror, every
// session off the chain, and a mirror's answer to its requester. 0, or QMV_ABEND (A27K) when a commit could
// not be carried to every mirror.
KOVA_EXPORT uint32_t ComFS_PostSyncpoint(uint32_t Rollback);
// Every mirror session of the task unchained, no mirror told (their conversations end abnormally).
KOVA_EXPORT void ComFS_TranAbend(void);
// A mirror's commit that ends its task: the task's use of its requester's connection definition ended.
KOVA_EXPORT void ComFS_CleanUp(void);
// Whether the mirror's principal conversation Conv waits for a backout: 0, or QMV_ABEND (QMV027008E,
// ATCV stored).
KOVA_EXPORT uint32_t ComFS_CheckForBackout(ComDL_Handle_t Conv);

// The syncpoint messages. A buffer of 11 bytes of task storage with Length bytes of Message at its start:
// 0 (*SizeOut 11) or QMV_ABEND (A27F, *SizeOut 0).
KOVA_EXPORT uint32_t ComFS_BuildCCBuffer(const uint8_t *Message, uint32_t Length, uint8_t **BufferOut,
                                         uint32_t *SizeOut);
// "SYNC" (Rollback 0) or "ROLL" (1) to the session's mirror and its answer classified: 0,
// COMFS_EBAD_ANSWER, COMFS_EMIRROR_BACKOUT (QMV027009E), COMFS_ESEND_AGAIN or a failure of the exchange.
KOVA_EXPORT uint32_t ComFS_CCExchange(ComFS_MirrorElem_t **MirrorInOut, TCA_Task *Task, uint32_t Rollback);
// A mirror's answer to its requester after its own commit (Rollback 0) or backout (1), and the end of the
// conversation: 0, or the primary code of a failed send (QMV027002E; the conversation stays).
KOVA_EXPORT uint32_t ComFS_ReplyToCCSyncpoint(ComDL_Handle_t Conv, TCA_Task *Task, uint32_t Rollback);

// START NOCHECK requests buffered in a session. Until their buffering is built no session holds any: the
// chain is empty, nothing is sent, queued or counted.
// Sends the session's buffered requests: 0 (*Count of them sent), COMFS_ESEND_AGAIN, COMFS_EUNREACHABLE or
// a failure.
KOVA_EXPORT uint32_t ComFS_FlushNOCHECKs(ComFS_MirrorElem_t **Mirror, TCA_Task *Task, uint32_t *Count);
// Writes them to the local queue.
KOVA_EXPORT void ComFS_QueueNOCHECKs(ComFS_MirrorElem_t *Mirror);
// Frees them.
KOVA_EXPORT void ComFS_RemoveNOCHECKs(ComFS_MirrorElem_t *Mirror);
// Counts Count of them shipped to SysId (BackEnd: the task is a back end).
KOVA_EXPORT void ComFS_UpdateATIStats(const char *SysId, uint32_t Count, int32_t BackEnd);
