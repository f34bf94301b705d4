// CAGE, the built-in transaction that deletes the queues no task has used for TSQAgeLimit days: each run
// first asks interval control for the next one (local midnight, or every CAGETIME minutes), then purges the
// queues that commands made; those of interval control and of the terminal shell stay. One run purges at a
// time: the active flag holds the running task, so a run whose server died does not stop the later ones.
#include "dam/ts/src/damts_int.h"

#include "base/functoken.h"
#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "kon/ti/conti.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using namespace damts;

constexpr uint32_t NONE_PENDING = 0x3A0000Fu, NOT_CANCELLABLE = 0x3A00012u;
constexpr uint32_t MIN_LIMIT = 5;
constexpr int32_t DAY = 86400;

void symptom(uint32_t message, uint32_t msn, uint32_t rc, const char *text) {
    SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, message, msn, COMPONENT, rc, 0, text);
    SupER_FlushSymptom();
}

// Seconds until the next run: to local midnight, or CAGETIME minutes when it reads as a number.
uint32_t interval(time_t now) {
    struct tm local {};
    localtime_r(&now, &local);
    uint32_t seconds = uint32_t(DAY - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec));
    if (const char *text = std::getenv("CAGETIME")) {
        unsigned long minutes = 0;
        if (std::sscanf(text, "%lu", &minutes) == 1) seconds = uint32_t(minutes * 60);
    }
    return seconds;
}

void reschedule(uint32_t seconds) {
    const uint32_t cancelled = ConTI_CancelRun("CAGE");
    if (cancelled != QMV_OK && cancelled != NONE_PENDING && cancelled != NOT_CANCELLABLE) {
        symptom(kova::msg::QMV023021W, 2901, cancelled, "Unable to reschedule CAGE - cancel failure");
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023021W, 2901);
        return;
    }
    const uint32_t rc = ConTI_RequestRun("CAGE", nullptr, nullptr, seconds / 3600, (seconds % 3600) / 60,
                                         (seconds % 3600) % 60, INTERNAL_START, nullptr);
    if (rc != QMV_OK) {
        symptom(kova::msg::QMV023021W, 2902, rc, "Unable to reschedule CAGE - run request failure");
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023021W, 2902);
    }
}

void setActive(DamTS_RCA *a, uint32_t owner) {
    const SupPR_MutexHold hold(&a->Mutex);
    a->CageActive = owner;
}

// The queue's name for messages.
void nameOf(const char *key, char (&name)[REGTS_KEY_MAX + 1]) {
    std::memcpy(name, key, sizeof name);
    RegTS_DenormaliseKey(name);
}

// Deletes one aged queue: QMV_OK, QMV_ABEND (the run ends) or another result (the queue stays).
uint32_t purge(const char *key) {
    void *held = nullptr;
    const uint32_t pinned = RegTS_GetPtrRun(key, &held, REGDC_DELTAMODE_CANCEL);
    if (pinned != QMV_OK)
        SUPER_ABEND_TASK("pinned == QMV_OK", COMPONENT, 2903, "RegTS_GetPtrRun failed %d", int(pinned));
    RegDC_UseControl_t *use = nullptr;
    const uint32_t used = RegTS_DeltaUseIEntry(held, nullptr, REGDC_DELTAMODE_QUICK, &use);
    if (used == REGTS_EALLOC_FAILED) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023090E, 2904);
        SupER_StoreAbend(SupER_StrToAb("A23S", 0));
        return QMV_ABEND;
    }
    if (used != QMV_OK) return used;
    // A REC_MAIN queue's items are in main storage: it goes as a main-storage queue.
    return deleteByType(&use);
}

} // namespace

KOVA_EXPORT int32_t DamTS_CAGE(int32_t argc, char **) {
    INFTR_ENTRY(COMPONENT, "(%d)", argc);
    DamTS_RCA *a = areaOrAbend(2905);
    drav_Time now{};
    drav_GetTime(&now);
    reschedule(interval(time_t(now.tv_sec)));
    count(DAMTS_STAT_CAGE_RUNS);
    const uint32_t me = RegionWord(TasTA_MyTCA());
    SupPR_MutexLockFP(&a->Mutex);
    const bool busy = a->CageActive != 0;
    if (!busy) a->CageActive = me;
    SupPR_MutexUnlockFP(&a->Mutex);
    if (busy) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023004E, 2906);
        INFTR_RETURN_RC(QMV_OK);
    }
    uint32_t limit = ConCO_RCAptr->Perm.RegionRecord->TSQAgeLimit;
    if (limit == 0) {
        setActive(a, 0);
        INFTR_RETURN_RC(QMV_OK);
    }
    if (limit < MIN_LIMIT) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023013W, 2907, limit, MIN_LIMIT);
        limit = MIN_LIMIT;
    }
    const uint32_t started = RegTS_StartBrowseRun();
    if (started != QMV_OK)
        SUPER_ABEND_TASK("started == QMV_OK", COMPONENT, 2908, "RegTS_StartBrowseRun failed %d",
                         int(started));
    char key[REGDC_KEY_MAX + 1] = {};
    RegTS_IEntry copy;
    while (RegTS_NextBrowseRun(key, &copy) == QMV_OK) {
        const DamTS_Private *p = privateOf(&copy);
        if (p == nullptr || p->RecoverableFields.ModuleId != DAMTS_MODULE_COMMAND) continue;
        int64_t seconds = int64_t(now.tv_sec) - p->RecoverableFields.LastUsed[0];
        if (now.tv_usec < p->RecoverableFields.LastUsed[1]) --seconds;
        if (seconds < 0 || seconds / DAY < int64_t(limit)) continue;
        char name[REGTS_KEY_MAX + 1];
        nameOf(key, name);
        const uint32_t rc = purge(key);
        if (rc == QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV023001I, 2909, name);
            count(DAMTS_STAT_CAGE_PURGED);
        } else if (rc == QMV_ABEND) {
            RegTS_EndBrowseRun();
            setActive(a, 0);
            INFTR_RETURN_RC(int32_t(QMV_ABEND));
        } else {
            char text[100];
            std::snprintf(text, sizeof text, "Unable to purge TSQ [%s]", name);
            symptom(kova::msg::QMV023002W, 2910, rc, text);
            SupER_Log(SUPER_CSMT, kova::msg::QMV023002W, 2910, name);
        }
    }
    RegTS_EndBrowseRun();
    setActive(a, 0);
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_FUNCTOKEN_FIXED(cage, TASTA_BUILTIN_TOKEN(14), DamTS_CAGE);
