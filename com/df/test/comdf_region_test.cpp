// kovadef against a running region: a program and its transaction installed run at once through kovarpcc
// and, written with --permanent, are there again after an auto start; faulty stanzas are refused with their
// line and change nothing; a delete of a program in use is refused with the class's code; a caller whose
// keys do not allow CURD changes nothing.
#include "test/support/kovatest.h"
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

class Kovadef : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::copy_file(std::string(KOVA_COMDF_PROGRAMS) + "/WAIT.so", dir() + "/bin/WAIT.so");
        release(); // WAIT runs to its end at once unless a test holds it
        // The client terminal's installing transaction and the terminal definition kovadef takes, as the
        // guide has a region take them.
        addStanza("TD", "\n" + kovatest::readFile(std::string(KOVA_COMDF_STANZAS) + "/TD.stanza"));
        addStanza("WD", "\n" + kovatest::readFile(std::string(KOVA_COMDF_STANZAS) + "/WD.stanza"));
    }
    // The caller's region user, with the keys CURD asks for (its login name maps to it).
    void defineAdministrator() {
        const passwd *pw = getpwuid(getuid());
        ASSERT_NE(pw, nullptr);
        if (std::strlen(pw->pw_name) > 8)
            GTEST_SKIP() << "the login name " << pw->pw_name
                         << " is longer than a region user id (8 characters)";
        addStanza("UD", kovatest::userStanza(pw->pw_name, "", "", "1|64", "1|24")); // an administrator
    }
    std::string file(const std::string &name, const std::string &text) const {
        const std::string path = region_.dataPath() + "/" + name;
        kovatest::writeFile(path, text);
        return path;
    }
    // kovadef's exit code, standard output and error.
    kovatest::RpccOutput kovadef(const std::vector<std::string> &args) const {
        return tool("kovadef", args, true);
    }
    // kovarpcc's exit code of a run of tran: 0 ran to its end, 3 refused (no such transaction), 4 abended.
    int runExit(const std::string &tran) const { return rpcc({"run", tran}).exit; }
    size_t ran() const { return all("wait"); }
    void release() const { kovatest::writeFile(notes_ + ".release", ""); }
    void hold() const { std::remove((notes_ + ".release").c_str()); }
    size_t all(const std::string &key) const {
        size_t n = 0;
        std::ifstream f(notes_);
        for (std::string line; std::getline(f, line);)
            n += line.rfind(key + "=", 0) == 0 ? 1 : 0;
        return n;
    }
    static bool has(const kovatest::RpccOutput &r, const std::string &text) {
        return r.text.find(text) != std::string::npos;
    }
    std::string stanzaFile(const std::string &cls) const {
        return kovatest::readFile(dir() + "/database/" + cls + "/" + cls + ".stanza");
    }

    // Attributes that differ from the template's default stanzas.
    const std::string program_ =
        "WAIT:\nActivateOnStartup=yes\nPathName=\"WAIT\"\nResourceDescription=\"kovadef's\"\n";
    const std::string transaction_ = "KDFT:\nActivateOnStartup=yes\nProgName=\"WAIT\"\n";
};

TEST_F(Kovadef, AnInstalledProgramRunsAtOnceAndPermanentOnesAreThereAfterAnAutoStart) {
    defineAdministrator();
    if (IsSkipped()) return;
    startWith("");
    ASSERT_TRUE(running()) << console();
    EXPECT_EQ(runExit("KDFT"), 3); // no such transaction yet
    kovatest::RpccOutput r =
        kovadef({"--permanent", "install", "PD", file("pd", "# kovadef's program\n" + program_)});
    ASSERT_EQ(r.exit, 0) << r.text << messages() << symptoms();
    EXPECT_TRUE(has(r, "QMV034200I")) << r.text;
    EXPECT_TRUE(has(r, "WAIT")) << r.text;
    r = kovadef({"--permanent", "install", "td", file("td", transaction_)});
    ASSERT_EQ(r.exit, 0) << r.text << console();
    EXPECT_EQ(runExit("KDFT"), 0) << messages();
    EXPECT_EQ(ran(), 1u);
    // Installed again: refused with the class's code, exit 1; with --replace it goes in again.
    r = kovadef({"install", "TD", file("td", transaction_)});
    EXPECT_EQ(r.exit, 1) << r.text;
    EXPECT_TRUE(has(r, "QMV034202W")) << r.text;
    EXPECT_TRUE(has(r, "kovadef --replace installs it in its place")) << r.text;
    r = kovadef({"--replace", "install", "TD", file("td", transaction_)});
    EXPECT_EQ(r.exit, 0) << r.text;
    // The permanent file holds the stanza after the blank line a stanza needs, and lists it.
    EXPECT_NE(stanzaFile("TD").find("\n\nKDFT:\n"), std::string::npos);
    r = kovadef({"list", "TD"});
    EXPECT_EQ(r.exit, 0) << r.text;
    EXPECT_TRUE(has(r, "\nKDFT\n")) << r.text;
    // The terminal went with CURD's end: the next conversation takes it again.
    EXPECT_TRUE(consoleLine({"KDEF"})) << messages();

    kill(main_, SIGHUP);
    ASSERT_EQ(exitCode(), 666 % 256) << console();
    autoStartWith("");
    ASSERT_TRUE(running()) << console();
    EXPECT_EQ(runExit("KDFT"), 0) << messages();
    EXPECT_EQ(ran(), 2u);
    // A delete with --permanent takes it out of the files as well.
    r = kovadef({"--permanent", "delete", "TD", "KDFT"});
    EXPECT_EQ(r.exit, 0) << r.text;
    EXPECT_TRUE(has(r, "QMV034201I")) << r.text;
    EXPECT_EQ(runExit("KDFT"), 3);
    EXPECT_EQ(stanzaFile("TD").find("\nKDFT:\n"), std::string::npos);
}

