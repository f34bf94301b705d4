// Trace records as they reach the ring: the header byte by byte, the data layouts and their limits, padding,
// nesting depth, the ring's wrap, the InfTR error record, routing by class, and a thread's end of trace.
#include "inf/tr/test/inftr_file_fixture.h"

#include "pin/ca/pinca.h"
#include "sup/os/supos_sysinfo.h"

#include <ctime>
#include <thread>
#include <unistd.h>

namespace {

using namespace tracetest;

// Fixture of the record tests: each test makes records through the trace calls and then checks
// what ringRecords() finds in the ring.
class TraceRecord : public TraceTest {
  protected:
    // The level is set after the base fixture's own set-up, so the base cannot override it. Level
    // 5 on kComponent lets through the entries, exits, events, mid and hex records that the tests
    // below count. With a lower level some of those counts could fall short.
    void SetUp() override {
        TraceTest::SetUp();
        setLevel(kComponent, 5);
    }
};

void entry(const char *name, const std::string &args) {
    // The argument text goes through "%s", so a percent sign in it stays plain text.
    // InfTR_EntryArgs builds the entry's data and InfTR_TraceFnEntry turns its result into the
    // record.
    InfTR_TraceFnEntry(kComponent, name, INFTR_CLASS_ENTRY, InfTR_EntryArgs("%s", args.c_str()));
}

TEST_F(TraceRecord, HeadersCarryTheirFieldsAtTheirOffsets) {
    // The transaction id is four bytes with no ending zero, so it is set and later compared by
    // length.
    std::memcpy(InfTR_CachePtr->TranId, "AB12", 4);
    uint32_t before = 0, nanos = 0;
    // Taken before the first record, so it is a lower bound for the seconds field of all three.
    SupOS_ClockTimeNs(&before, &nanos);
    entry("fn", "(x)");
    InfTR_TraceErrorExit(kComponent, "fn", 0x1D200033u, 7);
    InfTR_TraceEvent(kComponent, 42, 3, "abc");
    const std::vector<Record> records = ringRecords();
    ASSERT_EQ(records.size(), 3u);
    struct Expect {
        // The length here is the data length after padding, without the 56-byte header. The event
        // has a 4-byte id and 3 bytes of data: 7, padded to 8.
        uint16_t length, depth, format;
        uint32_t cls;
    } const expects[] = {
        {40, 1, 1413, INFTR_CLASS_ENTRY},      // 34 + 3 padded to 40
        {40, 1, 1414, INFTR_CLASS_ERROR_EXIT}, // the exit is written at the depth of its entry
        {8, 0, 1409, INFTR_CLASS_EVENT},
    };
    // The header is read by fixed offsets instead of through the struct, so a moved or resized
    // field fails here even if struct and writer change together. The last field, the class word
    // at 52, brings the header to 56 bytes.
    for (size_t i = 0; i < records.size(); ++i) {
        const std::vector<uint8_t> &b = records[i].bytes;
        const Expect &e = expects[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4),
                  (std::vector<uint8_t>{0x06, 0x0A, 0x19, 0x68}));
        EXPECT_EQ(word(b, 4), 0u);
        EXPECT_EQ(word(b, 8), uint32_t(getpid()));
        EXPECT_EQ(word(b, 12), drav_ThreadSelf());
        EXPECT_EQ(text(b, 16, 4), "AB12");
        EXPECT_EQ(half(b, 20), e.length);
        EXPECT_EQ(half(b, 22), kComponent);
        EXPECT_EQ(half(b, 24), e.depth);
        EXPECT_EQ(half(b, 26), e.format);
        EXPECT_GE(word(b, 28), before);
        // Only a window can be checked for the time; 60 seconds leaves room for a slow run.
        EXPECT_LE(word(b, 28), before + 60);
        EXPECT_LT(word(b, 32), 1000000000u);
        // The C library's long timezone and int daylight are compared as signed 32-bit values,
        // since a zone east of Greenwich makes timezone negative.
        EXPECT_EQ(int32_t(word(b, 36)), int32_t(timezone));
        EXPECT_EQ(int32_t(word(b, 40)), int32_t(daylight));
        // The 64-bit counter is stored as two words with the high half first, at 44, and the low
        // half at 48.
        EXPECT_NE(uint64_t(word(b, 44)) << 32 | word(b, 48), 0u);
        EXPECT_EQ(word(b, 52), e.cls);
    }
    // The high-resolution counter never goes back.
    EXPECT_LE(uint64_t(word(records[0].bytes, 44)) << 32 | word(records[0].bytes, 48),
              uint64_t(word(records[2].bytes, 44)) << 32 | word(records[2].bytes, 48));
    // Entry data: size byte, name, length byte, text and its zero, then the padding's zero bytes.
    const std::vector<uint8_t> &d = records[0].data;
    // The size byte gives the name field's 31 bytes, at 1 to 31. The text's length byte therefore
    // is at 32 and the text at 33, which makes 34 bytes beside the text's characters: 1 + 31 + 1 +
    // the ending zero.
    EXPECT_EQ(d[0], 31);
    EXPECT_EQ(text(d, 1, 3), std::string("fn\0", 3));
    EXPECT_EQ(d[32], 3);
    EXPECT_EQ(text(d, 33, 4), std::string("(x)\0", 4));
    EXPECT_EQ(text(d, 37, 3), std::string(3, '\0'));
    // Error exit: exit word, size byte, name, the code's low 21 bits.
    EXPECT_EQ(word(records[1].data, 0), 7u);
    EXPECT_EQ(records[1].data[4], 31);
    // The name field ends at 35, so the code is at 36. 0x1D200033 has bit 21 set, just above the
    // kept bits: 0x1D200033 & 0x1FFFFF = 0x33, so a mask one bit too wide would give 0x200033.
    EXPECT_EQ(word(records[1].data, 36), 0x33u);
    EXPECT_EQ(word(records[2].data, 0), 42u);
    EXPECT_EQ(text(records[2].data, 4, 4), std::string("abc\0", 4));
}

