// Positions and records: a selection (range, position) is kept in the descriptor and costs no statement;
// a read is one keyset statement on the index's key column (after the last key and row read, in key then
// row order), with FOR UPDATE/FOR SHARE on a recoverable file and a session advisory lock on the record's
// primary key on a non-recoverable one, whose writes take the same key's transaction lock first. Whether
// another record with the key follows comes with the row, so asking it costs nothing.
#include "jorv_int.h"
#include "jorv_result.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace jorv {
namespace {

std::string col(int index) {
    return "k" + std::to_string(index);
}

struct Stmt {
    std::string text;
    bool textFormat = false; // values as text (array literals) rather than binary
    // False once the statement's shape is known: its text is the file's, made at the shape's first use,
    // and the builders add only the values (in the same order, so that each keeps its $n).
    bool building = true;
    uint32_t shaped = 0; // the number of the file's statement in State::shaped
    // A value viewed where it lies (the descriptor's keys, the record being written: they outlive the
    // statement's run), or made for the statement (a number, a batch's array) and kept in owned at `at`.
    std::string arg(std::string_view v) { return add(Value{v.data(), 0, v.size()}); }
    // Each made value ends with a NUL, as a text parameter must.
    std::string arg(std::string &&v) {
        const Value made{nullptr, owned.size(), v.size()};
        owned += v;
        owned += '\0';
        return add(made);
    }
    // The viewed values copied in, for a statement that outlives what it viewed (a batch's).
    void own() {
        for (size_t i = 0; i < count; ++i)
            if (Value &v = value(i); v.data != nullptr) {
                v.at = owned.size();
                owned.append(v.data, v.length);
                owned += '\0';
                v.data = nullptr;
            }
    }
    size_t size() const { return count; }
    void params(Param *out) const {
        for (size_t i = 0; i < count; ++i) {
            const Value &v = i < kHere ? here[i] : more[i - kHere];
            out[i] = Param{v.data != nullptr ? v.data : owned.data() + v.at, int(v.length)};
        }
    }

