// The recovery-log service in one application server of a region in this process: the region area and the
// module table, record sequence numbers and their restart value, transaction records and their reads, the
// preserved-record slot, chains, markers and the archive tail, checkpoints and their restart, and the
// consistency check.
#include "dam/jo/damjo_rca.h"
#include "dam/jo/src/damjo_rl.h"
#include "dam/td/damtd.h"
#include "tas/lu/test/taslu_fixture.h"
#include "test/support/logreader.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using taslutest::UnitOfWorkTest;

DamJO_RCA *area() {
    return damjo::rca();
}

DamJO_TCA *own() {
    return damjo::ownTca();
}

// The data goes in the second slot. The first stays null with length zero and is not counted: the
// count passed is 1 when there is data and 0 when it is empty. The tid comes by value because its
// address is handed on, so a caller's constant is not exposed to the call.
DamJO_RecordHandle write(uint32_t module, Tid tid, uint32_t chainMode, const std::string &data,
                         uint16_t type = TASLU_RECTYPE_FINISHED) {
    const void *buffers[2] = {nullptr, data.data()};
    uint32_t lengths[2] = {0, uint32_t(data.size())};
    DamJO_RecordHandle handle = {};
    DamJO_WriteByTid(module, &tid, type, DAMJO_WRITE_BUFFER, chainMode, data.empty() ? 0 : 1, buffers,
                     lengths, &handle);
    return handle;
}

// Runs body in a child that must halt the region, the symptom record naming text.
#define EXPECT_HALTS(body, text)                                                                             \
    do {                                                                                                     \
        EXPECT_EXIT(                                                                                         \
            {                                                                                                \
                body;                                                                                        \
                std::_Exit(0);                                                                               \
            },                                                                                               \
            ::testing::ExitedWithCode(666 & 0xFF), "");                                                      \
        EXPECT_NE(symptoms().find(text), std::string::npos) << text << "\n" << symptoms();                   \
    } while (0)

// The module table holds four entries. Region start takes the first, the three registrations below
// fill it in call order, and a fifth halts the region.
TEST_F(UnitOfWorkTest, RegionStartLaysOutTheAreaAndTheModuleTableTakesFourModulesOnce) {
    DamJO_RCA *a = area();
    EXPECT_EQ(a->LogDaemonEnabled, 1u);
    // The counter runs down from the interval while the sequence number runs up from zero, so
    // their sum equals the interval until the counter is first reloaded.
    EXPECT_EQ(a->CkptCounter + a->CurrentRsn, def_->CheckpointInterval);
    // The item numbers have gaps, so both identifiers are computed from the item and not from the
    // index. Index 0 holds item 3, which gives 0x40003 and 0x2CC4E000; index 11 holds item 16,
    // which gives 0x40010 and 0x2CC5B000.
    const uint32_t items[12] = {3, 4, 0, 1, 2, 5, 6, 7, 8, 14, 15, 16};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(a->Statistics[i].ItemId, 0x40000u + items[i]) << i;
        EXPECT_EQ(a->Statistics[i].LabelId, 0x2CC4B000u + 0x1000u * items[i]) << i;
    }
    // Units of work registered at region start; the server's start registered nothing more.
    ASSERT_EQ(a->ModulesCount, 1u);
    // The start value 9 is not a possible index here, so the 0 read afterwards must have been
    // stored by the call.
    uint16_t index = 9;
    EXPECT_EQ(DamJO_IsRegistered(KOVA_COMP_LU, &index), 1);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(DamJO_IsRegistered(22, &index), 0);
    // The body runs in a forked child, which must exit with 666 & 0xFF, that is 154; a body that
    // returns exits with 0 and fails the check. Memory changes stay in the child, so the parent's
    // table still holds one module after both halts.
    EXPECT_HALTS(DamJO_InitRegion(), "InitRegion should only be called once");
    EXPECT_HALTS(DamJO_Register(KOVA_COMP_LU), "already registered");
    // Indexes follow registration order: 22 takes 1, 23 takes 2 and 9 takes 3.
    DamJO_Register(22);
    DamJO_Register(23);
    DamJO_Register(9);
    EXPECT_EQ(a->ModulesCount, 4u);
    EXPECT_EQ(DamJO_IsRegistered(23, &index), 1);
    EXPECT_EQ(index, 2u);
    EXPECT_HALTS(DamJO_Register(10), "No more room in table for registration");
}

