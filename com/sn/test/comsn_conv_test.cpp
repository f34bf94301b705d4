// APPC conversations against the test APPC library: the back end taking over the conversation that
// attached its task, its deallocation in each way with the library's refusals, the end of its TP, an
// attach refused with the sense of its reason, and an exception inside the library.
#include "com/sn/test/comsn_region.h"

#include "com/sn/comsn_appc.h"
#include "com/sn/comsn_attach.h"
#include "com/sn/comsn_setup.h"
#include "com/su/comsu.h"
#include "com/su/comsu_appc.h"
#include "sto/re/store.h"
#include "platform/appc/appc.h"
#include "platform/dce/dce.h"
#include "test/support/kovatest.h"
#include "test/support/tempregion.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

// An SNA listener for the test: joins the parent's region, sets up local SNA with the test library and
// starts its worker pool, says so in the word args[0] names, and waits to be killed.
KOVATEST_CHILD(sna_listener) {
    auto *word = storetest::fromArg<uint32_t>(args.at(0));
    KOVATEST_CHILD_CHECK(dctest::joinStore(3, SUPPR_PROCESSTYPE_APPSERV, true) != nullptr);
    SupOS_IcnvInit();
    KOVATEST_CHILD_CHECK(SupOS_SNAProcessInit() == 0 && SupOS_SNAAPPCLoaded() == 1);
    KOVATEST_CHILD_CHECK(ComSN_WTPoolCreate(&SupOS_SNAProcessArea()->WorkerPool) == 0);
    storetest::setWord(word, 1);
    for (;;)
        pause();
}

namespace comsnsetup {
namespace {

// What an attach brings in its RECEIVE_ALLOCATE block.
struct Attach {
    uint8_t SyncLevel = 0, ConvType = 0, PIPIncoming = 0;
    const char *TPId = "TPID0001"; // null: no TP
    uint32_t Source = COMSN_SOURCE_RECEIVED_ALLOCATE;
    uint32_t ListenerPid = 0; // 0: this process
};

class SNAConv : public SNASetUp {
  protected:
    void ready() {
        start(nullptr);
        ASSERT_FALSE(HasFatalFailure());
        dir_ = region_.regionDir() + "/appc";
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
        setenv("KOVATEST_MANAGERS", dir_.c_str(), 1);
        setenv("KOVA_SNA_APPC_LIBRARY", KOVA_TEST_APPC, 1);
        ASSERT_EQ(SupOS_SNAProcessInit(), 0u);
        ASSERT_EQ(SupOS_SNAAPPCLoaded(), 1);
    }
    void TearDown() override {
        unsetenv("KOVATEST_MANAGERS");
        SNASetUp::TearDown();
    }
    void control(const std::string &text) { kovatest::writeFile(dir_ + "/control", text); }
    // The verbs the library saw since the last look: name, type (DEALLOCATE and TP_ENDED) and TP id.
    std::vector<std::string> calls() {
        const std::string path = dir_ + "/calls";
        std::istringstream in(kovatest::readFile(path));
        std::remove(path.c_str());
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            unsigned op = 0, conv = 0;
            int pid = 0, type = -1;
            char tp[17] = {};
            if (std::sscanf(line.c_str(), "APPC op=%u pid=%d tp=%16s conv=%u type=%d", &op, &pid, tp, &conv,
                            &type) != 5)
                continue;
            std::string text = SupOS_SNAVerbString(uint16_t(op));
            if (type >= 0) text += " " + std::to_string(type);
            if (std::string(tp) != "0000000000000000") {
                std::string ascii;
                for (int i = 0; i < 16; i += 2)
                    ascii += char(std::stoi(std::string(tp + i, 2), nullptr, 16));
                text += " " + ascii;
            }
            pids_.push_back(pid);
            raw_.push_back(line);
            out.push_back(text);
        }
        return out;
    }
    // The conversation start data of an attach: 0, 'L', the attach block.
    static std::vector<uint8_t> startData(const Attach &a) {
        uint8_t verb[COMSN_RCV_ALLOC_VCB_SIZE] = {};
        appc_set_u16(verb, APPC_AT_OPCODE, APPC_OP_RECEIVE_ALLOCATE);
        if (a.TPId != nullptr) std::memcpy(verb + APPC_AT_RA_TP_ID, a.TPId, 8);
        appc_set_u32(verb, APPC_AT_RA_CONV_ID, 42);
        verb[APPC_AT_RA_SYNC_LEVEL] = a.SyncLevel;
        verb[APPC_AT_RA_CONV_TYPE] = a.ConvType;
        verb[APPC_AT_RA_PIP_INCOMING] = a.PIPIncoming;
        const uint8_t user[] = {0xE4, 0xE2, 0xC5, 0xD9, 0xF1, 0x40}, mode[] = {0xD3, 0xE4, 0xF6, 0xF2, 0x40},
                      password[] = {0xD7, 0xE6, 0x40};
        std::memcpy(verb + APPC_AT_RA_USER_ID, user, sizeof user);
        std::memcpy(verb + APPC_AT_RA_MODE_NAME, mode, sizeof mode);
        std::memcpy(verb + APPC_AT_RA_PASSWORD, password, sizeof password);
        std::memcpy(verb + APPC_AT_RA_PLU_ALIAS, "PARTNER1", 8);
        verb[APPC_AT_RA_FQPLU_NAME] = 0x30; // no fully-qualified name: the alias names the partner
        ComSN_AttachData_t attach{};
        ComSN_AttachFromReceived(verb, &attach);
        attach.Source = a.Source;
        if (a.ListenerPid != 0) attach.ListenerPid = a.ListenerPid;
        std::vector<uint8_t> data(2 + sizeof attach);
        data[1] = 'L';
        std::memcpy(data.data() + 2, &attach, sizeof attach);
        return data;
    }
    uint32_t extract(const Attach &a, uint32_t *id) {
        const std::vector<uint8_t> data = startData(a);
        uint32_t count = 9;
        ComSU_PIPItem *items = nullptr;
        return SupOS_SNAExtractConvId(data.data(), uint32_t(data.size()), id, &count, &items);
    }
    static uint32_t state(uint32_t id) {
        uint32_t s = 0;
        EXPECT_EQ(SupOS_SNAExtractState(id, &s), 0u);
        return s;
    }