  private:
    struct Value { // no initialisers: the room is written before it is read
        const char *data;
        size_t at, length;
    };
    static constexpr size_t kHere = 8; // most statements have up to four values
    Value here[kHere];
    std::vector<Value> more;
    size_t count = 0;
    std::string owned;
    Value &value(size_t i) { return i < kHere ? here[i] : more[i - kHere]; }
    std::string add(const Value &v) {
        if (count < kHere)
            here[count] = v;
        else
            more.push_back(v);
        ++count;
        return building ? "$" + std::to_string(count) : std::string();
    }
};

// A statement's values as parameters, on the stack for the usual few.
struct Bound {
    explicit Bound(const Stmt &st) : n(st.size()) {
        if (n > kHere) more.resize(n);
        st.params(data());
    }
    Param *data() { return n > kHere ? more.data() : here; }
    static constexpr size_t kHere = 16;
    size_t n;
    union { // left unset: params() writes what is read
        Param here[kHere];
    };
    std::vector<Param> more;
};

// The file's statement of this shape when it was made before: st then gathers only the values.
void knownShape(const File &f, uint64_t shape, Stmt &st) {
    const auto it = f.shapes.find(shape);
    if (it == f.shapes.end()) return;
    st.building = false;
    st.shaped = it->second;
}

// Keeps the text st built as the file's statement of this shape.
void keepShape(State &s, const File &f, uint64_t shape, Stmt &st) {
    if (!st.building) return;
    s.shaped.push_back({st.text, "js" + std::to_string(s.shaped.size() + 1)});
    st.shaped = uint32_t(s.shaped.size());
    f.shapes.emplace(shape, st.shaped);
}

// What a read's or a change's text depends on beyond its file.
enum ShapeKind : uint64_t { kShapeRead = 1, kShapeUpdateCurrent, kShapeDeleteCurrent, kShapeInsert };

uint64_t rangeShape(const Ofd &o) {
    return uint64_t(o.lowBound) << 25 | uint64_t(o.lowInclusive) << 26 | uint64_t(o.highBound) << 27 |
           uint64_t(o.highInclusive) << 28 | uint64_t(o.pos) << 29;
}

// The conditions of the descriptor's range and position for a read in direction dir (+1 next, -1 previous);
// their values alone once the text is known.
std::string conditions(const Ofd &o, const Index &ix, int dir, Stmt &st, const char *t) {
    const bool b = st.building;
    std::string c = b ? std::string(t) + "." + col(ix.number) : std::string();
    std::string where = b ? "true" : "";
    if (o.lowBound) {
        const std::string a = st.arg(o.low);
        if (b) where += " AND " + c + (o.lowInclusive ? " >= " : " > ") + a + "::bytea";
    }
    if (o.highBound) {
        const std::string a = st.arg(o.high);
        if (b) where += " AND " + c + (o.highInclusive ? " <= " : " < ") + a + "::bytea";
    }
    // Beyond an end (read only the other way) bounds nothing but the range.
    if (o.pos == PosKind::AtKey) {
        const std::string a = st.arg(o.posKey);
        if (b) where += " AND " + c + (dir > 0 ? " >= " : " < ") + a + "::bytea";
    } else if (o.pos == PosKind::After) {
        const char *op = dir > 0 ? " > " : " < ";
        const std::string a = st.arg(o.posKey);
        if (ix.unique) {
            if (b) where += " AND " + c + op + a + "::bytea";
        } else {
            const std::string r = st.arg(be64(o.posRid));
            if (b) where += " AND (" + c + ", " + t + ".rid)" + op + "(" + a + "::bytea, " + r + "::int8)";
        }
    }
    return where;
}

std::string order(const Index &ix, int dir, const char *t) {
    const char *d = dir > 0 ? "" : " DESC";
    std::string c = std::string(t) + "." + col(ix.number);
    return " ORDER BY " + c + d + (ix.unique ? "" : std::string(", ") + t + ".rid" + d);
}

std::string dupColumn(const File &f, const Index &ix, int dir, const char *t) {
    if (ix.unique) return "false";
    std::string c = col(ix.number);
    return "EXISTS (SELECT 1 FROM " + f.table + " d WHERE d." + c + " = " + t + "." + c + " AND d.rid " +
           (dir > 0 ? ">" : "<") + " " + t + ".rid)";
}

// What a read fetches beyond the row's id, its fixed part and its primary key: the variable part when the
// file's layout has one (the layer writes none otherwise), the read index's key when it is not the primary,
// and whether another record has the key when the index allows duplicates. In that order, after those three.
struct ReadColumns {
    bool var, key, dup;
};

ReadColumns readColumns(const File &f, const Index &ix) {
    return {f.layout.variable, ix.number != 0, !ix.unique};
}

// The select list of a read: row and keys name the relations that give the record and its keys.
std::string selectList(const ReadColumns &c, const Index &ix, const char *row, const char *keys,
                       const std::string &dup) {
    const std::string r(row);
    return r + ".rid, " + r + ".fixed" + (c.var ? ", " + r + ".var" : "") + ", " + keys + ".k0" +
           (c.key ? ", " + r + "." + col(ix.number) : "") + (c.dup ? ", " + dup : "");
}

// One read statement; dir 0 reads the current record again.
Stmt readStatement(State &s, const Ofd &o, const Index &ix, int dir, uint32_t lock, uint32_t limit) {
    const File &f = *o.file;
    Stmt st;
    bool write = lock == JORV_WRITELOCK;
    bool share = (lock == JORV_READLOCK || lock == JORV_BRACKETREADLOCK) && o.isolation == 4;
    const uint64_t shape = kShapeRead | uint64_t(uint16_t(ix.number)) << 4 | uint64_t(dir + 1) << 20 |
                           uint64_t(write) << 22 | uint64_t(share) << 23 | uint64_t(o.recoverable) << 24 |
                           rangeShape(o) | uint64_t(limit) << 32;
    if (ix.number >= 0 && ix.number <= 0xFFFF) knownShape(f, shape, st);
    std::string where;
    if (dir == 0) {
        const std::string a = st.arg(be64(o.currentRid));
        if (st.building) where = "t.rid = " + a + "::int8";
    } else {
        where = conditions(o, ix, dir, st, "t");
    }
    if (write && !o.recoverable) {
        const std::string fid = st.arg(be32(f.id));
        if (!st.building) return st;
        // The lock is taken on the record found, then the record is read again under it (FOR UPDATE reads
        // the latest version even when it changed while the lock was awaited).
        st.text = "SELECT " + selectList(readColumns(f, ix), ix, "x", "r", "r.dup") +
                  " FROM (SELECT t.rid, t.k0, " + dupColumn(f, ix, dir == 0 ? 1 : dir, "t") +
                  " AS dup FROM " + f.table + " t WHERE " + where + (dir == 0 ? "" : order(ix, dir, "t")) +
                  " LIMIT 1) r CROSS JOIN LATERAL (SELECT pg_catalog.pg_advisory_lock(" + fid +
                  "::int4, kova_jorv.lockkey(r.k0))::text AS l) l LEFT JOIN LATERAL (SELECT * FROM " +
                  f.table + " y WHERE y.rid = r.rid AND l.l IS NOT NULL FOR UPDATE) x ON true";
    } else {
        if (!st.building) return st;
        st.text = "SELECT " +
                  selectList(readColumns(f, ix), ix, "t", "t", dupColumn(f, ix, dir == 0 ? 1 : dir, "t")) +
                  " FROM " + f.table + " t WHERE " + where + (dir == 0 ? "" : order(ix, dir, "t")) +
                  " LIMIT " + std::to_string(limit);
        if (o.recoverable && write) st.text += " FOR UPDATE OF t";
        if (o.recoverable && share) st.text += " FOR SHARE OF t";
    }
    if (ix.number >= 0 && ix.number <= 0xFFFF) keepShape(s, f, shape, st);
    return st;
}

// Runs a statement, by its file's number when it has one; ensured: prepareFor gave c just before, with
// nothing sent since.
PGresult *exec(State &s, Conn &c, const Stmt &st, jorv_status_t *status, bool ensured) {
    Bound p(st);
    return st.shaped != 0 ? runShaped(s, c, st.shaped, p.data(), p.n, status, ensured)
                          : run(s, c, st.text, p.data(), p.n, status, st.textFormat);
}

// Fills row from a fetched one of a read's columns, in the room its strings have already.
void rowAt(const PGresult *res, int r, const ReadColumns &c, Row &row) {
    const auto bytes = [&](int col, std::string &to) {
        to.assign(PQgetvalue(res, r, col), size_t(PQgetlength(res, r, col)));
    };
    int at = 0;
    row.rid = PQgetisnull(res, r, at) ? 0 : intAt(res, r, at);
    bytes(++at, row.fixed);
    row.varNull = !c.var || PQgetisnull(res, r, at + 1) != 0;
    if (c.var)
        bytes(++at, row.var);
    else
        row.var.clear();
    bytes(++at, row.primary);
    if (c.key)
        bytes(++at, row.key);
    else
        row.key = row.primary;
    row.dup = c.dup && boolAt(res, r, ++at);
}

void makeCurrent(Ofd &o, int64_t rid, const std::string &primary, const std::string &key, bool dup,
                 bool locked) {
    o.current = true;
    o.currentRid = rid;
    o.currentPrimary = primary;
    o.duplicate = dup;
    o.deletedCurrent = false;
    o.lockedCurrent = locked;
    o.pos = PosKind::After;
    o.posKey = key;
    o.posRid = rid;
}

void makeCurrent(Ofd &o, const Row &row, bool locked) {
    makeCurrent(o, row.rid, row.primary, row.key, row.dup, locked);
}

jorv_status_t unlockHeld(State &s, Ofd &o) {
    if (!o.lockedCurrent || o.recoverable) {
        o.lockedCurrent = false;
        return JORV_OK;
    }
    Stmt st;
    st.text = "SELECT pg_catalog.pg_advisory_unlock(" + st.arg(be32(o.file->id)) +
              "::int4, kova_jorv.lockkey(" + st.arg(o.currentPrimary) + "::bytea))";
    jorv_status_t status;
    PGresult *res = exec(s, s.autoConn, st, &status, false);
    if (res != nullptr) PQclear(res);
    o.lockedCurrent = false;
    return status;
}

const Index *indexOf(const Ofd &o, const char *name) {
    return findIndex(*o.file, name);
}

// The key columns of a whole record, and its fixed and variable parts, as parameters of a write: the parts
// of the caller's record where it is whole already, else of its assembly.
struct Written {
    bool hasVar = false;
    std::vector<std::string> keys; // per index; [0] empty for an entry-sequenced file
    std::string_view fixed() const { return {base(), fixedLength}; }
    std::string_view var() const { return {base() + fixedLength, varLength}; }
    const char *in = nullptr; // the caller's record, whole; else the assembly in whole
    std::string whole;
    size_t fixedLength = 0, varLength = 0;
    const char *base() const { return in != nullptr ? in : whole.data(); }
};

// The record of the call that writes one, kept from call to call (under State::mutex, as every call's
// state): its keys' and assembly's room serve the next.
Written &keptWritten() {
    static Written w;
    return w;
}

jorv_status_t written(const File &f, const jorv_record_t *record, Written *w) {
    w->in = wholeInPlace(f, record);
    if (w->in == nullptr) {
        if (jorv_status_t st = assemble(f, record, &w->whole)) return st;
    }
    const size_t length = w->in != nullptr ? record->dataLength : w->whole.size();
    w->hasVar = f.layout.variable;
    // Written again in place: a kept one's keys keep their room.
    w->keys.resize(f.indexes.size());
    for (const Index &ix : f.indexes) {
        std::string &key = w->keys[size_t(ix.number)];
        if (ix.number == 0 && f.organisation == JORV_ORG_ESDS)
            key.clear();
        else if (jorv_status_t st = keyOfRecord(f, ix, w->base(), &key))
            return st;
    }
    if (f.organisation == JORV_ORG_RRDS) {
        uint32_t rrn = 0;
        std::memcpy(&rrn, w->base() + f.layout.fields[f.indexes[0].segments[0].field].offset, 4);
        if (rrn == 0) return fail(JORV_BAD_REQUEST, "record number 0");
        if (f.maxRrn >= 0 && rrn > f.maxRrn)
            return fail(JORV_NO_SPACE, "record number above the file's limit");
    }
    // The fixed part is the record's start (assembly pads a short one to it); without a variable part the
    // record is no longer than it.
    w->fixedLength = f.layout.fixedLength;
    w->varLength = w->hasVar ? length - f.layout.fixedLength : 0;
    return JORV_OK;
}

std::string setList(const File &f, const Written &w, Stmt &st) {
    const bool b = st.building;
    const std::string fixed = st.arg(w.fixed()), var = w.hasVar ? st.arg(w.var()) : std::string();
    std::string set = b ? "fixed = " + fixed + "::bytea, var = " + (w.hasVar ? var + "::bytea" : "NULL") : "";
    for (const Index &ix : f.indexes)
        if (!(ix.number == 0 && f.organisation == JORV_ORG_ESDS)) {
            const std::string a = st.arg(w.keys[size_t(ix.number)]);
            if (b) set += ", " + col(ix.number) + " = " + a + "::bytea";
        }
    return set;
}

// INSERT of a record; a duplicate answers 0 rows.
Stmt insertStatement(State &s, const Ofd &o, const Written &w) {
    const File &f = *o.file;
    Stmt st;
    knownShape(f, kShapeInsert, st);
    const bool b = st.building;
    const std::string fixed = st.arg(w.fixed()), var = w.hasVar ? st.arg(w.var()) : std::string();
    std::string cols = b ? "fixed, var" : "",
                vals = b ? fixed + "::bytea, " + (w.hasVar ? var + "::bytea" : "NULL") : "";
    for (const Index &ix : f.indexes) {
        if (ix.number == 0 && f.organisation == JORV_ORG_ESDS) continue;
        const std::string a = st.arg(w.keys[size_t(ix.number)]);
        if (!b) continue;
        cols += ", " + col(ix.number);
        vals += ", " + a + "::bytea";
    }
    if (!b) return st;
    // No record lock: a record another holds exists already, so inserting its key is a duplicate anyway.
    st.text = "INSERT INTO " + f.table + " (" + cols + ") VALUES (" + vals + ")" +
              " ON CONFLICT DO NOTHING RETURNING rid" + (f.organisation == JORV_ORG_ESDS ? ", k0" : "");
    keepShape(s, f, kShapeInsert, st);
    return st;
}

// A bytea[] literal of the values (none: SQL NULL), for a statement with text parameters.
std::string byteaArray(const std::vector<std::optional<std::string_view>> &values) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "{";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        if (!values[i]) {
            out += "NULL";
            continue;
        }
        out += "\"\\\\x";
        for (unsigned char ch : *values[i]) {
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
        out += '"';
    }
    return out + "}";
}

