// What the mirrors of listener requests (the open listener's and the IIOP listener's) share: the check of the
// session handle a listener's start data names, the abend text of an abend reply, the abend a LINK's
// condition stands for and the mirrors' debugging switch.
#include "com/su/comsu.h"

#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

KOVA_EXPORT int32_t ComSU_XPTakeSession(ComSU_XPHandle_t Handle) {
    ComSU_XPICB_t *icb = Handle.ICB.get();
    if (icb == nullptr || StoRE_InRegionStorage(icb, sizeof *icb) == 0 ||
        std::memcmp(icb->Tag, "QMV30XPI", 8) != 0)
        return 0;
    SupPR_MutexLockFP(&icb->Mutex);
    const bool live = icb->Key.Serial == Handle.Serial && Handle.Serial != 0;
    if (live) icb->AdoptingServer = uint32_t(getpid());
    SupPR_MutexUnlockFP(&icb->Mutex);
    return live ? 1 : 0;
}

KOVA_EXPORT void ComSU_MirrorAbendText(char *Field, uint32_t Size, uint32_t AbendCode) {
    char text[6];
    SupER_AbToStr(text, AbendCode);
    const char *shown = text[0] == 'U' && std::strlen(text) == 5 ? text + 1 : text;
    std::memset(Field, 0, Size);
    std::memcpy(Field, shown, strnlen(shown, 4));
}

KOVA_EXPORT const char *ComSU_MirrorConditionAbend(uint32_t Resp) {
    switch (Resp) {
    case 16:
        return "AEIP"; // INVREQ
    case 22:
        return "AEIV"; // LENGERR
    case 27:
        return "AEI0"; // PGMIDERR
    case 53:
        return "AEYQ"; // SYSIDERR
    case 70:
        return "AEY7"; // NOTAUTH
    case 81:
        return "AEIK"; // TERMERR
    case 82:
        return nullptr; // ROLLEDBACK
    default:
        return "AEIA";
    }
}

KOVA_EXPORT bool ComSU_DebugMirror(void) {
    // Asked at every mirror's attach and end: a walk of the environment each time cost more than the test.
    static const bool on = std::getenv("KOVA_DEBUG_CPMI") != nullptr;
    return on;
}
