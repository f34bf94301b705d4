// Opening a file for the region: optionally emptied first, then a new MasterBlock with the layout the
// server describes and the opener's ASFBlock with its descriptor, pushed at the head of the region's chain.
// A failed open leaves no descriptor, block or mutex behind. At region start, descriptors an earlier run of
// this region left open are closed.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "inf/tr/inftr_toolkit.h"
#include "kon/co/conco.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

// Trace events 1, 2, 4 and 5: the server name in the first 32 bytes, the file name from byte 32.
void fileEvent(uint32_t id, const MasterBlock *m) {
    // Zeroed so that all 65 bytes can be traced: the server name is cut to 31 characters and a
    // null, the file name to 32 and a null at byte 64.
    char data[65] = {};
    std::snprintf(data, 32, "%s", m->FileServer.get());
    std::snprintf(data + 32, 33, "%s", m->BaseName.get());
    INFTR_EVENT(DAMFS_COMPONENT, id, sizeof data, data);
}

// Opens the file for emptying only, empties and enlarges it as asked; true when all of it worked.
bool emptyPass(MasterBlock *m, int32_t empty, int32_t prePages, int32_t timeout) {
    const jorv_openOptions_t options{0, 0x60, 1, 2, timeout, 0, 0, m->OpForce};
    jorv_ofd_t ofd = 0;
    jorv_status_t st = damfs::timed(jorv_OpenFile, m->ServerFileName.get(), &options, timeout, &ofd);
    InfTR_RestoreOmbrixTrace();
    TCA_Task *task = damfs::task();
    // Captures st by reference, so it reports the status of whichever call was made last.
    auto failed = [&](uint32_t id, uint32_t msn) {
        DamFS_InternalMapErrors(st, task, "DamFS_GetHandleByName", __LINE__, m);
        SupER_Log(SUPER_CSMT, id, msn, m->FileServer.get(), m->BaseName.get(), st, damfs::statusText(st));
    };
    if (st != JORV_OK) {
        failed(0x06429175u, 20);
        return false;
    }
    // From here the descriptor is open, so a failure is only noted in ok and control still reaches
    // the close.
    bool ok = true;
    // The caller comes here for any nonzero empty, but only 1 empties and enlarges; another value
    // just opens and closes the file. The enlarging is tried even when the emptying failed.
    if (empty == 1) {
        if (st = damfs::timed(jorv_EmptyFile, ofd, 1); st != JORV_OK) {
            failed(0x06429175u, 21);
            ok = false;
        }
        if (st = damfs::timed(jorv_EnlargePrimaryArea, ofd, uint32_t(prePages)); st != JORV_OK) {
            DamFS_InternalMapErrors(st, task, "DamFS_GetHandleByName", __LINE__, m);
            SupER_Log(SUPER_CSMT, kova::msg::QMV025107W, 22, prePages, m->FileServer.get(), m->BaseName.get(),
                      st, damfs::statusText(st));
            ok = false;
        }
    }
    // A failed close fails the whole pass too, although the emptying may already have taken
    // effect.
    if (st = damfs::timed(jorv_CloseOfd, ofd); st != JORV_OK) {
        DamFS_InternalMapErrors(st, task, "DamFS_GetHandleByName", __LINE__, m);
        damfs::logStatus(0x06402009u, 23, m, st);
        ok = false;
    }
    fileEvent(1, m);
    return ok;
}

// A new MasterBlock with its four names, its options and its mutex; null without region storage.
MasterBlock *newMaster(const char *server, const char *file, const char *index) {
    // DamFS_GetHandleByName has checked both lengths, so the joined name with its slash and null
    // fits.
    char serverFile[JORV_MAX_FILE_NAME_SIZE];
    const size_t n = std::strlen(server);
    // The slash is added only where it is missing: "/s" and "/s/" with file "ab" both give
    // "/s/ab".
    std::snprintf(serverFile, sizeof serverFile, "%s%s%s", server, n > 0 && server[n - 1] == '/' ? "" : "/",
                  file);
    // One allocation holds the struct, the four names and their four nulls. With server "/s", file
    // "ab" and index "ab" the names take 5 + 2 + 2 + 2 + 4 = 15 bytes behind the struct.
    const uint32_t length = uint32_t(sizeof(MasterBlock) + std::strlen(serverFile) + n + std::strlen(file) +
                                     std::strlen(index) + 4);
    void *block = nullptr;
    if (StoRE_RegionAllocate(length, "QMV25MAS", DAMFS_COMPONENT, &block) != QMV_OK) return nullptr;
    auto *m = static_cast<MasterBlock *>(block);
    // The first 8 bytes stay as the allocation left them; the rest starts as zeros, so pointers
    // are null until set.
    std::memset(reinterpret_cast<char *>(m) + 8, 0, sizeof(MasterBlock) - 8);
    char *cursor = reinterpret_cast<char *>(m + 1);
    m->ServerFileName = MyStrCpy(&cursor, serverFile);
    m->FileServer = MyStrCpy(&cursor, server);
    m->BaseName = MyStrCpy(&cursor, file);
    m->IndexName = MyStrCpy(&cursor, index);
    m->BlockLength = length;
    // Armed, so that the first loss of the server is logged; DamFS_InvalidateHandle disarms it.
    m->ServerLossArmed = 1;
    // Must follow the clearing above, which would wipe the mutex.
    SupPR_MutexInit(&m->MasterMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, MasterBlock::MasterMutexSignature);
    return m;
}

} // namespace

