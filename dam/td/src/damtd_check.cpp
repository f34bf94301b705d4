// Transient data's self-checks: the region area's tag once transient data started, and each queue entry's
// private part (its tag, and an enabled intrapartition queue's read position at or below its write position;
// one past it is disabled).
#include "dam/td/src/damtd_int.h"

#include "kon/co/conco.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>
#include <string>

namespace {

// Whether transient data's area is as before its start (a region process that checks without it): its
// area and queue records hold nothing to check yet.
bool notStarted(const DamTD_RCA *a) {
    static constexpr char unset[8] = {};
    return std::memcmp(a->Tag, unset, 8) == 0 && a->ModuleState == DAMTD_MODULESTATE_STARTING;
}

} // namespace

KOVA_EXPORT uint32_t DamTD_Introspect(uint32_t) {
    const DamTD_RCA *a = DamTD_Area();
    if (std::memcmp(a->Tag, "QMV22RCA", 8) == 0 || notStarted(a)) return QMV_OK;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV022024E, 2461, "QMV22RCA", std::string(a->Tag, 8).c_str());
    return CONCO_RC_INTROSPECT_BROKEN;
}

KOVA_EXPORT uint32_t DamTD_IntrospectRegData(const char *Key, void *IEntry, int32_t) {
    if (Key == nullptr || IEntry == nullptr) {
        SUPER_HALT_REGION_U5701("(Key != NULL && IEntry != NULL)", damtd::COMPONENT, 2462, "NULL input");
        return CONCO_RC_INTROSPECT_BROKEN;
    }
    if (notStarted(DamTD_Area())) return QMV_OK;
    DamTD_Private *p = DamTD_PrivateOf(static_cast<RegTD_IEntry *>(IEntry));
    if (std::memcmp(p->Tag, "QMV22PRV", 8) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022110E, 2463);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022027E, 2463, Key);
    }
    if (p->DestType != DAMTD_DESTTYPE_INTRA || (p->TDFlags & DAMTD_FLAG_DISABLED) != 0 ||
        p->Intra.ReadPointer <= p->Intra.WritePointer)
        return QMV_OK;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV022110E, 2464);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV022025E, 2464, Key, p->Intra.ReadPointer, p->Intra.WritePointer);
    p->TDFlags |= DAMTD_FLAG_DISABLED;
    return CONCO_RC_INTROSPECT_BROKEN;
}
