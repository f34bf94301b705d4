// The write path of the local queue: a chain of buffered STARTs checked one by one, each eligible request
// written under the next free key of its system to the protected or the non-protected file, and the
// veto that keeps a unit of work from committing when a protected request was not kept.
#include "com/lq/src/comlq_int.h"

#include "com/su/comsu_rca.h"
#include "kon/co/conco.h"
#include "platform/toolkit/ombrix.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/tr/regtr.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include "base/functoken.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace comlq;

// Consecutive duplicate keys after which a write gives up (every number would take 2^32 writes).
constexpr uint32_t DUPLICATES_MAX = 1000;

ComFS_ATIElem_t *next(const ComFS_ATIElem_t *e) {
    return static_cast<ComFS_ATIElem_t *>(e->Next.get());
}

// Whether the request of e may be queued: its transaction defined here with LocalQ yes, its system not
// named by SYSID.
bool eligible(const char *SysId, const ComFS_ATIElem_t *e) {
    // A request that named a system by SYSID is refused without looking its transaction up; a
    // transaction that is not found is refused and logged the same way.
    bool yes = false;
    if (e->Block.SysIdGiven == 0) {
        void *entry = nullptr;
        if (RegTR_GetPtrRun(e->Block.LocalTranId, &entry, REGDC_DELTAMODE_CANCEL) == QMV_OK) {
            yes = static_cast<const RegTR_IEntry *>(entry)->LocalQ != 0;
            (void)RegTR_DeltaIEntry(entry, nullptr, REGDC_DELTAMODE_QUICK);
        }
    }
    if (!yes) SupER_Log(SUPER_CSMT, kova::msg::QMV061019W, 1, e->Block.LocalTranId, SysId);
    return yes;
}

// Serves the region's items and a connection's alike. Items are found by their id and not by
// position, and if one of the five is missing nothing is changed.
void change(StoRE_StatsItem *items, uint32_t count, int32_t StatId, int32_t n) {
    auto item = [&](uint32_t id) -> int32_t * {
        for (uint32_t i = 0; i < count; ++i)
            if (items[i].Kind == id) return reinterpret_cast<int32_t *>(&items[i].Value);
        return nullptr;
    };
    int32_t *highest = item(0x30000), *current = item(0x30001), *reshipped = item(0x30002),
            *purged = item(0x30003), *read = item(0x30004);
    if (highest == nullptr || current == nullptr || reshipped == nullptr || purged == nullptr ||
        read == nullptr)
        return;
    // Queued requests raise the current count, while reshipped and purged ones move from it to
    // their own totals. With current and highest at 3, reshipping 2 leaves current 1 and highest
    // 3; queuing 1 more gives current 2, and highest stays 3.
    switch (StatId) {
    case COMLQ_STAT_QUEUED:
        *current += n;
        if (*current > *highest) *highest = *current;
        break;
    case COMLQ_STAT_RESHIPPED:
        *reshipped += n;
        *current -= n;
        break;
    case COMLQ_STAT_PURGED:
        *purged += n;
        *current -= n;
        break;
    default:
        *read += n;
        break;
    }
}

const TasLU_Upcalls kVeto = {TASLU_UC_COMLQ_PREPARE, TASLU_UC_COMLQ_PREPARE, 0, 0, 0, 0, 0, 0};

} // namespace

// The section lives inside the region's RCA, so ComLQ_RCA_t may grow only as far as the room kept
// for it there; beyond that the assertion stops the build.
KOVA_EXPORT ComLQ_RCA_t *ComLQ_Section(void) {
    static_assert(sizeof(ComLQ_RCA_t) <= sizeof(RCA::ComLQ_RCA), "the section fits its place");
    return reinterpret_cast<ComLQ_RCA_t *>(ConCO_RCAptr->ComLQ_RCA);
}

KOVA_EXPORT void ComLQ_UpdateStatistics(const char *SysId, int32_t StatId, int32_t Count) {
    if (SysId == nullptr)
        SUPER_ABEND_TASK("(SysId != NULL)", COMPONENT, 10, "ComLQ_UpdateStatistics called with NULL SysId");
    if (StatId < COMLQ_STAT_QUEUED || StatId > COMLQ_STAT_READ)
        SUPER_ABEND_TASK("(valid StatId)", COMPONENT, 11,
                         "ComLQ_UpdateStatistics called with invalid StatId %#x", unsigned(StatId));
    ComSU_RCASection &s = ConCO_RCAptr->ComSU_RCA;
    SupPR_MutexLockFP(&s.StatsMutex);
    change(s.Stats, COMSU_STAT_ITEMS, StatId, Count);
    SupPR_MutexUnlockFP(&s.StatsMutex);
    void *entry = nullptr;
    // The region's items are already changed here, so a system without an entry still counts in
    // the region's totals.
    if (RegCO_GetPtrRun(SysId, &entry, REGDC_DELTAMODE_CANCEL) != QMV_OK) return;
    change(static_cast<RegCO_IEntry *>(entry)->Stats, REGCO_NUM_STAT_ITEMS, StatId, Count);
    (void)RegCO_DeltaIEntry(entry, nullptr, REGDC_DELTAMODE_QUICK);
}

