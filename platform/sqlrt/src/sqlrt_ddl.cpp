// The DDL translator: the Oracle statements an administration tool builds from names it was given, taken
// apart by a strict grammar and made again as PostgreSQL statements whose names are either bound values (the
// dictionary's define_table and define_index) or checked identifiers, quoted. No shape outside the grammar,
// no second statement and no trailing text reaches the server, so no name can change what is run.
#include "sqlrt_int.h"

#include <cstring>

namespace sqlrt {
namespace {

// Turns the text of a CREATE TABLE, CREATE INDEX, DROP TABLE or GRANT into a plan of server
// statements, or into a refusal with a code and message. translateDdl picks the branch from the
// leading words and passes one Parser to createTable, createIndex or grant, which read it token by
// token. The Parser keeps the refusal, so its calls can be made in a row and failed() checked once
// before a step is added. Nothing is sent from here: the caller gets the plan, or through
// SqlRt_CheckDdl only its verdict.
constexpr size_t kMaxName = 30;
constexpr int32_t kMaxLength = 32767;  // a column's declared length
constexpr int32_t kLongRecord = 32780; // a variable-format record: what a LONG column without a length holds

// End is the terminating null. Bad is one character the grammar has no use for, such as a quote, a
// semicolon or a hyphen, so quoted names and SQL comments are refused too.
enum class Tok { End, Word, Number, Punct, Bad };

// ASCII only, whatever the process's locale: a byte above 127 is never part of a name.
bool isLetter(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}
bool isDigit(char ch) {
    return ch >= '0' && ch <= '9';
}
// '$' and '#' belong to a name, so USER$ is one word. A digit, '_', '$' or '#' cannot begin one,
// since next() starts a word only at a letter.
bool isNamePart(char ch) {
    return isLetter(ch) || isDigit(ch) || ch == '_' || ch == '$' || ch == '#';
}
bool isBlank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}
char upper(char ch) {
    return ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch;
}
char lower(char ch) {
    return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch;
}

struct Token {
    Tok kind = Tok::End;
    std::string text; // a word in upper case, a number's digits, one punctuation character
};

// A scanner with one token of look-ahead: tok_ is the token not yet consumed, and the constructor
// reads the first. p_ points into the caller's text, which must outlive the parser. A null text
// reads as an empty one.
class Parser {
  public:
    explicit Parser(const char *text) : p_(text != nullptr ? text : "") { next(); }

    const Token &peek() const { return tok_; }
    bool isWord(const char *w) const { return tok_.kind == Tok::Word && tok_.text == w; }
    bool isPunct(char ch) const { return tok_.kind == Tok::Punct && tok_.text[0] == ch; }
    bool failed() const { return code_ != 0; }

    void next() {
        while (isBlank(*p_))
            ++p_;
        tok_ = Token{};
        const char ch = *p_;
        // p_ stays on the terminator, so further calls keep giving End. The return must also come
        // before the strchr below, which would find a null character in its own string's
        // terminator and take it for punctuation.
        if (ch == '\0') return;
        if (isLetter(ch)) {
            tok_.kind = Tok::Word;
            // Words are stored in upper case, which makes the keyword comparisons in isWord
            // independent of the case typed.
            while (isNamePart(*p_))
                tok_.text += upper(*p_++);
        } else if (isDigit(ch)) {
            // Digits only, with no sign or fraction: "30A" gives the number 30 and then the word
            // A.
            tok_.kind = Tok::Number;
            while (isDigit(*p_))
                tok_.text += *p_++;
        } else if (std::strchr("(),.", ch) != nullptr) {
            tok_.kind = Tok::Punct;
            tok_.text = std::string(1, *p_++);
        } else {
            tok_.kind = Tok::Bad;
            tok_.text = std::string(1, *p_++);
        }
    }

    // Sets the refusal once: the first fault found is the one reported.
    void refuse(int32_t code, const std::string &message) {
        if (code_ != 0) return;
        code_ = code;
        message_ = message;
    }
    // Consumes the word only when it matches. After an earlier refusal it may still advance, but
    // it cannot change the code reported.
    void expectWord(const char *w, int32_t code, const char *message) {
        if (tok_.kind == Tok::Bad) return refuse(-911, "invalid character");
        if (!isWord(w)) return refuse(code, message);
        next();
    }
    void expectPunct(char ch, int32_t code, const char *message) {
        if (tok_.kind == Tok::Bad) return refuse(-911, "invalid character");
        if (!isPunct(ch)) return refuse(code, message);
        next();
    }

