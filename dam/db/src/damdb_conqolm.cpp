// The Qolm kind's process area, its runtime requests and the task's connection to the region's database
// (DefaultFileServer), made at every task start; a connection no transaction manager opened ends its work
// at the task's syncpoint, through the switch's server-side transaction calls.
#include "damdb_qolm.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

SqlRt_QolmSqlca DamDB_Sqlca = {};
const char SupER_ServiceLevel82[] = KOVA_SERVICE_LEVEL;

namespace damdb {

uint32_t rowsProcessed() {
    return uint32_t(DamDB_Sqlca.SqlErrd[2]);
}

namespace qolm {

int32_t run(const Request &r) {
    // The identifier record of the package the last request named (the task thread's requests run one at
    // a time): most requests name the one before them.
    static SqlRt_QolmPackage package{};
    static const char *named = nullptr;
    if (named != r.package && (named == nullptr || std::strcmp(named, r.package) != 0)) {
        package = SqlRt_QolmPackage{};
        std::memcpy(package.Qualifier, "KOVA", 5);
        std::memcpy(package.Name, r.package, strnlen(r.package, sizeof package.Name - 1));
        named = r.package;
    }
    sqlastrt(&package, nullptr, &DamDB_Sqlca);
    if (r.text != nullptr) sqlastls(0, r.text, nullptr);
    uint16_t in = 0, out = 0;
    if (r.inArea != nullptr) {
        sqlausda(in = 2, r.inArea, nullptr);
    } else if (!r.in.empty()) {
        sqlaaloc(in = 2, uint16_t(r.in.size()), 1, nullptr);
        sqlasetdata(2, 0, uint16_t(r.in.size()), r.in.data(), nullptr, nullptr);
    }
    if (r.outArea != nullptr) {
        sqlausda(out = 3, r.outArea, nullptr);
    } else if (!r.out.empty()) {
        sqlaaloc(out = 3, uint16_t(r.out.size()), 2, nullptr);
        sqlasetdata(3, 0, uint16_t(r.out.size()), r.out.data(), nullptr, nullptr);
    }
    if (r.call == QOLM_CALL_OPEN) SqlRt_QolmCursor(r.cursorMode, r.rows);
    sqlacall(r.call, r.section, in, out, nullptr);
    sqlastop(nullptr);
    return DamDB_Sqlca.SqlCode;
}

} // namespace qolm

// The runtime's text for the last SQL code, without its newline.
void sqlText(char (&out)[1024]) {
    const int32_t n = sqlaintp_api(out, int16_t(sizeof out), 0, "qolmsql.mo", &DamDB_Sqlca);
    if (n > 0 && out[n - 1] == '\n') out[n - 1] = '\0';
}
} // namespace damdb

uint32_t DamDB_SetTaskConnection(void) {
    INFTR_ENTRY(DAMDB_COMPONENT, "()");
    char database[9] = {};
    const RegRE_IEntry *region = ConCO_RCAptr->Perm.RegionRecord.get();
    // A name over eight characters is no database of this kind: cut, it could name another.
    if (region != nullptr) {
        const size_t n = strnlen(region->DefaultFileServer, sizeof region->DefaultFileServer);
        if (n < sizeof database) std::memcpy(database, region->DefaultFileServer, n);
    }
    damdb::qolm::Request r{"KOVA82SD", QOLM_CALL_SERVICE, QOLM_SERVICE_CONNECT};
    r.in = {{database, nullptr, QOLM_TYPE_CSTRING, uint16_t(sizeof database)}};
    INFTR_RETURN_RC(damdb::qolm::run(r) != 0 ? DAMFS_ECONNLOST : 0u);
}

// Without an XA branch the connection's transaction is the unit of work's one-phase resource: committed
// before the unit of work's other resources, so that a commit the database refuses backs them all out. One
// whose outcome the database could not tell may have committed: the others commit too, under a hazard.
uint32_t DamDB_SSTCommit(void) {
    INFTR_ENTRY(DAMDB_COMPONENT, "()");
    if (SqlRt_QolmEnd(1, &DamDB_Sqlca) == 0) INFTR_RETURN_RC(1);
    if (std::strncmp(DamDB_Sqlca.SqlState, QOLM_STATE_UNKNOWN, sizeof DamDB_Sqlca.SqlState) == 0)
        INFTR_RETURN_RC(TASLU_SST_UNKNOWN);
    char text[1024];
    damdb::sqlText(text);
    SupER_Log(SUPER_CSMT, kova::msg::QMV025054E, 2, text);
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_SSTAbort(void) {
    INFTR_ENTRY(DAMDB_COMPONENT, "()");
    SqlRt_QolmEnd(0, &DamDB_Sqlca); // a rollback that fails went with its session
    INFTR_RETURN_RC(0);
}
