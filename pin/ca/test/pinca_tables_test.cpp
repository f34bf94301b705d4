// The command tables as generated: counts, rows the dispatcher and the decoder rely on, EIBFN and EIBRCODE.
#include "pin/ca/pinca.h"
#include "pin/ca/src/pinca_int.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace pinca_tables_test {

const AgData *optionRow(uint32_t fn, const char *name, uint32_t nth = 0) {
    for (auto *r = static_cast<const PinCA_OpRow *>(PinCA_FnTab[fn].FnOpData); r->Desc; ++r)
        if (std::strcmp(r->Desc->Name, name) == 0 && nth-- == 0) return r->Desc;
    return nullptr;
}

TEST(PinCATables, Counts) {
    EXPECT_EQ(sizeof PinCA_FnTab / sizeof PinCA_FnTab[0], 164u);
    EXPECT_EQ(PinCA_CondCount, 84u);
    EXPECT_EQ(PinCA_AIDCount, 34u);
    EXPECT_EQ(PinCA_OpNameCount, 694u);
    EXPECT_EQ(PinCA_RCodeCount, 133u);
    EXPECT_EQ(PinCA_RCodeTable[133].EIBRESP, 0u); // the end row
    EXPECT_EQ(PINCA_FIELD_COUNT, 231u);
    std::set<uint32_t> types[5];
    for (uint32_t i = 0; i < 164; ++i) {
        EXPECT_EQ(PinCA_FnTab[i].FnCode, i);
        types[PinCA_FnTab[i].Type].insert(i);
    }
    EXPECT_EQ(types[0].size(), 112u);
    EXPECT_EQ(types[2], (std::set<uint32_t>{28, 30}));
    EXPECT_EQ(types[3], (std::set<uint32_t>{27}));
    EXPECT_EQ(types[4], (std::set<uint32_t>{0, 60, 61, 98, 104}));
    // Option numbers ascend within 1 to 880 and name no option twice.
    std::set<std::string> names;
    for (uint32_t i = 0; i < PinCA_OpNameCount; ++i) {
        EXPECT_TRUE(names.insert(PinCA_OpNames[i].Name).second);
        if (i) {
            EXPECT_LT(PinCA_OpNames[i - 1].OpCode, PinCA_OpNames[i].OpCode);
        }
    }
    EXPECT_EQ(PinCA_OpNames[PinCA_OpNameCount - 1].OpCode, 880u);
    EXPECT_STREQ(PinCA_OpCodeName(337), "RIDFLD");
    EXPECT_EQ(PinCA_OpCodeName(2), nullptr);
}

TEST(PinCATables, RowsGroupsAndRules) {
    struct Case {
        uint32_t fn;
        const char *name;
        uint32_t eibfn, type, group;
    };
    const Case cases[] = {
        {0, "NOP", 0, 4, 0},
        {13, "DELETEQ TS", 0x0A06, 0, 12},
        {28, "HANDLE CONDITION", 0x0204, 2, 26},
        {30, "IGNORE CONDITION", 0x020A, 2, 30},
        {34, "INQUIRE DUMP", 0x11C02, 1, 31},
        {44, "INQUIRE TASK LIST", 0x15E02, 1, 31},
        {62, "READ", 0x0602, 0, 62},
        {94, "SIGNOFF_PRIV", 0, 0, 94},
        {110, "SET SYSTEM", 0x5404, 1, 78},
        {156, "SET TRACEDEST", 0x7804, 1, 156},
        {161, "EXTRACT TCPIP", 0, 0, 20},
        {163, "DUMP TRANSACTION", 0x7E02, 0, 163},
    };
    for (const Case &c : cases) {
        const PinCA_FnData &r = PinCA_FnTab[c.fn];
        EXPECT_STREQ(r.Name, c.name);
        EXPECT_EQ(r.EIBFN, c.eibfn) << c.name;
        EXPECT_EQ(r.Type, c.type) << c.name;
        EXPECT_EQ(r.Group, c.group) << c.name;
    }
    EXPECT_EQ(PinCA_FnTab[62].Rules, 18u);
    EXPECT_EQ(PinCA_FnTab[62].Required, (1u << 0) | (1u << 18));
    EXPECT_EQ(PinCA_FnTab[62].ExactlyOne, (1u << 1) | (1u << 8));
    EXPECT_EQ(PinCA_FnTab[11].Rules, 128u);
    EXPECT_EQ(PinCA_FnTab[105].Rules, 3u);
    // Empty option tables, and none for type 4.
    for (uint32_t fn : {111u, 132u, 135u})
        EXPECT_EQ(static_cast<const PinCA_OpRow *>(PinCA_FnTab[fn].FnOpData)->Desc, nullptr);
    EXPECT_EQ(PinCA_FnTab[60].FnOpData, nullptr);
}

