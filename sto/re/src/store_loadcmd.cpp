// The LOAD and RELEASE commands: the access check, the loader (LOAD retries while another task reads the
// image) and the mapping of its codes onto conditions and abends.
#include "sto/re/store.h"

#include "base/procwords.h"
#include "inf/ev/infev.h"
#include "pin/ca/pinca.h"
#include "platform/toolkit/ombrix.h"
#include "reg/pr/regpr.h"
#include "reg/se/regse.h"
#include "sto/re/src/store_region.h"
#include "sup/os/supos_area.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <chrono>
#include <cstring>

namespace {

// The BIT_ values are shift counts into OpMask, not masks: BIT_FLENGTH is 3, so the option is
// present when (mask >> 3) & 1 is 1. MSN_LOAD numbers the authorization messages, and MSN_LOAD + 1
// the unexpected failures.
enum : uint32_t {
    BIT_PROGRAM = 0,
    BIT_SET = 1,
    BIT_LENGTH = 2,
    BIT_FLENGTH = 3,
    BIT_ENTRY = 4,
    BIT_HOLD = 5,
    MSN_LOAD = 1600,
};
constexpr uint32_t UNEXPECTED_MESSAGES[3] = {0x0C00E041, 0x0C0240A1, 0x0C0250A5}; // QMV048016E, 040E, 041E

// A LOAD that finds another reader waits this long for it before it gives up.
constexpr std::chrono::seconds BUSY_LIMIT{300};

// Null when the thread has no TCA or its task has no EIB. The callers then skip the response
// fields but still return their code.
EIB *eib() {
    TCA *t = TasTA_TheTCA;
    return t != nullptr ? t->Task.EIBPtr.get() : nullptr;
}
// A negative resp2 leaves EIBRESP2 as it was, which is what the NOTAUTH and LENGERR paths do. The
// success paths call this with 0 for the sake of EIBRESP and drop the returned QMV_CONDITION.
uint32_t condition(uint32_t resp, int32_t resp2 = -1) {
    if (EIB *e = eib()) {
        e->EIBRESP = resp;
        if (resp2 >= 0) e->EIBRESP2 = uint32_t(resp2);
    }
    return QMV_CONDITION;
}
// Unlike condition(), this leaves EIBRESP alone: abend("A48C", 3) puts 3 in EIBRESP2, stores the
// abend code and returns QMV_ABEND for the caller to pass on.
uint32_t abend(const char *code, int32_t resp2 = -1) {
    if (resp2 >= 0)
        if (EIB *e = eib()) e->EIBRESP2 = uint32_t(resp2);
    SupER_StoreAbend(SupER_StrToAb(code, 0));
    return QMV_ABEND;
}

// The message follows the task's context: 0 names transaction and terminal, 1 the transaction
// alone, and with another value nothing is logged.
void logNotAuth(const char *name) {
    const StoRE_TaskInserts t = StoRE_TaskContext();
    if (t.Context == 0)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV048013W, MSN_LOAD, name, t.Tran, t.Term);
    else if (t.Context == 1)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV048037W, MSN_LOAD, name, t.Tran);
}

uint32_t unexpected(uint32_t rc) {
    StoRE_TaskAbend(__func__, __LINE__, "A48B", UNEXPECTED_MESSAGES, MSN_LOAD + 1, rc,
                    "Unexpected StoRE failure");
    return QMV_ABEND;
}

// The access check of both commands: QMV_OK, STORE_ENOPROGRAM (the check failed) or STORE_ENOTAUTH.
uint32_t accessCheck(const char *name) {
    int32_t allowed = 0;
    // A check that could not be made is kept apart from a refusal: the first ends as PGMIDERR, the
    // second as NOTAUTH. The value of allowed counts only after QMV_OK.
    if (RegSE_IsAccessAllowed(name, REGSE_CLASS_PROGRAM, nullptr, &allowed) != QMV_OK)
        return STORE_ENOPROGRAM;
    return allowed ? QMV_OK : STORE_ENOTAUTH;
}

// The word handed to the program when there is no image is 0xFF000000 and not a null address.
void *loadPointWord(void *image) {
    return image != nullptr ? image : reinterpret_cast<void *>(uintptr_t(0xFF000000u));
}

} // namespace

