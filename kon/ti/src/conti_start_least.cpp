// The least START until interval control's elements and process are built: a START with no time option, no
// terminal, no system, no start data and no PROTECT schedules its transaction at once, as the interval-
// control process does for an element that is already due (a start with no principal facility); one taken
// while the region starts, of a transaction that may not run then, is held until the region runs. Every other
// START is not built yet and abends ANBT.
#include "kon/ti/conti.h"
#include "kon/ti/src/conti_held_least.h"

#include "base/procwords.h"
#include "kon/ts/conts.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

enum : uint32_t {
    RESP_TRANSIDERR = 28,
    RESP_IOERR = 17,
    INVOCATION_AT_STARTUP = 0x100,
    // Options this body does not take yet: the time options, TERMID, SYSID, FROM, LENGTH, RTERMID, RTRANSID,
    // QUEUE and PROTECT.
    NOT_YET = 1u << KOVA_BIT_START_INTERVAL | 1u << KOVA_BIT_START_TIME | 1u << KOVA_BIT_START_AFTER |
              1u << KOVA_BIT_START_AT | 1u << KOVA_BIT_START_HOURS | 1u << KOVA_BIT_START_MINUTES |
              1u << KOVA_BIT_START_SECONDS | 1u << KOVA_BIT_START_TERMID | 1u << KOVA_BIT_START_SYSID |
              1u << KOVA_BIT_START_FROM | 1u << KOVA_BIT_START_LENGTH | 1u << KOVA_BIT_START_RTERMID |
              1u << KOVA_BIT_START_RTRANSID | 1u << KOVA_BIT_START_QUEUE | 1u << KOVA_BIT_START_PROTECT,
};

std::atomic<uint32_t> reqIdCounter{0};

} // namespace

KOVA_EXPORT uint32_t ConTI_RequestStart(PincaOptions *options) {
    SUPER_ASSERT(options != nullptr, KOVA_COMP_IC, 1, "A57A", SUPER_HALT_TASK, "NULL opts to RequestStart");
    SUPER_ASSERT((options->OpMask & 1u << KOVA_BIT_START_TRANSID) != 0, KOVA_COMP_IC, 2, "A57A",
                 SUPER_HALT_TASK, "Options to Requeststart missing TRANSID");
    KOVA_NOT_BUILT("ConTI_RequestStart: interval-control elements, terminals, start data and PROTECT");
    if ((options->OpMask & NOT_YET) != 0) {
        SupER_StoreAbend(SupER_StrToAb("ANBT", 0));
        return QMV_ABEND;
    }
    const char *tranId = options->Values.TRANSID.Str;
    RegTR_IEntry def;
    if (tranId[0] == '\0' || RegDC_GetRun(REGDC_CLASS_TR, tranId, &def) != QMV_OK)
        return TasTA_RaiseCondition(RESP_TRANSIDERR, -1);
    // A generated reqid: "KJ!U" and four hexadecimal digits.
    char reqId[9];
    std::snprintf(reqId, sizeof reqId, "KJ!U%04X", unsigned(reqIdCounter.fetch_add(1) & 0xFFFFu));
    const bool named = (options->OpMask & 1u << KOVA_BIT_START_REQID) != 0;
    char given[8];
    if (named) std::memcpy(given, options->Values.REQID.Raw, sizeof given);
    TCA *tca = TasTA_MyTCA();
    // A transaction that may run while the region starts is not held: it runs as soon as a server takes it.
    const bool atStartup = (def.InvocationMode & INVOCATION_AT_STARTUP) != 0;
    if (ConTI_StartOrHold(tranId, tca->Task.UserId, named ? given : reqId, atStartup) != 0)
        return TasTA_RaiseCondition(RESP_IOERR, -1);
    if (!named) {
        EIB *eib = tca->Task.EIBPtr.get();
        if ((options->OpMask & 1u << KOVA_BIT_START_NOCHECK) != 0)
            std::memset(eib->EIBREQID, ' ', sizeof eib->EIBREQID);
        else
            std::memcpy(eib->EIBREQID, reqId, sizeof eib->EIBREQID);
    }
    return QMV_OK;
}

uint32_t ConTI_StartOrHold(const char *tranId, const char *userId, const char reqId[8], bool atStartup) {
    ConTI_LeastArea *area = ConTI_Area();
    SupPR_MutexLockFP(&area->ICQMutex);
    // The state is read under the mutex that the region's move to running takes before it schedules what
    // is held: a START is either held and then scheduled, or scheduled at once, whatever the timing.
    if (!atStartup && ConCO_RCAptr->Perm.RegionState == CONCO_STATE_STARTING) {
        const bool room = area->HeldCount < sizeof area->Held / sizeof area->Held[0];
        if (room) {
            ConTI_HeldStart &h = area->Held[area->HeldCount++];
            std::memset(&h, 0, sizeof h);
            std::memcpy(h.TranId, tranId, strnlen(tranId, 4));
            std::memcpy(h.UserId, userId, strnlen(userId, 8));
            std::memcpy(h.ReqId, reqId, sizeof h.ReqId);
        }
        SupPR_MutexUnlockFP(&area->ICQMutex);
        return room ? 0 : 1;
    }
    SupPR_MutexUnlockFP(&area->ICQMutex);
    return ConTS_ScheduleTran("", userId, tranId, nullptr, reqId, nullptr, nullptr, nullptr, 0, 0) != 0 ? 1
                                                                                                        : 0;
}
