// The debug fields of run-time entries: the debug block of a terminal, connection, transaction or program
// entry (changed only while the entry is pinned) and a user's own debug settings.
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "pin/db/src/pindb_int.h"
#include "reg/co/regco.h"
#include "reg/pr/regpr.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "reg/us/regus.h"
#include "sto/re/store.h"
#include "msg/msgids.h"

namespace {

enum : uint32_t { SETTINGS_BLOCK = 92 };

void logKind(uint32_t kind, const char *name, uint32_t msn) {
    SupER_Log(SUPER_CSMT, pindb::kindMessage(kind), msn, name);
}

// Pins the entry, applies change to its debug block when it has one, releases it.
template <typename Change> void changeBlock(uint32_t kind, const char *name, Change change) {
    RegionAddr *field = nullptr;
    void *entry = pindb::pinEntry(kind, name, &field);
    if (entry == nullptr) {
        logKind(kind, name, 30);
        return;
    }
    if (*field) change(static_cast<PinDB_DebugBlock *>(field->get()));
    if (!pindb::releaseEntry(kind, entry)) logKind(kind, name, 31);
}

} // namespace

namespace pindb {

uint32_t kindMessage(uint32_t kind) {
    switch (kind) {
    case PINDB_KIND_TERMINAL:
        return kova::msg::QMV104025E;
    case PINDB_KIND_SYSTEM:
        return kova::msg::QMV104028E;
    case PINDB_KIND_TRANSACTION:
        return kova::msg::QMV104029E;
    default:
        return kova::msg::QMV104031E;
    }
}

void *pinEntry(uint32_t kind, const char *name, RegionAddr **block) {
    void *entry = nullptr;
    uint32_t rc;
    switch (kind) {
    case PINDB_KIND_TERMINAL:
        rc = RegTE_GetPtrRun(name, &entry, 1);
        if (rc == QMV_OK) *block = &static_cast<RegTE_IEntry *>(entry)->DebugBlock;
        break;
    case PINDB_KIND_SYSTEM:
        rc = RegCO_GetPtrRun(name, &entry, 1);
        if (rc == QMV_OK) *block = &static_cast<RegCO_IEntry *>(entry)->DebugBlock;
        break;
    case PINDB_KIND_TRANSACTION:
        rc = RegTR_GetPtrRun(name, &entry, 1);
        if (rc == QMV_OK) *block = &static_cast<RegTR_IEntry *>(entry)->DebugAttach;
        break;
    default:
        rc = RegPR_GetPtrRun(name, &entry, 1);
        if (rc == QMV_OK) *block = &static_cast<RegPR_IEntry *>(entry)->DebugRecord;
        break;
    }
    return rc == QMV_OK ? entry : nullptr;
}

bool releaseEntry(uint32_t kind, void *entry) {
    switch (kind) {
    case PINDB_KIND_TERMINAL:
        return RegTE_DeltaIEntry(entry, nullptr, 2) == QMV_OK;
    case PINDB_KIND_SYSTEM:
        return RegCO_DeltaIEntry(entry, nullptr, 2) == QMV_OK;
    case PINDB_KIND_TRANSACTION:
        return RegTR_DeltaIEntry(entry, nullptr, 2) == QMV_OK;
    default:
        return RegPR_DeltaIEntry(entry, nullptr, 2) == QMV_OK;
    }
}

} // namespace pindb

KOVA_EXPORT void *PinDB_IEntryAllocate(void) {
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(PinDB_DebugBlock), nullptr, KOVA_COMP_PINDB, &block) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV104032E, 32);
        return nullptr;
    }
    return block;
}

KOVA_EXPORT void PinDB_DeleteEntry(uint32_t kind, const char *name, RegionAddr *block) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "(%u, %s)", kind, name != nullptr ? name : "");
    if (block != nullptr && *block) {
        void *freed = block->get();
        *block = nullptr;
        if (StoRE_RegionDeallocate(freed, 1) != QMV_OK) SupER_Log(SUPER_CSMT, kova::msg::QMV104090E, 35);
    }
    if (name != nullptr && kind <= PINDB_KIND_SYSTEM && ConCO_RCAptr->PinDB_DebugAllowed != 0)
        PinDB_UnconfigureResource(name, kind);
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void PinDB_SetPidInIEntry(uint32_t kind, const char *name, uint32_t pid) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "(%u, %s, %u)", kind, name, pid);
    changeBlock(kind, name, [pid](PinDB_DebugBlock *b) {
        b->Pid = pid;
        b->State = 1;
    });
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void PinDB_SetStateInIEntry(uint32_t kind, const char *name, uint32_t state) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "(%u, %s, %u)", kind, name, state);
    changeBlock(kind, name, [state](PinDB_DebugBlock *b) { b->State = state; });
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void PinDB_SetDebugInIEntry(uint32_t kind, const char *userId, PinDB_UserRequest *request) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "(%u)", kind);
    request->Status = 2;
    if (userId == nullptr || userId[0] == '\0' || request->Op > PINDB_USER_DELETE || kind != PINDB_KIND_USER)
        INFTR_RETURN_VOID();
    char user[9];
    pindb::copyText(user, userId);
    if (request->Op == PINDB_USER_GET) {
        // The settings are copied while the entry is held, so a delete cannot free them under the copy.
        void *entry = nullptr;
        if (RegUS_GetPtrRun(user, &entry, 1) != QMV_OK) INFTR_RETURN_VOID();
        const auto *u = static_cast<RegUS_IEntry *>(entry);
        if (u->DebugSettings) {
            std::memcpy(&request->Settings, u->DebugSettings.get(), sizeof request->Settings);
            request->Status = 0;
        } else {
            std::memset(&request->Settings, 0, sizeof request->Settings);
            request->Status = 1;
        }
        RegUS_DeltaIEntry(entry, nullptr, 2);
        INFTR_RETURN_VOID();
    }
    void *entry = nullptr;
    if (RegUS_GetPtrRun(user, &entry, 1) != QMV_OK) INFTR_RETURN_VOID();
    auto *u = static_cast<RegUS_IEntry *>(entry);
    if (request->Op == PINDB_USER_SET) {
        if (!u->DebugSettings) {
            void *block = nullptr;
            if (StoRE_RegionAllocate(SETTINGS_BLOCK, nullptr, KOVA_COMP_PINDB, &block) != QMV_OK) {
                RegUS_DeltaIEntry(entry, nullptr, 2);
                SupER_Log(SUPER_CSMT, kova::msg::QMV104032E, 33);
                INFTR_RETURN_VOID();
            }
            u->DebugSettings = block;
        }
        auto *settings = static_cast<PinDB_UserSettings *>(u->DebugSettings.get());
        *settings = request->Settings;
        // Texts stay inside their fields, whatever the requester left in them.
        settings->TranId[sizeof settings->TranId - 1] = '\0';
        settings->Program[sizeof settings->Program - 1] = '\0';
        settings->TermId[sizeof settings->TermId - 1] = '\0';
        settings->Display[sizeof settings->Display - 1] = '\0';
    } else if (u->DebugSettings) {
        void *block = u->DebugSettings.get();
        u->DebugSettings = nullptr;
        if (StoRE_RegionDeallocate(block, 1) != QMV_OK) SupER_Log(SUPER_CSMT, kova::msg::QMV104090E, 34);
    }
    RegUS_DeltaIEntry(entry, nullptr, 2);
    request->Status = 0;
    INFTR_RETURN_VOID();
}
