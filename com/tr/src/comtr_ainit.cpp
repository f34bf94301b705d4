// The routed task's attach on the application-owning side: the relay's first message received, the
// surrogate of its terminal found, awaited, reused or installed, the task's user decided, and the first
// input put into the surrogate's TIOA, so that the transaction runs as if the terminal were this region's.
#include "com/tr/comtr.h"

#include "com/dl/comdl.h"
#include "com/rs/comrs.h"
#include "com/su/comsu.h"
#include "com/su/comsu_bet.h"
#include "com/tr/src/comtr_msg.h"
#include "kon/co/conco.h"
#include "platform/toolkit/ombrix.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_rca.h"
#include "reg/re/regre.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "ter/bm/terbm_stream.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace comtr;

// How often, and how long each time, an attach waits for the routed task before it to end.
constexpr int WAITS = 100;
constexpr drav_Time PAUSE = {0, 100000};

uint32_t abend(const char *code) {
    SupER_StoreAbend(SupER_StrToAb(code, 0));
    return QMV_ABEND;
}

void unpin(RegTE_IEntry *entry) {
    const uint32_t rc = RegTE_DeltaIEntry(entry, nullptr, REGDC_DELTAMODE_QUICK);
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 110, "A57A", SUPER_HALT_TASK, "RegTE_DeltaIEntry failed %x", rc);
}

// The stored entry of termId pinned for update: null when it has gone.
RegTE_IEntry *pin(const char *termId) {
    void *p = nullptr;
    const uint32_t rc = RegTE_GetPtrRun(termId, &p, REGDC_DELTAMODE_CANCEL);
    if (rc == REGTE_WENTRY_NOTFOUND) return nullptr;
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 111, "A57A", SUPER_HALT_TASK, "Unexpected RegTE failure %#x", rc);
    return static_cast<RegTE_IEntry *>(p);
}

// One attach's state: the conversation, the first message and the terminal id it ends with.
struct Attach {
    TCA_Task &task;
    uint32_t handle;
    char *termId;
    void *message = nullptr;
    uint32_t length = 0;

    const char *sysId() const { return task.TCA_ComSUBET.SysId; }
    const char *tranId() const { return task.TranId; }
    void freeMessage() {
        if (length != 0) release(message);
        message = nullptr;
        length = 0;
    }
    // Closes the conversation, clears the terminal id and abends with code.
    uint32_t fail(const char *code) {
        freeMessage();
        ComSU_CloseConv(handle);
        termId[0] = '\0';
        return abend(code);
    }
    // The same after the surrogate was taken: it is free again.
    uint32_t failTaken(RegTE_IEntry *entry, const char *code) {
        entry->RoutedInUse = 0;
        ComTR_SetTermDefData(termId, entry);
        return fail(code);
    }
};

enum class Reuse { TAKEN, INSTALL, FAILED };

