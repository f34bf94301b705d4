// A shipped LINK whose COMMAREA B converts by its program's template, between two real regions: A (code
// page 850) LINKs CVP2 in B, whose definition has TemplateDefined yes and whose template file holds one
// unconditional selection, a character field at 0 of length 8 and a fullword at 8, local code page 037.
#include "pin/cv/test/pincv_tables.h"
#include "test/support/stanzas.h"
#include "test/support/tworegions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace comfs_conversion_test {

using namespace std::chrono_literals;

const std::string PROGRAMS = KOVA_COMFS_PROGRAMS;
const std::string COSTART = PROGRAMS + "/../conco_programs/COSTART.so";

// CVP2's template: the fields above, KJWUCNV first when user is set.
pincvtool::Table cvp2(bool user = false) {
    pincvtool::Table t = pincvtest::prog2();
    t.name = "CVP2";
    t.user = user ? 1 : 0;
    return t;
}

// What B's CVP2 sees of A's "HELLO   " and 01 02 03 04, and what A's task gets back for CVP2's "BYE".
const char *const HELLO_IN_037 = "C8C5D3D3D640404001020304";
const char *const BYE_IN_850 = "425945202020202001020304";

class Converted : public kovatest::TwoRegions {
  protected:
    // Both regions started, A's CVP1 and CVQ1 waiting for the test, B's CVP2 converted by the template file
    // bytes and KJWUCNV defined in B.
    void start(const std::vector<uint8_t> &bytes) {
        for (const char *p : {"CVP1", "KJWUCNV"})
            addPrograms(PROGRAMS + "/" + p + ".so");
        addPrograms(COSTART);
        std::filesystem::copy_file(PROGRAMS + "/CVP2.so", b_.dir() + "/bin/CVP2.so");
        std::string stanza = kovatest::programStanza("CVP2");
        stanza.replace(stanza.find("TemplateDefined=no"), 18, "TemplateDefined=yes");
        b_.addStanza("PD", stanza);
        for (const char *t : {"CVP1", "CVQ1"})
            a_.addStanza("TD", kovatest::runningTransactionStanza(t, "CVP1"));
        b_.addStanza("TD", kovatest::transactionStanza("CPMI", "KJWMIRS"));
        writeTemplate(bytes);
        envA_.push_back({"KOVATEST_START", "CVP1,CVQ1"});
        // B's first mirror keeps its server while a second one runs.
        startBoth({"StartupProgList=COSTART", "MinServer=2", "MaxServer=3"});
    }
    std::string templatePath() const { return b_.dir() + "/database/PD/CVP2.cnv"; }
    void writeTemplate(const std::vector<uint8_t> &bytes) {
        const std::string path = templatePath();
        std::filesystem::create_directories(b_.dir() + "/database/PD");
        unlink(path.c_str());
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
    }
    void say(const std::string &key) { std::ofstream(notesFile(a_), std::ios::app) << key << "=1\n"; }
    bool said(const kovatest::RegionRun &r, const std::string &id) const {
        return kovatest::eventually([&] { return r.messages().find(id) != std::string::npos; }, 60s);
    }
};

// B converts the request into 037 and the reply back into 850, the fullword left in its order (both are
// INTEL); the file is read once: a second mirror, in another of B's servers, converts by the loaded image
// after the file is gone.
TEST_F(Converted, TheCommareaIsConvertedBothWaysByTheTemplateLoadedOnce) {
    start(pincvtool::build(cvp2()));
    ASSERT_FALSE(HasFatalFailure());
    say("go");
    ASSERT_TRUE(noted(a_, "cvp1.done")) << consoles();
    ASSERT_EQ(unlink(templatePath().c_str()), 0);
    say("again");
    ASSERT_TRUE(noted(a_, "cvq1.done")) << consoles();
    auto a = notes(a_), b = notes(b_);
    for (const char *t : {"cvp1", "cvq1"}) {
        const std::string tran = t;
        EXPECT_EQ(a[tran + ".resp"], "0") << t << consoles();
        EXPECT_EQ(b[tran + ".cvp2.head"], HELLO_IN_037) << t;
        EXPECT_EQ(a[tran + ".head"], BYE_IN_850) << t;
    }
    EXPECT_NE(b["cvp1.cvp2.pid"], b["cvq1.cvp2.pid"]) << "the second mirror ran in another server";
    EXPECT_EQ(b_.messages().find("QMV0020"), std::string::npos) << consoles();
}