// A traced function's entry with its argument text, as the entry hook makes it; the function then goes on.
size_t tracedLength(const std::string &text) {
    // The format adds its own parentheses, so the text to be stored is two characters longer than
    // the argument.
    InfTR_TraceFnEntry(kComponent, "tracedLength", INFTR_CLASS_ENTRY, InfTR_EntryArgs("(%s)", text.c_str()));
    return text.size();
}

TEST_F(TraceRecord, ArgumentTextUpTo4006CharactersIsKeptAndLongerIsCutWithAMark) {
    // 34 + 4006 = 4040 bytes, already a multiple of 4: the longest text that fits without a cut.
    entry("fn", std::string(4006, 'a'));
    std::vector<Record> records = ringRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].header.DataLength, INFTR_MAXSIZE_DATA);
    // The length byte holds the length modulo 256, here 4006 - 15 * 256 = 166, so a reader cannot
    // take a long text's length from it alone.
    EXPECT_EQ(records[0].data[32], 4006 % 256);
    EXPECT_EQ(records[0].data[33 + 4006], 0);
    EXPECT_EQ(text(records[0].data, 33 + 3998, 8), std::string(8, 'a'));

    // 4007 is one above the limit, and 100000 is far beyond the size of a record.
    for (const size_t length : {size_t(4007), size_t(100000)}) {
        SCOPED_TRACE(length);
        resetRing();
        size_t seen = 0;
        // The argument has exactly the given length: one "(", length - 2 letters and one ")". With
        // the format's parentheses 4009 or 100002 characters reach the entry builder, which must
        // cut them and not abend.
        EXPECT_FALSE(abends([&] { seen = tracedLength("(" + std::string(length - 2, 'a') + ")"); }));
        EXPECT_EQ(seen, length); // the call went on with its whole argument
        records = ringRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].header.DataLength, INFTR_MAXSIZE_DATA);
        EXPECT_EQ(records[0].data[32], 4006 % 256);
        // The first "(" comes from the format and the second from the argument.
        EXPECT_EQ(text(records[0].data, 33, 2), "((");
        // The mark takes the place of the last 8 of the 4006 characters: 3998 characters of text,
        // then "...[cut]", then the ending zero at 33 + 4006.
        EXPECT_EQ(text(records[0].data, 33 + 3998, 9), std::string("...[cut]\0", 9));
    }
}