    std::string dir_;
    std::vector<int> pids_;
    std::vector<std::string> raw_;
};

using Calls = std::vector<std::string>;

// A conversation the listener received in this process is bound directly and taken over without a verb;
// one the attach manager announced is received here and now.
TEST_F(SNAConv, TheAttachingConversationIsTakenOverWithItsAttributes) {
    ready();
    ASSERT_FALSE(HasFatalFailure());
    uint32_t id = 0;
    ASSERT_EQ(extract(Attach{}, &id), 0u);
    const SupOS_SNAConv_t *conv = SupOS_SNAConv(id);
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(calls(), Calls{}) << "received by the listener: no verb";
    EXPECT_EQ(std::memcmp(conv->Binding.Tag, "QMV58LIB", 8), 0);
    EXPECT_EQ(conv->Binding.Mode, 0u);
    EXPECT_EQ(std::memcmp(conv->TPId, "TPID0001", 8), 0);
    EXPECT_EQ(conv->ConvId, 42u);
    EXPECT_EQ(conv->SyncLevel, 1u);
    EXPECT_EQ(state(id), uint32_t(COMSU_SM_RECEIVE));
    ComDL_Attributes_t *a = nullptr;
    ASSERT_EQ(SupOS_SNAGetAttributes(0, &a), 0u);
    ASSERT_EQ(a, &SupOS_SNAProcessArea()->Attributes);
    EXPECT_STREQ(a->PartnerName, "PARTNER1");
    EXPECT_STREQ(a->ModeName, "LU62");
    EXPECT_STREQ(a->UserId, "USER1");
    EXPECT_STREQ(a->Password, "PW");
    EXPECT_EQ(a->SecurityLevel, 3u);
    EXPECT_EQ(a->SyncLevel, 1u);
    EXPECT_EQ(SupOS_SNAFree(a), 0u) << "the attributes are left alone";

    // Verbs that issue nothing when refused, and one that does not move the machine.
    EXPECT_EQ(SupOS_SNAPrepareToReceive(id, 1), 0x15A00105u) << "confirm on a sync-level-none conversation";
    EXPECT_EQ(SupOS_SNAPrepareToReceive(id, 4), 0x15A00105u);
    EXPECT_EQ(ComSN_RequestToSend(id), 0u);
    EXPECT_EQ(calls(), (Calls{"REQUEST_TO_SEND TPID0001"}));
    EXPECT_EQ(state(id), uint32_t(COMSU_SM_RECEIVE));
    SupOS_SNADestroyConvId(id);
    calls();

    Attach manager;
    manager.Source = COMSN_SOURCE_ATTACH_MANAGER;
    ASSERT_EQ(extract(manager, &id), 0u);
    EXPECT_EQ(calls(), (Calls{"RECEIVE_ALLOCATE"}));
    conv = SupOS_SNAConv(id);
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(std::memcmp(conv->TPId, "TPATTACH", 8), 0) << "the library's answer";
    EXPECT_EQ(conv->ConvId, 77u);
    EXPECT_EQ(pids_.back(), getpid());
}

// A block destroyed while active: deallocated with an abend, or only locally once the partner has gone;
// its TP ended when it has one; its cell back in the pool.
TEST_F(SNAConv, DestroyingAnActiveBlockDeallocatesItAndEndsItsTP) {
    ready();
    ASSERT_FALSE(HasFatalFailure());
    struct Row {
        const char *name, *control;
        bool partnerGone, withTP;
        Calls expected;
    };
    const Row rows[] = {
        {"in receive", "", false, true, {"DEALLOCATE 2 TPID0001", "END_TP 0 TPID0001"}},
        {"partner gone", "answer.6=0x0900 0\n", true, true, {"END_TP 0 TPID0001"}},
        {"without a TP", "", false, false, {"DEALLOCATE 2"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        control(r.control);
        Attach a;
        if (!r.withTP) a.TPId = nullptr;
        uint32_t id = 0;
        ASSERT_EQ(extract(a, &id), 0u);
        if (r.partnerGone) {
            EXPECT_EQ(ComSN_Flush(id), 0x15A00107u);
            EXPECT_EQ(state(id), uint32_t(COMSU_SM_FREE));
            EXPECT_EQ(calls(), (Calls{"FLUSH TPID0001"}));
        }
        EXPECT_EQ(SupOS_SNADestroyConvId(id), 0u);
        EXPECT_EQ(calls(), r.expected);
        EXPECT_EQ(SupOS_SNAProcessArea()->ConvList.word(), 0u);
        uint32_t again = 0;
        ASSERT_EQ(SupOS_SNACreateConvId(&again), 0u);
        EXPECT_EQ(again, id) << "the cell was given back";
        EXPECT_EQ(SupOS_SNADestroyConvId(again), 0u);
        EXPECT_EQ(calls(), Calls{}) << "an inactive block ends without a verb";
    }
}

// A front end's TP starts under the region's alias and name and ends with its block, active or not; a
// refused start leaves no TP to end.
TEST_F(SNAConv, AStartedTPEndsWithItsBlock) {
    ready();
    ASSERT_FALSE(HasFatalFailure());
    std::snprintf(TasTA_MyTCA()->Task.TranId, sizeof TasTA_MyTCA()->Task.TranId, "TRN1");
    const std::string region = ConCO_RCAptr->Perm.RegionRecord->RegionName;
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "started");
        control(refused ? "answer.20=0x0300 0x04000000\n" : "");
        uint32_t id = 0;
        ASSERT_EQ(SupOS_SNACreateConvId(&id), 0u);
        SupOS_SNAConv_t *conv = SupOS_SNAConv(id);
        EXPECT_EQ(SupOS_SNAStartTP(conv), refused ? 0x15A00102u : 0u);
        EXPECT_EQ(calls(), Calls{"START_TP"});
        SupOS_SNADestroyConvId(id);
        EXPECT_EQ(calls(), refused ? Calls{} : Calls{"END_TP 0 TPSTART1"});
    }
    ASSERT_FALSE(raw_.empty());
    EXPECT_NE(raw_.front().find("alias=SNALU1   name=KOVA." + region + ".TRN1"), std::string::npos)
        << raw_.front();
}

// Each deallocation type as the library gets it, what is refused before a verb, and the fallback to an
// abend of type 3 and then 5 while the library refuses the type.
TEST_F(SNAConv, DeallocationTypesAndTheLibrarysRefusals) {
    ready();
    ASSERT_FALSE(HasFatalFailure());
    struct Row {
        uint32_t type;
        const char *control;
        uint32_t rc;
        Calls expected;
        bool ended; // the conversation back in Reset and inactive
    };
    const Row rows[] = {
        {5, "", 0x15A00105u, {}, false}, // confirmation on a sync-level-none conversation
        {7, "", 0x15A00108u, {}, false}, // local while the partner is still there
        {10, "", 0, {"DEALLOCATE 8 TPID0001", "END_TP 0 TPID0001"}, true},
        {17, "", 0, {"DEALLOCATE 7 TPID0001", "END_TP 0 TPID0001"}, true},
        {99, "", 0, {"DEALLOCATE 3 TPID0001", "END_TP 0 TPID0001"}, true},
        {1,
         "refuse.dealloc=12\n",
         0,
         {"DEALLOCATE 2 TPID0001", "DEALLOCATE 3 TPID0001", "DEALLOCATE 5 TPID0001", "END_TP 0 TPID0001"},
         true},
        {2, "answer.5=0x0200 0x09050000\n", 0x15A00109u, {"DEALLOCATE 2 TPID0001"}, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        control(r.control);
        uint32_t id = 0;
        ASSERT_EQ(extract(Attach{}, &id), 0u);
        uint32_t rc = 0;
        const std::string text = said([&] { rc = SupOS_SNADeallocate(id, r.type); });
        EXPECT_EQ(rc, r.rc);
        EXPECT_EQ(calls(), r.expected);
        EXPECT_EQ(state(id), uint32_t(r.ended ? COMSU_SM_RESET : COMSU_SM_RECEIVE));
        EXPECT_EQ(SupOS_SNAConv(id)->Active, r.ended ? 0u : 1u);
        if (r.type == 1) {
            EXPECT_NE(line(text, "QMV058464W").find("0x8640000"), std::string::npos) << text;
            const size_t second = text.find("QMV058464W", text.find("QMV058464W") + 1);
            ASSERT_NE(second, std::string::npos) << text;
            EXPECT_NE(text.find("0x8640001", second), std::string::npos) << text;
            EXPECT_EQ(text.find("QMV058464W", second + 1), std::string::npos) << "type 5 was taken";
        }
        control("");
        SupOS_SNADestroyConvId(id);
        calls();
    }
}

// An attach this region cannot serve is refused with the deallocation type of its reason and that reason
// returned; nothing of it is left.
TEST_F(SNAConv, AnAttachThatCannotBeServedIsRefusedWithTheSenseOfItsReason) {
    ready();
    ASSERT_FALSE(HasFatalFailure());
    struct Row {
        const char *name;
        Attach attach;
        uint32_t rc;
        Calls expected;
    };
    Attach syncpoint, mismatch, pip;
    syncpoint.SyncLevel = 2;
    mismatch.ConvType = 3;
    pip.PIPIncoming = 1; // the library's receive brings no complete record
    const Row rows[] = {
        {"sync level syncpoint", syncpoint, 0x10086041u, {"DEALLOCATE 14 TPID0001", "END_TP 0 TPID0001"}},
        {"conversation type", mismatch, 0x10086034u, {"DEALLOCATE 13 TPID0001", "END_TP 0 TPID0001"}},
        {"PIP data",
         pip,
         0x10086032u,
         {"RECEIVE_AND_WAIT TPID0001", "DEALLOCATE 10 TPID0001", "END_TP 0 TPID0001"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        uint32_t id = 0xCAFE;
        EXPECT_EQ(extract(r.attach, &id), r.rc);
        EXPECT_EQ(id, 0u);
        EXPECT_EQ(calls(), r.expected);
        EXPECT_EQ(SupOS_SNAProcessArea()->ConvList.word(), 0u);
        EXPECT_EQ(SupOS_SNAProcessArea()->Attributes.UserId[0], '\0');
    }
    // Start data too short for an attach block is refused before anything is made.
    const std::vector<uint8_t> data = startData(Attach{});
    uint32_t id = 0xCAFE, count = 0;
    ComSU_PIPItem *items = nullptr;
    EXPECT_EQ(SupOS_SNAExtractConvId(data.data(), uint32_t(data.size() - 1), &id, &count, &items),
              0x15A00105u);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(calls(), Calls{});
}

// A program check inside the library fails the verb as the library's failure; the process goes on and
// the conversation, now failed, ends locally.
TEST_F(SNAConv, AnExceptionInsideTheLibraryFailsTheVerbAndNotTheProcess) {
    ready();
    ASSERT_FALSE(HasFatalFailure());
    dce_install_program_check_handlers(); // as every region process has them from its start
    uint32_t id = 0;
    ASSERT_EQ(extract(Attach{}, &id), 0u);
    control("crash.6=1\n");
    uint32_t rc = 0;
    const std::string text = said([&] { rc = ComSN_Flush(id); });
    EXPECT_EQ(rc, uint32_t(COMDL_CONNECTION_FAILED));
    EXPECT_NE(line(text, "QMV058477E").find("APPC"), std::string::npos) << text;
    EXPECT_NE(line(text, "QMV058452E").find("0x11F0"), std::string::npos) << text;
    EXPECT_EQ(state(id), uint32_t(COMSU_SM_FREE));
    control("");
    EXPECT_EQ(SupOS_SNADestroyConvId(id), 0u);
    EXPECT_EQ(calls(), (Calls{"END_TP 0 TPID0001"}));
}

// A conversation the listener holds in another process: every verb is shipped to one of its workers and
// answered there, the session ends with the block; once the listener is gone a verb fails as the
// transport's failure.
TEST_F(SNAConv, AConversationHeldByTheListenerIsServedByItsWorkers) {
    ready();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(ComSU_XPInitTransport(2), QMV_OK); // as the region's start makes it
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(uint32_t), nullptr, 58, &block), QMV_OK);
    auto *word = static_cast<uint32_t *>(block);
    *word = 0;
    const uint32_t buffers = ComSU_XPBufferCount();
    const pid_t listener = kovatest::spawnChild("sna_listener", {storetest::addressArg(word)});
    struct Reap {
        pid_t pid;
        ~Reap() {
            if (pid <= 0) return;
            kill(pid, SIGKILL);
            kovatest::waitChild(pid);
        }
    } reap{listener};
    ASSERT_TRUE(storetest::awaitWord(word, 1)) << "the listener's pool runs";
    Attach held;
    held.ListenerPid = uint32_t(listener);
    uint32_t id = 0;
    ASSERT_EQ(extract(held, &id), 0u);
    const SupOS_SNAConv_t *conv = SupOS_SNAConv(id);
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv->Binding.Mode, 1u);
    EXPECT_EQ(ComSN_RequestToSend(id), 0u);
    EXPECT_EQ(SupOS_SNADestroyConvId(id), 0u);
    EXPECT_EQ(calls(), (Calls{"REQUEST_TO_SEND TPID0001", "DEALLOCATE 2 TPID0001", "END_TP 0 TPID0001"}));
    EXPECT_EQ(pids_, std::vector<int>(3, listener)) << "each verb ran in the listener";
    EXPECT_EQ(ComSU_XPBufferCount(), buffers) << "no transport buffer is left";

    ASSERT_EQ(extract(held, &id), 0u);
    reap.pid = 0;
    kill(listener, SIGKILL);
    kovatest::waitChild(listener);
    EXPECT_EQ(ComSN_RequestToSend(id), 0x15A0010Bu);
    EXPECT_EQ(SupOS_SNADestroyConvId(id), 0u);
    StoRE_RegionDeallocate(block, 0);
}

// A worker serves only a block of its verb's length whose data lies in region storage: anything else is
// answered as a parameter check without reaching the library.
TEST_F(SNAConv, AWorkerRefusesABlockItCannotTrust) {
    ready();
    ASSERT_FALSE(HasFatalFailure());
    uint8_t local[16] = {};
    void *shared = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof local, nullptr, 58, &shared), QMV_OK);
    struct Row {
        const char *name;
        uint16_t opcode;
        uint32_t length;
        void *data; // SEND_DATA's
        bool served;
    };
    const Row rows[] = {
        {"flush", APPC_OP_FLUSH, APPC_LEN_FLUSH, nullptr, true},
        {"flush too long", APPC_OP_FLUSH, APPC_LEN_FLUSH + 4, nullptr, false},
        {"no such verb", 99, APPC_LEN_FLUSH, nullptr, false},
        {"data in region storage", APPC_OP_SEND_DATA, APPC_LEN_SEND_DATA, shared, true},
        {"data in process memory", APPC_OP_SEND_DATA, APPC_LEN_SEND_DATA, local, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        uint8_t block[APPC_LEN_LARGEST] = {};
        appc_set_u16(block, APPC_AT_OPCODE, r.opcode);
        if (r.data != nullptr) {
            appc_set_u16(block, APPC_AT_SEND_DLEN, sizeof local);
            appc_set_ptr(block, APPC_AT_SEND_DPTR, r.data);
        }
        EXPECT_EQ(SupOS_SNAAPPCFunction(block, r.length), 0u);
        EXPECT_EQ(calls().size(), r.served ? 1u : 0u);
        EXPECT_EQ(appc_primary(block), r.served ? 0 : 0x0100);
        EXPECT_EQ(appc_secondary(block), r.served ? 0u : 0x06000000u);
    }
    StoRE_RegionDeallocate(shared, 0);
}

