// The interface's start-up and shutdown in the LU0 listener process, its per-process initialisation in
// every other process, and the listener process's life between them.
#include "com/lu/comlu.h"
#include "com/lu/comlu_fepi.h"
#include "com/lu/comlu_tmn.h"
#include "com/lu/src/comlu_spi.h"
#include "com/lu/src/comlu_tmn_int.h"

#include "kon/co/conco.h"
#include "kon/co/conco_listn.h"
#include "kon/co/conco_rca.h"
#include "dam/td/damtd.h"
#include "platform/lurt/lurt.h"
#include "reg/li/regli.h"
#include "sto/ma/stoma.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_event.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

enum : uint32_t {
    COMPONENT_FEPI = 109,
};

FEPIRegionSection *section() {
    return ConCO_RCAptr != nullptr ? &ConCO_RCAptr->TasFE_RCA.Section : nullptr;
}

// The channel's name: the region's instance name (its name and start time), so that a region started again
// never meets a listener of the run before.
void nameChannel() {
    char name[sizeof ConCO_RCAptr->Perm.RegionInstanceName + 1] = {};
    size_t n = 0;
    for (char c : ConCO_RCAptr->Perm.RegionInstanceName)
        if (c > ' ' && c < 0x7F) name[n++] = c;
    LuRT_SetRegion(name);
}

// A channel's peer is let in when it is a process of this region.
int peerIsRegionProcess(pid_t pid) {
    int found = 0;
    TCA *cursor = nullptr;
    while (TCA *t = TasTA_NextTCA(&cursor))
        if (t->ProcessId == int32_t(pid)) found = 1; // the walk goes to its end, which lets the chain go
    return found;
}

// A buffer a verb names must lie in the region pool or the task-shared pool.
int bufferInRegionStorage(uint32_t address, uint32_t length) {
    const void *p = reinterpret_cast<const void *>(uintptr_t(address));
    const StoRE_RCA &s = ConCO_RCAptr->StoRE;
    return StoMA_ChkAddr(p, length, s.RegionPool.PoolHandle.get()) != 0 ||
           StoMA_ChkAddr(p, length, s.TaskShPool.PoolHandle.get()) != 0;
}

uint32_t startListener(TCA *tca) {
    FEPIRegionSection *sec = section();
    sec->ListenerState = 'D';
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV109002I, 1);
    static const LuRT_Callbacks callbacks = {
        ComLU_FEPISpiConnAcquired, ComLU_FEPISpiConnReleased,    ComLU_FEPISpiNodeAcquired,
        ComLU_FEPISpiNodeReleased, peerIsRegionProcess,          bufferInRegionStorage,
        ComLU_RuntimeDataArrived,  ComLU_RuntimeUnsolicitedData, ComLU_RuntimeStsnRequest};
    LuRT_SetCallbacks(&callbacks);
    nameChannel();
    const uint32_t rc = FAAFPSIN(tca, LURT_START);
    if (rc != 0) {
        char code[16];
        std::snprintf(code, sizeof code, "%u", rc);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV109003E, 2, code);
        return rc;
    }
    sec->ListenerState = 'A';
    return 0;
}

uint32_t initializeSpi() {
    FEPIRegionSection *sec = section();
    ComLU_RecursiveLockCreate(&sec->SpiLock, "QMV1094M");
    ComLU_RecursiveLockCreate(&sec->WaitQueueLock, "QMV1095M");
    sec->WaitQueueSegment = ComLU_FaaTmnAllocSegment(sizeof(FEPIWaitingTask));
    if (sec->WaitQueueSegment.get() == nullptr) return 16;
    sec->PoolMemberSegment = ComLU_FaaTmnAllocSegment(sizeof(FEPIPoolMember));
    if (sec->PoolMemberSegment.get() == nullptr) return 16;
    return 0;
}

// Whether the region's definitions name an LU0 listener that starts with the region.
bool lu0ListenerDefined() {
    if (RegLI_StartBrowseRun() != QMV_OK) return false;
    char key[68];
    RegLI_IEntry def;
    bool found = false;
    while (!found && RegLI_NextBrowseRun(key, &def) == QMV_OK)
        found = def.Protocol == REGLI_PROTOCOL_LU0 && def.ActivateOnStartup == 1;
    RegLI_EndBrowseRun();
    return found;
}

