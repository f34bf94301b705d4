// Tracebacks: the file a program check or an unexpected exception leaves behind ("<dir>/<process><pid>
// .traceback": header, exception, registers with the memory around them, stack), the filters that decide
// when one is written, and the process's unhandled-exception filter, which the program-check handler calls
// from the signal that is about to end the process. The writer never fails its caller.
#include "sup/os/src/supos_tbint.h"
#include "sup/os/src/supos_memclass.h"
#include "sup/os/src/supos_owner.h"

#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_exc.h"
#include "sup/pr/suppr_names.h"
#include "sup/pr/suppr_sharelock.h"
#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

constexpr int32_t kSymptomLine = 1025;
constexpr uint32_t kSymptomSource = SUPER_SOURCE_ASSERT;

SupOS_ExceptionFilter volatile unhandledFilter = nullptr;
void (*previousFaultHook)(int, siginfo_t *, void *) = nullptr;

bool sameObject(const EXCEPTION *a, const EXCEPTION *b) {
    return a->kind == b->kind && a->value == b->value;
}

bool isApplicationServer() {
    return std::strcmp(ConCO_ProcessName, "kovaas") == 0;
}

// Step in and out of region memory around the writer, the way the process normally does: an application
// server through its memory share lock, others by attaching. True when this attached it.
bool attachRegion() {
    if (ConCO_MemAttached != 0 || ConCO_MemKey == -1) return false; // attached, or no region to attach
    if (isApplicationServer())
        supos::moveMemoryShareLock(SUPPR_SHARELOCK_ATTACH);
    else
        ConCO_Attach();
    return true;
}

void detachRegion() {
    if (isApplicationServer())
        supos::moveMemoryShareLock(SUPPR_SHARELOCK_DETACH);
    else
        ConCO_Detach();
}

struct Header {
    char tranId[8] = "<NULL>";
    char program[9] = "<NULL>";
    int32_t serverId = 0;
    char directory[1024] = "";
};

void readHeader(Header &h, bool region) {
    if (getcwd(h.directory, 256) == nullptr) std::strcpy(h.directory, ".");
    if (!region) return;
    if (const TCA *tca = TasTA_TheTCA) {
        h.serverId = tca->AppSrvId;
        if (tca->Task.TranId[0] != '\0') {
            std::memcpy(h.tranId, tca->Task.TranId, 4);
            h.tranId[4] = '\0';
        }
        if (const char *program = reinterpret_cast<const char *>(tca->Task.TasPR.CurrentLevel.get())) {
            std::memcpy(h.program, program + TASPR_LEVEL_PROGNAME, 8);
            h.program[8] = '\0';
        }
    }
    if (const RCA *rca = ConCO_RCAptr) {
        const RegRE_IEntry *def = rca->Perm.RegionRecord.get();
        const char *regionDir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
        if (def != nullptr && regionDir != nullptr)
            std::snprintf(h.directory, sizeof h.directory, "%s/%s/%s", regionDir, def->DumpName,
                          def->CoreDumpName);
    }
}

// The core-like dump beside the traceback, when KOVA_MINIDUMP asks for one: the exception, the thread and
// the process's memory map. -1 with errno on failure.
int writeMinidump(const char *tracebackName, const SupOS_ExceptionPointers *ep, uint32_t code) {
    char name[1100];
    std::snprintf(name, sizeof name, "%.*s.minidump", int(std::strlen(tracebackName) - 10), tracebackName);
    bool created = false;
    const int fd = supos_own::openOwnFile(name, O_WRONLY | O_CREAT | O_TRUNC, 0600, &created);
    if (fd < 0) return -1;
    const supos_tb::Out out{fd};
    out.line("MINIDUMP pid %d thread %d exception 0x%08x signal %d code %d\n", int(getpid()),
             int(dce_thread_id()), code, ep != nullptr ? ep->Signal : 0, ep != nullptr ? ep->Code : 0);
    if (ep != nullptr && ep->Context != nullptr) supos_tb::registerBlock(out, ep->Context);
    out.text("-- Memory map --\n");
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(maps, buffer, sizeof buffer)) > 0)
            if (write(fd, buffer, size_t(n)) != n) break;
        close(maps);
    }
    return close(fd);
}

void minidump(const supos_tb::Out &out, const char *tracebackName, const SupOS_ExceptionPointers *ep,
              uint32_t code) {
    if (!supos_tb::symbolEngineLoaded()) {
        out.text("Warning: dbghelp.dll not found. No Minidump taken.\n");
        return;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (writeMinidump(tracebackName, ep, code) == 0) return;
        out.line("GLE=%lu\n", static_cast<unsigned long>(errno));
    }
}

