// Local SNA set up in a region of its own with an SNA listener definition, as the main region process and an
// application server have it: the region's LU alias, the section in a system dump, a process's area and
// conversation blocks in a transaction dump, the library's absence answered by every verb, and the verbs'
// certification bracket.
#include "com/sn/test/comsn_region.h"
#include "com/sn/comsn.h"
#include "com/sn/comsn_listn.h"
#include "com/sn/comsn_setup.h"
#include "com/sn/src/comsn_int.h"

#include "com/dl/comdl.h"
#include "com/su/comsu.h"
#include "reg/tr/regtr.h"
#include "inf/du/test/dumpfile.h"
#include "kon/co/conco.h"
#include "kon/co/conco_listn.h"
#include "reg/dc/regdc.h"
#include "reg/li/regli.h"
#include "sto/re/store.h"
#include "reg/dc/test/regdc_region.h"
#include "sup/os/supos_icnv.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <string>

namespace comsnsetup {

// Listeners of other kinds only: SNA is not set up, no library is loaded and every verb says so.
TEST_F(SNASetUp, WithoutAnSNAListenerNothingIsSetUp) {
    start(nullptr, false);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(ComSN_QueryLocalSNA(), 0);
    EXPECT_EQ(SupOS_SNARegionInitialised(), 0);
    EXPECT_EQ(line(log_, "QMV058457I"), "") << log_;
    setenv("KOVA_SNA_APPC_LIBRARY", KOVA_TEST_APPC, 1);
    EXPECT_EQ(SupOS_SNAProcessInit(), 0u);
    EXPECT_EQ(SupOS_SNAAPPCLoaded(), 0);
    uint32_t id = 0xCAFE, state = 0;
    EXPECT_EQ(SupOS_SNACreateConvId(&id), 0x15A0010Cu);
    EXPECT_EQ(id, 0xCAFEu);
    EXPECT_EQ(ComSN_Flush(id), 0x15A0010Cu);
    EXPECT_EQ(ComSN_ExtractState(id, &state), 0x15A0010Cu);
    EXPECT_EQ(SupOS_SNADestroyConvId(id), 0x15A0010Cu);
}

TEST_F(SNASetUp, TheAliasIsTheVariableCutTo8Characters) {
    start("ALIASNAMETOOLONG");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(ComSN_QueryLocalSNA(), 1);
    ASSERT_EQ(SupOS_SNARegionInitialised(), 1) << log_;
    EXPECT_STREQ(SupOS_SNALocalLUAlias(), "ALIASNAM");
    EXPECT_NE(line(log_, "QMV058457I").find(" ALIASNAM."), std::string::npos) << log_;
}

// A system dump holds the section as region start left it (the alias the LocalLUName); a transaction dump
// this process's area with the password hidden and one record per conversation block.
TEST_F(SNASetUp, DumpsHoldTheSectionTheAreaAndEachConversation) {
    start(nullptr);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(line(log_, "QMV058457I").find(" SNALU1."), std::string::npos)
        << "without the variable: " << log_;
    setenv("KOVA_SNA_APPC_LIBRARY", KOVA_TEST_APPC, 1);
    ASSERT_EQ(SupOS_SNAProcessInit(), 0u);
    ASSERT_EQ(SupOS_SNAAPPCLoaded(), 1);
    std::strcpy(SupOS_SNAProcessArea()->Attributes.Password, "SECRET");
    uint32_t ids[2] = {};
    for (uint32_t &id : ids)
        ASSERT_EQ(SupOS_SNACreateConvId(&id), 0u);
    const SupOS_SNAConv_t *newest = SupOS_SNAConv(ids[1]);
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->Owner, drav_ThreadSelf());
    EXPECT_EQ(newest->StateMachine, uint32_t(COMSU_SM_RESET));
    EXPECT_EQ(std::memcmp(newest->Records.Eyecatcher, "QMV30LLM", 8), 0);

    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    EXPECT_EQ(SupOS_SNADump(0), 0u);
    EXPECT_EQ(SupOS_SNADump(1), 0u);
    const auto records = dir.records();
    ASSERT_EQ(dumptest::ids(records),
              (std::vector<uint16_t>{3393, 3394, 3399, 3395, 3396, 3397, 3397, 3398}));
    ASSERT_EQ(records[1].Data.size(), 104u);
    EXPECT_EQ(records[1].Data.substr(0, 8), "QMV58RCA");
    uint32_t initialised;
    std::memcpy(&initialised, records[1].Data.data() + 8, 4);
    EXPECT_EQ(initialised, 1u);
    EXPECT_EQ(std::string(records[1].Data.data() + 88), "SNALU1");
    ASSERT_EQ(records[4].Data.size(), 504u);
    EXPECT_EQ(records[4].Data.find("SECRET"), std::string::npos);
    EXPECT_EQ(records[4].Data.substr(8 + 124, 11), std::string("??????????\0", 11));
    EXPECT_EQ(records[5].Address, ids[1]) << "newest first";
    EXPECT_EQ(records[5].Data.size(), 92u);

