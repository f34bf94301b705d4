// Tables of the table engine: the checks of a creation, the process slots filled by real processes, the
// searches of an index (generic included), an index that outgrows its segment, and the dump iteration.
#include "com/lu/test/comlu_fixture.h"

#include <thread>

using namespace comlutest;

namespace {

// The tests that need a table build table 1 in a new region, drive it through the engine's calls
// and then read the shared anchor directly to see descriptors, locks, index arrays and segment
// chains. A record put into the table is entered in its indexes, which the searches then use, and
// both records and indexes grow by segments. The slot test instead runs child processes, which
// meet their parent through two shared words: one counts arrivals, the other lets them go. Sizes
// and capacities are checked as exact numbers, so a change to a header or entry layout means
// working them out again.
class ComLUTables : public TableEngineTest {};

// Builds a key of count fields that all have the same place and length. Offsets count from 1, so
// field(1, 16) covers a whole 16-byte record.
ComLU_KeyDefn field(uint32_t offset, uint32_t length, uint32_t count = 1) {
    ComLU_KeyDefn k{};
    k.FieldCount = count;
    // The loop stops at the array size while FieldCount keeps the number asked for, so a key with
    // too many fields can be described without writing past the arrays.
    for (uint32_t f = 0; f < count && f < FAATMN_MAX_FIELDS; ++f) {
        k.Offset[f] = offset;
        k.Length[f] = length;
    }
    return k;
}

// An index descriptor of table 1 in this process.
ComLU_IndexDesc *indexOf(ComLU_Tmab *anchor, uint32_t key) {
    return &anchor->Tables[1]->Index[key];
}

} // namespace

// args: words, application-server id, the word to count its registration in, the word that lets it go.
KOVATEST_CHILD(comlu_register) {
    uint32_t *words = wordsAt(args.at(0));
    const int at = std::stoi(args.at(2)), go = std::stoi(args.at(3));
    // Exit code 10 means the region could not be joined, which keeps it apart from 2, the
    // full-slots answer the parent expects from its last child.
    if (!storetest::joinRegion(std::stoi(args.at(1)))) return 10;
    const uint32_t rc = ComLU_FaaTmnInitialiseTask(nullptr);
    if (rc == FAATMN_NO_FREE_SLOT) return 2;
    KOVATEST_CHILD_CHECK(rc == FAATMN_OK);
    KOVATEST_CHILD_CHECK(ComLU_FaaTmnInitialiseTask(nullptr) == FAATMN_ALREADY_INITIALISED);
    // The count goes up only once the slot is held, and atomically, because 99 processes add to
    // the same word.
    __atomic_fetch_add(&words[at], 1, __ATOMIC_ACQ_REL);
    // The child has to stay alive here: its exit would give the slot back before the parent has
    // seen the slots full.
    KOVATEST_CHILD_CHECK(storetest::awaitWord(&words[go], 1, std::chrono::seconds(60)));
    return 0; // the exit handler gives the slot back
}

