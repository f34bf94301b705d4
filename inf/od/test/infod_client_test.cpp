// Help that the region does not draw itself. On a terminal whose client shows help (its client word 0) the
// key goes to the client, which starts its own viewer; a client that cannot be reached gets no help and the
// console says so. (A client word other than 0, as the TN3270 gateway gives, takes the region's own roads:
// the emulator tests show them.) A transaction id's HTML page opens in the region's browser, which the task
// waits for.
#include "ter/sh/test/tersh_clients.h"

#include "inf/od/infod.h"
#include "inf/od/src/infod_int.h"
#include "reg/te/regte.h"
#include "test/support/realregion.h"
#include "test/support/tempregion.h"

#include <climits>
#include <fstream>
#include <sys/stat.h>

using namespace tershtest;

namespace {

class HelpClient : public TerSHClients {
  protected:
    // DSP1 installed for a client, the task's principal facility.
    void start() {
        client_ = client("help");
        ASSERT_EQ(install("KOVADSP1", client_->binding()), QMV_OK) << abend();
        ASSERT_TRUE(client_->waitCalls(1, std::chrono::seconds(30)));
        ASSERT_EQ(RegTE_UseRun("DSP1", &use_), QMV_OK);
        TasTA_TheTCA->Task.PrinFacility = use_;
    }
    void TearDown() override {
        if (TCA *tca = TasTA_TheTCA; tca != nullptr && use_ != nullptr) {
            tca->Task.PrinFacility = nullptr;
            RegTE_EndUseRun(use_);
        }
        TerSHClients::TearDown();
    }
    RegTE_IEntry &terminal() { return *reinterpret_cast<RegTE_IEntry *>(use_->IEntry.get()); }
    std::unique_ptr<TermClient> client_;
    RegDC_UseControl_t *use_ = nullptr;
};

TEST_F(HelpClient, AClientThatShowsHelpGetsTheKeyAndOneThatCannotBeReachedGetsNone) {
    start();
    if (HasFatalFailure()) return;
    ASSERT_EQ(terminal().ClientWord, 0u);
    for (const char *key : {"CEMT", "CJDX"}) {
        const size_t before = ofOp(*client_, "8").size();
        EXPECT_EQ(InfOD_GiveHelp(key), QMV_OK) << key << abend();
        const std::vector<TermClientCall> sends = ofOp(*client_, "8");
        ASSERT_EQ(sends.size(), before + 1) << key;
        EXPECT_EQ(sends.back().at("data"), "0 " + std::string(key) + std::string(1, '\0')) << key;
    }

    client_->kill();
    testing::internal::CaptureStderr();
    EXPECT_EQ(InfOD_GiveHelp("CEMT"), INFOD_EFAIL);
    const std::string said =
        testing::internal::GetCapturedStderr() + kovatest::consoleText(region_.regionDir());
    EXPECT_NE(said.find(kovatest::messageName(0x05001005u)), std::string::npos) << said;
}

TEST(HelpPage, TheAddressOfATransactionsPageIsUnderTheHelpDirectoryOrTheLocalesDirectory) {
    const std::string longDir(PATH_MAX, 'd');
    const struct {
        const char *key, *cstHtml, *msgDir, *locale, *address;
    } rows[] = {
        {"CEMT", "/srv/help", "/i/msg", "C", "file:///srv/help/CEMTHLP.HTM"},
        {"CLGV", "/srv/help/", nullptr, nullptr, "file:///srv/help/CLGVHLP.HTM"},
        {"CEDF", nullptr, "/i/msg", "en_GB.UTF-8", "file:///i/msg/en_US.UTF-8/csthelp/CEDFHLP.HTM"},
        {"CEDF", nullptr, "/i/msg", "En_GB", "file:///i/msg/En_US/csthelp/CEDFHLP.HTM"},
        {"CEDF", nullptr, "/i/msg", nullptr, "file:///i/msg/C/csthelp/CEDFHLP.HTM"},
        {"CEDF", nullptr, "", "C", "file:///CEDFHLP.HTM"},
        {"CEDFB", "/srv/help", nullptr, nullptr, ""}, // a screen key has no page
        {"cemt", "/srv/help", nullptr, nullptr, ""},  // nor an id in another case
        {"CEMT", longDir.c_str(), nullptr, nullptr, ""},
    };
    for (const auto &r : rows)
        EXPECT_EQ(InfOD_HelpPageAddress(r.key, r.cstHtml, r.msgDir, r.locale), r.address) << r.key;
}

TEST_F(HelpClient, ThePageOpensInTheRegionsBrowserAndTheTaskWaitsForIt) {
    RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    EXPECT_EQ(InfOD_DisplayHtml("CEMT"), INFOD_EFAIL) << "no browser set";
    // The browser: a script that notes the page it was given.
    const std::string browser = dir("browser"), opened = dir("opened");
    {
        std::ofstream out(browser);
        out << "#!/bin/sh\nsleep 1\nprintf '%s' \"$1\" > " << opened << "\nexit 3\n";
    }
    ASSERT_EQ(chmod(browser.c_str(), 0700), 0);
    std::snprintf(def->HTMLBrowser, sizeof def->HTMLBrowser, "%s", browser.c_str());
    EXPECT_EQ(InfOD_DisplayHtml("CEDFB"), INFOD_EFAIL);
    EXPECT_NE(access(opened.c_str(), F_OK), 0) << "no page, no browser";
    EXPECT_EQ(InfOD_DisplayHtml("CEMT"), QMV_OK) << "the browser's own exit code is not the help's";
    const std::string page = kovatest::readFile(opened);
    EXPECT_EQ(page.rfind("file:///", 0), 0u) << page;
    EXPECT_NE(page.find("/csthelp/CEMTHLP.HTM"), std::string::npos) << page;
    std::snprintf(def->HTMLBrowser, sizeof def->HTMLBrowser, "%s", dir("none").c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(InfOD_DisplayHtml("CEMT"), INFOD_EFAIL) << "a browser that cannot be started";
    testing::internal::GetCapturedStderr();
    def->HTMLBrowser[0] = '\0';
}

} // namespace
