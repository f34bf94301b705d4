// RETRIEVE: a started task reads the start data its START passed (the header's RTERMID, RTRANSID and QUEUE
// and the FROM data, item 2 of the start-data queue), from its own element or else from the next due start
// of its terminal and transaction; the queue goes whatever the read gave. The element is then settled: a
// protected one waits for the unit of work, the task's own stays until the task ends, a found one goes.
#include "kon/ti/src/conti_area.h"
#include "msg/msgids.h"

#include "dam/ts/damts.h"
#include "pin/ca/pinca.h"
#include "pin/ca/pinca_out.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_area.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

enum : uint32_t {
    DATA_LIMIT = 32767 + 16,
};

bool has(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask & 1u << bit) != 0;
}

bool usedUp(const ConTI_ICE *ice) {
    return ice->Status == CONTI_ICESTATUS_RETRIEVED || ice->Status == CONTI_ICESTATUS_EXTRACTED_RETRIEVED ||
           ice->Status == CONTI_ICESTATUS_EXTRACTED_KILLED;
}

// The answer to a failed read of the data item: the condition raised, or QMV_ABEND.
uint32_t readFailed(uint32_t rc, void *lengthArea) {
    switch (rc) {
    case DAMTS_QUEUE_NOT_FOUND:
        return TasTA_RaiseCondition(KOVA_RESP_NOTFND);
    case DAMTS_NOT_AUTHORISED:
        return TasTA_RaiseCondition(KOVA_RESP_NOTAUTH);
    case DAMTS_IO_ERROR:
    case DAMTS_FILE_UNAVAILABLE:
        SupER_Log(SUPER_CSMT, kova::msg::QMV007033E, 4404);
        return TasTA_RaiseCondition(KOVA_RESP_IOERR);
    case DAMTS_INVALID_ITEM:
        return TasTA_RaiseCondition(KOVA_RESP_ENVDEFERR);
    case DAMTS_LENGTH_ERROR:
        pinca_out::half(lengthArea, 0);
        return TasTA_RaiseCondition(KOVA_RESP_LENGERR);
    case QMV_ABEND:
        return QMV_ABEND;
    default:
        SUPER_FAIL("(rc == 0)", KOVA_COMP_IC, 70, "A57A", SUPER_HALT_TASK, "Unexpected return code: %#x", rc);
        return QMV_ABEND;
    }
}

// Copies the header fields and the data of the item read (whole: length bytes) into the program's areas:
// QMV_OK, QMV_CONDITION (LENGERR or IOERR raised).
uint32_t deliver(PincaOptions *o, const ConTI_ICE *ice, const uint8_t *item, uint16_t length) {
    SUPER_ASSERT(length <= DATA_LIMIT, KOVA_COMP_IC, 71, "A57A", SUPER_HALT_TASK,
                 "Data Size greater than SHRT_MAX");
    void *lengthArea = has(o, KOVA_BIT_RETRIEVE_LENGTH) ? o->Values.LENGTH_2.Ptr : nullptr;
    // An item that does not hold what its element says is not copied from.
    if (length != uint32_t(ice->DataLength) + 16) {
        pinca_out::half(lengthArea, 0);
        return TasTA_RaiseCondition(KOVA_RESP_LENGERR);
    }
    const uint16_t flags = ice->DataFlags;
    if (has(o, KOVA_BIT_RETRIEVE_RTERMID) && (flags & CONTI_DATA_RTERMID) && o->Values.RTERMID.Ptr)
        std::memcpy(o->Values.RTERMID.Ptr, item, 4);
    if (has(o, KOVA_BIT_RETRIEVE_RTRANSID) && (flags & CONTI_DATA_RTRANSID) && o->Values.RTRANSID.Ptr)
        std::memcpy(o->Values.RTRANSID.Ptr, item + 4, 4);
    if (has(o, KOVA_BIT_RETRIEVE_QUEUE) && (flags & CONTI_DATA_QUEUE) && o->Values.TDQUEUE.Ptr)
        std::memcpy(o->Values.TDQUEUE.Ptr, item + 8, 8);
    if ((flags & CONTI_DATA_FROM) == 0) return QMV_OK;
    const uint16_t n = ice->DataLength;
    if (has(o, KOVA_BIT_RETRIEVE_INTO)) {
        uint16_t copy = n;
        uint32_t result = QMV_OK;
        if (lengthArea != nullptr) {
            int16_t given = 0;
            std::memcpy(&given, lengthArea, 2);
            if (given < 0) given = 0;
            pinca_out::half(lengthArea, n);
            if (given < int32_t(n)) {
                copy = uint16_t(given);
                result = TasTA_RaiseCondition(KOVA_RESP_LENGERR);
            }
        }
        if (o->Values.INTO.Ptr != nullptr) std::memcpy(o->Values.INTO.Ptr, item + 16, copy);
        return result;
    }
    if (has(o, KOVA_BIT_RETRIEVE_SET)) {
        void *area = nullptr;
        if (StoTA_TaskPrivateAllocate(nullptr, n != 0 ? n : 1, 0, 0, &area, 0, KOVA_COMP_IC) != QMV_OK)
            return TasTA_RaiseCondition(KOVA_RESP_IOERR);
        pinca_out::pointer(o->Values.SET.Ptr, area);
        pinca_out::half(lengthArea, n);
        std::memcpy(area, item + 16, n);
    }
    return QMV_OK;
}

