// The abends of screen mapping that carry a message of their own.
#include "ter/bm/src/terbm_int.h"

#include "sup/er/super.h"
#include "msg/msgids.h"

namespace {

uint32_t abend(const char *code, SupER_MessageNumber id, uint32_t msn, const char *diagnosis) {
    return TerBM_Abend(code, id, msn, diagnosis);
}
} // namespace

// The abend code is stored before the symptom that carries it, and the symptom is flushed at once.
// The result is QMV_ABEND in every case, so a caller can return it directly. Nothing goes to the
// CSMT log from here; TerBM_StorageAbend and TerBM_NullBuffer write that line themselves.
uint32_t TerBM_Abend(const char *code, SupER_MessageNumber id, uint32_t msn, const char *diagnosis) {
    const SupER_AbendCode ab = SupER_StrToAb(code, 0);
    SupER_StoreAbend(ab);
    SupER_StoreSymptom("TerBM", KOVA_SERVICE_LEVEL, int32_t(msn), id, msn, TERBM_COMPONENT, QMV_ABEND, ab,
                       diagnosis);
    SupER_FlushSymptom();
    return QMV_ABEND;
}

uint32_t TerBM_StorageAbend(const char *diagnosis) {
    abend("A62F", kova::msg::QMV062015E, 6201, diagnosis);
    SupER_Log(SUPER_CSMT, kova::msg::QMV062015E, 6201, "A62F");
    return QMV_ABEND;
}

uint32_t TerBM_CursorAbend(int32_t cursor, uint32_t screenSize) {
    // The text has to be formatted first, because SUPER_DIAG_FORMATTED in the symptom below stands
    // for it. This abend needs both numbers in its log line, so it makes its own SupER_Log call.
    SupER_FormatDiag("Cursor position: %d out of range: %u", cursor, screenSize);
    SupER_StoreAbend(SupER_StrToAb("ABMB", 0));
    SupER_StoreSymptom("TerBM", KOVA_SERVICE_LEVEL, 6202, kova::msg::QMV062002E, 6202, TERBM_COMPONENT,
                       QMV_ABEND, SupER_StrToAb("ABMB", 0), SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    SupER_Log(SUPER_CSMT, kova::msg::QMV062002E, 6202, cursor, screenSize);
    return QMV_ABEND;
}

KOVA_EXPORT uint32_t TerBM_NullBuffer(void) {
    abend("ASRA", kova::msg::QMV062005E, 6203, "Tried to send data from a null address");
    SupER_Log(SUPER_CSMT, kova::msg::QMV062005E, 6203, "ASRA");
    return QMV_ABEND;
}
