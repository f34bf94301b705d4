// The backend in dumps and region checks: Dump copies the anchor, every MasterBlock, ASFBlock, handle and
// record buffer without a lock, following the chains and, after a fault on the way, again by storage tags;
// Introspect checks the chains and eye-catchers under the backend's locks.
#include "damdb_proc.h"

#include "inf/du/infdu.h"
#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

namespace {

using namespace damdb;

// REC_NAMES serves two kinds of data: the bytes behind a MasterBlock and a handle's record buffer.
// A reader of the dump tells them apart by the record just before.
enum : uint16_t {
    REC_BEGIN = 0xF81,
    REC_ANCHOR = 0xF82,
    REC_MASTER = 0xF83,
    REC_NAMES = 0xF84,
    REC_HANDLE = 0xF87,
    REC_ASF = 0xF88,
};
// Takes in the ASFBlock's embedded first handle, but not the key area that DamDB_DupHandle
// allocates behind it.
constexpr uint32_t kAsfRecord = DAMDB_ASF_FIXED + DAMDB_HANDLE_FIXED;

// A write's failure, kept apart from damage found on the way.
struct Walk {
    uint32_t failed = 0;
    bool damaged = false;
};
// The guarded callbacks get only an integer, so DamDB_Dump passes its Walk through here. put
// dereferences it unchecked, so it must be set before either pass runs.
thread_local Walk *walk = nullptr;

bool put(uint16_t id, const void *data, uint32_t length) {
    return (walk->failed = InfDU_Write(id, data, length)) == 0;
}

bool putMaster(const DamDB_MasterBlock *m) {
    const auto *block = reinterpret_cast<const char *>(m);
    // The comparison keeps the unsigned subtraction from wrapping: a damaged BlockLength of 0
    // gives 0 name bytes, not nearly 4 GB.
    const uint32_t names = m->BlockLength > sizeof *m ? m->BlockLength - uint32_t(sizeof *m) : 0;
    return put(REC_MASTER, m, sizeof *m) && put(REC_NAMES, block + sizeof *m, names);
}

bool putBuffer(const DamFS_Handle *h) {
    // A handle without a buffer counts as written, so the walk goes on.
    return !h->RecordBuffer || put(REC_NAMES, h->RecordBuffer.get(), h->RecordBufferLength);
}

// Returning 0 after a failed write or a bad pointer ends the walk without an exception, so
// DamDB_Dump doesn't start the tag pass; the outcome is in the Walk.
uint32_t byChain(int32_t) {
    Walk &w = *walk;
    if (!put(REC_BEGIN, nullptr, 0) || !put(REC_ANCHOR, DamDB_TheAnchor(), sizeof(DamDB_Anchor))) return 0;
    for (const DamDB_MasterBlock *m = DamDB_TheAnchor()->MasterChainHead.get(); m != nullptr;
         m = m->NextMasterPtr.get()) {
        if (StoRE_InRegionStorage(m, 0) == 0) {
            w.damaged = true;
            return 0;
        }
        if (!putMaster(m)) return 0;
        for (DamDB_ASFBlock *a = m->FirstASFPtr.get(); a != nullptr; a = a->NextASFPtr.get()) {
            // The embedded handle is already inside the REC_ASF record: only its buffer is written
            // apart, and the loop for REC_HANDLE starts behind it.
            DamFS_Handle *first = DamDB_FirstHandle(a);
            if (!put(REC_ASF, a, kAsfRecord) || !putBuffer(first)) return 0;
            for (const DamFS_Handle *h = first->NextHandlePtr.get(); h != nullptr; h = h->NextHandlePtr.get())
                if (!put(REC_HANDLE, h, DAMDB_HANDLE_FIXED) || !putBuffer(h)) return 0;
        }
    }
    return 0;
}

// Follows no chain pointer, so a broken link can't stop it; the anchor and the record buffers are
// left out.
uint32_t byTag(int32_t) {
    if (!put(REC_BEGIN, nullptr, 0)) return 0;
    const struct {
        const char *tag;
        uint16_t id;
        // The length counts for the ASFBlock alone; the other two kinds take their sizes in their
        // own branches below.
        uint32_t length;
    } kinds[] = {{"QMV82MAS", REC_MASTER, 0}, {"QMV82ASF", REC_ASF, kAsfRecord}, {"QMV82HB", REC_HANDLE, 0}};
    for (const auto &k : kinds) {
        StoRE_EnumCursor cursor{};
        cursor.Start = 1;
        while (void *block = StoRE_DoEnumSearch(k.tag, &cursor)) {
            const bool ok = k.id == REC_MASTER   ? putMaster(static_cast<const DamDB_MasterBlock *>(block))
                            : k.id == REC_HANDLE ? put(k.id, block, DAMDB_HANDLE_FIXED)
                                                 : put(k.id, block, k.length);
            if (!ok) return 0;
        }
    }
    return 0;
}

// The sequence number tells which check failed: 190 an ASFBlock's owner, 104 its embedded handle's
// back pointer, 70 a MasterBlock's back link.
uint32_t damaged(uint32_t seq, const DamDB_MasterBlock *named) {
    SupER_Log(SUPER_CSMT, kova::msg::QMV082041E, seq, named->FileName.get());
    return SUPER_RC_SIGNATURE;
}

} // namespace

