// Temporary storage's region area: made once at region start with its mutex, the statistics table and the
// file blocks' conditions; the statistics counting every other source uses; the shutdown that drops the
// items of main-storage queues and saves those of REC_MAIN queues into the non-recoverable file.
#include "dam/ts/src/damts_int.h"

#include "base/procwords.h"
#include "dam/jo/damjo.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <chrono>

#include <cstring>

static_assert(sizeof(DamTS_TSQMgtData) == sizeof(TCA_Task::TSQMgtData), "the task's part holds TS's data");

namespace {

using namespace damts;

constexpr const char *AREA_TAG = "QMV23RCA";

struct StatRow {
    uint32_t Id, Title, Kind;
};
constexpr StatRow kStats[DAMTS_STAT_COUNT] = {
    {0x000E0012u, 0x2CC64000u, 0}, {0x000E0000u, 0x2CC65000u, 0}, {0x000E0001u, 0x2CC66000u, 0},
    {0x000E0002u, 0x2CC67000u, 0}, {0x000E0003u, 0x2CC68000u, 0}, {0x000E0004u, 0x2CC69000u, 0},
    {0x000E0005u, 0x2CC6A000u, 0}, {0x000E0007u, 0x2CC6C000u, 0}, {0x000E0008u, 0x2CC6D000u, 0},
    {0x000E0009u, 0x2CC6E000u, 0}, {0x000E000Bu, 0x2CC70000u, 1}, {0x000E000Au, 0x2CC6F000u, 0},
    {0x000E000Cu, 0x2CC71000u, 0}, {0x000E000Du, 0x2CC72000u, 0}, {0x000E000Eu, 0x2CC73000u, 0},
    {0x000E000Fu, 0x2CC74000u, 0}, {0x000E0010u, 0x2CC75000u, 0}, {0x000E0011u, 0x2CC76000u, 0},
};

void haltSave(uint32_t rc) {
    SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV023102E, 2314, "U2313", rc,
                          "Unable to save data for REC_MAIN queue.", nullptr);
}

// Writes the items of a REC_MAIN queue into the non-recoverable file, where the next start finds them. A
// record already there under an item's key (left by a reload that stopped early) is replaced.
void saveRecMain(const char *key, DamTS_Private *p) {
    uint32_t rc = CheckFileOpen(0);
    DamFS_Handle *h = nullptr;
    if (rc == QMV_OK) rc = TaskHandle(0, &h);
    if (rc != QMV_OK) {
        haltSave(rc);
        return;
    }
    for (DamTS_MainItem *item = p->MainItems.Next; item != &p->MainItems; item = item->Next) {
        uint8_t *image = nullptr;
        rc = RecordImage(key, item->ItemNumber, itemData(item), uint16_t(item->Length), &image);
        const uint32_t length = item->Length + DAMTS_KEYSIZE;
        if (rc == 0) {
            rc = sw()->WriteByKey(h, length, image, 0, 0);
            if (rc == DAMFS_ENOSERVER || rc == DAMFS_EOFDINVALID)
                rc = sw()->WriteByKey(h, length, image, 0, 0);
            if (rc == DAMFS_EDUPREC) rc = ReplaceRecord(h, image, length, true);
        }
        if (rc != 0) {
            haltSave(rc);
            return;
        }
    }
}

} // namespace

namespace damts {

DamTS_RCA *areaOrAbend(uint32_t msn) {
    DamTS_RCA *a = area();
    if (a == nullptr) SUPER_ABEND_TASK("a != nullptr", COMPONENT, msn, "DamTS not yet initialised");
    return a;
}

void countCreated() {
    DamTS_RCA *a = area();
    if (a == nullptr) return;
    const uint32_t now =
        std::atomic_ref<uint32_t>(a->Stats[DAMTS_STAT_QUEUES].Value).fetch_add(1, std::memory_order_relaxed) +
        1;
    std::atomic_ref<uint32_t> peak(a->Stats[DAMTS_STAT_QUEUES_PEAK].Value);
    uint32_t seen = peak.load(std::memory_order_relaxed);
    while (seen < now && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed))
        ;
}

} // namespace damts

