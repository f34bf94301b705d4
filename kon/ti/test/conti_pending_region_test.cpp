// Pending STARTs across restarts of a region, on both kinds of queue file: a protected and an unprotected
// START with data pending at a normal shutdown each run once after the auto start with their data; a
// committed protected START pending when the main process is killed runs once after the auto start; a
// backed-out protected START never runs and leaves no start data behind.
#include "test/support/queuekinds.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace conti_pending_region_test {

using namespace std::chrono_literals;
using kovatest::eventually;

// Seconds from the STARTs to their expiry: enough for the first run to end before it.
constexpr int kStartSeconds = 10;

class PendingStarts : public kovatest::QueueKindRegion {
  protected:
    void SetUp() override {
        QueueKindRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_CONTI_PROGRAMS);
        for (const char *tran : {"TIQA", "TIQB", "TIQC"})
            addStanza("TD", kovatest::runningTransactionStanza(tran, "TIPR"));
    }
    void firstRun() {
        startOn("TIQ1", true, {}, {{"KOVATEST_START_SECONDS", std::to_string(kStartSeconds)}});
        ASSERT_TRUE(noted("q.done")) << console() << symptoms();
        auto n = notes();
        for (const char *k : {"q.protected", "q.sync", "q.unprotected", "q.backedout", "q.rollback"})
            EXPECT_EQ(n[k], "0") << k;
        EXPECT_TRUE(std::regex_match(n["q.protected.reqid"], std::regex("KJ!R[0-9A-F]{4}")));
        EXPECT_TRUE(std::regex_match(n["q.unprotected.reqid"], std::regex("KJ!U[0-9A-F]{4}")));
        EXPECT_EQ(n["q.backedout.data"], "44") << "QIDERR: the backout took the start data with it";
        // Before it runs the region has not completed its start: a restart then is a cold one.
        ASSERT_TRUE(running()) << console();
    }
    // How often the START whose data is tag (PRO, UNP, BAK) ran, retrieving it, and the time of its last run.
    std::pair<int, long> runs(const std::string &tag) const {
        std::istringstream lines(kovatest::readFile(notes_));
        std::pair<int, long> out{0, 0};
        const std::string key = "pran." + tag + "=";
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(key, 0) == 0) {
                ++out.first;
                out.second = std::stol(line.substr(key.size()));
            }
        return out;
    }
    // Not before its expiry (the clock's second may have turned just after the START).
    void expectNotEarly(const std::string &tag) {
        EXPECT_GE(runs(tag).second - std::stol(notes()["q.time"]), kStartSeconds - 1) << tag;
    }
    // The console and CSMT from offset from on hold no error or warning.
    void expectQuiet(size_t from) const {
        std::istringstream lines(messages().substr(from));
        for (std::string line; std::getline(lines, line);)
            EXPECT_FALSE(std::regex_search(line, std::regex("QMV[0-9]{6}[EW]"))) << line;
    }
    // The STARTs of the first run across a normal shutdown and an auto start.
    void acrossNormalShutdown() {
        firstRun();
        if (HasFatalFailure()) return;
        kill(main_, SIGHUP);
        ASSERT_EQ(exitCode(), 666 % 256) << console() << symptoms();
        ASSERT_EQ(runs("PRO").first + runs("UNP").first, 0) << "the test was too slow: a start expired first";

        const size_t from = messages().size();
        startOn("TIMARK", false);
        ASSERT_TRUE(eventually([&] { return runs("PRO").first > 0 && runs("UNP").first > 0; }, 90s))
            << messages().substr(from) << symptoms();
        expectNotEarly("PRO");
        expectNotEarly("UNP");
        kill(main_, SIGHUP);
        EXPECT_EQ(exitCode(), 666 % 256) << messages().substr(from) << symptoms();
        EXPECT_EQ(runs("PRO").first, 1);
        EXPECT_EQ(runs("UNP").first, 1);
        EXPECT_EQ(runs("BAK").first, 0) << "a backed-out start never runs, nor comes back";
        expectQuiet(from);
    }
};

TEST_P(PendingStarts, StartsPendingAtANormalShutdownRunOnceAfterTheAutoStart) {
    acrossNormalShutdown();
}

// A region whose definitions lack the template's "KJ!R" keeps protected STARTs' data in main storage, as
// the unprotected ones': the same across a normal shutdown, and the backout takes the data at once.
TEST_P(PendingStarts, WithoutTheRecoverableDefinitionProtectedStartsKeepTheirDataInMainStorageAlike) {
    const std::string path = dir() + "/database/TSD/TSD.stanza";
    std::string stanzas = kovatest::readFile(path);
    const size_t at = stanzas.find("\n\nKJ!R:\n");
    ASSERT_NE(at, std::string::npos);
    const size_t end = stanzas.find("\n\n", at + 2);
    stanzas.erase(at + 1, end == std::string::npos ? std::string::npos : end - at);
    std::ofstream(path, std::ios::trunc) << stanzas;
    acrossNormalShutdown();
}

TEST_P(PendingStarts, ACommittedProtectedStartRunsOnceAfterTheMainProcessIsKilled) {
    firstRun();
    if (HasFatalFailure()) return;
    killMain();
    if (HasFatalFailure()) return;
    ASSERT_EQ(runs("PRO").first, 0) << "the test was too slow: the start expired first";

    const size_t from = messages().size();
    startOn("TIMARK", false);
    ASSERT_TRUE(eventually([&] { return runs("PRO").first > 0; }, 90s))
        << messages().substr(from) << symptoms();
    expectNotEarly("PRO");
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << messages().substr(from) << symptoms();
    EXPECT_EQ(runs("PRO").first, 1);
    EXPECT_EQ(runs("UNP").first, 0) << "an unprotected start's data in main storage goes with the crash";
    EXPECT_EQ(runs("BAK").first, 0) << "a backed-out start never runs";
}

INSTANTIATE_TEST_SUITE_P(Kinds, PendingStarts,
                         testing::Values(kovatest::QueueKind::Relational, kovatest::QueueKind::Structured),
                         kovatest::queueKindName);

} // namespace conti_pending_region_test
