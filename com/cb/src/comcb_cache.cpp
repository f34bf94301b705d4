// The object cache: the installed object definitions chained by the first byte of their operation and of
// their module, so that a request finds its definition without the definition store. Inserts and deletes
// run under the cache mutex (taken by the object definitions' InsertRun and DeleteRun), look-ups take it.
#include "com/cb/comcb.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "pin/cb/pincb.h"
#include "reg/od/regod.h"
#include "sto/re/store.h"
#include "sup/er/super.h"

#include <cstring>
#include <ctime>
#include <initializer_list>

namespace {

// Gives each definition a cell in its module's chain and, when it names an operation, a second
// cell in that operation's chain. ComCB_RegValidInsert searches both for a clash before
// ComCB_RegInsert adds the cells; ComCB_RegValidDelete consults the entry's AddCount before
// ComCB_RegDelete takes them out. Cells point into the definition entry instead of copying it, so
// an entry must leave the cache before its storage goes. ComCB_RegFindObject hands out a copy made
// under the mutex, which stays usable after the entry is deleted.
constexpr uint32_t COMPONENT = 115;

ComCB_ObjectCache *cache() {
    return ComCB_Section()->ObjectCache;
}

const RegOD_IEntry *od(const ComCB_CacheCell *c) {
    return static_cast<const RegOD_IEntry *>(c->Entry.get());
}

// The cast keeps bytes above 0x7F in range: 0xC1 gives index 193, not a negative one. An empty
// name gives index 0, where definitions without a Module are chained.
RegionPtr<ComCB_CacheCell> &bucket(RegionPtr<ComCB_CacheCell> *table, const char *name) {
    return table[static_cast<unsigned char>(name[0])];
}

void allocAndChain(RegionPtr<ComCB_CacheCell> &head, const char *name, RegOD_IEntry *entry) {
    void *block = nullptr;
    // Allocated before any link changes, so a failure leaves this chain as it was.
    if (StoRE_RegionAllocate(sizeof(ComCB_CacheCell), nullptr, COMPONENT, &block) != QMV_OK)
        SUPER_ABEND_TASK("ComCB_RegAllocAndChain unable to get region storage", COMPONENT, 2, "");
    auto *cell = static_cast<ComCB_CacheCell *>(block);
    cell->Entry = entry;
    // Stores the pointer, not the text: name must be the entry's own field and live as long as the
    // cell.
    cell->Key = name;
    ComCB_CacheCell *prev = nullptr, *at = head;
    // Stopping at the first key not below name puts a new cell ahead of its equals: "AD" added to
    // "AB", "AD" lands between the two. The searches' early exits and the newest-first answer rest
    // on this order.
    while (at != nullptr && std::strcmp(at->Key, name) < 0) {
        prev = at;
        at = at->Next;
    }
    cell->Prev = prev;
    cell->Next = at;
    if (at != nullptr) at->Prev = cell;
    if (prev == nullptr)
        head = cell;
    else
        prev->Next = cell;
}

void freeAndUnchain(RegionPtr<ComCB_CacheCell> &head, const RegOD_IEntry *entry) {
    if (!head) return;
    ComCB_CacheCell *cell = head;
    // Matched by entry address, since several definitions may share a key.
    while (cell != nullptr && od(cell) != entry)
        cell = cell->Next;
    if (cell == nullptr)
        SUPER_ABEND_TASK("ComCB_RegFreeAndUnchain Inconsistent cache, no entry to delete !", COMPONENT, 3,
                         "");
    // Both neighbours are relinked before the cell is freed, because the links are read from the
    // cell.
    if (cell->Prev)
        cell->Prev->Next = cell->Next.get();
    else
        head = cell->Next.get();
    if (cell->Next) cell->Next->Prev = cell->Prev.get();
    if (StoRE_RegionDeallocate(cell, 0) != QMV_OK)
        SUPER_ABEND_TASK("ComCB_RegFreeAndUnchain unable to free region storage", COMPONENT, 4, "");
}

// Counts the definition's module as recorded only when it is in the add table: a definition the table
// does not hold (not reloadable, no area yet) stays deletable.
void countRecorded(RegOD_IEntry *e) {
    int32_t inTable = 0;
    if (PinCB_AddAddTableEntry(e, &inTable) == QMV_OK && inTable != 0) ++e->AddCount;
}

bool sameObject(const RegOD_IEntry *e, const char *module, const char *interface) {
    return std::strcmp(e->Module, module) == 0 && std::strcmp(e->Interface, interface) == 0;
}

} // namespace

