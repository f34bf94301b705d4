// Files and descriptors: names checked by the identifier rule and passed only as values, a file's layout
// learned from the catalogue once per process, descriptors registered in kova_jorv.ofds with their owner's
// backend (rows of a dead owner are reclaimed when the server's descriptors are listed), file and index
// descriptions handed out as one block each, and another process's descriptor closed with a notification.
#include "jorv_int.h"
#include "jorv_result.h"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace jorv {
namespace {

// The index is the field's type code. The 15 entries match the f.type < 15 test in readLayout, so
// a new type code needs both changed together.
constexpr uint32_t kSizes[15] = {2, 2, 4, 4, 8, 8, 4, 8, 0, 0, 0, 0, 0, 8, 0}; // 0: the declared length

// A server name may also hold ':' and '/', which a file name may not. strchr would match the
// terminating null too, but validName passes only characters that come before it.
bool nameChar(char ch, bool server) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) return true;
    return std::strchr(server ? "_$#@.-:/" : "_$#@.-", ch) != nullptr;
}

// The Param borrows the string's bytes without copying them, so the string must outlive the run
// call that uses it; callers therefore keep their be32 results in named variables. An empty string
// still gives a non-null pointer, which libpq sends as an empty value rather than as NULL.
Param p(const std::string &s) {
    return Param{s.data(), int(s.size())};
}

// Picks the rows of one index out of a result that holds the fields of the whole file; ix -1
// stands for the file's own record. Offsets are running sums, so the rows must arrive in position
// order, as loadFile's ORDER BY delivers them.
jorv_status_t readLayout(const PGresult *res, int ix, Layout *l) {
    uint32_t offset = 0;
    for (int r = 0; r < PQntuples(res); ++r) {
        if (intAt(res, r, 0) != ix) continue;
        Field f;
        f.name = bytesAt(res, r, 1);
        f.type = uint32_t(intAt(res, r, 2));
        f.length = uint32_t(intAt(res, r, 3));
        f.attribute = bytesAt(res, r, 4);
        f.offset = offset;
        // A type with an entry in the table ignores the declared length: type 0 takes 2 bytes
        // whatever the catalogue says. Type 8, whose entry is 0, and codes of 15 and above take
        // the declared length.
        f.size = f.type < 15 && kSizes[f.type] != 0 ? kSizes[f.type] : f.length;
        if (f.type == JORV_TYPE_VARSTRING || f.type == JORV_TYPE_VARBINARY) {
            l->variable = true;
        } else {
            // Ends up as the end of the last field that is not variable. A 4-byte field followed
            // by a variable one of 20 gives fixedLength 4 and maxLength 24; a fixed field placed
            // after the variable one would count that one's full size as well.
            l->fixedLength = offset + f.size;
        }
        offset += f.size;
        l->fields.push_back(std::move(f));
    }
    l->maxLength = offset;
    if (!l->variable) l->fixedLength = offset;
    return JORV_OK;
}

// Sizes of the blocks handed out: the record, then its strings.
size_t specSize(const Layout &l) {
    // Must count exactly what putSpec writes, since nothing checks bounds while the block is
    // filled. The 2 added for each field are the terminators of its name and its attribute.
    size_t n = l.fields.size() * sizeof(jorv_fieldSpec_t);
    for (const Field &f : l.fields)
        n += f.name.size() + f.attribute.size() + 2;
    return n;
}

// Copies the string with its terminator, moves the cursor past it and returns where the copy
// starts. The caller must have sized the block for it through specSize, keysSize or an explicit
// size + 1.
char *putString(char **cursor, const std::string &s) {
    char *at = *cursor;
    std::memcpy(at, s.c_str(), s.size() + 1);
    *cursor += s.size() + 1;
    return at;
}

