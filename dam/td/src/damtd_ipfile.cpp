// The three intrapartition queue files: opened once for the region (the first time a task needs one, or
// at a cold start), each checked for the layout queue records need, and a handle on each for every task
// that uses it; the paths of a queue and the record key every intrapartition operation builds.
#include "dam/td/src/damtd_int.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace damtd;

// One queue file: its recovery type, its master handle in the region area, its task handle, the region
// definition's attributes that name it, the open's arguments and its four messages (open failed, not
// key-sequenced, records not variable, not usable).
struct QueueFile {
    uint32_t RecoveryType;
    RegionAddr DamTD_RCA::*Master;
    RegionAddr TCA_DamTD::*Handle;
    const char *(*Name)(const RegRE_IEntry *);
    const char *(*Index)(const RegRE_IEntry *);
    uint32_t RegRE_IEntry::*PrePages;
    int32_t Consistency, Isolation, OpForce;
    uint32_t Messages[4];
};

const QueueFile kFiles[] = {
    {RECOVERY_LOGICAL,
     &DamTD_RCA::LGMasterHandle,
     &TCA_DamTD::LGFileHandle,
     [](const RegRE_IEntry *d) { return static_cast<const char *>(d->LogicalTDQFile); },
     [](const RegRE_IEntry *d) { return static_cast<const char *>(d->LogicalTDQIndex); },
     &RegRE_IEntry::LogicalTDQPrePages,
     0,
     0,
     0,
     {0x0580A031u, 0x0584C195u, 0x0584F1A5u, 0x058521B1u}},
    {RECOVERY_PHYSICAL,
     &DamTD_RCA::PHMasterHandle,
     &TCA_DamTD::PHFileHandle,
     [](const RegRE_IEntry *d) { return static_cast<const char *>(d->PhysicalTDQFile); },
     [](const RegRE_IEntry *d) { return static_cast<const char *>(d->PhysicalTDQIndex); },
     &RegRE_IEntry::PhysicalTDQPrePages,
     1,
     2,
     1,
     {0x0580902Du, 0x0584B191u, 0x0584E1A1u, 0x058511ADu}},
    {RECOVERY_NONE,
     &DamTD_RCA::NRMasterHandle,
     &TCA_DamTD::NRFileHandle,
     [](const RegRE_IEntry *d) { return static_cast<const char *>(d->NonRecTDQFile); },
     [](const RegRE_IEntry *d) { return static_cast<const char *>(d->NonRecTDQIndex); },
     &RegRE_IEntry::NonRecTDQPrePages,
     1,
     2,
     0,
     {0x0580B035u, 0x0584D199u, 0x058501A9u, 0x058531B5u}},
};

const QueueFile *find(uint32_t recoveryType) {
    for (const QueueFile &f : kFiles)
        if (f.RecoveryType == recoveryType) return &f;
    return nullptr;
}

const QueueFile &fileOf(uint32_t recoveryType) {
    const QueueFile *f = find(recoveryType);
    if (f == nullptr) SUPER_ABEND_TASK("f != nullptr", COMPONENT, 2400, "Unknown RecoveryType");
    return *f;
}

// Queue files only know the region's own protection: each is opened with level 1.
constexpr int32_t PROTECTION = 1;
constexpr uint16_t MAX_RECORD = 32780;

// Whether the backend's description is that of a file of queue records: a unique 12-byte key at the
// start of records of up to 32780 bytes.
bool usable(const DamFS_FileInfo &fi) {
    return fi.BaseOrg == DAMFS_ACCESSORG_KSDS && fi.AccessOrg == DAMFS_ACCESSORG_KSDS &&
           fi.RecordFormat == DAMFS_RECORD_FORMAT_VARIABLE && fi.MaxRecordLength >= MAX_RECORD &&
           fi.KeyLen == KEY_LENGTH && fi.KeySpan == KEY_LENGTH && fi.KeyFieldCount == 1 &&
           fi.KeyOffset == 0 && fi.KeyFieldLength == KEY_LENGTH && fi.KeyType == 10 && fi.Word36 == 0 &&
           fi.UniqueIndex != 0 && fi.Word48 != 0;
}

const RegRE_IEntry *region() {
    return ConCO_RCAptr->Perm.RegionRecord.get();
}

} // namespace

namespace damtd {

bool isLogical(const RegTD_IEntry *e) {
    return e->RecoveryType == RECOVERY_LOGICAL || (area() != nullptr && area()->AllLogical != 0);
}

Path pathOf(const RegTD_IEntry *e) {
    if (isLogical(e)) return Path::Logical;
    return e->RecoveryType == RECOVERY_PHYSICAL ? Path::Physical : Path::NonRec;
}

uint32_t readType(Path p) {
    return p == Path::Logical    ? DAMTD_OPERATIONTYPE_LG_READ
           : p == Path::Physical ? DAMTD_OPERATIONTYPE_PH_READ
                                 : DAMTD_OPERATIONTYPE_NR_READ;
}

uint32_t writeType(Path p) {
    return readType(p) + 1;
}

uint32_t bothType(Path p) {
    return readType(p) + 2;
}

void recordKey(const char *name, uint32_t number, char key[KEY_LENGTH]) {
    char text[KEY_LENGTH + 1];
    std::snprintf(text, sizeof text, "%-4.4s%08x", name, number);
    std::memcpy(key, text, KEY_LENGTH);
}

const TasLU_SwitchTable *sw() {
    if (FSSwitchTable == nullptr) TasLU_LoadFSSwitch();
    return FSSwitchTable;
}

DamFS_Handle *fileHandle(uint32_t recoveryType) {
    TCA_DamTD *t = task();
    const QueueFile *f = find(recoveryType);
    return t != nullptr && f != nullptr ? static_cast<DamFS_Handle *>((t->*f->Handle).get()) : nullptr;
}

const char *queueFileName(uint32_t recoveryType) {
    const QueueFile *f = find(recoveryType);
    return f != nullptr ? f->Name(region()) : "";
}

} // namespace damtd