KOVA_EXPORT int32_t ComCB_CompareObjectCharacteristics(const void *av, const void *bv) {
    const auto *a = static_cast<const RegOD_IEntry *>(av);
    const auto *b = static_cast<const RegOD_IEntry *>(bv);
    // Two interface-wide definitions never go together, even with equal characteristics; one with
    // an operation and one without still can.
    if (a->Operation[0] == '\0' && b->Operation[0] == '\0') return 0;
    return std::strcmp(a->GroupName, b->GroupName) == 0 && a->ActivateOnStartup == b->ActivateOnStartup &&
                   std::strcmp(a->ResourceDescription, b->ResourceDescription) == 0 &&
                   a->AmendCounter == b->AmendCounter && a->Permanent == b->Permanent &&
                   a->Managed == b->Managed && std::strcmp(a->OrbAdapterDllName, b->OrbAdapterDllName) == 0 &&
                   a->ImplementationLanguage == b->ImplementationLanguage && a->Cached == b->Cached &&
                   a->Reloadable == b->Reloadable
               ? 1
               : 0;
}

KOVA_EXPORT uint32_t ComCB_RegValidInsert(const char *Key, void *IEntry) {
    INFTR_ENTRY(COMPONENT, "(%s %p)", Key != nullptr ? Key : "", IEntry);
    const auto *e = static_cast<const RegOD_IEntry *>(IEntry);
    const bool java = e->ImplementationLanguage == REGOD_LANGUAGE_JAVA;
    // Worked out first but returned last, so that both chains are searched for a clash before
    // incompleteness is reported.
    const uint32_t provisional =
        (e->Module[0] == '\0' && java) || e->Interface[0] == '\0' || e->OrbAdapterDllName[0] == '\0'
            ? COMCB_EINCOMPLETE
            : QMV_OK;
    ComCB_ObjectCache *c = cache();
    if (e->Operation[0] != '\0')
        for (ComCB_CacheCell *cell = bucket(c->OperationTable, e->Operation); cell != nullptr;
             cell = cell->Next) {
            const int order = std::strcmp(e->Operation, cell->Key);
            // The same operation of the same module and interface is a duplicate whatever its
            // other characteristics.
            if (order == 0 && sameObject(od(cell), e->Module, e->Interface))
                INFTR_RETURN_RC(COMCB_EDUPLICATE);
            // Keys ascend, so once the name sorts below a key no later cell can match: "add"
            // against "all" ends the search.
            if (order < 0) break;
        }
    // Definitions of other operations count here too: a new "debit" clashes with a cached "credit"
    // of the same module and interface if, say, their Reloadable differs.
    for (ComCB_CacheCell *cell = bucket(c->ModuleTable, e->Module); cell != nullptr; cell = cell->Next) {
        const int order = std::strcmp(e->Module, cell->Key);
        if (order == 0 && std::strcmp(od(cell)->Interface, e->Interface) == 0 &&
            ComCB_CompareObjectCharacteristics(e, od(cell)) == 0)
            INFTR_RETURN_RC(COMCB_EDUPLICATE);
        if (order < 0) break;
    }
    INFTR_RETURN_RC(provisional);
}

