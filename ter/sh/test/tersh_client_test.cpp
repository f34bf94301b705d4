// The terminal shell with real client processes on 127.0.0.1: the reply of a hard install in both protocol
// versions, control requests as each version carries them, the ping and the mark of a
// silent client, the shutdown of fifty clients of which some never answer, and restart recovery.
#include "ter/sh/test/tersh_clients.h"

#include "kon/ti/src/conti_area.h"
#include "test/support/tsauxfiles.h"

using namespace tershtest;

namespace {

TEST_F(TerSHClients, AHardInstallRepliesInTheClientsVersion) {
    auto two = client("two");
    ASSERT_EQ(install("KOVADSP1", two->binding()), QMV_OK) << abend();
    ASSERT_TRUE(two->waitCalls(1, std::chrono::seconds(30)));
    std::vector<TermClientCall> replies = ofOp(*two, "14");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["termid"], TermClient::hex("DSP1"));
    EXPECT_EQ(replies[0]["netname"], "KOVADSP1");
    EXPECT_EQ(replies[0]["lines"], "24");
    EXPECT_EQ(replies[0]["columns"], "80");
    EXPECT_EQ(replies[0]["fixed"], "32768");
    EXPECT_EQ(entry("DSP1").AcqState, uint32_t(TERSH_STATE_INSTALLED));
    // A version-1 client gets the version-1 reply.
    ASSERT_EQ(define("TONE", "NETONE", [](RegTE_IEntry &) {}), QMV_OK);
    auto one = client("one");
    ASSERT_EQ(install("NETONE", one->binding(), 1), QMV_OK) << abend();
    std::vector<TermClientCall> first = ofOp(*one, "6");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["termid"], "TONE");
    EXPECT_EQ(first[0]["lines"], "24");
}

TEST_F(TerSHClients, ControlRequestsTakeTheClientsVersionAndAPingMarksASilentClient) {
    auto c = client("c");
    ASSERT_EQ(install("KOVADSP1", c->binding()), QMV_OK) << abend();
    TerSH_ControlRequest both{1, 1, -1, 0}, nothing{-1, -1, -1, -1};
    EXPECT_EQ(TerSH_Control("DSP1", &both, 0), QMV_OK);
    EXPECT_EQ(TerSH_Control("DSP1", &nothing, 1), QMV_OK);
    EXPECT_EQ(TerSH_ReplyControl("DSP1", 1), QMV_OK);
    std::vector<TermClientCall> controls = ofOp(*c, "13");
    ASSERT_EQ(controls.size(), 2u);      // the empty request makes no call in version 2
    EXPECT_EQ(controls[0]["kind"], "1"); // the ATI state goes before the kill
    EXPECT_EQ(controls[0]["value"], "1");
    EXPECT_EQ(controls[1]["kind"], "3");
    EXPECT_EQ(controls[0]["version"], "2");
    EXPECT_EQ(TerSH_CheckTerminal("DSP1"), 1u);
    std::vector<TermClientCall> pings = ofOp(*c, "15");
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0]["recovery"], "0");
    EXPECT_EQ(TerSH_StartReqid("KOVAUSER", "DSP1", "T1", "REQ1", "", "", ""), QMV_OK);
    EXPECT_EQ(ofOp(*c, "11").size(), 1u);
    // A version-1 client gets every request whole, also one that asks for nothing.
    void *p = nullptr;
    ASSERT_EQ(RegTE_GetPtrRun("DSP1", &p, 1), QMV_OK);
    reinterpret_cast<TerSH_TerminalDetails *>(static_cast<RegTE_IEntry *>(p)->TerminalDetails - 4)->Protocol =
        1;
    ASSERT_EQ(RegTE_DeltaIEntry(p, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    EXPECT_EQ(TerSH_Control("DSP1", &nothing, 0), QMV_OK);
    std::vector<TermClientCall> whole = ofOp(*c, "5");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0]["ati"], "-1");
    EXPECT_EQ(whole[0]["killarg"], "-1");
    c->kill();
    EXPECT_EQ(TerSH_CheckTerminal("DSP1"), 0u);
    EXPECT_EQ(entry("DSP1").AcqState, uint32_t(TERSH_STATE_NOT_ANSWERING));
}