TEST_F(ComLUTables, ACreationChecksItsKeysAndTheTableId) {
    ComLU_KeyDefns k{};
    k.KeyCount = 2;
    // The two keys are wrong in different ways: 25 fields in the first, and in the second a field
    // of 2 bytes at 16, which ends at byte 17 of a 16-byte record.
    k.Keys[0] = field(1, 1, 25);
    k.Keys[1] = field(16, 2);
    EXPECT_EQ(ComLU_FaaTmnCreateTable(1, 0, 0, &k), FAATMN_BAD_RECORD_LEN) << "before the keys are looked at";
    EXPECT_EQ(ComLU_FaaTmnCreateTable(1, 16, 0, &k), FAATMN_BAD_KEY_FIELD) << "the last error met";
    // With the keys swapped the field count is the last error, so the code changes although the
    // faults are the same.
    std::swap(k.Keys[0], k.Keys[1]);
    EXPECT_EQ(ComLU_FaaTmnCreateTable(1, 16, 0, &k), FAATMN_BAD_FIELD_COUNT);
    // In order: an offset below 1, an offset past byte 16, a field with no length, and a key with
    // no fields.
    const std::pair<ComLU_KeyDefn, uint32_t> bad[] = {{field(0, 4), FAATMN_BAD_KEY_FIELD},
                                                      {field(17, 1), FAATMN_BAD_KEY_FIELD},
                                                      {field(3, 0), FAATMN_BAD_KEY_FIELD},
                                                      {field(1, 1, 0), FAATMN_BAD_FIELD_COUNT}};
    for (const auto &[key, code] : bad) {
        ComLU_KeyDefns one{};
        one.KeyCount = 1;
        one.Keys[0] = key;
        EXPECT_EQ(ComLU_FaaTmnCreateTable(1, 16, 0, &one), code);
    }
    // Key counts of 0 and 33 are both refused, on either side of the permitted range.
    ComLU_KeyDefns none{};
    EXPECT_EQ(ComLU_FaaTmnCreateTable(1, 16, 0, &none), FAATMN_BAD_KEY_NUMBER);
    none.KeyCount = 33;
    EXPECT_EQ(ComLU_FaaTmnCreateTable(1, 16, 0, &none), FAATMN_BAD_KEY_NUMBER);

    ComLU_KeyDefns whole{};
    whole.KeyCount = 1;
    whole.Keys[0] = field(1, 16);
    // The key definition is valid here, so the refusal is due to the table id alone, and the same
    // definition then creates table 1.
    EXPECT_EQ(ComLU_FaaTmnCreateTable(10, 16, 0, &whole), FAATMN_BAD_TABLE_ID);
    EXPECT_EQ(ComLU_FaaTmnCreateTable(1, 16, 0, &whole), FAATMN_OK);
    EXPECT_EQ(anchor_->Tables[1]->MinRecordLen, 16u) << "a field {1, RecordLen} makes MRL RecordLen";
    EXPECT_EQ(std::string(anchor_->Tables[1]->Records->Name, 12), "RECORDS_0001");
    EXPECT_EQ(std::string(indexOf(anchor_, 0)->Chain->Name, 12), "INDEX___0001");
    EXPECT_EQ(ComLU_FaaTmnCreateTable(1, 16, 0, &whole), FAATMN_TABLE_EXISTS);
    EXPECT_EQ(ComLU_FaaTmnRequestTable(2), FAATMN_BAD_TABLE_ID) << "no such table";
    EXPECT_EQ(ComLU_FaaTmnRequestTable(1), FAATMN_OK);
    EXPECT_EQ(ComLU_FaaTmnRequestTable(1), FAATMN_OK);
    // Two requests by one process nest to depth 2, so two releases are needed before the owner
    // field returns to zero.
    EXPECT_EQ(anchor_->Tables[1]->Lock.Depth, 2u);
    EXPECT_EQ(ComLU_FaaTmnReleaseTable(1), FAATMN_OK);
    EXPECT_EQ(ComLU_FaaTmnReleaseTable(1), FAATMN_OK);
    EXPECT_EQ(anchor_->Tables[1]->Lock.OwnerPid, 0u);
}

