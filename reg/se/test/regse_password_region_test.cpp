// Passwords in a real region: VERIFY PASSWORD and CHANGE PASSWORD from a C program (SEPASS) against users
// whose definitions hold a crypt-library hash (PWUSER) and the older 11-character form (DESUSER). The new
// hash reaches the stanza file, the recovery image and the run-time entry; the older form is replaced at
// its first successful check; no password is written anywhere the region writes.
#include "test/support/programregion.h"

#include "sup/pr/suppr_pwhash.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace passwordtest {

using kovatest::messageName;

// The KOVAPassword line of user's stanza in text, or "".
std::string storedHash(const std::string &text, const std::string &id) {
    const size_t at = text.find("\n" + id + ":\n");
    if (at == std::string::npos) return "";
    const size_t line = text.find("KOVAPassword=\"", at);
    if (line == std::string::npos) return "";
    const size_t from = line + 14;
    return text.substr(from, text.find('"', from) - from);
}

class PasswordRegion : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_REGSE_PROGRAMS);
        char modern[SUPPR_PWHASH_SIZE], des[SUPPR_CRYPT_QUOTED_HASH_SIZE];
        ASSERT_EQ(SupPR_HashPassword("first1", modern), 0u);
        ASSERT_EQ(SupPR_Crypt("despw1", des), 0u);
        desHash_ = des;
        addStanza("UD", kovatest::userStanza("PWUSER", modern, "OP1"));
        addStanza("UD", kovatest::userStanza("DESUSER", des, "OP1"));
        for (const char *t : {"SEVF", "SECH", "SEV2"})
            addStanza("TD", kovatest::transactionStanza(t, "SEPASS"));
    }
    void startRegion(std::vector<std::pair<std::string, std::string>> env = {}, bool traced = false) {
        std::vector<std::string> args = {"MinServer=1", "MaxServer=2"};
        if (traced) {
            // The exec trace of every command, and the security and process layers' own, to files.
            ASSERT_EQ(mkdir(trace().c_str(), 0700), 0) << errno;
            args.insert(args.end(),
                        {"TraceFlagMaster=on", "TraceFlagSystem=on", "TraceFlagAux=on", "TraceFlagExec=on",
                         "TraceDirectorySystem=" + trace(), "TraceSystemSpec=PIN=5,SE=5,SUPPR=5"});
        }
        startWith("", args, std::move(env));
        ASSERT_TRUE(running()) << console();
    }
    std::string trace() const { return region_.dataPath() + "/trace"; }
    std::string stanza() const { return kovatest::readFile(dir() + "/database/UD/UD.stanza"); }
    // The recovery image, in the class directory's region subdirectory.
    std::string image() const {
        for (const auto &f : std::filesystem::recursive_directory_iterator(dir() + "/database/UD"))
            if (f.path().filename() == "UD.auto") return kovatest::readFile(f.path().string());
        return "";
    }
    void run(const std::string &tran) {
        std::filesystem::remove(notes_);
        kovatest::RpccOutput o = rpcc({"run", tran, "KOVADEF"});
        ASSERT_EQ(o.exit, 0) << o.text;
        ASSERT_TRUE(noted("pass.done")) << messages();
    }
    std::string desHash_;
};

