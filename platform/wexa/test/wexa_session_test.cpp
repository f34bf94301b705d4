// Conversations over a session between an allocating and an accepting executive in one process, over
// 127.0.0.1 with the region's own proof: the attach handed over by its ticket, records and the turn both
// ways, a confirmation, the ends a partner gives, and the attaches the region cannot start.
#include "platform/toolkit/ombrix_tran.h"
#include "platform/wexa/wexa_issue.h"
#include "platform/wexa/wexa_net.h"

#include "platform/wexa/test/wexa_peers.h"
#include "test/support/tcprelay.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <algorithm>
#include <atomic>
#include <functional>
#include <unistd.h>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fstream>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

enum : uint32_t {
    TPN_UNKNOWN = 0x7601A00Du,
    DEALLOC_ABEND = 0x7601A012u,
    DEALLOC_NORMAL = 0x7601A016u,
    NOTHING = 0x7601A052u,
    ST_SEND = 2,
    ST_RECEIVE = 4,
};

// What the accepting executive asked the region to start.
struct Attaches {
    std::mutex Lock;
    std::condition_variable Came;
    std::string Tpn, Bytes;
    std::vector<std::string> Homes; // the handover socket each attach named, in turn
    uint32_t Answer = 0;
    static uint32_t attach(void *context, const char *tpn, const uint8_t *data, uint32_t length) {
        auto *a = static_cast<Attaches *>(context);
        std::lock_guard<std::mutex> hold(a->Lock);
        a->Tpn = tpn;
        a->Bytes.assign(reinterpret_cast<const char *>(data), length);
        const size_t colon = a->Bytes.find(':');
        a->Homes.push_back(colon == std::string::npos ? "" : a->Bytes.substr(colon + 1));
        a->Came.notify_all();
        return a->Answer;
    }
    std::string await() {
        std::unique_lock<std::mutex> hold(Lock);
        Came.wait_for(hold, std::chrono::seconds(10), [&] { return !Bytes.empty(); });
        return Bytes;
    }
};

// An outcome record's file name: its kind, the partner's LU and the unit of work, both in hex.
std::string recordName(char kind, const std::string &partner, const std::string &uow) {
    const auto hex = [](const std::string &bytes) {
        std::string out;
        char two[3];
        for (const char c : bytes) {
            std::snprintf(two, sizeof two, "%02x", unsigned(uint8_t(c)));
            out += two;
        }
        return out;
    };
    return kind + hex(partner) + "-" + hex(uow);
}

class WexaSession : public testing::Test {
  protected:
    void SetUp() override {
        wexa_Reset();
        const WexaListenLimits limits{4, 4, 5000};
        ASSERT_EQ(WexaExec_Start("127.0.0.1", 0, &wexapeers::acceptor, &limits, Attaches::attach, &attaches_,
                                 &x_, &port_),
                  WEXA_OK);
        WexaNet_SetProver(&wexapeers::requester);
        ASSERT_EQ(wexa_AddPartner("KOVAB", 0, ("tcp:127.0.0.1:" + std::to_string(port_)).c_str()), WEXA_OK);
    }
    void TearDown() override {
        WexaExec_Stop(x_);
        WexaNet_SetProver(nullptr);
        wexa_Reset();
    }
    // A conversation allocated to KOVAB's program BACK at the attribute sync level, and its back end's
    // conversation claimed from the attach.
    // The attach's PIP items come back in got.
    void allocate(uint32_t syncLevel, int32_t pipCount = 0, const wexa_PipItem *pips = nullptr,
                  std::vector<std::string> *got = nullptr) {
        ASSERT_EQ(wexa_CreateConvId(&front_), WEXA_OK);
        wexa_Attributes w = {};
        w[0] = reinterpret_cast<uintptr_t>(local_);
        w[4] = syncLevel;
        ASSERT_EQ(wexa_Allocate(front_, "KOVAB", "BACK", 2, &w, 0, 5, pipCount, pips), WEXA_OK);
        ASSERT_EQ(wexa_Flush(front_), WEXA_OK); // on a kept session the attach waits for it
        const std::string bytes = attaches_.await();
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(attaches_.Tpn, "BACK");
        int32_t count = -1;
        void *list = nullptr;
        ASSERT_EQ(wexa_ExtractConvId(bytes.data(), uint32_t(bytes.size()), &back_, &count, &list), WEXA_OK);
        EXPECT_EQ(count, pipCount);
        EXPECT_EQ(list == nullptr, pipCount == 0);
        const auto *items = static_cast<const wexa_AttachPip *>(list);
        for (int32_t i = 0; got != nullptr && i < count; ++i)
            got->emplace_back(reinterpret_cast<const char *>(items[i].Data), items[i].Length);
        wexa_Free(list);
    }
    struct Got {
        uint32_t Rc, Length, Rts, WD, WC;
        std::string Data;
    };
    static Got receive(uint32_t conversation, uint32_t room = 100, uint32_t options = 0) {
        char data[100] = {};
        Got g{};
        g.Rc = wexa_Receive(conversation, room, options, room != 0 ? data : nullptr, &g.Length, &g.Rts, &g.WD,
                            &g.WC);
        g.Data.assign(data, g.Rc == WEXA_OK && g.WD == 2 ? g.Length : 0);
        return g;
    }
    static uint32_t stateOf(uint32_t conversation) {
        uint32_t st = 0;
        EXPECT_EQ(wexa_ExtractState(conversation, &st), WEXA_OK);
        return st;
    }

    Attaches attaches_;
    WexaExecutive *x_ = nullptr;
    uint16_t port_ = 0;
    uint32_t front_ = 0, back_ = 0;
    const char *local_ = "KOVAA"; // the LU the allocates name
};

TEST_F(WexaSession, RecordsAndTheTurnGoBothWaysAndAConfirmationIsAnswered) {
    allocate(2);
    wexa_Attributes *a = nullptr;
    ASSERT_EQ(wexa_GetAttributes(back_, &a), WEXA_OK);
    EXPECT_STREQ(reinterpret_cast<const char *>((*a)[1]), "KOVAA") << "the proven partner";
    EXPECT_STREQ(reinterpret_cast<const char *>((*a)[2]), "BACK");
    EXPECT_EQ((*a)[4], 2u);
    wexa_Free(a);
    EXPECT_EQ(stateOf(front_), uint32_t(ST_SEND));
    EXPECT_EQ(stateOf(back_), uint32_t(ST_RECEIVE));

    uint32_t rts = 9;
    ASSERT_EQ(wexa_SendData(front_, 5, "hello", 1, &rts), WEXA_OK);
    EXPECT_EQ(rts, 0u);
    ASSERT_EQ(wexa_PrepareToReceive(front_, 2), WEXA_OK);
    // The record comes with the turn: the look-ahead behind it finds the turn.
    Got g = receive(back_);
    EXPECT_EQ(g.Rc, WEXA_OK);
    EXPECT_EQ(g.Data, "hello");
    EXPECT_EQ(g.WC, 5u);
    g = receive(back_, 0, 4);
    EXPECT_EQ(g.Rc, WEXA_OK);
    EXPECT_EQ(g.WC, 6u);
    EXPECT_EQ(stateOf(back_), uint32_t(ST_SEND));

    // The front end asks for the turn; the back end's next send verb tells it.
    ASSERT_EQ(wexa_RequestToSend(front_), WEXA_OK);
    g = receive(front_, 0, 4);
    EXPECT_EQ(g.Rc, NOTHING);
    ASSERT_EQ(wexa_SendData(back_, 5, "world", 1, &rts), WEXA_OK);
    for (int i = 0; i < 100 && rts == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(wexa_Flush(back_), WEXA_OK);
        ASSERT_EQ(wexa_SendData(back_, 1, "!", 1, &rts), WEXA_OK);
    }
    EXPECT_EQ(rts, 1u);

    uint32_t confirmed = 99;
    std::thread confirming([&] { confirmed = wexa_Confirm(back_, &rts); });
    g = receive(front_);
    EXPECT_EQ(g.Data, "world");
    for (g = receive(front_); g.Rc == WEXA_OK && g.WC == 5 && g.Data == "!"; g = receive(front_)) {
    }
    EXPECT_EQ(g.Rc, WEXA_OK);
    EXPECT_EQ(g.WC, 7u) << "a confirm, receiving goes on";
    EXPECT_EQ(wexa_Confirmed(front_), WEXA_OK);
    confirming.join();
    EXPECT_EQ(confirmed, WEXA_OK);

    ASSERT_EQ(wexa_Deallocate(back_, 6), WEXA_OK);
    g = receive(front_);
    EXPECT_EQ(g.Rc, DEALLOC_NORMAL);
    EXPECT_EQ(g.WC, 13u);
    EXPECT_EQ(wexa_Deallocate(front_, 7), WEXA_OK);
    wexa_DestroyConvId(front_);
    wexa_DestroyConvId(back_);
}

// The attach's PIP items reach the claiming back end as the front end gave them, an empty one and one of
// the most bytes an attach carries among them.
TEST_F(WexaSession, ThePipItemsOfTheAttachReachTheBackEnd) {
    // The items point at storage anywhere in the process (these strings' bytes).
    const std::vector<std::string> sent = {"KOVA", "", std::string(60000, 'p'), "last"};
    std::vector<wexa_PipItem> items;
    for (const std::string &item : sent)
        items.push_back({uint16_t(item.size()), {}, reinterpret_cast<const uint8_t *>(item.data())});
    std::vector<std::string> got;
    allocate(2, int32_t(items.size()), items.data(), &got);
    EXPECT_EQ(got, sent);
    wexa_DestroyConvId(front_);
    wexa_DestroyConvId(back_);
}