// Arrays (sizes multiples of 8) go at arrays, their strings at strings, after every array.
void putSpec(const Layout &l, jorv_recordSpec_t *spec, char **arrays, char **strings) {
    spec->fieldCount = uint16_t(l.fields.size());
    spec->fieldSpecArrayP = reinterpret_cast<jorv_fieldSpec_t *>(*arrays);
    *arrays += l.fields.size() * sizeof(jorv_fieldSpec_t);
    for (size_t i = 0; i < l.fields.size(); ++i) {
        jorv_fieldSpec_t &e = spec->fieldSpecArrayP[i];
        e.type = l.fields[i].type;
        e.length = l.fields[i].length;
        e.name = putString(strings, l.fields[i].name);
        e.attribute = putString(strings, l.fields[i].attribute);
    }
}

// The counterpart of putKeys: one array entry for each key field, plus its name and terminator. A
// change to what putKeys writes must be made here too.
size_t keysSize(const Index &ix) {
    size_t n = ix.keyNames.size() * sizeof(jorv_keyField_t);
    for (const std::string &k : ix.keyNames)
        n += k.size() + 1;
    return n;
}

// Advances both cursors, so a putSpec that follows continues right behind these keys in the array
// area and behind their names in the string area.
jorv_keyField_t *putKeys(const Index &ix, char **arrays, char **strings) {
    auto *keys = reinterpret_cast<jorv_keyField_t *>(*arrays);
    *arrays += ix.keyNames.size() * sizeof(jorv_keyField_t);
    for (size_t i = 0; i < ix.keyNames.size(); ++i) {
        keys[i].order = ix.keyOrders[i];
        keys[i].name = putString(strings, ix.keyNames[i]);
    }
    return keys;
}

// The distance from the first array to the first string. l is null for an index without a layout
// of its own, which then contributes only its key array.
size_t arraysSize(const Layout *l, const Index &ix) {
    return (l != nullptr ? l->fields.size() * sizeof(jorv_fieldSpec_t) : 0) +
           ix.keyNames.size() * sizeof(jorv_keyField_t);
}

constexpr size_t kAlign = alignof(std::max_align_t);
// Rounds up to the next multiple of kAlign, so that the arrays behind the leading record start on
// a properly aligned address. With kAlign 16, 20 becomes 35 / 16 * 16 = 32, and 32 stays 32.
size_t aligned(size_t n) {
    return (n + kAlign - 1) / kAlign * kAlign;
}

// Registers a new descriptor of file on the connection its consistency uses.
jorv_status_t registerOfd(State &s, const std::shared_ptr<const File> &file, bool recoverable,
                          uint32_t isolation, uint32_t access, int32_t timeout, jorv_ofd_t *out) {
    Conn &c = recoverable ? s.xaConn : s.autoConn;
    // Both sessions must be up: the descriptor's own, because its generation is recorded below,
    // and the autocommit one, because the row is inserted there even for a recoverable file. With
    // false, a session found lost is replaced at once instead of failing the call.
    if (jorv_status_t st = ensure(s, c, false)) return st;
    if (jorv_status_t st = ensure(s, s.autoConn, false)) return st;
    std::string id = be32(file->id), pid = be32(int32_t(getpid()));
    jorv_status_t st;
    // pg_backend_pid() is the autocommit session's backend. jorv_ListServerOfds treats the row as
    // live only while that backend appears in pg_stat_activity, so the insert must not move to the
    // recoverable connection.
    PGresult *res =
        run(s, s.autoConn,
            "INSERT INTO kova_jorv.ofds (id, server, file, owner_pid, backend) VALUES "
            "(nextval('kova_jorv.ofd_ids'), $1::text, $2::int4, $3::int4, pg_backend_pid()) RETURNING id",
            {p(file->server), p(id), p(pid)}, &st);
    if (res == nullptr) return st;
    Ofd o;
    o.id = jorv_ofd_t(intAt(res, 0, 0));
    PQclear(res);
    o.file = file;
    o.recoverable = recoverable;
    o.isolation = isolation;
    o.access = access;
    // Every negative timeout is stored as -1. prepareFor turns it into a lock_timeout of 0, which
    // PostgreSQL takes as no limit.
    o.timeout = timeout < 0 ? -1 : timeout;
    // Ties the descriptor to this very session. After a reconnect the connection's generation is
    // higher, and prepareFor then marks the descriptor invalid instead of running its statement on
    // the new session.
    o.generation = c.generation;
    // emplace leaves an existing entry untouched, so an old descriptor that has the same id must
    // be gone before the new one is stored.
    forgetOfd(s, o.id);
    s.ofds.emplace(o.id, o);
    *out = o.id;
    return JORV_OK;
}

} // namespace

