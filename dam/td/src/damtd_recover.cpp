// Transient data's recovery at region start: the queue files opened empty at a cold start; after a run that
// did not end with its final checkpoint, the queues' pointers rebuilt from the queue files; at an auto start
// the records read before the restart deleted and the triggers that are due requested; and at every start
// the queues counted and the first clean-up run (CTDP) requested.
#include "dam/td/src/damtd_int.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "kon/ti/conti.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace damtd;

constexpr uint32_t FS_WENDFILE = 0x0C800005u;
constexpr uint32_t BUFFER = 2048;
constexpr char SAVED_PREFIX[8] = {SAVED_KEY_BYTE, SAVED_KEY_BYTE, SAVED_KEY_BYTE, SAVED_KEY_BYTE,
                                  SAVED_KEY_BYTE, SAVED_KEY_BYTE, SAVED_KEY_BYTE, SAVED_KEY_BYTE};

const char *label(uint32_t recoveryType) {
    return recoveryType == RECOVERY_LOGICAL    ? "Logical"
           : recoveryType == RECOVERY_PHYSICAL ? "Physical"
                                               : "NonRec";
}

// The queue name of four key characters, up to the first blank.
void nameOf(const char *four, char name[5]) {
    std::memset(name, 0, 5);
    for (int i = 0; i < 4 && four[i] != ' ' && four[i] != '\0'; ++i)
        name[i] = four[i];
}

const RegRE_IEntry *regionRecord() {
    return ConCO_RCAptr->Perm.RegionRecord.get();
}

void haltStart(const char *function, int line, uint32_t msn, const char *diagnosis) {
    SupER_HaltWithMessage(function, line, kova::msg::QMV022124E, msn, "U2224", 0, diagnosis, nullptr);
}

// The definitions' browse, ended on every way out; its failures halt the region.
class Browse {
  public:
    explicit Browse(const char *startText) {
        const uint32_t rc = RegTD_StartBrowseRun();
        if (rc != QMV_OK) SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2480, startText, int(rc));
    }
    ~Browse() {
        const uint32_t rc = RegTD_EndBrowseRun();
        if (rc != QMV_OK)
            SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2481,
                                    "Unexpected RetCode %d from RegTD_EndBrowseRun", int(rc));
    }
    Browse(const Browse &) = delete;
    Browse &operator=(const Browse &) = delete;
    // The next intrapartition queue: false at the end.
    bool next() {
        for (;;) {
            std::memset(key_, 0, sizeof key_);
            const uint32_t rc = RegTD_NextBrowseRun(key_, copy_.get());
            if (rc == REGTD_WEND_BROWSE) return false;
            if (rc != QMV_OK)
                SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2482,
                                        "Unexpected RetCode %d from RegTD_NextBrowseRun", int(rc));
            if (DamTD_PrivateOf(copy_.get())->DestType == DAMTD_DESTTYPE_INTRA) return true;
        }
    }
    const char *key() const { return key_; }
    // The entry as the browse saw it.
    const RegTD_IEntry &seen() const { return *copy_; }

  private:
    char key_[REGDC_KEY_MAX + 1] = {};
    std::unique_ptr<RegTD_IEntry> copy_ = std::make_unique<RegTD_IEntry>();
};

RegTD_IEntry *pinQueue(const char *key) {
    void *e = nullptr;
    const uint32_t rc = RegTD_GetPtrRun(key, &e, REGDC_DELTAMODE_QUICK);
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2483, "Unexpected RetCode %d from RegTD_GetPtrRun",
                                int(rc));
    return static_cast<RegTD_IEntry *>(e);
}

void releaseQueue(RegTD_IEntry *e) {
    const uint32_t rc = RegTD_DeltaIEntry(e, nullptr, REGDC_DELTAMODE_QUICK);
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2484,
                                "Unexpected RetCode %d from RegTD_DeltaIEntry", int(rc));
}

