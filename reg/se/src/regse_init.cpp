// Region start of security: the region security block from the region definition and the two debugging
// transactions, then one pass over the installed users that enters their principals in the table (a user
// whose principal is mapped already is not installed in this run). The user class's insert and delete
// callbacks keep the table in step afterwards.
#include "reg/se/regse.h"
#include "reg/se/src/regse_int.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "reg/tr/regtr.h"
#include "reg/us/regus.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

// The resource check mode recorded for a debugging transaction that is not installed.
constexpr uint32_t CHECK_NONE = 2;

// Sets both outputs on either path, so the region block never keeps an old mode: a missing
// transaction gets 0 for its transaction check and CHECK_NONE for its resource check.
void debugModes(const char *tranId, uint32_t *tsl, uint32_t *rsl) {
    RegTR_IEntry tran;
    if (RegTR_GetRun(tranId, &tran) == QMV_OK) {
        *tsl = tran.TSLCheck;
        *rsl = tran.RSLCheck;
    } else {
        *tsl = 0;
        *rsl = CHECK_NONE;
    }
}

// Hands every transaction the browse returns to RegSE_ExternESMWarn; nothing in the definitions is
// changed here.
void validateTransactions() {
    uint32_t rc = RegTR_StartBrowseRun();
    SUPER_ASSERT(rc == QMV_OK, KOVA_COMP_SE, 181, "A57A", SUPER_HALT_TASK, "Could not start browse %d",
                 int(rc));
    char id[9] = {};
    RegTR_IEntry tran;
    // Any answer but QMV_OK ends the loop, so an error in the browse looks the same as its end.
    while (RegTR_NextBrowseRun(id, &tran) == QMV_OK)
        RegSE_ExternESMWarn(id, &tran, 1);
    rc = RegTR_EndBrowseRun();
    // Failing to close the browse halts the region, whereas failing to open it abends only the
    // task.
    SUPER_ASSERT(rc == QMV_OK, KOVA_COMP_SE, 183, "U5701", SUPER_HALT_REGION, "RegTR_EndBrowseRun failed %d",
                 int(rc));
}

// Works on the installed record itself: it is fetched for change, its principal completed in
// place, the change closed by a delta, and only then the mapping entered. A user whose mapping is
// refused is deleted from the run.
void validateUser(const char *id) {
    void *pinned = nullptr;
    SUPER_ASSERT(RegUS_GetPtrRun(id, &pinned, REGDC_DELTAMODE_COMMIT) == QMV_OK, KOVA_COMP_SE, 202, "A57A",
                 SUPER_HALT_TASK, "Could not get user (%s) who should be defined in the database", id);
    auto *user = static_cast<RegUS_IEntry *>(pinned);
    uint32_t outcome = RegSE_DBValidateUser(id, user);
    if (outcome == 0) {
        char principal[sizeof user->Principal];
        // The principal is copied out before the delta, because the record's pointer is not to be
        // relied on once the change is closed.
        std::memcpy(principal, user->Principal, sizeof principal);
        SUPER_ASSERT(RegUS_DeltaRun(id, nullptr, REGDC_DELTAMODE_QUICK) == QMV_OK, KOVA_COMP_SE, 203, "A57A",
                     SUPER_HALT_TASK, "Could not delta user (%s) who should be defined in the database", id);
        // Entered after the delta, so the table's mutex is not held while the user's record is
        // being changed.
        outcome = RegSE_AddToP2UTable(id, principal);
    } else {
        SUPER_ASSERT(RegUS_DeltaRun(id, nullptr, REGDC_DELTAMODE_CANCEL) == QMV_OK, KOVA_COMP_SE, 221, "A57A",
                     SUPER_HALT_TASK, "RegUS_DeltaRun(User,NULL, REGDC_DELTAMODE_CANCEL) == QMV_OK");
    }
    // If two users both carry the principal P, the first one browsed gets the mapping; the second
    // gets REGSE_EPRINCIPAL_MAPPED and is removed here.
    if (outcome != 0)
        SUPER_ASSERT(RegUS_DeleteRun(id) == QMV_OK, KOVA_COMP_SE, 204, "A57A", SUPER_HALT_TASK,
                     "Could not delete user (%s) who should be defined in the database", id);
}

} // namespace

