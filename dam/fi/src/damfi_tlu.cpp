// The file side of units of work and of task end: at each unit of work's end its FRTEs go (record locks
// unlocked, handles given back), remote definition uses end and an open this server left unfinished is
// given up; at task end the task file records go with their SET buffers. Also the clean-up of a dead
// server's FRTEs and open, which the application manager runs before the switch's own clean-up.
#include "dam/fi/src/damfi_int.h"

#include "platform/dce/dce.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_kept.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/lu/taslu_tca.h"

#include <pthread.h>

#include <cstring>
#include <vector>

namespace {

DamFI_TCASection *sectionAt(uint32_t data) {
    return reinterpret_cast<DamFI_TCASection *>(uintptr_t(data));
}

bool ownedBy(const FRTE *f, const Tid *tid) {
    return f->Tid[0] == tid->ProcessId && f->Tid[1] == tid->TranTid;
}

// Unlinks and frees every FRTE of the entry that keep() selects, calling the switch first when withSwitch.
// The caller holds the entry. The number freed.
template <typename Keep> uint32_t dropFRTEs(RegFI_IEntry *e, bool withSwitch, Keep select) {
    uint32_t dropped = 0;
    RegionAddr *link = &e->FRTEBrowse;
    while (FRTE *f = static_cast<FRTE *>(link->get())) {
        if (!select(f)) {
            link = reinterpret_cast<RegionAddr *>(&f->Next);
            continue;
        }
        if (withSwitch) {
            if (f->FRTEUse == DAMFI_FRTEUSE_UPDATE) damfi::sw()->UnlockAtSyncpoint(f->Handle.get());
            damfi::sw()->FreeHandle(f->Handle.get());
        }
        *link = f->Next.get();
        damfi::freeFRTE(f);
        --e->FRTECount;
        ++dropped;
    }
    return dropped;
}

// With the entry held: this server's open of the file was interrupted; its claim goes and the waiters wake.
void giveUpOpen(RegFI_IEntry *e, uint32_t appSrvId, DamFI_TCASection *s) {
    // Only the claiming server writes its own id there (other servers only clear a dead one's), so a claim
    // that is not this server's needs no file mutex to be seen as not its own: every unit of work's end asks.
    if (__atomic_load_n(&e->OpeningAppSrv, __ATOMIC_ACQUIRE) != appSrvId) return;
    const SupPR_MutexHold file(&e->FileMutex);
    if (e->OpeningAppSrv == appSrvId) {
        e->OpeningAppSrv = 0;
        if (s != nullptr) s->OpenInProgress = nullptr;
        e->OpenStatus = REGFI_OPENSTATUS_CLOSE_PENDING; // closed by DamFI_CloseAndWakeUp once no FRTE is left
        if (e->OpenCond.Chain.First) SupPR_DoCondWakeup(&e->OpenCond, 1, 0);
    }
}

// With the entry held: the unit of work's FRTEs go, and this server's open left unfinished.
void dropOwn(RegFI_IEntry *e, const Tid *tid, DamFI_TCASection *s) {
    dropFRTEs(e, true, [tid](const FRTE *f) { return ownedBy(f, tid); });
    if (s != nullptr) giveUpOpen(e, uint32_t(TasTA_TheTCA->AppSrvId), s);
}

// A kept hold of a file entry for a scope, an abend's unwinding included.
class KeptHold {
  public:
    explicit KeptHold(RegFI_IEntry *e) : e_(e) {}
    KeptHold(const KeptHold &) = delete;
    KeptHold &operator=(const KeptHold &) = delete;
    ~KeptHold() { RegDC_DeltaKept(REGDC_CLASS_FI, e_); }

