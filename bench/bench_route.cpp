// A routed screen transaction beside the same transaction run locally, in one run over two real regions A
// and B on the loopback network: a TN3270 driver of the benchmark's own (bench_tn3270.h) at A's gateway
// types RTBM and ENTER, and times until the transaction's screen is back. RTBM is defined in A as B's
// (RemoteSysId RGB: A relays the input to B, B runs the program at a surrogate of the terminal, its screen
// comes back through A) and RTBL as A's own, with the same program; the two alternate, so that both see
// the same load. Goal: routed within 2x local. `bench_route` (KOVATEST_ROUNDS rounds, 2000 by default).
#include "bench/bench_pair.h"
#include "bench/bench_regions.h"
#include "bench/bench_tn3270.h"
#include "test/support/gateway.h"
#include "test/support/stanzas.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using namespace std::chrono_literals;

benchpair::Pair measured;

// ENTER on the cleared screen with the transaction's id typed at its start, all in EBCDIC.
const std::string kRouted = {char(0x7D), char(0x40), char(0x40), char(0xD9),
                             char(0xE3), char(0xC2), char(0xD4)};
const std::string kLocal = {char(0x7D), char(0x40), char(0x40), char(0xD9),
                            char(0xE3), char(0xC2), char(0xD3)};
// "DONE", which the transaction's screen holds.
// The pair's sides: "bare" the local run, "ours" the routed one.
const std::string kDone = {char(0xC4), char(0xD6), char(0xD5), char(0xC5)};

class RoutedScreen : public benchregions::RegionPair {};

TEST_F(RoutedScreen, Measure) {
    const long rounds = benchregions::rounds("KOVATEST_ROUNDS");
    addPrograms(KOVA_COMTR_PROGRAMS);
    b_.addStanza("TD", "\n" + kovatest::transactionStanza("RTBM", "RTPR"));
    a_.addStanza("TD", "\n" + kovatest::remoteTransactionStanza("RTBM", "RGB"));
    a_.addStanza("TD", "\n" + kovatest::transactionStanza("RTBL", "RTPR"));
    // A's terminals may be shipped to the region their transactions are routed to.
    kovatest::makeTerminalsShippable(a_.dir());
    // Nobody signs on at the driver's terminal.
    startBoth({"TerminalAllowAnonymous=yes"});
    ASSERT_FALSE(HasFatalFailure());
    kovatest::Gateway gateway;
    const int port =
        gateway.start(a_.stage_, a_.region_.regionName(), a_.region_.dataPath() + "/kova_tmp/epmap",
                      [this] { return a_.console(); }, {}, {"KOVA_REGISTRY=" + a_.region_.registryFile()});
    ASSERT_GT(port, 0) << a_.console();
    benchtn::Driver driver;
    ASSERT_TRUE(driver.connect(port) && driver.screen(30s)) << a_.console();
    const auto enter = [&](const std::string &record) {
        return driver.sendRecord(record) && driver.awaitText(kDone, 30s);
    };
    // The first of each: the surrogate installed in B, the programs loaded.
    ASSERT_TRUE(enter(kRouted)) << a_.messages() << b_.messages();
    ASSERT_TRUE(enter(kLocal)) << consoles();
    bool ok = true;
    for (long i = 0; i < rounds && ok; ++i)
        measured.run([&] { ok = ok && enter(kLocal); }, [&] { ok = ok && enter(kRouted); });
    ASSERT_TRUE(ok) << consoles();
    // Per screen transaction, in ns: the table's ours (routed) beside its bare (local).
    static double routedNs, localNs;
    routedNs = measured.ours * 1e3 / double(rounds);
    localNs = measured.bare * 1e3 / double(rounds);
    benchregions::registerRegionLoop("BM_ScreenTransaction/ours", &routedNs, rounds);
    benchregions::registerRegionLoop("BM_ScreenTransaction/bare", &localNs, rounds);
    benchregions::runSpecified();
    std::printf("routed %.0f us, local %.0f us per screen transaction: %.2fx (goal: within 2x)\n",
                measured.ours / double(rounds), measured.bare / double(rounds),
                measured.ours / measured.bare);
}

} // namespace
