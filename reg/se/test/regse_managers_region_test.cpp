// The external managers in a real region: the test security manager (kovatestesm.so) deciding the checks
// of transactions whose TSLCheck is external, and the test authentication manager (kovatesteam.so)
// deciding passwords. Both log their calls to a file and answer as a control file says, read at each call.
#include "test/support/programregion.h"

#include "sup/pr/suppr_pwhash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace managertest {

using kovatest::messageName;
using kovatest::replaced;

class ManagerRegion : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        managers_ = region_.dataPath() + "/managers";
        std::filesystem::create_directory(managers_);
        for (const char *m : {"kovatestesm.so", "kovatesteam.so"})
            std::filesystem::copy_file(std::string(KOVA_TEST_MANAGERS) + "/" + m, dir() + "/bin/" + m);
        addPrograms(KOVA_REGSE_PROGRAMS);
    }
    void control(const std::string &text) const { std::ofstream(managers_ + "/control") << text; }
    std::string calls() const { return kovatest::readFile(managers_ + "/calls"); }
    void startRegion(const std::vector<std::string> &more) {
        std::vector<std::string> args = {"MinServer=1", "MaxServer=1"};
        args.insert(args.end(), more.begin(), more.end());
        startWith("", args, {{"KOVATEST_MANAGERS", managers_}});
    }
    kovatest::RpccOutput run(const std::string &tran, const std::string &as = "KOVADEF") {
        std::filesystem::remove(notes_);
        return rpcc({"run", tran, as});
    }
    // The release a running region's definition names (its start sets the product's own).
    static std::string releaseNum() { return "0620"; }
    std::string managers_;
};

TEST_F(ManagerRegion, TheSecurityManagerDecidesExternalTransactionChecks) {
    addStanza("TD", replaced(kovatest::transactionStanza("SEXT", "SENOOP"), "TSLCheck=internal",
                             "TSLCheck=external"));
    control("esm.tsl=0\nesm.probe=0x70000004\n");
    startRegion({"ESMLoad=yes", "ESMModule=kovatestesm.so", "SafetyLevel=normal"});
    ASSERT_TRUE(running()) << console();

    kovatest::RpccOutput o = run("SEXT");
    EXPECT_EQ(o.exit, 0) << o.text;
    const std::string log = calls();
    const std::string names = "region=" + region_.regionName() + " release=" + releaseNum();
    EXPECT_NE(log.find("esm.init " + names + "\n"), std::string::npos) << log;
    // One transaction check per attach, without a program; region memory is not mapped meanwhile.
    EXPECT_NE(log.find("esm.tsl " + names +
                       " tran=SEXT remote=0 user=KOVADEF principal=KOVADEF term= program=(null) link=(null) "
                       "probe=EFAULT"),
              std::string::npos)
        << log;
    EXPECT_EQ(messageCount(0, "esm.tsl"), 0u);
    size_t checks = 0;
    for (size_t at = log.find("esm.tsl"); at != std::string::npos; at = log.find("esm.tsl", at + 1))
        ++checks;
    EXPECT_EQ(checks, 1u);

    control("esm.tsl=1\n");
    o = run("SEXT");
    EXPECT_EQ(o.exit, 4) << o.text;
    EXPECT_TRUE(consoleLine({messageName(0x0B404011u), "KOVADEF", "SEXT"})) << messages();

    control("esm.tsl=2\n");
    o = run("SEXT");
    EXPECT_NE(o.exit, 0) << o.text;
    EXPECT_TRUE(consoleLine({messageName(0x0B40A039u), "A451"})) << messages();
    EXPECT_EQ(state(), 1);
}

// A resource check of a class the region checks externally, for a transaction that asks for it: the manager
// decides, and is told a queue's kind as temporary storage holds it (2 before the queue is made, 0 for the
// main-storage queue once it is).
TEST_F(ManagerRegion, TheSecurityManagerDecidesExternalResourceChecks) {
    addStanza("TD",
              replaced(kovatest::transactionStanza("SERX", "SEPROBE"), "RSLCheck=none", "RSLCheck=external"));
    addStanza("TSD", replaced(kovatest::recoverableTSStanza("SEQ5"), "RecoverFlag=yes", "RecoverFlag=no"));
    control("esm.tsl=0\nesm.rsl=0\n");
    startRegion({"ESMLoad=yes", "ESMModule=kovatestesm.so", "TemporaryStorageRSLCheck=external"});
    ASSERT_TRUE(running()) << console();

    ASSERT_EQ(run("SERX").exit, 0);
    EXPECT_EQ(notes()["SERX.ts5"], "0") << messages();
    std::string log = calls();
    // The queue's name as temporary storage gives it: the definition's key, or the name blank-padded.
    const std::regex made("esm.rsl class=1 name=SEQ5 * kind=0 "),
        before("esm.rsl class=1 name=SEQ5 * kind=2 ");
    EXPECT_TRUE(std::regex_search(log, before)) << log;
    EXPECT_NE(log.find("esm.rsl region=" + region_.regionName()), std::string::npos) << log;
    // Other classes stay the region's own checks.
    EXPECT_EQ(log.find("esm.rsl class=4"), std::string::npos) << log;

    ASSERT_EQ(run("SERX").exit, 0);
    log = calls();
    EXPECT_TRUE(std::regex_search(log, made)) << log;

    control("esm.rsl=1\n");
    ASSERT_EQ(run("SERX").exit, 0);
    EXPECT_EQ(notes()["SERX.ts5"], "70");
    EXPECT_TRUE(consoleLine({messageName(0x0B401004u), "SEQ5", "TSD", "KOVADEF", "SERX"})) << messages();

    control("esm.rsl=2\n");
    EXPECT_NE(run("SERX").exit, 0);
    EXPECT_TRUE(consoleLine({messageName(0x0B409035u), "A452"})) << messages();
    EXPECT_EQ(state(), 1);
}