    // An inactive block refuses the verbs; a destroyed one is off the list and its cell is taken again.
    EXPECT_EQ(ComSN_Flush(ids[0]), 0x15A00103u);
    EXPECT_EQ(SupOS_SNADestroyConvId(ids[0]), 0u);
    EXPECT_EQ(SupOS_SNADestroyConvId(ids[0]), 0x15A0010Bu) << "no longer this process's";
    EXPECT_EQ(SupOS_SNAProcessArea()->ConvList.word(), ids[1]);
    EXPECT_EQ(SupOS_SNAProcessArea()->ConvList->Next.word(), 0u);
    uint32_t again = 0;
    ASSERT_EQ(SupOS_SNACreateConvId(&again), 0u);
    EXPECT_EQ(again, ids[0]);
    EXPECT_EQ(SupOS_SNAProcessCleanup(), 0u);
    EXPECT_EQ(SupOS_SNAProcessArea()->ConvList.word(), 0u);
}

TEST_F(SNASetUp, WithoutTheLibraryEveryVerbAndCreateSayNotAvailable) {
    start(nullptr);
    ASSERT_FALSE(HasFatalFailure());
    setenv("KOVA_SNA_APPC_LIBRARY", "/nonexistent/appc.so", 1);
    const std::string init = said([] { EXPECT_EQ(SupOS_SNAProcessInit(), 0u); });
    EXPECT_NE(line(init, "QMV058476E").find(std::to_string(getpid())), std::string::npos) << init;
    uint32_t id = 0xCAFE;
    EXPECT_EQ(SupOS_SNACreateConvId(&id), 0x15A0010Cu);
    EXPECT_EQ(id, 0xCAFEu);
    uint32_t rts = 7, state = 0;
    EXPECT_EQ(ComSN_Flush(id), 0x15A0010Cu);
    EXPECT_EQ(ComSN_Confirm(id, &rts), 0x15A0010Cu);
    EXPECT_EQ(ComSN_ExtractState(id, &state), 0x15A0010Cu);
    EXPECT_EQ(ComSN_Converse(id, 0, nullptr, 0, 0, 0, nullptr, nullptr, &rts, nullptr, nullptr), 0x15A0010Cu);
    EXPECT_EQ(rts, 0u) << "converse writes the request-to-send word even when its send fails";
    // A damaged list head outside region storage ends the clean-up's walk.
    SupOS_SNAProcessArea()->ConvList = reinterpret_cast<SupOS_SNAConv_t *>(uintptr_t(0x1000));
    EXPECT_EQ(SupOS_SNAProcessCleanup(), 0u);
    EXPECT_EQ(SupOS_SNAProcessArea()->ConvList.word(), 0u);
}

// The APPC library runs in every process of the region: one that other users may write is not loaded.
TEST_F(SNASetUp, AGroupWritableLibraryIsRefused) {
    start(nullptr);
    ASSERT_FALSE(HasFatalFailure());
    const std::string dir = region_.regionDir() + "/appc", copy = dir + "/appc.so";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::filesystem::copy_file(KOVA_TEST_APPC, copy);
    ASSERT_EQ(chmod(copy.c_str(), 0775), 0);
    setenv("KOVA_SNA_APPC_LIBRARY", copy.c_str(), 1);
    const std::string refused = said([] { EXPECT_EQ(SupOS_SNAProcessInit(), 0u); });
    EXPECT_EQ(SupOS_SNAAPPCLoaded(), 0);
    EXPECT_NE(line(refused, "QMV058228E").find(copy + " may be written by other users"), std::string::npos)
        << refused;
    EXPECT_NE(line(refused, "QMV058476E"), "") << refused;
    SupOS_SNAProcessCleanup();
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    const std::string loaded = said([] { EXPECT_EQ(SupOS_SNAProcessInit(), 0u); });
    EXPECT_EQ(SupOS_SNAAPPCLoaded(), 1) << loaded;
    EXPECT_EQ(line(loaded, "QMV058228E"), "");
}

