// File control in a started region of the default file system, the structured file server on the private
// cluster: a C program run as the start-up program reads, rewrites, writes and deletes records of a
// key-sequenced file that is not recoverable (short records arrive zero-padded, a key in use is DUPREC, a
// deleted record NOTFND), and its READ UPDATE holds the record until its UNLOCK.
#include "dam/fi/test/damfi_region.h"
#include "test/support/pgcluster.h"
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace damfi_jorv_region_test {

std::string outside(const std::string &text) {
    std::string out = kovatest::pgQuery(kovatest::pgConnInfo(), text);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The libpq environment of the tests' cluster, from its connection string of key=value words.
std::vector<std::pair<std::string, std::string>> clusterEnvironment() {
    std::vector<std::pair<std::string, std::string>> env;
    std::istringstream words(kovatest::pgConnInfo());
    for (std::string w; words >> w;) {
        const size_t eq = w.find('=');
        if (eq == std::string::npos) continue;
        const std::string k = w.substr(0, eq), v = w.substr(eq + 1);
        if (k == "host" || k == "port" || k == "user" || k == "dbname")
            env.emplace_back(k == "dbname" ? "PGDATABASE"
                                           : "PG" + std::string(k == "host"   ? "HOST"
                                                                : k == "port" ? "PORT"
                                                                              : "USER"),
                             v);
    }
    return env;
}

class FCJorvRegion : public kovatest::ProgramRegion {
  protected:
    std::string file_ = "FJ" + std::to_string(getpid());
    std::string id_;

    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        outside("SELECT kova_jorv.drop_file('srv1', '" + file_ + "')");
        id_ = outside(
            "SELECT kova_jorv.define_file('srv1', '" + file_ +
            R"(', 2, '[["K",10,8],["D",10,32]]', '[{"name":"PRIMARY","unique":true,"keys":[["K",0]]}]'))");
        ASSERT_EQ(id_.find("ERROR"), std::string::npos) << id_;
        std::string rows;
        for (int n = 1; n <= 3; ++n)
            rows += std::string(n == 1 ? "" : ",") + "(convert_to('" + fctest::record(n) +
                    "', 'SQL_ASCII'), convert_to('" + fctest::key(n) + "', 'SQL_ASCII'))";
        ASSERT_EQ(outside("INSERT INTO kova_jorv.f" + id_ + " (fixed, k0) VALUES " + rows), "");
        addPrograms(KOVA_DAMFI_PROGRAMS);
        const std::string text = kovatest::readFile(dir() + "/database/FD/FD.stanza");
        const size_t at = text.find(":ml13\n");
        addStanza("FD", dctest::stanzaWith(text.substr(0, text.find("\n\n", at) + 2), "FILJ",
                                           {{"ActivateOnStartup", "yes"},
                                            {"OpenStatus", "closed"},
                                            {"EmptyOpt", "do_not_empty"},
                                            {"RecoverStatus", "notrecoverable"},
                                            {"FileServer", "\"srv1\""},
                                            {"BaseName", "\"" + file_ + "\""},
                                            {"IndexName", "\"PRIMARY\""}}));
    }
    void TearDown() override {
        ProgramRegion::TearDown();
        outside("SELECT kova_jorv.drop_file('srv1', '" + file_ + "')");
    }
    std::string rows() const {
        return outside("SELECT encode(fixed, 'escape') FROM kova_jorv.f" + id_ + " ORDER BY k0");
    }
    // Record locks the region's servers hold on the file (advisory locks keyed by its number).
    std::string held() const {
        return outside(
            "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 2 AND classid = " +
            id_);
    }
    void note(const std::string &line) const { std::ofstream(notes_, std::ios::app) << line << "\n"; }
};

TEST_F(FCJorvRegion, AProgramReadsRewritesWritesAndDeletesRecordsAndItsUnlockReleasesAtOnce) {
    startWith("FCJV", {}, clusterEnvironment());
    ASSERT_TRUE(noted("held")) << console() << symptoms();
    auto n = notes();
    EXPECT_EQ(n["read.resp"], "0");
    EXPECT_EQ(n["read.data"], fctest::record(2));
    EXPECT_EQ(n["update.resp"], "0");
    // File control tells a fixed-format record of another length LENGERR and still passes it on: the
    // backend pads it with zeros.
    EXPECT_EQ(n["rewrite.resp"], "22");
    EXPECT_EQ(n["write.resp"], "22");
    EXPECT_EQ(n["duplicate.resp"], "14") << "DUPREC";
    EXPECT_EQ(console().find("QMV025"), std::string::npos) << "no backend message: " << console();
    EXPECT_EQ(n["delete.resp"], "0");
    EXPECT_EQ(n["gone.resp"], "13") << "NOTFND";
    EXPECT_EQ(n["hold.resp"], "0");
    EXPECT_EQ(rows(),
              "KEY00001rewritten-and-three-bytes-sho\\000\\000\\000\n" + fctest::record(2) +
                  "\nKEY00004written-ten-bytes-shor\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000");
    EXPECT_EQ(held(), "1") << "the READ UPDATE holds its record";
    note("t.checked=1");
    ASSERT_TRUE(noted("unlocked")) << console();
    EXPECT_EQ(notes()["unlock.resp"], "0");
    EXPECT_EQ(held(), "0") << "the UNLOCK of a file that is not recoverable releases at once";
    note("t.released=1");
    ASSERT_TRUE(noted("done")) << console();
    EXPECT_EQ(notes()["sync.resp"], "0");
    EXPECT_TRUE(running()) << console();
}

} // namespace damfi_jorv_region_test