TEST_F(ComLUTables, NinetyNineProcessesRegisterBesideTheListenerAndTheNextFindsNoSlot) {
    constexpr int COUNT = 99, ARRIVED = 0, GO = 1;
    std::vector<pid_t> registered;
    // Each child gets its own application-server id, from 2 to 100.
    for (int i = 0; i < COUNT; ++i)
        registered.push_back(
            spawn("comlu_register", {std::to_string(2 + i), std::to_string(ARRIVED), std::to_string(GO)}));
    // Spawning does not wait for registration, so the slots can be examined only after the counter
    // has reached 99.
    ASSERT_TRUE(storetest::awaitWord(word(ARRIVED), COUNT, std::chrono::seconds(120)));
    for (const ComLU_ProcessSlot &s : anchor_->Slots)
        EXPECT_NE(s.Pid, 0u);
    // This child leaves before it reaches the counter or the wait, so it can be finished at once,
    // with the other 99 still holding their slots.
    EXPECT_EQ(finish(spawn("comlu_register", {"200", std::to_string(ARRIVED), std::to_string(GO)})), 2)
        << "the 101st process gets FAATMN_NO_FREE_SLOT";
    EXPECT_EQ(ComLU_FaaTmnInitialiseTask(nullptr), FAATMN_ALREADY_INITIALISED);
    // The word is set after the checks on full slots, since from here on the children exit and
    // free them.
    storetest::setWord(word(GO), 1);
    for (pid_t p : registered)
        EXPECT_EQ(finish(p), 0);
    // The loop starts at 1 because slot 0 stays with the test process itself, which is still
    // registered.
    for (int i = 1; i < COMLU_PROCESS_SLOTS; ++i)
        EXPECT_EQ(anchor_->Slots[i].Pid, 0u) << "slot " << i << " given back at exit";
}

TEST_F(ComLUTables, SearchesFindEqualGreaterAndGenericKeys) {
    makeTable();
    for (const char *k : {"ABC", "AB", "B2"})
        ASSERT_EQ(put(rec(k, std::string("x") + k)), FAATMN_OK);
    // The key buffer is both input and output: a successful get writes the key it found over the
    // search key, and that is what the lambda hands back.
    auto find = [&](const std::string &key, uint32_t gt, std::string *found) {
        std::string buffer = name8(key);
        Rec r{};
        uint32_t len = sizeof r;
        const uint32_t rc = ComLU_FaaTmnGetRecord(1, 0, buffer.data(), &r, &len, FAATMN_MODE_COPY, gt, 0);
        *found = buffer;
        return rc;
    };
    // A generic search finds the longest stored key that begins the search key: ABCD gives ABC,
    // ABX falls back to AB, and B finds nothing because B2 is longer than B. The other types
    // compare whole keys, so AA misses on equal but reaches AB on greater-or-equal.
    const struct {
        const char *key;
        uint32_t gt, rc;
        const char *found;
    } cases[] = {
        {"ABCD", FAATMN_GT_GENERIC, FAATMN_OK, "ABC"},
        {"ABX", FAATMN_GT_GENERIC, FAATMN_OK, "AB"},
        {"ABC", FAATMN_GT_GENERIC, FAATMN_OK, "ABC"},
        {"B", FAATMN_GT_GENERIC, FAATMN_NOT_FOUND, nullptr},
        {"AB", FAATMN_GT_EQUAL, FAATMN_OK, "AB"},
        {"AA", FAATMN_GT_EQUAL, FAATMN_NOT_FOUND, nullptr},
        {"AA", FAATMN_GT_GREATER_EQUAL, FAATMN_OK, "AB"},
        {"AB", FAATMN_GT_GREATER, FAATMN_OK, "ABC"},
        {"B2", FAATMN_GT_GREATER, FAATMN_NOT_FOUND, nullptr},
        {"C", FAATMN_GT_GREATER_EQUAL, FAATMN_NOT_FOUND, nullptr},
    };
    for (const auto &c : cases) {
        std::string found;
        EXPECT_EQ(find(c.key, c.gt, &found), c.rc) << c.key << " " << c.gt;
        // A failed search has no key to compare, so the buffer's content is left unchecked.
        if (c.found != nullptr) {
            EXPECT_EQ(found, name8(c.found)) << c.key << " " << c.gt;
        }
    }
    // Bad arguments, in the order of the checks.
    std::string key = name8("AB");
    Rec r{};
    uint32_t len = sizeof r;
    // Key number, mode and get type are all wrong here, and the key number is reported first; the
    // next two calls put right what was reported and meet the next check.
    EXPECT_EQ(ComLU_FaaTmnGetRecord(1, 32, key.data(), &r, &len, 3, 99, 0), FAATMN_BAD_KEY_NUMBER);
    EXPECT_EQ(ComLU_FaaTmnGetRecord(1, 0, key.data(), &r, &len, 3, 99, 0), FAATMN_BAD_MODE);
    EXPECT_EQ(ComLU_FaaTmnGetRecord(1, 0, key.data(), &r, &len, 1, 4, 0), FAATMN_BAD_GET_TYPE);
    // Key number 2 is within the general range but the table has just keys 0 and 1, so it gets the
    // same code as 32.
    EXPECT_EQ(ComLU_FaaTmnGetRecord(1, 2, key.data(), &r, &len, 1, 1, 0), FAATMN_BAD_KEY_NUMBER);
    EXPECT_EQ(ComLU_FaaTmnGetRecord(3, 0, key.data(), &r, &len, 1, 1, 0), FAATMN_BAD_TABLE_ID);
    // The length is the buffer size on entry and the record's full length on return, so a caller
    // told of truncation learns how much room is needed.
    len = 10;
    EXPECT_EQ(ComLU_FaaTmnGetRecord(1, 0, key.data(), &r, &len, 1, 1, 0), FAATMN_RECORD_TRUNCATED);
    EXPECT_EQ(len, uint32_t(sizeof r));
}

