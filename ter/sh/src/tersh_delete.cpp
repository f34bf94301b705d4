// Taking a client terminal away: a predefined one is reset for its next hard install, an autoinstalled or
// network-marked one is deleted. Its client is told to end on a thread of its own; a terminal a task is
// attached to is left alone.
#include "ter/sh/tersh.h"

#include "reg/dc/regdc_hold.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "ter/bm/terbm.h"
#include "ter/sh/src/tersh_msgs.h"
#include "msg/msgids.h"

namespace {

bool heldByTask(const RegTE_IEntry &e) {
    const auto *tioa = static_cast<const TerBM_TIOA *>(e.TIOA.get());
    return tioa != nullptr && __atomic_load_n(&tioa->Owner, __ATOMIC_ACQUIRE) != 0;
}

bool clientGone(const RegTE_IEntry &e) {
    return e.AcqState == TERSH_STATE_OUT_OF_SERVICE || e.AcqState == TERSH_STATE_NOT_ANSWERING;
}

void freeShared(void *block) {
    if (block != nullptr && StoRE_TaskSHFree(block) != QMV_OK) SupER_StoreAbend(SupER_StrToAb("A57A", 0));
}

// The map cache: a region block whose first word is the task-shared copy of the last map sent.
void freeMapCache(RegTE_IEntry &e) {
    auto *cache = static_cast<RegionAddr *>(e.MapCache.get());
    e.MapCache = nullptr;
    if (cache == nullptr) return;
    freeShared(cache->get());
    StoRE_RegionDeallocate(cache, 0);
}

} // namespace

KOVA_EXPORT uint32_t TerSH_DeleteTerm(const char *termId) {
    RegTE_IEntry copy;
    if (termId == nullptr || RegTE_GetRun(termId, &copy) != QMV_OK) return TERSH_ENO_TERMINAL;
    if (heldByTask(copy)) return QMV_OK;
    if (copy.AutoInstalled != 0 || copy.IsClientTerminal != 0) {
        // A task that took the terminal meanwhile deletes it as it ends, the client being gone.
        if (copy.AutoInstalled != 0 && clientGone(copy))
            RegTE_DeleteUnusedRun(termId);
        else
            RegTE_DeleteRun(termId);
        return QMV_OK;
    }
    if (copy.AcqState == TERSH_STATE_INSTALLED || copy.AcqState == TERSH_STATE_OUT_OF_SERVICE)
        TerSH_KillShell(&copy);
    uint32_t rc = QMV_OK;
    RegDC_Hold hold = RegDC_Hold::byKey(RegTE_Front, termId, REGDC_DELTAMODE_CANCEL, &rc);
    if (!hold) return QMV_OK; // gone meanwhile
    auto *e = hold.entry<RegTE_IEntry>();
    e->AcqState = TERSH_STATE_DEFINED;
    freeMapCache(*e);
    void *screen = e->ScreenImage;
    e->ScreenImage = nullptr;
    freeShared(screen);
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerSH_RemoveTerm(const char *termId) {
    RegTE_IEntry copy;
    if (termId == nullptr || RegTE_GetRun(termId, &copy) != QMV_OK) return TERSH_ENO_TERMINAL;
    if (const uint32_t rc = TerSH_UnInstall(termId); rc != QMV_OK) return rc;
    // An autoinstalled terminal is deleted here, its uninstall logged by TerSH_UnInstall; a predefined one
    // is reset, its client told to end.
    if (const uint32_t rc = TerSH_DeleteTerm(termId); rc != QMV_OK) return rc;
    RegTE_IEntry left;
    if (RegTE_GetRun(termId, &left) != QMV_OK || heldByTask(left)) return QMV_OK;
    if (const uint32_t rc = RegTE_DeleteRun(termId); rc != QMV_OK) return rc;
    SupER_Log(SUPER_CSMT, kova::msg::QMV011012I, 1131, termId, copy.NetName);
    return QMV_OK;
}

KOVA_EXPORT void TerSH_DiscardGone(const char *termId) {
    RegTE_IEntry copy;
    if (termId == nullptr || termId[0] == '\0' || RegTE_GetRun(termId, &copy) != QMV_OK) return;
    if (copy.AutoInstalled == 0 || copy.NetName[0] == '\0') return;
    if (!clientGone(copy)) return;
    TerSH_DeleteTerm(termId);
}
