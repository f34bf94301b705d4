// READQ TS, WRITEQ TS and DELETEQ TS: the options checked, the queue opened and the work handed to the
// queue's storage type, the TS result turned into the command's condition.
#include "dam/ts/src/damts_int.h"

#include "base/procwords.h"
#include "inf/ev/infev.h"
#include "inf/tr/inftr.h"
#include "pin/ca/pinca.h"
#include "pin/ca/pinca_out.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_area.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace damts;

// bit is a position and not a mask: position 3 tests the value 8 in OpMask.
bool has(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask >> bit) & 1;
}

// Callers get raw bytes with no promise of a closing NUL, so a length has to be bounded, as start
// does with its limit of 8.
const char *queueOf(const PincaOptions *o) {
    return reinterpret_cast<const char *>(o->Values.TDQUEUE.Raw);
}

// The checks every handler starts with, and EIBRSRCE: the name up to its first NUL, blanks after it.
void start(const PincaOptions *o, uint32_t msn) {
    // Called for its effect alone: the handlers go on to use the area without testing for it
    // again.
    areaOrAbend(msn);
    // The READQ bit is tested for all three commands, so QUEUE must keep one and the same bit
    // position in READQ, WRITEQ and DELETEQ.
    if (!has(o, KOVA_BIT_READQ_TS_QUEUE))
        SUPER_ABEND_TASK("has(o, KOVA_BIT_READQ_TS_QUEUE)", COMPONENT, msn, "QUEUE option not specified");
    EIB *eib = TasTA_MyTCA()->Task.EIBPtr;
    // A task without an EIB just goes without EIBRSRCE; the command itself carries on.
    if (eib == nullptr) return;
    const char *name = queueOf(o);
    const size_t n = strnlen(name, 8);
    // Blanks go in first and the copy stops at n, so "ABC" leaves ABC and five blanks, and no NUL
    // reaches the field.
    std::memset(eib->EIBRSRCE, ' ', 8);
    std::memcpy(eib->EIBRSRCE, name, n);
}

// One more temporary-storage request of a monitored task, and one more of its count (0 for none); a command
// counts itself once, whatever its outcome.
void countRequest(uint32_t count) {
    TCA_Task *const monitored = InfEV_MonitoredTask();
    if (monitored == nullptr) return;
    InfEV_AddCount(monitored, INFEV_COUNT_TS_REQUESTS, 1);
    if (count != 0) InfEV_AddCount(monitored, count, 1);
}

// A monitored task's auxiliary temporary-storage clock around one request that reaches auxiliary storage.
struct AuxClock : InfEV_FieldClock {
    explicit AuxClock(bool aux) : InfEV_FieldClock(aux ? uint32_t(INFEV_F_TS_CLOCK) : 0u) {}
};

// The default of all three switches: the code goes into the abend text, and msn tells which
// command met it.
uint32_t unexpected(uint32_t rc, uint32_t msn) {
    SUPER_ABEND_TASK("rc is a code the command maps", COMPONENT, msn, "Unexpected return code [%d]", int(rc));
    return QMV_ABEND;
}

} // namespace

namespace damts {

// Picks the counter READQ reports as NUMITEMS. Main queues use RealItemCount whatever their
// RecoverFlag. Auxiliary ones use ItemCount when the queue is recoverable or RelationalFS is set,
// and RealItemCount otherwise. The entry must still be held or in use by the caller.
uint16_t itemCountOf(const RegTS_IEntry *e) {
    const DamTS_Private *p = privateOf(e);
    if (p->StorageType != DAMTS_STORAGE_AUX) return p->RecoverableFields.RealItemCount;
    const DamTS_RCA *a = area();
    if (e->RecoverFlag != 0 || a->RelationalFS != 0) return p->RecoverableFields.ItemCount;
    return p->RecoverableFields.RealItemCount;
}

// RecoverFlag matters for auxiliary queues only; a main queue goes to DeleteMain either way. The
// use is passed by address, and DamTS_ECDelete makes no endUse call of its own afterwards.
uint32_t deleteByType(RegDC_UseControl_t **Use) {
    const RegTS_IEntry *e = entryOf(*Use);
    if (privateOf(e)->StorageType != DAMTS_STORAGE_AUX) return DeleteMain(Use);
    return e->RecoverFlag != 0 ? DeleteAuxRec(Use) : DeleteAux(Use);
}

} // namespace damts

