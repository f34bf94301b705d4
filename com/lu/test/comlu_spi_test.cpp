// The SPI's shared services over the six tables in a region pool: the pool and pool-connection browses,
// the look-up by conversation id, the one-field updates, the start information by conversation and by
// request id, a node that is only a member marked for deletion, the nested SPI lock, the option checks
// and the installed check in every region state, and the names the commands accept.
#include "com/lu/comlu_fepi.h"
#include "com/lu/src/comlu_spi.h"
#include "com/lu/test/comlu_fixture.h"

#include "kon/co/conco_rca.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

using namespace comlutest;

namespace comlu_spi_test {

// Each fixture test stores records in the region's tables, calls the services on them and compares
// return codes or the response pair left in the EIB. Setup creates the tables before a record can
// be stored, then the two locks, and hangs a zeroed EIB on the thread's TCA, where the option
// checks leave their answer. Browses carry their position in the caller's record, so the record
// one call fills is passed unchanged to the next. The name tests at the end need no region, since
// they look just at the characters they are given.
constexpr char ANY[8] = {};

// Value-initialisation leaves the fields not set here zero, so the pool starts with no node list;
// a test that needs members sets NodeList afterwards.
FEPIPool pool(const std::string &name) {
    FEPIPool p{};
    std::memcpy(p.PoolName, name8(name).data(), 8);
    p.ServStatus = FEPI_INSERVICE;
    p.RequiredState = FEPI_REQUIRED_NONE;
    return p;
}
// The record carries two identities, its own request id and the conversation it belongs to, so
// that a test can look it up by either one.
FEPIStartInfo startInfo(const std::string &request, const std::string &convid) {
    FEPIStartInfo s{};
    std::memcpy(s.RequestId, name8(request).data(), 8);
    std::memcpy(s.StartData.Convid, name8(convid).data(), 8);
    return s;
}
// Target comes before node because this is also the order of the connection table's key 0: the
// same 16 characters serve as the key in the lock calls below.
std::string names(const FEPIConnection &c) {
    return std::string(c.TargetName, 8) + std::string(c.NodeName, 8);
}

class ComLUSpi : public TableEngineTest {
  protected:
    void SetUp() override {
        TableEngineTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown, so
        // TearDown must cope with a setup that stopped here.
        ASSERT_EQ(ComLU_CreateFEPITables(), FAATMN_OK);
        FEPIRegionSection &s = ConCO_RCAptr->TasFE_RCA.Section;
        ComLU_RecursiveLockCreate(&s.SpiLock, "QMV1094M");
        ComLU_RecursiveLockCreate(&s.WaitQueueLock, "QMV1095M");
        void *eib = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(EIB), nullptr, 99, &eib), QMV_OK);
        eib_ = static_cast<EIB *>(eib);
        // The response fields have to start at zero, because resp() reads them straight from this
        // block.
        std::memset(eib_, 0, sizeof *eib_);
        // The tests pass a null tca_ to the services, so the EIB has to be reachable from the
        // thread's own TCA instead.
        TasTA_MyTCA()->Task.EIBPtr = eib_;
    }
    // The EIB pointer and the two region fields are put back before the base class takes the
    // region down. The installed check changes both fields, and a later test must not inherit
    // them.
    void TearDown() override {
        TasTA_MyTCA()->Task.EIBPtr = nullptr;
        ConCO_RCAptr->TasFE_RCA.Section.Installed = 0;
        ConCO_RCAptr->Perm.RegionState = CONCO_STATE_STARTING;
        TableEngineTest::TearDown();
    }
    // A fatal assertion here returns from store() alone; the calling test records the failure and
    // goes on with the record absent.
    static void store(uint32_t table, const void *record, uint32_t length) {
        ASSERT_EQ(ComLU_FaaTmnPutRecord(table, record, length), FAATMN_OK);
    }
    // Gives RESP and RESP2 as one string, such as "16/131", so that a table row can state both in
    // a single column.
    std::string resp() const { return std::to_string(eib_->EIBRESP) + "/" + std::to_string(eib_->EIBRESP2); }
    EIB *eib_ = nullptr;
    TCA *tca_ = nullptr;
};

