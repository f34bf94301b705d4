// The intercept: at each of a task's seven intercept positions, whether its principal facility carries an
// active marker, the session at the first one, the display terminal for the screens, the phase screens, and
// the session's end.
#include "tas/ed/tased.h"
#include "tas/ed/tased_screens.h"
#include "tas/ed/tased_session.h"
#include "tas/ed/src/tased_ids.h"

#include "base/functoken.h"
#include "base/procwords.h"
#include "pin/ca/pinca.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_rca.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "ter/sh/tersh_control.h"
#include "msg/msgids.h"

#include <cstddef>
#include <cstring>
#include <string>

using namespace tased_ids;

namespace {

enum : uint32_t {
    RC_NOT_DEFINED = 0x26400003,
    RC_REPLY_REFUSED = 0x05A0000B,
};

const int32_t kFirstSlot[7] = {0, 1, 2, 6, 4, 3, 5};

// The options record may lie on the program's stack above 4 GiB: its native address stays in the process
// (one task per process).
PincaOptions *currentOptions = nullptr;

EIB *eibOf(TCA *tca) {
    return tca->Task.EIBPtr.get();
}

uint32_t plainResult(TCA *tca, int32_t position) {
    const EIB *eib = eibOf(tca);
    return position == 2 && eib != nullptr && eib->EIBRESP != 0 ? QMV_CONDITION : QMV_OK;
}

bool ownTerminal(const char *displayTermId) {
    return std::strncmp(displayTermId, TasTA_MyTCA()->Task.FacilityId, 4) == 0;
}

void endUse(void *use, const char *id) {
    if (use != nullptr && RegDC_EndUseRun(static_cast<RegDC_UseControl_t *>(use)) != QMV_OK)
        SupER_Log(SUPER_CSMT, kova::msg::QMV019015E, 1, id);
}

// Under the marker's pin: frees it (remove) or takes Active off it. Whether it was still there and active.
bool touchMarker(int32_t isTerminal, const char *key, bool remove, bool clearActive) {
    void *te = nullptr, *co = nullptr;
    TasED_IEntry *marker = nullptr;
    TasED_GetIEntry(isTerminal, key, &te, &co, &marker);
    void *entry = isTerminal ? te : co;
    const bool active = marker != nullptr && (marker->Flags & TASED_FLAG_ACTIVE) != 0;
    if (marker != nullptr && remove)
        TasED_DiscardMarker(isTerminal, entry);
    else if (marker != nullptr && clearActive)
        marker->Flags &= uint8_t(~TASED_FLAG_ACTIVE);
    TasED_DeltaIEntry(isTerminal, key, entry, REGDC_DELTAMODE_QUICK);
    return active;
}

// The task's principal facility pinned: a back end's connection (key its system id), else its terminal; a
// client's connection without a marker gives way to the task's terminal. False when the task has none (or
// its entry is gone: a discarded or surrogate terminal carries no marker, and every task end comes here).
bool pinFacility(TCA *tca, int32_t &isTerminal, char *key, void *&entry, TasED_IEntry *&marker) {
    const bool terminal = tca->Task.PrinFacility.get() != nullptr && tca->Task.FacilityId[0] != '\0';
    if (tca->Task.TCA_ComSUBET.BackEnd != 0 && tca->Task.TCA_ComSUBET.SysId[0] != '\0') {
        isTerminal = 0;
        std::memset(key, 0, 5);
        std::memcpy(key, tca->Task.TCA_ComSUBET.SysId, strnlen(tca->Task.TCA_ComSUBET.SysId, 4));
        if (RegDC_GetPtrRun(REGDC_CLASS_CO, key, &entry, 1) == QMV_OK) {
            marker = TasED_MarkerOf(0, entry);
            if (marker != nullptr || static_cast<RegCO_IEntry *>(entry)->ClientConnection == 0) return true;
            TasED_DeltaIEntry(0, key, entry, REGDC_DELTAMODE_QUICK);
        }
        if (!terminal) return false;
    } else if (!terminal) {
        return false;
    }
    isTerminal = 1;
    std::memset(key, 0, 5);
    std::memcpy(key, tca->Task.FacilityId, 4);
    if (RegDC_GetPtrRun(REGDC_CLASS_TE, key, &entry, 1) != QMV_OK) return false;
    marker = TasED_MarkerOf(1, entry);
    return true;
}

// The marker word of an entry read on a pin, which is then dropped: false when a change or a hold ran beside
// the read (the caller takes the held way).
bool pinnedMarker(int32_t Class, void *entry, RegionAddr &marker, uint32_t *client) {
    const uint32_t at =
        Class == REGDC_CLASS_TE ? offsetof(RegTE_IEntry, EdfMarker) : offsetof(RegCO_IEntry, EdfMarker);
    bool whole = RegDC_ReadPinnedPart(Class, entry, at, sizeof marker, &marker);
    if (whole && client != nullptr)
        whole = RegDC_ReadPinnedPart(Class, entry, offsetof(RegCO_IEntry, ClientConnection), sizeof *client,
                                     client);
    RegDC_UnpinIEntry(entry);
    return whole;
}

// True when the task's principal facility, as pinFacility finds it, carries no marker: read on pins, without
// holding either entry. False sends the caller the held way (a marker, or a change beside the read).
bool noMarkerOnPins(TCA *tca) {
    const bool terminal = tca->Task.PrinFacility.get() != nullptr && tca->Task.FacilityId[0] != '\0';
    char key[5] = {};
    void *entry = nullptr;
    RegionAddr marker{};
    if (tca->Task.TCA_ComSUBET.BackEnd != 0 && tca->Task.TCA_ComSUBET.SysId[0] != '\0') {
        std::memcpy(key, tca->Task.TCA_ComSUBET.SysId, strnlen(tca->Task.TCA_ComSUBET.SysId, 4));
        if (RegDC_PinRun(REGDC_CLASS_CO, key, &entry) == QMV_OK) {
            uint32_t client = 0;
            if (!pinnedMarker(REGDC_CLASS_CO, entry, marker, &client) || marker) return false;
            if (client == 0) return true;
        }
        if (!terminal) return true;
    } else if (!terminal) {
        return true;
    }
    std::memset(key, 0, sizeof key);
    std::memcpy(key, tca->Task.FacilityId, 4);
    if (RegDC_PinRun(REGDC_CLASS_TE, key, &entry) != QMV_OK) return true;
    return pinnedMarker(REGDC_CLASS_TE, entry, marker, nullptr) && !marker;
}

// A connection's marker that is no longer active: the task's session gives up its share of it (the
// marker goes with the last) and is torn down. Under the marker's pin, which this releases.
void leaveConnection(const char *key, void *entry, TasED_IEntry *marker) {
    TasED_TCA *s = TasED_Session();
    void *use = s != nullptr ? s->ResourceUse.get() : nullptr;
    if (use != nullptr) {
        if (marker->UseCount < 2)
            TasED_DiscardMarker(0, entry);
        else
            --marker->UseCount;
    }
    TasED_DeltaIEntry(0, key, entry, REGDC_DELTAMODE_QUICK);
    if (use != nullptr) TasED_CleanUp(use);
}

// Screen text 81 (the session ended) or 82 (the task ended) on the display terminal, then the user's screen.
void closingMessage(TasED_TCA *s, void *display) {
    const uint32_t text = (s->Flags & TASED_FLAG_END_SESSION) ? TEXT_ENDED : TEXT_TASK_ENDED;
    const std::string stream = "5B" + TasED_Text(s, text);
    bool shown = TerBM_Send(display, stream.data(), uint16_t(stream.size()), 1) == QMV_OK;
    if (shown && ownTerminal(s->DisplayTermId))
        shown = TerBM_UserDisplay(display, 0) == QMV_OK && TerBM_FreeUserDisplay(display) == QMV_OK;
    if (!shown) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV019006E, 1, s->DisplayTermId, TasTA_MyTCA()->TaskNumber);
        s->Flags |= TASED_FLAG_END_SESSION;
    }
}

