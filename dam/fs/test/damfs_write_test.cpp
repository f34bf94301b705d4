// Writes through the switch operations on files of the private cluster: fixed-format records sent whole,
// cut or zero-padded, variable-format records cut and refused below their fixed part, duplicates and a full
// file with and without a message, the mass-insert state, relative files by record number and entry-
// sequenced files with the relative byte address handed back, also when it has no short form.
#include "damfs_fixture.h"

#include <unistd.h>

#include <string>

namespace {

using damfstest::rcode;
using damfstest::records;
using damfstest::tableOf;
using namespace std::string_literals;

const char *kFixed = R"([["K",10,4],["D",10,4]])";
const char *kPrimary = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])";
// A 2-byte key in a 4-byte fixed part, then up to 10 bytes of varying field: key span 2, record 14.
const char *kVariable = R"([["K",10,2],["A",10,2],["V",12,10]])";

} // namespace

// The tests share one way of writing by key, with mass insert and quiet off unless a test asks for
// them, and a way to make the server refuse inserts.
struct DamFSWrites : damfstest::RecordTest {
    std::string function; // a trigger function of this test's own, dropped at its end
    void TearDown() override {
        // CASCADE also drops the trigger that uses the function. That lets the function go while
        // the file's table still exists, before the base class cleans up.
        if (!function.empty()) jorvtest::sql("DROP FUNCTION IF EXISTS " + function + " CASCADE");
        RecordTest::TearDown();
    }
    uint32_t write(const std::string &rec, uint32_t massInsert = 0, uint32_t quiet = 0) {
        return DamFS_WriteByKey(h, uint32_t(rec.size()), rec.data(), massInsert, quiet);
    }
    // The server answers every insert into the file as a full disk does.
    void fillUp() {
        // The process id keeps test processes that run at the same time on one server from
        // replacing or dropping each other's function.
        function = "public.damfs_full_" + std::to_string(getpid());
        ASSERT_EQ(
            jorvtest::sql("CREATE FUNCTION " + function +
                          "() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'full' "
                          "USING ERRCODE = '53100'; END$$; CREATE TRIGGER damfs_full BEFORE INSERT ON " +
                          tableOf(f) + " FOR EACH ROW EXECUTE FUNCTION " + function + "()"),
            "");
    }
};

