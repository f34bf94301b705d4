// The backend's shared helpers: its region section and task words, the current task, stored abends and
// EIBRCODE reasons, status inserts of messages, open options, the lock time-out, the region's label and
// the steps around a record operation's server calls.
#include "damfs_int.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/fi/regfi.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

// DamFS_TheSection casts the region's reserved place to this type, so the two sizes must agree
// exactly. A member added to one needs the same room in the other.
static_assert(sizeof(DamFS_RCASection) == sizeof(RCA::DamFS_RCA), "the section fills its place");
// The task words may be smaller than their place, since the cast uses only its beginning; growing
// beyond it would overwrite what follows.
static_assert(sizeof(DamFS_TaskWords) <= sizeof(TasTA_DamFSWords), "the task words fit the backends' words");

DamFS_RCASection *DamFS_TheSection(void) {
    return reinterpret_cast<DamFS_RCASection *>(ConCO_RCAptr->DamFS_RCA);
}

DamFS_TaskWords *DamFS_TheTaskWords(void) {
    return reinterpret_cast<DamFS_TaskWords *>(&TasTA_MyTCA()->Perm.DamFS);
}

namespace damfs {

// Null outside a task, so callers must test it.
TCA_Task *task() {
    return TasTA_TheTCA != nullptr ? &TasTA_TheTCA->Task : nullptr;
}

int32_t serverId() {
    return TasTA_MyTCA()->AppSrvId;
}

// Only records the abend; control comes back, and the caller must pass QMV_ABEND on.
uint32_t abend(const char *code) {
    SupER_StoreAbend(SupER_StrToAb(code, 0));
    return QMV_ABEND;
}

uint32_t noStorage() {
    SupER_Log(SUPER_CSMT, kova::msg::QMV025009E, 1);
    return abend("A25M");
}

// Does nothing without a task or its EIB. Byte 0 of EIBRCODE is left alone.
void setReason(uint8_t reason) {
    TCA_Task *t = task();
    if (t == nullptr || t->EIBPtr.get() == nullptr) return;
    uint8_t *rc = t->EIBPtr->EIBRCODE;
    rc[1] = 0x01;
    rc[2] = 0x23;
    rc[3] = 0x90;
    rc[4] = reason;
}

// The client's text is asked for without naming a status; the argument serves only the fallback,
// when that text is null or empty.
const char *statusText(jorv_status_t status) {
    const char *text = damfs::timed(jorv_StatusText);
    return text != nullptr && text[0] != '\0' ? text : SupER_OmbrixStatusToString(status);
}

void logStatus(uint32_t messageId, uint32_t msn, const MasterBlock *m, jorv_status_t status) {
    SupER_Log(SUPER_CSMT, messageId, msn, m->FileServer.get(), m->BaseName.get(), m->IndexName.get(), status,
              statusText(status));
}

// A task's 0, or no task at all, becomes -1; a DeadLockTimeout of 30 stays 30.
int32_t lockTimeout() {
    const TCA_Task *t = task();
    const int32_t seconds = t != nullptr ? t->DeadLockTimeout : 0;
    return seconds == 0 ? -1 : seconds;
}

// Only 5 is replaced, by a value that depends on the consistency: 5 becomes 2 when consistency is
// nonzero and 0 otherwise, while 3 stays 3.
int32_t openIsolation(int32_t consistency, int32_t isolation) {
    if (isolation != 5) return isolation;
    return consistency != 0 ? 2 : 0;
}

// Builds the access bits from the file's definition; without one, all five are set. A file that is
// readable and updatable gives 0x10 + 1 + 4 = 0x15. Browsable alone sets the same bit as readable.
int32_t accessOf(const void *ientry) {
    const auto *def = static_cast<const RegFI_IEntry *>(ientry);
    if (def == nullptr) return 0x1F;
    int32_t access = 0x10;
    if (def->ReadOpt == REGFI_READOPT_READABLE || def->BrowseOpt == REGFI_BROWSEOPT_BROWSABLE) access |= 1;
    if (def->AddOpt == REGFI_ADDOPT_ADDABLE) access |= 2;
    if (def->UpdateOpt == REGFI_UPDATEOPT_UPDATABLE) access |= 4;
    if (def->DeleteOpt == REGFI_DELETEOPT_DELETABLE) access |= 8;
    return access;
}

jorv_openOptions_t openOptions(const MasterBlock *m) {
    return jorv_openOptions_t{1, m->Access, m->Consistency, openIsolation(m->Consistency, m->Isolation), -1,
                              0, 1,         m->OpForce};
}

// Takes at most 12 characters of the instance name from its ninth on. snprintf cuts the label to
// the array and ends it with a null.
void regionLabel(char (&out)[JORV_MAX_LABEL_SIZE]) {
    const char *name = SupPR_GetNames(0);
    const char *start = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionInstanceName + 8 : "";
    std::snprintf(out, sizeof out, "%s%.12s", name != nullptr ? name : "", start);
}

// Accepts the region's name followed by exactly 12 digits, whichever digits they are, so labels of
// other instances of the same name match too. For the name ABC, ABC000000000012 has length 15 and
// leaves a prefix of 3, which fits.
bool ownLabel(const char *label) {
    const char *name = SupPR_GetNames(0);
    const size_t n = std::strlen(label);
    // Also keeps n - 12 from wrapping around, as n is unsigned.
    if (name == nullptr || n <= 12) return false;
    for (size_t i = n - 12; i < n; ++i)
        if (label[i] < '0' || label[i] > '9') return false;
    return std::strlen(name) == n - 12 && std::strncmp(label, name, n - 12) == 0;
}

// The specs go first because m holds the pointers to them. No one may hold or wait for
// MasterMutex, nor reach m through the chain, by this time.
void freeMaster(MasterBlock *m) {
    if (m->FieldSpecs) StoRE_RegionDeallocate(m->FieldSpecs.get(), 0);
    if (m->IndexFieldSpec) StoRE_RegionDeallocate(m->IndexFieldSpec.get(), 0);
    SupPR_MutexTerminate(&m->MasterMutex);
    StoRE_RegionDeallocate(m, 0);
}

// A failed close is logged and not returned, so the caller keeps the code of the failure that led
// here.
void closeAfterFailure(const MasterBlock *m, jorv_ofd_t ofd, uint32_t msn) {
    if (const jorv_status_t st = damfs::timed(jorv_CloseOfd, ofd); st != JORV_OK)
        logStatus(0x06402009u, msn, m, st);
}

const char *lockText(uint32_t lock) {
    switch (lock) {
    case JORV_READLOCK:
        return "jorv_readLock`";
    case JORV_WRITELOCK:
        return "jorv_writeLock";
    case JORV_NOLOCK:
        return "jorv_noLock";
    default:
        return "jorv_bracketReadLock";
    }
}

void hex(const void *bytes, uint32_t n, char *out, uint32_t room) {
    if (room == 0) return;
    // Two digits a byte and one place for the null: a room of 9 fits 4 bytes, and longer input is
    // cut to whole bytes.
    const uint32_t fit = (room - 1) / 2 < n ? (room - 1) / 2 : n;
    const auto *b = static_cast<const uint8_t *>(bytes);
    static const char digits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < fit; ++i) {
        out[2 * i] = digits[b[i] >> 4];
        out[2 * i + 1] = digits[b[i] & 0xF];
    }
    out[2 * fit] = '\0';
}

