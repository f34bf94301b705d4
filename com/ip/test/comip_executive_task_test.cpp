// A real application task that tried a conversation over the peer-to-peer executive: its unit of work is
// counted as the executive's, so the task's end reaches the executive's syncpoint, which ends the toolkit
// transaction, and the task ends normally.
#include "test/support/kovatest.h"
#include "test/support/programregion.h"
#include "test/support/stanzas.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

class ExecutiveTask : public kovatest::ProgramRegion {
  protected:
    std::string wexaLog() const {
        std::ifstream in(region_.dataPath() + "/wexa.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

} // namespace

TEST_F(ExecutiveTask, ATaskThatTriedTheExecutiveEndsThroughItsSyncpoint) {
    addPrograms(KOVA_COMIP_PROGRAMS);
    const std::string costart = std::string(KOVA_COMIP_PROGRAMS) + "/../conco_programs/COSTART.so";
    std::filesystem::copy_file(costart, dir() + "/bin/COSTART.so",
                               std::filesystem::copy_options::overwrite_existing);
    addStanza("PD", kovatest::programStanza("COSTART"));
    addStanza("TD", kovatest::runningTransactionStanza("ISCE", "ISCE"));
    std::string cd = kovatest::connectionStanza("RGW", "PARTLU");
    cd.replace(cd.find("local_sna"), 9, "wexa_tcp");
    const std::string noCodePage = "RemoteCodePageTR=\"\"";
    cd.replace(cd.find(noCodePage), noCodePage.size(), "RemoteCodePageTR=\"Xelm-850\"");
    addStanza("CD", cd);
    startWith("COSTART", {"LocalSysId=\"KOVA\""},
              {{"KOVATEST_START", "ISCE"}, {"KOVA_WEXA_LOG", region_.dataPath() + "/wexa.log"}});
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(noted("exec.done")) << messages();
    // No partner answers on this machine: the allocate fails without a session.
    EXPECT_EQ(notes()["exec.rc"], "15A00002") << messages();
    EXPECT_EQ(notes()["exec.sub"], "15A00101");
    EXPECT_TRUE(kovatest::eventually(
        [&] { return wexaLog().find("wexa_Syncpoint 0\n") != std::string::npos; }, std::chrono::seconds(60)))
        << wexaLog() << messages();
    const std::string log = wexaLog();
    EXPECT_LT(log.find("wexa_Allocate"), log.find("wexa_Syncpoint 0\n")) << log;
    EXPECT_EQ(log.find("wexa_Backout"), std::string::npos) << log;
    // The task ended normally: no abend of it is told.
    EXPECT_EQ(messages().find("ISCE"), std::string::npos) << messages();
}
