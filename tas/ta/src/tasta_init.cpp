// A process's task control area: region storage tagged "QMV14TCA", built once per process and chained at
// the head of the region's chain, and its two responder threads. The area takes events (TCAReady 1) only
// once both responders run. Region start-up sets up the chain's mutex first (TasTA_Init).
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_event.h"
#include "tas/ta/src/tasta_stats.h"

#include "com/dl/comdl.h"
#include "com/su/comsu.h"
#include "dam/fi/damfi.h"
#include "inf/ev/infev.h"
#include "inf/st/infst.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "ter/sh/tersh.h"
#include "sto/ta/stota.h"
#include "tas/pr/taspr.h"
#include "sup/er/super.h"
#include "sup/os/supos_signal.h"
#include "msg/msgids.h"

#include <cstring>
#include <unistd.h>

namespace {

enum : uint32_t {
    TERMDETAILS_SIZE = 408, // the fixed part of the terminal shell's terminal details
};

uint32_t failed(uint32_t rc, uint32_t msn) {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV014003E, msn, static_cast<int>(getpid()));
    return rc;
}

template <typename T> T *allocate(uint32_t size, const char *tag) {
    void *block = nullptr;
    if (StoRE_RegionAllocate(size, tag, KOVA_COMP_TA, &block) != QMV_OK) return nullptr;
    return static_cast<T *>(block);
}

// The signals the toolkit can route to a process: the operator's four (the signal responder reads them)
// and those the region only posts as messages.
bool routable(int32_t signal) {
    return signal == 1 || signal == 9 || signal == 15 || signal == 25 || signal == 31 || signal == 32;
}

// The area's copy of the signal table: {31, the queue drain} first, then the caller's rows and the end row.
TasTA_SignalRow *copySignals(const TasTA_SignalRow *rows) {
    uint32_t count = 0;
    while (rows != nullptr && rows[count].Signal != 0)
        ++count;
    auto *copy = allocate<TasTA_SignalRow>((count + 2) * sizeof(TasTA_SignalRow), nullptr);
    if (copy == nullptr) return nullptr;
    copy[0] = {TASTA_EVENT_SIGNAL, KovaFT_TokenOf(TasTA_SigCaughtEvent)};
    for (uint32_t i = 0; i < count; ++i)
        copy[i + 1] = rows[i];
    copy[count + 1] = {0, 0};
    return copy;
}

// An application server's own set-up: the class callbacks, the conversation layer under the region's fully
// qualified LU name, the statistics producers, program control's cache of resident programs and its leak
// debugging.
void serverSetUp() {
    // The region's network name and its own name, as partners know the region.
    char fqlu[20] = {};
    const RegRE_IEntry *region = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionRecord.get() : nullptr;
    ComSU_MakeFQLUName(region != nullptr ? region->LocalNetworkName : "",
                       region != nullptr ? region->RegionName : "", fqlu);
    ComDL_TaskInit(fqlu);
    InfST_InitAS();
    TasPR_AdoptASCache(TasPR_InitASCache(nullptr, 0));
    // Programs run here: the server reads KOVA_LEAKDEBUG for its own log.
    TasPR_DebugInitialiseAS();
}

} // namespace

KOVA_EXPORT void TasTA_Init(void) {
    INFTR_ENTRY(KOVA_COMP_TA, "()");
    SupPR_MutexInit(&ConCO_RCAptr->TaskMutex, SUPPR_MUTEXTYPE_CRUCIAL, RCA::TaskMutexSignature);
    TasTA_InitStats();
    INFTR_EXIT_VOID();
}

