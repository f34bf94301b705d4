// The wait for space after a write that found none: a command without NOSUSPEND and without an active
// HANDLE CONDITION NOSPACE sleeps (200 ms for a main-storage queue, 1 s otherwise) and tries again until
// the transaction's deadlock time-out has passed; internal requests never wait.
#include "dam/ts/src/damts_int.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "tas/co/tasco.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr uint32_t NOSUSPEND_BIT = 28;
constexpr uint32_t CONDITION_NOSPACE = 18;
constexpr uint32_t CONDITION_HANDLED = 2;

} // namespace

namespace damts {

uint32_t HandleNoSpace(const RegTS_IEntry *e, uint32_t Status, const PincaOptions *Options, uint32_t *Count) {
    INFTR_ENTRY(COMPONENT, "(IEntry %p, Status %d, OptionsP %p, Count %p/%d)", static_cast<const void *>(e),
                int(Status), static_cast<const void *>(Options), static_cast<void *>(Count), int(*Count));
    if (Status != DAMTS_NO_SPACE && *Count == 0) INFTR_RETURN_RC(QMV_OK);
    if (Options == nullptr || ((Options->OpMask >> NOSUSPEND_BIT) & 1) ||
        TasCO_ConditionState(CONDITION_NOSPACE) == CONDITION_HANDLED)
        INFTR_RETURN_RC(QMV_OK);
    char name[REGTS_KEY_MAX + 1] = {};
    std::memcpy(name, e->Key, 8);
    const DamTS_Private *p = privateOf(e);
    const bool main = p != nullptr && p->StorageType == DAMTS_STORAGE_MAIN;
    if (Status == DAMTS_NO_SPACE) {
        const uint32_t intervalMs = main ? 200 : 1000;
        const auto limit = uint32_t(TasTA_MyTCA()->Task.DeadLockTimeout);
        if (*Count == 0)
            SupER_Log(SUPER_CSMT, main ? kova::msg::QMV023022E : kova::msg::QMV023023E, 2360, name);
        if (limit == 0 || *Count * intervalMs / 1000 <= limit) {
            ++*Count;
            const drav_Time interval = {int32_t(intervalMs / 1000), int32_t(intervalMs % 1000 * 1000)};
            drav_ThreadSleep(&interval);
            INFTR_RETURN_RC(DAMTS_NO_SPACE);
        }
        SupER_Log(SUPER_CSMT, kova::msg::QMV023098E, 2361);
        SupER_StoreAbend(SupER_StrToAb("AKCS", 0));
        INFTR_RETURN_RC(QMV_ABEND);
    }
    SupER_Log(SUPER_CSMT, kova::msg::QMV023024I, 2362, name);
    *Count = 0;
    INFTR_RETURN_RC(QMV_OK);
}

} // namespace damts
