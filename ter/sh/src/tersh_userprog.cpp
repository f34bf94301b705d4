// The autoinstall user program's call: with thread cancellation off, and with the task's toolkit transaction
// decertified around it when no XA resource manager is registered; the failure report of an install step.
#include "ter/sh/src/tersh_autoinstall.h"

#include "platform/toolkit/ombrix.h"
#include "platform/toolkit/ombrix_tran.h"
#include "sup/er/super.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/pr/taspr.h"

uint32_t tersh::runUserProgram(const char *program, void *commArea, uint16_t length) {
    int32_t cancel = 1;
    drav_SetCancel(0, &cancel);
    const bool decertify = threadTid_IsCertified() != 0 && TasLU_TMXAGetXARegistered() == 0;
    if (decertify) threadTid_Decertify();
    const uint32_t rc =
        TasPR_IRun(program, commArea, int16_t(length), int16_t(length), nullptr, nullptr, 1, 0, nullptr, 0);
    if (decertify && threadTid_IsCertified() == 0) threadTid_Certify();
    drav_SetCancel(cancel, nullptr);
    return rc;
}

uint32_t tersh::failInstall(const char *abend, uint32_t messageId, int32_t line, const char *symptom,
                            const char *insert) {
    SupER_StoreAbend(SupER_StrToAb(abend, 0));
    SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, line, messageId, uint32_t(line), SUPER_SOURCE_ASSERT,
                       QMV_ABEND, SupER_StrToAb(abend, 0), symptom);
    SupER_FlushSymptom();
    SupER_Log(SUPER_CSMT, messageId, uint32_t(line), insert);
    return QMV_ABEND;
}
