// The Qolm kind's SQL error mapping: the runtime's codes become backend return codes; failures that are no
// answer leave the code in the task's EIB (EIBRESP2, EIBRCODE bytes 2-5 least significant first) and, for
// IOERR and ILLOGIC, a symptom record.
#include "damdb_qolm.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>

namespace {

// Asked only after the codes with an answer of their own are ruled out. A code not listed becomes
// ILLOGIC: -204 gives DAMFS_EIOERR, -407 gives DAMFS_EILLOGIC.
bool ioError(int32_t code) {
    switch (code) {
    case -191:
    case -204:
    case -205:
    case -206:
    case -301:
    case -408:
    case -970:
    case -980:
    case -982:
    case -985:
    case -986:
        return true;
    default:
        return false;
    }
}

// One buffer for the whole process, overwritten by each logged error.
char immediateMessage[1024];

} // namespace

// messageText must have room for 1,024 bytes and is filled before the code is looked at, so a
// caller needs it on success too.
uint32_t DamDB_InternalMapErrors(const SqlRt_QolmSqlca *sqlca, TCA_Task *task, const char *function,
                                 int32_t line, const DamDB_MasterBlock *master, char *messageText) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(SqlcaPtr %p, TCA %p, EIB %p)", static_cast<const void *>(sqlca),
                static_cast<void *>(task),
                task != nullptr ? static_cast<void *>(task->EIBPtr.get()) : nullptr);
    const int32_t n = sqlaintp_api(messageText, 1024, 0, "qolmsql.mo", sqlca);
    // Without the test for n > 0, an empty or failed message would index before the buffer.
    if (n > 0 && messageText[n - 1] == '\n') messageText[n - 1] = '\0';
    const int32_t code = sqlca->SqlCode;
    const uint32_t rc = code == 0                      ? 0u
                        : code == 100                  ? DAMFS_WENDFILE
                        : code == -803                 ? DAMFS_EDUPREC
                        : code == -911 || code == -913 ? DAMFS_EDEADLOCK
                        : code == -968                 ? DAMFS_ENOSPACE
                        : ioError(code)                ? DAMFS_EIOERR
                                                       : DAMFS_EILLOGIC;
    // End of file and a duplicate key are ordinary answers and leave no trace. No space and
    // deadlock reach noteSqlFailure with reported false: -911 gives DAMFS_EDEADLOCK that way, -204
    // comes with true.
    const bool reported = rc == DAMFS_EIOERR || rc == DAMFS_EILLOGIC;
    if (reported || rc == DAMFS_ENOSPACE || rc == DAMFS_EDEADLOCK)
        damdb::noteSqlFailure(task, code, 2, reported, "QOLM", rc == DAMFS_EIOERR ? "IOERR" : "ILLOGIC",
                              master, function, line);
    INFTR_RETURN_RC(rc);
}

uint32_t DamDB_ImmediateSQLError(const DamDB_MasterBlock *master, const char *sqlString) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(MasterPtr %04x SQLString %s)", RegionWord(master), sqlString);
    // The variable's presence alone counts, whatever its value; it silences the message, not the
    // mapping below.
    if (std::getenv("KOVA_NOQOLMERRS") == nullptr) {
        damdb::qolm::messageText(immediateMessage);
        SupER_Log(SUPER_CSMT, kova::msg::QMV082300E, 153, sqlString, master->FileName.get(),
                  master->IndexName.get(), DamDB_Sqlca.SqlCode, immediateMessage);
    }
    // Comes after the logging, so a call with code 0 still writes the message unless silenced.
    if (DamDB_Sqlca.SqlCode == 0) INFTR_RETURN_RC(0);
    // Only there because the mapping must write its text somewhere; it is dropped on return.
    char local[1024];
    INFTR_RETURN_RC(
        DamDB_InternalMapErrors(&DamDB_Sqlca, damdb::task(), "DamDB_ImmediateSQLError", 2352, master, local));
}
