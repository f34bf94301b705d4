// The debug configuration store: the region flags, and the chain of configuration keys, each bound to a
// display and to lists of terminals, systems, programs and transactions. The chain, its entries and records
// live in region storage and change only under the key mutex, which the callers of the chain operations
// hold (the introspection takes it itself).
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "pin/db/src/pindb_int.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

namespace {

const char *const kTags[] = {"QMV104TE", "QMV104SY", "QMV104TR", "QMV104PR"};
constexpr char kEntryTag[] = "QMV104HA";

// A record's name field and its link, by kind: a program's name is 12 bytes, the others 8.
char *nameOf(PinDB_Resource *r, uint32_t kind) {
    return kind == PINDB_KIND_PROGRAM ? reinterpret_cast<PinDB_ProgramResource *>(r)->Name : r->Name;
}
size_t nameSize(uint32_t kind) {
    return kind == PINDB_KIND_PROGRAM ? sizeof(PinDB_ProgramResource::Name) : sizeof(PinDB_Resource::Name);
}
RegionPtr<PinDB_Resource> &nextOf(PinDB_Resource *r, uint32_t kind) {
    return kind == PINDB_KIND_PROGRAM ? reinterpret_cast<PinDB_ProgramResource *>(r)->Next : r->Next;
}
RegionPtr<PinDB_Resource> &listOf(PinDB_HashEntry *e, uint32_t kind) {
    switch (kind) {
    case PINDB_KIND_TERMINAL:
        return e->Terminals;
    case PINDB_KIND_SYSTEM:
        return e->Systems;
    case PINDB_KIND_TRANSACTION:
        return e->Transactions;
    default:
        return e->Programs;
    }
}
// Whether a record's name is name exactly (a longer name never matches a cut one).
bool sameName(PinDB_Resource *r, uint32_t kind, const char *name) {
    const size_t size = nameSize(kind);
    return strnlen(name, size) < size && std::strcmp(nameOf(r, kind), name) == 0;
}
bool sameKey(const PinDB_HashEntry *e, const char *key) {
    return strnlen(key, sizeof e->Key) < sizeof e->Key && std::strcmp(e->Key, key) == 0;
}

RegionPtr<PinDB_HashEntry> &chain() {
    return pindb::keyChain();
}

void release(void *block) {
    if (StoRE_RegionDeallocate(block, 1) != QMV_OK) SupER_Log(SUPER_CSMT, kova::msg::QMV104090E, 90);
}

// The names a request gives, by kind: terminal, system, transaction, program.
struct Names {
    const char *byKind[4];
};

} // namespace

namespace pindb {
RegionPtr<PinDB_HashEntry> &keyChain() {
    return *reinterpret_cast<RegionPtr<PinDB_HashEntry> *>(&ConCO_RCAptr->PinDB_KeyChain);
}
} // namespace pindb

KOVA_EXPORT void PinDB_Startup(void) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "()");
    const TCA *tca = TasTA_MyTCA();
    SUPER_ASSERT(tca->SizeOfTCA == sizeof(TCA), KOVA_COMP_PINDB, 1, "A57A", SUPER_HALT_TASK,
                 "Mismatched TCA sizes");
    RCA *rca = ConCO_RCAptr;
    SUPER_ASSERT(rca->Perm.SizeofRCA == sizeof(RCA), KOVA_COMP_PINDB, 2, "U5701", SUPER_HALT_REGION,
                 "Mismatched RCA sizes");
    const RegRE_IEntry *region = rca->Perm.RegionRecord.get();
    SUPER_ASSERT(region != nullptr, KOVA_COMP_PINDB, 3, "U5701", SUPER_HALT_REGION,
                 "RegRE_IEntry pointer not set in the RCA");
    rca->PinDB_DebugAllowed = region->AllowDebugging != 0 ? 1 : 0;
    rca->PinDB_DebugConfigured = 0;
    rca->PinDB_ExternalDebugger = 0;
    SupPR_MutexInit(&rca->PinDB_KeyMutex, SUPPR_MUTEXTYPE_CRUCIAL, RCA::PinDB_KeyMutexSignature);
    rca->PinDB_KeyChain = nullptr;
    INFTR_RETURN_VOID();
}