TEST_F(TraceRecord, ArgumentTextOf300CharactersHasLengthByte44AndDataLength334) {
    entry("fn", std::string(300, 'b'));
    const std::vector<Record> records = ringRecords();
    ASSERT_EQ(records.size(), 1u);
    // 300 - 256 = 44.
    EXPECT_EQ(records[0].data[32], 44);
    EXPECT_EQ(records[0].data[333], 0);            // 34 + 300 bytes are the record's own
    EXPECT_EQ(records[0].header.DataLength, 336u); // then padded to a multiple of 4
    EXPECT_EQ(text(records[0].data, 334, 2), std::string(2, '\0'));
}

TEST_F(TraceRecord, NamesAreCutTo30CharactersInEntriesAnd31InExits) {
    const std::string name(40, 'n');
    entry(name.c_str(), "(void)");
    InfTR_TraceVoidExit(kComponent, name.c_str(), 1);
    const std::vector<Record> records = ringRecords();
    ASSERT_EQ(records.size(), 2u);
    // An entry's name field keeps its last byte for a zero, so 30 characters fit.
    EXPECT_EQ(text(records[0].data, 1, 31), std::string(30, 'n') + '\0');
    // An exit's name follows the kind word and the size byte, at 5 to 35, and may fill all 31
    // bytes. A reader must not count on an ending zero there.
    EXPECT_EQ(text(records[1].data, 5, 31), std::string(31, 'n'));
    EXPECT_EQ(word(records[1].data, 0), 1u); // the kind word
    EXPECT_EQ(records[1].header.DataLength, 36u);
}

TEST_F(TraceRecord, TypedExitsKeepAtMostFourValueBytes) {
    const uint64_t wide = 0x1122334455667788ull;
    const uint16_t narrow = 0xBEEF;
    // A typed exit has the kind word at 0, the name field at 4 to 35, the value's size at 36 and a
    // four-byte value slot at 40, so its data is 44 bytes long.
    InfTR_TraceTypedExit(kComponent, "f", sizeof wide, &wide, 5);
    InfTR_TraceTypedExit(kComponent, "f", sizeof narrow, &narrow, 2);
    const std::vector<Record> records = ringRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(word(records[0].data, 0), 5u);
    // The size word tells the bytes kept, 4, not the 8 that were passed.
    EXPECT_EQ(word(records[0].data, 36), 4u);
    // The first four bytes in memory are kept, which on a little-endian machine are the low half
    // of the value.
    EXPECT_EQ(word(records[0].data, 40), 0x55667788u);
    EXPECT_EQ(records[0].header.DataLength, 44u);
    EXPECT_EQ(word(records[1].data, 36), 2u);
    // Two bytes are copied and the other two of the slot must be zero.
    EXPECT_EQ(word(records[1].data, 40), 0xBEEFu); // and no bytes of the record before
}

TEST_F(TraceRecord, EventDataIsCutTo4032Bytes) {
    std::vector<uint8_t> data(5000);
    // The factor 7 makes neighbouring bytes differ, so data copied from a shifted position would
    // not compare equal.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    InfTR_TraceEvent(kComponent, 9, uint32_t(data.size()), data.data());
    const std::vector<Record> records = ringRecords();
    ASSERT_EQ(records.size(), 1u);
    // 4 bytes of event id and 4032 of data; 4036 is a multiple of 4, so nothing is padded.
    EXPECT_EQ(records[0].header.DataLength, 4036u);
    EXPECT_EQ(std::vector<uint8_t>(records[0].data.begin() + 4, records[0].data.end()),
              std::vector<uint8_t>(data.begin(), data.begin() + 4032));
}

TEST_F(TraceRecord, DepthCountsEntriesAndExitsAndNeverGoesBelowZero) {
    auto depths = [] {
        std::vector<uint16_t> d;
        for (const Record &r : ringRecords())
            d.push_back(r.header.Depth);
        return d;
    };
    InfTR_TraceEvent(kComponent, 1, 0, nullptr);
    entry("outer", "()");
    entry("inner", "()");
    InfTR_TraceVoidExit(kComponent, "inner", 0);
    InfTR_TraceVoidExit(kComponent, "outer", 0);
    InfTR_TraceVoidExit(kComponent, "unmatched", 0);
    InfTR_TraceEvent(kComponent, 2, 0, nullptr);
    // An entry raises the depth before its record is written and an exit lowers it afterwards, so
    // both show the same depth: 1 for outer, 2 for inner. The unmatched exit finds 0 and leaves it
    // at 0, where a plain decrement of the unsigned field would wrap.
    EXPECT_EQ(depths(), (std::vector<uint16_t>{0, 1, 2, 2, 1, 0, 0}));
}