// Fifty clients, every tenth never answering its control request: the shutdown tells each to end, waits
// for them within its rounds, and leaves no thread of its own behind.
TEST_F(TerSHClients, AShutdownEndsEveryClientAndLeavesNoThreadBehind) {
    ConCO_RCAptr->Perm.StartupComplete = 0;
    TerSH_Shutdown(0); // a region that never completed its start ends its terminal shell without a look
    std::vector<std::unique_ptr<TermClient>> clients;
    for (int i = 0; i < 50; ++i) {
        char key[5], net[9];
        std::snprintf(key, sizeof key, "S%03d", i);
        std::snprintf(net, sizeof net, "NETS%03d", i);
        ASSERT_EQ(define(key, net, [](RegTE_IEntry &) {}), QMV_OK);
        TermClientScript script;
        if (i % 10 == 9) {
            script.mode = TermClientScript::Hang;
            script.hangOp = 13;
        }
        clients.push_back(client(std::string("c") + key, script));
        ASSERT_EQ(install(net, clients.back()->binding()), QMV_OK) << key << " " << abend();
    }
    for (auto &c : clients)
        EXPECT_TRUE(c->waitCalls(1, std::chrono::seconds(30)));
    const size_t threads = threadsOfProcess();
    ConCO_RCAptr->Perm.StartupComplete = 1;
    TerSH_Shutdown(0);
    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(clients[i]->waitCalls(2, std::chrono::seconds(30)));
        std::vector<TermClientCall> kills = ofOp(*clients[i], "13");
        ASSERT_EQ(kills.size(), 1u);
        EXPECT_EQ(kills[0]["kind"], "2");
        EXPECT_EQ(kills[0]["value"], "1");
    }
    EXPECT_TRUE(kovatest::eventually([&] { return threadsOfProcess() <= threads; }, std::chrono::seconds(30)))
        << threadsOfProcess() << " threads, " << threads << " before";
}

// The recovery record "DF+A" and the immediate shutdown: an install of a terminal that is recovered writes
// its record; an immediate shutdown passes over a terminal with a protected automatic start queued (its
// client is not told to end, its record stays for the restart), tells the other's client and deletes its
// record; a normal shutdown then ends that terminal too.
TEST_F(TerSHClients, AnImmediateShutdownKeepsATerminalWithAProtectedStartAndItsRecoveryQueue) {
    // The recovery records are auxiliary queues: on the queue files the test switch keeps.
    kovatest::useAuxFiles("TSREC", "TSNONREC");
    struct Drop {
        ~Drop() { kovatest::dropAuxFiles(); }
    } drop;
    std::unique_ptr<TermClient> clients[2];
    const char *keys[2] = {"PS01", "PS02"}, *nets[2] = {"NETPS01", "NETPS02"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(define(keys[i], nets[i], [](RegTE_IEntry &e) { e.RecoverTerminal = 1; }), QMV_OK);
        clients[i] = client(keys[i]);
        ASSERT_EQ(install(nets[i], clients[i]->binding()), QMV_OK) << abend();
    }
    auto queued = [](const char *key) {
        char queue[9];
        std::snprintf(queue, sizeof queue, "DF+A%s", key);
        std::vector<char> image(2000);
        uint16_t length = 0, items = 0;
        return DamTS_LocalRead(queue, 1, uint16_t(image.size()), 0, image.data(), &length, &items) == QMV_OK;
    };
    ASSERT_TRUE(queued("PS01"));
    ASSERT_TRUE(queued("PS02"));
    ConTI_ICE *start = nullptr;
    ASSERT_EQ(ConTI_CreateICE("PSREQ001", CONTI_STARTKIND_PROTECTED, 1000000, CONTI_ICETYPE_START, &start),
              QMV_OK);
    std::memcpy(start->Terminal, "PS01", 5);
    ConTI_ExpirableICE(start);
    ASSERT_EQ(ConTI_ATIsProtected("PS01"), 1);

    ConCO_RCAptr->Perm.StartupComplete = 1;
    TerSH_Shutdown(1);
    ASSERT_TRUE(clients[1]->waitCalls(2, std::chrono::seconds(30)));
    EXPECT_EQ(ofOp(*clients[1], "13").size(), 1u);
    EXPECT_FALSE(queued("PS02"));
    EXPECT_TRUE(ofOp(*clients[0], "13").empty());
    EXPECT_TRUE(queued("PS01"));

    TerSH_Shutdown(0);
    ASSERT_TRUE(clients[0]->waitCalls(2, std::chrono::seconds(30)));
    EXPECT_EQ(ofOp(*clients[0], "13").size(), 1u);
    EXPECT_FALSE(queued("PS01"));
}

