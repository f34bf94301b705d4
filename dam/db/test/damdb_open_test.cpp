// Opening files on the private cluster: the file description of each table layout and the refusals, names
// that never reach SQL, the emptying inside the opener's unit of work, the RBA counter, the texts of a
// two-column key, the bind of generic keys, and a unique-key read that costs one statement.
#include "damdb_fixture.h"

using namespace damdbtest;

namespace {

struct DamDBOpen : FileTest {};

} // namespace

// Each case builds a table with a unique index, opens the pair and compares the whole description.
// The address column does not count as record data: E1 has 10 + 20 = 30 record bytes beside its
// 4-byte RBA. E2 opens the same layout by A, so the base organisation stays 0 while the access
// organisation becomes 2.
TEST_F(DamDBOpen, InspectionDescribesEachLayoutAndRefusesWhatRecordsCannotHold) {
    const struct Case {
        const char *tag;
        std::vector<std::string> columns;
        std::vector<std::string> index;
        // Zero for a layout the opener accepts. The refusals come from an RBA wider than 4 bytes
        // (X1), key columns that do not adjoin (X2), a LONG column before the last one (X3) and a
        // LONG column as the key (X4).
        uint32_t rc;
        int32_t baseOrg, accessOrg, format;
        // In K2 the key starts after A, so the offset is 3 and the position, counted from 1, is 4.
        // The key length is 4 + 2 = 6, and the span reaches from the record's start to the key's
        // end, 3 + 6 = 9. Address keys expect offset and position 0.
        uint16_t maxLength, keyLen, keySpan, keyOffset, keyPosition;
        int32_t keyType;
        // Zero for a layout without a LONG column. In V1 it is 8 + 100 = 108, and the long part
        // gets what the maximum record length leaves: 32780 - 108 = 32672, although the column was
        // declared with 32000.
        uint32_t fixedLength;
        int32_t lastColumnLength;
        const char *rcode; // EIBRCODE bytes 1-4 of a refusal, or null
    } cases[] = {
        {"E1",
         {"RBA RAW 4", "A CHAR 10", "B CHAR 20"},
         {"RBA"},
         0,
         0,
         0,
         12,
         30,
         4,
         4,
         0,
         0,
         2,
         0,
         20,
         nullptr},
        {"E2",
         {"RBA RAW 4", "A CHAR 10", "B CHAR 20"},
         {"A"},
         0,
         0,
         2,
         12,
         30,
         10,
         10,
         0,
         1,
         9,
         0,
         20,
         nullptr},
        {"V1",
         {"K RAW 8", "D CHAR 100", "L LONG RAW 32000"},
         {"K"},
         0,
         2,
         2,
         13,
         32780,
         8,
         8,
         0,
         1,
         10,
         108,
         32672,
         nullptr},
        {"R1", {"RRNUMBER RAW 4", "D CHAR 6"}, {"RRNUMBER"}, 0, 1, 1, 12, 6, 4, 4, 0, 0, 2, 0, 6, nullptr},
        {"K2",
         {"A CHAR 3", "K1 CHAR 4", "K2 RAW 2", "D CHAR 5"},
         {"K1", "K2"},
         0,
         2,
         2,
         12,
         14,
         6,
         9,
         3,
         4,
         9,
         0,
         5,
         nullptr},
        {"X1", {"RBA RAW 8", "A CHAR 10"}, {"RBA"}, DAMFS_EIOERR, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
        {"X2",
         {"A CHAR 2", "B CHAR 2", "C CHAR 2", "D CHAR 2"},
         {"B", "D"},
         DAMFS_EIOERR,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         nullptr},
        {"X3",
         {"K RAW 4", "L LONG 10", "D CHAR 2"},
         {"K"},
         DAMFS_EIOERR,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         "01 23 90 05"},
        {"X4", {"K RAW 4", "L LONG 10"}, {"L"}, DAMFS_EIOERR, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "01 23 90 08"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string t = table(c.tag, c.columns);
        defineIndex(t + "I", t, c.index, true);
        std::memset(r->eib()->EIBRCODE, 0, 6);
        // The pointer starts out non-null so that a refused open has to clear the caller's
        // variable itself to pass the check below.
        DamDB_MasterBlock *m = reinterpret_cast<DamDB_MasterBlock *>(1);
        DamFS_FileInfo fi{};
        ASSERT_EQ(open(t, t + "I", &m, &fi), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(m, nullptr);
            if (c.rcode != nullptr) {
                EXPECT_EQ(rcode(r->eib()), c.rcode);
            }
            continue;
        }
        EXPECT_EQ(fi.BaseOrg, c.baseOrg);
        EXPECT_EQ(fi.AccessOrg, c.accessOrg);
        EXPECT_EQ(fi.RecordFormat, c.format);
        EXPECT_EQ(fi.MaxRecordLength, c.maxLength);
        EXPECT_EQ(fi.KeyLen, c.keyLen);
        EXPECT_EQ(fi.KeySpan, c.keySpan);
        EXPECT_EQ(fi.KeyOffset, c.keyOffset);
        EXPECT_EQ(fi.KeyPosition, c.keyPosition);
        EXPECT_EQ(fi.KeyType, c.keyType);
        EXPECT_EQ(fi.UniqueIndex, 1);
        EXPECT_EQ(fi.Word48, 1);
        EXPECT_EQ(fi.MaxRRN, DAMDB_MAX_RRN);
        EXPECT_EQ(m->FixedLength, c.fixedLength);
        EXPECT_EQ(m->SqlInfo.Columns.get()[m->SqlInfo.NumFields - 1].ColumnLength, c.lastColumnLength);
        EXPECT_EQ(std::memcmp(&m->FileInfo, &fi, sizeof fi), 0) << "the caller gets a copy";
    }
}

TEST_F(DamDBOpen, TablesOutsideTheDictionaryAndBadNamesAreRefusedWithoutAStatement) {
    const std::string t = table("N1", {"K RAW 4", "D CHAR 4"});
    defineIndex(t + "I", t, {"K"}, true);
    const std::string other = table("N2", {"K RAW 4"});
    defineIndex(other + "I", other, {"K"}, true);
    DamDB_MasterBlock *m = nullptr;
    DamFS_FileInfo fi{};
    EXPECT_EQ(open(name("NONE"), t + "I", &m, &fi), DAMFS_ENOFILE);
    EXPECT_EQ(open(t, other + "I", &m, &fi), DAMFS_ENOFILE) << "an index of another table";
    EXPECT_EQ(m, nullptr);
    for (const std::string &bad : {std::string("A\"B"), std::string("A;DROP TABLE KOVA.X"),
                                   std::string(31, 'A'), std::string("A B"), std::string()}) {
        SCOPED_TRACE(bad);
        // The flag changes the answer for a bad table name: ENOTEMPTIED when the caller asked for
        // emptying, ENOFILE when not. The bad index name is opened without passing the flag in
        // both rounds.
        for (int32_t empty : {0, 1}) {
            const uint64_t sent = SqlRt_StatementsSent();
            EXPECT_EQ(open(bad, t + "I", &m, &fi, empty), empty ? DAMFS_ENOTEMPTIED : DAMFS_ENOFILE);
            EXPECT_EQ(open(t, bad, &m, &fi), DAMFS_ENOFILE);
            EXPECT_EQ(SqlRt_StatementsSent(), sent) << "nothing reaches the server";
            EXPECT_EQ(m, nullptr);
        }
    }
    // A column whose name the rule refuses, or of a type the backend does not know, refuses the table.
    for (const char *columns :
         {"\"k\" bytea NOT NULL, \"a;b\" bytea NOT NULL", "\"k\" bytea NOT NULL, \"n\" integer"}) {
        SCOPED_TRACE(columns);
        const std::string odd = name("N3");
        tables.push_back(odd);
        sql("DROP TABLE IF EXISTS kova." + odd + "; CREATE TABLE kova." + odd + " (" + columns + ")");
        // Both passes use the same table name, so the second may meet the dictionary row of the
        // first, and ON CONFLICT DO NOTHING lets it through. Only k is entered here; the column
        // under test exists in the server's table alone.
        sql("INSERT INTO kova_dict.columns VALUES (lower('" + odd +
            "'), 'k', 'RAW', 4) ON CONFLICT DO NOTHING");
        sql("CREATE UNIQUE INDEX " + odd + "i ON kova." + odd + " (k)");
        EXPECT_EQ(open(odd, odd + "I", &m, &fi), DAMFS_EIOERR);
        dropTable(odd);
    }
}

// The emptying is an uncommitted delete in the opener's branch. countInBranch looks from inside
// and finds 0 rows, sql() looks from another session and still finds 5, and after the rollback the
// branch sees all 5 again.
TEST_F(DamDBOpen, EmptyOnOpenDeletesOnlyInsideTheOpenersUnitOfWork) {
    const std::string t = table("M1", {"K RAW 4", "D CHAR 4"});
    defineIndex(t + "I", t, {"K"}, true);
    sql("INSERT INTO kova." + t + " SELECT int4send(g), 'dddd' FROM generate_series(1, 5) g");
    DamDB_MasterBlock *m = nullptr;
    DamFS_FileInfo fi{};
    ASSERT_EQ(open(t, t + "I", &m, &fi, 1), 0u);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(countInBranch(t), 0);
    EXPECT_EQ(sql("SELECT count(*) FROM kova." + t), "5\n") << "nothing is committed";
    ASSERT_EQ(sqlrttest::xa().xa_rollback_entry(&r->xid(), 0, TMNOFLAGS), XA_OK);
    // The rollback ended the branch. The count and the open that follow need one, so it is started
    // again under the same XID.
    ASSERT_EQ(sqlrttest::xa().xa_start_entry(&r->xid(), 0, TMNOFLAGS), XA_OK);
    EXPECT_EQ(countInBranch(t), 5);
    // A table that does not exist is not emptied, and nothing of the open is left.
    DamDB_MasterBlock *none = reinterpret_cast<DamDB_MasterBlock *>(1);
    EXPECT_EQ(open(name("MISSING"), t + "I", &none, &fi, 1), DAMFS_ENOTEMPTIED);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(DamDB_TheAnchor()->MasterChainHead.get(), m) << "a failed open chains nothing";
}

// LastRBA is the last address given out, and the next is LastRBA + 1 in 32 bits. An empty table
// starts it at 0xFFFFFFFF, which makes the first address 0; rows 0 to 31 start it at 0x1F, which
// makes the next one 0x20.
TEST_F(DamDBOpen, EntrySequencedCounterContinuesAboveTheHighestRBA) {
    const std::string t = table("S1", {"RBA RAW 4", "D CHAR 4"});
    defineIndex(t + "I", t, {"RBA"}, true);
    DamDB_MasterBlock *m = nullptr;
    DamFS_FileInfo fi{};
    ASSERT_EQ(open(t, t + "I", &m, &fi), 0u);
    EXPECT_EQ(m->SqlInfo.LastRBA, 0xFFFFFFFFu) << "an empty table";
    DamFS_Handle *h = nullptr;
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &h), 0u);
    uint32_t rba = 7;
    DamDB_GetNextRBA(h, &rba);
    EXPECT_EQ(rba, 0u);
    DamDB_FreeHandle(h);

    sql("INSERT INTO kova." + t + " SELECT int4send(g), 'dddd' FROM generate_series(0, 31) g");
    ASSERT_EQ(open(t, t + "I", &m, &fi), 0u);
    EXPECT_EQ(m->SqlInfo.LastRBA, 0x1Fu);
    EXPECT_EQ(m->SqlInfo.RBAInitialised, 1);
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &h), 0u);
    DamDB_GetNextRBA(h, &rba);
    EXPECT_EQ(rba, 0x20u);
    // A failed RBA that the table holds is a clash; one it does not hold is a real duplicate.
    EXPECT_EQ(DamDB_RefreshRBA(h, 1, 5), 0u);
    // The rows are 0 to 0x1F, so address 5 above belongs to another row and a write may try again
    // with a new address. 0x40 is in no row, so the duplicate must lie in another key, where a new
    // address does not help.
    EXPECT_EQ(DamDB_RefreshRBA(h, 1, 0x40), DAMFS_EDUPREC);
    // Three failures in a row re-read the table: 0x1E, 0x1F, 0x20 (the ring held 5 already).
    m->SqlInfo.LastRBA = 0x100;
    // LastRBA now stands at 0x100, far above the table, to make a re-read visible. After 0x1F it
    // must still be 0x100. 0x1D is the third close failure; it displaces the 5 from the ring, and
    // the counter falls to the highest stored address.
    EXPECT_EQ(DamDB_RefreshRBA(h, 0, 0x1F), 0u);
    EXPECT_EQ(m->SqlInfo.LastRBA, 0x100u);
    EXPECT_EQ(DamDB_RefreshRBA(h, 0, 0x1E), 0u);
    EXPECT_EQ(DamDB_RefreshRBA(h, 0, 0x1D), 0u);
    EXPECT_EQ(m->SqlInfo.LastRBA, 0x1Fu) << "the ring {0x1F, 0x1E, 0x1D} spans 2";
    m->SqlInfo.LastRBA = 0xFFFFFFFFu;
    DamDB_GetNextRBA(h, &rba);
    EXPECT_EQ(rba, 0u) << "the counter wraps";
}

