// Screen mapping's test task: task storage (as its tests set it up), an EIB, and a principal facility whose
// terminal entry (24 x 80) has a TIOA attached to the task; plus a converter between UTF-8 and IBM037 and
// plain-heap storage callbacks for the translation.
#pragma once

#include "reg/dc/regdc_rca.h"
#include "reg/te/regte.h"
#include "sto/ta/test/stota_region.h"
#include "ter/bm/terbm.h"
#include "test/support/codepage.h"

#include <clocale>
#include <iconv.h>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>

namespace terbmtest {

using kovatest::heapAlloc;
using kovatest::heapFree;
using kovatest::iconvConvert;

// Built from the length, so NULs within a stream are kept.
inline std::string bytes(const uint8_t *p, uint32_t n) {
    return std::string(reinterpret_cast<const char *>(p), n);
}
inline std::string data(const TerBM_TIOA *tioa) {
    return bytes(static_cast<const uint8_t *>(tioa->Data.get()), tioa->DataLength);
}

// The two converters of a 3270 emulator's code page.
using Converters = kovatest::CodePage037;

class TerminalTest : public stotatest::TaskStorageTest {
  protected:
    // Builds the chain from the task to the terminal: PrinFacility, the use control, the terminal
    // entry and its TIOA. An ASSERT that fails leaves the members after it null, which TearDown
    // allows for.
    void SetUp() override {
        std::setlocale(LC_ALL, "C.UTF-8");
        TaskStorageTest::SetUp();
        TCA *tca = TasTA_TheTCA;
        tca->TaskNumber = 7;
        void *eib = nullptr;
        // TCA_EIB keeps the start of the block, while EIBPtr points at the EIB itself, 8 bytes in.
        ASSERT_EQ(StoTA_TaskPrivateAllocate(nullptr, 108, 1, 0, &eib, 0, 14), QMV_OK);
        tca->Task.TCA_EIB = eib;
        tca->Task.EIBPtr = reinterpret_cast<EIB *>(static_cast<char *>(eib) + 8);
        void *p = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(RegTE_IEntry), nullptr, 76, &p), QMV_OK);
        entry_ = static_cast<RegTE_IEntry *>(p);
        std::memset(static_cast<void *>(entry_), 0, sizeof *entry_);
        // Five bytes, to take the NUL with the name.
        std::memcpy(entry_->Key, "T001", 5);
        entry_->NumLines = 24;
        entry_->NumColumns = 80;
        ASSERT_EQ(TerBM_Init("T001", entry_), QMV_OK);
        // The entry was cleared above, so its TIOA exists only once TerBM_Init has run.
        tioa_ = static_cast<TerBM_TIOA *>(entry_->TIOA.get());
        // The same number as the task's, which makes the TIOA this task's own.
        tioa_->Owner = 7;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(RegDC_UseControl_t), nullptr, 34, &p), QMV_OK);
        use_ = static_cast<RegDC_UseControl_t *>(p);
        std::memset(static_cast<void *>(use_), 0, sizeof *use_);
        std::memcpy(use_->Signature, "QMV34USE", 8);
        use_->IEntry = &entry_->Header;
        tca->Task.PrinFacility = use_;
        ASSERT_TRUE(codes_.ok());
    }
    // Runs even when SetUp stopped halfway, hence the tests for null. The terminal is released
    // before the base class takes the task storage down.
    void TearDown() override {
        if (TasTA_TheTCA != nullptr) TasTA_TheTCA->Task.PrinFacility = nullptr;
        if (entry_ != nullptr && entry_->TIOA) TerBM_Release("T001", entry_);
        TaskStorageTest::TearDown();
    }
    EIB &eib() { return *TasTA_TheTCA->Task.EIBPtr.get(); }
    // The stream translated to EBCDIC as a terminal gets it.
    std::string toEBCDIC(const std::string &ascii, int32_t hasCommand = 1) {
        uint8_t *p = reinterpret_cast<uint8_t *>(const_cast<char *>(ascii.data()));
        std::string copy = ascii;
        p = reinterpret_cast<uint8_t *>(copy.data());
        uint16_t n = uint16_t(copy.size());
        uint8_t *in = p;
        const uint32_t rc =
            TerBM_Translate(&p, &n, hasCommand, 1, 0, heapAlloc, heapFree, iconvConvert, toHost_, 1, nullptr);
        if (rc != QMV_OK) return "rc " + std::to_string(rc);
        std::string out = bytes(p, n);
        // The translation may put its result in a new block and move p to it. Only then is there
        // something to free; otherwise p still points into the copy.
        if (p != in) std::free(p);
        return out;
    }
    // The other direction, with the flag after noAID set to 1. By default the stream has no
    // command but does start with an AID, as a record from the terminal's keys does.
    std::string fromEBCDIC(const std::string &host, int32_t hasCommand = 0, int32_t noAID = 0) {
        std::string copy = host;
        uint8_t *p = reinterpret_cast<uint8_t *>(copy.data());
        uint8_t *in = p;
        uint16_t n = uint16_t(copy.size());
        const uint32_t rc = TerBM_Translate(&p, &n, hasCommand, noAID, 1, heapAlloc, heapFree, iconvConvert,
                                            fromHost_, 1, nullptr);
        if (rc != QMV_OK) return "rc " + std::to_string(rc);
        std::string out = bytes(p, n);
        if (p != in) std::free(p);
        return out;
    }

    RegTE_IEntry *entry_ = nullptr;
    TerBM_TIOA *tioa_ = nullptr;
    RegDC_UseControl_t *use_ = nullptr;
    Converters codes_;
    // References into codes_, so they must be declared after it: members are initialised in the
    // order of their declaration.
    iconv_t &toHost_ = codes_.toHost, &fromHost_ = codes_.fromHost;
};

} // namespace terbmtest