TEST_F(ComLUSpi, PoolsComeInNameOrderAndAPoolsConnectionsByTargetThenNode) {
    FEPIPool p;
    EXPECT_EQ(ComLU_FEPISpiGetFirstPool(tca_, &p), FEPI_RC_NO_POOL);
    // The pools go in as P2, P1, so the order P1, P2 found below must come from the key and not
    // from the order of storing.
    for (const char *name : {"P2", "P1"}) {
        const FEPIPool r = pool(name);
        store(FEPI_TABLE_POOL, &r, sizeof r);
    }
    ASSERT_EQ(ComLU_FEPISpiGetFirstPool(tca_, &p), 0u);
    EXPECT_EQ(std::string(p.PoolName, 8), name8("P1"));
    // The next pool is sought from the name in p, which is both input and output here.
    ASSERT_EQ(ComLU_FEPISpiGetNextPool(tca_, &p), 0u);
    EXPECT_EQ(std::string(p.PoolName, 8), name8("P2"));
    EXPECT_EQ(ComLU_FEPISpiGetNextPool(tca_, &p), FEPI_RC_NO_POOL);

    // The records are stored out of order, and N3 sits in another pool, so the browse has to sort
    // by target and node and also stop at the pool's edge.
    for (const FEPIConnection &c : {connection("N1", "T2", "P1"), connection("N2", "T1", "P1"),
                                    connection("N1", "T1", "P1"), connection("N3", "T1", "P2")})
        store(FEPI_TABLE_CONNECTION, &c, sizeof c);
    FEPIConnection c;
    EXPECT_EQ(ComLU_FEPISpiGetFirstPoolConn(tca_, name8("P1").data(), name8("T3").data(), &c),
              FEPI_RC_NO_CONNECTION); // the pool has connections, none to T3
    ASSERT_EQ(ComLU_FEPISpiGetFirstPoolConn(tca_, name8("P1").data(), ANY, &c), 0u);
    std::string seen = names(c);
    // The target is given again on each call, since c holds the last connection's own target and
    // not the caller's selection.
    while (ComLU_FEPISpiGetNextPoolConn(tca_, &c, ANY) == 0)
        seen += "," + names(c);
    // Expected are T1/N1, T1/N2 and T2/N1: the target decides first, the node second, and P2's
    // T1/N3 does not appear.
    EXPECT_EQ(seen,
              name8("T1") + name8("N1") + "," + name8("T1") + name8("N2") + "," + name8("T2") + name8("N1"));
    ASSERT_EQ(ComLU_FEPISpiGetFirstPoolConn(tca_, name8("P1").data(), name8("T1").data(), &c), 0u);
    ASSERT_EQ(ComLU_FEPISpiGetNextPoolConn(tca_, &c, name8("T1").data()), 0u);
    EXPECT_EQ(names(c), name8("T1") + name8("N2"));
    // The pool's next record after T1/N2 is T2/N1, which the target selection turns into the end
    // of the browse.
    EXPECT_EQ(ComLU_FEPISpiGetNextPoolConn(tca_, &c, name8("T1").data()), FEPI_RC_NO_CONNECTION);
}

TEST_F(ComLUSpi, AConversationFindsItsConnectionAndOneFieldChangesUnderItsLock) {
    // The conversation ids run against the node names (N1 has C2, N2 has C1), so a look-up that
    // merely took the first connection would fail.
    const FEPIConnection a = connection("N1", "T1", "P1", "C2"), b = connection("N2", "T1", "P1", "C1");
    store(FEPI_TABLE_CONNECTION, &a, sizeof a);
    store(FEPI_TABLE_CONNECTION, &b, sizeof b);
    FEPIConnection c;
    ASSERT_EQ(ComLU_FEPISpiGetConnForConvid(tca_, name8("C2").data(), &c), 0u);
    EXPECT_EQ(names(c), name8("T1") + name8("N1"));
    // C0 lies below both stored ids, so a search that accepted the next higher key would wrongly
    // find C1.
    EXPECT_EQ(ComLU_FEPISpiGetConnForConvid(tca_, name8("C0").data(), &c), FEPI_RC_NO_CONVERSATION);

    // This call takes node, then target, the reverse of the key order. The look-up by C3 that
    // follows shows that the conversation index moved with the field.
    ASSERT_EQ(ComLU_FEPISpiSetConvid(tca_, name8("N1").data(), name8("T1").data(), name8("C3").data()), 0u);
    ASSERT_EQ(ComLU_FEPISpiGetConnForConvid(tca_, name8("C3").data(), &c), 0u);
    EXPECT_EQ(ComLU_FEPISpiSetConnTaskId(tca_, &c, 42), 0u);
    EXPECT_EQ(c.TaskId, 42); // the caller's copy is the record as stored
    EXPECT_EQ(ComLU_FEPISpiSetConnApiData(tca_, &c, name8("REQ1").data()), 0u);
    FEPIConnection stored;
    // The record is read back into a second structure, because c alone would show just the
    // caller's copy.
    ASSERT_EQ(ComLU_ReturnConn(&stored, c.NodeName, c.TargetName), 0u);
    EXPECT_EQ(stored.TaskId, 42);
    EXPECT_EQ(std::string(stored.ApiData, 8), name8("REQ1"));
    // The record's lock was given back: another get for update takes it at once.
    EXPECT_EQ(ComLU_FaaTmnLockRecord(FEPI_TABLE_CONNECTION, 0, names(stored).data(), 0), FAATMN_OK);
    EXPECT_EQ(ComLU_FaaTmnUnlockRecord(FEPI_TABLE_CONNECTION, 0, names(stored).data()), FAATMN_OK);
    const FEPIConnection none = connection("N9", "T9", "P1");
    FEPIConnection copy = none;
    // The copy names a connection that was not stored, so the update has no record to lock and
    // answers with the not-found code.
    EXPECT_EQ(ComLU_FEPISpiSetConnTaskId(tca_, &copy, 7), FEPI_RC_NO_CONNECTION);
}

