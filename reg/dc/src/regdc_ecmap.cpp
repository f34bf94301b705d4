// The conditions of the engine's commands: the EIB words a handler sets, and the error table that the keyed
// classes' mappers share (they differ only in their component, their not-found condition and the abend of a
// failed free).
#include "base/procwords.h"
#include "reg/dc/regdc_ec.h"
#include "reg/dc/regdc_front.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

KOVA_EXPORT void RegDC_ECSetResp(uint32_t Resp, uint32_t Resp2, int32_t WithResp2) {
    EIB *eib = TasTA_MyTCA()->Task.EIBPtr.get();
    if (eib == nullptr) return;
    eib->EIBRESP = Resp;
    if (WithResp2) eib->EIBRESP2 = Resp2;
}

KOVA_EXPORT uint32_t RegDC_ECMapClassErrors(const RegDC_ECErrorMap *Map, uint32_t Code, uint32_t Resp2) {
    const uint32_t c = Map->Component;
    if (Code == 0) {
        RegDC_ECSetResp(0, 0, 0);
        return QMV_OK;
    }
    if (Code == RegDC_Restamp(c, REGDC_WENTRY_NOTFOUND)) {
        RegDC_ECSetResp(Map->NotFoundResp, 0, 0);
        return QMV_CONDITION;
    }
    if (Code == RegDC_Restamp(c, REGDC_WEND_BROWSE)) {
        RegDC_ECSetResp(83, 0, 0);
        return QMV_CONDITION;
    }
    if (Code == RegDC_Restamp(c, REGDC_WDELTA_REJECTED)) {
        RegDC_ECSetResp(16, Resp2, 1);
        return QMV_CONDITION;
    }
    if (Code == RegDC_Restamp(c, REGDC_WBROWSE_ACTIVE) || Code == RegDC_Restamp(c, REGDC_WNO_BROWSE)) {
        RegDC_ECSetResp(21, 0, 0);
        return QMV_CONDITION;
    }
    if (Code == RegDC_Restamp(c, REGDC_EFREE_FAILED)) SupER_StoreAbend(SupER_StrToAb(Map->FreeAbend, 0));
    return QMV_ABEND;
}