// A pinned surrogate reused (its pin then the task's use), or left to be installed again; a failure has
// abended the task.
Reuse reuse(Attach &a, RegTE_IEntry *entry, const char *netName, bool clientConnection, uint32_t *rc) {
    auto refuse = [&](uint32_t message, const char *code) {
        a.freeMessage();
        unpin(entry);
        if (message == kova::msg::QMV028004E)
            SupER_Log(SUPER_CSMT, message, 1, a.tranId(), a.termId);
        else
            SupER_Log(SUPER_CSMT, message, 1, a.termId);
        *rc = a.fail(code);
        return Reuse::FAILED;
    };
    if (entry->AttachWaiting != 0) return refuse(kova::msg::QMV028016E, "A28I");
    // The routed task before this one still ends at its syncpoint: one attach waits for it.
    if (entry->RoutedInUse != 0 && entry->SyncEndPending != 0 &&
        std::strcmp(entry->RemoteNetName, netName) == 0 && std::strcmp(entry->RemoteSysId, a.sysId()) == 0) {
        entry->AttachWaiting = 1;
        for (int i = 0; i < WAITS && entry != nullptr && entry->RoutedInUse != 0; ++i) {
            unpin(entry);
            drav_ThreadSleep(&PAUSE);
            entry = pin(a.termId);
        }
        if (entry == nullptr) return Reuse::INSTALL;
        entry->AttachWaiting = 0;
    }
    if (entry->RoutedInUse != 0) return refuse(kova::msg::QMV028016E, "A28I");
    entry->RoutedInUse = 1;
    if (entry->Relaying != 0) {
        entry->RoutedInUse = 0;
        return refuse(kova::msg::QMV028004E, "A28K");
    }
    bool reinstall = false;
    const bool clientMade = entry->InstallKind == 1;
    if (!clientMade) {
        if (entry->RemoteNetName[0] == '\0') {
            if (clientConnection)
                reinstall = true;
            else
                std::memcpy(entry->RemoteNetName, netName, sizeof entry->RemoteNetName);
        } else if (std::strcmp(entry->RemoteNetName, netName) != 0) {
            entry->RoutedInUse = 0;
            return refuse(kova::msg::QMV028016E, "A28I");
        } else {
            reinstall = entry->DefinitionStale != 0 && entry->IsClientTerminal != 0;
        }
    } else if (std::strcmp(entry->RemoteNetName, netName) != 0 || entry->DefinitionStale != 0) {
        entry->RoutedInUse = 0;
        if (entry->IsClientTerminal != 0) return refuse(kova::msg::QMV028016E, "A28I");
        unpin(entry);
        if (!clientConnection) {
            const uint32_t deleted = RegTE_DeleteRun(a.termId);
            SUPER_ASSERT(deleted == QMV_OK, COMPONENT, 112, "A57A", SUPER_HALT_TASK,
                         "Failed to delete RegTE %s, RC = %#x", a.termId, deleted);
        }
        return Reuse::INSTALL;
    }
    if (reinstall) {
        entry->RoutedInUse = 0;
        unpin(entry);
        return Reuse::INSTALL;
    }
    if (entry->SignedOnUser[0] != '\0') {
        std::memcpy(a.task.UserId, entry->SignedOnUser, 8);
        a.task.UserId[8] = '\0';
    }
    RegDC_UseControl_t *use = nullptr;
    const uint32_t used = RegTE_DeltaUseIEntry(entry, nullptr, REGDC_DELTAMODE_QUICK, &use);
    SUPER_ASSERT(used == QMV_OK, COMPONENT, 113, "A57A", SUPER_HALT_TASK, "RegTE_DeltaUseRun failed %x",
                 used);
    a.task.TCA_ComSUBET.Routing.SurrogateUse = use;
    return Reuse::TAKEN;
}

// The first input in upper case when the surrogate or the routed transaction asks for it.
void upperCase(const RegTE_IEntry *entry, const char *routedTran, uint8_t **data, uint16_t *length) {
    bool translate = entry->UCTranFlag != 0 && entry->IsClientTerminal != 0;
    if (entry->UCTranFlag == 0) {
        RegTR_IEntry tran{};
        translate = RegTR_GetRun(routedTran, &tran) == QMV_OK && tran.UCTranFlag != 0;
    }
    if (!translate) return;
    uint8_t *before = *data;
    const uint32_t rc = TerBM_Translate(data, length, 0, 0, 0, TerBM_Alloc, TerBM_Free, TerBM_ConvUpper,
                                        reinterpret_cast<void *>(TERBM_UPPER_HANDLE), 0, nullptr);
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 114, "A57A", SUPER_HALT_TASK,
                 "Unable to convert to uppercase (TerBM_Translate error %#x)", rc);
    if (*data != before) release(before);
}

// The user the surrogate has signed on: the task's, or with a kept sign-on and nobody signed on, the
// region's default user unless an RPC partner proved the task's.
void decideUser(Attach &a, const RegTE_IEntry *entry, uint32_t keepAsked) {
    if (keepAsked == 0) {
        ComTR_APPCInitSetUserId(a.termId, a.task.UserId);
        return;
    }
    if (entry->SignedOnUser[0] != '\0') return;
    const auto *use = static_cast<const RegDC_UseControl_t *>(a.task.TCA_ComSUBET.UsePtr.get());
    const auto *connection =
        use != nullptr ? reinterpret_cast<const RegCO_IEntry *>(use->IEntry.get()) : nullptr;
    if (ComDL_HCB(a.handle)->Protocol == COMDL_PROTOCOL_RPC && connection != nullptr &&
        connection->RemoteSysSecurity != 0) {
        ComTR_APPCInitSetUserId(a.termId, a.task.UserId);
        return;
    }
    const RegRE_IEntry *region = ConCO_RCAptr->Perm.RegionRecord.get();
    std::memcpy(a.task.UserId, region->DefaultUserId, sizeof a.task.UserId - 1);
    a.task.UserId[sizeof a.task.UserId - 1] = '\0';
    ComTR_APPCInitSetUserId(a.termId, a.task.UserId);
}

} // namespace

