// Server status mapping: a status of the structured file server becomes a backend return code; unexpected
// failures also leave the status in the task's EIB and a symptom record with the file's names. A file
// without error isolation cannot go on in a transaction the toolkit is already aborting.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "platform/toolkit/ombrix_tran.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <cstdio>

// Turns server statuses into backend return codes and leaves behind what is needed to diagnose the
// bad ones. The code is chosen first, from the status or from a transaction abort that overrides
// it; that code then decides whether the EIB is filled and a symptom stored. The mapping closes no
// descriptor and marks no handle, so callers see to that themselves. The key logger at the end
// stands apart: it formats a key as hex and sends one message to CSMT.
const char SupER_ServiceLevel25[] = KOVA_SERVICE_LEVEL;

namespace {

// Several statuses share a code, so the code alone cannot say which one came; setEib keeps the
// status itself. A status without a case counts as DAMFS_EILLOGIC and is therefore logged.
uint32_t codeOf(jorv_status_t status) {
    switch (status) {
    case 0:
        return 0;
    case 0x7715A00A:
    case 0x7715A032:
    case 0x7715A033:
        return DAMFS_ESERVERREFUSED;
    case 0x7715A00D:
        return DAMFS_EBADREQUEST;
    case 0x7715A012:
        return DAMFS_ENOCURRENT;
    case 0x7715A016:
    case 0x7715A03E:
        return DAMFS_EDUPREC;
    case 0x7715A017:
        return DAMFS_WENDFILE;
    case 0x7715A019:
    case 0x7715A01B:
    case 0x7715A01D:
    case 0x7715A020:
    case 0x7715A022:
    case 0x7715A026:
    case 0x7715A042:
    case 0x7715A061:
    case 0x7715A062:
    case 0x7715A063:
    case 0x7715A09C:
    case 0x7715A09D:
    case 0x7715A09E:
        return DAMFS_EIOERR;
    case 0x7715A021:
        return DAMFS_WLENGERR;
    case 0x7715A029:
        return DAMFS_ELENGERR;
    case 0x7715A02A:
    case 0x7715A044:
        return DAMFS_ENOSPACE;
    case 0x7715A035:
        return DAMFS_ENOTFND;
    case JORV_OFD_INVALID:
        return DAMFS_EOFDINVALID;
    case 0x7715A03C:
        return DAMFS_WDEADLOCK;
    case JORV_TRANSACTION_ABORTED:
        return QMV_ABEND;
    case JORV_COMMUNICATION_ERROR:
        return DAMFS_ENOSERVER;
    default:
        return DAMFS_EILLOGIC;
    }
}

// Whether the task's toolkit transaction is being aborted (local states 9-12).
bool aborting(const TCA_Task *task) {
    const TasLU_TCATask &lu = task->TCA_TasLU;
    // No valid transaction id, or a state query that fails, answers false: the status is then
    // mapped as it came.
    if (lu.CurrentTidValid == 0) return false;
    uint32_t state = 0;
    if (tran_GetLocalState(lu.CurrentTid.TranTid, &state) != 0) return false;
    return state >= TRAN_STATE_ABORT_BEGUN && state <= TRAN_STATE_ABORTED;
}

void setEib(TCA_Task *task, jorv_status_t status) {
    EIB *eib = task->EIBPtr.get();
    if (eib == nullptr) return;
    // Least significant byte first, whatever the machine's byte order: 0x7715A035 is stored as 35
    // A0 15 77 in bytes 1 to 4. Byte 0 is left alone.
    for (int i = 0; i < 4; ++i)
        eib->EIBRCODE[1 + i] = uint8_t(status >> (8 * i));
    eib->EIBRESP2 = status;
}

void symptom(const char *function, int32_t line, uint32_t msn, jorv_status_t returned) {
    SupER_StoreSymptom(function, SupER_ServiceLevel25, line, 0, msn, 4, returned, 0, SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
}

} // namespace

uint32_t DamFS_InternalMapErrors(jorv_status_t status, TCA_Task *task, const char *function, int32_t line,
                                 const MasterBlock *master) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Status %d, TCA %p, EIB %p)", int32_t(status), static_cast<void *>(task),
                task != nullptr ? static_cast<void *>(task->EIBPtr.get()) : nullptr);
    // master is read for every non-zero status, so a failure needs a real MasterBlock even when
    // task is null. The state query comes last and is skipped for isolated files.
    const bool abortRule = status != 0 && master->ErrorIsolation == 0 && master->Consistency == 0 &&
                           task != nullptr && aborting(task);
    // The override changes the code, not the status: 0x7715A035 during an abort gives QMV_ABEND
    // instead of DAMFS_ENOTFND, while the EIB and the message text still carry 0x7715A035.
    const uint32_t rc = codeOf(abortRule ? JORV_TRANSACTION_ABORTED : status);
    if (rc == QMV_ABEND) SupER_StoreAbend(SupER_StrToAb("A25A", 0));
    if (rc != 0 && task != nullptr) {
        const bool logged =
            rc == DAMFS_EILLOGIC || rc == DAMFS_EIOERR || rc == DAMFS_ENOSERVER || rc == DAMFS_ESERVERREFUSED;
        // Outcomes such as not found, duplicate or end of file leave the EIB as it was, unless the
        // abort rule applied. Deadlock and lack of space fill it but store no symptom.
        if (logged || rc == DAMFS_WDEADLOCK || rc == DAMFS_ENOSPACE || abortRule) setEib(task, status);
        if (logged) {
            SupER_FormatDiag("JORV error %s mapped onto %s. BaseName '%s', FileServer '%s', IndexName '%s'.",
                             damfs::statusText(status), rc == DAMFS_EILLOGIC ? "ILLOGIC" : "IOERR",
                             master->BaseName.get(), master->FileServer.get(), master->IndexName.get());
            symptom(function, line, 9, status);
        } else if (abortRule) {
            SupER_FormatDiag(
                "JORV error %s mapped onto %s with no error isolation. BaseName '%s', FileServer "
                "'%s', IndexName '%s'.",
                damfs::statusText(status), "JORV_TRANSACTION_ABORTED", master->BaseName.get(),
                master->FileServer.get(), master->IndexName.get());
            symptom(function, line, 26, JORV_TRANSACTION_ABORTED);
        }
    }
    INFTR_RETURN_RC(rc);
}

void DamFS_LogKeyMessage(uint32_t messageId, const char *text1, const char *text2, const char *text3,
                         const void *key, uint32_t keyLength, jorv_status_t status) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%d, %s, %s, %s, %p, %u, %d)", int32_t(messageId), text1, text2, text3, key,
                keyLength, int32_t(status));
    // Two characters a byte: keys up to the client's longest are shown whole, a longer one is cut and marked.
    constexpr uint32_t kShown = JORV_MAX_KEY_LENGTH;
    // Room for two digits a byte, three dots and the NUL. For a cut key the dots overwrite the NUL
    // that hex left at 2 * n.
    char hex[kShown * 2 + 4];
    const uint32_t n = keyLength < kShown ? keyLength : kShown;
    damfs::hex(key, n, hex, 2 * n + 1);
    if (keyLength > kShown) std::snprintf(hex + 2 * n, 4, "...");
    SupER_Log(SUPER_CSMT, messageId, 20, text1, text2, text3, hex, status, damfs::statusText(status));
    INFTR_EXIT_VOID();
}
