// The loader of tables and map sets: one region-wide copy per key in task-shared storage, found through the
// load-data buckets under "QMV4805M", and each task's program-use list of the copies it loaded. The file is
// read with no lock held: the LDB's loading word keeps other loaders out (they get STORE_EBUSY and retry)
// and a task-level use keeps the definition from being deleted meanwhile.
#include "sto/re/store.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "reg/dc/regdc.h"
#include "reg/pr/regpr.h"
#include "sto/re/src/store_loadint.h"
#include "sup/os/supos_locale.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta_tca.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

// There is no null test, so ConCO_RCAptr must be set before a function here uses it.
StoRE_RCA &section() {
    return ConCO_RCAptr->StoRE;
}

// Can return null after the abend request, so the callers test the result before they touch the
// list.
StoRE_TCA *myList() {
    TCA *tca = TasTA_TheTCA;
    if (tca == nullptr) SUPER_ABEND_TASK("(TCA != NULL)", KOVA_COMP_STORE, 1400, "NULL TCA");
    return tca != nullptr ? &tca->Perm.StoRE : nullptr;
}

// Gives back the pin that RegPR_GetPtrRun took. Null is accepted because StoRE_LoadProg may fail
// to get the definition back after a read.
void releasePin(RegPR_IEntry *pd) {
    if (pd != nullptr) RegPR_DeltaIEntry(pd, nullptr, REGDC_DELTAMODE_QUICK);
}

// Mode 0 takes every type; a mode outside 0 to 3 takes none, and the loader then answers as if the
// program did not exist.
bool typeAccepted(int32_t mode, uint32_t type) {
    switch (mode) {
    case 0:
        return true;
    case 1:
        return type == STORE_PROGTYPE_MAP;
    case 2:
        return type == STORE_PROGTYPE_TABLE;
    case 3:
        return type == STORE_PROGTYPE_PROGRAM;
    default:
        return false;
    }
}

// Load point and entry are the same address for tables and map sets. Either may be null, but
// length must not be. Call it with the mutex held, so that address and size belong to the same
// image.
void report(const StoRE_LDB *ldb, void **loadPoint, void **entry, uint32_t *length) {
    if (loadPoint != nullptr) *loadPoint = ldb->Image.get();
    if (entry != nullptr) *entry = ldb->Image.get();
    *length = ldb->ImageSize;
}

// A new LDB at the head of bucket, being read by this process, counted for this task. With "QMV4805M".
StoRE_LDB *newLDB(uint32_t bucket, const char *key, const RegPR_IEntry *pd, int32_t hold, uint32_t *rc) {
    void *p = nullptr;
    *rc = StoRE_RegionAllocate(sizeof(StoRE_LDB), nullptr, KOVA_COMP_STORE, &p);
    if (*rc != QMV_OK) return nullptr;
    StoRE_LDB *ldb = static_cast<StoRE_LDB *>(p);
    ldb->Guard = STORE_GUARD;
    ldb->Kind = pd->ProgType == STORE_PROGTYPE_MAP ? STORE_LDB_MAP_SET : STORE_LDB_TABLE;
    // At most 41 of the 42 bytes are copied, so the last stays zero and the key is terminated.
    std::memcpy(ldb->Key, key, strnlen(key, sizeof ldb->Key - 1)); // the block comes zeroed
    ldb->NameLength = uint16_t(strnlen(pd->Key, 8));
    ldb->Hold = hold ? 1 : 0;
    // Remembered so that a later load can tell that the definition has changed since this image
    // was read.
    ldb->Generation = pd->CopyGeneration;
    // Loading and UseCount are set before the LDB is linked. Whoever finds it in the bucket sees a
    // read in progress, and the purge passes it over both during the read and after it, when
    // UseCount alone protects it.
    ldb->Loading = uint32_t(getpid());
    ldb->UseCount = 1;
    StoRE_LinkLDB(bucket, ldb);
    return ldb;
}

