// An application server's start of intersystem support: the executive started with the fully qualified
// local LU name, a failed start reported but not fatal, and another process type refused.
#include "comsu_xp_test.h"
#include "platform/wexa/wexa.h"
#include "test/support/kovatest.h"

#include <fstream>
#include <sstream>

namespace {

// Runs ComSU_Init against a scripted executive and reads back what the executive logged. The
// script, the log and the region's names must be in place before the first call, and both files
// lie in the region's data path, where file() and read() find them.
class ServerStart : public xptest::XPRegion {
  protected:
    std::string file(const std::string &name) { return region_.dataPath() + "/" + name; }
    std::string read(const std::string &name) {
        std::ifstream in(file(name));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

} // namespace

TEST_F(ServerStart, TheExecutiveStartsWithTheFullyQualifiedNameAndAFailureIsOnlyReported) {
    kovatest::ScopedEnv log("KOVA_WEXA_LOG", file("wexa.log").c_str());
    kovatest::ScopedEnv script("KOVA_WEXA_SCRIPT", file("wexa.script").c_str());
    // One line answers one call, so the first start fails and the second succeeds in the same
    // process.
    std::ofstream(file("wexa.script")) << "wexa_Init 0x7601A001\n";
    wexa_Reset();
    RegRE_IEntry &region = *ConCO_RCAptr->Perm.RegionRecord.get();
    std::strcpy(region.LocalNetworkName, "KOVANET");
    std::strcpy(region.LocalLUName, "REG1");
    EXPECT_EQ(ComSU_Init(), COMSU_WEXA_NOT_STARTED);
    EXPECT_EQ(ComSU_Init(), QMV_OK) << "the script's one failure is used";
    EXPECT_NE(read("wexa.log").find("wexa_Init KOVANET.REG1\n"), std::string::npos) << read("wexa.log");
    // Without a network name the dot goes too: KOVANET.REG1 becomes plain REG1.
    region.LocalNetworkName[0] = '\0';
    char name[18];
    ComSU_MakeFQLUName(region.LocalNetworkName, region.LocalLUName, name);
    EXPECT_STREQ(name, "REG1");
    TasTA_MyTCA()->ProcessType = 2;
    EXPECT_TRUE(kovatest::abends([] { ComSU_Init(); })) << "not an application server";
    // Restored so that later steps find an application server again.
    TasTA_MyTCA()->ProcessType = SUPPR_PROCESSTYPE_APPSERV;
    wexa_Reset();
}
