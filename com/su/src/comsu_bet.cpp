// The back-end start: a task that a partner's conversation attached binds that conversation as its
// principal facility, takes its user from the attach's security and is classified by what it runs (mirror,
// remote scheduler, connection or client install, DTP back end, routed transaction); and the binding undone
// when the task ends without a unit of work to commit.
#include "com/su/comsu.h"

#include "com/dp/comdp.h"
#include "com/dl/comdl.h"
#include "com/ip/comip_conv.h"
#include "com/rl/comrl.h"
#include "com/tr/comtr.h"
#include "inf/tr/inftr.h"
#include "kon/ts/conts_input.h"
#include "platform/toolkit/ombrix_tran.h"
#include "platform/wexa/wexa.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_rca.h"
#include "reg/se/regse.h"
#include "reg/tr/regtr.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr uint32_t COMPONENT = 30;
// The answer of ComSU_BETInit when no conversation could be extracted from the start data, or when
// the connection does not allow the DTP transaction.
constexpr uint32_t RC_NOT_BOUND = 0x0F200007u;
constexpr uint32_t EVENT_KIND = 5;

// The attach's PIP variables: the provider's storage in this process (a process runs one task at a time).
void *pipList = nullptr;

ComSU_BET &bet() {
    return TasTA_MyTCA()->Task.TCA_ComSUBET;
}

// Lets go of the attach's list and clears the block's count and address with it, so a second call
// finds nothing to free. protocol must be that of the conversation that brought the list, because
// each provider frees its own storage; for SNA the pointer is only dropped.
void freePips(uint32_t protocol) {
    ComSU_BET &b = bet();
    if (pipList != nullptr) {
        if (protocol == COMDL_PROTOCOL_TCPIP)
            ComIP_Free(pipList);
        else if (protocol == COMDL_PROTOCOL_RPC)
            ComRL_Free(pipList);
        else if (protocol != COMDL_PROTOCOL_SNA)
            wexa_Free(pipList);
    }
    pipList = nullptr;
    b.InitParmCount = 0;
    b.InitParms = nullptr;
}

// The provider's item i of the attach's list: its length and bytes.
bool pipItem(uint32_t protocol, uint32_t i, uint16_t *length, const uint8_t **data) {
    // The item types differ by provider, so the protocol decides how the list is indexed. Nothing
    // here checks i; the callers keep it below the count. Protocols other than these two answer
    // false.
    if (protocol == COMDL_PROTOCOL_TCPIP) {
        const ComIP_PipItem &item = static_cast<const ComIP_PipItem *>(pipList)[i];
        *length = item.Length;
        *data = item.Data;
        return true;
    }
    if (protocol == COMDL_PROTOCOL_WEXA) {
        const wexa_AttachPip &item = static_cast<const wexa_AttachPip *>(pipList)[i];
        *length = item.Length;
        *data = item.Data;
        return true;
    }
    return false;
}

// A mirror and a DTP back end read the attach's parameters from the back-end block: copied into one block of
// task storage (items, then their bytes) and the provider's list let go. Without storage the task learns
// nothing.
void handOverPips(uint32_t protocol) {
    ComSU_BET &b = bet();
    const uint32_t count = b.InitParmCount;
    uint16_t length = 0;
    const uint8_t *from = nullptr;
    // Reading item 0 also tests whether this protocol's list can be read at all; if not, the list
    // is dropped and the task sees a count of 0.
    if (pipList == nullptr || count == 0 || !pipItem(protocol, 0, &length, &from)) return freePips(protocol);
    // Items first, then data: three parameters of 4, 0 and 10 bytes need 3 * 8 + 14 = 38 bytes,
    // with their data at offsets 24, 28 and 28.
    uint32_t bytes = count * uint32_t(sizeof(ComSU_InitParm));
    for (uint32_t i = 0; i < count && pipItem(protocol, i, &length, &from); ++i)
        bytes += length;
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, bytes, 1, 0, &block, 0, COMPONENT) != QMV_OK)
        return freePips(protocol);
    auto *out = static_cast<ComSU_InitParm *>(block);
    auto *data = reinterpret_cast<uint8_t *>(out + count);
    for (uint32_t i = 0; i < count && pipItem(protocol, i, &length, &from); ++i) {
        out[i].Length = length;
        out[i].Data = data;
        // An empty parameter keeps its item with length 0, but its source pointer is not used.
        if (length > 0) std::memcpy(data, from, length);
        data += length;
    }
    // Must come after the copying, which reads the provider's storage, and before the two
    // assignments below, since freePips clears those same fields.
    freePips(protocol);
    b.InitParmCount = count;
    b.InitParms = block;
}

uint32_t protocolOf(uint32_t handle) {
    const ComDL_HCB_t *h = ComDL_HCB(handle);
    return h != nullptr ? h->Protocol : 0;
}

// The order of the tests matters: a transaction named CRSR that runs KJWMIRS counts as a mirror,
// and the DTP mark is looked at only when no name matched. Whatever is left is a routed
// transaction. The definition must not be null, which ComSU_BETInit checks first.
int32_t kindOf(const TCA_Task &task) {
    const auto *def = static_cast<const RegTR_IEntry *>(task.TranDef.get());
    if (std::strcmp(def->ProgName, "KJWMIRS") == 0) return 2;
    if (std::strcmp(task.TranId, "CRSR") == 0) return 3;
    if (std::strcmp(task.TranId, "CCIN") == 0) return 4;
    if (std::strcmp(task.TranId, "CTIN") == 0) return 5;
    if (def->IsBackEndDTP != 0) return 0;
    return 1;
}

} // namespace

