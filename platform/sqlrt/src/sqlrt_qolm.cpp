// The Qolm face: one request at a time (sqlastrt to sqlastop) of a package, whose sections become statement
// blocks of the core (sqlcxt) in the package's own context. Static sections hold the layer's texts; a
// dynamic section is the statement the caller prepared under its number. Host variables and descriptor
// entries are converted to the core's, so values are always bound parameters.
#include "platform/sqlrt/qolmrt.h"
#include "sqlrt_int.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The packages and their contexts in the core.
struct Package {
    const char *name;
    uint32_t context;
};
constexpr Package kPackages[] = {
    {"KOVA82MI", 8201}, {"KOVA82OP", 8202}, {"KOVA82SD", 8203}, {"KOVA82EX", 8204}};

// Static sections: the catalogue of the Qolm kind and the code-set query.
struct Section {
    uint32_t context;
    uint16_t number;
    const char *text;
};
constexpr Section kStatic[] = {
    {8201, 1,
     "SELECT colnames, uniquerule, colcount FROM kova_dict.sysindexes WHERE name = :i AND tbname = :t"},
    {8201, 2, "SELECT colcount FROM kova_dict.systables WHERE name = :t"},
    {8201, 3,
     "SELECT name, coltype, nulls, codepage, scale, length, longlength, colno FROM kova_dict.syscolumns"
     " WHERE tbname = :t ORDER BY colno"},
    {8203, 2, "SELECT '\\xff'::bytea, '\\x00'::bytea"},
};

const Section *staticSection(uint32_t context, uint16_t number) {
    for (const Section &s : kStatic)
        if (s.context == context && s.number == number) return &s;
    return nullptr;
}

constexpr int kAreas = 8;

// The request under way: the face serves the task thread of a process, one request at a time, as the
// backend's process-wide work areas do.
struct Request {
    uint32_t context = 0;
    SqlRt_QolmSqlca *ca = nullptr;
    std::string text;
    std::vector<SqlRt_QolmHostVar> lists[kAreas];
    SqlRt_Sqlda *areas[kAreas] = {};
    uint32_t cursorMode = SQLRT_CURSOR_BUFFERED, rows = 0;
    uint32_t used = 0;    // bit n: list or area n was set since the last reset
    bool started = false; // between sqlastrt and sqlastop
};
// Never destroyed, as the areas below: a task thread may still be in a request while exit runs destructors.
Request &request = *new Request;

// Ends the request: its lists and text keep their rooms for the next one, so a request of a size met
// before allocates nothing.
void resetRequest() {
    request.context = 0;
    request.ca = nullptr;
    request.text.clear();
    for (int n = 0; n < kAreas && request.used != 0; ++n)
        if ((request.used & (1u << n)) != 0) {
            request.lists[n].clear();
            request.areas[n] = nullptr;
        }
    request.used = 0;
    request.cursorMode = SQLRT_CURSOR_BUFFERED;
    request.rows = 0;
}

// The core's variables of one call, with the rooms their converted values need.
struct Converted {
    std::vector<SqlRt_HostVar> vars;
    std::vector<std::vector<char>> rooms; // per variable: a varying value's length word and bytes
    size_t roomsUsed = 0;
    std::vector<size_t> roomOf;
    // Empty for the next call; the rooms stay allocated.
    void clear() {
        vars.clear();
        roomOf.clear();
        roomsUsed = 0;
    }
};

// Copies, not formatting: every call sets the area at least once, most calls only to success.
void setQolm(SqlRt_QolmSqlca *ca, int32_t code, const char *state, const char *message) {
    ca->SqlCode = code;
    const size_t s = strnlen(state, sizeof ca->SqlState - 1);
    std::memcpy(ca->SqlState, state, s);
    ca->SqlState[s] = '\0';
    const size_t n = strnlen(message, sizeof ca->Message - 1);
    std::memcpy(ca->Message, message, n);
    ca->Message[n] = '\0';
    ca->MessageLength = uint16_t(n);
}

void setOk(SqlRt_QolmSqlca *ca) {
    ca->SqlCode = 0;
    std::memcpy(ca->SqlState, "00000", 6);
    ca->Message[0] = '\0';
    ca->MessageLength = 0;
}

// The core's answer in the Qolm area: its code mapped, its message without the core's prefix.
void fromCore(SqlRt_QolmSqlca *ca, const SqlRt_Sqlca &core) {
    ca->SqlErrd[2] = int32_t(core.RowsProcessed);
    if (core.SqlCode == 0) return setOk(ca);
    std::string m(core.Message, core.MessageLength);
    if (m.compare(0, 4, "ORA-") == 0 && m.find(": ") != std::string::npos) m.erase(0, m.find(": ") + 2);
    if (const size_t tail = m.rfind(" (SQLSTATE "); tail != std::string::npos) m.erase(tail);
    setQolm(ca, SqlRt_QolmCodeOf(&core), core.SqlState, m.c_str());
}

