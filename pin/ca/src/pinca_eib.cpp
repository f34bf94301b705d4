// EIBFN before a command, EIBRCODE after it, and the command name of an EIBFN value.
#include "pin/ca/pinca.h"
#include "pin/ca/src/pinca_int.h"

#include <cstring>

namespace {
constexpr uint32_t ASKTIME_EIBFN = 0x1002;
constexpr uint32_t REPEATED_EIBFN = 0x10000;
} // namespace

KOVA_EXPORT void PinCA_SetEIBFN(const PinCA_FnData *row, const PincaOptions *options, uint8_t *eibfn) {
    pinca::setEIBFN(row, options, eibfn);
}

KOVA_EXPORT void PinCA_SetRCode(uint8_t *eib) {
    if (pinca::respClearedRCode(eib)) return;
    uint8_t *rcode = eib + KOVA_EIB_RCODE;
    uint32_t resp;
    std::memcpy(&resp, eib + KOVA_EIB_RESP, 4);
    const uint8_t group = eib[KOVA_EIB_FN];
    for (const PinCA_RCodeRow *r = PinCA_RCodeTable; r->EIBRESP != 0; ++r)
        if (r->EIBFN0 == group && r->EIBRESP == resp) {
            rcode[r->Index] = r->Value;
            return;
        }
}

KOVA_EXPORT uint32_t PinCA_RCodeToResp(uint8_t group, uint8_t index, uint8_t value) {
    for (const PinCA_RCodeRow *r = PinCA_RCodeTable; r->EIBRESP != 0; ++r)
        if (r->EIBFN0 == group && r->Index == index && r->Value == value) return r->EIBRESP;
    return 0;
}

KOVA_EXPORT const char *PinCA_EIBfnToStr(const uint8_t *eibfn) {
    uint32_t value = uint32_t(eibfn[0]) << 8 | eibfn[1];
    if (value == pinca::ASKTIME_ABSTIME_EIBFN) value = ASKTIME_EIBFN;
    for (const PinCA_FnData &row : PinCA_FnTab)
        if (row.EIBFN == value && !(row.EIBFN & REPEATED_EIBFN)) return row.Name;
    return nullptr;
}