// Accepts 1 to 31 bytes. A file name may not start with '_', '.' or '-', though it may contain
// them later: "a_b" passes and "_ab" does not. Server names have no such rule for the first
// character.
bool validName(const char *name, bool server) {
    if (name == nullptr) return false;
    size_t n = std::strlen(name);
    if (n == 0 || n > 31) return false;
    for (size_t i = 0; i < n; ++i)
        if (!nameChar(name[i], server) ||
            (i == 0 && !server && (name[i] == '_' || name[i] == '.' || name[i] == '-')))
            return false;
    return true;
}

// Strips trailing slashes so that "srv" and "srv//" find the same catalogue rows. Null and a name
// of slashes alone become empty, which validName then refuses.
std::string serverName(const char *server) {
    std::string s = server != nullptr ? server : "";
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

// The pointer leads into the File itself and is good only while that File is held, as a descriptor
// holds it through its shared pointer. A null name is answered like an unknown one.
const Index *findIndex(const File &f, const char *name) {
    if (name == nullptr) return nullptr;
    for (const Index &ix : f.indexes)
        if (ix.name == name) return &ix;
    return nullptr;
}

// The row in kova_jorv.files is read on every call, so a file that no longer exists is noticed
// even when its layout is cached. The cache is keyed by id rather than by name, so a name that has
// come to mean another id does not get the old layout.
jorv_status_t loadFile(State &s, const std::string &server, const std::string &name,
                       std::shared_ptr<const File> *out) {
    jorv_status_t st;
    PGresult *res =
        run(s, s.autoConn,
            "SELECT id, organisation, attributes, max_rrn FROM kova_jorv.files WHERE server = $1::text "
            "AND name = $2::text",
            {p(server), p(name)}, &st);
    if (res == nullptr) return st;
    if (PQntuples(res) == 0) {
        PQclear(res);
        return fail(JORV_NOT_FOUND, "no file " + server + "/" + name + " on the server");
    }
    int id = int(intAt(res, 0, 0));
    auto cached = s.files.find(id);
    if (cached != s.files.end()) {
        PQclear(res);
        *out = cached->second;
        return JORV_OK;
    }
    // Filled in privately and put into s.files only after both further queries have succeeded. A
    // failure halfway leaves no partial file for later opens, and a File that descriptors share is
    // not changed afterwards.
    auto f = std::make_shared<File>();
    f->id = id;
    f->server = server;
    f->name = name;
    f->organisation = uint32_t(intAt(res, 0, 1));
    f->attributes = uint32_t(intAt(res, 0, 2));
    f->maxRrn = intAt(res, 0, 3);
    // Made of a fixed prefix and a number, with nothing from the caller, which is why statements
    // such as the TRUNCATE in jorv_EmptyFile can join it into their text unquoted.
    f->table = "kova_jorv.f" + std::to_string(id);
    PQclear(res);
    std::string fid = be32(id);
    // One query brings the record's fields and those of all indexes; readLayout sorts them out by
    // the index column, where -1 marks the record.
    PGresult *fields =
        run(s, s.autoConn,
            "SELECT index, name, type, length, attribute FROM kova_jorv.fields WHERE file = $1::int4 "
            "ORDER BY index, position",
            {p(fid)}, &st);
    if (fields == nullptr) return st;
    readLayout(fields, -1, &f->layout);
    PGresult *ixs =
        run(s, s.autoConn,
            "SELECT i.number, i.name, i.is_unique, k.name, k.order_word FROM kova_jorv.indexes i LEFT JOIN "
            "kova_jorv.index_fields k ON k.file = i.file AND k.index = i.number WHERE i.file = $1::int4 "
            "ORDER BY i.number, k.position",
            {p(fid)}, &st);
    if (ixs == nullptr) {
        PQclear(fields);
        return st;
    }
    for (int r = 0; r < PQntuples(ixs); ++r) {
        int n = int(intAt(ixs, r, 0));
        // Rows come ordered by index number with one row for each key field, so a change of number
        // starts the next index. Numbers 0, 0, 1 give two indexes, the first with two keys.
        if (f->indexes.empty() || f->indexes.back().number != n) {
            Index ix;
            ix.number = n;
            ix.name = bytesAt(ixs, r, 1);
            ix.unique = boolAt(ixs, r, 2);
            ix.ownLayout = false;
            // An index has a layout of its own exactly when the fields result holds rows under its
            // number; otherwise ix.layout stays empty.
            for (int q = 0; q < PQntuples(fields); ++q)
                if (intAt(fields, q, 0) == n) ix.ownLayout = true;
            if (ix.ownLayout) readLayout(fields, n, &ix.layout);
            f->indexes.push_back(std::move(ix));
        }
        // The LEFT JOIN gives an index without key fields one row whose key columns are null. The
        // index itself is kept and gets no key.
        if (PQgetisnull(ixs, r, 3)) continue;
        Index &ix = f->indexes.back();
        std::string key = bytesAt(ixs, r, 3);
        ix.keyNames.push_back(key);
        ix.keyOrders.push_back(uint32_t(intAt(ixs, r, 4)));
        // A key name that is not among the record's fields stays in keyNames and keyOrders but
        // gets no segment. segments can therefore be shorter than keyNames, and the two must not
        // be walked with one subscript.
        int field = f->layout.find(key);
        if (field >= 0) ix.segments.push_back(Segment{uint32_t(field), ix.keyOrders.back()});
    }
    PQclear(fields);
    PQclear(ixs);
    s.files[id] = f;
    *out = f;
    return JORV_OK;
}

} // namespace jorv

