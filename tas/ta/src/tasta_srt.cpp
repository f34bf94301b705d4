// The signal responder: one thread per region process with a mailbox; thread message 1024 + n runs the
// handler of signal n from the process's signal table, with region memory attached. The operator's OS
// signals are blocked in every thread and read from a signalfd by a helper thread, which posts them to the
// responder's mailbox as the region's signals 1, 15, 32 and 25.
#include "tas/ta/tasta_event.h"

#include "inf/tr/inftr.h"
#include "inf/tr/inftr_master.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"
#include "sup/os/supos_service.h"
#include "sup/os/supos_signal.h"
#include "sup/os/supos_threadmsg.h"
#include "sup/pr/suppr_exc.h"
#include "tas/ta/src/tasta_responder.h"

#include <atomic>
#include <cerrno>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// The start-up handshake with TasTA_StartSignalResponder: 1 once the responder can receive, -1 when not.
std::atomic<int32_t> started{0};

// The helper that turns the operator's signals into messages to the responder at thread srt.
void readOperatorSignals(void *srt) {
    const uint32_t target = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(srt));
    const int fd = SupOS_OperatorSignalFd();
    if (fd < 0) {
        SupER_ServiceLog("The signal responder cannot read the operator's signals (error %d)\n", errno);
        return;
    }
    for (;;) {
        signalfd_siginfo info;
        const ssize_t n = read(fd, &info, sizeof info);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n != static_cast<ssize_t>(sizeof info)) break;
        const int32_t signal = SupOS_OperatorSignalNumber(static_cast<int32_t>(info.ssi_signo));
        if (signal != 0) SupOS_ThreadMsgPost(target, TASTA_SIGNAL_MESSAGE_BASE + signal, 0, 0, nullptr);
    }
    close(fd);
}

// Calls the handler of the first row for signal; nothing when no row has it.
void runHandler(const TasTA_SignalRow *rows, int32_t signal) {
    for (const TasTA_SignalRow *r = rows; r != nullptr && r->Signal != 0; ++r) {
        if (r->Signal != signal) continue;
        if (auto *handler = KovaFT_As<void(int32_t)>(r->Handler)) handler(signal);
        return;
    }
}

// clang-format off
void serve(TCA *tca, const TasTA_SignalRow *rows) {
    TRY
        for (;;) {
            SupOS_ThreadMessage message;
            if (SupOS_ThreadMsgGet(&message, nullptr) != 0) {
                const drav_Time pause = {1, 0};
                drav_ThreadSleep(&pause);
                continue;
            }
            const int32_t signal = static_cast<int32_t>(message.Message) - TASTA_SIGNAL_MESSAGE_BASE;
            const TasTA_Hold hold = TasTA_AttachForPass();
            runHandler(rows, signal);
            TasTA_DetachAfterPass(hold);
        }
    CATCH_ALL
        TasTA_ResponderLoopFailed(tca, THIS_CATCH, __func__, __LINE__, 110, "Exception in Signal Responder Thread");
    ENDTRY
}

bool isListener(int32_t type) {
    return type == SUPPR_PROCESSTYPE_IPLISTN || type == SUPPR_PROCESSTYPE_SNALISTN || type == SUPPR_PROCESSTYPE_NPL ||
           type == SUPPR_PROCESSTYPE_LU0LISTN || type == SUPPR_PROCESSTYPE_CBLISTN;
}

// The outer handler's choice by process type: a server ends itself through event 4; a listener's task
// fails; any other process takes the region down.
void failed(TCA *tca, EXCEPTION *e) {
    const int32_t type = tca->ProcessType;
    if (type == SUPPR_PROCESSTYPE_APPSERV || type == SUPPR_PROCESSTYPE_RECSERV) {
        SupPR_PostEventByTCA(tca, static_cast<uint32_t>(type), SUPPR_EVENT_TERMINATE_SERVER, 0);
        return;
    }
    TasTA_ReportException("TasTA_SRT", __LINE__, "U1401", e, 111, "Exception detected in SRT");
    if (!isListener(type)) {
        SupER_Halt(SUPER_HALT_REGION);
        return;
    }
    TRY
        SupER_Halt(SUPER_HALT_TASK);
    CATCH_ALL
        // The task's failure ends this thread; the process goes on as the listener decides.
    ENDTRY
}
// clang-format on

} // namespace

// clang-format off
void TasTA_SRT(void *arg) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%p)", arg);
    SupOS_InstallSignalConverter(); // synchronous faults of this thread become exceptions in it
    TCA *tca = TasTA_MyTCA();
    const TasTA_SignalRow *rows = static_cast<const TasTA_SignalRow *>(arg);
    int32_t error = 0;
    if (SupOS_ThreadMsgCreate(&error) != 0) {
        SupER_ServiceLog("Signal responder cannot open its mailbox (error %d)\n", static_cast<int>(error));
        started.store(-1);
        started.notify_all();
        INFTR_RETURN_VOID();
    }
    const drav_Thread self = drav_ThreadSelf();
    __atomic_store_n(&tca->SRTThreadId, self, __ATOMIC_RELEASE);
    if (tca->ProcessType == SUPPR_PROCESSTYPE_MAINKOVA) SupOS_ExportThreadID();
    drav_Thread reader = 0;
    if (drav_ThreadCreate(readOperatorSignals, reinterpret_cast<void *>(uintptr_t(self)), 0, 0, &reader) != DRAV_OK)
        SupER_ServiceLog("The signal responder cannot start its signal reader\n");
    started.store(1);
    started.notify_all();
    TRY
        serve(tca, rows);
    CATCH_ALL
        TasTA_ExitIfCancelledByPurge(tca, THIS_CATCH);
        failed(tca, THIS_CATCH);
    ENDTRY
    SupOS_ThreadMsgDestroy();
    InfTR_ProcessTerminate();
    SupOS_SetNoAbort();
    SupOS_Exit(0);
}
// clang-format on

uint32_t TasTA_StartSignalResponder(const TasTA_SignalRow *rows) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%p)", static_cast<const void *>(rows));
    started.store(0);
    drav_Thread thread = 0;
    if (drav_ThreadCreate(TasTA_SRT, const_cast<TasTA_SignalRow *>(rows), 0, 0, &thread) != DRAV_OK)
        INFTR_RETURN_RC(TASTA_THREAD_FAILED);
    started.wait(0); // woken at once: a sleep between looks cost each process's start up to a millisecond
    INFTR_RETURN_RC(started.load() == 1 ? 0u : uint32_t(TASTA_THREAD_FAILED));
}