// One Qolm variable as the core's: its value read from (input) or written to (output) the caller's data.
bool convert(const SqlRt_QolmHostVar &q, bool input, Converted *out) {
    SqlRt_HostVar v{q.Data, q.Length, SQLRT_TYPE_RAW, q.Indicator};
    size_t room = SIZE_MAX;
    if (q.Data == nullptr && input) return false;
    // An output entry without data receives nothing (a column after a short buffer's end).
    if (q.Data == nullptr) {
        v.Length = 0;
        out->vars.push_back(v);
        out->roomOf.push_back(room);
        return true;
    }
    switch (q.Type & ~1u) {
    case QOLM_TYPE_CHAR:
        v.Type = input ? SQLRT_TYPE_RAW : SQLRT_TYPE_CHAR;
        break;
    case QOLM_TYPE_CSTRING:
        v.Type = SQLRT_TYPE_STRING;
        break;
    case QOLM_TYPE_INTEGER:
    case QOLM_TYPE_SMALLINT:
        // A number is read or written whole: its variable must hold it.
        v.Type = SQLRT_TYPE_INTEGER;
        v.Length = (q.Type & ~1u) == QOLM_TYPE_INTEGER ? 4 : 2;
        if (q.Length < v.Length) return false;
        break;
    case QOLM_TYPE_VARCHAR:
    case QOLM_TYPE_LONGVAR: {
        uint16_t n = 0;
        if (input) {
            // The length word is bounded by the variable's declared room.
            std::memcpy(&n, q.Data, 2);
            v.Address = static_cast<char *>(q.Data) + 2;
            v.Length = n < q.Length ? n : q.Length;
        } else {
            // The core writes a 4-byte length and the bytes; the caller's area takes a 2-byte one.
            room = out->roomsUsed++;
            if (out->rooms.size() < out->roomsUsed) out->rooms.emplace_back();
            out->rooms[room].resize(size_t(q.Length) + 4);
            v.Address = out->rooms[room].data();
            v.Length = uint32_t(out->rooms[room].size());
            v.Type = SQLRT_TYPE_LONGVARRAW;
        }
        break;
    }
    default:
        return false;
    }
    out->vars.push_back(v);
    out->roomOf.push_back(room);
    return true;
}

// The variables of one area of the request, read where the caller keeps them: its host-variable list, else
// the entries of its descriptor.
struct Variables {
    const std::vector<SqlRt_QolmHostVar> *list = nullptr;
    const SqlRt_Sqlda *descriptor = nullptr;
    size_t size() const {
        return list != nullptr ? list->size() : descriptor != nullptr ? descriptor->UsedCount : 0;
    }
    SqlRt_QolmHostVar operator[](size_t i) const {
        if (list != nullptr) return (*list)[i];
        const SqlRt_SqlVar &e = descriptor->Entries[i];
        return {e.Data, e.Indicator, e.Type, e.Length};
    }
};

Variables variables(uint16_t number) {
    Variables vs;
    if (number == 0 || number >= kAreas) return vs;
    if (!request.lists[number].empty())
        vs.list = &request.lists[number];
    else
        vs.descriptor = request.areas[number];
    return vs;
}

// After a fetch: the varying values from their rooms into the callers' areas.
void settle(const Variables &qs, const Converted &c) {
    for (size_t i = 0; i < qs.size() && i < c.roomOf.size(); ++i) {
        if (c.roomOf[i] == SIZE_MAX) continue;
        const SqlRt_QolmHostVar q = qs[i];
        const std::vector<char> &r = c.rooms[c.roomOf[i]];
        uint32_t n = 0;
        std::memcpy(&n, r.data(), 4);
        const uint16_t k = uint16_t(n < q.Length ? n : q.Length);
        std::memcpy(q.Data, &k, 2);
        std::memcpy(static_cast<char *>(q.Data) + 2, r.data() + 4, k);
    }
}

// What one call converts, kept from call to call for its rooms (the face serves one request at a time).
struct CallAreas {
    Converted inVars, outVars;
};
CallAreas &callAreas = *new CallAreas;

