// The APPC helpers: LL record headers built and read (segment limits, headers in pieces, the kinds of data,
// malformed lengths abending A30F), the conversation state machine (moves by verb, return code and control
// indication; forbidden moves recording ATCV) and PIP lists (the flat buffer, inline or allocated, parsed
// back; refusals), in a region started from the template (task storage, abends, the symptom file).
#include "com/su/comsu_appc.h"

#include "com/dl/comdl.h"
#include "reg/dc/test/regdc_region.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class APPC : public dctest::TemplateRegion {
  protected:
    void SetUp() override {
        TemplateRegion::SetUp();
        prepareTemplate({}, {});
        ASSERT_FALSE(HasFatalFailure());
        startFromTemplate({});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(StoTA_Initialise(), QMV_OK); // task storage for the larger flat buffers
    }
    void TearDown() override {
        if (TasTA_TheTCA != nullptr && TasTA_TheTCA->Perm.StoTA.GetmainPoolHandle)
            StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
        TemplateRegion::TearDown();
    }
    static std::string abend() {
        char code[6];
        return SupER_AbToStr(code, TasTA_TheTCA->Perm.AbendInfo.LatestAbend);
    }
    static void clearAbend() { TasTA_TheTCA->Perm.AbendInfo.LatestAbend = SupER_AbendCode{}; }
    // Runs fn with the console captured.
    template <typename F> static auto quietly(F fn) {
        testing::internal::CaptureStderr();
        auto r = fn();
        testing::internal::GetCapturedStderr();
        return r;
    }
};

TEST_F(APPC, LLHeadersAreBuiltWithinTheSegmentLimits) {
    struct Row {
        std::vector<uint16_t> lengths; // data lengths of successive builds on one buffer
        std::vector<Bytes> headers;
        std::vector<uint16_t> segments;
    };
    const Row rows[] = {
        {{0}, {{0x00, 0x04, 0x12, 0xFF}}, {0}},
        {{32763}, {{0x7F, 0xFF, 0x12, 0xFF}}, {32763}},
        {{32764, 1}, {{0xFF, 0xFF, 0x12, 0xFF}, {0x00, 0x03}}, {32763, 1}},
        {{65535, 32772, 7}, {{0xFF, 0xFF, 0x12, 0xFF}, {0xFF, 0xFF}, {0x00, 0x09}}, {32763, 32765, 7}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.lengths.size());
        ComSU_LL_t ll;
        ASSERT_EQ(ComSU_LLCreate(&ll), 0u);
        for (size_t i = 0; i < r.lengths.size(); ++i) {
            uint8_t h[4] = {};
            uint16_t hl = 0, seg = 0;
            ASSERT_EQ(ComSU_LLBuild(&ll, COMSU_GDS_DATA, h, r.lengths[i], &hl, &seg), 0u);
            EXPECT_EQ(Bytes(h, h + hl), r.headers[i]) << i;
            EXPECT_EQ(seg, r.segments[i]) << i;
        }
        EXPECT_EQ(ll.HeaderSize, 4u); // each sequence ends its record
    }
}