using namespace jorv;

JORV_EXPORT jorv_status_t jorv_OpenFile(const char *serverFileName, const jorv_openOptions_t *options,
                                        int32_t lockTimeout, jorv_ofd_t *ofd) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (serverFileName == nullptr || options == nullptr || ofd == nullptr)
        return fail(JORV_BAD_REQUEST, "no file name, options or descriptor");
    std::string full = serverFileName;
    // The last slash divides the two names, because a server name may itself contain slashes:
    // "a/b/c" is file c on server a/b. Trailing slashes left on the server part are then dropped
    // by serverName.
    size_t slash = full.rfind('/');
    if (slash == std::string::npos || full.size() >= JORV_MAX_FILE_NAME_SIZE)
        return fail(JORV_BAD_REQUEST, "a file is opened as server/file");
    std::string server = serverName(full.substr(0, slash).c_str()), base = full.substr(slash + 1);
    if (!validName(server.c_str(), true) || !validName(base.c_str(), false))
        return fail(JORV_BAD_REQUEST, "a server or file name breaks the identifier rule");
    if (options->consistency != 0 && options->consistency != 1)
        return fail(JORV_BAD_REQUEST, "no such consistency");
    readNotifications(s);
    // With false, an autocommit session found lost is replaced here without an error, since this
    // open does not depend on anything the old session held.
    if (jorv_status_t st = ensure(s, s.autoConn, false)) return st;
    std::shared_ptr<const File> file;
    if (jorv_status_t st = loadFile(s, server, base, &file)) return st;
    // Consistency 0 makes the descriptor recoverable, so it works on the recoverable connection
    // and within the branch; 1 puts it on the autocommit connection.
    return registerOfd(s, file, options->consistency == 0, uint32_t(options->isolation),
                       uint32_t(options->access), lockTimeout, ofd);
}

