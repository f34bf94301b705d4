// The surrogate's install from a partner's shipped definition, in a region whose terminals hold some of the
// ids and net names the partner sends.
#include "com/tr/test/comtr_region.h"

#include <cstring>
#include <string>

namespace {

using comtrtest::Bytes;
using dctest::TemplateDef;

// Runs the install on messages that the region's own writer makes, so a test chooses only the id
// and the net name. shipped() builds the message, install() hands it over with an id buffer that
// the install may rewrite, and get() reads the outcome from the running definitions. The four
// terminals set up the collisions: T001 shares its id but not its net name with what is sent, T002
// shares both, and S003 and S004 share only the net name.
class SurrogateInstall : public comtrtest::RoutingRegion {
  protected:
    std::vector<TemplateDef> terminals() const override {
        auto terminal = [](const char *key, const char *net) {
            return TemplateDef{
                "WD", key, {{"GroupName", "\"DEMO\""}, {"NetName", std::string("\"") + net + "\""}}};
        };
        return {terminal("T001", "OTHER001"), terminal("T002", "KOVADSP2"), terminal("S003", "KOVADSP3"),
                terminal("S004", "KOVADSP4")};
    }
    // The partner's shipped definition of its terminal id with net name net.
    Bytes shipped(const char *id, const char *net) {
        RegTE_IEntry e{};
        std::strcpy(e.Key, id);
        std::strcpy(e.NetName, net);
        e.NumLines = 24, e.NumColumns = 80;
        e.CanStartATIs = REGTE_CANSTARTATIS_NO, e.CanStartTTIs = REGTE_CANSTARTTTIS_NO;
        uint8_t *m = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(ComTR_Xform1BPS("RGB", id, &e, &m, &n), 0u);
        // The EXPECT above does not end the function, so a failed write returns an empty message
        // here instead of copying from null.
        if (m == nullptr) return {};
        Bytes out(m, m + n);
        EXPECT_EQ(StoTA_Deallocate(m), QMV_OK);
        return out;
    }
    // Installs from message m for terminal id: the result, and the id installed under in *installed.
    static uint32_t install(const Bytes &m, const char *id, std::string *installed = nullptr) {
        // Four characters and the terminating null. The partner's id goes in and the id installed
        // under comes back in the same bytes, so the buffer must be writable.
        char buffer[5] = {};
        std::strcpy(buffer, id);
        const uint32_t rc = ComTR_InstallShipped(m.data(), uint32_t(m.size()), "RGB", buffer);
        if (installed != nullptr) *installed = buffer;
        return rc;
    }
    static bool get(const std::string &id, RegTE_IEntry *e) { return RegTE_GetRun(id.c_str(), e) == QMV_OK; }
};

TEST_F(SurrogateInstall, InquiryIsTheRoutingHeaderOfADefinitionRequest) {
    const uint16_t before = blocks();
    uint8_t *m = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(ComTR_Xform3Inquire(&m, &n), 0u);
    ASSERT_EQ(n, 6u);
    EXPECT_EQ(Bytes(m, m + n), Bytes({0x06, 0x43, 0x80, 0x01, 0x00, 0x00}));
    EXPECT_EQ(ComTR_Xform24Classify(m, n), COMTR_KIND_TERMDEF_REQUEST);
    EXPECT_EQ(StoTA_Deallocate(m), QMV_OK);
    EXPECT_EQ(blocks(), before);
}

TEST_F(SurrogateInstall, FreeIdTakesThePartnersId) {
    std::string id;
    ASSERT_EQ(install(shipped("T005", "KOVADSP5"), "T005", &id), 0u);
    EXPECT_EQ(id, "T005");
    RegTE_IEntry e{};
    ASSERT_TRUE(get("T005", &e));
    EXPECT_STREQ(e.NetName, "KOVADSP5");
    EXPECT_STREQ(e.RemoteName, "");
    EXPECT_EQ(e.InstallKind, 1u);
    EXPECT_EQ(e.NumColumns, 80);
}

TEST_F(SurrogateInstall, IdOfAnotherTerminalGetsAGeneratedId) {
    std::string id;
    // T001 is held here by net name OTHER001, so KOVADSP6 is a different terminal: it is installed
    // under a new id, and RemoteName keeps the id the partner knows.
    ASSERT_EQ(install(shipped("T001", "KOVADSP6"), "T001", &id), 0u);
    EXPECT_NE(id, "T001");
    EXPECT_EQ(id.size(), 4u);
    RegTE_IEntry e{};
    ASSERT_TRUE(get(id, &e));
    EXPECT_STREQ(e.RemoteName, "T001");
    EXPECT_STREQ(e.NetName, "KOVADSP6");
    ASSERT_TRUE(get("T001", &e));
    EXPECT_STREQ(e.NetName, "OTHER001") << "the terminal of this region is left as it was";
}

TEST_F(SurrogateInstall, IdWithTheSameNetNameIsRefused) {
    std::string id;
    EXPECT_EQ(install(shipped("T002", "KOVADSP2"), "T002", &id), COMTR_RC_REFUSED);
    EXPECT_EQ(id, "T002") << "no id is generated";
}

TEST_F(SurrogateInstall, OnlyAStaleSurrogateGivesUpTheNetName) {
    // S003 gets both marks and S004 only the install kind, so the two installs below differ in
    // staleness alone.
    change("S003", [](RegTE_IEntry &e) { e.InstallKind = 1, e.DefinitionStale = 1; });
    change("S004", [](RegTE_IEntry &e) { e.InstallKind = 1; });
    RegTE_IEntry e{};
    ASSERT_EQ(install(shipped("T003", "KOVADSP3"), "T003"), 0u);
    EXPECT_FALSE(get("S003", &e));
    ASSERT_TRUE(get("T003", &e));
    EXPECT_STREQ(e.NetName, "KOVADSP3");
    EXPECT_EQ(install(shipped("T004", "KOVADSP4"), "T004"), COMTR_RC_REFUSED);
    EXPECT_TRUE(get("S004", &e));
    EXPECT_FALSE(get("T004", &e));
}

TEST_F(SurrogateInstall, AnswerThatIsNoDefinitionInstallsNothing) {
    // Its first 40 bytes end just before the terminal id, which gives COMTR_RC_NOT_READ below; an
    // empty message or one of another kind gives COMTR_RC_MALFORMED.
    const Bytes good = shipped("T007", "KOVADSP7");
    const struct {
        const char *what;
        Bytes message;
        uint32_t rc;
    } cases[] = {
        {"a definition request", Bytes({0x06, 0x43, 0x80, 0x01, 0x00, 0x00}), COMTR_RC_MALFORMED},
        {"empty", Bytes(), COMTR_RC_MALFORMED},
        {"cut short", Bytes(good.begin(), good.begin() + 40), COMTR_RC_NOT_READ},
    };
    // The cases share T007, so each refusal must leave the id undefined for the next one to prove
    // anything.
    for (const auto &c : cases) {
        EXPECT_EQ(install(c.message, "T007"), c.rc) << c.what;
        RegTE_IEntry e{};
        EXPECT_FALSE(get("T007", &e)) << c.what;
    }
}

} // namespace
