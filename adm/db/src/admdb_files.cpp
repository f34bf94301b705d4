// File tables, their indexes, their removal and the grants of the region's users. The statements are built
// as an Oracle tool builds them; the SQL runtime's DDL translator then takes each apart and refuses any that
// a name made into something else (a second statement, trailing text, a name that is no identifier).
#include "adm/db/src/admdb_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

using namespace admdb;

namespace {

// ", " or " )" after a column's "NAME TYPE(LENGTH)".
std::string columnText(const AdmDB_ColumnDef &c, bool last) {
    // A 32-bit value prints as at most 11 characters (-2147483648), so 16 bytes hold it with its
    // terminator.
    char length[16];
    std::snprintf(length, sizeof length, "%d", c.Length);
    // The last column also closes the list: KEYCOL RAW 8 and DATA RAW 200 become "KEYCOL RAW(8), "
    // and "DATA RAW(200) )".
    return std::string(orEmpty(c.ColumnName)) + " " + orEmpty(c.ColumnType) + "(" + length +
           (last ? ") )" : "), ");
}

// A null name ends the list just as an empty one does; c itself must not be null.
bool endOfList(const AdmDB_ColumnDef *c) {
    return c->ColumnName == nullptr || *c->ColumnName == '\0';
}

// The statement of AdmDB_CreateFile, in storage asked for once for its whole length.
bool createText(const std::string &qualified, const AdmDB_ColumnDef *columns, std::string *out,
                size_t *size) {
    std::string head = "CREATE TABLE " + qualified + " (";
    *size = head.size() + 1;
    // The record after the current one is read to learn whether the column is the last, so the end
    // record must be there. With a null or empty list nothing closes the parenthesis; the SQL
    // runtime refuses that text and the caller gets ADMDB_CREATE_FAILED.
    for (const AdmDB_ColumnDef *c = columns; c != nullptr && !endOfList(c); ++c)
        *size += columnText(*c, endOfList(c + 1)).size();
    try {
        // The size counts the terminator and stays in *size on failure too, because
        // AdmDB_CreateFile puts it in its no-storage message.
        out->reserve(*size);
    } catch (const std::bad_alloc &) {
        return false;
    }
    *out = head;
    // Walks the list under the same conditions as the counting loop, so the appended text fits the
    // reserved storage.
    for (const AdmDB_ColumnDef *c = columns; c != nullptr && !endOfList(c); ++c)
        *out += columnText(*c, endOfList(c + 1));
    return true;
}

// Writes text into access_stmt (cleared first) when it fits; else says so to destination.
bool putAccess(const std::string &text, const char *object, const char *destination) {
    // Clearing comes first so that a refused text leaves an empty statement, and so that the copy
    // below, made without a terminator, is followed by a zero.
    std::memset(access_stmt, 0, sizeof access_stmt);
    // 119 characters fit with the terminator; 120 are refused.
    if (text.size() >= sizeof access_stmt) {
        AdmDB_WriteMessage(destination, kova::msg::QMV102059E, 215, shown(object).c_str(),
                           uint32_t(text.size()), uint32_t(sizeof access_stmt - 1));
        return false;
    }
    std::memcpy(access_stmt, text.data(), text.size());
    return true;
}

// Runs a CREATE; an object of that name already there is a success. failed: the message and code of any
// other failure. The statement's work is committed, or rolled back after a failure.
uint32_t create(const std::string &text, const std::string &qualified, uint32_t existsProbe, uint32_t failed,
                uint32_t failedProbe, uint32_t failedCode) {
    if (run(SQLRT_EXECUTE_DDL, text.c_str()) == 0) {
        run(SQLRT_COMMIT);
        return 0;
    }
    // The error text, the ORA-00955 test and the messages all come before the rollback, which
    // writes its own outcome into the same communication area.
    formatOraErrMsg();
    uint32_t rc = failedCode;
    // ORA-00955 is Oracle's code for a name already in use. Only the name is compared: the object
    // there may have other columns than the ones asked for.
    if (textBegins("ORA-00955")) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV102041W, existsProbe, shown(qualified).c_str());
        rc = 0;
    } else {
        SupER_Log(SUPER_CONSOLE, failed, failedProbe, shown(qualified).c_str());
    }
    run(SQLRT_ROLLBACK);
    return rc;
}

// Granted in this order, so after a full run access_stmt holds the grant on sys.icol$.
const char *const kCatalogue[] = {"sys.all_tables", "sys.all_indexes", "sys.user$", "sys.obj$",
                                  "sys.col$",       "sys.ind$",        "sys.icol$"};

} // namespace