// A terminal with an automatic start queued for it is not deleted; once the start has gone, it is. The
// look at interval control's queue comes before the store's delete, with no bucket mutex held.
TEST_F(TerSHClients, ATerminalWithAStartQueuedForItIsNotDeleted) {
    ASSERT_EQ(define("AQ01", "NETAQ01", [](RegTE_IEntry &) {}), QMV_OK);
    std::unique_ptr<TermClient> c = client("AQ01");
    ASSERT_EQ(install("NETAQ01", c->binding()), QMV_OK) << abend();
    ConTI_ICE *start = nullptr;
    ASSERT_EQ(ConTI_CreateICE("AQREQ001", CONTI_STARTKIND_UNPROTECTED, 1000000, CONTI_ICETYPE_START, &start),
              QMV_OK);
    std::memcpy(start->Terminal, "AQ01", 5);
    ConTI_ExpirableICE(start);
    EXPECT_EQ(RegTE_DeleteRun("AQ01"), REGTE_WDELETE_REJECTED);
    EXPECT_TRUE(exists("AQ01"));
    start->Status = CONTI_ICESTATUS_NOT_EXPIRABLE;
    ASSERT_EQ(ConTI_DeleteICE(start), QMV_OK);
    EXPECT_EQ(RegTE_DeleteRun("AQ01"), QMV_OK);
    EXPECT_FALSE(exists("AQ01"));
}

// A recovery record the file system cannot read: the terminal id stays taken by a bare 24 x 80 entry whose
// net name is the id, and nobody is pinged.
TEST_F(TerSHClients, ARecoveryRecordTheFileSystemCannotReadKeepsTheTerminalId) {
    kovatest::useAuxFiles("TSREC", "TSNONREC");
    struct Drop {
        ~Drop() { kovatest::dropAuxFiles(); }
    } drop;
    ASSERT_EQ(define("RF01", "NETRF01", [](RegTE_IEntry &e) { e.RecoverTerminal = 1; }), QMV_OK);
    RegTE_IEntry image = entry("RF01");
    ASSERT_EQ(RegTE_DeleteRun("RF01"), QMV_OK);
    image.AutoInstalled = 1;
    uint16_t item = 0;
    ASSERT_EQ(DamTS_LocalWrite("DF+ARF01", &image, sizeof image, DAMTS_STORAGE_AUX, 1, 0, 11, &item), QMV_OK);
    KovaSwTest_Script("ReadByKey", 0x0CA00004u);
    TerSH_Recover("DF+ARF01");
    TerSH_FinishRecovery();
    ASSERT_TRUE(exists("RF01"));
    const RegTE_IEntry bare = entry("RF01");
    EXPECT_STREQ(bare.NetName, "RF01");
    EXPECT_EQ(bare.NumLines, 24);
    EXPECT_EQ(bare.NumColumns, 80);
    EXPECT_EQ(bare.AcqState, uint32_t(TERSH_STATE_INSTALLED));
}