// A dynamic text as the core takes it: each "?" a variable of its own, the row-count hint dropped (the
// server has no such clause), and a positioned statement's cursor "Cnn" named as the core names the cursor
// of section nn + 1 of the context.
std::string dynamicText(const std::string &text, uint32_t context) {
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (quote != 0) {
            out += ch;
            if (ch == quote) quote = 0;
        } else if (ch == '\'' || ch == '"') {
            quote = ch;
            out += ch;
        } else if (ch == '?') {
            out += ":p";
        } else {
            out += ch;
        }
    }
    std::string upper;
    for (char ch : out)
        upper += char(std::toupper(static_cast<unsigned char>(ch)));
    for (size_t at = upper.find(" OPTIMIZE FOR "); at != std::string::npos;
         at = upper.find(" OPTIMIZE FOR ")) {
        size_t end = at + 14;
        while (end < upper.size() && std::isdigit(static_cast<unsigned char>(upper[end])))
            ++end;
        if (upper.compare(end, 5, " ROWS") != 0 && upper.compare(end, 4, " ROW") != 0) break;
        end += upper.compare(end, 5, " ROWS") == 0 ? 5 : 4;
        out.erase(at, end - at);
        upper.erase(at, end - at);
    }
    static const std::string kCurrentOf = " WHERE CURRENT OF C";
    if (const size_t at = upper.rfind(kCurrentOf); at != std::string::npos) {
        const size_t digits = at + kCurrentOf.size();
        size_t end = digits;
        while (end < upper.size() && end < digits + 2 && std::isdigit(static_cast<unsigned char>(upper[end])))
            ++end;
        if (end == digits + 2 && upper.find_first_not_of(' ', end) == std::string::npos) {
            const uint32_t section = uint32_t(std::stoul(upper.substr(digits, 2))) + 1;
            out.replace(digits - 1, std::string::npos, sqlrt::nameOf("c", context, section));
        }
    }
    return out;
}

void runCore(SqlRt_Statement &s) {
    // The core sets the code, state and message of every answer: only what it reads is set here.
    SqlRt_Sqlca core;
    core.SqlCode = 0;
    core.RowsProcessed = 0;
    core.MessageLength = 0;
    core.Message[0] = '\0';
    std::memcpy(core.SqlState, "00000", 6);
    s.Sqlca = &core;
    SqlRt_Source source{"qolm"};
    uint32_t context = request.context;
    sqlcxt(nullptr, &context, &s, &source);
    fromCore(request.ca, core);
}

// The connect: the process's connection serves when the name (at most 8 characters) is its database's. A
// process that no transaction manager opened gets one through its instance.
void connectTo(uint16_t in) {
    const Variables vs = variables(in);
    const SqlRt_QolmHostVar first = vs.size() > 0 ? vs[0] : SqlRt_QolmHostVar{};
    if (first.Data == nullptr) return setQolm(request.ca, QOLM_BAD_VARIABLE, "07002", "no database name");
    const char *name = static_cast<const char *>(first.Data);
    const size_t n = strnlen(name, first.Length);
    sqlrt::openInstance();
    const std::string database = sqlrt::databaseName();
    if (database.empty())
        return setQolm(request.ca, QOLM_NOT_CONNECTED, "08003", "the process has no database connection");
    if (n == 0 || n > 8 || n == first.Length || database.size() != n ||
        strncasecmp(database.c_str(), name, n) != 0)
        return setQolm(request.ca, QOLM_NO_DATABASE, "08004", "the database is not the process's");
    setOk(request.ca);
}

void describe(uint16_t section, uint16_t out) {
    SqlRt_Sqlda *d = out > 0 && out < kAreas ? request.areas[out] : nullptr;
    if (d == nullptr) return setQolm(request.ca, QOLM_BAD_VARIABLE, "07002", "no descriptor");
    std::vector<sqlrt::Described> cols;
    SqlRt_Sqlca core{};
    if (!sqlrt::describeColumns(request.context, section, &cols, &core)) return fromCore(request.ca, core);
    d->UsedCount = uint16_t(cols.size());
    const bool doubled = d->Eyecatcher[6] == '2';
    for (size_t f = 0; f < cols.size() && f < d->EntryCount; ++f) {
        const sqlrt::Described &c = cols[f];
        SqlRt_SqlVar &e = d->Entries[f];
        const std::string &t = c.type;
        uint16_t type = t == "CHAR" || t == "GRAPHIC"       ? QOLM_TYPE_CHAR
                        : t == "VARCHAR"                    ? QOLM_TYPE_VARCHAR
                        : t == "LONGVAR" || t == "LONGVARG" ? QOLM_TYPE_LONGVAR
                        : t == "BLOB"                       ? QOLM_TYPE_BLOB
                        : c.oid == 23                       ? QOLM_TYPE_INTEGER
                        : c.oid == 21                       ? QOLM_TYPE_SMALLINT
                                                            : QOLM_TYPE_VARCHAR;
        e.Type = uint16_t(type + (c.nullable ? 1 : 0));
        e.Length = uint16_t(type == QOLM_TYPE_BLOB       ? 0
                            : type == QOLM_TYPE_INTEGER  ? 4
                            : type == QOLM_TYPE_SMALLINT ? 2
                                                         : c.length);
        const size_t k = c.name.size() < sizeof e.Name - 1 ? c.name.size() : sizeof e.Name - 1;
        std::memcpy(e.Name, c.name.data(), k);
        e.Name[k] = '\0';
        e.NameLength = uint16_t(k);
        // A doubled descriptor's secondary entries follow the described ones.
        if (doubled && type == QOLM_TYPE_BLOB && f + cols.size() < d->EntryCount)
            reinterpret_cast<SqlRt_SqlVarExt &>(d->Entries[f + cols.size()]).LongLength = c.length;
    }
    setOk(request.ca);
}

} // namespace

