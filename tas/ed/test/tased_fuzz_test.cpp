// Terminal input the diagnostic facility parses, made up at random: the CEDF command and values typed over
// a diagnostic screen's fields. Each input lies in a buffer of its exact length, so that the sanitizer run
// sees a read past it; a value's update writes nothing outside its field and answers stored or refused.
#include "tas/ed/tased_marker.h"
#include "tas/ed/tased_session.h"
#include "tas/ed/tased_value.h"

#include "tas/ed/test/tased_session_fixture.h"
#include "tas/ed/test/tased_window_fixture.h"
#include "tas/ed/tased_screens.h"
#include "tas/ed/tased_window.h"

#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Mostly the characters the grammars look for, now and then any byte.
std::string randomInput(std::mt19937 &random, size_t maxLength) {
    static const char likely[] = "CEDFcedf ,ONonOFFoffXx'0123456789ABCDEFabcdef+-.()yesnoYESNO";
    std::string s(std::uniform_int_distribution<size_t>(0, maxLength)(random), ' ');
    for (char &c : s)
        c = random() % 8 == 0 ? char(random() % 255 + 1) : likely[random() % (sizeof likely - 1)];
    return s;
}

TEST(TasEDFuzz, TheCEDFParserStaysInsideItsInputAndAnswersATextOrATarget) {
    std::mt19937 random(20261230);
    for (int round = 0; round < 20000; ++round) {
        const std::string input = randomInput(random, 40);
        std::unique_ptr<char[]> exact(new char[input.size() + 1]);
        std::memcpy(exact.get(), input.data(), input.size());
        char target[5] = {};
        int32_t on = -1;
        const uint32_t text = TasED_ParseCEDF(exact.get(), uint16_t(input.size()), "T1", target, &on);
        if (text == 0) {
            EXPECT_LE(std::strlen(target), 4u) << input;
            EXPECT_TRUE(on == 0 || on == 1) << input;
        }
    }
}

class TasEDFuzzValue : public edtest::Session {};

TEST_F(TasEDFuzzValue, TypedValuesWriteOnlyTheirFieldAndAreStoredOrRefused) {
    struct Kind {
        uint8_t type;
        uint16_t minSize, maxSize;
    };
    const Kind kinds[] = {
        {TASED_FTYPE_BINARY, 2, 2},
        {TASED_FTYPE_BINARY | TASED_FTYPE_HEX, 2, 2},
        {TASED_FTYPE_BINARY | TASED_FTYPE_PAREN, 2, 2},
        {TASED_FTYPE_PACKED, 1, 8},
        {TASED_FTYPE_PACKED | TASED_FTYPE_HEX, 1, 8},
        {TASED_FTYPE_CHAR, 1, 40},
        {TASED_FTYPE_CHAR | TASED_FTYPE_HEX, 1, 40},
        {TASED_FTYPE_TEXT, 1, 40},
        {TASED_FTYPE_TEXT | TASED_FTYPE_HEX, 1, 40},
        {TASED_FTYPE_FLAG, 2, 2},
        {TASED_FTYPE_POINTER, 4, 4},
        {TASED_FTYPE_POINTER | TASED_FTYPE_HEX, 4, 4},
    };
    std::mt19937 random(1230);
    for (int round = 0; round < 20000; ++round) {
        const Kind &k = kinds[random() % (sizeof kinds / sizeof kinds[0])];
        const uint16_t size = uint16_t(std::uniform_int_distribution<int>(k.minSize, k.maxSize)(random));
        // The field between guard bytes that must stay as they were.
        std::vector<uint8_t> area(size + 16, 0xA5);
        const std::string input = randomInput(random, 60);
        session_->PendingMessage = 0;
        const uint32_t rc =
            TasED_UpdateFieldValue(&TasTA_MyTCA()->Task, area.data() + 8, k.type, size, input.c_str());
        EXPECT_TRUE(rc == 0 || rc == TASED_EUPDATE) << input;
        for (size_t i = 0; i < 8; ++i) {
            ASSERT_EQ(area[i], 0xA5) << input;
            ASSERT_EQ(area[8 + size + i], 0xA5) << input;
        }
    }
}

} // namespace

namespace {

class TasEDFuzzWindows : public edtest::TasEDWindows {
  protected:
    // Text typed into a field: random, at most the field's width, marked modified.
    void type(std::mt19937 &random, uint32_t window, uint32_t field) {
        auto *f = TasED_Handle<TerBM_Field>(field);
        const std::string text = randomInput(random, f->Length);
        const uint8_t attributes[7] = {f->Attribute, 0, 0, 0, 0, 0, 0};
        TerBM_WriteField(TasED_Handle<TerBM_Map>(window), f, attributes, uint16_t(text.size()),
                         reinterpret_cast<const uint8_t *>(text.data()));
        f->Modified = 1;
    }
};

} // namespace

TEST_F(TasEDFuzzWindows, TypedConditionsResponsesAndStorageStayInTheirFieldsAndTheAreaShown) {
    ASSERT_EQ(TasED_CreateWindows(&TasTA_TheTCA->Task), QMV_OK);
    TCA_Task *task = &TasTA_TheTCA->Task;
    std::mt19937 random(117);
    // The area shown is the middle of a larger buffer whose ends must stay as they were.
    std::vector<uint8_t> buffer(512, 0x5A);
    const uintptr_t from = reinterpret_cast<uintptr_t>(buffer.data()) + 128 + 3;
    const uint32_t length = 250;
    for (int round = 0; round < 2000; ++round) {
        s_->PendingMessage = 0;
        for (int i = 1; i <= 7; ++i)
            if (random() % 2 == 0) type(random, s_->ConditionWindow[0], s_->ConditionWindow[i]);
        uint32_t changed = 0;
        ASSERT_EQ(TasED_ReadConditionWindow(task, &changed), QMV_OK);
        EXPECT_LT(strnlen(s_->StopCommandText, sizeof s_->StopCommandText), sizeof s_->StopCommandText);
        EXPECT_LT(strnlen(s_->StopRespText, sizeof s_->StopRespText), sizeof s_->StopRespText);
        EXPECT_EQ(s_->StopFlags & 0x80, 0);
        ASSERT_EQ(TasED_RefreshConditionWindow(task), QMV_OK);

        type(random, s_->LineWindow[0], s_->LineWindow[5]);
        ASSERT_EQ(TasED_ReadLineWindow(&changed), QMV_OK);

        ASSERT_EQ(TasED_RefreshWSWindow(0, from, length, task), QMV_OK);
        const uint32_t *row = s_->WSRows[random() % 16];
        type(random, s_->WSWindow[0], row[2 + random() % 5]);
        if (random() % 4 == 0) type(random, s_->WSWindow[0], s_->WSWindow[2]);
        uintptr_t at = from;
        ASSERT_EQ(TasED_ReadWSWindow(task, &at, length, &changed), QMV_OK);
        for (size_t i = 0; i < buffer.size(); ++i) {
            if (i < 131 || i >= 131 + length) {
                ASSERT_EQ(buffer[i], 0x5A) << "byte " << i << " round " << round;
            }
        }
        buffer.assign(buffer.size(), 0x5A);
    }
}