TEST_F(ManagerRegion, WithRegionMemoryKeptAttachedTheManagerCanReadIt) {
    addStanza("TD", replaced(kovatest::transactionStanza("SEXT", "SENOOP"), "TSLCheck=internal",
                             "TSLCheck=external"));
    control("esm.tsl=0\nesm.probe=0x70000004\n");
    startRegion({"ESMLoad=yes", "ESMModule=kovatestesm.so", "SafetyLevel=none"});
    ASSERT_TRUE(running()) << console();
    EXPECT_EQ(run("SEXT").exit, 0);
    EXPECT_NE(calls().find("probe=data"), std::string::npos) << calls();
}

TEST_F(ManagerRegion, ASecurityManagerWithoutAResourceCheckHaltsTheStart) {
    control("esm.rslnull=1\n");
    startRegion({"ESMLoad=yes", "ESMModule=kovatestesm.so"});
    EXPECT_FALSE(running());
    EXPECT_TRUE(consoleHas(messageName(0x0B408031u))) << console();
    EXPECT_NE(symptoms().find("U4512"), std::string::npos) << symptoms();
}

TEST_F(ManagerRegion, TheAuthenticationManagerDecidesPasswordsAndSuppliesUsers) {
    char hash[SUPPR_PWHASH_SIZE];
    ASSERT_EQ(SupPR_HashPassword("first1", hash), 0u);
    addStanza("UD", kovatest::userStanza("PWUSER", hash));
    for (const char *t : {"SEEV", "SEEU"})
        addStanza("TD", kovatest::transactionStanza(t, "SEEAM"));
    addStanza("TD", replaced(kovatest::transactionStanza("SEK7", "SENOOP"), "TSLKey=1", "TSLKey=7"));
    startRegion({"EAMLoad=yes", "EAMModule=kovatesteam.so"});
    ASSERT_TRUE(running()) << console();

    // The manager's answers 1 to 8 as the region's codes; 9 leaves the check to the region.
    const struct {
        int answer;
        const char *resp, *resp2;
    } cases[] = {{0, "0", "0"},   {1, "70", "2"}, {5, "16", "18"},
                 {8, "16", "29"}, {9, "0", "0"},  {12, "16", "13"}};
    for (const auto &c : cases) {
        control("eam.auth=" + std::to_string(c.answer) + "\neam.reason=44\n");
        ASSERT_EQ(run("SEEV").exit, 0);
        ASSERT_TRUE(noted("eam.done")) << messages();
        std::map<std::string, std::string> n = notes();
        EXPECT_EQ(n["ev.resp"], c.resp) << c.answer;
        EXPECT_EQ(n["ev.resp2"], c.resp2) << c.answer;
        if (c.answer == 9) continue;
        EXPECT_EQ(n["ev.esmresp"], std::to_string(c.answer));
        EXPECT_EQ(n["ev.esmreason"], "44");
        EXPECT_EQ(n["ev.days"], "5");
        EXPECT_EQ(n["ev.invalid"], "3");
    }
    // Each authentication reached the manager with its reason cleared.
    EXPECT_EQ(calls().find("reason_in=1"), std::string::npos);
    EXPECT_NE(
        calls().find("eam.auth region=" + region_.regionName() + " user=PWUSER reason_in=0 password_given=1"),
        std::string::npos)
        << calls();

    // An undefined user that the manager knows is installed with the keys of its details.
    control("eam.auth=0\neam.tsllist=1|7\neam.rsllist=5\neam.opid=EAM\n");
    EXPECT_EQ(run("SEK7", "EAMNEW").exit, 4) << "not defined yet: public keys only";
    ASSERT_EQ(run("SEEU").exit, 0);
    ASSERT_TRUE(noted("eam.done")) << messages();
    EXPECT_EQ(notes()["eu.valid"], "1");
    EXPECT_NE(calls().find("eam.details region=" + region_.regionName() + " user=EAMNEW"), std::string::npos);
    EXPECT_EQ(run("SEK7", "EAMNEW").exit, 0) << messages();
    EXPECT_EQ(calls().find("first1"), std::string::npos);
    EXPECT_EQ(calls().find("eampw1"), std::string::npos);
    EXPECT_EQ(state(), 1);
}

} // namespace managertest