// Answers QMV_OK once the task is bound, RC_NOT_BOUND when it cannot be, QMV_ABEND when Mode is
// nonzero, or the answer of ComTR_APPCInit for a routed transaction.
KOVA_EXPORT uint32_t ComSU_BETInit(const void *StartData, char *TermId, uint32_t *TranTid, uint32_t Mode) {
    TermId[0] = '\0';
    *TranTid = 0;
    TCA_Task &task = TasTA_MyTCA()->Task;
    ComSU_BET &b = task.TCA_ComSUBET;
    const auto *block = static_cast<const ConTS_InputBlock_t *>(StartData);
    ComDL_Handle_t handle = 0;
    uint32_t pipCount = 0, sub = 0;
    void *pips = nullptr;
    RegDC_UseControl_t *use = nullptr;
    char sysId[5] = "";
    const uint32_t rc = ComDL_ExtractHandle(block != nullptr ? block->Data : nullptr,
                                            block != nullptr ? block->DataLength : 0, &handle, &pipCount,
                                            &pips, &use, sysId, &sub);
    if (rc != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030008E, 109, rc, sub, task.TranId);
        // The use may have been obtained although the extraction failed. The block does not name
        // it yet, so ComSU_BETAbend could not end it later.
        if (use != nullptr) RegDC_EndUseRun(use);
        return RC_NOT_BOUND;
    }
    // Recorded before the steps that can still fail, because ComSU_BETAbend finds the connection's
    // use and the parameter list through what is set here.
    b.BackEnd = 1;
    b.Flags |= COMSU_BET_PRINCIPAL_ACTIVE;
    b.InitParmCount = pipCount;
    pipList = pips;
    std::memset(b.SysId, 0, sizeof b.SysId);
    std::memcpy(b.SysId, sysId, 5);
    b.UsePtr = use;
    ComDL_Attributes_t *attrs = ComDL_GetAttributes(handle);
    *TranTid = uint32_t(threadTid_Lookup());
    // The conversation is closed at once, but the use and the parameter list stay recorded for
    // ComSU_BETAbend.
    if (Mode != 0) {
        ComSU_CloseConv(handle);
        return QMV_ABEND;
    }
    // Leaves the conversation's identifier in EIBTRMID, from which ComSU_BETAbend gets the handle
    // back.
    ComSU_APPCToEIB(handle, task.EIBPtr->EIBTRMID);
    // Stays null when the extraction gave no use; a DTP back end is then refused below.
    const auto *cd = use != nullptr ? reinterpret_cast<const RegCO_IEntry *>(use->IEntry.get()) : nullptr;
    if (cd != nullptr) {
        RegSE_InitLink(cd);
        ComSU_SetBETSecurity(attrs, cd);
    }
    if (task.TranDef.get() == nullptr)
        SUPER_ABEND_TASK("(TCA->Transaction != NULL)", COMPONENT, 1203, "No TCA TranDef !");
    const int32_t kind = kindOf(task);
    // Stored before the work by kind starts, since ComSU_BETAbend chooses its way of ending by it.
    b.Kind = kind;
    uint32_t result = QMV_OK;
    if (kind == 0) {
        if (cd == nullptr || ComSU_DTPAllowedForSysId(cd, task.TranId) == 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV030008E, 110, COMDL_NOT_SUPPORTED,
                      COMDL_VERB_NOT_SUPPORTED, task.TranId);
            return RC_NOT_BOUND;
        }
        ComDP_BackEndStart(handle);
    } else if (kind == 1) {
        result = ComTR_APPCInit(handle, TermId);
        // A routed start that failed takes back the back-end mark; the parameters are still freed
        // below before the result is returned.
        if (result != QMV_OK) b.BackEnd = 0;
    }
    // Between them the two tests cover all six kinds: 1, 3, 4 and 5 drop the parameters, 0 and 2
    // keep a copy in task storage.
    if (kind == 1 || kind >= 3) freePips(protocolOf(handle));
    if (kind == 0 || kind == 2) handOverPips(protocolOf(handle));
    INFTR_EVENT(COMPONENT, EVENT_KIND, sizeof kind, &kind);
    return result;
}

KOVA_EXPORT void ComSU_BETAbend(void) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    ComSU_BET &b = task.TCA_ComSUBET;
    uint32_t handle = 0;
    if (task.EIBPtr.get() != nullptr) ComSU_EIBToAPPC(task.EIBPtr->EIBTRMID, &handle);
    // Done before the handle is destroyed below, because the protocol is read from the handle's
    // control block.
    if (pipList != nullptr) freePips(protocolOf(handle));
    // A routed transaction is ended by ComTR_APPCTerm, and the steps below are not run for it.
    if (b.Kind == 1) {
        ComTR_APPCTerm(1, 0);
        return;
    }
    // The flag is cleared once the conversation is closed, so a repeated call does not close it
    // again.
    if ((b.Flags & COMSU_BET_PRINCIPAL_ACTIVE) != 0 && handle != 0) {
        ComSU_CloseConv(handle);
        ComDL_DestroyHandle(handle);
        b.Flags &= ~COMSU_BET_PRINCIPAL_ACTIVE;
    }
    // The pointer is cleared only after the use was ended, so that one use is not ended twice. A
    // failure to end it abends the task.
    if (auto *use = static_cast<RegDC_UseControl_t *>(b.UsePtr.get())) {
        const uint32_t rc = RegDC_EndUseRun(use);
        if (rc != QMV_OK) {
            SupER_FormatDiag("Failed to update/reset REG use count; reason code <%#x>.", unsigned(rc));
            SUPER_ABEND_TASK("(RetCode == QMV_OK)", COMPONENT, 1204, SUPER_DIAG_FORMATTED);
        }
        b.UsePtr = nullptr;
    }
}
