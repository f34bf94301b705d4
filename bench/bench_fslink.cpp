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
// ShippedLink.Count and BareCount.Rounds are the counted row's (bench/fslink-count.sh), skipped otherwise.
#include "bench/bench_regions.h"
#include "test/support/programregion.h"
#include "test/support/stanzas.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// A SYNCPOINT's frame each way: the 12-byte header and one 8-byte record of the 4-byte SYNC or its answer.
constexpr size_t SYNC_FRAME = 20;

double localLinkNs = 0, shippedLinkNs = 0, roundTripNs = 0, attachNs = 0, scheduleNs = 0, aSyncNs = 0,
       bSyncNs = 0, shippedSyncNs = 0;

class ShippedLink : public benchregions::RegionPair {
  protected:
    // Both regions' programs and definitions, and each one's environment (more added to both).
    void define(long rounds, const std::vector<std::pair<std::string, std::string>> &more = {}) {
        addShippingPrograms();
        // Resident in both regions, so that B's mirror runs FSLK from its program cache as A's local LINK
        // runs the loaded FSLK: a program that is not resident is loaded afresh on every run.
        for (const kovatest::RegionRun *r : {&a_, &b_})
            r->addStanza("PD", kovatest::programStanza("FSLK", "", 0, true));
        a_.addStanza("TD", kovatest::runningTransactionStanza("FSLA", "FSLK"));
        a_.addStanza("TD", kovatest::transactionStanza("FSLS", "FSLK"));
        b_.addStanza("TD", kovatest::runningTransactionStanza("FSLB", "FSLK"));
        b_.addStanza("TSD", kovatest::recoverableTSStanza("FSLQ"));
        const std::pair<std::string, std::string> each = {"KOVATEST_ROUNDS", std::to_string(rounds)};
        envA_ = {{"KOVATEST_START", "FSLA"}, each};
        envB_ = {{"KOVATEST_START", "FSLB"}, each};
        envA_.insert(envA_.end(), more.begin(), more.end());
        envB_.insert(envB_.end(), more.begin(), more.end());
    }
};

TEST_F(ShippedLink, Measure) {
    if (std::getenv("KOVATEST_COUNT_DIR") != nullptr) GTEST_SKIP() << "the counted row runs alone";
    const long rounds = benchregions::rounds("KOVATEST_ROUNDS");
    define(rounds);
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
    // The shipped SYNCPOINT's own hand-overs: A's 20-byte SYNC and B's 20-byte answer through the six hops.
    // No write is forced on the way (B's commit to its database is B's local SYNCPOINT's, and the tests'
    // cluster does not sync), so the hops are the whole floor beside A's and B's own SYNCPOINTs.
    benchmark::RegisterBenchmark("BM_SyncpointFloor",
                                 benchregions::BM_SixHopFloor<SYNC_FRAME, SYNC_FRAME, Threads>);
    benchmark::RegisterBenchmark("BM_SyncpointFloor/processes",
                                 benchregions::BM_SixHopFloor<SYNC_FRAME, SYNC_FRAME, Processes>);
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

// The path of program name on PATH, or name.
std::string onPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin";
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return name;
}

// The processes of region name under valgrind: pid, program name.
std::map<pid_t, std::string> countedProcesses(const std::string &name) {
    std::map<pid_t, std::string> out;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(entry.path() / "cmdline", std::ios::binary);
        std::vector<std::string> argv;
        for (std::string word; std::getline(f, word, '\0');)
            argv.push_back(word);
        // valgrind.bin, its options, the program, then the program's arguments.
        if (argv.empty() || std::filesystem::path(argv[0]).filename() != "valgrind.bin") continue;
        size_t at = 1;
        while (at < argv.size() && argv[at].starts_with("-"))
            ++at;
        if (at >= argv.size() || std::find(argv.begin() + long(at), argv.end(), name) == argv.end()) continue;
        out[pid_t(std::stol(pid))] = std::filesystem::path(argv[at]).filename();
    }
    return out;
}