TEST_F(ComLUTables, AnEmptyIndexAnswersNotFoundAtItsArrayBase) {
    makeTable();
    ComLU_TableDesc *t = anchor_->Tables[1];
    const std::string key = name8("X");
    for (uint32_t gt : {FAATMN_GT_EQUAL, FAATMN_GT_GREATER_EQUAL, FAATMN_GT_GREATER, FAATMN_GT_GENERIC}) {
        uint8_t *entry = nullptr;
        EXPECT_EQ(SearchIndex(t, 0, reinterpret_cast<const uint8_t *>(key.data()), gt, &entry),
                  FAATMN_NOT_FOUND);
        // Even on not-found the search sets the entry pointer, here to the start of the array, the
        // place a first key would take.
        EXPECT_EQ(entry, t->Index[0].Array.get());
    }
}

TEST_F(ComLUTables, AFullIndexMovesIntoASegment65536BytesLargerKeepingOrderAndWorkEntries) {
    makeTable();
    ComLU_IndexDesc *index = indexOf(anchor_, 0);
    EXPECT_EQ(index->EntrySize, 12u);
    // 65,492 / 12 gives 5,457 whole entries, and two work entries leave 5,455.
    EXPECT_EQ(index->Capacity, 5455u) << "65,492 bytes of 12-byte entries less the two work entries";
    // Inserted in descending order, so that every insertion moves the whole array.
    char key[16];
    // Numbers 5454 down to 0 make 5,455 records, which fill the index exactly without moving it.
    for (int i = 5454; i >= 0; --i) {
        std::snprintf(key, sizeof key, "K%07d", i);
        ASSERT_EQ(put(rec(key, key + 1)), FAATMN_OK) << i;
    }
    ComLU_SegmentHeader *before = index->Chain;
    EXPECT_EQ(before->Size, 65536u);
    // A marker goes into work entry 1 to show that the move copies the work area; entry 0 would
    // not do, as the store writes its own key there.
    std::memcpy(index->Work[1].get(), "WORKWORK", 8);
    // J sorts before the K keys, so this entry must go in at the front of the array as well as
    // force the larger segment.
    ASSERT_EQ(put(rec("J", "J")), FAATMN_OK);
    EXPECT_NE(index->Chain.get(), before);
    EXPECT_EQ(index->Chain->Size, 131072u);
    // The larger segment has the same 44 bytes of overhead: 131,028 / 12 gives 10,919, less two is
    // 10,917.
    EXPECT_EQ(index->Capacity, 10917u);
    EXPECT_EQ(index->Count, 5456u);
    EXPECT_EQ(std::memcmp(index->Work[1].get(), "WORKWORK", 8), 0);
    EXPECT_EQ(std::memcmp(index->Work[0].get(), name8("J").data(), 8), 0) << "the key of the store";
    // Entries lie 12 bytes apart with the key in the first 8. Strictly less also rules out an
    // entry copied twice by the move.
    for (uint32_t i = 1; i < index->Count; ++i)
        ASSERT_LT(std::memcmp(index->Array.get() + (i - 1) * 12, index->Array.get() + i * 12, 8), 0) << i;
    EXPECT_EQ(std::string(before->Name, 12), "FREE________") << "the old segment was given back";
    // The lowest, a middle and the highest record are fetched through key 1, whose value is the
    // digits after the K.
    for (int i : {0, 2727, 5454}) {
        std::snprintf(key, sizeof key, "K%07d", i);
        std::string k1 = name8(key + 1);
        Rec r{};
        uint32_t len = sizeof r;
        EXPECT_EQ(ComLU_FaaTmnGetRecord(1, 1, k1.data(), &r, &len, FAATMN_MODE_COPY, FAATMN_GT_EQUAL, 0),
                  FAATMN_OK);
        EXPECT_EQ(std::string(r.Key0, 8), name8(key));
    }
}