TEST_F(UnitOfWorkTest, SequenceNumbersPaceCheckpointRequestsWrapAndCompareOnTheSideOfTheWrap) {
    DamJO_RCA *a = area();
    // The counter was loaded from the old interval at region start, so it has to be set along with
    // the new one. It then reads 2, 1, 3, 2, 1, 3 and so on, going back to 3 on every third
    // number, which makes three requests in nine calls.
    def_->CheckpointInterval = 3;
    a->CkptCounter = 3;
    const uint32_t first = a->CurrentRsn;
    uint32_t rsn = 0;
    for (int i = 1; i <= 9; ++i) {
        DamJO_GetRsn(&rsn);
        EXPECT_EQ(rsn, first + uint32_t(i));
        EXPECT_EQ(a->CkptCounter, 3u - uint32_t(i % 3)) << i;
    }
    EXPECT_EQ(a->Statistics[0].Value, 3u); // checkpoint requests: one per interval
    // Adding one to the highest value gives 0, and zero is handed out like any other number, not
    // skipped.
    a->CurrentRsn = 0xFFFFFFFFu;
    DamJO_GetRsn(&rsn);
    EXPECT_EQ(rsn, 0u);
    struct Case {
        uint32_t current, a, b;
        int32_t older, newer;
    };
    // Row one reads 0xFFFFFFF0 as -16, which is older than 5. Row three has the same pair with a
    // current number of 0x80000001, so the values compare unsigned and 0xFFFFFFF0 becomes the
    // newer. Row two would also turn round if it were compared signed. Equal numbers are neither
    // older nor newer.
    const Case cases[] = {
        {5, 0xFFFFFFF0u, 5, 1, 0},                     // signed while the counter is not negative
        {0x80000001u, 0x80000001u, 0x7FFFFFFFu, 0, 1}, // unsigned once it is
        {0x80000001u, 0xFFFFFFF0u, 5, 0, 1},
        {7, 7, 7, 0, 0},
    };
    for (const Case &c : cases) {
        // The current number decides which comparison is used, so it must be in place before the
        // two calls.
        a->CurrentRsn = c.current;
        EXPECT_EQ(DamJO_IsOlderRsn(c.a, c.b), c.older) << std::hex << c.current << " " << c.a << " " << c.b;
        EXPECT_EQ(DamJO_IsNewerRsn(c.a, c.b), c.newer) << std::hex << c.current << " " << c.a << " " << c.b;
    }
    EXPECT_EQ(DamJO_IsEqualRsn(7, 7), 1);
}

