// The terminal definitions' class callbacks: a client or network terminal (one with a net name) gets its
// user area and TIOA at insert and gives them back at delete; its deletion waits for queued automatic starts;
// its out-of-service and automatic-start changes move its install state. Models pass untouched.
#include "ter/sh/tersh.h"
#include "pin/db/pindb.h"

#include "base/procwords.h"
#include "com/cr/comcr.h"
#include "com/tr/comtr.h"
#include "inf/du/infdu.h"
#include "kon/co/conco_rca.h"
#include "kon/ti/conti.h"
#include "reg/re/regre.h"
#include "reg/te/regte.h"
#include "sto/ma/stoma.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ed/tased_marker.h"
#include "ter/bm/terbm.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

enum : uint32_t {
    REFUSED = 0x1120000Eu, // the definition store's code for a callback that refuses
    EBAD_AREA = 0x1A200008u,
};
constexpr uint16_t DUMP_TCTUA = 2266, DUMP_LOCALE = 2267;
enum : uint32_t { OUT_SERVICE_YES = 74, OUT_SERVICE_NO = 73, ATIS_YES = 75 };

RegTE_IEntry &entryOf(void *IEntry) {
    return *static_cast<RegTE_IEntry *>(IEntry);
}

// The net name alone decides here. The separate IsClientTerminal field plays no part in this test
// and is looked at only where deletion decides about the shell.
bool clientTerminal(const RegTE_IEntry &e) {
    return e.NetName[0] != '\0';
}

// Accepts null, so callers pass a field's old value untested. A free that fails ends in a store
// abend instead of a return code.
void freeShared(void *block) {
    if (block != nullptr && StoRE_TaskSHFree(block) != QMV_OK) SupER_StoreAbend(SupER_StrToAb("A57A", 0));
}

bool inPool(const void *p, uint32_t length, const PoolHandle *handle) {
    return StoMA_ChkAddr(p, length, const_cast<PoolHandle *>(handle)) != 0;
}

// An absent or empty area counts as dumped and writes no record. Otherwise the whole range must
// lie in the region pool or the task-shared pool before InfDU_Write is given it.
uint32_t dumpArea(const void *area, uint32_t length, uint16_t record) {
    if (area == nullptr || length == 0) return QMV_OK;
    const StoRE_RCA &s = ConCO_RCAptr->StoRE;
    if (!inPool(area, length, s.RegionPool.PoolHandle.get()) &&
        !inPool(area, length, s.TaskShPool.PoolHandle.get()))
        return EBAD_AREA;
    return InfDU_Write(record, area, length);
}

} // namespace

