// The backend in dumps and region checks: Dump copies the region section, every MasterBlock with its names
// and description copies, ASFBlock (those sent to their servers too), handle and span buffer without a
// lock, following the chains and, after a fault on the way, again by storage tags; DumpState has the client
// dump its own state; Introspect checks the chains and eye-catchers under the section mutex, then each
// file's MasterMutex.
#include "damfs_int.h"

#include "inf/du/infdu.h"
#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

namespace {

enum : uint16_t {
    REC_BEGIN = 2601,
    REC_SECTION = 2602,
    REC_MASTER = 2603,
    REC_DATA = 2604,
    REC_FIELDS = 2605,
    REC_KEYS = 2606,
    REC_HANDLE = 2607,
    REC_ASF = 2608,
};
constexpr uint32_t kHandleRecord = DAMFS_HANDLE_MIN;
constexpr uint32_t kAsfRecord = DAMFS_ASF_FIXED + DAMFS_HANDLE_MIN;
constexpr uint32_t kInconsistent = 0x5200001u;

// A write's failure, kept apart from damage found on the way.
struct Walk {
    uint32_t failed = 0;
    bool damaged = false;
};
thread_local Walk *walk = nullptr;

bool put(uint16_t id, const void *data, uint32_t length) {
    return (walk->failed = InfDU_Write(id, data, length)) == 0;
}

// The rest of an allocation of size bytes at block, after the first written bytes.
bool putRest(const void *block, uint32_t size, uint32_t written) {
    const uint32_t rest = size > written ? size - written : 0;
    return put(REC_DATA, static_cast<const char *>(block) + written, rest);
}

bool putMaster(const MasterBlock *m) {
    return put(REC_MASTER, m, sizeof *m) && putRest(m, m->BlockLength, sizeof *m);
}

bool putSpan(const DamFS_Handle *h) {
    return !h->SpanBuffer || put(REC_DATA, h->SpanBuffer.get(), h->SpanBufferSize);
}

bool damage() {
    walk->damaged = true;
    return false;
}

// The description copies of m: each must lie in region storage.
bool putSpecs(const MasterBlock *m) {
    const void *fields = m->FieldSpecs.get();
    if (StoRE_InRegionStorage(fields, 0) == 0) return damage();
    const uint32_t fieldBytes = uint32_t(m->FieldCount) * sizeof(DamFS_FieldSpec);
    if (!put(REC_FIELDS, fields, fieldBytes) || !putRest(fields, m->RecordSpecSize, fieldBytes)) return false;
    const void *keys = m->IndexFieldSpec.get();
    if (keys == nullptr) return true;
    if (m->IndexSpecSize == 0 || StoRE_InRegionStorage(keys, 0) == 0) return damage();
    const uint32_t keyBytes = uint32_t(m->FileInfo.SegmentCount) * sizeof(DamFS_KeyFieldSpec);
    return put(REC_KEYS, keys, keyBytes) && putRest(keys, m->IndexSpecSize, keyBytes);
}

uint32_t byChain(int32_t) {
    const DamFS_RCASection *section = DamFS_TheSection();
    if (!put(REC_BEGIN, nullptr, 0) || !put(REC_SECTION, section, sizeof *section)) return 0;
    for (const MasterBlock *m = section->FirstMaster; m != nullptr; m = m->NextMasterPtr) {
        if (StoRE_InRegionStorage(m, 0) == 0) return damage(), 0;
        if (!putMaster(m) || !putSpecs(m)) return 0;
        for (ASFBlock *a = m->ASFChain; a != nullptr; a = a->NextASFPtr) {
            const DamFS_Handle *first = DamFS_FirstHandle(a);
            if (!put(REC_ASF, a, kAsfRecord) || !putSpan(first)) return 0;
            for (const DamFS_Handle *h = first->NextHandlePtr; h != nullptr; h = h->NextHandlePtr)
                if (!put(REC_HANDLE, h, kHandleRecord) || !putSpan(h)) return 0;
        }
    }
    for (const ASFBlock *a = section->SentChain; a != nullptr; a = a->NextASFPtr)
        if (!put(REC_ASF, a, kAsfRecord)) return 0;
    return 0;
}

uint32_t byTag(int32_t) {
    if (!put(REC_BEGIN, nullptr, 0)) return 0;
    const struct {
        const char *tag;
        uint16_t id;
        uint32_t length;
    } kinds[] = {{"QMV25MAS", REC_MASTER, 0},
                 {"QMV25ASF", REC_ASF, kAsfRecord},
                 {"QMV25HB", REC_HANDLE, kHandleRecord}};
    for (const auto &k : kinds) {
        StoRE_EnumCursor cursor{};
        cursor.Start = 1;
        while (void *block = StoRE_DoEnumSearch(k.tag, &cursor)) {
            const bool ok = k.id == REC_MASTER ? putMaster(static_cast<const MasterBlock *>(block))
                                               : put(k.id, block, k.length);
            if (!ok) return 0;
        }
    }
    return 0;
}

uint32_t inconsistent(uint32_t msn, const MasterBlock *named) {
    SupER_Log(SUPER_CSMT, kova::msg::QMV025041E, msn, named->FileServer.get(), named->BaseName.get());
    return kInconsistent;
}

// The checks of m's ASFBlocks; the caller holds MasterMutex.
uint32_t checkBlocks(const MasterBlock *m) {
    for (ASFBlock *a = m->ASFChain; a != nullptr; a = a->NextASFPtr) {
        if (a->MasterPtr.get() != m) return inconsistent(190, m);
        if (SupER_ICheckSignature(2, a->Tag, "QMV25ASF", __func__, SupER_ServiceLevel25, __LINE__) != 0)
            return kInconsistent;
        if (DamFS_FirstHandle(a)->ASFPtr.get() != a) return inconsistent(191, m);
    }
    return 0;
}

} // namespace

