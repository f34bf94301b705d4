// The recovery-log service's shared helpers: its region area and a process's section, log names, messages
// and halts, region storage, the module functions of checkpoints, and the reads and empties every Part of
// the service makes of a log.
#include "dam/jo/src/damjo_rl.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "dam/td/damtd.h"
#include "dam/ts/damts.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace damjo {

// The region area keeps these structures as raw byte arrays, and rca() and handover() cast those
// arrays to the real types. A structure that outgrows its array stops the build here, before it
// can run over the neighbouring fields.
static_assert(sizeof(DamJO_RCA) <= sizeof(RCA::DamJO_RCA));
static_assert(sizeof(DamJO_Handover) <= sizeof(RCA::DamJO_Handover));

// Null until the process has the region area, so code that can run that early tests the result.
// handover() makes no such test and needs ConCO_RCAptr set first.
DamJO_RCA *rca() {
    return ConCO_RCAptr != nullptr ? reinterpret_cast<DamJO_RCA *>(ConCO_RCAptr->DamJO_RCA) : nullptr;
}

DamJO_Handover *handover() {
    return reinterpret_cast<DamJO_Handover *>(ConCO_RCAptr->DamJO_Handover);
}

// The section lies inside the TCA itself: nothing is allocated, and the pointer is good for as
// long as that TCA is.
DamJO_TCA *tcaOf(TCA *tca) {
    return tca != nullptr ? reinterpret_cast<DamJO_TCA *>(tca->Perm.DamJO_TCA) : nullptr;
}

DamJO_TCA *ownTca() {
    return tcaOf(TasTA_MyTCA());
}

std::string masterLogName() {
    const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
    return std::string("KOVA_ML_") + (region != nullptr ? region : "");
}

// Server 101 of a region with the applid "PAY/A   " gets "KOVA_AS_101_PAY_A": trailing blanks go
// first, then each slash becomes an underscore. With no region area yet the applid is empty and
// the name ends at the second underscore, "KOVA_AS_101_".
std::string serverLogName(uint32_t appSrvId) {
    char applId[19];
    DamJO_GetRegionApplId(applId);
    std::string id(applId, strnlen(applId, sizeof applId));
    while (!id.empty() && id.back() == ' ')
        id.pop_back();
    for (char &c : id)
        if (c == '/') c = '_'; // a name stays one file name of the directory
    return "KOVA_AS_" + std::to_string(appSrvId) + "_" + id;
}

std::string logDirectory() {
    return std::string(SupPR_GetNames(SUPPR_NAME_REGION_DIR)) + "/log";
}

// An id of 0 skips the console message and leaves just the halt. The first letter of abend sets
// the reach: "A245" ends the task, "U2406" the region.
void fail(uint32_t id, uint32_t msn, const char *abend, const char *insert1, const char *insert2,
          const char *diagnostic, ...) {
    if (id != 0)
        SupER_Log(SUPER_CONSOLE, id, msn, insert1 != nullptr ? insert1 : "",
                  insert2 != nullptr ? insert2 : "");
    char text[512];
    va_list args;
    va_start(args, diagnostic);
    std::vsnprintf(text, sizeof text, diagnostic, args);
    va_end(args);
    const bool task = abend[0] == 'A';
    // The formatted text goes in through "%s", so a percent sign that came in with a log name is
    // not read as a format again.
    SupER_AssertFail("(RecoveryLogOk)", __func__, __LINE__, __FILE__, KOVA_COMP_JO, msn, abend, 0,
                     task ? SUPER_HALT_TASK : SUPER_HALT_REGION, 99, SUPER_CONSOLE, KOVA_SERVICE_LEVEL, "%s",
                     text);
    // Keeps the noreturn promise even if the assert call comes back; callers such as openLog carry
    // on without a check after fail.
    std::abort();
}

void warn(uint32_t id, uint32_t msn, const char *insert1, const char *insert2) {
    SupER_Log(SUPER_CONSOLE, id, msn, insert1 != nullptr ? insert1 : "", insert2 != nullptr ? insert2 : "");
}

const char *status(uint32_t rc) {
    return DamJO_LogStatusToString(rc);
}

void *allocate(uint32_t size, const char *tag) {
    void *block = nullptr;
    return StoRE_RegionAllocate(size, tag, KOVA_COMP_JO, &block) == QMV_OK ? block : nullptr;
}

// Null is accepted, so a caller may release a block it did not get. A block that cannot be freed
// halts the region.
void release(void *block) {
    if (block != nullptr && StoRE_RegionDeallocate(block, 0) != QMV_OK)
        SUPER_HALT_REGION_U5701("(Freed)", KOVA_COMP_JO, 0x900, "Failed to free StoRE memory");
}

