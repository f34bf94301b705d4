// CICE, interval control's housekeeping transaction: deletes the elements marked for deletion in front of
// the next start with their start data, frees old expired waits, lists the element queue when asked
// (KOVA_ICEQ_SCAN) and schedules its own next run (KOVA_ICE_SCAN_DELAY minutes, 10 by default).
#include "kon/ti/src/conti_area.h"
#include "msg/msgids.h"

#include "base/functoken.h"
#include "dam/ts/damts.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Runs one housekeeping pass and then asks for the next, so the transaction keeps itself going for
// as long as ConTI_InitCICE requests a run. A pass may print the queue to stderr, then deletes
// marked elements from the head up to the next start, then purges expired waits. The deletion
// takes ICQMutex itself and gives it up at intervals, while the listing relies on its caller to
// hold it.
enum : uint32_t {
    DELETIONS_PER_HOLD = 10,
    MAX_DELAY = 5999, // minutes: an internal start stays below 100 hours
};

const char *label(uint32_t value, const char *const *labels, uint32_t count) {
    return value < count ? labels[value] : "??????";
}

// Indexed by the numeric status, so the order matters, and a new status needs its entry here and a
// higher count in the label call of ConTI_LookAtICEQueue.
const char *const kStatus[] = {"Initng", "IniKil", "NotExp", "Expabl", "Expird", "Startd",
                               "Retrvd", "Deletd", "Retry ", "Pendng", "Extrtd", "ExtKil",
                               "Killed", "ExtrSt", "MkDelt", "ExtRtd", "ExtEnd"};
const char *const kType[] = {"EC_Srt", "IntSrt", "!Async", "Triger", "Delay ", "CRSR  ", "FEPI  "};
const char *const kAID[] = {"Schedl", "Remdel", "Cancel", "Xcancl", "Purge ", "Ftprnt", "All   "};

// "value (hh:mm:ss what)", the time of day in UTC.
void timeText(char *out, size_t room, int32_t t, const char *what) {
    // The remainders drop whole days: 90061 prints as 90061 (01:01:01 what).
    const uint32_t v = uint32_t(t);
    std::snprintf(out, room, "%" PRIu32 " (%02d:%02d:%02d %s)", v, int(v % 86400 / 3600), int(v % 3600 / 60),
                  int(v % 60), what);
}

} // namespace

void ConTI_LocateAndDeleteICEStatus(uint32_t status) {
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    int count = 0;
    for (ConTI_ICE *e = a->ICQHead; e != nullptr;) {
        if (count == DELETIONS_PER_HOLD) {
            // Others get their turn; the queue may have changed meanwhile.
            SupPR_MutexUnlockFP(&a->ICQMutex);
            SupPR_MutexLockFP(&a->ICQMutex);
            // A saved successor could be gone once the mutex was free, so the walk starts over at
            // the head. With 25 marked elements deleted in turn, the mutex is let go after the
            // 10th and the 20th.
            e = a->ICQHead;
            count = 0;
            if (e == nullptr) break;
        }
        // Without a next start this does not match, and the walk covers the whole queue.
        if (e == a->NextStartICE.get()) break;
        // Read before the deletion, which may free e.
        ConTI_ICE *next = e->Next;
        if (e->Status == status) {
            ConTI_DeleteICEAndTSQ(e);
            ++count;
        }
        e = next;
    }
    SupPR_MutexUnlockFP(&a->ICQMutex);
}

