// File control in a started region of the default file system, the structured file server on the private
// cluster: a C program run as the start-up program reads, rewrites, writes and deletes records of a
// key-sequenced file that is not recoverable (short records arrive zero-padded, a key in use is DUPREC, a
// deleted record NOTFND), its READ UPDATE holds the record until its UNLOCK, and a recoverable file's
// record stays held after UNLOCK until the SYNCPOINT ends the unit of work.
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

class FCJorvRegion : public kovatest::ProgramRegion {
  protected:
    // FILJ is not recoverable, FILR is; both hold records 1 to 3.
    std::string files_[2] = {"FJ" + std::to_string(getpid()), "FR" + std::to_string(getpid())};
    std::string ids_[2];

    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_DAMFI_PROGRAMS);
        const std::string text = kovatest::readFile(dir() + "/database/FD/FD.stanza");
        const size_t at = text.find(":ml13\n");
        const std::string model = text.substr(0, text.find("\n\n", at) + 2);
        for (int i = 0; i < 2; ++i) {
            outside("SELECT kova_jorv.drop_file('srv1', '" + files_[i] + "')");
            ids_[i] = outside(
                "SELECT kova_jorv.define_file('srv1', '" + files_[i] +
                R"(', 2, '[["K",10,8],["D",10,32]]', '[{"name":"PRIMARY","unique":true,"keys":[["K",0]]}]'))");
            ASSERT_EQ(ids_[i].find("ERROR"), std::string::npos) << ids_[i];
            std::string rows;
            for (int n = 1; n <= 3; ++n)
                rows += std::string(n == 1 ? "" : ",") + "(convert_to('" + fctest::record(n) +
                        "', 'SQL_ASCII'), convert_to('" + fctest::key(n) + "', 'SQL_ASCII'))";
            ASSERT_EQ(outside("INSERT INTO kova_jorv.f" + ids_[i] + " (fixed, k0) VALUES " + rows), "");
            addStanza("FD", dctest::stanzaWith(model, i == 0 ? "FILJ" : "FILR",
                                               {{"ActivateOnStartup", "yes"},
                                                {"OpenStatus", "closed"},
                                                {"EmptyOpt", "do_not_empty"},
                                                {"RecoverStatus", i == 0 ? "notrecoverable" : "recoverable"},
                                                {"FileServer", "\"srv1\""},
                                                {"BaseName", "\"" + files_[i] + "\""},
                                                {"IndexName", "\"PRIMARY\""}}));
        }
    }
    void TearDown() override {
        ProgramRegion::TearDown();
        for (const std::string &f : files_)
            outside("SELECT kova_jorv.drop_file('srv1', '" + f + "')");
    }
    std::string rows() const {
        return outside("SELECT encode(fixed, 'escape') FROM kova_jorv.f" + ids_[0] + " ORDER BY k0");
    }
    // Record locks the region's servers hold on FILJ (advisory locks keyed by its number).
    std::string held() const {
        return outside(
            "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 2 AND classid = " +
            ids_[0]);
    }
    // Whether another session can lock record 1 of FILR (a row lock of the region's branch holds it).
    bool recoverableFree() const {
        return outside("SELECT 1 FROM kova_jorv.f" + ids_[1] +
                       " WHERE k0 = convert_to('KEY00001', 'SQL_ASCII') FOR UPDATE NOWAIT") == "1";
    }
    void note(const std::string &line) const { std::ofstream(notes_, std::ios::app) << line << "\n"; }
};

TEST_F(FCJorvRegion, AProgramReadsRewritesWritesAndDeletesRecordsAndUnlockReleasesAtOnceOrAtSyncpoint) {
    startWith("FCJV", {}, kovatest::pgEnvironment());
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
    ASSERT_TRUE(noted("runlocked")) << console();
    EXPECT_EQ(notes()["rupdate.resp"], "0");
    EXPECT_EQ(notes()["runlock.resp"], "0");
    EXPECT_FALSE(recoverableFree()) << "a recoverable record stays held after UNLOCK";
    note("t.rchecked=1");
    ASSERT_TRUE(noted("done")) << console();
    EXPECT_EQ(notes()["sync.resp"], "0");
    EXPECT_TRUE(recoverableFree()) << "the SYNCPOINT released it";
    EXPECT_TRUE(running()) << console();
}

} // namespace damfi_jorv_region_test
