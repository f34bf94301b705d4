// The backend's blocks in real region memory: the chains of per-server blocks, the status mapping with a
// task's EIB and the symptom record, the spanning buffer of a handle.
#include "damfs_fixture.h"

#include "platform/toolkit/ombrix_tran.h"
#include "tas/lu/taslu_tca.h"

#include <cstring>

namespace {

using damfstest::JorvRegion;

// A MasterBlock of names only, as the open builds it, with blocks for servers.
struct Blocks {
    // Builds a master block in one allocation: the 96 bytes after the structure hold the three
    // names, which the fields then point into. The cursor is passed by address, so each copy
    // starts where the one before ended. The names must fit those 96 bytes together.
    MasterBlock *master(const char *server, const char *file, const char *index) {
        void *p = nullptr;
        EXPECT_EQ(StoRE_RegionAllocate(sizeof(MasterBlock) + 96, "QMV25MAS", DAMFS_COMPONENT, &p), QMV_OK);
        auto *m = static_cast<MasterBlock *>(p);
        // Clearing starts at byte 8, so the first 8 bytes stay as the allocation returned them.
        // Everything after them starts as zero, which gives an empty chain of server blocks.
        std::memset(reinterpret_cast<char *>(m) + 8, 0, sizeof(MasterBlock) - 8);
        char *cursor = reinterpret_cast<char *>(m + 1);
        m->FileServer = MyStrCpy(&cursor, server);
        m->BaseName = MyStrCpy(&cursor, file);
        m->IndexName = MyStrCpy(&cursor, index);
        // With isolation on, an ordinary status maps to its own code even inside an aborting
        // transaction. The last test of this file switches it off.
        m->ErrorIsolation = 1;
        made.push_back(p);
        return m;
    }
    // Makes a server block with room for one handle of the smallest size. The handle's pointer
    // back to its block is set here, but the block belongs to no master until DamFS_LinkASFBlock
    // puts it in a chain.
    ASFBlock *asf(int32_t server) {
        void *p = nullptr;
        EXPECT_EQ(StoRE_RegionAllocate(DAMFS_ASF_FIXED + DAMFS_HANDLE_MIN, "QMV25ASF", DAMFS_COMPONENT, &p),
                  QMV_OK);
        std::memset(static_cast<char *>(p) + 8, 0, DAMFS_ASF_FIXED + DAMFS_HANDLE_MIN - 8);
        auto *a = static_cast<ASFBlock *>(p);
        a->ServerId = server;
        DamFS_FirstHandle(a)->ASFPtr = a;
        made.push_back(p);
        return a;
    }
    // Frees every block made, linked or not, so a test need not free what it unlinks. Blocks has
    // to be declared after the JorvRegion: locals are destroyed in reverse order, and the memory
    // must go back while the region still exists.
    ~Blocks() {
        for (void *p : made)
            StoRE_RegionDeallocate(p, 0);
    }
    std::vector<void *> made;
};

} // namespace