TEST_F(ComLUSpi, StartInformationIsFoundByConversationOrByItsOwnRequestIdOnly) {
    FEPIStartInfo s = startInfo("R2", "C1");
    ASSERT_EQ(ComLU_FEPISpiSetStartInfo(tca_, &s), 0u);
    s.StartData.EventType = 510; // a second store replaces the conversation's record
    ASSERT_EQ(ComLU_FEPISpiSetStartInfo(tca_, &s), 0u);
    FEPIStartInfo out;
    // The caller gives one search argument and passes null for the other: a conversation id here,
    // a request id in the next look-up.
    ASSERT_EQ(ComLU_FEPISpiGetStartInfo(tca_, name8("C1").data(), nullptr, &out), 0u);
    EXPECT_EQ(out.StartData.EventType, 510);
    ASSERT_EQ(ComLU_FEPISpiGetStartInfo(tca_, nullptr, name8("R2").data(), &out), 0u);
    // R1 has no record while R2's lies above it: not found, and R2's record is left unlocked.
    EXPECT_EQ(ComLU_FEPISpiGetStartInfo(tca_, nullptr, name8("R1").data(), &out), FEPI_RC_NO_CONVERSATION);
    EXPECT_EQ(ComLU_FEPISpiRemoveStartInfo(tca_, nullptr, name8("R1").data(), &out), FEPI_RC_NO_CONVERSATION);
    EXPECT_EQ(ComLU_FaaTmnLockRecord(FEPI_TABLE_STARTINFO, 0, name8("C1").data(), 0), FAATMN_OK);
    EXPECT_EQ(ComLU_FaaTmnUnlockRecord(FEPI_TABLE_STARTINFO, 0, name8("C1").data()), FAATMN_OK);
    // Removal by request id takes away the whole record, so the look-up by conversation that
    // follows misses as well.
    EXPECT_EQ(ComLU_FEPISpiRemoveStartInfo(tca_, nullptr, name8("R2").data(), &out), 0u);
    EXPECT_EQ(ComLU_FEPISpiGetStartInfo(tca_, name8("C1").data(), nullptr, &out), FEPI_RC_NO_CONVERSATION);
}

TEST_F(ComLUSpi, ANodeMarkedForDeletionInAPoolStillCountsAsInstalled) {
    // The member list is kept in a segment of its own; the pool record holds just the pointer to
    // its first member.
    ComLU_SegmentHeader *members = ComLU_FaaTmnAllocSegment(sizeof(FEPIPoolMember));
    ASSERT_NE(members, nullptr);
    auto *m = static_cast<FEPIPoolMember *>(ComLU_FaaTmnAllocBlock(members));
    ASSERT_NE(m, nullptr);
    std::memcpy(m->Name, name8("N1").data(), 8);
    m->DeleteFlag = 1;
    m->Next = nullptr;
    FEPIPool p = pool("P1");
    p.NodeList = m;
    store(FEPI_TABLE_POOL, &p, sizeof p);
    // N1 has no node record, so the answer 1 can come just from the pool's member list, deletion
    // mark included. N2 is in neither place.
    EXPECT_EQ(ComLU_NodeInstalled(name8("N1").data()), 1);
    EXPECT_EQ(ComLU_NodeInstalled(name8("N2").data()), 0);
    EXPECT_EQ(ComLU_FEPISpiPoolInService(tca_, name8("P1").data()), 1);
    p.ServStatus = FEPI_GOINGOUT;
    // The changed pool is put back with its record lock held, as it replaces a record that already
    // exists.
    ASSERT_EQ(ComLU_FaaTmnLockRecord(FEPI_TABLE_POOL, 0, name8("P1").data(), -1), FAATMN_OK);
    store(FEPI_TABLE_POOL, &p, sizeof p);
    EXPECT_EQ(ComLU_FEPISpiPoolInService(tca_, name8("P1").data()), 0); // going out counts as out
    // Being installed and being in service differ: the member entry was enough for the first,
    // while the second needs a node record.
    EXPECT_EQ(ComLU_FEPISpiNodeInService(tca_, name8("N1").data()), 0); // no record
}

