// CTDP, the region's transaction that deletes the records intrapartition queues have read: it runs for the
// region's life, each run asking for the next (TDPurgeInterval minutes on, or at midnight when it is 0)
// before it cleans up.
#include "dam/td/src/damtd_int.h"

#include "base/functoken.h"
#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "kon/ti/conti.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <ctime>

namespace {

using namespace damtd;

enum : uint32_t {
    // What cancelling a pending start of CTDP may answer: cancelled, none pending, already started.
    CANCEL_NONE = 0x03A0000Fu,
    CANCEL_TOO_LATE = 0x03A00012u,
};

void notRescheduled(uint32_t msn, uint32_t rc, const char *text) {
    symptom("DamTD_CTDP", kova::msg::QMV022135W, msn, rc, text);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV022135W, msn);
}

} // namespace

namespace damtd {

uint32_t ctdpInterval(uint32_t configured, int hours, int minutes) {
    if (configured == 0) return MINUTES_PER_DAY - uint32_t(hours * 60 + minutes);
    return configured < CTDP_MIN_INTERVAL ? CTDP_MIN_INTERVAL : configured;
}

} // namespace damtd

KOVA_EXPORT int32_t DamTD_CTDP(int32_t argc, char **argv) {
    INFTR_ENTRY(COMPONENT, "(%d, %p)", int(argc), static_cast<void *>(argv));
    const time_t clock = time(nullptr);
    std::tm now{};
    localtime_r(&clock, &now);
    const uint32_t configured = ConCO_RCAptr->Perm.RegionRecord->TDPurgeInterval;
    if (configured != 0 && configured < CTDP_MIN_INTERVAL)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022134W, 2500, unsigned(configured),
                  unsigned(CTDP_MIN_INTERVAL));
    const uint32_t interval = ctdpInterval(configured, now.tm_hour, now.tm_min);
    const uint32_t cancelled = ConTI_CancelRun("CTDP");
    if (cancelled == QMV_OK || cancelled == CANCEL_NONE || cancelled == CANCEL_TOO_LATE) {
        const uint32_t rc = ConTI_RequestRun("CTDP", nullptr, nullptr, interval / 60, interval % 60, 0,
                                             START_INTERNAL, nullptr);
        if (rc != QMV_OK) notRescheduled(2501, rc, "Unable to reschedule CTDP - run request failure");
    } else {
        notRescheduled(2502, cancelled, "Unable to reschedule CTDP - cancel failure");
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV022137I, 2503);
    DamTD_CleanUp();
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_FUNCTOKEN_FIXED(ctdp, TASTA_BUILTIN_TOKEN(20), DamTD_CTDP);