// The decoder stops at the first row from which no row's first bit is given: each row must name the first
// bits of every row from it to the end, or a later option would be left undecoded.
TEST(PinCATables, EachOptionRowNamesTheFirstBitsOfTheRowsFromIt) {
    for (uint32_t fn = 0; fn < 164; ++fn) {
        if (PinCA_FnTab[fn].Type != PINCA_FN_OPTIONS || PinCA_FnTab[fn].FnOpData == nullptr) continue;
        auto *rows = static_cast<const PinCA_OpRow *>(PinCA_FnTab[fn].FnOpData);
        size_t n = 0;
        while (rows[n].Desc != nullptr)
            ++n;
        uint32_t from = 0;
        for (size_t i = n; i-- > 0;) {
            from |= 1u << rows[i].Bit[0];
            EXPECT_EQ(rows[i].FirstBitsFromHere, from) << "command " << fn << " row " << i;
        }
    }
}

// The decoder visits only the rows of the given first bits: each bit's set must name exactly the rows whose
// first bit it is, or an option would be left undecoded or another's row visited.
TEST(PinCATables, EachFirstBitNamesExactlyItsOptionRows) {
    for (uint32_t fn = 0; fn < 164; ++fn) {
        const uint32_t *ofBit = PinCA_OpRowsOfBit[fn];
        auto *rows = static_cast<const PinCA_OpRow *>(PinCA_FnTab[fn].FnOpData);
        size_t n = 0;
        while (PinCA_FnTab[fn].Type == PINCA_FN_OPTIONS && rows != nullptr && rows[n].Desc != nullptr)
            ++n;
        if (n == 0) {
            EXPECT_EQ(ofBit, nullptr) << "command " << fn;
            continue;
        }
        ASSERT_NE(ofBit, nullptr) << "command " << fn;
        for (uint32_t b = 0; b < 32; ++b) {
            uint32_t want = 0;
            for (size_t i = 0; i < n; ++i)
                if (rows[i].Bit[0] == b) want |= 1u << i;
            EXPECT_EQ(ofBit[b], want) << "command " << fn << " bit " << b;
        }
    }
}

TEST(PinCATables, OptionRowsAndDescriptors) {
    // READ's RIDFLD rows: with RBA, with RRN, alone; LENGTH by reference first, then by value.
    auto *rows = static_cast<const PinCA_OpRow *>(PinCA_FnTab[62].FnOpData);
    int ridfld = 0;
    for (auto *r = rows; r->Desc; ++r)
        if (std::strcmp(r->Desc->Name, "RIDFLD") == 0) {
            const uint8_t want[3][3] = {{18, 17, 18}, {18, 19, 18}, {18, 18, 18}};
            EXPECT_EQ(std::memcmp(r->Bit, want[ridfld], 3), 0);
            EXPECT_EQ(r->Desc->ArgType, ridfld < 2 ? 6u : 7u);
            ++ridfld;
        }
    EXPECT_EQ(ridfld, 3);
    EXPECT_EQ(optionRow(62, "LENGTH", 0)->ArgType, 4u);
    EXPECT_EQ(optionRow(62, "LENGTH", 1)->ArgType, 3u);
    EXPECT_EQ(optionRow(62, "FILE")->OpCode, 111u);
    EXPECT_EQ(optionRow(62, "FILE")->Length, 8u);
    // Synonyms share a field; an option by value and by reference has two.
    EXPECT_EQ(optionRow(106, "QUEUE")->Field, optionRow(12, "QUEUE")->Field);
    EXPECT_NE(optionRow(62, "LENGTH", 0)->Field, optionRow(62, "LENGTH", 1)->Field);
    // INQUIRE PROGRAM: PROGRAM with START, END, NEXT, then alone; STATUS twice.
    auto *inq = static_cast<const AgData *>(PinCA_FnTab[40].FnOpData);
    EXPECT_EQ(inq[0].ArgType, 17u);
    EXPECT_EQ(inq[0].Field, 372u); // START
    EXPECT_EQ(inq[2].ArgType, 11u);
    EXPECT_EQ(inq[2].Field, 210u); // NEXT
    EXPECT_EQ(inq[3].ArgType, 10u);
    EXPECT_EQ(inq[3].Field, 0u);
    // Conditions and AIDs.
    EXPECT_STREQ(PinCA_CondTab[0].Name, "ALLOCERR");
    EXPECT_EQ(PinCA_CondTab[0].Value, 85u);
    EXPECT_STREQ(PinCA_AIDTab[PinCA_AIDCount - 1].Name, "TRIGGER");
    EXPECT_EQ(PinCA_AIDTab[PinCA_AIDCount - 1].Value, 0x22u);
}

