// Releasing SQL resources: one server's descriptors and cache slots of a file (possibly from another
// process, which frees only the region parts), a file's texts and columns, the reset of the whole cache,
// and two small services of the cache (a positioned statement's cursor name, the rows-processed count).
#include "damdb_cache.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

using namespace damdb;

uint32_t DamDB_SQLCloseASF(DamDB_ASFBlock *asf) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(ASFPtr=<%p>)", static_cast<void *>(asf));
    const bool own = asf->ServerId == TasTA_MyTCA()->AppSrvId && asf->CloseEventPosted == 0;
    if (own) {
        for (uint32_t *token :
             {&asf->SelectSqlda, &asf->KeySelectSqlda, &asf->EqualBindSqlda, &asf->RangeBindSqlda,
              &asf->InsertBindSqlda, &asf->UpdateBindSqlda, &asf->RowidBindSqlda}) {
            descFree(*token);
            *token = 0;
        }
    }
    for (uint32_t *fills : {&asf->RangeHighValues, &asf->RangeLowValues})
        if (*fills != 0) {
            StoRE_RegionDeallocate(reinterpret_cast<void *>(uintptr_t(*fills)), 0);
            *fills = 0;
        }
    auto *c = static_cast<DamDB_StatementCache *>(asf->StatementCache.get());
    if (c != nullptr) {
        // Only the cache's own process writes its list: another marks the slots it empties for the owner.
        const bool ownCache = c == cache;
        SupPR_MutexHold lock(&c->CacheMutex);
        if (ownCache) takeClosed(c);
        for (int32_t s = 0; s < DAMDB_CACHE_SLOTS; ++s) {
            DamDB_CacheSlot &slot = c->Slot[s];
            if (slot.OwnerASF.get() != asf) continue;
            slot.OwnerASF = nullptr;
            slot.BrowseHandle = nullptr;
            slot.StatementType = -1;
            if (ownCache)
                putFirst(c, s);
            else
                markClosed(c, s);
        }
    }
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_SQLCloseMaster(DamDB_MasterBlock *m) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(MasterBlockPtr=<%p>)", static_cast<void *>(m));
    if (m->SqlInfo.StatementText[0]) StoRE_RegionDeallocate(m->SqlInfo.StatementText[0].get(), 0);
    for (auto &text : m->SqlInfo.StatementText)
        text = nullptr;
    if (m->SqlInfo.Columns) StoRE_RegionDeallocate(m->SqlInfo.Columns.get(), 0);
    m->SqlInfo.Columns = nullptr;
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_ResetCache(void) {
    INFTR_ENTRY(DAMDB_COMPONENT, "()");
    DamDB_StatementCache *c = cache;
    if (c == nullptr) INFTR_RETURN_RC(0);
    SupPR_MutexHold lock(&c->CacheMutex);
    c->ClosedSlots = 0;
    for (int32_t s = 0; s < DAMDB_CACHE_SLOTS; ++s) {
        DamDB_CacheSlot &slot = c->Slot[s];
        DamDB_ASFBlock *owner = slot.OwnerASF.get();
        const int32_t k = slot.StatementType;
        if (owner != nullptr && k >= 0) {
            if (k == int32_t(DAMDB_STMT_BROWSENEXT) || k == int32_t(DAMDB_STMT_BROWSEPREV)) {
                for (DamFS_Handle *h = DamDB_FirstHandle(owner); h != nullptr; h = h->NextHandlePtr)
                    if (h == slot.BrowseHandle.get()) {
                        (k == int32_t(DAMDB_STMT_BROWSENEXT) ? h->NextBrowseSlot : h->PrevBrowseSlot) = -1;
                        break;
                    }
            } else {
                owner->StatementSlot[k] = -1;
            }
        }
        slot.PrevSlot = s - 1;
        slot.NextSlot = s + 1 < DAMDB_CACHE_SLOTS ? s + 1 : -1;
        slot.OwnerASF = nullptr;
        slot.BrowseHandle = nullptr;
        slot.StatementType = -1;
    }
    c->FreeListHead = 0;
    c->FreeListTail = DAMDB_CACHE_SLOTS - 1;
    INFTR_RETURN_RC(0);
}

void DamDB_BuildCurrentOfString(DamFS_Handle *h, char *text) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(FileHandle %04x CurrentOfSQLString %s)", RegionWord(h), text);
    if (h->ASFPtr->ReadUpdateStatement != 1)
        SUPER_FAIL("Handle->ASFPtr->ReadUpdateStatement == 1", DAMDB_COMPONENT, 1, "A57A", SUPER_HALT_TASK,
                   "READUPDATE state is lost");
    const int32_t s = h->ASFPtr->StatementSlot[DAMDB_STMT_SELECTFORUPDATE];
    if (s < 0 || s >= DAMDB_CACHE_SLOTS)
        SUPER_HALT_REGION_U5701("!(s < 0 || s >= DAMDB_CACHE_SLOTS)", DAMDB_COMPONENT, 2,
                                "Invalid CacheSlot <%d> READUPDATE index state is lost", s);
    char name[8];
    std::snprintf(name, sizeof name, "C%2.2d", int(s));
    std::strcat(text, name);
    INFTR_EXIT_VOID();
}

uint16_t DamDB_GetNumberRowsProcessed(void) {
    INFTR_ENTRY(DAMDB_COMPONENT, "()");
    const uint16_t rows = uint16_t(damdb::rowsProcessed() & 0xFFFFu);
    INFTR_EXIT_VALUE(rows, 1);
    return rows;
}
