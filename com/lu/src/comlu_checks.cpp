// What every command of the interface checks first (that the interface is there and the region is not
// shutting down for it), the SPI commands' option checks, the two NOOP commands, and the task's condition
// words.
#include "com/lu/comlu.h"
#include "com/lu/src/comlu_spi.h"

#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

namespace {

enum : int32_t {
    REASON_BAD_SERVSTATUS = 110,
    REASON_BAD_ACQSTATUS = 111,
    REASON_BAD_TARGETNUM = 130,
    REASON_BAD_NODENUM = 131,
    REASON_BAD_POOLNUM = 132,
    NOT_GIVEN = 1,
    LIST_MAX = 256,
};

EIB *taskEIB() {
    TCA *tca = TasTA_MyTCA();
    return tca != nullptr ? tca->Task.EIBPtr.get() : nullptr;
}

// Commands a normal shutdown refuses: what makes resources or conversations anew.
bool refusedInNormalShutdown(const PincaOptions *options) {
    switch (options->Function) {
    case KOVA_FN_FEPI_INSTALL_NODELIST:
    case KOVA_FN_FEPI_INSTALL_POOL:
    case KOVA_FN_FEPI_INSTALL_PROPERTYSET:
    case KOVA_FN_FEPI_INSTALL_TARGETLIST:
    case KOVA_FN_FEPI_DISCARD_NODELIST:
    case KOVA_FN_FEPI_DISCARD_POOL:
    case KOVA_FN_FEPI_DISCARD_PROPERTYSET:
    case KOVA_FN_FEPI_DISCARD_TARGETLIST:
    case KOVA_FN_FEPI_ALLOCATE_POOL:
        return true;
    case KOVA_FN_FEPI_CONVERSE_DATASTREAM: // a temporary conversation
        return (options->OpMask & (1u << KOVA_BIT_FEPI_CONVERSE_DATASTREAM_POOL)) != 0;
    default:
        return false;
    }
}

// A status check leaves *out alone for the 1 of an option not given; a count check sets it.
void check(bool accepted, bool isStatus, int32_t value, int32_t *out, int32_t reason) {
    if (!accepted) {
        ComLU_SetResp(KOVA_RESP_INVREQ, uint32_t(reason));
        return;
    }
    if (!isStatus || value != NOT_GIVEN) *out = value;
}

uint32_t noop(PincaOptions *options) {
    ComLU_SetResp(0, 0);
    ComLU_FEPIInstalled(TasTA_MyTCA(), options);
    return ComLU_CommandResult();
}

} // namespace

void ComLU_SetResp(uint32_t resp, uint32_t resp2) {
    if (EIB *eib = taskEIB()) {
        eib->EIBRESP = resp;
        eib->EIBRESP2 = resp2;
    }
}

uint32_t ComLU_Resp(void) {
    const EIB *eib = taskEIB();
    return eib != nullptr ? eib->EIBRESP : 0;
}

uint32_t ComLU_CommandResult(void) {
    return ComLU_Resp() != 0 ? QMV_CONDITION : QMV_OK;
}

int32_t ComLU_FEPIInstalled(TCA *, const PincaOptions *options) {
    if (ComLU_FEPIIsInstalled() == 0) {
        ComLU_SetResp(KOVA_RESP_INVREQ, FEPI_RC_NOT_INSTALLED);
        return 0;
    }
    const uint32_t state = uint32_t(ConCO_RCAptr->Perm.RegionState);
    if (state == CONCO_STATE_IMMEDIATE_SHUTDOWN ||
        ((state == CONCO_STATE_NORMAL_SHUTDOWN || state == CONCO_STATE_SECOND_SHUTDOWN) &&
         refusedInNormalShutdown(options))) {
        ComLU_SetResp(KOVA_RESP_INVREQ, FEPI_RC_SHUTTING_DOWN);
        return 0;
    }
    return 1;
}

int32_t ComLU_KOVAShuttingDown(void) {
    const uint32_t state = uint32_t(ConCO_RCAptr->Perm.RegionState);
    return state == CONCO_STATE_IMMEDIATE_SHUTDOWN || state == CONCO_STATE_NORMAL_SHUTDOWN ||
                   state == CONCO_STATE_SECOND_SHUTDOWN
               ? 1
               : 0;
}

void ComLU_CheckAcqStatus(TCA *, int32_t value, int32_t *out) {
    check(value == FEPI_ACQUIRED || value == FEPI_RELEASED || value == NOT_GIVEN, true, value, out,
          REASON_BAD_ACQSTATUS);
}

void ComLU_CheckServStatus(TCA *, int32_t value, int32_t *out) {
    check(value == FEPI_INSERVICE || value == FEPI_OUTSERVICE || value == NOT_GIVEN, true, value, out,
          REASON_BAD_SERVSTATUS);
}

void ComLU_CheckNodeNum(TCA *, int32_t value, int32_t *out) {
    check(value >= 1 && value <= LIST_MAX, false, value, out, REASON_BAD_NODENUM);
}

void ComLU_CheckTargetNum(TCA *, int32_t value, int32_t *out) {
    check(value >= 1 && value <= LIST_MAX, false, value, out, REASON_BAD_TARGETNUM);
}

void ComLU_CheckPoolNum(TCA *, int32_t value, int32_t *out) {
    check(value >= 1 && value <= LIST_MAX, false, value, out, REASON_BAD_POOLNUM);
}

KOVA_EXPORT uint32_t ComLU_FEPISpiSpNoop(PincaOptions *options) {
    return noop(options);
}

KOVA_EXPORT uint32_t ComLU_FEPIApiApNoop(PincaOptions *options) {
    return noop(options);
}

bool ComLU_Has(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask & (1u << bit)) != 0;
}