TEST_F(ComLUTables, TheDumpVisitsRecordsThenTaskDataSegmentsThenEnds) {
    makeTable(40);
    ComLU_TableDesc *t = anchor_->Tables[1];
    // 65,500 / (20 + 32 + 8) records fill a segment: one more appends the second.
    for (int i = 0; i < 1092; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "R%07d", i);
        ASSERT_EQ(put(rec(key, key + 1)), FAATMN_OK);
    }
    // 65,500 / 60 gives 1,091 records to a segment, so the 1,092nd needs a second one; without it
    // the walk below would meet no chain.
    ASSERT_TRUE(t->Records->ChainNext);
    std::vector<ComLU_SegmentHeader *> seen;
    ComLU_SegmentHeader *s = nullptr;
    uint32_t len = 0;
    uint32_t rc;
    // The segment pointer is the cursor: null starts the walk, and each call replaces the segment
    // passed in with the one after it.
    while ((rc = ComLU_FaaTmnDumpTable(1, &s, &len)) == FAATMN_OK) {
        seen.push_back(s);
        EXPECT_EQ(len, s->Size);
    }
    // The end clears both outputs, so the cursor is back at the value that starts a walk.
    EXPECT_EQ(rc, FAATMN_END_OF_TABLE);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(len, 0u);
    // Two record segments and one task-data segment make three; the index segments are not part of
    // the walk.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], t->Records.get());
    EXPECT_EQ(seen[1], t->Records->ChainNext.get());
    EXPECT_EQ(seen[2], t->TaskData.get());
    // A shared word serves as a cursor that is no segment of the table. The length is preset to 7
    // so that clearing it can be told from leaving it alone.
    s = reinterpret_cast<ComLU_SegmentHeader *>(word(0));
    len = 7;
    EXPECT_EQ(ComLU_FaaTmnDumpTable(1, &s, &len), FAATMN_SEGMENT_NOT_FOUND);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(len, 0u);
    len = 7;
    EXPECT_EQ(ComLU_FaaTmnDumpTable(4, &s, &len), FAATMN_BAD_TABLE_ID);
    EXPECT_EQ(len, 0u) << "an empty slot clears the outputs";
    len = 7;
    EXPECT_EQ(ComLU_FaaTmnDumpTable(10, &s, &len), FAATMN_BAD_TABLE_ID);
    EXPECT_EQ(len, 7u) << "a table id of 10 leaves them";
}