bool stopMatched(TasED_TCA *s, int32_t position, const PincaOptions *options, const EIB *eib) {
    const uint32_t resp = eib != nullptr ? eib->EIBRESP : 0;
    const uint8_t f = s->StopFlags;
    if ((f & 0x01) && options != nullptr && options->Group == s->StopCommandGroup) return true;
    if ((f & 0x02) && options != nullptr && uint16_t(options->StatementNo) == s->StopLine) return true;
    if ((f & 0x04) && resp == s->StopResp) return true;
    if ((f & 0x08) && resp != 0) return true;
    if ((f & 0x10) && position == 5) {
        s->Flags &= uint8_t(~TASED_FLAG_USER_ABEND);
        return true;
    }
    if ((f & 0x20) && position == 4) return true;
    return (f & 0x40) && position == 6;
}

void runScreens(TCA *tca, TasED_TCA *s, int32_t position) {
    EIB *eib = eibOf(tca);
    if (eib != nullptr) std::memcpy(s->EIBImage, eib, sizeof s->EIBImage);
    SUPER_ASSERT(position >= 0 && position <= 6, COMP_ED, 2, "A57A", SUPER_HALT_TASK, "%s",
                 "TasED_Interact: Unrecognized intercept position");
    if (position == 5) s->Flags &= uint8_t(~TASED_FLAG_USER_ABEND);
    const int32_t first = kFirstSlot[position];
    int32_t slot = first;
    for (;;) {
        const TasED_TCAPerm *perm = TasED_Perm();
        auto *phase = perm != nullptr ? KovaFT_As<int32_t(TCA_Task *)>(perm->PhaseFunctions[slot]) : nullptr;
        const int32_t r = phase != nullptr ? phase(&tca->Task) : 0;
        if (r == 0) break;
        if (r == 1)
            slot = first;
        else if (r >= 2 && r <= 4)
            slot = r + 5;
    }
    // Bytes 88-91 of the EIB are program control's, not the program's: never written back.
    if (eib != nullptr) std::memcpy(eib, s->EIBImage, 88);
}

} // namespace

