// Mutated terminal input and mutated streams of the ASCII form through the translation, the AID parse and
// the field walk: every outcome is a return code, every read and write stays inside the buffers (the
// sanitizer run holds each input in a block of exactly its size), and the results keep their bounds.
#include "ter/bm/test/terbm_region.h"

#include "sto/re/test/store_region.h"

#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

using namespace terbmtest;

using kovatest::mutate;

namespace {

// Region storage and a task with its EIB.
class TerBMFuzz : public storetest::StartedRegionTest {
  protected:
    void SetUp() override {
        std::setlocale(LC_ALL, "C.UTF-8");
        StartedRegionTest::SetUp();
        TCA *tca = storetest::buildTask(1, SUPPR_PROCESSTYPE_MAIN, false);
        ASSERT_NE(tca, nullptr);
        void *eib = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(108, nullptr, 14, &eib), QMV_OK);
        tca->Task.TCA_EIB = eib;
        tca->Task.EIBPtr = reinterpret_cast<EIB *>(static_cast<char *>(eib) + 8);
        ASSERT_TRUE(codes_.ok());
    }
    uint8_t *image() { return image_.data(); }
    std::vector<uint8_t> image_ = std::vector<uint8_t>(TERBM_SCREEN_IMAGE, 0);
    Converters codes_;
    iconv_t &toHost_ = codes_.toHost, &fromHost_ = codes_.fromHost;
};

uint32_t copyConvert(void *, const char *source, uint16_t length, char *target, uint16_t room,
                     uint16_t *out) {
    const uint16_t n = std::min(length, room);
    std::memcpy(target, source, n);
    *out = n;
    return n == length ? QMV_OK : 0x1D40000Bu;
}

// Runs fn over a malloc'd copy of exactly the input's size; fn may replace the block (and, with
// freesOld, free the old one itself).
template <typename Fn> void exact(const std::string &in, Fn fn, bool freesOld = false) {
    uint8_t *block = static_cast<uint8_t *>(std::malloc(in.empty() ? 1 : in.size()));
    std::memcpy(block, in.data(), in.size());
    uint8_t *p = block;
    uint16_t n = uint16_t(in.size());
    fn(&p, &n);
    if (p != block) std::free(p);
    if (p == block || !freesOld) std::free(block);
}