// One INSERT of several records of a file: all or none, a duplicate an error.
Stmt insertManyStatement(const Ofd &o, const std::vector<Written> &rows) {
    const File &f = *o.file;
    Stmt st;
    st.textFormat = true;
    std::vector<std::optional<std::string_view>> fixed, var;
    for (const Written &w : rows) {
        fixed.emplace_back(w.fixed());
        var.push_back(w.hasVar ? std::optional<std::string_view>(w.var()) : std::nullopt);
    }
    std::string cols = "fixed, var",
                arrays = st.arg(byteaArray(fixed)) + "::bytea[], " + st.arg(byteaArray(var)) + "::bytea[]";
    for (const Index &ix : f.indexes) {
        if (ix.number == 0 && f.organisation == JORV_ORG_ESDS) continue;
        std::vector<std::optional<std::string_view>> keys;
        for (const Written &w : rows)
            keys.emplace_back(w.keys[size_t(ix.number)]);
        cols += ", " + col(ix.number);
        arrays += ", " + st.arg(byteaArray(keys)) + "::bytea[]";
    }
    st.text = "INSERT INTO " + f.table + " (" + cols + ") SELECT * FROM unnest(" + arrays + ")";
    return st;
}

// The rows a keyed write addresses: the first with the key (by row), locked first on a non-recoverable file.
std::string targetOf(const Ofd &o, const Index &ix, const std::string &key, Stmt &st) {
    const File &f = *o.file;
    std::string lock = o.recoverable ? ""
                                     : ", pg_catalog.pg_advisory_xact_lock(" + st.arg(be32(f.id)) +
                                           "::int4, kova_jorv.lockkey(t.k0))::text AS l";
    return "WITH target AS (SELECT t.rid" + lock + " FROM " + f.table + " t WHERE t." + col(ix.number) +
           " = " + st.arg(key) + "::bytea ORDER BY t.rid LIMIT 1) ";
}

Stmt updateByKeyStatement(const Ofd &o, const Index &ix, const std::string &key, const Written &w,
                          bool expectOne) {
    Stmt st;
    std::string target = targetOf(o, ix, key, st);
    std::string body = "UPDATE " + o.file->table + " u SET " + setList(*o.file, w, st) +
                       " FROM target WHERE u.rid = target.rid RETURNING u.rid";
    st.text = expectOne ? target + ", done AS (" + body + ") SELECT kova_jorv.one(count(*)) FROM done"
                        : target + body;
    return st;
}

