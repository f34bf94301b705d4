// Records of one process: string keys kept compacted in memcmp order, reads across a record deleted between
// them, duplicates of a non-unique index known without a statement, record numbers and sequence numbers,
// record forms, batches, and bad input answered with a status.
#include "jorv_support.h"
#include "test/support/kovatest.h"

#include <fstream>

using namespace jorvtest;

namespace {

std::string rec(const std::string &k6, uint32_t n, const std::string &d4) {
    std::string r = k6;
    r.append(reinterpret_cast<const char *>(&n), 4);
    r += d4;
    return r;
}

} // namespace

TEST(JorvRecords, StringKeysAreCompactedAndReadInByteOrderAcrossADeletedRecord) {
    connect();
    const std::string file = name("KS");
    std::string table = define("srv1", file, 2, R"([["K",8,6],["N",2,0],["D",10,4]])",
                               R"([{"name":"PRIMARY","unique":true,"keys":[["K",0],["N",0]]}])");
    ASSERT_NE(table, "");
    jorv_ofd_t ofd = openFile(file, 1);
    ASSERT_NE(ofd, 0u) << jorv_StatusText();
    const std::string recs[] = {rec(std::string("AB\0xyz", 6), 1, "dat1"),
                                rec(std::string("AB\0qqq", 6), 2, "dat2"),
                                rec(std::string("A\0\0\0\0\0", 6), 3, "dat3"), rec("ABCDEF", 4, "dat4"),
                                rec(std::string("B\0zzzz", 6), 5, "dat5")};
    for (std::string r : recs) {
        jorv_record_t d = whole(r);
        ASSERT_EQ(jorv_Insert(ofd, &d), JORV_OK) << jorv_StatusText();
    }
    // "AB\0xyz" with N 1 is the 3 bytes up to the NUL and the 4 of N.
    EXPECT_EQ(sql("SELECT encode(k0, 'hex') FROM " + table + " WHERE rid = 1"), "41420001000000\n");
    ASSERT_EQ(jorv_SelectKeyRange(ofd, "PRIMARY", JORV_FROM_FIRST, nullptr, JORV_TO_LAST, nullptr, 0),
              JORV_OK);
    jorv_status_t st;
    EXPECT_EQ(readNext(ofd, &st), recs[2]);
    EXPECT_EQ(readNext(ofd, &st), recs[0]);
    // Deleted behind the reader's back: the next read goes on after the key it read last.
    sql("DELETE FROM " + table + " WHERE rid = 2");
    EXPECT_EQ(readNext(ofd, &st), recs[3]);
    EXPECT_EQ(readNext(ofd, &st), recs[4]);
    readNext(ofd, &st);
    EXPECT_EQ(st, JORV_END_OF_FILE);
    readNext(ofd, &st);
    EXPECT_EQ(st, JORV_END_OF_FILE) << "the end is met again";
    // Reading back from the end gives the last record first.
    EXPECT_EQ(readNext(ofd, &st, JORV_PREVIOUS), recs[4]);
    EXPECT_EQ(readNext(ofd, &st, JORV_PREVIOUS), recs[3]);
    EXPECT_EQ(readNext(ofd, &st, JORV_PREVIOUS), recs[0]);
    // A partial key positions at the first key it begins.
    std::string ab("AB", 2);
    jorv_key_t k = key(ab, JORV_KEY_PARTIAL);
    ASSERT_EQ(jorv_SelectPosition(ofd, "PRIMARY", 0, &k), JORV_OK);
    EXPECT_EQ(readNext(ofd, &st), recs[0]);
    EXPECT_EQ(jorv_CloseOfd(ofd), JORV_OK);
    drop("srv1", file);
}

namespace {

// The server's log lines of this process's sessions that ran a statement ("execute <name>: ...").
size_t executedSelects(const std::string &backend) {
    std::ifstream log(kovatest::pgServerLog());
    std::string line;
    size_t n = 0;
    while (std::getline(log, line))
        if (line.find("[" + backend + "]") != std::string::npos &&
            line.find("execute j") != std::string::npos && line.find("SELECT") != std::string::npos)
            ++n;
    return n;
}

} // namespace