KOVA_EXPORT uint32_t ComCB_RegInsert(const char *Key, void *IEntry) {
    INFTR_ENTRY(COMPONENT, "(%s %p)", Key != nullptr ? Key : "", IEntry);
    auto *e = static_cast<RegOD_IEntry *>(IEntry);
    e->InsertTime = uint32_t(std::time(nullptr));
    // Must be cleared before countRecorded below, which may raise it; a leftover count would block
    // the delete.
    e->AddCount = 0;
    ComCB_ObjectCache *c = cache();
    if (e->Operation[0] != '\0') allocAndChain(bucket(c->OperationTable, e->Operation), e->Operation, e);
    allocAndChain(bucket(c->ModuleTable, e->Module), e->Module, e);
    countRecorded(e);
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t ComCB_RegValidDelete(const char *, void *IEntry) {
    return static_cast<const RegOD_IEntry *>(IEntry)->AddCount != 0 ? COMCB_WMODULE_IN_USE : QMV_OK;
}

KOVA_EXPORT uint32_t ComCB_RegDelete(const char *Key, void *IEntry) {
    INFTR_ENTRY(COMPONENT, "(%s %p)", Key != nullptr ? Key : "", IEntry);
    const auto *e = static_cast<const RegOD_IEntry *>(IEntry);
    ComCB_ObjectCache *c = cache();
    // Operation and Module must be unchanged since the insert, as they select the chains to
    // search.
    if (e->Operation[0] != '\0') freeAndUnchain(bucket(c->OperationTable, e->Operation), e);
    freeAndUnchain(bucket(c->ModuleTable, e->Module), e);
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT int32_t ComCB_RegFindObject(const char *Module, const char *Interface, const char *Operation,
                                        void *Out) {
    if (Out == nullptr) return 1;
    ComCB_RCASection *s = ComCB_Section();
    ComCB_ObjectCache *c = s->ObjectCache;
    int32_t rc = 1;
    SupPR_MutexLockFP(&s->CacheMutex);
    if (Operation[0] != '\0')
        for (ComCB_CacheCell *cell = bucket(c->OperationTable, Operation); cell != nullptr;
             cell = cell->Next) {
            const int order = std::strcmp(Operation, cell->Key);
            if (order == 0 && sameObject(od(cell), Module, Interface)) {
                std::memcpy(Out, od(cell), sizeof(RegOD_IEntry));
                SupPR_MutexUnlockFP(&s->CacheMutex);
                return 0;
            }
            if (order < 0) break;
        }
    // Clears Out in case the module chain has no match either.
    std::memset(Out, 0, sizeof(RegOD_IEntry));
    for (ComCB_CacheCell *cell = bucket(c->ModuleTable, Module); cell != nullptr; cell = cell->Next) {
        const int order = std::strcmp(Module, cell->Key);
        if (order < 0) break;
        if (order != 0 || std::strcmp(od(cell)->Interface, Interface) != 0) continue;
        // Final answer: either the interface-wide definition, or, when no operation was asked for,
        // the first match, which is the newest.
        if (od(cell)->Operation[0] == '\0' || Operation[0] == '\0') {
            std::memcpy(Out, od(cell), sizeof(RegOD_IEntry));
            rc = 0;
            break;
        }
        // Keeps only the first definition of another operation as a fallback and searches on.
        // Asked for "debit" with "credit", "audit" and an interface-wide one chained in that
        // order, Out receives "credit", skips "audit" and is overwritten by the last.
        if (rc != 0) {
            std::memcpy(Out, od(cell), sizeof(RegOD_IEntry));
            rc = 0;
        }
    }
    SupPR_MutexUnlockFP(&s->CacheMutex);
    return rc;
}

KOVA_EXPORT int32_t ComCB_RegCacheCheck(void) {
    // The region pointer is tested first because ComCB_Section needs the region attached.
    if (ConCO_RCAptr == nullptr || !ComCB_Section()->ObjectCache) return 1;
    ComCB_ObjectCache *c = cache();
    // The walk itself is the check: 0 means every chain reached a null link, while keys and Prev
    // links are not compared.
    for (auto *table : {c->ModuleTable, c->OperationTable})
        for (int i = 0; i < 256; ++i)
            for (ComCB_CacheCell *cell = table[i]; cell != nullptr; cell = cell->Next) {
            }
    return 0;
}

KOVA_EXPORT void ComCB_PinCBAddModules(void) {
    ComCB_ObjectCache *c = cache();
    // The module table alone reaches each definition exactly once; adding the operation table
    // would count those with an operation twice.
    for (auto &head : c->ModuleTable)
        for (ComCB_CacheCell *cell = head; cell != nullptr; cell = cell->Next)
            countRecorded(static_cast<RegOD_IEntry *>(cell->Entry.get()));
}