// The new descriptor takes its file, consistency and access from the old one, and its isolation
// and lock timeout from the caller. The two unnamed arguments have no effect.
JORV_EXPORT jorv_status_t jorv_OpenFileByOfd(jorv_ofd_t ofd, int32_t lockTimeout, int32_t isolation, int32_t,
                                             int32_t, jorv_ofd_t *newOfd) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Ofd *o;
    if (jorv_status_t st = lookup(s, ofd, &o)) return st;
    if (newOfd == nullptr) return fail(JORV_BAD_REQUEST, "no descriptor");
    // A copy, because registerOfd changes s.ofds and may remove entries from it, while o points
    // into that map. The copy also keeps the shared File alive for the length of the call.
    Ofd copy = *o;
    return registerOfd(s, copy.file, copy.recoverable, uint32_t(isolation), copy.access, lockTimeout, newOfd);
}

JORV_EXPORT jorv_status_t jorv_CloseOfd(jorv_ofd_t ofd) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    readNotifications(s);
    // The map is searched directly instead of through lookup, which refuses invalid descriptors:
    // one whose session was lost must still be closable, or its entry would never go away.
    auto it = s.ofds.find(ofd);
    if (it == s.ofds.end()) return fail(JORV_OFD_INVALID, "no such descriptor");
    Ofd &o = it->second;
    // Only a branch whose BEGIN the server has answered holds the descriptor back. An invalid
    // descriptor may go at any time, as it can no longer serve that transaction.
    if (o.recoverable && s.branch.active && s.branch.begun && !o.invalid)
        return fail(JORV_OFD_ASSOCIATED_WITH_TRANSACTION, "the descriptor's transaction is open");
    jorv_status_t st = JORV_OK;
    if (!o.invalid && s.autoConn.pg != nullptr) {
        std::string id = be32(int32_t(ofd));
        // The unlocking form names u in USING because PostgreSQL does not run a SELECT in WITH
        // that nothing reads. The lock's key is the file id together with the hash of the current
        // record's primary key, so both must still be those the lock was taken with.
        std::string fid = be32(o.file->id);
        // A record still held is released with the descriptor.
        std::string text =
            o.lockedCurrent && !o.recoverable
                ? "WITH u AS (SELECT pg_advisory_unlock($2::int4, kova_jorv.lockkey($3::bytea))) "
                  "DELETE FROM kova_jorv.ofds USING u WHERE id = $1::int4"
                : "DELETE FROM kova_jorv.ofds WHERE id = $1::int4";
        // The number of values must fit the text chosen above: $2 and $3 exist only in the form
        // that unlocks, hence the same condition again.
        std::vector<Param> params = {Param{id.data(), 4}};
        if (o.lockedCurrent && !o.recoverable) {
            params.push_back(Param{fid.data(), 4});
            params.push_back(Param{o.currentPrimary.data(), int(o.currentPrimary.size())});
        }
        PGresult *res = run(s, s.autoConn, text, params, &st);
        if (res != nullptr) PQclear(res);
    }
    // The entry goes whatever the server answered, so even after an error status the descriptor is
    // gone and a second close gets JORV_OFD_INVALID.
    forgetOfd(s, ofd);
    return st == JORV_COMMUNICATION_ERROR ? JORV_OK : st; // a lost session took the row's owner with it
}

JORV_EXPORT jorv_status_t jorv_SetOfdErrorIsolation(jorv_ofd_t ofd, uint32_t) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Ofd *o;
    return lookup(s, ofd, &o);
}

