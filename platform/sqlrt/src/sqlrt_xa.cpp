// The XA switch of the PostgreSQL resource manager: a branch is the connection's transaction; prepare is
// PREPARE TRANSACTION under the global id "kova:<region>:<formatID>:<gtrid>:<bqual>" (hex), so a prepared
// branch outlives its process and any process of the region commits or rolls it back. The server answers
// COMMIT and PREPARE of an aborted transaction with the tag "ROLLBACK" and no error: only the expected tag
// counts as success.
#include "sqlrt_int.h"

#include <cstdio>
#include <cstring>

namespace sqlrt {
namespace {

constexpr size_t kMaxGid = 199; // the server's limit is 200 bytes with the terminator

bool gidOf(const Connection &c, const XID *xid, std::string *gid) {
    if (xid == nullptr || xid->gtrid_length < 0 || xid->bqual_length < 0 ||
        xid->gtrid_length > MAXGTRIDSIZE || xid->bqual_length > MAXBQUALSIZE)
        return false;
    char head[32];
    std::snprintf(head, sizeof head, ":%08X:", uint32_t(xid->formatID));
    std::string g = "kova:" + c.region + head;
    static const char hex[] = "0123456789ABCDEF";
    for (long i = 0; i < xid->gtrid_length + xid->bqual_length; ++i) {
        if (i == xid->gtrid_length) g += ':';
        unsigned char b = static_cast<unsigned char>(xid->data[i]);
        g += hex[b >> 4];
        g += hex[b & 15];
    }
    if (xid->bqual_length == 0) g += ':';
    if (g.size() > kMaxGid) return false;
    *gid = g;
    return true;
}

int hexValue(char ch) {
    return ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
}

bool xidOf(const Connection &c, const std::string &gid, XID *xid) {
    std::string prefix = "kova:" + c.region + ":";
    if (gid.compare(0, prefix.size(), prefix) != 0) return false;
    size_t p = prefix.size();
    if (gid.size() < p + 10 || gid[p + 8] != ':') return false;
    uint32_t format = 0;
    for (size_t i = 0; i < 8; ++i) {
        int d = hexValue(gid[p + i]);
        if (d < 0) return false;
        format = format * 16 + uint32_t(d);
    }
    p += 9;
    size_t colon = gid.find(':', p);
    if (colon == std::string::npos) return false;
    std::memset(xid, 0, sizeof *xid);
    xid->formatID = long(int32_t(format));
    long n = 0;
    for (size_t part = 0; part < 2; ++part) {
        size_t end = part == 0 ? colon : gid.size();
        if ((end - p) % 2 != 0) return false;
        long len = 0;
        for (; p < end; p += 2, ++len, ++n) {
            int hi = hexValue(gid[p]), lo = hexValue(gid[p + 1]);
            if (hi < 0 || lo < 0 || n >= XIDDATASIZE) return false;
            xid->data[n] = char(hi * 16 + lo);
        }
        (part == 0 ? xid->gtrid_length : xid->bqual_length) = len;
        p = colon + 1;
    }
    return true;
}

bool sameXid(const XID &a, const XID *b) {
    return a.formatID == b->formatID && a.gtrid_length == b->gtrid_length &&
           a.bqual_length == b->bqual_length &&
           std::memcmp(a.data, b->data, size_t(a.gtrid_length + a.bqual_length)) == 0;
}

// The connection is gone: forget it, so the next open makes a new one.
int lost(Connection &c) {
    if (c.cancel != nullptr) PQfreeCancel(c.cancel);
    c.cancel = nullptr;
    PQfinish(c.pg);
    c.pg = nullptr;
    endTransaction(c);
    return XAER_RMFAIL;
}

// Runs an ending command and compares its tag; false when anything else came back.
bool endWith(Connection &c, const char *sql, const char *tag, std::string *state = nullptr) {
    PGresult *res = execSimple(c, sql);
    bool ok = PQresultStatus(res) == PGRES_COMMAND_OK && std::strcmp(PQcmdStatus(res), tag) == 0;
    if (state != nullptr) {
        const char *s = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        *state = s != nullptr ? s : "";
    }
    PQclear(res);
    return ok;
}

// After the command that ended the branch: the layer's transaction state ends, and a connection that was
// lost on the way is forgotten. Returns rc, or XAER_RMFAIL for a lost connection when lostAnswers.
int finishBranch(Connection &c, int rc, bool lostAnswers) {
    bool gone = PQstatus(c.pg) == CONNECTION_BAD;
    endTransaction(c);
    if (!gone) return rc;
    int lostRc = lost(c);
    return lostAnswers ? lostRc : rc;
}

int phaseTwo(Connection &c, const XID *xid, const char *verb) {
    std::string gid;
    if (!gidOf(c, xid, &gid)) return XAER_INVAL;
    // COMMIT PREPARED cannot run inside a transaction block: the caller asks again once its branch ended.
    if (c.inTransaction) return XAER_PROTO;
    const std::string tag = std::string(verb) + " PREPARED";
    std::string sql = tag + " '" + gid + "'";
    std::string state;
    if (endWith(c, sql.c_str(), tag.c_str(), &state)) return XA_OK;
    if (PQstatus(c.pg) == CONNECTION_BAD) return lost(c);
    return state == "42704" ? XAER_NOTA : XAER_RMERR;
}

int xaOpen(char *info, int, long) {
    Connection &c = connection();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.pg != nullptr) return XA_OK;
    return connect(c, info);
}

int xaClose(char *, int, long) {
    Connection &c = connection();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.pg == nullptr) return XA_OK;
    if (c.branch) return XAER_PROTO;
    if (c.inTransaction) {
        PQclear(execSimple(c, "ROLLBACK"));
    }
    lost(c);
    return XA_OK;
}