TEST(JorvRecords, ADuplicateOfANonUniqueIndexIsKnownWithTheReadItself) {
    connect();
    const std::string file = name("KD");
    ASSERT_NE(
        define(
            "srv1", file, 2, R"([["K",10,4],["A",10,2]])",
            R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]},{"name":"ALT","unique":false,"keys":[["A",0]]}])"),
        "");
    // Every statement of this session is logged, so the log shows what each read cost.
    jorv_SetConnectionInfo((kovatest::pgConnInfo() + " options='-c log_statement=all'").c_str());
    jorv_ofd_t ofd = openFile(file, 1);
    ASSERT_NE(ofd, 0u) << jorv_StatusText();
    for (std::string r : {std::string("K001xx"), std::string("K002xx"), std::string("K003yy")}) {
        jorv_record_t d = whole(r);
        ASSERT_EQ(jorv_Insert(ofd, &d), JORV_OK);
    }
    std::string xx = "xx";
    jorv_key_t k = key(xx);
    jorv_status_t st;
    // The first reads of a kind prepare their statement; the reads after them are what is measured.
    ASSERT_EQ(jorv_SelectPosition(ofd, "ALT", 0, &k), JORV_OK);
    readNext(ofd, &st);
    readNext(ofd, &st);
    ASSERT_EQ(jorv_SelectPosition(ofd, "ALT", 0, &k), JORV_OK);
    std::string backend = sql(sessionsOf(getpid(), false));
    backend.pop_back();
    size_t before = executedSelects(backend);
    uint64_t sent = jorv_StatementsSent();
    uint32_t dup = 9;
    EXPECT_EQ(readNext(ofd, &st), "K001xx");
    EXPECT_EQ(jorv_IsDuplicate(ofd, &dup), JORV_OK);
    EXPECT_EQ(dup, 1u);
    EXPECT_EQ(readNext(ofd, &st), "K002xx");
    EXPECT_EQ(jorv_IsDuplicate(ofd, &dup), JORV_OK);
    EXPECT_EQ(dup, 0u);
    EXPECT_EQ(jorv_StatementsSent() - sent, 2u);
    EXPECT_TRUE(waitUntil([&] { return executedSelects(backend) == before + 2; }, 10))
        << executedSelects(backend) - before;
    EXPECT_EQ(jorv_CloseOfd(ofd), JORV_OK);
    connect();
    drop("srv1", file);
}

// A record of seventeen indexes: its insert and its rewrite send more parameters than the few a statement
// usually has, and every key column must get its own.
TEST(JorvRecords, ARecordOfSeventeenIndexesIsWrittenAndFoundByItsLastIndex) {
    connect();
    const std::string file = name("KM");
    std::string fields = R"([["K",10,4])", indexes = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]})";
    for (int i = 1; i <= 16; ++i) {
        fields += R"(,["A)" + std::to_string(i) + R"(",10,1])";
        indexes += R"(,{"name":"ALT)" + std::to_string(i) + R"(","unique":false,"keys":[["A)" +
                   std::to_string(i) + R"(",0]]})";
    }
    const std::string table = define("srv1", file, 2, fields + "]", indexes + "]");
    ASSERT_NE(table, "");
    jorv_ofd_t ofd = openFile(file, 1);
    ASSERT_NE(ofd, 0u) << jorv_StatusText();
    std::string r = "K001abcdefghijklmnop";
    jorv_record_t d = whole(r);
    ASSERT_EQ(jorv_Insert(ofd, &d), JORV_OK) << jorv_StatusText();
    EXPECT_EQ(sql("SELECT encode(k1, 'escape') || encode(k16, 'escape') FROM " + table), "ap\n");
    jorv_status_t st;
    for (const char *last : {"p", "q"}) {
        std::string k = last;
        jorv_key_t kk = key(k);
        ASSERT_EQ(jorv_SelectPosition(ofd, "ALT16", 0, &kk), JORV_OK);
        EXPECT_EQ(readNext(ofd, &st, JORV_NEXT, JORV_WRITELOCK), r) << last;
        // Rewritten with a new last key: the next pass finds it under that key.
        r.back() = 'q';
        jorv_record_t u = whole(r);
        ASSERT_EQ(jorv_UpdateCurrent(ofd, &u), JORV_OK) << jorv_StatusText();
    }
    EXPECT_EQ(sql("SELECT encode(k16, 'escape') FROM " + table), "q\n");
    EXPECT_EQ(jorv_CloseOfd(ofd), JORV_OK);
    drop("srv1", file);
}

