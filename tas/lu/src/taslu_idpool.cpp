// The three unique id pools of region processes. Each pool hands out its own ids from the lowest upwards and
// is guarded by its own mutex inside the pool, so any process may call these at any time.
#include "tas/lu/taslu.h"
#include "tas/lu/src/taslu_int.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "sup/er/super.h"

#include <cstring>
#include <initializer_list>

namespace {

// Routes create, reserve and release requests for three kinds of id to the matching pool, found
// through the region's control block at each call. TasLU_InitIdPools has to run first: until the
// pools are set, creating and reserving return an error code and releasing does nothing. The
// application pool's state can also be copied out and recovered from such a copy.
enum class Pool { Control, Appl, Listener };

UniqIdPool *pool(Pool which) {
    TasLU_Control *c = TasLU_TheControl();
    if (c == nullptr) return nullptr;
    switch (which) {
    case Pool::Control:
        return c->ControlIdPool;
    case Pool::Appl:
        return c->ApplIdPool;
    default:
        return c->ListenerIdPool;
    }
}

uint32_t create(Pool which, uint32_t *id) {
    UniqIdPool *p = pool(which);
    int32_t got = 0;
    // A missing pool, a null result pointer and a failed request all give the same code, and *id
    // is written only on success.
    if (p == nullptr || id == nullptr || SupPR_GetIdFromPool(p, &got) != 0) return TASLU_RC_NO_ID;
    *id = static_cast<uint32_t>(got);
    return 0;
}

uint32_t reserve(Pool which, uint32_t id) {
    UniqIdPool *p = pool(which);
    if (p == nullptr || SupPR_ReserveIdInPool(p, static_cast<int32_t>(id)) != 0) return TASLU_RC_NOT_RESERVED;
    return 0;
}

void release(Pool which, uint32_t id) {
    if (UniqIdPool *p = pool(which)) SupPR_ReleaseIdToPool(p, static_cast<int32_t>(id));
}

} // namespace

TasLU_Control *TasLU_TheControl(void) {
    return taslu::theControl();
}

// Uses the control block already anchored, as when TasLU_Init calls it, or else makes a zeroed one
// and anchors it. If a pool cannot be created, the block stays anchored with its pool pointers
// unchanged, so a later call finds it again.
uint32_t TasLU_InitIdPools(uint16_t maxServer) {
    INFTR_ENTRY(KOVA_COMP_LU, "(%u)", static_cast<unsigned>(maxServer));
    TasLU_Control *c = TasLU_TheControl();
    if (c == nullptr) {
        void *block = nullptr;
        if (StoRE_RegionAllocate(sizeof(TasLU_Control), "QMV16CON", KOVA_COMP_LU, &block) != QMV_OK)
            INFTR_RETURN_RC(TASLU_RC_NO_STORAGE);
        c = static_cast<TasLU_Control *>(block);
        std::memset(static_cast<void *>(c), 0, sizeof *c);
        // The clearing above covers the whole block, its tag included, so the tag is written
        // again.
        std::memcpy(c->StorageTag, "QMV16CON", 8);
        ConCO_RCAptr->TasLU_Anchor = c;
    }
    UniqIdPool *controlPool = nullptr, *applPool = nullptr, *listenerPool = nullptr;
    // Creation stops at the first failure and the later pointers stay null, which is how the
    // cleanup loop knows what to terminate. A maxServer of 0 is passed on as 1.
    if (SupPR_CreateUniqIdPool(1, 100, 7, &controlPool) != 0 ||
        SupPR_CreateUniqIdPool(101, 20000, maxServer > 0 ? maxServer : 1, &applPool) != 0 ||
        SupPR_CreateUniqIdPool(10001, 20000, 10, &listenerPool) != 0) {
        for (UniqIdPool *p : {controlPool, applPool, listenerPool})
            if (p != nullptr) SupPR_TerminateUniqIdPool(p);
        INFTR_RETURN_RC(TASLU_RC_NO_STORAGE);
    }
    // The pools are published only once all three exist, so the control block never holds a partly
    // created set.
    c->ControlIdPool = controlPool;
    c->ApplIdPool = applPool;
    c->ListenerIdPool = listenerPool;
    INFTR_RETURN_RC(0);
}

uint32_t TasLU_CreateUniqControlId(uint32_t *id) {
    return create(Pool::Control, id);
}
uint32_t TasLU_CreateUniqApplId(uint32_t *id) {
    return create(Pool::Appl, id);
}
uint32_t TasLU_CreateUniqListenerId(uint32_t *id) {
    return create(Pool::Listener, id);
}
uint32_t TasLU_ReserveUniqControlId(uint32_t id) {
    return reserve(Pool::Control, id);
}
uint32_t TasLU_ReserveUniqApplId(uint32_t id) {
    return reserve(Pool::Appl, id);
}
uint32_t TasLU_ReserveUniqListenerId(uint32_t id) {
    return reserve(Pool::Listener, id);
}
void TasLU_ReleaseUniqControlId(uint32_t id) {
    release(Pool::Control, id);
}
void TasLU_ReleaseUniqApplId(uint32_t id) {
    release(Pool::Appl, id);
}
KOVA_EXPORT void TasLU_ReleaseUniqListenerId(uint32_t id) {
    release(Pool::Listener, id);
}

void TasLU_GetApplIdPool(UniqIdPool *state) {
    if (UniqIdPool *p = pool(Pool::Appl); p != nullptr && state != nullptr) {
        // The pool's own mutex is held during the copy, so the snapshot cannot catch an id half
        // handed out.
        const SupPR_MutexHold hold(&p->Mutex);
        std::memcpy(static_cast<void *>(state), p, sizeof *state);
    }
}

// The saved state is the source and the live application pool the target; without a pool or a
// state nothing happens.
void TasLU_RecoverUniqIdPoolState(const UniqIdPool *state) {
    if (UniqIdPool *p = pool(Pool::Appl); p != nullptr && state != nullptr)
        SupPR_RecoverUniqIdPoolState(state, p);
}
