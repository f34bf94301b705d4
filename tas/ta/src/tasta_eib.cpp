// The exec interface block of a task: filled at task start (ids blank-padded, the task number packed, the
// local date and time), and the EIBERRCD word that ISSUE ERROR reads and writes.
#include "kon/ti/conti.h"
#include "sup/pr/suppr_packed.h"
#include "tas/ta/tasta.h"

#include <cstring>

namespace {

// Up to four characters of id; blanks pad them only when at least one was taken (with pad).
void setId(char *field, const char *id, bool padEmpty) {
    size_t n = id != nullptr ? strnlen(id, 4) : 0;
    std::memset(field, n > 0 || padEmpty ? ' ' : 0, 4);
    if (n > 0) std::memcpy(field, id, n);
}

} // namespace

void TasTA_FillEIB(EIB *eib, const char *tranId, const char *facilityId, int32_t taskNumber) {
    setId(eib->EIBTRNID, tranId, true);
    setId(eib->EIBTRMID, facilityId, false);
    int32_t length = sizeof eib->EIBTASKN;
    SupPR_IntToPacked(taskNumber, &length, eib->EIBTASKN);
    ConTI_EIBDateTime(eib->EIBDATE, eib->EIBTIME);
}

KOVA_EXPORT void TasTA_SetEIBERRCD(uint32_t code) {
    EIB *eib = TasTA_MyTCA()->Task.EIBPtr;
    for (int i = 0; i < 4; ++i)
        eib->EIBERRCD[i] = uint8_t(code >> (24 - 8 * i));
}

KOVA_EXPORT uint32_t TasTA_GetEIBERRCD(void) {
    const EIB *eib = TasTA_MyTCA()->Task.EIBPtr;
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i)
        code = code << 8 | eib->EIBERRCD[i];
    return code;
}