// A template whose third selection is damaged fails its load: the mirror abends A27B, A's LINK ends TERMERR,
// and nothing is kept, so that the next LINK loads the mended file.
TEST_F(Converted, ADamagedTemplateAbendsTheMirrorUntilTheFileIsMended) {
    start(pincvtest::damagedThirdSelection(cvp2()));
    ASSERT_FALSE(HasFatalFailure());
    say("go");
    ASSERT_TRUE(noted(a_, "cvp1.done")) << consoles();
    EXPECT_TRUE(said(b_, "QMV002097E")) << consoles();
    EXPECT_TRUE(said(b_, "QMV027014E")) << consoles();
    EXPECT_TRUE(kovatest::eventually([&] { return abended(b_, "CPMI", "A27B"); }, 60s)) << consoles();
    EXPECT_EQ(notes(a_)["cvp1.resp"], "81") << "TERMERR: the mirror sends no reply after a failure";
    EXPECT_EQ(notes(b_).count("cvp1.cvp2.head"), 0u) << "CVP2 did not run";
    writeTemplate(pincvtool::build(cvp2()));
    say("again");
    ASSERT_TRUE(noted(a_, "cvq1.done")) << consoles();
    auto a = notes(a_), b = notes(b_);
    EXPECT_EQ(a["cvq1.resp"], "0");
    EXPECT_EQ(b["cvq1.cvp2.head"], HELLO_IN_037);
    EXPECT_EQ(a["cvq1.head"], BYE_IN_850);
}

// With user conversion KJWUCNV gets its block before the selections run, in both directions; when it
// abends, the mirror abends (A27B after KJWUCNV's code) and A's LINK ends TERMERR.
TEST_F(Converted, KJWUCNVRunsBeforeTheSelectionsAndItsAbendEndsTheLink) {
    envA_.push_back({"KOVATEST_CVQ1_TEXT", "HE!LO   "});
    start(pincvtool::build(cvp2(true)));
    ASSERT_FALSE(HasFatalFailure());
    say("go");
    ASSERT_TRUE(noted(a_, "cvp1.done")) << consoles();
    auto a = notes(a_), b = notes(b_);
    EXPECT_EQ(a["cvp1.resp"], "0") << consoles();
    EXPECT_EQ(a["cvp1.head"], BYE_IN_850);
    const std::pair<const char *, const char *> block[] = {
        {"length", "276"}, {"name", "1"}, {"namelength", "4"}, {"type", "5"}, {"native", "1"}};
    for (const char *direction : {"1", "0"})
        for (const auto &[what, value] : block)
            EXPECT_EQ(b[std::string("ucnv.") + direction + "." + what], value) << direction << " " << what;
    EXPECT_EQ(b["ucnv.1.data"], "48454C4C4F20202001020304") << "the request before it was converted";
    EXPECT_EQ(b["ucnv.0.data"], "C2E8C5404040404001020304") << "the reply before it was converted";
    say("again");
    ASSERT_TRUE(noted(a_, "cvq1.done")) << consoles();
    // KJWUCNV's abend fails the request's decoding, whose own abend follows it.
    EXPECT_TRUE(kovatest::eventually([&] { return abended(b_, "CPMI", "A27B"); }, 60s)) << consoles();
    const std::string messages = b_.messages();
    const size_t earlier = messages.find("QMV014040E");
    ASSERT_NE(earlier, std::string::npos) << consoles();
    EXPECT_NE(messages.find("UCNV", earlier), std::string::npos) << consoles();
    EXPECT_EQ(notes(a_)["cvq1.resp"], "81") << "TERMERR: the mirror sends no reply after a failure";
    EXPECT_EQ(notes(b_).count("cvq1.cvp2.head"), 0u) << "CVP2 did not run";
}

} // namespace comfs_conversion_test
