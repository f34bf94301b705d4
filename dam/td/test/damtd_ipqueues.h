// Intrapartition queues over the test switch, in a region whose file system is the structured file server:
// the three queue files described to the switch, units of work and interval control started as region start
// starts them, and the queue files opened by transient data's recovery.
#pragma once

#include "dam/td/test/damtd_region.h"

#include "kon/ti/conti.h"
#include "platform/toolkit/ombrix_tran.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_cmd.h"
#include "test/support/kovaswtest.h"

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace damtdtest {

constexpr const char *LGFILE = "LOGTDQ", *PHFILE = "PHYSTDQ", *NRFILE = "NONRECTDQ";

inline Def intra(const char *key, const char *recovery, std::map<std::string, std::string> more = {}) {
    std::map<std::string, std::string> v = {
        {"GroupName", "\"DEMO\""}, {"DestType", "intrapartition"}, {"RecoveryType", recovery}};
    for (auto &[k, value] : more)
        v[k] = value;
    return {"TDD", key, v};
}

// The description the structured file server gives of a queue file.
inline DamFS_FileInfo queueFileInfo() {
    DamFS_FileInfo fi{};
    fi.BaseOrg = fi.AccessOrg = DAMFS_ACCESSORG_KSDS;
    fi.RecordFormat = DAMFS_RECORD_FORMAT_VARIABLE;
    fi.MaxRecordLength = 32780;
    fi.KeyLen = fi.KeySpan = fi.KeyFieldLength = 12;
    fi.KeyFieldCount = 1;
    fi.KeyPosition = 1;
    fi.KeyType = 10;
    fi.UniqueIndex = fi.Word48 = 1;
    return fi;
}

// A queue record's key: the queue's name and the record's number.
inline std::string key(const char *name, uint32_t n) {
    char k[13];
    std::snprintf(k, sizeof k, "%-4s%08x", name, n);
    return k;
}

class IPQueues : public TDCommands {
  protected:
    std::vector<Def> definitions() const override {
        std::vector<Def> d = TDCommands::definitions();
        d.push_back(intra("Q1", "none"));
        d.push_back(intra("QP", "physical"));
        d.push_back(intra("QL", "logical"));
        d.push_back(
            intra("QT", "none",
                  {{"TriggerLevel", "3"}, {"TriggeredTransId", "\"TRG1\""}, {"FacilityType", "file"}}));
        d.push_back(
            intra("QF", "none",
                  {{"TriggerLevel", "1"}, {"TriggeredTransId", "\"TRG1\""}, {"FacilityId", "\"NOTE\""}}));
        return d;
    }
    std::vector<std::string> overrides() const override {
        std::vector<std::string> o = TDCommands::overrides();
        o.insert(o.end(), {"FileSystemType=Jorv", "DefaultFileServer=\"srv1\"", "LogicalTDQFile=\"LOGTDQ\"",
                           "PhysicalTDQFile=\"PHYSTDQ\"", "NonRecTDQFile=\"NONRECTDQ\"",
                           "LogicalTDQIndex=\"PRIMARY\"", "PhysicalTDQPrePages=7"});
        return o;
    }
    // Before the start: the three files as the server describes them, unless a test changes one.
    virtual void describeFiles() {
        const DamFS_FileInfo fi = queueFileInfo();
        for (const char *f : {LGFILE, PHFILE, NRFILE}) {
            KovaSwTest_DefineFile(f, DAMFS_ACCESSORG_KSDS, DAMFS_RECORD_FORMAT_VARIABLE, 32780, 12);
            KovaSwTest_DescribeFile(f, &fi);
        }
    }
    void SetUp() override {
        KovaSwTest_Reset();
        describeFiles();
        FSSwitchTable = kovaswld();
        TDCommands::SetUp();
        if (HasFatalFailure()) return;
        TCA *t = TasTA_TheTCA;
        t->AppSrvId = 101;
        t->ProcessType = SUPPR_PROCESSTYPE_APPSERV;
        t->TaskThread = drav_ThreadSelf();
        t->Task.DeadLockTimeout = 2;
        RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
        def->MaxTaskPrivatePool = 65536;
        def->MaxServer = 4;
        setenv("KOVA_EPMAP_DIR", (region_.dataPath() + "/epmap").c_str(), 1);
        TasLU_Init();
        TasLU_InitialiseAS();
        FSSwitchTable = kovaswld(); // units of work load the region's own switch
        TasLU_Start(0);
        ConTI_Startup(); // region start asks interval control for CTDP
        DamTD_Recover(); // a cold start opens the queue files
        DamTD_Enable();  // the region's messages reach CSMT
    }
    // Transient data's recovery as region start runs it, before transient data is enabled.
    static void recoverAtStart() {
        DamTD_Area()->ModuleState = DAMTD_MODULESTATE_STARTED;
        DamTD_Recover();
        DamTD_Area()->ModuleState = DAMTD_MODULESTATE_ENABLED;
    }
    // The queue files as they were before the region opened them.
    static void closeFiles() {
        DamTD_RCA *a = DamTD_Area();
        a->LGMasterHandle = a->PHMasterHandle = a->NRMasterHandle = nullptr;
    }
    void TearDown() override {
        TCA *t = TasTA_TheTCA;
        if (t != nullptr && t->Task.TCA_TasLU.CurrentTidValid && !t->Task.TCA_TasLU.SyncpointActive)
            TasLU_ISyncpoint(1, 0);
        if (threadTid_Lookup() != 0) threadTid_End();
        TasLU_TMXACleanUp();
        tran_Terminate();
        trpc_Terminate();
        TDCommands::TearDown();
        FSSwitchTable = nullptr;
        KovaSwTest_Reset();
        unsetenv("KOVA_TDQ_CLEAN");
        unsetenv("KOVA_EPMAP_DIR");
    }

    uint32_t syncpoint(bool rollback = false) {
        PincaOptions o = {};
        o.OpMask = rollback ? 1u : 0u;
        TasTA_TheTCA->Task.EIBPtr->EIBRESP = 0;
        return TasLU_Syncpoint(&o);
    }
    uint32_t readNoSuspend(const char *queue) {
        const uint32_t mask = 1u << KOVA_BIT_READQ_TD_QUEUE | 1u << KOVA_BIT_READQ_TD_LENGTH |
                              1u << KOVA_BIT_NOHANDLE | 1u << KOVA_BIT_READQ_TD_INTO |
                              1u << KOVA_BIT_READQ_TD_NOSUSPEND;
        PinCA_ArgBlock b = kova_block(KOVA_FN_READQ_TD, mask);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TD_QUEUE], queue);
        length_ = int16_t(sizeof into_);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TD_INTO], into_);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TD_LENGTH], &length_);
        branch_ = issue(&b);
        return resp();
    }
    std::string abendCode() const {
        char code[5] = {};
        return SupER_AbToStr(code, TasTA_TheTCA->Perm.AbendInfo.LatestAbend);
    }
    static std::string record(const char *file, const std::string &k) {
        char out[40000];
        uint32_t length = 0;
        if (!KovaSwTest_GetRecord(file, k.data(), uint32_t(k.size()), out, &length)) return "<none>";
        return std::string(out, length);
    }
    static void put(const char *file, const std::string &k, const std::string &data) {
        const std::string r = k + data;
        KovaSwTest_PutRecord(file, k.data(), uint32_t(k.size()), r.data(), uint32_t(r.size()));
    }
    std::string csmt() const { return file("CSMT.out"); }
};

} // namespace damtdtest