// Opens the queue in one of two ways, as a claim in held or as a use, and every path after a
// successful open has to give back whichever one it got. The read's result is mapped to a
// condition only after that.
KOVA_EXPORT uint32_t DamTS_ECRead(PincaOptions *Options) {
    INFTR_ENTRY(COMPONENT, "(%p)", static_cast<void *>(Options));
    start(Options, 2370);
    // Counted ahead of the INTO, SET and LENGTH checks, so a command that one of them abends is
    // still counted.
    countRequest(INFEV_COUNT_TS_READS);
    const bool into = has(Options, KOVA_BIT_READQ_TS_INTO), set = has(Options, KOVA_BIT_READQ_TS_SET);
    if (!into && !set)
        SUPER_ABEND_TASK("!(!into && !set)", COMPONENT, 2371, "INTO or SET option not specified");
    if (into && set)
        SUPER_ABEND_TASK("!(into && set)", COMPONENT, 2372, "Both INTO and SET options specified");
    const bool length = has(Options, KOVA_BIT_READQ_TS_LENGTH);
    if (into && !length)
        SUPER_ABEND_TASK("!(into && !length)", COMPONENT, 2373, "LENGTH option not specified with INTO");
    uint16_t bufferSize = 0;
    if (into) {
        const int16_t given = Options->Values.LENGTH.Half;
        // LENGTH is a signed halfword: 100 gives a buffer of 100 bytes, while -5 gives 0 instead
        // of wrapping to 65531.
        bufferSize = given < 0 ? 0 : uint16_t(given);
        // Tested before the queue is opened, so a program whose INTO area lies over region storage
        // gets ASRA with nothing written and nothing to release.
        if (StoRE_Overlap(Options->Values.INTO.Ptr, bufferSize) != 0) {
            SupER_StoreAbend(SupER_StrToAb("ASRA", 0));
            SupER_ServiceLog("User transaction attempted to overwrite Region pool storage\n");
            SupER_Log(SUPER_CSMT, kova::msg::QMV023106E, 2374, "ASRA");
            INFTR_RETURN_RC(QMV_ABEND);
        }
        if (SupOS_CheckArea(Options->Values.INTO.Ptr, bufferSize, 1) != QMV_OK) INFTR_RETURN_RC(QMV_ABEND);
    }
    // A missing NUMITEMS or LENGTH is carried as a null pointer through the checks and stores
    // below. LENGTH_2 is where the length goes back to, LENGTH.Half the value that came in.
    void *numItems = has(Options, KOVA_BIT_READQ_TS_NUMITEMS) ? Options->Values.NUMITEMS.Ptr : nullptr;
    void *lengthArea = length ? Options->Values.LENGTH_2.Ptr : nullptr;
    if (SupOS_CheckReceiving(numItems, 2) != QMV_OK || SupOS_CheckReceiving(lengthArea, 2) != QMV_OK ||
        (set && SupOS_CheckReceiving(Options->Values.SET.Ptr, sizeof(void *)) != QMV_OK))
        INFTR_RETURN_RC(QMV_ABEND);
    // Zeroed before the open, so the program finds 0 after QIDERR or ITEMERR; only a good read or
    // a length error stores the real count.
    pinca_out::half(numItems, 0);

    bool created = false;
    RegDC_UseControl_t *use = nullptr;
    QueueClaim held;
    // DAMTS_STORAGE_AUX is just the type asked for; the queue found may be a main one, so its own
    // StorageType is looked at below. A code other than DAMTS_OPENED goes back unchanged, with no
    // condition raised here.
    uint32_t rc = OpenQ(queueOf(Options), 1, &created, DAMTS_CREATE_DONT, DAMTS_STORAGE_AUX,
                        DAMTS_MODULE_COMMAND, Options, &use, &held);
    if (rc != DAMTS_OPENED) INFTR_RETURN_RC(rc);
    uint16_t itemNo = 0;
    if (has(Options, KOVA_BIT_READQ_TS_ITEM)) {
        itemNo = uint16_t(Options->Values.ITEM.Half);
        // Without ITEM the number stays 0, and that is what the read routines get, so an explicit
        // 0 must be refused here or it would pass for a missing option. ITEM(-1) becomes 65535 and
        // is left to the read to judge. The queue is already open, hence the release first.
        if (itemNo == 0) {
            if (held)
                releaseHeld(held);
            else
                endUse(use, 2375);
            INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_ITEMERR));
        }
    }
    // With SET the pointer starts null, and the read puts the address of the data in it.
    void *buffer = into ? Options->Values.INTO.Ptr : nullptr;
    uint16_t readLength = 0;
    uint32_t items;
    if (held) {
        // The count and the read both need held.entry(), so they come before releaseHeld;
        // CountedRead takes the result once the claim is gone.
        items = itemCountOf(held.entry());
        rc = ReadLocked(held.entry(), itemNo, &buffer, bufferSize, &readLength);
        releaseHeld(held);
        rc = CountedRead(rc);
    } else {
        const RegTS_IEntry *e = entryOf(use);
        items = itemCountOf(e);
        if (privateOf(e)->StorageType != DAMTS_STORAGE_AUX) {
            rc = ReadMain(&use, itemNo, &buffer, bufferSize, &readLength);
        } else {
            // The clock covers ReadAux alone: its block closes before endUse.
            const AuxClock clock(true);
            rc = ReadAux(&use, itemNo, &buffer, bufferSize, &readLength, Options);
        }
        endUse(use, 2376);
    }
    switch (rc) {
    case 0:
        TasTA_RaiseCondition(0);
        pinca_out::half(lengthArea, readLength);
        if (set) pinca_out::pointer(Options->Values.SET.Ptr, buffer);
        pinca_out::half(numItems, uint16_t(items));
        INFTR_RETURN_RC(QMV_OK);
    // The length and the item count still go back to the program here, but the SET pointer does
    // not.
    case DAMTS_LENGTH_ERROR:
        pinca_out::half(lengthArea, readLength);
        pinca_out::half(numItems, uint16_t(items));
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_LENGERR));
    case DAMTS_INVALID_ITEM:
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_ITEMERR));
    case DAMTS_QUEUE_NOT_FOUND:
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_QIDERR));
    case DAMTS_IO_ERROR:
    case DAMTS_FILE_UNAVAILABLE:
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_IOERR));
    case QMV_ABEND:
        INFTR_RETURN_RC(QMV_ABEND);
    default:
        INFTR_RETURN_RC(unexpected(rc, 2377));
    }
}

