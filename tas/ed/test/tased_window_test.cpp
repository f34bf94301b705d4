// The session's window set on a real emulator: the eight fixed windows made at set-up, shown together as the
// program-initiation screen shows them, with each label and value where the screens put it; and the
// screen texts read once per locale into the region's anchor.
#include "tas/ed/tased_screens.h"
#include "tas/ed/tased_session.h"
#include "tas/ed/tased_value.h"
#include "tas/ed/tased_window.h"

#include "kon/co/conco_rca.h"
#include "tas/ed/test/tased_window_fixture.h"
#include "ter/bm/terbm_window.h"
#include "ter/bm/test/terbm_emulator.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace tased_window_test {

using edtest::TasEDWindows;

// The catalogue's text of screen text n as the message table writes it.
std::string tableText(uint32_t n) {
    std::ifstream in(KOVA_SOURCE_DIR "/msg/kova.msgs");
    char key[16];
    std::snprintf(key, sizeof key, "0x%08X\t", TasED_ScreenText(n));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return line.substr(line.find('\t', 11) + 1);
    ADD_FAILURE() << "no screen text " << n;
    return "?";
}

int fieldCount(uint32_t window) {
    int n = 0;
    for (const TerBM_Field *f = TasED_Handle<TerBM_Map>(window)->FirstField.get();
         f != nullptr && f->Length != TERBM_FREE_SLOT; f = f->Next.get())
        ++n;
    return n;
}

TEST_F(TasEDWindows, TheScreenTextsAreReadOncePerLocaleAndShareALinkWithinOne) {
    auto *link = static_cast<TasED_GTI_Link *>(s_->GTILink.get());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(TasED_GetGTI_Link(), link) << "the same locale shares its link";
    EXPECT_EQ(TasED_GetRCA(), ConCO_RCAptr->TasED_RCA.get()) << "one anchor per region";
    for (uint32_t n : {1u, 24u, 44u, 81u, 88u, 91u})
        EXPECT_EQ(TasED_Text(s_, n), tableText(n)) << n;
    // A text's string directive stays a directive in the cache and takes the insert only when shown.
    std::string with = tableText(8);
    with.replace(with.find("%1$s"), 4, "T2");
    EXPECT_EQ(TasED_Text(s_, 8, "T2"), with);
    EXPECT_EQ(TasED_Text(s_, 0), "");
    EXPECT_EQ(TasED_Text(s_, 92), "");

    // Another locale gets a link of its own at the tail; going back finds the first one again.
    const std::string was = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    TasED_GTI_Link *other = TasED_GetGTI_Link();
    std::setlocale(LC_ALL, was.c_str());
    EXPECT_NE(other, link);
    EXPECT_EQ(link->Next.get(), other);
    EXPECT_STREQ(other->Locale.get(), "C");
    EXPECT_EQ(TasED_GetGTI_Link(), link);
}