SQLRT_EXPORT int32_t SqlRt_QolmCodeOf(const SqlRt_Sqlca *core) {
    struct Map {
        const char *state;
        int32_t code;
    };
    static constexpr Map kStates[] = {{"23505", -803}, {"40P01", -911}, {"40001", -911}, {"25P02", -911},
                                      {"55P03", -913}, {"57014", -952}, {"53100", -968}, {"42P01", -204},
                                      {"42703", -206}, {"42601", -104}, {"34000", -501}, {"26000", -514},
                                      {"22002", -305}, {"08", -30081}};
    if (core->SqlCode == 0) return 0;
    if (core->SqlCode == 1403) return QOLM_NOT_FOUND;
    if (core->SqlCode == -1) return -803;     // an insert that met its key: ON CONFLICT's 0 rows
    if (core->SqlCode == -25402) return -911; // the branch is doomed: nothing was sent
    if (core->SqlCode == -3113 || core->SqlCode == -3114) return -30081;
    if (core->SqlCode == -1003) return -514; // no statement prepared under the number
    for (const Map &m : kStates)
        if (std::strncmp(core->SqlState, m.state, std::strlen(m.state)) == 0) return m.code;
    return -901;
}

SQLRT_EXPORT void sqlastrt(const SqlRt_QolmPackage *package, const void *, SqlRt_QolmSqlca *ca) {
    // A request that was not stopped ends here; one that was is already reset.
    if (request.started) resetRequest();
    request.started = true;
    request.ca = ca;
    if (ca == nullptr) return;
    setOk(ca);
    std::memset(ca->SqlErrd, 0, sizeof ca->SqlErrd);
    // The names are eight characters and the qualifier four, each with its terminator: whole compares.
    static_assert(sizeof package->Name == 9 && sizeof package->Qualifier >= 5);
    if (package != nullptr && std::memcmp(package->Qualifier, "KOVA", 5) == 0)
        for (const Package &p : kPackages)
            if (std::memcmp(package->Name, p.name, sizeof package->Name) == 0) request.context = p.context;
    if (request.context == 0) setQolm(ca, QOLM_NO_PACKAGE, "51002", "the package is not known");
}

SQLRT_EXPORT void sqlastls(uint16_t, const char *text, void *) {
    request.text.assign(text != nullptr ? text : "");
}

SQLRT_EXPORT void sqlausda(uint16_t number, SqlRt_Sqlda *descriptor, void *) {
    if (number == 0 || number >= kAreas) return;
    request.areas[number] = descriptor;
    request.used |= 1u << number;
}

SQLRT_EXPORT void sqlaaloc(uint16_t number, uint16_t count, uint16_t, void *) {
    if (number == 0 || number >= kAreas) return;
    request.lists[number].assign(count, SqlRt_QolmHostVar{});
    request.used |= 1u << number;
}

SQLRT_EXPORT void sqlasetdata(uint16_t number, uint16_t first, uint16_t count, const SqlRt_QolmHostVar *list,
                              void *, void *) {
    if (number == 0 || number >= kAreas || list == nullptr) return;
    std::vector<SqlRt_QolmHostVar> &l = request.lists[number];
    for (uint16_t i = 0; i < count && size_t(first) + i < l.size(); ++i)
        l[size_t(first) + i] = list[i];
}