TEST_F(APPC, LLReadsGiveTheRecordsKindAndCompleteness) {
    struct Row {
        const char *name;
        std::vector<Bytes> headers; // successive header pieces, no data with them
        uint32_t outcome;           // after the last piece
        uint16_t recvNext, maxNext;
    };
    const Row rows[] = {
        {"NullData", {{0x00, 0x04, 0x12, 0xF1}}, COMSU_LL_NO_DATA, 4, 32763},
        {"Data", {{0x00, 0x04, 0x12, 0xFF}}, COMSU_LL_DATA_COMPLETE, 4, 32763},
        {"AltData", {{0x00, 0x04, 0x12, 0xF2}}, COMSU_LL_ALTDATA_COMPLETE, 4, 32763},
        {"InPieces", {{0x00}, {0x0A, 0x12, 0xFF}}, COMSU_LL_DATA_INCOMPLETE, 0, 6},
        {"FirstOfMany", {{0xFF, 0xFF, 0x12, 0xF2}}, COMSU_LL_ALTDATA_INCOMPLETE, 0, 32763},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ComSU_LL_t ll;
        ComSU_LLCreate(&ll);
        uint32_t outcome = 0;
        for (const Bytes &piece : r.headers)
            ASSERT_EQ(ComSU_LLRead(&ll, piece.data(), uint16_t(piece.size()), 0, &outcome), 0u);
        EXPECT_EQ(outcome, r.outcome);
        EXPECT_EQ(ComSU_LLRecvLength(&ll), r.recvNext);
        EXPECT_EQ(ComSU_LLMaxDataLength(&ll), r.maxNext);
    }
    // A first segment of 32,763 bytes with a continuation: then a 2-byte header; an identifier outside the
    // table keeps the record's kind.
    ComSU_LL_t ll;
    ComSU_LLCreate(&ll);
    uint32_t outcome = 0;
    const Bytes first = {0xFF, 0xFF, 0x12, 0xF2}, next = {0x00, 0x05}, other = {0x00, 0x04, 0x99, 0x99};
    ASSERT_EQ(ComSU_LLRead(&ll, first.data(), 4, 32763, &outcome), 0u);
    EXPECT_EQ(outcome, COMSU_LL_ALTDATA_INCOMPLETE);
    EXPECT_EQ(ComSU_LLRecvLength(&ll), 2u);
    ASSERT_EQ(ComSU_LLRead(&ll, next.data(), 2, 1, &outcome), 0u);
    ASSERT_EQ(ComSU_LLDataRead(&ll, 2, &outcome), 0u);
    EXPECT_EQ(outcome, COMSU_LL_ALTDATA_COMPLETE);
    ASSERT_EQ(ComSU_LLRead(&ll, other.data(), 4, 0, &outcome), 0u);
    EXPECT_EQ(outcome, COMSU_LL_ALTDATA_COMPLETE);
}

TEST_F(APPC, LLMisuseAndMalformedLengthsAbendA30F) {
    struct Row {
        const char *name;
        Bytes header;
        uint16_t data;
        bool dataReadFirst;
        uint16_t due; // data the buffer owes after the failed check
    };
    const Row rows[] = {
        {"DataReadOnABoundary", {}, 1, true, 0},
        {"LengthBelowItsHeader", {0x00, 0x01, 0x12, 0xFF}, 0, false, 0},
        {"TooMuchData", {0x00, 0x06, 0x12, 0xFF}, 3, false, 2},
        {"DataBeforeTheHeader", {0x00}, 1, false, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        clearAbend();
        ComSU_LL_t ll;
        ComSU_LLCreate(&ll);
        uint32_t outcome = 0;
        const uint32_t rc = quietly([&] {
            return r.dataReadFirst
                       ? ComSU_LLDataRead(&ll, r.data, &outcome)
                       : ComSU_LLRead(&ll, r.header.data(), uint16_t(r.header.size()), r.data, &outcome);
        });
        EXPECT_EQ(rc, QMV_ABEND);
        EXPECT_EQ(abend(), "A30F");
        EXPECT_EQ(ll.NextDataSize, r.due); // a length below its header takes no segment (no wrap)
    }
}

TEST_F(APPC, TheStateMachineMovesByVerbReturnCodeAndControlIndication) {
    ComSU_SM_t sm;
    ComSU_SMCreate(&sm);
    EXPECT_EQ(ComSU_SMGetState(&sm), COMSU_SM_RESET);
    EXPECT_EQ(ComSU_SMSetState(&sm, COMSU_VERB_ALLOCATE, 0), COMSU_SM_SEND);
    // A receive while sending turns the conversation first.
    EXPECT_EQ(ComSU_SMSetRecvState(&sm, COMSU_VERB_RECEIVE, 5, 0), COMSU_SM_RECEIVE);
    EXPECT_EQ(ComSU_SMSetState(&sm, COMSU_VERB_SEND_DATA, COMDL_UNSUCCESSFUL), COMSU_SM_RECEIVE);
    // Forbidden: ATCV and 0; a move from 0 is looked up as from RESET and logged again.
    clearAbend();
    EXPECT_EQ(quietly([&] { return ComSU_SMSetState(&sm, COMSU_VERB_SEND_DATA, 0); }), 0u);
    EXPECT_EQ(abend(), "ATCV");
    clearAbend();
    EXPECT_EQ(quietly([&] { return ComSU_SMSetState(&sm, COMSU_VERB_ALLOCATE, 0); }), COMSU_SM_SEND);
    EXPECT_EQ(abend(), "ATCV");
    clearAbend();
    const std::string none = abend();
    // Control indications; 10-12 leave the turned state.
    struct Row {
        uint32_t wcr, rc, state;
    };
    const Row rows[] = {{6, 0, COMSU_SM_SEND},
                        {7, 0, COMSU_SM_CONFRECEIVE},
                        {8, 0, COMSU_SM_CONFSEND},
                        {9, 0, COMSU_SM_CONFFREE},
                        {13, 0, COMSU_SM_FREE},
                        {10, 0, COMSU_SM_RECEIVE},
                        {5, COMDL_DEALLOCATED_NORMAL, COMSU_SM_FREE}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.wcr);
        sm = COMSU_SM_RECEIVE;
        EXPECT_EQ(ComSU_SMSetRecvState(&sm, COMSU_VERB_RECEIVE, r.wcr, r.rc), r.state);
    }
    EXPECT_EQ(abend(), none);
    // Only a freed conversation may be deallocated locally.
    for (uint32_t s : {COMSU_SM_RESET, COMSU_SM_SEND, COMSU_SM_RECEIVE, COMSU_SM_FREE}) {
        sm = s;
        EXPECT_EQ(ComSU_SMCheckState(&sm, COMSU_VERB_DEALLOCATE_LOCAL),
                  s == COMSU_SM_FREE ? 0u : COMSU_SM_EVERB);
    }
    sm = COMSU_SM_FREE;
    EXPECT_EQ(ComSU_SMSetState(&sm, COMSU_VERB_DEALLOCATE_LOCAL, 0), COMSU_SM_RESET);
    EXPECT_EQ(ComSU_SMConvertState(0x1234), 0u);
    EXPECT_EQ(ComSU_SMConvertState(COMSU_SM_FREE), 8u);
}

