// The small entries of translated programs and language support libraries beside the command entry: the
// program's start (its EIB address, and the diagnostic facility's first screen when asked for), whether an
// outside debugger may be used, and debug-configuration requests for debugger attach. Each enters and leaves
// region code as a command does.
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/pinca.h"
#include "pin/ca/src/pinca_task.h"
#include "pin/db/pindb.h"
#include "platform/toolkit/ombrix.h"
#include "sup/os/supos_stack.h"
#include "sup/tm/suptm.h"
#include "tas/ed/tased.h"
#include "tas/ta/tasta_tca.h"

namespace {

enum : int32_t {
    CONFIG_CONFIGURE = -1,
    CONFIG_CADB = 1,
    CONFIG_USER = 5,
};
enum : uint32_t { CONFIG_RESULT_UNKNOWN = 2 };

int32_t edfInit(int32_t edf, void *block, uint32_t *eibPtr) {
    pinca::EntryState state;
    pinca::enterRegion(state, "kova_api_edf_init_c");
    uint8_t *eib = pinca::taskEIB();
    *eibPtr = uint32_t(reinterpret_cast<uintptr_t>(eib));
    SupOS_CEDFdata(block); // the bounds of the program's storage for the facility's displays
    if (edf != 0) {
        if (TasPR_RunFrame *frame = pinca::currentRunFrame()) frame->EdfActive = 1;
        TasED_Interact(0, 0, 0, nullptr);
    }
    pinca::leaveRegion(state);
    return 0;
}

// Region memory is already there: kept for good, the process's own attach, or an application server's task
// thread in region code.
bool alreadyAttached() {
    if (ConCO_PermAttached == 1) return true;
    if (ConCO_ProcIsAppServer == 1) {
        const TCA *tca = TasTA_MyTCA();
        return tca != nullptr && tca->TaskThread == drav_ThreadSelf() && tca->Task.CodeState == 0;
    }
    return ConCO_RegionMemoryAttached();
}

void configure(PinDB_ConfigRequest *request) {
    ConCO_RCAptr->PinDB_ExternalDebugger = request->ExternalDebugger == 1 ? 1 : 0;
    if (request->Type == 1 && request->Switch == 0 && request->Started != 0)
        ConCO_RCAptr->PinDB_DebugConfigured = 1;
    PinDB_Configure(request);
}

void cadb(PinDB_CADBRequest *request) {
    switch (request->Op) {
    case PINDB_CADB_CHECK:
        PinDB_CheckKey(request);
        break;
    case PINDB_CADB_CONFIGURE:
        PinDB_ConfigureCADB(request);
        break;
    case PINDB_CADB_UNCONFIGURE:
        PinDB_UnconfigureCADB(request);
        break;
    case PINDB_CADB_VALIDATE:
        PinDB_ValidateUserId(request);
        break;
    default:
        request->Result = CONFIG_RESULT_UNKNOWN;
    }
}

} // namespace

KOVA_EXPORT int32_t kova_api_edf_init_c(int32_t edf, PinCA_ArgBlock *block) {
    return edfInit(edf, block, &block->EIBPtr);
}

KOVA_EXPORT int32_t kova_api_edf_init_c_extended(int32_t edf, PinCA_ArgBlockExtended *block) {
    return edfInit(edf, block, &block->EIBPtr);
}

KOVA_EXPORT int32_t kova_api_debug_init(void) {
    pinca::EntryState state;
    pinca::enterRegion(state, "kova_api_debug_init");
    const int32_t allowed = int32_t(ConCO_RCAptr->PinDB_DebugAllowed);
    pinca::leaveRegion(state);
    return allowed;
}

KOVA_EXPORT void kova_api_debug_config(int32_t command, void *request) {
    int32_t cancel = 0;
    SupPR_SetCancel(SUPTM_CANCEL_DISABLE, &cancel);
    const bool enter = !alreadyAttached();
    pinca::EntryState state{};
    if (enter) pinca::enterRegion(state, "kova_api_debug_config");
    if (request == nullptr) {
        // nothing to act on
    } else if (command == CONFIG_CONFIGURE) {
        configure(static_cast<PinDB_ConfigRequest *>(request));
    } else if (command == CONFIG_USER) {
        auto *r = static_cast<PinDB_UserRequest *>(request);
        PinDB_SetDebugInIEntry(PINDB_KIND_USER, r->UserId, r);
    } else if (command == CONFIG_CADB) {
        cadb(static_cast<PinDB_CADBRequest *>(request));
    }
    if (enter) pinca::leaveRegion(state);
    SupPR_SetCancel(SUPTM_CANCEL_RESTORE, &cancel);
}
