// What every open of a file does, in both builds: a name the dialect refuses is no file (or, asked to be
// emptied, not emptied), and nothing is sent;
// the process's start-up; a new MasterBlock with its names (made before the emptying so that they serve its
// messages); the emptying when asked; then the table's description and texts, the opener's ASFBlock with
// its descriptors, chained at the head of the region's chain. A failed open leaves no block, chain entry or
// mutex behind. A server's statement set-up of a file (its descriptors), at the open and at its first
// handle of a file another server opened.
#include "damdb_proc.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <cstdio>
#include <cstring>

// Takes a file from its names to an open MasterBlock with the opener's ASFBlock hanging from it.
// DamDB_GetHandleByName checks the names, starts the process's SQL side once, has newMaster make
// the block, empties the table if asked and hands over to finishOpen. That one describes the file,
// builds the ASFBlock through DamDB_SQLOpenASF and only then puts the block on the anchor's chain,
// so other users of the chain meet a finished block. MasterChainMutex guards the chain.
DamDB_Anchor *DamDB_TheAnchor() {
    return reinterpret_cast<DamDB_Anchor *>(ConCO_RCAptr->DamDB_RCA);
}
// DamDB_TheAnchor casts the raw section to the anchor type, so a size change on either side has to
// stop the build.
static_assert(sizeof(DamDB_Anchor) == sizeof(RCA::DamDB_RCA), "the anchor fills the backend's section");