// Reads the image of ldb, with no lock held and the definition kept in use by use. On success the image
// is in place and the LDB ready; on failure the LDB is gone and the use ended.
uint32_t readInto(StoRE_LDB *ldb, uint32_t bucket, RegDC_UseControl_t *use, const char *path,
                  const char *locale) {
    StoRE_RCA &s = section();
    uint32_t size = 0;
    void *image = nullptr;
    const uint32_t entity = ldb->Kind == STORE_LDB_MAP_SET ? 8 : 7;
    // A definition with no path fails here without touching a file and then takes the same
    // clean-up as a failed read.
    const uint32_t rc =
        path[0] == 0 ? STORE_ENOPROGRAM : StoRE_ReadImage(path, entity, locale, &size, &image);
    // The mutex is taken only now, so a slow file does not hold up loads of other programs.
    // Address, size and the cleared loading word appear to others as one change.
    SupPR_MutexLockFP(&s.LoadDataMutex);
    if (rc == QMV_OK) {
        ldb->Image = image;
        ldb->ImageSize = size;
        ldb->Loading = 0;
    } else {
        // Unlinks and frees the LDB: after a failure the caller must not use ldb again.
        StoRE_CleanUpLoad(ldb, bucket);
    }
    SupPR_MutexUnlockFP(&s.LoadDataMutex);
    if (rc != QMV_OK) RegPR_EndUseRun(use);
    return rc;
}

// The task's element for the copy of key, or null. With "QMV4805M".
StoRE_ProgUse *mineByKey(StoRE_TCA &task, const char *key) {
    // Searches the task's own elements by key, so it finds the copy the task already has without
    // regard to its generation or to whether the definition is disabled.
    StoRE_ProgUse *u = task.ProgUseHead;
    for (uint32_t n = task.ProgUseCount; u != nullptr && n > 0; --n, u = u->Next)
        if (std::strncmp(u->LDB->Key, key, sizeof u->LDB->Key) == 0) return u;
    return nullptr;
}

} // namespace

// The order of the characters does not count, so different keys can share a bucket and
// StoRE_FindLDB has to compare them in full. Bytes 0x41 and 0xC1 add 65 and -63, giving 2; a
// negative total wraps to 16 bits before the modulo. A modulus of zero sends every key to bucket
// 0.
uint32_t StoRE_LoadBucketOf(const char *key) {
    uint16_t sum = 0;
    for (const char *c = key; *c != 0; ++c)
        sum = uint16_t(sum + int16_t(static_cast<signed char>(*c)));
    const uint32_t modulus = section().LoadDataModulus;
    return modulus != 0 ? sum % modulus : 0;
}

// The locale follows the name with no padding: map set "ABC" under "en_GB" gets the key
// "ABCen_US". StoRE_LoadProg relies on this when it takes the locale from behind the name. Name
// and locale are cut to 8 and 32 characters, so with the closing zero at most 41 of the 42 bytes
// are used.
void StoRE_LoadKey(const RegPR_IEntry *pd, char (&key)[42]) {
    std::memset(key, 0, sizeof key);
    std::memcpy(key, pd->Key, strnlen(pd->Key, 8));
    if (pd->ProgType != STORE_PROGTYPE_MAP) return;
    const char *locale = SupOS_SetLocale(2, nullptr);
    if (locale == nullptr) return;
    char name[33] = {};
    std::strncpy(name, locale, 32);
    // A map set made for en_US serves en_GB: one copy for both.
    if (std::strncmp(name, "En_GB", 5) == 0) std::memcpy(name, "En_US", 5);
    // Just the first five characters change, so whatever follows them in the locale name stays
    // part of the key.
    if (std::strncmp(name, "en_GB", 5) == 0) std::memcpy(name, "en_US", 5);
    std::strncat(key, name, sizeof key - 1 - std::strlen(key));
}

void StoRE_LinkLDB(uint32_t bucket, StoRE_LDB *ldb) {
    StoRE_HashBucket &b = section().LoadDataHashTable[bucket];
    StoRE_LDB *head = static_cast<StoRE_LDB *>(b.First.get());
    if (head == nullptr) {
        // A lone LDB points to itself both ways; StoRE_CleanUpLoad recognizes the last one of a
        // bucket by that.
        ldb->Next = ldb;
        ldb->Prev = ldb;
    } else {
        ldb->Next = head;
        ldb->Prev = head->Prev.get();
        // Must come before head->Prev is changed: it reaches the old tail through that link. The
        // other way round, the tail would still point to the old head and the chain would miss
        // ldb.
        head->Prev->Next = ldb;
        head->Prev = ldb;
    }
    b.First = ldb;
    b.Count += 1;
}

StoRE_LDB *StoRE_FindLDB(uint32_t bucket, const char *key) {
    const StoRE_HashBucket &b = section().LoadDataHashTable[bucket];
    StoRE_LDB *ldb = static_cast<StoRE_LDB *>(b.First.get());
    // The chain is circular and has no null end, so Count is what stops the walk. It has to change
    // together with the links.
    for (uint32_t n = b.Count; n > 0 && ldb != nullptr; --n, ldb = ldb->Next)
        if (std::strncmp(ldb->Key, key, sizeof ldb->Key) == 0) return ldb;
    return nullptr;
}