// Completes the statement that changes the current record (st holds the change's own parameters): on a
// non-recoverable file under its key's transaction lock, releasing the record's session lock when the read
// held it.
void finishCurrent(const Ofd &o, Stmt &st, const std::string &change, bool isDelete) {
    std::string rid = st.arg(be64(o.currentRid));
    if (o.recoverable) {
        // The count in the command's tag says whether the record was there: no row to describe and parse.
        if (st.building) st.text = change + " WHERE u.rid = " + rid + "::int8";
        return;
    }
    std::string fid = st.arg(be32(o.file->id)), pk = st.arg(o.currentPrimary);
    if (!st.building) return;
    std::string unlock = o.lockedCurrent ? ", (SELECT pg_catalog.pg_advisory_unlock(" + fid +
                                               "::int4, kova_jorv.lockkey(" + pk + "::bytea)))"
                                         : "";
    st.text = "WITH l AS (SELECT pg_catalog.pg_advisory_xact_lock(" + fid + "::int4, kova_jorv.lockkey(" +
              pk + "::bytea))::text AS l) " + change + (isDelete ? " USING l" : " FROM l") +
              " WHERE u.rid = " + rid + "::int8 RETURNING u.rid" + unlock;
}

void noteWrite(State &s, const Ofd &o) {
    if (o.recoverable && s.branch.active) s.branch.wrote = true;
}

// The bounds of a range from operators and keys; false when the range is empty whatever the file holds.
jorv_status_t setRange(Ofd &o, const Index &ix, uint32_t lowOp, const jorv_key_t *low, uint32_t highOp,
                       const jorv_key_t *high, bool *empty) {
    const File &f = *o.file;
    *empty = false;
    o.lowBound = o.highBound = false;
    bool lowPartial = false;
    if (lowOp != JORV_FROM_FIRST) {
        if (lowOp != JORV_GT && lowOp != JORV_GE) return fail(JORV_BAD_REQUEST, "no such low operator");
        bool &partial = lowPartial;
        if (jorv_status_t st = keyBytes(f, ix, low, &o.low, &partial)) return st;
        o.lowBound = true;
        o.lowInclusive = lowOp == JORV_GE;
        if (partial && lowOp == JORV_GT) {
            std::string next;
            if (!successor(o.low, &next)) *empty = true;
            o.low = next;
            o.lowInclusive = true;
        }
    }
    if (highOp != JORV_TO_LAST) {
        if (highOp != JORV_LT && highOp != JORV_LE) return fail(JORV_BAD_REQUEST, "no such high operator");
        bool partial;
        // One key for both ends (a single key's range) is made once: GE leaves the low end as it came.
        if (high == low && lowOp == JORV_GE) {
            o.high = o.low;
            partial = lowPartial;
        } else if (jorv_status_t st = keyBytes(f, ix, high, &o.high, &partial)) {
            return st;
        }
        o.highBound = true;
        o.highInclusive = highOp == JORV_LE;
        if (partial && highOp == JORV_LE) {
            std::string next;
            if (!successor(o.high, &next)) o.highBound = false;
            o.high = next;
            o.highInclusive = false;
        }
    }
    return JORV_OK;
}

void select(Ofd &o, const Index &ix) {
    o.index = ix.number;
    o.pos = PosKind::Start;
    o.forget();
}

jorv_status_t readRows(State &s, Ofd &o, const Index &ix, int dir, uint32_t lock, std::vector<Row> *rows) {
    Conn *c;
    if (jorv_status_t st = prepareFor(s, o, &c, true)) return st;
    uint32_t limit = lock == JORV_NOLOCK && dir != 0 ? o.cache : 1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        Stmt st = readStatement(s, o, ix, dir, lock, limit);
        jorv_status_t status;
        PGresult *res = exec(s, *c, st, &status, attempt == 0);
        if (res == nullptr) return status;
        rows->resize(size_t(PQntuples(res)));
        const ReadColumns columns = readColumns(*o.file, ix);
        for (int r = 0; r < PQntuples(res); ++r)
            rowAt(res, r, columns, (*rows)[size_t(r)]);
        PQclear(res);
        // A record deleted while its lock was awaited: give the lock back and look again.
        if (!(rows->size() == 1 && rows->front().rid == 0)) return JORV_OK;
        o.current = true;
        o.currentPrimary = rows->front().primary;
        o.lockedCurrent = true;
        if (jorv_status_t u = unlockHeld(s, o)) return u;
        o.current = false;
    }
    return fail(JORV_DEADLOCK, "the record kept vanishing while its lock was awaited");
}

// The first record of rows whose primary key repeats an earlier one or exists on the server (asked after the
// batch failed); 0 when none does.
uint32_t duplicateIn(State &s, Conn &c, const Ofd &o, const std::vector<Written> &rows) {
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (!rows[i].keys[0].empty() && rows[i].keys[0] == rows[j].keys[0]) return uint32_t(i);
    std::vector<std::optional<std::string_view>> keys;
    for (const Written &w : rows)
        keys.emplace_back(w.keys[0]);
    std::string array = byteaArray(keys),
                text = "SELECT k0 FROM " + o.file->table + " WHERE k0 = ANY($1::bytea[])";
    const char *values[1] = {array.c_str()};
    ++s.sent;
    PGresult *res = PQexecParams(c.pg, text.c_str(), 1, nullptr, values, nullptr, nullptr, 1);
    uint32_t at = 0;
    if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) > 0) {
        std::string found = bytesAt(res, 0, 0);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].keys[0] == found) {
                at = uint32_t(i);
                break;
            }
    }
    PQclear(res);
    return at;
}

// The index and whole key of a keyed call.
jorv_status_t wholeKey(const Ofd &o, const char *indexName, const jorv_key_t *key, const Index **ix,
                       std::string *k) {
    *ix = indexOf(o, indexName);
    if (*ix == nullptr) return fail(JORV_BAD_REQUEST, "no such index");
    bool partial;
    if (jorv_status_t st = keyBytes(*o.file, **ix, key, k, &partial)) return st;
    return partial ? fail(JORV_BAD_REQUEST, "a keyed write needs the whole key") : JORV_OK;
}

// Runs a write that returns a row per record it changed, or only counts them in its tag, on the connection
// prepareFor gave just before; none answers JORV_NOT_FOUND with notFound.
jorv_status_t runWrite(State &s, Conn &c, Ofd &o, const Stmt &st, const char *notFound) {
    jorv_status_t status;
    PGresult *res = exec(s, c, st, &status, true);
    if (res == nullptr) return status;
    const int n = PQresultStatus(res) == PGRES_TUPLES_OK ? PQntuples(res) : std::atoi(PQcmdTuples(res));
    PQclear(res);
    o.forget();
    if (n == 0) return fail(JORV_NOT_FOUND, notFound);
    noteWrite(s, o);
    return JORV_OK;
}

