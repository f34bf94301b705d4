// The sign-on guard: one table of region storage that every process of the region shares, of the user ids
// whose sign-ons or password checks failed lately. The second failure in a row and each after it hold the
// user id for a second, so that no password of it can be tried again sooner, and the region definition's
// SignOnFailureLimit failures in a row lock it for SignOnLockSeconds; a held attempt is refused as a wrong
// password without its password being looked at. Known and unknown user ids are held alike, so that a refusal
// tells nothing of which ids exist. Nothing waits: the application server that served a refusal is free at
// once.
#include "reg/se/regse.h"
#include "reg/se/src/regse_int.h"

#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "sup/pr/suppr_mutex.h"
#include "msg/msgids.h"

#include <cstring>
#include <ctime>

namespace {

constexpr int64_t GUARD_HOLD_MS = 1000;
constexpr uint16_t GUARD_DEFAULT_LIMIT = 5, GUARD_DEFAULT_LOCK_SECONDS = 300;
constexpr uint32_t GUARD_SLOTS = 128;

struct GuardSlot {
    char UserId[9];
    uint8_t Fill_9[3];
    uint32_t Failures; // in a row, since the last success or lock
    int64_t HeldUntil; // monotonic milliseconds: a second after the last failure, or the lock's end
    int64_t LastUse;
};

struct GuardTable {
    char Tag[8]; // "QMV45SOG"
    uint32_t Size;
    uint32_t Fill_12;
    SupPR_Mutex Mutex;
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV4502M");
    GuardSlot Slots[GUARD_SLOTS];
};

// Milliseconds of the monotonic clock, which every process of the machine shares.
int64_t guardNowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

GuardTable *guardTable() {
    RegSE_RCA *b = RegSE_RCABlock();
    return b != nullptr ? static_cast<GuardTable *>(b->SignOnGuard.get()) : nullptr;
}

// The slot of user, or null when it has none.
GuardSlot *guardSlotOf(GuardTable &t, const char *user) {
    for (GuardSlot &s : t.Slots)
        if (s.UserId[0] != 0 && std::strncmp(s.UserId, user, 8) == 0) return &s;
    return nullptr;
}

// A slot for user: its own, a free one, else the one longest unused among those that hold nothing now
// (a lock is given up last).
GuardSlot &guardTakeSlot(GuardTable &t, const char *user, int64_t now) {
    if (GuardSlot *own = guardSlotOf(t, user)) return *own;
    GuardSlot *best = nullptr;
    for (GuardSlot &s : t.Slots) {
        if (s.UserId[0] == 0) {
            best = &s;
            break;
        }
        const bool held = s.HeldUntil > now;
        const bool bestHeld = best != nullptr && best->HeldUntil > now;
        if (best == nullptr || (bestHeld && !held) ||
            (held == bestHeld && (held ? s.HeldUntil < best->HeldUntil : s.LastUse < best->LastUse)))
            best = &s;
    }
    std::memset(best, 0, sizeof *best);
    SupOS_CopyText(best->UserId, sizeof best->UserId, user);
    return *best;
}

} // namespace

void RegSE_InitSignOnGuard(void) {
    RegSE_RCA *b = RegSE_RCABlock();
    if (b == nullptr || b->SignOnGuard.get() != nullptr) return;
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(GuardTable), "QMV45SOG", KOVA_COMP_SE, &block) != QMV_OK) return;
    std::memset(block, 0, sizeof(GuardTable));
    auto *t = static_cast<GuardTable *>(block);
    std::memcpy(t->Tag, "QMV45SOG", 8);
    t->Size = sizeof *t;
    SupPR_MutexInit(&t->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, GuardTable::MutexSignature);
    b->SignOnGuard = block;
}

bool RegSE_AttemptHeld(const char *user) {
    GuardTable *t = guardTable();
    if (t == nullptr || user == nullptr || user[0] == 0) return false;
    SupPR_MutexHold hold(&t->Mutex);
    const GuardSlot *s = guardSlotOf(*t, user);
    return s != nullptr && s->HeldUntil > guardNowMs();
}

void RegSE_AttemptSucceeded(const char *user) {
    GuardTable *t = guardTable();
    if (t == nullptr || user == nullptr || user[0] == 0) return;
    SupPR_MutexHold hold(&t->Mutex);
    if (GuardSlot *s = guardSlotOf(*t, user)) std::memset(s, 0, sizeof *s);
}

void RegSE_FailedAttempt(const char *user, const char *terminal, uint32_t code) {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV045016E, 28, user, terminal != nullptr ? terminal : "");
    // Only a password that does not match, or a user id nobody knows, is a guess; an expired or revoked
    // password is another answer.
    if (code != 2 && code != 8 && code != REGSE_EUSER_UNDEFINED) return;
    GuardTable *t = guardTable();
    if (t == nullptr || user == nullptr || user[0] == 0) return;
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    const uint32_t limit = def->SignOnFailureLimit != 0 ? def->SignOnFailureLimit : GUARD_DEFAULT_LIMIT;
    const uint32_t seconds =
        def->SignOnLockSeconds != 0 ? def->SignOnLockSeconds : GUARD_DEFAULT_LOCK_SECONDS;
    bool locked = false;
    {
        SupPR_MutexHold hold(&t->Mutex);
        const int64_t now = guardNowMs();
        GuardSlot &s = guardTakeSlot(*t, user, now);
        s.LastUse = now;
        // A single slip is not held: the person types again at once.
        if (++s.Failures >= 2) s.HeldUntil = now + GUARD_HOLD_MS;
        if (s.Failures >= limit) {
            s.HeldUntil = now + int64_t(seconds) * 1000;
            s.Failures = 0;
            locked = true;
        }
    }
    if (locked) SupER_Log(SUPER_CONSOLE, kova::msg::QMV045201W, 230, user, limit, seconds);
}