TEST(JorvRecords, SequenceNumbersHaveAShortFormOnlyBelowTwoToThe32) {
    connect();
    const std::string file = name("ES");
    std::string table = define("srv1", file, 0, R"([["D",10,8]])", R"([{"name":"ESN","unique":true}])");
    ASSERT_NE(table, "");
    jorv_ofd_t ofd = openFile(file, 1);
    ASSERT_NE(ofd, 0u) << jorv_StatusText();
    std::string a = "recorda_", b = "recordb_";
    jorv_record_t da = whole(a), db = whole(b);
    ASSERT_EQ(jorv_Insert(ofd, &da), JORV_OK);
    uint64_t esnA = 0, esnB = 0, back = 0;
    uint32_t shortA = 0, shortB = 7;
    ASSERT_EQ(jorv_GetEsn(ofd, &esnA), JORV_OK);
    EXPECT_EQ(jorv_ConvertNormalEsnToShort(ofd, esnA, &shortA), JORV_OK);
    EXPECT_EQ(jorv_ConvertShortEsnToNormal(ofd, shortA, &back), JORV_OK);
    EXPECT_EQ(back, esnA);
    sql("SELECT setval('" + table + "_rid', 4294967295)");
    ASSERT_EQ(jorv_Insert(ofd, &db), JORV_OK);
    ASSERT_EQ(jorv_GetEsn(ofd, &esnB), JORV_OK);
    EXPECT_EQ(esnB, uint64_t(1) << 32);
    EXPECT_EQ(jorv_ConvertNormalEsnToShort(ofd, esnB, &shortB), JORV_NO_SPACE);
    EXPECT_EQ(shortB, 7u);
    // The sequence number is the key of the entry-sequenced index, in number order.
    std::string esn(reinterpret_cast<const char *>(&esnB), 8);
    jorv_key_t k = key(esn);
    ASSERT_EQ(jorv_SelectPosition(ofd, "ESN", 0, &k), JORV_OK);
    jorv_status_t st;
    EXPECT_EQ(readNext(ofd, &st), b);
    EXPECT_EQ(readNext(ofd, &st, JORV_PREVIOUS), a);
    EXPECT_EQ(jorv_CloseOfd(ofd), JORV_OK);
    drop("srv1", file);
}

TEST(JorvRecords, RelativeRecordsComeInNumberOrderAndFormsMoveListedFieldsApart) {
    connect();
    const std::string file = name("RR");
    ASSERT_NE(define("srv1", file, 1, R"([["RRN",2,0],["D",10,3]])",
                     R"([{"name":"RRN","unique":true,"keys":[["RRN",0]]}])", 300),
              "");
    jorv_ofd_t ofd = openFile(file, 1);
    ASSERT_NE(ofd, 0u) << jorv_StatusText();
    for (uint32_t n : {256u, 2u, 1u, 301u, 0u}) {
        std::string data = "r" + std::to_string(n % 100);
        data.resize(3, '_');
        uint32_t rrn = n;
        jorv_field_t f{"RRN", &rrn, 4, 4};
        jorv_record_t d{JORV_FORM_LESS_FIELDS, data.data(), 3, 3, 1, &f};
        EXPECT_EQ(jorv_Insert(ofd, &d), n == 301 ? JORV_NO_SPACE : n == 0 ? JORV_BAD_REQUEST : JORV_OK) << n;
    }
    ASSERT_EQ(jorv_SelectKeyRange(ofd, "RRN", JORV_FROM_FIRST, nullptr, JORV_TO_LAST, nullptr, 0), JORV_OK);
    for (uint32_t want : {1u, 2u, 256u}) {
        char data[3];
        uint32_t rrn = 0;
        jorv_field_t f{"RRN", &rrn, 4, 0};
        jorv_record_t d{JORV_FORM_LESS_FIELDS, data, 3, 0, 1, &f};
        ASSERT_EQ(jorv_Read(ofd, JORV_NEXT, JORV_NOLOCK, &d), JORV_OK);
        EXPECT_EQ(rrn, want);
        EXPECT_EQ(d.dataLength, 3u);
        EXPECT_EQ(f.dataLength, 4u);
    }
    // A buffer shorter than the record gets what fits and the whole length.
    ASSERT_EQ(jorv_SelectKeyRange(ofd, "RRN", JORV_FROM_FIRST, nullptr, JORV_TO_LAST, nullptr, 0), JORV_OK);
    char small[5];
    jorv_record_t d{JORV_FORM_WHOLE, small, 5, 0, 0, nullptr};
    EXPECT_EQ(jorv_Read(ofd, JORV_NEXT, JORV_NOLOCK, &d), JORV_SHORT_LENGTH);
    EXPECT_EQ(d.dataLength, 7u);
    EXPECT_EQ(jorv_CloseOfd(ofd), JORV_OK);
    drop("srv1", file);
}