// A range over two columns follows the order of the whole key: the first column lies within its
// bounds, and the second is tested only where the first equals :004. Reading upwards from ('ABCD',
// 5), a row with 'ABCE' passes by the != whatever its k2, while a row with 'ABCD' needs a k2 of 5
// or more.
TEST_F(DamDBOpen, TextsOfATwoColumnKeyQuoteEveryName) {
    const std::string t = table("W1", {"A CHAR 3", "K1 CHAR 4", "K2 RAW 2", "D CHAR 5"});
    defineIndex(t + "I", t, {"K1", "K2"}, true);
    DamDB_MasterBlock *m = nullptr;
    DamFS_FileInfo fi{};
    ASSERT_EQ(open(t, t + "I", &m, &fi), 0u);
    std::string q = "\"";
    for (char c : t)
        q += char(std::tolower(static_cast<unsigned char>(c)));
    q += "\"";
    auto text = [&](int k) { return std::string(m->SqlInfo.StatementText[k].get()); };
    EXPECT_EQ(
        text(6),
        "DELETE FROM KOVA." + q +
            " WHERE (\"k1\">=:002 AND \"k1\"<=:003) AND (\"k1\"!=:004 OR (\"k2\">=:002 AND \"k2\"<=:003))");
    EXPECT_EQ(
        text(9),
        "SELECT t.*,ctid FROM KOVA." + q +
            " t WHERE (\"k1\"<=:002 AND \"k1\">=:003) AND (\"k1\"!=:004 OR (\"k2\"<=:002 AND \"k2\">=:003))"
            " ORDER BY \"k1\" DESC,\"k2\" DESC");
    EXPECT_EQ(text(2), text(8));
    EXPECT_EQ(text(0), "SELECT t.*,ctid FROM KOVA." + q + " t WHERE \"k1\"=:i00 AND \"k2\"=:i00");
    EXPECT_EQ(text(4), "INSERT INTO KOVA." + q + " VALUES (:i00,:i01,:i02,:i03)");
    // The update leaves out the key columns k1 and k2. Each placeholder keeps its column's number
    // in the table, so d is :i03 although it is only the second value set.
    EXPECT_EQ(text(7), "UPDATE KOVA." + q + " SET \"a\"=:i00,\"d\"=:i03 WHERE ctid = :r");
    EXPECT_EQ(text(10), "UPDATE KOVA." + q + " SET \"k1\"=\"k1\" WHERE ctid = :r");
    // The texts lie back to back in one block, in kind order.
    for (int k = 1; k < int(DAMDB_STMT_COUNT); ++k)
        EXPECT_EQ(m->SqlInfo.StatementText[k].get(),
                  m->SqlInfo.StatementText[k - 1].get() + text(k - 1).size() + 1);
    // The range descriptor has n(n+3)/2 variables, each "!=" of its own column.
    DamDB_ASFBlock *asf = m->FirstASFPtr;
    SqlRt_Descriptor *range = damdb::desc(asf->RangeBindSqlda);
    // With two key columns this is 2 * 5 / 2 = 5: the two bounds of k1, then k1's != and the two
    // bounds of k2. The lengths follow that order, three times 4 and twice 2.
    ASSERT_EQ(range->N, 5);
    EXPECT_EQ((std::vector<uint32_t>{range->L[0], range->L[1], range->L[2], range->L[3], range->L[4]}),
              (std::vector<uint32_t>{4, 4, 4, 2, 2}));
    // The table's four columns take entries 0 to 3, so entry 4 is the ctid that the select adds
    // after t.*.
    EXPECT_EQ(damdb::desc(asf->SelectSqlda)->T[4], SQLRT_TYPE_CHAR);
    EXPECT_EQ(damdb::desc(asf->SelectSqlda)->L[4], DAMDB_ROWID_LENGTH);
}

