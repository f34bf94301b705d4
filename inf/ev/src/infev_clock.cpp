// Monitoring clocks: timers in a task's system fields area (or in a work item), timed by the toolkit's clock
// or by the process's CPU times.
#include "inf/ev/src/infev_int.h"

#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"

namespace {

// 0, 2 for a type that is not a clock's, 3 when the CPU times cannot be read. The CPU clocks read the task's
// thread: its process runs one task, and the thread's clock leaves out the process's other threads (event
// responders, toolkit threads) while costing one call that does not walk them.
uint32_t readTime(uint32_t type, InfEV_Time *now) {
    if (type == INFEV_CLOCK_ELAPSED) {
        InfEV_Now(now);
        return 0;
    }
    if (type == INFEV_CLOCK_CPU)
        return SupOS_GetThreadCPUTime(&now->Seconds, &now->Microseconds) == 0 ? 0 : 3;
    if (type != INFEV_CLOCK_SYSTEM_CPU && type != INFEV_CLOCK_USER_CPU) return 2;
    SupOS_ResourceUsage u;
    if (SupOS_GetThreadCPUTimes(&u) != 0) return 3;
    now->Seconds = type == INFEV_CLOCK_USER_CPU ? u.UserSeconds : u.SystemSeconds;
    now->Microseconds = type == INFEV_CLOCK_USER_CPU ? u.UserMicroseconds : u.SystemMicroseconds;
    return 0;
}

} // namespace

bool InfEV_ReadClock(uint32_t type, InfEV_Time *now) {
    return readTime(type, now) == 0;
}

namespace {

uint32_t micros(const InfEV_Time &t) {
    return t.Seconds * 1000000u + t.Microseconds;
}

// Stops the timer at the reading now.
uint32_t stopAt(InfEV_Timer *timer, const InfEV_Time &now) {
    uint32_t result = 0;
    if (timer->Flags & INFEV_TIMER_RUNNING) {
        InfEV_Time d;
        InfEV_Subtract(now, timer->Start, &d);
        ++timer->Count;
        timer->Accumulated += micros(d);
    } else {
        timer->Flags |= INFEV_TIMER_STOPPED_IDLE;
        result = 1;
    }
    timer->Start = {0, 0};
    timer->Flags = uint16_t((timer->Flags & ~INFEV_TIMER_RUNNING) | INFEV_TIMER_STOPPED);
    return result;
}

uint32_t stopInternal(InfEV_Timer *timer) {
    InfEV_Time now;
    const uint32_t read = readTime(timer->Type, &now);
    return read != 0 ? read : stopAt(timer, now);
}

uint32_t startInternal(InfEV_Timer *timer, uint32_t type) {
    InfEV_Time now;
    const uint32_t read = readTime(type, &now);
    if (read != 0) return read;
    uint32_t result = 0;
    if (timer->Flags & INFEV_TIMER_RUNNING) {
        timer->Flags |= INFEV_TIMER_RESTARTED;
        const uint32_t stopped = stopInternal(timer);
        result = stopped == 0 ? 1 : (stopped == 2 ? 0 : stopped);
    }
    timer->Type = type;
    timer->Start = now;
    timer->Flags = uint16_t((timer->Flags & ~INFEV_TIMER_STOPPED) | INFEV_TIMER_RUNNING);
    return result;
}

void flagMisuse(TCA_Task *task) {
    if (InfEV_TaskArea *area = task == nullptr ? nullptr : InfEV_AreaOf(task))
        *InfEV_FieldAt<uint32_t>(area, INFEV_F_EXCEPTIONS) |= 0x1u;
}

} // namespace

void InfEV_Now(InfEV_Time *now) {
    drav_Time t;
    drav_GetTime(&t);
    now->Seconds = uint32_t(t.tv_sec);
    now->Microseconds = uint32_t(t.tv_usec);
}

void InfEV_Subtract(const InfEV_Time &end, const InfEV_Time &start, InfEV_Time *difference) {
    uint32_t seconds = end.Seconds - start.Seconds;
    int64_t us = int64_t(end.Microseconds) - int64_t(start.Microseconds);
    if (us < 0) {
        us += 1000000;
        --seconds;
    }
    difference->Seconds = seconds;
    difference->Microseconds = uint32_t(us);
}

bool InfEV_Usage(uint32_t parts, SupOS_ResourceUsage *usage) {
    return SupOS_GetUsage(parts, usage) == 0;
}

