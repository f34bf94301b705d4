// Helpers every source of the structured-file backend shares: the current task, stored abends, EIBRCODE
// reasons, message inserts of a file and a server status, the open options of a MasterBlock, the lock
// time-out of the running transaction, the region's descriptor label and the steps around record calls.
#pragma once

#include "base/procwords.h"
#include "dam/fs/damfs.h"
#include "inf/ev/infev.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace damfs {

// Every call into the server's client goes through timed, so that a monitored task's data-store time holds
// all of them; a task without an active monitoring area takes no clock.
struct DataStoreClock : InfEV_FieldClock {
    DataStoreClock() : InfEV_FieldClock(INFEV_F_DATA_STORE) {}
};
template <class R, class... P, class... A> R timed(R (*call)(P...), A &&...args) {
    const DataStoreClock clock;
    return call(std::forward<A>(args)...);
}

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

// The backend's event between servers: event 7, kind 1, with an ASFBlock of the target server that a close
// or the region's shutdown handed over, for it to close its descriptors and free.
constexpr uint32_t kCloseEvent = 7;

// ---- this server's blocks (damfs_own) ----
// h from FREE to NOTUSED, against a close's mark.
bool claim(DamFS_Handle *h);
// The embedded handle of this server's block of m taken without MasterMutex, or null (no block known, the
// handle in use or marked by a close): the caller then takes the mutex.
DamFS_Handle *takeOwnFirst(MasterBlock *m);
// a is this server's block of its file: the next take looks at it first.
void rememberOwn(ASFBlock *a);
// Before this process frees its block a: no take finds it any more, and none is still looking at it.
void forgetOwn(ASFBlock *a);
// Frees a with its further handles and span buffers; answers the descriptors its handles held, which the
// caller closes when they are its own (after the free, so that a block is gone once its descriptor is).
std::vector<jorv_ofd_t> freeBlock(ASFBlock *a);
// Hands another server's block, off its file's chain, to that server: its embedded handle marked CLOSING,
// the block on the section's chain of blocks sent, event 7 posted with it. 0, or SupPR_PostEvent's failure:
// SUPPR_EVENT_NO_STORAGE and a server still known leave the block on that chain for its server's end or
// clean-up; a server that is gone has its block freed here.
uint32_t handOver(ASFBlock *a);
// The blocks sent to server, taken off the section's chain.
std::vector<ASFBlock *> takeSentTo(int32_t server);
// Whether a, sent to server, was still on the section's chain; it is taken off.
bool takeSentBlock(ASFBlock *a, int32_t server);

// Trace event of a file: the server name in the first 32 bytes of 65, the file name from byte 32.
void traceFile(uint32_t event, const MasterBlock *m);

// The steps around a record operation's server calls: the refresh of a lost handle (its code, or 0); the
// task's abend A25F when its unit of work was aborted under it; the running transaction's lock time-out on
// the descriptor when it changed (a refused setting is tried again next time); a failed status mapped, the
// handle invalidated first when its descriptor or server was lost.
uint32_t refresh(DamFS_Handle *h);
// A lock mode as entry traces show it.
const char *lockText(uint32_t lock);
// Writes n bytes as two upper-case hex digits each, as many whole bytes as fit in room with the NUL.
void hex(const void *bytes, uint32_t n, char *out, uint32_t room);
void checkAbort();
void setTimeout(DamFS_Handle *h);
uint32_t failed(DamFS_Handle *h, jorv_status_t status, const char *function, int32_t line);
// The two halves of failed, for operations that log between them: the status mapped, and the handle
// marked for a refresh when the status says its descriptor or server was lost (else nothing).
uint32_t mapped(DamFS_Handle *h, jorv_status_t status, const char *function, int32_t line);
void invalidate(DamFS_Handle *h, jorv_status_t status);
// Whether rrn names a record slot of the file: 0 and numbers above MaxRRN set their reason (01, 02).
bool slotExists(const MasterBlock *m, uint32_t rrn);
// Ends the task with A57A when the file is not of the organisation the operation serves.
void requireOrg(const MasterBlock *m, int32_t org, const char *condition, const char *diagnostic);

// A key in the server's layout: compacted into area when the index has string segments, else the key given.
constexpr size_t kKeyArea = 256;
jorv_key_t serverKey(const MasterBlock *m, const jorv_key_t *key, uint8_t (&area)[kKeyArea]);

// A record as it goes to the server, with the one field it may carry beside it (the varying field or a
// relative file's record number); filled in place, since rec.fields points into it.
struct Outgoing {
    jorv_record_t rec{};
    jorv_field_t field{};
    Outgoing() = default;
    Outgoing(const Outgoing &) = delete;
    Outgoing &operator=(const Outgoing &) = delete;
};
// The record of a write or rewrite of length bytes. Fixed format (and every relative file): RecordLength
// bytes, the caller's own when it gave as many (a longer record is cut), else a zero-padded copy in the
// span buffer (DamFS_SpanBuffer's code when there is none). Variable format: cut to RecordLength, its
// fixed part (null when nullFixed and the part is empty) and the varying field; a record shorter than the
// fixed part sets reason 09 and answers DAMFS_EILLOGIC. Nothing is sent.
uint32_t recordOf(DamFS_Handle *h, const void *record, uint32_t length, bool nullFixed, Outgoing *out);
// out becomes form 1 with the relative file's record-number field (length bytes at number) as its field.
void numberField(const MasterBlock *m, void *number, uint32_t length, Outgoing *out);

inline ASFBlock *asfOf(DamFS_Handle *h) {
    return h->ASFPtr.get();
}
inline MasterBlock *masterOf(DamFS_Handle *h) {
    return h->ASFPtr->MasterPtr.get();
}

} // namespace damfs