TEST_F(TasEDWindows, TheEightWindowsHoldTheirFieldsAndShowTheirTextsWhereTheScreensPutThem) {
    EIB &e = eib();
    std::memcpy(e.EIBTRNID, "EDFP", 4);
    const uint8_t task[4] = {0x01, 0x23, 0x45, 0x6C}; // 123456
    std::memcpy(e.EIBTASKN, task, 4);
    const uint8_t time[4] = {0x01, 0x23, 0x45, 0x6C}, date[4] = {0x01, 0x26, 0x36, 0x4C};
    std::memcpy(e.EIBTIME, time, 4);
    std::memcpy(e.EIBDATE, date, 4);
    e.EIBRESP = 13;
    ASSERT_EQ(TasED_CreateWindows(&TasTA_TheTCA->Task), QMV_OK);
    EXPECT_EQ(std::memcmp(e.EIBTASKN, task, 4), 0) << "the EIB is not changed";
    EXPECT_EQ(fieldCount(s_->WSWindow[0]), 147);
    EXPECT_EQ(fieldCount(s_->PFWindow[0]), 27);
    EXPECT_EQ(fieldCount(s_->EIBWindow[1]), 116);
    EXPECT_EQ(fieldCount(s_->ConditionWindow[0]), 22);
    EXPECT_EQ(s_->PendingMessage, 0u);
    // The EIB fields show the session's copy of the EIB from now on, with the type the window asked for.
    const TasED_EDFField &resp = s_->EIBFields[27];
    EXPECT_EQ(resp.value(), s_->EIBImage + 76);
    EXPECT_EQ(resp.BaseType, TASED_FTYPE_BINARY);
    EXPECT_EQ(resp.Length, 4);
    EXPECT_EQ(s_->EIBFields[29].value(), s_->EIBImage + 84);
    EXPECT_EQ(TasED_Handle<TerBM_Field>(s_->EIBFields[29].Handles[0])->Line, TASED_EIB_ROWS);

    terbmtest::Emulator screen;
    screen.connect();
    if (HasFatalFailure()) return;
    TerBM_Control control{};
    control.Command = '5';
    control.WCC = 2;
    auto w = [&](uint32_t h) { return TasED_Handle<TerBM_Map>(h); };
    const TerBM_WindowOp ops[] = {{TERBM_OPERATION_SEND_ALL, w(s_->HeaderWindow[0])},
                                  {TERBM_OPERATION_SEND_ALL, w(s_->StatusWindow[0])},
                                  {TERBM_OPERATION_SEND_ALL, w(s_->EIBWindow[1])},
                                  {TERBM_OPERATION_SEND_ALL, w(s_->LineWindow[0])},
                                  {TERBM_OPERATION_SEND_ALL, w(s_->MessageWindow[0])},
                                  {TERBM_OPERATION_SEND_ALL, w(s_->PFWindow[0])},
                                  {TERBM_OPERATION_END, nullptr}};
    ASSERT_EQ(TerBM_DisplayWindow(nullptr, &control, ops, 7), QMV_OK);
    ASSERT_TRUE(screen.show(terbmtest::data(tioa_)));

    // Row (from 1) and column of the field (its attribute's place, from 1: its text begins one further).
    const struct {
        int row, column;
        std::string text;
    } at[] = {
        {1, 1, tableText(29)},
        {1, 16, "EDFP"},
        {1, 21, tableText(28)},
        {1, 41, tableText(27)},
        {1, 56, "0000123456"},
        {1, 67, tableText(26)},
        {1, 77, " 00"},
        {2, 1, tableText(25)},
        {2, 12, tableText(46)},
        {4, 5, "EIBTIME      ="},
        {5, 5, "EIBDATE      ="},
        {6, 5, "EIBTRNID     ="},
        {6, 20, "'EDFP'"},
        {7, 20, "123456"},
        {4, 20, "123456"},
        {10, 5, "EIBCPOSN     ="},
        {16, 5, "EIBREQID     ="},
        {16, 1, "+"},
        {17, 1, tableText(48)},
        {18, 1, tableText(51)},
        {19, 1, tableText(54)},
        {19, 62, tableText(55)},
        {20, 1, tableText(70)},
        {21, 1, "PF1 :"},
        {21, 27, "PF2 :"},
        {21, 53, "PF3 :"},
        {24, 1, "PF10:"},
        {24, 27, "PF11:"},
        {24, 53, "PF12:"},
    };
    for (const auto &a : at) {
        const std::string line = screen.waitLine(a.row - 1, a.text, a.column);
        EXPECT_EQ(line.substr(size_t(a.column), a.text.size()), a.text) << "row " << a.row << ": " << line;
    }
    // In character mode the connector and the address are there but not shown.
    const std::string eibtime = screen.waitLine(3, "EIBTIME", 5);
    EXPECT_EQ(eibtime.substr(63), std::string(17, ' ')) << eibtime;
}