KOVA_EXPORT PincaOptions *TasED_CurrentOptions() {
    return currentOptions;
}

KOVA_EXPORT uint32_t TasED_Attach(void *displayTerminal, const char *displayTermId) {
    const bool own = ownTerminal(displayTermId);
    if ((own ? TerBM_AttachSaveTran(displayTerminal, 0) : TerBM_Attach(displayTerminal)) != QMV_OK)
        return TASED_ATTACH_FAILED;
    if (own) return QMV_OK;
    const uint32_t rc = TerSH_ReplyControl(displayTermId, 1);
    if (rc == QMV_OK) return QMV_OK;
    if (rc != RC_REPLY_REFUSED) return TASED_REPLY_FAILED;
    SupER_Log(SUPER_CSMT, kova::msg::QMV019016E, 1, displayTermId, TasTA_MyTCA()->TaskNumber);
    return TASED_REPLY_REFUSED;
}

KOVA_EXPORT uint32_t TasED_Detach(void *displayTerminal, const char *displayTermId) {
    const bool own = ownTerminal(displayTermId);
    if (own)
        TerBM_DetachRestoreTran(displayTerminal);
    else
        TerBM_Detach(displayTerminal);
    TasED_SetAttachedDisplay(nullptr);
    if (own) return QMV_OK;
    const uint32_t rc = TerSH_ReplyControl(displayTermId, 0);
    if (rc == QMV_OK) return QMV_OK;
    if (rc != RC_REPLY_REFUSED) return TASED_REPLY_FAILED;
    SupER_Log(SUPER_CSMT, kova::msg::QMV019016E, 1, displayTermId, TasTA_MyTCA()->TaskNumber);
    return TASED_REPLY_REFUSED;
}

