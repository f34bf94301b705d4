// What the scheduler's sources share: the section, the region definition's scheduling values and the
// dispatch helpers that run with QueueMutex held.
#pragma once

#include "kon/co/conco.h"
#include "kon/ts/conts.h"
#include "reg/re/regre.h"
#include "sup/pr/suppr_cond.h"

#include <vector>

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
// The entry of the server that began waiting last and has no item handed (serverId: that server's only,
// 0: any), or null. QueueMutex held.
ASE *idleServer(uint32_t serverId);
// Hands item to entry (QueueMutex held); gives the entry's waiter, to wake once the lock is given up.
SupPR_EventElement *handTo(WI *item, ASE *entry);
// Hands item to the server that began waiting last and has none: true with queue (the hold of QueueMutex)
// given back, false with it still held.
bool taskToServer(WI *item, SupPR_MutexHold &queue);

// Work kept for one server (conts_kept.cpp). A new item scheduled on this thread while keptFor is not 0
// goes to that server when it waits idle, else waits for it in WaitQ (its ServerId names it, and no other
// server takes it) until the scheduler lets it go. Gives queue back.
extern thread_local uint32_t keptFor;
void keep(WI *item, uint32_t serverId, SupPR_MutexHold &queue);
// The server an item waits for took it: the wait of the scheduler that kept it (in this process) ends.
void keptTaken();
// Items kept and let go: the idle servers they were handed to, and whether any stays queued for a server
// the application manager may start. complete() once QueueMutex is given up.
struct Released {
    std::vector<SupPR_EventElement *> Woken;
    bool Queued = false;
    void complete();
};
// Lets go (QueueMutex held) the items kept for serverId, or only item `only` when not null: each goes to
// an idle server when its class allows, or waits for any server.
Released releaseKept(uint32_t serverId, const WI *only);
// Puts an item that lost its server back: queued at its class maximum, else to an idle server, else queued.
// Gives queue (the hold of QueueMutex) back.
void dispatchAgain(WI *item, SupPR_MutexHold &queue);

} // namespace conts