TEST(DamFSBlocks, ChainKeepsServersInDescendingOrderAndFindsThisProcesssBlock) {
    JorvRegion r;
    ASSERT_TRUE(r.ok());
    Blocks b;
    MasterBlock *m = b.master("srv1/", "FILEA", "PRIMARY");
    // A non-null starting value, so that the null found below proves that the unlink wrote it.
    ASFBlock *out = reinterpret_cast<ASFBlock *>(1);
    EXPECT_EQ(DamFS_UnlinkASFBlock(m, &out, 0), 0); // an empty chain
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(DamFS_FindASFBlock(m, &out), 0);
    // The ids come in unsorted, so the order 7, 5, 3 can only come from the linking: 7 goes before
    // 3, and 5 goes between them.
    for (int32_t id : {3, 7, 5})
        DamFS_LinkASFBlock(m, b.asf(id));
    EXPECT_EQ(damfstest::serverIds(m), (std::vector<int32_t>{7, 5, 3}));
    DamFS_LinkASFBlock(m, b.asf(9)); // above every other: the head
    DamFS_LinkASFBlock(m, b.asf(1)); // below every other: the end
    EXPECT_EQ(damfstest::serverIds(m), (std::vector<int32_t>{9, 7, 5, 3, 1}));
    EXPECT_EQ(m->ASFChain->MasterPtr.get(), m);

    // 4 would lie between 5 and 3. The search must report 0 and not hand out a neighbour, and the
    // block with 5 is still there for the next call.
    EXPECT_EQ(DamFS_UnlinkASFBlock(m, &out, 4), 0);
    EXPECT_EQ(DamFS_UnlinkASFBlock(m, &out, 5), 1);
    EXPECT_EQ(out->ServerId, 5);
    EXPECT_EQ(DamFS_UnlinkASFBlock(m, &out, 0), 1); // 0: the first, whatever its id
    EXPECT_EQ(out->ServerId, 9);
    EXPECT_EQ(damfstest::serverIds(m), (std::vector<int32_t>{7, 3, 1}));

    DamFS_LinkASFBlock(m, b.asf(101)); // this process
    // The find is given no id: it must pass over 7, 3 and 1 and pick the block of the running
    // process by itself.
    EXPECT_EQ(DamFS_FindASFBlock(m, &out), 1);
    EXPECT_EQ(out->ServerId, 101);
}

TEST(DamFSBlocks, AnyActiveLooksAtEveryHandleOfEveryServer) {
    JorvRegion r;
    ASSERT_TRUE(r.ok());
    Blocks b;
    MasterBlock *m = b.master("srv1/", "FILEA", "PRIMARY");
    ASFBlock *a = b.asf(4), *c = b.asf(2);
    DamFS_LinkASFBlock(m, a);
    DamFS_LinkASFBlock(m, c);
    EXPECT_EQ(DamFS_AnyActiveASFBlock(m), 0);
    // This block is never linked to the master; only its handle is used, chained behind the first
    // handle of server 2. The check therefore has to go past server 4 and then past the first
    // handle of server 2 to meet it.
    DamFS_Handle *extra = DamFS_FirstHandle(b.asf(0)); // a further handle's layout
    DamFS_FirstHandle(c)->NextHandlePtr = extra;
    // A handle in state NOTUSED already counts as active, while one in state FREE does not.
    extra->State = DAMFS_STATE_NOTUSED;
    EXPECT_EQ(DamFS_AnyActiveASFBlock(m), 1);
    extra->State = DAMFS_STATE_FREE;
    EXPECT_EQ(DamFS_AnyActiveASFBlock(m), 0);
}

