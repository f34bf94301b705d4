// The two auxiliary queue files: each opened once for the region by the first task that needs it while
// other tasks wait on its file block's condition, every task's own handle duplicated from the master
// handle on first use, and the task's end, which frees those handles, releases an open it claimed and
// drops its buffers. The TS mutex guards the file blocks and is never held across the open itself.
#include "dam/ts/src/damts_int.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

using namespace damts;

// Only picks the block; its fields are read and changed under the TS mutex.
DamTS_FileBlock &blockOf(DamTS_RCA *a, uint32_t recoverable) {
    return recoverable != 0 ? a->RecFile : a->NonRecFile;
}

// Stores the code and comes back: the caller must pass QMV_ABEND up.
uint32_t abendWith(const char *code) {
    SupER_StoreAbend(SupER_StrToAb(code, 0));
    return QMV_ABEND;
}

// Levels 0 to 6 have names; -1 or 7 gives "unknown" instead of reading outside the table.
const char *protectionName(int32_t level) {
    static const char *const names[] = {"default", "none",      "connect",    "call",
                                        "pkt",     "pkt_integ", "pkt_privacy"};
    return level >= 0 && level <= 6 ? names[level] : "unknown";
}

// Whether the description is that of a file of TS records: key-sequenced, variable format, long enough for
// the longest item, one unique 11-byte key field of type 10 at the start.
bool keySequenced(const DamFS_FileInfo &i) {
    return i.BaseOrg == DAMFS_ACCESSORG_KSDS && i.AccessOrg == DAMFS_ACCESSORG_KSDS;
}
bool tsLayout(const DamFS_FileInfo &i) {
    // 0x800B is 32779, the 11 key bytes and 32768 more, so a file whose maximum is 32778 is turned
    // down.
    return i.RecordFormat == DAMFS_RECORD_FORMAT_VARIABLE && i.MaxRecordLength >= 0x800B &&
           i.KeyLen == DAMTS_KEYSIZE && i.KeySpan == DAMTS_KEYSIZE && i.KeyFieldCount == 1 &&
           i.KeyOffset == 0 && i.KeyFieldLength == DAMTS_KEYSIZE && i.KeyType == 10 && i.Word36 == 0 &&
           i.UniqueIndex != 0 && i.Word48 != 0;
}

// Sets *master only when it returns QMV_OK. DAMTS_IO_ERROR becomes an A23E abend in CheckFileOpen,
// while DAMTS_FILE_UNAVAILABLE is returned and ends as the command's IOERR.
uint32_t OpenFile(const char *server, const char *file, const char *index, int32_t emptyOpen,
                  uint32_t recoverable, int32_t protection, int32_t prePages, void **master) {
    INFTR_ENTRY(COMPONENT, "(%s, %s, %s, EmptyOpen %c, Recoverable %c, Protection %s)", server, file, index,
                emptyOpen ? 'Y' : 'N', recoverable ? 'Y' : 'N', protectionName(protection));
    // The inverse of recoverable goes to the file system twice: a non-recoverable file passes 1
    // and then 2, a recoverable one 0 and 0.
    const int32_t nonRec = recoverable == 0 ? 1 : 0;
    DamFS_FileInfo info{};
    *master = nullptr;
    const uint32_t rc = sw()->GetHandleByName(server, file, index, nonRec, nonRec != 0 ? 2 : 0, emptyOpen,
                                              prePages, protection, 1, 0, nullptr, master, &info);
    switch (rc) {
    case 0:
        break;
    case DAMFS_EEMPTYFAILED:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023036E, 2501, server, file);
        INFTR_RETURN_RC(DAMTS_IO_ERROR);
    case DAMFS_WDEADLOCK:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023098E, 2502);
        INFTR_RETURN_RC(abendWith("AKCS"));
    case DAMFS_ENOSERVER:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023097E, 2503);
        INFTR_RETURN_RC(DAMTS_FILE_UNAVAILABLE);
    default: {
        char text[336] = {};
        std::snprintf(text, sizeof text, "Unable to open file - Server \"%s\", Filename \"%s\", Index \"%s\"",
                      server, file, index);
        SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, kova::msg::QMV023030E, 2504, COMPONENT, rc,
                           0, text);
        SupER_FlushSymptom();
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023030E, 2504, server, file, index);
        INFTR_RETURN_RC(DAMTS_IO_ERROR);
    }
    }
    bool good = keySequenced(info);
    if (!good) SupER_Log(SUPER_CONSOLE, kova::msg::QMV023050E, 2505, server, file, index);
    // The layout is looked at only when the organisation is right, so a rejected file gets one
    // message and not two.
    if (good && !tsLayout(info)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023064E, 2506, file, server);
        good = false;
    }
    if (!good) {
        // The open itself succeeded, so the master handle must be closed before the pointer is
        // cleared, or it would be lost.
        const uint32_t closed = sw()->CloseMasterHandle(*master);
        *master = nullptr;
        if (closed != 0)
            SUPER_ABEND_TASK("closed == 0", COMPONENT, 2507,
                             "DamFS_CloseMasterHandle failed with return code %lu",
                             static_cast<unsigned long>(closed));
        INFTR_RETURN_RC(DAMTS_FILE_UNAVAILABLE);
    }
    INFTR_RETURN_RC(QMV_OK);
}

