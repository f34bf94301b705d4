// When CRSR is started for a system: interval control's entry, the internal START of CRSR and the
// connection's flags that keep one start request and one shipping front end per system. Each flag is tested
// and changed under the connection entry's lock, so of two callers in any processes exactly one wins.
#include "com/rs/comrs.h"

#include "com/rs/src/comrs_local.h"
#include "kon/co/conco_rca.h"
#include "kon/ti/conti.h"
#include "reg/re/regre.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace comrs;

constexpr uint32_t IC_BAD_TRANSACTION = 0x03A00008u;
constexpr uint32_t IC_DUPLICATE_REQID = 0x03A00001u;
constexpr uint16_t DEFAULT_DELAY_MINUTES = 8;

// Whether the calling task is a CRSR the remote scheduler started: its request id begins "DF ".
bool startedByScheduler() {
    return std::memcmp(TasTA_MyTCA()->Task.ReqId, "DF ", 3) == 0;
}

// Changes the status word of SysId's connection by f (which may refuse with a result): the result.
template <class F> uint32_t withStatus(const char *SysId, F f) {
    RegDC_Hold hold = holdConnection(SysId);
    if (!hold) return COMRS_ENOSYSID;
    return f(hold.entry<RegCO_IEntry>()->RemSchedStatus);
}

uint32_t setBit(const char *SysId, uint16_t bit, int32_t *Set) {
    *Set = 0;
    return withStatus(SysId, [&](uint16_t &s) {
        if ((s & bit) == 0) {
            s = uint16_t(s | bit);
            *Set = 1;
        }
        return uint32_t(QMV_OK);
    });
}

uint32_t clearBit(const char *SysId, uint16_t bit) {
    return withStatus(SysId, [&](uint16_t &s) {
        s = uint16_t(s & ~bit);
        return uint32_t(QMV_OK);
    });
}

} // namespace

KOVA_EXPORT uint32_t ComRS_TestStart(const char *SysId, int32_t *IsSet) {
    *IsSet = 0;
    return withStatus(SysId, [&](uint16_t &s) {
        *IsSet = (s & COMRS_STATUS_START) != 0 ? 1 : 0;
        return uint32_t(QMV_OK);
    });
}

KOVA_EXPORT uint32_t ComRS_SetStart(const char *SysId, int32_t *Set) {
    *Set = 0;
    return withStatus(SysId, [&](uint16_t &s) {
        if ((s & COMRS_STATUS_RESET) != 0) return uint32_t(COMRS_ERESET);
        if ((s & COMRS_STATUS_START) == 0) {
            s = uint16_t(s | COMRS_STATUS_START);
            *Set = 1;
        }
        return uint32_t(QMV_OK);
    });
}

KOVA_EXPORT uint32_t ComRS_ClearStart(const char *SysId) {
    return clearBit(SysId, COMRS_STATUS_START);
}

KOVA_EXPORT uint32_t ComRS_SetRunning(const char *SysId, int32_t *Set) {
    return setBit(SysId, COMRS_STATUS_RUNNING, Set);
}

KOVA_EXPORT uint32_t ComRS_ClearRunning(const char *SysId) {
    return clearBit(SysId, COMRS_STATUS_RUNNING);
}

KOVA_EXPORT void ComRS_RunCRSR(const char *SysId, int32_t How) {
    int32_t outstanding = 0;
    if (ComRS_TestStart(SysId, &outstanding) != QMV_OK) return;
    if (outstanding == 0) ComRS_Schedule(SysId, 1, How);
}

KOVA_EXPORT uint32_t ComRS_Schedule(const char *SysId, int32_t Immediate, int32_t WorkKnown) {
    TCA *tca = TasTA_MyTCA();
    if (startedByScheduler()) {
        const uint32_t rc = ComRS_ClearStart(SysId);
        SUPER_ASSERT(rc == QMV_OK, COMPONENT, 1, "A57A", SUPER_HALT_TASK, "Clear start of Sysid %s failed ",
                     SysId);
    }
    int32_t set = 0;
    const uint32_t rc = ComRS_SetStart(SysId, &set);
    if (rc == COMRS_ENOSYSID || rc == COMRS_ERESET) return QMV_OK;
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 2, "A57A", SUPER_HALT_TASK, "Test And Set Failed for SysId %s",
                 SysId);
    if (set == 0) return QMV_OK;
    if (WorkKnown == 0) {
        uint32_t found = 0;
        if (ConTI_GetShippableICEs(SysId, CONTI_SHIPREQ_ANY, 0, nullptr, nullptr, &found) != QMV_OK ||
            found == 0) {
            ComRS_ClearStart(SysId);
            return QMV_OK;
        }
    }
    const uint16_t configured = ConCO_RCAptr->Perm.RegionRecord->ISCDelayMinutes;
    const uint32_t minutes = Immediate != 0 ? 0 : configured != 0 ? configured : DEFAULT_DELAY_MINUTES;
    // Successive CRSR tasks of one system alternate between "DF 0" and "DF 1" before its id.
    char reqId[9] = {};
    std::snprintf(reqId, sizeof reqId, "DF 0%.4s", SysId);
    if (std::strncmp(reqId, tca->Task.ReqId, 8) == 0) reqId[3] = '1';
    const uint32_t run = ConTI_RequestRun("CRSR", nullptr, nullptr, 0, minutes, 0, 2, reqId);
    if (run == IC_BAD_TRANSACTION) SupER_Log(SUPER_CSMT, kova::msg::QMV032026E, 3, SysId);
    SUPER_ASSERT(run != IC_DUPLICATE_REQID, COMPONENT, 4, "A57A", SUPER_HALT_TASK, "Duplicate REQID  %s",
                 reqId);
    if (run != QMV_OK) ComRS_ClearStart(SysId);
    return QMV_OK;
}