namespace damdb {

// Must be called with c = 0 first, as that call sets the fields the later ones add to. Columns of
// 4 and 6 bytes from offset 10 of a keyed file give KeyOffset 10, KeyPosition 11 and KeySpan 14,
// then 20: the span ends where the key ends in the record.
void addKeyColumn(DamDB_MasterBlock *m, size_t c, int32_t column, int32_t keyColumns, uint32_t offset,
                  uint32_t length, bool character) {
    DamFS_FileInfo &fi = m->FileInfo;
    fi.KeyLen = uint16_t(fi.KeyLen + length);
    fi.KeyFieldLength = uint16_t(fi.KeyFieldLength + length);
    if (c == 0) {
        m->SqlInfo.FirstKeyField = column;
        m->SqlInfo.NumberKeyField = keyColumns;
        // The caller's key here is a 4-byte number and no field of the record, so the column
        // length just added to KeyFieldLength is replaced, while KeyLen keeps it.
        if (fi.AccessOrg == DAMFS_ACCESSORG_ESDS || fi.AccessOrg == DAMFS_ACCESSORG_RRDS) {
            fi.KeyFieldCount = 0;
            fi.KeyOffset = 0;
            fi.KeySpan = 0;
            fi.KeyFieldLength = 4;
            fi.KeyType = DAMDB_KEYTYPE_NUMBER;
        } else {
            fi.KeyFieldCount = 1;
            fi.KeySpan = fi.KeyOffset = uint16_t(offset);
            fi.KeyPosition = uint16_t(offset + 1);
            fi.KeyType = character ? DAMDB_KEYTYPE_CHAR : DAMDB_KEYTYPE_BINARY;
        }
    }
    // Runs for the first column too, on top of the start value set above.
    fi.KeySpan = uint16_t(fi.KeySpan + length);
}

// The trace always gets 61 bytes: a name longer than 60 characters is cut, a shorter one is
// followed by zeros.
void openEvent(uint32_t id, const char *name) {
    char data[61] = {};
    std::snprintf(data, sizeof data, "%s", name);
    INFTR_EVENT(DAMDB_COMPONENT, id, sizeof data, data);
}

// The names lie directly behind the block in the same allocation, so one deallocation frees them
// all. On success the caller owns the block and its initialised mutex; on failure out is not set.
uint32_t newMaster(const char *sys, const char *name, const char *index, int32_t consistency,
                   DamDB_MasterBlock **out) {
    // The 3 is for the closing nulls: names of 2, 5 and 2 characters need 12 bytes.
    const size_t lengths = std::strlen(sys) + std::strlen(name) + std::strlen(index) + 3;
    void *block = nullptr;
    if (StoRE_RegionAllocate(uint32_t(sizeof(DamDB_MasterBlock) + lengths), "QMV82MAS", DAMDB_COMPONENT,
                             &block) != QMV_OK)
        return noStorage();
    auto *m = static_cast<DamDB_MasterBlock *>(block);
    char *next = reinterpret_cast<char *>(m + 1);
    m->Sys = DamDB_MyStrCpy(next, sys, &next);
    m->FileName = DamDB_MyStrCpy(next, name, &next);
    m->IndexName = DamDB_MyStrCpy(next, index, &next);
    m->BlockLength = uint32_t(sizeof(DamDB_MasterBlock) + lengths);
    m->Consistency = consistency;
    SupPR_MutexInit(&m->MasterMutex, 2, DamDB_MasterBlock::MasterMutexSignature);
    *out = m;
    return 0;
}

// Owns m from the call on: a failure frees it, so the caller must not touch it afterwards. Each
// step runs only while rc is 0, and all failures leave through the one clean-up block. info may
// already be filled when a later step fails.
uint32_t finishOpen(DamDB_MasterBlock *m, DamFS_FileInfo *info, void **masterOut) {
    DamDB_ASFBlock *asf = nullptr;
    bool described = false;
    uint32_t rc = DamDB_GetMasterInfo(m->FileName.get(), m, m->IndexName.get());
    if (rc == 0) {
        // Set before the texts are made, so that a failure of DamDB_SQLOpenMaster also has the
        // description released.
        described = true;
        rc = DamDB_SQLOpenMaster(m, m->FileName.get(), m->IndexName.get());
    }
    if (rc == 0) {
        *info = m->FileInfo;
        // BaseOrg is tested, not AccessOrg, so the counter depends on the base file's
        // organisation. The failure's own code is dropped for the abend.
        if (m->FileInfo.BaseOrg == DAMFS_ACCESSORG_ESDS && DamDB_InitialiseRBA(m) != 0) {
            SupER_StoreAbend(SupER_StrToAb("A82E", 0x800000u));
            rc = QMV_ABEND;
        }
    }
    if (rc == 0) {
        void *a = nullptr;
        // The block holds its first handle and that handle's key area, so KeyLen must be final by
        // now.
        if (StoRE_RegionAllocate(uint32_t(DAMDB_ASF_FIXED + DAMDB_HANDLE_FIXED + m->FileInfo.KeyLen),
                                 "QMV82ASF", DAMDB_COMPONENT, &a) != QMV_OK)
            rc = noStorage();
        asf = static_cast<DamDB_ASFBlock *>(a);
    }
    if (rc == 0) {
        asf->ServerId = TasTA_MyTCA()->AppSrvId;
        asf->StatementCache = cache;
        asf->CloseEventPosted = 0;
        DamFS_Handle *first = DamDB_FirstHandle(asf);
        // Eight bytes: the seven characters and the closing null.
        std::memcpy(first->Tag, "QMV82HB", 8);
        first->State = DAMFS_STATE_FREE;
        first->ASFPtr = asf;
        first->NextHandlePtr = nullptr;
        first->NextBrowseSlot = first->PrevBrowseSlot = -1;
        // m is passed separately because the two blocks are linked only below, when nothing can
        // fail any more.
        rc = DamDB_SQLOpenASF(asf, m->FileName.get(), m->IndexName.get(), m);
    }
    // m is not on the region's chain yet, so it can be undone without the chain's mutex.
    // DamDB_SQLOpenASF has already released its own descriptors if it was the step that failed.
    if (rc != 0) {
        if (asf != nullptr) StoRE_RegionDeallocate(asf, 0);
        if (described) DamDB_SQLCloseMaster(m);
        // A file without an RBA counter has no such mutex to end.
        if (m->SqlInfo.RBAInitialised == 1) SupPR_MutexTerminate(&m->SqlInfo.RBAMutex);
        SupPR_MutexTerminate(&m->MasterMutex);
        StoRE_RegionDeallocate(m, 0);
        return rc;
    }
    DamDB_LinkASFBlock(m, asf);
    DamDB_Anchor *anchor = DamDB_TheAnchor();
    SupPR_MutexLockFP(&anchor->MasterChainMutex);
    DamDB_MasterBlock *head = anchor->MasterChainHead.get();
    m->NextMasterPtr = head;
    // On an empty chain there is no old head to point back at the new block.
    if (head != nullptr) head->PrevMasterPtr = m;
    m->PrevMasterPtr = nullptr;
    anchor->MasterChainHead = m;
    SupPR_MutexUnlockFP(&anchor->MasterChainMutex);
    *masterOut = m;
    openEvent(2, m->FileName.get());
    return 0;
}

} // namespace damdb

