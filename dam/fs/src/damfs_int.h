// Helpers every source of the structured-file backend shares: the current task, stored abends, EIBRCODE
// reasons, message inserts of a file and a server status, the open options of a MasterBlock, the lock
// time-out of the running transaction, the region's descriptor label and the steps around record calls.
#pragma once

#include "dam/fs/damfs.h"

#include <cstdint>

namespace damfs {

// The current task's per-transaction part, or null in a process without one.
TCA_Task *task();
// The process's server id.
int32_t serverId();
// Stores abend code for the task and answers QMV_ABEND.
uint32_t abend(const char *code);
// Message 0x06406025 and A25M: no region storage.
uint32_t noStorage();
// EIBRCODE bytes 1-4 := 01 23 90 reason.
void setReason(uint8_t reason);
// The text of a server status: the client's own text of its last failure, else the status's name.
const char *statusText(jorv_status_t status);
// Logs messageId to CSMT with FileServer, BaseName, IndexName, the status and its text.
void logStatus(uint32_t messageId, uint32_t msn, const MasterBlock *m, jorv_status_t status);
// The DeadLockTimeout of the running transaction, -1 when it is 0 or there is none.
int32_t lockTimeout();
// The isolation the server is asked for: 5 opens as 2 when not recoverable, else as 0.
int32_t openIsolation(int32_t consistency, int32_t isolation);
// The access word of a file definition ientry: 0x1F without one.
int32_t accessOf(const void *ientry);
// The options of a normal open of m with its access word.
jorv_openOptions_t openOptions(const MasterBlock *m);
// The region's label of a descriptor: the region name and its 12-digit start time.
void regionLabel(char (&out)[JORV_MAX_LABEL_SIZE]);
// Whether label is this region's (its name, then 12 digits).
bool ownLabel(const char *label);
// Frees a MasterBlock that never reached the chain: its copies, its mutex and the block.
void freeMaster(MasterBlock *m);
// Closes a descriptor after a failure; a refused close logs QMV025002E.
void closeAfterFailure(const MasterBlock *m, jorv_ofd_t ofd, uint32_t msn);

// The steps around a record operation's server calls: the refresh of a lost handle (its code, or 0); the
// task's abend A25F when its unit of work was aborted under it; the running transaction's lock time-out on
// the descriptor when it changed (a refused setting is tried again next time); a failed status mapped, the
// handle invalidated first when its descriptor or server was lost.
uint32_t refresh(DamFS_Handle *h);
// Writes n bytes as two upper-case hex digits each, as many whole bytes as fit in room with the NUL.
void hex(const void *bytes, uint32_t n, char *out, uint32_t room);
void checkAbort();
void setTimeout(DamFS_Handle *h);
uint32_t failed(DamFS_Handle *h, jorv_status_t status, const char *function, int32_t line);

inline ASFBlock *asfOf(DamFS_Handle *h) {
    return h->ASFPtr.get();
}
inline MasterBlock *masterOf(DamFS_Handle *h) {
    return h->ASFPtr->MasterPtr.get();
}

} // namespace damfs
