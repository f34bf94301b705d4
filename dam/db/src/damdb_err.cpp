// SQL error mapping: an SQLCODE becomes a backend return code; unexpected failures also leave the SQLCODE
// in the task's EIB and a symptom record. The codes of a branch the data store has already rolled back
// (deadlock, lock time-out, lost connection, a doomed branch) become DAMFS_EDEADLOCK, which file control
// answers with AKCS: such a failure is no logic error of the program.
#include "damdb_proc.h"

#include "inf/tr/inftr.h"
#include "platform/sqlrt/sqlrt.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

SqlRt_Sqlca DamDB_Sqlca = {};
const char SupER_ServiceLevel82[] = KOVA_SERVICE_LEVEL;

namespace {

char immediateMessage[1024];

bool branchLost(int32_t code) {
    switch (code) {
    case -60:
    case -54:
    case -8177:
    case -25402:
    case -1013:
    case -3113:
    case -3114:
        return true;
    default:
        return false;
    }
}

// The SQLCA's message, at most 1,023 characters; without one trailing newline when trim.
void copyMessage(const SqlRt_Sqlca *sqlca, char *out, bool trim) {
    size_t n = sqlca->MessageLength < 1023 ? sqlca->MessageLength : 1023;
    std::memcpy(out, sqlca->Message, n);
    out[n] = '\0';
    if (trim && n > 0 && out[n - 1] == '\n') out[n - 1] = '\0';
}

} // namespace

uint32_t DamDB_InternalMapErrors(const SqlRt_Sqlca *sqlca, TCA_Task *task, const char *function, int32_t line,
                                 const DamDB_MasterBlock *master, char *messageText) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(SqlcaPtr %p, TCA %p, EIB %p)", static_cast<const void *>(sqlca),
                static_cast<void *>(task),
                task != nullptr ? static_cast<void *>(task->EIBPtr.get()) : nullptr);
    copyMessage(sqlca, messageText, true);
    const int32_t code = sqlca->SqlCode;
    uint32_t rc = code == 0          ? 0u
                  : code == -1       ? DAMFS_EDUPREC
                  : code == 1403     ? DAMFS_WENDFILE
                  : branchLost(code) ? DAMFS_EDEADLOCK
                                     : DAMFS_EILLOGIC;
    if (rc == DAMFS_EILLOGIC || rc == DAMFS_EDEADLOCK)
        damdb::noteSqlFailure(task, code, 1, true, "Oracle", rc == DAMFS_EILLOGIC ? "ILLOGIC" : "DEADLOCK",
                              master, function, line);
    INFTR_RETURN_RC(rc);
}

uint32_t DamDB_ImmediateSQLError(const DamDB_MasterBlock *master, const char *sqlString) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(MasterPtr %04x SQLString %s)", RegionWord(master), sqlString);
    if (std::getenv("KOVA_NOQOLMERRS") == nullptr) {
        copyMessage(&DamDB_Sqlca, immediateMessage, false);
        SupER_Log(SUPER_CSMT, kova::msg::QMV082300E, 153, sqlString, master->FileName.get(),
                  master->IndexName.get(), DamDB_Sqlca.SqlCode, immediateMessage);
    }
    if (DamDB_Sqlca.SqlCode == 0) INFTR_RETURN_RC(0);
    char local[1024];
    TCA_Task *task = TasTA_TheTCA != nullptr ? &TasTA_TheTCA->Task : nullptr;
    INFTR_RETURN_RC(
        DamDB_InternalMapErrors(&DamDB_Sqlca, task, "DamDB_ImmediateSQLError", 2352, master, local));
}

void DamDB_LogKeyMessage(uint32_t messageId, const char *sys, const char *fileName, const char *indexName,
                         const uint8_t *key, uint32_t keyLength, const SqlRt_Sqlca *sqlca) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%d, %s, %s, %s, %p, %u, %p)", int32_t(messageId), sys, fileName, indexName,
                static_cast<const void *>(key), keyLength, static_cast<const void *>(sqlca));
    // Room for 271 key bytes; a longer key is cut and marked.
    constexpr uint32_t kShown = 271;
    char hex[kShown * 2 + 4];
    const uint32_t n = keyLength < kShown ? keyLength : kShown;
    for (uint32_t i = 0; i < n; ++i)
        std::snprintf(hex + 2 * i, 3, "%.2X", unsigned(key[i]));
    hex[2 * n] = '\0';
    if (keyLength > kShown) std::strcat(hex, "...");
    char message[1024];
    copyMessage(sqlca, message, true);
    SupER_Log(SUPER_CSMT, messageId, 20, fileName, indexName, hex, sqlca->SqlCode, message);
    INFTR_EXIT_VOID();
}
