// The end of a region process: the recorded exit code, the no-abort flag that tells an orderly end from any
// other, the two exit handlers run once by the library's destructor, the shutdown requests posted to the
// main region process, and the application server's task halt after its COBOL run time was unloaded.
#include "sup/os/supos_process.h"

#include "inf/tr/inftr.h"
#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"
#include "sup/os/supos_sysinfo.h"
#include "sup/os/supos_threadmsg.h"
#include "sup/pr/suppr_exc.h"
#include "tas/ta/tasta_event.h"
#include "msg/msgids.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<int32_t> recordedExitCode{-1};
std::atomic<int32_t> noAbort{0};
std::atomic<SupOS_ExitFunction> normalHandler{nullptr};
std::atomic<SupOS_ExitFunction> errorHandler{nullptr};
std::atomic<bool> exitHandlerRan{false};

int32_t postShutdown(int32_t processId, uint32_t message) {
    TCA *main = TasTA_FindTCA(static_cast<uint32_t>(processId), TASTA_KEY_PEXOHANDLE);
    if (main == nullptr || main->SRTThreadId == 0) return -1;
    return SupOS_ThreadMsgPost(main->SRTThreadId, message, 0, 0, nullptr) == 0 ? 0 : -1;
}

// The library leaves the process: at exit(), not at _exit() or a fatal signal. The atexit entry made
// with the first handler runs before the statics built earlier are destroyed; the destructor catches the
// case of no handler registered through here.
void atExit() {
    SupOS_ExitHandler();
}
__attribute__((destructor)) void libraryUnload() {
    SupOS_ExitHandler();
}
std::atomic<bool> atExitRegistered{false};

} // namespace

KOVA_EXPORT void SupOS_Exit(int32_t code) {
    recordedExitCode.store(code);
    drav_Exit(code);
}

KOVA_EXPORT int32_t SupOS_ProcessExit(void) {
    return recordedExitCode.load();
}

KOVA_EXPORT void SupOS_SetNoAbort(void) {
    noAbort.store(1);
}

KOVA_EXPORT uint32_t SupOS_SetHandler(int32_t type, SupOS_ExitFunction function) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(type=%d)", type);
    if ((type == 0 || type == 1) && !atExitRegistered.exchange(true)) std::atexit(atExit);
    if (type == 0)
        normalHandler.store(function);
    else if (type == 1)
        errorHandler.store(function);
    else
        INFTR_RETURN_RC(SUPOS_PROCESS_FAILED);
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT void SupOS_ExitHandler(void) {
    if (exitHandlerRan.exchange(true)) return;
    SupOS_ExitFunction f = noAbort.load() == 1 ? normalHandler.load() : errorHandler.load();
    if (f != nullptr) f(0);
}

KOVA_EXPORT int32_t SupOS_NormalShutdown(int32_t processId) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(pid=%d)", processId);
    int32_t ret = postShutdown(processId, SUPOS_SHUTDOWN_NORMAL_MESSAGE);
    INFTR_EXIT_VALUE(ret, 0);
    return ret;
}

KOVA_EXPORT int32_t SupOS_ForceShutdown(int32_t processId) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(pid=%d)", processId);
    int32_t ret = postShutdown(processId, SUPOS_SHUTDOWN_IMMEDIATE_MESSAGE);
    INFTR_EXIT_VALUE(ret, 0);
    return ret;
}

KOVA_EXPORT void SupOS_ServerExit(const char *text) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(text=%s)", text ? text : "(null)");
    if (std::getenv("KOVA_STACK_TRACE") != nullptr) {
        SupER_ServiceLog("Taking  the showProcInfo for the process After A583  !!!");
        SupOS_GetProcessStack(3);
    }
    // The assertion chain after its first message: this halt has no failed condition to report.
    const SupER_AbendCode code = SupER_StrToAb("A583", 0x800000u);
    SupER_StoreAbend(code);
    SupER_PostMortem(__func__, kova::msg::QMV058139E, 91, code);
    SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, 112, kova::msg::QMV058139E, 91, 11, 0x200002u, code,
                       text != nullptr ? text : "Cannot clean up COBOL runtime");
    SupER_FlushSymptom();
    char abend[6];
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV058139E, 91, SupER_AbToStr(abend, code));
    SupER_Halt(SUPER_HALT_TASK);
    exc_raise(&suppr_e_process_error); // the task halt raises this already; never fall out
}
