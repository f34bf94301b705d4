// What the scheduler's sources share: the section, the region definition's scheduling values and the
// dispatch helpers that run with QueueMutex held.
#pragma once

#include "kon/co/conco.h"
#include "kon/ts/conts.h"
#include "reg/re/regre.h"
#include "sup/pr/suppr_cond.h"

namespace conts {

// A work item's monitoring clocks (conts_clocks.cpp): one started, or all three stopped at a server's take.
void startClock(ConTS_Clock *clock);
void stopClocks(WI *item);

inline TSRCA *section() {
    return reinterpret_cast<TSRCA *>(ConCO_RCAptr->TSRCA);
}
inline const RegRE_IEntry *regionDef() {
    return ConCO_RCAptr->Perm.RegionRecord.get();
}
inline uint32_t classMax(uint32_t tclass) {
    return tclass >= 1 && tclass <= 10 && regionDef() != nullptr ? regionDef()->ClassMaxTasks[tclass - 1] : 0;
}
inline uint32_t classLim(uint32_t tclass) {
    return tclass >= 1 && tclass <= 10 && regionDef() != nullptr ? regionDef()->ClassMaxTaskLim[tclass - 1]
                                                                 : 0;
}
inline uint32_t serverCount() {
    return ConCO_Control()->ServerCount;
}
// A condition is woken only when somebody waits on it.
inline void wakeIfWaiting(SupPR_Cond *cond) {
    if (cond->Chain.First) SupPR_DoCondWakeup(cond, 0, 0);
}
// The waiter of cond to wake once QueueMutex is given up (SupPR_CondWakeTaken), or null: a server or
// requester woken under QueueMutex would block on it at once.
inline SupPR_EventElement *takeWaiter(SupPR_Cond *cond) {
    return cond->Chain.First ? SupPR_TakeFromCondQueue(cond, 0) : nullptr;
}
inline void wakeTaken(SupPR_EventElement *waiter) {
    if (waiter != nullptr) SupPR_CondWakeTaken(waiter, 0);
}
inline WI *itemOf(ConTS_Link *link) {
    return reinterpret_cast<WI *>(link);
}
inline ASE *entryOf(ConTS_Link *link) {
    return reinterpret_cast<ASE *>(link);
}
inline bool queuesEmpty() {
    return ConTS_ListEmpty(&section()->RunQ) && ConTS_ListEmpty(&section()->WaitQ);
}

// 1 when a class (not 0) has ClassMaxTasks items running or queued.
bool isClassAtMax(uint32_t tclass);
// 1 when a class with a purge threshold has reached it; counts the refusal.
bool isClassAtLim(uint32_t tclass);
// Inserts item into WaitQ by descending priority, behind its equals, and counts it queued.
void addTaskToWaitQ(WI *item);
// Hands item to the server that began waiting last and has none: true with queue (the hold of QueueMutex)
// given back, false with it still held.
bool taskToServer(WI *item, SupPR_MutexHold &queue);
// Puts an item that lost its server back: queued at its class maximum, else to an idle server, else queued.
// Gives queue (the hold of QueueMutex) back.
void dispatchAgain(WI *item, SupPR_MutexHold &queue);

} // namespace conts