  private:
    RegFI_IEntry *e_;
};

void releaseLocal(DamFI_TaskFile *tf, const Tid *tid, DamFI_TCASection *s) {
    if (!tf->InUse) return;
    RegFI_IEntry *kept = tf->Kept ? tf->InUse.get() : nullptr;
    tf->InUse = nullptr;
    tf->Kept = 0;
    // The unit of work's FRTE keeps the entry installed until it is dropped under this hold.
    if (kept != nullptr && RegDC_HoldKept(REGDC_CLASS_FI, kept) == QMV_OK) {
        bool closes = false;
        {
            const KeptHold held(kept);
            dropOwn(kept, tid, s);
            // A close that waited for these FRTEs gives the entry's hold back for a use while it waits for
            // another server's open or close: that is a hold taken the usual way, below. Until it is done the
            // file is not closed, so the entry stays installed between the two holds.
            closes = !kept->FRTEBrowse && kept->OpenStatus == REGFI_OPENSTATUS_CLOSE_PENDING;
            if (!closes) DamFI_CloseAndWakeUp(kept);
        }
        if (!closes) return;
    }
    uint32_t rc = QMV_OK;
    const RegDC_Hold held = damfi::holdFile(tf->FileName, &rc);
    if (!held) {
        SupER_Log(SUPER_CSMT, DAMFI_MSG_NOT_INSTALLED, 2121, tf->FileName);
        return;
    }
    RegFI_IEntry *e = held.entry<RegFI_IEntry>();
    dropOwn(e, tid, s);
    DamFI_CloseAndWakeUp(e); // the file closes when a close waited for these FRTEs
}

void releaseRemote(DamFI_TaskFile *tf) {
    RegDC_UseControl_t *use = static_cast<RegDC_UseControl_t *>(tf->UseControl.get());
    if (use == nullptr) return;
    if (reinterpret_cast<RegFI_IEntry *>(use->IEntry.get())->FRTEBrowse)
        SUPER_ABEND_TASK("!use->IEntry->FRTEBrowse", KOVA_COMP_FI, 2122,
                         "A file entry for remote files cannot have FRTEs");
    if (RegFI_EndUseRun(use) != QMV_OK)
        SUPER_ABEND_TASK("RegFI_EndUseRun(use) == QMV_OK", KOVA_COMP_FI, 2123, "RegFI_EndUseRun failed");
    tf->UseControl = nullptr;
}

void freeTask(void *block) {
    if (block != nullptr && StoTA_Deallocate(block) != QMV_OK)
        SupER_Log(SUPER_CSMT, DAMFI_MSG_FREE_FAILED, 2124);
}

void taskExitFn(uint32_t normal) {
    DamFI_TaskExit(int32_t(normal));
}

} // namespace

KOVA_EXPORT void DamFI_TaskInit(void) {
    if (TasTA_TheTCA == nullptr) return;
    DamFI_TCASection &s = damfi::section(damfi::task());
    if (s.Initialised) return;
    s.Initialised = 1;
    s.OpenInProgress = nullptr;
    TasTA_CallOnExit(taskExitFn);
}

KOVA_EXPORT void DamFI_Commit(Tid *Tid, uint32_t Data) {
    DamFI_TCASection *s = sectionAt(Data);
    for (DamFI_TaskFile *tf = s->TCAList; tf != nullptr; tf = tf->Next) {
        if (tf->SysId[0] == '\0')
            releaseLocal(tf, Tid, s);
        else
            releaseRemote(tf);
        tf->UpdateHeld = nullptr;
        tf->MassInsertHeld = 0;
    }
    if (s->OpenInProgress) { // an open was interrupted and no file record covered its file
        char key[REGDC_KEY_MAX + 1];
        void *p = nullptr;
        RegFI_ExclusivePtrRun(static_cast<RegDC_UseControl_t *>(s->OpenInProgress.get()), key, &p,
                              REGDC_DELTAMODE_CANCEL);
        const RegDC_Hold held(RegFI_Front, p, false);
        RegFI_IEntry *e = held.entry<RegFI_IEntry>();
        const uint32_t me = uint32_t(TasTA_TheTCA->AppSrvId);
        if (e->OpeningAppSrv != me)
            SUPER_ABEND_TASK("e->OpeningAppSrv == me", KOVA_COMP_FI, 2125,
                             "Task %d, attempted to cancel open of file held by %d", int(me),
                             int(e->OpeningAppSrv));
        giveUpOpen(e, me, s);
        s->OpenInProgress = nullptr;
        DamFI_CloseAndWakeUp(e);
    }
    s->Registered = 0;
}

