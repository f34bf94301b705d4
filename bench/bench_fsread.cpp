// A function-shipped READ of a 200-byte record by key, beside the same READ run locally in the region that
// owns the file and a bare loopback TCP request and response of the same sizes (goal: shipped within local +
// 6 x bare). Two real regions A and B over TCP on the loopback network, B's file BENCHF a table of the
// private cluster (8-byte keys, 200-byte records), A's REMF its remote definition: B's program FSDB times its
// local READs at B's start, then A's FSDA times the shipped ones, in one unit of work on one conversation.
// `bench_fsread` (KOVATEST_READS reads per loop, 2000 by default).
#include "bench/bench_regions.h"
#include "test/support/pgcluster.h"
#include "test/support/stanzas.h"

#include <unistd.h>

#include <string>

namespace {

// The READ request with its envelope (transmission header, record head, 13-byte header, the file name,
// LENGTH and the 8-byte key) and the reply with the record.
constexpr size_t REQUEST = 53, REPLY = 231;

double shippedNs = 0, localNs = 0;

class ShippedRead : public benchregions::RegionPair {
  protected:
    const std::string table_ = "T110BENCH" + std::to_string(getpid());
    void TearDown() override {
        RegionPair::TearDown();
        (void)kovatest::pgQuery(kovatest::pgConnInfo(), "DROP TABLE IF EXISTS kova." + table_ + " CASCADE");
    }
};

TEST_F(ShippedRead, Measure) {
    const long reads = benchregions::rounds("KOVATEST_READS");
    const std::string made = kovatest::pgQuery(
        kovatest::pgConnInfo(),
        "DROP TABLE IF EXISTS kova." + table_ + " CASCADE; SELECT kova_dict.define_table('" + table_ +
            "', ARRAY['K','D'], ARRAY['RAW','RAW'], ARRAY[8,192]); SELECT kova_dict.define_index('" + table_ +
            "I', '" + table_ + "', ARRAY['K'], true); INSERT INTO kova." + table_ +
            " VALUES (convert_to('BENCH001', 'SQL_ASCII'), convert_to(repeat('r', 192), 'SQL_ASCII'))");
    ASSERT_EQ(made.find("ERROR"), std::string::npos) << made;
    addShippingPrograms();
    a_.addStanza("TD", kovatest::runningTransactionStanza("FSDA", "FSRD"));
    b_.addStanza("TD", kovatest::runningTransactionStanza("FSDB", "FSRD"));
    a_.addStanza("FD", kovatest::fileStanza("REMF", "", 200, "BENCHF"));
    b_.addStanza("FD", kovatest::fileStanza("BENCHF", table_, 200));
    const std::pair<std::string, std::string> each = {"KOVATEST_READS", std::to_string(reads)};
    envA_ = {{"KOVATEST_START", "FSDA"}, each};
    envB_ = {{"KOVATEST_START", "FSDB"}, each};
    runBThenA();
    ASSERT_FALSE(HasFatalFailure());
    localNs = perRound(b_, "local.ns", reads);
    shippedNs = perRound(a_, "shipped.ns", reads);
    ASSERT_FALSE(HasFailure());
    benchregions::runShippedBesideLocal<REQUEST, REPLY>("Read", &localNs, &shippedNs, reads);
}

} // namespace