// The result must not depend on the current number's sign, as the ordinary comparison does: the
// number is 0 before each calculation, yet the first pair needs the unsigned order and the second
// the signed one.
TEST_F(UnitOfWorkTest, TheRestartNumberIsTheNewestOfTheOldLogsOnTheSideWhereTheyLieClose) {
    DamJO_RCA *a = area();
    // Old logs of two ids, each ending in the RSN given, then (second log) a marker that does not count.
    const auto oldLogs = [&](uint32_t newest1, uint32_t newest2) {
        // The lambda returns void because the ASSERT macros leave it with a plain return. After
        // such a failure the caller carries on with logs that are only partly made.
        const uint32_t newest[2] = {newest1, newest2};
        for (uint32_t i = 0; i < 2; ++i) {
            const uint32_t id = 150 + i;
            ASSERT_EQ(DamJO_AddIdToList(id), 0u);
            RegionPtr<DamJO_LogName> *link = nullptr;
            ASSERT_EQ(DamJO_IsIdListed(id, &link), 1);
            DamJO_LogHandle log = nullptr;
            int32_t created = 0;
            ASSERT_EQ(DamJO_LogOpen((*link)->LogName, nullptr, &created, &log), 0u);
            ASSERT_EQ(DamJO_LogTruncate(log, DAMJO_LSN_LAST, DAMJO_TAIL_NOT_INCLUSIVE), 0u);
            (*link)->LogHandle = log;
            // The numbers ascend, so the newest is in the last transaction record: 5 is preceded
            // by 4, and 0x80000001 by 0x80000000.
            const uint32_t rsns[2] = {newest[i] - 1, newest[i]};
            for (uint32_t r : rsns) {
                // The prefix is the whole record here; the sequence number in its third field is
                // what the calculation has to find.
                const DamJO_ASPrefix prefix = {KOVA_COMP_LU, 0, r, id, 1};
                const void *b[1] = {&prefix};
                const uint32_t l[1] = {sizeof prefix};
                DamJO_LSN at;
                ASSERT_EQ(DamJO_WriteLog(log, 1, b, l, TASLU_RECTYPE_FINISHED, 0, DAMJO_LOG_BUFFER, &at), 0u);
            }
            // The marker is the last record of the second log. Taking the last record whatever its
            // type would yield 0x12345678 where 0x80000001 or 5 is expected.
            if (i == 1) {
                DamJO_Marker marker = {};
                marker.Prefix.RSN = 0x12345678u;
                const void *b[1] = {&marker};
                const uint32_t l[1] = {sizeof marker};
                DamJO_LSN at;
                ASSERT_EQ(DamJO_WriteLog(log, 1, b, l, DAMJO_REC_MARKER, 0, DAMJO_LOG_BUFFER, &at), 0u);
            }
        }
    };
    // The handle is kept in the list entry, so the log is closed before the id is removed. Both
    // ids must be gone before the next round adds them again, and before the final case, which
    // needs an empty list.
    const auto dropOldLogs = [&] {
        for (uint32_t id : {150u, 151u}) {
            RegionPtr<DamJO_LogName> *link = nullptr;
            ASSERT_EQ(DamJO_IsIdListed(id, &link), 1);
            ASSERT_EQ(DamJO_LogClose((*link)->LogHandle), 0u);
            ASSERT_EQ(DamJO_DelIdFromList(id), 0u);
        }
    };
    // The first pair lies 3 apart across the sign boundary, where a signed comparison would pick
    // 0x7FFFFFFE. The second lies 21 apart across the wrap, where an unsigned comparison would
    // pick 0xFFFFFFF0.
    const std::pair<uint32_t, uint32_t> logs[] = {{0x7FFFFFFEu, 0x80000001u}, {0xFFFFFFF0u, 5}};
    const uint32_t expected[] = {0x80000001u, 5};
    for (int i = 0; i < 2; ++i) {
        a->CurrentRsn = 0;
        oldLogs(logs[i].first, logs[i].second);
        DamJO_InitRsn();
        EXPECT_EQ(a->CurrentRsn, expected[i]) << i;
        dropOldLogs();
    }
    // No old log: the number restored from the checkpoint stands.
    a->CurrentRsn = 40;
    DamJO_InitRsn();
    EXPECT_EQ(a->CurrentRsn, 40u);
    EXPECT_EQ(a->LogNameListCount, 0u);
}

TEST_F(UnitOfWorkTest, RecordsCarryThePrefixAndAreReadBackByHandle) {
    const Tid tid = {101, 77};
    const DamJO_RecordHandle bare = write(KOVA_COMP_LU, tid, DAMJO_CHAIN_END, "");
    const DamJO_RecordHandle sixty = write(KOVA_COMP_LU, tid, DAMJO_CHAIN_END, std::string(40, 'x'));
    EXPECT_EQ(sixty.SequenceNo, bare.SequenceNo + 1);
    // The payloads listed here leave out the prefix, so the record written without data shows an
    // empty one.
    const std::vector<taslutest::LogRecord> records = taslutest::ownLog();
    ASSERT_GE(records.size(), 2u);
    EXPECT_TRUE(records[records.size() - 2].payload.empty()); // the prefix alone
    EXPECT_EQ(records.back().payload.size(), 40u);
    EXPECT_EQ(records.back().tranTid, 77u);

    char small[32], room[64];
    uint32_t size = 0, type = 0, module = 0;
    Tid back = {};
    // The data is 40 bytes and the buffer 32, so the call reports an error code and does not halt.
    // The handle stays usable: the same read into 64 bytes succeeds.
    EXPECT_EQ(DamJO_Read(101, &sixty, small, sizeof small, &size, &back, &type, &module),
              DAMJO_EBUFFER_SMALL);
    ASSERT_EQ(DamJO_Read(101, &sixty, room, sizeof room, &size, &back, &type, &module), 0u);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(std::string(room, 40), std::string(40, 'x'));
    EXPECT_EQ(back.ProcessId, 101u);
    EXPECT_EQ(back.TranTid, 77u);
    EXPECT_EQ(type, uint32_t(TASLU_RECTYPE_FINISHED));
    EXPECT_EQ(module, uint32_t(KOVA_COMP_LU));
    // The first argument must be the server that wrote the record, 101 here. A different id halts
    // the region, unlike the short buffer above.
    EXPECT_HALTS(DamJO_Read(102, &sixty, room, sizeof room, &size, &back, &type, &module),
                 "wrong Application Server");
    EXPECT_HALTS(write(9, tid, DAMJO_CHAIN_END, "x"), "not registered with DamJO");
}