TEST_F(WexaSession, APartnersAbendAProgramItCannotStartAndASpentTicketEndTheConversation) {
    allocate(1);
    ASSERT_EQ(wexa_PrepareToReceive(front_, 2), WEXA_OK);
    ASSERT_EQ(wexa_Deallocate(back_, 1), WEXA_OK);
    EXPECT_EQ(receive(front_).Rc, DEALLOC_ABEND);
    wexa_DestroyConvId(front_);
    wexa_DestroyConvId(back_);

    // The same ticket again finds no session.
    const std::string spent = attaches_.Bytes;
    uint32_t conversation = 0;
    EXPECT_EQ(wexa_ExtractConvId(spent.data(), uint32_t(spent.size()), &conversation, nullptr, nullptr),
              WEXA_NO_SESSION);

    attaches_.Bytes.clear();
    attaches_.Answer = 2;
    ASSERT_EQ(wexa_CreateConvId(&front_), WEXA_OK);
    wexa_Attributes w = {};
    w[0] = reinterpret_cast<uintptr_t>("KOVAA");
    w[4] = 1;
    ASSERT_EQ(wexa_Allocate(front_, "KOVAB", "NONE", 2, &w, 0, 5, 0, nullptr), WEXA_OK);
    EXPECT_FALSE(attaches_.await().empty());
    // The refusal reaches the next verb once it is there.
    uint32_t rc = WEXA_OK;
    for (int i = 0; i < 500 && rc == WEXA_OK; ++i) {
        rc = wexa_Flush(front_);
        if (rc == WEXA_OK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(rc, TPN_UNKNOWN);
    wexa_DestroyConvId(front_);
    // Sync level syncpoint is carried only for a thread in a unit of work, which the partner takes part in.
    ASSERT_EQ(wexa_CreateConvId(&front_), WEXA_OK);
    w[4] = 3;
    EXPECT_EQ(wexa_Allocate(front_, "KOVAB", "BACK", 2, &w, 0, 5, 0, nullptr), 0x7601A009u);
}

} // namespace

namespace wexa_session_syncpoint {

// A participant of the back end's own unit of work, so that it has something to prepare: it votes yes and
// keeps the decision it hears.
struct Held {
    std::atomic<int> decided{-1};
    static uint32_t prepare(void *) { return TRAN_REMOTE_YES; }
    static uint32_t decide(void *arg, uint32_t commit) {
        static_cast<Held *>(arg)->decided = int(commit);
        return TRAN_REMOTE_YES;
    }
};

// Both ends of a conversation of sync level syncpoint in one process, each in a toolkit transaction of its
// own thread (the engine without a recovery service), the coordinator's outcome records in a directory of
// the test's.
class WexaSyncpoint : public WexaSession {
  protected:
    void SetUp() override {
        char made[] = "/tmp/wexa-outcomes-XXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        dir_ = made;
        ASSERT_TRUE(WexaNet_KeepOutcomes(dir_.c_str()));
        ASSERT_EQ(tran_Init(0), 0u);
        ASSERT_EQ(tran_Ready(), 0u);
        WexaSession::SetUp();
    }
    void TearDown() override {
        WexaSession::TearDown();
        EXPECT_EQ(tran_Terminate(), 0u);
        WexaNet_KeepOutcomes(nullptr);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    // Whether the coordinator keeps a unit of work for its partner's question.
    bool recordsLeft() const {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(dir_ + "/wexa_outcomes", ec))
            if (const char kind = e.path().filename().string()[0]; kind == 'U' || kind == 'C') return true;
        return bool(ec);
    }
    std::string dir_;
    static tran_tid_t bound() {
        tran_tid_t tid = 0;
        EXPECT_EQ(tran_Begin(0, &tid), 0u);
        EXPECT_EQ(threadTid_Begin(tid), 1);
        return tid;
    }
    // The back end's unit of work on the calling thread, held taking part in it.
    static void boundWith(Held *held) {
        const tran_remoteParticipant_t p{Held::prepare, Held::decide, nullptr, held, nullptr};
        EXPECT_EQ(tran_AddRemoteParticipant(bound(), "HELD", 4, &p), 0u);
    }
};

// The front end's syncpoint asks the back end to prepare, with the record that waits and the
// conversation's end; the back end's syncpoint prepares its unit of work, votes and takes the decision, and
// both units of work commit. Without a unit of work sync level syncpoint is refused.
TEST_F(WexaSyncpoint, TheFrontEndsSyncpointPreparesTheBackEndAndBothCommit) {
    const tran_tid_t front = bound();
    allocate(3);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(wexa_SendData(front_, 4, "work", 1, nullptr), WEXA_OK);
    Held held;
    Got first{}, asked{};
    uint32_t backEnd = 99;
    bool recordWhenAsked = false;
    std::thread back([&] {
        boundWith(&held);
        first = receive(back_);
        asked = receive(back_);
        recordWhenAsked = recordsLeft();
        backEnd = wexa_Syncpoint(0);
    });
    ASSERT_EQ(wexa_Deallocate(front_, 8), WEXA_OK) << "deferred to the syncpoint";
    EXPECT_EQ(stateOf(front_), uint32_t(ST_SEND));
    EXPECT_EQ(wexa_Syncpoint(0), WEXA_OK);
    back.join();
    EXPECT_EQ(first.Data, "work");
    EXPECT_EQ(asked.Rc, WEXA_OK);
    EXPECT_EQ(asked.WC, 12u) << "take the syncpoint, the conversation ends with it";
    EXPECT_TRUE(recordWhenAsked) << "the partner is asked only once the coordinator's record is there";
    EXPECT_EQ(backEnd, WEXA_OK);
    EXPECT_EQ(held.decided.load(), 1) << "the back end's unit of work committed";
    EXPECT_FALSE(recordsLeft()) << "acknowledged: nothing kept for a question";
    uint32_t state = 0;
    EXPECT_EQ(tran_GetLocalState(front, &state), uint32_t(TRAN_TID_NOT_VALID)) << "over";
    EXPECT_EQ(threadTid_Lookup(), 0u);
    wexa_DestroyConvId(front_);
    wexa_DestroyConvId(back_);

    uint32_t conversation = 0;
    ASSERT_EQ(wexa_CreateConvId(&conversation), WEXA_OK);
    wexa_Attributes w = {};
    w[0] = reinterpret_cast<uintptr_t>("KOVAA");
    w[4] = 3;
    EXPECT_EQ(wexa_Allocate(conversation, "KOVAB", "BACK", 2, &w, 0, 5, 0, nullptr), 0x7601A009u);
    wexa_DestroyConvId(conversation);
}

// A restart drops the undecided records of this process's earlier lives that no replay names (their units of
// work are presumed aborted, so a partner asking is answered backout); another process's stay.
TEST_F(WexaSyncpoint, ARestartDropsTheUndecidedRecordsOfItsEarlierLivesOnly) {
    const tran_tid_t tid = bound();
    tran_propertyValueArray_t *values = nullptr;
    ASSERT_EQ(tran_PropertyRetrieve(tid, TRAN_PROPERTY_KEY_GLOBAL_IDENTIFIER, &values), 0u);
    const std::string gid(static_cast<const char *>(tran_PropertyValueData(values->values[0])),
                          tran_PropertyValueLength(values->values[0]));
    tran_PropertyValueArrayDestroy(values);
    threadTid_End();
    ASSERT_EQ(tran_Abort(tid), 0u);
    ASSERT_GE(gid.size(), 8u);
    std::string earlier = gid, foreign = gid;
    uint32_t epoch = 0;
    std::memcpy(&epoch, earlier.data() + earlier.size() - 8, 4);
    epoch -= 100;
    std::memcpy(earlier.data() + earlier.size() - 8, &epoch, 4);
    foreign[0] ^= 0x55;
    const auto file = [&](const std::string &uow) {
        return dir_ + "/wexa_outcomes/" + recordName('U', "KOVAB", uow);
    };
    for (const std::string *uow : {&earlier, &foreign}) {
        const int fd = open(file(*uow).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    ASSERT_TRUE(recordsLeft());
    // The process's next life: its start registers the drop, which runs before tran_Ready returns.
    ASSERT_EQ(tran_Terminate(), 0u);
    ASSERT_EQ(tran_Init(0), 0u);
    ASSERT_EQ(wexa_Init("KOVAA"), WEXA_OK);
    EXPECT_TRUE(std::filesystem::exists(file(earlier))) << "not before the restart";
    ASSERT_EQ(tran_Ready(), 0u);
    EXPECT_FALSE(std::filesystem::exists(file(earlier)));
    EXPECT_TRUE(std::filesystem::exists(file(foreign)));
}

// A unit of work leaves the process spare files made off its path for the next records, which are never
// listed for the operator; the units of work after it make no file of their own (each record ended is
// renamed back into a spare's place and taken by the next). Spares left by a process that is gone are
// dropped when a process of the region starts keeping records, a live process's are kept.
TEST_F(WexaSyncpoint, UnitsOfWorkTakeTheirRecordsFromSpareFilesAndAGoneProcesssAreDropped) {
    const std::string records = dir_ + "/wexa_outcomes";
    const auto spares = [&] {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(records, ec))
            if (const std::string n = e.path().filename().string(); n.rfind(".spare", 0) == 0)
                found.push_back(n);
        return found;
    };
    const auto listed = [&] {
        std::vector<std::pair<char, long>> seen;
        WexaNet_ListOutcomes(
            dir_.c_str(),
            [](void *to, char k, const char *, const uint8_t *, uint32_t, long age) {
                static_cast<std::vector<std::pair<char, long>> *>(to)->push_back({k, age});
            },
            &seen);
        return seen;
    };
    // Each file by its inode and its birth: a file made anew, even on a freed inode, is born later.
    const auto files = [&] {
        std::set<std::pair<ino_t, int64_t>> found;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(records, ec))
            if (struct statx st;
                statx(AT_FDCWD, e.path().c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) == 0)
                found.insert(
                    {st.stx_ino, (st.stx_mask & STATX_BTIME) != 0
                                     ? int64_t(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec
                                     : 0});
        return found;
    };
    // One conversation's units of work, the last ending it. Both ends' records share this process's
    // spares, so the first two units make them; none after makes a file.
    constexpr int UNITS = 5;
    std::set<std::pair<ino_t, int64_t>> made;
    bound();
    allocate(3);
    ASSERT_FALSE(HasFatalFailure());
    for (int unit = 0; unit < UNITS; ++unit) {
        SCOPED_TRACE("unit of work " + std::to_string(unit));
        if (unit > 0) bound();
        const bool last = unit == UNITS - 1;
        ASSERT_EQ(wexa_SendData(front_, 4, "work", 1, nullptr), WEXA_OK);
        Held held;
        std::vector<std::pair<char, long>> atPrepare;
        uint32_t backEnd = 99;
        std::thread back([&] {
            boundWith(&held);
            receive(back_);
            receive(back_);
            atPrepare = listed();
            backEnd = wexa_Syncpoint(0);
        });
        if (last) {
            ASSERT_EQ(wexa_Deallocate(front_, 8), WEXA_OK);
        }
        EXPECT_EQ(wexa_Syncpoint(0), WEXA_OK);
        back.join();
        EXPECT_EQ(backEnd, WEXA_OK);
        EXPECT_EQ(held.decided.load(), 1);
        std::vector<long> undecided;
        for (const auto &[kind, age] : atPrepare)
            if (kind == 'U') undecided.push_back(age);
        ASSERT_EQ(undecided.size(), 1u);
        EXPECT_LT(undecided[0], 60);
        const std::vector<std::string> ahead = spares();
        ASSERT_GE(ahead.size(), 1u) << "made off the path for the next record";
        ASSERT_LE(ahead.size(), 3u);
        if (unit < 2) {
            made = files();
            continue;
        }
        for (const auto &f : files())
            EXPECT_EQ(made.count(f), 1u) << "a file made on the path of a later unit of work";
    }
    wexa_DestroyConvId(front_);
    wexa_DestroyConvId(back_);
    const std::vector<std::string> own = spares();
    for (const std::string &n : own)
        std::filesystem::last_write_time(records + "/" + n, std::filesystem::file_time_type::clock::now() -
                                                                std::chrono::hours(1));
    for (const auto &[kind, age] : listed())
        EXPECT_TRUE(kind == 'K') << kind << " listed, " << age << " s old";

    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    for (const std::string &n :
         {".spare" + std::to_string(child), ".spare" + std::to_string(child) + ".1",
          ".spare" + std::to_string(child) + ".2", ".spare" + std::to_string(getppid())}) {
        const int fd =
            open((records + "/" + n).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    WexaNet_KeepOutcomes(nullptr);
    ASSERT_TRUE(WexaNet_KeepOutcomes(dir_.c_str()));
    std::vector<std::string> left = spares();
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = own;
    expected.push_back(".spare" + std::to_string(getppid()));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected) << "the gone process's dropped, a live one's and this process's kept";
}

// The front end's backout reaches the back end's receive as a backout, which it takes; the conversation
// goes on in the next unit of work.
TEST_F(WexaSyncpoint, TheFrontEndsBackoutReachesTheBackEndAndTheConversationGoesOn) {
    bound();
    allocate(3);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(wexa_SendData(front_, 4, "work", 1, nullptr), WEXA_OK);
    Held held;
    Got first{}, backedOut{}, next{};
    std::thread back([&] {
        boundWith(&held);
        first = receive(back_);
        backedOut = receive(back_);
        EXPECT_EQ(wexa_Backout(0), WEXA_OK);
        bound();
        next = receive(back_);
        threadTid_End();
    });
    EXPECT_EQ(wexa_Backout(0), WEXA_OK);
    bound();
    ASSERT_EQ(wexa_SendData(front_, 4, "more", 1, nullptr), WEXA_OK);
    ASSERT_EQ(wexa_Flush(front_), WEXA_OK);
    back.join();
    EXPECT_EQ(first.Data, "work");
    EXPECT_EQ(backedOut.Rc, WEXA_ROLLED_BACK);
    EXPECT_EQ(held.decided.load(), 0);
    EXPECT_EQ(next.Data, "more");
    threadTid_End();
    wexa_DestroyConvId(front_);
    wexa_DestroyConvId(back_);
}

// A program's prepare before its syncpoint (ISSUE PREPARE): the back end is asked at once and votes; the
// syncpoint then takes that vote and does not ask again. A back end that backs out makes the prepare
// answer a backout, and the syncpoint backs out; the back end cannot prepare its coordinator.
TEST_F(WexaSyncpoint, AProgramsPrepareAsksTheBackEndOnceAndTheSyncpointTakesItsVote) {
    for (const bool backEndCommits : {true, false}) {
        SCOPED_TRACE(backEndCommits ? "the back end votes yes" : "the back end backs out");
        {
            std::lock_guard<std::mutex> hold(attaches_.Lock);
            attaches_.Bytes.clear();
        }
        const tran_tid_t front = bound();
        allocate(3);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(wexa_SendData(front_, 4, "work", 1, nullptr), WEXA_OK);
        Held held;
        Got asked{};
        uint32_t backEnd = 99, backPrepares = 99;
        std::atomic<bool> voted{false};
        std::thread back([&] {
            boundWith(&held);
            receive(back_);
            asked = receive(back_);
            backPrepares = wexa_PrepareForSyncpoint(back_);
            backEnd = backEndCommits ? wexa_Syncpoint(0) : wexa_Backout(0);
            voted = true;
        });
        const uint32_t prepared = wexa_PrepareForSyncpoint(front_);
        EXPECT_EQ(prepared, backEndCommits ? WEXA_OK : WEXA_ROLLED_BACK);
        EXPECT_EQ(asked.WC, 10u) << "take the syncpoint";
        EXPECT_EQ(backPrepares, 0x7601A023u) << "a state check: the back end does not coordinate";
        EXPECT_EQ(wexa_PrepareForSyncpoint(front_), 0x7601A023u) << "once per unit of work";
        uint32_t state = 0;
        EXPECT_EQ(tran_GetLocalState(front, &state), 0u);
        EXPECT_EQ(state, uint32_t(TRAN_STATE_ACTIVE))
            << "the front end's unit of work goes on until its syncpoint";
        EXPECT_EQ(wexa_Syncpoint(0), backEndCommits ? WEXA_OK : WEXA_ROLLED_BACK);
        back.join();
        EXPECT_TRUE(voted.load());
        EXPECT_EQ(backEnd, WEXA_OK);
        EXPECT_EQ(held.decided.load(), backEndCommits ? 1 : 0);
        EXPECT_FALSE(recordsLeft());
        threadTid_End();
        wexa_DestroyConvId(front_);
        wexa_DestroyConvId(back_);
    }
}

// A coordinator that cannot keep the outcome for the partner's question asks no prepare: its syncpoint
// backs out, and so does the partner's unit of work, which hears the backout.
TEST_F(WexaSyncpoint, ACoordinatorThatKeepsNoOutcomeRecordsAsksNoPrepareAndBothBackOut) {
    bound();
    allocate(3);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(wexa_SendData(front_, 4, "work", 1, nullptr), WEXA_OK);
    WexaNet_KeepOutcomes(nullptr);
    Held held;
    Got first{}, told{};
    std::thread back([&] {
        boundWith(&held);
        first = receive(back_);
        told = receive(back_);
        if (told.Rc == WEXA_ROLLED_BACK) {
            EXPECT_EQ(wexa_Backout(0), WEXA_OK);
        }
        threadTid_End();
    });
    EXPECT_EQ(wexa_Syncpoint(0), WEXA_ROLLED_BACK);
    back.join();
    EXPECT_EQ(first.Data, "work");
    EXPECT_EQ(told.Rc, WEXA_ROLLED_BACK) << "told the backout, never asked to prepare";
    EXPECT_EQ(held.decided.load(), 0);
    threadTid_End();
    wexa_DestroyConvId(front_);
    wexa_DestroyConvId(back_);
}

// True once done holds, asked every 20 ms for up to 30 s.
bool within30s(const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
}

// The outcome records of one kind the executive of dir keeps.
int outcomeRecords(const std::string &dir, char kind) {
    int n = 0;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir + "/wexa_outcomes", ec))
        n += e.path().filename().string()[0] == kind;
    return n;
}

// What the executive reported of a forced end that differed from the decision, and what the engine reported
// as damage of the coordinator's unit of work.
struct Mixed {
    bool Coordinator;
    std::string Partner;
    int Forced, Decided;
    auto operator<=>(const Mixed &) const = default;
};
struct Reports {
    std::mutex Lock;
    std::vector<Mixed> Seen;
    std::atomic<int> Damaged{0};
    static Reports &get() {
        static Reports r;
        return r;
    }
    // Emptied for a test of its own.
    static Reports &fresh() {
        Reports &r = get();
        std::lock_guard<std::mutex> hold(r.Lock);
        r.Seen.clear();
        r.Damaged = 0;
        return r;
    }
    static void mixed(bool coordinator, const char *lu, const uint8_t *, uint32_t, int forced, int decided) {
        std::lock_guard<std::mutex> hold(get().Lock);
        get().Seen.push_back({coordinator, lu, forced, decided});
    }
    static void damaged(tran_tid_t, void *, tran_applId_t) { ++get().Damaged; }
    std::vector<Mixed> seen() {
        std::lock_guard<std::mutex> hold(Lock);
        return Seen;
    }
    // Each side's, in no order between the two (the coordinator's last).
    std::vector<Mixed> sides() {
        std::vector<Mixed> s = seen();
        std::sort(s.begin(), s.end());
        return s;
    }
};

// The executive's reports taken into a fresh Reports for the scope.
struct Reporting {
    Reporting() { WexaNet_SetHeuristicReport(Reports::mixed); }
    ~Reporting() { WexaNet_SetHeuristicReport(nullptr); }
    Reports &Got = Reports::fresh();
};

// The coordinator's own participant, asked after the back end: it waits until the test let it go and votes
// as told, so that the back end is in doubt meanwhile. AtCommit: it votes yes at once and its commit waits
// instead (a participant of the back end's, whose acknowledgement then waits).
struct Gate {
    std::mutex Lock;
    std::condition_variable Opened;
    bool Open = false, Yes = true, AtCommit = false;
    std::atomic<bool> Waiting{false};
    void pass() {
        Waiting = true;
        std::unique_lock<std::mutex> hold(Lock);
        Opened.wait_for(hold, std::chrono::seconds(60), [&] { return Open; });
    }
    static uint32_t prepare(void *arg) {
        auto *g = static_cast<Gate *>(arg);
        if (!g->AtCommit) g->pass();
        return g->Yes ? TRAN_REMOTE_YES : TRAN_REMOTE_NO;
    }
    static uint32_t decide(void *arg, uint32_t) {
        if (auto *g = static_cast<Gate *>(arg); g->AtCommit) g->pass();
        return TRAN_REMOTE_YES;
    }
    void open() {
        std::lock_guard<std::mutex> hold(Lock);
        Open = true;
        Opened.notify_all();
    }
};

struct Forced {
    const char *Name;
    bool ForcedCommit, DecidedCommit;
};
class WexaForcedEnd : public WexaSyncpoint, public testing::WithParamInterface<Forced> {
  protected:
    // The front end's unit of work with the gate as its other participant, voting as the row decides, and
    // its work sent to the back end.
    void gatedFront(Gate &gate) {
        const tran_tid_t front = bound();
        allocate(3);
        if (HasFatalFailure()) return;
        gate.Yes = GetParam().DecidedCommit;
        own_ = {Gate::prepare, Gate::decide, nullptr, &gate, nullptr};
        EXPECT_EQ(tran_AddRemoteParticipant(front, "GATE", 4, &own_), 0u);
        EXPECT_EQ(wexa_SendData(front_, 4, "work", 1, nullptr), WEXA_OK);
    }
    // The back end on a thread of its own, its unit of work held by held_: it takes the work and the
    // question, and its syncpoint's result lands in backEnd_; then after runs, as the task's end.
    std::thread startBackEnd(const std::function<void()> &after = {}) {
        return std::thread([this, after] {
            boundWith(&held_);
            backTid_ = threadTid_Lookup();
            receive(back_);
            receive(back_);
            backEnd_ = wexa_Syncpoint(0);
            if (after) after();
        });
    }
    // The coordinator known by its LU on this executive, the damage its engine reports counted, and the
    // front end gated: whether all went.
    bool coordinatorGated(Gate &gate) {
        EXPECT_EQ(wexa_Init("KOVAA"), WEXA_OK);
        EXPECT_EQ(wexa_AddPartner("KOVAA", 0, ("tcp:127.0.0.1:" + std::to_string(port_)).c_str()), WEXA_OK);
        EXPECT_EQ(tran_CallOnHeuristicDamage(0, Reports::damaged, nullptr), 0u);
        gatedFront(gate);
        return !HasFailure();
    }
    // Whether the back end's unit of work is in doubt within 30 s.
    bool backEndInDoubt() const {
        return within30s([&] {
            uint32_t state = 0;
            return backTid_ != 0 && tran_GetLocalState(backTid_, &state) == 0 && state == TRAN_STATE_IN_DOUBT;
        });
    }
    tran_remoteParticipant_t own_{};
    Held held_;
    std::atomic<tran_tid_t> backTid_{0};
    std::atomic<uint32_t> backEnd_{99};
};

// The back end's branch in doubt is ended by force (as an operator's forced end of its task does) before
// the coordinator decides. Its forced outcome is kept until the coordinator heard of it and shown to the
// operator meanwhile; a decision that differs is reported in both regions, never hidden: a commit on the
// session is answered with the forced outcome (the coordinator's engine reports the damage), a backout
// reaches the coordinator on the back end's question.
TEST_P(WexaForcedEnd, IsToldToTheCoordinatorAndADifferentDecisionIsReportedOnBothSides) {
    const Forced row = GetParam();
    const Reporting reporting;
    Reports &reports = reporting.Got;
    Gate gate;
    ASSERT_TRUE(coordinatorGated(gate));
    std::thread back = startBackEnd();
    const auto until = within30s;
    const auto records = [&](char kind) { return outcomeRecords(dir_, kind); };
    std::vector<char> listed;
    std::thread operatorEnd([&] {
        const bool inDoubt = backEndInDoubt();
        EXPECT_TRUE(inDoubt);
        if (inDoubt) {
            EXPECT_EQ(tran_ForceHeuristicOutcome(backTid_, row.ForcedCommit ? 1 : 0), 0u);
        }
        EXPECT_TRUE(until([&] { return held_.decided.load() >= 0; }));
        EXPECT_EQ(records(row.ForcedCommit ? 'H' : 'B'), 1) << "kept for the coordinator";
        WexaNet_ListOutcomes(
            dir_.c_str(),
            [](void *to, char kind, const char *, const uint8_t *, uint32_t, long) {
                static_cast<std::vector<char> *>(to)->push_back(kind);
            },
            &listed);
        gate.open();
    });
    const uint32_t frontEnd = wexa_Syncpoint(0);
    operatorEnd.join();
    back.join();
    EXPECT_EQ(held_.decided.load(), row.ForcedCommit ? 1 : 0) << "carried out at once";
    EXPECT_NE(std::find(listed.begin(), listed.end(), row.ForcedCommit ? 'H' : 'B'), listed.end())
        << "the operator sees it";
    EXPECT_EQ(frontEnd, row.DecidedCommit ? WEXA_OK : WEXA_ROLLED_BACK);
    EXPECT_EQ(backEnd_.load(), row.ForcedCommit ? WEXA_OK : WEXA_ROLLED_BACK);
    // Told: the forced record goes (a backout alike needs no word), and each side reports a difference.
    EXPECT_TRUE(until([&] { return records('H') + records('B') == 0; }));
    std::vector<Mixed> want;
    if (row.ForcedCommit != row.DecidedCommit) {
        want.push_back({false, "KOVAA", row.ForcedCommit, row.DecidedCommit});
        if (!row.DecidedCommit) want.push_back({true, "KOVAA", 1, 0});
    }
    EXPECT_TRUE(until([&] { return reports.seen().size() >= want.size(); }));
    EXPECT_EQ(reports.sides(), want);
    EXPECT_EQ(reports.Damaged.load(), row.DecidedCommit && !row.ForcedCommit ? 1 : 0)
        << "the commit's answer names the forced backout";
    // The commit's acknowledgement is owed (with the forced outcome) until the coordinator keeps no commit:
    // nothing left.
    EXPECT_TRUE(
        until([&] { return records('K') + records('Y') + records('N') + records('C') + records('U') == 0; }));
    wexa_DestroyConvId(front_);
    wexa_DestroyConvId(back_);
}

INSTANTIATE_TEST_SUITE_P(Ends, WexaForcedEnd,
                         testing::Values(Forced{"BackoutThenCommit", false, true},
                                         Forced{"CommitThenBackout", true, false},
                                         Forced{"CommitThenCommit", true, true},
                                         Forced{"BackoutThenBackout", false, false}),
                         [](const auto &info) { return std::string(info.param.Name); });

// The region ends the back end's branch by force while it waits for the coordinator's decision on its
// session (its task purged: the region's forced end, which the wait asks about): the wait ends at once with
// the forced outcome, before the coordinator decided, and the back end's process then loses the session.
// The back end's question tells the coordinator the forced outcome once it decided: a commit, which
// differs from its backout, is reported on both sides, an agreeing backout on neither, and nothing is left
// kept. (A commit kept for the question is told over two regions: one process has one LU.)
struct RegionForced {
    static std::atomic<int> &wanted() {
        static std::atomic<int> w{-1};
        return w;
    }
    static int end(uint32_t tid) {
        const int commit = wanted().load();
        if (commit < 0) return -1;
        return tran_ForceHeuristicOutcome(tid, uint32_t(commit)) == 0 ? commit : -1;
    }
};
class WexaRegionsForcedEnd : public WexaForcedEnd {};

TEST_P(WexaRegionsForcedEnd, EndsTheWaitAtOnceAndIsToldToTheCoordinatorWhenItAsks) {
    const Forced row = GetParam();
    ASSERT_EQ(wexa_Init("KOVAA"), WEXA_OK);
    ASSERT_EQ(wexa_AddPartner("KOVAA", 0, ("tcp:127.0.0.1:" + std::to_string(port_)).c_str()), WEXA_OK);
    Reports &reports = Reports::fresh();
    WexaNet_SetHeuristicReport(Reports::mixed);
    RegionForced::wanted() = -1;
    WexaNet_SetForcedEnd(RegionForced::end);
    struct Unset {
        ~Unset() {
            WexaNet_SetHeuristicReport(nullptr);
            WexaNet_SetForcedEnd(nullptr);
        }
    } unset;
    Gate gate;
    gatedFront(gate);
    ASSERT_FALSE(HasFailure());
    std::thread back =
        startBackEnd([this] { wexa_DestroyConvId(back_); }); // as the purged task's process ends
    const auto until = within30s;
    const auto records = [&](char kind) { return outcomeRecords(dir_, kind); };
    std::thread purge([&] {
        EXPECT_TRUE(backEndInDoubt());
        RegionForced::wanted() = row.ForcedCommit ? 1 : 0;
        EXPECT_TRUE(until([&] { return backEnd_.load() != 99; })) << "the wait ended before the decision";
        EXPECT_EQ(held_.decided.load(), row.ForcedCommit ? 1 : 0);
        EXPECT_EQ(records(row.ForcedCommit ? 'H' : 'B'), 1) << "kept for the coordinator";
        gate.open();
    });
    const uint32_t frontEnd = wexa_Syncpoint(0);
    purge.join();
    back.join();
    EXPECT_EQ(backEnd_.load(), row.ForcedCommit ? WEXA_OK : WEXA_ROLLED_BACK);
    EXPECT_EQ(frontEnd, row.DecidedCommit ? WEXA_OK : WEXA_ROLLED_BACK);
    EXPECT_TRUE(until([&] {
        return records('H') + records('B') + records('K') + records('Y') + records('N') + records('C') == 0;
    })) << "told on the back end's question";
    std::vector<Mixed> want;
    if (row.ForcedCommit != row.DecidedCommit) {
        want.push_back({false, "KOVAA", row.ForcedCommit, row.DecidedCommit});
        want.push_back({true, "KOVAA", row.ForcedCommit, row.DecidedCommit});
    }
    EXPECT_TRUE(until([&] { return reports.seen().size() >= want.size(); }));
    EXPECT_EQ(reports.sides(), want);
    wexa_DestroyConvId(front_);
}

INSTANTIATE_TEST_SUITE_P(Ends, WexaRegionsForcedEnd,
                         testing::Values(Forced{"CommitThenBackout", true, false},
                                         Forced{"BackoutThenBackout", false, false}),
                         [](const auto &info) { return std::string(info.param.Name); });

// A forced backout told to the coordinator on a question (the test stands in for the back end's process
// that tells it, holding the forced record's claim) while the coordinator's commit waits on the live
// session: the question's acknowledgement forgets the kept commit and reports the difference there, and
// the live session's answer with the same backout, once the claim ended, is no second report (no damage
// from the coordinator's engine). The back end reports once and owes the acknowledgement until the
// coordinator keeps no commit.
class WexaForcedEndWordsMeet : public WexaForcedEnd {};

TEST_P(WexaForcedEndWordsMeet, TheCoordinatorReportsOnceWhenItsQuestionsWordComesFirst) {
    const Reporting reporting;
    Reports &reports = reporting.Got;
    Gate gate;
    ASSERT_TRUE(coordinatorGated(gate));
    std::thread back = startBackEnd();
    const auto records = [&](char kind) { return outcomeRecords(dir_, kind); };
    // The name's unit of work of the one record of kind, empty without one.
    const auto uowOf = [&](char kind) {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(dir_ + "/wexa_outcomes", ec))
            if (const std::string n = e.path().filename().string(); n[0] == kind && n.find('-') != n.npos) {
                std::string uow;
                for (size_t i = n.find('-') + 1; i + 1 < n.size(); i += 2)
                    uow += char(std::stoi(n.substr(i, 2), nullptr, 16));
                return uow;
            }
        return std::string();
    };
    std::thread teller([&] {
        EXPECT_TRUE(backEndInDoubt());
        EXPECT_EQ(tran_ForceHeuristicOutcome(backTid_, 0), 0u);
        EXPECT_TRUE(within30s([&] { return records('B') == 1; }));
        // Claimed, and young for as long as the test runs: the region's own telling stays out of it.
        int claim = -1;
        for (const auto &e : std::filesystem::directory_iterator(dir_ + "/wexa_outcomes"))
            if (e.path().filename().string()[0] == 'B') {
                claim = open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
                std::filesystem::last_write_time(e.path(), std::filesystem::file_time_type::clock::now() +
                                                               std::chrono::hours(1));
            }
        EXPECT_GE(claim, 0);
        EXPECT_EQ(flock(claim, LOCK_EX), 0);
        gate.open();
        EXPECT_TRUE(within30s([&] { return records('C') == 1; })) << "the commit logged";
        const std::string uow = uowOf('C');
        const int fd = wexapeers::connectTo(port_);
        WexaFrame f{};
        f.Type = WEXA_FRAME_QUERY;
        f.UowLength = uint8_t(uow.size());
        std::memcpy(f.Uow, uow.data(), uow.size());
        std::vector<uint8_t> buffer(WEXA_FRAME_HEADER + WEXA_FRAME_MAX_BODY);
        WexaFrame told{};
        EXPECT_EQ(WexaNet_ProveToPartner(fd, &wexapeers::requester, "KOVAB", "KOVAA", 5000), WEXA_OK);
        EXPECT_EQ(WexaNet_WriteFrame(fd, &f, 5000), WEXA_OK);
        EXPECT_EQ(WexaNet_ReadFrame(fd, buffer.data(), uint32_t(buffer.size()), 5000, &told), WEXA_OK);
        EXPECT_EQ(told.Flags, WEXA_COMMIT_COMMIT);
        f.Type = WEXA_FRAME_ACK;
        f.Flags = WEXA_ACK_HEURISTIC_BACKOUT;
        EXPECT_EQ(WexaNet_WriteFrame(fd, &f, 5000), WEXA_OK);
        EXPECT_TRUE(within30s([&] { return records('C') == 0; })) << "forgotten on the question's word";
        close(fd);
        close(claim);
    });
    const uint32_t frontEnd = wexa_Syncpoint(0);
    teller.join();
    back.join();
    EXPECT_EQ(frontEnd, WEXA_OK);
    EXPECT_EQ(backEnd_.load(), WEXA_ROLLED_BACK);
    const std::vector<Mixed> want{{false, "KOVAA", 0, 1}, {true, "KOVAB", 0, 1}};
    EXPECT_TRUE(within30s([&] { return reports.seen().size() >= want.size(); }));
    EXPECT_EQ(reports.sides(), want);
    EXPECT_EQ(reports.Damaged.load(), 0) << "the live session's word of it reported again";
    EXPECT_TRUE(within30s([&] { return records('B') + records('N') + records('C') + records('U') == 0; }));
    wexa_DestroyConvId(front_);
    wexa_DestroyConvId(back_);
}

INSTANTIATE_TEST_SUITE_P(Ends, WexaForcedEndWordsMeet,
                         testing::Values(Forced{"BackoutThenCommit", false, true}),
                         [](const auto &info) { return std::string(info.param.Name); });

// The coordinator's commit waits for the back end's acknowledgement on the live session (the back end's own
// commit takes long): the coordinator's process is still delivering it, so it is not told to the back end's
// executive meanwhile, however long it is kept. Once that session is lost it is told every second, and the
// back end's acknowledgement to a tell, once it committed, ends the kept commit.
TEST_F(WexaSyncpoint, ACommitTheLiveSessionStillDeliversIsToldOnlyOnceTheSessionIsLost) {
    ASSERT_EQ(wexa_Init("KOVAA"), WEXA_OK);
    kovatest::TcpRelay relay(port_);
    ASSERT_TRUE(relay.ok());
    relay.start();
    ASSERT_EQ(wexa_AddPartner("KOVAB", 0, ("tcp:127.0.0.1:" + std::to_string(relay.port())).c_str()),
              WEXA_OK);
    bound();
    allocate(3);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(wexa_SendData(front_, 4, "work", 1, nullptr), WEXA_OK);
    Gate slow;
    slow.AtCommit = true;
    const tran_remoteParticipant_t slowCalls{Gate::prepare, Gate::decide, nullptr, &slow, nullptr};
    std::atomic<uint32_t> backEnd{99};
    std::thread back([&] {
        EXPECT_EQ(tran_AddRemoteParticipant(bound(), "SLOW", 4, &slowCalls), 0u);
        receive(back_);
        receive(back_);
        backEnd = wexa_Syncpoint(0);
    });
    // The age of the commit kept for the back end, -1 without one.
    const auto keptFor = [&] {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(dir_ + "/wexa_outcomes", ec))
            if (struct stat st; e.path().filename().string()[0] == 'C' && stat(e.path().c_str(), &st) == 0)
                return long(time(nullptr) - st.st_mtime);
        return -1L;
    };
    std::thread watch([&] {
        EXPECT_TRUE(within30s([&] { return slow.Waiting.load(); })) << "the back end commits";
        EXPECT_TRUE(within30s([&] { return keptFor() >= 7; }));
        EXPECT_EQ(relay.connections(), 1u) << "told while its live session still delivers it";
        EXPECT_TRUE(relay.cutAll());
        EXPECT_TRUE(within30s([&] { return relay.connections() > 1; })) << "told once the session was lost";
        slow.open();
    });
    EXPECT_EQ(wexa_Syncpoint(0), WEXA_OK) << "answered once its own outcome is durable";
    watch.join();
    back.join();
    EXPECT_EQ(backEnd.load(), WEXA_OK);
    EXPECT_TRUE(within30s([&] { return !recordsLeft(); })) << "acknowledged to a tell";
    wexa_DestroyConvId(front_);
    wexa_DestroyConvId(back_);
}