// callgrind_control with option (-z, -d) for every process of both.
void control(const std::string &option, const std::map<pid_t, std::string> &processes) {
    std::string command = "callgrind_control " + option;
    for (const auto &[pid, program] : processes)
        command += " " + std::to_string(pid);
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// The counted row: both regions' processes (each thread apart) under callgrind; each loop's warm-up runs
// first, then every process's counters are zeroed, the loop runs, and every process's profile is dumped into
// DIR/<loop>, listed in DIR/<loop>/kinds as "REGION PROGRAM PROFILE" lines.
TEST_F(ShippedLink, Count) {
    const char *dirName = std::getenv("KOVATEST_COUNT_DIR");
    if (dirName == nullptr) GTEST_SKIP() << "KOVATEST_COUNT_DIR names no directory";
    const std::filesystem::path dir = dirName;
    std::filesystem::create_directories(dir / "logs");
    const long rounds = benchregions::rounds("KOVATEST_ROUNDS");
    define(rounds, {{"KOVATEST_COUNT", "1"}});
    for (kovatest::RegionRun *r : {&a_, &b_})
        r->launch_ = {onPath("valgrind"),
                      "-q",
                      "--tool=callgrind",
                      "--cache-sim=yes",
                      "--collect-systime=usec",
                      "--separate-threads=yes",
                      "--trace-children=yes",
                      "--callgrind-out-file=" + (dir / "%p").string(),
                      "--log-file=" + (dir / "logs" / "valgrind.%p").string()};
    startBoth({"StartupProgList=COSTART"});
    ASSERT_FALSE(HasFatalFailure());
    const std::pair<const char *, kovatest::RegionRun *> loops[] = {
        {"bsync", &b_}, {"local", &a_}, {"shipped", &a_}, {"async", &a_}, {"shippedsync", &a_}};
    for (const auto &[key, r] : loops) {
        const std::string loop = key;
        if (loop == "local") std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
        ASSERT_TRUE(awaitNote(*r, "ready." + loop)) << consoles();
        std::map<pid_t, std::string> processes = countedProcesses(luName(a_)),
                                     ofB = countedProcesses(luName(b_));
        std::map<pid_t, const char *> region;
        for (const auto &[pid, program] : processes)
            region[pid] = "A";
        for (const auto &[pid, program] : ofB)
            region[pid] = "B", processes[pid] = program;
        control("-z", processes);
        ASSERT_FALSE(HasFatalFailure());
        std::ofstream(notesFile(*r), std::ios::app) << "zeroed." << loop << "=1\n";
        ASSERT_TRUE(awaitNote(*r, loop + ".ns")) << consoles();
        control("-d", processes);
        ASSERT_FALSE(HasFatalFailure());
        std::filesystem::create_directories(dir / loop);
        std::ofstream kinds(dir / loop / "kinds");
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            const std::string file = entry.path().filename();
            const pid_t pid = pid_t(std::atol(file.c_str()));
            if (!entry.is_regular_file() || !processes.contains(pid)) continue;
            std::filesystem::rename(entry.path(), dir / loop / file);
            kinds << region[pid] << " " << processes[pid] << " " << (dir / loop / file).string() << "\n";
        }
        EXPECT_GT(perRound(*r, loop + ".ns", rounds), 0);
    }
    ASSERT_TRUE(awaitNote(a_, "done")) << consoles();
    EXPECT_EQ(notes(a_)["end.resp"], "0") << consoles();
}

// A loop of n rounds in the form of a benchmark's state, for the bare sides' loops.
struct Rounds {
    long n;
    struct [[maybe_unused]] Tick {};
    struct Each {
        long left;
        bool operator!=(const Each &o) const { return left != o.left; }
        void operator++() { --left; }
        Tick operator*() const { return {}; }
    };
    Each begin() const { return {n}; }
    Each end() const { return {0}; }
    void SkipWithError(const char *why) { FAIL() << why; }
};

// The counted row's bare sides, run under callgrind by the script: KOVATEST_COUNT_BARE names the row (1024 or
// 4: a bare loopback round trip of so many bytes each way; floor1024, floor12 or floorsync, the SYNCPOINT's
// frames: the six-hop floor in this process's threads, whose profiles callgrind writes at its end),
// KOVATEST_ROUNDS its rounds.
TEST(BareCount, Rounds) {
    const char *row = std::getenv("KOVATEST_COUNT_BARE");
    if (row == nullptr) GTEST_SKIP() << "KOVATEST_COUNT_BARE names no row";
    Rounds rounds{benchregions::rounds("KOVATEST_ROUNDS")};
    const std::string name = row;
    using enum benchhops::Floor::Layout;
    if (name == "1024" || name == "4") {
        const size_t n = name == "4" ? 4 : 1024;
        benchecho::roundTrips(rounds, benchecho::loopbackConnection(n, n), n, n);
    } else if (name == "floor1024" || name == "floor12" || name == "floorsync") {
        const size_t n = name == "floor12" ? 12 : name == "floorsync" ? SYNC_FRAME : 1024;
        benchhops::Floor floor(n, n, Threads);
        benchhops::roundTrips(rounds, floor);
    } else {
        FAIL() << "no bare row " << name;
    }
}

} // namespace