TEST_F(DamFSWrites, AFixedRecordIsSentWholeCutOrPaddedAndAShortOneIsRefused) {
    make("WF", 2, kFixed, kPrimary, "PRIMARY", {});
    // Clearing the field first gives the later check its meaning: the refusal of "000" must leave
    // all of these bytes at zero.
    std::memset(r->eib()->EIBRCODE, 0, 6);
    ASSERT_EQ(write("0001abcd"), 0u);
    ASSERT_EQ(write("0002abcd"s + "0123456789"), 0u);
    // The order of the writes matters here. The handle is new and has had only full or over-long
    // records, so no span buffer exists yet; the short record that follows creates it.
    EXPECT_FALSE(h->SpanBuffer) << "a record at least as long as the file's goes from the caller's buffer";
    ASSERT_EQ(write("0003a"), 0u);
    EXPECT_TRUE(h->SpanBuffer) << "a short one is padded in the span buffer";
    // Three bytes do not cover the 4-byte key. This refusal is DAMFS_EINVREQ with no response
    // code, unlike the one for a variable record that has its key but lacks part of its fixed
    // part.
    EXPECT_EQ(write("000"), DAMFS_EINVREQ) << "shorter than the key span";
    EXPECT_EQ(rcode(r->eib()), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(records(f), "0001abcd\n0002abcd\n0003a\\000\\000\\000\n");
    EXPECT_EQ(h->State, DAMFS_STATE_NOTUSED);
}

TEST_F(DamFSWrites, AVariableRecordIsCutToTheLongestAndMustHoldItsFixedPart) {
    make("WV", 2, kVariable, kPrimary, "PRIMARY", {});
    ASSERT_EQ(m->FixedLength, 4u);
    ASSERT_EQ(m->FileInfo.RecordLength, 14);
    std::memset(r->eib()->EIBRCODE, 0, 6);
    // The 17 bytes are cut to 14: "01aa" is the fixed part, "0123456789" fills the varying field
    // and "XYZ" is dropped. The write still returns 0, so the caller is not told of the cut.
    ASSERT_EQ(write("01aa0123456789XYZ"), 0u);
    ASSERT_EQ(write("02bb"), 0u) << "an empty varying field";
    // Three bytes hold the 2-byte key, so the key span is satisfied, but the fixed part needs 4.
    // This refusal does set a response code.
    EXPECT_EQ(write("03c"), DAMFS_EILLOGIC);
    EXPECT_EQ(rcode(r->eib()), (std::vector<uint8_t>{0x01, 0x23, 0x90, 0x09}));
    EXPECT_EQ(records(f), "01aa0123456789\n02bb\n");
}

TEST_F(DamFSWrites, ADuplicateIsToldWithoutAMessageAndAFullFileWithOneUnlessAskedToBeQuiet) {
    make("WD", 2, kFixed, kPrimary, "PRIMARY", {"0001abcd"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(write("0001wxyz"), DAMFS_EDUPREC);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The duplicate has to be tried before this. A BEFORE INSERT trigger runs ahead of the unique
    // check, so from here on a duplicate would also be answered as a full file.
    fillUp();
    // Key 0002 is new, so the trigger is the only cause of failure. quiet changes whether the
    // message is written, not the result.
    for (const uint32_t quiet : {0u, 1u}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(write("0002abcd", 0, quiet), DAMFS_ENOSPACE) << quiet;
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_EQ(damfstest::occurrences(console, "QMV025027E"), quiet == 0 ? 1u : 0u) << console;
    }
    // Neither a duplicate nor a full file marks the handle for a refresh, so it can be used again
    // without being reopened.
    EXPECT_EQ(h->RefreshReason, DAMFS_REFRESH_NONE);
    EXPECT_EQ(records(f), "0001abcd\n");
}

TEST_F(DamFSWrites, MassInsertWritesKeepTheStateUntilReleasedAndNeedAHandleNotInUse) {
    make("WM", 2, kFixed, kPrimary, "PRIMARY", {"0001abcd"});
    // The state changes only with a write that succeeds. The first mass insert fails on the
    // duplicate and leaves DAMFS_STATE_NOTUSED, the next one moves to DAMFS_STATE_MASSINSERT, and
    // the third is accepted in that state.
    EXPECT_EQ(write("0001abcd", 1), DAMFS_EDUPREC);
    EXPECT_EQ(h->State, DAMFS_STATE_NOTUSED) << "a failure leaves the state";
    ASSERT_EQ(write("0002abcd", 1), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_MASSINSERT);
    ASSERT_EQ(write("0003abcd", 1), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_MASSINSERT);
    EXPECT_EQ(DamFS_ReleaseMassInsert(h), 0u);
    // The state is set by hand and no record is really held. That is enough to show that a plain
    // write neither requires DAMFS_STATE_NOTUSED nor alters the state it finds.
    h->State = DAMFS_STATE_READUPDATE;
    ASSERT_EQ(write("0004abcd"), 0u) << "a plain write beside a record held for update";
    EXPECT_EQ(h->State, DAMFS_STATE_READUPDATE);
    for (const uint32_t s : {DAMFS_STATE_READUPDATE, DAMFS_STATE_FREE}) {
        h->State = s;
        EXPECT_TRUE(kovatest::abends([&] { write("0005abcd", 1); })) << s;
    }
    // The state is put back first, so that the abend below can come only from writing by record
    // number to a key-sequenced file.
    h->State = DAMFS_STATE_NOTUSED;
    EXPECT_TRUE(kovatest::abends([&] { DamFS_WriteByRRN(h, 8, "0005abcd", 0, 5); })) << "not relative";
    EXPECT_EQ(records(f), "0001abcd\n0002abcd\n0003abcd\n0004abcd\n");
}

TEST_F(DamFSWrites, ARelativeRecordGoesToItsNumberWhichMustBePositiveAndWithinTheLimit) {
    // The final 10 is the highest record number the file takes, which the write to 11 further down
    // goes past.
    make("WR", 1, R"([["N",2,4],["D",10,4]])", R"([{"name":"PRIMARY","unique":true,"keys":[["N",0]]}])",
         "PRIMARY", {}, 3, 10);
    const auto put = [&](const std::string &rec, int32_t rrn) {
        return DamFS_WriteByRRN(h, uint32_t(rec.size()), rec.data(), 0, rrn);
    };
    ASSERT_EQ(put("2222", 2), 0u);
    ASSERT_EQ(put("7", 7), 0u) << "padded";
    char buf[4];
    uint32_t length = 0;
    ASSERT_EQ(DamFS_ReadByRRN(h, 7, JORV_NOLOCK, 4, buf, &length), 0u);
    // The s suffix keeps the three NUL bytes in the expected text. Without it the string would end
    // after "7" and never match the 4 bytes read.
    EXPECT_EQ(damfstest::text(buf, 4), "7\0\0\0"s);
    for (const int32_t rrn : {0, -5}) {
        // Cleared on each round, so that the code left by number 0 cannot make the check for -5
        // pass.
        std::memset(r->eib()->EIBRCODE, 0, 6);
        EXPECT_EQ(put("0000", rrn), DAMFS_EILLOGIC) << rrn;
        EXPECT_EQ(rcode(r->eib()), (std::vector<uint8_t>{0x01, 0x23, 0x90, 0x01})) << rrn;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(put("2bis", 2), DAMFS_EDUPREC) << "a number in use";
    EXPECT_EQ(put("1111", 11), DAMFS_EILLOGIC) << "beyond the file's limit";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Reading number 2 back shows that the refused "2bis" did not replace the record already
    // there.
    ASSERT_EQ(DamFS_ReadByRRN(h, 2, JORV_NOLOCK, 4, buf, &length), 0u);
    EXPECT_EQ(damfstest::text(buf, 4), "2222");
}

TEST_F(DamFSWrites, AnEntrySequencedWriteHandsBackItsAddressAndTakesARecordWithoutOneBack) {
    make("WE", 0, R"([["D",10,4]])", R"([{"name":"PRIMARY","unique":true,"keys":[]}])", "PRIMARY", {});
    uint32_t rba = 0;
    ASSERT_EQ(DamFS_WriteByRBA(h, 4, "rec1", 0, &rba), 0u);
    char buf[4];
    uint32_t length = 0;
    ASSERT_EQ(DamFS_ReadByRBA(h, rba, JORV_NOLOCK, 4, buf, &length), 0u);
    EXPECT_EQ(damfstest::text(buf, 4), "rec1");
    // The next record's sequence number has no short form: a file that is not recoverable loses it again.
    ASSERT_NE(jorvtest::sql("SELECT setval('" + tableOf(f) + "_rid', 4294967296)"), "");
    // A recognisable value shows that the caller's cell is left alone when the write fails.
    uint32_t cell = 12345;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DamFS_WriteByRBA(h, 4, "rec2", 0, &cell), DAMFS_ENOSPACE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(cell, 12345u);
    EXPECT_EQ(records(f), "rec1\n");
}

TEST_F(DamFSWrites, ARecoverableEntrySequencedRecordWithoutAnAddressEndsTheTask) {
    // The last 0 makes this file recoverable. The same overflow as in the test before then gives
    // QMV_ABEND and one console message, where the other file gave DAMFS_ENOSPACE and none.
    make("WA", 0, R"([["D",10,4]])", R"([{"name":"PRIMARY","unique":true,"keys":[]}])", "PRIMARY", {}, 0, -1,
         0);
    // The sequence is moved before anything is written, so the very first record already has a
    // number too large for its cell.
    ASSERT_NE(jorvtest::sql("SELECT setval('" + tableOf(f) + "_rid', 4294967296)"), "");
    uint32_t cell = 12345;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DamFS_WriteByRBA(h, 4, "rec1", 0, &cell), QMV_ABEND);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(damfstest::occurrences(console, "QMV025098E"), 1u) << console;
    EXPECT_EQ(cell, 12345u);
}
