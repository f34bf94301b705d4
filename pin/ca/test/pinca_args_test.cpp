// Decoding of argument blocks, the string routines and the shipping checks, as tables of cases.
#include "test/support/kovatest.h"
#include "pin/ca/pinca.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pinca_args_test {

struct Block {
    PinCA_ArgBlockExtended b = {};
    explicit Block(int16_t fn, int16_t statement = -1) {
        b.FnCode = fn;
        b.StatementNo = statement;
    }
    Block &bit(int n) {
        b.OpMask |= 1u << n;
        return *this;
    }
    Block &ptr(int n, const void *p) {
        bit(n);
        kova_slot_set_ptr(b.ArgValues[n], p);
        return *this;
    }
    Block &text(int n, const char *s) {
        bit(n);
        std::memcpy(b.ArgValues[n], s, std::min<size_t>(8, std::strlen(s)));
        return *this;
    }
    Block &half(int n, int16_t v) {
        bit(n);
        std::memcpy(b.ArgValues[n], &v, 2);
        return *this;
    }
    Block &entry(uint16_t type, uint64_t value) {
        b.ArgTypes[b.ArgCount] = type;
        kova_slot_set64(b.ArgValues[b.ArgCount], value);
        ++b.ArgCount;
        return *this;
    }
};

std::unique_ptr<PincaOptions> decode(Block &block) {
    auto o = std::make_unique<PincaOptions>();
    PinCA_Args2Opts(&block.b, o.get(), 0);
    return o;
}

TEST(PinCAArgs, BlocksAreByteExact) {
    PinCA_ArgBlock s = {};
    s.FnCode = 0x0102;
    s.ArgValues[0][0] = 0xAA;
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(&s);
    EXPECT_EQ(raw[0], 0x02); // little-endian
    EXPECT_EQ(raw[92], 0xAA);
    EXPECT_EQ(alignof(PinCA_ArgBlockExtended), 4u);
}

