// Relative byte addresses of entry-sequenced tables: a region-wide counter in the MasterBlock under its
// RBAMutex, read from the table at open and again after three failed inserts in a row. The two statements
// pass an RBA as eight upper-case hexadecimal digits ("%08X"); the server converts them to and from bytea.
#include "damdb_proc.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstdio>
#include <string>

// The relational kind's two queries; the Qolm kind's are its own (damdb_rbaqolm).
#ifndef KOVA_DAMDB_QOLM
namespace {

using damdb::CTX_SQLEXE;

std::string text(const char *templ, const DamDB_MasterBlock *m) {
    char table[2 * 64 + 3];
    damdb::quoteName(m->FileName.get(), table);
    char out[256];
    std::snprintf(out, sizeof out, templ, table);
    return out;
}

// PREPARE of one of the two texts; a failure is mapped and reported with message 0x1481D325.
uint32_t prepare(uint32_t number, const std::string &sql, const DamDB_MasterBlock *m, uint32_t msn) {
    SqlRt_Statement s{};
    s.Kind = SQLRT_PREPARE;
    s.Number = number;
    s.Text = sql.c_str();
    if (damdb::run(CTX_SQLEXE, s) == 0) return 0;
    char message[1024];
    const uint32_t rc = DamDB_InternalMapErrors(&DamDB_Sqlca, damdb::task(), "DamDB_DuplicateRBACheck",
                                                int32_t(msn), m, message);
    SupER_Log(SUPER_CSMT, kova::msg::QMV082201E, msn, m->FileName.get(), m->IndexName.get(), "qolm",
              DamDB_Sqlca.SqlCode, message);
    return rc != 0 ? rc : DAMFS_EILLOGIC;
}

int32_t step(uint32_t kind, uint32_t number, SqlRt_HostVar *in, uint32_t inCount, SqlRt_HostVar *out) {
    SqlRt_Statement s{};
    s.Kind = kind;
    s.Number = number;
    s.Statement = number;
    s.In = in;
    s.InCount = inCount;
    s.Out = out;
    s.OutCount = out != nullptr ? 1 : 0;
    return damdb::run(CTX_SQLEXE, s);
}

uint32_t hexValue(const char *digits) {
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = digits[i];
        v = v * 16 + uint32_t(c <= '9' ? c - 48 : c - 55);
    }
    return v;
}

} // namespace

uint32_t DamDB_GetMaxRBA(DamDB_MasterBlock *m) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(MasterPtr %04x)", RegionWord(m));
    const uint32_t number = damdb::STMT_MAXRBA;
    if (uint32_t rc = prepare(number, text("SELECT upper(encode(MAX(rba),'hex')) FROM KOVA.%s", m), m, 148);
        rc != 0)
        INFTR_RETURN_RC(rc);
    if (step(SQLRT_OPEN, number, nullptr, 0, nullptr) != 0)
        INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, "open CM cur"));
    char digits[9] = {};
    int16_t indicator = 0;
    SqlRt_HostVar out{digits, sizeof digits, SQLRT_TYPE_STRING, &indicator};
    if (step(SQLRT_FETCH, number, nullptr, 0, &out) != 0)
        INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, "Fetch CM cur"));
    m->SqlInfo.LastRBA = indicator < 0 ? 0xFFFFFFFFu : hexValue(digits);
    if (step(SQLRT_CLOSE, number, nullptr, 0, nullptr) != 0)
        INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, "close CM cur"));
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_DuplicateRBACheck(DamFS_Handle *h, uint32_t failedRBA) {
    INFTR_ENTRY(DAMDB_COMPONENT, " FileHandle %04x, FailedRBA %d", RegionWord(h), int32_t(failedRBA));
    DamDB_MasterBlock *m = damdb::masterOf(h);
    const uint32_t number = damdb::STMT_DUPRBA;
    if (uint32_t rc = prepare(number, text("SELECT rba FROM KOVA.%s where rba=decode(:00,'hex')", m), m, 146);
        rc != 0)
        INFTR_RETURN_RC(rc);
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", failedRBA);
    SqlRt_HostVar in{digits, sizeof digits, SQLRT_TYPE_STRING, nullptr};
    if (step(SQLRT_OPEN, number, &in, 1, nullptr) != 0)
        INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, "open CRBA cur"));
    uint8_t found[8];
    SqlRt_HostVar out{found, sizeof found, SQLRT_TYPE_RAW, nullptr};
    const int32_t code = step(SQLRT_FETCH, number, nullptr, 0, &out);
    if (code == 1403) INFTR_RETURN_RC(DAMFS_EDUPREC);
    if (code != 0) INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, "Fetch CRBA cur"));
    if (step(SQLRT_CLOSE, number, nullptr, 0, nullptr) != 0)
        INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, "close CRBA cur"));
    INFTR_RETURN_RC(0);
}

