// A session that outlives the intercept: the task-end function (a process shut down under a session), the
// clean-up after a region process has died (its session's share of the marker), and freeing the records.
#include "tas/ed/tased.h"
#include "tas/ed/tased_session.h"
#include "tas/ed/src/tased_ids.h"

#include "base/procwords.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_rca.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "ter/sh/tersh_control.h"
#include "msg/msgids.h"

#include <cstddef>
#include <cstring>

using namespace tased_ids;

namespace {

enum : size_t { WORD_PERM = 8, WORD_SESSION = 12, WORD_ATTACHED = 16 };

TCA *tcaOf(TCA_Task *task) {
    return reinterpret_cast<TCA *>(reinterpret_cast<char *>(task) - offsetof(TCA, Task));
}
void *wordOf(const TCA *tca, size_t at) {
    uint32_t w = 0;
    std::memcpy(&w, tca->Perm.InfEV_TCAPerm + at, 4);
    return reinterpret_cast<void *>(uintptr_t(w));
}

// Under the pin of the marked definition: a terminal's marker goes, a connection's loses one session (and
// goes with its last). Whether the pin was taken and released.
bool releaseShare(const TasED_TCA *s, uint32_t pinFailed, uint32_t releaseFailed, bool log) {
    const int32_t cls = s->IsTerminal ? REGDC_CLASS_TE : REGDC_CLASS_CO;
    void *entry = nullptr;
    if (RegDC_GetPtrRun(cls, s->ResourceName, &entry, 1) != QMV_OK) {
        if (log) SupER_Log(SUPER_CSMT, kova::msg::QMV019015E, pinFailed, s->ResourceName);
        return false;
    }
    if (TasED_IEntry *marker = TasED_MarkerOf(s->IsTerminal, entry)) {
        if (s->IsTerminal || marker->UseCount < 2) {
            if (s->IsTerminal) {
                static_cast<RegTE_IEntry *>(entry)->EdfMarker = nullptr;
                static_cast<RegTE_IEntry *>(entry)->EdfDiagnosis = 0;
            } else {
                static_cast<RegCO_IEntry *>(entry)->EdfMarker = nullptr;
            }
            StoRE_RegionDeallocate(marker, 0);
        } else {
            --marker->UseCount;
        }
    }
    if (RegDC_DeltaIEntry(cls, entry, nullptr, REGDC_DELTAMODE_QUICK) != QMV_OK) {
        if (log) SupER_Log(SUPER_CSMT, kova::msg::QMV019015E, releaseFailed, s->ResourceName);
        return false;
    }
    return true;
}

bool endUse(void *use, const char *id, uint32_t msn) {
    if (RegDC_EndUseRun(static_cast<RegDC_UseControl_t *>(use)) == QMV_OK) return true;
    SupER_Log(SUPER_CSMT, kova::msg::QMV019015E, msn, id);
    return false;
}

} // namespace

KOVA_EXPORT void TasED_TidyTCAData() {
    if (TasED_TCA *s = TasED_Session()) StoRE_RegionDeallocate(s, 0);
    if (TasED_TCAPerm *p = TasED_Perm()) StoRE_RegionDeallocate(p, 0);
    TCA *tca = TasTA_MyTCA();
    SupPR_MutexHold area(&tca->TCAMutex);
    TasED_SetSession(nullptr);
    TasED_SetPerm(nullptr);
}

KOVA_EXPORT void TasED_TaskExit(uint32_t argument) {
    TasED_TCA *s = TasED_Session();
    if (argument != 0) {
        // An ordinary task end: the intercept has ended the session. One still open here (the task-end
        // intercept found no marker to end it by) would keep its marker in use for good, so it ends now.
        if (s != nullptr) {
            s->Flags |= TASED_FLAG_END_SESSION | TASED_FLAG_TERMINAL_LOST;
            TasED_TidyUp(TasED_AttachedDisplay() != nullptr ? 1 : 0);
            TasED_SetAttachedDisplay(nullptr);
        }
        return;
    }
    if (s == nullptr || s->ResourceUse.get() == nullptr) {
        TasED_TidyTCAData();
        return;
    }
    void *display = s->DisplayTerminal.get();
    const std::string text = "5B" + TasED_Text(s, TEXT_PROCESS_ENDED);
    TerBM_Detach(display);
    TasED_SetAttachedDisplay(nullptr);
    if (TasED_Attach(display, s->DisplayTermId) == QMV_OK) {
        TerBM_Send(display, text.data(), uint16_t(text.size()), 1);
        TerBM_Detach(display);
    }
    TerSH_ReplyControl(s->DisplayTermId, 0);
    const bool terminal = s->IsTerminal != 0;
    if (!releaseShare(s, terminal ? 221 : 223, 221, true) ||
        !endUse(s->ResourceUse.get(), s->ResourceName, terminal ? 222 : 224) ||
        !endUse(display, s->DisplayTermId, 225)) {
        TasED_TidyTCAData();
        return;
    }
    TasED_TidyTCAData();
}

KOVA_EXPORT void TasED_TerminateProcess(TCA_Task *task) {
    if (task == nullptr) return;
    const TCA *tca = tcaOf(task);
    const auto *s = static_cast<const TasED_TCA *>(wordOf(tca, WORD_SESSION));
    if (s == nullptr || s->ResourceUse.get() == nullptr) return;
    // The ended process's records, uses and display terminal are not touched here: only the marker, whose
    // count would otherwise keep it in use for good, and the reply control of a display terminal the task
    // held for its screens, which would otherwise keep that terminal's client conversing with the region.
    releaseShare(s, 0, 0, false);
    if (wordOf(tca, WORD_ATTACHED) != nullptr && std::strncmp(s->DisplayTermId, task->FacilityId, 4) != 0) {
        const TerSH_ControlRequest off{-1, -1, 0, -1};
        TerSH_Control(s->DisplayTermId, &off, 0);
    }
}