TEST_F(UnitOfWorkTest, ThePreservedSlotKeepsTheLastPreservedRecordOfOneModule) {
    // The server's start preserved the toolkit's restart record; a fresh slot is made from the log.
    own()->PreservedRecord =
        nullptr; // as in a server that has not read it yet (the old slot stays allocated)
    void *data = nullptr;
    uint32_t size = 0, type = 0, module = 0;
    // With the slot empty the call turns to the log, where a preserved record is found through a
    // marker. None has been written, so it returns a code and does not halt.
    EXPECT_EQ(DamJO_ReadPreservedRecord(&data, &size, &type, &module), DAMJO_NO_PRESERVED_RECORD)
        << "no marker yet";
    const Tid none = {101, 0};
    // The longer record goes first, so leftovers of it would show if the second, shorter one did
    // not fully replace it.
    write(KOVA_COMP_LU, none, DAMJO_CHAIN_PRESERVE, std::string(100, 'a'), TASLU_RECTYPE_TRAN);
    write(KOVA_COMP_LU, none, DAMJO_CHAIN_PRESERVE, std::string(40, 'b'), TASLU_RECTYPE_TRAN);
    ASSERT_NE(own()->PreservedRecord.get(), nullptr);
    // The stored size counts the 20-byte prefix: 20 + 40 = 60. The read below returns the data
    // without it, 40 bytes.
    EXPECT_EQ(own()->PreservedRecord->RecordSize, 60u);
    ASSERT_EQ(DamJO_ReadPreservedRecord(&data, &size, &type, &module), 0u);
    EXPECT_EQ(std::string(static_cast<char *>(data), size), std::string(40, 'b'));
    EXPECT_EQ(type, uint32_t(TASLU_RECTYPE_TRAN));
    EXPECT_EQ(module, uint32_t(KOVA_COMP_LU));
    // Module 22 is registered first so that the halt comes from the slot belonging to another
    // module and not from a missing registration.
    DamJO_Register(22);
    EXPECT_HALTS(write(22, none, DAMJO_CHAIN_PRESERVE, "c"), "Conflicting modules");
    // A preserved record belongs to no transaction, so its transaction number must be 0, as in the
    // tid used above; 5 halts the region.
    EXPECT_HALTS(write(KOVA_COMP_LU, Tid{101, 5}, DAMJO_CHAIN_PRESERVE, "c"),
                 "Preserved record has bad chain id");
}