void writeTraceback(const SupOS_ExceptionPointers *ep, uintptr_t caller) {
    char description[1024] = "";
    char fileName[1200] = "";
    volatile int fd = -1;
    volatile bool attached = false;
    // clang-format off
    TRY
        attached = attachRegion();
        const bool region = ConCO_RegionMemoryAttached();
        Header h;
        readHeader(h, region);
        uint32_t code = 0;
        supos_tb::describe(ep, description, sizeof description, &code);
        std::snprintf(fileName, sizeof fileName, "%s/%s%d.traceback", h.directory,
                      ConCO_ProcessName[0] != '\0' ? ConCO_ProcessName : "kova", int(getpid()));
        // Truncated: a shorter traceback must not keep the tail of an older one. Never another user's file
        // or one reached through a link: the directory may be shared.
        bool created = false;
        fd = supos_own::openOwnFile(fileName, O_WRONLY | O_CREAT | O_TRUNC, 0600, &created);
        if (fd < 0) {
            SupER_ServiceLogSafe("failed to create traceback file %s (errno = %d)", fileName, errno);
            fd = 2;
        }
        const supos_tb::Out out{fd};
        if (std::getenv("KOVA_MINIDUMP") != nullptr) minidump(out, fileName, ep, code);
        out.text("*********************** TraceBack Details *************************\n\n");
        out.text(">>>>>>>>>>>>>>>>>>>>>>> TraceBack Header  <<<<<<<<<<<<<<<<<<<<<<<<<\n\n");
        const char *regionName = SupPR_GetNames(SUPPR_NAME_REGION);
        out.line("REGION    : %s \nTRANID    : %s \nPROGRAM   : %s \nSRVID     : %d \nPID       : %d \n"
                 "TID       : %d \nEXCEPTION : %d \n\n",
                 regionName != nullptr ? regionName : "", h.tranId, h.program, h.serverId, int(getpid()),
                 int(dce_thread_id()), int32_t(code));
        out.text(">>>>>>>>>>>>>>>>>>>>>>> Function Stack    <<<<<<<<<<<<<<<<<<<<<<<<<\n\n");
        out.line("%s\n", description);
        // glibc's heap offers no walk of its own: the heap check has nothing to report.
        supos_tb::stackWalk(&out, ep != nullptr ? ep->Context : nullptr, caller);
        out.text("\n*********************** End of TraceBack  *************************\n\n");
        SupER_ServiceLogSafe("Traceback file '%s' for transaction '%s' is generated", fileName, h.tranId);
        if (fd != 2) close(fd);
        fd = -1;
        SupER_StoreSymptom("SupOS_ExceptionHandler", KOVA_SERVICE_LEVEL, kSymptomLine, 0, 0, kSymptomSource, 0,
                           0, description);
        SupER_FlushSymptom();
        if (attached) detachRegion();
        attached = false;
    CATCH_ALL
        if (fd > 2) close(fd);
        TRY
            const supos_tb::Out err{2};
            err.line("Problem diagnosing\n%s\n", description);
        CATCH_ALL
        ENDTRY
    ENDTRY
    // clang-format on
    if (attached) detachRegion();
}

bool wantsTraceback(const SupOS_ExceptionPointers *ep) {
    if (ep->Signal != 0) return true;
    if (ep->Parameters != 1 || ep->Object == nullptr) return false;
    return !sameObject(ep->Object, &suppr_e_process_error) &&
           !sameObject(ep->Object, &suppr_e_region_error) && !sameObject(ep->Object, &pthread_cancel_e);
}

// A program check outside any TRY scope, in its signal handler: the filter first, then whatever else was
// hooked there (the process-level signal handling).
volatile sig_atomic_t inUnhandledFilter = 0;

void unguardedFault(int sig, siginfo_t *info, void *context) {
    // A fault in the filter outside its own guarded block comes back here: the filter is not run again.
    SupOS_ExceptionFilter filter = inUnhandledFilter ? nullptr : unhandledFilter;
    if (filter != nullptr) {
        inUnhandledFilter = 1;
        SupOS_ExceptionPointers ep = {};
        ep.Signal = sig;
        ep.Code = info != nullptr ? info->si_code : 0;
        ep.Address = info != nullptr ? info->si_addr : nullptr;
        ep.Context = context;
        filter(&ep);
        inUnhandledFilter = 0;
    }
    if (previousFaultHook != nullptr) previousFaultHook(sig, info, context);
}

} // namespace

KOVA_EXPORT int32_t SupOS_ExceptionHandler(const SupOS_ExceptionPointers *ep) {
    const uintptr_t caller = uintptr_t(__builtin_return_address(0));
    if (ep != nullptr && wantsTraceback(ep)) writeTraceback(ep, caller);
    return 1;
}

KOVA_EXPORT int32_t SupOS_UnhandledExceptionFilter(const SupOS_ExceptionPointers *ep) {
    writeTraceback(ep, uintptr_t(__builtin_return_address(0)));
    return 0;
}

KOVA_EXPORT void SupOS_WriteTraceback(const SupOS_ExceptionPointers *ep) {
    writeTraceback(ep, uintptr_t(__builtin_return_address(0)));
}

KOVA_EXPORT SupOS_ExceptionFilter SupOS_SetUnhandledExceptionFilter(SupOS_ExceptionFilter filter) {
    static std::once_flag once;
    std::call_once(once, [] {
        dce_install_program_check_handlers();
        previousFaultHook = dce_unguarded_fault_hook;
        dce_unguarded_fault_hook = unguardedFault;
    });
    // A handler needs an alternate stack to run after a stack overflow; the first scope of a thread sets
    // one up, so the calling thread gets its own now.
    // clang-format off
    TRY
    ENDTRY
        // clang-format on
        SupOS_ExceptionFilter previous = unhandledFilter;
    unhandledFilter = filter;
    return previous;
}
