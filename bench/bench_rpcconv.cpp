// A client's conversation over the RPC listener beside an RPC call that runs a transaction: a real region
// with ECHO and the whole-transaction benchmark's program BNCHTRAN, and a client process on libcommon alone
// (rpcconv/rpcconv_client.c) that times exchanges of 200 bytes each way with ECHO at a terminal of its own,
// then synchronous runs of BNCH with 200 bytes of data through the same listener, all in one run (goal: an
// exchange within 1.3 x a run). `bench_rpcconv` (KOVATEST_ROUNDS rounds a loop, 2000 by default).
#include "bench/bench_regions.h"
#include "com/ip/test/comip_regiona.h"
#include "test/support/programregion.h"
#include "test/support/stanzas.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

double conversationNs = 0, runNs = 0;

const char *const CLIENT_KEY = "ffeeddccbbaa99887766554433221100fedcba98765432100f1e2d3c4b5a6978";

class RpcConversation : public kovatest::ProgramRegion {};

TEST_F(RpcConversation, Measure) {
    const long rounds = benchregions::rounds("KOVATEST_ROUNDS");
    for (const std::string &program :
         {std::string(KOVA_COMIP_PROGRAMS) + "/ECHO.so", std::string(KOVA_BENCH_PROGRAM)})
        std::filesystem::copy_file(program,
                                   dir() + "/bin/" + std::filesystem::path(program).filename().string(),
                                   std::filesystem::copy_options::overwrite_existing);
    // Resident, so that no run loads a program afresh.
    addStanza("PD", kovatest::programStanza("ECHO", "", 0, true));
    addStanza("PD", kovatest::programStanza("BNCHTRAN", "", 0, true));
    addStanza("TD", "\n" + kovatest::transactionStanza("ECHO", "ECHO") + "\n" +
                        kovatest::runningTransactionStanza("BNCH", "BNCHTRAN"));
    startWith("");
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(comiptest::writeKeyFile(dir(), "CL01", CLIENT_KEY));
    kovatest::ScopedEnv key("KOVA_ECI_KEY", CLIENT_KEY), map("KOVA_EPMAP_DIR", mapDir().c_str());
    const std::string out = dir() + "/client.out";
    const std::string command = std::string(KOVA_BENCH_CLIENT) + " " + region_.regionName() + " CLIENT01 " +
                                std::to_string(rounds) + " BNCH >'" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << kovatest::readFile(out) << console();
    const std::string text = kovatest::readFile(out);
    std::sscanf(text.c_str(), "conversation.ns=%lf\nrun.ns=%lf", &conversationNs, &runNs);
    ASSERT_GT(conversationNs, 0) << text;
    ASSERT_GT(runNs, 0) << text;
    benchregions::registerRegionLoop("BM_ConversationExchange/200", &conversationNs, rounds);
    benchregions::registerRegionLoop("BM_RunTransaction/200", &runNs, rounds);
    benchregions::runSpecified();
    std::printf(
        "conversation exchange of 200 bytes each way: %.0f ns, RPC run of a transaction with 200 bytes "
        "%.0f ns, %.2fx the run (goal: within 1.3x)\n",
        conversationNs, runNs, conversationNs / runNs);
}

} // namespace