TEST_F(Kovadef, AFaultyStanzaIsRefusedWithItsLineAndNothingChanges) {
    defineAdministrator();
    if (IsSkipped()) return;
    startWith("");
    ASSERT_TRUE(running()) << console();
    const std::string before = stanzaFile("PD");
    struct Case {
        const char *what;
        std::string text;
        std::string expected;   // the message and its line
        std::string named = ""; // the attribute it names
    } cases[] = {
        {"a value the class refuses", program_ + "\nKDFQ:\nPathName=\"WAIT\"\nProgType=spreadsheet\n",
         "QMV034209E", "attribute ProgType"},
        {"no blank line between stanzas", program_ + "KDFQ:\nPathName=\"WAIT\"\n", "QMV034208E"},
        {"an unknown attribute", program_ + "\nKDFQ:\nPathName=\"WAIT\"\nColour=blue\n", "QMV034209E",
         "attribute Colour"},
        {"a key that the class does not take", program_ + "\nKDFQ12345:\nPathName=\"WAIT\"\n", "QMV034211E"},
        {"the default stanza", program_ + "\n:\nPathName=\"WAIT\"\n", "QMV034213E"},
    };
    const int lines[] = {8, 5, 8, 6, 6};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const kovatest::RpccOutput r = kovadef({"--permanent", "install", "PD", file("bad", cases[i].text)});
        EXPECT_EQ(r.exit, 1) << cases[i].what << r.text;
        EXPECT_TRUE(has(r, cases[i].expected)) << cases[i].what << r.text;
        EXPECT_TRUE(has(r, "line " + std::to_string(lines[i]))) << cases[i].what << r.text;
        EXPECT_TRUE(has(r, cases[i].named)) << cases[i].what << r.text;
        EXPECT_FALSE(has(r, "QMV034200I")) << cases[i].what << r.text;
    }
    EXPECT_EQ(stanzaFile("PD"), before);
    // WAIT of the first stanza is not in the region: a transaction on it finds no program.
    ASSERT_EQ(kovadef({"install", "TD", file("td", transaction_)}).exit, 0);
    EXPECT_EQ(runExit("KDFT"), 4);
    EXPECT_EQ(ran(), 0u);
    // A file that cannot be read, and a usage error.
    EXPECT_EQ(kovadef({"install", "PD", region_.dataPath() + "/missing"}).exit, 3);
    const kovatest::RpccOutput unknown = kovadef({"install", "XY", file("pd", program_)});
    EXPECT_EQ(unknown.exit, 2);
    EXPECT_TRUE(has(unknown, "Unknown class XY")) << unknown.text;
}

TEST_F(Kovadef, ADeleteOfAProgramInUseIsRefusedWithTheClassCode) {
    defineAdministrator();
    if (IsSkipped()) return;
    startWith("");
    ASSERT_TRUE(running()) << console();
    ASSERT_EQ(kovadef({"install", "PD", file("pd", program_)}).exit, 0);
    ASSERT_EQ(kovadef({"install", "TD", file("td", transaction_)}).exit, 0);
    hold();
    std::thread holder([&] { rpcc({"run", "KDFT"}); });
    const bool held = noted("wait");
    kovatest::RpccOutput r;
    if (held) r = kovadef({"delete", "PD", "WAIT"});
    release();
    holder.join();
    ASSERT_TRUE(held) << messages();
    EXPECT_EQ(r.exit, 1) << r.text;
    EXPECT_TRUE(has(r, "WAIT")) << r.text;
    EXPECT_FALSE(has(r, "QMV034201I")) << r.text;
    EXPECT_TRUE(has(r, "return code 0x24")) << r.text; // the program class module's component, 73
    // Once the task has ended the delete goes through; a second finds nothing.
    r = kovadef({"delete", "PD", "WAIT"});
    EXPECT_EQ(r.exit, 0) << r.text;
    r = kovadef({"delete", "PD", "WAIT"});
    EXPECT_EQ(r.exit, 1) << r.text;
    EXPECT_TRUE(has(r, "QMV034203W")) << r.text;
}

// Also: a region that runs no more is told as such.
TEST_F(Kovadef, ACallerWhoseKeysDoNotAllowCURDChangesNothing) {
    startWith(""); // the caller runs as the default user, with the public keys only
    ASSERT_TRUE(running()) << console();
    const kovatest::RpccOutput r = kovadef({"install", "PD", file("pd", program_)});
    EXPECT_EQ(r.exit, 4) << r.text;
    EXPECT_TRUE(has(r, "QMV034220E")) << r.text;
    // A region that runs no more: no listener answers.
    kill(main_, SIGHUP);
    ASSERT_EQ(exitCode(), 666 % 256) << console();
    const kovatest::RpccOutput stopped = kovadef({"delete", "PD", "WAIT"});
    EXPECT_EQ(stopped.exit, 4) << stopped.text;
    EXPECT_TRUE(has(stopped, "QMV034218E")) << stopped.text;
    EXPECT_EQ(kovadef({"--help"}).exit, 0);
}

} // namespace
