// The least of the storage manager's part in deleting a program definition until program loading is built:
// a map or table that tasks have loaded cannot go, a program always can; a deleted program leaves program
// control (its user-exit slot, the loaded copies). No loaded map, table or conversion template exists yet,
// so there is nothing of them to purge or free.
#include "reg/pr/regpr.h"
#include "sto/re/store.h"
#include "tas/pr/taspr.h"

namespace {

constexpr uint32_t LOADED_MAP_OR_TABLE = 0x1120000Eu; // the store's error 14: the delete is refused

} // namespace

KOVA_EXPORT uint32_t StoRE_DeleteProgChk(const char *, void *IEntry) {
    KOVA_NOT_BUILT("StoRE_DeleteProgChk");
    const auto *entry = static_cast<const RegPR_IEntry *>(IEntry);
    if (entry != nullptr && entry->ProgType != TASPR_PROGTYPE_PROGRAM && entry->LoadCount != 0)
        return LOADED_MAP_OR_TABLE;
    return QMV_OK;
}

KOVA_EXPORT uint32_t StoRE_DeleteProgDo(const char *Key, void *IEntry) {
    KOVA_NOT_BUILT("StoRE_DeleteProgDo");
    const auto *entry = static_cast<const RegPR_IEntry *>(IEntry);
    if (entry != nullptr && entry->ProgType == TASPR_PROGTYPE_PROGRAM) TasPR_RDODeleteProgram(Key, IEntry);
    return QMV_OK;
}
