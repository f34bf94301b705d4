// The object broker's module tables: the add table of reloadable object modules installed into the running
// region, and the update table; both only grow, each entry with the next sequence number.
#include "pin/cb/pincb.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/od/regod.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

// Keeps two linked lists in the region's OrbArea, each with a tail and a high-water mark from
// which its entries are numbered, starting at 1. A reader can remember the highest index it has
// handled, compare it with the mark and ask for the first entry above it. The add list takes a
// name once, under its mutex. The update list moves a repeated name to its end under a new index,
// so such a reader meets it again. Both lists need the area that PinCB_InitRegion stores in the
// section.
static_assert(sizeof(PinCB_RCASection) == sizeof(RCA::PinCB_RCA), "the section fills its place in the RCA");

uint32_t PinCB_OrbAttachCount = 0;

namespace {

constexpr uint32_t COMPONENT = 114;

// Null until PinCB_InitRegion has stored the area. PinCB_AddAddTableEntry tests for that; the
// other callers need it set.
PinCB_OrbArea *area() {
    return PinCB_Section()->OrbArea;
}

// A new entry holding name[0..length), or null (logged).
PinCB_ModuleEntry *newEntry(const char *name, size_t length, uint32_t *rc) {
    // One block holds the entry, its name and the terminator, so the name lives as long as the
    // entry. Index and next are left for append to fill.
    void *block = nullptr;
    *rc = StoRE_RegionAllocate(uint32_t(sizeof(PinCB_ModuleEntry) + length + 1), nullptr, COMPONENT, &block);
    if (*rc != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV114026E, 1);
        return nullptr;
    }
    auto *e = static_cast<PinCB_ModuleEntry *>(block);
    char *text = reinterpret_cast<char *>(e + 1);
    std::memcpy(text, name, length);
    text[length] = '\0';
    e->name = text;
    return e;
}

// Takes no lock itself. Numbering from hwm + 1 keeps the list in ascending index order, which
// firstAbove relies on: with hwm 2 the new entry gets 3 and hwm becomes 3.
void append(RegionPtr<PinCB_ModuleEntry> &head, RegionPtr<PinCB_ModuleEntry> &tail, uint32_t &hwm,
            PinCB_ModuleEntry *e) {
    e->index = hwm + 1;
    e->next = nullptr;
    if (!head)
        head = e;
    else
        tail->next = e;
    tail = e;
    ++hwm;
}

// With entries 1, 2 and 3, index 0 gives entry 1, index 2 gives entry 3 and index 3 gives null.
// Gaps left by moved update entries do no harm.
PinCB_ModuleEntry *firstAbove(PinCB_ModuleEntry *e, uint32_t index) {
    while (e != nullptr && e->index <= index)
        e = e->next;
    return e;
}

// The generic factories and class loaders every ORB has: never recorded.
bool isGeneric(const char *module, const char *interface) {
    static const char *const kGeneric[][2] = {{"CosLifeCycle", "GenericFactory"},
                                              {"org.omg.CosLifeCycle", "GenericFactory"},
                                              {"kovajavafactory", "javaGenericFactory"},
                                              {"kovajavafactory", "KOVAGenericClassLoader"}};
    for (const auto &g : kGeneric)
        if (std::strcmp(module, g[0]) == 0 && std::strcmp(interface, g[1]) == 0) return true;
    return false;
}

} // namespace

KOVA_EXPORT PinCB_RCASection *PinCB_Section(void) {
    return reinterpret_cast<PinCB_RCASection *>(ConCO_RCAptr->PinCB_RCA);
}

