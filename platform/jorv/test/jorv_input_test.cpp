// Bad input gets a status and never reaches the server as text: names outside the identifier rule, keys
// and records longer than the layout, unknown indexes and forms; the definer refuses what would not be a
// name; a batch applies all of its requests or none, in one round trip.
#include "jorv_support.h"
#include "test/support/kovatest.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace jorvtest;

namespace {

struct Opened {
    std::string file;
    jorv_ofd_t ofd = 0;
    explicit Opened(const char *tag, int consistency = 1) : file(name(tag)) {
        connect();
        define("srv1", file, 2, R"([["K",8,6],["D",12,20]])",
               R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])");
        jorv_openOptions_t opt = options(consistency, 3);
        jorv_OpenFile(("srv1/" + file).c_str(), &opt, -1, &ofd);
    }
    ~Opened() {
        jorv_CloseOfd(ofd);
        drop("srv1", file);
    }
};

std::string tableNumber(const std::string &file) {
    std::string id = sql("SELECT id FROM kova_jorv.files WHERE name = '" + file + "'");
    return id.empty() ? id : id.substr(0, id.size() - 1);
}

// The definer with the test's connection string in a file of its own (never on its command line).
int runTool(const std::string &args) {
    const std::string conn = testing::TempDir() + "jorvdef.conn." + std::to_string(getpid());
    kovatest::writeFile(conn, kovatest::pgConnInfo() + "\n");
    chmod(conn.c_str(), 0600);
    std::string cmd = std::string(KOVA_JORVDEF) + " -f '" + conn + "' " + args + " >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    unlink(conn.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

} // namespace

TEST(JorvInput, NamesOutsideTheIdentifierRuleAreRefusedBeforeTheServer) {
    connect();
    Opened f("IN");
    ASSERT_NE(f.ofd, 0u) << jorv_StatusText();
    jorv_openOptions_t opt = options(1, 3);
    struct Case {
        std::string name;
        jorv_status_t status;
    } cases[] = {
        {"srv1/" + std::string(32, 'A'), JORV_BAD_REQUEST}, // a 32-character file name
        {"srv1/" + std::string(31, 'A'), JORV_NOT_FOUND},   // 31 is a name, of no file
        {"srv1/F'; DROP TABLE x; --", JORV_BAD_REQUEST},
        {"srv1/F\"x", JORV_BAD_REQUEST},
        {"no-server-part", JORV_BAD_REQUEST},
        {"srv 1/" + f.file, JORV_BAD_REQUEST},
        {"srv1//" + f.file, JORV_OK}, // a server named with its "/" is the same server
    };
    for (const Case &c : cases) {
        jorv_ofd_t ofd = 0;
        EXPECT_EQ(jorv_OpenFile(c.name.c_str(), &opt, -1, &ofd), c.status) << c.name;
        if (ofd != 0) jorv_CloseOfd(ofd);
    }
    uint32_t n;
    jorv_ofd_t *list = nullptr;
    EXPECT_EQ(jorv_ListServerOfds("srv1'--", &n, &list), JORV_BAD_REQUEST);
    EXPECT_EQ(jorv_SelectPosition(f.ofd, "PRIMARY' OR true", 0, nullptr), JORV_BAD_REQUEST);
    // The definer refuses the same names with the server's own check.
    EXPECT_EQ(runTool("srv1 \"X'); DROP TABLE kova_jorv.files; --\" 2 '[[\"K\",8,6]]' "
                      "'[{\"name\":\"P\",\"keys\":[[\"K\",0]]}]'"),
              1);
    EXPECT_EQ(runTool("srv1 " + f.file +
                      "T 2 '[[\"K\",8,6],[\"K;\",8,6]]' '[{\"name\":\"P\",\"keys\":[[\"K\",0]]}]'"),
              1);
    EXPECT_EQ(sql("SELECT count(*) > 0 FROM kova_jorv.files"), "t\n");
    EXPECT_EQ(runTool("srv1 " + f.file + "T 2 '[[\"K\",8,6]]' '[{\"name\":\"P\",\"keys\":[[\"K\",0]]}]'"), 0);
    EXPECT_EQ(runTool("-d srv1 " + f.file + "T"), 0);
}

TEST(JorvInput, KeysAndRecordsLongerThanTheLayoutAreLengthErrors) {
    Opened f("IL");
    ASSERT_NE(f.ofd, 0u) << jorv_StatusText();
    std::string longKey(256, 'k'), longRecord(6 + 21, 'r'), fits(6 + 20, 'r'), shortFixed = "ABC";
    jorv_key_t k = key(longKey);
    EXPECT_EQ(jorv_SelectPosition(f.ofd, "PRIMARY", 0, &k), JORV_LENGTH_ERROR);
    jorv_record_t r = whole(longRecord);
    EXPECT_EQ(jorv_Insert(f.ofd, &r), JORV_LENGTH_ERROR);
    r = whole(fits);
    EXPECT_EQ(jorv_Insert(f.ofd, &r), JORV_OK);
    // A record shorter than its fixed part is zero-padded.
    r = whole(shortFixed);
    EXPECT_EQ(jorv_Insert(f.ofd, &r), JORV_OK);
    std::string abc = "ABC";
    abc.push_back('\0');
    jorv_key_t kk = key(abc);
    ASSERT_EQ(jorv_SelectSingleKeyRange(f.ofd, "PRIMARY", &kk, 0), JORV_OK);
    jorv_status_t st;
    EXPECT_EQ(readNext(f.ofd, &st), std::string("ABC\0\0\0", 6));
    jorv_record_t bad{7, nullptr, 0, 0, 0, nullptr};
    EXPECT_EQ(jorv_Insert(f.ofd, &bad), JORV_BAD_REQUEST);
    jorv_field_t unknown{"NOPE", nullptr, 0, 0};
    jorv_record_t listed{JORV_FORM_LESS_FIELDS, nullptr, 0, 0, 1, &unknown};
    EXPECT_EQ(jorv_Insert(f.ofd, &listed), JORV_BAD_REQUEST);
    EXPECT_EQ(jorv_Read(f.ofd, 9, JORV_NOLOCK, &r), JORV_BAD_REQUEST);
    EXPECT_EQ(jorv_Read(424242, JORV_NEXT, JORV_NOLOCK, &r), JORV_OFD_INVALID);
}

