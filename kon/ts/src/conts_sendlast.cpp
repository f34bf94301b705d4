// Send-last data of a folded run (the serving task parks its last output on the work item, the requester
// collects it with the finished item) and the drop of a terminal's held COMMAREA.
#include "kon/ts/src/conts_int.h"

#include "inf/tr/inftr.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

using namespace conts;

namespace {

void copyId(char *to, const char *from) {
    std::memset(to, 0, 5);
    if (from != nullptr) std::strncpy(to, from, 4);
}

// Whether address lies in one of the region's shared pools, where the requester can read it as it is.
bool inSharedPools(const void *address) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    const RegRE_IEntry *def = regionDef();
    const uintptr_t region = ConCO_RegionPoolBase, shared = ConCO_TaskSharedPoolBase;
    return (a >= region && a < region + def->MaxRegionPool) || (a >= shared && a < shared + def->MaxTSHPool);
}

} // namespace

KOVA_EXPORT uint32_t ConTS_IsFoldedSendLast(WI *item) {
    return item->Fold;
}

KOVA_EXPORT void ConTS_SetSendLastData(WI *item, const char *NextTranId, uint8_t RetImmOptn,
                                       const char *AbendCode, uint32_t DataLen, void *DataBuf,
                                       uint32_t copy) {
    INFTR_ENTRY(KOVA_COMP_TS, "(%p, %u, %u)", static_cast<void *>(item), DataLen, copy);
    copyId(item->NextTranId, NextTranId);
    item->RetImmOptn = RetImmOptn;
    copyId(item->AbendCode, AbendCode);
    item->EndKind = CONTS_END_TOLD;
    item->DataLen = DataLen;
    // The requester runs in another process: a buffer outside the shared pools is copied whatever the caller
    // asked, and output that cannot be copied is reported rather than lost without a word.
    if (copy != 1 && DataLen > 0 && !inSharedPools(DataBuf)) copy = 1;
    item->DataCopied = copy == 1 ? 1 : 0;
    if (copy != 1 || DataLen == 0) {
        item->DataBuf = DataLen > 0 ? DataBuf : nullptr;
        item->DataCopied = 0;
        INFTR_RETURN_VOID();
    }
    void *block = nullptr;
    if (StoRE_RegionAllocate(DataLen, "QMV39SDB", KOVA_COMP_TS, &block) != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV039009E, 1, item->TranId, DataLen);
        item->DataLen = 0;
        item->DataBuf = nullptr;
        item->DataCopied = 0;
        INFTR_RETURN_VOID();
    }
    std::memcpy(block, DataBuf, DataLen);
    item->DataBuf = block;
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void ConTS_SetRunFailed(WI *item) {
    item->EndKind = CONTS_END_FAILED;
}

KOVA_EXPORT void ConTS_EndedWithServer(WI *item, const TCA *tca) {
    if (item->Fold == 0 || item->EndKind != CONTS_END_UNTOLD) return;
    ConTS_SetSendLastData(item, "", 0, "A147", 0, nullptr, 0);
    if (TasLU_TaskOutcome(tca) == TASLU_TASK_NOTHING_COMMITTED) ConTS_SetRunFailed(item);
}

KOVA_EXPORT void ConTS_GetSendLastData(WI *item, char *NextTranId, uint8_t *RetImmOptn, char *AbendCode,
                                       uint32_t *DataLen, void *DataBuf) {
    INFTR_ENTRY(KOVA_COMP_TS, "(%p)", static_cast<void *>(item));
    std::memcpy(NextTranId, item->NextTranId, 5);
    *RetImmOptn = item->RetImmOptn;
    std::memcpy(AbendCode, item->AbendCode, 5);
    *DataLen = item->DataLen;
    if (item->DataLen > 0) {
        std::memcpy(DataBuf, item->DataBuf.get(), item->DataLen);
        if (item->DataCopied == 1) StoRE_RegionDeallocate(item->DataBuf.get(), 0);
    } else {
        static_cast<char *>(DataBuf)[0] = 0;
    }
    // Finished, the item is the requester's alone: its cell goes back to the thread's cache without a lock.
    ConTS_GiveOwnWI(item);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void ConTS_DeleteCommarea(const char *DeviceId) {
    if (DeviceId == nullptr || DeviceId[0] == '\0') return;
    void *pinned = nullptr;
    if (RegTE_GetPtrRun(DeviceId, &pinned, 1) != QMV_OK) return;
    auto *entry = static_cast<RegTE_IEntry *>(pinned);
    void *held = entry->NextCommArea.get();
    entry->NextCommArea = nullptr;
    entry->NextCommAreaLen = 0;
    RegTE_DeltaRun(DeviceId, nullptr, 2);
    if (held != nullptr) StoRE_TaskSHFree(held);
}