// clang-format off
KOVA_EXPORT void DamFI_Abort(Tid *Tid, uint32_t Data) {
    // The backout must go on whatever the release meets; a force-purged task's cancel ends the thread.
    TRY
        DamFI_Commit(Tid, Data);
    CATCH_ALL
        if (TasTA_TheTCA->Task.TCA_ForcePurge == 1 && exc_matches(THIS_CATCH, &pthread_cancel_e))
            pthread_exit(nullptr);
    ENDTRY
}
// clang-format on

KOVA_EXPORT void DamFI_TaskExit(int32_t) {
    if (TasTA_TheTCA == nullptr) {
        SupER_Log(SUPER_CONSOLE, DAMFI_MSG_NO_TCA, 2126);
        return;
    }
    TCA_Task *t = damfi::task();
    DamFI_TCASection &s = damfi::section(t);
    const Tid tid = t->TCA_TasLU.CurrentTid;
    DamFI_TaskFile *tf = s.TCAList;
    while (tf != nullptr) {
        if (tf->SysId[0] == '\0')
            releaseLocal(tf, &tid, nullptr);
        else
            releaseRemote(tf);
        freeTask(tf->ReadSetBuffer.Buffer.get());
        freeTask(tf->BrowseSetBuffer.Buffer.get());
        for (DamFI_SetBuffer *n = tf->BrowseSetBuffer.Next; n != nullptr;) {
            DamFI_SetBuffer *next = n->Next;
            freeTask(n->Buffer.get());
            freeTask(n);
            n = next;
        }
        // A block's first record is the oldest of its records: the others were done before it.
        DamFI_TaskFile *next = tf->Next;
        if (tf->Slot == 0) damfi::freeTaskFileBlock(tf);
        tf = next;
    }
    s.TCAList = nullptr;
    s.Registered = 0;
    s.Initialised = 0;
    damfi::forgetNotes(); // a command the task abended in may have left one: its hold went with the task
}

KOVA_EXPORT void DamFI_CleanUpServer(uint32_t appSrvId) {
    damfi::freeDeadServersTaskFiles(appSrvId);
    if (appSrvId == 0 || RegFI_StartBrowseRun() != QMV_OK) return;
    std::vector<std::string> keys;
    std::vector<char> copy(sizeof(RegFI_IEntry));
    char key[REGDC_KEY_MAX + 1];
    while (RegFI_NextBrowseRun(key, copy.data()) == QMV_OK) {
        const RegFI_IEntry *c = reinterpret_cast<const RegFI_IEntry *>(copy.data());
        if (c->FRTEBrowse || c->OpeningAppSrv == appSrvId) keys.emplace_back(key);
    }
    RegFI_EndBrowseRun();
    for (const std::string &k : keys) {
        uint32_t rc = QMV_OK;
        const RegDC_Hold held = RegDC_Hold::byKey(RegFI_Front, k.c_str(), REGDC_DELTAMODE_CANCEL, &rc);
        if (!held) continue;
        RegFI_IEntry *e = held.entry<RegFI_IEntry>();
        const uint32_t dropped =
            dropFRTEs(e, false, [appSrvId](const FRTE *f) { return f->Tid[0] == appSrvId; });
        const bool opening = e->OpeningAppSrv == appSrvId;
        if (opening) giveUpOpen(e, appSrvId, nullptr);
        if (dropped != 0 || opening) DamFI_CloseAndWakeUp(e);
    }
}