uint32_t DamFS_Dump(uint32_t scope) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Scope %u)", scope);
    if (scope == 1) INFTR_RETURN_RC(0);
    int32_t &retry = TasTA_MyTCA()->Perm.DamFS.DumpRetry;
    Walk w;
    walk = &w;
    retry = 1;
    if (SupER_GuardedDump(byChain, 0) == SUPER_DUMP_EXCEPTION && w.failed == 0) {
        w = Walk{};
        if (SupER_GuardedDump(byTag, 1) == SUPER_DUMP_EXCEPTION && w.failed == 0) w.damaged = true;
    }
    retry = 0;
    walk = nullptr;
    INFTR_RETURN_RC(w.failed != 0 ? w.failed : w.damaged ? uint32_t(INFDU_EDAMAGED) : 0u);
}

uint32_t DamFS_DumpState(void) {
    INFTR_ENTRY(DAMFS_COMPONENT, "()");
    INFTR_RETURN_RC(damfs::timed(jorv_DumpState));
}

uint32_t DamFS_Introspect(uint32_t level) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Level %d)", int32_t(level));
    if (level != 0) INFTR_RETURN_RC(0);
    DamFS_RCASection *section = DamFS_TheSection();
    SupPR_MutexLockFP(&section->MasterChainMutex);
    uint32_t rc = 0;
    for (MasterBlock *m = section->FirstMaster; m != nullptr && rc == 0; m = m->NextMasterPtr) {
        if (SupER_ICheckSignature(1, m->Tag, "QMV25MAS", __func__, SupER_ServiceLevel25, __LINE__) != 0) {
            rc = kInconsistent;
            break;
        }
        SupPR_MutexLockFP(&m->MasterMutex);
        rc = checkBlocks(m);
        SupPR_MutexUnlockFP(&m->MasterMutex);
        const MasterBlock *next = m->NextMasterPtr;
        if (rc == 0 && next != nullptr && next->PrevMasterPtr.get() != m) rc = inconsistent(192, next);
    }
    SupPR_MutexUnlockFP(&section->MasterChainMutex);
    INFTR_RETURN_RC(rc);
}