// The label is written to the descriptor's row, where jorv_GetServerOfdInfo reads it for any
// process. The update runs on the autocommit connection even for a recoverable descriptor, so it
// is visible at once and does not depend on the branch's outcome.
JORV_EXPORT jorv_status_t jorv_SetOfdLabel(jorv_ofd_t ofd, const char *label) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Ofd *o;
    if (jorv_status_t st = lookup(s, ofd, &o)) return st;
    if (label == nullptr || std::strlen(label) >= JORV_MAX_LABEL_SIZE)
        return fail(JORV_BAD_REQUEST, "bad label");
    std::string id = be32(int32_t(ofd)), text = label;
    jorv_status_t st;
    PGresult *res = run(s, s.autoConn, "UPDATE kova_jorv.ofds SET label = $2::text WHERE id = $1::int4",
                        {p(id), p(text)}, &st);
    if (res != nullptr) PQclear(res);
    return st;
}

// Nothing is sent here. The next prepareFor compares the value in milliseconds with what the
// session has and sends a SET only if they differ: 5 seconds becomes 5000.
JORV_EXPORT jorv_status_t jorv_SetDefaultOperationTimeout(jorv_ofd_t ofd, int32_t seconds) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Ofd *o;
    if (jorv_status_t st = lookup(s, ofd, &o)) return st;
    o->timeout = seconds < 0 ? -1 : seconds;
    return JORV_OK;
}

JORV_EXPORT jorv_status_t jorv_InitializeCache(jorv_ofd_t ofd, uint32_t count, uint32_t, uint32_t) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Ofd *o;
    if (jorv_status_t st = lookup(s, ofd, &o)) return st;
    // Kept within 1 to 1000: 0 becomes 1 and 5000 becomes 1000.
    o->cache = count == 0 ? 1 : count > 1000 ? 1000 : count;
    o->forget();
    return JORV_OK;
}

// The answer is one block: the record, padding up to alignment, the key array, the field array,
// and then all strings. Its pointers lead into the block itself, so the caller must not copy it
// elsewhere by bytes and free the original; one jorv_Free releases everything.
JORV_EXPORT jorv_status_t jorv_GetFileInfo(jorv_ofd_t ofd, jorv_fileInfo_t **info) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Ofd *o;
    if (jorv_status_t st = lookup(s, ofd, &o)) return st;
    if (info == nullptr) return fail(JORV_BAD_REQUEST, "no answer area");
    const File &f = *o->file;
    // Indexes were loaded in order of their number, so the first is the one with the lowest
    // number, and it is reported as the primary index.
    const Index &pri = f.indexes.at(0);
    // The sum has to cover every putKeys, putSpec and putString call below. A string added to the
    // answer needs its length and terminator added here.
    size_t size = aligned(sizeof(jorv_fileInfo_t)) + specSize(f.layout) + keysSize(pri) + pri.name.size() + 1;
    auto *out = static_cast<jorv_fileInfo_t *>(std::calloc(1, size));
    if (out == nullptr) return fail(JORV_NO_SPACE, "no memory");
    char *arrays = reinterpret_cast<char *>(out) + aligned(sizeof(jorv_fileInfo_t));
    // arraysSize counts the keys and the fields together, so the strings start behind both arrays
    // and cannot be overwritten by the second.
    char *strings = arrays + arraysSize(&f.layout, pri);
    out->organisation = f.organisation;
    out->attributes = f.attributes;
    out->keyFieldCount = uint32_t(pri.keyNames.size());
    out->keyFields = putKeys(pri, &arrays, &strings);
    putSpec(f.layout, &out->recordSpec, &arrays, &strings);
    out->primaryIndexName = putString(&strings, pri.name);
    out->primaryUnique = pri.unique ? 1 : 0;
    // A negative maxRrn means no limit. maxRecordNumber is then 0, so a caller has to look at
    // unlimited before using it.
    out->unlimited = f.maxRrn < 0 ? 1 : 0;
    out->maxRecordNumber = f.maxRrn < 0 ? 0 : uint32_t(f.maxRrn);
    *info = out;
    return JORV_OK;
}