// Until the blocks are linked, everything built here is private to the call, so each failure frees
// it directly and leaves *master null. *info is filled only once nothing can fail the open any
// more. Names that are too long end the task instead of giving a return code.
uint32_t DamFS_GetHandleByName(const char *fileServer, const char *baseName, const char *indexName,
                               int32_t consistency, int32_t isolation, int32_t empty, int32_t prePages,
                               int32_t protection, int32_t errorIsolation, int32_t opForce, void *ientry,
                               void **master, DamFS_FileInfo *info) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%s, %s, %s, %d, %d, %d)", fileServer, baseName, indexName, consistency,
                isolation, empty);
    const int32_t timeout = damfs::lockTimeout();
    // The index name lands in the same fixed areas of the server's descriptions as the file name.
    if (!(std::strlen(fileServer) < DAMFS_MAX_SERVER_NAME_SIZE &&
          std::strlen(baseName) < DAMFS_MAX_FILE_NAME_SIZE &&
          std::strlen(indexName) < DAMFS_MAX_FILE_NAME_SIZE &&
          DAMFS_MAX_SERVER_NAME_SIZE + DAMFS_MAX_FILE_NAME_SIZE < JORV_MAX_FILE_NAME_SIZE))
        SUPER_ABEND_TASK(
            "( strlen(FileSystemName) < DAMFS_MAX_SERVER_NAME_SIZE && strlen(FileName) < "
            "DAMFS_MAX_FILE_NAME_SIZE && DAMFS_MAX_SERVER_NAME_SIZE + DAMFS_MAX_FILE_NAME_SIZE < "
            "JORV_MAX_FILE_NAME_SIZE)",
            DAMFS_COMPONENT, 24, "Server/file longer than expected");
    *master = nullptr;
    MasterBlock *m = newMaster(fileServer, baseName, indexName);
    if (m == nullptr) INFTR_RETURN_RC(damfs::noStorage());
    // Set before any open: emptyPass reads OpForce, and openOptions works from the block alone,
    // which lets DamFS_RefreshHandle ask for the same options later.
    m->Consistency = consistency;
    m->Isolation = isolation;
    m->Protection = protection;
    m->OpForce = opForce;
    m->ErrorIsolation = errorIsolation;
    m->Access = damfs::accessOf(ientry);
    // emptyPass uses a descriptor of its own and closes it, so only the master is left to free.
    if (empty != 0 && !emptyPass(m, empty, prePages, timeout)) {
        damfs::freeMaster(m);
        INFTR_RETURN_RC(DAMFS_EEMPTYFAILED);
    }
    const jorv_openOptions_t options = damfs::openOptions(m);
    jorv_ofd_t ofd = 0;
    const jorv_status_t st = damfs::timed(jorv_OpenFile, m->ServerFileName.get(), &options, timeout, &ofd);
    InfTR_RestoreOmbrixTrace();
    if (st != JORV_OK) {
        // Mapping and logging both use m, so they come before it is freed.
        const uint32_t rc = DamFS_InternalMapErrors(st, damfs::task(), __func__, __LINE__, m);
        damfs::logStatus(0x06401005u, 25, m, st);
        damfs::freeMaster(m);
        INFTR_RETURN_RC(rc);
    }
    // Turned off only when both values are 0. The result is not checked, so a refusal does not
    // stop the open.
    if (errorIsolation == 0 && consistency == 0) damfs::timed(jorv_SetOfdErrorIsolation, ofd, 0);
    uint32_t rc = DamFS_GetMasterInfo(ofd, m, indexName);
    // Tested before the key length is used to size the ASFBlock.
    if (rc == 0 && m->FileInfo.KeyLen > JORV_MAX_KEY_LENGTH) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV025094E, 26, m->FileServer.get(), m->BaseName.get(),
                  m->IndexName.get(), int32_t(m->FileInfo.SegmentCount));
        damfs::setReason(DAMFS_REASON_KEY_TOO_LONG);
        rc = DAMFS_EILLOGIC;
    }
    void *block = nullptr;
    // The embedded handle's size depends on the key length, so this block cannot be allocated
    // before the server has described the file.
    if (rc == 0 && StoRE_RegionAllocate(uint32_t(DAMFS_ASF_FIXED + DamFS_HandleSize(m->FileInfo.KeyLen)),
                                        "QMV25ASF", DAMFS_COMPONENT, &block) != QMV_OK)
        rc = damfs::noStorage();
    // The common exit for a failed description, a key too long and no storage. The close needs m,
    // so the master is freed last.
    if (rc != 0) {
        damfs::closeAfterFailure(m, ofd, 27);
        damfs::freeMaster(m);
        INFTR_RETURN_RC(rc);
    }
    std::memcpy(info, &m->FileInfo, sizeof *info);
    auto *asf = static_cast<ASFBlock *>(block);
    // freeBlock relies on these zeros: a null NextHandlePtr ends its walk and a null SpanBuffer is
    // not freed.
    std::memset(reinterpret_cast<char *>(asf) + 8, 0,
                DAMFS_ASF_FIXED + DamFS_HandleSize(m->FileInfo.KeyLen) - 8);
    asf->ServerId = damfs::serverId();
    DamFS_Handle *first = DamFS_FirstHandle(asf);
    std::memcpy(first->Tag, "QMV25HB", 8);
    // FREE is the one state from which claim can take the handle, by swapping it to NOTUSED.
    first->State = DAMFS_STATE_FREE;
    first->ASFPtr = asf;
    first->Ofd = ofd;
    first->OperationTimeout = -1;
    DamFS_LinkASFBlock(m, asf);
    // The slot is found through MasterPtr, which the clearing left null, so the linking has to
    // come first. The handle must be complete by now, since takeOwnFirst takes it without
    // MasterMutex.
    damfs::rememberOwn(asf);
    DamFS_RCASection *section = DamFS_TheSection();
    // The master joins the chain only when fully built. The old head's back pointer is set before
    // the head moves, all under the one mutex.
    SupPR_MutexLockFP(&section->MasterChainMutex);
    m->NextMasterPtr = section->FirstMaster;
    if (section->FirstMaster) section->FirstMaster->PrevMasterPtr = m;
    m->PrevMasterPtr = nullptr;
    section->FirstMaster = m;
    SupPR_MutexUnlockFP(&section->MasterChainMutex);
    *master = m;
    fileEvent(2, m);
    char label[JORV_MAX_LABEL_SIZE];
    damfs::regionLabel(label);
    // DamFS_InitialiseFileByName recognises the region's descriptors by their label. A failure
    // here is only logged and the open stands.
    if (const jorv_status_t ls = damfs::timed(jorv_SetOfdLabel, ofd, label); ls != JORV_OK)
        damfs::logStatus(0x06430192u, 28, m, ls);
    INFTR_RETURN_RC(QMV_OK);
}