KOVA_EXPORT uint32_t ComTR_APPCInit(uint32_t Handle, char *TermId) {
    TCA *tca = TasTA_MyTCA();
    SUPER_ASSERT(tca->SizeOfTCA == sizeof(TCA), COMPONENT, 115, "A57A", SUPER_HALT_TASK,
                 "Mismatched TCA sizes");
    TCA_Task &task = tca->Task;
    Attach a{task, Handle, TermId};
    const auto *tranUse = static_cast<const RegDC_UseControl_t *>(task.TranUse.get());
    if (tranUse == nullptr || !tranUse->IEntry) {
        SUPER_FAIL("(task has its transaction's definition)", COMPONENT, 116, "A57A", SUPER_HALT_TASK,
                   "TR Transaction not defined");
        return QMV_ABEND;
    }
    if (reinterpret_cast<const RegTR_IEntry *>(tranUse->IEntry.get())->Dynamic != 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028040E, 1, a.tranId());
        return a.fail("A28N");
    }
    if (ComTR_XformInitIConv(a.sysId(), COMTR_XFORM_2) != 0) return a.fail("A28D");

    uint32_t flags = 0;
    const uint32_t received = ComSU_GetFMHMessage(Handle, &a.message, &a.length, &flags);
    if (received == 0) {
        if (syncpointAborted(flags)) return QMV_ABEND;
    } else if (received == COMSU_NO_MESSAGE_STORAGE) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028014E, 7, 2);
    } else if (received != COMSU_RECEIVE_FAILED) {
        SUPER_FAIL("(ComSU_GetFMHMessage result known)", COMPONENT, 117, "A57A", SUPER_HALT_TASK,
                   "Unkown Return %#x from ComSU_GetMessage", received);
        return QMV_ABEND;
    }
    if (received != 0 || (flags & COMSU_RCV_ABEND) != 0) {
        if ((flags & COMSU_RCV_ABEND) != 0) {
            a.freeMessage();
            SupER_Log(SUPER_CSMT, kova::msg::QMV028010E, 5, a.sysId(), a.tranId());
            return abend("A28B");
        }
        SupER_Log(SUPER_CSMT, kova::msg::QMV028008E, 5, a.tranId(), a.sysId());
        return a.fail("A28A");
    }
    if ((flags & COMSU_RCV_SEND) == 0) {
        flags = COMSU_RCV_SEND;
        const uint32_t rc = ComSU_GetChangeState(Handle, &flags);
        if (rc != 0 || (flags & COMSU_RCV_SEND) == 0) {
            if ((flags & COMSU_RCV_ABEND) != 0) {
                a.freeMessage();
                SupER_Log(SUPER_CSMT, kova::msg::QMV028010E, 6, a.sysId(), a.tranId());
                return abend("A28B");
            }
            if (rc == COMSU_RECEIVE_FAILED)
                SupER_Log(SUPER_CSMT, kova::msg::QMV028008E, 6, a.tranId(), a.sysId());
            else
                SupER_Log(SUPER_CSMT, kova::msg::QMV028023E, 4, a.sysId());
            return a.fail("A28A");
        }
    }
    const auto *bytes = static_cast<const uint8_t *>(a.message);
    const uint32_t kind = bytes != nullptr ? ComTR_Xform24Classify(bytes, a.length) : COMTR_KIND_NONE;
    if (kind != COMTR_KIND_START) {
        if (kind == COMTR_KIND_FUNCSHIP)
            SupER_Log(SUPER_CSMT, kova::msg::QMV028041E, 1, a.tranId());
        else
            SupER_Log(SUPER_CSMT, kova::msg::QMV028015E, 7, 2);
        return a.fail("A28D");
    }
    char netName[9] = {};
    uint32_t offered = 0, remoteReset = 0;
    // A message that names no terminal is refused like any malformed one.
    if (ComTR_Xform2ExtractTermId(bytes, a.length, TermId, &offered, &remoteReset, netName) != 0 ||
        TermId[0] == '\0') {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028015E, 8, 2);
        return a.fail("A28D");
    }
    const auto *connectionUse = static_cast<const RegDC_UseControl_t *>(task.TCA_ComSUBET.UsePtr.get());
    const bool clientConnection =
        connectionUse != nullptr && connectionUse->IEntry &&
        reinterpret_cast<const RegCO_IEntry *>(connectionUse->IEntry.get())->ClientConnection != 0;
    if (remoteReset != 0) (void)ComRS_Remreset(a.sysId());
    freeNetName(netName, TermId);

    ComTR_TaskArea &routing = task.TCA_ComSUBET.Routing;
    bool install = true;
    const uint32_t found = ComTR_APPCFindTerm(TermId, netName, a.sysId());
    if (found == COMTR_RC_OWN_TERMINAL) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028025E, 1, a.tranId(), a.sysId(), TermId);
        return a.fail("A28I");
    }
    if (found == 0) {
        if (RegTE_IEntry *entry = pin(TermId)) {
            uint32_t rc = 0;
            const Reuse r = reuse(a, entry, netName, clientConnection, &rc);
            if (r == Reuse::FAILED) return rc;
            install = r == Reuse::INSTALL;
        }
    }
    if (install) {
        if (offered == 0) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV028003E, 1, TermId, a.sysId());
            return a.fail("A28G");
        }
        const uint32_t installed = ComTR_APPCTermInstall(Handle, TermId);
        if (installed == QMV_ABEND) {
            a.freeMessage();
            ComSU_CloseConv(Handle);
            TermId[0] = '\0';
            return QMV_ABEND; // the install stored its abend
        }
        if (installed != 0) return a.fail("A28H");
        RegDC_UseControl_t *use = nullptr;
        const uint32_t used = RegTE_UseRun(TermId, &use);
        SUPER_ASSERT(used == QMV_OK, COMPONENT, 118, "A57A", SUPER_HALT_TASK, "RegTE_UseRun failure %#x",
                     used);
        routing.SurrogateUse = use;
        RegTE_IEntry *entry = terminalOf(routing.SurrogateUse);
        entry->RoutedInUse = 1;
        ComTR_SetTermDefData(TermId, entry);
    }
    RegTE_IEntry *entry = terminalOf(routing.SurrogateUse);

    uint8_t *data = nullptr;
    uint16_t dataLength = 0;
    char routedTran[COMTR_NEXT_TRAN_MAX + 1] = {};
    uint32_t keepAsked = 0;
    const uint32_t read =
        ComTR_Xform24TermIOData(bytes, int32_t(a.length), COMTR_XFORM_2, a.sysId(), entry, &data, &dataLength,
                                routedTran, nullptr, nullptr, &keepAsked, nullptr);
    a.freeMessage();
    std::memcpy(routing.RoutedTranId, routedTran, strnlen(routedTran, sizeof routing.RoutedTranId - 1));
    if (read != 0) {
        release(data);
        if (read == COMTR_RC_TCTUA)
            SupER_Log(SUPER_CSMT, kova::msg::QMV028020E, 1, a.tranId(), a.sysId(), TermId);
        const uint32_t rc = a.failTaken(entry, read == COMTR_RC_TCTUA ? "A28J" : "A28D");
        return read == QMV_ABEND ? QMV_ABEND : rc;
    }
    if (dataLength != 0) upperCase(entry, routing.RoutedTranId, &data, &dataLength);
    decideUser(a, entry, keepAsked);

    if (TerBM_Attach(routing.SurrogateUse.get()) != QMV_OK) {
        release(data);
        SupER_Log(SUPER_CSMT, kova::msg::QMV028018E, 2, TermId);
        return a.failTaken(entry, "A28F");
    }
    if (dataLength != 0 && TerBM_Write(routing.SurrogateUse.get(), data, dataLength) != QMV_OK) {
        release(data);
        return a.failTaken(entry, "A28F");
    }
    release(data);

    routing.RoutingConv = Handle;
    std::memcpy(entry->RemoteNetName, netName, sizeof entry->RemoteNetName);
    std::memset(entry->RemoteSysId, 0, sizeof entry->RemoteSysId);
    std::memcpy(entry->RemoteSysId, a.sysId(), strnlen(a.sysId(), 4));
    entry->KeepSignon = std::strcmp(a.tranId(), "CRTE") == 0 || keepAsked != 0 ? 1 : 0;
    if (routing.CommAreaReceived == 0) ComTR_Xform24FreeCommArea(entry, COMTR_XFORM_2);
    routing.CommAreaReceived = 0;
    ComTR_SetTermDefData(TermId, entry);

    if (EIB *eib = task.EIBPtr.get(); eib != nullptr && TermId[0] != '\0') {
        const size_t n = strnlen(TermId, 4);
        std::memset(eib->EIBTRMID, ' ', 4);
        std::memcpy(eib->EIBTRMID, TermId, n);
    }
    return QMV_OK;
}