    // An identifier in lower case, or "" after a refusal.
    std::string name(int32_t code, const char *what) {
        if (failed()) return "";
        if (tok_.kind == Tok::Bad) {
            refuse(-911, "invalid character");
            return "";
        }
        if (tok_.kind != Tok::Word) {
            refuse(code, what);
            return "";
        }
        // 30 characters pass and 31 are refused. The text is ASCII by now, so characters and bytes
        // are the same count.
        if (tok_.text.size() > kMaxName) {
            refuse(-972, "identifier is too long");
            return "";
        }
        // PostgreSQL folds unquoted names to lower case but keeps quoted ones as written, so the
        // folding has to be done here before quoted() is applied.
        std::string out;
        for (char ch : tok_.text)
            out += lower(ch);
        next();
        return out;
    }

    // "KOVA." and a name: the only schema the tool may reach.
    std::string kovaName(int32_t code, const char *what) {
        if (!isWord("KOVA")) {
            refuse(code, what);
            return "";
        }
        next();
        expectPunct('.', code, what);
        return name(code, what);
    }

    int32_t length() {
        if (failed()) return 0;
        // The limit of six digits is checked before the conversion, so std::stoi cannot throw for
        // a number out of range. Leading zeros count: 000100 is read as 100, while 0000100 is
        // refused with -910.
        if (tok_.kind != Tok::Number || tok_.text.size() > 6) {
            refuse(tok_.kind == Tok::Number ? -910 : -906, tok_.kind == Tok::Number
                                                               ? "specified length too long for its datatype"
                                                               : "missing length");
            return 0;
        }
        const int32_t n = std::stoi(tok_.text);
        // These refusals do not return at once: the number is consumed and n handed back, and the
        // caller drops it when it finds failed() true. 0 gives -1723, 32767 passes and 32768 gives
        // -910.
        if (n < 1) refuse(-1723, "zero-length columns are not allowed");
        if (n > kMaxLength) refuse(-910, "specified length too long for its datatype");
        next();
        return n;
    }

    // After an item of a parenthesised list: true when a ',' says another follows, else the ')' that ends it.
    bool more() {
        // A comma is consumed, so the caller must read another item next; in "(A, )" that read is
        // what refuses the list. When neither ',' nor ')' follows, the refusal is set and false
        // ends the caller's loop.
        if (isPunct(',')) {
            next();
            return true;
        }
        expectPunct(')', -907, "missing right parenthesis");
        return false;
    }

    // The end of the text: nothing may follow the statement.
    void end() {
        if (failed()) return;
        if (tok_.kind == Tok::Bad) return refuse(-911, "invalid character");
        if (tok_.kind != Tok::End) refuse(-933, "SQL command not properly ended");
    }

    int32_t code() const { return code_; }
    const std::string &message() const { return message_; }