TEST(JorvRecords, KeyedWritesAndDeletesOfARangeAndServerTransactions) {
    connect();
    const std::string file = name("KW");
    ASSERT_NE(define("srv1", file, 2, R"([["K",10,4],["D",10,2]])",
                     R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])"),
              "");
    jorv_ofd_t ofd = openFile(file, 0);
    ASSERT_NE(ofd, 0u) << jorv_StatusText();
    uint32_t id = 0, other = 0;
    ASSERT_EQ(jorv_ServerTransactionBegin(&id), JORV_OK);
    EXPECT_EQ(jorv_ServerTransactionBegin(&other), JORV_REFUSED);
    for (std::string r : {"AA01d1", "AA02d2", "AB01d3", "BB01d4"}) {
        jorv_record_t d = whole(r);
        ASSERT_EQ(jorv_Insert(ofd, &d), JORV_OK) << jorv_StatusText();
    }
    EXPECT_EQ(jorv_ServerTransactionCommit(id), JORV_OK);
    // Aborted: nothing of it stays.
    ASSERT_EQ(jorv_ServerTransactionBegin(&id), JORV_OK);
    std::string gone = "ZZ99zz";
    jorv_record_t g = whole(gone);
    ASSERT_EQ(jorv_Insert(ofd, &g), JORV_OK);
    jorv_abortReason_t why{};
    EXPECT_EQ(jorv_ServerTransactionAbort(id, &why), JORV_OK);
    std::string aa02 = "AA02", upd = "AA02UP", aa = "AA", nope = "QQ00";
    jorv_key_t k = key(aa02);
    jorv_record_t u = whole(upd);
    EXPECT_EQ(jorv_UpdateByKey(ofd, "PRIMARY", &k, &u), JORV_OK);
    jorv_key_t missing = key(nope);
    EXPECT_EQ(jorv_UpdateByKey(ofd, "PRIMARY", &missing, &u), JORV_NOT_FOUND);
    EXPECT_EQ(jorv_DeleteByKey(ofd, "PRIMARY", &missing), JORV_NOT_FOUND);
    // Every key that begins with "AA": the range of a generic key.
    jorv_key_t generic = key(aa, JORV_KEY_PARTIAL);
    uint32_t count[2] = {9, 9};
    EXPECT_EQ(jorv_DeleteKeyRange(ofd, "PRIMARY", JORV_GE, &generic, JORV_LE, &generic, count), JORV_OK);
    EXPECT_EQ(count[0], 0u);
    EXPECT_EQ(count[1], 2u);
    ASSERT_EQ(jorv_SelectKeyRange(ofd, "PRIMARY", JORV_FROM_FIRST, nullptr, JORV_TO_LAST, nullptr, 0),
              JORV_OK);
    jorv_status_t st;
    EXPECT_EQ(readNext(ofd, &st), "AB01d3");
    EXPECT_EQ(jorv_DeleteCurrent(ofd), JORV_OK);
    EXPECT_EQ(jorv_DeleteCurrent(ofd), JORV_NO_CURRENT);
    EXPECT_EQ(readNext(ofd, &st), "BB01d4");
    readNext(ofd, &st);
    EXPECT_EQ(st, JORV_END_OF_FILE);
    EXPECT_EQ(jorv_CloseOfd(ofd), JORV_OK);
    drop("srv1", file);
}

