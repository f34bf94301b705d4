// A real region whose queue files lie on one of the two kinds: tables of the private cluster (the relational
// backend, its units of work branches of the SQL runtime's XA definition) or files of the structured file
// server srv1 on the same cluster. The test's parameter names the kind; the region's queue files are dropped
// at its end.
#pragma once

#include "test/support/pgcluster.h"
#include "test/support/programregion.h"
#include "test/support/sqlregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kovatest {

enum class QueueKind { Relational, Structured };

inline std::string queueKindName(const testing::TestParamInfo<QueueKind> &info) {
    return info.param == QueueKind::Relational ? "Relational" : "Structured";
}

class QueueKindRegion : public SqlRuntimeRegion<ProgramRegion>,
                        public testing::WithParamInterface<QueueKind> {
  protected:
    QueueKindRegion() {
        if (relational())
            queueTables_ = true;
        else
            fileServer_ = "srv1";
    }
    void TearDown() override {
        SqlRuntimeRegion::TearDown();
        if (!relational()) pgDropQueueFiles("srv1", region_.regionName());
    }
    bool sqlRuntime() const override { return relational(); }
    bool relational() const { return GetParam() == QueueKind::Relational; }
    // A cold or an auto start of the region on its kind with start-up programs and more arguments.
    void startOn(const std::string &programs, bool cold, std::vector<std::string> more = {},
                 std::vector<std::pair<std::string, std::string>> env = {}) {
        for (auto &e : pgEnvironment())
            env.push_back(e);
        if (relational()) {
            env.emplace_back("ORACLE_HOME", stage_);
            more.insert(more.begin(), {"FileSystemType=Oracle", "RDBMSInstance=\"" + database() + "\""});
        }
        if (cold)
            startWith(programs, more, env);
        else
            autoStartWith(programs, more, env);
    }
    // Kills the region's main process alone, as a crash of it does, and waits for the other processes to
    // end.
    void killMain() {
        ASSERT_EQ(kill(main_, SIGKILL), 0);
        ASSERT_TRUE(eventually([&] { return exited(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(eventually([&] { return sessionProcesses(main_).empty(); }, std::chrono::seconds(60)))
            << console();
    }
    // The cluster's database, which the relational kind names as its instance.
    static std::string database() {
        for (const auto &[name, value] : pgEnvironment())
            if (name == "PGDATABASE") return value;
        return "kova";
    }
};

} // namespace kovatest
