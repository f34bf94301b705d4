// The Qolm kind's executor: one request on one statement kind of a file, in section n + 1 of package
// KOVA82EX for the cache slot n that holds it (cursor "Cnn"), preparing the kind's text on a miss; the
// positioned kinds name the read-for-update cursor, a server cursor fetching one row at a time so that it
// stays on the row it locked. An equal-key read keeps the rows of one execution; range reads and browses
// are server cursors fetched in batches. Every runtime call runs on the task's file clock. A
// PREPARE that fails gives its slot back, so that the statement's next use prepares again.
#include "damdb_cache.h"
#include "damdb_qolm.h"

#include "inf/ev/infev.h"
#include "inf/ev/infev_fields.h"
#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kStatementRoom = 32706; // the statement variable's text

bool positioned(int32_t k) {
    return k == int32_t(DAMDB_STMT_DELETEROWID) || k == int32_t(DAMDB_STMT_UPDATEROWID) ||
           k == int32_t(DAMDB_STMT_NULLUPDATE);
}

int32_t call(const damdb::qolm::Request &r) {
    const InfEV_FieldClock clock(INFEV_F_FILE_CLOCK);
    return damdb::qolm::run(r);
}

} // namespace

uint32_t DamDB_ExecuteSQL(DamFS_Handle *h, int32_t k, int32_t request, uint32_t bind, uint32_t sel) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(FileHandle %04x, StatementType %d RequestType %d bind %04x sel %04x)",
                RegionWord(h), k, request, bind, sel);
    DamDB_ASFBlock *asf = h->ASFPtr.get();
    DamDB_MasterBlock *m = asf->MasterPtr.get();
    if (k < 0 || k >= int32_t(DAMDB_STMT_COUNT)) INFTR_RETURN_RC(DAMFS_EINVREQ);
    bool prepare = false;
    uint32_t rc = 0;
    const int32_t slot = damdb::executorSlot(h, k, request, &prepare, &rc);
    if (rc != 0) INFTR_RETURN_RC(rc);
    if (slot < 0 || slot >= DAMDB_CACHE_SLOTS) INFTR_RETURN_RC(0);
    const uint16_t section = uint16_t(slot + 1);
    if (prepare) {
        static char statement[kStatementRoom + 4];
        const char *text = m->SqlInfo.StatementText[k].get();
        const size_t n = std::strlen(text);
        if (n > kStatementRoom - (positioned(k) ? 3 : 0)) {
            damdb::forgetSlot(h, k, slot);
            INFTR_RETURN_RC(DAMFS_EILLOGIC);
        }
        std::memcpy(statement, text, n + 1);
        if (positioned(k)) DamDB_BuildCurrentOfString(h, statement);
        if (call({"KOVA82EX", QOLM_CALL_PREPARE, section, statement}) != 0) {
            char what[300];
            std::snprintf(what, sizeof what, "PREPARE SX - %.260s", statement);
            damdb::forgetSlot(h, k, slot);
            INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, what));
        }
        // The cursor's declaration is part of its prepared text; its interval is still counted, so that
        // the clock counts a statement's first use as every Qolm backend does.
        if (request == DAMDB_REQUEST_OPENFETCH || request == DAMDB_REQUEST_OPENFETCHONE ||
            request == DAMDB_REQUEST_BROWSE) {
            const InfEV_FieldClock declared(INFEV_F_FILE_CLOCK);
        }
    }
    damdb::qolm::Request r{"KOVA82EX", 0, section};
    switch (request) {
    case DAMDB_REQUEST_EXECUTE: {
        r.call = QOLM_CALL_EXECUTE;
        r.inArea = damdb::sqlda(bind);
        const int32_t code = call(r);
        if (code == QOLM_NOT_FOUND) INFTR_RETURN_RC(DAMFS_WENDFILE);
        if (code != 0) INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, "EXECUTE SX"));
        INFTR_RETURN_RC(0);
    }
    case DAMDB_REQUEST_CLOSE:
        r.call = QOLM_CALL_CLOSE;
        if (call(r) != 0) INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, "CLOSE CX CURSOR"));
        INFTR_RETURN_RC(0);
    case DAMDB_REQUEST_OPENFETCH:
    case DAMDB_REQUEST_OPENFETCHONE: // a positioned update or delete needs the cursor open: closed by CLOSE
    case DAMDB_REQUEST_BROWSE:
        r.call = QOLM_CALL_OPEN;
        r.inArea = damdb::sqlda(bind);
        if (k != int32_t(DAMDB_STMT_SELECT)) {
            r.cursorMode = SQLRT_CURSOR_SERVER;
            r.rows = k == int32_t(DAMDB_STMT_SELECTFORUPDATE) ? 1 : damdb::prefetchOf(request);
        }
        if (call(r) != 0) INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, "OPEN CX CURSOR"));
        r.inArea = nullptr;
        [[fallthrough]];
    case DAMDB_REQUEST_FETCH: {
        r.call = QOLM_CALL_FETCH;
        r.outArea = damdb::sqlda(sel);
        const int32_t code = call(r);
        if (code == QOLM_NOT_FOUND) INFTR_RETURN_RC(DAMFS_WENDFILE);
        if (code != 0) INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, "FETCH CX CURSOR"));
        INFTR_RETURN_RC(0);
    }
    default:
        INFTR_RETURN_RC(DAMFS_EINVREQ);
    }
}
