// Checks made by the external security manager: the records it is handed, built from the task's security
// block, the transaction's and the resource's definitions, and its answer. An answer other than allowed or
// denied is a failure of the manager and abends the task (A451 transaction, A452 resource).
#include "reg/se/regse.h"
#include "reg/se/regse_esm.h"
#include "reg/se/src/regse_int.h"

#include "base/procwords.h"
#include "base/regionptr.h"
#include "dam/ts/damts.h"
#include "kon/co/conco_rca.h"
#include "reg/dc/regdc.h"
#include "reg/fi/regfi.h"
#include "reg/re/regre.h"
#include "reg/td/regtd.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "reg/ts/regts.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr uint32_t kManagerFlag = 0x800000u;

// The records of one check, on this thread's stack.
struct Context {
    KOVA_ESMTranInfo tran = {};
    // Two strings lie back to back here: the user id with its terminator in bytes 0 to 8, and the
    // principal from byte 9 on.
    char user[9 + REGSE_USER_AS_PRINCIPAL_MAX + 1] = {};
    char terminal[5] = {};
    char program[9] = {};
    char link[9] = {};
    // Once build has filled this, its pointers lead into the other members of the same object, so
    // a Context must not be copied afterwards and must outlive the manager's call.
    KOVA_ESMUserContext context = {};
};

// A blank system id means local, and is answered without asking the region's definitions.
bool remote(const char *sysId) {
    return sysId[0] != 0 && RegRE_IsRemoteSysId(sysId) != 0;
}

// Fills c for the running task. withProgram and link decide which optional names are given; msn is
// only the number reported if the transaction has no record.
void build(Context &c, const RegSE_UserCache &user, const RegSE_LinkCache *link, bool withProgram,
           uint32_t msn) {
    const TCA *tca = TasTA_MyTCA();
    RegTR_IEntry tran;
    // Without the running definition there is nothing to describe, so the task abends here before
    // any field of tran is read.
    SUPER_ASSERT(RegTR_GetRun(tca->Task.TranId, &tran) == QMV_OK, KOVA_COMP_SE, msn, "A57A", SUPER_HALT_TASK,
                 "No record of transaction");
    SupOS_CopyText(c.tran.TranId, 5, tca->Task.TranId);
    // For a local transaction, Remote and both remote names keep the zeros that Context starts
    // with.
    if (remote(tran.RemoteSysId)) {
        c.tran.Remote = 1;
        SupOS_CopyText(c.tran.RemoteName, sizeof c.tran.RemoteName, tran.RemoteName);
        SupOS_CopyText(c.tran.RemoteSysId, sizeof c.tran.RemoteSysId, tran.RemoteSysId);
    }
    SupOS_CopyText(c.user, 9, user.UserId);
    char principal[REGSE_USER_AS_PRINCIPAL_MAX + 1];
    // The principal comes back empty when the user id is not blank but names no installed user.
    RegSE_GenerateDCEPrincipal(user.UserId, principal);
    // The offset is fixed: a user id of four characters ends at byte 4, yet its principal still
    // starts at byte 9.
    SupOS_CopyText(c.user + 9, sizeof principal, principal);
    SupOS_CopyText(c.terminal, sizeof c.terminal, user.TermId);
    if (withProgram) TasPR_CurrentProgramOf(tca, c.program);
    if (link != nullptr) SupOS_CopyText(c.link, sizeof c.link, link->ConnectionId);
    // A null pointer tells the manager that there is no program or link to judge, which an empty
    // name would not.
    c.context = {&c.tran, c.user, c.terminal, withProgram ? c.program : nullptr,
                 link != nullptr ? c.link : nullptr};
}

// size is the room of the whole field, 9 for a name of up to eight characters. Nothing here checks
// that offset and size stay within the record; the callers' constants must.
void put(uint8_t *r, size_t offset, const char *text, size_t size) {
    SupOS_CopyText(reinterpret_cast<char *>(r + offset), size, text);
}

void putWord(uint8_t *r, size_t offset, uint32_t value) {
    // Copied as bytes, in the machine's own order, because the record is a plain byte array with
    // no promise of alignment for a word.
    std::memcpy(r + offset, &value, 4);
}

// The kind of a local queue: the storage type temporary storage recorded when it made the queue, "not made"
// while it has made none; a recoverable main-storage queue (its third type) is told apart.
uint32_t queueKind(const RegTS_IEntry *ts) {
    const auto *block = static_cast<const DamTS_Private *>(ts->DamTSPrivate.get());
    if (block == nullptr || std::memcmp(block->Tag, "QMV23PRV", 8) != 0) return KOVA_ESM_TS_NOT_MADE;
    switch (block->StorageType) {
    case DAMTS_STORAGE_MAIN:
        return KOVA_ESM_TS_MAIN;
    case DAMTS_STORAGE_AUX:
        return KOVA_ESM_TS_AUXILIARY;
    default:
        return KOVA_ESM_TS_RECOVERABLE;
    }
}

