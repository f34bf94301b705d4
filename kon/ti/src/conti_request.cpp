// Every start request passes here: validation (local or another system's, transaction, terminal, start
// right), set-up of its element under ICQMutex, and the start-data queue named by the reqid (item 1 the
// element's image, item 2 the RETRIEVE header and the FROM data).
#include "kon/ti/src/conti_area.h"
#include "msg/msgids.h"

#include "dam/ts/damts.h"
#include "kon/co/conco.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>
#include <vector>

namespace {

const char *localSysId() {
    return ConCO_RCAptr->Perm.RegionRecord->LocalSysId;
}

} // namespace

// The remote names are filled in only when CONTI_WREMOTE_REQUEST is returned, and termSysId is set
// only once the transaction and access checks have passed. Terminal and start-mode checks are made
// only for a transaction that runs here.
uint32_t ConTI_ValidateRequest(const char *tranId, const char *termId, const char *sysId, int32_t level,
                               char remoteSysId[5], char remoteTranId[5], char termSysId[5]) {
    const bool local = sysId == nullptr || std::strcmp(sysId, localSysId()) == 0;
    RegTR_IEntry def;
    // The definition is read only for a local request; for another system def stays unset, which
    // is why that case returns before def is used.
    if (local && RegDC_GetRun(REGDC_CLASS_TR, tranId, &def) != QMV_OK) return CONTI_ETRANSIDERR;
    if (level == CONTI_VALIDATE_EXTERNAL) {
        int32_t allowed = 0;
        if (RegSE_IsAccessAllowed(tranId, REGSE_CLASS_TRANSACTION, local ? nullptr : sysId, &allowed) != 0)
            return CONTI_ETRANSIDERR;
        if (allowed == 0) return CONTI_ENOTAUTH;
    }
    termSysId[0] = '\0';
    if (!local) {
        ConTI_CopyField(remoteSysId, 5, sysId);
        ConTI_CopyField(remoteTranId, 5, tranId);
        return CONTI_WREMOTE_REQUEST;
    }
    // A local request can still name a transaction defined as remote. If TRNA is defined for SYSB
    // without a remote name, the result is SYSB and TRNA.
    if (def.RemoteSysId[0] != '\0' && std::strncmp(def.RemoteSysId, localSysId(), 4) != 0) {
        ConTI_CopyField(remoteSysId, 5, def.RemoteSysId);
        ConTI_CopyField(remoteTranId, 5, def.RemoteName[0] != '\0' ? def.RemoteName : tranId);
        return CONTI_WREMOTE_REQUEST;
    }
    uint32_t facility = REGSE_FACILITYTYPE_NO_FACILITY;
    if (termId != nullptr) {
        RegTE_IEntry terminal;
        // Connections are not defined anywhere yet: a name that is no terminal is unknown.
        if (RegTE_GetRun(termId, &terminal) != QMV_OK || terminal.NetName[0] == '\0') return CONTI_ETERMIDERR;
        ConTI_CopyField(termSysId, 5, terminal.RemoteSysId);
        facility =
            terminal.IsPrinter != 0 ? REGSE_FACILITYTYPE_OUTPUT_TERMINAL : REGSE_FACILITYTYPE_INOUT_TERMINAL;
    }
    if (level != CONTI_VALIDATE_INTERNAL) {
        const uint32_t start =
            level == CONTI_VALIDATE_TRIGGERED ? REGSE_STARTTYPE_TRIGGERED : REGSE_STARTTYPE_ATI;
        if (RegSE_CheckStart(&def, facility, start, REGSE_CHECKSTART_MODES) == 0) return CONTI_ESTART_REFUSED;
    }
    return QMV_OK;
}

// Room includes the closing zero, so a longer name is cut: "ABCDEF" into 5 bytes gives "ABCD". A
// null source gives an empty field, and a source without a closing zero is read for at most room -
// 1 bytes.
void ConTI_CopyField(char *to, size_t room, const char *from) {
    std::memset(to, 0, room);
    if (from != nullptr) std::memcpy(to, from, strnlen(from, room - 1));
}