int xaStart(XID *xid, int, long flags) {
    Connection &c = connection();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.pg == nullptr) return XAER_RMFAIL;
    std::string gid;
    if (!gidOf(c, xid, &gid)) return XAER_INVAL;
    if (flags & (TMJOIN | TMRESUME)) return c.branch && sameXid(c.xid, xid) ? XA_OK : XAER_NOTA;
    if (c.branch) return XAER_PROTO;
    // An implicit local transaction that statements outside a branch began is taken over by the branch.
    if (!c.inTransaction) {
        PGresult *res = execSimple(c, "BEGIN ISOLATION LEVEL READ COMMITTED");
        bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
        PQclear(res);
        if (!ok) return PQstatus(c.pg) == CONNECTION_BAD ? lost(c) : XAER_RMERR;
        c.inTransaction = true;
    }
    c.branch = true;
    c.xid = *xid;
    return XA_OK;
}

int xaEnd(XID *xid, int, long flags) {
    Connection &c = connection();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.branch || xid == nullptr || !sameXid(c.xid, xid)) return XAER_NOTA;
    if (flags & TMFAIL) {
        c.doomed = true;
        return XA_RBROLLBACK;
    }
    return XA_OK;
}

// Whether the branch changed anything: the layer's own tracking, checked with the server only when the
// branch ran statements the layer cannot classify.
bool branchWrote(Connection &c) {
    if (c.wrote) return true;
    if (!c.unknownEffect) return false;
    PGresult *res = execSimple(c, "SELECT pg_current_xact_id_if_assigned() IS NOT NULL");
    bool wrote = PQresultStatus(res) != PGRES_TUPLES_OK || PQntuples(res) != 1 ||
                 std::strcmp(PQgetvalue(res, 0, 0), "f") != 0;
    PQclear(res);
    return wrote;
}

