// CFTS, the region's sweep of client terminals: it runs at the routing interval for the life of the region,
// deletes the client-installed and shipped definitions that went stale once no task holds them, pings every
// terminal with a net name that has been idle for a whole full-check period, and uninstalls and deletes the
// ones whose client no longer answers (a session process killed outright never ends its terminal itself).
#include "com/tr/comtr.h"

#include "base/functoken.h"
#include "com/rl/comrl.h"
#include "kon/co/conco_rca.h"
#include "kon/ti/conti.h"
#include "reg/dc/regdc_hold.h"
#include "reg/re/regre.h"
#include "reg/te/regte.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "ter/sh/tersh.h"
#include "ter/sh/tersh_control.h"
#include "msg/msgids.h"

#include <cstring>
#include <memory>

namespace {

constexpr int32_t COMPONENT = 28;
constexpr uint32_t IC_BAD_TRANSACTION = 0x03A00008u;
constexpr char FIRST_REQID[] = "DF?0CFTS", SECOND_REQID[] = "DF?1CFTS";
constexpr uint16_t DEFAULT_MINUTES = 10, FULL_CHECK_MINUTES = 30;

RegRE_IEntry *definition() {
    return ConCO_RCAptr->Perm.RegionRecord.get();
}

uint16_t intervalMinutes() {
    const uint16_t m = definition()->ISCDelayMinutes;
    return m == 0 ? DEFAULT_MINUTES : m;
}

uint32_t requestRun(const char *reqId) {
    return ConTI_RequestRun("CFTS", nullptr, nullptr, 0, intervalMinutes(), 0, 2, reqId);
}

// A full check comes about every 30 minutes: the countdown, 0 at region start, is set again at each one.
bool fullCheck() {
    RegRE_IEntry *def = definition();
    if (def->RoutingCountdown != 0) {
        --def->RoutingCountdown;
        return false;
    }
    const uint16_t m = intervalMinutes();
    def->RoutingCountdown = m < FULL_CHECK_MINUTES ? uint16_t((FULL_CHECK_MINUTES - 1) / m) : 0;
    return true;
}

void storeActivity(const char *termId, uint32_t sum) {
    uint32_t rc = 0;
    RegDC_Hold hold = RegDC_Hold::byKey(RegTE_Front, termId, 1, &rc);
    if (hold) hold.entry<RegTE_IEntry>()->ActivityCount = sum;
}

// The client of e no longer answers: its terminal goes, committed at once. QMV_OK, or the result that ends
// the task (an uninstall that abended, a syncpoint of a task being ended).
uint32_t removeTerminal(const char *termId, const RegTE_IEntry &e) {
    char net[9] = {};
    std::memcpy(net, e.NetName, strnlen(e.NetName, 8));
    SupER_Log(SUPER_CSMT, kova::msg::QMV028039I, 1, termId, net);
    if (const uint32_t rc = TerSH_UnInstall(termId); rc != QMV_OK) return rc; // its abend is stored
    TerSH_DeleteTerm(termId);
    const uint32_t rc = TasLU_ISyncpoint(0, 1);
    if (rc == QMV_OK || rc == QMV_ABEND) return rc;
    SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, 2, "syncpoint failed while removing terminal %s", termId);
    return rc;
}

bool idleClientTerminal(const RegTE_IEntry &e) {
    return e.NetName[0] != '\0' && e.IsClientTerminal == 0 && e.IsSession == 0 &&
           (e.AcqState == TERSH_STATE_OUT_OF_SERVICE || e.AcqState == TERSH_STATE_INSTALLED ||
            e.AcqState == TERSH_STATE_NOT_ANSWERING);
}

// A definition made by a client install or from a shipped definition that went stale (its client or its
// owning region dropped it) goes once no task holds it, with the starts that wait for it.
bool staleAndFree(const RegTE_IEntry &e) {
    const auto *tioa = static_cast<const TerBM_TIOA *>(e.TIOA.get());
    const bool held = tioa != nullptr && __atomic_load_n(&tioa->Owner, __ATOMIC_ACQUIRE) != 0;
    return e.InstallKind != 0 && e.DefinitionStale == 1 && e.RoutedInUse == 0 && !held;
}

void removeStale(const char *termId, const RegTE_IEntry &e) {
    const uint32_t rc = ConTI_DeleteAID(e.RemoteSysId, CONTI_AIDTYPE_ALL, termId, nullptr);
    if (rc != QMV_OK)
        SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, 8, "Unable to delete AIDs for %s - retcode = %#x", termId,
                         unsigned(rc));
    RegTE_DeleteRun(termId);
}

// One walk of the terminal entries; QMV_OK, or the result that ends the run.
uint32_t sweep(bool full) {
    if (const uint32_t rc = RegTE_StartBrowseRun(); rc != QMV_OK)
        SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, 3, "Bad return %#x from RegTE_StartBrowseRun",
                         unsigned(rc));
    auto e = std::make_unique<RegTE_IEntry>();
    char key[5] = {};
    uint32_t result = QMV_OK;
    while (result == QMV_OK && RegTE_NextBrowseRun(key, e.get()) == QMV_OK) {
        if (staleAndFree(*e)) {
            removeStale(key, *e);
            continue;
        }
        if (!full || !idleClientTerminal(*e)) continue;
        const uint32_t sum = e->InputMessages + e->OutputMessages;
        if (sum != e->ActivityCount)
            storeActivity(key, sum);
        else if (TerSH_PingTerminal(e.get(), 0) == 0)
            result = removeTerminal(key, *e);
    }
    RegTE_EndBrowseRun();
    return result;
}

} // namespace

KOVA_EXPORT void ComTR_InitCFTS(void) {
    ComSU_RCASection &s = ConCO_RCAptr->ComSU_RCA;
    {
        SupPR_MutexHold hold(&s.CFTSMutex);
        if (s.CFTSStarted != 0) return;
        s.CFTSStarted = 1;
    }
    const uint32_t rc = requestRun(FIRST_REQID);
    if (rc == IC_BAD_TRANSACTION)
        SUPER_ABEND_TASK("rc == 0", COMPONENT, 4, "CFTS transaction not found in TD");
    else if (rc != QMV_OK)
        SUPER_ABEND_TASK("rc == 0", COMPONENT, 5, "Could not schedule CFTS transaction");
}

KOVA_EXPORT int32_t ComTR_CFTS(int32_t, char **) {
    const uint32_t result = sweep(fullCheck());
    if (result != QMV_OK) return int32_t(result);
    ComRL_PingAllClients();
    // Only the chain interval control runs goes on: a run started another way leaves it as it is.
    if (ConTI_GetStartType() != CONTI_STARTTYPE_INTERNAL) return int32_t(QMV_OK);
    const char *mine = TasTA_MyTCA()->Task.ReqId;
    const uint32_t rc = requestRun(
        std::memcmp(mine, FIRST_REQID, sizeof TasTA_MyTCA()->Task.ReqId) == 0 ? SECOND_REQID : FIRST_REQID);
    if (rc == IC_BAD_TRANSACTION)
        SUPER_ABEND_TASK("rc == 0", COMPONENT, 6, "CFTS transaction not found in TD");
    else if (rc != QMV_OK)
        SUPER_ABEND_TASK("rc == 0", COMPONENT, 7, "Could not reschedule CFTS transaction");
    return int32_t(QMV_OK);
}

KOVA_FUNCTOKEN_FIXED(cfts, TASTA_BUILTIN_TOKEN(5), ComTR_CFTS);