// Performs the open the caller has claimed (the TS mutex not held) and returns its result.
uint32_t performOpen(const DamTS_RCA *a, uint32_t recoverable, void **master) {
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    // A cold start empties either file. On other starts only the non-recoverable file is emptied,
    // and only when NoFinalCheckpoint is set and RelationalFS is not. The protection level is
    // entry 0 for the recoverable file and entry 1 for the other.
    int32_t empty = def->StartType == REGRE_START_COLD ? 1 : 0;
    if (!empty && recoverable == 0 && a->NoFinalCheckpoint != 0 && a->RelationalFS == 0) empty = 1;
    if (recoverable != 0)
        return OpenFile(def->DefaultFileServer, def->RecTSQFile, def->RecTSQIndex, empty, 1,
                        int32_t(def->FileServerProtection[0]), int32_t(def->RecTSQPrePages), master);
    return OpenFile(def->DefaultFileServer, def->NonRecTSQFile, def->NonRecTSQIndex, empty, 0,
                    int32_t(def->FileServerProtection[1]), int32_t(def->NonRecTSQPrePages), master);
}

// Each field is cleared once handled, so a second call, such as the task's end after CloseFiles,
// finds nothing to free.
void freeTaskHandles(DamTS_TSQMgtData *t) {
    for (RegionAddr *h : {&t->RecFileHandle, &t->NonRecFileHandle}) {
        if (!*h) continue;
        if (FSSwitchTable != nullptr) FSSwitchTable->FreeHandle(static_cast<DamFS_Handle *>(h->get()));
        *h = nullptr;
    }
}

void registerExit(DamTS_TSQMgtData *t) {
    // A task may duplicate both files' handles; the flag keeps the second from registering the
    // exit again. DamTS_TaskExit resets it.
    if (t->ExitRegistered) return;
    TasTA_CallOnExit(DamTS_TaskExit);
    t->ExitRegistered = 1;
}

} // namespace

namespace damts {

// Loads the table on first need. The closing and freeing code reads FSSwitchTable directly
// instead, so it never causes a load.
const TasLU_SwitchTable *sw() {
    if (FSSwitchTable == nullptr) TasLU_LoadFSSwitch();
    return FSSwitchTable;
}

// Under the mutex a file block is in one of three states: open, being opened by a task, or free to
// claim. The loop waits out the second and leaves with the mutex held for the third. A task that
// arrives after a failed open does not look at OpenError but tries the open again.
uint32_t CheckFileOpen(uint32_t Recoverable) {
    INFTR_ENTRY(COMPONENT, "(Recoverable %c)", Recoverable ? 'Y' : 'N');
    DamTS_RCA *a = areaOrAbend(2510);
    DamTS_FileBlock &b = blockOf(a, Recoverable);
    const uint32_t me = RegionWord(TasTA_MyTCA());
    SupPR_MutexHold hold(&a->Mutex);
    for (;;) {
        if (b.MasterHandle) {
            hold.unlock();
            INFTR_RETURN_RC(QMV_OK);
        }
        if (b.OpeningTask == 0) break;
        // The wait is limited by the task's own DeadLockTimeout: running out of time gives AKCS, a
        // failure of the wait itself A23S.
        const uint32_t w = SupPR_CondTimedWait(&b.Cond, hold.mutex(), TasTA_MyTCA()->Task.DeadLockTimeout);
        if (w == SUPPR_COND_TIMEDOUT || w != 0) {
            hold.unlock();
            SupER_Log(SUPER_CONSOLE, w == SUPPR_COND_TIMEDOUT ? kova::msg::QMV023101E : kova::msg::QMV023090E,
                      2511);
            INFTR_RETURN_RC(abendWith(w == SUPPR_COND_TIMEDOUT ? "AKCS" : "A23S"));
        }
        // A wake-up proves nothing by itself, so the block is examined again. If there is neither
        // a master nor an error and the opener is gone, the next round lets this task claim the
        // open.
        if (b.MasterHandle) continue;
        // Woken with a failure published: the opener's result is this task's too.
        if (b.OpeningTask == 0 && b.OpenError != 0) {
            const uint32_t error = b.OpenError;
            hold.unlock();
            if (error == DAMTS_IO_ERROR) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV023049E, 2512);
                INFTR_RETURN_RC(abendWith("A23E"));
            }
            INFTR_RETURN_RC(error);
        }
    }
    // Claimed: the task's end releases a claim it leaves behind.
    b.OpeningTask = me;
    // Registered before the mutex is released, so that a task ending in the middle of the open
    // cannot leave the others waiting on its claim.
    TasTA_CallOnExit(DamTS_TaskExit);
    hold.unlock();
    void *master = nullptr;
    const uint32_t rc = performOpen(a, Recoverable, &master);
    hold.lock();
    // The result is stored before OpeningTask is cleared and the waiters are woken, all under the
    // mutex, so no waiter can see the claim gone without its outcome.
    if (rc == QMV_OK)
        b.MasterHandle = master;
    else
        b.OpenError = rc;
    b.OpeningTask = 0;
    SupPR_DoCondWakeup(&b.Cond, 1, 0);
    hold.unlock();
    if (rc == DAMTS_IO_ERROR) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023049E, 2513);
        INFTR_RETURN_RC(abendWith("A23E"));
    }
    INFTR_RETURN_RC(rc);
}