KOVA_EXPORT void KOVA_EMP_GetTime(InfEV_Time *time) {
    InfEV_Now(time);
}
KOVA_EXPORT void KOVA_EMP_SubtractTime(const InfEV_Time *end, const InfEV_Time *start,
                                       InfEV_Time *difference) {
    InfEV_Subtract(*end, *start, difference);
}

// Weak, as InfEV_StartClock.
KOVA_EXPORT __attribute__((weak)) void InfEV_StopClock(TCA_Task *task, InfEV_Timer *timer) {
    if (timer == nullptr || !(timer->Flags & INFEV_TIMER_RUNNING)) return;
    const uint32_t result = stopInternal(timer);
    if (result == 0) return;
    if (result == 1) {
        flagMisuse(task);
    } else if (result == 2) {
        SUPER_ABEND_TASK("timer->Type is a clock type", INFEV_COMPONENT, 10,
                         "InfEV_StopClock: Invalid clock type %d", int(timer->Type));
    } else if (result == 3) {
        if (task != nullptr) InfEV_DisableMonitoring(task, 0, INFEV_MSG_NO_USAGE, 11);
    } else {
        SUPER_ABEND_TASK("result is 0-3", INFEV_COMPONENT, 12, "InfEV_StopClock: Unexpected return code %d",
                         int(result));
    }
}

// Weak so that a test of a caller can record the calls.
KOVA_EXPORT __attribute__((weak)) void InfEV_StartClock(TCA_Task *task, InfEV_Timer *timer) {
    if (timer == nullptr) return; // the task's area went
    if (timer->Flags & INFEV_TIMER_RUNNING) {
        InfEV_StopClock(task, timer);
        flagMisuse(task);
    }
    const uint32_t type = timer->Type;
    if (type != INFEV_CLOCK_ELAPSED && type != INFEV_CLOCK_SYSTEM_CPU && type != INFEV_CLOCK_USER_CPU &&
        type != INFEV_CLOCK_CPU)
        SUPER_ABEND_TASK("type is a clock type", INFEV_COMPONENT, 13,
                         "InfEV_StartClock: Invalid clock type %d", int(type));
    const uint32_t result = startInternal(timer, type);
    if (result != 0)
        SUPER_ABEND_TASK("result == 0", INFEV_COMPONENT, 14, "InfEV_StartClock: Unexpected return code %d",
                         int(result));
}

void InfEV_WriteClockStop(InfEV_Timer *timer, const InfEV_Time &time) {
    if (!(timer->Flags & INFEV_TIMER_RUNNING)) return;
    InfEV_Time d;
    InfEV_Subtract(time, timer->Start, &d);
    timer->Accumulated += micros(d);
    ++timer->Count;
    timer->Flags = uint16_t((timer->Flags & ~INFEV_TIMER_RUNNING) | INFEV_TIMER_STOPPED | INFEV_TIMER_PAUSED);
}

void InfEV_WriteClockStart(InfEV_Timer *timer, const InfEV_Time &time) {
    if (!(timer->Flags & INFEV_TIMER_PAUSED)) return;
    timer->Start = time;
    timer->Flags =
        uint16_t((timer->Flags & ~(INFEV_TIMER_STOPPED | INFEV_TIMER_PAUSED)) | INFEV_TIMER_RUNNING);
}

KOVA_EXPORT InfEV_Timer *InfEV_FieldTimer(TCA_Task *task, uint32_t id) {
    InfEV_TaskArea *area = InfEV_AreaOf(task);
    const InfEV_FieldRow *row = InfEV_FieldRowOf(id);
    if (area == nullptr || row == nullptr || InfEV_RowType(*row) != INFEV_TYPE_CLOCK) return nullptr;
    return reinterpret_cast<InfEV_Timer *>(area->Fields + row->Offset);
}