TEST_F(PasswordRegion, VerifyAndChangeKeepOnlyHashesEverywhere) {
    startRegion({}, true);
    const std::string before = stanza();
    ASSERT_EQ(storedHash(before, "DESUSER"), desHash_);

    run("SEVF");
    std::map<std::string, std::string> n = notes();
    EXPECT_EQ(n["first.resp"], "0");
    // Without an authentication manager the outputs are the defaults.
    EXPECT_EQ(n["out.daysleft"], "-1");
    EXPECT_EQ(n["out.invalid"], "0");
    for (const char *t : {"out.change", "out.expiry", "out.lastuse"})
        EXPECT_EQ(n[t], "000000000000000C") << t;
    EXPECT_EQ(n["des.resp"], "0");
    EXPECT_EQ(n["blank.resp"], "16");
    EXPECT_EQ(n["blank.resp2"], "30");
    // A user nobody defined answers as a wrong password.
    EXPECT_EQ(n["nouser.resp"], "70");
    EXPECT_EQ(n["nouser.resp2"], "2");
    EXPECT_EQ(n["wrong.resp"], "70");
    EXPECT_EQ(n["wrong.resp2"], "2");
    EXPECT_TRUE(consoleLine({messageName(0x0B40B041u), "PWUSER"})) << messages();

    // The older form was replaced at its first successful check, in the file and the image alike.
    const std::string upgraded = storedHash(stanza(), "DESUSER");
    EXPECT_TRUE(upgraded.rfind("$y$", 0) == 0 || upgraded.rfind("$6$", 0) == 0) << upgraded;
    EXPECT_EQ(storedHash(image(), "DESUSER"), upgraded);

    const std::string oldHash = storedHash(stanza(), "PWUSER");
    run("SECH");
    n = notes();
    EXPECT_EQ(n["badold.resp"], "70");
    EXPECT_EQ(n["badold.resp2"], "2");
    EXPECT_EQ(n["change.resp"], "0");
    const std::string newHash = storedHash(stanza(), "PWUSER");
    EXPECT_NE(newHash, oldHash);
    EXPECT_TRUE(newHash.rfind("$y$", 0) == 0 || newHash.rfind("$6$", 0) == 0) << newHash;
    EXPECT_EQ(storedHash(image(), "PWUSER"), newHash);

    // The run-time entry holds the new hash too: the new password is accepted, the old one refused.
    run("SEV2");
    n = notes();
    EXPECT_EQ(n["new.resp"], "0");
    EXPECT_EQ(n["old.resp"], "70");
    EXPECT_EQ(n["des2.resp"], "0");

    EXPECT_EQ(state(), 1);
    // No password stands in any file the region wrote (its programs' own files apart), its trace files
    // included, which are whole once the region has ended.
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console(); // a normal shutdown
    EXPECT_TRUE(kovatest::eventually([&] { return kovatest::sessionProcesses(main_).empty(); },
                                     std::chrono::seconds(30)));
    bool commandsTraced = false;
    for (const auto &f : std::filesystem::directory_iterator(trace()))
        commandsTraced = commandsTraced ||
                         kovatest::readFile(f.path().string()).find("EXEC KOVA VERIFY") != std::string::npos;
    EXPECT_TRUE(commandsTraced) << "the commands were traced";
    for (const auto &f : std::filesystem::recursive_directory_iterator(region_.dataPath())) {
        if (!f.is_regular_file() || f.path().string().find("/bin/") != std::string::npos ||
            f.path() == notes_)
            continue;
        const std::string text = kovatest::readFile(f.path().string());
        for (const char *secret : {"first1", "second2", "despw1", "wrong1"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << f.path();
    }
}

// A change whose recovery-image write fails changes nothing anywhere, says so, and leaves the server
// running.
TEST_F(PasswordRegion, AChangeThatCannotBeStoredChangesNothing) {
    startRegion({{"KOVA_TEST_FAIL_AMEND_AUTO", "UD"}});
    const std::string stanzaBefore = stanza(), imageBefore = image();
    run("SECH");
    std::map<std::string, std::string> n = notes();
    EXPECT_EQ(n["change.resp"], "16");
    EXPECT_EQ(n["change.resp2"], std::to_string(0xFFFFFFFFu));
    EXPECT_TRUE(consoleLine({messageName(0x0B41B219u), "PWUSER"})) << messages();
    EXPECT_EQ(stanza(), stanzaBefore);
    EXPECT_EQ(image(), imageBefore);
    run("SEV2");
    n = notes();
    EXPECT_EQ(n["new.resp"], "70");
    EXPECT_EQ(n["old.resp"], "0");
    EXPECT_EQ(state(), 1);
}

} // namespace passwordtest