// Turns a ConTI_CreateICE failure into the caller's result: a duplicate reqid fails the request,
// lack of memory abends the task, and any other code trips the assertion. Call it with ICQMutex
// released, as ConTI_SetupRequest does.
uint32_t ConTI_CreateFailed(uint32_t created) {
    if (created == CONTI_EDUPLICATE_REQID) return CONTI_EREQUEST_FAILED;
    SUPER_ASSERT(created == CONTI_ENOMEMORY, KOVA_COMP_IC, 30, "A57A", SUPER_HALT_TASK,
                 "Unexpected return code: %#x", created);
    return ConTI_AbendTask("A07B", kova::msg::QMV007005E, 31);
}

// The element is created under ICQMutex, its data is written with the mutex released, and its
// final status is set under the mutex again. Until then it stays initialising, except for an
// internal start, which has no data queue and is finished in the first step.
uint32_t ConTI_SetupRequest(const ConTI_Request &r) {
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    ConTI_ICE *ice = nullptr;
    const int32_t expiry = int32_t(r.Expiry);
    const uint32_t created = ConTI_CreateICE(r.ReqId, r.StartKind, expiry, r.Type, &ice);
    if (created != QMV_OK) {
        SupPR_MutexUnlockFP(&a->ICQMutex);
        return ConTI_CreateFailed(created);
    }
    if (r.ReqIdOut != nullptr) std::memcpy(r.ReqIdOut, ice->ReqId, 8);
    ConTI_CopyField(ice->Transid, sizeof ice->Transid, r.TranId);
    ConTI_CopyField(ice->UserId, sizeof ice->UserId, r.UserId);
    ConTI_CopyField(ice->Terminal, sizeof ice->Terminal, r.TermId);
    ConTI_CopyField(ice->TrigQ, sizeof ice->TrigQ, r.TrigQ);
    ConTI_CopyField(ice->DestSys, sizeof ice->DestSys, r.DestSys);
    // The flags record which options were given, not their contents. ConTI_WriteData writes item 2
    // only if one is set, and the heartbeat drops a repeated start only if both elements have
    // none.
    ice->DataFlags = uint16_t((r.RTermId ? CONTI_DATA_RTERMID : 0) | (r.RTransId ? CONTI_DATA_RTRANSID : 0) |
                              (r.Queue ? CONTI_DATA_QUEUE : 0) | (r.Data ? CONTI_DATA_FROM : 0));
    ice->DataLength = r.Length;
    SUPER_ASSERT(r.Type == CONTI_ICETYPE_START || r.Type == CONTI_ICETYPE_INTERNAL ||
                     r.Type == CONTI_ICETYPE_TRIGGER || r.Type == CONTI_ICETYPE_FEPI,
                 KOVA_COMP_IC, 32, "A57A", SUPER_HALT_TASK, "Unexpected ICE type %#x", r.Type);
    if (r.StartKind == CONTI_STARTKIND_INTERNAL) {
        ConTI_ExpirableICE(ice);
        SupPR_MutexUnlockFP(&a->ICQMutex);
        return QMV_OK;
    }
    SupPR_MutexUnlockFP(&a->ICQMutex);
    // The TIDE is the task's own and registers with the unit of work, whose transaction mutex comes before
    // ICQMutex (its commit makes the element expirable): made with the queue let go. The element stays
    // initialising meanwhile, so that nothing starts it.
    ConTI_TIDE *tide = nullptr;
    if (r.StartKind == CONTI_STARTKIND_PROTECTED) {
        const TasLU_TCATask &uow = TasTA_MyTCA()->Task.TCA_TasLU;
        // A protected start needs a current unit of work to belong to; without one it ends like a
        // failed allocation.
        const uint32_t rc = uow.CurrentTidValid != 0
                                ? ConTI_CreateTIDE(CONTI_TIDETYPE_START, ice, &uow.CurrentTid, &tide)
                                : CONTI_ENOMEMORY;
        if (rc != QMV_OK) {
            SupPR_MutexLockFP(&a->ICQMutex);
            ice->Status = CONTI_ICESTATUS_KILLED;
            ConTI_DeleteICE(ice);
            SupPR_MutexUnlockFP(&a->ICQMutex);
            // QMV_ABEND is passed on as it is, so that a second abend is not raised over the
            // first.
            if (rc == QMV_ABEND) return rc;
            return ConTI_AbendTask("A07B", kova::msg::QMV007007E, 33);
        }
    }
    const uint32_t written = ConTI_WriteData(ice, r);
    SupPR_MutexLockFP(&a->ICQMutex);
    // The status is tested again because the element could be changed while the mutex was free. If
    // it is no longer initialising it is thrown away along with its TIDE and queue, though the
    // result returned is still that of the write.
    if (written != QMV_OK || ice->Status != CONTI_ICESTATUS_INITIALISING) {
        if (tide != nullptr) ConTI_DeleteTIDE(tide, ConTI_TaskTideList(CONTI_TIDETYPE_START));
        char queue[9];
        std::memcpy(queue, ice->ReqId, sizeof queue);
        // Deleted only after a successful write: when the write failed because the queue already
        // existed, that queue belongs to something else.
        if (written == QMV_OK) DamTS_LocalDelete(queue, 0);
        ice->Status = CONTI_ICESTATUS_KILLED;
        ConTI_DeleteICE(ice);
    } else if (r.StartKind == CONTI_STARTKIND_PROTECTED) {
        // A protected start must not run before its unit of work commits, so it is kept from
        // expiring here.
        ice->Status = CONTI_ICESTATUS_NOT_EXPIRABLE;
    } else {
        ConTI_ExpirableICE(ice);
    }
    SupPR_MutexUnlockFP(&a->ICQMutex);
    return written;
}