uint32_t refresh(DamFS_Handle *h) {
    // A descriptor the client found lost since this handle's last call (a new session at the unit of work's
    // start) is opened anew before the call fails on it.
    if (h->RefreshReason == DAMFS_REFRESH_NONE && h->Ofd != 0 && jorv_OfdLost(h->Ofd) != 0)
        h->RefreshReason = DAMFS_REFRESH_OFD;
    return h->RefreshReason != DAMFS_REFRESH_NONE ? DamFS_RefreshHandle(h) : 0;
}

// Returns only when no abort is pending; otherwise the task is halted with A25F.
void checkAbort() {
    if (TasLU_CheckForAbort() == 0) return;
    SupER_Log(SUPER_CSMT, kova::msg::QMV025103W, 120);
    SUPER_FAIL("TasLU_CheckForAbort() == 0", DAMFS_COMPONENT, 121, "A25F", SUPER_HALT_TASK,
               "Transaction async aborted");
}

void setTimeout(DamFS_Handle *h) {
    const int32_t timeout = lockTimeout();
    // The server is called only when the value has changed. It is remembered only on success, so a
    // failed setting is tried again at the next operation.
    if (timeout != h->OperationTimeout &&
        damfs::timed(jorv_SetDefaultOperationTimeout, h->Ofd, timeout) == JORV_OK)
        h->OperationTimeout = timeout;
}

// Maps without touching the handle, for callers that log or sort out the code before they call
// invalidate; failed does both at once.
uint32_t mapped(DamFS_Handle *h, jorv_status_t status, const char *function, int32_t line) {
    return status == JORV_OK ? 0 : DamFS_InternalMapErrors(status, task(), function, line, masterOf(h));
}

// Only these two statuses mean that the descriptor is unusable; after others the handle stays as
// it is.
void invalidate(DamFS_Handle *h, jorv_status_t status) {
    if (status == JORV_COMMUNICATION_ERROR || status == JORV_OFD_INVALID) DamFS_InvalidateHandle(h, status);
}

uint32_t failed(DamFS_Handle *h, jorv_status_t status, const char *function, int32_t line) {
    const uint32_t rc = mapped(h, status, function, line);
    invalidate(h, status);
    return rc;
}

// Valid numbers run from 1 to MaxRRN inclusive: with a MaxRRN of 100, 100 passes and 101 does not.
// A refusal also sets the reason in the EIB.
bool slotExists(const MasterBlock *m, uint32_t rrn) {
    if (rrn != 0 && rrn <= m->FileInfo.MaxRRN) return true;
    setReason(rrn == 0 ? DAMFS_REASON_RRN_NOT_POSITIVE : DAMFS_REASON_RRN_ABOVE_MAX);
    return false;
}

void requireOrg(const MasterBlock *m, int32_t org, const char *condition, const char *diagnostic) {
    if (m->FileInfo.AccessOrg != org) SUPER_ABEND_TASK(condition, DAMFS_COMPONENT, 150, "%s", diagnostic);
}

} // namespace damfs