TEST(PinCATables, EIBFNAndNames) {
    PincaOptions o = {};
    uint8_t fn[2];
    o.Function = 4;
    o.OpMask = 1; // ASKTIME ABSTIME
    PinCA_SetEIBFN(&PinCA_FnTab[4], &o, fn);
    EXPECT_EQ(fn[0], 0x4A);
    EXPECT_EQ(fn[1], 0x02);
    EXPECT_STREQ(PinCA_EIBfnToStr(fn), "ASKTIME");
    o.OpMask = 0;
    PinCA_SetEIBFN(&PinCA_FnTab[4], &o, fn);
    EXPECT_EQ(fn[0], 0x10);
    o.Function = 22;
    PinCA_SetEIBFN(&PinCA_FnTab[22], &o, fn);
    EXPECT_EQ(fn[0] << 8 | fn[1], 0x4A04);
    const uint8_t dump[2] = {0x1C, 0x02}, nop[2] = {0, 0}, none[2] = {0x99, 0x99};
    EXPECT_STREQ(PinCA_EIBfnToStr(dump), "DUMP");
    EXPECT_STREQ(PinCA_EIBfnToStr(nop), "NOP");
    EXPECT_EQ(PinCA_EIBfnToStr(none), nullptr);
}

TEST(PinCATables, EIBRCODE) {
    struct Case {
        uint8_t fn0;
        uint32_t resp;
        uint8_t rcode[6];
    };
    const Case cases[] = {
        {0x06, 13, {0x81, 0, 0, 0, 0, 0}},                                 // READ NOTFND
        {0x4E, 27, {0, 0, 0, 0x1B, 0, 0}},                                 // INQUIRE PROGRAM PGMIDERR
        {0x82, 70, {0, 0, 0, 0x46, 0, 0}},                                 // FEPI NOTAUTH
        {0x84, 70, {0, 0, 0, 0x46, 0, 0}}, {0x06, 44, {0, 0, 0, 0, 0, 0}}, // READ QIDERR: no row
        {0x0C, 42, {0xE2, 0, 0, 0, 0, 0}},                                 // GETMAIN NOSTG
        {0x14, 22, {0x06, 0, 0, 0, 0, 0}},                                 // JOURNAL LENGERR
    };
    for (const Case &c : cases) {
        uint8_t eib[100] = {};
        eib[KOVA_EIB_FN] = c.fn0;
        std::memcpy(eib + KOVA_EIB_RESP, &c.resp, 4);
        PinCA_SetRCode(eib);
        EXPECT_EQ(std::memcmp(eib + KOVA_EIB_RCODE, c.rcode, 6), 0) << int(c.fn0) << "/" << c.resp;
    }
    uint8_t eib[100] = {};
    std::memset(eib + KOVA_EIB_RCODE, 0x55, 6);
    PinCA_SetRCode(eib); // EIBRESP 0 clears
    EXPECT_EQ(std::memcmp(eib + KOVA_EIB_RCODE, "\0\0\0\0\0\0", 6), 0);
}

} // namespace pinca_tables_test