KOVA_EXPORT PinDB_Resource *PinDB_AllocateResource(const char *name, uint32_t kind) {
    if (kind > PINDB_KIND_PROGRAM) return nullptr;
    const uint32_t size = kind == PINDB_KIND_PROGRAM ? sizeof(PinDB_ProgramResource) : sizeof(PinDB_Resource);
    void *block = nullptr;
    if (StoRE_RegionAllocate(size, nullptr, KOVA_COMP_PINDB, &block) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV104032E, 40);
        return nullptr;
    }
    auto *r = static_cast<PinDB_Resource *>(block);
    std::memcpy(r->EyeCatcher, kTags[kind], 8);
    pindb::copyText(nameOf(r, kind), nameSize(kind), name);
    nextOf(r, kind) = nullptr;
    return r;
}

KOVA_EXPORT PinDB_HashEntry *PinDB_AllocateHashEntry(const char *key, const char *display,
                                                     const char *terminal, const char *system,
                                                     const char *program, const char *transaction,
                                                     uint16_t *mask) {
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(PinDB_HashEntry), nullptr, KOVA_COMP_PINDB, &block) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV104032E, 41);
        *mask &= uint16_t(~(2 | 4 | 8 | 16));
        return nullptr;
    }
    auto *e = static_cast<PinDB_HashEntry *>(block);
    std::memcpy(e->EyeCatcher, kEntryTag, 8);
    pindb::copyText(e->Key, key);
    pindb::copyText(e->Display, display);
    const struct {
        const char *name;
        uint32_t kind;
    } lists[] = {{terminal, PINDB_KIND_TERMINAL},
                 {system, PINDB_KIND_SYSTEM},
                 {program, PINDB_KIND_PROGRAM},
                 {transaction, PINDB_KIND_TRANSACTION}};
    for (const auto &l : lists) {
        if (l.name == nullptr || l.name[0] == '\0') continue;
        PinDB_Resource *r = PinDB_AllocateResource(l.name, l.kind);
        listOf(e, l.kind) = r;
        if (r != nullptr)
            *mask |= PinDB_KindBit(l.kind);
        else
            *mask &= uint16_t(~PinDB_KindBit(l.kind));
    }
    e->Next = nullptr;
    return e;
}

KOVA_EXPORT int32_t PinDB_AddResource(PinDB_HashEntry *entry, const char *name, uint32_t kind) {
    if (kind > PINDB_KIND_PROGRAM) return -1;
    RegionPtr<PinDB_Resource> *link = &listOf(entry, kind);
    for (; *link; link = &nextOf(link->get(), kind))
        if (sameName(link->get(), kind, name)) return 1;
    PinDB_Resource *r = PinDB_AllocateResource(name, kind);
    if (r == nullptr) return -1;
    *link = r;
    return 0;
}

KOVA_EXPORT int32_t PinDB_UpdateHash(const char *key, const char *display, const char *terminal,
                                     const char *system, const char *program, const char *transaction,
                                     uint16_t *mask) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "()");
    RegionPtr<PinDB_HashEntry> *link = &chain();
    for (; *link; link = &link->get()->Next) {
        PinDB_HashEntry *e = link->get();
        if (!sameKey(e, key)) continue;
        pindb::copyText(e->Display, display);
        bool added = false;
        const Names names = {{terminal, system, transaction, program}};
        for (uint32_t kind = 0; kind <= PINDB_KIND_PROGRAM; ++kind) {
            const char *name = names.byKind[kind];
            if (name == nullptr || name[0] == '\0') continue;
            const int32_t rc = PinDB_AddResource(e, name, kind);
            if (rc == 0) added = true;
            if (rc >= 0)
                *mask |= PinDB_KindBit(kind);
            else
                *mask &= uint16_t(~PinDB_KindBit(kind));
        }
        INFTR_RETURN_RC(added ? 1 : 0);
    }
    PinDB_HashEntry *e = PinDB_AllocateHashEntry(key, display, terminal, system, program, transaction, mask);
    if (e == nullptr) INFTR_RETURN_RC(-1);
    *link = e;
    INFTR_RETURN_RC(1);
}