// Needs a successful CheckFileOpen first, as it takes the master handle as it finds it. On failure
// *Handle stays null and the next call tries again.
uint32_t TaskHandle(uint32_t Recoverable, DamFS_Handle **Handle) {
    *Handle = nullptr;
    DamTS_TSQMgtData *t = DamTS_TaskData();
    RegionAddr &mine = Recoverable != 0 ? t->RecFileHandle : t->NonRecFileHandle;
    if (!mine) {
        DamTS_RCA *a = area();
        void *master = nullptr;
        {
            // The mutex covers just the reading of the master; the duplication runs without it.
            const SupPR_MutexHold hold(&a->Mutex);
            master = blockOf(a, Recoverable).MasterHandle.get();
        }
        DamFS_Handle *h = nullptr;
        const uint32_t dup = sw()->DupHandle(master, nullptr, &h);
        if (dup != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023010E, 2514);
            return dup;
        }
        mine = h;
        registerExit(t);
    }
    *Handle = static_cast<DamFS_Handle *>(mine.get());
    return 0;
}

// Both names must be present; one alone counts as not named.
bool QueueFilesNamed() {
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    return def->RecTSQFile[0] != '\0' && def->NonRecTSQFile[0] != '\0';
}

void CloseFiles() {
    DamTS_RCA *a = area();
    if (a == nullptr || FSSwitchTable == nullptr) return;
    // Frees the calling task's handles only, and does so before the masters they were duplicated
    // from are closed.
    freeTaskHandles(DamTS_TaskData());
    for (DamTS_FileBlock *b : {&a->RecFile, &a->NonRecFile}) {
        void *master = nullptr;
        {
            const SupPR_MutexHold hold(&a->Mutex);
            // Taking the handle and clearing the field in one hold means that two callers cannot
            // both close the same master.
            master = b->MasterHandle.get();
            b->MasterHandle = nullptr;
        }
        if (master != nullptr) FSSwitchTable->CloseMasterHandle(master);
    }
}

} // namespace damts

KOVA_EXPORT void DamTS_TaskExit(uint32_t NormalExit) {
    INFTR_ENTRY(COMPONENT, "(NormalExit %u)", NormalExit);
    DamTS_TSQMgtData *t = DamTS_TaskData();
    // An abnormal end may still have queues on the chain, so only a normal one insists that it is
    // empty.
    if (NormalExit != 0 && t->LUWChain)
        SUPER_ABEND_TASK("NormalExit == 0 || !t->LUWChain", COMPONENT, 2520,
                         "Temporary Storage Queue LUW chain not empty on task exit");
    t->ExitRegistered = 0;
    freeTaskHandles(t);
    if (DamTS_RCA *a = area()) {
        const uint32_t me = RegionWord(TasTA_MyTCA());
        const SupPR_MutexHold hold(&a->Mutex);
        for (DamTS_FileBlock *b : {&a->RecFile, &a->NonRecFile}) {
            // Only this task's own claim is dropped. No error is published, so a woken waiter can
            // claim the open itself.
            if (b->OpeningTask != me) continue;
            b->OpeningTask = 0;
            SupPR_DoCondWakeup(&b->Cond, 1, 0);
        }
    }
    // After an abnormal end the buffers, their addresses and their sizes stay as they are.
    if (NormalExit == 0) INFTR_RETURN_VOID();
    for (RegionAddr *buffer : {&t->RecordBuffer, &t->SetBuffer}) {
        if (!*buffer) continue;
        void *block = buffer->get();
        const uint32_t rc = StoTA_Deallocate(block);
        // A failed deallocation is only logged; the address is cleared all the same, so the block
        // is not used again.
        if (rc != QMV_OK) SupER_Log(SUPER_CSMT, kova::msg::QMV023094W, 2521, 0);
        *buffer = nullptr;
    }
    // The sizes go to 0 along with the addresses, so neither describes a buffer that is gone.
    t->RecordBufferSize = 0;
    t->SetBufferSize = 0;
    INFTR_RETURN_VOID();
}