// After a write of the current record: a non-recoverable record's session lock went with the statement, or,
// when the record was gone, is given back here.
jorv_status_t afterCurrentWrite(State &s, Ofd &o, jorv_status_t status) {
    if (o.recoverable || (status != JORV_OK && status != JORV_NOT_FOUND)) return status;
    if (status == JORV_NOT_FOUND && o.lockedCurrent) unlockHeld(s, o);
    o.lockedCurrent = false;
    return status;
}

} // namespace
} // namespace jorv

using namespace jorv;

#define JORV_OFD(ofd)                                                                                        \
    State &s = state();                                                                                      \
    std::lock_guard<std::mutex> lock(s.mutex);                                                               \
    Ofd *o;                                                                                                  \
    if (jorv_status_t st_ = lookup(s, ofd, &o)) return st_
// The same for a call that sends nothing: a descriptor closed by another process is told by the next call
// that reaches the server.
#define JORV_LOCAL_OFD(ofd)                                                                                  \
    State &s = state();                                                                                      \
    std::lock_guard<std::mutex> lock(s.mutex);                                                               \
    Ofd *o;                                                                                                  \
    if (jorv_status_t st_ = lookup(s, ofd, &o, false)) return st_

JORV_EXPORT jorv_status_t jorv_SelectKeyRange(jorv_ofd_t ofd, const char *indexName, uint32_t lowOperator,
                                              const jorv_key_t *low, uint32_t highOperator,
                                              const jorv_key_t *high, uint32_t) {
    JORV_LOCAL_OFD(ofd);
    const Index *ix = indexOf(*o, indexName);
    if (ix == nullptr) return fail(JORV_BAD_REQUEST, "no such index");
    select(*o, *ix);
    bool empty;
    if (jorv_status_t st = setRange(*o, *ix, lowOperator, low, highOperator, high, &empty)) return st;
    if (empty) {
        o->highBound = o->lowBound = true;
        o->low = std::string(1, '\x01');
        o->high = std::string();
        o->highInclusive = false;
    }
    return JORV_OK;
}

JORV_EXPORT jorv_status_t jorv_SelectSingleKeyRange(jorv_ofd_t ofd, const char *indexName,
                                                    const jorv_key_t *key, uint32_t) {
    JORV_LOCAL_OFD(ofd);
    const Index *ix = indexOf(*o, indexName);
    if (ix == nullptr) return fail(JORV_BAD_REQUEST, "no such index");
    select(*o, *ix);
    bool empty;
    return setRange(*o, *ix, JORV_GE, key, JORV_LE, key, &empty);
}

JORV_EXPORT jorv_status_t jorv_SelectPosition(jorv_ofd_t ofd, const char *indexName, uint32_t,
                                              const jorv_key_t *key) {
    JORV_LOCAL_OFD(ofd);
    const Index *ix = indexOf(*o, indexName);
    if (ix == nullptr) return fail(JORV_BAD_REQUEST, "no such index");
    std::string bytes;
    bool partial;
    if (jorv_status_t st = keyBytes(*o->file, *ix, key, &bytes, &partial)) return st;
    select(*o, *ix);
    o->lowBound = o->highBound = false;
    o->pos = PosKind::AtKey;
    o->posKey = bytes;
    return JORV_OK;
}

JORV_EXPORT jorv_status_t jorv_Read(jorv_ofd_t ofd, uint32_t selector, uint32_t lockMode,
                                    jorv_record_t *record) {
    JORV_LOCAL_OFD(ofd);
    if (record == nullptr || selector > JORV_PREVIOUS || lockMode > JORV_BRACKETREADLOCK)
        return fail(JORV_BAD_REQUEST, "bad selector, lock mode or record");
    const File &f = *o->file;
    const Index &ix = f.indexes[size_t(o->index)];
    int dir = selector == JORV_NEXT ? 1 : selector == JORV_PREVIOUS ? -1 : 0;
    if (dir == 0 && !o->current) return fail(JORV_NO_CURRENT, "no current record");
    // The end met before is met again without a statement.
    if (dir != 0 && o->pos == PosKind::Beyond && o->beyondDir == dir)
        return fail(JORV_END_OF_FILE, "no further record in the range");
    const bool cached = lockMode == JORV_NOLOCK && o->cache > 1;
    const bool ahead = dir != 0 && !o->ahead.empty() && o->aheadDirection == dir && lockMode == JORV_NOLOCK;
    const bool again = dir == 0 && cached && o->last && o->last->rid == o->currentRid;
    // Rows fetched ahead are delivered without asking whether another process closed the descriptor; a
    // read that goes to the server asks first.
    if (!ahead && !again) {
        readNotifications(s);
        if (o->invalid) return fail(JORV_OFD_INVALID, "the descriptor was closed or its connection lost");
    }
    if (lockMode == JORV_WRITELOCK && o->lockedCurrent && !o->recoverable) {
        if (jorv_status_t st = unlockHeld(s, *o)) return st;
    }
    Row taken;
    Row *row = &taken;
    if (ahead) {
        taken = std::move(o->ahead.front());
        o->ahead.pop_front();
    } else if (again) {
        // A browse's record read again from the cache: the rows fetched ahead stay.
        row = &*o->last;
    } else {
        o->forget();
        // Fetched into the process's rows of the last read, whose room the next one reuses.
        std::vector<Row> &rows = s.fetched;
        if (jorv_status_t st = readRows(s, *o, ix, dir, lockMode, &rows)) return st;
        if (rows.empty()) {
            if (dir == 0) {
                o->current = false;
                return fail(JORV_NO_CURRENT, "the current record is gone");
            }
            o->pos = PosKind::Beyond;
            o->beyondDir = dir;
            return fail(JORV_END_OF_FILE, "no further record in the range");
        }
        row = &rows[0];
        for (size_t i = 1; i < rows.size(); ++i)
            o->ahead.push_back(std::move(rows[i]));
        o->aheadDirection = dir;
    }
    if (cached && !again) o->last = std::move(*row);
    const Row &got = cached ? *o->last : *row;
    bool locked = lockMode == JORV_WRITELOCK;
    if (dir == 0) {
        o->duplicate = got.dup;
        o->currentPrimary = got.primary;
        o->lockedCurrent = o->lockedCurrent || locked;
    } else {
        makeCurrent(*o, got, locked);
    }
    // Most records have no variable part: the fixed one is then the whole record, delivered without a copy.
    if (got.varNull || got.var.empty()) return deliver(f, got.fixed, record);
    return deliver(f, got.fixed + got.var, record);
}

