// The listener's two reporters of failed runtime calls and caught exceptions.
#include "com/rl/comrl.h"

#include "platform/dce/dce.h"
#include "sup/er/super.h"
#include "sup/os/supos_signal.h"
#include "msg/msgids.h"

#include <cstdio>

KOVA_EXPORT void ComRL_DCESymptom(const char *function, uint32_t status, uint32_t messageId, uint32_t msn) {
    unsigned char text[dce_c_error_string_len] = {};
    int st = 0;
    rpc_error_inq_text(status, text, &st);
    char diag[524];
    std::snprintf(diag, sizeof diag, "%s: %s", function, st == 0 ? reinterpret_cast<const char *>(text) : "");
    SupER_StoreSymptom(function, KOVA_SERVICE_LEVEL, 740, messageId, msn, 10, status, 0, diag);
    SupER_FlushSymptom();
    if (messageId != 0) SupER_Log(SUPER_CONSOLE, kova::msg::QMV041002E, msn, diag);
}

KOVA_EXPORT void ComRL_Exception(const char *function, const EXCEPTION *exception) {
    const char *name = SupPR_ExceptionToString(exception);
    char diag[512];
    std::snprintf(diag, sizeof diag, "Exception (%s) raised in function '%s'", name, function);
    SupER_StoreSymptom("ComRL_Exception", KOVA_SERVICE_LEVEL, 792, kova::msg::QMV041014E, 65, 10, 0, 0, diag);
    SupER_FlushSymptom();
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV041014E, 65, name);
}