TEST_F(TraceRecord, RecordsWrapByteWiseAtTheRingsEnd) {
    InfTR_RingBuffer &ring = InfTR_CachePtr->Ring;
    uint8_t *bytes = InfTR_RingBytes(&ring);
    const uint32_t value = 0xA5A5A5A5;
    // A typed exit is 56 + 44 = 100 bytes.
    ring.WriteOffset = ring.Size - 40;
    // WriteOffset and SpaceToEnd describe the same position and must be set together: their sum is
    // the ring's size at every check below.
    ring.SpaceToEnd = 40;
    InfTR_TraceTypedExit(kComponent, "wrap", 4, &value, 0);
    // 40 bytes go to the ring's end and the other 60 to its start.
    EXPECT_EQ(ring.WriteOffset, 60u);
    EXPECT_EQ(ring.SpaceToEnd, ring.Size - 60);
    std::vector<uint8_t> joined(bytes + ring.Size - 40, bytes + ring.Size);
    joined.insert(joined.end(), bytes, bytes + 60);
    EXPECT_EQ(word(joined, 0), uint32_t(INFTR_RECORD_MAGIC));
    // The value is at 40 in the data, behind the 56-byte header, and so lies in the part written
    // after the wrap.
    EXPECT_EQ(word(joined, 56 + 40), value);

    // Exactly to the end: the next record starts at 0.
    ring.WriteOffset = ring.Size - 100;
    ring.SpaceToEnd = 100;
    InfTR_TraceTypedExit(kComponent, "fill", 4, &value, 0);
    // A record that ends exactly at the ring's end leaves the offset at Size. It goes back to the
    // start when the next record is written, so an offset equal to Size is a valid state.
    EXPECT_EQ(ring.WriteOffset, ring.Size);
    EXPECT_EQ(ring.SpaceToEnd, 0u);
    InfTR_TraceTypedExit(kComponent, "next", 4, &value, 0);
    EXPECT_EQ(ring.WriteOffset, 100u);
    EXPECT_EQ(ring.SpaceToEnd, ring.Size - 100);
    EXPECT_EQ(word(std::vector<uint8_t>(bytes, bytes + 4), 0), uint32_t(INFTR_RECORD_MAGIC));
}

TEST_F(TraceRecord, ThreadsTracingAtOnceLeaveWholeRecordsInTheRing) {
    constexpr uint32_t kThreads = 4, kEach = 200;
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (uint32_t i = 0; i < kEach; ++i) {
                const uint32_t data[2] = {t, i};
                // 56 bytes of header, 4 of event id and 8 of data make 68 bytes; the 800 records
                // take 54400 bytes. The ring must hold them all at once for the count below, so
                // mind its size before raising the constants.
                InfTR_TraceEvent(kComponent, 100 + t, sizeof data, data);
            }
            InfTR_ThreadExit(kComponent, "worker", 0);
        });
    }
    for (std::thread &th : threads)
        th.join();
    const std::vector<Record> records = ringRecords();
    // The count has no place for exit records of InfTR_ThreadExit, whose component is not given a
    // level here.
    ASSERT_EQ(records.size(), kThreads * kEach);
    std::vector<uint32_t> next(kThreads, 0);
    for (const Record &r : records) {
        const uint32_t t = word(r.data, 4);
        // Checked with ASSERT because t is used as an index next; a torn record could hold any
        // number.
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(word(r.data, 0), 100 + t);
        // The threads' records may be mixed in any order, so the sequence is checked for each
        // thread by itself.
        EXPECT_EQ(word(r.data, 8), next[t]++); // each thread's records in its order
        EXPECT_EQ(r.header.Magic, uint32_t(INFTR_RECORD_MAGIC));
    }
}