JORV_EXPORT jorv_status_t jorv_Insert(jorv_ofd_t ofd, jorv_record_t *record) {
    JORV_OFD(ofd);
    Written &w = keptWritten();
    if (jorv_status_t st = written(*o->file, record, &w)) return st;
    Conn *c;
    if (jorv_status_t st = prepareFor(s, *o, &c, true)) return st;
    Stmt st = insertStatement(s, *o, w);
    jorv_status_t status;
    PGresult *res = exec(s, *c, st, &status, true);
    if (res == nullptr) return status;
    o->forget();
    if (PQntuples(res) == 0) {
        PQclear(res);
        return fail(JORV_DUPLICATE, "a record with the key exists");
    }
    const int64_t rid = intAt(res, 0, 0);
    // The primary key is the record's own, but for an entry-sequenced file's number, which the server gives.
    const bool esds = o->file->organisation == JORV_ORG_ESDS;
    const std::string number = esds ? bytesAt(res, 0, 1) : std::string();
    PQclear(res);
    noteWrite(s, *o);
    bool held = o->lockedCurrent;
    if (held && !o->recoverable) unlockHeld(s, *o);
    const std::string &primary = esds ? number : w.keys[0];
    makeCurrent(*o, rid, primary, esds && o->index == 0 ? primary : w.keys[size_t(o->index)], false, false);
    return JORV_OK;
}

JORV_EXPORT jorv_status_t jorv_UpdateCurrent(jorv_ofd_t ofd, jorv_record_t *record) {
    JORV_OFD(ofd);
    if (!o->current) return fail(JORV_NO_CURRENT, "no current record");
    bool empty = record == nullptr || (record->form == JORV_FORM_WHOLE && record->dataLength == 0) ||
                 (record->form == JORV_FORM_FIELDS_ONLY && record->fieldCount == 0);
    if (empty) {
        // Nothing to write: the lock ends (a recoverable one at the branch's end).
        if (!o->lockedCurrent) return fail(JORV_NOTHING_HELD, "no record held");
        return o->recoverable ? JORV_OK : unlockHeld(s, *o);
    }
    Written &w = keptWritten();
    if (jorv_status_t st = written(*o->file, record, &w)) return st;
    Conn *c;
    if (jorv_status_t st = prepareFor(s, *o, &c, true)) return st;
    // The text follows from the file, its consistency and whether the read holds the record.
    const uint64_t shape =
        kShapeUpdateCurrent | uint64_t(o->recoverable) << 24 | uint64_t(o->lockedCurrent) << 25;
    Stmt st;
    knownShape(*o->file, shape, st);
    std::string set = setList(*o->file, w, st);
    finishCurrent(*o, st, st.building ? "UPDATE " + o->file->table + " u SET " + set : std::string(), false);
    keepShape(s, *o->file, shape, st);
    jorv_status_t status = afterCurrentWrite(s, *o, runWrite(s, *c, *o, st, "the current record is gone"));
    if (status == JORV_OK && !w.keys[0].empty()) o->currentPrimary = w.keys[0];
    return status;
}

JORV_EXPORT jorv_status_t jorv_DeleteCurrent(jorv_ofd_t ofd) {
    JORV_OFD(ofd);
    if (!o->current) return fail(JORV_NO_CURRENT, "no current record");
    Conn *c;
    if (jorv_status_t st = prepareFor(s, *o, &c, true)) return st;
    const uint64_t shape =
        kShapeDeleteCurrent | uint64_t(o->recoverable) << 24 | uint64_t(o->lockedCurrent) << 25;
    Stmt st;
    knownShape(*o->file, shape, st);
    finishCurrent(*o, st, st.building ? "DELETE FROM " + o->file->table + " u" : std::string(), true);
    keepShape(s, *o->file, shape, st);
    jorv_status_t status = afterCurrentWrite(s, *o, runWrite(s, *c, *o, st, "the current record is gone"));
    if (status == JORV_OK || status == JORV_NOT_FOUND) o->current = false;
    o->deletedCurrent = status == JORV_OK;
    return status;
}

JORV_EXPORT jorv_status_t jorv_UpdateByKey(jorv_ofd_t ofd, const char *indexName, const jorv_key_t *key,
                                           jorv_record_t *record) {
    JORV_OFD(ofd);
    const Index *ix;
    std::string k;
    if (jorv_status_t st = wholeKey(*o, indexName, key, &ix, &k)) return st;
    Written &w = keptWritten();
    if (jorv_status_t st = written(*o->file, record, &w)) return st;
    Conn *c;
    if (jorv_status_t st = prepareFor(s, *o, &c, true)) return st;
    return runWrite(s, *c, *o, updateByKeyStatement(*o, *ix, k, w, false), "no record has the key");
}

JORV_EXPORT jorv_status_t jorv_DeleteByKey(jorv_ofd_t ofd, const char *indexName, const jorv_key_t *key) {
    JORV_OFD(ofd);
    const Index *ix;
    std::string k;
    if (jorv_status_t st = wholeKey(*o, indexName, key, &ix, &k)) return st;
    Conn *c;
    if (jorv_status_t st = prepareFor(s, *o, &c, true)) return st;
    Stmt st;
    std::string target = targetOf(*o, *ix, k, st);
    st.text =
        target + "DELETE FROM " + o->file->table + " u USING target WHERE u.rid = target.rid RETURNING u.rid";
    return runWrite(s, *c, *o, st, "no record has the key");
}

JORV_EXPORT jorv_status_t jorv_DeleteKeyRange(jorv_ofd_t ofd, const char *indexName, uint32_t lowOperator,
                                              const jorv_key_t *low, uint32_t highOperator,
                                              const jorv_key_t *high, uint32_t count[2]) {
    JORV_OFD(ofd);
    const Index *ix = indexOf(*o, indexName);
    if (ix == nullptr || count == nullptr) return fail(JORV_BAD_REQUEST, "no such index or no count");
    // The range is the descriptor's own for the statement only; its selection stays.
    Ofd range = *o;
    range.pos = PosKind::Start;
    bool empty;
    if (jorv_status_t st = setRange(range, *ix, lowOperator, low, highOperator, high, &empty)) return st;
    count[0] = count[1] = 0;
    if (empty) return JORV_OK;
    Conn *c;
    if (jorv_status_t st = prepareFor(s, *o, &c, true)) return st;
    Stmt st;
    std::string where = conditions(range, *ix, 1, st, "t");
    // A non-recoverable record held by a WRITELOCK read is waited for, but not locked until the end: the
    // deletes' row locks keep a reader that comes later out, and a lock per record would fill the lock table.
    std::string locking =
        o->recoverable ? "" : ", kova_jorv.await_unheld(" + st.arg(be32(o->file->id)) + "::int4, t.k0) AS l";
    st.text = "WITH target AS (SELECT t.rid" + locking + " FROM " + o->file->table + " t WHERE " + where +
              ") DELETE FROM " + o->file->table + " u USING target WHERE u.rid = target.rid";
    jorv_status_t status;
    PGresult *res = exec(s, *c, st, &status, false);
    if (res == nullptr) return status;
    uint64_t n = std::strtoull(PQcmdTuples(res), nullptr, 10);
    PQclear(res);
    o->forget();
    count[0] = uint32_t(n >> 32);
    count[1] = uint32_t(n);
    if (n > 0) noteWrite(s, *o);
    return JORV_OK;
}

