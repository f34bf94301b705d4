// The end of a read for update without a change: at UNLOCK and at syncpoint. The row lock lasts until the
// unit of work ends. UNLOCK checks that the held row still exists: the relational kind by its saved
// identity with one SELECT, which writes nothing, so a unit of work that only read stays a reader; the Qolm
// kind with the no-change update on its read-for-update cursor, since a query cannot name a cursor's row.
#include "damdb_proc.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <string>

namespace {

using namespace damdb;

#ifndef KOVA_DAMDB_QOLM
enum : uint32_t { STMT_EXISTS = 32 };
#endif

void checkState(uint32_t state, const char *massInsertText) {
    if (state == DAMFS_STATE_FREE)
        SUPER_FAIL("TheState != DAMFS_STATE_FREE", DAMDB_COMPONENT, 1, "A57A", SUPER_HALT_TASK,
                   "Handle should not be being used if it's free");
    if (state == DAMFS_STATE_MASSINSERT)
        SUPER_FAIL("TheState != DAMFS_STATE_MASSINSERT", DAMDB_COMPONENT, 2, "A57A", SUPER_HALT_TASK, "%s",
                   massInsertText);
}

// 0 when the held row exists for this unit of work, else the mapped code of the statement.
uint32_t heldRowExists(DamFS_Handle *h) {
#ifdef KOVA_DAMDB_QOLM
    return DamDB_ExecuteSQL(h, DAMDB_STMT_NULLUPDATE, DAMDB_REQUEST_EXECUTE, heldRowBind(h, false), 0);
#else
    const DamDB_MasterBlock *m = masterOf(h);
    char table[2 * 64 + 3];
    quoteName(m->FileName.get(), table);
    const std::string text = std::string("SELECT 1 FROM KOVA.") + table + " WHERE ctid = :r";
    int32_t one = 0;
    SqlRt_HostVar in{h->SavedRowid, DAMDB_ROWID_LENGTH, SQLRT_TYPE_ROWID, nullptr};
    SqlRt_HostVar out{&one, sizeof one, SQLRT_TYPE_INTEGER, nullptr};
    SqlRt_Statement s{};
    s.Kind = SQLRT_SELECT_INTO;
    s.Number = STMT_EXISTS;
    s.Text = text.c_str();
    s.In = &in;
    s.InCount = 1;
    s.Out = &out;
    s.OutCount = 1;
    const int32_t code = run(contextOf(CTX_SQLEXE, m), s);
    if (code == 1403) return DAMFS_WENDFILE;
    if (code != 0) return DamDB_ImmediateSQLError(m, "SELECT HELD ROW");
    return 0;
#endif
}

} // namespace

uint32_t DamDB_Unlock(DamFS_Handle *h) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %d)", int32_t(RegionWord(h)));
    const uint32_t state = h->State;
    checkState(state, "Must not use DamDB_Unlock to end a Massinsert");
    if (state == DAMFS_STATE_NOTUSED) INFTR_RETURN_RC(0);
    const uint32_t rc = heldRowExists(h);
    if (rc == 0 || rc == QMV_ABEND) {
        DamDB_CleanReadUpdate(h);
        INFTR_RETURN_RC(rc);
    }
    logSql(0x1481B195u, 71, masterOf(h));
    DamDB_CleanReadUpdate(h);
    INFTR_RETURN_RC(abend("A82L"));
}

uint32_t DamDB_UnlockAtSyncpoint(DamFS_Handle *h) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %d)", int32_t(RegionWord(h)));
    checkState(h->State, "Must not use DamFS_Unlock to end a Massinsert");
    h->State = DAMFS_STATE_NOTUSED;
    INFTR_RETURN_RC(0);
}
