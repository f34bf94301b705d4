// Setting up a task's diagnostic session and ending it: the debug check, the records, the definition uses
// and the window set; the end in order, the tear-down after a failure, and the task-end function.
#include "tas/ed/tased_session.h"
#include "tas/ed/tased_window.h"
#include "tas/ed/src/tased_ids.h"

#include "base/functoken.h"
#include "base/procwords.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_rca.h"
#include "reg/se/regse.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "ter/bm/terbm_window.h"
#include "msg/msgids.h"

#include <cstring>

using namespace tased_ids;

namespace {

// The diagnostic words in the task control area's reserve: @8 the phase table, @12 the session, @16 the
// display terminal attached.
enum : size_t { WORD_PERM = 8, WORD_SESSION = 12, WORD_ATTACHED = 16 };

void *word(size_t at) {
    // A process without a task control area (a region start's dump) has no session.
    const TCA *tca = TasTA_MyTCA();
    if (tca == nullptr) return nullptr;
    uint32_t w = 0;
    std::memcpy(&w, tca->Perm.InfEV_TCAPerm + at, 4);
    return reinterpret_cast<void *>(uintptr_t(w));
}
void setWord(size_t at, const void *p) {
    const uint32_t w = uint32_t(reinterpret_cast<uintptr_t>(p));
    std::memcpy(TasTA_MyTCA()->Perm.InfEV_TCAPerm + at, &w, 4);
}

const uint32_t kPhaseTokens[10] = {
    KOVA_FUNCTOKEN(19, 1), KOVA_FUNCTOKEN(19, 2), KOVA_FUNCTOKEN(19, 2), KOVA_FUNCTOKEN(19, 3),
    KOVA_FUNCTOKEN(19, 4), KOVA_FUNCTOKEN(19, 5), KOVA_FUNCTOKEN(19, 6), KOVA_FUNCTOKEN(19, 7),
    KOVA_FUNCTOKEN(19, 8), KOVA_FUNCTOKEN(19, 9),
};

void endUse(void *use, const char *id) {
    if (use != nullptr && RegDC_EndUseRun(static_cast<RegDC_UseControl_t *>(use)) != QMV_OK)
        SupER_Log(SUPER_CSMT, kova::msg::QMV019015E, 1, id);
}

void deleteWindows(TasED_TCA *s) {
    if (s->WindowSet.get() != nullptr &&
        TerBM_DeleteSet(static_cast<TerBM_MapSet *>(s->WindowSet.get()), TasED_Free) != QMV_OK)
        SupER_Log(SUPER_CSMT, kova::msg::QMV019010E, 1, TasTA_MyTCA()->TaskNumber);
    s->WindowSet = nullptr;
}

void freeRecords(TasED_TCA *s) {
    if (s != nullptr) StoRE_RegionDeallocate(s, 0);
    TasED_SetSession(nullptr);
    if (TasED_TCAPerm *p = TasED_Perm()) StoRE_RegionDeallocate(p, 0);
    TasED_SetPerm(nullptr);
}

// Screen text 88 on the display terminal, then the wait that lets the user read it on the own terminal.
void refuse(const TasED_IEntry *marker) {
    const TCA *tca = TasTA_MyTCA();
    SupER_Log(SUPER_CSMT, kova::msg::QMV019019E, 218, marker->UserId, marker->DisplayTermId,
              tca->Task.TranId);
    char buffer[2 + 160] = {'5', 'B'};
    uint32_t size = sizeof buffer - 2;
    if (SupER_GetMessage(buffer + 2, &size, SUPER_FORMAT_NO_NAME, TasED_ScreenText(TEXT_REFUSED)) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV019005E, 226, "");
        return;
    }
    buffer[sizeof buffer - 1] = '\0';
    const uint32_t sent = TerBM_Send(TasED_AttachedDisplay(), buffer, uint16_t(std::strlen(buffer)), 1);
    // On the task's own terminal the program's output would replace the refusal at once: it stays until the
    // user's key, which the program does not see (its terminal's input is given back at the detach).
    if (sent == QMV_OK && std::strncmp(marker->DisplayTermId, tca->Task.FacilityId, 4) == 0) {
        uint16_t length = sizeof buffer - 1;
        (void)TerBM_Converse(TasED_AttachedDisplay(), buffer, &length, nullptr, sizeof buffer - 1, 0, 0);
    }
    if (sent != QMV_OK)
        SupER_Log(SUPER_CSMT, kova::msg::QMV019006E, 227, marker->DisplayTermId, tca->TaskNumber);
}

} // namespace

KOVA_EXPORT TasED_TCA *TasED_Session() {
    return static_cast<TasED_TCA *>(word(WORD_SESSION));
}
KOVA_EXPORT void TasED_SetSession(TasED_TCA *session) {
    setWord(WORD_SESSION, session);
}
KOVA_EXPORT TasED_TCAPerm *TasED_Perm() {
    return static_cast<TasED_TCAPerm *>(word(WORD_PERM));
}
KOVA_EXPORT void TasED_SetPerm(TasED_TCAPerm *perm) {
    setWord(WORD_PERM, perm);
}
KOVA_EXPORT void *TasED_AttachedDisplay() {
    return word(WORD_ATTACHED);
}
KOVA_EXPORT void TasED_SetAttachedDisplay(void *use) {
    setWord(WORD_ATTACHED, use);
}