TEST_F(APPC, PIPListsAsItemsAndAsTheFlatBufferOfTheAttach) {
    uint8_t a[10], c[20];
    std::memset(a, 'a', sizeof a);
    std::memset(c, 'c', sizeof c);
    const ComSU_PIPItem items[3] = {{10, a}, {0, nullptr}, {20, c}};
    ComSU_PIPList_t list;
    ComSU_PIPInit(&list);
    ASSERT_EQ(ComSU_PIPCreateFromArray(&list, 3, items), 0u);
    EXPECT_EQ(list.Buffer, list.InlineBuffer);
    Bytes flat = {0x00, 0x2E, 0x12, 0xF5, 0x00, 0x0E, 0x12, 0xE2};
    flat.insert(flat.end(), a, a + 10);
    flat.insert(flat.end(), {0x00, 0x04, 0x12, 0xE2, 0x00, 0x18, 0x12, 0xE2});
    flat.insert(flat.end(), c, c + 20);
    EXPECT_EQ(Bytes(list.Buffer, list.Buffer + ComSU_PIPBufferLen(&list)), flat);
    ComSU_PIPClear(&list);

    // Parsed back: three items pointing into the list's own copy.
    ASSERT_EQ(ComSU_PIPCreateFromBuffer(&list, uint16_t(flat.size()), flat.data()), 0u);
    ASSERT_EQ(ComSU_PIPCount(&list), 3u);
    EXPECT_EQ(list.Items[0].Length, 10);
    EXPECT_EQ(list.Items[1].Length, 0);
    EXPECT_EQ(list.Items[2].Length, 20);
    EXPECT_EQ(std::memcmp(list.Items[2].Data, c, 20), 0);
    EXPECT_TRUE(list.Items[2].Data > list.Buffer && list.Items[2].Data < list.Buffer + 46);
    // An address that is neither the list nor its buffer changes nothing.
    ComSU_PIPFree(&list, a);
    EXPECT_EQ(ComSU_PIPCount(&list), 3u);
    ComSU_PIPFree(&list, list.Items);
    EXPECT_EQ(ComSU_PIPCount(&list), 0u);

    // 100 bytes stay inline, 101 are allocated; 16 items are taken, 17 refused.
    uint8_t big[200] = {};
    for (uint32_t length : {92u, 93u}) {
        const ComSU_PIPItem one[1] = {{int16_t(length), big}};
        ASSERT_EQ(ComSU_PIPCreateFromArray(&list, 1, one), 0u);
        EXPECT_EQ(ComSU_PIPBufferLen(&list), length + 8);
        EXPECT_EQ(list.Buffer == list.InlineBuffer, length + 8 <= 100) << length;
        ComSU_PIPClear(&list);
    }
    std::vector<ComSU_PIPItem> many(17, ComSU_PIPItem{1, big});
    EXPECT_EQ(ComSU_PIPCreateFromArray(&list, 17, many.data()), COMSU_PIP_ETOOMANY);
    ASSERT_EQ(ComSU_PIPCreateFromArray(&list, 16, many.data()), 0u);
    ComSU_PIPClear(&list);

    // Received bytes whose lengths do not add up leave the list empty.
    struct Bad {
        const char *name;
        Bytes bytes;
        uint32_t rc;
    };
    Bytes outer50 = flat;
    outer50[1] = 50;
    Bytes itemPastEnd = {0x00, 0x08, 0x12, 0xF5, 0x00, 0x09, 0x12, 0xE2};
    Bytes shortItem = {0x00, 0x06, 0x12, 0xF5, 0x00, 0x04};
    const Bad bad[] = {{"OuterLengthWrong", outer50, COMSU_PIP_EBADLENGTH},
                       {"ItemPastTheEnd", itemPastEnd, COMSU_PIP_EBADLENGTH},
                       {"ItemHeaderCut", shortItem, COMSU_PIP_EBADLENGTH},
                       {"ThreeBytes", {0x00, 0x03, 0x12}, COMSU_PIP_EBADLENGTH}};
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(quietly([&] {
                      return ComSU_PIPCreateFromBuffer(&list, uint16_t(b.bytes.size()), b.bytes.data());
                  }),
                  b.rc);
        EXPECT_EQ(ComSU_PIPCount(&list), 0u);
        EXPECT_EQ(list.Buffer, list.InlineBuffer);
    }
}