TEST(DamFSErrors, StatusesMapOntoCodesAndUnexpectedOnesReachTheEIBAndASymptom) {
    JorvRegion r;
    ASSERT_TRUE(r.ok());
    Blocks b;
    MasterBlock *m = b.master("srv1/", "FILEA", "PRIMARY");
    struct Case {
        jorv_status_t status;
        uint32_t code;
        bool eib;
    };
    // The flag says whether the status must also reach the EIB. Statuses with a plain file answer,
    // such as not found or duplicate, give the code alone.
    const Case cases[] = {
        {0, 0, false},
        {0x7715A035, DAMFS_ENOTFND, false},
        {0x7715A016, DAMFS_EDUPREC, false},
        {0x7715A017, DAMFS_WENDFILE, false},
        {0x7715A021, DAMFS_WLENGERR, false},
        {0x7715A029, DAMFS_ELENGERR, false},
        {0x7715A00D, DAMFS_EBADREQUEST, false},
        {0x7715A012, DAMFS_ENOCURRENT, false},
        {JORV_OFD_INVALID, DAMFS_EOFDINVALID, false},
        {0x7715A02A, DAMFS_ENOSPACE, true},
        {0x7715A03C, DAMFS_WDEADLOCK, true},
        {0x7715A00A, DAMFS_ESERVERREFUSED, true},
        {0x7715A019, DAMFS_EIOERR, true},
        {JORV_COMMUNICATION_ERROR, DAMFS_ENOSERVER, true},
        {0x7715A0FF, DAMFS_EILLOGIC, true},
        {JORV_TRANSACTION_ABORTED, QMV_ABEND, false},
    };
    for (const Case &c : cases) {
        // The fill values 0xEE and 7 are set again for each case, so an untouched EIB can be told
        // from one that was written, and no case sees what the one before it left.
        std::memset(r.eib()->EIBRCODE, 0xEE, sizeof r.eib()->EIBRCODE);
        r.eib()->EIBRESP2 = 7;
        EXPECT_EQ(DamFS_InternalMapErrors(c.status, &r.tca()->Task, "test", 1, m), c.code)
            << std::hex << c.status;
        if (c.eib) {
            // The status is expected low byte first in bytes 1 to 4 of EIBRCODE: 0x7715A02A gives
            // 2A A0 15 77. EIBRESP2 takes the same status as a number.
            const uint8_t le[4] = {uint8_t(c.status), uint8_t(c.status >> 8), uint8_t(c.status >> 16),
                                   uint8_t(c.status >> 24)};
            EXPECT_EQ(damfstest::rcode(r.eib()), std::vector<uint8_t>(le, le + 4)) << std::hex << c.status;
            EXPECT_EQ(r.eib()->EIBRESP2, c.status);
        } else {
            EXPECT_EQ(damfstest::rcode(r.eib()), std::vector<uint8_t>(4, 0xEE)) << std::hex << c.status;
            EXPECT_EQ(r.eib()->EIBRESP2, 7u);
        }
        EXPECT_EQ(r.eib()->EIBRCODE[0], 0xEE); // bytes 0 and 5 are not the mapping's
        EXPECT_EQ(r.eib()->EIBRCODE[5], 0xEE);
    }
    const std::string symptoms = kovatest::readSymptoms(r.region().regionDir());
    const std::string names = ". BaseName 'FILEA', FileServer 'srv1/', IndexName 'PRIMARY'.";
    // Counts the records that hold the whole phrase, names included. A record adds 0 or 1, however
    // often the phrase occurs in it.
    auto count = [&](const std::string &onto) {
        const std::string what = "mapped onto " + onto + names;
        size_t n = 0;
        for (const auto &rec : kovatest::symptomRecords(symptoms))
            n += (rec.first + rec.second).find(what) != std::string::npos;
        return n;
    };
    EXPECT_EQ(count("ILLOGIC"), 1u) << symptoms;
    // Refused, I/O error and lost server: IOERR; space and deadlock: the EIB only.
    EXPECT_EQ(count("IOERR"), 3u) << symptoms;

    // Without a task: the code alone.
    std::memset(r.eib()->EIBRCODE, 0xEE, sizeof r.eib()->EIBRCODE);
    // This status wrote to the EIB in the table above; with no task given, the region's EIB must
    // keep its fill.
    EXPECT_EQ(DamFS_InternalMapErrors(0x7715A0FF, nullptr, "test", 2, m), DAMFS_EILLOGIC);
    EXPECT_EQ(damfstest::rcode(r.eib()), std::vector<uint8_t>(4, 0xEE));
}

TEST(DamFSErrors, AKeyIsLoggedAsUpperCaseHex) {
    JorvRegion r;
    ASSERT_TRUE(r.ok());
    testing::internal::CaptureStderr();
    // The length is passed beside the key because the key begins with a zero byte, which would end
    // it if it were taken as a C string.
    DamFS_LogKeyMessage(0x0640D049u, "srv1/", "FILEA", "PRIMARY", "\x00\x7F\xFF", 3, 0);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("007FFF"), std::string::npos) << console;
}

