// A function-shipped main-storage READQ TS of a 200-byte item, beside the same READQ run locally in the
// partner region and a bare loopback TCP request and response of the same sizes (goal: shipped within local +
// 6 x bare). Two real regions A and B over TCP on the loopback network: A's program FSRA STARTs FSRB in B,
// which writes the item and times its local READQs; then FSRA times the shipped ones. The regions time their
// own loops (their programs run there, not here) and this process reports them beside the bare round trip it
// times itself, all in one run: `bench_fsqueue` (KOVATEST_READS reads per loop, 2000 by default).
#include "bench/bench_regions.h"
#include "test/support/stanzas.h"

#include <fstream>
#include <string>

namespace {

// The READQ request with its envelope and the data reply with its 200 bytes.
constexpr size_t REQUEST = 40, REPLY = 230;

double shippedNs = 0, localNs = 0;

class ShippedReadQ : public benchregions::RegionPair {};

TEST_F(ShippedReadQ, Measure) {
    const long reads = benchregions::rounds("KOVATEST_READS");
    addShippingPrograms();
    a_.addStanza("TD", kovatest::runningTransactionStanza("FSRA", "FSRQ"));
    b_.addStanza("TD", kovatest::transactionStanza("FSRB", "FSRQ"));
    envA_ = {{"KOVATEST_START", "FSRA"}, {"KOVATEST_READS", std::to_string(reads)}};
    envB_ = {{"KOVATEST_READS", std::to_string(reads)}};
    startBoth({"StartupProgList=COSTART"});
    ASSERT_FALSE(HasFatalFailure());
    std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
    ASSERT_TRUE(awaitNote(a_, "done")) << consoles();
    ASSERT_EQ(notes(a_)["start.resp"], "0") << consoles();
    shippedNs = perRound(a_, "shipped.ns", reads);
    localNs = perRound(b_, "local.ns", reads);
    ASSERT_FALSE(HasFailure());
    benchregions::runShippedBesideLocal<REQUEST, REPLY>("ReadQ", &localNs, &shippedNs, reads);
}

} // namespace
