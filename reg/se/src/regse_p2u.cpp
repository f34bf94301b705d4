// The principal-to-user table: principals that the RPC runtime proved, mapped to the installed users. Each
// bucket's chain is kept in descending order under the bucket's own mutex, so a walk stops at the first
// principal that sorts at or below the one sought.
#include "reg/se/regse.h"
#include "reg/se/regse_p2u.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "reg/dc/regdc_rca.h"
#include "reg/re/regre.h"
#include "reg/us/regus.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <atomic>
#include <chrono>
#include <cstring>

namespace {

constexpr uint32_t EVENT_ADD = 7;

// Null when there is no region block or the table has not been set up; each caller has its own
// answer for that.
RegSE_P2UTable *table() {
    RegSE_RCA *b = RegSE_RCABlock();
    return b == nullptr ? nullptr : static_cast<RegSE_P2UTable *>(b->Prin2UserTable.get());
}

RegSE_P2UChain &chainOf(RegSE_P2UTable &t, const char *principal) {
    // Only equal spellings are sure to reach the same chain, so a principal must be hashed in the
    // form it was entered in.
    return t.Chains[RegSE_Hash(t.ChainCount, principal)];
}

// The link that holds the first element whose principal is not greater than principal.
RegionPtr<RegSE_P2UElement> *position(RegSE_P2UChain &c, const char *principal) {
    // In a chain M, G, C, a search for G passes M and stops at the link to G; H stops there too,
    // which is where it would be inserted; A runs to the null link at the end. The caller must
    // hold the chain's mutex, as the elements are read on the way.
    RegionPtr<RegSE_P2UElement> *link = &c.Chain;
    while (link->get() != nullptr && std::strcmp(link->get()->Principal, principal) > 0)
        link = &link->get()->Next;
    return link;
}

// A chain's links change under its mutex; the head also by a release store, since a look-up reads it without
// the mutex to see that the chain is empty.
void setLink(RegionPtr<RegSE_P2UElement> *link, RegSE_P2UElement *e) {
    // The element must be complete before it is stored here, its Next included. The release pairs
    // with the acquire load in empty.
    std::atomic_ref<RegionPtr<RegSE_P2UElement>>(*link).store(e, std::memory_order_release);
}

bool empty(RegSE_P2UChain &c) {
    return std::atomic_ref<RegionPtr<RegSE_P2UElement>>(c.Chain).load(std::memory_order_acquire).get() ==
           nullptr;
}

// After a chain's change, under its mutex: a mapping read at the count before is not kept.
void changed() {
    std::atomic_ref<uint32_t>(RegSE_RCABlock()->P2UChanges).fetch_add(1, std::memory_order_release);
}

// position also stops at a smaller principal, so equality has to be tested before the element is
// used.
bool found(const RegionPtr<RegSE_P2UElement> *link, const char *principal) {
    return link->get() != nullptr && std::strcmp(link->get()->Principal, principal) == 0;
}

} // namespace

// Adds up the text as 32-bit words and takes the remainder by the table size. The words are read
// in the machine's byte order: on a little-endian machine "AB" is 0x4241, or 16961, which in a
// table of 10 gives chain 1.
KOVA_EXPORT uint16_t RegSE_Hash(uint16_t TableSize, const char *String) {
    // The zeroed spare bytes pad the last word: 257 characters make (257 + 3) / 4 = 65 words, or
    // 260 bytes, within the 261 here.
    char work[257 + 4] = {};
    const size_t length = strnlen(String, 257);
    std::memcpy(work, String, length);
    uint32_t sum = 0;
    for (size_t i = 0; i < (length + 3) / 4; ++i) {
        uint32_t word = 0;
        std::memcpy(&word, work + 4 * i, 4);
        // The sum may wrap; unsigned arithmetic keeps that well defined and equal for equal text.
        sum += word;
    }
    // A table size of 0 counts as 1, which gives chain 0 instead of a division by zero.
    return static_cast<uint16_t>(sum % (TableSize == 0 ? 1u : TableSize));
}

