// Routing's test region: a template region started in the test process, whose task has an EIB, task storage
// and the process's ASCII-EBCDIC converters, so that messages are built and read in real task storage
// against the region's connection definitions (RGB of the template).
#pragma once

#include "com/su/comsu.h"
#include "com/tr/comtr.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc_rca.h"
#include "reg/dc/test/regdc_region.h"
#include "reg/te/regte.h"
#include "sto/re/store_rca.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "sup/os/supos_strings.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace comtrtest {

using Bytes = std::vector<uint8_t>;

class RoutingRegion : public dctest::TemplateRegion {
  protected:
    void SetUp() override {
        TemplateRegion::SetUp();
        if (HasFatalFailure()) return;
        const std::vector<dctest::TemplateDef> defs = terminals();
        if (defs.empty())
            prepareTemplate({}, {});
        else
            prepareTemplate({"WD"}, defs);
        if (HasFatalFailure()) return;
        startFromTemplate({"StartType=cold", "Groups=DEMO,TCPIP"});
        if (HasFatalFailure()) return;
        giveTaskAnEIB();
        ASSERT_EQ(StoTA_Initialise(), QMV_OK);
        SupOS_IcnvInit();
        ASSERT_EQ(ComSU_ConvertA2EInit(), QMV_OK);
    }
    void TearDown() override {
        ComTR_XformEndIConv();
        ComSU_ConvertEnd();
        if (TasTA_TheTCA != nullptr) StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
        TasTA_TheTCA = nullptr;
        TemplateRegion::TearDown();
    }
    // The terminal definitions of the test's region (none: the template's).
    virtual std::vector<dctest::TemplateDef> terminals() const { return {}; }
    // The abend the task stored last.
    static std::string latestAbend() {
        char code[6] = {};
        return SupER_AbToStr(code, TasTA_TheTCA->Perm.AbendInfo.LatestAbend);
    }
    // The task's storage blocks now.
    static uint16_t blocks() {
        const StoTA_TCA &s = TasTA_TheTCA->Perm.StoTA;
        return s.Chain.get() != nullptr ? s.ChainCount : 0;
    }
    // Sets the code set connection RGB's partner converts with.
    static void codePage(const char *name) {
        void *p = nullptr;
        ASSERT_EQ(RegCO_GetPtrRun("RGB", &p, REGDC_DELTAMODE_CANCEL), QMV_OK);
        SupOS_CopyText(static_cast<RegCO_IEntry *>(p)->RemoteCodePageTR,
                       sizeof static_cast<RegCO_IEntry *>(p)->RemoteCodePageTR, name);
        ASSERT_EQ(RegCO_DeltaIEntry(p, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    }
    // Changes the stored entry of terminal id in place with f.
    static void change(const char *id, void (*f)(RegTE_IEntry &)) {
        void *p = nullptr;
        ASSERT_EQ(RegTE_GetPtrRun(id, &p, REGDC_DELTAMODE_CANCEL), QMV_OK) << id;
        f(*static_cast<RegTE_IEntry *>(p));
        ASSERT_EQ(RegTE_DeltaIEntry(p, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    }
    // Marks connection sysId a client's (1) or a region's (0).
    static void clientConnection(const char *sysId, uint32_t mark) {
        void *p = nullptr;
        ASSERT_EQ(RegCO_GetPtrRun(sysId, &p, REGDC_DELTAMODE_CANCEL), QMV_OK) << sysId;
        static_cast<RegCO_IEntry *>(p)->ClientConnection = mark;
        ASSERT_EQ(RegCO_DeltaIEntry(p, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    }
};

// A terminal entry in region storage behind a use control that holds it, as a task holds its terminal.
struct HeldTerminal {
    RegDC_UseControl_t Use;
    RegTE_IEntry Entry;
};
inline HeldTerminal *holdTerminal() {
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(HeldTerminal), nullptr, 28, &block) != QMV_OK) return nullptr;
    auto *held = new (block) HeldTerminal{};
    held->Use.IEntry = reinterpret_cast<RegDC_Private_t *>(&held->Entry);
    return held;
}

// A statistics item's value (routed transactions, 0x30022, by default), or ~0 when the items lack it.
inline uint32_t statValue(const StoRE_StatsItem *items, uint32_t n, uint32_t kind = 0x30022u) {
    for (uint32_t i = 0; i < n; ++i)
        if (items[i].Kind == kind) return items[i].Value;
    return ~0u;
}

// A routed terminal-data message with one terminal data record (two leading bytes, then the data), as the
// GDS record of application data a conversation carries.
inline Bytes terminalDataRecord(const Bytes &data) {
    Bytes r = {uint8_t((data.size() + 15) >> 8),
               uint8_t(data.size() + 15),
               0x12,
               0xFF,
               0x06,
               0x43,
               0x80,
               0x00,
               0x00,
               0x00,
               0x04,
               uint8_t((data.size() + 5) >> 8),
               uint8_t(data.size() + 5),
               0x00,
               0x00};
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// Text as blank-padded EBCDIC of n bytes (capitals, digits and blanks only).
inline Bytes ebcdic(const std::string &text, size_t n) {
    Bytes out(n, 0x40);
    for (size_t i = 0; i < text.size() && i < n; ++i) {
        const char c = text[i];
        out[i] = c == ' '               ? 0x40
                 : c >= '0' && c <= '9' ? uint8_t(0xF0 + (c - '0'))
                 : c >= 'A' && c <= 'I' ? uint8_t(0xC1 + (c - 'A'))
                 : c >= 'J' && c <= 'R' ? uint8_t(0xD1 + (c - 'J'))
                                        : uint8_t(0xE2 + (c - 'S'));
    }
    return out;
}

inline std::string hex(const Bytes &b) {
    std::string s;
    char two[4];
    for (uint8_t c : b) {
        std::snprintf(two, sizeof two, "%02X ", c);
        s += two;
    }
    return s;
}

} // namespace comtrtest