#endif

uint32_t DamDB_InitialiseRBA(DamDB_MasterBlock *m) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(MasterPtr %04x)", RegionWord(m));
    DamDB_SqlInfo &si = m->SqlInfo;
    if (si.RBAInitialised == 1) INFTR_RETURN_RC(0);
    SupPR_MutexInit(&si.RBAMutex, 2, DamDB_SqlInfo::RBAMutexSignature);
    si.FailedRBA[0] = si.FailedRBA[1] = si.FailedRBA[2] = 0;
    si.FailedRBAIndex = 0;
    if (uint32_t rc = DamDB_GetMaxRBA(m); rc != 0) {
        SupPR_MutexTerminate(&si.RBAMutex);
        char message[1024];
        const size_t n = DamDB_Sqlca.MessageLength < 1023 ? DamDB_Sqlca.MessageLength : 1023;
        std::snprintf(message, sizeof message, "%.*s", int(n), DamDB_Sqlca.Message);
        SupER_Log(SUPER_CSMT, kova::msg::QMV082016E, 193, m->FileName.get(), m->IndexName.get(),
                  DamDB_Sqlca.SqlCode, message);
        INFTR_RETURN_RC(rc);
    }
    si.RBAInitialised = 1;
    INFTR_RETURN_RC(0);
}

void DamDB_GetNextRBA(DamFS_Handle *h, uint32_t *rba) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(FileHandle %04x)", RegionWord(h));
    DamDB_SqlInfo &si = damdb::masterOf(h)->SqlInfo;
    SupPR_MutexLockFP(&si.RBAMutex);
    *rba = ++si.LastRBA; // wraps from 0xFFFFFFFF to 0
    SupPR_MutexUnlockFP(&si.RBAMutex);
    INFTR_EXIT_VOID();
}

uint32_t DamDB_RefreshRBA(DamFS_Handle *h, int32_t checkRBADup, uint32_t failedRBA) {
    INFTR_ENTRY(DAMDB_COMPONENT, " FileHandle %04x, CheckRBADup %c, FailedRBA %d", RegionWord(h),
                checkRBADup ? 'T' : 'F', int32_t(failedRBA));
    DamDB_MasterBlock *m = damdb::masterOf(h);
    DamDB_SqlInfo &si = m->SqlInfo;
    if (checkRBADup)
        if (uint32_t rc = DamDB_DuplicateRBACheck(h, failedRBA); rc != 0) INFTR_RETURN_RC(rc);
    SupPR_MutexLockFP(&si.RBAMutex);
    si.FailedRBA[si.FailedRBAIndex] = failedRBA;
    si.FailedRBAIndex = int16_t((si.FailedRBAIndex + 1) % 3);
    uint32_t high = si.FailedRBA[0], low = si.FailedRBA[0];
    for (uint32_t v : si.FailedRBA) {
        high = v > high ? v : high;
        low = v < low ? v : low;
    }
    uint32_t rc = 0;
    if (high - low == 2) {
        rc = DamDB_DuplicateRBACheck(h, failedRBA);
        if (rc == 0) {
            si.FailedRBA[0] = si.FailedRBA[1] = si.FailedRBA[2] = 0;
            si.FailedRBAIndex = 0;
            rc = DamDB_GetMaxRBA(m);
        }
    }
    SupPR_MutexUnlockFP(&si.RBAMutex);
    INFTR_RETURN_RC(rc);
}