namespace {

// The readings of the region clocks' stop at a successful RETURN or XCTL, which region code alone follows up
// to the program call's return: the restart there goes on from them, and the thread's CPU clock (a system
// call) is read once at that point, not twice. Any other start or stop of the pair forgets them.
// Valid while Area is set; the initial-exec model keeps the look-up, made at every start and stop, a load.
struct KeptReadings {
    const InfEV_TaskArea *Area = nullptr;
    bool Elapsed = false, Cpu = false;
    InfEV_Time ElapsedAt{}, CpuAt{};
};
thread_local constinit KeptReadings kept __attribute__((tls_model("initial-exec"))) = {};

// Stops a running region clock; its reading into *at when at is not null: false when it did not run.
bool stopRegionClock(TCA_Task *task, InfEV_Timer *timer, InfEV_Time *at) {
    if (!(timer->Flags & INFEV_TIMER_RUNNING)) return false;
    if (at == nullptr) {
        InfEV_StopClock(task, timer);
        return false;
    }
    if (readTime(timer->Type, at) != 0) {
        InfEV_StopClock(task, timer); // its own failure path
        return false;
    }
    stopAt(timer, *at);
    return true;
}

static_assert(InfEV_RowClock(*InfEV_FieldRowOf(INFEV_F_REGION_TIME)) == INFEV_CLOCK_ELAPSED &&
              InfEV_RowClock(*InfEV_FieldRowOf(INFEV_F_REGION_CPU)) == INFEV_CLOCK_CPU);

// Reads the region clocks' two sources when both timers are of their table's types and neither runs
// (starting) or both run (stopping): false otherwise, or when the CPU clock cannot be read, and the pair
// then goes through the clocks' own entry points, with their checks and failure handling.
bool readPair(const InfEV_Timer *elapsed, const InfEV_Timer *cpu, bool running, InfEV_Time *e,
              InfEV_Time *c) {
    if (elapsed->Type != INFEV_CLOCK_ELAPSED || cpu->Type != INFEV_CLOCK_CPU) return false;
    if (((elapsed->Flags & INFEV_TIMER_RUNNING) != 0) != running ||
        ((cpu->Flags & INFEV_TIMER_RUNNING) != 0) != running)
        return false;
    InfEV_Now(e);
    return SupOS_GetThreadCPUTime(&c->Seconds, &c->Microseconds) == 0;
}

void startAt(InfEV_Timer *timer, const InfEV_Time &at) {
    timer->Start = at;
    timer->Flags = uint16_t((timer->Flags & ~INFEV_TIMER_STOPPED) | INFEV_TIMER_RUNNING);
}

// Starts a region clock at a kept reading, or at a reading of its own when none is kept.
void startRegionClock(TCA_Task *task, InfEV_Timer *timer, bool haveReading, const InfEV_Time &at) {
    if (!haveReading || (timer->Flags & INFEV_TIMER_RUNNING)) {
        InfEV_StartClock(task, timer);
        return;
    }
    startAt(timer, at);
}

} // namespace

void InfEV_ForgetKeptReadings(void) {
    kept.Area = nullptr;
}

KOVA_EXPORT void InfEV_RegionClocks(TCA_Task *task, int32_t mode) {
    InfEV_TaskArea *area = InfEV_AreaOf(task);
    const bool own = kept.Area != nullptr && kept.Area == area;
    kept.Area = nullptr;
    if (area == nullptr) return;
    InfEV_Timer *elapsed = InfEV_FieldAt<InfEV_Timer>(area, INFEV_F_REGION_TIME);
    InfEV_Timer *cpu = InfEV_FieldAt<InfEV_Timer>(area, INFEV_F_REGION_CPU);
    InfEV_Time e, c;
    switch (mode) {
    case INFEV_REGION_START:
        if (readPair(elapsed, cpu, false, &e, &c)) {
            startAt(elapsed, e);
            startAt(cpu, c);
            break;
        }
        InfEV_StartClock(task, elapsed);
        InfEV_StartClock(task, cpu);
        break;
    case INFEV_REGION_RESTART:
        startRegionClock(task, elapsed, own && kept.Elapsed, kept.ElapsedAt);
        startRegionClock(task, cpu, own && kept.Cpu, kept.CpuAt);
        break;
    case INFEV_REGION_STOP_KEPT:
        kept.Elapsed = stopRegionClock(task, elapsed, &kept.ElapsedAt);
        kept.Cpu = stopRegionClock(task, cpu, &kept.CpuAt);
        // A stop that disabled monitoring (the CPU clock unreadable) keeps nothing.
        if (InfEV_AreaOf(task) == area && area->State != 0) kept.Area = area;
        break;
    default:
        if (readPair(elapsed, cpu, true, &e, &c)) {
            stopAt(elapsed, e);
            stopAt(cpu, c);
            break;
        }
        InfEV_StopClock(task, elapsed);
        InfEV_StopClock(task, cpu);
        break;
    }
}