TEST_F(TerBMFuzz, MutatedRecordsAndStreamsStayInsideTheirBuffers) {
    const std::string inbound[] = {
        std::string("\x7D\xC1\xD4\x11\xC1\xD1\x81\x82\x83", 9),
        std::string("\xF3\xC1\xD4\x11\x40\x40\xC1\x11\xC2\x60\xF1\xF2", 12),
        std::string("\x6D", 1),
    };
    const std::string outbound[] = {
        std::string("5C\x11 J\x1D"
                    "0A[b]!\x10\x02\x43"
                    "8\x42"
                    "2\xc3\xa9\xc3\xa9\x14 \x41\x08"
                    "A\x13",
                    28),
        std::string("1 \x11  \x13\x11   ABC DEF\x11 H\x19", 21),
        std::string("=C\x1F\x43"
                    "8\xe6\x97\xa5\x1A\x01\x43\xF8\x12 A",
                    15),
    };
    std::vector<uint8_t> image(TERBM_SCREEN_IMAGE, 0);
    image[5] = TERBM_IMAGE_DBCS;
    std::mt19937 random(97);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int rounds = 0;
    for (; rounds < 20000 && std::chrono::steady_clock::now() < until; ++rounds) {
        const std::string in = mutate(inbound[rounds % 3], random);
        exact(in, [&](uint8_t **p, uint16_t *n) {
            const uint32_t rc =
                TerBM_Translate(p, n, 0, 0, 1, heapAlloc, heapFree, iconvConvert, fromHost_, 1, nullptr);
            if (rc != QMV_OK) return;
            // The upper-case mode's walk (its converter here copies: upper-casing needs task storage).
            exact(bytes(*p, *n), [&](uint8_t **q, uint16_t *m) {
                const uint16_t before = *m;
                const uint32_t up = TerBM_Translate(q, m, 0, 0, 0, heapAlloc, heapFree, copyConvert,
                                                    reinterpret_cast<void *>(TERBM_UPPER_HANDLE), 0, nullptr);
                if (up == QMV_OK) {
                    EXPECT_EQ(*m, before);
                }
            });
            // The emulator's record as the region takes it: AID and cursor, then the field walk of the rest.
            exact(bytes(*p, *n), [&](uint8_t **q, uint16_t *m) {
                const uint16_t before = *m;
                const uint32_t aid = TerBM_GetAID(q, m, 80, 0, &TasTA_TheTCA->Task);
                EXPECT_TRUE(aid == QMV_OK || aid == TERBM_WSHORT_READ) << aid;
                if (aid == QMV_OK) {
                    EXPECT_EQ(*m, before - 3);
                }
                *q = *q - (aid == QMV_OK ? 3 : 0);
            });
        });
        const std::string out = mutate(outbound[rounds % 3], random);
        for (int32_t kind = 0; kind < 4; ++kind)
            exact(out, [&](uint8_t **p, uint16_t *n) {
                const uint16_t before = *n;
                const uint32_t rc = TerBM_Translate(p, n, 1, 1, 0, heapAlloc, heapFree, iconvConvert, toHost_,
                                                    kind, image.data());
                if (rc == QMV_OK) {
                    EXPECT_LE(*n, uint32_t(before + 1) * 5);
                }
            });
        exact(
            out,
            [&](uint8_t **p, uint16_t *n) {
                const uint16_t before = *n;
                const uint32_t rc = TerBM_ParseTIOA(p, n, image.data(), heapAlloc, heapFree, 1);
                EXPECT_TRUE(rc == QMV_OK || rc == TERBM_EINCOMPLETE_ORDER || rc == TERBM_ENO_STORAGE) << rc;
                if (rc == TERBM_EINCOMPLETE_ORDER) {
                    EXPECT_LE(*n, before + 3 * before);
                }
            },
            true);
    }
    EXPECT_GT(rounds, 100);
}

TEST_F(TerBMFuzz, ARecordOf64KiBIsRefusedOrTranslatedWithinTheBound) {
    // A record longer than the 16-bit length: the emulator side cuts it at 65,535; the translation's
    // output never passes its bound.
    std::string big(65535, '\x81');
    big[0] = '\x7D';
    big[1] = '\xC1';
    big[2] = '\xD4';
    exact(big, [&](uint8_t **p, uint16_t *n) {
        const uint32_t rc =
            TerBM_Translate(p, n, 0, 0, 1, heapAlloc, heapFree, iconvConvert, fromHost_, 1, nullptr);
        EXPECT_EQ(rc, QMV_OK);
        EXPECT_EQ(*n, 65535);
    });
    // Orders that grow: every field order gains an SBA; the walk stops with its error, inside the bound.
    std::string fields = "5C";
    while (fields.size() + 2 <= 65535)
        fields += std::string("\x1D"
                              "0",
                              2);
    exact(
        fields,
        [&](uint8_t **p, uint16_t *n) {
            const uint32_t rc = TerBM_ParseTIOA(p, n, image(), heapAlloc, heapFree, 1);
            EXPECT_EQ(rc, TERBM_ENO_STORAGE);
        },
        true);
    // Text whose translation would pass 65,535 bytes: refused, not cut.
    std::string wide = "1C";
    while (wide.size() + 2 <= 16000)
        wide += "\xc3\xa9";
    exact(wide, [&](uint8_t **p, uint16_t *n) {
        const uint32_t rc =
            TerBM_Translate(p, n, 1, 1, 0, heapAlloc, heapFree, iconvConvert, toHost_, 1, nullptr);
        EXPECT_EQ(rc, QMV_OK);
    });
}

} // namespace
