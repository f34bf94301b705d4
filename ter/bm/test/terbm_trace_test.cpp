// Screen mapping's data trace of streams: written only at the component's finest level, with the text of
// non-display fields (an outbound stream) or all text (an inbound one) masked, so that a password typed
// into a dark field never reaches a trace.
#include "inf/tr/test/inftr_fixture.h"
#include "ter/bm/test/terbm_region.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace terbm_trace_test {

using namespace terbmtest;

// The data of the component's event records written since from, as text.
std::vector<std::pair<uint32_t, std::string>> eventsSince(uint32_t from, uint16_t component) {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (const auto &[event, data] : tracetest::eventsSince(from, component))
        out.emplace_back(event, std::string(data.begin(), data.end()));
    return out;
}

class StreamTrace : public TerminalTest {
  protected:
    void SetUp() override {
        TerminalTest::SetUp();
        if (HasFatalFailure()) return;
        if (InfTR_TracePtr == nullptr) tracetest::startTrace();
        ASSERT_NE(InfTR_CachePtr, nullptr);
        m_ = InfTR_TracePtr;
        flags_[0] = m_->TraceFlagMaster, flags_[1] = m_->TraceFlagSystem, flags_[2] = m_->TraceFlagBuffer;
        m_->TraceFlagMaster = m_->TraceFlagSystem = m_->TraceFlagBuffer = 1;
    }
    void TearDown() override {
        if (m_ != nullptr) {
            level() = 0;
            m_->TraceFlagMaster = flags_[0], m_->TraceFlagSystem = flags_[1], m_->TraceFlagBuffer = flags_[2];
            InfTR_SelectionChanged(m_);
        }
        TerminalTest::TearDown();
    }
    int8_t &level() {
        int8_t *table = m_->Selector == 1 ? m_->LevelTable1 : m_->LevelTable2;
        return table[62u * INFTR_PROCESS_TYPES + InfTR_CachePtr->ProcessTypeIndex];
    }
    void setLevel(int8_t l) {
        level() = l;
        InfTR_SelectionChanged(m_);
    }
    InfTR_MasterTraceArea *m_ = nullptr;
    uint32_t flags_[3] = {};
};

TEST_F(StreamTrace, StreamsAreTracedAtTheFinestLevelOnlyAndHiddenTextIsMasked) {
    // A sign-on screen: a visible label and a dark (non-display) field holding the password.
    const std::string dark(1, char(TerBM_BinaryToGraphic[0x0C]));
    const std::string out = std::string("5C\x11 J\x1D") + "-USER\x11 Z\x1D" + dark + "SECRET1";
    const std::string in =
        std::string("\x7D\xC1\xD4\x11\xC1\xD1", 6) + "\xE2\xC5\xC3\xD9\xC5\xE3"; // "SECRET"
    InfTR_RingBuffer &ring = InfTR_CachePtr->Ring;
    setLevel(3); // events, but not the streams
    uint32_t from = ring.WriteOffset;
    EXPECT_NE(toEBCDIC(out).substr(0, 3), "rc ");
    TerBM_Release("T001", entry_);
    ASSERT_EQ(TerBM_Init("T001", entry_), QMV_OK);
    tioa_ = static_cast<TerBM_TIOA *>(entry_->TIOA.get());
    tioa_->Owner = 7;
    auto events = eventsSince(from, 62);
    std::vector<uint32_t> ids;
    for (const auto &e : events)
        ids.push_back(e.first);
    EXPECT_EQ(ids, (std::vector<uint32_t>{2, 1})) << "release and install, no stream";
    EXPECT_NE(events.at(0).second.find("T001"), std::string::npos);

    setLevel(5);
    from = ring.WriteOffset;
    EXPECT_NE(toEBCDIC(out).substr(0, 3), "rc ");
    EXPECT_NE(fromEBCDIC(in).substr(0, 3), "rc ");
    events = eventsSince(from, 62);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].first, 24u);
    EXPECT_NE(events[0].second.find("-USER"), std::string::npos) << "visible text stays";
    for (const auto &e : events) {
        EXPECT_EQ(e.second.find("SECRET"), std::string::npos) << e.first;
        EXPECT_EQ(e.second.find("\xE2\xC5\xC3\xD9\xC5\xE3"), std::string::npos) << e.first;
    }
    EXPECT_NE(events[0].second.find("*******"), std::string::npos);
}

// A stream the translation refuses leaves a symptom record saying why; the task goes on.
class TranslationSymptoms : public TerminalTest {};

TEST_F(TranslationSymptoms, ARefusedStreamLeavesASymptomRecord) {
    const std::string cut = std::string("5C\x11 ", 4); // SBA without its second address byte
    EXPECT_EQ(toEBCDIC(cut), "rc " + std::to_string(TERBM_EINCOMPLETE_ORDER));
    const std::string symptoms = kovatest::readSymptoms(region_.regionDir());
    EXPECT_NE(symptoms.find("Supplied data ends with incomplete 3270 order: in-size 4"), std::string::npos)
        << symptoms;
}

} // namespace terbm_trace_test