JORV_EXPORT jorv_status_t jorv_UnlockCurrent(jorv_ofd_t ofd) {
    JORV_OFD(ofd);
    if (!o->lockedCurrent) return fail(JORV_NOTHING_HELD, "no record held");
    if (o->recoverable) return JORV_OK; // a row lock ends with its branch
    return unlockHeld(s, *o);
}

JORV_EXPORT jorv_status_t jorv_IsDuplicate(jorv_ofd_t ofd, uint32_t *flag) {
    JORV_LOCAL_OFD(ofd);
    if (flag == nullptr) return fail(JORV_BAD_REQUEST, "no flag");
    // A delete of the record read last still asks whether another record has its key.
    if (!o->current && !o->deletedCurrent) return fail(JORV_NO_CURRENT, "no current record");
    *flag = o->duplicate ? 1 : 0;
    return JORV_OK;
}

JORV_EXPORT jorv_status_t jorv_CompareKeyEqual(jorv_ofd_t ofd, const char *indexName, const jorv_key_t *a,
                                               const jorv_key_t *b, uint32_t *equal) {
    JORV_LOCAL_OFD(ofd);
    const Index *ix = indexOf(*o, indexName);
    if (ix == nullptr || equal == nullptr) return fail(JORV_BAD_REQUEST, "no such index or no answer");
    std::string ka, kb;
    bool pa, pb;
    if (jorv_status_t st = keyBytes(*o->file, *ix, a, &ka, &pa)) return st;
    if (jorv_status_t st = keyBytes(*o->file, *ix, b, &kb, &pb)) return st;
    // A partial key equals every key it begins.
    size_t n = pa || pb ? std::min(ka.size(), kb.size()) : std::max(ka.size(), kb.size());
    *equal = ka.compare(0, n, kb, 0, n) == 0 && (pa || pb || ka.size() == kb.size()) ? 1 : 0;
    return JORV_OK;
}

JORV_EXPORT jorv_status_t jorv_ExtractKey(jorv_ofd_t ofd, const char *indexName, const jorv_record_t *record,
                                          jorv_key_t *key) {
    JORV_LOCAL_OFD(ofd);
    const Index *ix = indexOf(*o, indexName);
    if (ix == nullptr || key == nullptr) return fail(JORV_BAD_REQUEST, "no such index or no key");
    if (ix->number == 0 && o->file->organisation == JORV_ORG_ESDS)
        return fail(JORV_BAD_REQUEST, "a sequence number is no record's field");
    std::string whole, k;
    if (const char *in = wholeInPlace(*o->file, record); in != nullptr) {
        if (jorv_status_t st = keyOfRecord(*o->file, *ix, in, &k)) return st;
    } else {
        if (jorv_status_t st = assemble(*o->file, record, &whole)) return st;
        if (jorv_status_t st = keyOfRecord(*o->file, *ix, whole, &k)) return st;
    }
    k = clientKey(*o->file, *ix, k);
    key->generic = JORV_KEY_COMPLETE;
    jorv_record_t &r = key->record;
    r.form = JORV_FORM_WHOLE;
    if (r.buffer != nullptr) std::memcpy(r.buffer, k.data(), std::min<size_t>(k.size(), r.bufferLength));
    r.dataLength = uint32_t(k.size());
    return k.size() > r.bufferLength ? fail(JORV_SHORT_LENGTH, "the key area is too short") : JORV_OK;
}

JORV_EXPORT jorv_status_t jorv_GetEsn(jorv_ofd_t ofd, uint64_t *esn) {
    JORV_LOCAL_OFD(ofd);
    if (esn == nullptr) return fail(JORV_BAD_REQUEST, "no answer");
    if (!o->current) return fail(JORV_NO_CURRENT, "no current record");
    *esn = uint64_t(o->currentRid);
    return JORV_OK;
}

JORV_EXPORT jorv_status_t jorv_ConvertNormalEsnToShort(jorv_ofd_t ofd, uint64_t esn, uint32_t *shortEsn) {
    JORV_LOCAL_OFD(ofd);
    if (shortEsn == nullptr) return fail(JORV_BAD_REQUEST, "no answer");
    if (esn >= (uint64_t(1) << 32)) return fail(JORV_NO_SPACE, "the sequence number has no short form");
    *shortEsn = uint32_t(esn);
    return JORV_OK;
}

JORV_EXPORT jorv_status_t jorv_ConvertShortEsnToNormal(jorv_ofd_t ofd, uint32_t shortEsn, uint64_t *esn) {
    JORV_LOCAL_OFD(ofd);
    if (esn == nullptr) return fail(JORV_BAD_REQUEST, "no answer");
    *esn = shortEsn;
    return JORV_OK;
}

