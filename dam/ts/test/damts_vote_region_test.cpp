// A local unit of work whose only recoverable work is temporary storage: its queues abstain from the vote,
// so the commit stays one-phase and leaves no prepared record in the server's log (a vote with the queues'
// chain would log the chain as one).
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
    // The prepared records (a local participant's yes vote with its entry) of every server's own log of the
    // region (not the master log's), and how many such logs there are.
    std::vector<uint16_t> unitsOfWorksRecords(size_t *logs) const {
        std::vector<uint16_t> types;
        *logs = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir() + "/log")) {
            const std::string name = e.path().string();
            const std::string suffix = ".control";
            if (name.size() <= suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            if (e.path().filename().string().rfind("KOVA_ML_", 0) == 0) continue;
            ++*logs;
            for (const taslutest::LogRecord &r :
                 taslutest::logRecords(name.substr(0, name.size() - suffix.size())))
                if (r.type == TASLU_RECTYPE_PREPARED || r.type == TASLU_RECTYPE_PREPARED_COMMITTED)
                    types.push_back(r.type);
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
    size_t logs = 0;
    EXPECT_EQ(unitsOfWorksRecords(&logs), std::vector<uint16_t>{}) << "no vote with the queues' chain";
    EXPECT_GT(logs, 0u) << "the server's log was read";
}

} // namespace damts_vote_region_test