// After a restart: an answering client gets its terminal back and a message saying so, a silent one loses
// its record.
TEST_F(TerSHClients, RecoveryBringsBackAnsweringClientsAndDropsTheOthers) {
    auto answering = client("answering");
    TermClientScript silentScript;
    silentScript.mode = TermClientScript::Garbage;
    auto silent = client("silent", silentScript);
    struct Record {
        const char *termId, *netName;
        std::string binding;
    } records[] = {{"RA01", "NETRA01", answering->binding()}, {"RS01", "NETRS01", silent->binding()}};
    for (const Record &r : records) {
        ASSERT_EQ(define(r.termId, r.netName, [](RegTE_IEntry &e) { e.RecoverTerminal = 1; }), QMV_OK);
        RegTE_IEntry image = entry(r.termId);
        ASSERT_EQ(RegTE_DeleteRun(r.termId), QMV_OK);
        image.AutoInstalled = 1;
        image.AcqState = TERSH_STATE_INSTALLED;
        image.TIOA = reinterpret_cast<void *>(uintptr_t(0x7000FFF0)); // a word of another run
        auto *d = reinterpret_cast<TerSH_TerminalDetails *>(image.TerminalDetails - 4);
        std::snprintf(d->StringBinding, sizeof d->StringBinding, "%s", r.binding.c_str());
        std::snprintf(d->TermId, sizeof d->TermId, "%s", r.termId); // as the install left it
        d->Protocol = 2;
        char queue[9];
        std::snprintf(queue, sizeof queue, "DF+A%s", r.termId);
        uint16_t item = 0;
        ASSERT_EQ(DamTS_LocalWrite(queue, &image, sizeof image, DAMTS_STORAGE_MAIN, 1, 0, 11, &item), QMV_OK);
        TerSH_Recover(queue);
    }
    TerSH_FinishRecovery();
    std::vector<TermClientCall> pings = ofOp(*answering, "15");
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0]["recovery"], "1");
    // The recovered client is told so, as its last output with an empty end message.
    std::vector<TermClientCall> told = ofOp(*answering, "8");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["last"], "1");
    EXPECT_EQ(told[0]["end"], "");
    EXPECT_NE(told[0]["data"].find("recovered after a restart"), std::string::npos) << told[0]["data"];
    EXPECT_TRUE(ofOp(*silent, "8").empty());
    const RegTE_IEntry back = entry("RA01");
    EXPECT_EQ(back.AcqState, uint32_t(TERSH_STATE_INSTALLED));
    EXPECT_NE(back.TIOA.get(), reinterpret_cast<void *>(uintptr_t(0x7000FFF0))); // its own, made at insert
    EXPECT_FALSE(exists("RS01"));
    std::vector<char> image(2000);
    uint16_t length = 0, items = 0;
    EXPECT_NE(DamTS_LocalRead("DF+ARS01", 1, uint16_t(image.size()), 0, image.data(), &length, &items),
              QMV_OK);
    EXPECT_EQ(DamTS_LocalRead("DF+ARA01", 1, uint16_t(image.size()), 0, image.data(), &length, &items),
              QMV_OK);
}

} // namespace

namespace {

// Two hundred installs and removals: a soft install's pre-installed entry that its program never completes,
// and a hard install answered by its client, then uninstalled and taken back. The caches, the definitions
// and region storage are as they were (counted after one round, which sets up what a process keeps).
TEST_F(TerSHClients, TwoHundredInstallsAndRemovalsLeaveCachesDefinitionsAndStorageAsTheyWere) {
    auto c = client("loop");
    tersh::section().Mode = TERSH_AIMODE_PREINSTALL | TERSH_AIMODE_REBALANCE;
    const StoRE_RCA &storage = ConCO_RCAptr->StoRE;
    auto round = [&] {
        std::memset(static_cast<void *>(&details_), 0, sizeof details_);
        std::strcpy(details_.TranId, "CHAT");
        std::strcpy(details_.DeviceType, "3279-2");
        std::strcpy(details_.NamePrefix, "loop");
        EXPECT_EQ(TerSH_AutoInstall(identity(), "NOPROG", 0), QMV_ABEND);
        EXPECT_EQ(install("KOVADSP1", c->binding()), QMV_OK) << abend();
        EXPECT_EQ(TerSH_UnInstall("DSP1"), QMV_OK);
        EXPECT_EQ(TerSH_DeleteTerm("DSP1"), QMV_OK);
        EXPECT_TRUE(
            kovatest::eventually([] { return TerSH_KillThreadsRunning() == 0; }, std::chrono::seconds(30)));
    };
    round();
    const std::set<std::string> terminals = installed(REGDC_CLASS_TE);
    const uint32_t names = TerSH_NetNameCount(), models = TerSH_ModelCount();
    const uint32_t region = storage.RegionPool.Used, shared = storage.TaskShPool.Used;
    for (int i = 1; i < 200 && !HasFailure(); ++i)
        round();
    EXPECT_EQ(installed(REGDC_CLASS_TE), terminals);
    EXPECT_EQ(TerSH_NetNameCount(), names);
    EXPECT_EQ(TerSH_ModelCount(), models);
    EXPECT_EQ(storage.RegionPool.Used, region);
    EXPECT_EQ(storage.TaskShPool.Used, shared);
    EXPECT_EQ(entry("DSP1").AcqState, uint32_t(TERSH_STATE_DEFINED));
    EXPECT_EQ(ofOp(*c, "14").size(), 200u);
}

} // namespace