KOVA_EXPORT DamTS_RCA *DamTS_Area(void) {
    return area();
}

KOVA_EXPORT DamTS_TSQMgtData *DamTS_TaskData(void) {
    return reinterpret_cast<DamTS_TSQMgtData *>(TasTA_MyTCA()->Task.TSQMgtData);
}

KOVA_EXPORT void DamTS_Initialise(void) {
    INFTR_ENTRY(COMPONENT, "()");
    RCA *rca = ConCO_RCAptr;
    if (rca->Perm.SizeofRCA != sizeof(RCA))
        SUPER_HALT_REGION_U5701("(RCA_Perm.SizeofRCA == sizeof(RCA))", COMPONENT, 2301,
                                "Mismatched RCA sizes");
    if (rca->DamTS_RCA)
        SUPER_HALT_REGION_U5701("(DamTS_RCA == NULL)", COMPONENT, 2302, "DamTS has already been initialised");
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(DamTS_RCA), AREA_TAG, COMPONENT, &block) != QMV_OK) {
        SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV023012E, 2303, "U2312", 0,
                              "Temporary Storage Queue startup, unable to allocate region management storage",
                              nullptr);
        return;
    }
    auto *a = static_cast<DamTS_RCA *>(block);
    a->CkptCollected = 0;
    const uint32_t fs = rca->Perm.RegionRecord->FileSystemType;
    if (fs > 2) SUPER_ABEND_TASK("fs <= 2", COMPONENT, 2304, "Invalid FileSystemType");
    // The relational backend (2) writes a non-recoverable file apart from the unit of work, as the
    // structured file server (0) does: only kind 1 needs every queue on the unit-of-work path.
    a->RelationalFS = fs == 1 ? 1 : 0;
    SupPR_MutexInit(&a->Mutex, SUPPR_MUTEXTYPE_CRUCIAL, DamTS_RCA::MutexSignature);
    for (SupPR_ProcMutex &m : a->ItemLocks)
        SupPR_ProcMutexInit(&m);
    a->EntryDeletes = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
    for (uint32_t i = 0; i < DAMTS_STAT_COUNT; ++i)
        a->Stats[i] = {kStats[i].Id, kStats[i].Title, kStats[i].Kind, 0};
    SupPR_CondInit(&a->NonRecFile.Cond);
    SupPR_CondInit(&a->RecFile.Cond);
    // Published last: a task that sees the area sees it whole.
    rca->DamTS_RCA = a;
    DamJO_Register(COMPONENT); // the recovery log's checkpoints and restart take in the queues
    const uint32_t startType = rca->Perm.RegionRecord->StartType;
    InfTR_TraceEvent(COMPONENT, 1, sizeof startType, &startType);
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void DamTS_Shutdown(void) {
    INFTR_ENTRY(COMPONENT, "()");
    if (area() == nullptr) INFTR_RETURN_VOID();
    const uint32_t rc = RegTS_StartBrowseRun();
    if (rc != QMV_OK) SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, 2311, "Could not start browse %d", int(rc));
    char key[REGDC_KEY_MAX + 1] = {};
    RegTS_IEntry copy;
    bool any = false;
    while (RegTS_NextBrowseRun(key, &copy) == QMV_OK) {
        any = true;
        auto *p = privateOf(&copy);
        if (p == nullptr) continue;
        if (p->StorageType == DAMTS_STORAGE_REC_MAIN && QueueFilesNamed()) saveRecMain(key, p);
        if (p->StorageType != DAMTS_STORAGE_AUX && !freeItems(p))
            SUPER_HALT_REGION_U5701("!(p->StorageType != DAMTS_STORAGE_AUX && !freeItems(p))", COMPONENT,
                                    2310, "Could not free task shared storage");
    }
    const uint32_t end = RegTS_EndBrowseRun();
    if (end != QMV_OK)
        SUPER_HALT_REGION_U5701("end == QMV_OK", COMPONENT, 2312, "RegTS_EndBrowseRun failed with %d",
                                int(end));
    if (!any) SupER_Log(SUPER_CONSOLE, kova::msg::QMV023040I, 2313);
    CloseFiles();
    INFTR_RETURN_VOID();
}