// A generic key may end anywhere, even within a column. What it does not cover is filled with 00
// in the lower bounds and FF in the upper ones, so the range takes in every continuation of the
// given bytes.
TEST_F(DamDBOpen, GenericKeysBindTheirBytesAndFillTheRest) {
    const std::string t = table("G1", {"K1 CHAR 2", "K2 RAW 3", "K3 RAW 2", "D CHAR 1"});
    defineIndex(t + "I", t, {"K1", "K2", "K3"}, true);
    DamDB_MasterBlock *m = nullptr;
    DamFS_FileInfo fi{};
    ASSERT_EQ(open(t, t + "I", &m, &fi), 0u);
    DamFS_Handle *h = nullptr;
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &h), 0u);
    SqlRt_Descriptor *d = damdb::desc(h->ASFPtr->RangeBindSqlda);
    ASSERT_EQ(d->N, 9);
    auto bytes = [&](int v) { return std::string(static_cast<const char *>(d->V[v]), d->L[v]); };
    const std::string high2(2, '\xFF'), high3(3, '\xFF'), low2(2, '\0'), low3(3, '\0');
    // Variables: (K1>= K1<=) (K1!= K2>= K2<=) (K1!= K2!= K3>= K3<=).
    const uint8_t key[4] = {'A', 'B', 0x10, 0x20};
    // The four bytes fill K1 with AB and two of the three bytes of K2. K2's bounds therefore end
    // in 00 and FF, its != carries the lower form, and K3 is open on both sides.
    DamDB_SetBindVarSelGteq(h, key, 4, 0);
    EXPECT_EQ(bytes(0), "AB");
    EXPECT_EQ(bytes(1), "AB");
    EXPECT_EQ(bytes(2), "AB");
    EXPECT_EQ(bytes(3), std::string("\x10\x20\0", 3));
    EXPECT_EQ(bytes(4), "\x10\x20\xFF");
    EXPECT_EQ(bytes(5), "AB");
    EXPECT_EQ(bytes(6), std::string("\x10\x20\0", 3));
    EXPECT_EQ(bytes(7), low2);
    EXPECT_EQ(bytes(8), high2);
    // For greater or equal, the upper bounds become all FF, K1's included, so that nothing above
    // the key is cut off.
    DamDB_SetBindVarSelGteq(h, key, 4, 1);
    EXPECT_EQ(bytes(1), high2);
    EXPECT_EQ(bytes(4), high3);
    EXPECT_EQ(bytes(8), high2);
    DamDB_SetBindVarSelGteq(h, key, 0, 1);
    for (int v : {0, 2, 5, 6})
        EXPECT_EQ(bytes(v), std::string(d->L[v], '\0')) << v;
    for (int v : {1, 4, 8})
        EXPECT_EQ(bytes(v), std::string(d->L[v], '\xFF')) << v;
    // A key that ends with a column: its "!=" holds the column's bytes, the later columns are open.
    DamDB_SetBindVarSelGteq(h, key, 2, 0);
    EXPECT_EQ(bytes(2), "AB");
    EXPECT_EQ(bytes(3), low3);
    EXPECT_EQ(bytes(4), high3);
    // A key longer or shorter than the index's binds nothing for an equal read.
    EXPECT_EQ(DamDB_SetBindVarSelEq(h, key, 4), DAMFS_EKEYLEN);
    const uint8_t full[7] = {'A', 'B', 1, 2, 3, 4, 5};
    EXPECT_EQ(DamDB_SetBindVarSelEq(h, full, 7), 0u);
}