// Transactions reach the TPN queue only while it is active and only when eligible; once it is disabled
// every registration is dropped with a message and it stays disabled.
TEST_F(SNASetUp, TheTPNQueueTakesEligibleTransactionsOnlyWhileActive) {
    start(nullptr);
    ASSERT_FALSE(HasFatalFailure());
    SupOS_SNATPNQueue_t *q = &SupOS_SNARegion()->TPNQueue;
    ASSERT_EQ(q->State, 0u);
    struct Row {
        const char *key, *program;
        uint32_t backEnd, invocation;
        bool eligible;
    };
    const Row rows[] = {
        {"LINK", "PROG1", 0, 0x8, true},   // comms_link
        {"MIRR", "KJWMIRS", 0, 0, true},   // the mirror
        {"DTPB", "PROG2", 1, 0, true},     // back end
        {"PLAIN", "PROG3", 0, 0x1, false}, // none of them
    };
    auto entry = [](const Row &r) {
        RegTR_IEntry e{};
        std::snprintf(e.Key, sizeof e.Key, "%.4s", r.key);
        std::snprintf(e.ProgName, sizeof e.ProgName, "%s", r.program);
        e.IsBackEndDTP = r.backEnd;
        e.InvocationMode = r.invocation;
        return e;
    };
    // State 0: the transaction class's hooks queue nothing.
    for (const Row &r : rows) {
        RegTR_IEntry e = entry(r);
        EXPECT_EQ(SupOS_SNATPNEligible(&e), r.eligible ? 1 : 0) << r.key;
        EXPECT_EQ(ComSU_AddSNATPN(e.Key, &e), 0u);
        EXPECT_EQ(ComSU_DeleteSNATPN(e.Key, &e), 0u);
    }
    EXPECT_EQ(q->Head.word(), 0u);

    ASSERT_EQ(SupOS_SNATPNQueueInit(q), 0u);
    for (const Row &r : rows) {
        RegTR_IEntry e = entry(r);
        EXPECT_EQ(ComSN_AddTPN(&e), 0u);
        EXPECT_EQ(ComSN_DeleteTPN(&e), 0u) << "a deletion removes nothing";
    }
    EXPECT_EQ(SupOS_SNATPNQueueCount(q), 3u);
    SupOS_SNARegTPN_t *got = nullptr;
    ASSERT_EQ(SupOS_SNATPNQueueGet(q, &got), 0u);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->Name, "LINK") << "first in, first out";
    EXPECT_EQ(SupOS_SNARegTPNDestroy(got), 0u);

    const std::string disabled = said([&] { EXPECT_EQ(SupOS_SNATPNQueueDisable(q), 0u); });
    EXPECT_EQ(q->State, 2u);
    EXPECT_NE(line(disabled, "QMV058491E").find("MIRR"), std::string::npos) << disabled;
    EXPECT_NE(disabled.find("DTPB"), std::string::npos) << disabled;
    RegTR_IEntry late = entry(rows[0]);
    const std::string dropped = said([&] { EXPECT_EQ(ComSN_AddTPN(&late), 0u); });
    EXPECT_NE(line(dropped, "QMV058491E").find("LINK"), std::string::npos) << dropped;
    ASSERT_EQ(SupOS_SNATPNQueueGet(q, &got), 0u);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(q->State, 2u) << "taking from a disabled queue leaves it disabled";
    SupPR_MutexTerminate(&q->Mutex);
}

