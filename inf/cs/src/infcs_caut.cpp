// CAUT: interval statistics when recording is on, end-of-day statistics whether or not, and the next run,
// counted from this run's own scheduled time so that a late start does not move the intervals.
#include "inf/cs/src/infcs_int.h"

#include "base/functoken.h"
#include "inf/st/infst.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

namespace {

using namespace infcs;

// Whether t lies in the interval (from, to] of a day.
bool within(uint32_t t, uint32_t from, uint32_t to) {
    return from < t && t <= to;
}

} // namespace

KOVA_EXPORT int32_t InfCS_CAUT(int32_t, char **) {
    InfCS_Control &c = area(65);
    SupPR_MutexLockFP(&c.Mutex);
    if (c.Skip != 0) {
        c.Skip = 0;
        SupPR_MutexUnlockFP(&c.Mutex);
        return 0;
    }
    const uint32_t now = timeOfDay(), last = seconds(c.LastRun), eod = seconds(c.EndOfDay);
    if (within(eod, last, now) || (now < last && !within(eod, now, last))) c.NextIsEndOfDay = 1;
    c.LastRun = timeOf(now);
    const bool endOfDay = c.NextIsEndOfDay != 0;
    if (c.Recording != 0 || endOfDay) {
        if (produceAll(INFST_OUTPUTTYPE_INTERVAL, endOfDay ? INFST_KIND_END_OF_DAY : INFST_KIND_INTERVAL) ==
            QMV_OK)
            c.LastReset = timeOf(now);
        else
            SupER_Log(SUPER_CSMT, endOfDay ? kova::msg::QMV053008E : kova::msg::QMV053009E, 40);
    }
    uint32_t next = 0, isEod = 0;
    const uint32_t delay = InfCS_NextRunFrom(timeOfDay(), endOfDay ? eod : seconds(c.Next), eod,
                                             seconds(c.Interval), &next, &isEod);
    c.Next = timeOf(next);
    c.NextIsEndOfDay = isEod;
    requestCAUT(delay);
    SupPR_MutexUnlockFP(&c.Mutex);
    return 0;
}

KOVA_FUNCTOKEN_FIXED(caut, TASTA_BUILTIN_TOKEN(8), InfCS_CAUT);