KOVA_EXPORT uint32_t AdmDB_CreateFile(const char *server, const char *user, const char *, const char *file,
                                      const AdmDB_ColumnDef *columns) {
    INFTR_ENTRY(kComponent, "(%.256s, %.256s, %.256s)", orEmpty(server), orEmpty(user), orEmpty(file));
    const std::string qualified = std::string("KOVA.") + orEmpty(file);
    std::string text;
    size_t size = 0;
    if (!createText(qualified, columns, &text, &size)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV102051E, 209, uint32_t(size));
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV102048E, 204, shown(qualified).c_str());
        INFTR_RETURN_RC(ADMDB_NO_STORAGE);
    }
    INFTR_RETURN_RC(create(text, qualified, 210, kova::msg::QMV102048E, 205, ADMDB_CREATE_FAILED));
}

// The password and the reserved number have no parameter names because nothing here uses them;
// server and user go to the trace alone.
KOVA_EXPORT uint32_t AdmDB_CreateIndex(const char *server, const char *user, const char *, const char *file,
                                       const char *index, const char *columns, int32_t, int32_t unique) {
    INFTR_ENTRY(kComponent, "(%.256s, %.256s, %.256s, %.256s, %.256s, %d)", orEmpty(server), orEmpty(user),
                orEmpty(file), orEmpty(index), orEmpty(columns), unique);
    const std::string qualifiedIndex = std::string("KOVA.") + orEmpty(index);
    // Exactly 1 asks for a unique index; 0, 2 or another value makes a plain one.
    const std::string text = std::string(unique == 1 ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                             qualifiedIndex + " ON KOVA." + orEmpty(file) + " (" + orEmpty(columns) + ")";
    INFTR_RETURN_RC(create(text, qualifiedIndex, 214, kova::msg::QMV102049E, 206, ADMDB_INDEX_FAILED));
}

KOVA_EXPORT uint32_t AdmDB_DeleteFile(const char *file) {
    INFTR_ENTRY(kComponent, "(%.256s)", orEmpty(file));
    // 32 characters and the terminator. A name that does not expand into this is refused before
    // any statement is run.
    char expanded[33];
    if (SupPR_ExpandNames(orEmpty(file), "RVH", nullptr, sizeof expanded, expanded) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV102047W, 200, shown(orEmpty(file)).c_str());
        INFTR_RETURN_RC(ADMDB_BAD_NAME);
    }
    const std::string text = std::string("DROP TABLE kova.") + expanded;
    if (run(SQLRT_EXECUTE_DDL, text.c_str()) != 0) {
        // Here the failed statement and its SQLCODE come before the database's text, the reverse
        // of create(). Both must precede the rollback, which replaces the SQLCODE.
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV102046E, 201, text.c_str(), sqlca().SqlCode);
        formatOraErrMsg();
        run(SQLRT_ROLLBACK);
        INFTR_RETURN_RC(ADMDB_DROP_FAILED);
    }
    run(SQLRT_COMMIT);
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT uint32_t AdmDB_GrantAccess(const char *grantee, int32_t first, int32_t second, const char *table,
                                       const char *destination) {
    INFTR_ENTRY(kComponent, "(%.256s, %d, %d, %.256s, %.256s)", orEmpty(grantee), first, second,
                orEmpty(table), orEmpty(destination));
    const std::string to = orEmpty(grantee);
    // Only a null table selects the dictionary or the role; an empty name goes on to the table
    // grant below.
    if (table == nullptr) {
        if (first == 1) {
            // Stops at the first object that fails. The grants made before it are not taken back
            // here, and no commit is run.
            for (const char *object : kCatalogue) {
                // The longest object, sys.all_indexes, takes 35 characters of the statement with
                // its keywords, which leaves 84 for the grantee.
                if (!putAccess(std::string("grant select on ") + object + " to " + to, object, destination))
                    INFTR_RETURN_RC(1);
                if (run(SQLRT_EXECUTE_DDL, access_stmt) != 0) {
                    formatOraMessage(destination);
                    INFTR_RETURN_RC(1);
                }
            }
            INFTR_RETURN_RC(0);
        }
        if (!putAccess("grant dba to " + to + " with admin option", "dba", destination)) INFTR_RETURN_RC(1);
        if (run(SQLRT_EXECUTE_DDL, access_stmt) != 0) {
            formatOraMessage(destination);
            INFTR_RETURN_RC(1);
        }
        INFTR_RETURN_RC(0);
    }
    // The one place where second counts; it is not looked at when the table is null.
    if (first == 0 && second == 1) INFTR_RETURN_RC(0);
    // The fixed words take 48 of the 119 characters, so the table and the grantee share 71.
    if (!putAccess(std::string("grant delete, select, update,insert on kova.") + table + " to " + to, table,
                   destination))
        INFTR_RETURN_RC(1);
    if (run(SQLRT_EXECUTE_DDL, access_stmt) != 0) {
        formatOraMessage(destination);
        AdmDB_WriteMessage(destination, kova::msg::QMV102046E, 66, access_stmt, sqlca().SqlCode);
        INFTR_RETURN_RC(1);
    }
    INFTR_RETURN_RC(0);
}