TEST_F(UnitOfWorkTest, ChainsHoldTheArchiveTailAndACompleteCheckpointLeavesAMarkerWithThePreservedRecord) {
    DamJO_RCA *a = area();
    DamJO_TCA *o = own();
    // The counts below are relative to this value, so chains left by the server's start do not
    // matter.
    const uint32_t chainsBefore = o->ChainCount;
    const Tid open = {101, 41}, single = {101, 42}, none = {0, 0};
    // The first open record starts the chain and the second joins it. An end record with no open
    // chain adds none, and neither does an open record with a zero tid, so four writes raise the
    // count by one.
    const DamJO_RecordHandle first = write(KOVA_COMP_LU, open, DAMJO_CHAIN_OPEN, "first");
    write(KOVA_COMP_LU, open, DAMJO_CHAIN_OPEN, "second");
    write(KOVA_COMP_LU, single, DAMJO_CHAIN_END, "alone");
    write(KOVA_COMP_LU, none, DAMJO_CHAIN_OPEN, "no tid");
    EXPECT_EQ(o->ChainCount, chainsBefore + 1) << "one chain: the open tid's";
    ASSERT_TRUE(o->ChainTable);
    // The entry keeps the position of the chain's first record after the second is written; that
    // position is what holds the archive tail back.
    EXPECT_TRUE((o->ChainTable->FirstLsn == DamJO_LSN{first.Lsn[0], first.Lsn[1]}));

    // A checkpoint starts and ends: the next write notices both, writes the marker and cuts the log at
    // the open chain's first record.
    a->CkptStartRsn = a->CurrentRsn;
    a->CkptEndRsn = a->CurrentRsn;
    a->LastCkptRsn = a->CkptStartRsn;
    // The marker is written and the log cut before this record is added, while the chain is still
    // open. That is why the tail stays at "first" although this same write ends the chain, and why
    // the marker is second from the end.
    write(KOVA_COMP_LU, open, DAMJO_CHAIN_END, "end");
    EXPECT_EQ(o->ChainCount, chainsBefore);
    std::vector<taslutest::LogRecord> records = taslutest::ownLog();
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[0].payload, std::vector<uint8_t>({'f', 'i', 'r', 's', 't'}))
        << "the tail is the chain's start";
    const taslutest::LogRecord &marker = records[records.size() - 2];
    EXPECT_EQ(marker.type, DAMJO_REC_MARKER);
    const DamJO_PreservedSlot *slot = o->PreservedRecord;
    ASSERT_NE(slot, nullptr) << "the server's start preserved the toolkit's record";
    // The payload excludes the marker's own prefix, so it is added back. The total is 28 bytes,
    // the preserved record with its prefix, and 19 more; a 60-byte slot would make 107.
    EXPECT_EQ(marker.payload.size() + sizeof(DamJO_ASPrefix), 28 + slot->RecordSize + 19);
    DamJO_RestartRecord restart = {};
    DamJO_ReadRestartRecord(o->LogHandle, o->LogName, &restart);
    EXPECT_FALSE(DamJO_LsnIsNull(restart.Lsn)) << "the restart record names the marker";

    // A server that reads its preserved record afresh finds it in the marker.
    const uint32_t expectedSize = slot->RecordSize;
    // The expected size is copied first because the slot pointer is cleared here to force the read
    // through the log.
    o->PreservedRecord = nullptr;
    void *data = nullptr;
    uint32_t size = 0, type = 0, module = 0;
    ASSERT_EQ(DamJO_ReadPreservedRecord(&data, &size, &type, &module), 0u);
    EXPECT_EQ(size + sizeof(DamJO_ASPrefix), expectedSize);
    EXPECT_EQ(type, uint32_t(TASLU_RECTYPE_TRAN));
}

// Module functions of two queue managers for the checkpoint tests: their data is their id's text.
std::map<uint32_t, std::string> gRestored;
// Makes module 23's checkpoint function fail. It is a global that outlives a test, so SetUp resets
// it.
bool gFailTemporaryStorage = false;
// The id must be 22 or 23, as it indexes the two static strings. The returned pointer stays valid
// until the next call for the same id, and the free flag is 0 because static storage must not be
// freed.
uint32_t queueCheckpoint(uint32_t id, void **data, uint32_t *length, int32_t *freeIt) {
    // A nonzero result reports failure, and the output arguments are left untouched.
    if (id == 23 && gFailTemporaryStorage) return 0x77;
    static std::string text[2];
    text[id - 22] = "data of " + std::to_string(id);
    *data = text[id - 22].data();
    *length = uint32_t(text[id - 22].size());
    *freeIt = 0;
    return 0;
}
const damjo::ModuleFunctions kTemporaryStorage = {
    [](void **d, uint32_t *l, uint32_t, int32_t *f) { return queueCheckpoint(23, d, l, f); },
    [](const void *d, uint32_t l, uint32_t) {
        // An entry is stored even when the length is 0. An empty string therefore means restored
        // with no data, while a missing key means not called.
        gRestored[23] = std::string(static_cast<const char *>(d), l);
    }};