// LocalQueueUpdate does the opening and the storing for both forms; they differ in the handler
// table, the create rule and the use made of ITEM.
KOVA_EXPORT uint32_t DamTS_ECWrite(PincaOptions *Options) {
    INFTR_ENTRY(COMPONENT, "(%p)", static_cast<void *>(Options));
    start(Options, 2380);
    if (!has(Options, KOVA_BIT_WRITEQ_TS_FROM))
        SUPER_ABEND_TASK("has(Options, KOVA_BIT_WRITEQ_TS_FROM)", COMPONENT, 2381,
                         "FROM option not specified");
    if (!has(Options, KOVA_BIT_WRITEQ_TS_LENGTH))
        SUPER_ABEND_TASK("has(Options, KOVA_BIT_WRITEQ_TS_LENGTH)", COMPONENT, 2382,
                         "LENGTH option not specified");
    const bool rewrite = has(Options, KOVA_BIT_WRITEQ_TS_REWRITE),
               item = has(Options, KOVA_BIT_WRITEQ_TS_ITEM);
    if (rewrite && !item)
        SUPER_ABEND_TASK("!(rewrite && !item)", COMPONENT, 2383, "ITEM option not specified");
    const int16_t length = Options->Values.LENGTH.Half;
    // Refused before the request is counted. Past this line length is 1 to 32767, so the unsigned
    // conversions below cannot change it.
    if (length <= 0) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_LENGERR));
    if (SupOS_CheckArea(Options->Values.FROM.Ptr, uint32_t(length), 0) != QMV_OK ||
        (item && SupOS_CheckReceiving(Options->Values.ITEM_2.Ptr, 2) != QMV_OK))
        INFTR_RETURN_RC(QMV_ABEND);
    const uint32_t type = has(Options, KOVA_BIT_WRITEQ_TS_MAIN) ? DAMTS_STORAGE_MAIN : DAMTS_STORAGE_AUX;
    countRequest(type == DAMTS_STORAGE_MAIN ? INFEV_COUNT_TS_MAIN_WRITES : INFEV_COUNT_TS_AUX_WRITES);
    uint16_t itemNo = 0;
    uint32_t rc;
    // The clock goes by the type the command asks for, unlike DELETEQ, which looks at the queue it
    // opened, and it runs until the function returns.
    const AuxClock clock(type == DAMTS_STORAGE_AUX);
    // A rewrite takes its number from the program, may not create the queue, and does not store
    // the number back.
    if (rewrite) {
        itemNo = uint16_t(Options->Values.ITEM.Half);
        rc = LocalQueueUpdate(RewriteHandlers, Options, queueOf(Options), Options->Values.FROM.Ptr,
                              uint16_t(length), type, DAMTS_CREATE_DONT, 1, DAMTS_MODULE_COMMAND, &itemNo);
    } else {
        // A write shipped to another system has had its ITEM field set from the partner's reply: the
        // number stays at the mark that no local write leaves.
        constexpr uint16_t SHIPPED = 0xFFFF;
        itemNo = SHIPPED;
        rc =
            LocalQueueUpdate(WriteHandlers, Options, queueOf(Options), Options->Values.FROM.Ptr,
                             uint16_t(length), type, DAMTS_CREATE_DONTCARE, 1, DAMTS_MODULE_COMMAND, &itemNo);
        // The program's ITEM field gets the number even when the write found no space.
        if (item && itemNo != SHIPPED) pinca_out::half(Options->Values.ITEM_2.Ptr, itemNo);
    }
    switch (rc) {
    case 0:
        TasTA_RaiseCondition(0);
        INFTR_RETURN_RC(QMV_OK);
    case DAMTS_NOT_AUTHORISED:
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_NOTAUTH));
    case DAMTS_INVALID_ITEM:
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_ITEMERR));
    case DAMTS_NO_SPACE:
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_NOSPACE));
    case DAMTS_IO_ERROR:
    case DAMTS_FILE_UNAVAILABLE:
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_IOERR));
    case DAMTS_QUEUE_NOT_FOUND: // a rewrite of a queue deleted since its open
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_QIDERR));
    // These two are passed up as they are; raising a condition here would replace what was already
    // set.
    case QMV_CONDITION:
    case QMV_ABEND:
        INFTR_RETURN_RC(rc);
    default:
        INFTR_RETURN_RC(unexpected(rc, 2384));
    }
}

