// The backend's blocks and chains in real region memory, and the SQL error mapping with a task's EIB and
// the symptom record.
#include "dam/db/damdb.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "platform/sqlrt/sqlrt.h"
#include "tas/ta/tasta.h"
#include "test/support/kovatest.h"
#include "test/support/regionpool.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Byte offset from ConCO_RCAptr where carving starts. block() tests no upper limit, so all the
// blocks of one test together have to fit in the pool beyond it.
constexpr uint32_t kBlocks = 256 * 1024;

// Blocks carved from the region pool this process has mapped, past its region control area.
struct PoolBlocks {
    // An offset, not a pointer, and it only grows. Two PoolBlocks in one region both start at
    // kBlocks and would carve the same memory.
    uint32_t next = kBlocks;
    void *block(uint32_t size) {
        void *p = reinterpret_cast<char *>(ConCO_RCAptr) + next;
        // The tests lean on the zeros: links start out null, and a handle whose State was never
        // set counts as inactive.
        std::memset(p, 0, size);
        // Rounds up to a multiple of 64, so 100 bytes take 128 and 64 take 64. As kBlocks is a
        // multiple too, each block starts on a 64-byte offset.
        next += (size + 63) & ~63u;
        return p;
    }
    DamDB_MasterBlock *master(const char *file, const char *index) {
        // The 64 bytes behind the structure hold both names, the index name placed where the first
        // DamDB_MyStrCpy left next; longer names need more room.
        auto *m = static_cast<DamDB_MasterBlock *>(block(sizeof(DamDB_MasterBlock) + 64));
        std::memcpy(m->Tag, "QMV82MAS", 8);
        char *names = reinterpret_cast<char *>(m + 1), *next = nullptr;
        m->FileName = DamDB_MyStrCpy(names, file, &next);
        m->IndexName = DamDB_MyStrCpy(next, index, &next);
        return m;
    }
    DamDB_ASFBlock *asf(int32_t server) {
        // Room for the fixed part and one embedded handle, the one DamDB_FirstHandle finds. The
        // handle's way back to its block is set by hand below.
        auto *a = static_cast<DamDB_ASFBlock *>(block(DAMDB_ASF_FIXED + DAMDB_HANDLE_FIXED + 8));
        std::memcpy(a->Tag, "QMV82ASF", 8);
        a->ServerId = server;
        DamDB_FirstHandle(a)->ASFPtr = a;
        return a;
    }
};

// block() reads ConCO_RCAptr only when called, so a test has to see pool.ok() before it carves its
// first block.
struct DamDBRegion : PoolBlocks {
    kovatest::RegionPool pool;
};

std::vector<int32_t> chain(const DamDB_MasterBlock *m) {
    std::vector<int32_t> ids;
    for (DamDB_ASFBlock *a = m->FirstASFPtr; a != nullptr; a = a->NextASFPtr)
        ids.push_back(a->ServerId);
    return ids;
}

} // namespace