TEST_F(DamDBOpen, UniqueKeyReadIsOneStatementAndCutsToTheBuffer) {
    const std::string t = table("U1", {"K RAW 4", "D CHAR 6", "L LONG RAW 100"});
    defineIndex(t + "I", t, {"K"}, true);
    sql("INSERT INTO kova." + t +
        " VALUES ('\\x00000001', 'abcdef', 'long part'), ('\\x00000002', 'ghijkl', '')");
    DamDB_MasterBlock *m = nullptr;
    DamFS_FileInfo fi{};
    ASSERT_EQ(open(t, t + "I", &m, &fi), 0u);
    DamFS_Handle *h = nullptr;
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &h), 0u);
    const uint8_t k1[4] = {0, 0, 0, 1}, k9[4] = {0, 0, 0, 9};
    char buffer[200];
    uint32_t length = 0;
    // The first read may also have to prepare its statement, so statements are counted over the
    // second one. The record is the key, the fixed column and the long part in a row: 4 + 6 + 9 =
    // 19 bytes.
    ASSERT_EQ(DamDB_ReadByKey(h, 4, k1, 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length), 0u);
    EXPECT_EQ(length, 19u);
    EXPECT_EQ(std::string(buffer, length), std::string("\0\0\0\1abcdeflong part", 19));
    const std::string before = kovatest::pgServerLog();
    const uint64_t sent = SqlRt_StatementsSent();
    ASSERT_EQ(DamDB_ReadByKey(h, 4, k1, 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length), 0u);
    EXPECT_EQ(SqlRt_StatementsSent() - sent, 1u) << "a cached unique-key read is one round trip";
    const std::string log = kovatest::pgServerLog();
    // The search starts at the old end of the log, so cursors of earlier work do not count. If the
    // log has not grown, there is nothing to search.
    if (log.size() > before.size()) {
        EXPECT_EQ(log.find("DECLARE", before.size()), std::string::npos);
    }
    // Cut to a short buffer (even shorter than the key: fetched through the spanning buffer).
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(DamDB_ReadByKey(h, 4, k1, 0, DAMFS_NOLOCK, 12, buffer, &length), DAMFS_ELENGERR);
    // Twelve bytes take the key, abcdef and lo. The thirteenth still holds the zero of the memset,
    // which shows that nothing was written beyond the given size. The reported length stays the
    // full 19.
    EXPECT_EQ(std::string(buffer, 13), std::string("\0\0\0\1abcdeflo\0", 13));
    EXPECT_EQ(length, 19u);
    EXPECT_EQ(DamDB_ReadByKey(h, 4, k1, 0, DAMFS_NOLOCK, 2, buffer, &length), DAMFS_ELENGERR);
    EXPECT_EQ(std::string(buffer, 3), std::string("\0\0\0", 3));
    EXPECT_NE(h->RecordBuffer.get(), nullptr);
    EXPECT_EQ(DamDB_ReadByKey(h, 4, k9, 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length), DAMFS_WENDFILE);
    const uint8_t k5[5] = {};
    EXPECT_EQ(DamDB_ReadByKey(h, 5, k5, 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length), DAMFS_EKEYLEN);
    // A generic key and a greater-or-equal read go through the range statement.
    ASSERT_EQ(DamDB_ReadByKey(h, 3, k1, 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length), 0u);
    EXPECT_EQ(std::string(buffer, 4), std::string("\0\0\0\1", 4));
    // This equals the key of row 1, so a greater-or-equal read has to return row 1 itself and not
    // go on to row 2.
    const uint8_t between[4] = {
        0,
        0,
        0,
        1,
    };
    ASSERT_EQ(DamDB_ReadByKey(h, 4, between, 1, DAMFS_NOLOCK, sizeof buffer, buffer, &length), 0u);
    EXPECT_EQ(std::string(buffer, 4), std::string("\0\0\0\1", 4)) << "greater or equal";
}