// The resource record of class c for the entry of name.
void resourceInfo(uint8_t *r, int32_t c, const void *entry, const char *name) {
    // Cleared first, so a field that does not apply to the class reads as zero rather than as
    // leftover stack bytes.
    std::memset(r, 0, REGSE_ESM_RESOURCE_SIZE);
    // The name's field covers bytes 0 to 8, and classes 2 and 5 set a word at byte 8. The name
    // must therefore be written before the switch.
    put(r, 0, name, 9);
    // The class alone decides what entry is cast to, so the two must agree. Classes 3 and 4 carry
    // only the name and never read entry.
    switch (c) {
    case 0: {
        const auto *fd = static_cast<const RegFI_IEntry *>(entry);
        if (remote(fd->RemoteSysId)) {
            putWord(r, 12, 1);
            put(r, 16, fd->RemoteName, 9);
            put(r, 25, fd->RemoteSysId, 5);
        }
        // The file's server, base and index names are given for local and remote files alike, in
        // adjoining fields of 33 bytes: 30 + 33 = 63, and 63 + 33 = 96.
        put(r, 30, fd->FileServer, 33);
        put(r, 63, fd->BaseName, 33);
        put(r, 96, fd->IndexName, 33);
        break;
    }
    case 1: {
        const auto *ts = static_cast<const RegTS_IEntry *>(entry);
        const bool far = remote(ts->RemoteSysId);
        // Remoteness is settled first: the private block is consulted only for a local queue.
        putWord(r, 12, far ? uint32_t(KOVA_ESM_TS_REMOTE) : queueKind(ts));
        if (far) {
            put(r, 16, ts->RemoteName, 10);
            put(r, 26, ts->RemoteSysId, 5);
        }
        break;
    }
    case 2: {
        const auto *td = static_cast<const RegTD_IEntry *>(entry);
        if (remote(td->RemoteSysId)) {
            putWord(r, 8, 2);
            put(r, 12, td->RemoteName, 5);
            put(r, 17, td->RemoteSysId, 5);
        } else {
            // Kind 2 is the remote queue set above. Here extrapartition gives 1, indirect gives 3
            // and every other destination gives 0.
            const uint32_t kind = td->DestType == REGTD_DESTTYPE_EXTRAPARTITION ? 1
                                  : td->DestType == REGTD_DESTTYPE_INDIRECT     ? 3
                                                                                : 0;
            putWord(r, 8, kind);
            // Each kind fills only its own field: the file name takes bytes 22 to 149 (22 + 128 =
            // 150), and the indirect queue's id follows at 150.
            if (kind == 1) put(r, 22, td->ExtrapartitionFile, 128);
            if (kind == 3) put(r, 150, td->IndirectQueueId, 5);
        }
        break;
    }
    case 5: {
        const auto *tr = static_cast<const RegTR_IEntry *>(entry);
        if (remote(tr->RemoteSysId)) {
            putWord(r, 8, 1);
            put(r, 12, tr->RemoteName, 5);
            put(r, 17, tr->RemoteSysId, 5);
        }
        break;
    }
    case 3:
    case 4:
        break;
    default:
        SUPER_ABEND_TASK("the resource class is known", KOVA_COMP_SE, 6, "Unknown resource class");
    }
}

[[noreturn]] void managerFailed(uint32_t message, uint32_t msn, const char *abend, int32_t result) {
    // Both checks report under this one function name; the message number and abend code tell them
    // apart.
    SupER_FatalWithMessage("RegSE_IsAccessAllowed", __LINE__, message, msn, abend, kManagerFlag,
                           SUPER_HALT_TASK, uint32_t(result), SUPER_CONSOLE,
                           "The external security manager answered %d", int(result));
    // Keeps the promise of [[noreturn]] should the call above ever come back.
    for (;;) {
    }
}

} // namespace

int32_t RegSE_ExternalTSLCheck(const RegSE_UserCache &user, const RegSE_LinkCache *link) {
    Context c;
    // No program is given for a transaction check, so the context's program pointer stays null.
    build(c, user, link, false, 38);
    RegSE_ESMCall call = {};
    call.CallType = 1;
    call.User = &c.context;
    RegSE_CallESM(&call);
    // 0 and 1 are handed back as the answer; a result of 2, say, abends the task with A451 and
    // never reaches the caller.
    if (call.Result > 1) managerFailed(kova::msg::QMV045014E, 16, "A451", int32_t(call.Result));
    return int32_t(call.Result);
}

int32_t RegSE_ExternalRSLCheck(const RegSE_UserCache &user, const RegSE_LinkCache *link, const void *entry,
                               int32_t resourceClass, const char *name) {
    Context c;
    build(c, user, link, true, 46);
    uint8_t resource[REGSE_ESM_RESOURCE_SIZE];
    resourceInfo(resource, resourceClass, entry, name);
    KOVA_ESMWorkAreas areas = {};
    const TCA *tca = TasTA_MyTCA();
    // Without a region record the length stays 0, while the address is still passed on.
    if (const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get()) areas.CWALength = def->CWASize;
    areas.CWAAddress = RegionWord(ConCO_RCAptr->Perm.CWA.get());
    const auto *use = static_cast<const RegDC_UseControl_t *>(tca->Task.PrinFacility.get());
    // The facility's entry may be read as a terminal only after its class says so. For any other
    // facility the terminal user area stays at length 0 and address 0.
    if (use != nullptr && use->Class == REGDC_CLASS_TE) {
        const auto *te = reinterpret_cast<const RegTE_IEntry *>(use->IEntry.get());
        areas.TCTUALength = te->TCTUALen;
        areas.TCTUAAddress = RegionWord(te->UserArea.get());
    }
    RegSE_ESMCall call = {};
    call.CallType = 2;
    call.User = &c.context;
    call.Resource = resource;
    call.ResourceClass = resourceClass;
    call.WorkAreas = &areas;
    // Stands in for the function code when the task has no EIB, so the manager gets a pointer to
    // two readable bytes either way.
    static const uint8_t none[2] = {0, 0};
    const EIB *eib = tca->Task.EIBPtr.get();
    call.FunctionCode = reinterpret_cast<const char *>(eib != nullptr ? eib->EIBFN : none);
    RegSE_CallESM(&call);
    if (call.Result > 1) managerFailed(kova::msg::QMV045013E, 8, "A452", int32_t(call.Result));
    return int32_t(call.Result);
}
