// The end-to-end tests' region: a real region (test/support/programregion.h) with the staged sample programs
// put in as the guide and the demo put them in, by the samples' own script, their ACCOUNTS file on a table
// of the test's own in the private cluster, and the relational backend's start settings.
#pragma once

#include "test/support/pgcluster.h"
#include "test/support/kovatest.h"
#include "test/support/programregion.h"
#include "test/support/realregion.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace e2etest {

class SampleRegion : public kovatest::ProgramRegion {
  protected:
    void TearDown() override;
    // The samples into the region (add-samples.sh) with ACCOUNTS on table_.
    void addSamples();
    // HELLO and its transaction HELO only, from the staged samples, as the guide's first steps copy them.
    void addHello();
    // The test program name of programs/ into the region, defined, with a transaction of the same name
    // whose deadlock time-out is timeout seconds (0: none).
    void addTestProgram(const std::string &name, int timeout = 0);
    // Region control's test program name (COSTART, COSHUT) into the region, defined.
    void addRegionControlProgram(const std::string &name);
    // Starts the region on the relational backend with the arguments more (a cold start when they say so).
    void startOnTables(const std::vector<std::string> &more);
    // The arguments after kova -r REGION that start the region on the relational backend, and its
    // environment.
    std::vector<std::string> tableArgs() const;
    std::vector<std::pair<std::string, std::string>> tableEnv() const { return {{"ORACLE_HOME", stage_}}; }
    // The accounts as another session sees them: "ACCT0001=975,...".
    std::string balances() const;
    // The lines of the region's CSMT file that begin with prefix, each ended by '\n'.
    std::string csmt(const std::string &prefix) const;
    // Puts the cluster's libpq environment into the test's own until the test ends: the making of a region
    // on tables or on the structured file server reads it. Before SetUp.
    void takeClusterEnvironment();

    std::string table_ = "E2EACC" + std::to_string(getpid());
    bool tableMade_ = false;
    std::vector<std::unique_ptr<kovatest::ScopedEnv>> clusterEnv_;
};

// The samples into region r of a pair (test/support/tworegions.h) with ACCOUNTS on table: the samples'
// SQL runtime's XA definition replaces the pair's.
void addPairSamples(const kovatest::RegionRun &r, const std::string &table);

// SQL on a connection of its own (set-up and checks from outside the region): its rows, without the last line
// end.
std::string outside(const std::string &sql);

} // namespace e2etest
