// Reading and changing a diagnostic marker under its entry's pin, and the marker in dumps of the terminal
// and connection definitions.
#include "tas/ed/tased.h"
#include "tas/ed/tased_marker.h"
#include "tas/ed/src/tased_ids.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "platform/dce/dce.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_rca.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "ter/sh/tersh_control.h"
#include "msg/msgids.h"

#include <cstring>
#include <pthread.h>

using namespace tased_ids;

namespace {

enum : uint32_t {
    REC_MARKER_START = 2457,
    REC_MARKER_END = 2458,
    REC_MARKER = 2459,
};

// Frees the marker of entry and clears the entry's pointer and, for a terminal, its diagnosis flag.
void freeMarker(int32_t isTerminal, void *entry, TasED_IEntry *marker) {
    if (isTerminal) {
        auto *te = static_cast<RegTE_IEntry *>(entry);
        te->EdfMarker = nullptr;
        te->EdfDiagnosis = 0;
    } else {
        static_cast<RegCO_IEntry *>(entry)->EdfMarker = nullptr;
    }
    StoRE_RegionDeallocate(marker, 0);
}

// Frees the marker once no session uses it, else takes Active off it: the marker afterwards.
TasED_IEntry *retire(int32_t isTerminal, void *entry, TasED_IEntry *marker) {
    if (marker->UseCount == 0) {
        freeMarker(isTerminal, entry, marker);
        return nullptr;
    }
    marker->Flags &= uint8_t(~TASED_FLAG_ACTIVE);
    return marker;
}

} // namespace

KOVA_EXPORT void TasED_GetIEntry(int32_t isTerminal, const char *key, void **termEntry, void **connEntry,
                                 TasED_IEntry **iEntry) {
    void *entry = nullptr;
    if (RegDC_GetPtrRun(isTerminal ? REGDC_CLASS_TE : REGDC_CLASS_CO, key, &entry, 1) != QMV_OK)
        SupER_FatalWithMessage(__func__, __LINE__, isTerminal ? kova::msg::QMV019013E : kova::msg::QMV019014E,
                               isTerminal ? 13 : 14, "A19D", 0, SUPER_HALT_TASK, 99, SUPER_CSMT,
                               isTerminal ? "GetIEntry: RegTE_GetPtrRun failed for key %s"
                                          : "GetIEntry: RegCO_GetPtrRun failed for key %s",
                               key);
    (isTerminal ? termEntry : connEntry)[0] = entry;
    *iEntry = TasED_MarkerOf(isTerminal, entry);
}

KOVA_EXPORT int32_t TasED_DeltaIEntry(int32_t isTerminal, const char *key, void *entry, int32_t mode) {
    if (RegDC_DeltaIEntry(isTerminal ? REGDC_CLASS_TE : REGDC_CLASS_CO, entry, nullptr, mode) == QMV_OK)
        return 1;
    SupER_Log(SUPER_CSMT, isTerminal ? kova::msg::QMV019001E : kova::msg::QMV019002E, 1, key);
    return 0;
}

KOVA_EXPORT int32_t TasED_AccessIEntry(int32_t isTerminal, int32_t increment, int32_t release,
                                       const void *copyBack, const char *key, TasED_IEntry **iEntry) {
    void *te = nullptr, *co = nullptr;
    TasED_IEntry *marker = nullptr;
    TasED_GetIEntry(isTerminal, key, &te, &co, &marker);
    void *entry = isTerminal ? te : co;
    *iEntry = marker;
    if (marker == nullptr) {
        TasED_DeltaIEntry(isTerminal, key, entry, REGDC_DELTAMODE_QUICK);
        return 0;
    }
    if (increment) {
        ++marker->UseCount;
    } else if (marker->UseCount != 0) {
        --marker->UseCount;
    }
    if (copyBack != nullptr) {
        const auto *session = static_cast<const uint8_t *>(copyBack);
        std::memcpy(marker->Settings, session + 2, sizeof marker->Settings);
        marker->Flags = uint8_t(session[0] & ~TASED_FLAG_USER_ABEND);
        if (session[0] & TASED_FLAG_END_SESSION) {
            char display[5] = {};
            std::memcpy(display, marker->DisplayTermId, 4);
            *iEntry = retire(isTerminal, entry, marker);
            const int32_t released = TasED_DeltaIEntry(isTerminal, key, entry, REGDC_DELTAMODE_QUICK);
            if (!(session[0] & TASED_FLAG_TERMINAL_LOST) && TerSH_ReplyControl(display, 0) != QMV_OK)
                SupER_Log(SUPER_CSMT, kova::msg::QMV019016E, 1, display, TasTA_MyTCA()->TaskNumber);
            return released;
        }
    } else if (release) {
        *iEntry = retire(isTerminal, entry, marker);
    }
    return TasED_DeltaIEntry(isTerminal, key, entry, REGDC_DELTAMODE_QUICK);
}

KOVA_EXPORT void TasED_DiscardMarker(int32_t isTerminal, void *entry) {
    if (TasED_IEntry *marker = TasED_MarkerOf(isTerminal, entry)) freeMarker(isTerminal, entry, marker);
}

KOVA_EXPORT uint32_t TasED_RegPrivateDump(const char *, void *IEntry, int32_t Class) {
    SUPER_ASSERT(Class == REGDC_CLASS_CO || Class == REGDC_CLASS_TE, 19, 1, "A57A", SUPER_HALT_TASK, "%s",
                 "TasED_RegPrivateDump does not dump this Reg Class");
    const TasED_IEntry *marker = TasED_MarkerOf(Class == REGDC_CLASS_TE, IEntry);
    if (marker == nullptr) return QMV_OK;
    TCA *tca = TasTA_MyTCA();
    tca->Task.DumpInProgress = 1;
    volatile uint32_t rc = 0;
    // Another task may free the marker while it is read.
    TRY rc = InfDU_Write(REC_MARKER_START, nullptr, 0);
    if (rc == 0) rc = InfDU_Write(REC_MARKER, marker, sizeof *marker);
    if (rc == 0) rc = InfDU_Write(REC_MARKER_END, nullptr, 0);
    CATCH_ALL
    if (tca->Task.TCA_ForcePurge != 0 && exc_matches(THIS_CATCH, &pthread_cancel_e)) pthread_exit(nullptr);
    ENDTRY
    tca->Task.DumpInProgress = 0;
    return rc;
}