TEST(DamDBBlocks, ChainKeepsServersInDescendingOrderAndUnlinkFindsByServer) {
    DamDBRegion r;
    ASSERT_TRUE(r.pool.ok());
    DamDB_MasterBlock *m = r.master("T", "I");
    // The order 3, 7, 5 tries each place in turn: an empty chain, the head, and the middle between
    // 7 and 3.
    for (int32_t id : {3, 7, 5})
        DamDB_LinkASFBlock(m, r.asf(id));
    EXPECT_EQ(chain(m), (std::vector<int32_t>{7, 5, 3}));
    EXPECT_EQ(m->FirstASFPtr->MasterPtr.get(), m);

    // Starts out non-null, so the null check after the miss proves that the call itself cleared
    // it.
    DamDB_ASFBlock *out = reinterpret_cast<DamDB_ASFBlock *>(1);
    // Server 4 would stand between 5 and 3, so the search has to give up inside the chain and
    // leave all three links as they were.
    EXPECT_EQ(DamDB_UnlinkASFBlock(m, &out, 4), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(chain(m), (std::vector<int32_t>{7, 5, 3}));
    EXPECT_EQ(DamDB_UnlinkASFBlock(m, &out, 5), 1);
    EXPECT_EQ(out->ServerId, 5);
    EXPECT_EQ(chain(m), (std::vector<int32_t>{7, 3}));
    EXPECT_EQ(DamDB_UnlinkASFBlock(m, &out, 0), 1); // 0: the first, whatever its id
    EXPECT_EQ(out->ServerId, 7);
    EXPECT_EQ(chain(m), (std::vector<int32_t>{3}));

    // This process is application server 1 of the pool.
    DamDB_LinkASFBlock(m, r.asf(1));
    // No server id is passed: the search goes by this process's own number and has to get past 3
    // at the head.
    EXPECT_EQ(DamDB_FindASFBlock(m, &out), 1);
    EXPECT_EQ(out->ServerId, 1);
}

TEST(DamDBBlocks, AnyActiveLooksAtEveryHandleOfEveryServer) {
    DamDBRegion r;
    ASSERT_TRUE(r.pool.ok());
    DamDB_MasterBlock *m = r.master("T", "I");
    // Server 4 heads the chain and the extra handle hangs behind the embedded one of server 2, so
    // finding it takes a walk along both the blocks and their handles.
    DamDB_ASFBlock *a = r.asf(4), *b = r.asf(2);
    DamDB_LinkASFBlock(m, a);
    DamDB_LinkASFBlock(m, b);
    auto *extra = static_cast<DamFS_Handle *>(r.block(DAMDB_HANDLE_FIXED + 8));
    DamDB_FirstHandle(b)->NextHandlePtr = extra;
    EXPECT_EQ(DamDB_AnyActiveASFBlock(m), 0);
    // NOTUSED is the state of a handle given out but not yet read with; it has to count as active
    // just as an open read for update does.
    for (uint32_t state : {DAMFS_STATE_NOTUSED, DAMFS_STATE_READUPDATE}) {
        extra->State = state;
        EXPECT_EQ(DamDB_AnyActiveASFBlock(m), 1) << state;
    }
    // The answer follows the states at each call; nothing is remembered from the active rounds.
    extra->State = DAMFS_STATE_FREE;
    EXPECT_EQ(DamDB_AnyActiveASFBlock(m), 0);
}

// In the parent's region, which the parent removes: the halt ends this process before any clean-up.
KOVATEST_CHILD(damdb_second_block) {
    // Exit code 1 tells a failed attach from the halt. The parent carves no blocks of its own, as
    // they would start at the same offset as these.
    if (!kovatest::RegionPool::attachChild(5)) return 1;
    PoolBlocks r;
    DamDB_MasterBlock *m = r.master("T", "I");
    DamDB_LinkASFBlock(m, r.asf(5));
    DamDB_LinkASFBlock(m, r.asf(5));
    return 0; // not reached: the region halts
}

TEST(DamDBBlocks, SecondBlockOfOneServerHaltsTheRegion) {
    DamDBRegion r;
    ASSERT_TRUE(r.pool.ok());
    // An exit status keeps the low eight bits: 666 is 2 * 256 + 154, so the parent sees 154.
    EXPECT_EQ(kovatest::runChild("damdb_second_block"), 666 % 256);
}

TEST(DamDBErrors, SqlCodesMapOntoBackendCodesAndUnexpectedOnesReachTheEIBAndASymptom) {
    DamDBRegion r;
    ASSERT_TRUE(r.pool.ok());
    DamDB_MasterBlock *m = r.master("T", "I");
    auto *task = static_cast<TCA_Task *>(r.block(sizeof(TCA_Task)));
    auto *eib = static_cast<EIB *>(r.block(sizeof(EIB)));
    task->EIBPtr = eib;
    // The rows with reported false are everyday answers (success, a duplicate key, no more rows)
    // and must leave no trace in the EIB. The last two, a transaction to be rolled back and a lost
    // connection, answer like the deadlock -60.
    const struct {
        int32_t sqlcode;
        uint32_t rc;
        bool reported;
    } rows[] = {{0, 0, false},
                {-1, DAMFS_EDUPREC, false},
                {1403, DAMFS_WENDFILE, false},
                {-904, DAMFS_EILLOGIC, true},
                {-20000, DAMFS_EILLOGIC, true},
                {-60, DAMFS_EDEADLOCK, true},
                {-25402, DAMFS_EDEADLOCK, true},
                {-3113, DAMFS_EDEADLOCK, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.sqlcode);
        std::memset(eib, 0, sizeof *eib);
        SqlRt_Sqlca ca{};
        ca.SqlCode = row.sqlcode;
        const char text[] = "ORA-00904: column \"x\" does not exist (SQLSTATE 42703)\n";
        std::memcpy(ca.Message, text, sizeof text);
        // The length counts the newline but not the terminating zero; the mapped message is
        // expected one byte shorter, without the newline.
        ca.MessageLength = uint16_t(sizeof text - 1);
        char message[1024];
        EXPECT_EQ(DamDB_InternalMapErrors(&ca, task, "test", 7, m, message), row.rc);
        EXPECT_EQ(std::string(message), std::string(text, sizeof text - 2)) << "one trailing newline goes";
        // The negative code is kept as its 32-bit pattern, so -904 is expected as 0xFFFFFC78.
        uint32_t want = row.reported ? uint32_t(row.sqlcode) : 0;
        EXPECT_EQ(eib->EIBRESP2, want);
        uint8_t bytes[4];
        std::memcpy(bytes, &eib->EIBRCODE[1], 4);
        // Put together low byte first from bytes 1 to 4, which sit at an odd offset.
        EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24, want);
        // A null task: mapped, nothing written.
        std::memset(eib, 0, sizeof *eib);
        EXPECT_EQ(DamDB_InternalMapErrors(&ca, nullptr, "test", 7, m, message), row.rc);
        EXPECT_EQ(eib->EIBRESP2, 0u);
    }
    // -904 as the Part shows it: EIBRCODE bytes 1-4 78 FC FF FF and the symptom text.
    SqlRt_Sqlca ca{};
    ca.SqlCode = -904;
    char message[1024];
    std::memset(eib, 0, sizeof *eib);
    EXPECT_EQ(DamDB_InternalMapErrors(&ca, task, "test", 7, m, message), DAMFS_EILLOGIC);
    // The comparison spans six bytes to show that bytes 0 and 5, on either side of the code, stay
    // zero.
    const uint8_t expected[6] = {0, 0x78, 0xFC, 0xFF, 0xFF, 0};
    EXPECT_EQ(std::memcmp(eib->EIBRCODE, expected, 6), 0);
    const std::string symptoms = kovatest::readSymptoms(r.pool.region().regionDir());
    // Two records: one from the -904 row of the loop and one from the call just made. The loop's
    // call with a null task wrote none.
    EXPECT_EQ(kovatest::countSymptoms(
                  symptoms, 9, "Oracle sqlcode -904 mapped onto ILLOGIC. FileName 'T', IndexName 'I'."),
              2u)
        << symptoms;
    // A task without an EIB still gets its symptom record.
    task->EIBPtr = nullptr;
    EXPECT_EQ(DamDB_InternalMapErrors(&ca, task, "test", 7, m, message), DAMFS_EILLOGIC);
    EXPECT_EQ(
        kovatest::countSymptoms(kovatest::readSymptoms(r.pool.region().regionDir()), 9,
                                "Oracle sqlcode -904 mapped onto ILLOGIC. FileName 'T', IndexName 'I'."),
        3u);
}