// The full form is the principal as given, cut to the buffer if need be. Definitions, deletions
// and look-ups all pass through here, so a change of form reaches all three together; were one to
// bypass it, its keys would no longer match.
KOVA_EXPORT uint32_t RegSE_ResolvePrincipal(const char *Principal, char FullPrincipal[257]) {
    SupOS_CopyText(FullPrincipal, 257, Principal);
    return 0;
}

KOVA_EXPORT void RegSE_InitialiseP2UTable(void) {
    RegSE_RCA *b = RegSE_RCABlock();
    // A second table would drop every mapping in the first, so being called twice halts the
    // region.
    SUPER_ASSERT(b->Prin2UserTable.get() == nullptr, KOVA_COMP_SE, 188, "U5701", SUPER_HALT_REGION,
                 "RegSE_InitialiseP2UTable was called when the principal to userid table has already been "
                 "initialised");
    uint16_t n = ConCO_RCAptr->Perm.RegionRecord->ClassTableSize[REGDC_CLASS_US];
    // At least one chain must exist, since the hash always names one.
    if (n == 0) n = 1;
    // A header of 16 bytes and 64 for each chain: 5 chains take 16 + 320 = 336 bytes. These
    // figures must follow the layout of RegSE_P2UTable and RegSE_P2UChain.
    const uint32_t size = 16u + 64u * n;
    void *block = nullptr;
    if (StoRE_RegionAllocate(size, "QMV45P2U", KOVA_COMP_SE, &block) != QMV_OK)
        SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV045082E, 189, "U4536", 0,
                              "Failed to allocate storage for the principal to userid mapping table on "
                              "initialisation",
                              nullptr);
    std::memset(block, 0, size);
    auto *t = static_cast<RegSE_P2UTable *>(block);
    std::memcpy(t->Tag, "QMV45P2U", 8);
    t->Size = size;
    t->ChainCount = n;
    for (uint16_t i = 0; i < n; ++i)
        SupPR_MutexInit(&t->Chains[i].Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, RegSE_P2UChain::MutexSignature);
    // The count starts from the clock rather than from 0, so that a count remembered from before
    // is unlikely to match by chance.
    std::atomic_ref<uint32_t>(b->P2UChanges)
        .store(uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()),
               std::memory_order_release);
    // The table is made reachable last, when its chains and mutexes are ready; until then table()
    // returns null.
    b->Prin2UserTable = block;
}

KOVA_EXPORT uint32_t RegSE_AddToP2UTable(const char *User, const char *Principal) {
    // The length is measured no further than one past the limit, so a text without its terminator
    // is caught without reading on. The user id is treated likewise: 8 characters pass, 9 halt the
    // region.
    SUPER_ASSERT(strnlen(Principal, REGSE_USER_AS_PRINCIPAL_MAX + 1) <= REGSE_USER_AS_PRINCIPAL_MAX,
                 KOVA_COMP_SE, 190, "U5701", SUPER_HALT_REGION,
                 "The principal passed to RegSE_AddToP2UTable was too long. It must not  be longer than %hu. "
                 "The Principal was %.256s",
                 uint16_t(REGSE_USER_AS_PRINCIPAL_MAX), Principal);
    SUPER_ASSERT(
        strnlen(User, 9) <= 8, KOVA_COMP_SE, 191, "U5701", SUPER_HALT_REGION,
        "The userid passed to RegSE_AddToP2UTable was too long. It must not  be longer than %hu. The "
        "userid was %.8s",
        uint16_t(8), User);
    RegSE_P2UTable *t = table();
    if (t == nullptr) return QMV_OK; // no table in a region that never started security
    RegSE_P2UChain &c = chainOf(*t, Principal);
    // Held from the search to the linking, so that two adds of one principal cannot both find it
    // missing.
    SupPR_MutexHold hold(&c.Mutex);
    RegionPtr<RegSE_P2UElement> *link = position(c, Principal);
    // The first mapping stands and the new one is refused, even when both name the same user. The
    // message gives both user ids.
    if (found(link, Principal)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV045085E, 194, Principal, User, link->get()->UserId);
        return REGSE_EPRINCIPAL_MAPPED;
    }
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(RegSE_P2UElement), "QMV45PUE", KOVA_COMP_SE, &block) != QMV_OK)
        SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV045082E, 195, "U4536", 0,
                              "Failed to allocate storage for the principal to userid mapping table element",
                              nullptr);
    auto *e = static_cast<RegSE_P2UElement *>(block);
    std::memset(block, 0, sizeof *e);
    std::memcpy(e->Tag, "QMV45PUE", 8);
    e->Size = sizeof *e;
    SupOS_CopyText(e->Principal, sizeof e->Principal, Principal);
    SupOS_CopyText(e->UserId, sizeof e->UserId, User);
    // Adding G to a chain M, C: link is M's Next, so G first points to C and only then does M
    // point to G. The other order would lose C.
    e->Next = link->get();
    setLink(link, e);
    // Still under the mutex, so whoever sees the new count and then searches this chain finds the
    // new element.
    changed();
    // The trace record is the user id's 9 bytes followed by the principal's 257, 266 in all.
    char event[266] = {};
    std::memcpy(event, e->UserId, 9);
    std::memcpy(event + 9, e->Principal, 257);
    INFTR_EVENT(KOVA_COMP_SE, EVENT_ADD, sizeof event, event);
    return QMV_OK;
}

