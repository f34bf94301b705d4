// Record operations on the private cluster: writes of each organisation with their padding, cuts and
// refusals, mass insert as a handle state, the RBA retry and its end, rewrite and delete of the handle's own
// held row, deletes by key, record number, prefix and range, and the two ends of a read for update.
#include "damdb_fixture.h"

using namespace damdbtest;

namespace {

// rows() and execInBranch() work inside the branch, so they see and change what is not yet
// committed. sql() uses another session: its rows are committed and visible to other servers, and
// it does not see the branch's own changes.
struct DamDBRecord : FileTest {
    // The rows of t inside the branch, each column in hexadecimal, ordered by the first column.
    std::string rows(const std::string &t, const std::string &columns) {
        return inBranch("SELECT string_agg(" + columns + ", ',' ORDER BY 1) FROM (SELECT * FROM kova." + t +
                        " ORDER BY 1) x");
    }
    void execInBranch(const std::string &text) {
        sqlrttest::Sql s;
        EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, text.c_str()), 0) << s.message();
    }
};

// The length is passed because records contain zero bytes, at which a string built from the
// pointer alone would stop.
std::string bytes(const char *s, size_t n) {
    return std::string(s, n);
}

} // namespace

// A record shorter than the full length is padded with zeros and a longer one is cut. Refused are
// a record that does not reach the end of its key or of the fixed part before a long column, a
// number out of range, and a key or number already taken.
TEST_F(DamDBRecord, WritesPadCutAndNumberTheirRowsAndRefuseWhatTheyCannotHold) {
    const std::string k = table("WK", {"K RAW 4", "D RAW 6"}, {"K"});
    const std::string rr = table("WR", {"RRNUMBER RAW 4", "D RAW 6"}, {"RRNUMBER"});
    const std::string v = table("WV", {"K RAW 4", "D RAW 4", "L LONG RAW 40000"}, {"K"});
    const std::string e = table("WE", {"RBA RAW 4", "D RAW 2"}, {"RBA"});
    const std::string hexKD = "encode(k,'hex')||':'||encode(d,'hex')";

    DamFS_Handle *hk = handle(k);
    EIB *eib = r->eib();
    EXPECT_EQ(DamDB_WriteByKey(hk, 3, "\1\2\3", 0, 0), DAMFS_EINVREQ) << "shorter than the key";
    EXPECT_EQ(DamDB_WriteByKey(hk, 4, "\0\0\0\1", 0, 0), 0u);
    // Twelve bytes for a record of 4 + 6: the row keeps abcdef, and gh is dropped without an
    // error.
    EXPECT_EQ(DamDB_WriteByKey(hk, 12, "\0\0\0\2abcdefgh", 0, 0), 0u);
    const uint64_t sent = SqlRt_StatementsSent();
    // The refused duplicate leaves the branch usable: the rows() call below and the later writes
    // run in the same unit of work.
    EXPECT_EQ(DamDB_WriteByKey(hk, 10, "\0\0\0\1zzzzzz", 0, 0), DAMFS_EDUPREC);
    EXPECT_EQ(SqlRt_StatementsSent() - sent, 1u) << "a cached insert is one statement";
    EXPECT_EQ(rows(k, hexKD), "00000001:000000000000,00000002:616263646566")
        << "padded with zeros to the full length, cut after it";
    EXPECT_EQ(hk->State, DAMFS_STATE_NOTUSED);

    DamFS_Handle *hr = handle(rr);
    // The record number is signed here, so 0x80000000 arrives as a negative number, like -1. The
    // reason bytes are cleared in each round, so each refusal has to set them anew.
    for (const int32_t bad : {0, -1, int32_t(0x80000000u)}) {
        std::memset(eib->EIBRCODE, 0, sizeof eib->EIBRCODE);
        EXPECT_EQ(DamDB_WriteByRRN(hr, 6, "abcdef", 0, bad), DAMFS_EILLOGIC) << bad;
        EXPECT_EQ(rcode(eib), "01 23 90 01");
    }
    EXPECT_EQ(DamDB_WriteByRRN(hr, 0, "", 0, 5), 0u) << "an empty record is a row of zeros";
    EXPECT_EQ(DamDB_WriteByRRN(hr, 6, "abcdef", 0, 0x7FFFFFFF), 0u);
    EXPECT_EQ(DamDB_WriteByRRN(hr, 6, "abcdef", 0, 5), DAMFS_EDUPREC) << "the number is taken";
    EXPECT_EQ(rows(rr, "encode(rrnumber,'hex')||':'||encode(d,'hex')"),
              "00000005:000000000000,7fffffff:616263646566");

    DamFS_FileInfo vi{};
    DamFS_Handle *hv = handle(v, &vi);
    ASSERT_NE(hv, nullptr);
    std::memset(eib->EIBRCODE, 0, sizeof eib->EIBRCODE);
    EXPECT_EQ(DamDB_WriteByKey(hv, 7, "\0\0\0\1abc", 0, 0), DAMFS_EILLOGIC) << "shorter than the fixed part";
    EXPECT_EQ(rcode(eib), "01 23 90 09");
    EXPECT_EQ(DamDB_WriteByKey(hv, 8, "\0\0\0\1abcd", 0, 0), 0u);
    // The record has 8 + (maximum + 2) bytes, 10 more than fit. Cut to the maximum, it leaves
    // maximum - 8 bytes for the long column behind the 8 fixed ones.
    std::string longRecord = bytes("\0\0\0\2abcd", 8) + std::string(vi.MaxRecordLength + 2u, 'x');
    EXPECT_EQ(DamDB_WriteByKey(hv, uint32_t(longRecord.size()), longRecord.data(), 0, 0), 0u);
    EXPECT_EQ(rows(v, "encode(k,'hex')||':'||length(l)"),
              "00000001:0,00000002:" + std::to_string(vi.MaxRecordLength - 8))
        << "an empty long part, and a record cut to the maximum length";

    DamFS_Handle *he = handle(e);
    // The starting value differs from 0, the first address of an empty table, so the check below
    // shows that the write stored its address here. The records carry D only, since the counter
    // supplies the address.
    uint32_t rba = 77;
    EXPECT_EQ(DamDB_WriteByRBA(he, 2, "ab", 0, &rba), 0u);
    EXPECT_EQ(rba, 0u);
    EXPECT_EQ(DamDB_WriteByRBA(he, 0, "", 0, &rba), 0u);
    EXPECT_EQ(rba, 1u);
    EXPECT_EQ(rows(e, "encode(rba,'hex')||':'||encode(d,'hex')"), "00000000:6162,00000001:0000");
}

