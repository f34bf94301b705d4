// The three monitoring clocks of a work item: the schedule clock runs from the item's scheduling, the
// server-wait clock while it is queued for a server, the class-wait clock while its class is at its maximum;
// a server's take stops all three, and the task started for the item copies them into its monitoring area.
#include "kon/ts/src/conts_int.h"

#include "inf/ev/infev.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>
#include <initializer_list>

namespace conts {

namespace {
InfEV_Timer *timer(ConTS_Clock *clock) {
    return reinterpret_cast<InfEV_Timer *>(clock);
}
} // namespace

void startClock(ConTS_Clock *clock) {
    InfEV_Timer *t = timer(clock);
    t->Type = INFEV_CLOCK_ELAPSED;
    InfEV_StartClock(nullptr, t);
}

void stopClocks(WI *item) {
    for (ConTS_Clock *c : {&item->ScheduleClock, &item->ServerWaitClock, &item->ClassWaitClock})
        InfEV_StopClock(nullptr, timer(c));
}

} // namespace conts

namespace {
void copyClocks(const WI *item, void *systemFields) {
    const struct {
        uint32_t field;
        const ConTS_Clock *clock;
    } copies[] = {{INFEV_F_SCHEDULE_CLOCK, &item->ScheduleClock},
                  {INFEV_F_SERVER_WAIT_CLOCK, &item->ServerWaitClock},
                  {INFEV_F_CLASS_WAIT_CLOCK, &item->ClassWaitClock}};
    for (const auto &c : copies)
        std::memcpy(static_cast<uint8_t *>(systemFields) + InfEV_FieldRowOf(c.field)->Offset, c.clock,
                    sizeof(ConTS_Clock));
}
} // namespace

KOVA_EXPORT void ConTS_GetSchMonitorTime(uint32_t TaskNumber, void *SystemFields) {
    using namespace conts;
    if (SystemFields == nullptr) return;
    // A server's own item, named in its area by its take (which stopped the clocks, in this thread) up to its
    // finish, is read without the queue's lock: nothing writes its clocks after the take.
    const TCA *tca = TasTA_TheTCA;
    if (const WI *own = tca == nullptr ? nullptr : static_cast<const WI *>(tca->Perm.Control.WorkItem.get());
        own != nullptr && own->TaskNumber == TaskNumber) {
        copyClocks(own, SystemFields);
        return;
    }
    TSRCA *ts = section();
    SupPR_MutexHold queue(&ts->QueueMutex);
    for (ConTS_Link *l = ts->RunQ.Next; l != &ts->RunQ; l = l->Next) {
        const WI *item = itemOf(l);
        if (item->TaskNumber != TaskNumber) continue;
        copyClocks(item, SystemFields);
        return;
    }
}