KOVA_EXPORT uint32_t DamTD_MaybeDupFileHandle(uint32_t RecoveryType) {
    using namespace damtd;
    const uint32_t recoveryType = RecoveryType;
    const QueueFile &f = fileOf(recoveryType);
    TCA_DamTD *t = task();
    if (t->*f.Handle) return QMV_OK;
    DamTD_RCA *a = area();
    {
        const SupPR_MutexHold hold(&a->FileOpenMutex);
        if (!(a->*f.Master)) DamTD_OpenIPFiles(region()->StartType);
    }
    void *master = (a->*f.Master).get();
    if (master == nullptr) return DAMTD_ENOFILE;
    DamFS_Handle *made = nullptr;
    if (sw()->DupHandle(master, nullptr, &made) != 0 || !RegionAddr::fits(made)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022072E, 2401);
        return DAMTD_EDUP_FAIL;
    }
    t->*f.Handle = made;
    return QMV_OK;
}

namespace damtd {

uint32_t beginOperation(RegDC_UseControl_t *use, Path path, uint32_t type) {
    uint32_t rc = DamTD_MaybeDupFileHandle(entryOf(use)->RecoveryType);
    if (rc == QMV_OK) rc = DamTD_MaybeAddWorkRecord(use, type);
    if (rc != QMV_OK) {
        endUse(use);
        return rc;
    }
    const uint32_t id = owner();
    // A delete takes the read lock, then the write lock.
    const bool both = type == bothType(path);
    for (const uint32_t lock : {both ? readType(path) : type, both ? writeType(path) : type}) {
        rc = DamTD_Lock(use, lock, id, lockTimeout());
        // On the logical path the unit of work holds the lock from earlier work on the queue.
        if (rc == DAMTD_ERECURSIVE_LOCK && path != Path::Logical)
            SUPER_ABEND_TASK("!(rc == DAMTD_ERECURSIVE_LOCK && path != Path::Logical)", COMPONENT, 2415, "%s",
                             both ? "Queue must be LG if we get recursive lock error"
                                  : "Should not get recursive lock return for non-LG queue");
        if (rc != QMV_OK && rc != DAMTD_ERECURSIVE_LOCK) {
            DamTD_MaybeReleaseQueue(use, type, id);
            return rc;
        }
        if (!both) break;
    }
    return QMV_OK;
}

void countRequest(uint32_t count) {
    TCA_Task *const monitored = InfEV_MonitoredTask();
    if (monitored == nullptr) return;
    InfEV_AddCount(monitored, INFEV_COUNT_TD_REQUESTS, 1);
    InfEV_AddCount(monitored, count, 1);
}

} // namespace damtd

KOVA_EXPORT void DamTD_OpenIPFiles(int32_t StartType) {
    DamTD_RCA *a = area();
    const RegRE_IEntry *d = region();
    const bool cold = StartType == REGRE_START_COLD;
    for (const QueueFile &f : kFiles) {
        if (a->*f.Master) continue;
        const bool empty =
            cold || (f.RecoveryType == RECOVERY_NONE && a->RestartFlag != 0 && a->AllLogical == 0);
        void *master = nullptr;
        DamFS_FileInfo fi{};
        const uint32_t rc = sw()->GetHandleByName(d->DefaultFileServer, f.Name(d), f.Index(d), f.Consistency,
                                                  f.Isolation, empty ? 1 : 0, int32_t(d->*f.PrePages),
                                                  PROTECTION, 1, f.OpForce, nullptr, &master, &fi);
        if (rc != 0) {
            SupER_Log(SUPER_CONSOLE, f.Messages[0], 2402);
            continue;
        }
        if (fi.BaseOrg != DAMFS_ACCESSORG_KSDS) SupER_Log(SUPER_CONSOLE, f.Messages[1], 2403);
        if (fi.RecordFormat != DAMFS_RECORD_FORMAT_VARIABLE) SupER_Log(SUPER_CONSOLE, f.Messages[2], 2404);
        if (usable(fi) && RegionAddr::fits(master)) {
            a->*f.Master = master;
            continue;
        }
        SupER_Log(SUPER_CONSOLE, f.Messages[3], 2405);
        const uint32_t closed = sw()->CloseMasterHandle(master);
        if (closed != 0)
            SUPER_HALT_REGION_U5701("closed == 0", COMPONENT, 2406,
                                    "Should not get return code 0x%x closing DamFS handle", closed);
    }
}