// The first successful write with the flag moves the handle from NOTUSED to MASSINSERT. After that
// neither a write without the flag nor a duplicate key changes the state, and
// DamDB_ReleaseMassInsert sets it back. A first write that fails leaves the handle in NOTUSED.
TEST_F(DamDBRecord, MassInsertIsOnlyAHandleStateThatReleaseEnds) {
    const std::string k = table("MK", {"K RAW 4", "D RAW 2"}, {"K"});
    DamFS_Handle *h = handle(k);
    EXPECT_EQ(DamDB_WriteByKey(h, 6, "\0\0\0\1ab", 1, 0), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_MASSINSERT);
    EXPECT_EQ(DamDB_WriteByKey(h, 6, "\0\0\0\2ab", 1, 0), 0u);
    EXPECT_EQ(DamDB_WriteByKey(h, 6, "\0\0\0\3ab", 0, 0), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_MASSINSERT) << "a write without the flag keeps the state";
    EXPECT_EQ(DamDB_WriteByKey(h, 6, "\0\0\0\3ab", 1, 0), DAMFS_EDUPREC);
    EXPECT_EQ(h->State, DAMFS_STATE_MASSINSERT);
    EXPECT_EQ(DamDB_ReleaseMassInsert(h), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_NOTUSED);
    EXPECT_EQ(DamDB_WriteByKey(h, 6, "\0\0\0\1ab", 1, 0), DAMFS_EDUPREC);
    EXPECT_EQ(h->State, DAMFS_STATE_NOTUSED) << "a failed first write leaves the state";
    EXPECT_EQ(inBranch("SELECT count(*) FROM kova." + k), "3") << "nothing committed, all in the branch";
    EXPECT_EQ(sql("SELECT count(*) FROM kova." + k), "0\n");
}

// A write by address takes the next number from the counter and tries another when a row already
// has it. The test brings about three endings: a free address behind some taken ones, a duplicate
// in another key, and no address to be had.
TEST_F(DamDBRecord, TakenAddressesAreSkippedUntilTheAddressesRunOut) {
    const std::string e = table("RE", {"RBA RAW 4", "A RAW 2"}, {"RBA"});
    const std::string ka = name("RA");
    defineIndex(ka, e, {"A"}, true);
    // The file is opened while the table is empty, so the counter would give 0 next. The rows
    // inserted afterwards hold 0 to 4, and the first write has to get past them to 5.
    DamFS_Handle *h = handle(e);
    // Another server has used the next addresses since the open.
    sql("INSERT INTO kova." + e + " SELECT int4send(g), int2send(g::int2) FROM generate_series(0, 4) g");
    uint32_t rba = 0;
    EXPECT_EQ(DamDB_WriteByRBA(h, 2, "ab", 0, &rba), 0u);
    EXPECT_EQ(rba, 5u) << "retried until a free address";
    EXPECT_EQ(inBranch("SELECT encode(a,'hex') FROM kova." + e + " WHERE rba = '\\x00000005'"), "6162");

    // A key path over the entry-sequenced table: a duplicate key is no address clash.
    DamDB_MasterBlock *m = nullptr;
    DamFS_FileInfo fi{};
    ASSERT_EQ(open(e, ka, &m, &fi), 0u);
    EXPECT_EQ(fi.BaseOrg, 0);
    EXPECT_EQ(fi.AccessOrg, DAMFS_ACCESSORG_KSDS);
    DamFS_Handle *hk = nullptr;
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &hk), 0u);
    // Address 6 is free, but A = ab exists from the write above, so a new address cannot help and
    // the duplicate is reported. The number 6 is spent all the same, and cd gets 7.
    EXPECT_EQ(DamDB_WriteByKey(hk, 2, "ab", 0, 0), DAMFS_EDUPREC);
    EXPECT_EQ(DamDB_WriteByKey(hk, 2, "cd", 0, 0), 0u);
    EXPECT_EQ(inBranch("SELECT encode(rba,'hex') FROM kova." + e + " WHERE a = '\\x6364'"), "00000007")
        << "the refused write used up address 6";

    // The table holds the highest address and the lowest ones: the counter wraps onto taken addresses.
    const std::string full = table("RF", {"RBA RAW 4", "A RAW 2"}, {"RBA"});
    sql("INSERT INTO kova." + full +
        " SELECT int4send(g), '\\x0000'::bytea FROM generate_series(0, 9) g UNION ALL SELECT "
        "'\\xffffffff'::bytea, '\\x0000'::bytea");
    DamFS_Handle *hf = handle(full);
    // The highest stored address is 0xFFFFFFFF, so the counter goes on with 0, which is taken, and
    // reading the table again gives 0xFFFFFFFF once more. The write ends with ENOSPACE, and the 11
    // rows stay as they were.
    EXPECT_EQ(DamDB_WriteByRBA(hf, 2, "ab", 0, &rba), DAMFS_ENOSPACE);
    EXPECT_EQ(inBranch("SELECT count(*) FROM kova." + full), "11");
}