// The listener serves the definition whose process block names this process, and only an SNA one.
TEST_F(SNASetUp, TheListenersConfigurationIsItsOwnSNADefinition) {
    start(nullptr);
    ASSERT_FALSE(HasFatalFailure());
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(ConCO_PIB), nullptr, 63, &block), QMV_OK);
    auto *pib = static_cast<ConCO_PIB *>(block);
    std::memset(block, 0, sizeof *pib);
    pib->ListenerId = uint32_t(TasTA_MyTCA()->AppSrvId);
    auto own = [&](const char *key, ConCO_PIB *p) {
        void *entry = nullptr;
        ASSERT_EQ(RegDC_GetPtrRun(REGDC_CLASS_LI, key, &entry, 1), QMV_OK) << key;
        static_cast<RegLI_IEntry *>(entry)->ProcessBlock = p;
        RegDC_DeltaIEntry(REGDC_CLASS_LI, entry, nullptr, 2);
    };
    ComSN_Config_t config{};
    for (const char *which : {"none", "TCPL"}) {
        if (std::string(which) == "TCPL") own("TCPL", pib);
        uint32_t rc = 0;
        const std::string text = said([&] { rc = ComSN_Configure(&config); });
        EXPECT_EQ(rc, 0x200002u) << which;
        EXPECT_NE(line(text, "QMV063001E"), "") << which << ": " << text;
        EXPECT_EQ(config.Pib, nullptr);
    }
    own("TCPL", nullptr);
    own("SNAL", pib);
    ASSERT_EQ(ComSN_Configure(&config), QMV_OK);
    EXPECT_EQ(config.Pib, pib);
    EXPECT_STREQ(config.ListenerName, "SNAL");
    EXPECT_STREQ(config.LocalLUName, "SNALU1");
    own("SNAL", nullptr);
    StoRE_RegionDeallocate(block, 0);
}

// A certified thread runs a verb decertified and is certified again after it, also when the verb fails; an
// uncertified thread is never certified by one.
TEST(SNAVerbs, ACertifiedThreadRunsTheVerbDecertifiedAndIsCertifiedAgain) {
    ASSERT_EQ(tran_StandardEnvironment(), 0u);
    ASSERT_EQ(tran_Init(1), 0u);
    ASSERT_EQ(tran_Ready(), 0u);
    tran_tid_t tid = 0;
    ASSERT_EQ(tran_Begin(0, &tid), 0u);
    ASSERT_EQ(threadTid_Begin(tid), 1);
    ASSERT_EQ(threadTid_IsCertified(), 1);
    int inside = -1;
    {
        ComSN_CertificationAside aside;
        inside = threadTid_IsCertified();
    }
    EXPECT_EQ(inside, 0);
    EXPECT_EQ(threadTid_IsCertified(), 1);
    EXPECT_EQ(ComSN_Flush(0), 0x15A0010Cu);
    EXPECT_EQ(threadTid_IsCertified(), 1);
    threadTid_End();
    tran_Abort(tid);
    EXPECT_EQ(threadTid_IsCertified(), 0);
    EXPECT_EQ(ComSN_Flush(0), 0x15A0010Cu);
    EXPECT_EQ(threadTid_IsCertified(), 0);
    EXPECT_EQ(tran_Terminate(), 0u);
}

// With an XA resource manager in the process the verbs leave the thread's certification alone.
TEST_F(SNASetUp, AProcessWithAnXAResourceManagerStaysCertified) {
    start(nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(TasLU_InitIdPools(2), 0u); // where units of work keep whether XA is registered
    TasLU_Control *control = TasLU_TheControl();
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(tran_StandardEnvironment(), 0u);
    ASSERT_EQ(tran_Init(1), 0u);
    ASSERT_EQ(tran_Ready(), 0u);
    tran_tid_t tid = 0;
    ASSERT_EQ(tran_Begin(0, &tid), 0u);
    ASSERT_EQ(threadTid_Begin(tid), 1);
    const uint32_t was = control->XARegistered;
    for (const uint32_t registered : {1u, 0u}) {
        control->XARegistered = registered;
        int inside = -1;
        {
            ComSN_CertificationAside aside;
            inside = threadTid_IsCertified();
        }
        EXPECT_EQ(inside, registered == 1 ? 1 : 0) << registered;
        EXPECT_EQ(threadTid_IsCertified(), 1);
        EXPECT_EQ(ComSN_Flush(0), 0x15A0010Cu) << "the library is not loaded";
        EXPECT_EQ(threadTid_IsCertified(), 1);
    }
    control->XARegistered = was;
    threadTid_End();
    tran_Abort(tid);
    EXPECT_EQ(tran_Terminate(), 0u);
}

} // namespace comsnsetup