void ConTI_LookAtICEQueue() {
    ConTI_ControlArea *a = ConTI_Area();
    char when[64];
    timeText(when, sizeof when, a->NextStartTime, "NextStart");
    if (a->NextStartICE)
        std::fprintf(stderr, "ICE Not exp %.8s, ICE NextStart %s\n", a->NextStartICE->ReqId, when);
    else
        std::fprintf(stderr, "ICE Not exp <NULL>, ICE NextStart %s\n", when);
    // Presence alone counts: a value of 0 also turns the extra line on.
    const bool extra = std::getenv("KOVA_ICEQ_SCAN_EXTRA") != nullptr;
    for (ConTI_ICE *e = a->ICQHead; e != nullptr; e = e->Next) {
        timeText(when, sizeof when, e->ExpiryTime, "ExpiryTime");
        std::fprintf(stderr, "%.8s Trmid(%s) Trnsid(%s) Status(%" PRIu32 " %s) expry (%s)\n", e->ReqId,
                     e->Terminal, e->Transid, e->Status, label(e->Status, kStatus, 17), when);
        std::fprintf(stderr, "    Type(%" PRIu32 " %s) AIDType(%" PRIu32 " %s)\n", e->Type,
                     label(e->Type, kType, 7), e->AIDType, label(e->AIDType, kAID, 7));
        if (extra)
            std::fprintf(stderr, "    DestSys(%s) OrigSys(%s) TOSApplid(%s) TrigQ(%s)\n", e->DestSys,
                         e->OrigSys, e->TOSApplid, e->TrigQ);
    }
    std::fprintf(stderr, "Finished processing ICE queue\n");
}

KOVA_EXPORT void ConTI_InitCICE(void) {
    long delay = 10;
    if (const char *text = std::getenv("KOVA_ICE_SCAN_DELAY")) delay = std::atol(text);
    // Zero requests no further run; atol also gives 0 for text that does not start with a number.
    if (delay == 0) return;
    // A delay of -5 becomes 1 and 10000 becomes 5999, which is 99 hours 59 minutes.
    if (delay < 0 || delay > MAX_DELAY) {
        // A delay the internal start cannot take is brought into range, not a reason to halt.
        const long clamped = delay < 0 ? 1L : long(MAX_DELAY);
        char given[24], used[24];
        std::snprintf(given, sizeof given, "%ld", delay);
        std::snprintf(used, sizeof used, "%ld", clamped);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV007065W, 91, given, used);
        delay = clamped;
    }
    char reqId[9] = "KJ?0CICE";
    // The second reqid, KJ?1CICE, is tried when the request under KJ?0CICE ends with
    // CONTI_EREQUEST_FAILED; other failures are logged and halt the region.
    for (char attempt : {'0', '1'}) {
        reqId[3] = attempt;
        const uint32_t rc = ConTI_RequestRun("CICE", nullptr, nullptr, 0, uint32_t(delay), 0,
                                             CONTI_STARTKIND_INTERNAL, reqId);
        if (rc == QMV_OK) return;
        if (rc == CONTI_EREQUEST_FAILED) continue;
        if (rc == CONTI_ETRANSIDERR) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV007056E, 92, "CICE");
            SUPER_FAIL("(rc == QMV_OK)", KOVA_COMP_IC, 93, "U0712", SUPER_HALT_REGION,
                       "Couldn't locate TD defintion for CICE transaction");
        }
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV007055E, 94);
        SUPER_FAIL("(rc == QMV_OK)", KOVA_COMP_IC, 95, "U0713", SUPER_HALT_REGION,
                   "Could not schedule CICE transaction");
    }
}

KOVA_EXPORT int32_t ConTI_CICE(int32_t, char **) {
    if (std::getenv("KOVA_ICEQ_SCAN") != nullptr) {
        ConTI_ControlArea *a = ConTI_Area();
        SupPR_MutexLockFP(&a->ICQMutex);
        ConTI_LookAtICEQueue();
        SupPR_MutexUnlockFP(&a->ICQMutex);
    }
    // Takes ICQMutex itself, hence the unlock above. The listing comes first and so still shows
    // the elements about to be deleted.
    ConTI_LocateAndDeleteICEStatus(CONTI_ICESTATUS_MARKED_FOR_DELETE);
    ConTI_PurgeExpiredWaits();
    // Requested last, so the delay runs from the end of the clean-up; KOVA_ICE_SCAN_DELAY is read
    // again each time.
    ConTI_InitCICE();
    return 0;
}

KOVA_FUNCTOKEN_FIXED(cice, TASTA_BUILTIN_TOKEN(19), ConTI_CICE);