JORV_EXPORT jorv_status_t jorv_GetSecondaryIndexInfo(jorv_ofd_t ofd, const char *indexName,
                                                     jorv_indexInfo_t **info) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Ofd *o;
    if (jorv_status_t st = lookup(s, ofd, &o)) return st;
    if (info == nullptr) return fail(JORV_BAD_REQUEST, "no answer area");
    const Index *ix = findIndex(*o->file, indexName);
    if (ix == nullptr) return fail(JORV_NOT_FOUND, "no such index");
    // Field descriptions are counted only for an index with its own layout. The same condition
    // must govern the size, the start of the strings and the putSpec call, or the parts would
    // overlap.
    size_t size =
        aligned(sizeof(jorv_indexInfo_t)) + keysSize(*ix) + (ix->ownLayout ? specSize(ix->layout) : 0);
    auto *out = static_cast<jorv_indexInfo_t *>(std::calloc(1, size));
    if (out == nullptr) return fail(JORV_NO_SPACE, "no memory");
    char *arrays = reinterpret_cast<char *>(out) + aligned(sizeof(jorv_indexInfo_t));
    char *strings = arrays + arraysSize(ix->ownLayout ? &ix->layout : nullptr, *ix);
    out->unique = ix->unique ? 1 : 0;
    out->keyFieldCount = uint32_t(ix->keyNames.size());
    out->keyFields = putKeys(*ix, &arrays, &strings);
    // When this is 0, recordSpec stays all zero from calloc, with a null array.
    out->hasRecordSpec = ix->ownLayout ? 1 : 0;
    if (ix->ownLayout) putSpec(ix->layout, &out->recordSpec, &arrays, &strings);
    *info = out;
    return JORV_OK;
}

// Releases blocks made by this library's calloc calls, including the list from
// jorv_ListServerOfds. Null is allowed, as it is for free.
JORV_EXPORT void jorv_Free(void *block) {
    std::free(block);
}

// TRUNCATE is transactional in PostgreSQL: inside a branch it is undone if the branch rolls back,
// while on the autocommit connection it is final once the statement succeeds.
JORV_EXPORT jorv_status_t jorv_EmptyFile(jorv_ofd_t ofd, uint32_t) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Ofd *o;
    if (jorv_status_t st = lookup(s, ofd, &o)) return st;
    Conn *c;
    if (jorv_status_t st = prepareFor(s, *o, &c)) return st;
    std::string text = "TRUNCATE " + o->file->table;
    jorv_status_t st;
    PGresult *res = runSimple(s, *c, text.c_str(), &st);
    if (res != nullptr) PQclear(res);
    // Set only after success and only within an active branch; elsewhere no branch has work to
    // account for.
    if (st == JORV_OK && o->recoverable && s.branch.active) s.branch.wrote = true;
    return st;
}

JORV_EXPORT jorv_status_t jorv_EnlargePrimaryArea(jorv_ofd_t ofd, uint32_t) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Ofd *o;
    return lookup(s, ofd, &o); // the server grows its tables itself
}

JORV_EXPORT jorv_status_t jorv_ListServerOfds(const char *server, uint32_t *count, jorv_ofd_t **list) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string name = serverName(server);
    if (!validName(name.c_str(), true) || count == nullptr || list == nullptr)
        return fail(JORV_BAD_REQUEST, "bad server name or answer area");
    // The DELETE in WITH and the main SELECT see the same snapshot, so rows being deleted would
    // still be listed; that is why the SELECT tests the backend again. The clean-up covers the
    // rows of all servers, not just the one asked for.
    jorv_status_t st;
    // Rows whose owner's session is gone are reclaimed on the way.
    PGresult *res = run(
        s, s.autoConn,
        "WITH gone AS (DELETE FROM kova_jorv.ofds WHERE backend NOT IN (SELECT pid FROM "
        "pg_catalog.pg_stat_activity WHERE pid IS NOT NULL)) SELECT id FROM kova_jorv.ofds WHERE server = "
        "$1::text AND backend IN (SELECT pid FROM pg_catalog.pg_stat_activity WHERE pid IS NOT NULL) "
        "ORDER BY id",
        {p(name)}, &st);
    if (res == nullptr) return st;
    // The list gets one element more than there are rows, so an empty answer is still a real block
    // and null means only that memory ran out. The extra element stays 0.
    int n = PQntuples(res);
    *list = static_cast<jorv_ofd_t *>(std::calloc(size_t(n) + 1, sizeof(jorv_ofd_t)));
    if (*list == nullptr) {
        PQclear(res);
        return fail(JORV_NO_SPACE, "no memory");
    }
    for (int r = 0; r < n; ++r)
        (*list)[r] = jorv_ofd_t(intAt(res, r, 0));
    *count = uint32_t(n);
    PQclear(res);
    return JORV_OK;
}

