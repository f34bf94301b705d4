// A local unit of work whose only recoverable work is temporary storage: its queues abstain from the vote,
// so the commit stays one-phase and leaves no prepared or commit record in the server's log (a vote with
// the queues' chain would log the chain as a prepared record).
#include "tas/lu/taslu.h"
#include "tas/lu/test/taslu_fixture.h"

#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace damts_vote_region_test {

class TSVote : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_DAMTS_PROGRAMS);
        addStanza("TSD", kovatest::recoverableTSStanza("RQM"));
    }
    // The record types of every server's log of the region other than the toolkit's own restart records.
    std::vector<uint16_t> unitsOfWorksRecords() const {
        std::vector<uint16_t> types;
        for (const auto &e : std::filesystem::directory_iterator(dir() + "/log")) {
            const std::string name = e.path().string();
            const std::string suffix = ".control";
            if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            for (const taslutest::LogRecord &r : taslutest::logRecords(name.substr(0, name.size() - suffix.size())))
                if (r.type != TASLU_RECTYPE_TRAN) types.push_back(r.type);
        }
        return types;
    }
};

TEST_F(TSVote, ALocalUnitOfWorkOfRecoverableQueuesAloneCommitsOnePhase) {
    startWith("TSM");
    ASSERT_TRUE(noted("m.done")) << console() << symptoms();
    auto n = notes();
    EXPECT_EQ(n["m.write"], "0");
    EXPECT_EQ(n["m.sync"], "0");
    EXPECT_EQ(n["m.read"], "0:2:m1:2");
    EXPECT_EQ(unitsOfWorksRecords(), std::vector<uint16_t>{}) << "no vote with the queues' chain";
}

} // namespace damts_vote_region_test