// Runs checkpoints and restarts in one process by putting the master log into this server's own
// section in place of its own log. A test must put the server's log back before it ends, through
// closeMaster or by hand, so that the base teardown finds the section as the base setup left it.
class Checkpoints : public UnitOfWorkTest {
  protected:
    void SetUp() override {
        UnitOfWorkTest::SetUp();
        damjo::setModuleFunctions(23, &kTemporaryStorage);
        gRestored.clear();
        gFailTemporaryStorage = false;
        // This registers module 22, and 23 follows, so the table order is units of work, 22, 23.
        // The checkpoint writes its module records in that order.
        DamTD_Initialise(); // transient data registers with its own checkpoint and restore
        DamJO_Register(23);
        // This process plays the log daemon: its own section holds the master log.
        serverLog_ = own()->LogHandle;
        // Handle and name are both saved before the master log's replace them; closeMaster needs
        // the pair.
        std::memcpy(serverName_, own()->LogName, sizeof serverName_);
        DamJO_ColdStart();
        std::snprintf(area()->RunId, sizeof area()->RunId, "%s", "RUN1");
        int32_t created = 0;
        DamJO_LogHandle master = nullptr;
        ASSERT_EQ(DamJO_LogOpen(damjo::masterLogName().c_str(), nullptr, &created, &master), 0u);
        own()->LogHandle = master;
        std::snprintf(own()->LogName, sizeof own()->LogName, "%s", damjo::masterLogName().c_str());
    }
    void TearDown() override {
        damjo::setModuleFunctions(23, nullptr);
        UnitOfWorkTest::TearDown();
    }
    // Call this before processing checkpoints as a new run. The handle may already be null, in
    // which case just the server's handle and name are put back.
    void closeMaster() {
        if (own()->LogHandle) {
            ASSERT_EQ(DamJO_LogClose(own()->LogHandle), 0u);
        }
        own()->LogHandle = serverLog_;
        std::memcpy(own()->LogName, serverName_, sizeof serverName_);
    }
    // Reads the log by directory and name, not through the open handle, so it also works while the
    // master log is open.
    std::vector<kovatest::LogEntry> master() {
        std::vector<kovatest::LogEntry> records;
        EXPECT_TRUE(kovatest::readLog(region_.regionDir() + "/log", damjo::masterLogName(), &records));
        return records;
    }
    // Forgets the list and the modules' flags, as a new run's recovery process starts.
    void newRun() {
        // Removing the head until the list is empty avoids stepping through entries that are being
        // deleted. With the list empty and the number at 0, what a test finds afterwards must come
        // from the master log.
        while (area()->LogNameList)
            ASSERT_EQ(DamJO_DelIdFromList(area()->LogNameList->AppSrvId), 0u);
        for (DamJO_ModuleInfo &m : area()->ModuleInfo)
            m.CheckpointFlag = 0;
        gRestored.clear();
        area()->CurrentRsn = 0;
    }
    DamJO_LogHandle serverLog_ = nullptr;
    char serverName_[200] = {};
};

