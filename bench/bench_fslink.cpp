// Two shipped roads beside their local and bare parts, in one run over two real regions A and B on the
// loopback network: (1) a LINK shipped from A to B with a 1 KB COMMAREA beside the same LINK run locally in A
// and a bare loopback TCP request and response of 1 KB each (goal: shipped within local + 6 x bare); (2) a
// conversation round trip, a LINK shipped from A to B sending 200 bytes of a 300-byte COMMAREA and having all
// 300 back, beside a bare loopback request of 200 bytes and reply of 300 (goal: within 6 x bare); (3) the
// attach of a mirror in B to its program's start (a LINK of 16 bytes in a unit of work of its own, from
// before the LINK until B's FSLK runs) beside a local START of FSLS in A to the end of its RETRIEVE and a
// bare one-way of the attach's 64 bytes (goal: within 1.3 x their sum); (4) A's SYNCPOINT after its LINK to B
// changed B's recoverable TS item, beside A's own SYNCPOINT with nothing changed, B's local SYNCPOINT of the
// same change and a bare 4-byte loopback round trip (goal: shipped within 1.3 x their sum). Beside the bare
// round trips, their floors: the same bytes through the six thread hand-overs a round trip between two
// regions' listeners makes. The regions' program FSLK times its own loops; this process reports them beside
// the bare round trips it times itself: `bench_fslink` (KOVATEST_ROUNDS rounds a loop, 2000 by default).
#include "bench/bench_regions.h"
#include "test/support/programregion.h"
#include "test/support/stanzas.h"

#include <string>
#include <tuple>

namespace {

double localLinkNs = 0, shippedLinkNs = 0, roundTripNs = 0, attachNs = 0, scheduleNs = 0, aSyncNs = 0,
       bSyncNs = 0, shippedSyncNs = 0;

class ShippedLink : public benchregions::RegionPair {};

TEST_F(ShippedLink, Measure) {
    const long rounds = benchregions::rounds("KOVATEST_ROUNDS");
    addShippingPrograms();
    // Resident in both regions, so that B's mirror runs FSLK from its program cache as A's local LINK runs
    // the loaded FSLK: a program that is not resident is loaded afresh on every run.
    for (const kovatest::RegionRun *r : {&a_, &b_})
        r->addStanza("PD", kovatest::programStanza("FSLK", "", 0, true));
    a_.addStanza("TD", kovatest::runningTransactionStanza("FSLA", "FSLK"));
    a_.addStanza("TD", kovatest::transactionStanza("FSLS", "FSLK"));
    b_.addStanza("TD", kovatest::runningTransactionStanza("FSLB", "FSLK"));
    b_.addStanza("TSD", kovatest::recoverableTSStanza("FSLQ"));
    const std::pair<std::string, std::string> each = {"KOVATEST_ROUNDS", std::to_string(rounds)};
    envA_ = {{"KOVATEST_START", "FSLA"}, each};
    envB_ = {{"KOVATEST_START", "FSLB"}, each};
    runBThenA();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(notes(a_)["end.resp"], "0") << consoles();
    localLinkNs = perRound(a_, "local.ns", rounds);
    shippedLinkNs = perRound(a_, "shipped.ns", rounds);
    roundTripNs = perRound(a_, "roundtrip.ns", rounds);
    // A tenth as many rounds: each attaches a mirror and commits, each START is awaited.
    const long attaches = rounds / 10 > 0 ? rounds / 10 : 1;
    attachNs = perRound(a_, "attach.ns", attaches);
    EXPECT_EQ(notes(a_)["sched.resp"], "0") << consoles();
    for (long i = 0; i < attaches; ++i)
        scheduleNs += std::atof(notes(a_)["sched." + std::to_string(i)].c_str()) / double(attaches);
    EXPECT_GT(scheduleNs, 0);
    aSyncNs = perRound(a_, "async.ns", rounds);
    shippedSyncNs = perRound(a_, "shippedsync.ns", rounds);
    bSyncNs = perRound(b_, "bsync.ns", rounds);
    ASSERT_FALSE(HasFailure());
    benchmark::RegisterBenchmark("BM_BareLoopbackRoundTrip/1024",
                                 benchregions::BM_BareLoopbackRoundTrip<1024, 1024>);
    benchmark::RegisterBenchmark("BM_BareLoopbackRoundTrip/200x300",
                                 benchregions::BM_BareLoopbackRoundTrip<200, 300>);
    benchmark::RegisterBenchmark("BM_BareLoopbackOneWay/64", benchregions::BM_BareLoopbackOneWay<64>)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_BareLoopbackRoundTrip/4", benchregions::BM_BareLoopbackRoundTrip<4, 4>);
    using enum benchhops::Floor::Layout;
    benchmark::RegisterBenchmark("BM_SixHopFloor/1024", benchregions::BM_SixHopFloor<1024, 1024, Threads>);
    benchmark::RegisterBenchmark("BM_SixHopFloor/1024/processes",
                                 benchregions::BM_SixHopFloor<1024, 1024, Processes>);
    benchmark::RegisterBenchmark("BM_SixHopFloor/200x300", benchregions::BM_SixHopFloor<200, 300, Threads>);
    benchmark::RegisterBenchmark("BM_SixHopFloor/12", benchregions::BM_SixHopFloor<12, 12, Threads>);
    const std::tuple<const char *, const double *, long> loops[] = {
        {"BM_LocalLinkInA", &localLinkNs, rounds},
        {"BM_ShippedLinkFromA", &shippedLinkNs, rounds},
        {"BM_ShippedRoundTrip200x300FromA", &roundTripNs, rounds},
        {"BM_AttachToProgramInB", &attachNs, attaches},
        {"BM_StartToRetrieveInA", &scheduleNs, attaches},
        {"BM_LocalSyncpointInA", &aSyncNs, rounds},
        {"BM_LocalSyncpointInB", &bSyncNs, rounds},
        {"BM_ShippedSyncpointFromA", &shippedSyncNs, rounds}};
    for (const auto &[name, ns, n] : loops)
        benchregions::registerRegionLoop(name, ns, n);
    benchregions::runSpecified();
    std::printf(
        "LINK: shipped %.0f ns, local %.0f ns (goal: within local + 6 x bare 1 KB round trip)\n"
        "Round trip of 200 bytes out, 300 back: shipped %.0f ns (goal: within 6 x the bare one)\n"
        "Attach to B's program: %.0f ns, local START to RETRIEVE %.0f ns (goal: within 1.3 x (it + a bare "
        "one-way))\n"
        "SYNCPOINT: shipped %.0f ns, A %.0f ns, B %.0f ns (goal: within 1.3 x (A + B + bare 4-byte round "
        "trip))\n",
        shippedLinkNs, localLinkNs, roundTripNs, attachNs, scheduleNs, shippedSyncNs, aSyncNs, bSyncNs);
}

} // namespace
