// Signal dispatch for region threads. Dispositions are per process, so one dispatcher per signal asks the
// thread-local converter flag: converter threads turn the signal into a DCE exception raised in the thread,
// the others get the process-level handler (ordered end, exit code 99). Program checks stay with the DCE
// package's handlers; only the faults outside any TRY scope come here, through its unguarded-fault hook.
#include "sup/os/supos_signal.h"

#include "inf/tr/inftr.h"
#include "inf/tr/inftr_master.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"
#include "msg/msgids.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

thread_local bool converterInstalled = false;
std::atomic<bool> processHandlerInstalled{false};

// Shared by every converter thread, as the re-entry rule needs: a signal while one is being converted
// raises the saved object again.
EXCEPTION savedException;
volatile sig_atomic_t reentryMark = 0;

void (*previousFaultHook)(int, siginfo_t *, void *) = nullptr;

// SIGABRT, SIGINT and SIGTERM arrive here.
void dispatch(int sig) {
    if (converterInstalled) {
        SupOS_TurnSignalToException(sig); // raises, halts, ends the process, or returns for SIGTERM
        return;
    }
    if (processHandlerInstalled.load()) SupOS_SignalHandler(sig);
    std::signal(sig, SIG_DFL);
    raise(sig);
}

// A program check outside any TRY scope; the DCE package then takes the default action if this returns.
void unguardedFault(int sig, siginfo_t *info, void *context) {
    if (previousFaultHook != nullptr) previousFaultHook(sig, info, context);
    const int32_t recorded = SupOS_ProcessExit();
    if (converterInstalled && recorded != -1) _exit(recorded);
    if (processHandlerInstalled.load()) SupOS_SignalHandler(sig);
}

void installDispatcher(int sig) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = dispatch;
    // A converted signal leaves its handler by a raise, without sigreturn: keep it deliverable.
    sa.sa_flags = SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

std::once_flag dispatchOnce;
void installAll() {
    std::call_once(dispatchOnce, [] {
        dce_install_program_check_handlers();
        previousFaultHook = dce_unguarded_fault_hook;
        dce_unguarded_fault_hook = unguardedFault;
        for (int sig : {SIGABRT, SIGINT, SIGTERM})
            installDispatcher(sig);
    });
}

} // namespace

KOVA_EXPORT void SupOS_TurnSignalToException(int32_t signal) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(signal=%d)", signal);
    const int32_t recorded = SupOS_ProcessExit();
    if (recorded != -1) {
        SupER_ServiceLog("Exit called with ExitCode : %d", recorded);
        _exit(recorded);
    }
    if (reentryMark) {
        reentryMark = 0;
        SupER_ServiceLog("KOVA Signal Handler re-entered with signal: %d", signal);
        exc_raise(&savedException);
    }
    reentryMark = 1;
    if (signal == SIGTERM) {
        reentryMark = 0;
        INFTR_RETURN_VOID();
    }
    EXCEPTION *object = nullptr;
    switch (signal) {
    case SIGILL:
        object = &exc_illinstr_e;
        break;
    case SIGFPE:
        object = &exc_aritherr_e;
        break;
    case SIGSEGV:
        object = &exc_illaddr_e;
        break;
    case SIGABRT:
        object = &exc_SIGIOT_e;
        break;
    default:
        break;
    }
    if (object == nullptr)
        SUPER_FAIL("object != nullptr", KOVA_COMP_SUPOS, 22, "U5701", SUPER_HALT_REGION,
                   "Unable to convert signal %d to exception", signal);
    savedException = *object;
    reentryMark = 0;
    INFTR_EXIT_VOID();
    exc_raise(&savedException);
}

KOVA_EXPORT void SupOS_InstallSignalConverter(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    installAll();
    converterInstalled = true;
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void SupOS_SigInit(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    std::signal(SIGPIPE, SIG_IGN);
    processHandlerInstalled.store(true);
    installAll();
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void SupOS_SignalHandler(int32_t signal) {
    if (signal != SIGINT) {
        SupER_FormatDiag("Unexpected signal %d caught", signal);
        SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, 118, kova::msg::QMV058916E, 1, 11, 0, 0,
                           SUPER_DIAG_FORMATTED);
        SupER_FlushSymptom();
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058916E, 1, signal);
    }
    InfTR_ProcessTerminate();
    SupOS_SetNoAbort();
    SupOS_Exit(99);
}

KOVA_EXPORT void SupOS_CobInitSigHandler(int32_t a, int32_t b) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(a=%d, b=%d)", a, b);
    INFTR_RETURN_VOID();
}
