// START in a real region: a START with an interval runs no earlier than its interval with the generated
// reqid of its form, NOCHECK leaves the reqid blank, a pending REQID refuses a second START, and the
// refused forms give their conditions. The STARTs are issued while the region starts: they run once it runs.
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <csignal>

#include <regex>
#include <string>

namespace {

using namespace std::chrono_literals;

class RegionStart : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_CONTI_PROGRAMS);
        for (const char *tran : {"TIT1", "TIT2", "TIT3"})
            addStanza("TD", kovatest::transactionStanza(tran, "TIMARK"));
    }
};

} // namespace

TEST_F(RegionStart, StartsRunAfterTheirIntervalAndRefusedFormsGiveTheirConditions) {
    startWith("TISTRT");
    ASSERT_TRUE(noted("done")) << console();
    ASSERT_TRUE(noted("ran.TIT1")) << console();
    ASSERT_TRUE(noted("ran.TIT2")) << console();
    auto n = notes();
    EXPECT_EQ(n["interval.resp"], "0");
    EXPECT_TRUE(std::regex_match(n["interval.reqid"], std::regex("KJ!U[0-9A-F]{4}"))) << n["interval.reqid"];
    EXPECT_EQ(n["nocheck.resp"], "0");
    EXPECT_EQ(n["nocheck.reqid"], "        ");
    EXPECT_EQ(n["named.resp"], "0");
    EXPECT_EQ(n["again.resp"], "17");     // IOERR: the reqid is pending
    EXPECT_EQ(n["undefined.resp"], "28"); // TRANSIDERR
    EXPECT_EQ(n["minutes60.resp"], "16"); // INVREQ
    EXPECT_EQ(n["leading1.resp"], "16");
    EXPECT_EQ(n["length0.resp"], "22"); // LENGERR
    // Not before its two seconds (the clock's seconds may have turned just after the START).
    EXPECT_GE(std::stol(n["ran.TIT1"]) - std::stol(n["start.time"]), 1) << n["ran.TIT1"];
    EXPECT_EQ(n.count("ran.TIT3"), 0u) << "ten seconds are not over yet";
    ASSERT_TRUE(kovatest::eventually([&] { return notes().count("ran.TIT3") == 1; }, 60s)) << console();
    // Each ran once.
    const std::string all = kovatest::readFile(notes_);
    for (const char *key : {"ran.TIT1=", "ran.TIT2=", "ran.TIT3="}) {
        size_t count = 0;
        for (size_t at = all.find(key); at != std::string::npos; at = all.find(key, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << key;
    }
    kill(main_, SIGTERM);
    EXPECT_EQ(exitCode(), 666 % 256) << console(); // the code of a shutdown by signal
    // A normal start and stop: no error or warning on the console.
    EXPECT_FALSE(std::regex_search(console(), std::regex("QMV[0-9]{6}[EW]"))) << console();
}