// The link is the pointer that leads to the element: ProgUseHead for the first, the Next of the
// one before for a later one. The release can thus unlink any element with one assignment. When
// nothing is found, *link is left unset.
StoRE_ProgUse *StoRE_FindUse(StoRE_TCA &task, const StoRE_LDB *ldb, RegionPtr<StoRE_ProgUse> **link) {
    RegionPtr<StoRE_ProgUse> *at = &task.ProgUseHead;
    for (uint32_t n = task.ProgUseCount; *at && n > 0; --n) {
        StoRE_ProgUse *use = *at;
        if (use->LDB.get() == ldb) {
            if (link != nullptr) *link = at;
            return use;
        }
        at = &use->Next;
    }
    return nullptr;
}

bool StoRE_LoaderEnded(const StoRE_LDB *ldb) {
    const pid_t pid = pid_t(ldb->Loading);
    // Zero and negative ids would make kill address process groups. The own process is plainly
    // alive, and another of its threads may be the reader.
    if (pid <= 0 || pid == getpid()) return false;
    // Signal 0 sends nothing and just tests for the process. Only ESRCH proves that it has gone; a
    // refusal such as EPERM means that it exists.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Each item by one atomic step: program control counts a LINK's run on a use of the entry, without its lock.
void StoRE_CountUse(RegPR_IEntry *pd) {
    std::atomic_ref<uint32_t>(pd->UseStats.Value).fetch_add(1, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(pd->KindStats.Value)
        .store(pd->ProgType == STORE_PROGTYPE_PROGRAM ? 1
               : pd->ProgType == STORE_PROGTYPE_MAP   ? 2
                                                      : 3,
               std::memory_order_relaxed);
}

// Looks first in the task's own list, then in the shared bucket, and goes to the file last.
// UseCount in the LDB rises once per task element, while repeated loads by the same task raise the
// element's Count: a task that loads a table three times has Count 3 and adds 1 to UseCount. On
// STORE_EBUSY nothing has been counted for the task, and the caller may simply try again.
uint32_t StoRE_LoadProg(const char *name, int32_t mode, int32_t hold, void **loadPoint, void **entry,
                        uint32_t *length) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%.8s, %d, %d)", name ? name : "", mode, hold);
    if (name == nullptr || length == nullptr)
        SUPER_ABEND_TASK("(Name != NULL && Length != NULL)", KOVA_COMP_STORE, 1401,
                         "No name or length passed");
    StoRE_TCA *task = myList();
    if (name == nullptr || length == nullptr || task == nullptr) INFTR_RETURN_RC(STORE_ENOPROGRAM);
    RegPR_IEntry *pd = nullptr;
    uint32_t rc = RegPR_GetPtrRun(name, reinterpret_cast<void **>(&pd), 1);
    // Only callers that ask for a map get the install and second lookup here.
    if (rc != QMV_OK && mode == 1) {
        TasPR_ProgramAutoInstall(name, 0);
        rc = RegPR_GetPtrRun(name, reinterpret_cast<void **>(&pd), 1);
    }
    if (rc != QMV_OK || pd == nullptr) INFTR_RETURN_RC(STORE_ENOPROGRAM);
    if (!typeAccepted(mode, pd->ProgType)) {
        releasePin(pd);
        INFTR_RETURN_RC(STORE_ENOPROGRAM);
    }
    const bool disabled = pd->EnableStatus == STORE_DISABLED;
    if (pd->ProgType == STORE_PROGTYPE_PROGRAM) {
        // Executable programs are program control's: only their use is counted here.
        if (!disabled) {
            // The outputs are cleared for an enabled program although the call ends in
            // STORE_EINVALIDREQ, so there is no address to use.
            if (loadPoint != nullptr) *loadPoint = nullptr;
            if (entry != nullptr) *entry = nullptr;
            *length = 0;
            StoRE_CountUse(pd);
        }
        releasePin(pd);
        INFTR_RETURN_RC(disabled ? STORE_EDISABLED : STORE_EINVALIDREQ);
    }

    char key[42];
    StoRE_LoadKey(pd, key);
    // Points into key, so the image is read for the same locale the key was built with, en_US in
    // the case of en_GB.
    const char *locale = pd->ProgType == STORE_PROGTYPE_MAP ? key + strnlen(pd->Key, 8) : "";
    StoRE_RCA &s = section();
    SupPR_MutexLockFP(&s.LoadDataMutex);
    // This comes before the disabled and generation tests: a task that already has the copy can
    // load it again and gets the same address.
    if (StoRE_ProgUse *mine = mineByKey(*task, key)) {
        StoRE_LDB *ldb = mine->LDB;
        if (StoRE_LDBLoading(ldb)) {
            SupPR_MutexUnlockFP(&s.LoadDataMutex);
            releasePin(pd);
            INFTR_RETURN_RC(STORE_EBUSY);
        }
        mine->Count += 1;
        if (hold) ldb->Hold = 1;
        report(ldb, loadPoint, entry, length);
        SupPR_MutexUnlockFP(&s.LoadDataMutex);
        StoRE_CountUse(pd);
        releasePin(pd);
        INFTR_RETURN_RC(QMV_OK);
    }

    const uint32_t bucket = StoRE_LoadBucketOf(key);
    StoRE_LDB *ldb = StoRE_FindLDB(bucket, key);
    // The path is copied while the definition is pinned, because the read runs without pd. The
    // extra byte ends a path that fills the whole field.
    char path[sizeof pd->PathName + 1] = {};
    std::memcpy(path, pd->PathName, sizeof pd->PathName);
    bool read = false;
    if (ldb == nullptr) {
        // A disabled definition gets no new copy, and a few lines down no new user of an existing
        // one.
        if (disabled) {
            SupPR_MutexUnlockFP(&s.LoadDataMutex);
            releasePin(pd);
            INFTR_RETURN_RC(STORE_EDISABLED);
        }
        ldb = newLDB(bucket, key, pd, hold, &rc);
        if (ldb == nullptr) {
            SupPR_MutexUnlockFP(&s.LoadDataMutex);
            releasePin(pd);
            INFTR_RETURN_RC(rc);
        }
        read = true;
    } else if (StoRE_LDBLoading(ldb)) {
        // A reader whose process ended never clears the word: its LDB goes, and the next try reads anew.
        if (StoRE_LoaderEnded(ldb)) StoRE_CleanUpLoad(ldb, bucket);
        SupPR_MutexUnlockFP(&s.LoadDataMutex);
        releasePin(pd);
        INFTR_RETURN_RC(STORE_EBUSY);
    } else if (disabled || ldb->Damaged) {
        SupPR_MutexUnlockFP(&s.LoadDataMutex);
        releasePin(pd);
        INFTR_RETURN_RC(STORE_EDISABLED);
    } else if (ldb->Generation != pd->CopyGeneration && ldb->UseCount == 0 && ldb->Hold == 0) {
        // A new copy of the definition: the old image goes only when nobody uses or holds it.
        ldb->Loading = uint32_t(getpid());
        // This task is the sole user. With the loading word set under the mutex, others get
        // STORE_EBUSY while the image is missing.
        ldb->UseCount = 1;
        if (hold) ldb->Hold = 1;
        if (ldb->Image) StoRE_TaskSHFree(ldb->Image);
        ldb->Image = nullptr;
        ldb->ImageSize = 0;
        ldb->Generation = pd->CopyGeneration;
        read = true;
    } else {
        // Also taken when the image is out of date but in use or held: with generation 3 in the
        // LDB, 4 in the definition and UseCount 2, the old image is shared and UseCount becomes 3.
        if (hold) ldb->Hold = 1;
        ldb->UseCount += 1;
    }

    SupPR_MutexUnlockFP(&s.LoadDataMutex);
    if (read) {
        // The pin came before "QMV4805M"; the use that replaces it for the read is taken without the latter.
        RegDC_UseControl_t *use = nullptr;
        // Without the use the read cannot start, and the LDB would stay marked as loading under a
        // living process, so it is removed again.
        if (RegPR_DeltaUseIEntry(pd, nullptr, REGDC_DELTAMODE_QUICK, &use) != QMV_OK || use == nullptr) {
            SupPR_MutexLockFP(&s.LoadDataMutex);
            StoRE_CleanUpLoad(ldb, bucket);
            SupPR_MutexUnlockFP(&s.LoadDataMutex);
            INFTR_RETURN_RC(STORE_ENOSTORAGE);
        }
        // The pin has been exchanged for the use, so this pointer must not be followed during the
        // read.
        pd = nullptr;
        rc = readInto(ldb, bucket, use, path, locale);
        // readInto has already removed the LDB and ended the use, so there is nothing left to
        // undo.
        if (rc != QMV_OK) INFTR_RETURN_RC(rc);
        char useKey[REGDC_KEY_MAX + 1];
        // If the definition cannot be had back, the load still succeeds; just its counters are
        // skipped.
        if (RegPR_ExclusivePtrRun(use, useKey, reinterpret_cast<void **>(&pd), 1) != QMV_OK) pd = nullptr;
    }

    void *p = nullptr;
    // No lock is held here. The UseCount taken earlier is what keeps the purge from freeing ldb.
    rc = StoRE_RegionAllocate(sizeof(StoRE_ProgUse), nullptr, KOVA_COMP_STORE, &p);
    if (rc != QMV_OK) {
        SupPR_MutexLockFP(&s.LoadDataMutex);
        if (ldb->UseCount > 0) ldb->UseCount -= 1;
        // Undoes the use taken above. A copy that nobody else uses goes at once, unless it is
        // held.
        if (ldb->UseCount == 0 && ldb->Hold == 0) StoRE_CleanUpLoad(ldb, bucket);
        SupPR_MutexUnlockFP(&s.LoadDataMutex);
        releasePin(pd);
        INFTR_RETURN_RC(rc);
    }
    if (pd != nullptr) {
        // Goes up with a new element and not with a repeated load; StoRE_RelProg takes it back
        // when the element goes.
        pd->LoadCount += 1;
        StoRE_CountUse(pd);
        releasePin(pd);
    }
    StoRE_ProgUse *use = static_cast<StoRE_ProgUse *>(p);
    use->Guard = STORE_GUARD;
    use->LDB = ldb;
    use->Count = 1;
    SupPR_MutexLockFP(&s.LoadDataMutex);
    // The element is complete before it is linked. Head and count change together because the
    // walks stop at ProgUseCount: a count one too low would hide the last element.
    use->Next = task->ProgUseHead.get();
    task->ProgUseHead = use;
    task->ProgUseCount += 1;
    report(ldb, loadPoint, entry, length);
    SupPR_MutexUnlockFP(&s.LoadDataMutex);
    INFTR_RETURN_RC(QMV_OK);
}

