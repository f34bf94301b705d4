// The chains of the backend's blocks: a MasterBlock's ASFBlocks in descending server id, each with its
// handles from the embedded first one. No lock is taken here: the callers hold MasterMutex.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <cstring>

int32_t DamFS_FindASFBlock(MasterBlock *master, ASFBlock **out) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(MasterBlock %#x)", RegionWord(master));
    const int32_t me = damfs::serverId();
    *out = nullptr;
    for (ASFBlock *a = master->ASFChain; a != nullptr; a = a->NextASFPtr)
        if (a->ServerId == me) {
            *out = a;
            break;
        }
    const int32_t found = *out != nullptr ? 1 : 0;
    INFTR_EXIT_VALUE(found, 1);
    return found;
}

void DamFS_LinkASFBlock(MasterBlock *master, ASFBlock *block) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(MasterBlock %#x, ASFBlock %#x)", RegionWord(master), RegionWord(block));
    block->MasterPtr = master;
    const int32_t serverId = block->ServerId;
    RegionPtr<ASFBlock> *prior = &master->ASFChain;
    while (*prior && (*prior)->ServerId > serverId)
        prior = &(*prior)->NextASFPtr;
    if (*prior && (*prior)->ServerId == serverId)
        SUPER_HALT_REGION_U5701("(*PriorPtr)->ServerId != ServerId", DAMFS_COMPONENT, 1,
                                "ASFBlock for ServerId (%d) should not already exist", serverId);
    block->NextASFPtr = *prior;
    *prior = block;
    INFTR_EXIT_VOID();
}

int32_t DamFS_UnlinkASFBlock(MasterBlock *master, ASFBlock **out, int32_t serverId) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(MasterBlock %#x, ServerId %d)", RegionWord(master), serverId);
    *out = nullptr;
    for (RegionPtr<ASFBlock> *prior = &master->ASFChain; *prior; prior = &(*prior)->NextASFPtr)
        if (serverId == 0 || (*prior)->ServerId == serverId) {
            *out = *prior;
            *prior = (*out)->NextASFPtr;
            break;
        }
    const int32_t found = *out != nullptr ? 1 : 0;
    INFTR_EXIT_VALUE(found, 1);
    return found;
}

int32_t DamFS_AnyActiveASFBlock(MasterBlock *master) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x)", RegionWord(master));
    int32_t active = 0;
    for (ASFBlock *a = master->ASFChain; a != nullptr && !active; a = a->NextASFPtr)
        for (DamFS_Handle *h = DamFS_FirstHandle(a); h != nullptr && !active; h = h->NextHandlePtr)
            active = h->State != DAMFS_STATE_FREE ? 1 : 0;
    INFTR_EXIT_VALUE(active, 1);
    return active;
}

char *DamFS_MyStrCpy(char *destination, const char *source, char **next) {
    INFTR_ENTRY(DAMFS_COMPONENT, "Source = <%s>", source);
    const size_t n = std::strlen(source) + 1;
    std::memcpy(destination, source, n);
    *next = destination + n;
    INFTR_EXIT_VOID();
    return destination;
}

char *MyStrCpy(char **cursor, const char *source) {
    char *start = *cursor;
    DamFS_MyStrCpy(start, source != nullptr ? source : "", cursor);
    return start;
}
