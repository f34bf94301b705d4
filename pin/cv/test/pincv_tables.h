// The tests' templates: the exit test's PROG2 table, and a template placed as a loaded one lies, relocated
// into region storage, for tests that convert without loading a file.
#pragma once

#include "pin/cv/pincv.h"
#include "pin/cv/tool/cnvwrite.h"
#include "sto/re/store.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pincvtest {

// The exit test's template of PROG2: one unconditional selection, a character field at 0 of length 8 and a
// fullword at 8; local code page 037 and remote 850 unless given.
inline pincvtool::Table prog2(const char *local = "037", const char *remote = "850") {
    pincvtool::Table t;
    t.type = PINCV_PD;
    t.name = "PROG2";
    t.local = local;
    t.remote = remote;
    pincvtool::Select s;
    s.fields = {{PINCV_FIELD_CHARACTER, 0, 8}, {PINCV_FIELD_FULLWORD, 8, 4}};
    t.selects = {s};
    return t;
}

// The file of t with four selections, its own first one three times and then the key, the third with a
// wrong signature: the loader reaches it only after two good ones.
inline std::vector<uint8_t> damagedThirdSelection(pincvtool::Table t) {
    pincvtool::Select key;
    key.kind = PINCV_SELECT_KEY;
    t.selects = {t.selects[0], t.selects[0], t.selects[0], key};
    pincvtool::Layout layout;
    std::vector<uint8_t> bytes = pincvtool::build(t, &layout);
    bytes[sizeof(PinCV_FileHeader) + layout.selects[2] + 7] = 'X';
    return bytes;
}

// t's image in region storage, relocated there: its root, or null after a test failure.
inline const KOVA_FSCV_ConvInitial *placeInRegion(const pincvtool::Table &t) {
    const std::vector<uint8_t> file = pincvtool::build(t);
    PinCV_FileHeader h;
    std::memcpy(&h, file.data(), sizeof h);
    void *block = nullptr;
    EXPECT_EQ(StoRE_RegionAllocate(h.ImageSize, nullptr, 14, &block), QMV_OK);
    if (block == nullptr) return nullptr;
    std::memcpy(block, file.data() + sizeof h, h.ImageSize);
    uint32_t root = 0;
    EXPECT_EQ(PinCV_RelocateImage(static_cast<uint8_t *>(block), h.ImageSize, h.ImageBase, h.Root,
                                  RegionWord(block), "test", &root),
              1);
    return reinterpret_cast<const KOVA_FSCV_ConvInitial *>(static_cast<uint8_t *>(block) + root);
}

} // namespace pincvtest