TEST(JorvRecords, TheFileAndIndexDescriptionsAreTheDefinersAndABrowseCacheSavesStatements) {
    connect();
    const std::string file = name("FI");
    ASSERT_NE(
        define(
            "srv1", file, 2, R"([["KEY",10,8,"k"],["DATA",11,100]])",
            R"([{"name":"PRIMARY","unique":true,"keys":[["KEY",7]]},{"name":"ALT","unique":false,"keys":[["KEY",0]]}])"),
        "");
    jorv_ofd_t ofd = openFile(file, 1);
    ASSERT_NE(ofd, 0u) << jorv_StatusText();
    jorv_fileInfo_t *info = nullptr;
    ASSERT_EQ(jorv_GetFileInfo(ofd, &info), JORV_OK);
    EXPECT_EQ(info->organisation, JORV_ORG_KSDS);
    ASSERT_EQ(info->recordSpec.fieldCount, 2u);
    EXPECT_STREQ(info->recordSpec.fieldSpecArrayP[0].name, "KEY");
    EXPECT_EQ(info->recordSpec.fieldSpecArrayP[0].type, 10u);
    EXPECT_EQ(info->recordSpec.fieldSpecArrayP[0].length, 8u);
    EXPECT_STREQ(info->recordSpec.fieldSpecArrayP[0].attribute, "k");
    EXPECT_STREQ(info->recordSpec.fieldSpecArrayP[1].name, "DATA");
    EXPECT_EQ(info->recordSpec.fieldSpecArrayP[1].type, 11u);
    EXPECT_STREQ(info->primaryIndexName, "PRIMARY");
    EXPECT_EQ(info->primaryUnique, 1u);
    ASSERT_EQ(info->keyFieldCount, 1u);
    EXPECT_STREQ(info->keyFields[0].name, "KEY");
    EXPECT_EQ(info->keyFields[0].order, 7u);
    EXPECT_EQ(info->unlimited, 1u);
    jorv_Free(info);
    jorv_indexInfo_t *ix = nullptr;
    ASSERT_EQ(jorv_GetSecondaryIndexInfo(ofd, "ALT", &ix), JORV_OK);
    EXPECT_EQ(ix->unique, 0u);
    EXPECT_EQ(ix->hasRecordSpec, 0u);
    ASSERT_EQ(ix->keyFieldCount, 1u);
    EXPECT_STREQ(ix->keyFields[0].name, "KEY");
    jorv_Free(ix);
    EXPECT_EQ(jorv_GetSecondaryIndexInfo(ofd, "NONE", &ix), JORV_NOT_FOUND);
    // 45 records with a variable last field, browsed 20 at a time: three statements.
    for (int i = 0; i < 45; ++i) {
        std::string r = "KEY" + std::to_string(10000 + i) + std::string(size_t(i), 'v');
        jorv_record_t d = whole(r);
        ASSERT_EQ(jorv_Insert(ofd, &d), JORV_OK) << jorv_StatusText();
    }
    ASSERT_EQ(jorv_InitializeCache(ofd, 20, 0, 8), JORV_OK);
    ASSERT_EQ(jorv_SelectKeyRange(ofd, "PRIMARY", JORV_FROM_FIRST, nullptr, JORV_TO_LAST, nullptr, 0),
              JORV_OK);
    jorv_status_t st;
    readNext(ofd, &st); // prepares the statement
    ASSERT_EQ(jorv_SelectKeyRange(ofd, "PRIMARY", JORV_FROM_FIRST, nullptr, JORV_TO_LAST, nullptr, 0),
              JORV_OK);
    uint64_t sent = jorv_StatementsSent();
    for (int i = 0; i < 45; ++i)
        EXPECT_EQ(readNext(ofd, &st), "KEY" + std::to_string(10000 + i) + std::string(size_t(i), 'v'));
    EXPECT_LE(jorv_StatementsSent() - sent, 4u); // a statement of the second page's shape is prepared once
    readNext(ofd, &st);
    EXPECT_EQ(st, JORV_END_OF_FILE);
    EXPECT_EQ(jorv_CloseOfd(ofd), JORV_OK);
    drop("srv1", file);
}

