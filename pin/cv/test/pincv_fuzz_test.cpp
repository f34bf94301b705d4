// Template files are the user's to write: damaged images, each in a heap buffer of exactly its size (the
// sanitizer run sees a byte read past it), are refused or relocated with every pointer inside the image;
// and damaged files go through the whole loader of a region, which leaves nothing allocated for those it
// refuses.
#include "pin/cv/test/pincv_region.h"

#include "test/support/fuzzmutate.h"

#include <cstring>
#include <random>

namespace pincv_fuzz_test {

using namespace pincvtest;

constexpr uint32_t LOAD = 0x40000000u;

// The seeds: the exit test's template, and one with a key, a character and a byte selection.
std::vector<Bytes> seeds() {
    pincvtool::Table wide;
    wide.type = PINCV_FD;
    wide.name = "ACCTS";
    wide.local = "Xelm-037";
    wide.remote = "Xelm-850";
    wide.user = 1;
    pincvtool::Select key, chars, bytes;
    key.kind = PINCV_SELECT_KEY;
    key.fields = {{PINCV_FIELD_CHARACTER, 0, 6}};
    chars.kind = PINCV_SELECT_CHARACTERS;
    chars.offset = 2;
    chars.length = 3;
    chars.value = "ABC";
    chars.fields = {{PINCV_FIELD_HALFWORD, 0, 2}, {PINCV_FIELD_PURE_DBCS, 4, 10}};
    bytes.kind = PINCV_SELECT_BYTES;
    bytes.length = 2;
    bytes.value = "\x01\x02";
    bytes.fields = {{PINCV_FIELD_FULLWORD, 4, 4}};
    wide.selects = {key, chars, bytes};
    return {pincvtool::build(prog2()), pincvtool::build(wide)};
}

bool within(uint32_t word, uint32_t size, uint32_t need) {
    return word - LOAD <= size && need <= size - (word - LOAD);
}

// Every pointer of a relocated image leads inside it with room for its structure.
void expectInside(const uint8_t *image, uint32_t size, uint32_t root) {
    auto get = [&](uint32_t at) {
        uint32_t v;
        std::memcpy(&v, image + at, 4);
        return v;
    };
    ASSERT_LE(root + sizeof(KOVA_FSCV_ConvInitial), size);
    for (uint32_t link : {root + 12, root + 16}) {
        if (get(link) != 0) {
            EXPECT_TRUE(within(get(link), size, 1));
        }
    }
    uint32_t visits = 0;
    for (uint32_t s = get(root + 20); s != 0; s = get(s - LOAD + 8)) {
        ASSERT_TRUE(within(s, size, sizeof(KOVA_FSCV_ConvSelect)));
        ASSERT_LT(++visits, size);
        for (uint32_t f = get(s - LOAD + 24); f != 0; f = get(f - LOAD + 8)) {
            ASSERT_TRUE(within(f, size, sizeof(KOVA_FSCV_ConvField)));
            ASSERT_LT(++visits, size);
        }
    }
}

TEST(PinCVFuzz, DamagedImagesAreRefusedOrRelocatedInsideThemselves) {
    std::mt19937 random(20261230);
    uint32_t relocated = 0;
    testing::internal::CaptureStderr(); // the refusals' messages
    for (const Bytes &seed : seeds()) {
        const std::string text(seed.begin(), seed.end());
        for (int round = 0; round < 3000; ++round) {
            const std::string damaged = kovatest::mutate(text, random, true);
            if (damaged.size() < sizeof(PinCV_FileHeader)) continue;
            PinCV_FileHeader h;
            std::memcpy(&h, damaged.data(), sizeof h);
            const uint32_t size = uint32_t(damaged.size() - sizeof h);
            std::vector<uint8_t> image(damaged.begin() + sizeof h, damaged.end());
            image.shrink_to_fit();
            uint32_t root = 0;
            if (PinCV_RelocateImage(image.data(), size, h.ImageBase, h.Root, LOAD, "fuzz", &root) == 0)
                continue;
            ++relocated;
            expectInside(image.data(), size, root);
            if (HasFatalFailure()) break;
        }
    }
    testing::internal::GetCapturedStderr();
    EXPECT_GT(relocated, 0u) << "some damaged images are still good ones";
}

class PinCVFuzzRegion : public CVRegion {};

TEST_F(PinCVFuzzRegion, DamagedFilesAreLoadedWholeOrLeaveNothingBehind) {
    std::mt19937 random(1230);
    const Bytes seed = pincvtool::build(prog2());
    const std::string text(seed.begin(), seed.end());
    const uint32_t before = sharedInUse();
    testing::internal::CaptureStderr();
    for (int round = 0; round < 300; ++round) {
        const std::string damaged = kovatest::mutate(text, random, true);
        writeTemplate("PD", "PROG2", Bytes(damaged.begin(), damaged.end()));
        void *t = nullptr;
        const uint32_t rc = PinCV_GetTemplate("PROG2", PINCV_PD, &t);
        if (rc != QMV_OK) {
            EXPECT_EQ(rc, PINCV_ELOAD);
            EXPECT_EQ(sharedInUse(), before);
            continue;
        }
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(PinCV_ProcessDelete("PROG2", entryOf(PINCV_PD, "PROG2"), PINCV_PD), QMV_OK);
        EXPECT_EQ(sharedInUse(), before);
    }
    testing::internal::GetCapturedStderr();
}

} // namespace pincv_fuzz_test