// A read for update ties the row to the handle, not to the statements that the handles share. The
// second handle reads another row through the same ASF block before a change is made, so a rewrite
// or delete that went by the statement's latest row would hit the wrong one.
TEST_F(DamDBRecord, RewriteAndDeleteChangeTheHandlesOwnHeldRowOnly) {
    const std::string k = table("DK", {"K RAW 4", "D RAW 6"}, {"K"});
    sql("INSERT INTO kova." + k +
        " VALUES ('\\x00000001', '\\x616161616161'), ('\\x00000002', '\\x626262626262')");
    const std::string hexKD = "encode(k,'hex')||':'||encode(d,'hex')";
    DamFS_Handle *h = handle(k);
    DamFS_Handle *other = nullptr;
    ASSERT_EQ(DamDB_DupHandle(h->ASFPtr->MasterPtr.get(), nullptr, &other), 0u);
    EXPECT_EQ(other->ASFPtr.get(), h->ASFPtr.get()) << "both handles share the server's statements";
    const uint8_t k1[4] = {0, 0, 0, 1}, k2[4] = {0, 0, 0, 2};
    char buffer[64];
    uint32_t length = 0;
    ASSERT_EQ(DamDB_ReadByKey(h, 4, k1, 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_READUPDATE);
    // Another handle of the same server and file fetches a row in between.
    ASSERT_EQ(DamDB_ReadByKey(other, 4, k2, 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length), 0u);
    EXPECT_EQ(DamDB_Rewrite(h, "\0\0\0\1xy", 6), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
    EXPECT_EQ(h->ASFPtr->ReadUpdateStatement, 0);
    EXPECT_EQ(rows(k, hexKD), "00000001:787900000000,00000002:626262626262")
        << "the held row, padded; never the other handle's";

    // A rewrite with another key changes nothing.
    EIB *eib = r->eib();
    ASSERT_EQ(DamDB_ReadByKey(h, 4, k2, 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    // The key in the record, 3, is compared with that of the held row, 2. The refusal also gives
    // up the row, so the handle is FREE and row 2 has to be read again before the delete below.
    EXPECT_EQ(DamDB_Rewrite(h, "\0\0\0\3zzzzzz", 10), DAMFS_EINVREQ);
    EXPECT_EQ(rcode(eib), "01 23 90 0A");
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
    EXPECT_EQ(rows(k, hexKD), "00000001:787900000000,00000002:626262626262");

    ASSERT_EQ(DamDB_ReadByKey(h, 4, k2, 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    ASSERT_EQ(DamDB_ReadByKey(other, 4, k1, 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length), 0u);
    EXPECT_EQ(DamDB_Delete(h), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
    EXPECT_EQ(rows(k, hexKD), "00000001:787900000000") << "the held row went, not the other handle's";

    // The held row removed another way in the same unit of work.
    ASSERT_EQ(DamDB_ReadByKey(h, 4, k1, 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    // This runs in the branch itself; from another session the delete would wait for the lock on
    // the held row.
    execInBranch("DELETE FROM kova." + k + " WHERE k = '\\x00000001'");
    // The row is gone when the delete looks for it. That is answered with WENDFILE, and the handle
    // gives up its hold all the same.
    EXPECT_EQ(DamDB_Delete(h), DAMFS_WENDFILE);
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
}

// In a keyed file the record includes the key, which must stay the same; in an entry-sequenced
// file the record is the data alone. A table that consists of its key has no other column to set,
// yet its rewrite must succeed too.
TEST_F(DamDBRecord, RewritesOfEachLayoutKeepTheirNumberAndCutTheirLongPart) {
    const std::string v = table("XV", {"K RAW 4", "D RAW 4", "L LONG RAW 40000"}, {"K"});
    const std::string e = table("XE", {"RBA RAW 4", "D RAW 2"}, {"RBA"});
    const std::string a = table("XA", {"K RAW 4"}, {"K"});
    sql("INSERT INTO kova." + v + " VALUES ('\\x00000001', '\\x61616161', '\\x6c6c')");
    sql("INSERT INTO kova." + e + " VALUES ('\\x00000007', '\\x6161')");
    sql("INSERT INTO kova." + a + " VALUES ('\\x00000001')");
    char buffer[256];
    uint32_t length = 0;
    const uint8_t k1[4] = {0, 0, 0, 1};
    EIB *eib = r->eib();

    DamFS_FileInfo vi{};
    DamFS_Handle *hv = handle(v, &vi);
    ASSERT_NE(hv, nullptr);
    ASSERT_EQ(DamDB_ReadByKey(hv, 4, k1, 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    // The fixed part is 4 + 4 = 8 bytes, so 7 are refused. The refusal ends the hold, and the row
    // must be read for update again before the next rewrite.
    EXPECT_EQ(DamDB_Rewrite(hv, "\0\0\0\1abc", 7), DAMFS_EILLOGIC);
    EXPECT_EQ(rcode(eib), "01 23 90 09");
    EXPECT_EQ(hv->State, DAMFS_STATE_FREE);
    ASSERT_EQ(DamDB_ReadByKey(hv, 4, k1, 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    const std::string longRecord = bytes("\0\0\0\1bbbb", 8) + std::string(vi.MaxRecordLength + 2u, 'y');
    EXPECT_EQ(DamDB_Rewrite(hv, longRecord.data(), uint32_t(longRecord.size())), 0u);
    EXPECT_EQ(rows(v, "encode(d,'hex')||':'||length(l)"),
              "62626262:" + std::to_string(vi.MaxRecordLength - 8));

    DamFS_Handle *he = handle(e);
    // The 2-byte records of this file are D without the address, so the rewrite has no key to
    // compare and the row keeps its address 7.
    ASSERT_EQ(DamDB_ReadByRBA(he, 7, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    EXPECT_EQ(DamDB_Rewrite(he, "zz", 2), 0u) << "no key comparison; the address is not updated";
    EXPECT_EQ(rows(e, "encode(rba,'hex')||':'||encode(d,'hex')"), "00000007:7a7a");

    DamFS_Handle *ha = handle(a);
    ASSERT_EQ(DamDB_ReadByKey(ha, 4, k1, 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    EXPECT_EQ(DamDB_Rewrite(ha, "\0\0\0\1", 4), 0u) << "a record that is all key";
    EXPECT_EQ(rows(a, "encode(k,'hex')"), "00000001");
}

// A delete by key removes one row; a delete by prefix or range removes what matches in one
// statement. Table NK shrinks step by step: row 1 goes by its key, rows 2 and 3 through the index
// on A, row 4 by a range, and row 5 is left.
TEST_F(DamDBRecord, DeletesByKeyNumberPrefixAndRangeCountWhatTheyRemove) {
    const std::string n = table("NK", {"K RAW 4", "A RAW 2"}, {"K"});
    sql("INSERT INTO kova." + n + " VALUES ('\\x00000001','\\x0101'), ('\\x00000002','\\x0202')," +
        " ('\\x00000003','\\x0303'), ('\\x00000004','\\x0404'), ('\\x00000005','\\x0505')");
    const std::string na = name("NA");
    defineIndex(na, n, {"A"}, false);
    sql("UPDATE kova." + n + " SET a = '\\x0707' WHERE k >= '\\x00000003'");
    DamFS_Handle *h = handle(n);
    const uint8_t k1[4] = {0, 0, 0, 1}, k9[4] = {0, 0, 0, 9};
    uint64_t sent = SqlRt_StatementsSent();
    EXPECT_EQ(DamDB_DeleteByKey(h, 3, k1), DAMFS_EKEYLEN) << "a short key binds nothing";
    EXPECT_EQ(SqlRt_StatementsSent(), sent);
    EXPECT_EQ(DamDB_DeleteByKey(h, 4, k9), DAMFS_ENOTFND);
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
    EXPECT_EQ(DamDB_DeleteByKey(h, 4, k1), 0u);
    EXPECT_EQ(h->ASFPtr->ReadUpdateStatement, 0);

    // Through the non-unique index: one of three rows of the key, then the last of its key.
    DamDB_MasterBlock *m = nullptr;
    DamFS_FileInfo fi{};
    ASSERT_EQ(open(n, na, &m, &fi), 0u);
    EXPECT_EQ(fi.UniqueIndex, 0);
    DamFS_Handle *hn = nullptr;
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &hn), 0u);
    // WDUPKEY says that one row went and others with the same key remain: three rows have 0707,
    // and two are left. The key 0202 has a single row, so its delete answers 0.
    EXPECT_EQ(DamDB_DeleteByKey(hn, 2, "\7\7"), DAMFS_WDUPKEY);
    EXPECT_EQ(inBranch("SELECT count(*) FROM kova." + n + " WHERE a = '\\x0707'"), "2");
    EXPECT_EQ(DamDB_DeleteByKey(hn, 2, "\2\2"), 0u);
    EXPECT_EQ(rows(n, "encode(k,'hex')"), "00000004,00000005") << "rows 1 and 2 and one row of 0707";

    // Prefix and range.
    uint16_t count = 99;
    // The call is refused before anything is counted, so count keeps its 99. A prefix that matches
    // nothing is a real delete of no rows and sets count to 0.
    EXPECT_EQ(DamDB_DeleteGeneric(h, 4, k1, &count), DAMFS_EILLOGIC) << "a full key is no prefix";
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(DamDB_DeleteGeneric(h, 3, "\0\0\1", &count), DAMFS_ENOTFND);
    EXPECT_EQ(count, 0u);
    const uint8_t k4[4] = {0, 0, 0, 4}, k5[4] = {0, 0, 0, 5};
    count = 99;
    EXPECT_EQ(DamDB_DeleteRange(h, 4, k5, k4, &count), DAMFS_ENOTFND) << "low above high";
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DamDB_DeleteRange(h, 3, k4, k4, &count), DAMFS_EILLOGIC);
    EXPECT_EQ(DamDB_DeleteRange(h, 4, k4, k4, &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(rows(n, "encode(k,'hex')"), "00000005");

    // 70,000 rows of one prefix: one DELETE, the count is the low 16 bits.
    const std::string big = table("NB", {"K RAW 4", "D RAW 1"}, {"K"});
    // The keys run from 0x01000000 to 0x0101116F, so they share the first byte 01 and a one-byte
    // prefix covers them all.
    sql("INSERT INTO kova." + big + " SELECT int4send(g), '\\x00' FROM generate_series(" +
        std::to_string(0x01000000) + ", " + std::to_string(0x01000000 + 69999) + ") g");
    DamFS_Handle *hb = handle(big);
    // The prefix 02 matches no row. This first call also gets the statement ready, so that the
    // next one can be counted as a single statement.
    EXPECT_EQ(DamDB_DeleteGeneric(hb, 1, "\2", &count), DAMFS_ENOTFND);
    sent = SqlRt_StatementsSent();
    EXPECT_EQ(DamDB_DeleteGeneric(hb, 1, "\1", &count), 0u);
    EXPECT_EQ(SqlRt_StatementsSent() - sent, 1u) << "one DELETE";
    EXPECT_EQ(count, 70000u - 65536u);
    EXPECT_EQ(inBranch("SELECT count(*) FROM kova." + big), "0");
}

// The number is unsigned here, and 4000000000 is the highest one accepted: it gets as far as the
// table and is not found, while the next one up is refused with reason bytes of its own. The order
// of the cases matters, as the first 5 removes the row and the second finds it gone.
TEST_F(DamDBRecord, DeleteByNumberChecksTheRangeOfNumbersFirst) {
    const std::string rr = table("QR", {"RRNUMBER RAW 4", "D RAW 2"}, {"RRNUMBER"});
    sql("INSERT INTO kova." + rr + " VALUES ('\\x00000005', '\\x0000')");
    DamFS_Handle *h = handle(rr);
    EIB *eib = r->eib();
    const struct {
        uint32_t rrn, rc;
        const char *rcode;
    } cases[] = {
        {0, DAMFS_EILLOGIC, "01 23 90 01"},    {4000000001u, DAMFS_EILLOGIC, "01 23 90 02"},
        {4000000000u, DAMFS_ENOTFND, nullptr}, {5, 0, nullptr},
        {5, DAMFS_ENOTFND, nullptr},
    };
    for (const auto &c : cases) {
        std::memset(eib->EIBRCODE, 0, sizeof eib->EIBRCODE);
        EXPECT_EQ(DamDB_DeleteByRRN(h, c.rrn), c.rc) << c.rrn;
        if (c.rcode != nullptr) {
            EXPECT_EQ(rcode(eib), c.rcode) << c.rrn;
        }
    }
    EXPECT_EQ(inBranch("SELECT count(*) FROM kova." + rr), "0");
}

// A read for update can end in two ways. Unlock asks the server whether the held row is still
// there and leaves the handle FREE. UnlockAtSyncpoint sends nothing and leaves it NOTUSED, and the
// mark in ReadUpdateStatement stays set until the handle is freed.
TEST_F(DamDBRecord, UnlockChecksTheHeldRowWithoutWritingAndSyncpointOnlyEndsTheState) {
    const std::string k = table("UK", {"K RAW 4", "D RAW 2"}, {"K"});
    sql("INSERT INTO kova." + k + " VALUES ('\\x00000001', '\\x6161'), ('\\x00000002', '\\x6262')");
    DamFS_Handle *h = handle(k);
    const uint8_t k1[4] = {0, 0, 0, 1}, k2[4] = {0, 0, 0, 2};
    char buffer[16];
    uint32_t length = 0;
    uint64_t sent = SqlRt_StatementsSent();
    EXPECT_EQ(DamDB_Unlock(h), 0u) << "nothing held";
    EXPECT_EQ(SqlRt_StatementsSent(), sent);
    EXPECT_EQ(h->State, DAMFS_STATE_NOTUSED);

    ASSERT_EQ(DamDB_ReadByKey(h, 4, k1, 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    // PostgreSQL gives each new version of a row another ctid, so an equal value after Unlock
    // shows that the row was not written.
    const std::string before = inBranch("SELECT ctid::text FROM kova." + k + " WHERE k = '\\x00000001'");
    sent = SqlRt_StatementsSent();
    EXPECT_EQ(DamDB_Unlock(h), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
    EXPECT_EQ(h->ASFPtr->ReadUpdateStatement, 0);
#ifndef KOVA_DAMDB_QOLM
    // The Qolm kind checks the held row with the no-change update on its cursor (a query cannot name it).
    EXPECT_EQ(inBranch("SELECT ctid::text FROM kova." + k + " WHERE k = '\\x00000001'"), before)
        << "no new row version";
#else
    (void)before;
#endif
    // The lock of the read for update lasts until the unit of work ends.
    EXPECT_NE(
        sql("SET lock_timeout = '50ms'; SELECT k FROM kova." + k + " WHERE k = '\\x00000001' FOR UPDATE")
            .find("lock timeout"),
        std::string::npos)
        << "still locked after UNLOCK";

    // The held row already removed in this unit of work: A82L.
    ASSERT_EQ(DamDB_ReadByKey(h, 4, k2, 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    // The row is removed in the branch that holds its lock, so the delete does not wait, and
    // Unlock then finds no row to check.
    execInBranch("DELETE FROM kova." + k + " WHERE k = '\\x00000002'");
    EXPECT_EQ(DamDB_Unlock(h), QMV_ABEND);
    EXPECT_EQ(r->tca()->Perm.AbendInfo.LatestAbend, SupER_StrToAb("A82L", 0));
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);

    // At syncpoint: no statement, the state only; the handle is freed after it.
    ASSERT_EQ(DamDB_ReadByKey(h, 4, k1, 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    sent = SqlRt_StatementsSent();
    EXPECT_EQ(DamDB_UnlockAtSyncpoint(h), 0u);
    EXPECT_EQ(SqlRt_StatementsSent(), sent);
    EXPECT_EQ(h->State, DAMFS_STATE_NOTUSED);
    // The block is kept in a variable of its own, because the mark is checked once more after the
    // handle is freed.
    DamDB_ASFBlock *asf = h->ASFPtr.get();
    EXPECT_EQ(asf->ReadUpdateStatement, 1) << "left for the free of the handle";
    DamDB_FreeHandle(h);
    EXPECT_EQ(asf->ReadUpdateStatement, 0);
}

// Between the start and the end of a batch each call still runs at once, which is why the rows are
// counted before EndBatch. An update by key is a read for update followed by a rewrite on the same
// handle, so it needs a handle that holds no record.
TEST_F(DamDBRecord, BatchedCallsRunAtOnceAndUpdateByKeyRewritesOnlyARecordItHolds) {
    const std::string k = table("BK", {"K RAW 4", "D RAW 200"}, {"K"});
    DamFS_Handle *h = handle(k);
    ASSERT_NE(h, nullptr);
    uint32_t position = 0;
    EXPECT_EQ(DamDB_EndBatch(&position), 0u) << "an end without a start";
    EXPECT_EQ(DamDB_StartBatch(), 0u);
    EXPECT_EQ(DamDB_BatchWriteByKey(h, 4, "\0\0\0\1"), 0u);
    EXPECT_EQ(inBranch("SELECT count(*) FROM kova." + k), "1") << "written before the end of the batch";
    EXPECT_EQ(DamDB_BatchWriteByKey(h, 4, "\0\0\0\2"), 0u);
    EXPECT_EQ(inBranch("SELECT count(*) FROM kova." + k), "2");
    EXPECT_EQ(DamDB_EndBatch(&position), 0u);

    std::string record = bytes("\0\0\0\1", 4) + std::string(200, 'u');
    EXPECT_EQ(DamDB_UpdateByKey(h, "\0\0\0\1", 4, record.data(), uint32_t(record.size())), 0u)
        << "the rewrite's answer, not the short read's ELENGERR";
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
    // Byte 4 is the first data byte, after the key. The v shows as 76 below and the u behind it as
    // 75; row 2 was written as a key alone and has 200 zeros.
    record[4] = 'v';
    EXPECT_EQ(DamDB_BatchUpdateByKey(h, "\0\0\0\1", 4, record.data(), uint32_t(record.size())), 0u);
    EXPECT_EQ(rows(k, "encode(k,'hex')||':'||length(d)||':'||encode(substr(d,1,2),'hex')"),
              "00000001:200:7675,00000002:200:0000");
    // No record of the key, and a key longer than the file's: answered without a rewrite.
    EXPECT_EQ(DamDB_UpdateByKey(h, "\0\0\0\7", 4, record.data(), uint32_t(record.size())), DAMFS_ENOTFND);
    EXPECT_EQ(DamDB_UpdateByKey(h, "\0\0\0\1\0", 5, record.data(), uint32_t(record.size())), DAMFS_EKEYLEN);
    // A record this handle already holds stays held; the update by key does not replace it.
    char buffer[256];
    uint32_t length = 0;
    ASSERT_EQ(DamDB_ReadByKey(h, 4, "\0\0\0\2", 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    // The handle holds row 2, so the update of row 1 is refused and row 2 is still there to be
    // unlocked.
    EXPECT_EQ(DamDB_UpdateByKey(h, "\0\0\0\1", 4, record.data(), uint32_t(record.size())), DAMFS_EINVREQ);
    EXPECT_EQ(h->State, DAMFS_STATE_READUPDATE);
    EXPECT_EQ(DamDB_Unlock(h), 0u);

    // The batch above has ended. The flag is raised by hand to show that freeing the chain also
    // clears it.
    r->tca()->Perm.DamFS.BatchOpen = 1;
    DamDB_FreeBatchChain(r->tca());
    EXPECT_EQ(r->tca()->Perm.DamFS.BatchOpen, 0);
    EXPECT_EQ(r->tca()->Perm.DamFS.BatchChain.get(), nullptr);
}

// The index on A is not unique, so a read for update holds one row of its key and answers WDUPKEY
// when more rows have that key. A full key without a row gives ENOTFND, a one-byte prefix without
// one gives WENDFILE, and both leave the handle FREE.
TEST_F(DamDBRecord, ReadsForUpdateThroughTheKeyCursorHoldOneRowOfTheirKey) {
    const std::string n = table("FK", {"K RAW 4", "A RAW 2"}, {"K"});
    const std::string na = name("FA");
    defineIndex(na, n, {"A"}, false);
    sql("INSERT INTO kova." + n +
        " VALUES ('\\x00000001','\\x0101'), ('\\x00000002','\\x0707'), ('\\x00000003','\\x0707')," +
        " ('\\x00000004','\\x0707'), ('\\x00000005','\\x0909')");
    DamDB_MasterBlock *m = nullptr;
    DamFS_FileInfo fi{};
    ASSERT_EQ(open(n, na, &m, &fi), 0u);
    DamFS_Handle *h = nullptr;
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &h), 0u);
    char buffer[16];
    uint32_t length = 0;
    const struct {
        const char *key;
        uint16_t keyLen;
        // With selector 1 the read goes on to the next higher key when its own is missing: 0505
        // has no row, so it gets 0707, which three rows share.
        uint32_t selector, rc;
        const char *record; // the row held, K then A
    } cases[] = {
        {"\7\7", 2, 0, DAMFS_WDUPKEY, "\0\0\0\2\7\7"}, {"\x09\x09", 2, 0, 0, "\0\0\0\5\x09\x09"},
        {"\5\5", 2, 0, DAMFS_ENOTFND, nullptr},        {"\5\5", 2, 1, DAMFS_WDUPKEY, "\0\0\0\2\7\7"},
        {"\x0A", 1, 0, DAMFS_WENDFILE, nullptr},
    };
    for (const auto &c : cases) {
        std::memset(buffer, 0, sizeof buffer);
        EXPECT_EQ(
            DamDB_ReadByKey(h, c.keyLen, c.key, c.selector, DAMFS_WRITELOCK, sizeof buffer, buffer, &length),
            c.rc)
            << c.key[0] + 0 << " selector " << c.selector;
        if (c.record == nullptr) {
            EXPECT_EQ(h->State, DAMFS_STATE_FREE);
            EXPECT_EQ(h->ASFPtr->ReadUpdateStatement, 0);
            continue;
        }
        EXPECT_EQ(bytes(buffer + 4, 2), bytes(c.record + 4, 2));
#ifndef KOVA_DAMDB_QOLM
        // The Qolm kind's UNLOCK writes the held row again, behind the other rows of its key.
        EXPECT_EQ(bytes(buffer, 4), bytes(c.record, 4));
#endif
        EXPECT_EQ(h->State, DAMFS_STATE_READUPDATE);
        // Each round gives up its row, because the next one starts a new read for update on the
        // same handle.
        EXPECT_EQ(DamDB_Unlock(h), 0u);
    }
    // The rewrite replaces the one row held, whatever other rows share its key.
    ASSERT_EQ(DamDB_ReadByKey(h, 2, "\7\7", 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length),
              DAMFS_WDUPKEY);
    const std::string held = bytes(buffer, 6);
    EXPECT_EQ(DamDB_Rewrite(h, held.data(), 6), 0u) << "the record's key is the index's";
    EXPECT_EQ(DamDB_ReadByKey(h, 2, "\7\7", 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length),
              DAMFS_WDUPKEY);
    // The key of this access path is A, not K. The changed last byte turns 0707 into 0708, so the
    // rewrite is refused although K is the same.
    EXPECT_EQ(DamDB_Rewrite(h, (bytes(buffer, 5) + "\x08").data(), 6), DAMFS_EINVREQ)
        << "another key of the index";
    EXPECT_EQ(DamDB_ReadByKey(h, 2, "\7\7", 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length),
              DAMFS_WDUPKEY);
    EXPECT_EQ(DamDB_Delete(h), 0u);
    EXPECT_EQ(inBranch("SELECT count(*) FROM kova." + n + " WHERE a = '\\x0707'"), "2") << "one of the three";
    EXPECT_EQ(inBranch("SELECT count(*) FROM kova." + n), "4");
}

namespace {

// The sessions that wait for a row of table t: a waiter holds the lock of that row's tuple while it waits
// (whatever statement it runs, a fetch of a cursor too).
std::string waitingFor(const std::string &t) {
    return "SELECT count(*) FROM pg_stat_activity a WHERE wait_event_type = 'Lock' AND EXISTS (SELECT 1 FROM "
           "pg_locks l WHERE l.pid = a.pid AND l.locktype = 'tuple' AND l.relation = 'kova." +
           lower(t) + "'::regclass)";
}

// Times taken in two processes are compared with each other, so the clock needs the same origin in
// both; CLOCK_REALTIME counts from the epoch.
int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

// A second server reads key 1 for update; it writes the time its read returned and the record's data part.
KOVATEST_CHILD(damdb_lock_waiter) {
    // The region must be attached before the first argument is used: it is the hexadecimal address
    // of a master block in the parent's region, and it is turned into a pointer here as it stands.
    KOVATEST_CHILD_CHECK(kovatest::RegionPool::attachChild(102));
    KOVATEST_CHILD_CHECK(sqlrttest::open(sqlrttest::openString(std::getenv("KOVAREGION"))) == XA_OK);
    XID x = sqlrttest::xid(3, "damdbW" + std::to_string(getpid()), "1");
    KOVATEST_CHILD_CHECK(sqlrttest::xa().xa_start_entry(&x, 0, TMNOFLAGS) == XA_OK);
    auto *m = reinterpret_cast<DamDB_MasterBlock *>(std::strtoul(args.at(0).c_str(), nullptr, 16));
    DamFS_Handle *h = nullptr;
    KOVATEST_CHILD_CHECK(DamDB_DupHandle(m, nullptr, &h) == 0);
    char buffer[8];
    uint32_t length = 0;
    KOVATEST_CHILD_CHECK(
        DamDB_ReadByKey(h, 4, "\0\0\0\1", 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length) == 0);
    // The time is taken as soon as the read returns, before any file work, because the parent
    // compares it with the time of its commit.
    const int64_t at = nowNs();
    FILE *out = std::fopen(args.at(1).c_str(), "w");
    KOVATEST_CHILD_CHECK(out != nullptr);
    // At most two characters are printed, since no terminator follows the 6-byte record in the
    // buffer.
    std::fprintf(out, "%lld %.2s\n", static_cast<long long>(at), buffer + 4);
    std::fclose(out);
    KOVATEST_CHILD_CHECK(DamDB_Unlock(h) == 0);
    DamDB_FreeHandle(h);
    sqlrttest::xa().xa_rollback_entry(&x, 0, TMNOFLAGS);
    sqlrttest::xa().xa_close_entry(nullptr, 0, TMNOFLAGS);
    return 0;
}

// This server rewrites the row, holds it again and starts a second server that reads the same key
// for update. The second one must go on waiting through the Unlock and return only after the
// commit, with zz and not the old aa.
TEST_F(DamDBRecord, AReadForUpdateWaitsForTheHoldersCommitAndUnlockDoesNotReleaseItEarly) {
    const std::string k = table("WL", {"K RAW 4", "D RAW 2"}, {"K"});
    sql("INSERT INTO kova." + k + " VALUES ('\\x00000001', '\\x6161')");
    DamFS_Handle *h = handle(k);
    ASSERT_NE(h, nullptr);
    char buffer[8];
    uint32_t length = 0;
    ASSERT_EQ(DamDB_ReadByKey(h, 4, "\0\0\0\1", 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    ASSERT_EQ(DamDB_Rewrite(h, "\0\0\0\1zz", 6), 0u);
    ASSERT_EQ(DamDB_ReadByKey(h, 4, "\0\0\0\1", 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);

    char address[16];
    std::snprintf(address, sizeof address, "%x", RegionWord(h->ASFPtr->MasterPtr.get()));
    const std::string file = "/dev/shm/damdb_waiter_" + std::to_string(getpid());
    const pid_t child = kovatest::spawnChild("damdb_lock_waiter", {address, file});
    const std::string waiting = waitingFor(k);
    auto childWaits = [&] { return sql(waiting) == "1\n"; };
    bool waited = false;
    // The poll lasts up to 2000 * 5 ms = 10 seconds. Without it the child might ask for the row
    // only after the commit, and the test would say nothing about waiting.
    for (int i = 0; i < 2000 && !(waited = childWaits()); ++i)
        usleep(5000);
    EXPECT_TRUE(waited) << "the other server waits for the row";
    EXPECT_EQ(DamDB_Unlock(h), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
    EXPECT_TRUE(childWaits()) << "the row stays locked after UNLOCK";
    // The time is noted before the commit starts, so a read that waited for the commit cannot
    // carry an earlier one.
    const int64_t commitAt = nowNs();
    ASSERT_EQ(sqlrttest::xa().xa_end_entry(&r->xid(), 0, TMSUCCESS), XA_OK);
    ASSERT_EQ(sqlrttest::xa().xa_commit_entry(&r->xid(), 0, TMONEPHASE), XA_OK);
    // The child closes its file before it exits, so the file is complete once this returns.
    EXPECT_EQ(kovatest::waitChild(child), 0);
    long long readAt = 0;
    char data[3] = {};
    if (FILE *in = std::fopen(file.c_str(), "r")) {
        EXPECT_EQ(std::fscanf(in, "%lld %2s", &readAt, data), 2);
        std::fclose(in);
    }
    std::remove(file.c_str());
    EXPECT_GE(readAt, commitAt) << "the read returned only after the commit";
    EXPECT_STREQ(data, "zz") << "and saw the committed rewrite";
    ASSERT_EQ(sqlrttest::xa().xa_start_entry(&r->xid(), 0, TMNOFLAGS), XA_OK);
}

// The order of the calls matters, as each group needs h in a certain state: NOTUSED at first,
// READUPDATE after the read, FREE after Unlock. The last cases use a fresh handle, because a FREE
// one cannot enter mass insert.
TEST_F(DamDBRecord, OperationsOnAHandleInTheWrongStateOrFileAbendTheTask) {
    const std::string k = table("AK", {"K RAW 4", "D RAW 2"}, {"K"});
    const std::string e = table("AE", {"RBA RAW 4", "D RAW 2"}, {"RBA"});
    sql("INSERT INTO kova." + k + " VALUES ('\\x00000001', '\\x6161')");
    DamFS_Handle *h = handle(k);
    DamFS_Handle *he = handle(e);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(he, nullptr);
    char buffer[8];
    uint32_t length = 0;
    uint16_t count = 0;
    uint32_t rba = 0;
    EXPECT_TRUE(kovatest::abends([&] { DamDB_Rewrite(h, "\0\0\0\1zz", 6); })) << "nothing held";
    EXPECT_TRUE(kovatest::abends([&] { DamDB_Delete(h); }));
    EXPECT_TRUE(kovatest::abends([&] { DamDB_ReleaseMassInsert(h); }));
    // From here four calls are wrong by the file and not by the handle's state: h is keyed, he is
    // entry-sequenced, and each call needs another organisation.
    EXPECT_TRUE(kovatest::abends([&] { DamDB_WriteByRBA(h, 2, "ab", 0, &rba); })) << "a keyed file";
    EXPECT_TRUE(kovatest::abends([&] { DamDB_WriteByKey(he, 2, "ab", 0, 0); })) << "an entry-sequenced file";
    EXPECT_TRUE(kovatest::abends([&] { DamDB_DeleteByRRN(h, 1); }));
    EXPECT_TRUE(kovatest::abends([&] { DamDB_DeleteGeneric(he, 1, "a", &count); }));
    ASSERT_EQ(DamDB_ReadByKey(h, 4, "\0\0\0\1", 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    EXPECT_TRUE(kovatest::abends([&] { DamDB_WriteByKey(h, 6, "\0\0\0\2ab", 1, 0); })) << "mass insert";
    EXPECT_TRUE(kovatest::abends([&] { DamDB_DeleteByKey(h, 4, "\0\0\0\1"); }));
    EXPECT_TRUE(kovatest::abends([&] { DamDB_DeleteRange(h, 4, "\0\0\0\1", "\0\0\0\1", &count); }));
    EXPECT_EQ(h->State, DAMFS_STATE_READUPDATE);
    EXPECT_EQ(DamDB_Unlock(h), 0u);
    // Unlock accepts a NOTUSED handle, for which it has nothing to do, but not a FREE one.
    EXPECT_TRUE(kovatest::abends([&] { DamDB_Unlock(h); })) << "a FREE handle";
    EXPECT_TRUE(kovatest::abends([&] { DamDB_UnlockAtSyncpoint(h); }));
    EXPECT_TRUE(kovatest::abends([&] { DamDB_WriteByKey(h, 6, "\0\0\0\2ab", 1, 0); }))
        << "mass insert when FREE";
    DamFS_Handle *hm = nullptr;
    ASSERT_EQ(DamDB_DupHandle(h->ASFPtr->MasterPtr.get(), nullptr, &hm), 0u);
    ASSERT_EQ(DamDB_WriteByKey(hm, 6, "\0\0\0\2ab", 1, 0), 0u);
    EXPECT_TRUE(kovatest::abends([&] { DamDB_Unlock(hm); })) << "a mass insert ends by its release";
    EXPECT_TRUE(kovatest::abends([&] { DamDB_UnlockAtSyncpoint(hm); }));
    EXPECT_TRUE(kovatest::abends([&] { DamDB_DeleteByKey(hm, 4, "\0\0\0\2"); }));
    EXPECT_EQ(DamDB_ReleaseMassInsert(hm), 0u);
}

// A second server holds key 1 of the second file for update and then asks for key 1 of the first; its
// exit code says how that read ended: 0 with the row, 3 with the deadlock code, 1 on any other answer.
KOVATEST_CHILD(damdb_deadlock_partner) {
    KOVATEST_CHILD_CHECK(kovatest::RegionPool::attachChild(102));
    KOVATEST_CHILD_CHECK(sqlrttest::open(sqlrttest::openString(std::getenv("KOVAREGION"))) == XA_OK);
    XID x = sqlrttest::xid(3, "damdbD" + std::to_string(getpid()), "1");
    KOVATEST_CHILD_CHECK(sqlrttest::xa().xa_start_entry(&x, 0, TMNOFLAGS) == XA_OK);
    auto master = [&](size_t i) {
        return reinterpret_cast<DamDB_MasterBlock *>(std::strtoul(args.at(i).c_str(), nullptr, 16));
    };
    DamFS_Handle *first = nullptr, *second = nullptr;
    KOVATEST_CHILD_CHECK(DamDB_DupHandle(master(0), nullptr, &first) == 0);
    KOVATEST_CHILD_CHECK(DamDB_DupHandle(master(1), nullptr, &second) == 0);
    char buffer[8];
    uint32_t length = 0;
    KOVATEST_CHILD_CHECK(
        DamDB_ReadByKey(second, 4, "\0\0\0\1", 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length) == 0);
    // The parent holds this row, so the read waits. It returns with the row if the parent's unit
    // of work is the one that ends, or with the deadlock code if this one is.
    const uint32_t rc =
        DamDB_ReadByKey(first, 4, "\0\0\0\1", 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length);
    DamDB_UnlockAtSyncpoint(second);
    DamDB_FreeHandle(second);
    DamDB_FreeHandle(first);
    // The answers of the closing XA calls are not checked, so the exit code reports the outcome of
    // the read alone.
    sqlrttest::xa().xa_end_entry(&x, 0, TMSUCCESS);
    sqlrttest::xa().xa_rollback_entry(&x, 0, TMNOFLAGS);
    sqlrttest::xa().xa_close_entry(nullptr, 0, TMNOFLAGS);
    return rc == 0 ? 0 : rc == DAMFS_EDEADLOCK ? 3 : 1;
}

// The two servers take the rows in opposite order: this one DL and then DM, the partner DM and
// then DL. Once each holds a row and asks for the other's, the database has to end one of the two
// transactions. Either may be chosen, so the test accepts both results.
TEST_F(DamDBRecord, TwoServersHoldingWhatTheOtherWantsEndOneUnitOfWorkWithTheDeadlockCode) {
    const std::string k1 = table("DL", {"K RAW 4", "D RAW 2"}, {"K"});
    const std::string k2 = table("DM", {"K RAW 4", "D RAW 2"}, {"K"});
    sql("INSERT INTO kova." + k1 + " VALUES ('\\x00000001', '\\x6161')");
    sql("INSERT INTO kova." + k2 + " VALUES ('\\x00000001', '\\x6262')");
    DamFS_Handle *first = handle(k1);
    DamFS_Handle *second = handle(k2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    char buffer[8];
    uint32_t length = 0;
    ASSERT_EQ(DamDB_ReadByKey(first, 4, "\0\0\0\1", 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    char a1[16], a2[16];
    std::snprintf(a1, sizeof a1, "%x", RegionWord(first->ASFPtr->MasterPtr.get()));
    std::snprintf(a2, sizeof a2, "%x", RegionWord(second->ASFPtr->MasterPtr.get()));
    const pid_t child = kovatest::spawnChild("damdb_deadlock_partner", {a1, a2});
    const std::string waiting = waitingFor(k1);
    bool waited = false;
    // If this server asked for the second row too early, the partner might not hold it yet and no
    // cycle would arise. The partner's wait for the first row shows that it already has the
    // second.
    for (int i = 0; i < 2000 && !(waited = sql(waiting) == "1\n"); ++i)
        usleep(5000);
    EXPECT_TRUE(waited) << "the other server waits for the first file's row";
    const uint32_t ours =
        DamDB_ReadByKey(second, 4, "\0\0\0\1", 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length);
    // The partner can finish before this server closes its unit of work: if this server lost, its
    // failed transaction has already given up the first row.
    const int theirs = kovatest::waitChild(child);
    // One unit of work ends with the deadlock code; the other gets its row.
    if (ours == DAMFS_EDEADLOCK) {
        EXPECT_EQ(theirs, 0);
    } else {
        EXPECT_EQ(ours, 0u);
        EXPECT_EQ(theirs, 3);
        EXPECT_EQ(second->State, DAMFS_STATE_READUPDATE) << "this server goes on with the row";
    }
    // The end of the unit of work as file control's syncpoint runs it.
    for (DamFS_Handle *h : {first, second}) {
        // The second row is held only if this server won, so the state of each handle decides
        // whether there is a hold to end before the free.
        if (h->State == DAMFS_STATE_READUPDATE) DamDB_UnlockAtSyncpoint(h);
        DamDB_FreeHandle(h);
    }
}

// A second server writes 100 records to an entry-sequenced file at the same time as the first: ready and
// go are files of the region directory by which the two start together.
KOVATEST_CHILD(damdb_rba_writer) {
    KOVATEST_CHILD_CHECK(kovatest::RegionPool::attachChild(102));
    KOVATEST_CHILD_CHECK(sqlrttest::open(sqlrttest::openString(std::getenv("KOVAREGION"))) == XA_OK);
    XID x = sqlrttest::xid(3, "damdbW" + std::to_string(getpid()), "1");
    KOVATEST_CHILD_CHECK(sqlrttest::xa().xa_start_entry(&x, 0, TMNOFLAGS) == XA_OK);
    auto *master = reinterpret_cast<DamDB_MasterBlock *>(std::strtoul(args.at(0).c_str(), nullptr, 16));
    DamFS_Handle *h = nullptr;
    KOVATEST_CHILD_CHECK(DamDB_DupHandle(master, nullptr, &h) == 0);
    // The file is written only once the handle exists, so the time for connecting and attaching
    // does not eat into the common run.
    kovatest::writeFile(args.at(1), "");
    bool go = false;
    // The child waits up to 4000 * 1 ms = 4 seconds for the parent's signal; without it the next
    // check fails and nothing is written.
    for (int i = 0; i < 4000 && !(go = access(args.at(2).c_str(), F_OK) == 0); ++i)
        usleep(1000);
    KOVATEST_CHILD_CHECK(go);
    int failed = 0;
    for (int i = 0; i < 100; ++i) {
        uint32_t rba = 0;
        failed += DamDB_WriteByRBA(h, 2, "cc", 0, &rba) != 0;
    }
    DamDB_FreeHandle(h);
    KOVATEST_CHILD_CHECK(sqlrttest::xa().xa_end_entry(&x, 0, TMSUCCESS) == XA_OK);
    // The commit comes before the process exits, because the parent waits for the exit and then
    // counts these rows from its own branch.
    KOVATEST_CHILD_CHECK(sqlrttest::xa().xa_commit_entry(&x, 0, TMONEPHASE) == XA_OK);
    sqlrttest::xa().xa_close_entry(nullptr, 0, TMNOFLAGS);
    return failed == 0 ? 0 : 1;
}

// Both servers draw their addresses through the same master block in the region. From an empty
// table, 2 * 100 writes must give 0 to 199: a gap would push some address past 199, and a repeat
// would lower the distinct count.
TEST_F(DamDBRecord, TwoServersWritingByAddressAtOnceGetEveryAddressOnce) {
    const std::string e = table("WC", {"RBA RAW 4", "D RAW 2"}, {"RBA"});
    DamFS_Handle *h = handle(e);
    ASSERT_NE(h, nullptr);
    char master[16];
    std::snprintf(master, sizeof master, "%x", RegionWord(h->ASFPtr->MasterPtr.get()));
    const std::string ready = r->region().regionDir() + "/writer.ready",
                      go = r->region().regionDir() + "/writer.go";
    const pid_t child = kovatest::spawnChild("damdb_rba_writer", {master, ready, go});
    bool started = false;
    for (int i = 0; i < 4000 && !(started = access(ready.c_str(), F_OK) == 0); ++i)
        usleep(1000);
    EXPECT_TRUE(started) << "the other server has its handle";
    // This file releases the child, and the parent enters its own loop right away, so that the two
    // sets of writes overlap.
    kovatest::writeFile(go, "");
    int failed = 0;
    for (int i = 0; i < 100; ++i) {
        uint32_t rba = 0;
        failed += DamDB_WriteByRBA(h, 2, "aa", 0, &rba) != 0;
    }
    EXPECT_EQ(kovatest::waitChild(child), 0) << "every write of the other server succeeded";
    EXPECT_EQ(failed, 0);
    std::remove(ready.c_str());
    std::remove(go.c_str());
    // This branch sees its own rows and the other server's committed ones.
    EXPECT_EQ(
        inBranch("SELECT count(*) || ' ' || count(DISTINCT rba) || ' ' || count(*) FILTER (WHERE rba"
                 " BETWEEN int4send(0) AND int4send(199)) || ' ' || count(*) FILTER (WHERE d = 'cc') FROM"
                 " kova." +
                 e),
        "200 200 200 100")
        << "200 rows, each of the addresses 0 to 199 once, 100 of them the other server's";
}