// Runs once in a region's life: a second call would reach RegSE_InitialiseP2UTable with the table
// already there, which halts the region.
KOVA_EXPORT void RegSE_Init(void) {
    RCA *rca = ConCO_RCAptr;
    // A size that differs means this code and the control block's maker disagree on its layout, so
    // no later field could be trusted.
    SUPER_ASSERT(rca->Perm.SizeofRCA == sizeof(*rca), KOVA_COMP_SE, 81, "U5701", SUPER_HALT_REGION,
                 "Mismatched RCA sizes");
    const TCA *tca = TasTA_MyTCA();
    // The caller may have no task yet, hence the null test here and again before the task's ESM
    // mark is cleared.
    SUPER_ASSERT(tca == nullptr || tca->SizeOfTCA == sizeof(*tca), KOVA_COMP_SE, 82, "A57A", SUPER_HALT_TASK,
                 "Mismatched TCA sizes");
    RegRE_IEntry def;
    const uint32_t rc = RegRE_GetRun(&def);
    SUPER_ASSERT(rc == QMV_OK, KOVA_COMP_SE, 1, "U5701", SUPER_HALT_REGION, "No RegRE IEntry");
    RegSE_RCA *b = RegSE_RCABlock();
    std::memcpy(b->Tag, "QMV45RCA", 8);
    SupOS_CopyText(b->RegionName, sizeof b->RegionName, def.RegionName);
    SupOS_CopyText(b->ReleaseNum, sizeof b->ReleaseNum, def.ReleaseNum);
    b->FileRSLCheck = def.FileRSLCheck;
    b->TransientDataRSLCheck = def.TransientDataRSLCheck;
    b->TemporaryStorageRSLCheck = def.TemporaryStorageRSLCheck;
    b->JournalRSLCheck = def.JournalRSLCheck;
    b->ProgramRSLCheck = def.ProgramRSLCheck;
    b->TransactionRSLCheck = def.TransactionRSLCheck;
    // The debugging transactions' modes are read once and kept in the region block; later changes
    // to those definitions are not picked up here.
    debugModes("CEDF", &b->CEDFTSLCheck, &b->CEDFRSLCheck);
    debugModes("CDCN", &b->CDCNTSLCheck, &b->CDCNRSLCheck);
    b->Initialised = 1;
    if (def.ESMLoad != 1 && tca != nullptr) TasTA_MyTCA()->Perm.RegSE_ESM.Loaded = 0;
    RegSE_InitSignOnGuard();
    // Left to the end, because the pass needs the region block filled in above.
    RegSE_ValidateDatabase();
}

// A normal start writes no warning, so the pass writes no opening and closing line.
KOVA_EXPORT void RegSE_ValidateDatabase(void) {
    validateTransactions();
    // Must come before the user pass: with no table, RegSE_AddToP2UTable returns QMV_OK without
    // entering anything, and every mapping would be lost silently.
    RegSE_InitialiseP2UTable();
    uint32_t rc = RegUS_StartBrowseRun();
    SUPER_ASSERT(rc == QMV_OK, KOVA_COMP_SE, 201, "A57A", SUPER_HALT_TASK, "Could not start browse %d",
                 int(rc));
    char id[9] = {};
    RegUS_IEntry copy;
    // copy only receives the browse's output; validateUser fetches the installed record again by
    // its id.
    while (RegUS_NextBrowseRun(id, &copy) == QMV_OK)
        validateUser(id);
    rc = RegUS_EndBrowseRun();
    SUPER_ASSERT(rc == QMV_OK, KOVA_COMP_SE, 205, "A57A", SUPER_HALT_TASK, "Could not end browse");
}

// Completes the principal inside the caller's record, so UDIEntry must be writable. It returns 0
// on every path; a clash of principals is found later, when the mapping is added.
KOVA_EXPORT uint32_t RegSE_DBValidateUser(const char *UserId, void *UDIEntry) {
    auto *user = static_cast<RegUS_IEntry *>(UDIEntry);
    // Only a warning: the region's own principal maps to the region's name, so a user with that id
    // shares its identity with the region.
    if (std::strcmp(UserId, RegSE_RegionName()) == 0)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV045079W, 217, UserId);
    // A user defined without a principal is known by its id: ANNA gets the principal ANNA.
    if (user->Principal[0] == 0) {
        SupOS_CopyText(user->Principal, sizeof user->Principal, UserId);
    } else {
        // Resolved into a separate buffer, so that source and target of the copy do not overlap.
        char full[257];
        RegSE_ResolvePrincipal(user->Principal, full);
        SupOS_CopyText(user->Principal, sizeof user->Principal, full);
    }
    return 0;
}

KOVA_EXPORT uint32_t RegSE_ProcessInsert(const char *Key, void *IEntry) {
    uint32_t rc = RegSE_DBValidateUser(Key, IEntry);
    // The principal is read only after validation has filled it in, since it is the key of the
    // table.
    if (rc == 0) rc = RegSE_AddToP2UTable(Key, static_cast<RegUS_IEntry *>(IEntry)->Principal);
    // The class sees a single refusal code, whatever the cause.
    return rc == 0 ? QMV_OK : REGSE_EINSERT_REFUSED;
}

KOVA_EXPORT uint32_t RegSE_ProcessDelete(const char *Key, void *IEntry) {
    // Deleting the default user is reported but not prevented.
    if (std::strcmp(Key, RegSE_DefaultUser()) == 0) SupER_Log(SUPER_CONSOLE, kova::msg::QMV045120W, 222, Key);
    // Uses the principal stored at insert. If the table holds no such mapping, the task abends in
    // this call and the return below is not reached.
    RegSE_DeleteFromP2UTable(static_cast<RegUS_IEntry *>(IEntry)->Principal);
    return QMV_OK;
}