  private:
    const char *p_;
    Token tok_;
    int32_t code_ = 0;
    std::string message_;
};

// Identifiers are checked before they are quoted; the quoting is the standard one all the same.
std::string quoted(const std::string &name) {
    std::string out = "\"";
    for (char ch : name) {
        if (ch == '"') out += '"';
        out += ch;
    }
    return out + "\"";
}

// A text array value ("{"a","b"}"), bound as a parameter.
std::string arrayValue(const std::vector<std::string> &items) {
    // Each item is quoted, because PostgreSQL reads an unquoted null in an array text as a missing
    // element, and a column may be called that. No items give "{}".
    std::string out = "{";
    for (size_t i = 0; i < items.size(); ++i) {
        out += i > 0 ? ",\"" : "\"";
        for (char ch : items[i]) {
            // Inside a quoted array element both the quote and the backslash need a backslash
            // before them; otherwise the element would end early or lose a character.
            if (ch == '"' || ch == '\\') out += '\\';
            out += ch;
        }
        out += '"';
    }
    return out + "}";
}

// Reads the optional clause. An empty result without a refusal means that the clause was absent,
// which the callers pass on as the flag of their fifth parameter.
std::string tablespace(Parser &ps, DdlPlan *plan) {
    if (!ps.isWord("TABLESPACE")) return "";
    ps.next();
    plan->tablespace = true;
    return ps.name(-2216, "tablespace name expected");
}

void createTable(Parser &ps, DdlPlan *plan) {
    const std::string table = ps.kovaName(-903, "invalid table name");
    ps.expectPunct('(', -906, "missing left parenthesis");
    std::vector<std::string> columns, types, lengths;
    // The sum of the CHAR and RAW lengths read so far, needed for a LONG column that states no
    // length.
    int32_t fixed = 0;
    while (!ps.failed()) {
        const std::string column = ps.name(-904, "invalid identifier");
        // The refused token has not been consumed, so there is no type to read after it.
        if (ps.failed()) break;
        for (const std::string &c : columns)
            if (c == column) ps.refuse(-957, "duplicate column name");
        std::string type;
        int32_t n = 0;
        if (ps.isWord("CHAR") || ps.isWord("RAW")) {
            // The type must be copied before next() replaces the token.
            type = ps.peek().text;
            ps.next();
            ps.expectPunct('(', -906, "missing left parenthesis");
            n = ps.length();
            ps.expectPunct(')', -907, "missing right parenthesis");
        } else if (ps.isWord("LONG")) {
            ps.next();
            type = "LONG";
            if (ps.isWord("RAW")) {
                ps.next();
                type = "LONG RAW";
            }
            if (ps.isPunct('(')) {
                ps.next();
                n = ps.length();
                ps.expectPunct(')', -907, "missing right parenthesis");
            } else {
                // The column gets what the record has left after the fixed columns before it:
                // CHAR(10), RAW(20), LONG gives 32780 - 30 = 32750. It never falls below 1,
                // however long those columns are.
                n = kLongRecord - fixed > 0 ? kLongRecord - fixed : 1;
            }
        } else {
            ps.refuse(-902, "invalid datatype");
            break;
        }
        if (type == "CHAR" || type == "RAW") fixed += n;
        if (ps.isWord("NOT")) { // every column of a file table is NOT NULL
            ps.next();
            ps.expectWord("NULL", -905, "missing keyword");
        }
        columns.push_back(column);
        types.push_back(type);
        // The three vectors grow together, one entry each for a column, because define_table
        // receives them as parallel arrays.
        lengths.push_back(std::to_string(n));
        if (!ps.more()) break;
    }
    const std::string space = tablespace(ps, plan);
    ps.end();
    if (ps.failed()) return;
    plan->steps.push_back({"SELECT kova_dict.define_table($1, $2::pg_catalog.text[], $3::pg_catalog.text[],"
                           " $4::pg_catalog.int4[], $5)",
                           {table, arrayValue(columns), arrayValue(types), arrayValue(lengths), space},
                           {false, false, false, false, space.empty()}});
}

void createIndex(Parser &ps, DdlPlan *plan, bool unique) {
    const std::string index = ps.kovaName(-953, "invalid index name");
    ps.expectWord("ON", -969, "missing ON keyword");
    const std::string table = ps.kovaName(-903, "invalid table name");
    ps.expectPunct('(', -906, "missing left parenthesis");
    std::vector<std::string> columns;
    while (!ps.failed()) {
        // After a refusal this adds an empty name, which goes no further: the failed() check below
        // returns before the step is built.
        columns.push_back(ps.name(-904, "invalid identifier"));
        if (!ps.more()) break;
    }
    const std::string space = tablespace(ps, plan);
    ps.end();
    if (ps.failed()) return;
    plan->steps.push_back(
        {"SELECT kova_dict.define_index($1, $2, $3::pg_catalog.text[], $4::pg_catalog.bool, $5)",
         {index, table, arrayValue(columns), unique ? "true" : "false", space},
         {false, false, false, false, space.empty()}});
}

// The catalogue objects an administration tool grants for reading: the dictionary's views answer for them.
constexpr const char *kCatalogue[] = {"ALL_TABLES", "ALL_INDEXES", "USER$", "OBJ$", "COL$", "IND$", "ICOL$"};

void grant(Parser &ps, DdlPlan *plan) {
    // DBA stands alone, not in a list of privileges, and its WITH ADMIN OPTION is required:
    // without it the statement is refused with -905.
    if (ps.isWord("DBA")) {
        ps.next();
        ps.expectWord("TO", -905, "missing keyword");
        const std::string grantee = ps.name(-987, "missing or invalid username");
        ps.expectWord("WITH", -905, "missing keyword");
        ps.expectWord("ADMIN", -905, "missing keyword");
        ps.expectWord("OPTION", -905, "missing keyword");
        ps.end();
        if (ps.failed()) return;
        // The role has rights on the file tables and the dictionary only: never a superuser's.
        plan->steps.push_back({"GRANT kova_dba TO " + quoted(grantee) + " WITH ADMIN OPTION", {}, {}});
        return;
    }
    std::vector<std::string> privileges;
    while (!ps.failed()) {
        const std::string p = ps.peek().text;
        // Only these four words get into the list, which is why they can later be joined into the
        // GRANT text without quoting.
        if (ps.peek().kind != Tok::Word ||
            (p != "SELECT" && p != "INSERT" && p != "UPDATE" && p != "DELETE")) {
            ps.refuse(-990, "missing or invalid privilege");
            break;
        }
        for (const std::string &q : privileges)
            if (q == p) ps.refuse(-1711, "duplicate privilege listed");
        privileges.push_back(p);
        ps.next();
        if (!ps.isPunct(',')) break;
        ps.next();
    }
    ps.expectWord("ON", -969, "missing ON keyword");
    if (ps.isWord("SYS")) {
        ps.next();
        ps.expectPunct('.', -903, "invalid table name");
        const std::string object = ps.peek().text;
        bool known = false;
        if (ps.peek().kind == Tok::Word)
            for (const char *c : kCatalogue)
                known |= object == c;
        // Checked before the privileges, so an unknown object answers -942 even when the privilege
        // is wrong as well.
        if (!ps.failed() && !known) ps.refuse(-942, "table or view does not exist");
        // The size is tested first because the list is empty when the first privilege was refused,
        // and privileges[0] would then read past its end.
        if (privileges.size() != 1 || privileges[0] != "SELECT") ps.refuse(-1031, "insufficient privileges");
        ps.next();
        ps.expectWord("TO", -905, "missing keyword");
        const std::string grantee = ps.name(-987, "missing or invalid username");
        ps.end();
        if (ps.failed()) return;
        // The object named only has to be a known one; it does not appear in the steps. The
        // grantee gets the whole dictionary schema for reading, and needs USAGE on it before a
        // SELECT right there has any effect. ALL TABLES takes in the schema's views.
        plan->steps.push_back({"GRANT USAGE ON SCHEMA kova_dict TO " + quoted(grantee), {}, {}});
        plan->steps.push_back(
            {"GRANT SELECT ON ALL TABLES IN SCHEMA kova_dict TO " + quoted(grantee), {}, {}});
        return;
    }
    const std::string table = ps.kovaName(-903, "invalid table name");
    ps.expectWord("TO", -905, "missing keyword");
    const std::string grantee = ps.name(-987, "missing or invalid username");
    ps.end();
    if (ps.failed()) return;
    std::string list;
    for (const std::string &p : privileges)
        list += (list.empty() ? "" : ", ") + p;
    plan->steps.push_back({"GRANT USAGE ON SCHEMA kova TO " + quoted(grantee), {}, {}});
    // GRANT takes no bound parameters, so the names go into the text through quoted(). SELECT and
    // INSERT on KOVA.ORDERS to BOB becomes: GRANT SELECT, INSERT ON kova."orders" TO "bob".
    plan->steps.push_back({"GRANT " + list + " ON kova." + quoted(table) + " TO " + quoted(grantee), {}, {}});
}

} // namespace

