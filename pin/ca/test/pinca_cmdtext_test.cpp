// The command text of the exec trace (one line, the program's values) and of dumps (several lines, the
// program's addresses), built from decoded argument blocks in a task with task storage; the display forms
// of single values; the bounds of the text and the secret values it never shows.
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "inf/du/test/dumpfile.h"
#include "sto/ta/test/stota_region.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace pinca_cmdtext_test {

class CommandText : public stotatest::TaskStorageTest {
  protected:
    // The exec trace's text of block, decoded as the dispatcher decodes it.
    std::string traced(PinCA_ArgBlockExtended &block) {
        PinCA_ArgBlockExtended copy = block;
        static PincaOptions options;
        std::memset(&options, 0, sizeof options);
        PinCA_Args2Opts(&copy, &options, 0);
        char text[PINCA_EXEC_TEXT_MAX + 1];
        EXPECT_EQ(PinCA_BuildCommandString(nullptr, text, &options), 0u);
        return text;
    }
    std::string dumped(PinCA_ArgBlockExtended &block) {
        char text[PINCA_DUMP_TEXT_MAX + 1];
        EXPECT_EQ(PinCA_BuildCommandString(&block, text, nullptr), 0u);
        return text;
    }
    static PinCA_ArgBlockExtended command(uint32_t fn, uint32_t mask) {
        PinCA_ArgBlockExtended b;
        std::memset(&b, 0, sizeof b);
        b.FnCode = int16_t(fn);
        b.StatementNo = -1;
        b.OpMask = mask;
        return b;
    }
};

std::string hex32(const void *p) {
    char text[16];
    std::snprintf(text, sizeof text, "X'%08X'", uint32_t(reinterpret_cast<uintptr_t>(p)));
    return text;
}

TEST_F(CommandText, LinkShowsValuesInTheTraceAndAddressesInADump) {
    char area[] = "HELLOWORLD";
    auto b = command(KOVA_FN_LINK, (1u << KOVA_BIT_LINK_PROGRAM) | (1u << KOVA_BIT_LINK_COMMAREA) |
                                       (1u << KOVA_BIT_LINK_LENGTH));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], "PROG1");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LINK_COMMAREA], area);
    kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_LENGTH], 10);
    EXPECT_EQ(traced(b), "EXEC KOVA LINK PROGRAM ('PROG1' X'50524F4731') "
                         "COMMAREA ('HELLOWORLD' X'48454C4C4F574F524C44') LENGTH (10) ");
    EXPECT_EQ(dumped(b), "EXEC KOVA LINK\n\t\tPROGRAM ('PROG1'\tX'50524F4731')\n\t\tCOMMAREA (" +
                             hex32(area) + ")\n\t\tLENGTH (10)\n\t\t");
    EXPECT_EQ(b.OpMask,
              (1u << KOVA_BIT_LINK_PROGRAM) | (1u << KOVA_BIT_LINK_COMMAREA) | (1u << KOVA_BIT_LINK_LENGTH))
        << "a dump's text leaves the program's block as it was";
}

TEST_F(CommandText, ListsFlagsAndMergedRows) {
    // HANDLE CONDITION: a label shows empty parentheses; without one (-1), the name alone. IGNORE
    // CONDITION never shows labels.
    auto handle = command(KOVA_FN_HANDLE_CONDITION, 0);
    handle.ArgCount = 2;
    handle.ArgTypes[0] = KOVA_RESP_NOTFND;
    kova_slot_set16(handle.ArgValues[0], 3);
    handle.ArgTypes[1] = KOVA_RESP_INVREQ;
    kova_slot_set16(handle.ArgValues[1], -1);
    EXPECT_EQ(traced(handle), "EXEC KOVA HANDLE CONDITION NOTFND () INVREQ  ");
    handle.FnCode = KOVA_FN_IGNORE_CONDITION;
    EXPECT_EQ(traced(handle), "EXEC KOVA IGNORE CONDITION NOTFND  INVREQ  ");

    // READ has two LENGTH rows: it shows once. NOHANDLE comes last.
    char into[4] = {'a', 'b', 'c', 'd'};
    int16_t length = 4;
    auto read = command(KOVA_FN_READ, (1u << 0) | (1u << 8) | (1u << 2) | (1u << KOVA_BIT_NOHANDLE));
    kova_slot_set_name(read.ArgValues[0], "F1");
    kova_slot_set_ptr(read.ArgValues[8], into);
    kova_slot_set_ptr(read.ArgValues[2], &length);
    const std::string text = traced(read);
    EXPECT_EQ(text.find("LENGTH"), text.rfind("LENGTH")) << text;
    EXPECT_NE(text.find("INTO ('abcd' X'61626364')"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 11), " NOHANDLE  ") << text;
}

