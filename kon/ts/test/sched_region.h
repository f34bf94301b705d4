// A region set up in a test's host child as the main region process builds it: the pools, the control
// section, the task control chain with the host's own area, the definition store with the built-in
// region transactions, the scheduler and the condition tables. The fixture removes the region's shared
// objects after the test.
#pragma once

#include "com/dl/comdl.h"
#include "dam/jo/damjo.h"
#include "kon/co/conco.h"
#include "kon/ts/conts.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "reg/tr/regtr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/os/supos_signal.h"
#include "sup/pr/suppr_names.h"
#include "tas/co/tasco.h"
#include "tas/pr/taspr.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta_event.h"
#include "test/support/kovatest.h"
#include "test/support/regionpool.h"
#include "tas/ta/tasta.h"
#include "ter/sh/tersh.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <semaphore.h>
#include <sys/mman.h>
#include <gtest/gtest.h>
#include <thread>

namespace schedtest {

using namespace std::chrono_literals;

inline bool eventually(const std::function<bool()> &pred, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

inline TSRCA *ts() {
    return reinterpret_cast<TSRCA *>(ConCO_RCAptr->TSRCA);
}

// A transaction definition of the store: built-in ones have no program and may start at start-up and while
// running without a facility.
inline void defineTransaction(const char *id, uint32_t tclass = 0, uint16_t priority = 0,
                              const char *program = "") {
    RegTR_IEntry e;
    std::memset(static_cast<void *>(&e), 0, sizeof e);
    e.TClass = tclass;
    e.Priority = priority;
    std::strncpy(e.ProgName, program, 8);
    e.InvocationMode = 0xFFF;
    e.TSLKey = 1;          // public, as the template's
    e.RSLKey = 0x1000000u; // public
    // The region template defines the built-in ones; those installed at start stay as they are.
    RegTR_IEntry installed;
    if (RegDC_GetRun(REGDC_CLASS_TR, id, &installed) == QMV_OK) return;
    if (RegDC_InsertRun(REGDC_CLASS_TR, id, &e) != QMV_OK) std::abort();
}

// Inserts entry under key into Class; aborts when the store refuses it.
template <class E> void insertEntry(int32_t Class, const char *key, E &entry) {
    if (RegDC_InsertRun(Class, key, &entry) != QMV_OK) std::abort();
}

// The installed entry of key in Class (no hold is kept); aborts when there is none.
inline void *installedEntry(int32_t Class, const char *key) {
    void *p = nullptr;
    if (RegDC_GetPtrRun(Class, key, &p, REGDC_DELTAMODE_QUICK) != QMV_OK) std::abort();
    RegDC_DeltaIEntry(Class, p, nullptr, REGDC_DELTAMODE_QUICK);
    return p;
}

// The host's region, as the main region process builds it; def holds the values the test wants.
inline bool startRegion(RegRE_IEntry def) {
    SupOS_BlockOperatorSignals();
    if (SupPR_InitNames(nullptr) != 0) return false;
    TasTA_MyTCA()->AppSrvId = 1;
    ConCO_MemKey = SUPOS_POOL_REGION;
    ConCO_MemAttached = 1;
    char console[256] = {}, symptoms[256] = {};
    SupER_ConsoleRegionPreInit(console, symptoms);
    def.MaxRegionPool = 4u << 20;
    def.MaxTSHPool = 1u << 20;
    if (def.CheckpointInterval == 0) def.CheckpointInterval = 1000;
    for (uint16_t &buckets : def.ClassTableSize)
        buckets = 16;
    int32_t memKey = -1;
    StoRE_Initialise(&def, &memKey);
    SupER_ConsoleRegionRCAInit(console, symptoms);
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof def, nullptr, KOVA_COMP_CO, &block) != 0) return false;
    std::memcpy(block, &def, sizeof def);
    ConCO_RCAptr->Perm.RegionRecord = static_cast<RegRE_IEntry *>(block);
    ConCO_InitData();
    TasTA_Init();
    if (TasLU_InitIdPools(def.MaxServer) != 0) return false;
    if (TasLU_ReserveUniqControlId(1) != 0) return false;
    const TasTA_SignalRow rows[] = {{0, 0}};
    if (TasTA_InitTask(0, rows, SUPPR_PROCESSTYPE_MAINKOVA) != 0) return false;
    TerSH_InitCacheMutexes(); // the terminal shell's caches, before terminals are installed
    RegDC_Initialise(block);
    ConTS_Initialise(def.MaxServer);
    SupOS_IcnvInit();   // the code-set tables a server's converters are opened from
    ComDL_RegionInit(); // the conversation handles CLAM checks
    TasCO_Init();
    TasPR_Startup();
    DamJO_InitRegion(); // the recovery log's area: units of work register with it
    TasLU_Init();       // the units of work's control block, before any server starts
    for (const char *id : {"CAIN", "CRAB", "CROW"})
        defineTransaction(id);
    return true;
}

inline RegRE_IEntry definition() {
    RegRE_IEntry def;
    RegRE_DefaultRecord(&def);
    def.MaxServer = 4;
    def.MinServer = 1;
    def.ServerIdleLimit = 0;
    return def;
}

// A work item taken as server serverId takes it, with what the scheduler hands over with it.
struct Taken {
    WI *Item = nullptr;
    uint32_t Number = 0, Priority = 0;
    char Tran[5] = "", User[9] = "", Device[5] = "";
    void *In = nullptr, *Details = nullptr;
};
inline int32_t takeWork(uint32_t serverId, Taken &t) {
    return ConTS_GetASWork(serverId, &t.Item, &t.Number, &t.Priority, t.Tran, t.User, t.Device, &t.In,
                           &t.Details);
}

class RegionHostTest : public ::testing::Test {
  protected:
    // The region's names in this process too, so that the tear-down finds the host's shared objects.
    void SetUp() override {
        ASSERT_EQ(SupPR_InitNames(region_.regionName().c_str()), 0u);
        ASSERT_TRUE(region_.copyTemplateDatabase()); // the store's start prepares the recovery images
        // Servers register their endpoints; region start-up, which makes the map's directory, is not run
        // here.
        setenv("KOVA_EPMAP_DIR", (region_.dataPath() + "/epmap").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KOVA_EPMAP_DIR");
        kovatest::removeRegionPools(region_.regionName().c_str());
        kovatest::removeSignalResponder(region_.regionName());
    }
    kovatest::TempRegion region_;
};

inline int32_t counted(int item) {
    uint32_t value = 0;
    std::memcpy(&value, ConCO_RCAptr->TaskStats + 16 * item + 12, 4);
    return int32_t(value);
}

} // namespace schedtest