KOVA_EXPORT uint32_t StoRE_Load(PincaOptions *options) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p)", static_cast<void *>(options));
    const char *name = options->Values.PROGRAM.Str;
    const uint32_t mask = options->OpMask;
    // The receiving areas, before the program is loaded and held for the task.
    const auto unusable = [&](uint32_t bit, void *area, uint32_t size) {
        return (mask >> bit) & 1 && SupOS_CheckReceiving(area, size) != QMV_OK;
    };
    if (unusable(BIT_SET, options->Values.SET.Ptr, sizeof(void *)) ||
        unusable(BIT_ENTRY, options->Values.ENTRY.Ptr, sizeof(void *)) ||
        unusable(BIT_FLENGTH, options->Values.FLENGTH_2.Ptr, 4) ||
        unusable(BIT_LENGTH, options->Values.LENGTH_2.Ptr, 2))
        INFTR_RETURN_RC(QMV_ABEND);
    RegPR_IEntry copy;
    // Here the lookup merely shows whether a definition exists; copy is not used again. The
    // install is needed at this point because StoRE_LoadProg installs by itself in mode 1 alone,
    // and LOAD passes mode 0. Its result needs no test: if the definition is still absent, the
    // loader returns STORE_ENOPROGRAM.
    if (RegPR_GetRun(name, &copy) != QMV_OK) TasPR_ProgramAutoInstall(name, 1);
    uint32_t rc = accessCheck(name);
    void *image = nullptr;
    uint32_t size = 0;
    if (rc == QMV_OK) {
        const int32_t hold = (mask >> BIT_HOLD) & 1;
        // A steady clock keeps the limit at its length when the system time is changed.
        const auto until = std::chrono::steady_clock::now() + BUSY_LIMIT;
        // Each try starts again from the definition, so one that follows a failed or ended reader
        // can become the reader itself. The limit is tested after a busy answer, so at least one
        // try is made.
        while ((rc = StoRE_LoadProg(name, 0, hold, &image, nullptr, &size)) == STORE_EBUSY) {
            // A reader that never finishes (its process is stuck) must not keep this task for ever.
            if (std::chrono::steady_clock::now() > until) {
                // Leaves the loop as a read failure, which the switch turns into abend A48C with
                // EIBRESP2 3.
                rc = STORE_EREAD;
                break;
            }
            const drav_Time pause = {0, 100000};
            drav_ThreadSleep(&pause);
        }
    }
    switch (rc) {
    case QMV_OK:
        break;
    case STORE_ENOPROGRAM:
        INFTR_RETURN_RC(condition(KOVA_RESP_PGMIDERR, 1));
    case STORE_EDISABLED:
        INFTR_RETURN_RC(condition(KOVA_RESP_PGMIDERR, 2));
    // The loader gives this code for an enabled executable program, which it counts but does not
    // load.
    case STORE_EINVALIDREQ:
        INFTR_RETURN_RC(condition(KOVA_RESP_PGMIDERR, 4));
    case STORE_ENOTAUTH:
        logNotAuth(name);
        INFTR_RETURN_RC(condition(KOVA_RESP_NOTAUTH));
    case STORE_EATTACH:
        INFTR_RETURN_RC(abend("ABMM"));
    case STORE_EREAD:
    case STORE_ETRANSIENT:
        INFTR_RETURN_RC(abend("A48C", 3));
    default:
        INFTR_RETURN_RC(unexpected(rc));
    }
    void *point = loadPointWord(image);
    if ((mask >> BIT_SET) & 1)
        if (void *to = options->Values.SET.Ptr) std::memcpy(to, &point, sizeof point);
    if ((mask >> BIT_ENTRY) & 1)
        if (void *to = options->Values.ENTRY.Ptr) std::memcpy(to, &point, sizeof point);
    if (TCA_Task *task = InfEV_MonitoredTask()) InfEV_AddCount(task, INFEV_COUNT_LOAD, 1);
    // FLENGTH goes first: with both options given, the LENGTH area is not written.
    if ((mask >> BIT_FLENGTH) & 1) {
        const int32_t full = int32_t(size);
        if (void *to = options->Values.FLENGTH_2.Ptr) std::memcpy(to, &full, sizeof full);
    } else if ((mask >> BIT_LENGTH) & 1) {
        // The program stays loaded: it has its address and releases it as usual.
        if (size > 32767) INFTR_RETURN_RC(condition(KOVA_RESP_LENGERR));
        // The value fits, since at most 32767 gets this far. A size of 40000 has already returned
        // LENGERR, with SET and ENTRY filled in.
        const int16_t half = int16_t(size);
        if (void *to = options->Values.LENGTH_2.Ptr) std::memcpy(to, &half, sizeof half);
    }
    condition(0);
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t StoRE_Release(PincaOptions *options) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p)", static_cast<void *>(options));
    const char *name = options->Values.PROGRAM.Str;
    // Access is checked again here, so a task that has lost it gets NOTAUTH even for a copy it
    // loaded itself.
    uint32_t rc = accessCheck(name);
    if (rc == QMV_OK) rc = StoRE_RelProg(name);
    switch (rc) {
    case QMV_OK:
        condition(0);
        INFTR_RETURN_RC(QMV_OK);
    // Both cases give PGMIDERR without a second code, where LOAD tells them apart by EIBRESP2 1
    // and 2.
    case STORE_ENOPROGRAM:
    case STORE_EDISABLED:
        INFTR_RETURN_RC(condition(KOVA_RESP_PGMIDERR));
    case STORE_ENOTAUTH:
        logNotAuth(name);
        INFTR_RETURN_RC(condition(KOVA_RESP_NOTAUTH));
    case STORE_ENOTLOADED:
        INFTR_RETURN_RC(abend("APCN"));
    default:
        INFTR_RETURN_RC(unexpected(rc));
    }
}
