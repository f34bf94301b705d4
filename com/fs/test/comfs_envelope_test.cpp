// What every shipped message shares: the stages' choice of family and class, the commands they refuse, the
// buffer rule, the names of commands in messages; the parameters of a mirror attach and the code page a
// task announces.
#include "comfs_region.h"

#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <cstdio>
#include <sstream>

namespace comfs_envelope_test {

using comfstest::Bytes;
using comfstest::hex;

class FSEnvelope : public comfstest::FSRegion {};

// Each row sends one command through the test's request helper and checks the class and resource
// name that come back. The second half takes two function codes that are not shipped and expects
// an abend from the request writer and from the reply writer alike.
TEST_F(FSEnvelope, StageOneSetsTheClassOfEveryFamilyAndAbendsOnACommandThatIsNotShipped) {
    struct Row {
        uint32_t function;
        uint32_t mask;
        int32_t cls;
        const char *name; // the resource the writer names
    };
    const uint32_t transid = 1u << KOVA_BIT_START_TRANSID;
    // The two START rows differ in the NOCHECK bit alone: with it the class becomes
    // COMFS_CLASS_NOREPLY, without it COMFS_CLASS_INTERVAL. The empty names belong to commands for
    // which none of the fields filled in below is the resource.
    const Row rows[] = {
        {KOVA_FN_READ, 1u << KOVA_BIT_READ_FILE, COMFS_CLASS_FILE, "ACCTS"},
        {KOVA_FN_ENDBR, 1u << KOVA_BIT_ENDBR_FILE, COMFS_CLASS_FILE, "ACCTS"},
        {KOVA_FN_WRITEQ_TD, 0, COMFS_CLASS_TD, "Q1"},
        {KOVA_FN_DELETEQ_TS, 0, COMFS_CLASS_TS, ""},
        {KOVA_FN_CANCEL, 0, COMFS_CLASS_INTERVAL, ""},
        {KOVA_FN_START, transid, COMFS_CLASS_INTERVAL, "Q1"},
        {KOVA_FN_START, transid | 1u << KOVA_BIT_START_NOCHECK, COMFS_CLASS_NOREPLY, "Q1"},
    };
    for (const Row &r : rows) {
        PincaOptions o = cleared();
        o.Function = r.function;
        o.OpMask = r.mask;
        // The same names go into every row's options whatever its command, so the name that comes
        // back shows which field the writer picked: ACCTS for the file commands, Q1 for the TD
        // queue and for START.
        std::strcpy(o.Values.FILE.Str, "ACCTS");
        std::strcpy(o.Values.TDQUEUE.Str, "Q1"); // a TD queue's name, a START's TRANSID
        std::strcpy(o.Values.TRANSID.Str, "Q1");
        uint32_t rc = 0;
        // The class and the name start with values no row expects, so a call that left them
        // untouched would fail. This matters most for the rows whose expected name is empty.
        int32_t cls = -1;
        char name[9] = "x";
        EXPECT_FALSE(request(o, 0, &rc, &cls, name).empty()) << r.function;
        EXPECT_EQ(rc, QMV_OK) << r.function;
        EXPECT_EQ(cls, r.cls) << r.function;
        EXPECT_STREQ(name, r.name) << r.function;
    }
    for (uint32_t function : {uint32_t(KOVA_FN_SYNCPOINT), 2u}) {
        PincaOptions o = cleared();
        o.Function = function;
        // The last abend code is cleared before each call, here and again before the reply.
        // Otherwise the A57A of the call before would satisfy the check.
        tca_->Perm.AbendInfo.LatestAbend = 0;
        EXPECT_TRUE(kovatest::abends([&] { request(o, 0); })) << function;
        EXPECT_EQ(abendCode(), "A57A") << function;
        tca_->Perm.AbendInfo.LatestAbend = 0;
        EXPECT_TRUE(kovatest::abends([&] { reply(o, QMV_OK); })) << function;
        EXPECT_EQ(abendCode(), "A57A") << function;
    }
}

// The function codes are written as plain numbers, so renumbering them would show up here. Codes
// without a name of their own, here 2, 0 and 164, come out as KOVA. SYNCPOINT has a name although
// stage one refuses to ship it.
TEST_F(FSEnvelope, CommandsAreNamedForMessages) {
    const std::pair<uint32_t, const char *> rows[] = {
        {1, "ABEND"},       {6, "CANCEL"},     {11, "DELETE"},  {12, "DELETEQ TD"}, {13, "DELETEQ TS"},
        {17, "ENDBR"},      {56, "LINK"},      {62, "READ"},    {63, "READNEXT"},   {64, "READPREV"},
        {65, "READQ TD"},   {66, "READQ TS"},  {70, "RESETBR"}, {73, "REWRITE"},    {96, "START"},
        {97, "STARTBR"},    {99, "SYNCPOINT"}, {101, "UNLOCK"}, {105, "WRITE"},     {106, "WRITEQ TD"},
        {107, "WRITEQ TS"}, {2, "KOVA"},       {0, "KOVA"},     {164, "KOVA"},
    };
    for (const auto &[function, name] : rows)
        EXPECT_STREQ(ComFS_PrintCommand(function), name) << function;
}

// The buffer is the allowance and the data, and 5 bytes more for each whole 32,767 of them; a LINK with
// the largest COMMAREA takes one block of that size.
TEST_F(FSEnvelope, TheBufferGrowsByFiveBytesPer32767) {
    // 40000 holds one whole 32,767 and gains 5; 32766 holds none and stays as it is; 65534 is
    // exactly two of them and gains 10, giving 65544.
    EXPECT_EQ(ComFS_BufferSize(40000), 40005u);
    EXPECT_EQ(ComFS_BufferSize(32766), 32766u);
    EXPECT_EQ(ComFS_BufferSize(65534), 65544u);
    std::vector<uint8_t> area(32767, 0x5A);
    PincaOptions o = link("BIG", area.data(), 32767, 32767);
    uint8_t *buffer = nullptr;
    uint32_t length = 0;
    int32_t cls = -1;
    ASSERT_EQ(ComFS_FSXform1(1, &o, &buffer, &length, nullptr, &cls), QMV_OK);
    // The buffer's block is expected at the head of the task's storage chain, so the head is read
    // before decoding, which may allocate storage of its own.
    const StoTA_PDB *pdb = tca_->Perm.StoTA.Chain.get();
    ASSERT_NE(pdb, nullptr);
    // 74 + 32767 is 32841, which holds one whole 32,767 and so gains 5; with the 8 the block has
    // 32854 bytes. The message written into it, checked next, takes 32814 of them.
    EXPECT_EQ(pdb->Size, 74u + 32767u + 5u + 8u) << "the allowance, the data, 5 and the end tag";
    EXPECT_EQ(length, 13u + 13u + 6u + 5u + 3u + 32767u + 7u);
    PincaOptions m;
    // Decoding runs on a copy of the message, so the encoded buffer stays the caller's and is
    // given back separately at the end. The COMMAREA must be compared before freeMirror.
    ASSERT_EQ(decode(Bytes(buffer, buffer + length), m), QMV_OK);
    EXPECT_EQ(std::memcmp(m.Values.COMMAREA.Ptr, area.data(), area.size()), 0);
    freeMirror(m);
    EXPECT_EQ(StoTA_Deallocate(buffer), QMV_OK);
}

class FSPIP : public comfstest::FSRegion {
  protected:
    // The attach of the mirror task announces items (EBCDIC bytes) in task storage.
    void announce(const std::vector<Bytes> &items) {
        items_ = items;
        parms_.assign(items.size(), {});
        for (size_t i = 0; i < items.size(); ++i) {
            void *block = nullptr;
            // The extra byte keeps the request above zero for an empty item, which then still has
            // a block of its own and a length of 0.
            ASSERT_EQ(StoTA_TaskPrivateAllocate(nullptr, uint32_t(items[i].size() + 1), 1, 0, &block, 0, 27),
                      QMV_OK);
            std::memcpy(block, items[i].data(), items[i].size());
            parms_[i] = {uint16_t(items[i].size()), 0, block};
        }
        void *list = nullptr;
        // Room for one more entry than there are items gives even an empty list a real address.
        // That is what tells a list without items from no list at all in the rows below.
        ASSERT_EQ(StoTA_TaskPrivateAllocate(nullptr, uint32_t(8 * items.size() + 8), 1, 0, &list, 0, 27),
                  QMV_OK);
        // The copy counts 8 bytes for each ComSU_InitParm, so the size of that structure must stay
        // 8 for the list to be read correctly.
        if (!parms_.empty()) std::memcpy(list, parms_.data(), 8 * parms_.size());
        tca_->Task.TCA_ComSUBET.InitParms = list;
        tca_->Task.TCA_ComSUBET.InitParmCount = uint32_t(items.size());
    }
    std::vector<Bytes> items_;
    std::vector<ComSU_InitParm> parms_;
};

TEST_F(FSPIP, TheRequesterAnnouncesItsShortCodeAndPlatformInEBCDIC) {
    struct Row {
        const char *codePage;
        int32_t platform;
        Bytes shortCode, name;
    };
    // The last row has a code page and a platform without a known name: the call still succeeds,
    // and both items have length 0.
    const Row rows[] = {
        {"Xelm-850", COMFS_PLATFORM_INTEL, {0xF8, 0xF5, 0xF0}, {0xC9, 0xD5, 0xE3, 0xC5, 0xD3}},
        {"ISO8859-1",
         COMFS_PLATFORM_VORSK,
         {0xF8, 0xF8, 0xF5, 0xF9, 0x60, 0xF1},
         {0xE5, 0xD6, 0xD9, 0xE2, 0xD2}},
        {"Xelm-4711", 7, {}, {}},
    };
    for (const Row &r : rows) {
        // The list is not initialised here, so the call has to set both lengths itself, also when
        // there is nothing to announce.
        ComFS_PIPList list;
        ASSERT_EQ(ComFS_FSXform1PIP(r.codePage, r.platform, &list), QMV_OK) << r.codePage;
        EXPECT_EQ(hex(list.Items[0].Data, list.Items[0].Length), hex(r.shortCode)) << r.codePage;
        EXPECT_EQ(hex(list.Items[1].Data, list.Items[1].Length), hex(r.name)) << r.codePage;
        // The items point into the list structure itself. It must therefore outlive their use, and
        // a plain copy of it would still point into the first one.
        EXPECT_EQ(list.Items[0].Data, list.ShortCode);
        EXPECT_EQ(list.Items[1].Data, list.Platform);
    }
}

TEST_F(FSPIP, TheMirrorTakesThePartnersCodePageAndPlatformFromTheAttach) {
    const Bytes code850 = {0xF8, 0xF5, 0xF0}, intel = {0xC9, 0xD5, 0xE3, 0xC5, 0xD3},
                vorsk = {0xE5, 0xD6, 0xD9, 0xE2, 0xD2};
    struct Row {
        const char *what;
        std::vector<Bytes> items;
        bool list;
        const char *codePage;
        int32_t platform;
    };
    // A missing platform and a bad one differ: with no second item the partner counts as INTEL,
    // while an empty or unknown second item gives COMFS_PLATFORM_NONE. An absent code page gives
    // an empty name, not an error.
    const Row rows[] = {
        {"850 and INTEL", {code850, intel}, true, "Xelm-850", COMFS_PLATFORM_INTEL},
        {"an unknown short code is taken as the name",
         {{0xE7, 0xE8, 0xE9}, vorsk},
         true,
         "XYZ",
         COMFS_PLATFORM_VORSK},
        {"an unknown platform", {code850, {0xC1}}, true, "Xelm-850", COMFS_PLATFORM_NONE},
        {"an empty platform", {code850, {}}, true, "Xelm-850", COMFS_PLATFORM_NONE},
        {"the code page alone", {code850}, true, "Xelm-850", COMFS_PLATFORM_INTEL},
        {"a list without items", {}, true, "", COMFS_PLATFORM_INTEL},
        {"no list", {}, false, "", COMFS_PLATFORM_INTEL},
    };
    for (const Row &r : rows) {
        // Old values are planted so that the empty code page expected by the last two rows must
        // come from the call, not from an area that was already blank.
        std::strcpy(fs().Area.PartnerCodePage, "before");
        fs().Area.PartnerPlatform = 9;
        // The row without a list announces nothing and relies on the row before it having left the
        // pointer null and the count 0, so it cannot stand first after a failed row.
        if (r.list) announce(r.items);
        EXPECT_EQ(ComFS_FSXform2PIP(0), QMV_OK) << r.what;
        EXPECT_STREQ(fs().Area.PartnerCodePage, r.codePage) << r.what;
        EXPECT_EQ(fs().Area.PartnerPlatform, r.platform) << r.what;
        EXPECT_EQ(tca_->Task.TCA_ComSUBET.InitParms.get(), nullptr) << r.what << ": the list is let go";
        EXPECT_EQ(tca_->Task.TCA_ComSUBET.InitParmCount, 0u) << r.what;
    }
}

// An item too long for either name abends the mirror A27B and leaves the list in place.
TEST_F(FSPIP, AnItemTooLongForEitherNameAbendsTheMirror) {
    // The first set has an 11-byte code page item, the second a valid code page followed by an
    // 11-byte platform, so each of the two length checks is reached.
    for (const std::vector<Bytes> &items :
         {std::vector<Bytes>{Bytes(11, 0xF1)}, std::vector<Bytes>{{0xF8, 0xF5, 0xF0}, Bytes(11, 0xC1)}}) {
        announce(items);
        tca_->Perm.AbendInfo.LatestAbend = 0;
        // Here the abend comes back as a return code, unlike the stage one writers above, whose
        // abend has to be caught with kovatest::abends.
        EXPECT_EQ(ComFS_FSXform2PIP(0), QMV_ABEND) << items.size();
        EXPECT_EQ(abendCode(), "A27B");
        EXPECT_NE(tca_->Task.TCA_ComSUBET.InitParms.get(), nullptr);
    }
}

// The code page of the data a task ships: a mirror's converted data, else its partner's, else the region's;
// EBCDIC data ask for CVMI and announce nothing.
TEST_F(FSPIP, TheAnnouncedCodePageFollowsTheTasksDataAndEBCDICAsksForCVMI) {
    kovatest::ScopedEnv oem("KOVA_OEMCP", "850"), useOem("KOVA_USE_OEMCP", "1");
    struct Row {
        const char *what;
        const char *data, *partner;
        int32_t partnerPlatform;
        const char *tran;
        const char *codePage;
        int32_t platform, pip;
        const char *tranAfter;
    };
    // In the second row the data's code page wins over the partner's Xelm-037, so the task still
    // announces itself and keeps CPMI. In the last two the data are EBCDIC and pip is 0, but only
    // CPMI is changed to CVMI; a mirror transaction of another name is left alone.
    const Row rows[] = {
        {"the region's own", "", "", 0, "CPMI", "Xelm-850", COMFS_PLATFORM_INTEL, 1, "CPMI"},
        {"a mirror's converted data", "Xelm-850", "Xelm-037", COMFS_PLATFORM_VORSK, "CPMI", "Xelm-850",
         COMFS_PLATFORM_INTEL, 1, "CPMI"},
        {"a mirror's unconverted EBCDIC data", "", "Xelm-037", COMFS_PLATFORM_VORSK, "CPMI", "Xelm-037",
         COMFS_PLATFORM_VORSK, 0, "CVMI"},
        {"another mirror transaction stays", "", "Xelm-1140", COMFS_PLATFORM_VORSK, "MIR1", "Xelm-1140",
         COMFS_PLATFORM_VORSK, 0, "MIR1"},
    };
    for (const Row &r : rows) {
        ComFS_TaskArea &a = fs().Area;
        std::strcpy(a.DataCodePage, r.data);
        a.DataPlatform = r.data[0] != '\0' ? COMFS_PLATFORM_INTEL : 0;
        std::strcpy(a.PartnerCodePage, r.partner);
        a.PartnerPlatform = r.partnerPlatform;
        // The transaction name is both input and output: the call may overwrite it in place, so
        // each row starts from a fresh copy.
        char tran[65] = {}, codePage[80] = "x";
        std::strcpy(tran, r.tran);
        int32_t pip = -1, platform = -1;
        EXPECT_EQ(ComFS_SetDataConversionInfo("PROG2", COMFS_CLASS_LINK, &pip, tran, codePage, &platform),
                  QMV_OK);
        EXPECT_STREQ(codePage, r.codePage) << r.what;
        EXPECT_EQ(platform, r.platform) << r.what;
        EXPECT_EQ(pip, r.pip) << r.what;
        EXPECT_STREQ(tran, r.tranAfter) << r.what;
    }
    // This setting hides the 850 above until the test ends. The area is then cleared, because the
    // partner's code page left by the last row would be taken before the region's own.
    kovatest::ScopedEnv ebcdic("KOVA_OEMCP", "37");
    std::memset(&fs().Area, 0, sizeof fs().Area);
    char tran[65] = "CPMI", codePage[80];
    int32_t pip = -1, platform = -1;
    ComFS_SetDataConversionInfo("PROG2", COMFS_CLASS_LINK, &pip, tran, codePage, &platform);
    EXPECT_STREQ(codePage, "Xelm-037");
    EXPECT_EQ(pip, 0);
    EXPECT_STREQ(tran, "CVMI");
}

// The table's first match wins, in both directions, each key asked twice in a row (the second from the
// thread's last look-up) and after another.
TEST(FSCodePages, TheFirstMatchingRowWins) {
    // Several short codes may lead to one code set, as BIG-5 and 950 both do to big5. A miss
    // returns 0 and empties the output, which is why it starts as "x".
    const std::pair<const char *, const char *> toName[] = {
        {"8859-1", "ISO8859-1"}, {"923", "Xelm-923"}, {"850", "Xelm-850"}, {"BIG-5", "big5"}, {"950", "big5"},
        {"1140", "Xelm-1140"},   {"UCS-2", "UCS-2"},  {"nope", ""},        {"", ""},
    };
    for (int twice = 0; twice < 2; ++twice)
        for (const auto &[code, name] : toName)
            for (int again = 0; again < 2; ++again) {
                char out[80] = "x";
                EXPECT_EQ(ComFS_ShortCodeToCodePage(code, out), name[0] != '\0' ? 1 : 0) << code;
                EXPECT_STREQ(out, name) << code;
            }
    // The way back is not a mirror image of the table above: big5 is announced as BIG5, while
    // Xelm-950, another name, is announced as 950.
    const std::pair<const char *, const char *> toCode[] = {
        {"ISO8859-1", "8859-1"}, {"Xelm-819", "8859-1"}, {"big5", "BIG5"}, {"Xelm-950", "950"},
        {"ISO8859-15", "923"},   {"Xelm-850", "850"},    {"", ""},         {"Xelm-4711", ""},
    };
    for (int twice = 0; twice < 2; ++twice)
        for (const auto &[name, code] : toCode)
            for (int again = 0; again < 2; ++again) {
                char out[8] = "x";
                EXPECT_EQ(ComFS_CodePageToShortCode(name, out), code[0] != '\0' ? 1 : 0) << name;
                EXPECT_STREQ(out, code) << name;
            }
    const std::pair<const char *, int> ebcdic[] = {
        {"Xelm-037", 1}, {"Xelm-1140", 1}, {"Xelm-924", 1}, {"UTF-8", 0}, {"Xelm-850", 0}, {"", 0}, {"x", 0}};
    for (int twice = 0; twice < 2; ++twice)
        for (const auto &[name, is] : ebcdic)
            for (int again = 0; again < 2; ++again)
                EXPECT_EQ(ComFS_IsCodePageEBCDIC(name), is) << name;
}

// Every code set a region's converters know has a short code to announce, and the short code brings the
// partner back to the same code set, so that a region in any of them converts with its partner.
TEST_F(FSEnvelope, EveryCodeSetOfTheCodeSetTableHasAShortCodeThatNamesItAgain) {
    std::istringstream lines(
        kovatest::readFile(std::string(SupPR_GetNames(SUPPR_NAME_INSTALL_ETC)) + "/ccsid.tbl"));
    size_t checked = 0;
    // Reading stops at the first line that begins with ##, and lines before it that do not start
    // with a number are skipped.
    for (std::string line; std::getline(lines, line) && line.rfind("##", 0) != 0;) {
        int32_t ccsid = 0;
        if (std::sscanf(line.c_str(), "%d", &ccsid) != 1) continue;
        const char *name = SupOS_IcnvCCSIDToName(ccsid);
        ASSERT_NE(name, nullptr) << line;
        char shortCode[8], back[80];
        EXPECT_EQ(ComFS_CodePageToShortCode(name, shortCode), 1) << name;
        EXPECT_EQ(ComFS_ShortCodeToCodePage(shortCode, back), 1) << name;
        // The numbers are compared, not the names, since the name that comes back may be another
        // one for the same code set: Xelm-819 is announced as 8859-1, which leads back to
        // ISO8859-1.
        EXPECT_EQ(SupOS_IcnvNameToCCSID(back), ccsid) << name << " announced as " << shortCode;
        ++checked;
    }
    // Without this count a table that could not be read, or that ended early, would pass with
    // nothing checked.
    EXPECT_GT(checked, 20u);
}

} // namespace comfs_envelope_test