// Overwrites the area pointers without freeing what they held, so it must run only on an entry
// that owns no storage yet. On failure the entry is left with no user area.
KOVA_EXPORT uint32_t TerSH_ExternInit(const char *Key, void *IEntry) {
    RegTE_IEntry &e = entryOf(IEntry);
    e.SavedAreaLen = 0;
    e.SavedArea = nullptr;
    e.ClearedWord1 = e.ClearedWord2 = 0;
    e.UserArea = nullptr;
    if (e.TCTUALen != 0) {
        void *area = nullptr;
        if (StoRE_TaskSharedAllocate(e.TCTUALen, nullptr, &area, 0, 11) != QMV_OK || area == nullptr) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV011014E, 1101, Key);
            return TERSH_ENO_STORAGE;
        }
        std::memset(area, 0, e.TCTUALen);
        e.UserArea = area;
    }
    if (const uint32_t rc = TerBM_Init(Key, IEntry); rc != QMV_OK) {
        void *area = e.UserArea;
        // The area is detached before it is freed, so the entry never points at freed storage.
        e.UserArea = nullptr;
        freeShared(area);
        return rc;
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerSH_ProcessInsert(const char *Key, void *IEntry) {
    if (!clientTerminal(entryOf(IEntry))) return 0;
    return TerSH_ExternInit(Key, IEntry) == QMV_OK ? 0u : uint32_t(REFUSED);
}

// In the three states named below the queue is not consulted. In any other state one queued
// automatic start is enough to refuse.
KOVA_EXPORT uint32_t TerSH_ValidDelete(const char *Key, void *IEntry) {
    const RegTE_IEntry &e = entryOf(IEntry);
    if (!clientTerminal(e)) return 0;
    const uint32_t state = e.AcqState;
    if (state == TERSH_STATE_OUT_OF_SERVICE || state == TERSH_STATE_PREINSTALLED ||
        state == TERSH_STATE_HARD_INSTALL)
        return 0;
    return ConTI_ATIsQueued(Key) != 0 ? uint32_t(REFUSED) : 0u;
}

// The steps down to ComCR_ForgetSession run for every entry, net name or not; only the storage and
// shell steps are limited to client terminals. TerBM_Release comes last, the counterpart of
// TerBM_Init at insert.
KOVA_EXPORT uint32_t TerSH_ProcessDelete(const char *Key, void *IEntry) {
    TasED_DiscardMarker(1, IEntry);
    RegTE_IEntry &e = entryOf(IEntry);
    PinDB_DeleteEntry(PINDB_KIND_TERMINAL, Key, &e.DebugBlock);
    // The systems that hold a copy of the definition are told that it is gone.
    if (e.ShippedTo.get() != nullptr) ComTR_RemdelDeleted(Key, &e);
    ComCR_ForgetSession(&e);
    if (!clientTerminal(e)) return 0;
    void *area = e.UserArea;
    e.UserArea = nullptr;
    freeShared(area);
    void *saved = e.SavedArea;
    // The saved area is freed only if it lies in the task-shared pool; a pointer elsewhere is left
    // as it is. A recorded length of 0 is checked as 4 bytes, so that the check has a range to
    // work on.
    if (saved != nullptr && inPool(saved, e.SavedAreaLen != 0 ? e.SavedAreaLen : 4,
                                   ConCO_RCAptr->StoRE.TaskShPool.PoolHandle.get())) {
        e.SavedArea = nullptr;
        freeShared(saved);
    }
    const RegRE_IEntry *region = ConCO_RCAptr->Perm.RegionRecord.get();
    // A system id equal to the region's own, compared over four characters, still means local.
    // With no region record a non-empty id counts as remote.
    const bool local = e.RemoteSysId[0] == '\0' ||
                       (region != nullptr && std::strncmp(e.RemoteSysId, region->LocalSysId, 4) == 0);
    if (e.IsClientTerminal == 0 && local &&
        (e.AcqState == TERSH_STATE_INSTALLED || e.AcqState == TERSH_STATE_OUT_OF_SERVICE))
        TerSH_KillShell(IEntry);
    TerBM_Release(Key, IEntry);
    return 0;
}

// Copy is the entry before the change; without it there is nothing to compare.
KOVA_EXPORT uint32_t TerSH_ProcessDelta(const char *Key, void *IEntry, void *Copy, RegDC_WaitControl_t *,
                                        void *) {
    RegTE_IEntry &e = entryOf(IEntry);
    if (!clientTerminal(e) || Copy == nullptr) return 0;
    const RegTE_IEntry &old = entryOf(Copy);
    if (e.OutService != old.OutService) {
        // Only INSTALLED and OUT_OF_SERVICE are exchanged, so a terminal marked NOT_ANSWERING
        // keeps that state when put in service. Going out of service also needs a string binding.
        // The details structure starts four bytes before the TerminalDetails field, hence the
        // subtraction.
        if (e.OutService == OUT_SERVICE_NO && e.AcqState == TERSH_STATE_OUT_OF_SERVICE)
            e.AcqState = TERSH_STATE_INSTALLED;
        else if (e.OutService == OUT_SERVICE_YES && e.AcqState == TERSH_STATE_INSTALLED &&
                 reinterpret_cast<const TerSH_TerminalDetails *>(e.TerminalDetails - 4)->StringBinding[0] !=
                     '\0')
            e.AcqState = TERSH_STATE_OUT_OF_SERVICE;
    }
    // Tested after the service change, because it uses the new state. If one update turns
    // OutService from 74 to 73 and CanStartATIs to 75 on an OUT_OF_SERVICE terminal, the state is
    // INSTALLED by now, so the client is told and then ConTI_TerminalReady runs.
    if (e.CanStartATIs != old.CanStartATIs) {
        if (e.AcqState == TERSH_STATE_INSTALLED) TerSH_ATIDelta(IEntry);
        if (e.CanStartATIs == ATIS_YES) ConTI_TerminalReady(Key);
    }
    return 0;
}

KOVA_EXPORT uint32_t TerSH_DumpTCTUA(const char *, void *IEntry) {
    if (IEntry == nullptr) return QMV_OK;
    const RegTE_IEntry &e = entryOf(IEntry);
    return dumpArea(e.UserArea, e.TCTUALen, DUMP_TCTUA);
}

// The record holds the text without its closing NUL, at most 256 bytes of it. A missing entry or
// locale is a success with nothing written.
KOVA_EXPORT uint32_t TerSH_DumpLocale(const char *, void *IEntry) {
    if (IEntry == nullptr) return QMV_OK;
    const char *locale = static_cast<const char *>(entryOf(IEntry).LocaleData.get());
    if (locale == nullptr) return QMV_OK;
    const StoRE_RCA &s = ConCO_RCAptr->StoRE;
    if (!inPool(locale, 4, s.RegionPool.PoolHandle.get()) &&
        !inPool(locale, 4, s.TaskShPool.PoolHandle.get()))
        return EBAD_AREA;
    return InfDU_Write(DUMP_LOCALE, locale, uint32_t(strnlen(locale, 256)));
}