// A switch failure of a rebuild: its message with the file's name, and the rebuild's failure.
uint32_t fileFailure(uint32_t rc, uint32_t recoveryType, uint32_t msn) {
    if (rc == FS_WDEADLOCK)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022130E, msn, queueFileName(recoveryType));
    else
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022121E, msn, queueFileName(recoveryType));
    return DAMTD_ERESET_FAIL;
}

// The recovery types of the region's intrapartition queues.
struct TypesSeen {
    bool Logical = false, Physical = false, NonRec = false;
};
TypesSeen typesSeen() {
    TypesSeen seen;
    Browse b("Unexpected RetCode %d from RegTD_StartBrowseRun");
    while (!(seen.Logical && seen.Physical && seen.NonRec) && b.next()) {
        const uint32_t type = b.seen().RecoveryType;
        (type == RECOVERY_LOGICAL    ? seen.Logical
         : type == RECOVERY_PHYSICAL ? seen.Physical
                                     : seen.NonRec) = true;
    }
    return seen;
}

// Rebuilds the pointers of one recovery type's queues; a region that names no file for it has no records
// to rebuild them from.
void rebuild(uint32_t recoveryType, uint32_t message, uint32_t msn) {
    if (queueFileName(recoveryType)[0] == '\0') return;
    if (DamTD_ResetQPointers(recoveryType) == QMV_OK) return;
    SupER_Log(SUPER_CONSOLE, message, msn);
    haltStart(__func__, __LINE__, msn, "Transient data's queue pointers cannot be rebuilt");
}

// Deletes the records a queue read before the restart, all but the last of them.
void deleteRead(const char *key, RegTD_IEntry *e) {
    const uint32_t read = DamTD_PrivateOf(e)->Intra.ReadPointer;
    const uint32_t handle = DamTD_MaybeDupFileHandle(e->RecoveryType);
    if (handle != QMV_OK) {
        // Only this queue keeps its records; the count and the triggers of the others go on.
        symptom(__func__, 0, 2485, handle, "DamTD_MaybeDupHandle FAILED***");
        return;
    }
    char low[KEY_LENGTH], high[KEY_LENGTH];
    recordKey(key, 0, low);
    recordKey(key, read - 2, high);
    uint16_t deleted = 0;
    const OperationGuard guard;
    const uint32_t rc = sw()->DeleteRange(fileHandle(e->RecoveryType), KEY_LENGTH, low, high, &deleted);
    if (rc != 0 && rc != FS_ENOTFND) symptom(__func__, 0, 2486, rc, "DamFS_DeleteRange FAILED***");
}

// Counts the intrapartition queues; at an auto start each is checked, its due trigger requested and its
// read records deleted.
void scanQueues(bool autoStart) {
    DamTD_RCA *a = area();
    {
        const SupPR_MutexHold hold(&a->CountMutex);
        a->IPQueueCount = 0;
    }
    Browse b("Unexpected RetCode %d from RegTD_StartBrowseRun");
    while (b.next()) {
        RegTD_IEntry *e = pinQueue(b.key());
        const DamTD_Private *p = DamTD_PrivateOf(e);
        if (autoStart && p->Intra.ReadPointer > p->Intra.WritePointer) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV022025E, 2487, b.key(), unsigned(p->Intra.ReadPointer),
                      unsigned(p->Intra.WritePointer));
            haltStart(__func__, __LINE__, 2487, "A queue's read pointer is ahead of its write pointer");
        }
        if (autoStart && e->TriggerLevel > 0 &&
            p->Intra.WritePointer - p->Intra.ReadPointer >= e->TriggerLevel)
            requestRun(e, kova::msg::QMV022091E);
        {
            const SupPR_MutexHold hold(&a->CountMutex);
            ++a->IPQueueCount;
        }
        if (autoStart && p->Intra.ReadPointer > 2) deleteRead(b.key(), e);
        releaseQueue(e);
    }
}

void requestCTDP() {
    const uint32_t rc = ConTI_RequestRun("CTDP", nullptr, nullptr, 0, 0, 0, START_INTERNAL, nullptr);
    if (rc == QMV_OK) return;
    symptom(__func__, kova::msg::QMV022136W, 2488, rc, "ConTI_RequestRun Failed.");
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV022136W, 2488);
}

} // namespace

