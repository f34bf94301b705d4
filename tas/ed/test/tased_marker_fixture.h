// A region's store with terminal TED1 and connections to hang diagnostic markers on, as CEDF hangs them.
#pragma once

#include "tas/ed/tased.h"
#include "tas/ed/tased_marker.h"

#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/dc/test/regdc_region.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace edtest {

class Markers : public dctest::StoreTest {
  protected:
    // A running region with the 24 x 80 terminal TED1.
    void SetUp() override {
        StoreTest::SetUp();
        if (HasFatalFailure()) return;
        ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
        insertTerminal("TED1", "NETED01");
    }
    // An installed 24 x 80 terminal.
    static void insertTerminal(const char *key, const char *netName) {
        RegTE_IEntry e;
        std::memset(static_cast<void *>(&e), 0, sizeof e);
        std::snprintf(e.NetName, sizeof e.NetName, "%s", netName);
        e.NumLines = 24;
        e.NumColumns = 80;
        ASSERT_EQ(RegTE_InsertRun(key, &e), QMV_OK) << key;
    }
    // An installed connection (no address or listener to check), a client's or a region's.
    static void insertConnection(const char *key, bool client) {
        RegCO_IEntry c;
        std::memset(static_cast<void *>(&c), 0, sizeof c);
        c.CCINInstalled = 1;
        c.ClientConnection = client ? 1 : 0;
        std::snprintf(c.RemoteLUName, sizeof c.RemoteLUName, "NET%s", key);
        std::strcpy(c.RemoteCodePageTR, "ISO8859-1");
        ASSERT_EQ(RegCO_InsertRun(key, &c), QMV_OK) << key;
    }
    static int32_t cls(int32_t isTerminal) { return isTerminal ? REGDC_CLASS_TE : REGDC_CLASS_CO; }
    // Hangs a marker with useCount sessions on the terminal or connection key (display: its display
    // terminal).
    static void mark(int32_t isTerminal, const char *key, uint32_t useCount,
                     uint8_t flags = TASED_FLAG_ACTIVE, const char *display = nullptr) {
        void *entry = nullptr;
        ASSERT_EQ(RegDC_GetPtrRun(cls(isTerminal), key, &entry, 1), QMV_OK);
        void *p = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(TasED_IEntry), nullptr, 19, &p), QMV_OK);
        auto *m = static_cast<TasED_IEntry *>(p);
        m->Flags = flags;
        m->UseCount = useCount;
        std::memcpy(m->ResourceName, key, 4);
        if (display != nullptr) std::memcpy(m->DisplayTermId, display, 4);
        if (isTerminal)
            static_cast<RegTE_IEntry *>(entry)->EdfMarker = m;
        else
            static_cast<RegCO_IEntry *>(entry)->EdfMarker = m;
        ASSERT_EQ(RegDC_DeltaIEntry(cls(isTerminal), entry, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    }
    static TasED_IEntry *markerOf(int32_t isTerminal, const char *key) {
        void *entry = nullptr;
        if (RegDC_GetPtrRun(cls(isTerminal), key, &entry, 0) != QMV_OK) return nullptr;
        TasED_IEntry *m = TasED_MarkerOf(isTerminal, entry);
        RegDC_DeltaIEntry(cls(isTerminal), entry, nullptr, REGDC_DELTAMODE_QUICK);
        return m;
    }
};

} // namespace edtest