// The start data of ice into the program's areas, its queue deleted whatever happened: QMV_OK,
// QMV_CONDITION (EIBRESP set) or QMV_ABEND. Called without ICQMutex.
uint32_t retrieveData(PincaOptions *o, const ConTI_ICE *ice) {
    const uint16_t wanted =
        uint16_t((has(o, KOVA_BIT_RETRIEVE_RTERMID) ? CONTI_DATA_RTERMID : 0) |
                 (has(o, KOVA_BIT_RETRIEVE_RTRANSID) ? CONTI_DATA_RTRANSID : 0) |
                 (has(o, KOVA_BIT_RETRIEVE_QUEUE) ? CONTI_DATA_QUEUE : 0) |
                 (has(o, KOVA_BIT_RETRIEVE_INTO) || has(o, KOVA_BIT_RETRIEVE_SET) ? CONTI_DATA_FROM : 0));
    uint32_t remembered = QMV_OK;
    if ((ice->DataFlags & wanted) != wanted) remembered = TasTA_RaiseCondition(KOVA_RESP_ENVDEFERR);
    const uint16_t size = uint16_t(ice->DataLength + 16);
    uint32_t taken = QMV_OK;
    StoTA_Block block(size, KOVA_COMP_IC, &taken);
    if (!block) return TasTA_RaiseCondition(KOVA_RESP_IOERR);
    void *const buffer = block.get();
    char queue[9];
    std::memcpy(queue, ice->ReqId, sizeof queue);
    uint16_t length = 0, items = 0;
    uint32_t failed = QMV_OK;
    const uint32_t rc = DamTS_LocalRead(queue, 2, size, 0, buffer, &length, &items);
    if (rc == QMV_OK) {
        const uint32_t given = deliver(o, ice, static_cast<const uint8_t *>(buffer), length);
        if (given != QMV_OK) remembered = given;
    } else {
        failed = readFailed(rc, has(o, KOVA_BIT_RETRIEVE_LENGTH) ? o->Values.LENGTH_2.Ptr : nullptr);
    }
    switch (const uint32_t deleted = DamTS_LocalDelete(queue, 0)) {
    case QMV_OK:
        break;
    case DAMTS_NOT_AUTHORISED:
        failed = TasTA_RaiseCondition(KOVA_RESP_NOTAUTH);
        break;
    case QMV_ABEND:
        failed = QMV_ABEND;
        break;
    case DAMTS_QUEUE_NOT_FOUND:
        failed = TasTA_RaiseCondition(KOVA_RESP_NOTFND);
        break;
    case DAMTS_QUEUE_REMOTE:
    case DAMTS_IO_ERROR:
    case DAMTS_FILE_UNAVAILABLE:
        failed = TasTA_RaiseCondition(KOVA_RESP_IOERR);
        break;
    default:
        SUPER_FAIL("(rc == 0)", KOVA_COMP_IC, 72, "A57A", SUPER_HALT_TASK,
                   "Unknown return code from DamTS %#x", deleted);
    }
    SUPER_ASSERT(block.free() == QMV_OK, KOVA_COMP_IC, 73, "A57A", SUPER_HALT_TASK,
                 "Could not deallocate temporary buffer");
    return failed != QMV_OK ? failed : remembered;
}

// The program's receiving areas against what ice's data gives them, before the element is claimed or its
// queue read: the SET pointer, LENGTH, the header fields and INTO for the data (cut to the LENGTH given).
// QMV_OK, or QMV_ABEND with ASRA stored.
uint32_t checkAreas(const PincaOptions *o, const ConTI_ICE *ice) {
    struct Field {
        uint32_t bit;
        void *area;
        uint32_t size;
    };
    const Field fields[] = {{KOVA_BIT_RETRIEVE_SET, o->Values.SET.Ptr, sizeof(void *)},
                            {KOVA_BIT_RETRIEVE_LENGTH, o->Values.LENGTH_2.Ptr, 2},
                            {KOVA_BIT_RETRIEVE_RTERMID, o->Values.RTERMID.Ptr, 4},
                            {KOVA_BIT_RETRIEVE_RTRANSID, o->Values.RTRANSID.Ptr, 4},
                            {KOVA_BIT_RETRIEVE_QUEUE, o->Values.TDQUEUE.Ptr, 8}};
    for (const Field &f : fields)
        if (has(o, f.bit) && SupOS_CheckReceiving(f.area, f.size) != QMV_OK) return QMV_ABEND;
    if (!has(o, KOVA_BIT_RETRIEVE_INTO) || (ice->DataFlags & CONTI_DATA_FROM) == 0) return QMV_OK;
    uint32_t size = ice->DataLength;
    if (has(o, KOVA_BIT_RETRIEVE_LENGTH) && o->Values.LENGTH_2.Ptr != nullptr) {
        int16_t given = 0;
        std::memcpy(&given, o->Values.LENGTH_2.Ptr, 2);
        if (given < int32_t(size)) size = given < 0 ? 0 : uint32_t(given);
    }
    return SupOS_CheckArea(o->Values.INTO.Ptr, size, 1);
}