// Called without ICQMutex. QMV_ABEND goes back to the caller unchanged; other write failures are
// logged and become CONTI_EREQUEST_FAILED.
uint32_t ConTI_WriteData(ConTI_ICE *ice, const ConTI_Request &r) {
    char queue[9];
    std::memcpy(queue, ice->ReqId, sizeof queue);
    uint16_t item = 0;
    // The image is saved while the element is still initialising, so ConTI_RestoreICE has to set
    // the status itself when it reads the image back.
    uint32_t rc = DamTS_LocalWrite(queue, ice, sizeof *ice, DAMTS_STORAGE_REC_MAIN, DAMTS_CREATE_DO, 0,
                                   KOVA_COMP_IC, &item);
    if (rc == QMV_ABEND) return rc;
    if (rc == DAMTS_QUEUE_EXISTS) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV007054I, 40, queue);
        return CONTI_EREQUEST_FAILED;
    }
    if (rc != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV007033E, 41);
        return CONTI_EREQUEST_FAILED;
    }
    if (ice->DataFlags == 0) return QMV_OK;
    void *block = nullptr;
    // The header takes 16 bytes: return terminal at 0, return transaction at 4, queue name at 8,
    // and the FROM data from 16 on. 100 bytes of data make an item of 116. Options not given stay
    // zero.
    if (StoRE_RegionAllocate(uint32_t(r.Length) + 16, nullptr, KOVA_COMP_IC, &block) != QMV_OK)
        return CONTI_EREQUEST_FAILED;
    auto *buffer = static_cast<uint8_t *>(block);
    std::memset(buffer, 0, 16);
    if (r.RTermId) std::memcpy(buffer, r.RTermId, 4);
    if (r.RTransId) std::memcpy(buffer + 4, r.RTransId, 4);
    if (r.Queue) std::memcpy(buffer + 8, r.Queue, 8);
    if (r.Data) std::memcpy(buffer + 16, r.Data, r.Length);
    // This write may not create the queue: item 2 makes sense only behind the image written as
    // item 1.
    rc = DamTS_LocalWrite(queue, buffer, uint16_t(r.Length + 16), DAMTS_STORAGE_REC_MAIN, DAMTS_CREATE_DONT,
                          0, KOVA_COMP_IC, &item);
    // Freed before the result of the write is examined, so that every return below leaves no
    // buffer behind.
    SUPER_ASSERT(StoRE_RegionDeallocate(buffer, 0) == QMV_OK, KOVA_COMP_IC, 42, "A57A", SUPER_HALT_TASK,
                 "Could not deallocate temporary buffer");
    if (rc == QMV_OK || rc == QMV_ABEND) return rc;
    SupER_Log(SUPER_CSMT, kova::msg::QMV007033E, 43);
    return CONTI_EREQUEST_FAILED;
}