TEST_F(TraceRecord, AMissingEntryRecordBecomesABareInfTRErrorRecord) {
    // A null entry record stands for one that could not be built. The call must still leave a
    // record, with no class, component or data but with the process id filled in.
    InfTR_TraceFnEntry(kComponent, "fn", INFTR_CLASS_ENTRY, nullptr);
    const std::vector<Record> records = ringRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].header.Magic, uint32_t(INFTR_RECORD_MAGIC));
    EXPECT_EQ(records[0].header.Class, 0u);
    EXPECT_EQ(records[0].header.Component, 0u);
    EXPECT_EQ(records[0].header.DataLength, 0u);
    EXPECT_EQ(records[0].header.FormatId, 1409u);
    EXPECT_EQ(records[0].header.ProcessId, uint32_t(getpid()));
}

TEST_F(TraceRecord, LibraryBuildersLayOutTheirData) {
    InfTR_TraceError(kComponent, 0x0C409029u, 903);
    InfTR_TraceException(kComponent, 0x11, 2, "xy");
    InfTR_TraceMid(kComponent, "mid", 0x22, InfTR_MidArgs("n=%d", 12));
    std::vector<uint8_t> hex(5000);
    for (size_t i = 0; i < hex.size(); ++i)
        hex[i] = uint8_t(i);
    InfTR_TraceHex(kComponent, "hex", 0x33, hex.data(), uint32_t(hex.size()), 9);
    const std::vector<Record> records = ringRecords();
    // One error, one exception and one mid record, then three for the hex data: 5000 = 2048 + 2048
    // + 904.
    ASSERT_EQ(records.size(), 6u);

    EXPECT_EQ(records[0].header.FormatId, 1415u);
    // The error code is stored with its most significant byte first, but 903 (0x387) with its
    // least significant byte first.
    EXPECT_EQ(records[0].data, (std::vector<uint8_t>{0x0C, 0x40, 0x90, 0x29, 0x87, 0x03, 0, 0}));
    // 4 bytes of exception code and 2 of text, padded from 6 to 8.
    EXPECT_EQ(records[1].header.DataLength, 8u);
    EXPECT_EQ(text(records[1].data, 0, 6), std::string("\x11\0\0\0xy", 6));

    const std::vector<uint8_t> &mid = records[2].data;
    EXPECT_EQ(word(mid, 0), 0x22u);
    EXPECT_EQ(text(mid, 5, 4), std::string("mid\0", 4));
    // Mid text has a two-byte length, unlike the single byte of an entry, so the text starts at
    // 38.
    EXPECT_EQ(half(mid, 36), 4u);
    EXPECT_EQ(text(mid, 38, 5), std::string("n=12\0", 5));
    EXPECT_EQ(records[2].header.DataLength, 44u); // 40 + 4

    const uint32_t chunks[] = {2048, 2048, 904};
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> &d = records[3 + i].data;
        SCOPED_TRACE(i);
        EXPECT_EQ(records[3 + i].header.Class, INFTR_CLASS_HEX);
        EXPECT_EQ(half(d, 36), 1u);
        // The word holds the low 32 bits of the data's address. It is the same in all three
        // records; the word at 44 tells where the piece starts: 0, 2048 or 4096.
        EXPECT_EQ(word(d, 40), uint32_t(reinterpret_cast<uintptr_t>(hex.data())));
        EXPECT_EQ(word(d, 44), uint32_t(2048 * i));
        EXPECT_EQ(half(d, 48), chunks[i]);
        // 50 bytes before the piece and one after it, rounded up to a multiple of 4: 51 + 2048 =
        // 2099 gives 2100, and 51 + 904 = 955 gives 956.
        EXPECT_EQ(records[3 + i].header.DataLength, (51 + chunks[i] + 3) / 4 * 4);
        EXPECT_EQ(std::vector<uint8_t>(d.begin() + 50, d.begin() + 50 + chunks[i]),
                  std::vector<uint8_t>(hex.begin() + 2048 * i, hex.begin() + 2048 * i + chunks[i]));
    }
    // Overlong mid text is not cut as entry text is: 4001 characters abend.
    EXPECT_TRUE(abends([] { InfTR_MidArgs("%s", std::string(4001, 'm').c_str()); }));
}