// A found element is the task's from the search on: out of the next start's way and no longer due, so
// neither the interval-control process nor another task's RETRIEVE takes it meanwhile.
void claim(ConTI_ICE *ice) {
    ConTI_AdvanceNextStart(ice);
    ice->Status =
        ice->Status == CONTI_ICESTATUS_EXTRACTED ? CONTI_ICESTATUS_EXTRACTEDSTART : CONTI_ICESTATUS_STARTED;
}

} // namespace

KOVA_EXPORT uint32_t ConTI_Retrieve(PincaOptions *options) {
    SUPER_ASSERT(options != nullptr, KOVA_COMP_IC, 74, "A57A", SUPER_HALT_TASK,
                 "Opts pointer is NULL - can't access user options");
    TCA_Task &task = TasTA_MyTCA()->Task;
    auto *own = static_cast<ConTI_ICE *>(task.ConTI_StartElement.get());
    const int32_t type = int32_t(task.ConTI_StartType);
    const char *terminal = task.FacilityId[0] != '\0' ? task.FacilityId : nullptr;
    if (type == CONTI_STARTTYPE_NONE || type == CONTI_STARTTYPE_TRIGGERED)
        return TasTA_RaiseCondition(KOVA_RESP_ENDDATA);
    if (own == nullptr && terminal == nullptr) return TasTA_RaiseCondition(KOVA_RESP_ENDDATA);
    if (own != nullptr && (type == CONTI_STARTTYPE_START || usedUp(own)) && own->Terminal[0] == '\0')
        return TasTA_RaiseCondition(KOVA_RESP_ENDDATA);
    ConTI_ControlArea *a = ConTI_Area();
    ConTI_ICE *ice = nullptr;
    const bool fromOwn = own != nullptr && own->DataFlags != 0 && !usedUp(own);
    if (fromOwn) {
        ice = own;
        if (checkAreas(options, ice) != QMV_OK) return QMV_ABEND;
    } else {
        SupPR_MutexLockFP(&a->ICQMutex);
        ice = ConTI_FindMatchICE(terminal, task.TranId, 1);
        if (ice == nullptr || ice->DataFlags == 0) {
            SupPR_MutexUnlockFP(&a->ICQMutex);
            return TasTA_RaiseCondition(KOVA_RESP_ENDDATA);
        }
        if (checkAreas(options, ice) != QMV_OK) {
            SupPR_MutexUnlockFP(&a->ICQMutex);
            return QMV_ABEND;
        }
        claim(ice);
        SupPR_MutexUnlockFP(&a->ICQMutex);
    }
    const uint32_t result = retrieveData(options, ice);
    SupPR_MutexLockFP(&a->ICQMutex);
    const uint32_t retrieved = ice->Status == CONTI_ICESTATUS_EXTRACTEDSTART
                                   ? CONTI_ICESTATUS_EXTRACTED_RETRIEVED
                                   : CONTI_ICESTATUS_RETRIEVED;
    if (ice->StartKind == CONTI_STARTKIND_PROTECTED) {
        ice->Status = retrieved;
        if (fromOwn) task.ConTI_StartElement = nullptr;
        SupPR_MutexUnlockFP(&a->ICQMutex);
        // The task's own TIDE registers with the unit of work, whose transaction mutex comes before
        // ICQMutex: made with the queue let go.
        const TasLU_TCATask &uow = task.TCA_TasLU;
        const uint32_t rc = uow.CurrentTidValid != 0
                                ? ConTI_CreateTIDE(CONTI_TIDETYPE_RETCAN, ice, &uow.CurrentTid, nullptr)
                                : CONTI_ENOMEMORY;
        if (rc == QMV_ABEND) return rc;
        if (rc != QMV_OK) return ConTI_AbendTask("A07B", kova::msg::QMV007007E, 1902);
        return result;
    }
    uint32_t deleted = QMV_OK;
    if (fromOwn) {
        if (ice->Unhashed == 0) ConTI_UnLinkICEHash(ice);
        ice->Unhashed = 1;
        ice->Status = retrieved;
    } else {
        deleted = ConTI_DeleteICE(ice);
    }
    SupPR_MutexUnlockFP(&a->ICQMutex);
    return deleted == QMV_ABEND ? QMV_ABEND : result;
}