// Removes a mapping that must exist: an empty chain or a missing principal abends the task, with
// separate message numbers. Only a region without a table is passed over quietly.
KOVA_EXPORT void RegSE_DeleteFromP2UTable(const char *Principal) {
    RegSE_P2UTable *t = table();
    if (t == nullptr) return;
    char full[257];
    RegSE_ResolvePrincipal(Principal, full);
    RegSE_P2UChain &c = chainOf(*t, full);
    RegSE_P2UElement *gone = nullptr;
    {
        SupPR_MutexHold hold(&c.Mutex);
        if (c.Chain.get() == nullptr) {
            SUPER_ABEND_TASK(
                "Chain->Chain!=NULL", KOVA_COMP_SE, 196,
                "The synonym chain in which the principal to userid mapping should live was empty "
                "when attempting to delete the mapping. The principal was %s, the resolved "
                "principal was %s, the chain address was %p",
                Principal, full, static_cast<void *>(&c));
        }
        RegionPtr<RegSE_P2UElement> *link = position(c, full);
        if (!found(link, full)) {
            SUPER_ABEND_TASK(
                "(*pBlock!=NULL) && !strcmp((char *)(*pBlock)->Principal,(char *)FullPrincipal)",
                KOVA_COMP_SE, 197,
                "When deleting a principal to userid mapping, the principal could not be found in "
                "the P2U table. The principal was %s, the resolved principal was %s and the synonym "
                "chain was %p",
                Principal, full, static_cast<void *>(&c));
        }
        gone = link->get();
        // Linking past the element works for the head and for an inner link alike, since link
        // addresses whichever pointer led to it.
        setLink(link, gone->Next.get());
        changed();
    }
    // Freed after the mutex is released. The element is already out of the chain, and look-ups
    // read elements only under the mutex, so none can still be using it.
    StoRE_RegionDeallocate(gone, 1);
}