// The asynchronous allocation's diagnostics: standard error unless switched off, or a file of the
// region's data directory named by a plain name.
TEST_F(SNAConv, AllocationDiagnosticsGoWhereTheSettingSays) {
    ready();
    ASSERT_FALSE(HasFatalFailure());
    const std::string file = region_.regionDir() + "/data/diag.txt";
    struct Row {
        const char *setting;
        bool toStandardError, toFile;
    };
    const Row rows[] = {{nullptr, true, false},
                        {"Off", false, false},
                        {"", false, false},
                        {"diag.txt", false, true},
                        {"../diag.txt", true, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.setting != nullptr ? r.setting : "unset");
        if (r.setting != nullptr)
            setenv("KOVA_ALLOCATE_DIAG", r.setting, 1);
        else
            unsetenv("KOVA_ALLOCATE_DIAG");
        std::remove(file.c_str());
        const std::string text = said([] { SupOS_SNAAllocateDiag("Allocate timed out", 0); });
        EXPECT_EQ(text.find("ASYNC ALLOCATE: ") != std::string::npos, r.toStandardError) << text;
        const std::string written = kovatest::readFile(file);
        EXPECT_EQ(written.find("Allocate timed out") != std::string::npos, r.toFile) << written;
        if (r.toFile) {
            struct stat st {};
            ASSERT_EQ(stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        if (r.setting != nullptr && std::string(r.setting) == "../diag.txt") {
            EXPECT_NE(text.find("unable to open"), std::string::npos) << text;
        }
    }
    unsetenv("KOVA_ALLOCATE_DIAG");
}

// The pool's counts: refused while inactive; a worker leaves only from its fifth pass and only while more
// than Size are idle, and at once while the pool closes.
TEST_F(SNAConv, ThePoolKeepsAWorkerWaitingAndLetsSurplusOnesGo) {
    ready();
    ASSERT_FALSE(HasFatalFailure());
    ComSN_WTPool_t pool{};
    EXPECT_EQ(ComSN_WTPoolAddThread(&pool), COMSN_POOL_INACTIVE_RC);
    EXPECT_EQ(ComSN_WTPoolThreadIdle(&pool), COMSN_POOL_INACTIVE_RC);
    EXPECT_EQ(ComSN_WTPoolThreadBusy(&pool), COMSN_POOL_INACTIVE_RC);
    EXPECT_EQ(ComSN_WTPoolThreadRequired(&pool, 9), 0);
    drav_MutexInit(&pool.IdleMutex);
    drav_MutexInit(&pool.ThreadMutex);
    pool.State = 1;
    pool.Size = 6;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(ComSN_WTPoolAddThread(&pool), 0u);
        ASSERT_EQ(ComSN_WTPoolThreadIdle(&pool), 0u);
    }
    EXPECT_EQ(ComSN_WTPoolThreadRequired(&pool, 4), 1) << "four passes: it stays";
    EXPECT_EQ(ComSN_WTPoolThreadRequired(&pool, 5), 0) << "eight idle, more than six";
    ASSERT_EQ(ComSN_WTPoolThreadBusy(&pool), 0u);
    ASSERT_EQ(ComSN_WTPoolThreadBusy(&pool), 0u);
    EXPECT_EQ(pool.Idle, 6u);
    EXPECT_EQ(ComSN_WTPoolThreadRequired(&pool, 5), 1) << "six idle are kept";

    pool.State = 2;
    EXPECT_EQ(ComSN_WTPoolThreadRequired(&pool, 0), 0) << "closing";
    const std::string text = said([&] {
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(ComSN_WTPoolRemoveThread(&pool), 0u);
    });
    EXPECT_NE(line(text, "QMV063011I"), "") << "the last one went";
    EXPECT_EQ(pool.Threads, 0u);
    drav_MutexTerminate(&pool.IdleMutex);
    drav_MutexTerminate(&pool.ThreadMutex);
}

// What the node and the other region processes bring, at random: attach blocks are taken over or refused
// within their bytes and leave nothing behind; shipped blocks of any length are served or refused within
// theirs.
class SNAConvFuzz : public SNAConv {};

TEST_F(SNAConvFuzz, AttachAndShippedBlocksAreReadWithinTheirBytes) {
    ready();
    ASSERT_FALSE(HasFatalFailure());
    std::mt19937 random(114);
    for (int i = 0; i < 1500; ++i) {
        uint8_t verb[COMSN_RCV_ALLOC_VCB_SIZE];
        for (uint8_t &b : verb)
            b = uint8_t(random());
        if (i % 2 == 0) verb[APPC_AT_RA_SYNC_LEVEL] = uint8_t(random() % 2); // often one that is served
        ComSN_AttachData_t attach{};
        ComSN_AttachFromReceived(verb, &attach);
        std::vector<uint8_t> data(2 + sizeof attach);
        data[1] = 'L';
        std::memcpy(data.data() + 2, &attach, sizeof attach);
        uint32_t id = 0, count = 0;
        ComSU_PIPItem *items = nullptr;
        const uint32_t rc = SupOS_SNAExtractConvId(data.data(), uint32_t(data.size()), &id, &count, &items);
        const ComDL_Attributes_t &a = SupOS_SNAProcessArea()->Attributes;
        ASSERT_LT(strnlen(a.PartnerName, sizeof a.PartnerName), sizeof a.PartnerName);
        ASSERT_LT(strnlen(a.ModeName, sizeof a.ModeName), sizeof a.ModeName);
        ASSERT_LT(strnlen(a.UserId, sizeof a.UserId), sizeof a.UserId);
        ASSERT_LT(strnlen(a.Password, sizeof a.Password), sizeof a.Password);
        if (rc == 0) {
            ASSERT_NE(id, 0u);
            SupOS_SNADestroyConvId(id);
        } else {
            ASSERT_EQ(id, 0u);
        }
        ASSERT_EQ(SupOS_SNAProcessArea()->ConvList.word(), 0u);

        const uint16_t known[] = {APPC_OP_FLUSH, APPC_OP_SEND_DATA, APPC_OP_RECEIVE_AND_WAIT,
                                  APPC_OP_DEALLOCATE, APPC_OP_RECEIVE_ALLOCATE};
        const uint32_t length = random() % 200;
        auto block = std::make_unique<uint8_t[]>(length == 0 ? 1 : length);
        for (uint32_t k = 0; k < length; ++k)
            block[k] = uint8_t(random());
        if (length >= 2 && i % 2 == 0) appc_set_u16(block.get(), APPC_AT_OPCODE, known[random() % 5]);
        ASSERT_EQ(SupOS_SNAAPPCFunction(block.get(), length), 0u);
        if (i % 100 == 0) calls();
    }
}

TEST(SNAWorkerPool, ItsSizeIsTheSettingKeptBetween6And200) {
    const struct {
        const char *value;
        uint32_t size;
    } rows[] = {{nullptr, 10}, {"3", 6}, {"6", 6}, {"150", 150}, {"250", 200}, {"-1", 200}};
    for (const auto &r : rows) {
        if (r.value != nullptr)
            setenv("KOVA_SNA_THREAD_POOL_SIZE", r.value, 1);
        else
            unsetenv("KOVA_SNA_THREAD_POOL_SIZE");
        EXPECT_EQ(ComSN_WTPoolSizeSetting(), r.size) << (r.value != nullptr ? r.value : "unset");
    }
    unsetenv("KOVA_SNA_THREAD_POOL_SIZE");
}

} // namespace
} // namespace comsnsetup
