// Intrapartition queues in a started region on the structured file server, C programs as transactions:
// the three queue files opened empty at the cold start, records under their keys, a trigger level that
// starts its transaction once, a physical queue's saved read pointer before and after its commit, DELETEQ TD
// and the write after it, and a logical queue's uncommitted record met with and without NOSUSPEND.
#include "test/support/kovatest.h"
#include "test/support/pgcluster.h"
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string outside(const std::string &text) {
    std::string out = kovatest::pgQuery(kovatest::pgConnInfo(), text);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

class TDIntraRegion : public kovatest::ProgramRegion {
  protected:
    std::vector<std::unique_ptr<kovatest::ScopedEnv>> env_;
    TDIntraRegion() { fileServer_ = "srv1"; }
    void SetUp() override {
        for (const auto &[name, value] : kovatest::pgEnvironment())
            env_.push_back(std::make_unique<kovatest::ScopedEnv>(name.c_str(), value.c_str()));
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_DAMTD_PROGRAMS);
        addStanza("TDD", kovatest::intrapartitionStanza("Q1", "none"));
        addStanza("TDD", kovatest::intrapartitionStanza("QN", "none",
                                                        "TriggeredTransId=\"TDTR\"\nTriggerLevel=3\n"));
        addStanza("TDD", kovatest::intrapartitionStanza("QP", "physical"));
        addStanza("TDD", kovatest::intrapartitionStanza("QD", "none"));
        addStanza("TDD", kovatest::intrapartitionStanza("QL", "logical"));
        for (const auto &[tran, program] : {std::pair{"TDIA", "TDIA"}, {"TDB", "TDB"}, {"TDTR", "TDT"}})
            addStanza("TD", kovatest::transactionStanza(tran, program));
    }
    void TearDown() override {
        ProgramRegion::TearDown();
        kovatest::pgDropQueueFiles("srv1", region_.regionName());
    }
    std::string table(const char *suffix) const {
        return "kova_jorv.f" + outside("SELECT id FROM kova_jorv.files WHERE server = 'srv1' AND name = '" +
                                       region_.regionName() + "_" + suffix + "'");
    }
    // The records of a queue file whose key starts with prefix, each as its text and length, in key order.
    std::string records(const char *suffix, const std::string &prefix) const {
        return outside("SELECT encode(fixed || coalesce(var, ''::bytea), 'escape') || ':' || "
                       "(length(fixed) + coalesce(length(var), 0)) FROM " +
                       table(suffix) + " WHERE substr(fixed, 1, " + std::to_string(prefix.size()) + ") = '" +
                       prefix + "' ORDER BY k0");
    }
    // The saved read-pointer record of a queue, in hexadecimal.
    std::string saved(const char *suffix, const char *queue) const {
        return outside("SELECT encode(fixed || coalesce(var, ''::bytea), 'hex') FROM " + table(suffix) +
                       " WHERE fixed = '\\x0101010101010101'::bytea || convert_to(rpad('" + queue +
                       "', 4), 'SQL_ASCII')");
    }
    void note(const std::string &line) const { std::ofstream(notes_, std::ios::app) << line << "\n"; }
};

TEST_F(TDIntraRegion, QueuesKeepTheirRecordsTriggerOnceSaveReadPointersAndWaitForAnotherUnitOfWork) {
    startWith("TDIK", {"MinServer=3", "MaxServer=3"}, kovatest::pgEnvironment());
    ASSERT_TRUE(noted("qn.done")) << console() << symptoms();
    auto n = notes();
    for (const char *k : {"k.start", "q1.1", "q1.2", "q1.3", "qn.1", "qn.2", "qn.3", "qn.4", "qn.5"})
        EXPECT_EQ(n[k], "0") << k;
    EXPECT_EQ(records("NONRECTDQ", "Q1"), "Q1  00000000a:13\nQ1  00000001bb:14\nQ1  00000002ccc:15");
    ASSERT_TRUE(noted("t.ran")) << console();
    note("t.go=1");

    ASSERT_TRUE(noted("qp.done")) << console();
    n = notes();
    EXPECT_EQ(n["qp.read"], "0");
    EXPECT_EQ(n["qp.data"], "p0");
    EXPECT_EQ(saved("PHYSTDQ", "QP"), "01010101010101015150202000000000")
        << "record 0 is read again at a restart";
    note("t.qp=1");
    ASSERT_TRUE(noted("qd.done")) << console();
    n = notes();
    EXPECT_EQ(n["qp.sync"], "0");
    EXPECT_EQ(saved("PHYSTDQ", "QP"), "01010101010101015150202001000000") << "the next number after commit";
    EXPECT_EQ(n["qd.delete"], "0");
    EXPECT_EQ(n["qd.write"], "0");
    EXPECT_EQ(records("NONRECTDQ", "QD"), "QD  00000000after:17") << "all ten went; the next write is 0";

    ASSERT_TRUE(noted("b.busy")) << console();
    EXPECT_EQ(notes()["b.nosuspend"], "25") << "QBUSY";
    EXPECT_FALSE(notes().count("b.read")) << "the reader waits for the writer's unit of work";
    note("t.ql=1");
    ASSERT_TRUE(noted("b.done")) << console();
    n = notes();
    EXPECT_EQ(n["ql.write"], "0");
    EXPECT_EQ(n["ql.sync"], "0");
    EXPECT_EQ(n["b.read"], "0");
    EXPECT_EQ(n["b.data"], "logical");
    int started = 0;
    std::istringstream lines(kovatest::readFile(notes_));
    for (std::string line; std::getline(lines, line);)
        started += line == "t.ran=1";
    EXPECT_EQ(started, 1) << "the trigger level of 3 starts its transaction once";
    const std::string c = console();
    for (size_t i = c.find("QMV022"); i != std::string::npos; i = c.find("QMV022", i + 1))
        EXPECT_EQ(c[i + 9], 'I') << "no error or warning of transient data: " << c.substr(i, 100);
    EXPECT_TRUE(running()) << c;
}

} // namespace