KOVA_EXPORT uint32_t TasTA_InitTask(uint32_t tag, const TasTA_SignalRow *signals, int32_t processType) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%u, %p, %d)", tag, static_cast<const void *>(signals), processType);
    // Threads started from here on inherit the mask: the operator's signals wait for the signal responder.
    SupOS_BlockOperatorSignals();
    TCA *tca = allocate<TCA>(sizeof(TCA), "QMV14TCA");
    if (tca == nullptr) INFTR_RETURN_RC(failed(TASTA_INIT_FAILED, 1));
    tca->TermDetails = allocate<void>(TERMDETAILS_SIZE, nullptr);
    if (!tca->TermDetails) INFTR_RETURN_RC(failed(TASTA_INIT_FAILED, 2));
    auto *builtins = allocate<TasTA_BuiltinTran>(sizeof TasTA_BuiltinTranTable, nullptr);
    if (builtins == nullptr) INFTR_RETURN_RC(failed(TASTA_INIT_FAILED, 3));
    std::memcpy(builtins, TasTA_BuiltinTranTable, sizeof TasTA_BuiltinTranTable);
    tca->BuiltinTrans = builtins;

    drav_MutexInit(&tca->CrucialLockMutex);
    drav_CondInit(&tca->CrucialLockCond);
    tca->CrucialHeld = 0;
    tca->PurgeWaiting = 0;
    tca->PurgedByRequest = 0;
    drav_MutexInit(&tca->TerminationMutex);
    drav_CondInit(&tca->TerminationCond);
    tca->Terminating = 0;
    SupPR_MutexInit(&tca->TCAMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TCA::TCAMutexSignature);
    tca->InRegionOwner = 0;
    SupPR_MutexInit(&tca->EndMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TCA::EndMutexSignature);
    tca->EndState = 0;
    tca->MainThread = drav_ThreadSelf();
    tca->SizeOfTCA = sizeof(TCA);
    TCA *fallback = TasTA_MyTCA();
    tca->AppSrvId = fallback->AppSrvId;
    tca->TCAReady = 0;
    tca->EndServerAfterTask = 0;
    std::memcpy(static_cast<void *>(&tca->Perm), &fallback->Perm, sizeof tca->Perm);
    SupPR_CreateEventQueue(tca);

    SupPR_MutexLockFP(&ConCO_RCAptr->TaskMutex);
    tca->ChainNext = static_cast<TCA *>(ConCO_RCAptr->TCAChain.get());
    ConCO_RCAptr->TCAChain = tca;
    SupPR_MutexUnlockFP(&ConCO_RCAptr->TaskMutex);
    TasTA_TheTCA = tca;

    SupPR_MutexInit(&tca->Perm.StashMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TCAPerm::StashMutexSignature);
    SupER_ConsoleTaskInit();
    if (StoTA_Initialise() != QMV_OK) INFTR_RETURN_RC(failed(TASTA_INIT_FAILED, 8));
    if (TerSH_InitCache(tca->Perm.TerSH_BindingCache) != 0) INFTR_RETURN_RC(failed(TASTA_INIT_FAILED, 9));
    InfEV_SetUpForAS(processType);
    DamFI_TaskInit();
    // The definition store's use list, and its class callbacks for every process that uses definitions.
    RegDC_TaskInit();
    RegDC_CallInitialise();
    if (processType == SUPPR_PROCESSTYPE_APPSERV) serverSetUp();
    tca->ProcessId = static_cast<int32_t>(getpid());

    TasTA_SignalRow *table = copySignals(signals);
    if (table == nullptr) INFTR_RETURN_RC(failed(TASTA_INIT_FAILED, 4));
    tca->SignalTable = table;
    for (const TasTA_SignalRow *r = table; r->Signal != 0; ++r)
        if (!routable(r->Signal))
            SUPER_FAIL("routable(r->Signal)", KOVA_COMP_TA, 5, "A57A", SUPER_HALT_REGION,
                       "Invalid Signal passed");
    // The responders read the process type as they start (only the main process publishes its signal
    // responder), so it is set before them.
    tca->ProcessType = processType;
    if (TasTA_StartEventResponder(table) != 0) INFTR_RETURN_RC(failed(TASTA_THREAD_FAILED, 6));
    if (TasTA_StartSignalResponder(table + 1) != 0) INFTR_RETURN_RC(failed(TASTA_THREAD_FAILED, 7));
    TasPR_GLUECopy();
    const int32_t pid = tca->ProcessId;
    INFTR_EVENT(KOVA_COMP_TA, 1, sizeof pid, &pid);
    tca->TCAReady = 1;
    tca->Task.DumpLock = 0;
    INFTR_RETURN_RC(QMV_OK);
}