// Received PIP bytes, mutated: every parse either gives items that lie inside the list's own copy, their
// lengths adding up to the bytes received, or a refusal that leaves the list empty.
TEST_F(APPC, FuzzedPIPBytesAreParsedOrRefusedWithinTheirLength) {
    const std::string seed = {
        0x00, 0x2E,       0x12, char(0xF5), 0x00, 0x0E, 0x12, char(0xE2), 'a',  'a',        'a',  'a',
        'a',  'a',        'a',  'a',        'a',  'a',  0x00, 0x04,       0x12, char(0xE2), 0x00, 0x18,
        0x12, char(0xE2), 'c',  'c',        'c',  'c',  'c',  'c',        'c',  'c',        'c',  'c',
        'c',  'c',        'c',  'c',        'c',  'c',  'c',  'c',        'c',  'c'};
    std::mt19937 random(20261230);
    ComSU_PIPList_t list;
    ComSU_PIPInit(&list);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3000; ++i) {
        const std::string in = kovatest::mutate(seed, random);
        const uint32_t rc = ComSU_PIPCreateFromBuffer(&list, uint16_t(in.size()),
                                                      reinterpret_cast<const uint8_t *>(in.data()));
        if (rc == 0) {
            uint32_t sum = 4;
            for (uint32_t n = 0; n < list.Count; ++n) {
                const ComSU_PIPItem &e = list.Items[n];
                ASSERT_GE(e.Data, list.Buffer);
                ASSERT_LE(e.Data + e.Length, list.Buffer + in.size());
                sum += uint32_t(e.Length) + 4;
            }
            ASSERT_EQ(in.empty() ? 0u : sum, in.empty() ? 0u : uint32_t(in.size()));
        } else {
            ASSERT_EQ(list.Count, 0u);
        }
        ComSU_PIPClear(&list);
    }
    testing::internal::GetCapturedStderr();
}

} // namespace