KOVA_EXPORT uint32_t TasED_Interact(int32_t position, int32_t storageKind, int32_t statement,
                                    PincaOptions *options) {
    if (position == 1 || position == 2)
        SUPER_ASSERT(options != nullptr, COMP_ED, 1, "A57A", SUPER_HALT_TASK, "%s",
                     "TasED_Interact: PincaOptions pointer NULL");
    TCA *tca = TasTA_MyTCA();
    // The process's next task starts without the mark of an abend by the facility.
    if (position == 4 || position == 6) TasED_ClearAbendMark();
    if (tca->Task.TCA_ForcePurge != 0) return TASED_LEFT_ALONE;
    // Most facilities carry no marker: seen on pins, so that no task start or end holds the entry for it.
    if (noMarkerOnPins(tca)) return TASED_LEFT_ALONE;
    int32_t isTerminal = 1;
    char key[5];
    void *te = nullptr;
    TasED_IEntry *marker = nullptr;
    if (!pinFacility(tca, isTerminal, key, te, marker)) return TASED_LEFT_ALONE;
    if (marker == nullptr || (marker->Flags & TASED_FLAG_ACTIVE) == 0) {
        // A terminal's running session is left in place.
        if (!isTerminal && marker != nullptr)
            leaveConnection(key, te, marker);
        else
            TasED_DeltaIEntry(isTerminal, key, te, REGDC_DELTAMODE_QUICK);
        return TASED_LEFT_ALONE;
    }
    char displayId[5];
    std::memcpy(displayId, marker->DisplayTermId, sizeof displayId);
    TasED_DeltaIEntry(isTerminal, key, te, REGDC_DELTAMODE_QUICK);
    TasED_TCA *s = TasED_Session();
    if (s == nullptr && (position == 4 || position == 6)) return TASED_LEFT_ALONE;

    bool attached = false;
    if (s == nullptr) {
        RegDC_UseControl_t *display = nullptr;
        if (const uint32_t rc = RegDC_UseRun(REGDC_CLASS_TE, displayId, &display); rc != QMV_OK) {
            if (rc != RC_NOT_DEFINED) SupER_Log(SUPER_CSMT, kova::msg::QMV019015E, 1, displayId);
            touchMarker(isTerminal, key, true, false);
            return TASED_LEFT_ALONE;
        }
        if (const uint32_t rc = TasED_Attach(display, displayId); rc != QMV_OK) {
            if (rc == TASED_REPLY_REFUSED) {
                touchMarker(isTerminal, key, false, true);
                endUse(display, displayId);
            }
            return TASED_LEFT_ALONE;
        }
        if (!touchMarker(isTerminal, key, false, false)) {
            TerBM_Detach(display);
            endUse(display, displayId);
            TerSH_ReplyControl(displayId, 0);
            return TASED_LEFT_ALONE;
        }
        TasED_SetAttachedDisplay(display);
        attached = true;
        TasED_IEntry *now = nullptr;
        if (!TasED_AccessIEntry(isTerminal, 1, 0, nullptr, key, &now)) {
            TerBM_Detach(display);
            TasED_SetAttachedDisplay(nullptr);
            return TASED_LEFT_ALONE;
        }
        TasED_Setup(now, isTerminal);
        s = TasED_Session();
        if (s == nullptr) {
            TasED_Detach(display, displayId);
            TasED_AccessIEntry(isTerminal, 0, 1, nullptr, key, &now);
            endUse(display, displayId);
            return TASED_LEFT_ALONE;
        }
        if (isTerminal) static_cast<RegTE_IEntry *>(te)->EdfDiagnosis = 1;
        s->DisplayTerminal = display;
    }
    s->Options = uint32_t(reinterpret_cast<uintptr_t>(options));
    currentOptions = options;
    // A new command's arguments start at their first line.
    if (position == 1) s->CommandScroll = 0;
    s->StorageKind = storageKind;
    s->StatementId = uint16_t(statement);
    s->Position = position;
    void *display = s->DisplayTerminal.get();

    bool matched = false;
    if (s->Flags & TASED_FLAG_SUPPRESSED) {
        if (stopMatched(s, position, options, eibOf(tca))) {
            matched = true;
            s->Flags &= uint8_t(~TASED_FLAG_SUPPRESSED);
        } else if (position == 4 || position == 6) {
            s->Flags |= TASED_FLAG_END_SESSION;
        } else {
            if (attached) TasED_Detach(display, s->DisplayTermId);
            return plainResult(tca, position);
        }
    }
    if (!attached) {
        // A stop that ends suppressed displays goes straight to its screen, without the pending output.
        const uint32_t rc = ownTerminal(s->DisplayTermId) ? TerBM_AttachSaveTran(display, matched ? 1 : 0)
                                                          : TerBM_Attach(display);
        if (rc != QMV_OK) return plainResult(tca, position);
        TasED_SetAttachedDisplay(display);
        attached = true;
        if (!touchMarker(isTerminal, key, false, false)) s->Flags |= TASED_FLAG_END_SESSION;
    }
    if (!(s->Flags & TASED_FLAG_END_SESSION)) runScreens(tca, s, position);

    if ((s->Flags & TASED_FLAG_END_SESSION) || position == 4 || position == 6) {
        if (attached && !(s->Flags & TASED_FLAG_TERMINAL_LOST)) closingMessage(s, display);
        TasED_TidyUp(attached ? 1 : 0);
        return plainResult(tca, position);
    }
    TasED_Detach(display, s->DisplayTermId);
    if (s->Flags & TASED_FLAG_USER_ABEND) return QMV_ABEND;
    return plainResult(tca, position);
}