TEST_F(Checkpoints, ACheckpointHoldsTheListAndEachModulesDataInOrderAndRestartGivesThemBack) {
    ASSERT_EQ(DamJO_AddIdToList(120), 0u);
    ASSERT_EQ(DamJO_AddIdToList(121), 0u);
    area()->CurrentRsn = 500;
    // The argument 1 marks the final checkpoint. It is stored in the second word of START_CKPT and
    // makes the later restart report a warm start; the next test passes 0 and gets 0.
    DamJO_Checkpoint(1);
    EXPECT_EQ(area()->CkptStartRsn, 500u);
    EXPECT_EQ(area()->LastCkptRsn, 500u);
    const std::vector<kovatest::LogEntry> records = master();
    // Five records are the start, one for each of the three modules, and the end.
    ASSERT_EQ(records.size(), 5u) << "the tail moved to START_CKPT";
    ASSERT_EQ(records[0].type, DAMJO_REC_START_CKPT);
    uint32_t words[4] = {};
    ASSERT_EQ(records[0].data.size(), 16u);
    std::memcpy(words, records[0].data.data(), 16);
    EXPECT_EQ(words[0], 500u);
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(words[2], 121u); // list order: newest first
    EXPECT_EQ(words[3], 120u);
    const uint32_t order[3] = {KOVA_COMP_LU, 22, 23};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(records[1 + i].type, DAMJO_REC_INDV_CKPT);
        uint32_t id = 0;
        // A module record begins with the module's id, and its data starts at byte 8, which is
        // where the check below looks.
        std::memcpy(&id, records[1 + i].data.data(), 4);
        EXPECT_EQ(id, order[i]);
    }
    EXPECT_EQ(records[2].data.substr(8, 8), "QMV22CHK") << "transient data's own data";
    EXPECT_EQ(records[4].type, DAMJO_REC_END_CKPT);
    // A server registered after it: NEW_JRNL of 96 bytes.
    const uint8_t added[96] = {122};
    // The first byte carries the id 122 and the rest are zero. The restart reads this record after
    // the checkpoint's end and adds the server to the two ids held in START_CKPT, which makes
    // three.
    const void *b[1] = {added};
    const uint32_t l[1] = {sizeof added};
    DamJO_LSN at;
    ASSERT_EQ(DamJO_WriteLog(own()->LogHandle, 1, b, l, DAMJO_REC_NEW_JRNL, 0, DAMJO_LOG_FORCE, &at), 0u);
    closeMaster();

    newRun();
    // Starts at 0 so that the 1 expected below must have been set by the restart.
    int32_t warm = 0;
    ASSERT_EQ(DamJO_ProcessCheckpoints(&warm), 0u);
    EXPECT_EQ(warm, 1);
    EXPECT_STREQ(area()->RunId, "RUN1");
    EXPECT_EQ(area()->LastCkptRsn, 500u);
    EXPECT_EQ(area()->CurrentRsn, 500u) << "this run's numbers continue after the checkpoint's";
    EXPECT_EQ(DamTD_Area()->RestartFlag, 0) << "the final checkpoint's pointers are exact";
    EXPECT_EQ(gRestored[23], "data of 23");
    EXPECT_EQ(area()->LogNameListCount, 3u);
    for (uint32_t id : {120u, 121u, 122u})
        EXPECT_EQ(DamJO_IsIdListed(id, nullptr), 1) << id;
}

TEST_F(Checkpoints, AFailedModuleLeavesThePreviousCheckpointInForceAndNoCheckpointStillCallsEveryRestore) {
    area()->CurrentRsn = 10;
    DamJO_Checkpoint(0);
    // The first checkpoint is complete; from here module 23 fails, so the second must not replace
    // number 10 with 20.
    gFailTemporaryStorage = true;
    area()->CurrentRsn = 20;
    DamJO_Checkpoint(0);
    EXPECT_EQ(area()->LastCkptRsn, 10u);
    // Nine is the five records of the complete checkpoint and four of the failed one. The tail
    // does not move to the second START_CKPT, since a restart still needs the first.
    EXPECT_EQ(master().size(), 9u) << "the incomplete checkpoint's records follow the complete one";
    closeMaster();
    newRun();
    int32_t warm = 1;
    ASSERT_EQ(DamJO_ProcessCheckpoints(&warm), 0u);
    EXPECT_EQ(warm, 0);
    EXPECT_EQ(area()->LastCkptRsn, 10u);
    // Counts the key and not the text, because the point is that the restore function was called.
    EXPECT_EQ(gRestored.count(23), 1u);

    // A master log that never had a checkpoint: every module is called with no data.
    own()->LogHandle = nullptr;
    DamJO_ColdStart();
    newRun();
    // Set after newRun, which clears the map. The restore has to overwrite this text with an empty
    // one, so a function that was not called would leave "stale" behind.
    gRestored[23] = "stale";
    // Cleared beforehand so that the 1 below can be put down to this restart.
    DamTD_Area()->RestartFlag = 0;
    ASSERT_EQ(DamJO_ProcessCheckpoints(&warm), 0u);
    EXPECT_EQ(warm, 0);
    EXPECT_EQ(DamTD_Area()->RestartFlag, 1) << "no checkpoint: the queues' pointers are rebuilt";
    EXPECT_EQ(gRestored[23], "");
    // closeMaster has already put the name back, so the handle alone remains to be restored.
    own()->LogHandle = serverLog_;
}