namespace {

// Fits TasLU_Checkpoint to the table's signature: the checkpoint type is dropped, and *freeIt is
// set to 1, whatever the call returns, to tell the caller that the image is its to free.
uint32_t unitsOfWorkCheckpoint(void **data, uint32_t *length, uint32_t, int32_t *freeIt) {
    *freeIt = 1;
    return TasLU_Checkpoint(data, length);
}

void unitsOfWorkRestore(const void *data, uint32_t length, uint32_t type) {
    TasLU_RestoreCheckpoint(data, length, type);
}

const ModuleFunctions kUnitsOfWork = {unitsOfWorkCheckpoint, unitsOfWorkRestore};
const ModuleFunctions kTransientData = {DamTD_Checkpoint, DamTD_RestoreCheckpoint};
const ModuleFunctions kTemporaryStorage = {DamTS_Checkpoint, DamTS_RestoreCheckpoint};
// Slot 0 serves module 22 and slot 1 module 23, hence the index moduleId - 22 in
// setModuleFunctions. A null slot means the built-in functions.
const ModuleFunctions *gQueues[2] = {nullptr, nullptr}; // a test's own functions for 22 and 23

} // namespace

const ModuleFunctions *moduleFunctions(uint32_t moduleId) {
    switch (moduleId) {
    case KOVA_COMP_LU:
        return &kUnitsOfWork;
    case 22:
        return gQueues[0] ? gQueues[0] : &kTransientData;
    case 23:
        return gQueues[1] ? gQueues[1] : &kTemporaryStorage;
    default:
        return nullptr;
    }
}

// Ids other than 22 and 23 are ignored without a message. The pointer is kept, not the structure,
// so the caller's ModuleFunctions must outlive its use.
void setModuleFunctions(uint32_t moduleId, const ModuleFunctions *functions) {
    if (moduleId == 22 || moduleId == 23) gQueues[moduleId - 22] = functions;
}

// The name serves twice, as the first insert of the message and as the argument of the diagnostic.
// *created is written on success alone, since fail does not return.
DamJO_LogHandle openLog(const char *name, uint32_t id, uint32_t msn, const char *abend,
                        const char *diagnostic, int32_t *created) {
    DamJO_LogHandle log = nullptr;
    int32_t made = 0;
    const uint32_t rc = DamJO_LogOpen(name, DamJO_Callback, &made, &log);
    if (rc != 0) fail(id, msn, abend, name, status(rc), diagnostic, name);
    if (created != nullptr) *created = made;
    return log;
}

// The two steps differ in weight. A failed truncation is a warning, but the restart record has to
// be written or the region halts: its null LSN tells DamJO_ProcessOldLogs that the log has no
// marker to start from.
void emptyLog(DamJO_LogHandle log, const char *name) {
    const uint32_t rc = DamJO_LogTruncate(log, DAMJO_LSN_LAST, DAMJO_TAIL_NOT_INCLUSIVE);
    if (rc != 0) warn(kova::msg::QMV024065W, 0x901, name, status(rc));
    DamJO_RestartRecord record = {};
    std::snprintf(record.RunId, sizeof record.RunId, "%.21s", rca()->RunId);
    const uint32_t written = DamJO_LogWriteRestart(log, &record, sizeof record);
    if (written != 0)
        fail(kova::msg::QMV024006E, 0x902, "U2406", name, status(written),
             "Unable to write restart record to file %s", name);
}

// Reads with the buffer at hand and grows it when told it is too small. With 4096 bytes and a
// record of 6000, the first read reports 6000, the buffer and *size become 6000, and the second
// read succeeds. The buffer does not shrink, so a caller can pass it on from record to record.
uint32_t readRecordGrowing(DamJO_LogHandle log, const char *name, DamJO_LSN lsn, void **buffer,
                           uint32_t *size, uint32_t *type) {
    uint32_t length = 0;
    uint32_t rc = DamJO_LogReadRecord(log, lsn, *buffer, *size, &length, type);
    if (rc == DAMJO_LOG_TOO_LARGE) {
        if (*buffer == nullptr) {
            *buffer = allocate(length, nullptr);
        } else if (StoRE_Reallocate(buffer, length) != QMV_OK) {
            *buffer = nullptr;
        }
        // Both ways of getting storage leave null on failure, so this one test covers a first
        // allocation and a reallocation.
        if (*buffer == nullptr)
            fail(kova::msg::QMV024054E, 0x903, "U2454", "", nullptr,
                 "Unable to reallocate memory for a log read buffer");
        *size = length;
        rc = DamJO_LogReadRecord(log, lsn, *buffer, *size, &length, type);
    }
    if (rc != 0)
        fail(kova::msg::QMV024007E, 0x904, "U2407", name, nullptr,
             "Unable to read record %.8x.%.8x from log file '%s', Reason '%s'", lsn.Extent, lsn.Offset, name,
             status(rc));
    return length;
}

} // namespace damjo

// The region definition's applid, which names the server logs; before region control has set it (or in a
// process without the run-time definition), the region's name from its instance name.
KOVA_EXPORT void DamJO_GetRegionApplId(char applId[19]) {
    // Clearing all 19 bytes gives an empty string on the early return and ends the name copied
    // below, which is at most eight characters and comes without its own terminator.
    std::memset(applId, 0, 19);
    if (ConCO_RCAptr == nullptr) return;
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    const char *name =
        def != nullptr && def->RegionName[0] != 0 ? def->RegionName : ConCO_RCAptr->Perm.RegionInstanceName;
    std::memcpy(applId, name, strnlen(name, 8));
}