// A commit kept for the partner counts its age from the logged commit, as the operator's view shows it and
// as its telling waits for an overdue acknowledgement: not from the prepare, however long the coordinator's
// other participants took to vote (here an hour: the record's time set back while the vote waits).
TEST_F(WexaSyncpoint, AKeptCommitsAgeCountsFromTheLoggedCommit) {
    const tran_tid_t front = bound();
    allocate(3);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(wexa_SendData(front_, 4, "work", 1, nullptr), WEXA_OK);
    Gate voting, committing;
    committing.AtCommit = true;
    const tran_remoteParticipant_t votingCalls{Gate::prepare, Gate::decide, nullptr, &voting, nullptr},
        committingCalls{Gate::prepare, Gate::decide, nullptr, &committing, nullptr};
    ASSERT_EQ(tran_AddRemoteParticipant(front, "VOTE", 4, &votingCalls), 0u);
    std::atomic<uint32_t> backEnd{99};
    std::thread back([&] {
        EXPECT_EQ(tran_AddRemoteParticipant(bound(), "SLOW", 4, &committingCalls), 0u);
        receive(back_);
        receive(back_);
        backEnd = wexa_Syncpoint(0);
    });
    // The ages of the records of kind listed for the operator.
    const auto ages = [&](char kind) {
        struct Seen {
            char Kind;
            std::vector<long> Ages;
        } seen{kind, {}};
        WexaNet_ListOutcomes(
            dir_.c_str(),
            [](void *to, char k, const char *, const uint8_t *, uint32_t, long age) {
                if (auto *s = static_cast<Seen *>(to); k == s->Kind) s->Ages.push_back(age);
            },
            &seen);
        return seen.Ages;
    };
    std::vector<long> undecided, committed;
    std::thread watch([&] {
        EXPECT_TRUE(within30s([&] { return voting.Waiting.load(); })) << "the back end voted";
        for (const auto &e : std::filesystem::directory_iterator(dir_ + "/wexa_outcomes"))
            if (e.path().filename().string()[0] == 'U')
                std::filesystem::last_write_time(e.path(), std::filesystem::file_time_type::clock::now() -
                                                               std::chrono::hours(1));
        undecided = ages('U');
        voting.open();
        EXPECT_TRUE(within30s([&] { return committing.Waiting.load(); })) << "the back end commits";
        committed = ages('C');
        committing.open();
    });
    EXPECT_EQ(wexa_Syncpoint(0), WEXA_OK);
    watch.join();
    back.join();
    EXPECT_EQ(backEnd.load(), WEXA_OK);
    ASSERT_EQ(undecided.size(), 1u);
    EXPECT_GE(undecided[0], 3600);
    ASSERT_EQ(committed.size(), 1u);
    EXPECT_LT(committed[0], 60) << "the prepare's age";
    EXPECT_TRUE(within30s([&] { return !recordsLeft(); }));
    wexa_DestroyConvId(front_);
    wexa_DestroyConvId(back_);
}