KOVA_EXPORT void DamTD_Recover(void) {
    INFTR_ENTRY(COMPONENT, "()");
    DamTD_RCA *a = area();
    // Only the region's start recovers the queues: CAIN run again later finds nothing to do.
    if (a->ModuleState != DAMTD_MODULESTATE_STARTED) INFTR_RETURN_VOID();
    SupER_Log(SUPER_CSMT, kova::msg::QMV022001I, 2489);
    const RegRE_IEntry *d = regionRecord();
    const bool cold = d->StartType == REGRE_START_COLD;
    // A region that names no queue file keeps none: nothing to open, nothing missing.
    if (cold &&
        (d->LogicalTDQFile[0] != '\0' || d->PhysicalTDQFile[0] != '\0' || d->NonRecTDQFile[0] != '\0')) {
        {
            const SupPR_MutexHold hold(&a->FileOpenMutex);
            DamTD_OpenIPFiles(REGRE_START_COLD);
        }
        if (!a->LGMasterHandle || !a->PHMasterHandle || !a->NRMasterHandle)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV022132W, 2460);
    } else if (!cold && a->RestartFlag == 1) {
        const TypesSeen seen = typesSeen();
        if (seen.Logical) rebuild(RECOVERY_LOGICAL, kova::msg::QMV022122E, 2490);
        if (seen.Physical) rebuild(RECOVERY_PHYSICAL, kova::msg::QMV022123E, 2491);
        // Without every queue logical, the restore emptied the non-recoverable queues.
        if (seen.NonRec && a->AllLogical == 1) rebuild(RECOVERY_NONE, kova::msg::QMV022122E, 2492);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022125I, 2493);
    }
    scanQueues(!cold);
    requestCTDP();
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV022113I, 2494);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT uint32_t DamTD_ResetQPointers(uint32_t RecoveryType) {
    INFTR_ENTRY(COMPONENT, "(%s)", label(RecoveryType));
    if (DamTD_MaybeDupFileHandle(RecoveryType) != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022119E, 2495, queueFileName(RecoveryType));
        INFTR_RETURN_RC(DAMTD_ERESET_FAIL);
    }
    int32_t restored = 0;
    if (DamTD_ResetWritePtrs(RecoveryType, &restored) != QMV_OK) INFTR_RETURN_RC(DAMTD_ERESET_FAIL);
    if (restored == 1 && DamTD_ResetReadPtrs(RecoveryType) != QMV_OK) INFTR_RETURN_RC(DAMTD_ERESET_FAIL);
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t DamTD_ResetWritePtrs(uint32_t RecoveryType, int32_t *RecordsRestored) {
    INFTR_ENTRY(COMPONENT, "(%s)", label(RecoveryType));
    auto *buffer = static_cast<char *>(DamTD_AllocateSetBuffer(BUFFER, 0));
    if (buffer == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022120E, 2496);
        INFTR_RETURN_RC(DAMTD_EFAILED);
    }
    DamFS_Handle *h = fileHandle(RecoveryType);
    const TasLU_SwitchTable *s = sw();
    uint32_t result = QMV_OK;
    Browse b("Unexpected ret code %d from RegTD_StartBrowseRun");
    while (b.next()) {
        if (b.seen().RecoveryType != RecoveryType) continue;
        const DamTD_Private *seen = DamTD_PrivateOf(&b.seen());
        char low[KEY_LENGTH], high[KEY_LENGTH], key[KEY_LENGTH + 1] = {};
        recordKey(b.key(), 0, low);
        recordKey(b.key(), WRITE_LIMIT, high);
        uint32_t rc = s->SetEndOfRange(h, low, high, KEY_LENGTH);
        uint32_t length = 0;
        if (rc == 0) rc = s->ReadPrevious(h, BUFFER, DAMFS_BRACKETREADLOCK, buffer, &length, key);
        // Each queue's browse ends before the next queue's, and before the handle's other uses.
        s->EndBrowse(h);
        if (rc == FS_WENDFILE) {
            if (seen->Intra.WritePointer > 0) {
                RegTD_IEntry *e = pinQueue(b.key());
                DamTD_Private *p = DamTD_PrivateOf(e);
                p->Intra.WritePointer = p->Intra.ShadowWritePointer = 0;
                p->Intra.ReadPointerSaved = 0;
                releaseQueue(e);
                *RecordsRestored = 1;
            }
            continue;
        }
        if (rc != 0 && rc != FS_WLENGTH) INFTR_RETURN_RC(fileFailure(rc, RecoveryType, 2497));
        char name[5];
        nameOf(key, name);
        if (std::strncmp(name, b.key(), 4) != 0) {
            result = DAMTD_ERESET_FAIL;
            continue;
        }
        *RecordsRestored = 1;
        unsigned last = 0;
        std::sscanf(key + 4, "%8x", &last);
        RegTD_IEntry *e = pinQueue(b.key());
        DamTD_Private *p = DamTD_PrivateOf(e);
        p->Intra.ReadPointerSaved = 0;
        if (seen->Intra.WritePointer != last + 1)
            p->Intra.WritePointer = p->Intra.ShadowWritePointer = last + 1;
        releaseQueue(e);
    }
    INFTR_RETURN_RC(result);
}

