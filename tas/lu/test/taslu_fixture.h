// Units-of-work tests' application server: a started region with its definition record, this process as
// application server 101 with its task control area and task storage, units of work set up for the region
// (TasLU_Init) and for the server (TasLU_InitialiseAS), region memory attached for good. The in-tree test
// registrant votes as each test asks and records the order in which its functions run.
#pragma once

#include "platform/toolkit/ombrix_deferred.h"
#include "base/functoken.h"
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc.h"
#include "platform/toolkit/ombrix_tran.h"
#include "sto/re/test/store_region.h"
#include "sto/ta/stota.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/lu/taslu_switch.h"
#include "dam/jo/damjo.h"
#include "test/support/logreader.h"
#include "ter/sh/tersh.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace taslutest {

// What the test registrant does and saw.
struct Registrant {
    std::vector<uint32_t> votes; // vote of the registration with Arg i (YES when missing)
    std::vector<std::string> calls;
    bool bareYes = false; // a YES vote gives no entry for the prepared record
};
inline Registrant &registrant() {
    static Registrant r;
    return r;
}

inline uint32_t testPrepare(Tid *, uint32_t arg, uint32_t *length, void **data) {
    registrant().calls.push_back("prepare " + std::to_string(arg));
    const uint32_t vote = arg < registrant().votes.size() ? registrant().votes[arg] : TASLU_VOTE_YES;
    if (vote == TASLU_VOTE_YES && !registrant().bareYes) {
        // The entry begins with the reprepare-function number, then the registrant's own word.
        const uint32_t entry[2] = {7, arg};
        StoTA_TaskPrivateAllocate(nullptr, sizeof entry, 0, 0, data, 0, KOVA_COMP_LU);
        std::memcpy(*data, entry, sizeof entry);
        *length = sizeof entry;
    }
    return vote;
}
inline void testCommit(Tid *, uint32_t arg) {
    registrant().calls.push_back("commit " + std::to_string(arg));
}
inline void testAbort(Tid *, uint32_t arg) {
    registrant().calls.push_back("abort " + std::to_string(arg));
}

// The upcalls of the test registrant: prepare, commit and abort.
inline TasLU_Upcalls testUpcalls() {
    return {TASLU_UC_TEST_PREPARE,
            TASLU_UC_TEST_PREPARE,
            TASLU_UC_TEST_COMMIT,
            TASLU_UC_TEST_COMMIT,
            TASLU_UC_TEST_ABORT,
            TASLU_UC_TEST_ABORT,
            0,
            0};
}

// The structures of server id's units of work in its bucket of the transaction table, counted under the
// bucket's mutex.
inline uint32_t structuresOf(uint32_t id) {
    TasLU_HTE *hte = TasLU_FindAndLockHTE(id);
    uint32_t n = 0;
    for (const TasLU_Transaction *t = hte->FirstTransaction; t != nullptr; t = t->Next)
        n += t->Tid.ProcessId == id ? 1 : 0;
    SupPR_MutexUnlockFP(&hte->Mutex);
    return n;
}

// A record of a server's log: its type and the prefix's TranTid.
struct LogRecord {
    uint16_t type;
    uint32_t tranTid;
    std::vector<uint8_t> payload;
};
// The records of the log whose files are "<path>.control" and "<path>.extent.*", read by the log reader.
inline std::vector<LogRecord> logRecords(const std::string &path) {
    std::vector<kovatest::LogEntry> entries;
    std::vector<LogRecord> records;
    if (!kovatest::readLog(path, &entries)) return records;
    for (const kovatest::LogEntry &e : entries) {
        DamJO_ASPrefix prefix = {};
        if (e.data.size() < sizeof prefix) continue;
        std::memcpy(&prefix, e.data.data(), sizeof prefix);
        records.push_back({uint16_t(e.type), prefix.TranTid,
                           std::vector<uint8_t>(e.data.begin() + sizeof prefix, e.data.end())});
    }
    return records;
}
inline std::vector<LogRecord> ownLog() {
    return logRecords(DamJO_OwnLogPath());
}

