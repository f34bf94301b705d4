// XA resource managers of an application server: the products of the region's XA definitions loaded,
// registered with the toolkit and kept on the process's ring, their dump, the start-up's failures, and the
// re-enabling of disabled resource managers.
#include "inf/du/test/dumpfile.h"
#include "reg/dc/regdc.h"
#include "reg/xa/regxa.h"
#include "tas/ta/tasta.h"
#include "tas/lu/test/taslu_fixture.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace taslutest;

struct XADef {
    std::string key;
    std::string switchLoadFile;
    uint32_t serialize;
};

class XATest : public UnitOfWorkTest {
  protected:
    void beforeServerStart() override {
        rmDir_ = region_.dataPath() + "/xarm";
        std::filesystem::create_directories(rmDir_);
        for (const XADef &d : defs_) {
            RegXA_IEntry e{};
            std::snprintf(e.SwitchLoadFile, sizeof e.SwitchLoadFile, "%s", d.switchLoadFile.c_str());
            std::snprintf(e.XAOpen, sizeof e.XAOpen, "%s", rmDir_.c_str());
            e.XASerialize = d.serialize;
            ASSERT_EQ(RegDC_InsertRun(REGDC_CLASS_XA, d.key.c_str(), &e), QMV_OK) << d.key;
        }
        if (xaAbend_) TasLU_TMXASetXAAbend();
    }
    std::vector<const TasLU_XAInstance *> ring() const {
        std::vector<const TasLU_XAInstance *> out;
        const TasLU_XAInstance *start = tca_->Perm.TCA_PermTasLU.XAInstanceRing;
        for (const TasLU_XAInstance *x = start; x != nullptr;) {
            out.push_back(x);
            x = x->Next;
            if (x == start || out.size() > 8) break;
        }
        return out;
    }

    std::vector<XADef> defs_;
    bool xaAbend_ = false;
    std::string rmDir_;
};

class TwoProducts : public XATest {
  protected:
    void SetUp() override {
        defs_ = {{"XAONE", KOVA_TASLU_XATEST, 0}, {"XATWO", KOVA_TASLU_XATEST, 2}};
        XATest::SetUp();
    }
};

TEST_F(TwoProducts, AreRegisteredOnTheRingNewestFirstAndDumpedInThatOrder) {
    ASSERT_EQ(TasLU_TMXAGetXARegistered(), 1);
    const auto r = ring();
    ASSERT_EQ(r.size(), 2u);
    // The browse returns the keys in the store's order: whichever came last is the ring's entry.
    const TasLU_XAInstance *newest = r[0], *older = r[1];
    EXPECT_EQ(newest->Next.get(), older);
    EXPECT_EQ(newest->Prev.get(), older);
    EXPECT_EQ(older->Next.get(), newest);
    EXPECT_EQ(older->Prev.get(), newest);
    EXPECT_NE(std::string(newest->Name), std::string(older->Name));
    for (const TasLU_XAInstance *x : r) {
        ASSERT_NE(TasLU_XASwitchOf(x), nullptr) << x->Name;
        EXPECT_STREQ(TasLU_XASwitchOf(x)->name, "ombrix_testrm");
        EXPECT_TRUE(x->UseControl);
    }
    EXPECT_NE(newest->RMId, older->RMId);

    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    ASSERT_EQ(TasLU_TMXADump(), 0u);
    const auto records = dir.records();
    ASSERT_EQ(records.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i].Id, 2402);
        ASSERT_EQ(records[i].Data.size(), sizeof(TasLU_XAInstance));
        EXPECT_EQ(std::memcmp(records[i].Data.data(), r[i], sizeof(TasLU_XAInstance)), 0) << i;
    }
}

// The outcome lines the test resource manager appended to its directory's file.
std::vector<std::string> outcomes(const std::string &dir) {
    std::vector<std::string> lines;
    std::ifstream in(dir + "/outcomes");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(0, line.find(' ')));
    return lines;
}

TEST_F(TwoProducts, UnitsOfWorkCommitAndBackOutThroughBothResourceManagers) {
    TasLU_Start(0);
    EXPECT_EQ(syncpoint(false), QMV_OK);
    EXPECT_EQ(outcomes(rmDir_), (std::vector<std::string>{"commit", "commit"}));
    EXPECT_EQ(syncpoint(true), QMV_OK);
    EXPECT_EQ(outcomes(rmDir_), (std::vector<std::string>{"commit", "commit", "rollback", "rollback"}));
    EXPECT_EQ(TasLU_TMXACheckForEnable(), 0u); // nothing was disabled
    TasLU_TMXACleanUp();
    EXPECT_FALSE(tca_->Perm.TCA_PermTasLU.XAInstanceRing);
}

class NoXADefinitions : public XATest {};

TEST_F(NoXADefinitions, RegisterNothing) {
    EXPECT_EQ(TasLU_TMXAGetXARegistered(), 0);
    EXPECT_FALSE(tca_->Perm.TCA_PermTasLU.XAInstanceRing);
}

