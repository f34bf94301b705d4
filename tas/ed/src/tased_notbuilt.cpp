// The command screen, the working-storage, EIB and stop-condition screens and the command window come with
// their own issue. Until then a command is left alone (the session goes on to the next intercept) and the
// screens reached by a key send the user back to the screen of the intercept.
#include "sup/er/super.h"
#include "tas/ed/tased.h"
#include "tas/ed/tased_session.h"
#include "tas/ed/tased_value.h"
#include "tas/ed/tased_window.h"

namespace {

enum : uint32_t { TEXT_INVALID_KEY = 19 };

int32_t backToTheIntercept() {
    TasED_SetMessage(TEXT_INVALID_KEY);
    return 1;
}

} // namespace

KOVA_EXPORT int32_t TasED_Command(TCA_Task *) {
    KOVA_NOT_BUILT("TasED_Command");
    return 0;
}

#define TASED_SCREEN_NOT_BUILT(name)                                                                         \
    KOVA_EXPORT int32_t name(TCA_Task *) {                                                                   \
        KOVA_NOT_BUILT(#name);                                                                               \
        return backToTheIntercept();                                                                         \
    }
TASED_SCREEN_NOT_BUILT(TasED_WS)
TASED_SCREEN_NOT_BUILT(TasED_EIB)
TASED_SCREEN_NOT_BUILT(TasED_DispOnConditions)

KOVA_EXPORT uint32_t TasED_RefreshCommandWindow(int32_t, int32_t) {
    KOVA_NOT_BUILT("TasED_RefreshCommandWindow");
    return QMV_OK;
}