uint32_t DamDB_GetHandleByName(const char *sys, const char *name, const char *index, int32_t consistency,
                               int32_t isolation, int32_t empt, int32_t, int32_t protection, int32_t, int32_t,
                               void *, void **masterOut, DamFS_FileInfo *info) {
    INFTR_ENTRY(DAMDB_COMPONENT,
                "(Sys <%s>, Name <%s>, Index <%s>, Cnsstncy %d, Isltn %d, Empt %c, Protection %u", sys, name,
                index, consistency, isolation, empt ? 'T' : 'F', uint32_t(protection));
    *masterOut = nullptr;
    // A name the emptying was asked for is that step's to refuse.
    if ((!damdb::openableName(name) && empt == 0) || !damdb::openableName(index))
        INFTR_RETURN_RC(DAMFS_ENOFILE);
    // The flag is set only after success, so a failed start-up is tried again at the next open.
    if (already_initialised == 0) {
        if (uint32_t rc = DamDB_SQLInit(); rc != 0) INFTR_RETURN_RC(rc);
        already_initialised = 1;
    }
    DamDB_MasterBlock *m = nullptr;
    if (uint32_t rc = damdb::newMaster(sys, name, index, consistency, &m); rc != 0) INFTR_RETURN_RC(rc);
    if (empt != 0)
        if (uint32_t rc = damdb::emptyTable(name, index, m); rc != 0) {
            // Only newMaster's work exists at this point, so its mutex and block are all there is
            // to undo.
            SupPR_MutexTerminate(&m->MasterMutex);
            StoRE_RegionDeallocate(m, 0);
            INFTR_RETURN_RC(rc);
        }
    INFTR_RETURN_RC(damdb::finishOpen(m, info, masterOut));
}

// Needs m's statement texts 0 and 3, so DamDB_SQLOpenMaster must have run for the file. It makes
// the start-up check itself, as it can be reached in a process that has opened no file.
uint32_t DamDB_SQLOpenASF(DamDB_ASFBlock *asf, const char *tableName, const char *indexName,
                          DamDB_MasterBlock *m) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(ASFPtr=<%p>, FileName=<%s>, IndexName=<%s>, MasterBlockPtr=<%p>)",
                static_cast<void *>(asf), tableName, indexName, static_cast<void *>(m));
    if (already_initialised == 0) {
        if (uint32_t rc = DamDB_SQLInit(); rc != 0) INFTR_RETURN_RC(rc);
        already_initialised = 1;
    }
#ifdef KOVA_DAMDB_QOLM
    constexpr int32_t kKeySelect = 4; // the Qolm kind's key select is never doubled
#else
    constexpr int32_t kKeySelect = 3;
#endif
    uint32_t rc = DamDB_InitBindSqlda(&asf->EqualBindSqlda, DAMDB_STMT_SELECT, 0, m, asf);
    if (rc == 0) rc = DamDB_InitSelectSqlda(&asf->SelectSqlda, m->SqlInfo.StatementText[0].get(), 0, m);
    if (rc == 0) rc = DamDB_InitBindSqlda(&asf->RangeBindSqlda, DAMDB_STMT_SELECTKEYS, 3, m, asf);
    if (rc == 0)
        rc = DamDB_InitSelectSqlda(&asf->KeySelectSqlda, m->SqlInfo.StatementText[3].get(), kKeySelect, m);
    if (rc == 0) rc = DamDB_InitBindSqlda(&asf->InsertBindSqlda, DAMDB_STMT_INSERT, 1, m, asf);
    if (rc == 0) rc = DamDB_InitBindSqlda(&asf->UpdateBindSqlda, DAMDB_STMT_UPDATEROWID, 2, m, asf);
#ifdef KOVA_DAMDB_QOLM
    asf->RowidBindSqlda = 0; // positioned statements name their cursor
#else
    if (rc == 0) rc = DamDB_InitBindSqlda(&asf->RowidBindSqlda, DAMDB_STMT_DELETEROWID, 5, m, asf);
#endif
    if (rc != 0) {
        DamDB_SQLCloseASF(asf);
        INFTR_RETURN_RC(rc);
    }
    // Slot 0 is a real slot, so "no statement prepared yet" has to be -1.
    for (int32_t &slot : asf->StatementSlot)
        slot = -1;
    INFTR_RETURN_RC(0);
}