// Sessions kept between conversations: a unit of work whose conversation ends with it at a clean commit
// leaves its proven session for the next allocate to the same partner, counted as connections through a
// relay. The partner's end, a cut, a restarted partner's executive or a changed key make a new session.
class WexaKeptSession : public WexaSyncpoint {
  protected:
    void SetUp() override {
        WexaSyncpoint::SetUp();
        ASSERT_TRUE(relay_.ok());
        relay_.setTarget(port_);
        relay_.start();
        ASSERT_EQ(wexa_AddPartner("KOVAB", 0, ("tcp:127.0.0.1:" + std::to_string(relay_.port())).c_str()),
                  WEXA_OK);
    }
    // How the back end's branch ends.
    enum class Back { Commits, ReadOnly, VotesNo };
    // One unit of work over a conversation that ends with it: both ends commit, the back end only read (its
    // branch holds nothing), or it backs out when asked and both back out. Its conversations are destroyed
    // after it, or their ids kept in ended for the test to destroy.
    void unitOfWork(Back how = Back::Commits, std::vector<uint32_t> *ended = nullptr) {
        bound();
        allocate(3);
        ASSERT_FALSE(HasFatalFailure());
        {
            std::lock_guard<std::mutex> hold(attaches_.Lock);
            attaches_.Bytes.clear(); // claimed: the next attach is awaited afresh
        }
        ASSERT_EQ(wexa_SendData(front_, 4, "work", 1, nullptr), WEXA_OK);
        Held held;
        Got first{};
        uint32_t backEnd = 99;
        std::thread back([&] {
            if (how == Back::ReadOnly)
                bound();
            else
                boundWith(&held);
            first = receive(back_);
            receive(back_);
            backEnd = how == Back::VotesNo ? wexa_Backout(0) : wexa_Syncpoint(0);
        });
        ASSERT_EQ(wexa_Deallocate(front_, 8), WEXA_OK);
        EXPECT_EQ(wexa_Syncpoint(0), how == Back::VotesNo ? WEXA_ROLLED_BACK : WEXA_OK);
        back.join();
        EXPECT_EQ(first.Data, "work");
        EXPECT_EQ(backEnd, WEXA_OK);
        EXPECT_EQ(held.decided.load(), how == Back::Commits ? 1 : how == Back::VotesNo ? 0 : -1);
        if (ended != nullptr) {
            ended->insert(ended->end(), {front_, back_});
            return;
        }
        wexa_DestroyConvId(front_);
        wexa_DestroyConvId(back_);
    }
    // Nothing kept for a question, nothing in doubt, nothing ended by force (an acknowledgement given is
    // noted until the coordinator's question-free check, as without a kept session).
    void nothingOwed() {
        EXPECT_FALSE(recordsLeft());
        for (const char kind : {'D', 'H', 'B', 'Y', 'N', 'T'})
            EXPECT_EQ(outcomeRecords(dir_, kind), 0) << kind;
    }
    kovatest::TcpRelay relay_{0};
};