// A program's kova_block gives the function code, the option bits and StatementNo -1 with every other byte
// zero, whatever the block or the stack held before: a command's count, types, slots and caller area are
// zero unless the program sets them, and a dump of the command shows no earlier bytes. A C program's form
// (a compound literal) is checked as its compiler makes it, the C++ form here.
TEST(PinCAArgs, AProgramsBlockIsZeroButItsCodeBitsAndStatementOverAnEarlierCommandsBytes) {
    void *c = dlopen(KOVA_PINCA_PROGRAMS "/BLOCKC.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(c, nullptr) << dlerror();
    auto firstWrong = reinterpret_cast<int (*)()>(dlsym(c, "blockc_first_wrong"));
    ASSERT_NE(firstWrong, nullptr);
    EXPECT_EQ(firstWrong(), -1) << "-2: fn or mask not evaluated once; else the first byte that is wrong";
    dlclose(c);

    PinCA_ArgBlock b;
    std::memset(&b, 0xA5, sizeof b);
    b = kova_block(KOVA_FN_READ, 0x80000005u);
    PinCA_ArgBlock want;
    std::memset(&want, 0, sizeof want);
    want.FnCode = KOVA_FN_READ;
    want.StatementNo = -1;
    want.OpMask = 0x80000005u;
    EXPECT_EQ(std::memcmp(&b, &want, sizeof b), 0);
}

TEST(PinCAArgs, ReadRidfldLengthAndFile) {
    uint32_t rba = 0x01020304;
    char key[] = "KEY01";
    int16_t length = 80;
    char into[100];
    {
        Block blk(62);
        blk.text(0, "ACCOUNTS").ptr(8, into).ptr(2, &length).ptr(18, &rba).bit(17);
        auto o = decode(blk);
        EXPECT_EQ(o->Function, 62u);
        EXPECT_STREQ(o->Values.FILE.Str, "ACCOUNTS");
        EXPECT_EQ(o->Values.INTO.Ptr, into);
        EXPECT_EQ(o->Values.LENGTH_2.Ptr, &length); // by reference
        EXPECT_EQ(o->Values.LENGTH.Half, 80);       // and the value copied into the slot
        EXPECT_EQ(o->Values.RIDFLD.Ptr, &rba);      // the fullword-by-reference row
        EXPECT_EQ(blk.b.OpMask & (1u << 18), 0u);   // taken: later RIDFLD rows do not apply
        EXPECT_NE(o->OpMask & (1u << 18), 0u);      // the record keeps the bit
        uint32_t copied;
        std::memcpy(&copied, blk.b.ArgValues[18], 4);
        EXPECT_EQ(copied, rba);
    }
    {
        Block blk(62);
        blk.text(0, "ACCOUNTS").ptr(18, key);
        auto o = decode(blk);
        EXPECT_EQ(o->Values.RIDFLD.Ptr, key); // the data-area row
        EXPECT_NE(blk.b.OpMask & (1u << 18), 0u);
    }
}

// The dispatcher's record lies on its stack: a command without a list has an empty one whatever that held
// before, since handlers look for an option in the list first.
TEST(PinCAArgs, ACommandWithoutAListDecodesAnEmptyListOverAnyEarlierContent) {
    auto o = std::make_unique<PincaOptions>();
    std::memset(static_cast<void *>(o.get()), 0xFF, sizeof *o);
    char into[34];
    Block blk(62);
    blk.text(0, "ACCOUNTS").ptr(8, into).ptr(18, into);
    PinCA_Args2Opts(&blk.b, o.get(), 0);
    EXPECT_EQ(o->ListCount, 0);
}

// Sets of option bits for a command's rows: each row's own bits, then count random sets.
std::vector<uint32_t> bitSets(const PinCA_OpRow *rows, std::mt19937 &random, int count) {
    std::vector<uint32_t> masks;
    for (const PinCA_OpRow *r = rows; r->Desc != nullptr; ++r)
        masks.push_back((1u << r->Bit[0]) | (1u << r->Bit[1]) | (1u << r->Bit[2]));
    for (int i = 0; i < count; ++i)
        masks.push_back(uint32_t(random()) & uint32_t(random()));
    return masks;
}

// The bits a walk of every row in table order leaves: a row whose bits are all still given takes its option,
// and a combination row's option is then no longer given to the rows after it.
uint32_t bitsLeft(const PinCA_OpRow *rows, uint32_t mask) {
    for (const PinCA_OpRow *r = rows; r->Desc != nullptr; ++r) {
        const uint32_t want = (1u << r->Bit[0]) | (1u << r->Bit[1]) | (1u << r->Bit[2]);
        if ((mask & want) == want && r->Bit[0] != r->Bit[1]) mask &= ~(1u << r->Bit[0]);
    }
    return mask;
}

// Rows are taken as a walk of every row in table order takes them: a row whose bits are all still given takes
// its option, and a combination row's option is then no longer given to the rows after it, so the options
// left in OpMask tell which combination rows took theirs: every option command, each row's own bits and
// random sets of bits.
TEST(PinCAArgs, OptionRowsAreTakenAsATableOrderWalkTakesThem) {
    static uint8_t area[65536];
    std::mt19937 random(20270103);
    auto options = std::make_unique<PincaOptions>();
    for (int16_t fn = 1; fn < 164; ++fn) {
        if (PinCA_FnTab[fn].Type != PINCA_FN_OPTIONS) continue;
        auto *rows = static_cast<const PinCA_OpRow *>(PinCA_FnTab[fn].FnOpData);
        const std::vector<uint32_t> masks = bitSets(rows, random, 64);
        for (uint32_t mask : masks) {
            Block b(fn);
            b.b.OpMask = mask;
            for (auto &slot : b.b.ArgValues)
                kova_slot_set_ptr(slot, area);
            PinCA_Args2Opts(&b.b, options.get(), 0);
            EXPECT_EQ(b.b.OpMask, bitsLeft(rows, mask)) << "command " << fn << " mask " << std::hex << mask;
        }
    }
}

// A command keeps the rows its last bits took: the same bits again, after other bits and after those of other
// commands, decode to the same fields and the same bits left, from slots that each hold a value of their own
// (so that a wrong row shows in a field).
TEST(PinCAArgs, BitsGivenAgainDecodeAsTheyDidTheFirstTime) {
    static uint8_t area[65536 + 8 * 32];
    std::mt19937 random(20270104);
    auto decodeWith = [](int16_t fn, uint32_t mask, PincaOptions *options) {
        Block b(fn);
        b.b.OpMask = mask;
        for (int n = 0; n < 32; ++n)
            kova_slot_set_ptr(b.b.ArgValues[n], area + 8 * n);
        PinCA_Args2Opts(&b.b, options, 0);
        return b.b.OpMask;
    };
    for (int16_t fn = 1; fn < 164; ++fn) {
        if (PinCA_FnTab[fn].Type != PINCA_FN_OPTIONS) continue;
        const auto *rows = static_cast<const PinCA_OpRow *>(PinCA_FnTab[fn].FnOpData);
        const std::vector<uint32_t> masks = bitSets(rows, random, 16);
        for (size_t i = 0; i < masks.size(); ++i) {
            const uint32_t mask = masks[i], other = masks[(i + 1) % masks.size()];
            auto first = std::make_unique<PincaOptions>();
            const uint32_t left = decodeWith(fn, mask, first.get());
            EXPECT_EQ(left, bitsLeft(rows, mask)) << "command " << fn << " mask " << std::hex << mask;
            for (int round = 0; round < 3; ++round) {
                // Kept; then after other bits of this command; then after another command's.
                if (round == 1) decodeWith(fn, other, std::make_unique<PincaOptions>().get());
                if (round == 2)
                    decodeWith(int16_t(fn % 163 + 1), mask, std::make_unique<PincaOptions>().get());
                auto again = std::make_unique<PincaOptions>();
                EXPECT_EQ(decodeWith(fn, mask, again.get()), left) << "command " << fn << " round " << round;
                EXPECT_EQ(std::memcmp(first.get(), again.get(), sizeof(PincaOptions)), 0)
                    << "command " << fn << " mask " << std::hex << mask << " round " << round;
            }
        }
    }
}

// Two threads that give one command two sets of bits by turns each decode the rows of their own bits.
TEST(PinCAArgs, KeptRowsOfOneCommandServeTwoThreadsWithOtherBits) {
    // READ with FILE, INTO and RIDFLD, and with FILE, SET, LENGTH and RIDFLD.
    const int16_t read = KOVA_FN_READ;
    ASSERT_EQ(PinCA_FnTab[read].Type, PINCA_FN_OPTIONS);
    const uint32_t masks[2] = {1u << KOVA_BIT_READ_FILE | 1u << KOVA_BIT_READ_INTO |
                                   1u << KOVA_BIT_READ_RIDFLD,
                               1u << KOVA_BIT_READ_FILE | 1u << KOVA_BIT_READ_SET |
                                   1u << KOVA_BIT_READ_LENGTH | 1u << KOVA_BIT_READ_RIDFLD};
    static uint8_t area[2][64];
    auto decodeWith = [&](int which) {
        Block b(read);
        b.b.OpMask = masks[which];
        for (auto &slot : b.b.ArgValues)
            kova_slot_set_ptr(slot, area[which]);
        auto options = std::make_unique<PincaOptions>();
        PinCA_Args2Opts(&b.b, options.get(), 0);
        return options;
    };
    const std::unique_ptr<PincaOptions> first[2] = {decodeWith(0), decodeWith(1)};
    ASSERT_NE(std::memcmp(first[0].get(), first[1].get(), sizeof(PincaOptions)), 0);
    std::atomic<int> wrong{0};
    auto run = [&](int start) {
        for (int i = 0; i < 20000; ++i) {
            const int which = (start + i) & 1;
            if (std::memcmp(decodeWith(which).get(), first[which].get(), sizeof(PincaOptions)) != 0)
                wrong.fetch_add(1);
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(PinCAArgs, StringsInSlotAndThroughIt) {
    // PROGRAM of 7 letters and a blank from the slot; a 44-character DSNAME through the slot's address.
    Block link(56);
    link.text(0, "PAYROLL ");
    auto o = decode(link);
    EXPECT_EQ(std::memcmp(o->Values.PROGRAM.Str, "PAYROLL\0", 8), 0);

    std::string dsname = "KOVA.DATA.FILES.ACCOUNTS.MASTER.RECORDS" + std::string(5, ' ');
    ASSERT_EQ(dsname.size(), 44u);
    Block set(83);
    set.entry(70, reinterpret_cast<uintptr_t>(dsname.c_str()));
    auto s = decode(set);
    ASSERT_EQ(s->ListCount, 1);
    EXPECT_EQ(s->ArgList[0].Number, 70u);
    EXPECT_STREQ(static_cast<const char *>(s->ArgList[0].Area), "KOVA.DATA.FILES.ACCOUNTS.MASTER.RECORDS");
}

TEST(PinCAArgs, CombinationRowsAndGroup) {
    // CONVERSE MAXLENGTH only with bit 11; COLLECT STATISTICS PROGRAM only with bit 18, read from slot 8.
    Block conv(9, 12);
    conv.half(9, 500);
    conv.b.ArgValues[9][0] = 0xF4;
    auto a = decode(conv);
    EXPECT_EQ(a->Group, 9);
    Block conv2(9);
    conv2.half(9, 500).bit(11);
    auto b = decode(conv2);
    EXPECT_EQ(b->Values.MAXLENGTH.Half, 500);

    Block stats(7, 3);
    stats.text(8, "PROGA").bit(18);
    auto c = decode(stats);
    EXPECT_STREQ(c->Values.PROGRAM.Str, "PROGA");
    Block group(13, 1);
    EXPECT_EQ(decode(group)->Group, 12); // DELETEQ TS in DELETEQ's group
}

TEST(PinCAArgs, ConditionAidAndNamedLists) {
    Block handle(28);
    handle.entry(13, 3).entry(16, uint16_t(-1));
    auto h = decode(handle);
    ASSERT_EQ(h->ListCount, 2);
    EXPECT_EQ(h->ArgList[0].Number, 13u);
    EXPECT_EQ(h->ArgList[0].Value, 3);
    EXPECT_EQ(h->ArgList[1].Value, -1);

    Block aid(27);
    aid.entry(0x7F31, 4); // only the low byte is the AID
    auto a = decode(aid);
    EXPECT_EQ(a->ArgList[0].Number, 0x31u);
    EXPECT_EQ(a->ArgList[0].Value16, 4);

    // INQUIRE PROGRAM NEXT: the output-name descriptor; its value is the program's area.
    char name[8];
    int32_t status;
    Block inq(40);
    inq.entry(210, 0)
        .entry(302, reinterpret_cast<uintptr_t>(name))
        .entry(376, reinterpret_cast<uintptr_t>(&status));
    auto i = decode(inq);
    EXPECT_EQ(i->ArgList[1].Area, name);
    EXPECT_EQ(i->ArgList[2].Area, &status);
    // With neither START nor NEXT: the input name, copied into a string buffer.
    Block inq2(40);
    uint64_t slot = 0;
    std::memcpy(&slot, "PROGX   ", 8);
    inq2.entry(302, slot);
    auto j = decode(inq2);
    EXPECT_STREQ(static_cast<const char *>(j->ArgList[0].Area), "PROGX");
    EXPECT_EQ(j->ArgList[0].Area, j->AgStrings[0]);
}

TEST(PinCAArgs, InconsistentBlocksAbend) {
    EXPECT_TRUE(kovatest::abends([] {
        Block b(0);
        decode(b);
    }));
    EXPECT_TRUE(kovatest::abends([] {
        Block b(164);
        decode(b);
    }));
    EXPECT_TRUE(kovatest::abends([] { // a SET option named to an INQUIRE command
        Block b(40);
        b.entry(209, 0); // NEWCOPY
        decode(b);
    }));
    EXPECT_TRUE(kovatest::abends([] {
        Block b(28);
        b.b.ArgCount = 96;
        decode(b);
    }));
    EXPECT_TRUE(kovatest::abends([] { // an eleventh string
        Block b(91);
        for (int i = 0; i < 11; ++i)
            b.entry(401, 0); // TERMINAL
        decode(b);
    }));
}

TEST(PinCAArgs, StrInAndStrOut) {
    struct Case {
        const char *source;
        int32_t length;
        const char *text;
    };
    const Case cases[] = {
        {"PAYROLL ", 8, "PAYROLL"},
        {"  A B   ", 8, "  A B"},
        {"AB\0CD", 5, "AB"},
        {"        ", 8, ""},
        {"ABCDEFGHIJ", 4, "ABCD"},
        {"AB\xFF"
         "CD",
         5, "AB"},
        // Names of eight: all of it, blanks inside and behind, a zero or a byte above ASCII inside.
        {"PAYROLLS", 8, "PAYROLLS"},
        {"A       ", 8, "A"},
        {" A  B  C", 8, " A  B  C"},
        {"AB\0CDEFG", 8, "AB"},
        {"\x7F"
         "BCDEFG ",
         8,
         "\x7F"
         "BCDEFG"},
        {"AB\xFF"
         "CDEFG",
         8, "AB"},
        {"\t       ", 8, "\t"},
    };
    for (const Case &c : cases) {
        char field[16];
        std::memset(field, 'x', sizeof field);
        PinCA_StrIn(field, c.source, c.length);
        EXPECT_STREQ(field, c.text) << c.source;
        for (int32_t k = int32_t(std::strlen(c.text)) + 1; k < c.length; ++k)
            EXPECT_EQ(field[k], ' ');
        // The byte behind the field is the terminator only when the text fills the field.
        EXPECT_EQ(field[c.length], int32_t(std::strlen(c.text)) == c.length ? '\0' : 'x') << c.source;
    }
    // Names of eight from a few bytes at random, beside what the field must hold: the text up to the first
    // zero, without its trailing blanks, then the terminator and blanks to the field's end.
    std::mt19937 random(8);
    const char alphabet[] = {' ', 'A', 'z', '\x01', '\x7F', '\0', '\t'};
    for (int round = 0; round < 20000; ++round) {
        char source[8];
        for (char &ch : source)
            ch = alphabet[random() % sizeof alphabet];
        int32_t used = 0, end = 0;
        for (; used < 8 && source[used] != '\0'; ++used)
            if (source[used] != ' ') end = used + 1;
        char field[10];
        std::memset(field, 'x', sizeof field);
        PinCA_StrIn(field, source, 8);
        char expected[10];
        std::memset(expected, 'x', sizeof expected);
        std::memset(expected, ' ', 8);
        std::memcpy(expected, source, size_t(end));
        expected[end] = '\0';
        ASSERT_EQ(std::memcmp(field, expected, sizeof field), 0) << std::string(source, 8);
    }

    char area[10] = "zzzzzzzzz";
    PinCA_StrOut(area, "abc", 8);
    EXPECT_EQ(std::memcmp(area, "abc     z", 9), 0); // no terminator

    char dst[4] = "xyz";
    EXPECT_EQ(kova_api_strncpy(dst, "ab", 0), dst);
    EXPECT_EQ(kova_api_memcpy(dst, "ab", -1), dst);
    EXPECT_STREQ(dst, "xyz"); // a length of 0 or less copies nothing
    kova_api_memcpy(dst, "ab", 2);
    EXPECT_STREQ(dst, "abz");
}

TEST(PinCAArgs, ChecksAndLookups) {
    PincaOptions o = {};
    o.Function = 62;
    o.OpMask = (1u << 0) | (1u << 18) | (1u << 8) | (1u << 2); // FILE RIDFLD INTO LENGTH
    EXPECT_EQ(PinCA_CheckOptions(&o, 0), 1);
    EXPECT_EQ(PinCA_CheckOptions(&o, 1), 0); // remote without KEYLENGTH, RBA or RRN
    o.OpMask |= 1u << 14;
    EXPECT_EQ(PinCA_CheckOptions(&o, 1), 1);
    o.OpMask |= 1u << 1; // SET and INTO
    EXPECT_EQ(PinCA_CheckOptions(&o, 0), 0);
    o.OpMask = (1u << 0) | (1u << 18) | (1u << 8) | (1u << 30); // a bit READ has no row for
    EXPECT_EQ(PinCA_CheckOptions(&o, 0), 0);
    o.OpMask = (1u << 0) | (1u << 18) | (1u << 8) | (1u << 29); // NOHANDLE is every command's
    EXPECT_EQ(PinCA_CheckOptions(&o, 0), 1);

    EXPECT_EQ(PinCA_CheckMask(0, 0, 1u << 9, 0), 0x10000u);
    EXPECT_EQ(PinCA_CheckMask(1u << 9, 0, 1u << 9, 0x102), 0x20000u);
    EXPECT_EQ(PinCA_CheckMask(0x102, 0, 0, 0x102), 0x800000u);
    EXPECT_EQ(PinCA_CheckMask((1u << 27) | (1u << 8), 17, 0, 0), 17u);
    EXPECT_EQ(PinCA_CheckMask(1u << 12, 4, 0, 0), 4u);
    EXPECT_EQ(PinCA_NoOfBitsSetInMask(0x80000101), 3);

    EXPECT_EQ(PinCA_WhatCommand("SEND"), 74);
    EXPECT_EQ(PinCA_WhatCommand("INQUIRE"), 31);
    EXPECT_EQ(PinCA_WhatCommand("READQ TS"), 65);
    EXPECT_EQ(PinCA_WhatCommand("REA"), -1);
    EXPECT_EQ(PinCA_WhatCommand("FROB"), -1);

    PinCA_SizeInfo info;
    ASSERT_EQ(PinCA_SizeOps(62, 337, &info), 1); // READ RIDFLD
    EXPECT_EQ(info.Pairs[0].LengthOp, 170u);
    EXPECT_EQ(info.Pairs[1].Fixed, 4u);
    ASSERT_EQ(PinCA_SizeOps(9, 146, &info), 1); // CONVERSE INTO
    EXPECT_EQ(info.MaxHalfOp, 197u);
    EXPECT_EQ(PinCA_SizeOps(62, 118, &info), 0);

    EXPECT_EQ(PinCA_CheckForFepiListLength(113, 463), 8);
    EXPECT_EQ(PinCA_CheckForFepiListLength(116, 463), 1);
    EXPECT_EQ(PinCA_CheckForFepiListLength(130, 486), 8);
    EXPECT_EQ(PinCA_CheckForFepiListLength(62, 337), 1);
}

} // namespace pinca_args_test