TEST_F(TasEDWindows, AValueInHexadecimalModeShowsItsConnectorAndAddressAndABadPackedValueFallsBackToHex) {
    s_->Flags |= TASED_FLAG_HEX;
    TerBM_Map *window = nullptr;
    ASSERT_EQ(TerBM_CreateWindow(static_cast<TerBM_MapSet *>(s_->WindowSet.get()), "", nullptr, nullptr,
                                 TasED_Allocate, TasED_Free, 3, 80, 3, 80, 1, 1, 0, 10, 0, 0, &window),
              QMV_OK);
    static const uint8_t widths[4] = {14, 43, 4, 11}, columns[4] = {5, 20, 64, 69};
    const uint8_t p0[7] = {0x20, 0, 0, 0, 0, 0, 0};
    void *p = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(8, nullptr, 19, &p), QMV_OK);
    auto *value = static_cast<uint8_t *>(p);
    value[0] = 0x00, value[1] = 0x12, value[2] = 0x3C;
    TasED_EDFField f{};
    ASSERT_EQ(TasED_CreateEDFField(window, "VALUE", value, TASED_FTYPE_PACKED, p0, 3, 1, widths, columns,
                                   &TasTA_TheTCA->Task, &f),
              QMV_OK);
    auto text = [&](uint32_t h) {
        const TerBM_Field *field = TasED_Handle<TerBM_Field>(h);
        return std::string(reinterpret_cast<const char *>(field->InitialData.get()), field->DataLength);
    };
    EXPECT_EQ(f.Type, TASED_FTYPE_PACKED | TASED_FTYPE_HEX);
    EXPECT_EQ(text(f.Handles[1]), "X'00123C'");
    EXPECT_EQ(text(f.Handles[2]), tableText(24));
    char address[16];
    std::snprintf(address, sizeof address, "X'%08X'", uint32_t(reinterpret_cast<uintptr_t>(value)));
    EXPECT_EQ(text(f.Handles[3]), address);
    const TerBM_Field *connector = TasED_Handle<TerBM_Field>(f.Handles[2]);
    EXPECT_EQ(connector->Column, 64);
    EXPECT_EQ(connector->Attribute & 0x0C, 0) << "shown";

    // A bad packed digit in decimal mode: the value is shown in hexadecimal with its address.
    s_->Flags &= uint8_t(~TASED_FLAG_HEX);
    value[2] = 0x1A;
    TasED_EDFField bad{};
    ASSERT_EQ(TasED_CreateEDFField(window, "BAD", value, TASED_FTYPE_PACKED, p0, 3, 2, widths, columns,
                                   &TasTA_TheTCA->Task, &bad),
              QMV_OK);
    EXPECT_EQ(bad.Type, TASED_FTYPE_PACKED | TASED_FTYPE_HEX);
    EXPECT_EQ(text(bad.Handles[1]), "X'00121A'");
    EXPECT_EQ(TasED_Handle<TerBM_Field>(bad.Handles[3])->Attribute & 0x0C, 0);
    // Width 0 leaves a sub-field out and column 0 follows the one before.
    static const uint8_t two[4] = {6, 12, 0, 0}, follow[4] = {1, 0, 0, 0};
    TasED_EDFField shortOne{};
    ASSERT_EQ(TasED_CreateEDFField(window, "LEN", value, TASED_FTYPE_CHAR, p0, 2, 3, two, follow,
                                   &TasTA_TheTCA->Task, &shortOne),
              QMV_OK);
    EXPECT_EQ(shortOne.Handles[2], 0u);
    EXPECT_EQ(TasED_Handle<TerBM_Field>(shortOne.Handles[1])->Column, 8);
    StoRE_RegionDeallocate(value, 0);
}

std::string fieldText(uint32_t window, uint32_t field) {
    uint8_t out[161] = {};
    uint16_t room = uint16_t(2 * TasED_Handle<TerBM_Field>(field)->Length); // the most a field holds
    TasED_Handle<TerBM_Field>(field)->Modified = 1;                         // read back what was written
    if (TerBM_ReadField(TasED_Handle<TerBM_Map>(window), TasED_Handle<TerBM_Field>(field), nullptr, &room,
                        out) != QMV_OK)
        return "?";
    return reinterpret_cast<char *>(out);
}