KOVA_EXPORT PinDB_HashEntry *PinDB_FindCADBKey(const char *key) {
    for (PinDB_HashEntry *e = chain().get(); e != nullptr; e = e->Next.get())
        if (sameKey(e, key)) return e;
    return nullptr;
}

KOVA_EXPORT PinDB_Resource *PinDB_FindResource(PinDB_HashEntry *entry, const char *name, uint32_t kind) {
    if (kind > PINDB_KIND_PROGRAM) return nullptr;
    for (PinDB_Resource *r = listOf(entry, kind).get(); r != nullptr; r = nextOf(r, kind).get())
        if (sameName(r, kind, name)) return r;
    return nullptr;
}

KOVA_EXPORT int32_t PinDB_DeleteResource(PinDB_HashEntry *entry, const char *name, uint32_t kind) {
    if (kind > PINDB_KIND_PROGRAM) return 0;
    for (RegionPtr<PinDB_Resource> *link = &listOf(entry, kind); *link; link = &nextOf(link->get(), kind)) {
        PinDB_Resource *r = link->get();
        if (!sameName(r, kind, name)) continue;
        *link = nextOf(r, kind).get();
        nextOf(r, kind) = nullptr;
        release(r);
        return 1;
    }
    return 0;
}

KOVA_EXPORT int32_t PinDB_DeleteAllResources(PinDB_HashEntry *entry) {
    if (entry == nullptr) return 0;
    for (uint32_t kind = 0; kind <= PINDB_KIND_PROGRAM; ++kind) {
        while (PinDB_Resource *r = listOf(entry, kind).get()) {
            char name[12];
            pindb::copyText(name, nameOf(r, kind));
            if (PinDB_DeleteResource(entry, name, kind) == 0) break;
        }
    }
    for (uint32_t kind = 0; kind <= PINDB_KIND_PROGRAM; ++kind)
        if (listOf(entry, kind)) return 0;
    return 1;
}

KOVA_EXPORT int32_t PinDB_DeleteCADBKey(const char *key) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "()");
    for (RegionPtr<PinDB_HashEntry> *link = &chain(); *link; link = &link->get()->Next) {
        PinDB_HashEntry *e = link->get();
        if (!sameKey(e, key) || PinDB_DeleteAllResources(e) == 0) continue;
        *link = e->Next.get();
        e->Next = nullptr;
        release(e);
        INFTR_RETURN_RC(1);
    }
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT uint32_t PinDB_IsDebuggerAllowed(void) {
    return ConCO_RCAptr->PinDB_DebugAllowed;
}

KOVA_EXPORT uint32_t PinDB_IsCADBConfigured(void) {
    return ConCO_RCAptr->PinDB_KeyChain ? 1 : 0;
}

KOVA_EXPORT uint32_t PinDB_ResourceIntrospect(PinDB_HashEntry *entry, uint32_t kind) {
    if (kind > PINDB_KIND_PROGRAM) return 0;
    for (PinDB_Resource *r = listOf(entry, kind).get(); r != nullptr; r = nextOf(r, kind).get()) {
        if (std::memcmp(r->EyeCatcher, kTags[kind], 8) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV104096E, 96, static_cast<void *>(r), kTags[kind]);
            return PINDB_RC_DAMAGED;
        }
    }
    return 0;
}

KOVA_EXPORT uint32_t PinDB_CADBIntrospect(uint32_t type) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "(%u)", type);
    SUPER_ASSERT(type == 0, KOVA_COMP_PINDB, 97, "A57A", SUPER_HALT_TASK, "Unknown Introspect type");
    uint32_t result = 0;
    SupPR_MutexHold hold(&ConCO_RCAptr->PinDB_KeyMutex);
    for (PinDB_HashEntry *e = chain().get(); e != nullptr && result == 0; e = e->Next.get()) {
        if (std::memcmp(e->EyeCatcher, kEntryTag, 8) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV104096E, 98, static_cast<void *>(e), kEntryTag);
            result = PINDB_RC_DAMAGED;
            break;
        }
        for (uint32_t kind :
             {PINDB_KIND_TERMINAL, PINDB_KIND_SYSTEM, PINDB_KIND_PROGRAM, PINDB_KIND_TRANSACTION})
            if (result == 0) result = PinDB_ResourceIntrospect(e, kind);
    }
    INFTR_RETURN_RC(result);
}