// Called for every request of an RPC caller. An overlong principal comes from outside: it is an unknown
// one (the default user), said once per process, never a halt of the region.
KOVA_EXPORT void RegSE_MapPrincipalToUserId(const char *principal, char userId[9]) {
    SUPER_ASSERT(principal != nullptr && principal != reinterpret_cast<const char *>(uintptr_t(0xdeadbeef)),
                 KOVA_COMP_SE, 198, "U5701", SUPER_HALT_REGION,
                 "Invalid pointer passed as Principal name [%p]", static_cast<const void *>(principal));
    SUPER_ASSERT(userId != nullptr && userId != reinterpret_cast<char *>(uintptr_t(0xdeadbeef)), KOVA_COMP_SE,
                 199, "U5701", SUPER_HALT_REGION, "Invalid pointer passed as User [%p]",
                 static_cast<void *>(userId));
    // Measured to one past the limit at most, so the number in the warning says that the principal
    // is too long, not how long it really is.
    const size_t length = strnlen(principal, REGSE_USER_AS_PRINCIPAL_MAX + 1);
    if (length > REGSE_USER_AS_PRINCIPAL_MAX) {
        static std::atomic<bool> said{false};
        // exchange lets exactly one thread see false, so threads arriving together still write a
        // single line.
        if (!said.exchange(true)) SupER_Log(SUPER_CONSOLE, kova::msg::QMV045200W, 200, unsigned(length));
        SupOS_CopyText(userId, 9, RegSE_DefaultUser());
        return;
    }
    // An empty principal is answered before the comparisons and never looked up.
    if (length == 0) {
        SupOS_CopyText(userId, 9, RegSE_DefaultUser());
        return;
    }
    const char *own = SupPR_GetNames(SUPPR_NAME_PRINCIPAL);
    // Tested ahead of the table, so the region's own principal gives the region's name even if a
    // user is mapped to it.
    if (own != nullptr && *own != 0 && std::strcmp(principal, own) == 0) {
        SupOS_CopyText(userId, 9, RegSE_RegionName());
        return;
    }
    RegSE_P2UTable *t = table();
    if (t == nullptr) {
        SupOS_CopyText(userId, 9, RegSE_DefaultUser());
        return;
    }
    char full[257];
    RegSE_ResolvePrincipal(principal, full);
    RegSE_P2UChain &c = chainOf(*t, full);
    // Callers whose principal maps to no user mostly meet an empty chain: it answers without the mutex (an
    // add at the same moment comes after this look-up, as it could under the mutex).
    if (empty(c)) {
        SupOS_CopyText(userId, 9, RegSE_DefaultUser());
        return;
    }
    SupPR_MutexHold hold(&c.Mutex);
    const RegionPtr<RegSE_P2UElement> *link = position(c, full);
    // The user id is copied while the mutex is held, because it lies inside an element that a
    // delete may free. No match gives the default user, so userId is set on every return.
    SupOS_CopyText(userId, 9, found(link, full) ? link->get()->UserId : RegSE_DefaultUser());
}

// To keep a mapping, read this count before the look-up and compare it again before reuse; any
// difference means some chain has changed. The value itself has no meaning, and is 0 without a
// region block.
KOVA_EXPORT uint32_t RegSE_P2UChanges(void) {
    RegSE_RCA *b = RegSE_RCABlock();
    return b == nullptr ? 0 : std::atomic_ref<uint32_t>(b->P2UChanges).load(std::memory_order_acquire);
}

KOVA_EXPORT void RegSE_MapUserIdToPrincipal(const void *UserEntry, char Principal[257]) {
    SUPER_ASSERT(UserEntry != nullptr, KOVA_COMP_SE, 206, "U5701", SUPER_HALT_REGION,
                 "Invalid pointer passed as User Record [%p]", UserEntry);
    SUPER_ASSERT(Principal != nullptr, KOVA_COMP_SE, 207, "U5701", SUPER_HALT_REGION,
                 "Invalid pointer passed as Principal name [%p]", static_cast<void *>(Principal));
    // The result is the record's key, the user id, not its Principal field.
    SupOS_CopyText(Principal, 257, static_cast<const RegUS_IEntry *>(UserEntry)->Key);
}

// Has three results: a blank user id gives the region's own principal, an installed user gives
// that user's id, and anything else gives an empty principal rather than an error.
KOVA_EXPORT void RegSE_GenerateDCEPrincipal(const char *UserId, char Principal[257]) {
    SUPER_ASSERT(UserId != nullptr, KOVA_COMP_SE, 208, "U5701", SUPER_HALT_REGION,
                 "Invalid pointer passed as UserId [%p]", static_cast<const void *>(UserId));
    SUPER_ASSERT(Principal != nullptr, KOVA_COMP_SE, 209, "U5701", SUPER_HALT_REGION,
                 "Invalid pointer passed as Principal name [%p]", static_cast<void *>(Principal));
    if (*UserId == 0) {
        const char *own = SupPR_GetNames(SUPPR_NAME_PRINCIPAL);
        SupOS_CopyText(Principal, 257, own != nullptr ? own : "");
        return;
    }
    RegUS_IEntry user;
    // The length is tested first, so an id over eight characters is treated as unknown without
    // being looked up.
    if (strnlen(UserId, 9) <= 8 && RegUS_GetRun(UserId, &user) == QMV_OK) {
        RegSE_MapUserIdToPrincipal(&user, Principal);
        return;
    }
    std::memset(Principal, 0, 256);
}