KOVA_EXPORT uint32_t DamTD_ResetReadPtrs(uint32_t RecoveryType) {
    INFTR_ENTRY(COMPONENT, "(%s)", label(RecoveryType));
    DamFS_Handle *h = fileHandle(RecoveryType);
    const TasLU_SwitchTable *s = sw();
    uint32_t rc = s->SetBrowseGeneric(h, sizeof SAVED_PREFIX, SAVED_PREFIX, DAMFS_BRACKETREADLOCK, 0);
    if (rc == FS_ENOTFND) INFTR_RETURN_RC(QMV_OK);
    if (rc == FS_WDEADLOCK) INFTR_RETURN_RC(fileFailure(rc, RecoveryType, 2498));
    if (rc != 0) INFTR_RETURN_RC(DAMTD_ERESET_FAIL);
    auto *buffer = static_cast<char *>(DamTD_AllocateSetBuffer(BUFFER, 0));
    if (buffer == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022120E, 2499);
        s->EndBrowse(h);
        INFTR_RETURN_RC(DAMTD_EFAILED);
    }
    uint32_t result = QMV_OK;
    std::vector<std::string> orphans; // saved pointers of queues no longer defined, deleted after the browse
    for (;;) {
        char key[KEY_LENGTH] = {};
        uint32_t length = 0;
        rc = s->ReadNext(h, BUFFER, DAMFS_BRACKETREADLOCK, buffer, &length, key);
        if (rc == FS_WENDFILE || rc == FS_WLENGTH) break;
        if (rc != 0) {
            result = fileFailure(rc, RecoveryType, 2498);
            break;
        }
        if (std::memcmp(key, SAVED_PREFIX, sizeof SAVED_PREFIX) != 0) break;
        char name[5];
        nameOf(key + 8, name);
        void *pinned = nullptr;
        const uint32_t found = RegTD_GetPtrRun(name, &pinned, REGDC_DELTAMODE_QUICK);
        if (found == REGTD_WENTRY_NOTFOUND) {
            orphans.emplace_back(key, KEY_LENGTH);
            continue;
        }
        if (found != QMV_OK) continue;
        uint32_t pointer = 0;
        for (int i = 0; i < 4; ++i)
            pointer |= uint32_t(uint8_t(buffer[12 + i])) << (8 * i);
        DamTD_Private *p = DamTD_PrivateOf(static_cast<RegTD_IEntry *>(pinned));
        p->Intra.ReadPointer = p->Intra.ShadowReadPointer = pointer;
        p->Intra.ReadPointerSaved = 1;
        releaseQueue(static_cast<RegTD_IEntry *>(pinned));
    }
    s->EndBrowse(h);
    for (const std::string &k : orphans)
        s->DeleteByKey(h, KEY_LENGTH, k.data());
    INFTR_RETURN_RC(result);
}