// The plan holds either steps to run in their order or a refusal, never both.
DdlPlan translateDdl(const char *text) {
    DdlPlan plan;
    Parser ps(text);
    if (ps.isWord("CREATE")) {
        ps.next();
        bool unique = false;
        if (ps.isWord("UNIQUE")) {
            unique = true;
            ps.next();
        }
        // UNIQUE goes with INDEX only: CREATE UNIQUE TABLE reaches the refusal below.
        if (!unique && ps.isWord("TABLE")) {
            ps.next();
            createTable(ps, &plan);
        } else if (ps.isWord("INDEX")) {
            ps.next();
            createIndex(ps, &plan, unique);
        } else {
            ps.refuse(-901, "invalid CREATE command");
        }
    } else if (ps.isWord("DROP")) {
        ps.next();
        ps.expectWord("TABLE", -950, "invalid DROP option");
        const std::string table = ps.kovaName(-903, "invalid table name");
        // Nothing may follow the table's name, so DROP TABLE KOVA.T CASCADE is refused with -933.
        ps.end();
        if (!ps.failed()) plan.steps.push_back({"DROP TABLE kova." + quoted(table), {}, {}});
    } else if (ps.isWord("GRANT")) {
        ps.next();
        grant(ps, &plan);
    } else {
        ps.refuse(ps.peek().kind == Tok::Bad ? -911 : -900,
                  ps.peek().kind == Tok::Bad ? "invalid character" : "invalid SQL statement");
    }
    if (ps.failed()) {
        // The refusal goes out with an empty list of steps, so a caller that runs the list runs
        // nothing.
        plan.steps.clear();
        plan.code = ps.code();
        plan.message = ps.message();
    }
    return plan;
}

} // namespace sqlrt

// Checks a text without running it. The code is returned whether or not there is a ca to fill, 0
// meaning accepted, and each refusal carries the same SQLSTATE, 42601, whatever its code.
SQLRT_EXPORT int32_t SqlRt_CheckDdl(const char *text, SqlRt_Sqlca *ca) {
    const sqlrt::DdlPlan plan = sqlrt::translateDdl(text);
    if (ca != nullptr) {
        if (plan.code == 0)
            sqlrt::setOk(ca);
        else
            sqlrt::setCode(ca, plan.code, "42601", plan.message.c_str());
    }
    return plan.code;
}
