// The terminal shell's tests' region: this process starts the store as the main region process on the
// template's definitions (DSP1 with net name KOVADSP1, the printer PRT1, the models M792 and M794) with the
// class callbacks of the terminal shell, and gives its task a user. Details are built in the test's memory.
#pragma once

#include "reg/dc/test/regdc_region.h"

#include "com/cb/comcb.h"
#include "dam/jo/damjo.h"
#include "dam/ts/damts.h"
#include "kon/ti/conti.h"
#include "sto/ta/stota.h"
#include "reg/te/regte.h"
#include "sup/er/super.h"
#include "ter/sh/src/tersh_cache.h"
#include "ter/sh/tersh.h"
#include "ter/sh/tersh_control.h"
#include "test/support/realregion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

namespace tershtest {

class ShellRegion : public dctest::TemplateRegion {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        // As a region process whose task holds region memory: the worker threads' attaches never detach it.
        savedPerm_ = ConCO_PermAttached;
        ConCO_PermAttached = 1;
        ASSERT_TRUE(region_.copyTemplateDatabase());
        mkdir((region_.regionDir() + "/data").c_str(), 0700);
        startFromTemplate({"StartType=cold"}, [] {
            ComCB_Startup();
            auto &copy = TasTA_MyTCA()->Perm.RegDC.ClassCallbacks;
            std::memset(&copy, 0, sizeof copy);
        });
        if (HasFatalFailure()) return;
        RegDC_CallInitialise();
        ASSERT_EQ(TerSH_InitCache(TasTA_TheTCA->Perm.TerSH_BindingCache), QMV_OK);
        std::strcpy(TasTA_TheTCA->Task.UserId, "KOVAUSER");
        std::memset(static_cast<void *>(&details_), 0, sizeof details_);
    }
    // Interval control, the task's own storage and temporary storage, for the paths that reach them.
    void startNeighbours() {
        if (ConCO_RCAptr->Perm.SizeofRCA == 0) ConCO_RCAptr->Perm.SizeofRCA = uint16_t(sizeof(RCA));
        ConTI_Startup();
        giveTaskAnEIB();
        ASSERT_EQ(StoTA_Initialise(), QMV_OK);
        RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
        if (def->CheckpointInterval == 0) def->CheckpointInterval = 1000;
        DamJO_InitRegion();
        DamTS_Initialise();
        neighbours_ = true;
    }
    void TearDown() override {
        // A deleted terminal's client is told on a thread of its own: it ends before the region does.
        EXPECT_TRUE(
            kovatest::eventually([] { return TerSH_KillThreadsRunning() == 0; }, std::chrono::seconds(30)));
        TasTA_TheTCA = nullptr;
        RegionStorageTest::TearDown();
        ConCO_PermAttached = savedPerm_;
    }
    // The identity part autoinstall takes.
    void *identity() { return details_.TranId; }
    std::string abend() const {
        if (TasTA_TheTCA->Perm.AbendInfo.LatestAbend == 0) return "";
        char code[6];
        return SupER_AbToStr(code, TasTA_TheTCA->Perm.AbendInfo.LatestAbend);
    }
    void clearAbend() { TasTA_TheTCA->Perm.AbendInfo.LatestAbend = 0; }
    static RegTE_IEntry entry(const char *key) {
        RegTE_IEntry e{};
        EXPECT_EQ(RegTE_GetRun(key, &e), QMV_OK) << key;
        return e;
    }
    static bool exists(const char *key) {
        RegTE_IEntry e{};
        return RegTE_GetRun(key, &e) == QMV_OK;
    }
    // A predefined display like DSP1 under key with net name, changed by change.
    template <class Change> static uint32_t define(const char *key, const char *netName, Change change) {
        RegTE_IEntry e = entry("DSP1");
        std::memset(e.NetName, 0, sizeof e.NetName);
        std::snprintf(e.NetName, sizeof e.NetName, "%s", netName);
        e.AcqState = 0;
        e.TIOA = nullptr;
        e.UserArea = nullptr;
        change(e);
        return RegTE_InsertRun(key, &e);
    }
    static void setState(const char *key, uint32_t state) {
        void *p = nullptr;
        ASSERT_EQ(RegTE_GetPtrRun(key, &p, 1), QMV_OK);
        static_cast<RegTE_IEntry *>(p)->AcqState = state;
        ASSERT_EQ(RegTE_DeltaIEntry(p, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    }
    static uint32_t counter(uint32_t which) { return tersh::section().Counters[which].Value; }
    TerSH_TerminalDetails details_{};
    bool neighbours_ = false;
    int32_t savedPerm_ = 0;
};

} // namespace tershtest