TEST_F(UnitOfWorkTest, TheConsistencyCheckRepairsCountersReportsDamageAndHaltsOnAListCountThatLies) {
    DamJO_RCA *a = area();
    // A counter above the interval is out of range; the check sets it back to the interval and
    // reports the repair by its own code.
    a->CkptCounter = def_->CheckpointInterval + 5;
    EXPECT_EQ(DamJO_Introspect(0), 0x5400001u);
    EXPECT_EQ(a->CkptCounter, def_->CheckpointInterval);
    // The entry just past the end gets id 0 and is then counted in, which makes a registered
    // module without an id. The check reports this but does not repair it.
    a->ModuleInfo[a->ModulesCount].ModuleId = 0;
    ++a->ModulesCount;
    // Both conditions now hold. The returned code is the one for damage, yet the counter is still
    // repaired.
    a->CkptCounter = def_->CheckpointInterval + 1;
    EXPECT_EQ(DamJO_Introspect(0), 0x5200001u) << "damage wins over the repair";
    EXPECT_EQ(a->CkptCounter, def_->CheckpointInterval);
    // Takes the bad entry out again; with the counter already repaired, the next check finds
    // nothing.
    --a->ModulesCount;
    EXPECT_EQ(DamJO_Introspect(0), 0u);
    ASSERT_EQ(DamJO_AddIdToList(130), 0u);
    ASSERT_EQ(DamJO_AddIdToList(131), 0u);
    // Two ids are listed, so a count of 3 disagrees with the chain. The halt happens in the child,
    // and the parent has to restore the 2 itself.
    a->LogNameListCount = 3;
    EXPECT_HALTS(DamJO_Introspect(0), "U2425");
    a->LogNameListCount = 2;
}

// A server killed between making its log and writing the log's restart record leaves a log that opens
// with no restart record; the next server of that id starts on it (the log was never registered).
class ServerStart : public UnitOfWorkTest {
  protected:
    // The flag must be cleared before the base setup runs; otherwise the server's start would
    // already have made the log that the test wants to create itself.
    void SetUp() override {
        startServer_ = false;
        UnitOfWorkTest::SetUp();
    }
};

TEST_F(ServerStart, ALogLeftWithoutARestartRecordStartsAgainEmptyUnderTheNewRun) {
    const std::string name = damjo::serverLogName(101);
    int32_t created = 0;
    DamJO_LogHandle made = nullptr;
    ASSERT_EQ(DamJO_LogOpen(name.c_str(), nullptr, &created, &made), 0u);
    // Proves that no log of this name existed, so the one the server finds is the empty one made
    // here.
    ASSERT_EQ(created, 1);
    ASSERT_EQ(DamJO_LogClose(made), 0u);

    // The server starts on the existing log and must write the restart record that was missing;
    // the run id read back below shows that it did.
    TasLU_InitialiseAS();
    DamJO_TCA *o = own();
    ASSERT_TRUE(o->LogHandle);
    DamJO_RestartRecord restart = {};
    DamJO_ReadRestartRecord(o->LogHandle, o->LogName, &restart);
    EXPECT_EQ(std::string(restart.RunId), std::string(area()->RunId));
    // Writing a record and reading it back by its handle shows that the reused log accepts
    // records, not merely that it opened.
    const DamJO_RecordHandle h = write(KOVA_COMP_LU, Tid{101, 9}, DAMJO_CHAIN_END, "after");
    char back[64];
    uint32_t size = 0, type = 0, module = 0;
    Tid tid = {};
    ASSERT_EQ(DamJO_Read(101, &h, back, sizeof back, &size, &tid, &type, &module), 0u);
    EXPECT_EQ(std::string(back, size), "after");
}

} // namespace
