// sqlcxt: one statement block on the process's connection, through the extended protocol with binary
// parameters and results. Values never become part of a text; a statement number owns one server-side
// prepared statement, replaced (DEALLOCATE first) when the number is prepared again.
#include "sqlrt_int.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

namespace sqlrt {

std::string nameOf(const char *kind, uint32_t context, uint32_t number) {
    return std::string(kind) + "_" + std::to_string(context) + "_" + std::to_string(number);
}

// Once a result, so kept out of the statement paths that reach it.
[[gnu::noinline]] void Cursor::take(PGresult *res) {
    rows = res;
    count = PQntuples(res);
    if (statement != 0 && statement == typed) return;
    types.resize(size_t(PQnfields(res)));
    for (size_t f = 0; f < types.size(); ++f)
        types[f] = PQftype(res, int(f));
    typed = statement;
}

void release(SqlRt_Kept *kept) {
    if (kept == nullptr || kept->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    PQclear(kept->rows);
    delete kept;
}

SqlRt_Kept *Cursor::lend(uint32_t serial) {
    revoke();
    auto *kept = new SqlRt_Kept;
    kept->rows = rows;
    kept->next = next;
    kept->count = count;
    kept->types = types;
    kept->serial = serial;
    rows = nullptr;
    next = count = 0;
    lent = kept;
    return kept;
}

void Cursor::revoke() {
    if (lent == nullptr) return;
    lent->live.store(false, std::memory_order_release);
    release(lent);
    lent = nullptr;
}

namespace {

constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kTid = 27, kOid = 26;

// The rowid text this connection made of a row identity, when a is one of the last it made.
const Connection::MadeRowid *madeRowid(const Connection &c, const char *a) {
    for (const Connection::MadeRowid &m : c.madeRowids)
        if (m.made && std::memcmp(m.text, a, SQLRT_ROWID_LENGTH) == 0) return &m;
    return nullptr;
}

// Where fetched row identities become rowids: the transaction's serial, and the connection that keeps the
// last ones made for their binding back (null for kept rows, read without its mutex).
struct Rowids {
    Connection *c;
    uint32_t serial;
};

// The rowid of the fetched identity tid (6 bytes, block and offset big-endian) in the transaction.
void makeRowid(const Rowids &to, const char *tid, char out[SQLRT_ROWID_LENGTH]) {
    formatRowid(ntohl(*reinterpret_cast<const uint32_t *>(tid)),
                ntohs(*reinterpret_cast<const uint16_t *>(tid + 4)), to.serial, out);
    if (to.c == nullptr) return;
    Connection &c = *to.c;
    Connection::MadeRowid &m = c.madeRowids[c.madeNext++ % std::size(c.madeRowids)];
    std::memcpy(m.text, out, SQLRT_ROWID_LENGTH);
    std::memcpy(m.tid, tid, 6);
    m.serial = to.serial;
    m.made = true;
}

// The parameters of one execution, in libpq's arrays. A value whose wire form is the caller's bytes points at
// them (libpq copies every value into its send buffer before the send call returns); a converted value, an
// integer's text or a rowid's tid, lives in its parameter's own room. One set serves every statement of the
// process under the connection's mutex, so a statement allocates nothing once the arrays have grown.
struct Params {
    struct Room {
        char bytes[24];
    };
    std::vector<Room> room;
    std::vector<std::string> copies; // text values that need a terminator the caller's buffer lacks
    // Grown to the most parameters any statement had; the first count are this execution's.
    std::vector<const char *> values;
    std::vector<int> lengths, formats;
    size_t count = 0;
    int rowidSerial = -1; // a rowid of another transaction was bound
    bool bad = false;
    void reset(size_t n) {
        if (room.size() < n) {
            room.resize(n);
            values.resize(n);
            lengths.resize(n);
            formats.resize(n);
        }
        copies.clear();
        copies.reserve(n); // never moved while values point into it
        count = 0;
        rowidSerial = -1;
        bad = false;
    }
    void put(const char *value, size_t length, int format) {
        values[count] = value;
        lengths[count] = int(length);
        formats[count] = format;
        ++count;
    }
    void add(const Connection &c, const SqlRt_HostVar &v, Oid type) {
        if (v.Indicator != nullptr && *v.Indicator < 0) return put(nullptr, 0, 1);
        const char *a = static_cast<const char *>(v.Address);
        if (a == nullptr) {
            bad = true;
            return put(nullptr, 0, 1);
        }
        char *own = room[count].bytes;
        // A rowid bound as its 18 characters to a row-identity parameter.
        const int16_t vtype = type == kTid && (v.Type == SQLRT_TYPE_CHAR || v.Type == SQLRT_TYPE_STRING)
                                  ? int16_t(SQLRT_TYPE_ROWID)
                                  : v.Type;
        switch (vtype) {
        case SQLRT_TYPE_INTEGER: {
            long long n = v.Length == 2   ? *reinterpret_cast<const int16_t *>(a)
                          : v.Length == 8 ? *reinterpret_cast<const int64_t *>(a)
                                          : *reinterpret_cast<const int32_t *>(a);
            char *end = std::to_chars(own, own + sizeof(Room) - 1, n).ptr;
            *end = '\0';
            return put(own, size_t(end - own), 0);
        }
        case SQLRT_TYPE_STRING: {
            const size_t n = strnlen(a, v.Length);
            // Text form parses for any parameter type; a bytea parameter takes the bytes as they are. Text
            // is read up to its terminator, which a full buffer does not have.
            if (type == kBytea) return put(a, n, 1);
            if (n < v.Length) return put(a, n, 0);
            copies.emplace_back(a, n);
            return put(copies.back().c_str(), n, 0);
        }
        case SQLRT_TYPE_LONGVARRAW: {
            uint32_t n = 0;
            if (v.Length < 4) {
                bad = true;
                return put(nullptr, 0, 1);
            }
            std::memcpy(&n, a, 4);
            return put(a + 4, n < v.Length - 4 ? n : v.Length - 4, 1);
        }
        case SQLRT_TYPE_ROWID:
        case SQLRT_TYPE_UROWID: {
            if (v.Length < SQLRT_ROWID_LENGTH) {
                bad = true;
                return put(nullptr, 0, 1);
            }
            uint32_t s;
            if (const Connection::MadeRowid *m = madeRowid(c, a); m != nullptr) {
                s = m->serial;
                std::memcpy(own, m->tid, 6);
            } else {
                uint32_t block;
                uint16_t offset;
                if (!parseRowid(a, &block, &offset, &s)) {
                    bad = true;
                    return put(nullptr, 0, 1);
                }
                uint32_t b = htonl(block);
                uint16_t o = htons(offset);
                std::memcpy(own, &b, 4);
                std::memcpy(own + 4, &o, 2);
            }
            if (s != c.serial) rowidSerial = int(s);
            return put(own, 6, 1);
        }
        default:
            return put(a, v.Length, 1);
        }
    }
};

Params &scratchParams() {
    static Params params; // under the connection's mutex
    return params;
}

// Builds the parameters of a block: its input host variables or its bind descriptor.
bool buildParams(const Connection &c, const SqlRt_Statement *s, const Prepared *p, Params *out) {
    auto typeAt = [&](size_t i) {
        return p != nullptr && i < p->paramTypes.size() ? p->paramTypes[i] : Oid(0);
    };
    if (s->Descriptor != nullptr && s->InCount == 0) {
        const SqlRt_Descriptor *d = s->Descriptor;
        int n = d->F > 0 ? d->F : d->N;
        out->reset(size_t(n > 0 ? n : 0));
        for (int i = 0; i < n; ++i) {
            SqlRt_HostVar v{d->V[i], d->L[i], int16_t(d->T[i] & ~SQLRT_NULLOK),
                            d->I != nullptr ? d->I[i] : nullptr};
            out->add(c, v, typeAt(size_t(i)));
        }
    } else {
        out->reset(s->InCount);
        for (uint32_t i = 0; i < s->InCount; ++i)
            out->add(c, s->In[i], typeAt(i));
    }
    return !out->bad;
}

int64_t integerOf(const char *v, int len, Oid type) {
    if (type == kInt2 && len == 2) return int16_t(ntohs(*reinterpret_cast<const uint16_t *>(v)));
    if ((type == kInt4 || type == kOid) && len == 4) {
        uint32_t n = ntohl(*reinterpret_cast<const uint32_t *>(v));
        return type == kOid ? int64_t(n) : int64_t(int32_t(n));
    }
    if (type == kInt8 && len == 8) {
        uint64_t hi = ntohl(*reinterpret_cast<const uint32_t *>(v)),
                 lo = ntohl(*reinterpret_cast<const uint32_t *>(v + 4));
        return int64_t((hi << 32) | lo);
    }
    if (type == kBool && len == 1) return v[0] != 0;
    return std::strtoll(std::string(v, size_t(len)).c_str(), nullptr, 10);
}

bool isInteger(Oid t) {
    return t == kInt2 || t == kInt4 || t == kInt8 || t == kOid || t == kBool;
}

// Puts field f of row r, of the given type, into one output variable; never more than its Length. Returns
// false for a NULL without an indicator. The value is copied once, from the result or from the converted form
// on the stack.
bool fill(const Rowids &to, const PGresult *res, int r, int f, Oid type, const SqlRt_HostVar &v) {
    const int len = PQgetlength(res, r, f);
    // Only an empty value can be a NULL.
    if (len == 0 && PQgetisnull(res, r, f)) {
        if (v.Indicator != nullptr) *v.Indicator = -1;
        return v.Indicator != nullptr;
    }
    if (v.Indicator != nullptr) *v.Indicator = 0;
    char *a = static_cast<char *>(v.Address);
    if (a == nullptr) return true; // a column the caller does not take
    const char *val = PQgetvalue(res, r, f);
    char converted[24];
    static_assert(SQLRT_ROWID_LENGTH <= sizeof converted);
    const char *text = val;
    size_t n = size_t(len);
    if (type == kTid && len == 6) {
        makeRowid(to, val, converted);
        text = converted;
        n = SQLRT_ROWID_LENGTH;
    } else if (isInteger(type) && v.Type != SQLRT_TYPE_INTEGER) {
        text = converted;
        n = size_t(std::to_chars(converted, converted + sizeof converted, integerOf(val, len, type)).ptr -
                   converted);
    }
    auto cut = [&](size_t room) {
        if (n > room && v.Indicator != nullptr) *v.Indicator = int16_t(n > 32767 ? 32767 : n);
        return n < room ? n : room;
    };
    switch (v.Type) {
    case SQLRT_TYPE_INTEGER: {
        int64_t x = isInteger(type) ? integerOf(val, len, type)
                                    : std::strtoll(std::string(text, n).c_str(), nullptr, 10);
        if (v.Length == 2)
            *reinterpret_cast<int16_t *>(a) = int16_t(x);
        else if (v.Length == 8)
            *reinterpret_cast<int64_t *>(a) = x;
        else if (v.Length == 4)
            *reinterpret_cast<int32_t *>(a) = int32_t(x);
        break;
    }
    case SQLRT_TYPE_STRING: {
        if (v.Length == 0) break;
        size_t k = cut(v.Length - 1);
        std::memcpy(a, text, k);
        a[k] = '\0';
        break;
    }
    case SQLRT_TYPE_LONGVARRAW: {
        if (v.Length < 4) break;
        uint32_t k = uint32_t(cut(v.Length - 4));
        std::memcpy(a, &k, 4);
        std::memcpy(a + 4, text, k);
        break;
    }
    case SQLRT_TYPE_CHAR:
    case SQLRT_TYPE_ROWID:
    case SQLRT_TYPE_UROWID: {
        size_t k = cut(v.Length);
        std::memcpy(a, text, k);
        if (k < v.Length) std::memset(a + k, ' ', v.Length - k);
        break;
    }
    default: {
        size_t k = cut(v.Length);
        std::memcpy(a, text, k);
        break;
    }
    }
    return true;
}

// fill's commonest case, kept inline: a non-empty value of bytes into a variable without an indicator whose
// type takes the bytes as they are, cut at its Length. False, with nothing done, for any other case.
inline bool fillBytes(const PGresult *res, int r, int f, Oid type, const SqlRt_HostVar &v) {
    switch (v.Type) {
    case SQLRT_TYPE_INTEGER:
    case SQLRT_TYPE_STRING:
    case SQLRT_TYPE_LONGVARRAW:
    case SQLRT_TYPE_CHAR:
    case SQLRT_TYPE_ROWID:
    case SQLRT_TYPE_UROWID:
        return false;
    default:
        break;
    }
    if (type != kBytea || v.Indicator != nullptr) return false;
    const int len = PQgetlength(res, r, f);
    if (len == 0) return false; // perhaps a NULL
    if (v.Address != nullptr)
        std::memcpy(v.Address, PQgetvalue(res, r, f), uint32_t(len) < v.Length ? uint32_t(len) : v.Length);
    return true;
}

// Fills row r of res into select descriptor d, a NULL without an indicator answered in ca. types: the
// result's column types as its cursor read them once (fields of them), or nullptr to ask the result.
void fillDescriptor(const Rowids &to, SqlRt_Descriptor *d, SqlRt_Sqlca *ca, const PGresult *res, int r,
                    const Oid *types, int fields) {
    bool nullLost = false;
    const int n = std::min(d->F > 0 ? d->F : d->N, fields);
    void *const *values = d->V;
    const uint32_t *lengths = d->L;
    const int16_t *kinds = d->T;
    int16_t *const *indicators = d->I;
    for (int f = 0; f < n; ++f) {
        const SqlRt_HostVar v{values[f], lengths[f], int16_t(kinds[f] & ~SQLRT_NULLOK),
                              indicators != nullptr ? indicators[f] : nullptr};
        const Oid type = types != nullptr ? types[f] : PQftype(res, f);
        if (!fillBytes(res, r, f, type, v)) nullLost |= !fill(to, res, r, f, type, v);
    }
    if (nullLost) setCode(ca, -1405, "22002", "fetched column value is NULL");
}

// Where a fetched row goes: a block's output variables, or its descriptor when it has none; its answer in ca.
struct Into {
    SqlRt_Descriptor *descriptor;
    uint32_t outCount;
    SqlRt_HostVar *out;
    SqlRt_Sqlca *ca;
    static Into of(const SqlRt_Statement *s) { return {s->Descriptor, s->OutCount, s->Out, s->Sqlca}; }
};

// Fills row r of res into the output variables or the select descriptor, as fillDescriptor.
void fillRow(const Rowids &to, const Into &into, const PGresult *res, int r, const Oid *types, int fields) {
    if (into.descriptor != nullptr && into.outCount == 0)
        return fillDescriptor(to, into.descriptor, into.ca, res, r, types, fields);
    bool nullLost = false;
    for (uint32_t f = 0; f < into.outCount && int(f) < fields; ++f) {
        const Oid type = types != nullptr ? types[f] : PQftype(res, int(f));
        if (!fillBytes(res, r, int(f), type, into.out[f]))
            nullLost |= !fill(to, res, r, int(f), type, into.out[f]);
    }
    if (nullLost) setCode(into.ca, -1405, "22002", "fetched column value is NULL");
}

PGresult *counted(PGresult *res) {
    ++sentCounter();
    return res;
}

// Sends the BEGIN (when begin) and then each of sends in one pipeline, one round trip for all, and takes
// their results in that order into out; false when a send failed or the pipeline did not end in its sync.
template <class... Send> bool pipelined(Connection &c, bool begin, PGresult **out, const Send &...sends) {
    bool sent = PQenterPipelineMode(c.pg) == 1;
    if (begin)
        sent = sent && PQsendQueryPrepared(c.pg, ownName(Own::Begin), 0, nullptr, nullptr, nullptr, 0) == 1;
    ((sent = sent && sends(c.pg) == 1), ...);
    sent = sent && PQpipelineSync(c.pg) == 1;
    for (size_t i = 0; i < (begin ? 1 : 0) + sizeof...(sends); ++i)
        out[i] = sent ? awaitResult(c) : nullptr;
    PGresult *sync = sent ? awaitResult(c) : nullptr;
    const bool synced = PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
    PQclear(sync);
    const bool ended = PQexitPipelineMode(c.pg) == 1;
    return sent && synced && ended;
}

// Whether the next statement opens the connection's transaction. On the connection apart a statement that
// needs no transaction of its own beyond itself runs without one (the server commits it as it ends).
bool opensTransaction(const Connection &c) {
    return !c.inTransaction && !(c.apart && !c.wantTransaction);
}

// Runs the statement send queues, as PQexec would; null when it failed, with the SQLCA set. The statement
// that opens the connection's transaction goes in one pipeline after the BEGIN, one round trip for both; a
// BEGIN that fails answers for the statement (which the server then skipped), and a branch whose transaction
// could not begin must not commit as if it had run nothing.
template <class Send> PGresult *inTransaction(Connection &c, SqlRt_Sqlca *ca, const Send &send) {
    ++sentCounter();
    if (!opensTransaction(c)) {
        if (send(c.pg) == 1) return awaitResult(c);
        setFailure(c, ca, nullptr);
        return nullptr;
    }
    ++sentCounter();
    PGresult *r[2];
    const bool ok = pipelined(c, true, r, send);
    if (ok && PQresultStatus(r[0]) == PGRES_COMMAND_OK) {
        c.inTransaction = true;
        PQclear(r[0]);
        return r[1];
    }
    PQclear(r[1]);
    setFailure(c, ca, PQresultStatus(r[0]) == PGRES_COMMAND_OK ? nullptr : r[0]);
    PQclear(r[0]);
    if (c.branch) c.doomed = true;
    return nullptr;
}

// A server cursor's DECLARE (sent by declare) and its first FETCH in one pipeline, after the BEGIN when the
// DECLARE opens the transaction: one round trip for all. Null when the DECLARE (or the BEGIN) failed, with
// the SQLCA set, as inTransaction; else the DECLARE's result and *fetched the FETCH's, whatever it answered.
template <class Send>
PGresult *declareAndFetch(Connection &c, SqlRt_Sqlca *ca, const Send &declare, const std::string &fetch,
                          PGresult **fetched) {
    *fetched = nullptr;
    const bool begin = opensTransaction(c);
    sentCounter() += begin ? 3 : 2;
    PGresult *r[3] = {};
    const bool ok = pipelined(c, begin, r, declare, [&](PGconn *pg) {
        return PQsendQueryPrepared(pg, fetch.c_str(), 0, nullptr, nullptr, nullptr, 1);
    });
    PGresult *began = begin ? r[0] : nullptr, *res = r[begin ? 1 : 0], *first = r[begin ? 2 : 1];
    const bool begun = !begin || PQresultStatus(began) == PGRES_COMMAND_OK;
    const bool declared = PQresultStatus(res) == PGRES_COMMAND_OK;
    if (ok && begun && declared) {
        if (begin) c.inTransaction = true;
        PQclear(began);
        *fetched = first;
        return res;
    }
    PQclear(first);
    if (ok && begin && begun) c.inTransaction = true;
    // The failure that answers: the BEGIN's, else the DECLARE's, else libpq's.
    const PGresult *why = !begun ? began : !declared ? res : nullptr;
    setFailure(c, ca, why);
    PQclear(began);
    PQclear(res);
    if (c.branch) c.doomed = true;
    return nullptr;
}

void noteEffect(Connection &c, Effect e) {
    if (e == Effect::Write) c.wrote = true;
    if (e == Effect::Unknown) c.unknownEffect = true;
}

// Makes p's server-side statement on the current session; false with the SQLCA set when the server refused.
bool prepareOnServer(Connection &c, Prepared *p, SqlRt_Sqlca *ca) {
    PGresult *res = counted(PQprepare(c.pg, p->name.c_str(), p->text.c_str(), 0, nullptr));
    if (PQresultStatus(res) != PGRES_COMMAND_OK) {
        setFailure(c, ca, res);
        PQclear(res);
        return false;
    }
    PQclear(res);
    res = counted(PQdescribePrepared(c.pg, p->name.c_str()));
    p->paramTypes.clear();
    if (PQresultStatus(res) == PGRES_COMMAND_OK)
        for (int i = 0; i < PQnparams(res); ++i)
            p->paramTypes.push_back(PQparamtype(res, i));
    PQclear(res);
    p->session = c.session;
    static std::atomic<uint64_t> serials{0}; // the branch's connection and the one apart share it
    p->serial = ++serials;
    return true;
}

void prepare(Connection &c, uint32_t context, SqlRt_Statement *s) {
    if (s->Text == nullptr) {
        setCode(s->Sqlca, -900, "42601", "no statement text");
        return;
    }
    Prepared fresh;
    fresh.text = translate(s->Text, &fresh.insert, &fresh.effect);
    fresh.name = nameOf("s", context, s->Number);
    const uint64_t k = key(context, s->Number);
    auto it = c.statements.find(k);
    if (it != c.statements.end()) {
        // A second PREPARE of a name aborts the transaction: the old one goes first.
        if (it->second.session == c.session) {
            std::string sql = "DEALLOCATE " + it->second.name;
            PQclear(execSimple(c, sql.c_str()));
        }
        if (Connection::Found<Prepared> &f = c.foundStatements[Connection::foundAt(k)]; f.at == &it->second)
            f = {};
        c.statements.erase(it);
    }
    if (prepareOnServer(c, &fresh, s->Sqlca)) c.statements[k] = std::move(fresh);
}

// The statement of a number; one prepared on a session that was lost is made again on the current one, so
// the callers' statement caches outlive a new session.
Prepared *findPrepared(Connection &c, uint32_t context, uint32_t number, SqlRt_Sqlca *ca) {
    const uint64_t k = key(context, number);
    Connection::Found<Prepared> &f = c.foundStatements[Connection::foundAt(k)];
    Prepared *p = f.at != nullptr && f.key == k ? f.at : nullptr;
    if (p == nullptr) {
        auto it = c.statements.find(k);
        if (it == c.statements.end()) {
            setCode(ca, -1003, "26000", "no statement parsed");
            return nullptr;
        }
        p = &it->second;
        f = {k, p};
    }
    if (p->session != c.session && !prepareOnServer(c, p, ca)) return nullptr;
    return p;
}

// The result columns of p: name, server type, and for a column of a table of schema kova the type, length
// and code page the dictionary declares and whether it may be null. False with the SQLCA set on failure.
bool columnsOf(Connection &c, const Prepared *p, std::vector<Described> *out, SqlRt_Sqlca *ca) {
    PGresult *res = counted(PQdescribePrepared(c.pg, p->name.c_str()));
    if (PQresultStatus(res) != PGRES_COMMAND_OK) {
        setFailure(c, ca, res);
        PQclear(res);
        return false;
    }
    const int n = PQnfields(res);
    out->assign(size_t(n), Described{});
    std::string tables = "{", columns = "{";
    for (int f = 0; f < n; ++f) {
        tables += (f ? "," : "") + std::to_string(PQftable(res, f));
        columns += (f ? "," : "") + std::to_string(PQftablecol(res, f));
        (*out)[size_t(f)].name = PQfname(res, f);
        (*out)[size_t(f)].oid = PQftype(res, f);
    }
    tables += "}";
    columns += "}";
    PQclear(res);
    if (n == 0) return true;
    const char *values[2] = {tables.c_str(), columns.c_str()};
    res = counted(
        PQexecParams(c.pg,
                     "SELECT k.n - 1, c.data_type, c.data_length, NOT a.attnotnull, c.code_page"
                     " FROM unnest($1::pg_catalog.oid[], $2::pg_catalog.int2[]) WITH ORDINALITY"
                     " AS k(rel, col, n)"
                     " JOIN pg_catalog.pg_attribute a ON a.attrelid = k.rel AND a.attnum = k.col"
                     " JOIN pg_catalog.pg_class t ON t.oid = k.rel"
                     " JOIN pg_catalog.pg_namespace s ON s.oid = t.relnamespace AND s.nspname = 'kova'"
                     " JOIN kova_dict.columns c ON c.table_name = t.relname AND c.column_name = a.attname",
                     2, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(res) != PGRES_TUPLES_OK) {
        setFailure(c, ca, res);
        PQclear(res);
        return false;
    }
    for (int r = 0; r < PQntuples(res); ++r) {
        const int f = std::atoi(PQgetvalue(res, r, 0));
        if (f < 0 || f >= n) continue;
        Described &d = (*out)[size_t(f)];
        d.type = PQgetvalue(res, r, 1);
        d.length = uint32_t(std::atoi(PQgetvalue(res, r, 2)));
        d.nullable = std::strcmp(PQgetvalue(res, r, 3), "t") == 0;
        d.codePage = std::atoi(PQgetvalue(res, r, 4));
    }
    PQclear(res);
    return true;
}

// The described type of each result column: the declared type the dictionary keeps for table columns,
// ROWID for ctid, NUMBER for integers, else VARCHAR2 (which the backends refuse as unsupported).
void describeSelect(Connection &c, uint32_t context, SqlRt_Statement *s) {
    Prepared *p = findPrepared(c, context, s->Number, s->Sqlca);
    SqlRt_Descriptor *d = s->Descriptor;
    if (p == nullptr) return;
    if (d == nullptr) {
        setCode(s->Sqlca, -1007, "07000", "no descriptor");
        return;
    }
    std::vector<Described> cols;
    if (!columnsOf(c, p, &cols, s->Sqlca)) return;
    const int n = int(cols.size());
    if (n > d->N) {
        d->F = -n; // too small: the caller allocates more, as with the original runtime
        return;
    }
    d->F = n;
    for (int f = 0; f < n; ++f) {
        const Described &col = cols[size_t(f)];
        const Oid t = col.oid;
        d->T[f] = t == kTid ? SQLRT_TYPE_ROWID : isInteger(t) ? SQLRT_TYPE_NUMBER : SQLRT_TYPE_VARCHAR2;
        d->L[f] = t == kTid ? SQLRT_ROWID_LENGTH : isInteger(t) ? 22 : 0;
        if (col.type.empty()) continue;
        const int16_t dt = col.type == "CHAR"       ? SQLRT_TYPE_CHAR
                           : col.type == "RAW"      ? SQLRT_TYPE_RAW
                           : col.type == "LONG"     ? SQLRT_TYPE_LONG
                           : col.type == "LONG RAW" ? SQLRT_TYPE_LONGRAW
                                                    : SQLRT_TYPE_VARCHAR2;
        d->T[f] = int16_t(dt | (col.nullable ? SQLRT_NULLOK : 0));
        d->L[f] = col.length;
    }
}

void describeBind(Connection &c, uint32_t context, SqlRt_Statement *s) {
    Prepared *p = findPrepared(c, context, s->Number, s->Sqlca);
    SqlRt_Descriptor *d = s->Descriptor;
    if (p == nullptr) return;
    if (d == nullptr) {
        setCode(s->Sqlca, -1007, "07000", "no descriptor");
        return;
    }
    int n = int(p->paramTypes.size());
    if (n > d->N) {
        d->F = -n;
        return;
    }
    d->F = n;
    for (int i = 0; i < n; ++i) {
        d->T[i] = SQLRT_TYPE_VARCHAR2;
        d->L[i] = 0;
    }
}

// After a successful DML execution: rows processed, and "no row" or "duplicate" for 0 rows.
void dmlDone(Connection &c, SqlRt_Sqlca *ca, PGresult *res, bool insert, Effect effect) {
    noteEffect(c, effect);
    uint32_t rows;
    const bool counted = rowsOfTag(PQcmdStatus(res), &rows);
    ca->RowsProcessed = rows;
    if (counted && rows == 0) {
        if (insert)
            setCode(ca, -1, "23505", "unique constraint violated");
        else
            setCode(ca, 1403, "02000", "no data found");
    }
}

// Binds the block's values and makes sure a transaction is open; false with the SQLCA set otherwise (a
// rowid of an earlier transaction is refused here, before anything is sent).
bool bindAndBegin(Connection &c, SqlRt_Statement *s, const Prepared *p, Params *params) {
    if (!buildParams(c, s, p, params)) {
        setCode(s->Sqlca, -1008, "07000", "not all variables bound");
        return false;
    }
    if (params->rowidSerial >= 0) {
        setCode(s->Sqlca, -1410, "22023", "invalid ROWID");
        return false;
    }
    return true;
}

void executePrepared(Connection &c, uint32_t context, SqlRt_Statement *s) {
    Prepared *p = findPrepared(c, context, s->Number, s->Sqlca);
    if (p == nullptr) return;
    Params &params = scratchParams();
    if (!buildParams(c, s, p, &params)) {
        setCode(s->Sqlca, -1008, "07000", "not all variables bound");
        return;
    }
    if (params.rowidSerial >= 0) {
        setCode(s->Sqlca, -1410, "22023", "invalid ROWID");
        return;
    }
    PGresult *res = inTransaction(c, s->Sqlca, [&](PGconn *pg) {
        return PQsendQueryPrepared(pg, p->name.c_str(), int(params.count), params.values.data(),
                                   params.lengths.data(), params.formats.data(), 1);
    });
    if (res == nullptr) return;
    ExecStatusType st = PQresultStatus(res);
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
        dmlDone(c, s->Sqlca, res, p->insert, p->effect);
    else
        setFailure(c, s->Sqlca, res);
    PQclear(res);
}

// A static text: one unnamed round trip (parse, bind and execute together).
PGresult *execStatic(Connection &c, SqlRt_Statement *s, bool *insert, Effect *effect, Params *params) {
    std::string text = translate(s->Text, insert, effect);
    if (!bindAndBegin(c, s, nullptr, params)) return nullptr;
    return inTransaction(c, s->Sqlca, [&](PGconn *pg) {
        return PQsendQueryParams(pg, text.c_str(), int(params->count), nullptr, params->values.data(),
                                 params->lengths.data(), params->formats.data(), 1);
    });
}

void selectInto(Connection &c, SqlRt_Statement *s) {
    bool insert;
    Effect effect;
    Params &params = scratchParams();
    PGresult *res = execStatic(c, s, &insert, &effect, &params);
    if (res == nullptr) return;
    if (PQresultStatus(res) != PGRES_TUPLES_OK) {
        setFailure(c, s->Sqlca, res);
    } else {
        noteEffect(c, effect);
        int rows = PQntuples(res);
        s->Sqlca->RowsProcessed = uint32_t(rows);
        if (rows == 0)
            setCode(s->Sqlca, 1403, "02000", "no data found");
        else if (rows > 1)
            setCode(s->Sqlca, -2112, "21000", "single-row query returns more than one row");
        else
            fillRow(Rowids{&c, c.serial}, Into::of(s), res, 0, nullptr, PQnfields(res));
    }
    PQclear(res);
}

void executeStatic(Connection &c, SqlRt_Statement *s) {
    bool insert;
    Effect effect;
    Params &params = scratchParams();
    PGresult *res = execStatic(c, s, &insert, &effect, &params);
    if (res == nullptr) return;
    ExecStatusType st = PQresultStatus(res);
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
        dmlDone(c, s->Sqlca, res, insert, effect);
    else
        setFailure(c, s->Sqlca, res);
    PQclear(res);
}

void closeCursor(Connection &c, Cursor &cur) {
    cur.revoke();
    if (cur.rows != nullptr) PQclear(cur.rows);
    cur.rows = nullptr;
    if (cur.failedFetch != nullptr) PQclear(cur.failedFetch);
    cur.failedFetch = nullptr;
    if (cur.open && cur.server) {
        if (cur.close.empty()) cur.close = "CLOSE " + cur.name;
        PQclear(execSimple(c, cur.close.c_str()));
    }
    cur.open = false;
}

uint32_t prefetchOf(const SqlRt_Statement *s) {
    return s->Prefetch != 0 ? s->Prefetch : 32;
}

// Makes name a statement of the session from text, the one of that name made on this session before dropped
// first (*made: the session a statement of the name exists on, 0 none): false with the SQLCA set when the
// server refused it.
bool sessionStatement(Connection &c, const std::string &name, const std::string &text, uint64_t *made,
                      SqlRt_Sqlca *ca) {
    if (*made == c.session) {
        const std::string drop = "DEALLOCATE " + name;
        PQclear(execSimple(c, drop.c_str()));
    }
    *made = 0;
    PGresult *res = counted(PQprepare(c.pg, name.c_str(), text.c_str(), 0, nullptr));
    const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    if (!ok) setFailure(c, ca, res);
    PQclear(res);
    if (ok) *made = c.session;
    return ok;
}

// The cursor's FETCH of its prefetch's rows as a statement of the session, made again when the prefetch
// changes: false with the SQLCA set when the server refused it.
bool fetchStatement(Connection &c, Cursor &cur, SqlRt_Sqlca *ca) {
    if (cur.fetchSession == c.session && cur.fetchRows == cur.prefetch) return true;
    if (cur.fetch.empty()) cur.fetch = "f" + cur.name.substr(1);
    const std::string text = "FETCH FORWARD " + std::to_string(cur.prefetch) + " FROM " + cur.name;
    if (!sessionStatement(c, cur.fetch, text, &cur.fetchSession, ca)) return false;
    cur.fetchRows = cur.prefetch;
    return true;
}

// Makes the cursor's DECLARE over p a statement of the session, once for each preparation of p, so that each
// open sends only its values and the server plans the query once: false with the SQLCA set when the server
// refused it.
bool declareStatement(Connection &c, Cursor &cur, const Prepared &p, SqlRt_Sqlca *ca) {
    if (cur.declaredSession == c.session && cur.declared == p.serial) return true;
    if (cur.declare.empty()) cur.declare = "d" + cur.name.substr(1);
    const std::string text = "DECLARE " + cur.name + " NO SCROLL CURSOR FOR " + p.text;
    if (!sessionStatement(c, cur.declare, text, &cur.declaredSession, ca)) return false;
    cur.declared = p.serial;
    return true;
}

// The cursor of number in context, remembered for the next look-up of it; nullptr when there is none.
Cursor *cursorOf(Connection &c, uint32_t context, uint32_t number, bool make) {
    const uint64_t k = key(context, number);
    Connection::Found<Cursor> &f = c.foundCursors[Connection::foundAt(k)];
    if (f.at != nullptr && f.key == k) return f.at;
    auto it = c.cursors.find(k);
    if (it == c.cursors.end()) {
        if (!make) return nullptr;
        it = c.cursors.try_emplace(k).first;
    }
    f = {k, &it->second};
    return f.at;
}

// Opens the block's cursor; the cursor of its number, open or not, for the fetch and close that may follow.
Cursor &openCursor(Connection &c, uint32_t context, SqlRt_Statement *s) {
    Cursor &cur = *cursorOf(c, context, s->Number, true);
    if (cur.name.empty()) cur.name = nameOf("c", context, s->Number);
    // A second DECLARE of an open name would abort the transaction.
    if (cur.open) closeCursor(c, cur);
    cur.statement = 0;
    bool insert = false;
    Effect effect = Effect::Read;
    PGresult *res = nullptr, *fetched = nullptr;
    Params &params = scratchParams();
    // Apart, a cursor whose rows the server keeps or locks holds its transaction until it closes.
    if (c.apart) {
        Effect e = Effect::Read;
        if (s->Text != nullptr)
            translate(s->Text, &insert, &e);
        else if (auto it = c.statements.find(key(context, s->Statement)); it != c.statements.end())
            e = it->second.effect;
        c.wantTransaction = s->CursorMode == SQLRT_CURSOR_SERVER || e != Effect::Read;
    }
    if (s->Text != nullptr && s->CursorMode != SQLRT_CURSOR_SERVER) {
        res = execStatic(c, s, &insert, &effect, &params);
        if (res == nullptr) return cur;
    } else {
        Prepared *p = nullptr;
        std::optional<Prepared> staticText; // made only for a static text: a prepared one needs none
        if (s->Text != nullptr) {
            p = &staticText.emplace();
            p->text = translate(s->Text, &p->insert, &p->effect);
        } else {
            p = findPrepared(c, context, s->Statement, s->Sqlca);
            if (p == nullptr) return cur;
        }
        effect = p->effect;
        cur.statement = p->serial;
        if (!bindAndBegin(c, s, p, &params)) return cur;
        if (s->CursorMode == SQLRT_CURSOR_SERVER) {
            cur.prefetch = prefetchOf(s);
            // A static text's DECLARE goes as its text; a prepared statement's as a statement of its own.
            const bool named = p->serial != 0;
            if ((named && !declareStatement(c, cur, *p, s->Sqlca)) || !fetchStatement(c, cur, s->Sqlca))
                return cur;
            const std::string text =
                named ? std::string() : "DECLARE " + cur.name + " NO SCROLL CURSOR FOR " + p->text;
            res = declareAndFetch(
                c, s->Sqlca,
                [&](PGconn *pg) {
                    const int n = int(params.count);
                    return named ? PQsendQueryPrepared(pg, cur.declare.c_str(), n, params.values.data(),
                                                       params.lengths.data(), params.formats.data(), 1)
                                 : PQsendQueryParams(pg, text.c_str(), n, nullptr, params.values.data(),
                                                     params.lengths.data(), params.formats.data(), 1);
                },
                cur.fetch, &fetched);
        } else {
            res = inTransaction(c, s->Sqlca, [&](PGconn *pg) {
                return PQsendQueryPrepared(pg, p->name.c_str(), int(params.count), params.values.data(),
                                           params.lengths.data(), params.formats.data(), 1);
            });
        }
        if (res == nullptr) return cur;
    }
    ExecStatusType st = PQresultStatus(res);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
        setFailure(c, s->Sqlca, res);
        PQclear(res);
        return cur;
    }
    noteEffect(c, effect);
    cur.open = true;
    cur.holds = c.apart && c.wantTransaction;
    cur.next = 0;
    cur.server = s->CursorMode == SQLRT_CURSOR_SERVER;
    cur.serverEnd = false;
    cur.prefetch = prefetchOf(s);
    s->Sqlca->RowsProcessed = 0;
    if (!cur.server) {
        cur.take(res);
        return cur;
    }
    PQclear(res);
    // The first rows came with the DECLARE; a failure of their FETCH answers the first FETCH, as if sent
    // then.
    if (PQresultStatus(fetched) == PGRES_TUPLES_OK) {
        cur.take(fetched);
        if (uint32_t(cur.count) < cur.prefetch) cur.serverEnd = true;
    } else {
        cur.failedFetch = fetched;
    }
    return cur;
}

// The next row of cursor cur (null: none of the block's number) into into; keep as a block's Keep.
void fetchFrom(Connection &c, Cursor *found, const Into &into, SqlRt_Kept **keep) {
    SqlRt_Sqlca *ca = into.ca;
    if (keep != nullptr) {
        release(*keep);
        *keep = nullptr;
    }
    if (found == nullptr || !found->open) {
        setCode(ca, -1001, "34000", "invalid cursor");
        return;
    }
    Cursor &cur = *found;
    if (cur.failedFetch != nullptr) {
        setFailure(c, ca, cur.failedFetch);
        PQclear(cur.failedFetch);
        cur.failedFetch = nullptr;
        return;
    }
    if ((cur.rows == nullptr || cur.next >= cur.count) && cur.server && !cur.serverEnd) {
        if (cur.rows != nullptr) PQclear(cur.rows);
        cur.rows = nullptr;
        cur.next = 0;
        if (!fetchStatement(c, cur, ca)) return;
        PGresult *res = counted(PQexecPrepared(c.pg, cur.fetch.c_str(), 0, nullptr, nullptr, nullptr, 1));
        if (PQresultStatus(res) != PGRES_TUPLES_OK) {
            setFailure(c, ca, res);
            PQclear(res);
            return;
        }
        cur.take(res);
        if (uint32_t(cur.count) < cur.prefetch) cur.serverEnd = true;
    }
    if (cur.rows == nullptr || cur.next >= cur.count) {
        setCode(ca, 1403, "02000", "no data found");
        return;
    }
    fillRow(Rowids{&c, c.serial}, into, cur.rows, cur.next++, cur.types.data(), int(cur.types.size()));
    ++ca->RowsProcessed;
    if (keep != nullptr && cur.server && cur.next < cur.count) *keep = cur.lend(c.serial);
}

} // namespace
} // namespace sqlrt

namespace sqlrt {
namespace {

// The CLOSE of cursor cur (null: none of the number): a doomed transaction's cursor is only marked closed.
void closeFound(Connection &c, Cursor *cur) {
    if (cur != nullptr && cur->open && !c.doomed) {
        closeCursor(c, *cur);
    } else if (cur != nullptr) {
        cur->revoke();
        cur->open = false;
    }
}

// One statement of a connection's own kinds, under its mutex, once it is known to be connected.
void runStatement(Connection &c, uint32_t context, SqlRt_Statement *s) {
    SqlRt_Sqlca *ca = s->Sqlca;
    // The server has aborted this transaction: answered here, without sending.
    if (c.doomed && s->Kind != SQLRT_CLOSE) {
        setCode(ca, -25402, "25P02", "transaction must roll back");
        return;
    }
    // A connection whose server has gone answers every statement so, not with what the loss left half made
    // (a statement it never prepared, say).
    if (PQstatus(c.pg) == CONNECTION_BAD) {
        setCode(ca, -3113, "08006", "connection lost");
        return;
    }
    switch (s->Kind) {
    case SQLRT_SELECT_INTO:
        selectInto(c, s);
        break;
    case SQLRT_EXECUTE_STATIC:
        executeStatic(c, s);
        break;
    case SQLRT_PREPARE:
        prepare(c, context, s);
        break;
    case SQLRT_DESCRIBE_BIND:
        describeBind(c, context, s);
        break;
    case SQLRT_DESCRIBE_SELECT:
        describeSelect(c, context, s);
        break;
    case SQLRT_EXECUTE:
        executePrepared(c, context, s);
        break;
    case SQLRT_OPEN: {
        s->Fetched = 0;
        Cursor &cur = openCursor(c, context, s);
        // The first row with the open: one call of the caller's where it would make two.
        if (s->FetchInto != nullptr && ca->SqlCode == 0) {
            fetchFrom(c, &cur, Into{s->FetchInto, 0, nullptr, ca}, s->Keep);
            s->Fetched = 1;
        }
        if (s->CloseAfter != 0) closeFound(c, &cur);
        break;
    }
    case SQLRT_FETCH:
        fetchFrom(c, cursorOf(c, context, s->Number, false), Into::of(s), s->Keep);
        break;
    case SQLRT_CLOSE:
        closeFound(c, cursorOf(c, context, s->Number, false));
        break;
    default:
        setCode(ca, -1002, "07000", "unknown statement kind");
        break;
    }
    c.wantTransaction = false;
    // Cancelled because the process's other connection holds the row: the task would wait for itself.
    if (c.heldByOther) {
        c.heldByOther = false;
        if (ca->SqlCode == -1013)
            setCode(ca, -60, "40P01",
                    "deadlock detected: the row is held by the process's other transaction");
    }
    if (PQstatus(c.pg) == CONNECTION_BAD && ca->SqlCode == 0) setCode(ca, -3113, "08006", "connection lost");
}

// A statement apart from the branch, on the connection apart (made from the branch connection's open string
// at its first use); after it, its transaction ends unless a cursor holds it. False when the process has no
// open string (an administration tool): the statement runs on the process's connection then.
bool runApart(uint32_t context, SqlRt_Statement *s) {
    Connection &c = apartConnection();
    std::lock_guard<ombrix::WordMutex> lock(c.mutex);
    settleAsync(c);
    if (c.openInfo.empty()) return false;
    SqlRt_Sqlca *ca = s->Sqlca;
    if (!c.inTransaction && reconnect(c) != XA_OK) {
        setCode(ca, -3114, "08003", "not connected to the database");
        return true;
    }
    runStatement(c, context, s);
    settleApart(c, ca);
    return true;
}

} // namespace
} // namespace sqlrt

SQLRT_EXPORT void sqlcxt(void **, uint32_t *contextId, SqlRt_Statement *s, const SqlRt_Source *) {
    using namespace sqlrt;
    if (s == nullptr || s->Sqlca == nullptr) return;
    const uint32_t context = contextId != nullptr ? *contextId : 0;
    SqlRt_Sqlca *ca = s->Sqlca;
    uint32_t rows = ca->RowsProcessed;
    setOk(ca);
    ca->RowsProcessed = s->Kind == SQLRT_FETCH ? rows : 0;
    Connection &c = connection();
    std::unique_lock<ombrix::WordMutex> lock(c.mutex);
    settleAsync(c);
    // Work apart joins the branch too: the branch's end ends what is open apart.
    if (!join(c, lock, ca)) return;
    if ((context & SQLRT_CONTEXT_APART) != 0 && s->Kind < SQLRT_CONNECT) {
        lock.unlock();
        if (runApart(context, s)) return;
        lock.lock();
        settleAsync(c);
    }
    // An administration tool's connect needs no connection.
    if (s->Kind == SQLRT_CONNECT) return adminStatement(c, s);
    // Its transaction ends and DDL end their transactions (an aborted one too) themselves.
    if (c.pg != nullptr && s->Kind >= SQLRT_EXECUTE_DDL && s->Kind <= SQLRT_RELEASE)
        return adminStatement(c, s);
    // Without a branch while the transaction manager could not open the connection, a statement would begin
    // a transaction that no unit of work ends.
    if (c.pg == nullptr || (c.unopened && !c.branch)) {
        setCode(ca, -3114, "08003", "not connected to the database");
        return;
    }
    runStatement(c, context, s);
}

namespace sqlrt {

std::string databaseName() {
    Connection &c = connection();
    std::unique_lock<ombrix::WordMutex> lock(c.mutex);
    settleAsync(c);
    // Its connection is the branch's, made again at the join after a loss.
    if (!join(c, lock, nullptr)) return "";
    const char *db = c.pg != nullptr && PQstatus(c.pg) == CONNECTION_OK ? PQdb(c.pg) : nullptr;
    return db != nullptr ? db : "";
}

bool describeColumns(uint32_t context, uint32_t number, std::vector<Described> *out, SqlRt_Sqlca *ca) {
    setOk(ca);
    Connection &c = connection();
    std::unique_lock<ombrix::WordMutex> lock(c.mutex);
    settleAsync(c);
    if (!join(c, lock, ca)) return false;
    if (c.pg == nullptr || (c.unopened && !c.branch)) {
        setCode(ca, -3114, "08003", "not connected to the database");
        return false;
    }
    if (c.doomed) {
        setCode(ca, -25402, "25P02", "transaction must roll back");
        return false;
    }
    Prepared *p = findPrepared(c, context, number, ca);
    return p != nullptr && columnsOf(c, p, out, ca);
}

} // namespace sqlrt

SQLRT_EXPORT int SqlRt_FetchKept(SqlRt_Kept *kept, SqlRt_Descriptor *descriptor, SqlRt_Sqlca *ca) {
    using namespace sqlrt;
    if (kept == nullptr || kept->next >= kept->count || !kept->live.load(std::memory_order_acquire)) return 0;
    setOk(ca);
    ++ca->RowsProcessed;
    fillDescriptor(Rowids{nullptr, kept->serial}, descriptor, ca, kept->rows, kept->next++,
                   kept->types.data(), int(kept->types.size()));
    return 1;
}

SQLRT_EXPORT void SqlRt_FreeKept(SqlRt_Kept *kept) {
    sqlrt::release(kept);
}

SQLRT_EXPORT SqlRt_Descriptor *sqlald(int n, size_t nameSize, size_t indicatorNameSize) {
    if (n < 0 || n > 4096 || nameSize != 0 || indicatorNameSize != 0) return nullptr;
    size_t count = size_t(n > 0 ? n : 1);
    size_t bytes = sizeof(SqlRt_Descriptor) +
                   count * (sizeof(void *) + sizeof(int16_t *) + sizeof(uint32_t) + sizeof(int16_t));
    auto *d = static_cast<SqlRt_Descriptor *>(std::calloc(1, bytes));
    if (d == nullptr) return nullptr;
    char *p = reinterpret_cast<char *>(d + 1);
    d->V = reinterpret_cast<void **>(p);
    p += count * sizeof(void *);
    d->I = reinterpret_cast<int16_t **>(p);
    p += count * sizeof(int16_t *);
    d->L = reinterpret_cast<uint32_t *>(p);
    p += count * sizeof(uint32_t);
    d->T = reinterpret_cast<int16_t *>(p);
    d->N = n;
    return d;
}

SQLRT_EXPORT void sqlnul(const int16_t *type, int16_t *plainType, int *nullOk) {
    if (nullOk != nullptr) *nullOk = (*type & SQLRT_NULLOK) != 0;
    if (plainType != nullptr) *plainType = int16_t(*type & ~SQLRT_NULLOK);
}

SQLRT_EXPORT void sqlclu(SqlRt_Descriptor *descriptor) {
    std::free(descriptor);
}
