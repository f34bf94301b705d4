// Converting shipped data by a template, in a test host of a region with its code-set tables: templates are
// built by the template tool's builder and relocated into region storage, where a loaded one lies, so the
// conversion walks real 32-bit pointers. The exit test's PROG2 data, the partner's byte order, the
// choice of the remote code set, selections by key and by value, fields at the data's end and the failures.
#include "comfs_region.h"

#include "com/fs/comfs_conv.h"
#include "pin/cv/test/pincv_tables.h"

#include <cstring>

namespace comfs_conv_test {

using comfstest::Bytes;
using comfstest::hex;

class FSConv : public comfstest::FSRegion {
  protected:
    void TearDown() override {
        ComFS_CloseTemplateConverters();
        FSRegion::TearDown();
    }
    const KOVA_FSCV_ConvInitial *place(const pincvtool::Table &t) { return pincvtest::placeInRegion(t); }
    void partner(const char *codePage, int32_t platform) {
        std::snprintf(fs().Area.PartnerCodePage, sizeof fs().Area.PartnerCodePage, "%s", codePage);
        fs().Area.PartnerPlatform = platform;
    }
    // Converts data (and key) in place: the result.
    uint32_t convert(uint32_t direction, const KOVA_FSCV_ConvInitial *t, Bytes &data, Bytes *key = nullptr) {
        char buffer[512];
        return ComFS_DoConversion(direction, COMFS_CLASS_LINK, "PROG2", data.empty() ? nullptr : data.data(),
                                  uint16_t(data.size()), key != nullptr ? key->data() : nullptr,
                                  key != nullptr ? uint16_t(key->size()) : 0, t, sizeof buffer, buffer);
    }
    static pincvtool::Table prog2(const char *local = "037", const char *remote = "850") {
        return pincvtest::prog2(local, remote);
    }
};

TEST_F(FSConv, TheExitTestsCommareaComesInAsEBCDICAndGoesBackAsTheRequestersText) {
    const KOVA_FSCV_ConvInitial *t = place(prog2());
    ASSERT_NE(t, nullptr);
    partner("Xelm-850", COMFS_PLATFORM_INTEL);
    Bytes data = {'H', 'E', 'L', 'L', 'O', ' ', ' ', ' ', 0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(convert(1, t, data), QMV_OK);
    EXPECT_EQ(hex(data), "C8 C5 D3 D3 D6 40 40 40 01 02 03 04") << "the fullword stays for an INTEL partner";
    EXPECT_STREQ(fs().Area.DataCodePage, "Xelm-037");
    EXPECT_EQ(fs().Area.DataPlatform, COMFS_PLATFORM_INTEL);
    Bytes reply = {0xC2, 0xE8, 0xC5, 0x40, 0x40, 0x40, 0x40, 0x40, 0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(convert(0, t, reply), QMV_OK);
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + 8), "BYE     ");
    EXPECT_EQ(hex(reply.data() + 8, 4), "01 02 03 04");
}

TEST_F(FSConv, IntegersAreSwappedForTheOtherByteOrderWhereTheyFitTheData) {
    pincvtool::Table tab = prog2();
    tab.selects[0].fields = {{PINCV_FIELD_HALFWORD, 0, 2},
                             {PINCV_FIELD_FULLWORD, 2, 4},
                             {PINCV_FIELD_FULLWORD, 8, 4},
                             {PINCV_FIELD_NONE_2, 6, 2}};
    const KOVA_FSCV_ConvInitial *t = place(tab);
    struct Case {
        const char *partner;
        int32_t platform;
        const char *after;
    };
    // The fullword at 8 reaches past the 10 bytes of data and is never swapped.
    const Case cases[] = {
        {"Xelm-850", COMFS_PLATFORM_INTEL, "01 02 03 04 05 06 07 08 09 0A"},
        {"Xelm-850", COMFS_PLATFORM_VORSK, "02 01 06 05 04 03 07 08 09 0A"},
        {"Xelm-037", COMFS_PLATFORM_VORSK, "02 01 06 05 04 03 07 08 09 0A"},
    };
    for (const Case &c : cases) {
        partner(c.partner, c.platform);
        for (uint32_t direction : {0u, 1u}) {
            Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
            ASSERT_EQ(convert(direction, t, data), QMV_OK);
            EXPECT_EQ(hex(data), c.after) << c.partner << " " << c.platform << " direction " << direction;
        }
    }
}

TEST_F(FSConv, TheRemoteCodeSetIsThePartnersWhenItCanBeOpenedElseTheTemplates) {
    pincvtool::Table tab = prog2("037", "850");
    tab.selects[0].fields = {{PINCV_FIELD_CHARACTER, 0, 3}};
    const KOVA_FSCV_ConvInitial *t = place(tab);
    struct Case {
        const char *partner;
        Bytes in, out;
    };
    const Case cases[] = {
        {"Xelm-037", {0xC1, 0xC2, 0xC3}, {0xC1, 0xC2, 0xC3}},    // the same code set: nothing converted
        {"ISO8859-1", {'A', 0xE9, 'C'}, {0xC1, 0x51, 0xC3}},     // the partner's
        {"NoSuchCodeSet", {'A', 0x82, 'C'}, {0xC1, 0x51, 0xC3}}, // the template's 850
        {"", {'A', 0x82, 'C'}, {0xC1, 0x51, 0xC3}},
    };
    for (const Case &c : cases) {
        partner(c.partner, COMFS_PLATFORM_INTEL);
        Bytes data = c.in;
        EXPECT_EQ(convert(1, t, data), QMV_OK) << c.partner;
        EXPECT_EQ(hex(data), hex(c.out)) << c.partner;
    }
}

TEST_F(FSConv, TheKeyAndTheFirstMatchingDataSelectionAreConverted) {
    pincvtool::Table tab = prog2();
    pincvtool::Select key, first, second;
    key.kind = PINCV_SELECT_KEY;
    key.fields = {{PINCV_FIELD_CHARACTER, 0, 4}};
    // Compare values are written in the local code page: C1 C2 is "AB" in EBCDIC.
    first.kind = PINCV_SELECT_CHARACTERS;
    first.length = 2;
    first.value = "\xC1\xC2";
    first.fields = {{PINCV_FIELD_CHARACTER, 2, 2}};
    second.kind = PINCV_SELECT_BYTES;
    second.length = 2;
    second.value = "AB";
    second.fields = {{PINCV_FIELD_CHARACTER, 0, 4}};
    tab.selects = {key, first, second};
    const KOVA_FSCV_ConvInitial *t = place(tab);
    partner("Xelm-850", COMFS_PLATFORM_INTEL);
    // In: the data are still the requester's, so the character value is compared in its code set.
    Bytes data = {'A', 'B', 'C', 'D'}, k = {'K', 'E', 'Y', '1'};
    ASSERT_EQ(convert(1, t, data, &k), QMV_OK);
    EXPECT_EQ(hex(data), "41 42 C3 C4") << "the first selection's field only";
    EXPECT_EQ(hex(k), "D2 C5 E8 F1");
    // Out: compared as written.
    Bytes back = {0xC1, 0xC2, 0xC3, 0xC4};
    ASSERT_EQ(convert(0, t, back), QMV_OK);
    EXPECT_EQ(hex(back), "C1 C2 43 44");
    // Data that no selection matches stay as they are; the second selection compares bytes as written.
    Bytes other = {'X', 'Y', 'C', 'D'};
    ASSERT_EQ(convert(1, t, other), QMV_OK);
    EXPECT_EQ(hex(other), "58 59 43 44");
}

TEST_F(FSConv, FieldsAtTheDataEndAreCutOrSkippedAndAShorterResultIsPaddedWithZeros) {
    pincvtool::Table tab = prog2("UTF-8", "850");
    tab.selects[0].fields = {
        {PINCV_FIELD_CHARACTER, 0, 2}, {PINCV_FIELD_CHARACTER, 3, 8}, {PINCV_FIELD_CHARACTER, 9, 2}};
    const KOVA_FSCV_ConvInitial *t = place(tab);
    partner("Xelm-850", COMFS_PLATFORM_INTEL);
    // Out: the two UTF-8 bytes of e-acute become one byte of 850 and a zero; the field from 3 is converted
    // up to the data's end; the field from 9 lies past it.
    Bytes data = {0xC3, 0xA9, '-', 'a', 'b'};
    ASSERT_EQ(convert(0, t, data), QMV_OK);
    EXPECT_EQ(hex(data), "82 00 2D 61 62");
    // In: one byte of 850 becomes two of UTF-8, cut at the field's length.
    Bytes in = {0x82, 'x'};
    ASSERT_EQ(convert(1, t, in), QMV_OK);
    EXPECT_EQ(hex(in), "C3 A9");
}

TEST_F(FSConv, AnUnknownFieldTypeOrAMissingConverterStopsTheConversionWithItsMessage) {
    pincvtool::Table tab = prog2();
    tab.selects[0].fields = {{PINCV_FIELD_CHARACTER, 0, 1}, {7, 1, 1}, {PINCV_FIELD_CHARACTER, 2, 1}};
    const KOVA_FSCV_ConvInitial *t = place(tab);
    partner("Xelm-850", COMFS_PLATFORM_INTEL);
    Bytes data = {'A', 'B', 'C'};
    uint32_t rc = 0;
    std::string log = logged([&] { rc = convert(1, t, data); });
    EXPECT_EQ(rc, COMFS_ETEMPLATE);
    EXPECT_NE(log.find("QMV027006E"), std::string::npos) << log;
    EXPECT_EQ(hex(data), "C1 42 43") << "converted before the failure, not after";

    const KOVA_FSCV_ConvInitial *none = place(prog2("037", "NoSuchCodeSet"));
    partner("", COMFS_PLATFORM_INTEL);
    Bytes more = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    log = logged([&] { rc = convert(1, none, more); });
    EXPECT_EQ(rc, COMFS_ECONVERT);
    EXPECT_NE(log.find("QMV027017E"), std::string::npos) << log;
    EXPECT_EQ(std::string(more.begin(), more.end()), "ABCDEFGH");
    // With neither data nor key nothing is looked at, converter or not.
    Bytes empty;
    EXPECT_EQ(convert(1, none, empty), QMV_OK);
}

} // namespace comfs_conv_test
