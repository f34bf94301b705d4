// A conversation between two real regions A and B on the loopback network over their peer-to-peer executives
// (wexa_tcp): CONVERSEs of 200 bytes each way from A's front end to B's back end, beside a LINK shipped from
// A to B over kova_tcp with a 200-byte COMMAREA that comes back whole, and beside a bare loopback TCP round
// trip of 200 bytes each way, all in one run (goal: the conversation within 1.2 x the LINK). The regions'
// program DTBK times its own loops; this process reports them beside the bare round trip it times itself:
// `bench_dtp` (KOVATEST_ROUNDS rounds a loop, 2000 by default).
#include "bench/bench_regions.h"
#include "test/support/programregion.h"
#include "test/support/stanzas.h"

#include <fstream>
#include <string>

namespace {

double linkNs = 0, conversationNs = 0;

class Conversation : public benchregions::RegionPair {};

TEST_F(Conversation, Measure) {
    const long rounds = benchregions::rounds("KOVATEST_ROUNDS");
    addShippingPrograms();
    addPrograms(std::string(KOVA_COMDP_PROGRAMS) + "/DTBK.so");
    // Resident in both regions, so that neither side loads it afresh on every run.
    for (const kovatest::RegionRun *r : {&a_, &b_})
        r->addStanza("PD", kovatest::programStanza("DTBK", "", 0, true));
    a_.addStanza("TD", kovatest::runningTransactionStanza("DTBA", "DTBK"));
    std::string backEnd = kovatest::transactionStanza("DTBB", "DTBK");
    backEnd.replace(backEnd.find("IsBackEndDTP=no"), 15, "IsBackEndDTP=yes");
    b_.addStanza("TD", "\n" + backEnd);
    connectExecutives();
    envA_ = {{"KOVATEST_START", "DTBA"}, {"KOVATEST_ROUNDS", std::to_string(rounds)}};
    startBoth({"StartupProgList=COSTART"});
    ASSERT_FALSE(HasFatalFailure());
    std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
    ASSERT_TRUE(awaitNote(a_, "done")) << consoles();
    linkNs = perRound(a_, "link.ns", rounds);
    conversationNs = perRound(a_, "dtp.ns", rounds);
    ASSERT_FALSE(HasFailure());
    benchmark::RegisterBenchmark("BM_BareLoopbackRoundTrip/200",
                                 benchregions::BM_BareLoopbackRoundTrip<200, 200>);
    benchregions::registerRegionLoop("BM_ShippedLinkFromA/200", &linkNs, rounds);
    benchregions::registerRegionLoop("BM_ConverseFromA/200", &conversationNs, rounds);
    benchregions::runSpecified();
    std::printf("CONVERSE of 200 bytes each way: %.0f ns, shipped LINK of 200 bytes %.0f ns, %.2fx the LINK "
                "(goal: within 1.2x)\n",
                conversationNs, linkNs, conversationNs / linkNs);
}

} // namespace