// Answers 0 whatever happens, so a server that cannot be asked does not hold up the start.
uint32_t DamFS_InitialiseFileByName(const char *fileServer, const char *fileName) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%s, %s)", fileServer, fileName);
    uint32_t count = 0;
    jorv_ofd_t *list = nullptr;
    if (damfs::timed(jorv_ListServerOfds, fileServer, &count, &list) != JORV_OK) INFTR_RETURN_RC(0);
    for (uint32_t i = 0; i < count; ++i) {
        jorv_serverOfdInfo_t *ofd = nullptr;
        const jorv_status_t st = damfs::timed(jorv_GetServerOfdInfo, fileServer, list[i], &ofd);
        // A descriptor may have gone since the list was made; it is passed over. Any other failure
        // ends the walk, and the list is still freed below.
        if (st == JORV_OFD_INVALID) continue;
        if (st != JORV_OK) break;
        // Only this region's descriptors of the file: another region on the server keeps its own.
        if (damfs::ownLabel(ofd->label) && std::strcmp(ofd->fileName, fileName) == 0)
            damfs::timed(jorv_CloseServerOfd, fileServer, list[i]);
        damfs::timed(jorv_Free, ofd);
    }
    damfs::timed(jorv_Free, list);
    INFTR_RETURN_RC(0);
}