// One round trip: the statements pipelined inside a savepoint (a transaction on an autocommit connection),
// plain INSERTs so that a duplicate is an error and undoes them all; the savepoint is rolled back only when
// one failed, with a second round trip.
JORV_EXPORT jorv_status_t jorv_Batch(uint32_t count, const jorv_batchRequest_t *requests,
                                     uint32_t *position) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (position == nullptr || (count > 0 && requests == nullptr)) return fail(JORV_BAD_REQUEST, "bad batch");
    *position = 0;
    if (count == 0) return JORV_OK;
    // Consecutive inserts into one file become one statement.
    std::vector<Stmt> stmts;
    std::vector<uint32_t> firstOf;          // the first request of each statement
    std::vector<std::vector<Written>> rows; // the records of an insert statement
    std::vector<Ofd *> ofdOf;
    Ofd *first = nullptr;
    readNotifications(s);
    for (uint32_t i = 0; i < count; ++i) {
        *position = i;
        const jorv_batchRequest_t &r = requests[i];
        if (r.parameters == nullptr) return fail(JORV_BAD_REQUEST, "a request without parameters");
        jorv_ofd_t id = r.operation == JORV_BATCH_INSERT
                            ? static_cast<jorv_batchInsert_t *>(r.parameters)->ofd
                            : static_cast<jorv_batchUpdateByKey_t *>(r.parameters)->ofd;
        Ofd *o;
        if (jorv_status_t st = lookup(s, id, &o, false)) return st;
        if (first != nullptr && first->recoverable != o->recoverable)
            return fail(JORV_BAD_REQUEST, "a batch runs on recoverable or non-recoverable files, not both");
        first = first != nullptr ? first : o;
        Written w;
        if (r.operation == JORV_BATCH_INSERT) {
            if (jorv_status_t st =
                    written(*o->file, static_cast<jorv_batchInsert_t *>(r.parameters)->record, &w))
                return st;
            if (stmts.empty() || !rows.back().size() || ofdOf.back() != o) {
                stmts.emplace_back();
                firstOf.push_back(i);
                rows.emplace_back();
                ofdOf.push_back(o);
            }
            rows.back().push_back(std::move(w));
        } else if (r.operation == JORV_BATCH_UPDATE_BY_KEY) {
            auto *u = static_cast<jorv_batchUpdateByKey_t *>(r.parameters);
            const Index *ix = indexOf(*o, u->indexName);
            if (ix == nullptr) return fail(JORV_BAD_REQUEST, "no such index");
            std::string k;
            bool partial;
            if (jorv_status_t st = keyBytes(*o->file, *ix, u->key, &k, &partial)) return st;
            if (jorv_status_t st = written(*o->file, u->record, &w)) return st;
            stmts.push_back(updateByKeyStatement(*o, *ix, k, w, true));
            stmts.back().own(); // its key and record are this request's

            firstOf.push_back(i);
            rows.emplace_back();
            ofdOf.push_back(o);
        } else {
            return fail(JORV_BAD_REQUEST, "no such batch operation");
        }
        o->forget();
    }
    for (size_t g = 0; g < stmts.size(); ++g)
        if (!rows[g].empty()) stmts[g] = insertManyStatement(*ofdOf[g], rows[g]);
    Conn *c;
    if (jorv_status_t st = prepareFor(s, *first, &c)) return st;
    bool block = first->recoverable && s.branch.active;
    if (stmts.size() == 1 && !block) {
        // One statement is all or none by itself.
        jorv_status_t status;
        PGresult *res = exec(s, *c, stmts[0], &status, false);
        if (res == nullptr) {
            *position = 0;
            if (status == JORV_DUPLICATE && !rows[0].empty() && c->pg != nullptr)
                *position = duplicateIn(s, *c, *ofdOf[0], rows[0]);
            return status;
        }
        PQclear(res);
        *position = count;
        noteWrite(s, *first);
        return JORV_OK;
    }
    // Statements are prepared before the pipeline (a round trip at a text's first use only).
    std::vector<std::string> names;
    for (Stmt &st : stmts) {
        auto it = c->prepared.find(st.text);
        if (it == c->prepared.end()) {
            std::string name = "j" + std::to_string(c->prepared.size() + 1);
            ++s.sent;
            PGresult *res = PQprepare(c->pg, name.c_str(), st.text.c_str(), int(st.size()), nullptr);
            jorv_status_t status = PQresultStatus(res) == PGRES_COMMAND_OK ? JORV_OK : failure(s, *c, res);
            PQclear(res);
            if (status != JORV_OK) return status;
            it = c->prepared.emplace(st.text, name).first;
        }
        names.push_back(it->second);
    }
    ++s.sent;
    if (PQenterPipelineMode(c->pg) != 1) return failure(s, *c, nullptr);
    auto simple = [&](const char *sql) {
        return PQsendQueryParams(c->pg, sql, 0, nullptr, nullptr, nullptr, nullptr, 1);
    };
    // Outside a branch the statements up to the sync are one implicit transaction: all or none by themselves.
    int ok = block ? simple("SAVEPOINT jorv_batch") : 1;
    for (size_t i = 0; i < stmts.size() && ok; ++i) {
        Bound ps(stmts[i]);
        std::vector<const char *> values;
        std::vector<int> lengths, formats;
        for (size_t k = 0; k < ps.n; ++k) {
            values.push_back(ps.data()[k].data);
            lengths.push_back(ps.data()[k].length);
            formats.push_back(stmts[i].textFormat ? 0 : 1);
        }
        ok = PQsendQueryPrepared(c->pg, names[i].c_str(), int(ps.n), values.data(), lengths.data(),
                                 formats.data(), 1);
    }
    if (ok && block) ok = simple("RELEASE SAVEPOINT jorv_batch");
    if (ok) ok = PQpipelineSync(c->pg);
    jorv_status_t status = ok ? JORV_OK : failure(s, *c, nullptr);
    // Results: a savepoint's, one per request, the release's, then the sync.
    size_t step = 0, failedAt = stmts.size();
    pgsession::PipelineResults pipeline(c->pg);
    while (ok) {
        PGresult *res = pipeline.next();
        if (res == nullptr) {
            // A session lost after an earlier failure of the batch never brings the sync: it ends here.
            if (pipeline.ended()) {
                const jorv_status_t lost = failure(s, *c, nullptr);
                if (status == JORV_OK) status = lost;
                break;
            }
            ++step;
            continue;
        }
        ExecStatusType rs = PQresultStatus(res);
        if (rs == PGRES_PIPELINE_SYNC) {
            PQclear(res);
            break;
        }
        if (rs == PGRES_FATAL_ERROR && status == JORV_OK) {
            status = failure(s, *c, res);
            size_t opening = block ? 1 : 0;
            failedAt = step < opening ? 0 : step - opening;
        } else if (rs == PGRES_PIPELINE_ABORTED && status == JORV_OK) {
            status = JORV_IO_ERROR;
        }
        PQclear(res);
        if (c->pg == nullptr) break;
    }
    if (c->pg != nullptr) PQexitPipelineMode(c->pg);
    if (c->pg == nullptr)
        return status == JORV_OK ? fail(JORV_COMMUNICATION_ERROR, "connection lost") : status;
    if (status != JORV_OK) {
        size_t g = std::min(failedAt, stmts.size() - 1);
        *position = firstOf[g];
        // The branch goes on without the batch (an implicit transaction ended at the sync by itself).
        if (block) {
            jorv_status_t ignored;
            PGresult *res =
                runSimple(s, *c, "ROLLBACK TO SAVEPOINT jorv_batch; RELEASE SAVEPOINT jorv_batch", &ignored);
            if (res != nullptr) PQclear(res);
            if (c->pg != nullptr) s.branch.doomed = false; // the savepoint undid the error
        }
        // Which record of an insert was the duplicate: one repeated in the batch, or one already there.
        if (status == JORV_DUPLICATE && !rows[g].empty() && c->pg != nullptr)
            *position += duplicateIn(s, *c, *ofdOf[g], rows[g]);
        return status;
    }
    *position = count;
    noteWrite(s, *first);
    return JORV_OK;
}
