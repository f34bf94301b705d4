// The model-id cache: the autoinstall models sorted by model id, and the device types sorted by name, each
// with the list of its models' positions in the model table. Writers change the tables under "QMV1102M"
// once no reader is in them; readers count themselves in under the mutex and read without it.
#include "ter/sh/src/tersh_cache.h"

#include "sto/re/store.h"
#include "sup/er/super.h"

#include <cstdio>
#include <cstring>

using namespace tersh;

namespace {

// Keeps two sorted tables in region storage: the models, and the device types, each with a chain
// of indexes into the model table. An insert or removal moves model records and must then correct
// the indexes in the chains, so both steps run under one WriterHold. Readers take the mutex just
// to count themselves in and out, and a writer starts once that count is zero. Unless the mode
// turns it off, a model's key is also registered as a net name, before the insert, and taken out
// again if the insert fails.
constexpr uint32_t COMPONENT = 11;
// Capacities run 0, 35, 45, 55 and so on, one step each time a table is full.
constexpr uint32_t FIRST_CAPACITY = 35, GROWTH = 10;

// The writer's hold: the mutex, taken once no reader is left.
struct WriterHold {
    // As a member, the mutex is taken before the constructor's body and let go after the
    // destructor's, so the tests and the wake-up in both bodies run under it.
    SupPR_MutexHold hold{&section().ModelMutex};
    WriterHold() {
        // The reader count is tested again after each wake-up, as another reader may have entered
        // meanwhile. WritersWaits is raised around the wait so that a leaving reader knows there
        // is someone to wake.
        while (section().Readers != 0) {
            ++section().WritersWaits;
            SupPR_CondTimedWait(&section().ModelCond, &section().ModelMutex, SUPPR_COND_NO_LIMIT);
            --section().WritersWaits;
        }
    }
    ~WriterHold() {
        // The last reader signals once as it leaves; this signal lets a further waiting writer go
        // on without needing another reader to come and go.
        if (section().WritersWaits != 0) SupPR_DoCondWakeup(&section().ModelCond, 1, 1);
    }
};

// Room for one more record in a table of records of size bytes: 0 or TERSH_ENO_STORAGE.
template <class T> uint32_t room(RegionPtr<T> &table, uint32_t &capacity, uint32_t count) {
    if (count < capacity) return QMV_OK;
    const uint32_t next = capacity == 0 ? FIRST_CAPACITY : capacity + GROWTH;
    void *block = nullptr;
    // A failed allocation leaves table and capacity untouched. On success the records move to the
    // new block, so pointers into the table must be fetched after this call, as insertModel does.
    if (StoRE_RegionAllocate(next * uint32_t(sizeof(T)), nullptr, COMPONENT, &block) != QMV_OK)
        return TERSH_ENO_STORAGE;
    if (table) {
        std::memcpy(block, static_cast<const void *>(table.get()), count * sizeof(T));
        StoRE_RegionDeallocate(table.get(), 0);
    }
    table = static_cast<T *>(block);
    capacity = next;
    return QMV_OK;
}

// The first record of the count at table whose key is not less than key (strcmp).
template <class T, class Key>
uint32_t lowerBound(const T *table, uint32_t count, const char *key, Key keyOf) {
    uint32_t lo = 0, hi = count;
    // Records before lo are less than key, those from hi on are not. With keys A, C, E and key D,
    // mid 1 sets lo to 2, mid 2 sets hi to 2, and the result is 2, the place to insert. The result
    // equals count when every key is less, so callers test it before reading that record.
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (std::strcmp(keyOf(table[mid]), key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

const char *modelKey(const TerSH_ModelRecord &r) {
    return r.ModelId;
}
const char *devTypeKey(const TerSH_DevTypeRecord &r) {
    return r.DevType;
}

// Every list node of every device type.
template <class Visit> void eachListNode(Visit visit) {
    TerSH_DevTypeRecord *types = section().DevTypes;
    for (uint32_t i = 0; i < section().DevTypeCount; ++i)
        for (TerSH_ModelListNode *n = &types[i].First; n != nullptr; n = n->Next)
            visit(*n);
}

// Inserts a model under the writer's hold: 0, TERSH_WMODEL_CACHED or TERSH_ENO_STORAGE.
uint32_t insertModel(const char *termId, const char *modelId, const char *devType) {
    TerSH_RCASection &s = section();
    // Both tables get their room before anything is changed, so running out of storage here loses
    // no record.
    if (room(s.DevTypes, s.DevTypeCapacity, s.DevTypeCount) != QMV_OK ||
        room(s.Models, s.ModelCapacity, s.ModelCount) != QMV_OK)
        return TERSH_ENO_STORAGE;
    TerSH_ModelRecord model{};
    copyText(model.ModelId, sizeof model.ModelId, modelId);
    copyText(model.TermId, sizeof model.TermId, termId);
    char type[256];
    copyText(type, sizeof type, devType);
    TerSH_ModelRecord *models = s.Models;
    const uint32_t at = lowerBound(models, s.ModelCount, model.ModelId, modelKey);
    // The model id alone decides a duplicate; a different terminal or device type does not make it
    // a new model.
    if (at < s.ModelCount && std::strcmp(models[at].ModelId, model.ModelId) == 0) return TERSH_WMODEL_CACHED;
    TerSH_DevTypeRecord *types = s.DevTypes;
    const uint32_t t = lowerBound(types, s.DevTypeCount, type, devTypeKey);
    const bool known = t < s.DevTypeCount && std::strcmp(types[t].DevType, type) == 0;
    void *extra = nullptr;
    // The node is allocated before the first record moves, since nothing after that point can
    // fail. A new device type needs none: its first node lies inside its record.
    if (known && StoRE_RegionAllocate(sizeof(TerSH_ModelListNode), nullptr, COMPONENT, &extra) != QMV_OK)
        return TERSH_ENO_STORAGE;
    std::memmove(&models[at + 1], &models[at], (s.ModelCount - at) * sizeof *models);
    // Inserting at 2 in a table of four moves records 2 and 3 to 3 and 4, and their nodes follow.
    // This must come before the new model's own node is linked, or its index would be raised as
    // well.
    eachListNode([at](TerSH_ModelListNode &n) {
        if (n.ModelIndex >= at) ++n.ModelIndex;
    });
    models[at] = model;
    ++s.ModelCount;
    if (known) {
        TerSH_ModelListNode *last = &types[t].First;
        // Appending keeps the chain in the order of caching, so First stays the type's oldest
        // remaining model, which TerSH_PreInstall picks.
        while (last->Next)
            last = last->Next;
        auto *node = static_cast<TerSH_ModelListNode *>(extra);
        node->ModelIndex = at;
        last->Next = node;
        ++types[t].Count;
    } else {
        std::memmove(&types[t + 1], &types[t], (s.DevTypeCount - t) * sizeof *types);
        // The slot may still hold the bytes of the record just moved up; without clearing, the new
        // type would share that record's chain.
        std::memset(static_cast<void *>(&types[t]), 0, sizeof *types);
        std::memcpy(types[t].DevType, type, sizeof type);
        types[t].Count = 1;
        types[t].First.ModelIndex = at;
        ++s.DevTypeCount;
    }
    return QMV_OK;
}

// The model id, its terminal and its device type must all match. The tables stay unchanged until
// the type's chain is known to hold the model, so TERSH_ENOT_CACHED means nothing was removed.
uint32_t removeModel(const char *termId, const char *modelId, const char *devType) {
    TerSH_RCASection &s = section();
    char id[9], term[5], type[256];
    copyText(id, sizeof id, modelId);
    copyText(term, sizeof term, termId);
    copyText(type, sizeof type, devType);
    TerSH_ModelRecord *models = s.Models;
    const uint32_t at = lowerBound(models, s.ModelCount, id, modelKey);
    if (at >= s.ModelCount || std::strcmp(models[at].ModelId, id) != 0 ||
        std::strcmp(models[at].TermId, term) != 0)
        return TERSH_ENOT_CACHED;
    TerSH_DevTypeRecord *types = s.DevTypes;
    const uint32_t t = lowerBound(types, s.DevTypeCount, type, devTypeKey);
    if (t >= s.DevTypeCount || std::strcmp(types[t].DevType, type) != 0) return TERSH_ENOT_CACHED;
    TerSH_DevTypeRecord &record = types[t];
    // A type with its last model gone is removed as a whole; its only node is part of the record,
    // so there is no block to free.
    if (record.Count < 2) {
        if (record.First.ModelIndex != at) return TERSH_ENOT_CACHED;
        std::memmove(&types[t], &types[t + 1], (s.DevTypeCount - t - 1) * sizeof *types);
        --s.DevTypeCount;
    } else if (record.First.ModelIndex == at) {
        TerSH_ModelListNode *second = record.First.Next;
        // The first node is embedded and cannot be freed, so the second is copied over it and the
        // second's block is freed instead.
        record.First = *second;
        StoRE_RegionDeallocate(second, 0);
        --record.Count;
    } else {
        TerSH_ModelListNode *before = &record.First;
        while (before->Next && before->Next->ModelIndex != at)
            before = before->Next;
        TerSH_ModelListNode *gone = before->Next;
        if (gone == nullptr) return TERSH_ENOT_CACHED;
        before->Next = gone->Next.get();
        StoRE_RegionDeallocate(gone, 0);
        --record.Count;
    }
    std::memmove(&models[at], &models[at + 1], (s.ModelCount - at - 1) * sizeof *models);
    --s.ModelCount;
    // Closes the gap in the indexes: after removing 1 of four, nodes with 2 and 3 become 1 and 2.
    // The removed model's node is already gone, so no node equals at.
    eachListNode([at](TerSH_ModelListNode &n) {
        if (n.ModelIndex > at) --n.ModelIndex;
    });
    return QMV_OK;
}

} // namespace

KOVA_EXPORT uint32_t TerSH_CacheModelId(const char *Key, const char *ModelId, const char *DevType) {
    // Read once, so that registering the net name and undoing it follow the same mode even if it
    // changes in between.
    const bool checked = (mode() & TERSH_AIMODE_NO_NETNAME_CHECK) == 0;
    if (checked) {
        if (const uint32_t rc = TerSH_CacheNetName(Key, nullptr, 'M'); rc != QMV_OK) return rc;
    }
    uint32_t rc;
    {
        WriterHold hold;
        rc = insertModel(Key, ModelId, DevType);
        if ((mode() & TERSH_AIMODE_PRINT_MODELS) != 0) TerSH_PrintModelIdCache();
    }
    // A model already cached counts as a failure here too. The block above has ended the writer's
    // hold before the net name is taken out.
    if (rc != QMV_OK && checked) TerSH_UnCacheNetName(Key, nullptr);
    return rc;
}

KOVA_EXPORT uint32_t TerSH_UnCacheModelId(const char *Key, const char *ModelId, const char *DevType) {
    uint32_t rc;
    {
        WriterHold hold;
        rc = removeModel(Key, ModelId, DevType);
        if ((mode() & TERSH_AIMODE_PRINT_MODELS) != 0) TerSH_PrintModelIdCache();
    }
    if ((mode() & TERSH_AIMODE_NO_NETNAME_CHECK) == 0) TerSH_UnCacheNetName(Key, nullptr);
    return rc;
}

// Waits while a writer is at work, because a writer keeps the mutex for its whole change. Each
// call needs one TerSH_LeaveModelCache, and a thread counted in here must not cache or remove a
// model, as it would wait for itself.
KOVA_EXPORT void TerSH_EnterModelCache(void) {
    SupPR_MutexHold hold(&section().ModelMutex);
    ++section().Readers;
}

KOVA_EXPORT void TerSH_LeaveModelCache(void) {
    SupPR_MutexHold hold(&section().ModelMutex);
    if (--section().Readers == 0 && section().WritersWaits != 0)
        SupPR_DoCondWakeup(&section().ModelCond, 1, 1);
}

KOVA_EXPORT uint32_t TerSH_ModelCount(void) {
    SupPR_MutexHold hold(&section().ModelMutex);
    return section().ModelCount;
}

// Takes no lock: both callers above run it inside their WriterHold. Any other caller must keep
// writers out itself.
KOVA_EXPORT void TerSH_PrintModelIdCache(void) {
    const TerSH_RCASection &s = section();
    std::fprintf(stderr, "ModelIds: Allocated %u, Used %u\nDevTypes: Allocated %u, Used %u\n",
                 s.ModelCapacity, s.ModelCount, s.DevTypeCapacity, s.DevTypeCount);
    const TerSH_ModelRecord *models = s.Models;
    for (uint32_t i = 0; i < s.ModelCount; ++i)
        std::fprintf(stderr, "%2.2u: %-8.8s   %-4.4s\n", i, models[i].ModelId, models[i].TermId);
    const TerSH_DevTypeRecord *types = s.DevTypes;
    for (uint32_t i = 0; i < s.DevTypeCount; ++i) {
        std::fprintf(stderr, "%2.2u: %-32.32s [%u]: ", i, types[i].DevType, types[i].Count);
        for (const TerSH_ModelListNode *n = &types[i].First; n != nullptr; n = n->Next)
            std::fprintf(stderr, " %u", n->ModelIndex);
        std::fputc('\n', stderr);
    }
}