// A form-1 write takes no more of a buffer than its length says it holds, listed fields' buffers included:
// a data length beyond the buffer is refused, and nothing is written.
TEST(JorvInput, AFormOneWriteWhoseDataLengthPassesItsBufferIsRefused) {
    Opened f("IF");
    ASSERT_NE(f.ofd, 0u) << jorv_StatusText();
    // Buffers of exactly their length on the heap: a read past one is a sanitizer's finding.
    struct Case {
        uint32_t keyBuffer, keyData, restBuffer, restData;
        jorv_status_t expected;
    };
    const Case cases[] = {
        {2, 6, 4, 4, JORV_BAD_REQUEST},
        {6, 6, 4, 12, JORV_BAD_REQUEST},
        {6, 6, 4, 4, JORV_OK},
    };
    for (const Case &c : cases) {
        std::unique_ptr<char[]> keyBytes(new char[c.keyBuffer]), rest(new char[c.restBuffer]);
        std::memset(keyBytes.get(), 'k', c.keyBuffer);
        std::memset(rest.get(), 'r', c.restBuffer);
        jorv_field_t k{"K", keyBytes.get(), c.keyBuffer, c.keyData};
        jorv_record_t r{JORV_FORM_LESS_FIELDS, rest.get(), c.restBuffer, c.restData, 1, &k};
        EXPECT_EQ(jorv_Insert(f.ofd, &r), c.expected) << c.keyBuffer << " " << c.restData;
    }
    ASSERT_EQ(jorv_SelectKeyRange(f.ofd, "PRIMARY", JORV_FROM_FIRST, nullptr, JORV_TO_LAST, nullptr, 0),
              JORV_OK);
    jorv_status_t st;
    EXPECT_EQ(readNext(f.ofd, &st), "kkkkkkrrrr");
    EXPECT_EQ(readNext(f.ofd, &st), "");
    EXPECT_EQ(st, JORV_END_OF_FILE);
}

TEST(JorvInput, ABatchAppliesAllOrNoneInOneRoundTrip) {
    for (int consistency : {1, 0}) {
        Opened f("IB", consistency);
        ASSERT_NE(f.ofd, 0u) << jorv_StatusText();
        XID x = xid("batch" + std::to_string(getpid()));
        if (consistency == 0) {
            ASSERT_EQ(xaOpen("JB" + std::to_string(getpid())), XA_OK);
            ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
        }
        std::vector<std::string> recs;
        for (int i = 0; i < 16; ++i)
            recs.push_back("KEY" + std::to_string(100 + i) + "data");
        auto batch = [&](std::vector<std::string> rs, uint32_t *position) {
            std::vector<jorv_record_t> records;
            std::vector<jorv_batchInsert_t> inserts;
            std::vector<jorv_batchRequest_t> requests;
            for (std::string &r : rs)
                records.push_back(whole(r));
            for (jorv_record_t &r : records)
                inserts.push_back({f.ofd, &r});
            for (jorv_batchInsert_t &i : inserts)
                requests.push_back({JORV_BATCH_INSERT, &i});
            return jorv_Batch(uint32_t(requests.size()), requests.data(), position);
        };
        uint32_t position = 99;
        std::vector<std::string> withDuplicate = {"KEYAAAdata", "KEYBBBdata", "KEYAAAdata", "KEYCCCdata"};
        EXPECT_EQ(batch(withDuplicate, &position), JORV_DUPLICATE) << consistency;
        EXPECT_EQ(position, 2u);
        uint64_t sent = jorv_StatementsSent();
        EXPECT_EQ(batch(recs, &position), JORV_OK) << jorv_StatusText();
        EXPECT_EQ(position, 16u);
        EXPECT_EQ(jorv_StatementsSent() - sent, 1u); // prepared by the failed batch already
        EXPECT_EQ(batch({}, &position), JORV_OK);
        if (consistency == 0) {
            EXPECT_EQ(xa().xa_end_entry(&x, 0, TMSUCCESS), XA_OK);
            EXPECT_EQ(xa().xa_commit_entry(&x, 0, TMONEPHASE), XA_OK);
        }
        EXPECT_EQ(sql("SELECT count(*) FROM kova_jorv.f" + tableNumber(f.file)), "16\n") << consistency;
    }
}
