// Failures on a routing conversation as messages and results, on the terminal-owning side (a relay's
// allocation and sends) and on the application-owning side (the routed task's calls), and the commit or
// backout a flow on the routing conversation asks of the routed task.
#include "com/tr/comtr.h"

#include "com/dl/comdl.h"
#include "com/su/comsu.h"
#include "com/tr/src/comtr_msg.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "msg/msgids.h"

namespace {

using namespace comtr;

// A partner's abnormal end, a transport failure, and the sense codes of an attach the partner rejected.
bool partnerEnded(uint32_t reason) {
    return reason >= 0x08640000u && reason <= 0x08640002u;
}
constexpr uint32_t TRANSPORT_FAILED = 0xA0000100u;
bool attachRejected(uint32_t reason) {
    return reason == 0x084B6031u || reason == 0x084C0000u || reason == 0x10086021u;
}

bool ordinary(uint32_t code) {
    return code == COMDL_PROGRAM_ERROR || (code >= COMDL_CONV_UNUSABLE && code <= COMDL_LOCAL_FAILURE) ||
           code == COMDL_DEALLOCATED || code == COMDL_BACKED_OUT;
}

// A code this region does not expect: the region goes on, with a symptom record and the task's abend.
uint32_t unexpected(uint32_t code, uint32_t reason, const char *sysId, const char *tranName, int32_t site) {
    SupER_FormatDiag("Unexpected communications error %x/%x", unsigned(code), unsigned(reason));
    SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, kova::msg::QMV028038E, uint32_t(site),
                       SUPER_SOURCE_ASSERT, code, SupER_StrToAb("A28M", 0), SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    SupER_Log(SUPER_CSMT, kova::msg::QMV028038E, site, unsigned(code), unsigned(reason), tranName, sysId);
    SupER_StoreAbend(SupER_StrToAb("A28M", 0));
    return QMV_ABEND;
}

} // namespace

KOVA_EXPORT uint32_t ComTR_TORErrorHandling(uint32_t ConvRC, uint32_t Reason, const char *SysId,
                                            const char *TranName) {
    if (ConvRC == COMDL_ALLOCATE_FAILURE) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028001E, 1, unsigned(ConvRC), unsigned(Reason), SysId);
        return COMTR_RC_CONVERSATION;
    }
    if (ConvRC == COMDL_CONV_FAILURE && partnerEnded(Reason)) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028006E, 1, TranName, SysId);
        return COMTR_RC_PARTNER_GONE;
    }
    if (ConvRC == COMDL_CONV_FAILURE && attachRejected(Reason)) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028012E, 1, unsigned(ConvRC), unsigned(Reason), TranName, SysId);
        return COMTR_RC_REJECTED;
    }
    if (ConvRC == COMDL_CONV_FAILURE && Reason == TRANSPORT_FAILED) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028007E, 1, unsigned(ConvRC), unsigned(Reason), SysId);
        return COMTR_RC_CONVERSATION;
    }
    if (ConvRC == COMDL_CONV_FAILURE || ordinary(ConvRC)) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028002E, 2, unsigned(ConvRC), unsigned(Reason), SysId);
        return COMTR_RC_CONVERSATION;
    }
    return unexpected(ConvRC, Reason, SysId, TranName, 1);
}

KOVA_EXPORT uint32_t ComTR_ErrorHandling(uint32_t Code, uint32_t Secondary, const char *SysId,
                                         const char *TranId) {
    if (Code == COMDL_CONV_FAILURE && partnerEnded(Secondary)) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028010E, 1, SysId, TranId);
        return COMTR_RC_PARTNER_GONE;
    }
    if (Code == COMDL_CONV_FAILURE && Secondary == TRANSPORT_FAILED) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028007E, 2, unsigned(Code), unsigned(Secondary), SysId);
        return COMTR_RC_CONVERSATION;
    }
    if (Code == COMDL_CONV_FAILURE || ordinary(Code)) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028002E, 3, unsigned(Code), unsigned(Secondary), SysId);
        return COMTR_RC_CONVERSATION;
    }
    return unexpected(Code, Secondary, SysId, TranId, 2);
}

KOVA_EXPORT uint32_t ComTR_Syncpoint(uint32_t Flags) {
    uint32_t rc = QMV_OK;
    if ((Flags & COMSU_RCV_ROLLBACK) != 0)
        rc = TasLU_ISyncpoint(1, 1);
    else if ((Flags & COMSU_RCV_SYNCPOINT) != 0)
        rc = TasLU_ISyncpoint(0, 1);
    return rc == QMV_ABEND ? QMV_ABEND : QMV_OK;
}