// The test damages the statement's text in the master block, lets the server refuse it and then
// repairs it. Before the second use the slot must be free again, the text whole and the branch a
// new one.
TEST_F(DamDBOpen, AStatementWhosePrepareFailedGivesItsSlotBackAndPreparesAgainOnItsNextUse) {
    const std::string t = table("P1", {"K RAW 4", "D CHAR 2"}, {"K"});
    sql("INSERT INTO kova." + t + " VALUES ('\\x00000001', 'ab')");
    DamFS_Handle *h = handle(t);
    ASSERT_NE(h, nullptr);
    DamDB_ASFBlock *asf = h->ASFPtr.get();
    char *text = asf->MasterPtr->SqlInfo.StatementText[DAMDB_STMT_SELECT].get();
    const char first = text[0];
    text[0] = 'X'; // "XELECT": the server refuses the text
    const uint8_t k1[4] = {0, 0, 0, 1};
    char buffer[8];
    uint32_t length = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DamDB_ReadByKey(h, 4, k1, 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length), DAMFS_EILLOGIC);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("PREPARE SX - XELECT"), std::string::npos) << logged;
    EXPECT_EQ(asf->StatementSlot[DAMDB_STMT_SELECT], -1) << "the file holds no slot for the statement";
    const auto *cache = static_cast<const DamDB_StatementCache *>(asf->StatementCache.get());
    EXPECT_EQ(cache->Slot[cache->FreeListHead].OwnerASF.get(), nullptr) << "the slot is the next one taken";
    text[0] = first;
    // The failure ended the branch's transaction: a new one, and the statement is prepared again.
    ASSERT_EQ(sqlrttest::xa().xa_rollback_entry(&r->xid(), 0, TMNOFLAGS), XA_OK);
    ASSERT_EQ(sqlrttest::xa().xa_start_entry(&r->xid(), 0, TMNOFLAGS), XA_OK);
    ASSERT_EQ(DamDB_ReadByKey(h, 4, k1, 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length), 0u);
    EXPECT_EQ(std::string(buffer, length), std::string("\0\0\0\1ab", 6));
}
