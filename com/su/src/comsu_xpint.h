// What the transport's sources share: the anchor of the region, this process's id and anchor, the choice of
// a caller's queues, the checks every call makes, and the wait slice after which a waiter asks whether the
// process on the other side of its session still lives.
#pragma once

#include "com/su/comsu.h"
#include "sup/os/supos_sysinfo.h"

#include <cstdint>

namespace comsu_xp {

// A waiter wakes at least this often to look for a dead partner (seconds, as region conditions count).
constexpr int32_t WAIT_SLICE = 1;

ComSU_XData_t *xdata();
// The anchor of listener pid: this process's own (made when missing) or another's (the region halts when
// that process has none).
ComSU_XPListenerAnchor_t *anchorOf(uint32_t pid);
// This process's anchor when it has made one, else null.
ComSU_XPListenerAnchor_t *ownAnchorIfAny();

inline bool isOpener(const ComSU_XPICB_t *icb, uint32_t pid) {
    return icb->OpenerPid == pid;
}
inline ComSU_XPQueue_t &sendQueue(ComSU_XPICB_t *icb, uint32_t pid) {
    return isOpener(icb, pid) ? icb->A : icb->B;
}
inline ComSU_XPQueue_t &recvQueue(ComSU_XPICB_t *icb, uint32_t pid) {
    return isOpener(icb, pid) ? icb->B : icb->A;
}
inline SupPR_Cond &condOf(ComSU_XPICB_t *icb, const ComSU_XPQueue_t &q) {
    return &q == &icb->A ? icb->CondA : icb->CondB;
}
// The handle still names a live session (caller holds the ICB's mutex for a decision that counts).
inline bool live(const ComSU_XPICB_t *icb, uint32_t serial) {
    return icb != nullptr && icb->Key.Serial == serial && serial != 0 && icb->ClosePending == 0;
}
// The process on the other side of the session from pid: the listener for the opener (or the adopting
// server when the listener opened it itself), the opener for everybody else. 0 when none is known.
uint32_t peerOf(const ComSU_XPICB_t *icb, uint32_t listenerPid, uint32_t pid);
// Whether process pid has ended (a zombie counts as ended); 0 never has.
bool ended(uint32_t pid);

// With the ICB's mutex held, the ICB off its tree: serial 0, readers woken, queued buffers freed, the cell
// back to the pool unless a thread still waits on it (then close pending). Releases the mutex.
void clearAndFree(ComSU_XPICB_t *icb);
// With the ICB's mutex held, the conversation's last buffer taken by the session's opener: true when the
// session stays open for the next conversation (its anchor keeps fewer than KEPT_MOST), its far end then no
// longer the last conversation's server.
bool keepOpen(ComSU_XPICB_t *icb);
// With the ICB's mutex held: the session is no longer kept (readied or closing).
void unkeep(ComSU_XPICB_t *icb);
// With the ICB's mutex held by a thread that is no longer counted on it: frees a close-pending session that
// nobody else is counted on, else just releases the mutex.
void leaveClosed(ComSU_XPICB_t *icb);
// Closes icb as ComSU_XPClose does, for a caller holding nothing (stale serials give COMSU_XP_EINVALID).
uint32_t close(ComSU_XPICB_t *icb, uint32_t serial, uint32_t listenerPid);
// The wait-any taker's step: with the ICB's mutex held, the session leaves its chain and senders waiting for
// that are woken.
void offChain(ComSU_XPICB_t *icb);
// With the ICB's mutex held: senders waiting for the taker look again (the session stays on its chain).
void wakeChainWaiters(ComSU_XPICB_t *icb);

// Transport buffers' heads.
ComSU_XPBufHead_t *headOf(void *buffer);
void setHolder(void *buffer, uint32_t pid);

} // namespace comsu_xp
