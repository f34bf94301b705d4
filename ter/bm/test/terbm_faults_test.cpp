// A terminal's input with each storage allocation failing in turn: the record taken into the terminal area
// (its AID parse, upper-casing and the area's buffer) and the task's read of it abend the task or succeed
// with the input in place; afterwards the area is whole, and no storage or region mutex is left held.
#include "ter/bm/test/terbm_region.h"

#include "sto/ta/test/stota_faultrun.h"

#include "test/support/kovatest.h"

#include <string>
#include <vector>

using namespace terbmtest;

namespace {

class TerBMFaults : public TerminalTest {
  protected:
    static faultrun::Answer answer(const std::function<uint32_t()> &body) {
        uint32_t rc = 0;
        if (kovatest::abends([&] { rc = body(); })) return {1, 0};
        return {0, rc};
    }
    // A terminal area as a new terminal's: no buffer yet.
    void emptyArea() {
        if (void *buffer = tioa_->Data.get()) StoRE_TaskSHFree(buffer);
        tioa_->Data = nullptr;
        tioa_->AllocatedLength = 0;
        tioa_->DataLength = 0;
        tioa_->State = TERBM_STATE_INPUT;
    }
    uint32_t write(const std::string &record) {
        return TerBM_Write(nullptr, record.data(), uint16_t(record.size()));
    }
    void *read_ = nullptr;
    uint16_t readLength_ = 0;
};

TEST_F(TerBMFaults, InboundRecordsAbendOrArriveWholeOnEachFailedAllocationAndKeepNothing) {
    // ENTER at row 2 column 5, then a field of lower-case text behind its address.
    const std::string record("'AM\x11"
                             "AJabc def",
                             13);
    const std::string parsed("\x11"
                             "AJ",
                             3);
    const auto none = [](uint32_t) {};
    const auto inArea = [this](const std::string &text) {
        return tioa_->State == TERBM_STATE_INPUT && data(tioa_) == text && eib().EIBAID == '\'' &&
               eib().EIBCPOSN == 84;
    };
    const std::vector<faultrun::Command> cases = {
        {"a record into a new terminal's area", none,
         [&](uint32_t) { return answer([&] { return write(record); }); },
         [&](uint32_t) { return inArea(parsed + "abc def"); }},
        {"a record upper-cased into a new terminal's area", [this](uint32_t) { entry_->UCTranFlag = 1; },
         [&](uint32_t) { return answer([&] { return write(record); }); },
         [&](uint32_t) { return inArea(parsed + "ABC DEF"); }},
        {"a record longer than the area holds", [&](uint32_t) { ASSERT_EQ(write(record), QMV_OK); },
         [&](uint32_t) { return answer([&] { return write(record + std::string(300, 'x')); }); },
         [&](uint32_t) { return inArea(parsed + "abc def" + std::string(300, 'x')); }},
        {"the task's read of its input", [&](uint32_t) { ASSERT_EQ(write(record), QMV_OK); },
         [this](uint32_t) {
             return answer([this] { return TerBM_Read(nullptr, &read_, &readLength_, TERBM_STATE_INPUT); });
         },
         [&](uint32_t) {
             return read_ != nullptr &&
                    bytes(static_cast<uint8_t *>(read_), readLength_) == parsed + "abc def";
         }},
    };
    // The end of a run: the task gives back what it read, and the terminal is a new one again.
    const auto end = [this] {
        if (read_ != nullptr) {
            EXPECT_EQ(StoTA_Deallocate(read_), QMV_OK);
        }
        read_ = nullptr;
        readLength_ = 0;
        entry_->UCTranFlag = 0;
        emptyArea();
    };
    const auto check = [this](const std::string &at) {
        EXPECT_EQ(TerBM_Introspect(0), 0u) << at;
        EXPECT_EQ(tioa_->Owner, 7u) << at;
    };
    end();
    faultrun::eachCommand(cases, {end, check});
}

} // namespace