// Ends one load of the task and clears the hold. The image is not freed here: a copy with no use
// and no hold stays in its bucket for the next load, until the purge or a newer definition removes
// it.
uint32_t StoRE_RelProg(const char *name) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%.8s)", name ? name : "");
    StoRE_TCA *task = myList();
    RegPR_IEntry *pd = nullptr;
    if (name == nullptr || task == nullptr ||
        RegPR_GetPtrRun(name, reinterpret_cast<void **>(&pd), 1) != QMV_OK || pd == nullptr)
        INFTR_RETURN_RC(STORE_ENOPROGRAM);
    const bool disabled = pd->EnableStatus == STORE_DISABLED;
    // An executable program has no LDB, so there is nothing to release and an enabled one simply
    // succeeds.
    if (pd->ProgType == STORE_PROGTYPE_PROGRAM) {
        releasePin(pd);
        INFTR_RETURN_RC(disabled ? STORE_EDISABLED : QMV_OK);
    }
    char key[42];
    StoRE_LoadKey(pd, key);
    StoRE_RCA &s = section();
    SupPR_MutexLockFP(&s.LoadDataMutex);
    StoRE_LDB *ldb = StoRE_FindLDB(StoRE_LoadBucketOf(key), key);
    RegionPtr<StoRE_ProgUse> *link = nullptr;
    StoRE_ProgUse *use = ldb != nullptr ? StoRE_FindUse(*task, ldb, &link) : nullptr;
    uint32_t rc = QMV_OK;
    // Disabling stops only tasks without an element; one that loaded the copy earlier can still
    // release it. A task without an element may release a held copy, and what it ends is the hold.
    if (disabled && use == nullptr)
        rc = STORE_EDISABLED;
    else if (ldb == nullptr || (use == nullptr && ldb->Hold == 0))
        rc = STORE_ENOTLOADED;
    if (rc == QMV_OK) {
        ldb->Hold = 0;
        // With two loads, the first release takes Count from 2 to 1 and keeps the element. The
        // second brings it to 0, unlinks the element and gives up the task's one use of the LDB.
        if (use != nullptr && --use->Count == 0) {
            if (ldb->UseCount > 0) ldb->UseCount -= 1;
            *link = use->Next.get();
            task->ProgUseCount -= 1;
            use->Guard = 0;
            // The element can go now that its Next has been stored in the link; it must not be
            // read after this.
            StoRE_RegionDeallocate(use, 0);
            if (pd->LoadCount > 0) pd->LoadCount -= 1;
        }
    }
    SupPR_MutexUnlockFP(&s.LoadDataMutex);
    releasePin(pd);
    INFTR_RETURN_RC(rc);
}
