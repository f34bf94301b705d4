// What the SNA listener's threads share: the schedule and reject queues of attaches, the listen thread's
// wake-up of the main thread, the throttle of repeated messages and the guard around every thread.
#include "com/sn/comsn_listn.h"
#include "com/sn/src/comsn_int.h"

#include "platform/dce/dce.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"
#include "sup/os/supos_signal.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Attaches pass between the listener's threads as heap elements on two first-in, first-out queues,
// and one wake-up record carries a code to the thread that sleeps on it. The thread that gets an
// element owns it and must destroy it. A queue has to go through ComSN_InitQueue before its first
// use, since adding and getting lock its mutex at once. The throttle decides when a repeated code
// is logged again and slows a failing caller. A thread body run by ComSN_GuardThread halts the
// region if it raises an exception.
ComSN_Queue_t scheduleQueue, rejectQueue;

struct {
    drav_Mutex Mutex;
    drav_Cond Cond;
    bool Ready = false;
    uint32_t Flag = 0;
    uint32_t Code = COMSN_ECONFIG;
} wake;

void wakeInit() {
    if (wake.Ready) return;
    drav_MutexInit(&wake.Mutex);
    drav_CondInit(&wake.Cond);
    wake.Ready = true;
}

void throttleInit(SupOS_SNAMsgLog_t *t, uint32_t pause, uint32_t first, uint32_t cap) {
    drav_MutexInit(&t->Mutex);
    t->PauseSeconds = pause;
    t->First = t->Interval = first;
    t->Cap = cap;
    t->Count = t->LastCode = 0;
}

} // namespace

KOVA_EXPORT uint32_t ComSN_InitQueue(ComSN_Queue_t *Queue) {
    drav_MutexInit(&Queue->Mutex);
    drav_CondInit(&Queue->Cond);
    Queue->Head = Queue->Tail = nullptr;
    return 0;
}

KOVA_EXPORT uint32_t ComSN_AddToQueue(ComSN_Queue_t *Queue, ComSN_SchedElem_t *Element) {
    drav_MutexLock(&Queue->Mutex);
    Element->Next = nullptr;
    // An empty queue has both ends null, so a null Tail means the new element is the Head as well.
    if (Queue->Tail == nullptr)
        Queue->Head = Element;
    else
        Queue->Tail->Next = Element;
    Queue->Tail = Element;
    drav_CondSignal(&Queue->Cond);
    drav_MutexUnlock(&Queue->Mutex);
    return 0;
}

KOVA_EXPORT uint32_t ComSN_GetFromQueue(ComSN_Queue_t *Queue, ComSN_SchedElem_t **Element) {
    drav_MutexLock(&Queue->Mutex);
    // Waits without a time limit; Head is tested again after each wake-up, because a condition
    // wait may end early or another thread may have taken the element.
    while (Queue->Head == nullptr)
        drav_CondWait(&Queue->Cond, &Queue->Mutex);
    *Element = Queue->Head;
    Queue->Head = Queue->Head->Next;
    if (Queue->Head == nullptr) Queue->Tail = nullptr;
    drav_MutexUnlock(&Queue->Mutex);
    return 0;
}

KOVA_EXPORT ComSN_SchedElem_t *ComSN_QueueElementCreate(const ComSN_AttachData_t *Attach,
                                                        const char *PartnerName, uint32_t DataLength,
                                                        const void *Data) {
    if (DataLength >= 65536) return nullptr;
    // The data lies straight behind the element in the same allocation, at e + 1, so one free
    // releases both; with a DataLength of 0, Data is not read.
    auto *e = static_cast<ComSN_SchedElem_t *>(std::calloc(1, sizeof(ComSN_SchedElem_t) + DataLength));
    if (e == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV063013E, 24);
        return nullptr;
    }
    e->Attach = *Attach;
    std::snprintf(e->PartnerName, sizeof e->PartnerName, "%s", PartnerName != nullptr ? PartnerName : "");
    e->DataLength = DataLength;
    if (DataLength != 0) std::memcpy(e + 1, Data, DataLength);
    return e;
}

KOVA_EXPORT uint32_t ComSN_QueueElementDestroy(ComSN_SchedElem_t *Element) {
    std::free(Element);
    return 0;
}

KOVA_EXPORT ComSN_Queue_t *ComSN_ScheduleQueue(void) {
    return &scheduleQueue;
}