KOVA_EXPORT uint32_t TasED_Allocate(uint32_t size, void **block) {
    if (StoTA_TaskPrivateAllocate(nullptr, size, 0, 0, block, 0, COMP_ED) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV019007E, 91, TasTA_MyTCA()->TaskNumber);
        return TASED_ALLOCATE_FAILED;
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasED_Free(void *block) {
    SUPER_ASSERT(block != nullptr, COMP_ED, 1, "A57A", SUPER_HALT_TASK, "%s",
                 "TasED_Free: MemPtr pointer NULL");
    if (StoTA_Deallocate(block) == QMV_OK) return QMV_OK;
    SupER_Log(SUPER_CSMT, kova::msg::QMV019010E, 92, TasTA_MyTCA()->TaskNumber);
    return TASED_FREE_FAILED;
}

KOVA_EXPORT void TasED_Setup(TasED_IEntry *marker, int32_t isTerminal) {
    SUPER_ASSERT(marker != nullptr, COMP_ED, 1, "A57A", SUPER_HALT_TASK, "%s",
                 "TasED_Setup: TasED_IEntry pointer NULL");
    int32_t allowed = 0;
    RegSE_InitDebug(REGSE_DEBUGTYPE_CEDF, marker->UserId, marker->DisplayTermId, &allowed);
    if (allowed == 0) {
        refuse(marker);
        return;
    }
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(TasED_TCA), nullptr, COMP_ED, &block) != QMV_OK)
        SUPER_FAIL("StoRE_RegionAllocate(sizeof(TasED_TCA)) == QMV_OK", COMP_ED, 2, "A194", SUPER_HALT_TASK,
                   "%s", "Setup: Allocation of memory for TasED_TCA failed");
    auto *s = static_cast<TasED_TCA *>(block);
    TasED_SetSession(s);
    s->IsTerminal = isTerminal;
    std::memcpy(s->ResourceName, marker->ResourceName, sizeof s->ResourceName);

    // A table a session of this process left behind goes first.
    if (TasED_TCAPerm *old = TasED_Perm()) StoRE_RegionDeallocate(old, 0);
    TasED_SetPerm(nullptr);
    if (StoRE_RegionAllocate(sizeof(TasED_TCAPerm), nullptr, COMP_ED, &block) != QMV_OK)
        SUPER_FAIL("StoRE_RegionAllocate(sizeof(TasED_TCAPerm)) == QMV_OK", COMP_ED, 3, "A194",
                   SUPER_HALT_TASK, "%s", "Setup: Allocation of memory for TasED_TCAPerm failed");
    auto *perm = static_cast<TasED_TCAPerm *>(block);
    std::memcpy(perm->PhaseFunctions, kPhaseTokens, sizeof kPhaseTokens);
    TasED_SetPerm(perm);

    RegDC_UseControl_t *use = nullptr;
    if (RegDC_UseRun(isTerminal ? REGDC_CLASS_TE : REGDC_CLASS_CO, s->ResourceName, &use) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV019015E, isTerminal ? 216 : 217, s->ResourceName);
        TasED_CleanUp(nullptr);
        return;
    }
    s->ResourceUse = use;
    if (TasED_GetRCA() == nullptr) {
        TasED_CleanUp(use);
        return;
    }
    s->GTILink = TasED_GetGTI_Link();

    TerBM_MapSet *set = nullptr;
    if (TerBM_CreateSet("", 2, 0, TasED_Allocate, TasED_Free, &set) != QMV_OK) {
        TasED_CleanUp(use);
        return;
    }
    s->WindowSet = set;
    s->DisplayControl.WCC = 2;
    if (TasED_CreateWindows(&TasTA_MyTCA()->Task) != QMV_OK) {
        TasED_CleanUp(use);
        return;
    }
    std::memcpy(s->DisplayTermId, marker->DisplayTermId, sizeof s->DisplayTermId);
    s->Flags = uint8_t(marker->Flags & ~0x78u);
    std::memcpy(reinterpret_cast<uint8_t *>(s) + 2, marker->Settings, sizeof marker->Settings);
    TasTA_CallOnExit(TasED_TaskExit);
}

KOVA_EXPORT void TasED_TidyUp(uint32_t attached) {
    TasED_TCA *s = TasED_Session();
    RegSE_StopDebug(REGSE_DEBUGTYPE_CEDF);
    if (s == nullptr) return;
    deleteWindows(s);
    TasED_IEntry *marker = nullptr;
    TasED_AccessIEntry(s->IsTerminal, 0, 0, s, s->ResourceName, &marker);
    void *display = s->DisplayTerminal.get();
    if (attached) TasED_Detach(display, s->DisplayTermId);
    if (s->ResourceUse.get() != nullptr) {
        endUse(s->ResourceUse.get(), s->ResourceName);
        endUse(display, s->DisplayTermId);
    }
    freeRecords(s);
}

KOVA_EXPORT void TasED_CleanUp(void *principalUse) {
    RegSE_StopDebug(REGSE_DEBUGTYPE_CEDF);
    if (TasED_TCA *s = TasED_Session()) {
        deleteWindows(s);
        // A set-up that fails after it took the definition's use gives it back here, though the intercept
        // has not filled in the display terminal yet; the display terminal's use stays the intercept's.
        endUse(principalUse, s->ResourceName);
        endUse(s->DisplayTerminal.get(), s->DisplayTermId);
        StoRE_RegionDeallocate(s, 0);
        TasED_SetSession(nullptr);
    }
    if (TasED_TCAPerm *p = TasED_Perm()) StoRE_RegionDeallocate(p, 0);
    TasED_SetPerm(nullptr);
}
