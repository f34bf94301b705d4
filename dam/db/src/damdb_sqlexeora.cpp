// The executor: one request on one statement kind of a file, on the cache slot that holds it (slot n owns
// statement and cursor n + 1 of this source on the process's connection), preparing the kind's text on a
// miss; a PREPARE that fails gives its slot back, so that the statement's next use prepares again. Equal-key
// reads keep the rows of one execution (one round trip; a FOR UPDATE locks all rows of the key at once);
// range reads and browses run server cursors fetched in batches.
#include "damdb_cache.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <cstdio>

namespace {

using damdb::CTX_SQLEXE;

uint32_t cursorMode(int32_t k) {
    return k == int32_t(DAMDB_STMT_SELECT) || k == int32_t(DAMDB_STMT_SELECTFORUPDATE) ? SQLRT_CURSOR_BUFFERED
                                                                                       : SQLRT_CURSOR_SERVER;
}

uint32_t failure(const DamDB_MasterBlock *m, const char *what) {
    return DamDB_ImmediateSQLError(m, what);
}

bool browse(int32_t k) {
    return k == int32_t(DAMDB_STMT_BROWSENEXT) || k == int32_t(DAMDB_STMT_BROWSEPREV);
}

} // namespace

uint32_t damdb::fetchAnswer(const DamDB_MasterBlock *m, int32_t code) {
    if (code == 1403) return DAMFS_WENDFILE;
    return code != 0 ? failure(m, "FETCH CX CURSOR") : 0u;
}

uint32_t DamDB_ExecuteSQL(DamFS_Handle *h, int32_t k, int32_t request, uint32_t bind, uint32_t sel) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(FileHandle %04x, StatementType %d RequestType %d bind %04x sel %04x)",
                RegionWord(h), k, request, bind, sel);
    DamDB_ASFBlock *asf = h->ASFPtr.get();
    DamDB_MasterBlock *m = asf->MasterPtr.get();
    bool prepare = false;
    uint32_t rc = 0;
    const int32_t slot = damdb::executorSlot(h, k, request, &prepare, &rc);
    if (rc != 0) INFTR_RETURN_RC(rc);
    if (slot < 0 || slot >= DAMDB_CACHE_SLOTS) INFTR_RETURN_RC(0);
    const uint32_t number = uint32_t(slot) + 1;
    SqlRt_Statement s{};
    if (prepare) {
        const char *text = m->SqlInfo.StatementText[k].get();
        s.Kind = SQLRT_PREPARE;
        s.Number = number;
        s.Text = text;
        if (damdb::run(damdb::contextOf(CTX_SQLEXE, m), s) != 0) {
            char what[300];
            std::snprintf(what, sizeof what, "PREPARE SX - %.260s", text);
            damdb::forgetSlot(h, k, slot);
            INFTR_RETURN_RC(failure(m, what));
        }
        s = SqlRt_Statement{};
    }
    s.Number = number;
    switch (request) {
    case DAMDB_REQUEST_EXECUTE: {
        s.Kind = SQLRT_EXECUTE;
        s.Descriptor = damdb::desc(bind);
        const int32_t code = damdb::run(damdb::contextOf(CTX_SQLEXE, m), s);
        if (code == 1403) INFTR_RETURN_RC(DAMFS_WENDFILE);
        if (code != 0) INFTR_RETURN_RC(failure(m, "EXECUTE SX"));
        INFTR_RETURN_RC(0);
    }
    case DAMDB_REQUEST_CLOSE:
        if (browse(k)) damdb::dropKept(slot);
        if (damdb::takeClosedAtOpen(slot)) INFTR_RETURN_RC(0);
        s.Kind = SQLRT_CLOSE;
        if (damdb::run(damdb::contextOf(CTX_SQLEXE, m), s) != 0)
            INFTR_RETURN_RC(failure(m, "CLOSE CX CURSOR"));
        INFTR_RETURN_RC(0);
    case DAMDB_REQUEST_OPENFETCH:
    case DAMDB_REQUEST_OPENFETCHONE:
    case DAMDB_REQUEST_BROWSE: {
        s.Kind = SQLRT_OPEN;
        s.Statement = number;
        s.Descriptor = damdb::desc(bind);
        s.CursorMode = cursorMode(k);
        s.Prefetch = damdb::prefetchOf(request);
        s.FetchInto = damdb::desc(sel); // the first row comes with the open
        if (request == DAMDB_REQUEST_BROWSE) s.Keep = damdb::keepFrom(slot);
        // Apart from the unit of work, a cursor for update keeps the row's lock until it closes.
        s.CloseAfter = request == DAMDB_REQUEST_OPENFETCHONE &&
                       !(m->Consistency != 0 && k == int32_t(DAMDB_STMT_SELECTFORUPDATE));
        damdb::takeClosedAtOpen(slot);
        const int32_t code = damdb::run(damdb::contextOf(CTX_SQLEXE, m), s);
        if (s.CloseAfter != 0) damdb::noteClosedAtOpen(slot);
        if (s.Fetched == 0) {
            INFTR_RETURN_RC(failure(m, "OPEN CX CURSOR"));
        } else if (code == 1403) {
            INFTR_RETURN_RC(DAMFS_WENDFILE);
        } else if (code != 0) {
            INFTR_RETURN_RC(failure(m, "FETCH CX CURSOR"));
        }
        INFTR_RETURN_RC(0);
    }
    case DAMDB_REQUEST_FETCH: {
        s.Kind = SQLRT_FETCH;
        s.Descriptor = damdb::desc(sel);
        // A browse reads the rows kept of its batch first, then fetches the next batch and keeps its rest.
        if (browse(k)) {
            if (damdb::fetchKept(slot, s.Descriptor))
                INFTR_RETURN_RC(damdb::fetchAnswer(m, DamDB_Sqlca.SqlCode));
            s.Keep = damdb::keptOf(slot);
        }
        INFTR_RETURN_RC(damdb::fetchAnswer(m, damdb::run(damdb::contextOf(CTX_SQLEXE, m), s)));
    }
    default:
        INFTR_RETURN_RC(DAMFS_EINVREQ);
    }
}