// May be called for each lost request: the task's flag lets only the first call register. The flag
// is set only after TasLU_Register succeeded, and ComLQ_Prepare clears it so that a later unit of
// work can register again.
KOVA_EXPORT void ComLQ_RegisterVeto(void) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    if (task.TCA_ComFS.LQVetoRegistered != 0) return;
    const uint32_t rc = TasLU_Register(&task.TCA_TasLU.CurrentTid, &kVeto, 0);
    if (rc == QMV_OK) {
        task.TCA_ComFS.LQVetoRegistered = 1;
        return;
    }
    if (rc == QMV_ABEND) TasLU_CheckAbendA167();
    SupER_Log(SUPER_CSMT, kova::msg::QMV061017E, 12, "A61A");
    // The task must not go on without the veto, or its unit of work could commit although a
    // protected request was lost.
    SUPER_FAIL("(rc == QMV_OK)", COMPONENT, 13, "A61A", SUPER_HALT_TASK,
               "Registration of the local queue's veto failed, RC=%x", unsigned(rc));
}

// Votes no without checking anything, because it is registered only once a protected request has
// been lost.
KOVA_EXPORT uint32_t ComLQ_Prepare(void *, uint32_t, uint32_t *, void **) {
    SupER_Log(SUPER_CSMT, kova::msg::QMV061016I, 14);
    TasTA_MyTCA()->Task.TCA_ComFS.LQVetoRegistered = 0;
    return TASLU_VOTE_NO;
}
KOVA_FUNCTOKEN_FIXED(comlqPrepare, TASLU_UC_COMLQ_PREPARE, ComLQ_Prepare);

