// The connection of liboraadmin, its commit and end, and the reporters of the database's error text. The
// user id and password reach the SQL runtime as bound values of its connect, which hands them to libpq as
// keyword values: no connection text is made of them, and neither is traced nor logged.
#include "adm/db/src/admdb_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>

char table_stmt[ADMDB_STMT_SIZE] = {};
char index_stmt[ADMDB_STMT_SIZE] = {};
char access_stmt[ADMDB_STMT_SIZE] = {};
char commit_stmt[7] = "commit";
int32_t Count = 0;
char Grantee[36] = {};

namespace admdb {
namespace {

constexpr size_t kUserTo = 30, kUserDB = 35; // the connect's host variables

// The variable's value, or null when it is not set (an empty value counts as not set).
const char *variable(const char *name) {
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

// The text of the last statement without trailing white space (its first character stays).
std::string errorText() {
    const SqlRt_Sqlca &ca = sqlca();
    std::string text(ca.Message, strnlen(ca.Message, ca.MessageLength < 255 ? ca.MessageLength : 255));
    while (text.size() > 1 && std::strchr(" \t\r\n", text.back()) != nullptr)
        text.pop_back();
    return text;
}

// The server's notices to the tool's session (its warnings, its word that it ends the session), shown as
// the tool's other messages are; told under the SQL runtime's mutex, so nothing here calls it.
void showNotice(const char *severity, const char *sqlState, const char *text) {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV102054W, 216,
              (std::string(severity) + " " + sqlState + ": " + std::string(text).substr(0, 1000)).c_str());
}

int32_t connect(const char *user, const char *password) {
    SqlRt_TellNotices(showNotice);
    SqlRt_HostVar in[2] = {
        {const_cast<char *>(user), uint32_t(std::strlen(user) + 1), SQLRT_TYPE_STRING, nullptr},
        {const_cast<char *>(password), uint32_t(std::strlen(password) + 1), SQLRT_TYPE_STRING, nullptr}};
    SqlRt_Statement s{};
    s.Kind = SQLRT_CONNECT;
    s.InCount = 2;
    s.In = in;
    s.Sqlca = &sqlca();
    uint32_t context = kComponent;
    const SqlRt_Source source{"admdb_conn"};
    sqlcxt(nullptr, &context, &s, &source);
    return sqlca().SqlCode;
}

} // namespace

SqlRt_Sqlca &sqlca() {
    static SqlRt_Sqlca ca{};
    return ca;
}

int32_t run(uint32_t kind, const char *text) {
    // Every statement text is traced (its first 2,000 characters, within a record's limit): none holds a
    // password.
    INFTR_ENTRY(kComponent, "(%u, %.2000s)", kind, orEmpty(text));
    SqlRt_Statement s{};
    s.Kind = kind;
    s.Text = text;
    s.Sqlca = &sqlca();
    uint32_t context = kComponent;
    const SqlRt_Source source{"admdb"};
    sqlcxt(nullptr, &context, &s, &source);
    const int32_t code = sqlca().SqlCode;
    INFTR_EXIT_VALUE(code, 0);
    return code;
}

bool textBegins(const char *prefix) {
    return std::strncmp(sqlca().Message, prefix, std::strlen(prefix)) == 0;
}

void formatOraErrMsg() {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV102054W, 213, errorText().c_str());
}

void formatOraMessage(const char *destination) {
    AdmDB_WriteMessage(destination, kova::msg::QMV102054W, 27, errorText().c_str());
}

} // namespace admdb

using namespace admdb;

KOVA_EXPORT uint32_t AdmDB_ConnectTo(const char *server, const char *user, const char *password) {
    INFTR_ENTRY(kComponent, "(%.256s, %.256s)", orEmpty(server), orEmpty(user));
    const char *sid = variable("ORACLE_SID");
    if (sid == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV102044E, 211, "ORACLE_SID");
        INFTR_RETURN_RC(1);
    }
    if (variable("ORACLE_HOME") == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV102044E, 212, "ORACLE_HOME");
        INFTR_RETURN_RC(1);
    }
    user = orEmpty(user);
    password = orEmpty(password);
    // Longer than the connect takes: refused before anything is sent.
    if (std::strlen(user) > kUserTo || std::strlen(password) > kUserTo) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV102025E, 202, shown(sid).c_str(), -1017);
        INFTR_RETURN_RC(ADMDB_CONNECT_FAILED);
    }
    if (connect(user, password) != 0) {
        formatOraErrMsg();
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV102025E, 202, shown(sid).c_str(), sqlca().SqlCode);
        INFTR_RETURN_RC(ADMDB_CONNECT_FAILED);
    }
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT uint32_t AdmDB_ConnectDB(const char *label, const char *database, const char *user,
                                     const char *password, const char *destination) {
    INFTR_ENTRY(kComponent, "(%.256s, %.256s, %.256s, %.256s)", orEmpty(label), orEmpty(database),
                orEmpty(user), orEmpty(destination));
    if (variable("ORACLE_SID") == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV102044E, 32, "ORACLE_SID");
        INFTR_RETURN_RC(1);
    }
    if (database == nullptr || user == nullptr || password == nullptr || std::strlen(user) > kUserDB ||
        std::strlen(password) > kUserDB) {
        AdmDB_WriteMessage(destination, kova::msg::QMV102025E, 26, shown(orEmpty(database)).c_str(), -1017);
        INFTR_RETURN_RC(1);
    }
    if (connect(user, password) != 0) {
        formatOraMessage(destination);
        AdmDB_WriteMessage(destination, kova::msg::QMV102025E, 26, shown(database).c_str(), sqlca().SqlCode);
        INFTR_RETURN_RC(1);
    }
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT uint32_t AdmDB_Commit(int32_t unused) {
    INFTR_ENTRY(kComponent, "(%d)", unused);
    INFTR_RETURN_RC(run(SQLRT_COMMIT) == 0 ? 0 : 1);
}

KOVA_EXPORT uint32_t AdmDB_DisconnectDB(int32_t unused) {
    INFTR_ENTRY(kComponent, "(%d)", unused);
    INFTR_RETURN_RC(run(SQLRT_RELEASE) == 0 ? 0 : 1);
}