TEST_F(WexaKeptSession, TheNextUnitOfWorkToThePartnerTakesTheKeptSession) {
    unitOfWork();
    unitOfWork();
    unitOfWork(Back::ReadOnly);
    unitOfWork();
    EXPECT_EQ(relay_.connections(), 1u) << "one connection and one proof for four conversations";
    nothingOwed();
    // Another LU of this side is another identity: a session of its own.
    local_ = "KOVAB";
    unitOfWork();
    EXPECT_EQ(relay_.connections(), 2u);
    nothingOwed();
}

// A conversation that ended with its unit of work stays known by its id until it is destroyed; what it
// holds then is small, so that a process whose units of work each make a conversation on each side, and
// leave them to the executive, does not grow by a frame buffer (64 KiB) a side and a unit of work.
TEST_F(WexaKeptSession, ConversationsEndedWithTheirUnitsOfWorkHoldNoFrameBuffers) {
    constexpr int MEASURED = 6;
    std::vector<uint32_t> ended;
    unitOfWork(Back::Commits, &ended);
    unitOfWork(Back::Commits, &ended);
    // The allocator's bytes in use (none are counted under the address sanitizer, whose allocator this is
    // not).
    const size_t inUse = mallinfo2().uordblks;
    for (int unit = 0; unit < MEASURED; ++unit)
        unitOfWork(Back::Commits, &ended);
    const size_t now = mallinfo2().uordblks;
    EXPECT_LT(now - std::min(inUse, now), size_t(MEASURED) * 16 * 1024) << "bytes in use after the first two";
    EXPECT_EQ(relay_.connections(), 1u);
    nothingOwed();
    for (const uint32_t c : ended)
        wexa_DestroyConvId(c);
}