namespace {

// The write path of ComLQ_QATI; guarded false: the unit of work that a lost protected request would veto has
// committed already, and none is registered.
uint32_t queue(const char *SysId, ComFS_ATIElem_t *Requests, bool guarded) {
    const auto veto = [guarded] {
        if (guarded) ComLQ_RegisterVeto();
    };
    if (Requests == nullptr) return QMV_OK;
    bool failed = false, anyProtected = false, anyOther = false, akcs = false;
    uint32_t longest = 0, queued = 0;
    // The first pass settles which requests are eligible, which files are needed and how long the
    // one shared buffer must be. The second pass relies on the Queued marks set here.
    for (ComFS_ATIElem_t *e = Requests; e != nullptr; e = next(e)) {
        e->Queued = eligible(SysId, e) ? 1 : 0;
        if (e->Queued == 0) {
            failed = true;
            continue;
        }
        (e->Block.Protect != 0 ? anyProtected : anyOther) = true;
        if (e->Block.RequestLen > longest) longest = e->Block.RequestLen;
    }
    if (!anyProtected && !anyOther) return COMLQ_NO_RECORD;
    // The section may still be zeroed at this point, as in the tests, so this comes before
    // duplicate reads the master handles.
    ComLQ_CheckHandle();
    drav_Time now{};
    (void)drav_GetTime(&now);
    // One block serves the whole chain: for requests of 100, 50 and 10 bytes and a header of 68,
    // it holds 168 bytes.
    const uint32_t capacity = longest + COMLQ_HEADER_LEN;
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, capacity, 0, 0, &block, 0, COMPONENT) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV061005E, 15, SysId);
        if (anyProtected) veto();
        return COMLQ_NO_RECORD;
    }
    auto *record = static_cast<ComLQ_Request_t *>(block);
    // Only the header needs clearing, as each request overwrites what lies behind it. The zeros
    // also pad a short system name in the key: "AB" becomes 41 42 00 00.
    std::memset(block, 0, COMLQ_HEADER_LEN);
    record->TimeStamp[0] = uint32_t(now.tv_sec);
    record->TimeStamp[1] = uint32_t(now.tv_usec);
    std::memcpy(record->Signature, COMLQ_REQ_SIGNATURE, 8);
    std::memcpy(record->Key.SysId, SysId, strnlen(SysId, 4));
    ComLQ_RCA_t *lq = ComLQ_Section();
    DamFS_Handle *prot = nullptr, *other = nullptr;
    if (anyProtected && (prot = duplicate(lq->LocalQProtectHandle)) == nullptr) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV061023E, 16);
        veto();
        failed = true;
    }
    if (anyOther && (other = duplicate(lq->LocalQHandle)) == nullptr) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV061023E, 17);
        failed = true;
    }
    // The number just before the first one this call takes; reaching it means that the full circle
    // of numbers was tried. If the first is 3, NextSeq is then 4 and wrap is 2; if the first is 0,
    // wrap is 0xFFFFFFFF.
    uint32_t wrap = 0;
    bool wrapSet = false;
    for (ComFS_ATIElem_t *e = Requests; e != nullptr; e = next(e)) {
        if (e->Queued == 0) continue;
        const bool isProtected = e->Block.Protect != 0;
        // A reference, so that a handle dropped after a failed write is also gone for the later
        // requests to the same file.
        DamFS_Handle *&h = isProtected ? prot : other;
        // No veto is needed here: wherever the protected handle came to be null, veto was already
        // called.
        if (h == nullptr) {
            failed = true;
            continue;
        }
        std::memcpy(reinterpret_cast<uint8_t *>(record) + COMLQ_HEADER_LEN, e->Block.Request.get(),
                    e->Block.RequestLen);
        std::memcpy(static_cast<void *>(&record->Block), &e->Block, sizeof record->Block);
        // The record's own length and not the block's capacity, so a 50-byte request gives 118
        // bytes without remains of a longer one before it.
        const uint32_t length = e->Block.RequestLen + COMLQ_HEADER_LEN;
        bool kept = false;
        for (uint32_t duplicates = 0;; ++duplicates) {
            {
                // The mutex covers only the taking of a number, not the write. Tasks therefore get
                // distinct numbers, and one that meets a duplicate or a failure is not given back.
                SupPR_MutexHold hold(&lq->Mutex);
                record->Key.Seq = lq->NextSeq++;
                if (!wrapSet) {
                    wrap = lq->NextSeq - 2;
                    wrapSet = true;
                }
            }
            const uint32_t rc = sw()->WriteByKey(h, length, record, 0, 0);
            if (rc == QMV_OK) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV061001I, 18, SysId);
                ++queued;
                kept = true;
                break;
            }
            if (rc == DAMFS_EDUPREC) {
                // Going on takes the next number for the same record. The counter starts at 0 for
                // each request, so the 1,001st duplicate in a row ends the attempt.
                if (record->Key.Seq != wrap && duplicates < DUPLICATES_MAX) continue;
                SupER_Log(SUPER_CSMT, kova::msg::QMV061015E, 19);
            } else if (rc == DAMFS_ENOSERVER) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV061023E, 20);
                freeHandle(h);
                // Without this the handle would be freed a second time at the end.
                h = nullptr;
            } else if (rc == DAMFS_WDEADLOCK) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV061024E, 21);
                SupER_StoreAbend(SupER_StrToAb("AKCS", 0));
                akcs = true;
            } else {
                SupER_Log(SUPER_CSMT, kova::msg::QMV061005E, 22, SysId);
            }
            break;
        }
        if (!kept) {
            failed = true;
            if (isProtected) veto();
        }
    }
    // Counted as soon as written, so a protected request is included before its unit of work has
    // ended.
    if (queued != 0) {
        ComLQ_Schedule(other, prot, 1);
        ComLQ_UpdateStatistics(SysId, COMLQ_STAT_QUEUED, int32_t(queued));
    }
    {
        // Held so that no other task advances NextSeq while it is being saved.
        SupPR_MutexHold hold(&lq->Mutex);
        (void)ConCO_RestWrite(int32_t(COMPONENT), &lq->NextSeq, 4);
    }
    freeHandle(prot);
    freeHandle(other);
    freeBlock(block, 23);
    if (!failed) return QMV_OK;
    // Not a sign that nothing was written: one refused or failed request is enough, even if the
    // others of the chain are queued. A deadlock takes precedence over the other failures.
    return akcs ? QMV_ABEND : COMLQ_NO_RECORD;
}

// Carries both arguments through the single pointer that TasLU_RunApart passes on.
struct Apart {
    const char *SysId;
    ComFS_ATIElem_t *Requests;
};

uint32_t queueApart(void *arg) {
    const auto *a = static_cast<const Apart *>(arg);
    return queue(a->SysId, a->Requests, false);
}

} // namespace

KOVA_EXPORT uint32_t ComLQ_QATI(const char *SysId, ComFS_ATIElem_t *Requests) {
    return queue(SysId, Requests, true);
}

KOVA_EXPORT uint32_t ComLQ_QATIApart(const char *SysId, ComFS_ATIElem_t *Requests) {
    if (Requests == nullptr) return QMV_OK;
    Apart a{SysId, Requests};
    uint32_t result = QMV_OK;
    const uint32_t rc = TasLU_RunApart(queueApart, &a, &result);
    // After any other return code, result may still hold its initial QMV_OK, so it must not be
    // passed on as success.
    return rc == 0 || rc == TASLU_RC_NOT_APART ? result : COMLQ_NO_RECORD;
}
