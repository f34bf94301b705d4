// The exit and error handlers every region process installs, and the handler of the signals a process
// ignores (with the mutex and task chain snapshot that KOVA_SNAP_MUTEX_TCA asks for on signal 25).
#include "kon/co/conco.h"

#include "inf/du/infdu.h"
#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_service.h"
#include "sup/os/supos_sysinfo.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_event.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Reports how a region process ends, and answers ignored signals without ending the process. Both
// exit handlers write console messages and, with KOVA_SPI_ON_EXIT set, use reportCrucialMutexes to
// list the crucial mutexes the process still owns; they check for attached region memory first,
// since a process can end before it has mapped the pools. The signal handler takes a separate
// path: it may print the mutex and task chains to standard error, then logs the signal.
enum : uint32_t {
    SERVICE_PROCESS_EXIT = 65,
};

const char *programName() {
    // Start-up fills ConCO_ProcessName before it builds the task control area, so a process that
    // fails early is still named in its messages.
    const char *name = TasTA_MyTCA()->Perm.Control.ProcessName;
    return name[0] != '\0' ? name : ConCO_ProcessName;
}

bool isMainProcess() {
    return std::strcmp(programName(), "kova") == 0;
}

const char *regionName() {
    const char *name = SupPR_GetNames(SUPPR_NAME_REGION);
    return name != nullptr ? name : "";
}

// The crucial region mutexes this process owns, on the service log; true when there was one.
bool reportCrucialMutexes() {
    bool found = false;
    RCA *rca = ConCO_RCAptr;
    const uint32_t self = static_cast<uint32_t>(TasTA_MyTCA()->AppSrvId);
    for (int chain = 0; rca != nullptr && chain < int(SUPPR_MUTEX_CHAINS); ++chain) {
        int node = 0;
        // The head is only an anchor, so the walk begins at its Next; the node limit ends it even
        // if the links form a loop. No chain lock is taken, so an ending process cannot wait here
        // for a held head.
        for (SupPR_Mutex *m = rca->MutexChainHeads[chain].Next; m != nullptr && node < 100000;
             m = m->Next, ++node) {
            // OwnerProcess holds a region identity (1 for the main process), not a process id,
            // hence the comparison with AppSrvId.
            if (SUPPR_MUTEX_TYPE_VALUE(m) != SUPPR_MUTEXTYPE_CRUCIAL || m->OwnerProcess != self) continue;
            SupER_ServiceLog("Crucial mutex is locked !!! <%#x>\n", RegionPtr<SupPR_Mutex>(m).word());
            SupER_ServiceLog("Signature <%.8s>\n", m->Signature);
            SupER_ServiceLog("Chain <%d> Node <%d>\n", chain, node);
            found = true;
        }
    }
    return found;
}

void snapMutexChain() {
    std::fprintf(stderr, "\n ================ Mutex Chain ================== \n");
    RCA *rca = ConCO_RCAptr;
    for (int chain = 0; chain < int(SUPPR_MUTEX_CHAINS); ++chain) {
        SupPR_Mutex *head = &rca->MutexChainHeads[chain];
        // Each chain is locked only while it is printed, so the snapshot is consistent within a
        // chain but not across chains. The caller has already checked that ConCO_RCAptr is not
        // null.
        SupPR_MutexLockFP(head);
        int node = 0;
        for (SupPR_Mutex *m = head->Next; m != nullptr && node < 100000; m = m->Next, ++node) {
            const int32_t state = SupOS_GetMutexState(m, 101);
            if (state != 1 && state != 2 && state != 4) continue;
            std::fprintf(stderr, "Mutex: %p State: %d Signature: %.8s, Type: %s , Appid: %u \n ",
                         static_cast<void *>(m), static_cast<int>(state), m->Signature,
                         SUPPR_MUTEX_TYPE_VALUE(m) == SUPPR_MUTEXTYPE_CRUCIAL ? "Crucial" : "Non-Crucial",
                         m->OwnerProcess);
        }
        SupPR_MutexUnlockFP(head);
    }
}

void snapTCAChain() {
    std::fprintf(stderr, "\n ================ TCA Chain ================== \n");
    TCA *cursor = nullptr;
    while (TCA *t = TasTA_NextTCA(&cursor)) {
        const char *tran = t->Task.TranId[0] != '\0' ? t->Task.TranId : "NULL";
        std::fprintf(stderr, "TranId: %.4s AppId: %u, PID: %u, TaskNo: %u (SYNC:%d PURG:%d FPURG:%d)\n", tran,
                     static_cast<unsigned>(t->AppSrvId), static_cast<unsigned>(t->ProcessId),
                     static_cast<unsigned>(t->TaskNumber), static_cast<int>(t->Task.FinalSyncpoint),
                     static_cast<int>(t->Task.TCA_Purge), static_cast<int>(t->Task.TCA_ForcePurge));
    }
}

} // namespace

void ConCO_NormalHandler(int32_t) {
    if (ConCO_RegionMemoryAttached() && std::strcmp(programName(), "kovadmp") != 0)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010040I, 40, programName());
    if (isMainProcess()) SupER_Log(SUPER_CONSOLE, kova::msg::QMV010043I, 41, regionName());
    // The order of the tests matters: the mutex walk needs region memory, and the stack is taken
    // only when the walk found an owned mutex.
    if (std::getenv("KOVA_SPI_ON_EXIT") != nullptr && ConCO_RegionMemoryAttached() &&
        reportCrucialMutexes()) {
        SupER_ServiceLog("Crucial Mutex Locked .... NH ..\n");
        SupER_ServiceLog("Will take the showProcInfo for the process NH !!!\n");
        SupOS_GetProcessStack(0);
    }
    // Posted last and under no condition, so the exit is reported even by a process that never
    // attached region memory.
    SupOS_PostThreadMessage(SERVICE_PROCESS_EXIT, static_cast<uint64_t>(getpid()), 0);
}

void ConCO_ErrorHandler(int32_t) {
    SupER_ServiceLog("Entered EH .... !!!\n");
    if (ConCO_RegionMemoryAttached()) SupER_Log(SUPER_CONSOLE, kova::msg::QMV010165I, 42, programName());
    if (isMainProcess()) SupER_Log(SUPER_CONSOLE, kova::msg::QMV010043I, 43, regionName());
    if (std::getenv("KOVA_SPI_ON_EXIT") != nullptr) {
        SupER_ServiceLog("Will take the showProcInfo for the process EH !!!\n");
        SupOS_GetProcessStack(0);
        // Here the stack is taken whatever the mutex walk finds, so its result is not used.
        if (ConCO_RegionMemoryAttached()) reportCrucialMutexes();
        SupER_ServiceLog("Will take the system dump\n");
    }
}

void ConCO_SigIgnore(int32_t signal) {
    INFTR_ENTRY(KOVA_COMP_CO, "(%d)", static_cast<int>(signal));
    InfDU_WaitForSysDump();
    // Signal 25 reaches this handler through signalTable, which the main process does not use. The
    // snapshot is extra: the message below is logged for 25 as well.
    if (signal == 25 && std::getenv("KOVA_SNAP_MUTEX_TCA") != nullptr && ConCO_RCAptr != nullptr) {
        snapMutexChain();
        snapTCAChain();
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010045I, 44, static_cast<int>(signal), programName());
    INFTR_EXIT_VOID();
}
