// The trace of the test process: a master area in process memory and this process's trace area, started once
// for the whole test program, and a fixture that sets the flags and levels each test needs and reads back the
// records that reached the ring. Tests use component 99, which no traced code of the library uses.
#pragma once

#include "inf/tr/inftr.h"
#include "inf/tr/src/inftr_int.h"
#include "platform/dce/dce.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_exc.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tracetest {

constexpr uint16_t kComponent = 99;
constexpr uint32_t kProcessType = 1; // an application server
constexpr uint32_t kRingSize = 1u << 16;

inline InfTR_MasterTraceArea &master() {
    static InfTR_MasterTraceArea area = [] {
        InfTR_MasterTraceArea a = {};
        std::memcpy(a.Tag, "QMV49MST", 8);
        a.TraceMaxSizeBuffer = kRingSize;
        a.Selector = 1;
        return a;
    }();
    return area;
}

inline void startTrace() {
    static const int32_t started =
        InfTR_StartProcessTrace(&master(), "/opt/kova/bin/inftrtest", "TRTEST", 7, kProcessType);
    ASSERT_EQ(started, 0);
}

// Sets the level of a component in this process's column of the active table.
inline void setLevel(uint16_t component, int8_t level, uint32_t type = kProcessType) {
    InfTR_MasterTraceArea &m = master();
    (m.Selector == 1 ? m.LevelTable1 : m.LevelTable2)[component * INFTR_PROCESS_TYPES + type] = level;
    InfTR_SelectionChanged(&m);
}

// A copy of one record from the ring.
struct Record {
    InfTR_TraceHeader header;
    std::vector<uint8_t> data;
    std::vector<uint8_t> bytes; // header and data as they lie in the ring
};

// The records in the ring from offset from up to the write offset (the tests never wrap the ring this way).
inline std::vector<Record> ringRecords(uint32_t from = 0) {
    InfTR_RingBuffer &ring = InfTR_CachePtr->Ring;
    const uint8_t *bytes = InfTR_RingBytes(&ring);
    std::vector<Record> records;
    for (uint32_t at = from; at + INFTR_HEADER_SIZE <= ring.WriteOffset;) {
        Record r;
        std::memcpy(&r.header, bytes + at, INFTR_HEADER_SIZE);
        const uint32_t n = INFTR_HEADER_SIZE + r.header.DataLength;
        if (at + n > ring.WriteOffset) break;
        r.bytes.assign(bytes + at, bytes + at + n);
        r.data.assign(bytes + at + INFTR_HEADER_SIZE, bytes + at + n);
        records.push_back(std::move(r));
        at += n;
    }
    return records;
}

// The event records of component in the ring from offset from on: each one's event number and the data
// after it.
inline std::vector<std::pair<uint32_t, std::vector<uint8_t>>> eventsSince(uint32_t from, uint16_t component) {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> events;
    for (const Record &r : ringRecords(from)) {
        if (r.header.Class != INFTR_CLASS_EVENT || r.header.Component != component || r.data.size() < 4)
            continue;
        uint32_t event = 0;
        std::memcpy(&event, r.data.data(), 4);
        events.emplace_back(event, std::vector<uint8_t>(r.data.begin() + 4, r.data.end()));
    }
    return events;
}

inline void resetRing() {
    InfTR_RingBuffer &ring = InfTR_CachePtr->Ring;
    std::memset(InfTR_RingBytes(&ring), 0, ring.Size);
    ring.WriteOffset = 0;
    ring.SpaceToEnd = ring.Size;
}

// The calling thread's record as a fresh thread has it: nesting depth 0, and file sequence 0 (a file write
// leaves its number in the record, and the ring copies the header as it is).
inline void resetThreadRecord() {
    if (InfTR_Record *r = inftr::threadRecord()) {
        r->TraceHeader.Depth = 0;
        r->TraceHeader.Sequence = 0;
    }
}

using kovatest::abends;

inline std::string text(const std::vector<uint8_t> &data, size_t at, size_t length) {
    return std::string(reinterpret_cast<const char *>(data.data()) + at, length);
}

inline uint32_t word(const std::vector<uint8_t> &data, size_t at) {
    uint32_t v;
    std::memcpy(&v, data.data() + at, 4);
    return v;
}

inline uint16_t half(const std::vector<uint8_t> &data, size_t at) {
    uint16_t v;
    std::memcpy(&v, data.data() + at, 2);
    return v;
}

// Whether the standard error text shows that message id was logged.
inline bool logged(const std::string &err, uint32_t id) {
    char name[SUPER_MSG_NAME_SIZE + 1];
    return err.find(SupER_MessageName(id, name)) != std::string::npos;
}

// Trace on and sent to the ring, every level 0, an empty ring, depth 0; trace switched off again afterwards
// so that code outside the tests' own component never traces.
class TraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        startTrace();
        InfTR_MasterTraceArea &m = master();
        std::memset(m.LevelTable1, 0, sizeof m.LevelTable1);
        std::memset(m.LevelTable2, 0, sizeof m.LevelTable2);
        m.Selector = 1;
        m.TraceFlagMaster = m.TraceFlagSystem = m.TraceFlagBuffer = 1;
        m.TraceFlagAux = m.TraceFlagUser = 0;
        InfTR_CachePtr->UserTraceFlag = 0;
        InfTR_CachePtr->ProcessTypeIndex = kProcessType;
        std::memcpy(InfTR_CachePtr->TranId, "    ", 4);
        inftr::useLevels(&m, kProcessType); // the hooks read this trace's levels, whatever ran before
        resetThreadRecord();
        resetRing();
    }
    void TearDown() override {
        InfTR_MasterTraceArea &m = master();
        m.TraceFlagMaster = m.TraceFlagSystem = m.TraceFlagBuffer = m.TraceFlagAux = m.TraceFlagUser = 0;
        InfTR_SelectionChanged(&m);
    }
};

} // namespace tracetest