class UnitOfWorkTest : public storetest::RegionStorageTest {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        setenv("KOVA_EPMAP_DIR", (region_.dataPath() + "/epmap").c_str(), 1);
        registrant() = Registrant();
        // Room for the definition store's recovery images beside the units of work.
        storetest::attached(1);
        RegRE_IEntry region = storetest::smallDefinition();
        region.MaxRegionPool = 2u << 20;
        int32_t memKey = -1;
        StoRE_Initialise(&region, &memKey);
        started_ = true;
        void *p = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(RegRE_IEntry), nullptr, 9, &p), 0u);
        def_ = static_cast<RegRE_IEntry *>(p);
        *def_ = region;
        for (uint16_t &n : def_->ClassTableSize)
            n = 16;
        ConCO_RCAptr->Perm.RegionRecord = def_;
        tca_ = storetest::buildTask(101, SUPPR_PROCESSTYPE_APPSERV, false);
        ASSERT_NE(tca_, nullptr);
        tca_->TaskThread = drav_ThreadSelf();
        // The definition store is in place before any server starts: start-up browses the XA definitions.
        RegDC_TaskInit();
        RegDC_CallInitialise();
        ASSERT_TRUE(region_.copyTemplateDatabase());
        TerSH_InitCacheMutexes(); // the terminal shell's caches, before terminals are installed
        RegDC_Initialise(def_);
        def_->MaxTaskPrivatePool = 65536;
        def_->MaxServer = 4;
        ASSERT_EQ(StoTA_Initialise(), QMV_OK);
        savedAppServer_ = ConCO_ProcIsAppServer;
        savedPerm_ = ConCO_PermAttached;
        ConCO_ProcIsAppServer = 1;
        ConCO_PermAttached = 1;
        ASSERT_EQ(StoRE_RegionAllocate(100, nullptr, 14, &eib_), 0u);
        std::memset(eib_, 0, 100);
        tca_->Task.EIBPtr = static_cast<EIB *>(eib_);
        if (def_->CheckpointInterval == 0) def_->CheckpointInterval = 1000;
        DamJO_InitRegion();
        TasLU_Init();
        beforeServerStart();
        if (startServer_) TasLU_InitialiseAS();
    }
    // What a test needs in place before the server's start-up (definitions, region-wide flags).
    virtual void beforeServerStart() {}
    void TearDown() override {
        if (tca_ != nullptr && tca_->Task.TCA_TasLU.CurrentTidValid && !tca_->Task.TCA_TasLU.SyncpointActive)
            TasLU_ISyncpoint(1, 0);
        if (threadTid_Bound() != 0) threadTid_End();
        TasLU_TMXACleanUp();
        tran_Terminate();
        trpc_Terminate();
        if (TasTA_TheTCA != nullptr && TasTA_TheTCA->Perm.StoTA.GetmainPoolHandle)
            StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
        ConCO_ProcIsAppServer = savedAppServer_;
        ConCO_PermAttached = savedPerm_;
        RegionStorageTest::TearDown();
        unsetenv("KOVA_EPMAP_DIR");
    }
    TasLU_TCATask &task() { return tca_->Task.TCA_TasLU; }
    uint32_t eibResp() const {
        uint32_t v = 0;
        std::memcpy(&v, static_cast<uint8_t *>(eib_) + 76, 4);
        return v;
    }
    uint8_t eibRldbk() const { return static_cast<uint8_t *>(eib_)[84]; }
    // The SYNCPOINT command, ROLLBACK when asked.
    uint32_t syncpoint(bool rollback) {
        PincaOptions o = {};
        o.OpMask = rollback ? 1u : 0u;
        return TasLU_Syncpoint(&o);
    }
    char latestAbend[6] = {};
    const char *abendCode() { return SupER_AbToStr(latestAbend, tca_->Perm.AbendInfo.LatestAbend); }

    RegRE_IEntry *def_ = nullptr;
    TCA *tca_ = nullptr;
    void *eib_ = nullptr;
    int32_t savedAppServer_ = 0, savedPerm_ = 0;
    bool startServer_ = true; // false: the test runs TasLU_InitialiseAS itself
};

} // namespace taslutest