SQLRT_EXPORT void sqlacall(uint16_t call, uint16_t section, uint16_t in, uint16_t out, void *) {
    SqlRt_QolmSqlca *ca = request.ca;
    if (ca == nullptr || ca->SqlCode == QOLM_NO_PACKAGE) return;
    setOk(ca);
    if (call == QOLM_CALL_SERVICE)
        return section == QOLM_SERVICE_CONNECT ? connectTo(in)
                                               : setQolm(ca, QOLM_NO_PACKAGE, "51002", "no such service");
    if (call == QOLM_CALL_DESCRIBE) return describe(section, out);
    const Section *fixed = staticSection(request.context, section);
    SqlRt_Statement s{};
    s.Number = section;
    std::string text;
    const Variables ins = variables(in), outs = variables(out);
    Converted &inVars = callAreas.inVars, &outVars = callAreas.outVars;
    inVars.clear();
    outVars.clear();
    for (size_t i = 0; i < ins.size(); ++i)
        if (!convert(ins[i], true, &inVars)) return setQolm(ca, QOLM_BAD_VARIABLE, "07006", "input variable");
    for (size_t i = 0; i < outs.size(); ++i)
        if (!convert(outs[i], false, &outVars))
            return setQolm(ca, QOLM_BAD_VARIABLE, "07006", "output variable");
    s.InCount = uint32_t(inVars.vars.size());
    s.In = inVars.vars.data();
    s.OutCount = uint32_t(outVars.vars.size());
    s.Out = outVars.vars.data();
    switch (call) {
    case QOLM_CALL_PREPARE:
        if (fixed != nullptr) return setQolm(ca, QOLM_NO_PACKAGE, "51002", "the section is static");
        text = dynamicText(request.text, request.context);
        s.Kind = SQLRT_PREPARE;
        s.Text = text.c_str();
        break;
    case QOLM_CALL_EXECUTE:
        s.Kind = fixed != nullptr ? SQLRT_SELECT_INTO : SQLRT_EXECUTE;
        s.Text = fixed != nullptr ? fixed->text : nullptr;
        break;
    case QOLM_CALL_OPEN:
        s.Kind = SQLRT_OPEN;
        s.Statement = section;
        s.Text = fixed != nullptr ? fixed->text : nullptr;
        s.CursorMode = fixed != nullptr ? uint32_t(SQLRT_CURSOR_BUFFERED) : request.cursorMode;
        s.Prefetch = request.rows;
        break;
    case QOLM_CALL_FETCH:
        s.Kind = SQLRT_FETCH;
        break;
    case QOLM_CALL_CLOSE:
        s.Kind = SQLRT_CLOSE;
        break;
    default:
        return setQolm(ca, QOLM_NO_PACKAGE, "51002", "no such call");
    }
    runCore(s);
    if (ca->SqlCode == 0 && (call == QOLM_CALL_FETCH || call == QOLM_CALL_EXECUTE)) settle(outs, outVars);
}

SQLRT_EXPORT int32_t SqlRt_QolmEnd(uint32_t commit, SqlRt_QolmSqlca *ca) {
    using namespace sqlrt;
    SqlRt_Sqlca core{};
    {
        Connection &c = connection();
        std::lock_guard<ombrix::WordMutex> lock(c.mutex);
        settleAsync(c);
        if (!c.instance || c.branch) return 0;
        if (c.pg != nullptr && commit != 0 && c.inTransaction) {
            sqlrt::commitAnswered(c, &core);
        } else if (c.pg != nullptr) {
            SqlRt_Statement s{};
            s.Kind = commit != 0 ? SQLRT_COMMIT : SQLRT_ROLLBACK;
            s.Sqlca = &core;
            adminStatement(c, &s);
        }
    }
    // What a cursor apart kept open ends with the unit of work, as at a branch's end.
    endApart();
    fromCore(ca, core);
    return ca->SqlCode;
}

SQLRT_EXPORT void SqlRt_QolmCursor(uint32_t mode, uint32_t rows) {
    request.cursorMode =
        mode == SQLRT_CURSOR_SERVER ? uint32_t(SQLRT_CURSOR_SERVER) : uint32_t(SQLRT_CURSOR_BUFFERED);
    request.rows = rows;
}

SQLRT_EXPORT void sqlastop(void *) {
    resetRequest();
    request.started = false;
}

SQLRT_EXPORT int32_t sqlaintp_api(char *buffer, int16_t size, int16_t, const char *,
                                  const SqlRt_QolmSqlca *ca) {
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    if (ca == nullptr || ca->SqlCode == 0) return 0;
    const int n = std::snprintf(buffer, size_t(size), "SQL%d: %.*s (SQLSTATE %.5s)\n", int(ca->SqlCode),
                                int(ca->MessageLength), ca->Message, ca->SqlState);
    return n < 0 ? 0 : n >= size ? size - 1 : n;
}