KOVA_EXPORT uint32_t PinCB_AddAddTableEntry(const void *od, int32_t *inTable) {
    int32_t unused = 0;
    if (inTable == nullptr) inTable = &unused;
    *inTable = 0;
    // A null area means the region start has not come this far; the call then succeeds with
    // *inTable 0, as it does for a definition that is not reloadable.
    PinCB_OrbArea *a = area();
    const auto *e = static_cast<const RegOD_IEntry *>(od);
    if (a == nullptr || e->Reloadable == 0) return QMV_OK;
    // Without a module the recorded name is the interface alone; module A with interface IA gives
    // A::IA.
    const char *module = e->Module[0] != '\0' ? e->Module : nullptr;
    if (module != nullptr && isGeneric(module, e->Interface)) return QMV_OK;
    const char *first = module != nullptr ? module : e->Interface;
    const size_t firstLength = strnlen(first, sizeof e->Module);
    const char *second = module != nullptr ? e->Interface : nullptr;
    char name[sizeof e->Module + 2 + sizeof e->Interface];
    std::memcpy(name, first, firstLength);
    size_t length = firstLength;
    if (second != nullptr) {
        const size_t secondLength = strnlen(second, sizeof e->Interface);
        std::memcpy(name + length, "::", 2);
        std::memcpy(name + length + 2, second, secondLength);
        length += 2 + secondLength;
    }
    name[length] = '\0';
    // Held from the search through the append, so two installs of one name cannot both miss it and
    // add it twice.
    SupPR_MutexLockFP(&a->AddMutex);
    for (PinCB_ModuleEntry *m = a->AddHead; m != nullptr; m = m->next)
        if (std::strcmp(m->name, name) == 0) {
            *inTable = 1;
            SupPR_MutexUnlockFP(&a->AddMutex);
            return QMV_OK;
        }
    uint32_t rc = QMV_OK;
    PinCB_ModuleEntry *m = newEntry(name, length, &rc);
    if (m != nullptr) {
        append(a->AddHead, a->AddTail, a->AddHWM, m);
        *inTable = 1;
    }
    SupPR_MutexUnlockFP(&a->AddMutex);
    return rc;
}

// Takes no lock itself. With A as 1 and B as 2, adding A again unlinks it and appends it as 3,
// leaving B, A and a mark of 3.
uint32_t PinCB_AddUpdateTableEntry(const char *name) {
    PinCB_OrbArea *a = area();
    PinCB_ModuleEntry *previous = nullptr, *m = a->UpdateHead;
    while (m != nullptr && std::strcmp(m->name, name) != 0) {
        previous = m;
        m = m->next;
    }
    if (m != nullptr) {
        if (previous == nullptr)
            a->UpdateHead = m->next.get();
        else
            previous->next = m->next.get();
        // Moving the last entry steps the tail back, to null if it was the only one; append then
        // finds a null head and starts the list afresh.
        if (a->UpdateTail.get() == m) a->UpdateTail = previous;
    } else {
        uint32_t rc = QMV_OK;
        m = newEntry(name, std::strlen(name), &rc);
        if (m == nullptr) return rc;
    }
    append(a->UpdateHead, a->UpdateTail, a->UpdateHWM, m);
    return QMV_OK;
}

KOVA_EXPORT uint32_t PinCB_GetAddTableHWM(void) {
    return __atomic_load_n(&area()->AddHWM, __ATOMIC_ACQUIRE);
}

KOVA_EXPORT PinCB_ModuleEntry *PinCB_GetAddEntryFromIndex(uint32_t index) {
    return firstAbove(area()->AddHead, index);
}

KOVA_EXPORT void PinCB_LockAddTable(void) {
    SupPR_MutexLockFP(&area()->AddMutex);
}

KOVA_EXPORT void PinCB_UnlockAddTable(void) {
    SupPR_MutexUnlockFP(&area()->AddMutex);
}

KOVA_EXPORT uint32_t PinCB_GetUpdateTableHWM(void) {
    return __atomic_load_n(&area()->UpdateHWM, __ATOMIC_ACQUIRE);
}

KOVA_EXPORT PinCB_ModuleEntry *PinCB_GetEntryFromIndex(uint32_t index) {
    return firstAbove(area()->UpdateHead, index);
}

// Re-adding an update entry changes its next, so a walk of that table can lose its place unless
// PinCB_LockUpdateTable is held.
KOVA_EXPORT PinCB_ModuleEntry *PinCB_GetNextEntry(PinCB_ModuleEntry *entry) {
    return entry->next;
}

KOVA_EXPORT void PinCB_LockUpdateTable(void) {
    SupPR_MutexLockFP(&area()->UpdateMutex);
}

KOVA_EXPORT void PinCB_UnlockUpdateTable(void) {
    SupPR_MutexUnlockFP(&area()->UpdateMutex);
}