JORV_EXPORT jorv_status_t jorv_GetServerOfdInfo(const char *server, jorv_ofd_t ofd,
                                                jorv_serverOfdInfo_t **info) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string name = serverName(server), id = be32(int32_t(ofd));
    if (!validName(name.c_str(), true) || info == nullptr) return fail(JORV_BAD_REQUEST, "bad server name");
    jorv_status_t st;
    PGresult *res =
        run(s, s.autoConn,
            "SELECT o.id, f.name, o.label, o.owner_pid FROM kova_jorv.ofds o JOIN kova_jorv.files f ON "
            "f.id = o.file WHERE o.server = $1::text AND o.id = $2::int4",
            {p(name), p(id)}, &st);
    if (res == nullptr) return st;
    if (PQntuples(res) == 0) {
        PQclear(res);
        return fail(JORV_OFD_INVALID, "no such descriptor on the server");
    }
    auto *out = static_cast<jorv_serverOfdInfo_t *>(std::calloc(1, sizeof(jorv_serverOfdInfo_t)));
    if (out == nullptr) {
        PQclear(res);
        return fail(JORV_NO_SPACE, "no memory");
    }
    out->ofd = jorv_ofd_t(intAt(res, 0, 0));
    std::string file = bytesAt(res, 0, 1), label = bytesAt(res, 0, 2);
    // At most size - 1 bytes are copied into a block that calloc zeroed, so the last byte remains
    // the terminator and a longer name is cut.
    std::strncpy(out->fileName, file.c_str(), sizeof out->fileName - 1);
    std::strncpy(out->label, label.c_str(), sizeof out->label - 1);
    out->ownerPid = int32_t(intAt(res, 0, 3));
    PQclear(res);
    *info = out;
    return JORV_OK;
}

JORV_EXPORT jorv_status_t jorv_CloseServerOfd(const char *server, jorv_ofd_t ofd) {
    State &s = state();
    {
        // The lock lives only in this inner block. jorv_CloseOfd takes the same mutex, which is
        // not recursive, so calling it with the lock held would hang.
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.ofds.find(ofd) == s.ofds.end()) {
            std::string name = serverName(server), id = be32(int32_t(ofd));
            if (!validName(name.c_str(), true)) return fail(JORV_BAD_REQUEST, "bad server name");
            // The row's removal and the notification are one statement, so the owner is told only
            // if a row was really deleted and the deletion committed. The payload is the id in
            // decimal, the form readNotifications parses.
            jorv_status_t st;
            // The owner learns of it from the notification before its next call.
            PGresult *res =
                run(s, s.autoConn,
                    "WITH d AS (DELETE FROM kova_jorv.ofds WHERE server = $1::text AND id = $2::int4 "
                    "RETURNING id) SELECT pg_catalog.pg_notify('kova_jorv_ofd', id::text) FROM d",
                    {p(name), p(id)}, &st);
            if (res == nullptr) return st;
            // The SELECT yields one row for each row deleted, so none means that no such
            // descriptor was registered for that server.
            bool found = PQntuples(res) == 1;
            PQclear(res);
            return found ? JORV_OK : fail(JORV_OFD_INVALID, "no such descriptor on the server");
        }
    }
    // Reached only for a descriptor of this process, which needs the full close: its held record
    // is unlocked, its local entry dropped, and an open transaction can refuse it.
    return jorv_CloseOfd(ofd);
}