TEST_F(CommandText, SecretValuesAreMaskedAndLongTextsEndWithDots) {
    auto signon = command(95, 0x3);
    kova_slot_set_name(signon.ArgValues[0], "USER1");
    kova_slot_set_name(signon.ArgValues[1], "SECRET1");
    for (const std::string &text : {traced(signon), dumped(signon)}) {
        EXPECT_NE(text.find("PASSWORD (********)"), std::string::npos) << text;
        EXPECT_EQ(text.find("SECRET1"), std::string::npos) << text;
        EXPECT_EQ(text.find("53454352455431"), std::string::npos) << text;
    }
    // INQUIRE TASK with many receiving words: the dump's text stops at its room with "...".
    auto inquire = command(KOVA_FN_INQUIRE_TASK, 0);
    int32_t word = 0;
    const uint32_t ops[] = {KOVA_OP_TCLASS,    KOVA_OP_FACILITYTYPE, KOVA_OP_RUNSTATUS, KOVA_OP_UOWSTATE,
                            KOVA_OP_PROCESSID, KOVA_OP_CMDSEC,       KOVA_OP_DTB,       KOVA_OP_DTIMEOUT,
                            KOVA_OP_DUMPING,   KOVA_OP_ISOLATEST,    KOVA_OP_PRIORITY,  KOVA_OP_PURGEABILITY};
    inquire.ArgCount = int16_t(sizeof ops / sizeof ops[0]);
    for (size_t i = 0; i < sizeof ops / sizeof ops[0]; ++i) {
        inquire.ArgTypes[i] = uint16_t(ops[i]);
        kova_slot_set_ptr(inquire.ArgValues[i], &word);
    }
    const std::string text = dumped(inquire);
    EXPECT_EQ(text.size(), size_t(PINCA_DUMP_TEXT_MAX));
    EXPECT_EQ(text.substr(text.size() - 3), "...");
}

TEST_F(CommandText, DisplayFormsOfSingleValues) {
    struct Case {
        std::string bytes;
        uint16_t length;
        uint8_t type;
        uint32_t rc;
        const char *shown;
    };
    const uint8_t packed[4] = {0x00, 0x01, 0x23, 0x4D};
    const Case cases[] = {
        {"\xFE", 1, 0x41, 0, "(-2)"},
        {std::string("\x10\x27", 2), 2, 0x41, 0, "(10000)"},
        {std::string("\xFF\xFF\xFF\x7F", 4), 4, 0x41, 0, "(2147483647)"},
        {std::string("\x01\x00\x00", 3), 3, 0x41, PINCA_RC_NOT_DISPLAYABLE, ""},
        {std::string(reinterpret_cast<const char *>(packed), 4), 4, 0x42, 0, "(-1234)"},
        {std::string("\x78\x56\x34\x12", 4), 4, 0x46, 0, "(X'12345678')"},
        {std::string("A\x01z", 3), 3, 0x43, 0, "('A.z' X'41017A')"},
        {"x", 1, 0x00, 0, ""},
        {"x", 1, 0x07, PINCA_RC_NOT_DISPLAYABLE, ""},
    };
    for (const Case &c : cases) {
        char out[128];
        uint32_t written = 99;
        EXPECT_EQ(PinCA_TranslateValue(c.bytes.data(), c.length, 100, c.type, out, &written, 1), c.rc)
            << int(c.type);
        if (c.rc == 0) {
            EXPECT_STREQ(out, c.shown) << int(c.type);
            EXPECT_EQ(written, std::strlen(c.shown));
        }
    }
    char out[64];
    uint32_t written = 0;
    EXPECT_EQ(PinCA_TranslateValue(nullptr, 0, 60, 0x40, out, &written, 1), 0u);
    EXPECT_STREQ(out, "()");
    // Characters longer than the room are cut with three dots, in the text and in its hexadecimal form.
    EXPECT_EQ(PinCA_TranslateValue("ABCDEFGHIJKLMNOP", 16, 30, 0x43, out, &written, 1), 0u);
    EXPECT_LE(written, 30u);
    EXPECT_NE(std::string(out).find("...' X'"), std::string::npos) << out;
}