// A statement's text is made once for its file and shape and then reused with the values of each call: a
// long value then a short one, a failed statement then a good one of the same shape, and a second file of
// the same layout give each call its own record, whole and no longer.
TEST(JorvRecords, AStatementMadeOnceCarriesEachCallsOwnValues) {
    connect();
    const char *fields = R"([["K",10,4],["V",12,20]])";
    const char *indexes = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])";
    for (int consistency : {0, 1}) {
        SCOPED_TRACE(consistency);
        const std::string fileA = name("SA"), fileB = name("SB");
        ASSERT_NE(define("srv1", fileA, 2, fields, indexes), "");
        ASSERT_NE(define("srv1", fileB, 2, fields, indexes), "");
        jorv_ofd_t a = openFile(fileA, consistency), b = openFile(fileB, consistency);
        ASSERT_NE(a, 0u) << jorv_StatusText();
        ASSERT_NE(b, 0u) << jorv_StatusText();
        const std::string longest = "K001" + std::string(20, 'L');
        auto insert = [](jorv_ofd_t ofd, std::string r) {
            jorv_record_t d = whole(r);
            return jorv_Insert(ofd, &d);
        };
        // Read under a write lock, so that the update after it changes the record it holds.
        auto readAt = [](jorv_ofd_t ofd, std::string k) {
            jorv_key_t key = jorvtest::key(k);
            jorv_status_t st = jorv_SelectSingleKeyRange(ofd, "PRIMARY", &key, 0);
            return st != JORV_OK ? "select " + std::to_string(st)
                                 : readNext(ofd, &st, JORV_NEXT, JORV_WRITELOCK);
        };
        auto update = [](jorv_ofd_t ofd, std::string r) {
            jorv_record_t d = whole(r);
            return jorv_UpdateCurrent(ofd, &d);
        };
        ASSERT_EQ(insert(a, longest), JORV_OK) << jorv_StatusText();
        ASSERT_EQ(insert(a, "K002s"), JORV_OK);
        EXPECT_EQ(insert(a, "K001dup"), JORV_DUPLICATE);
        ASSERT_EQ(insert(a, "K003"), JORV_OK) << jorv_StatusText();
        ASSERT_EQ(insert(b, "K001b"), JORV_OK);
        EXPECT_EQ(readAt(a, "K001"), longest);
        EXPECT_EQ(readAt(a, "K002"), "K002s");
        EXPECT_EQ(readAt(a, "K003"), "K003");
        EXPECT_EQ(readAt(b, "K001"), "K001b");
        EXPECT_EQ(readAt(a, "K009"), "");
        // A longer and a shorter record over the same statement, and a refused one between.
        EXPECT_EQ(readAt(a, "K002"), "K002s");
        EXPECT_EQ(update(a, "K002" + std::string(20, 'M')), JORV_OK) << jorv_StatusText();
        EXPECT_EQ(readAt(a, "K001"), longest);
        EXPECT_EQ(update(a, "K001x"), JORV_OK) << jorv_StatusText();
        EXPECT_EQ(update(a, "K001" + std::string(21, 'T')), JORV_LENGTH_ERROR);
        EXPECT_EQ(readAt(a, "K001"), "K001x");
        EXPECT_EQ(update(a, "K001"), JORV_OK);
        EXPECT_EQ(readAt(a, "K001"), "K001");
        EXPECT_EQ(readAt(a, "K002"), "K002" + std::string(20, 'M'));
        EXPECT_EQ(readAt(b, "K001"), "K001b");
        EXPECT_EQ(jorv_CloseOfd(a), JORV_OK);
        EXPECT_EQ(jorv_CloseOfd(b), JORV_OK);
        drop("srv1", fileA);
        drop("srv1", fileB);
    }
}