// A dead server's records are freed by the application manager that reaps it, never by another process
// that ends a task control area. The dead server's area is off the chain, so it stays to be looked at.
TEST_F(NoXADefinitions, ADeadServersInstancesAreFreedByTheApplicationManager) {
    for (const int32_t reaper : {SUPPR_PROCESSTYPE_APPSERV, SUPPR_PROCESSTYPE_APPMAN}) {
        void *area = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(TCA), "QMV14TCA", 14, &area), 0u);
        std::memset(area, 0, sizeof(TCA));
        TCA *dead = static_cast<TCA *>(area);
        dead->ProcessType = SUPPR_PROCESSTYPE_APPSERV;
        dead->AppSrvId = 102;
        TasLU_XAInstance *records[2] = {};
        for (TasLU_XAInstance *&x : records) {
            void *p = nullptr;
            ASSERT_EQ(StoRE_RegionAllocate(sizeof(TasLU_XAInstance), nullptr, 9, &p), 0u);
            x = static_cast<TasLU_XAInstance *>(p);
            std::memset(p, 0, sizeof *x);
        }
        records[0]->Next = records[0]->Prev = records[1];
        records[1]->Next = records[1]->Prev = records[0];
        dead->Perm.TCA_PermTasLU.XAInstanceRing = records[0];

        const int32_t own = tca_->ProcessType;
        tca_->ProcessType = reaper;
        TasTA_TerminateProcess(dead, 0);
        tca_->ProcessType = own;
        if (reaper == SUPPR_PROCESSTYPE_APPMAN) {
            EXPECT_FALSE(dead->Perm.TCA_PermTasLU.XAInstanceRing);
        } else {
            EXPECT_EQ(dead->Perm.TCA_PermTasLU.XAInstanceRing.get(), records[0])
                << "kept but for the manager";
            TasLU_TMXAFreeInstances(&dead->Perm.TCA_PermTasLU);
        }
        StoRE_RegionDeallocate(dead, 1);
    }
}

class XAAbendSet : public XATest {
  protected:
    void SetUp() override {
        defs_ = {{"XAONE", KOVA_TASLU_XATEST, 0}};
        xaAbend_ = true;
        XATest::SetUp();
    }
};

TEST_F(XAAbendSet, KeepsTheServerFromRegisteringItsProducts) {
    EXPECT_EQ(TasLU_TMXAGetXAAbend(), 1);
    EXPECT_EQ(TasLU_TMXAGetXARegistered(), 0);
    EXPECT_FALSE(tca_->Perm.TCA_PermTasLU.XAInstanceRing);
}

// Each start-up failure halts the region with its own abend code after the XA clean-up; the server's
// start-up runs in a child of the test so that the halt ends only the child.
struct StartFailure {
    const char *name;
    const char *switchLoadFile;
    const char *abend;
};

class XAStartFailure : public XATest, public ::testing::WithParamInterface<StartFailure> {
  protected:
    void SetUp() override {
        defs_ = {{"XABAD", GetParam().switchLoadFile, 0}};
        startServer_ = false;
        XATest::SetUp();
    }
};

TEST_P(XAStartFailure, HaltsTheRegionWithTheFailuresAbend) {
    EXPECT_EXIT(
        {
            TasLU_InitialiseAS();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(666 & 0xFF), GetParam().abend);
}

INSTANTIATE_TEST_SUITE_P(Cases, XAStartFailure,
                         ::testing::Values(StartFailure{"EmptyFile", "", "U1646"},
                                           StartFailure{"FileNotFound", "/nonexistent/kovaxa.so", "U1646"},
                                           StartFailure{"NotAModule", "/dev/null", "U1647"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

// An emergency restart reloads the XA definitions while servers may already start: none loads a product
// before the recovery manager has done so.
class XAReloadPending : public XATest {
  protected:
    void SetUp() override {
        defs_ = {{"XAONE", KOVA_TASLU_XATEST, 0}};
        startServer_ = false;
        XATest::SetUp();
    }
};

TEST_F(XAReloadPending, HoldsTheServersXAStartUpUntilTheDefinitionsAreReloaded) {
    TasLU_Control *c = TasLU_TheControl();
    __atomic_store_n(&c->XADefinitionsPending, 1, __ATOMIC_RELEASE);
    std::atomic<bool> emptyWhileHeld{false};
    std::thread manager([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        emptyWhileHeld = !tca_->Perm.TCA_PermTasLU.XAInstanceRing;
        __atomic_store_n(&c->XADefinitionsPending, 0, __ATOMIC_RELEASE);
    });
    TasLU_InitialiseAS();
    manager.join();
    EXPECT_TRUE(emptyWhileHeld.load());
    EXPECT_TRUE(tca_->Perm.TCA_PermTasLU.XAInstanceRing);
    EXPECT_EQ(TasLU_TMXAGetXARegistered(), 1);
}