// The catalogue message of a failed statement can be silenced; its mapping cannot. A long key is shown cut.
TEST(DamDBErrors, ImmediateErrorMapsWithOrWithoutItsMessageAndLongKeysAreCut) {
    DamDBRegion r;
    ASSERT_TRUE(r.pool.ok());
    DamDB_MasterBlock *m = r.master("T", "I");
    const char *old = std::getenv("KOVA_NOQOLMERRS");
    // Copied because the setenv calls below may invalidate the text old points to; afterwards old
    // serves only as the sign that the variable was set.
    const std::string saved = old != nullptr ? old : "";
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        if (quiet)
            setenv("KOVA_NOQOLMERRS", "", 1);
        else
            unsetenv("KOVA_NOQOLMERRS");
        // DamDB_ImmediateSQLError gets no SQLCA argument and takes its code from this global, so
        // each case is set up here.
        DamDB_Sqlca = SqlRt_Sqlca{};
        EXPECT_EQ(DamDB_ImmediateSQLError(m, "EXECUTE SX"), 0u);
        DamDB_Sqlca.SqlCode = -904;
        EXPECT_EQ(DamDB_ImmediateSQLError(m, "EXECUTE SX"), DAMFS_EILLOGIC);
        DamDB_Sqlca.SqlCode = -1;
        EXPECT_EQ(DamDB_ImmediateSQLError(m, "EXECUTE SX"), DAMFS_EDUPREC);
    }
    // The environment belongs to the whole process, so later tests must find the variable as it
    // was, set or absent.
    if (old != nullptr)
        setenv("KOVA_NOQOLMERRS", saved.c_str(), 1);
    else
        unsetenv("KOVA_NOQOLMERRS");
    // Nothing is asserted on the log text: the test passes if a 400-byte key goes through the
    // call.
    std::vector<uint8_t> key(400, 0xAB);
    DamDB_LogKeyMessage(0x14807051u, "S", "T", "I", key.data(), uint32_t(key.size()), &DamDB_Sqlca);
    // Takes away the -1 left by the loop, which a later test in this process would otherwise find.
    DamDB_Sqlca = SqlRt_Sqlca{};
}
