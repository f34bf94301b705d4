// The chains of the backend's blocks: a MasterBlock's ASFBlocks in descending server id, each with its
// handles from the embedded first one. No lock is taken here: the callers hold MasterMutex.
#include "dam/db/damdb.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"

#include <cstring>

// The walk keeps the address of the link to change, so an empty chain, the head and the middle are
// all handled alike. With servers 7, 5, 2 on the chain, linking 4 stops at 2, and the link
// rewritten is the one inside block 5.
void DamDB_LinkASFBlock(DamDB_MasterBlock *master, DamDB_ASFBlock *asf) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(MasterBlock %#x, ASFBlock %#x)", RegionWord(master), RegionWord(asf));
    asf->MasterPtr = master;
    const int32_t serverId = asf->ServerId;
    RegionPtr<DamDB_ASFBlock> *prior = &master->FirstASFPtr;
    DamDB_ASFBlock *passed = nullptr;
    // An equal id is passed too, so a duplicate ends up as the last block passed, the one the test
    // below looks at.
    while (*prior && (*prior)->ServerId >= serverId) {
        passed = *prior;
        prior = &passed->NextASFPtr;
    }
    // Tested before either link is written, so a halt leaves the chain as it was.
    if (passed != nullptr && passed->ServerId == serverId)
        SUPER_HALT_REGION_U5701("(*PriorPtr)->ServerId != ServerId", DAMDB_COMPONENT, 1,
                                "ASFBlock for ServerId (%d) should not already exist", serverId);
    // The successor must be copied before the prior link is overwritten, or the rest of the chain
    // is lost.
    asf->NextASFPtr = *prior;
    *prior = asf;
    INFTR_EXIT_VOID();
}

// Server id 0 takes whatever block is first. The block is only unlinked: its storage, cache slots
// and descriptors stay for the caller to free. With no match the result is 0 and *out is null.
int32_t DamDB_UnlinkASFBlock(DamDB_MasterBlock *master, DamDB_ASFBlock **out, int32_t serverId) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(MasterBlock %#x, ServerId %d)", RegionWord(master), serverId);
    *out = nullptr;
    int32_t found = 0;
    for (RegionPtr<DamDB_ASFBlock> *prior = &master->FirstASFPtr; *prior; prior = &(*prior)->NextASFPtr) {
        DamDB_ASFBlock *a = *prior;
        if (serverId == 0 || a->ServerId == serverId) {
            *prior = a->NextASFPtr;
            *out = a;
            found = 1;
            break;
        }
    }
    INFTR_EXIT_VALUE(found, 1);
    return found;
}

int32_t DamDB_FindASFBlock(DamDB_MasterBlock *master, DamDB_ASFBlock **out) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(MasterBlock #%x)", RegionWord(master));
    const int32_t me = TasTA_MyTCA()->AppSrvId;
    *out = nullptr;
    int32_t found = 0;
    for (DamDB_ASFBlock *a = master->FirstASFPtr; a != nullptr; a = a->NextASFPtr)
        if (a->ServerId == me) {
            *out = a;
            found = 1;
            break;
        }
    INFTR_EXIT_VALUE(found, 1);
    return found;
}

// Anything but FREE counts as active, so a handle marked CLOSING does as well.
int32_t DamDB_AnyActiveASFBlock(DamDB_MasterBlock *master) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%#x)", RegionWord(master));
    int32_t active = 0;
    for (DamDB_ASFBlock *a = master->FirstASFPtr; a != nullptr && !active; a = a->NextASFPtr)
        for (DamFS_Handle *h = DamDB_FirstHandle(a); h != nullptr; h = h->NextHandlePtr)
            if (h->State != DAMFS_STATE_FREE) {
                active = 1;
                break;
            }
    INFTR_EXIT_VALUE(active, 1);
    return active;
}

// *next is left just past the terminator, so strings can be packed one after another: copying
// "ABCD" to offset 0 leaves *next at offset 5.
char *DamDB_MyStrCpy(char *destination, const char *source, char **next) {
    INFTR_ENTRY(DAMDB_COMPONENT, "Source = <%s>", source);
    const size_t n = std::strlen(source) + 1;
    std::memcpy(destination, source, n);
    *next = destination + n;
    INFTR_EXIT_VOID();
    return destination;
}
