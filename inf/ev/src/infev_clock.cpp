// Monitoring clocks: timers in a task's system fields area (or in a work item), timed by the toolkit's clock
// or by the process's CPU times.
#include "inf/ev/src/infev_int.h"

#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"

namespace {

// 0, 2 for a type that is not a clock's, 3 when the CPU times cannot be read.
uint32_t readTime(uint32_t type, InfEV_Time *now) {
    if (type == INFEV_CLOCK_ELAPSED) {
        InfEV_Now(now);
        return 0;
    }
    if (type != INFEV_CLOCK_CPU && type != INFEV_CLOCK_SYSTEM_CPU && type != INFEV_CLOCK_USER_CPU) return 2;
    SupOS_ResourceUsage u;
    if (SupOS_GetProcessCPUTimes(&u) != 0) return 3;
    now->Seconds = 0;
    now->Microseconds = 0;
    if (type != INFEV_CLOCK_SYSTEM_CPU) {
        now->Seconds += u.UserSeconds;
        now->Microseconds += u.UserMicroseconds;
    }
    if (type != INFEV_CLOCK_USER_CPU) {
        now->Seconds += u.SystemSeconds;
        now->Microseconds += u.SystemMicroseconds;
    }
    return 0;
}

uint32_t micros(const InfEV_Time &t) {
    return t.Seconds * 1000000u + t.Microseconds;
}

uint32_t stopInternal(InfEV_Timer *timer) {
    InfEV_Time now;
    const uint32_t read = readTime(timer->Type, &now);
    if (read != 0) return read;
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

// The field of each of the landed clock ids (0: a clock without a field).
const uint32_t kClockFields[] = {0,
                                 INFEV_F_SPACE_WAIT,
                                 INFEV_F_PURGE,
                                 INFEV_F_REGION_TIME,
                                 INFEV_F_REGION_CPU,
                                 INFEV_F_SUSPEND,
                                 INFEV_F_DATA_STORE,
                                 INFEV_F_FILE_CLOCK,
                                 INFEV_F_TD_CLOCK,
                                 INFEV_F_JOURNAL_CLOCK,
                                 INFEV_F_SPACE_WAIT};

InfEV_Timer *timerOf(TCA_Task *task, uint32_t clock) {
    if (clock >= sizeof kClockFields / sizeof kClockFields[0] || kClockFields[clock] == 0) return nullptr;
    InfEV_TaskArea *area = InfEV_AreaOf(task);
    return area == nullptr || area->State == 0 ? nullptr
                                               : InfEV_FieldAt<InfEV_Timer>(area, kClockFields[clock]);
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

bool InfEV_Usage(SupOS_ResourceUsage *usage) {
    return SupOS_GetSystemInfo(SUPOS_SYSINFO_SELF, usage) == 0;
}

KOVA_EXPORT void KOVA_EMP_GetTime(InfEV_Time *time) {
    InfEV_Now(time);
}
KOVA_EXPORT void KOVA_EMP_SubtractTime(const InfEV_Time *end, const InfEV_Time *start,
                                       InfEV_Time *difference) {
    InfEV_Subtract(*end, *start, difference);
}

KOVA_EXPORT void InfEV_StopTimer(TCA_Task *task, InfEV_Timer *timer) {
    if (!(timer->Flags & INFEV_TIMER_RUNNING)) return;
    const uint32_t result = stopInternal(timer);
    if (result == 0) return;
    if (result == 1) {
        flagMisuse(task);
    } else if (result == 2) {
        SUPER_ABEND_TASK("FALSE", INFEV_COMPONENT, 10, "InfEV_StopClock: Invalid clock type %d",
                         int(timer->Type));
    } else if (result == 3) {
        if (task != nullptr) InfEV_DisableMonitoring(task, 0, INFEV_MSG_NO_USAGE, 11);
    } else {
        SUPER_ABEND_TASK("FALSE", INFEV_COMPONENT, 12, "InfEV_StopClock: Unexpected return code %d",
                         int(result));
    }
}

KOVA_EXPORT void InfEV_StartTimer(TCA_Task *task, InfEV_Timer *timer) {
    if (timer->Flags & INFEV_TIMER_RUNNING) {
        InfEV_StopTimer(task, timer);
        flagMisuse(task);
    }
    const uint32_t type = timer->Type;
    if (type != INFEV_CLOCK_ELAPSED && type != INFEV_CLOCK_SYSTEM_CPU && type != INFEV_CLOCK_USER_CPU &&
        type != INFEV_CLOCK_CPU)
        SUPER_ABEND_TASK("FALSE", INFEV_COMPONENT, 13, "InfEV_StartClock: Invalid clock type %d", int(type));
    const uint32_t result = startInternal(timer, type);
    if (result != 0)
        SUPER_ABEND_TASK("FALSE", INFEV_COMPONENT, 14, "InfEV_StartClock: Unexpected return code %d",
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

// The landed clock ids: each names a timer of the task's area. Weak so that a test of a caller can record
// the calls.
KOVA_EXPORT __attribute__((weak)) void InfEV_StartClock(TCA_Task *task, uint32_t clock) {
    if (InfEV_Timer *timer = timerOf(task, clock)) InfEV_StartTimer(task, timer);
}
KOVA_EXPORT __attribute__((weak)) void InfEV_StopClock(TCA_Task *task, uint32_t clock) {
    if (InfEV_Timer *timer = timerOf(task, clock)) InfEV_StopTimer(task, timer);
}