TEST_F(TasEDWindows, ThePendingMessageAndTheFixedWindowsAreWrittenAsTheScreensAsk) {
    ASSERT_EQ(TasED_CreateWindows(&TasTA_TheTCA->Task), QMV_OK);
    TCA_Task *task = &TasTA_TheTCA->Task;
    // One message stays; a second, different one says that several inputs were wrong; 0 clears.
    const struct {
        std::vector<uint32_t> set;
        uint32_t pending;
    } rules[] = {{{19, 19}, 19}, {{22, 23}, 17}, {{22, 0}, 0}, {{0, 13}, 13}};
    for (const auto &r : rules) {
        s_->PendingMessage = 0;
        for (uint32_t m : r.set)
            TasED_SetMessage(m);
        EXPECT_EQ(TasED_GetMessage(task), r.pending) << r.set[0] << "," << r.set[1];
    }
    // The message field: the pending text, or blanks.
    s_->PendingMessage = 0;
    ASSERT_EQ(TasED_RefreshMessageWindow(task), QMV_OK);
    EXPECT_EQ(fieldText(s_->MessageWindow[0], s_->MessageWindow[1]), std::string(60, ' '));
    TasED_SetMessage(19);
    ASSERT_EQ(TasED_RefreshMessageWindow(task), QMV_OK);
    EXPECT_EQ(fieldText(s_->MessageWindow[0], s_->MessageWindow[1]).substr(0, tableText(19).size()),
              tableText(19));
    EXPECT_EQ(TasED_Handle<TerBM_Field>(s_->MessageWindow[3])->Attribute & 0x0C, 0x0C)
        << "the reply is hidden";

    // Legends: PF6 (user display) only on the task's own terminal; blank legends protected.
    std::memcpy(task->FacilityId, "T001", 5);
    for (const char *display : {"T001", "T009"}) {
        std::memcpy(s_->DisplayTermId, display, 5);
        ASSERT_EQ(TasED_RefreshPFWindow(1, task), QMV_OK);
        const bool own = std::strcmp(display, "T001") == 0;
        const std::string pf6 = fieldText(s_->PFWindow[0], s_->PFWindow[7]);
        EXPECT_EQ(pf6.substr(0, tableText(own ? 91 : 44).size()), tableText(own ? 91 : 44)) << display;
        EXPECT_EQ(TasED_Handle<TerBM_Field>(s_->PFWindow[7])->Attribute & 0x20, own ? 0 : 0x20) << display;
    }
    EXPECT_EQ(fieldText(s_->PFWindow[0], s_->PFWindow[1]).substr(0, tableText(30).size()), tableText(30));
    EXPECT_EQ(TasED_Handle<TerBM_Field>(s_->PFWindow[13])->Attribute & 0x20, 0x20) << "PF12 blank on row 1";
    ASSERT_EQ(TasED_RefreshPFWindow(2, task), QMV_OK);
    EXPECT_EQ(fieldText(s_->PFWindow[0], s_->PFWindow[13]).substr(0, tableText(45).size()), tableText(45));

    ASSERT_EQ(TasED_RefreshStatusWindow(task, 53), QMV_OK);
    EXPECT_EQ(fieldText(s_->StatusWindow[0], s_->StatusWindow[1]).substr(0, tableText(53).size()),
              tableText(53));
    // The header hides the program name at task end and when the level has none.
    s_->Position = 4;
    ASSERT_EQ(TasED_RefreshHeaderWindow(task), QMV_OK);
    EXPECT_EQ(TasED_Handle<TerBM_Field>(s_->HeaderWindow[1])->Attribute & 0x0C, 0x0C);
}

