// The phase screens and the process end of the diagnostic facility come with their own issues. Until then
// each screen ends the session, so that a marked terminal's task runs on undisturbed.
#include "base/functoken.h"
#include "sup/er/super.h"
#include "tas/ed/tased.h"
#include "tas/ed/tased_session.h"
#include "tas/ed/tased_window.h"

namespace {

int32_t endSession() {
    if (TasED_TCA *s = TasED_Session()) s->Flags |= TASED_FLAG_END_SESSION;
    return 0;
}

} // namespace

#define TASED_PHASE_NOT_BUILT(name)                                                                          \
    KOVA_EXPORT int32_t name(TCA_Task *) {                                                                   \
        KOVA_NOT_BUILT(#name);                                                                               \
        return endSession();                                                                                 \
    }
TASED_PHASE_NOT_BUILT(TasED_ProgInit)
TASED_PHASE_NOT_BUILT(TasED_Command)
TASED_PHASE_NOT_BUILT(TasED_AbendOccurred)
TASED_PHASE_NOT_BUILT(TasED_TaskTermination)
TASED_PHASE_NOT_BUILT(TasED_AbTaskTermination)
TASED_PHASE_NOT_BUILT(TasED_ProgTermination)
TASED_PHASE_NOT_BUILT(TasED_WS)
TASED_PHASE_NOT_BUILT(TasED_EIB)
TASED_PHASE_NOT_BUILT(TasED_DispOnConditions)

KOVA_FUNCTOKEN_FIXED(edf1, KOVA_FUNCTOKEN(19, 1), TasED_ProgInit);
KOVA_FUNCTOKEN_FIXED(edf2, KOVA_FUNCTOKEN(19, 2), TasED_Command);
KOVA_FUNCTOKEN_FIXED(edf3, KOVA_FUNCTOKEN(19, 3), TasED_AbendOccurred);
KOVA_FUNCTOKEN_FIXED(edf4, KOVA_FUNCTOKEN(19, 4), TasED_TaskTermination);
KOVA_FUNCTOKEN_FIXED(edf5, KOVA_FUNCTOKEN(19, 5), TasED_AbTaskTermination);
KOVA_FUNCTOKEN_FIXED(edf6, KOVA_FUNCTOKEN(19, 6), TasED_ProgTermination);
KOVA_FUNCTOKEN_FIXED(edf7, KOVA_FUNCTOKEN(19, 7), TasED_WS);
KOVA_FUNCTOKEN_FIXED(edf8, KOVA_FUNCTOKEN(19, 8), TasED_EIB);
KOVA_FUNCTOKEN_FIXED(edf9, KOVA_FUNCTOKEN(19, 9), TasED_DispOnConditions);

KOVA_EXPORT uint32_t TasED_RefreshCommandWindow(int32_t, int32_t) {
    KOVA_NOT_BUILT("TasED_RefreshCommandWindow");
    return QMV_OK;
}