TEST_F(TraceRecord, UserAndCommandRecordsFollowTheUserAndSystemFlags) {
    PincaOptions enter = {};
    // Longer than the 8 bytes that a user record takes from it, to show that "+more" is left out.
    static char from[] = "FROMDATA+more";
    enter.OpMask = PINCA_ENTER_TRACEID | PINCA_ENTER_FROM | PINCA_ENTER_RESOURCE;
    enter.Values.TRACEID.Half = 150;
    enter.Values.FROM.Ptr = from;
    std::memcpy(enter.Values.RESOURCE.Str, "RESOURCE", 8);
    // The user file goes to a directory of the test's own, whatever earlier tests left in the state.
    TempDir dir;
    InfTR_MasterTraceArea &m = master();
    std::snprintf(m.TraceDirectoryUser, sizeof m.TraceDirectoryUser, "%s", dir.path().c_str());
    resetUserFile(InfTR_CachePtr->PublicUserFile);
    InfTR_CachePtr->UserFileInUse = 0;

    InfTR_TraceUser(&enter); // user trace off: nothing
    InfTR_TraceExecEntry(4, "LINK");
    // The single record also shows that the user call before it wrote nothing to the ring.
    ASSERT_EQ(ringRecords().size(), 1u); // the command record goes to the ring with system trace on
    resetRing();

    master().TraceFlagSystem = 0;
    InfTR_TraceExecExit(4, "LINK"); // user flags off, system off: nowhere
    master().TraceFlagUser = 1;
    // The user flag is kept in the master area for the region and in the process's own area; the
    // test turns both on.
    InfTR_CachePtr->UserTraceFlag = 1;
    InfTR_TraceUser(&enter); // to the user file only
    // Covers both calls since the ring was reset: the command exit and the user record.
    EXPECT_TRUE(ringRecords().empty());

    master().TraceFlagSystem = 1;
    InfTR_TraceUser(&enter);
    const std::vector<Record> records = ringRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].header.Class, INFTR_CLASS_USER);
    EXPECT_EQ(records[0].header.FormatId, 1412u);
    // The halfword trace id is widened to a word, then come 8 bytes of FROM data and 8 of the
    // resource name.
    EXPECT_EQ(word(records[0].data, 0), 150u);
    EXPECT_EQ(text(records[0].data, 4, 16), "FROMDATARESOURCE");
    // The master area and the process's area outlive the test, so the user file and its directory
    // are reset before dir goes out of scope.
    resetUserFile(InfTR_CachePtr->PublicUserFile);
    InfTR_CachePtr->UserFileInUse = 0;
    m.TraceDirectoryUser[0] = 0;
}

// The void exit of InfTR_ThreadExit is written when component 49 selects void exits.
TEST_F(TraceRecord, AfterThreadExitAThreadMakesNoRecordNotEvenAnInfTRErrorRecord) {
    setLevel(KOVA_COMP_TR, 4);
    // Runs the end of trace both on a thread that has already traced and on one whose first trace
    // call is the end itself.
    for (bool tracedBefore : {true, false}) {
        resetRing();
        // A thread of its own is needed: the end of trace holds for the rest of the thread's life,
        // so on the test's thread it would silence the tests that follow.
        std::thread([tracedBefore] {
            if (tracedBefore) InfTR_TraceEvent(kComponent, 1, 0, nullptr);
            InfTR_ThreadExit(kComponent, "body", 1);
            entry("late", "()");
            InfTR_TraceEvent(kComponent, 2, 0, nullptr);
            InfTR_TraceInfTRError(kComponent, INFTR_CLASS_EVENT);
            InfTR_ThreadExit(kComponent, "again", 1); // a second end is harmless
        }).join();
        const std::vector<Record> records = ringRecords();
        // The event, if one was made, and the exit of "body". None of the four calls after the
        // first end may add to this.
        ASSERT_EQ(records.size(), tracedBefore ? 2u : 1u) << tracedBefore;
        EXPECT_EQ(records.back().header.Class, INFTR_CLASS_VOID_EXIT);
        EXPECT_EQ(text(records.back().data, 5, 5), std::string("body\0", 5));
    }
}

} // namespace
