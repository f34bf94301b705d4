// WRITEQ TD to an intrapartition queue: one record under the number the write pointer holds, in the queue
// file of the queue's recovery type, and the queue's trigger transaction started when enough records wait.
#include "dam/td/src/damtd_int.h"

#include "kon/ti/conti.h"
#include "reg/dc/regdc.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace damtd;

constexpr uint32_t ETERMID = 0x0B20001Du;
constexpr uint32_t ESYSID = 0x0B20001Eu;
constexpr uint32_t CONTI_ETERMIDERR = 0x03A00007u;
constexpr uint32_t CONTI_ETRANSIDERR = 0x03A00008u;

// Looked up without a copy: the queue's entry is held here, and a copy under it is refused while the
// facility's entry stays held.
bool isTerminal(const char *id) {
    return RegDC_ExistsRun(REGDC_CLASS_TE, id) == QMV_OK;
}

bool isConnection(const char *id) {
    return RegDC_ExistsRun(REGDC_CLASS_CO, id) == QMV_OK;
}

std::string text(const char *field, size_t size) {
    return std::string(field, strnlen(field, size));
}

} // namespace

namespace damtd {

uint32_t requestRun(RegTD_IEntry *e, uint32_t message) {
    DamTD_Private *p = DamTD_PrivateOf(e);
    const std::string tran = text(e->TriggeredTransId, sizeof e->TriggeredTransId);
    const std::string facility = text(e->FacilityId, sizeof e->FacilityId);
    const std::string queue = text(e->Key, 4);
    uint32_t rc = QMV_OK;
    const char *termId = nullptr;
    if (e->FacilityType == REGTD_FACILITY_TERMINAL) {
        if (!isTerminal(facility.c_str()) && !isConnection(facility.c_str())) rc = ETERMID;
        termId = facility.c_str();
    } else if (e->FacilityType == REGTD_FACILITY_SYSTEM) {
        if (!isConnection(facility.c_str()) && !isTerminal(facility.c_str())) rc = ESYSID;
        termId = facility.c_str();
    }
    if (rc == QMV_OK)
        rc = ConTI_RequestRun(tran.c_str(), termId, queue.c_str(), 0, 0, 0, START_INTERNAL, nullptr);
    if (rc == QMV_OK) {
        p->Intra.TriggerPending = 1;
        count(DAMTD_STAT_TRIGGERS);
        return QMV_OK;
    }
    if (rc == CONTI_ETERMIDERR || rc == ETERMID || rc == ESYSID) {
        if (e->FacilityType == REGTD_FACILITY_FILE)
            SUPER_ABEND_TASK("e->FacilityType != REGTD_FACILITY_FILE", COMPONENT, 2410,
                             "ConTI Returns TERMIDERR when facilitype is FILE");
        SupER_Log(SUPER_CSMT, kova::msg::QMV022046E, 2411, tran.c_str(), queue.c_str(), facility.c_str());
        return DAMTD_ETRIGGER_FAIL;
    }
    if (rc == CONTI_ETRANSIDERR) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV022047E, 2412, queue.c_str(), tran.c_str());
        return DAMTD_ETRIGGER_FAIL;
    }
    SupER_Log(SUPER_CSMT, message, 2413, tran.c_str(), queue.c_str());
    return QMV_ABEND;
}

} // namespace damtd

KOVA_EXPORT uint32_t DamTD_WriteIPQueue(RegDC_UseControl_t *UsePtr, const void *Buffer, int16_t Length) {
    if (UsePtr == nullptr) SUPER_ABEND_TASK("UsePtr != nullptr", COMPONENT, 2414, "NULL UseControl");
    RegTD_IEntry *e = entryOf(UsePtr);
    DamTD_Private *p = DamTD_PrivateOf(e);
    const uint32_t recovery = e->RecoveryType;
    const Path path = pathOf(e);
    const uint32_t type = writeType(path);
    const uint32_t id = owner();
    if (const uint32_t rc = beginOperation(UsePtr, path, type); rc != QMV_OK) return rc;
    uint32_t &writePointer = path == Path::Logical ? p->Intra.ShadowWritePointer : p->Intra.WritePointer;
    const uint32_t number = writePointer;
    if (number >= WRITE_LIMIT) {
        DamTD_MaybeReleaseQueue(UsePtr, type, id);
        return DAMTD_ENOSPACE;
    }
    const uint32_t length = uint32_t(Length < 0 ? 0 : Length) + KEY_LENGTH;
    auto *record = static_cast<char *>(DamTD_AllocateSetBuffer(length, 0));
    if (record == nullptr) {
        DamTD_MaybeReleaseQueue(UsePtr, type, id);
        return DAMTD_ENOSTORAGE;
    }
    recordKey(UsePtr->Key, number, record);
    std::memmove(record + KEY_LENGTH, Buffer, length - KEY_LENGTH);
    uint32_t written;
    {
        const OperationGuard guard; // a line the backend logs meanwhile must not stage over the record
        DamFS_Handle *h = fileHandle(recovery);
        written = timed([&] { return sw()->WriteByKey(h, length, record, 0, 0); });
    }
    if (written == FS_ENOSPACE) {
        DamTD_MaybeReleaseQueue(UsePtr, type, id);
        return DAMTD_ENOSPACE;
    }
    if (written == FS_WDEADLOCK) {
        DamTD_MaybeReleaseQueue(UsePtr, type, id);
        return DAMTD_ELOCK_TIMEOUT;
    }
    if (written != 0) {
        // A record under this number already means the write pointer is behind the file: its record may be
        // unread, so it is kept and the queue is disabled like any other failed write.
        p->TDFlags |= DAMTD_FLAG_DISABLED;
        DamTD_MaybeReleaseQueue(UsePtr, type, id);
        SupER_Log(SUPER_CSMT, kova::msg::QMV022016E, 2416, number, e->Key);
        return DAMTD_EIOERR;
    }
    ++writePointer;
    if (path == Path::Logical) markMoved(UsePtr, DAMTD_OPERATIONTYPE_LG_WRITE, DAMTD_OPERATIONTYPE_LG_BOTH);
    countEntry(e, true);
    count(DAMTD_STAT_IP_WRITES);
    countRequest(INFEV_COUNT_TD_WRITES);
    uint32_t result = QMV_OK;
    if (path != Path::Logical && e->TriggerLevel > 0 && p->Intra.TriggerPending == 0 &&
        p->Intra.WritePointer - p->Intra.ReadPointer >= e->TriggerLevel)
        result = requestRun(e, kova::msg::QMV022090E);
    DamTD_MaybeReleaseQueue(UsePtr, type, id);
    return result;
}