KOVA_EXPORT ComSN_Queue_t *ComSN_RejectQueue(void) {
    return &rejectQueue;
}

KOVA_EXPORT void ComSN_WakeUp(uint32_t Code) {
    wakeInit();
    drav_MutexLock(&wake.Mutex);
    wake.Flag = 1;
    wake.Code = Code;
    drav_CondSignal(&wake.Cond);
    drav_MutexUnlock(&wake.Mutex);
}

KOVA_EXPORT uint32_t ComSN_Sleep(void) {
    wakeInit();
    drav_MutexLock(&wake.Mutex);
    // The flag stays set, so a wake-up that comes before the sleep is not lost, and a later sleep
    // returns at once with the latest code.
    while (wake.Flag == 0)
        drav_CondWait(&wake.Cond, &wake.Mutex);
    const uint32_t code = wake.Code;
    drav_MutexUnlock(&wake.Mutex);
    return code;
}

KOVA_EXPORT void SupOS_SNAMsgLogInitSingle(SupOS_SNAMsgLog_t *Throttle) {
    throttleInit(Throttle, 10, 12, 6840);
}

KOVA_EXPORT void SupOS_SNAMsgLogInitMulti(SupOS_SNAMsgLog_t *Throttle) {
    // Paced like the single settings: 120 pauses of 1 second match 12 of 10 seconds, and both caps
    // come to 68400 seconds.
    throttleInit(Throttle, 1, 120, 68400);
}

KOVA_EXPORT int32_t SupOS_SNAMsgLog(SupOS_SNAMsgLog_t *Throttle, uint32_t Code) {
    drav_MutexLock(&Throttle->Mutex);
    if (Code != Throttle->LastCode) {
        Throttle->Count = 0;
        Throttle->LastCode = Code;
        Throttle->Interval = Throttle->First;
    }
    int32_t now = 0;
    // With the single settings a repeating non-zero code is logged at call 1; call 12 sets Count
    // to 0 and Interval to 24, so the next logs are at calls 13 and 37. Code 0 goes back to 1
    // instead, and is not logged again until another code has come between.
    if (++Throttle->Count == 1) {
        now = 1;
    } else if (Throttle->Count == Throttle->Interval) {
        Throttle->Count = Code == 0 ? 1 : 0;
        Throttle->Interval = Throttle->Interval * 2 > Throttle->Cap ? Throttle->Cap : Throttle->Interval * 2;
    }
    const uint32_t pause = Throttle->PauseSeconds;
    drav_MutexUnlock(&Throttle->Mutex);
    // Sleeps after the unlock, so threads that share the throttle do not wait for one another's
    // pause.
    if (Code != 0) sleep(pause);
    return now;
}

bool ComSN_Guarded(void (*Body)(void *), void *Argument, char *Name, size_t Size) {
    volatile bool raised = false;
    SupOS_InstallSignalConverter();
    TRY {
        Body(Argument);
    }
    // A cancellation is passed on, so it is not reported as a failure of the thread.
    CATCH(pthread_cancel_e) {
        RERAISE;
    }
    CATCH_ALL {
        std::snprintf(Name, Size, "%s", SupPR_ExceptionToString(THIS_CATCH));
        raised = true;
    }
    ENDTRY
    return raised;
}

void ComSN_HaltForException(const char *Routine, int32_t Line, uint32_t Site, const char *Name) {
    const ComSN_Config_t *config = ComSN_ProcessConfig();
    const SupER_AbendCode code = SupER_StrToAb("U6301", 0);
    SupER_StoreAbend(code);
    SupER_FormatDiag("Exception (%s) in %s", Name, Routine);
    SupER_StoreSymptom(Routine, KOVA_SERVICE_LEVEL, Line, kova::msg::QMV063008E, Site, SUPER_SOURCE_ASSERT, 0,
                       code, SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV063008E, Site, Name,
              config != nullptr ? config->ListenerName : "");
    SupER_Halt(SUPER_HALT_REGION);
}

KOVA_EXPORT void ComSN_GuardThread(const char *Routine, uint32_t ExitCode, void (*Body)(void *),
                                   void *Argument) {
    char name[64] = "";
    // A normal return of Body leads to the exit with ExitCode; the exception's name is cut to 63
    // characters.
    if (ComSN_Guarded(Body, Argument, name, sizeof name)) ComSN_HaltForException(Routine, __LINE__, 16, name);
    SupOS_Exit(int32_t(ExitCode));
}
