// The surrogate of a routed transaction's terminal: the terminal the first message names, and the finder
// over the terminal definitions of a region that holds surrogates of two partners, a model and terminals
// of its own.
#include "com/tr/test/comtr_region.h"

#include <cstring>
#include <string>

namespace {

using comtrtest::Bytes;
using comtrtest::ebcdic;
using dctest::TemplateDef;

class Surrogates : public comtrtest::RoutingRegion {
  protected:
    // T001 has no remote name, so it can match by its own id alone; S001, S003 and S004 stand for
    // T002, T003 and T004 of their partners. L001 and L002 name no remote system, which makes them
    // this region's own terminals.
    std::vector<TemplateDef> terminals() const override {
        auto surrogate = [](const char *key, const char *net, const char *sysId, const char *remoteName) {
            return TemplateDef{"WD",
                               key,
                               {{"GroupName", "\"DEMO\""},
                                {"NetName", std::string("\"") + net + "\""},
                                {"RemoteSysId", std::string("\"") + sysId + "\""},
                                {"RemoteName", std::string("\"") + remoteName + "\""}}};
        };
        return {surrogate("T001", "NET00001", "RGB", ""),      surrogate("S001", "NET00002", "RGB", "T002"),
                surrogate("S003", "NET00003", "SNA1", "T003"), surrogate("S004", "NET00004", "RGB", "T004"),
                surrogate("L001", "NET00005", "", ""),         surrogate("L002", "NET00006", "", "")};
    }
    // Runs the finder and folds its outcome into one string: the id found, or "rc " and the code.
    // The finder replaces the id in the buffer it is given, so "T002" comes back as "S001"; five
    // bytes hold a four-character id and its terminator.
    static std::string find(const char *id, const char *net = "REGIONA", const char *sysId = "RGB",
                            uint32_t *rc = nullptr) {
        char buffer[5];
        std::strcpy(buffer, id);
        const uint32_t result = ComTR_APPCFindTerm(buffer, net, sysId);
        if (rc != nullptr) *rc = result;
        return result == 0 ? std::string(buffer) : std::string("rc ") + std::to_string(result);
    }
};

// The steps share one region and their changes stay in it, so the order matters: T001 and S001 are
// looked up as plain definitions before they are turned into remotely installed ones.
TEST_F(Surrogates, FinderTakesTheEntryThatStandsForThePartnersTerminal) {
    EXPECT_EQ(find("T001"), "T001") << "by its own id";
    EXPECT_EQ(find("T002"), "S001") << "under another id";
    EXPECT_EQ(find("T003"), "rc " + std::to_string(COMTR_RC_NO_SURROGATE)) << "another partner's";
    EXPECT_EQ(find("T003", "REGIONA", "SNA1"), "S003");
    // A remotely installed surrogate stands only for the net name its partner routed it under.
    change("S001", [](RegTE_IEntry &e) {
        // Until now the net name did not count: S001 was found for REGIONA with no RemoteNetName
        // set. With InstallKind 1 it must match, so REGIONA still finds S001 and REGIONX does not.
        e.InstallKind = 1;
        std::strcpy(e.RemoteNetName, "REGIONA");
    });
    EXPECT_EQ(find("T002"), "S001");
    EXPECT_EQ(find("T002", "REGIONX"), "rc " + std::to_string(COMTR_RC_NO_SURROGATE));
    // T001 now belongs to REGIONX while the lookup comes from REGIONA. Its id matches, yet the
    // result must be the missing surrogate and not the code for an own terminal.
    change("T001", [](RegTE_IEntry &e) {
        e.InstallKind = 1;
        std::strcpy(e.RemoteNetName, "REGIONX");
    });
    EXPECT_EQ(find("T001"), "rc " + std::to_string(COMTR_RC_NO_SURROGATE)) << "remotely installed: not own";
    // A model is never taken.
    change("S004", [](RegTE_IEntry &e) { std::strcpy(e.ModelId, "3279-2"); });
    // S004 has the right system and remote name, so its ModelId is what rules it out.
    EXPECT_EQ(find("T004"), "rc " + std::to_string(COMTR_RC_NO_SURROGATE));
    // A terminal of this region under the id: code 20, unless it is relaying.
    EXPECT_EQ(find("L001"), "rc " + std::to_string(COMTR_RC_OWN_TERMINAL));
    change("L002", [](RegTE_IEntry &e) { e.Relaying = 1; });
    EXPECT_EQ(find("L002"), "rc " + std::to_string(COMTR_RC_NO_SURROGATE));
    EXPECT_EQ(find("Z999"), "rc " + std::to_string(COMTR_RC_NO_SURROGATE));
}

TEST_F(Surrogates, TheFirstMessageNamesTheTerminal) {
    // The first byte, 0x20, is the header's whole length: 20 fixed bytes, then 12 bytes of names
    // (8 for the net name, 4 for the terminal id). The 0x0C just before the names is their length.
    const Bytes attach = [] {
        Bytes a = {0x20, 0x85, 0x02, 0x02, 0x00, 0x02, 0x00, 0x00, 0x04, 0xD9,
                   0xE3, 0xF0, 0xF1, 0x00, 0x04, 0xC3, 0xE2, 0xD9, 0xD9, 0x0C};
        const Bytes lu = ebcdic("REGIONA", 8), id = ebcdic("T001", 4);
        a.insert(a.end(), lu.begin(), lu.end());
        a.insert(a.end(), id.begin(), id.end());
        return a;
    }();
    // Appends the routing header to the attach, with flags as its fifth byte. 0x03 must set both
    // available and reset, 0x00 must clear both.
    auto first = [&](uint8_t flags) {
        Bytes m = attach;
        m.insert(m.end(), {0x06, 0x43, 0x80, 0x00, flags, 0x00, 0x04, 0x00, 0x05, 0xFF, 0xE0});
        return m;
    };
    char id[5], net[9];
    // Starting from 9, which is neither expected value, shows that the call really writes both
    // results.
    uint32_t available = 9, reset = 9;
    Bytes m = first(0x03);
    ASSERT_EQ(ComTR_Xform2ExtractTermId(m.data(), uint32_t(m.size()), id, &available, &reset, net), 0u);
    EXPECT_STREQ(id, "T001");
    // The name travels blank-padded to eight bytes; the padding blank must be gone from the
    // result.
    EXPECT_STREQ(net, "REGIONA");
    EXPECT_EQ(available, 1u);
    EXPECT_EQ(reset, 1u);
    m = first(0x00);
    ASSERT_EQ(ComTR_Xform2ExtractTermId(m.data(), uint32_t(m.size()), id, &available, &reset, net), 0u);
    EXPECT_EQ(available, 0u);
    EXPECT_EQ(reset, 0u);
    // Refused: too short, no attach header, names past the header, a header cut short.
    Bytes longField = first(0x01);
    // Byte 14 is the length of the four-byte field that follows it. At 0x7F that field would reach
    // 127 bytes on, far past the 32-byte header, so the names behind it cannot be located.
    longField[14] = 0x7F;
    const Bytes noAttach = {0x06, 0x43, 0x80, 0x00, 0x01, 0x00, 0x04, 0x00, 0x05, 0xFF, 0xE0};
    // The cut at 34 bytes keeps the whole 32-byte attach header and two bytes of the routing
    // header, so an intact attach alone is not enough.
    for (const Bytes &bad :
         {Bytes(m.begin(), m.begin() + 5), noAttach, longField, Bytes(m.begin(), m.begin() + 34)})
        EXPECT_EQ(ComTR_Xform2ExtractTermId(bad.data(), uint32_t(bad.size()), id, &available, &reset, net),
                  uint32_t(COMTR_RC_MALFORMED));
}

} // namespace