// On a kept session the attach waits for the conversation's first frame, and goes in one send with the
// record and the prepare that ends the conversation (three frames): the partner's program starts with them
// there, and the unit of work commits on the same session.
TEST_F(WexaKeptSession, AKeptSessionsAttachGoesWithTheRecordAndThePrepare) {
    unitOfWork();
    ASSERT_FALSE(HasFatalFailure());
    bound();
    ASSERT_EQ(wexa_CreateConvId(&front_), WEXA_OK);
    wexa_Attributes w = {};
    w[0] = reinterpret_cast<uintptr_t>(local_);
    w[4] = 3;
    ASSERT_EQ(wexa_Allocate(front_, "KOVAB", "BACK", 2, &w, 0, 5, 0, nullptr), WEXA_OK);
    ASSERT_EQ(wexa_SendData(front_, 4, "work", 1, nullptr), WEXA_OK);
    Held held;
    Got first{}, asked{};
    uint32_t claimed = 99, backEnd = 99;
    std::thread back([&] {
        boundWith(&held);
        const std::string bytes = attaches_.await();
        claimed = wexa_ExtractConvId(bytes.data(), uint32_t(bytes.size()), &back_, nullptr, nullptr);
        if (claimed != WEXA_OK) return;
        first = receive(back_);
        asked = receive(back_);
        backEnd = wexa_Syncpoint(0);
    });
    ASSERT_EQ(wexa_Deallocate(front_, 8), WEXA_OK);
    EXPECT_EQ(wexa_Syncpoint(0), WEXA_OK);
    back.join();
    ASSERT_EQ(claimed, WEXA_OK);
    EXPECT_EQ(first.Data, "work");
    EXPECT_EQ(asked.WC, 12u) << "the prepare with the conversation's end";
    EXPECT_EQ(backEnd, WEXA_OK);
    EXPECT_EQ(held.decided.load(), 1);
    EXPECT_EQ(relay_.connections(), 1u);
    wexa_DestroyConvId(front_);
    wexa_DestroyConvId(back_);
    nothingOwed();
}

// The back end notes each commit's acknowledgement until the coordinator is seen to have forgotten the
// commit: the coordinator's next commit on the session that carried the acknowledgement shows it, without
// a question. A session that closes before another commit leaves the note to the question, as before.
// Questions are counted as connections to this side's executive through a relay of their own.
TEST_F(WexaKeptSession, TheNextCommitOnTheSessionShowsTheAcknowledgementRead) {
    kovatest::TcpRelay asking(port_);
    ASSERT_TRUE(asking.ok());
    asking.start();
    ASSERT_EQ(wexa_Init("KOVAA"), WEXA_OK);
    ASSERT_EQ(wexa_AddPartner("KOVAA", 0, ("tcp:127.0.0.1:" + std::to_string(asking.port())).c_str()),
              WEXA_OK);
    auto lastStarted = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
        lastStarted = std::chrono::steady_clock::now();
        unitOfWork();
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_EQ(relay_.connections(), 1u);
    nothingOwed();
    // The last acknowledgement is asked about once it is 5 s old: before that, one note and no question.
    if (std::chrono::steady_clock::now() - lastStarted < std::chrono::seconds(3)) {
        EXPECT_EQ(outcomeRecords(dir_, 'K'), 1) << "the earlier ones went with the next commit";
        EXPECT_EQ(asking.connections(), 0u);
    }
    // Cut after the acknowledgement: no commit comes on it, and the note is asked about and goes.
    EXPECT_TRUE(relay_.cutAll());
    EXPECT_TRUE(within30s([&] { return outcomeRecords(dir_, 'K') == 0; }));
    EXPECT_EQ(asking.connections(), 1u) << "one question, for the unit of work whose session was cut";
    nothingOwed();
}

TEST_F(WexaKeptSession, ALostOrStaleKeptSessionGivesWayToANewOne) {
    unitOfWork();
    ASSERT_EQ(relay_.connections(), 1u);
    // Cut while idle: not a participant's failure, and the next unit of work makes a new session.
    EXPECT_TRUE(relay_.cutAll());
    unitOfWork();
    EXPECT_EQ(relay_.connections(), 2u);
    nothingOwed();
    // A unit of work backed out ends its session with it.
    unitOfWork(Back::VotesNo);
    unitOfWork();
    EXPECT_EQ(relay_.connections(), 3u);
    nothingOwed();
    // The partner's executive restarts: the session it held is gone with it.
    WexaExec_Stop(x_);
    x_ = nullptr;
    EXPECT_TRUE(within30s([&] { return relay_.live() == 0; })) << "the relay passes the close on";
    const WexaListenLimits limits{4, 4, 5000};
    uint16_t again = 0;
    ASSERT_EQ(WexaExec_Start("127.0.0.1", 0, &wexapeers::acceptor, &limits, Attaches::attach, &attaches_, &x_,
                             &again),
              WEXA_OK);
    relay_.setTarget(again);
    unitOfWork();
    EXPECT_EQ(relay_.connections(), 4u);
    nothingOwed();
    unitOfWork();
    EXPECT_EQ(relay_.connections(), 4u) << "kept again";
    // A changed key: the kept session is not used, and a new one's proof fails.
    static std::atomic<uint8_t> fill{0x5A};
    static const WexaProver changed{
        [](const char *lu, uint8_t *key) { return wexapeers::keyOf(lu, key, fill.load()); }, ComCL_MakeNonce,
        ComCL_InstallProof, ComCL_ProofsMatch};
    fill = 0x5B;
    WexaNet_SetProver(&changed);
    bound();
    uint32_t conversation = 0;
    ASSERT_EQ(wexa_CreateConvId(&conversation), WEXA_OK);
    wexa_Attributes w = {};
    w[0] = reinterpret_cast<uintptr_t>("KOVAA");
    w[4] = 3;
    EXPECT_EQ(wexa_Allocate(conversation, "KOVAB", "BACK", 2, &w, 0, 5, 0, nullptr),
              uint32_t(WEXA_NOT_PROVEN));
    EXPECT_EQ(relay_.connections(), 5u);
    wexa_DestroyConvId(conversation);
    EXPECT_EQ(wexa_Backout(0), WEXA_OK);
    nothingOwed();
}