TEST(DamFSBlocks, ASpanBufferIsAtLeastTheKeySpanAndOnlyGrows) {
    JorvRegion r;
    ASSERT_TRUE(r.ok());
    Blocks b;
    MasterBlock *m = b.master("srv1/", "FILEA", "PRIMARY");
    // The minimum size: a request for 10 gives 40 bytes, while one for 300 gives 300.
    m->FileInfo.KeySpan = 40;
    ASFBlock *a = b.asf(101);
    // DamFS_SpanBuffer gets only the handle, so the handle's block must be linked to the master
    // for KeySpan to be found.
    DamFS_LinkASFBlock(m, a);
    DamFS_Handle *h = DamFS_FirstHandle(a);
    ASSERT_EQ(DamFS_SpanBuffer(h, 10), 0u);
    EXPECT_EQ(h->SpanBufferSize, 40u);
    void *first = h->SpanBuffer.get();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(DamFS_SpanBuffer(h, 30), 0u); // within it: kept as it is
    EXPECT_EQ(h->SpanBuffer.get(), first);
    EXPECT_EQ(h->SpanBufferSize, 40u);
    ASSERT_EQ(DamFS_SpanBuffer(h, 300), 0u);
    EXPECT_EQ(h->SpanBufferSize, 300u);
    // A length of 0 abends instead of being raised to the minimum, and the buffer keeps its size.
    EXPECT_TRUE(kovatest::abends([&] { DamFS_SpanBuffer(h, 0); }));
    EXPECT_EQ(h->SpanBufferSize, 300u);
    // The buffer was allocated by the call under test and is not in the list Blocks frees, so it
    // is freed here.
    StoRE_RegionDeallocate(h->SpanBuffer.get(), 0);
}

namespace {

// What the status mapping answers while the toolkit aborts the task's transaction.
struct DuringAbort {
    TCA *tca;
    MasterBlock *master;
    uint32_t code = 0;
    uint32_t resp2 = 0;
};

// Runs inside tran_Abort. It makes the aborting transaction the task's current one, maps a status
// that otherwise means not found, and copies the answers out for the test to check afterwards.
void mapDuringAbort(tran_tid_t tid, void *arg) {
    auto *d = static_cast<DuringAbort *>(arg);
    TasLU_TCATask &lu = d->tca->Task.TCA_TasLU;
    lu.CurrentTidValid = 1;
    lu.CurrentTid.TranTid = tid;
    d->code = DamFS_InternalMapErrors(0x7715A035, &d->tca->Task, "test", 3, d->master);
    d->resp2 = d->tca->Task.EIBPtr->EIBRESP2;
    // The transaction is about to end, so the task must not go on naming it.
    lu.CurrentTidValid = 0;
}

} // namespace

TEST(DamFSErrors, AFileWithoutErrorIsolationCannotGoOnInAnAbortingTransaction) {
    JorvRegion r;
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(tran_StandardEnvironment(), 0u);
    ASSERT_EQ(tran_Init(1), 0u);
    ASSERT_EQ(tran_Ready(), 0u);
    Blocks b;
    MasterBlock *m = b.master("srv1/", "FILEA", "PRIMARY");
    for (int32_t isolation : {0, 1}) {
        m->ErrorIsolation = isolation;
        m->Consistency = 0;
        // The first pass leaves the status here, and the second expects 0.
        r.eib()->EIBRESP2 = 0;
        tran_tid_t tid = 0;
        ASSERT_EQ(tran_Begin(0, &tid), 0u);
        DuringAbort d{r.tca(), m};
        // The callback has to be registered before the abort. It writes into d, a local of this
        // pass, and its results are read as soon as tran_Abort returns.
        ASSERT_EQ(tran_CallBeforeAbort(tid, mapDuringAbort, &d), 0u);
        tran_Abort(tid);
        if (isolation == 0) {
            EXPECT_EQ(d.code, QMV_ABEND);
            EXPECT_EQ(d.resp2, 0x7715A035u) << "the EIB shows the status met";
        } else {
            EXPECT_EQ(d.code, DAMFS_ENOTFND);
            EXPECT_EQ(d.resp2, 0u);
        }
    }
    const std::string symptoms = kovatest::readSymptoms(r.region().regionDir());
    EXPECT_NE(symptoms.find("mapped onto JORV_TRANSACTION_ABORTED with no error isolation. BaseName 'FILEA'"),
              std::string::npos)
        << symptoms;
    threadTid_End();
    EXPECT_EQ(tran_Terminate(), 0u);
}