// What the user typed into a field: its text, marked modified.
void typeInto(uint32_t window, uint32_t field, const std::string &text) {
    auto *f = TasED_Handle<TerBM_Field>(field);
    const uint8_t attributes[7] = {f->Attribute, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(TerBM_WriteField(TasED_Handle<TerBM_Map>(window), f, attributes, uint16_t(text.size()),
                               reinterpret_cast<const uint8_t *>(text.data())),
              QMV_OK);
    f->Modified = 1;
}

TEST_F(TasEDWindows, WorkingStorageShowsOnlyTheAreaAndTypedBytesChangeOnlyWritableBytesInsideIt) {
    ASSERT_EQ(TasED_CreateWindows(&TasTA_TheTCA->Task), QMV_OK);
    TCA_Task *task = &TasTA_TheTCA->Task;
    alignas(16) uint8_t area[1024];
    for (size_t i = 0; i < sizeof area; ++i)
        area[i] = uint8_t(i);
    const uintptr_t from = reinterpret_cast<uintptr_t>(area) + 5;
    ASSERT_EQ(TasED_RefreshWSWindow(0, from, 1000, task), QMV_OK);
    const uint32_t w = s_->WSWindow[0];
    const uint32_t *row0 = s_->WSRows[0];
    char address[9];
    std::snprintf(address, sizeof address, "%08X", unsigned(uint32_t(reinterpret_cast<uintptr_t>(area))));
    EXPECT_EQ(fieldText(w, row0[0]), address);
    EXPECT_EQ(fieldText(w, row0[1]), "000000");
    EXPECT_EQ(fieldText(w, s_->WSRows[1][1]), "00000B") << "offsets count from the first byte shown";
    // The row's first bytes lie before the area: blank, and that group cannot be typed into.
    EXPECT_EQ(fieldText(w, row0[2]), std::string(8, ' '));
    EXPECT_EQ(TasED_Handle<TerBM_Field>(row0[2])->Attribute & 0x20, 0x20);
    EXPECT_EQ(fieldText(w, row0[3]), "  050607");
    EXPECT_EQ(TasED_Handle<TerBM_Field>(row0[3])->Attribute & 0x20, 0);
    EXPECT_EQ(fieldText(w, s_->WSRows[2][6]), " !\"#$%&'()*+,-./");

    // Typed over byte 4 (before the area) and 5 to 7: only the bytes of the area change, and the user is
    // told why the other did not.
    s_->PendingMessage = 0;
    typeInto(w, row0[3], "41424344");
    uintptr_t at = from;
    uint32_t changed = 0;
    ASSERT_EQ(TasED_ReadWSWindow(task, &at, 1000, &changed), QMV_OK);
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(area[4], 4) << "outside the area shown";
    EXPECT_EQ(area[5], 0x42);
    EXPECT_EQ(area[7], 0x44);
    EXPECT_EQ(TasED_GetMessage(task), 72u);
    EXPECT_EQ(at, from) << "no address typed";

    // Storage the program may not write is shown but never written.
    void *page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    const uintptr_t readOnly = reinterpret_cast<uintptr_t>(page);
    ASSERT_EQ(TasED_RefreshWSWindow(0, readOnly, 4096, task), QMV_OK);
    EXPECT_EQ(fieldText(w, row0[2]), "00000000");
    s_->PendingMessage = 0;
    typeInto(w, row0[2], "41000000");
    at = readOnly;
    ASSERT_EQ(TasED_ReadWSWindow(task, &at, 4096, &changed), QMV_OK);
    EXPECT_EQ(static_cast<const uint8_t *>(page)[0], 0);
    EXPECT_EQ(TasED_GetMessage(task), 72u);
    // A typed address is taken within the 4 GiB of the display address.
    typeInto(w, s_->WSWindow[2], "00000040");
    ASSERT_EQ(TasED_ReadWSWindow(task, &at, 4096, &changed), QMV_OK);
    EXPECT_EQ(at, (readOnly & ~uintptr_t(UINT32_MAX)) | 0x40);
    munmap(page, 4096);
}

} // namespace tased_window_test