TEST_F(ComLUSpi, TheSpiLockNestsForItsHolder) {
    FEPIRecursiveLock &lock = ConCO_RCAptr->TasFE_RCA.Section.SpiLock;
    ComLU_FEPISpiRequestMutex(tca_);
    ComLU_FEPISpiRequestMutex(tca_);
    // Two requests by one thread give depth 2 instead of a deadlock, and the lock stays held until
    // the second release.
    EXPECT_EQ(ComLU_RecursiveLockDepth(&lock), 2u);
    ComLU_FEPISpiReleaseMutex(tca_);
    EXPECT_TRUE(ComLU_RecursiveLockHeldByMe(&lock));
    ComLU_FEPISpiReleaseMutex(tca_);
    EXPECT_FALSE(ComLU_RecursiveLockHeldByMe(&lock));
    ComLU_FEPISpiReleaseMutex(tca_); // a release by a thread that does not hold it changes nothing
    EXPECT_EQ(ComLU_RecursiveLockDepth(&lock), 0u);
}

TEST_F(ComLUSpi, TheOptionChecksTakeTheirRangesAndLeaveAnOptionNotGivenAlone) {
    struct Row {
        void (*check)(TCA *, int32_t, int32_t *);
        int32_t value;
        const char *resp;
        // A row expects -5, the value set before the call, where the check must leave the caller's
        // output unwritten.
        int32_t out;
    };
    // The number checks take 1 to 256 and refuse 0, 257 and -1, each check with its own RESP2.
    // ComLU_CheckAcqStatus with 1 is the option not given: it answers 0/0 yet leaves the output at
    // -5, unlike 69, which is accepted and stored.
    const Row rows[] = {
        {ComLU_CheckNodeNum, 256, "0/0", 256},     {ComLU_CheckNodeNum, 1, "0/0", 1},
        {ComLU_CheckNodeNum, 0, "16/131", -5},     {ComLU_CheckNodeNum, 257, "16/131", -5},
        {ComLU_CheckNodeNum, -1, "16/131", -5},    {ComLU_CheckTargetNum, 0, "16/130", -5},
        {ComLU_CheckPoolNum, 257, "16/132", -5},   {ComLU_CheckPoolNum, 2, "0/0", 2},
        {ComLU_CheckAcqStatus, 69, "0/0", 69},     {ComLU_CheckAcqStatus, 1, "0/0", -5},
        {ComLU_CheckAcqStatus, 71, "16/111", -5},  {ComLU_CheckServStatus, 74, "0/0", 74},
        {ComLU_CheckServStatus, 72, "16/110", -5},
    };
    for (const Row &r : rows) {
        // The response is cleared for each row, or a refusal from the row before would show up as
        // this row's answer.
        ComLU_SetResp(0, 0);
        int32_t out = -5;
        r.check(tca_, r.value, &out);
        EXPECT_EQ(resp(), r.resp) << r.value;
        EXPECT_EQ(out, r.out) << r.value;
    }
}

