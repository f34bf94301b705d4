// Opening a file of the relational kind: optionally emptied, then completed as every open is
// (damdb_open). The empty-on-open DELETE runs only for a table the dictionary knows under a name the
// identifier rule accepts.
#include "damdb_proc.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

using damdb::CTX_OPEN;

// True when the dictionary knows the table (a bound lookup, nothing of the name in a text).
bool known(const char *name) {
    char upper[32];
    size_t i = 0;
    for (; name[i] != '\0' && i < 31; ++i)
        upper[i] = char(name[i] >= 'a' && name[i] <= 'z' ? name[i] - 32 : name[i]);
    upper[i] = '\0';
    int16_t count = 0;
    SqlRt_HostVar in{upper, sizeof upper, SQLRT_TYPE_STRING, nullptr};
    SqlRt_HostVar out{&count, 2, SQLRT_TYPE_INTEGER, nullptr};
    SqlRt_Statement s{};
    s.Kind = SQLRT_SELECT_INTO;
    s.Text = "select count(*) from all_tab_columns where table_name=:b0";
    s.InCount = 1;
    s.In = &in;
    s.OutCount = 1;
    s.Out = &out;
    return damdb::run(CTX_OPEN, s) == 0 && count > 0;
}

} // namespace

namespace damdb {

// Deletes every row of the table in the opener's unit of work (apart from it for a file opened so). 0, or
// DAMFS_ENOTEMPTIED after 0x14819175.
uint32_t emptyTable(const char *name, const char *index, DamDB_MasterBlock *names) {
    char message[1024] = "the table is not in the dictionary";
    int32_t code = 1403;
    bool ok = DamDB_ValidName(name) && known(name);
    if (!ok && DamDB_Sqlca.SqlCode != 0) {
        DamDB_InternalMapErrors(&DamDB_Sqlca, damdb::task(), "DamDB_GetHandleByName", 2, names, message);
        code = DamDB_Sqlca.SqlCode;
    }
    if (ok) {
        char text[256], table[2 * 64 + 3];
        damdb::quoteName(name, table);
        std::snprintf(text, sizeof text, "delete from kova.%s", table);
        SqlRt_Statement s{};
        s.Kind = SQLRT_PREPARE;
        s.Number = 1;
        s.Text = text;
        if (damdb::run(damdb::contextOf(CTX_OPEN, names), s) == 0) {
            s = SqlRt_Statement{};
            s.Kind = SQLRT_EXECUTE;
            s.Number = 1;
            damdb::run(damdb::contextOf(CTX_OPEN, names), s);
        }
        ok = DamDB_Sqlca.SqlCode == 0 || DamDB_Sqlca.SqlCode == 1403;
        if (!ok) {
            DamDB_InternalMapErrors(&DamDB_Sqlca, damdb::task(), "DamDB_GetHandleByName", 3, names, message);
            code = DamDB_Sqlca.SqlCode;
        }
    }
    if (!ok) SupER_Log(SUPER_CSMT, kova::msg::QMV082093E, 2, name, index, "Oracle", code, message);
    damdb::openEvent(1, name);
    return ok ? 0u : uint32_t(DAMFS_ENOTEMPTIED);
}

bool openableName(const char *name) {
    return DamDB_ValidName(name) != 0;
}

} // namespace damdb