// No claim is given to OpenQ, so the queue comes back in use, which the lines after the open rely
// on.
KOVA_EXPORT uint32_t DamTS_ECDelete(PincaOptions *Options) {
    INFTR_ENTRY(COMPONENT, "(%p)", static_cast<void *>(Options));
    start(Options, 2390);
    countRequest(0);
    bool created = false;
    RegDC_UseControl_t *use = nullptr;
    uint32_t rc = OpenQ(queueOf(Options), 1, &created, DAMTS_CREATE_DONT, DAMTS_STORAGE_AUX,
                        DAMTS_MODULE_COMMAND, Options, &use);
    if (rc != DAMTS_OPENED) INFTR_RETURN_RC(rc);
    {
        // The storage type is read before the delete, since the queue's private block cannot be
        // relied on afterwards.
        const AuxClock clock(privateOf(entryOf(use))->StorageType == DAMTS_STORAGE_AUX);
        rc = deleteByType(&use);
    }
    switch (rc) {
    case 0:
        TasTA_RaiseCondition(0);
        INFTR_RETURN_RC(QMV_OK);
    case DAMTS_QUEUE_NOT_FOUND:
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_QIDERR));
    case DAMTS_IO_ERROR:
    case DAMTS_FILE_UNAVAILABLE:
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_IOERR));
    case QMV_CONDITION:
    case QMV_ABEND:
        INFTR_RETURN_RC(rc);
    default:
        INFTR_RETURN_RC(unexpected(rc, 2391));
    }
}