// A dump decodes the task's last argument block, which the program may have reused since: options the
// command does not have give no text, and the task goes on to its own end.
TEST_F(CommandText, ADumpOfABlockWithOptionsItsCommandDoesNotHaveGivesNoText) {
    auto b = command(KOVA_FN_LINK, ~(1u << PINCA_NOHANDLE_BIT));
    char text[PINCA_DUMP_TEXT_MAX + 1];
    EXPECT_EQ(PinCA_BuildCommandString(&b, text, nullptr), PINCA_RC_NO_DESCRIPTION);
    EXPECT_STREQ(text, "");
}

TEST_F(CommandText, ADumpKeepsTheCommandWithItsSecretSlotsBlanked) {
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(5), 0u);
    void *p = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(TasPR_RunFrame), nullptr, KOVA_COMP_PR, &p), 0u);
    auto *frame = static_cast<TasPR_RunFrame *>(p);
    std::memset(static_cast<void *>(frame), 0, sizeof *frame);
    auto signon = command(95, 0x3);
    kova_slot_set_name(signon.ArgValues[0], "USER1");
    kova_slot_set_name(signon.ArgValues[1], "SECRET1");
    std::memset(signon.ArgValues[40], 'S', sizeof(PinCA_Slot)); // past any slot the command reads
    frame->CurrentArgs = &signon;
    // The caller area of a block widened from a short one is the short block's, which the widening leaves.
    PinCA_ArgBlock caller = {};
    std::memset(caller.CallerArea, 'C', sizeof caller.CallerArea);
    frame->WidenedArgs = &caller;
    EXPECT_EQ(PinCA_DumpVariables(frame), 0u);
    // Outside region storage the run frame is not trusted.
    TasPR_RunFrame local = {};
    EXPECT_EQ(PinCA_DumpVariables(&local), INFDU_EDAMAGED);
    const auto recs = dir.records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].Id, 2026);
    EXPECT_EQ(recs[1].Id, 2032);
    EXPECT_EQ(recs[1].Data.size(), 256u);
    EXPECT_EQ(recs[1].Data.find("SECRET1"), std::string::npos);
    EXPECT_EQ(recs[2].Id, 2027);
    ASSERT_EQ(recs[2].Data.size(), sizeof(PinCA_ArgBlockExtended));
    const size_t slots = offsetof(PinCA_ArgBlockExtended, ArgValues);
    EXPECT_EQ(recs[2].Data.substr(slots, 5), "USER1");
    EXPECT_EQ(recs[2].Data.substr(slots + 8, 8), std::string(8, ' '));
    EXPECT_EQ(recs[2].Data.substr(slots + 40 * sizeof(PinCA_Slot), 8), std::string(8, '\0'))
        << "a slot no command reads is left out";
    EXPECT_EQ(recs[2].Data.substr(offsetof(PinCA_ArgBlockExtended, CallerArea)),
              std::string(sizeof caller.CallerArea, 'C'));
    EXPECT_EQ(std::memcmp(signon.ArgValues[1], "SECRET1", 7), 0) << "the program's block keeps its value";
    StoRE_RegionDeallocate(frame, 1);
}

TEST_F(CommandText, ADumpKeepsTheCommandInterfacesWordsOfTheTaskControlArea) {
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(5), 0u);
    auto &words = TasTA_MyTCA()->Perm.TasPR_TCAPerm;
    words[0] = 0x5A;
    words[sizeof words - 1] = 0xA5;
    EXPECT_EQ(PinCA_DumpTCA(), 0u);
    const auto recs = dir.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].Id, 2031);
    ASSERT_EQ(recs[0].Data.size(), sizeof words);
    EXPECT_EQ(std::memcmp(recs[0].Data.data(), words, sizeof words), 0);
    words[0] = words[sizeof words - 1] = 0;
}

} // namespace pinca_cmdtext_test