TEST_F(ComLUSpi, TheInstalledCheckRefusesByRegionStateAndCommand) {
    struct Row {
        uint32_t installed, state;
        int16_t fn;
        uint32_t mask;
        const char *resp;
    };
    // This mask has the single bit for the pool option on CONVERSE DATASTREAM; the local name
    // hides the pool() helper in this test.
    const uint32_t pool = 1u << KOVA_BIT_FEPI_CONVERSE_DATASTREAM_POOL;
    // Not installed answers 16/11 even while the region runs. In normal and second shutdown the
    // inquiry and a CONVERSE on an existing conversation still pass, but the pool bit turns the
    // same CONVERSE into 16/12. In immediate shutdown the inquiry is refused too.
    const Row rows[] = {
        {0, CONCO_STATE_RUNNING, KOVA_FN_FEPI_SP_NOOP, 0, "16/11"},
        {1, CONCO_STATE_RUNNING, KOVA_FN_FEPI_ALLOCATE_POOL, 0, "0/0"},
        {1, CONCO_STATE_NORMAL_SHUTDOWN, KOVA_FN_FEPI_INQUIRE_POOL, 0, "0/0"},
        {1, CONCO_STATE_SECOND_SHUTDOWN, KOVA_FN_FEPI_CONVERSE_DATASTREAM, 0, "0/0"},
        {1, CONCO_STATE_NORMAL_SHUTDOWN, KOVA_FN_FEPI_CONVERSE_DATASTREAM, pool, "16/12"},
        {1, CONCO_STATE_NORMAL_SHUTDOWN, KOVA_FN_FEPI_ALLOCATE_POOL, 0, "16/12"},
        {1, CONCO_STATE_SECOND_SHUTDOWN, KOVA_FN_FEPI_INSTALL_POOL, 0, "16/12"},
        {1, CONCO_STATE_NORMAL_SHUTDOWN, KOVA_FN_FEPI_DISCARD_TARGETLIST, 0, "16/12"},
        {1, CONCO_STATE_IMMEDIATE_SHUTDOWN, KOVA_FN_FEPI_INQUIRE_POOL, 0, "16/12"},
        {1, CONCO_STATE_IMMEDIATE_SHUTDOWN, KOVA_FN_FEPI_SP_NOOP, 0, "16/12"},
    };
    for (const Row &r : rows) {
        ConCO_RCAptr->TasFE_RCA.Section.Installed = r.installed;
        ConCO_RCAptr->Perm.RegionState = r.state;
        PincaOptions o{};
        o.Function = uint32_t(r.fn);
        o.OpMask = r.mask;
        ComLU_SetResp(0, 0);
        // The return value is derived from the row's response, so the two must agree: 1 with 0/0,
        // 0 with a refusal. The std::string makes this a comparison of text and not of pointers.
        EXPECT_EQ(ComLU_FEPIInstalled(tca_, &o), std::string(r.resp) == "0/0" ? 1 : 0)
            << r.fn << " " << r.state;
        EXPECT_EQ(resp(), r.resp) << r.fn << " " << r.state;
    }
}

TEST(ComLUNames, ValidNamesPaddingAndBlankNames) {
    struct Row {
        const char *name;
        int32_t valid, validB;
    };
    // Both checks refuse a leading blank, an embedded blank and a null within the eight
    // characters, and both take bytes above 0x7F. They differ on the all-blank name, which just
    // ComLU_ValidNameB accepts.
    const Row rows[] = {
        {"A       ", 1, 1}, {"ABCDEFGH", 1, 1},  {"        ", 0, 1},       {" A      ", 0, 0},
        {"A B     ", 0, 0}, {"AB\0     ", 0, 0}, {"\xC1\xFF      ", 1, 1},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(ComLU_ValidName(r.name), r.valid) << r.name;
        EXPECT_EQ(ComLU_ValidNameB(r.name), r.validB) << r.name;
    }
    // Transaction ids and queue names are four characters long; blanks may fill the end or the
    // whole id, but may not come first.
    EXPECT_EQ(ComLU_ValidTransidB("    "), 1);
    EXPECT_EQ(ComLU_ValidTransidB("AB  "), 1);
    EXPECT_EQ(ComLU_ValidTransidB(" A  "), 0);
    EXPECT_EQ(ComLU_ValidTDQB("CSZX"), 1);
    EXPECT_EQ(ComLU_ValidTDQB("C\0ZX"), 0);

    char five[9] = "ABCDE";
    // The length counts the terminator: of 9 bytes, 8 are text, so five letters get three blanks
    // and a null.
    ComLU_PadString(five, 9);
    EXPECT_EQ(std::string(five, 9), std::string("ABCDE   \0", 9));
    char eight[10] = "ABCDEFGH";
    // The x lies just past the 9 bytes given to the call and shows that a full name is neither
    // lengthened nor written beyond its end.
    eight[9] = 'x';
    ComLU_PadString(eight, 9);
    EXPECT_EQ(std::string(eight, 10), std::string("ABCDEFGH\0x", 10));
    char empty[5] = "";
    ComLU_PadString(empty, 5);
    EXPECT_EQ(std::string(empty, 5), std::string("    \0", 5));
}

} // namespace comlu_spi_test