int xaPrepare(XID *xid, int, long) {
    Connection &c = connection();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.branch || xid == nullptr || !sameXid(c.xid, xid)) return XAER_NOTA;
    std::string gid;
    if (!gidOf(c, xid, &gid)) return XAER_INVAL;
    int rc;
    if (c.doomed) {
        PQclear(execSimple(c, "ROLLBACK"));
        rc = XA_RBROLLBACK;
    } else if (!branchWrote(c)) {
        rc = endWith(c, "COMMIT", "COMMIT") ? XA_RDONLY : XA_RBROLLBACK;
    } else {
        std::string sql = "PREPARE TRANSACTION '" + gid + "'";
        rc = endWith(c, sql.c_str(), "PREPARE TRANSACTION") ? XA_OK : XA_RBROLLBACK;
    }
    return finishBranch(c, rc, false);
}

int xaCommit(XID *xid, int, long flags) {
    Connection &c = connection();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.pg == nullptr) return XAER_RMFAIL;
    if (!(flags & TMONEPHASE)) return phaseTwo(c, xid, "COMMIT");
    if (!c.branch || xid == nullptr || !sameXid(c.xid, xid)) return XAER_NOTA;
    int rc;
    if (c.doomed) {
        PQclear(execSimple(c, "ROLLBACK"));
        rc = XA_RBROLLBACK;
    } else {
        rc = endWith(c, "COMMIT", "COMMIT") ? XA_OK : XA_RBROLLBACK;
    }
    return finishBranch(c, rc, false);
}

int xaRollback(XID *xid, int, long) {
    Connection &c = connection();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.pg == nullptr) return XAER_RMFAIL;
    if (c.branch && xid != nullptr && sameXid(c.xid, xid)) {
        bool ok = endWith(c, "ROLLBACK", "ROLLBACK");
        return finishBranch(c, ok ? XA_OK : XAER_RMERR, true);
    }
    return phaseTwo(c, xid, "ROLLBACK");
}

int xaRecover(XID *xids, long count, int, long flags) {
    Connection &c = connection();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.pg == nullptr) return XAER_RMFAIL;
    if (count < 0 || (xids == nullptr && count > 0)) return XAER_INVAL;
    if (flags & TMSTARTRSCAN) {
        c.recovered.clear();
        c.recoverNext = 0;
        // The region's name is a parameter of the pattern ('_' would be a wildcard there).
        std::string pattern = "kova:";
        for (char ch : c.region) {
            if (ch == '_') pattern += '\\';
            pattern += ch;
        }
        pattern += ":%";
        const char *values[1] = {pattern.c_str()};
        ++sentCounter();
        PGresult *res = PQexecParams(c.pg,
                                     "SELECT gid FROM pg_catalog.pg_prepared_xacts WHERE database = "
                                     "pg_catalog.current_database() AND gid LIKE $1 ORDER BY prepared",
                                     1, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(res) != PGRES_TUPLES_OK) {
            PQclear(res);
            return PQstatus(c.pg) == CONNECTION_BAD ? lost(c) : XAER_RMERR;
        }
        for (int r = 0; r < PQntuples(res); ++r)
            c.recovered.emplace_back(PQgetvalue(res, r, 0));
        PQclear(res);
    }
    long n = 0;
    while (n < count && c.recoverNext < c.recovered.size()) {
        if (xidOf(c, c.recovered[c.recoverNext++], &xids[n])) ++n;
    }
    if (flags & TMENDRSCAN) {
        c.recovered.clear();
        c.recoverNext = 0;
    }
    return int(n);
}

int xaForget(XID *, int, long) {
    return XA_OK; // no heuristic outcomes are kept
}

int xaComplete(int *, int *, int, long) {
    return XAER_PROTO; // no asynchronous calls
}

xa_switch_t kSwitch = {"kova_postgresql", TMNOMIGRATE, 0,        xaOpen,    xaClose,  xaStart,   xaEnd,
                       xaRollback,        xaPrepare,   xaCommit, xaRecover, xaForget, xaComplete};

} // namespace
} // namespace sqlrt

SQLRT_EXPORT xa_switch_t *KOVA_XA_Init(void) {
    return &sqlrt::kSwitch;
}