// A halt of the per-process initialisation: the abend code on the console, then the region's end.
#define COMLU_HALT_U1001(text, msn)                                                                          \
    do {                                                                                                     \
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV109003E, (msn), "U1001");                                     \
        SUPER_FAIL("(rc == 0)", COMPONENT_FEPI, (msn), "U1001", SUPER_HALT_REGION, (text));                  \
    } while (0)

} // namespace

KOVA_EXPORT uint32_t ComLU_FEPILocalTaskInitialize(TCA *) {
    if (!lu0ListenerDefined()) return 0;
    // The listener process sets the word once the interface is up: 31 waits of 3 s at most.
    for (int waits = 0; ComLU_FEPIIsInstalled() == 0; ++waits) {
        if (waits > 30)
            COMLU_HALT_U1001("ComLU_FEPILocalTaskInitialize: LU0 listener not enabled within try count", 7);
        ::usleep(3000 * 1000);
    }
    if (ComLU_FaaTmnInitialiseTask(nullptr) != 0)
        COMLU_HALT_U1001("ComLU_FEPILocalTaskInitialize: Bad RC on ComLU_FaaTmnInitialiseTask", 8);
    nameChannel(); // this process's verbs reach the listener's engine
    return 0;
}

KOVA_EXPORT int32_t ComLU_FEPIIsInstalled(void) {
    const FEPIRegionSection *sec = section();
    return sec != nullptr && __atomic_load_n(&sec->Installed, __ATOMIC_ACQUIRE) != 0 ? 1 : 0;
}

KOVA_EXPORT uint32_t ComLU_FEPIInitialize(TCA *tca) {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV109001I, 3);
    ComLU_FaaTmnInitialiseManager();
    uint32_t rc = startListener(tca);
    if (rc == 0) rc = ComLU_CreateFEPITables();
    if (rc == 0) rc = initializeSpi();
    return rc;
}

KOVA_EXPORT uint32_t ComLU_FEPIShutdownImmediate(TCA *tca) {
    FEPIRegionSection *sec = section();
    return sec != nullptr && sec->ListenerState == 'A' ? FAAFPSIN(tca, LURT_SHUTDOWN) : 0;
}

KOVA_EXPORT uint32_t ComLU_FEPITerminate(TCA *tca) {
    FEPIRegionSection *sec = section();
    if (sec == nullptr || sec->ListenerState != 'A') return 0;
    const uint32_t rc = FAAFPSIN(tca, LURT_STOP);
    sec->ListenerState = 'D';
    return rc;
}

KOVA_EXPORT uint32_t ComLU_FEPIShutdown(TCA *tca) {
    if (ComLU_FEPIIsInstalled() == 0) return 0;
    // The main process reads the tables only here: it joins the table manager (its exit leaves it again).
    ComLU_FaaTmnInitialiseTask(nullptr);
    return ComLU_FEPIApiKOVAShuttingDown(tca);
}

KOVA_EXPORT void ComLU_TaskInit(TCA *tca) {
    if (ComLU_FEPIIsInstalled() == 0 || tca == nullptr) return;
    std::memset(&tca->Task.TasFE_Cursors, 0, sizeof(FEPIBrowseCursors));
    ComLU_NoteTaskStart(tca);
}

KOVA_EXPORT void ComLU_StartListener(void) {
    RegLI_IEntry def;
    ConCO_PIB *pib = ConCO_OwnListenerBlock(&def);
    if (pib == nullptr)
        SUPER_HALT_REGION_U5701("((RetCode == QMV_OK) && (Found == TRUE))", COMPONENT_FEPI, 4,
                                "No suitable listener definition found");
    DamTD_TaskInit(1);
    TCA *tca = TasTA_MyTCA();
    // The definition's parameters name the targets that are TN3270E hosts (APPL=HOST:PORT words).
    LuRT_SetTargets(def.OpenInitParmString);
    if (ComLU_FEPIInitialize(tca) != 0)
        SUPER_HALT_REGION_U5701("(rc == 0)", COMPONENT_FEPI, 5, "Unable to initialize FEPI LU0 Listener");
    __atomic_store_n(&section()->Installed, 1u, __ATOMIC_RELEASE);
    char name[sizeof def.Key + 1] = {};
    std::memcpy(name, def.Key, sizeof def.Key);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV109045I, 6, name);
    ConCO_ListenerReadyWait(pib);
    ComLU_FEPIShutdownImmediate(tca);
    ComLU_FEPITerminate(tca);
}