// A session handed to the back end's process stays there once its conversation ended cleanly: the
// partner's next attach is read and started by that process under a ticket of its own handover socket,
// claimed without leaving the process, and the session never goes back to the executive. A key changed on
// this side while the session was held closes it at that attach, as the executive would.
TEST_F(WexaKeptSession, TheProcessHandedASessionHoldsItAndStartsThePartnersNextAttach) {
    static std::atomic<uint8_t> fill{0x5A};
    static const WexaProver ours{
        [](const char *lu, uint8_t *key) { return wexapeers::keyOf(lu, key, fill.load()); }, ComCL_MakeNonce,
        ComCL_InstallProof, ComCL_ProofsMatch};
    fill = 0x5A;
    WexaNet_SetHolding(&ours, Attaches::attach, &attaches_, 5000);
    struct Unhold {
        ~Unhold() { WexaNet_SetHolding(nullptr, nullptr, nullptr, 0); }
    } unhold;
    for (int i = 0; i < 4; ++i) {
        unitOfWork(i == 2 ? Back::ReadOnly : Back::Commits);
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_EQ(relay_.connections(), 1u);
    std::vector<std::string> homes;
    {
        std::lock_guard<std::mutex> hold(attaches_.Lock);
        homes = attaches_.Homes;
    }
    ASSERT_EQ(homes.size(), 4u);
    EXPECT_NE(homes[1], homes[0])
        << "the first through the executive, the next ones where the session is held";
    EXPECT_EQ(homes[2], homes[1]);
    EXPECT_EQ(homes[3], homes[1]);
    nothingOwed();

    fill = 0x5B;
    bound();
    ASSERT_EQ(wexa_CreateConvId(&front_), WEXA_OK);
    wexa_Attributes w = {};
    w[0] = reinterpret_cast<uintptr_t>(local_);
    w[4] = 3;
    ASSERT_EQ(wexa_Allocate(front_, "KOVAB", "BACK", 2, &w, 0, 5, 0, nullptr), WEXA_OK) << "the kept session";
    // The close is seen at the first verb after it came.
    uint32_t rc = wexa_SendData(front_, 4, "work", 1, nullptr);
    for (int i = 0; i < 500 && rc == WEXA_OK; ++i) {
        rc = wexa_Flush(front_);
        if (rc == WEXA_OK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(rc, 0x7601A010u) << "closed at the attach";
    {
        std::lock_guard<std::mutex> hold(attaches_.Lock);
        EXPECT_EQ(attaches_.Homes.size(), 4u) << "nothing started under the changed key";
    }
    wexa_DestroyConvId(front_);
    EXPECT_EQ(wexa_Backout(0), WEXA_OK);
    nothingOwed();
}

} // namespace wexa_session_syncpoint

namespace wexa_session_query {

// The accepting executive with the region's outcome records in a directory of the test's, and the record of
// a kind for KOVAA's unit of work uow_.
class WexaRecords : public WexaSession {
  protected:
    void SetUp() override {
        WexaSession::SetUp();
        char made[] = "/tmp/wexa-outcomes-XXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        dir_ = made;
        records_ = dir_ + "/wexa_outcomes";
        ASSERT_TRUE(WexaNet_KeepOutcomes(dir_.c_str()));
    }
    void TearDown() override {
        WexaNet_KeepOutcomes(nullptr);
        std::filesystem::remove_all(dir_);
        WexaSession::TearDown();
    }
    std::string record(char kind) const { return records_ + "/" + recordName(kind, "KOVAA", uow_); }
    // A session to the executive proven as lu, with its first frame of type (and flags) naming uow_.
    int session(const char *lu, uint8_t type, uint8_t flags = 0) const {
        const int fd = wexapeers::connectTo(port_);
        WexaFrame f{};
        f.Type = type;
        f.Flags = flags;
        f.UowLength = uint8_t(uow_.size());
        std::memcpy(f.Uow, uow_.data(), uow_.size());
        if (fd >= 0 && WexaNet_ProveToPartner(fd, &wexapeers::requester, lu, "KOVAB", 5000) == WEXA_OK &&
            WexaNet_WriteFrame(fd, &f, 5000) == WEXA_OK)
            return fd;
        if (fd >= 0) close(fd);
        return -1;
    }
    // The next frame of type naming uow_ on fd: its flags, or -1 when another came or none within ms.
    int answer(int fd, uint8_t type, int ms = 5000) const {
        std::vector<uint8_t> buffer(WEXA_FRAME_HEADER + WEXA_FRAME_MAX_BODY);
        WexaFrame f{};
        if (fd >= 0 && WexaNet_ReadFrame(fd, buffer.data(), uint32_t(buffer.size()), ms, &f) == WEXA_OK &&
            f.Type == type && std::string(reinterpret_cast<char *>(f.Uow), f.UowLength) == uow_)
            return f.Flags;
        return -1;
    }
    std::string dir_, records_;
    const std::string uow_ = std::string("unit\x01\xff", 6);
};

// A partner's query of a unit of work it prepared in, answered by the accepting executive from the region's
// records of its own units of work only: none is a backout, "U" not decided yet, "C" a commit, which its
// acknowledgement removes; another partner asking of the same unit of work hears a backout and changes
// nothing.
TEST_F(WexaRecords, APartnersQueryIsAnsweredFromTheRecordsOfItsOwnUnitsOfWorkOnly) {
    const std::string &uow = uow_;
    const auto record = [&](char kind) { return this->record(kind); };
    // The answer to lu's query (-1 none); an acknowledgement sent after a commit when ack.
    const auto ask = [&](const char *lu, bool ack) -> int {
        const int fd = session(lu, WEXA_FRAME_QUERY);
        const int told = answer(fd, WEXA_FRAME_COMMIT);
        if (told == WEXA_COMMIT_COMMIT && ack) {
            WexaFrame f{};
            f.Type = WEXA_FRAME_ACK;
            f.Flags = WEXA_ACK_DONE;
            f.UowLength = uint8_t(uow.size());
            std::memcpy(f.Uow, uow.data(), uow.size());
            WexaNet_WriteFrame(fd, &f, 5000);
        }
        if (fd >= 0) close(fd);
        return told;
    };
    EXPECT_EQ(ask("KOVAA", false), WEXA_COMMIT_BACKOUT) << "nothing kept: presumed abort";
    std::ofstream(record('U')).close();
    EXPECT_EQ(ask("KOVAA", false), WEXA_COMMIT_UNKNOWN);
    std::filesystem::rename(record('U'), record('C'));
    EXPECT_EQ(ask("KOVAB", true), WEXA_COMMIT_BACKOUT) << "not its unit of work";
    EXPECT_EQ(ask("KOVAA", false), WEXA_COMMIT_COMMIT) << "kept without the acknowledgement";
    EXPECT_EQ(ask("KOVAA", true), WEXA_COMMIT_COMMIT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::filesystem::exists(record('C')) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(std::filesystem::exists(record('C'))) << "forgotten once acknowledged";
}

// A coordinator tells its commit to the accepting executive, which acknowledges from what the region holds
// of the unit of work: nothing (none given: the coordinator tells again), an acknowledgement owed ("K":
// done), a branch ended by force (its outcome, the forced record gone and the acknowledgement owed with that
// outcome, "Y" or "N"), such an acknowledgement owed (its outcome again: the first may have been lost), a
// branch that asks ("D": handed over as "T" and acknowledged once the branch's process committed it, or none
// when no process takes it within a few seconds); a backout is not told and gets none.
struct Told {
    const char *Name;
    const char *Kept; // the records made first
    uint8_t Decision; // WEXA_COMMIT_*
    bool Taken;       // a process takes "T": it goes and "K" comes
    int Ack;          // the acknowledgement's flags, -1 none
    const char *Left; // the records left after the answer
};

class WexaToldCommit : public WexaRecords, public testing::WithParamInterface<Told> {};

TEST_P(WexaToldCommit, IsAcknowledgedFromWhatTheRegionHolds) {
    const Told &row = GetParam();
    for (const char *k = row.Kept; *k != '\0'; ++k)
        std::ofstream(record(*k)).close();
    std::atomic<bool> done{false};
    std::thread taker([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (row.Taken && !done && std::chrono::steady_clock::now() < until) {
            if (std::filesystem::exists(record('T'))) {
                std::ofstream(record('K')).close();
                std::filesystem::remove(record('D'));
                std::filesystem::remove(record('T'));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const int fd = session("KOVAA", WEXA_FRAME_COMMIT, row.Decision);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(answer(fd, WEXA_FRAME_ACK, 15000), row.Ack);
    close(fd);
    done = true;
    taker.join();
    std::string left;
    for (const char k : std::string("BDHKNTY"))
        if (std::filesystem::exists(record(k))) left += k;
    EXPECT_EQ(left, row.Left);
}

// A branch ended by force whose coordinator tells its commit while a process of the region tells the
// coordinator of the forced end (its record claimed: the test stands in for that process) gets no
// acknowledgement, and nothing is reported: the coordinator hears it on that question, or tells again.
// Told after that claim ended with the record kept, it is acknowledged with the forced outcome and the
// difference reported, once.
TEST_F(WexaRecords, AForcedEndIsReportedOnceWhenATellMeetsTheRegionsOwnWordOfIt) {
    using wexa_session_syncpoint::Mixed;
    const wexa_session_syncpoint::Reporting reporting;
    auto &reports = reporting.Got;
    std::ofstream(record('B')).close();
    const auto tellCommit = [&] {
        const int fd = session("KOVAA", WEXA_FRAME_COMMIT, WEXA_COMMIT_COMMIT);
        const int ack = answer(fd, WEXA_FRAME_ACK, 15000);
        if (fd >= 0) close(fd);
        return ack;
    };
    const int claim = open(record('B').c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(claim, 0);
    ASSERT_EQ(flock(claim, LOCK_EX), 0);
    EXPECT_EQ(tellCommit(), -1) << "claimed: no acknowledgement";
    EXPECT_TRUE(std::filesystem::exists(record('B')));
    EXPECT_TRUE(reports.seen().empty());
    close(claim);
    EXPECT_EQ(tellCommit(), WEXA_ACK_HEURISTIC_BACKOUT);
    EXPECT_FALSE(std::filesystem::exists(record('B')));
    EXPECT_EQ(tellCommit(), WEXA_ACK_HEURISTIC_BACKOUT) << "owed with the forced outcome";
    EXPECT_EQ(reports.seen(), (std::vector<Mixed>{{false, "KOVAA", 0, 1}}));
}

// The partner's two words of one forced end (two questions of a kept commit answered before either
// acknowledged, each then telling the forced backout): the commit is forgotten and the difference
// reported once.
TEST_F(WexaRecords, APartnersSecondWordOfAForcedEndIsNotReportedAgain) {
    using wexa_session_syncpoint::Mixed;
    const wexa_session_syncpoint::Reporting reporting;
    auto &reports = reporting.Got;
    std::ofstream(record('C')).close();
    const int first = session("KOVAA", WEXA_FRAME_QUERY), second = session("KOVAA", WEXA_FRAME_QUERY);
    ASSERT_EQ(answer(first, WEXA_FRAME_COMMIT), WEXA_COMMIT_COMMIT);
    ASSERT_EQ(answer(second, WEXA_FRAME_COMMIT), WEXA_COMMIT_COMMIT);
    for (const int fd : {first, second}) {
        WexaFrame f{};
        f.Type = WEXA_FRAME_ACK;
        f.Flags = WEXA_ACK_HEURISTIC_BACKOUT;
        f.UowLength = uint8_t(uow_.size());
        std::memcpy(f.Uow, uow_.data(), uow_.size());
        EXPECT_EQ(WexaNet_WriteFrame(fd, &f, 5000), WEXA_OK);
        EXPECT_EQ(answer(fd, WEXA_FRAME_ACK), -1) << "the executive ends the question";
        close(fd);
    }
    EXPECT_FALSE(std::filesystem::exists(record('C')));
    EXPECT_EQ(reports.seen(), (std::vector<Mixed>{{true, "KOVAA", 0, 1}}));
}

// A question of a branch ended by a forced commit, answered from the records: a backout (nothing kept) is
// reported as the answer goes, whether or not the partner's word after it arrives, and once however often
// the partner asks before it heard it; its word ends the note of it. An undecided or kept commit is no
// difference, nor a plain question's backout (an owed acknowledgement's, of a commit already forgotten).
TEST_F(WexaRecords, ABackoutAnsweredToAForcedCommitIsReportedOnceWithoutThePartnersWord) {
    using wexa_session_syncpoint::Mixed;
    using wexa_session_syncpoint::within30s;
    const wexa_session_syncpoint::Reporting reporting;
    auto &reports = reporting.Got;
    // The answer to a question of flags (-1 none), followed by an acknowledgement of ack's flags (-1: the
    // session ends without one).
    const auto ask = [&](uint8_t flags, int ack) {
        const int fd = session("KOVAA", WEXA_FRAME_QUERY, flags);
        const int told = answer(fd, WEXA_FRAME_COMMIT);
        if (ack >= 0) {
            WexaFrame f{};
            f.Type = WEXA_FRAME_ACK;
            f.Flags = uint8_t(ack);
            f.UowLength = uint8_t(uow_.size());
            std::memcpy(f.Uow, uow_.data(), uow_.size());
            EXPECT_EQ(WexaNet_WriteFrame(fd, &f, 5000), WEXA_OK);
            EXPECT_EQ(answer(fd, WEXA_FRAME_ACK), -1) << "the executive ends the question";
        }
        if (fd >= 0) close(fd);
        return told;
    };
    const std::vector<Mixed> once{{true, "KOVAA", 1, 0}};
    EXPECT_EQ(ask(WEXA_QUERY_FORCED_COMMIT, -1), WEXA_COMMIT_BACKOUT);
    EXPECT_EQ(reports.seen(), once) << "the partner's word after the answer was lost";
    EXPECT_EQ(ask(WEXA_QUERY_FORCED_COMMIT, -1), WEXA_COMMIT_BACKOUT);
    EXPECT_EQ(ask(WEXA_QUERY_FORCED_COMMIT, WEXA_ACK_HEURISTIC_COMMIT), WEXA_COMMIT_BACKOUT);
    EXPECT_EQ(reports.seen(), once) << "asked again before it heard the answer";
    EXPECT_TRUE(within30s([&] { return !std::filesystem::exists(record('R')); })) << "heard";
    std::vector<char> listed;
    EXPECT_EQ(ask(WEXA_QUERY_FORCED_COMMIT, -1), WEXA_COMMIT_BACKOUT);
    WexaNet_ListOutcomes(
        dir_.c_str(),
        [](void *to, char kind, const char *, const uint8_t *, uint32_t, long) {
            static_cast<std::vector<char> *>(to)->push_back(kind);
        },
        &listed);
    EXPECT_TRUE(std::filesystem::exists(record('R')));
    EXPECT_TRUE(listed.empty()) << "no unit of work for the operator";
    std::filesystem::remove(record('R'));
    reports.fresh();

    EXPECT_EQ(ask(WEXA_QUERY_PLAIN, -1), WEXA_COMMIT_BACKOUT);
    std::ofstream(record('U')).close();
    EXPECT_EQ(ask(WEXA_QUERY_FORCED_COMMIT, -1), WEXA_COMMIT_UNKNOWN);
    std::filesystem::rename(record('U'), record('C'));
    EXPECT_EQ(ask(WEXA_QUERY_FORCED_COMMIT, WEXA_ACK_HEURISTIC_COMMIT), WEXA_COMMIT_COMMIT);
    EXPECT_TRUE(within30s([&] { return !std::filesystem::exists(record('C')); }));
    EXPECT_TRUE(reports.seen().empty());
    EXPECT_FALSE(std::filesystem::exists(record('R')));
}

// A coordinator's executive that a test runs: it answers each question of the region's processes from a
// list (the last answer again once it is spent) and notes the question's flags and the acknowledgement that
// follows, which reaches
// no coordinator's records: as one whose process or link was lost between the subordinate's write and its
// own read.
class Coordinator {
  public:
    Coordinator(std::vector<uint8_t> answers, const std::string &uow)
        : answers_(std::move(answers)), uow_(uow) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Coordinator() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    uint16_t port() const { return port_; }
    // The acknowledgements' flags so far, one per question answered (-1: none came).
    std::vector<int> acks() {
        std::lock_guard<std::mutex> hold(lock_);
        return acks_;
    }
    // The questions' flags so far.
    std::vector<int> questions() {
        std::lock_guard<std::mutex> hold(lock_);
        return questions_;
    }

  private:
    void serve() {
        std::vector<uint8_t> buffer(WEXA_FRAME_HEADER + WEXA_FRAME_MAX_BODY);
        while (!stop_) {
            const int s = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (s < 0) continue;
            char lu[WEXA_FRAME_MAX_LU + 1] = {};
            WexaFrame f{};
            if (WexaNet_ProvePartner(s, &wexapeers::acceptor, 5000, lu) == WEXA_OK &&
                WexaNet_ReadFrame(s, buffer.data(), uint32_t(buffer.size()), 5000, &f) == WEXA_OK &&
                f.Type == WEXA_FRAME_QUERY) {
                const size_t asked = acks().size();
                WexaFrame told{};
                told.Type = WEXA_FRAME_COMMIT;
                told.Flags = answers_[std::min(asked, answers_.size() - 1)];
                told.UowLength = uint8_t(uow_.size());
                std::memcpy(told.Uow, uow_.data(), uow_.size());
                const int question = f.Flags;
                int ack = -1;
                if (WexaNet_WriteFrame(s, &told, 5000) == WEXA_OK && told.Flags != WEXA_COMMIT_UNKNOWN &&
                    WexaNet_ReadFrame(s, buffer.data(), uint32_t(buffer.size()), 5000, &f) == WEXA_OK &&
                    f.Type == WEXA_FRAME_ACK)
                    ack = f.Flags;
                std::lock_guard<std::mutex> hold(lock_);
                questions_.push_back(question);
                acks_.push_back(ack);
            }
            close(s);
        }
    }
    std::vector<uint8_t> answers_;
    std::string uow_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<int> questions_, acks_;
    std::thread thread_;
};

// A branch ended by a forced backout tells its coordinator, which committed, on a question; the coordinator
// loses that acknowledgement. The region then still owes it, with the forced outcome: the coordinator's
// tell and its next question are answered with that backout (never a plain acknowledgement, which would
// have the coordinator forget its commit without a report), the difference is reported here once, and the
// owed acknowledgement goes once the coordinator keeps no commit of it.
TEST_F(WexaRecords, AForcedEndsAcknowledgementTheCoordinatorLostIsOwedWithTheForcedOutcome) {
    using wexa_session_syncpoint::Mixed;
    using wexa_session_syncpoint::within30s;
    const wexa_session_syncpoint::Reporting reporting;
    auto &reports = reporting.Got;
    Coordinator a({WEXA_COMMIT_COMMIT, WEXA_COMMIT_COMMIT, WEXA_COMMIT_BACKOUT}, uow_);
    ASSERT_NE(a.port(), 0);
    ASSERT_EQ(wexa_Init("KOVAB"), WEXA_OK);
    ASSERT_EQ(wexa_AddPartner("KOVAA", 0, ("tcp:127.0.0.1:" + std::to_string(a.port())).c_str()), WEXA_OK);
    std::ofstream(record('B')).close();
    // Old enough to be told at the next visit.
    std::filesystem::last_write_time(record('B'), std::filesystem::file_time_type::clock::now() -
                                                      std::chrono::seconds(30));
    ASSERT_TRUE(within30s([&] { return !a.acks().empty(); }));
    EXPECT_EQ(a.acks().front(), WEXA_ACK_HEURISTIC_BACKOUT) << "told on the question";
    ASSERT_TRUE(within30s([&] { return !std::filesystem::exists(record('B')); }));
    EXPECT_TRUE(std::filesystem::exists(record('N'))) << "still owed";
    const int fd = session("KOVAA", WEXA_FRAME_COMMIT, WEXA_COMMIT_COMMIT);
    EXPECT_EQ(answer(fd, WEXA_FRAME_ACK, 15000), WEXA_ACK_HEURISTIC_BACKOUT) << "the coordinator's tell";
    if (fd >= 0) close(fd);
    EXPECT_TRUE(within30s([&] { return !std::filesystem::exists(record('N')); }))
        << "owed until the coordinator keeps no commit of it";
    EXPECT_TRUE(within30s([&] { return a.acks().size() >= 3; }));
    EXPECT_EQ(a.acks(), (std::vector<int>{WEXA_ACK_HEURISTIC_BACKOUT, WEXA_ACK_HEURISTIC_BACKOUT, -1}));
    EXPECT_EQ(reports.seen(), (std::vector<Mixed>{{false, "KOVAA", 0, 1}}));
}

// What the region's processes tell a coordinator (played by the test) of a branch ended by force, or of
// its acknowledgement owed, on their question: a forced commit's question names it (so that a coordinator
// that keeps nothing of its backout can report the difference), an owed acknowledgement's does not (its
// commit forgotten reads as a backout); the difference is reported here once, and nothing is left.
struct ForcedWord {
    const char *Name;
    char Kept;      // the record made first
    uint8_t Answer; // the coordinator's answer, WEXA_COMMIT_*
    int Question;   // the question's flags
    int Ack;        // the word after the answer, -1 none
    bool Reported;  // the forced commit's difference from the backout
};

class WexaForcedWord : public WexaRecords, public testing::WithParamInterface<ForcedWord> {};

TEST_P(WexaForcedWord, NamesAForcedCommitToACoordinatorThatKeepsNoBackout) {
    using wexa_session_syncpoint::Mixed;
    using wexa_session_syncpoint::within30s;
    const ForcedWord &row = GetParam();
    const wexa_session_syncpoint::Reporting reporting;
    auto &reports = reporting.Got;
    Coordinator a({row.Answer}, uow_);
    ASSERT_NE(a.port(), 0);
    ASSERT_EQ(wexa_Init("KOVAB"), WEXA_OK);
    ASSERT_EQ(wexa_AddPartner("KOVAA", 0, ("tcp:127.0.0.1:" + std::to_string(a.port())).c_str()), WEXA_OK);
    std::ofstream(record(row.Kept)).close();
    std::filesystem::last_write_time(record(row.Kept), std::filesystem::file_time_type::clock::now() -
                                                           std::chrono::seconds(30));
    ASSERT_TRUE(within30s([&] { return !std::filesystem::exists(record(row.Kept)) && !a.acks().empty(); }));
    EXPECT_EQ(a.questions(), std::vector<int>{row.Question});
    EXPECT_EQ(a.acks(), std::vector<int>{row.Ack});
    const std::vector<Mixed> want =
        row.Reported ? std::vector<Mixed>{{false, "KOVAA", 1, 0}} : std::vector<Mixed>{};
    EXPECT_EQ(reports.seen(), want);
    for (const char k : std::string("BHNY"))
        EXPECT_FALSE(std::filesystem::exists(record(k))) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Told, WexaForcedWord,
    testing::Values(ForcedWord{"ForcedCommit", 'H', WEXA_COMMIT_BACKOUT, WEXA_QUERY_FORCED_COMMIT,
                               WEXA_ACK_HEURISTIC_COMMIT, true},
                    ForcedWord{"ForcedBackout", 'B', WEXA_COMMIT_BACKOUT, WEXA_QUERY_PLAIN, -1, false},
                    ForcedWord{"OwedForcedCommit", 'Y', WEXA_COMMIT_BACKOUT, WEXA_QUERY_PLAIN, -1, false}),
    [](const auto &info) { return std::string(info.param.Name); });

INSTANTIATE_TEST_SUITE_P(
    Kept, WexaToldCommit,
    testing::Values(Told{"Nothing", "", WEXA_COMMIT_COMMIT, false, -1, ""},
                    Told{"Owed", "K", WEXA_COMMIT_COMMIT, false, WEXA_ACK_DONE, "K"},
                    Told{"ForcedCommit", "H", WEXA_COMMIT_COMMIT, false, WEXA_ACK_HEURISTIC_COMMIT, "Y"},
                    Told{"ForcedBackout", "B", WEXA_COMMIT_COMMIT, false, WEXA_ACK_HEURISTIC_BACKOUT, "N"},
                    Told{"OwedForcedCommit", "Y", WEXA_COMMIT_COMMIT, false, WEXA_ACK_HEURISTIC_COMMIT, "Y"},
                    Told{"OwedForcedBackout", "N", WEXA_COMMIT_COMMIT, false, WEXA_ACK_HEURISTIC_BACKOUT,
                         "N"},
                    Told{"ReportedAndOwed", "BN", WEXA_COMMIT_COMMIT, false, WEXA_ACK_HEURISTIC_BACKOUT, "N"},
                    Told{"AskingAndTaken", "D", WEXA_COMMIT_COMMIT, true, WEXA_ACK_DONE, "K"},
                    Told{"AskingNotTaken", "D", WEXA_COMMIT_COMMIT, false, -1, "DT"},
                    Told{"ABackout", "D", WEXA_COMMIT_BACKOUT, false, -1, "D"}),
    [](const auto &info) { return std::string(info.param.Name); });

} // namespace wexa_session_query