uint32_t DamDB_Dump(uint32_t scope) {
    if (scope == 1) return 0;
    TasTA_DamFSWords &words = TasTA_MyTCA()->Perm.DamFS;
    Walk w;
    walk = &w;
    words.DumpRetry = 1;
    // A write failure rules out the second pass, as does a first pass that ended without an
    // exception.
    if (SupER_GuardedDump(byChain, 0) == SUPER_DUMP_EXCEPTION && w.failed == 0) {
        w = Walk{};
        if (SupER_GuardedDump(byTag, 1) == SUPER_DUMP_EXCEPTION && w.failed == 0) w.damaged = true;
    }
    words.DumpRetry = 0;
    walk = nullptr;
    // A write's failure outranks damage. A fault in the chain pass alone still gives 0 when the
    // tag pass completes.
    return w.failed != 0 ? w.failed : w.damaged ? uint32_t(INFDU_EDAMAGED) : 0u;
}

uint32_t DamDB_Introspect(uint32_t level) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Level %d)", int32_t(level));
    if (level != 0) INFTR_RETURN_RC(0);
    DamDB_Anchor *anchor = DamDB_TheAnchor();
    // The chain mutex comes before any MasterMutex, the order endServer keeps too; taking them the
    // other way round could deadlock.
    SupPR_MutexLockFP(&anchor->MasterChainMutex);
    uint32_t rc = 0;
    for (DamDB_MasterBlock *m = anchor->MasterChainHead.get(); m != nullptr && rc == 0;
         m = m->NextMasterPtr) {
        // Checked before MasterMutex is locked, since the mutex of a block with a bad eye-catcher
        // can't be relied on.
        rc = SupER_ICheckSignature(1, m->Tag, "QMV82MAS", __func__, SupER_ServiceLevel82, __LINE__);
        if (rc != 0) break;
        SupPR_MutexLockFP(&m->MasterMutex);
        for (DamDB_ASFBlock *a = m->FirstASFPtr.get(); a != nullptr && rc == 0; a = a->NextASFPtr.get()) {
            if (a->MasterPtr.get() != m) {
                SupPR_MutexUnlockFP(&m->MasterMutex);
                SupPR_MutexUnlockFP(&anchor->MasterChainMutex);
                INFTR_RETURN_RC(damaged(190, m));
            }
            // A bad eye-catcher ends both loops through their rc conditions, so the mutexes are
            // released on the normal path, unlike the early returns around it.
            rc = SupER_ICheckSignature(2, a->Tag, "QMV82ASF", __func__, SupER_ServiceLevel82, __LINE__);
            if (rc == 0 && DamDB_FirstHandle(a)->ASFPtr.get() != a) {
                SupPR_MutexUnlockFP(&m->MasterMutex);
                SupPR_MutexUnlockFP(&anchor->MasterChainMutex);
                INFTR_RETURN_RC(damaged(104, m));
            }
        }
        SupPR_MutexUnlockFP(&m->MasterMutex);
        DamDB_MasterBlock *next = m->NextMasterPtr.get();
        // Each link is checked from its predecessor, so the head's own PrevMasterPtr is not
        // compared; the message names the successor's file.
        if (rc == 0 && next != nullptr && next->PrevMasterPtr.get() != m) {
            SupPR_MutexUnlockFP(&anchor->MasterChainMutex);
            INFTR_RETURN_RC(damaged(70, next));
        }
    }
    SupPR_MutexUnlockFP(&anchor->MasterChainMutex);
    INFTR_RETURN_RC(rc);
}
