// The input command handlers and the converse service beneath them: RECEIVE copies the terminal's input
// (the task's first input without an exchange, later input through a converse flush) into the program's
// area or a buffer of the TIOA, with NOTRUNCATE leaving the rest for the next RECEIVE; CONVERSE is a SEND
// whose output goes with the RECEIVE's exchange. On a conversation they are the distributed-transaction
// verbs.
#include "ter/bm/src/terbm_cmd.h"
#include "ter/bm/src/terbm_options.h"

#include "base/procwords.h"
#include "com/dp/comdp.h"
#include "pin/ca/kova_api.h"
#include "reg/dc/regdc_rca.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm_map.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using terbm::has;

// These are bit numbers in OpMask, and their meaning depends on the command: 13 is ASIS for
// RECEIVE but FROMLENGTH for CONVERSE, and 14 is BUFFER or FROMFLENGTH. Test a number only in the
// handler of its own command.
enum : uint32_t {
    SET = 1,
    R_LENGTH = 2,
    R_FLENGTH = 3,
    C_FROM = 4,
    STATE = 6,
    INTO = 8,
    MAXLENGTH = 9,
    MAXFLENGTH = 10,
    MAX_VALUE = 11,
    NOTRUNCATE = 12,
    ASIS = 13,
    BUFFER = 14,
    C_FROMLENGTH = 13,
    C_FROMFLENGTH = 14,
    C_TOLENGTH = 15,
    C_TOFLENGTH = 16,
    C_ERASE = 17,
    C_CTLCHAR = 18,
    CONVID = 26,
};
enum : uint32_t { FN_RECEIVE = 67, FN_RECEIVE_MAP = 68 };
// The largest multiple of 256 that fits the 16-bit ReceiveCopyLength; 65536 would be stored there
// as 0.
constexpr uint32_t LARGEST = 65280;

// Upper-casing of the terminal's input: the terminal definition's flag, else the transaction's.
int32_t upperCaseOf(const RegTE_IEntry *entry) {
    if (entry->UCTranFlag != 0) return int32_t(entry->UCTranFlag);
    const TCA *tca = TasTA_TheTCA;
    const auto *tran = static_cast<const RegTR_IEntry *>(tca->Task.TranDef.get());
    return tran != nullptr ? int32_t(tran->UCTranFlag) : 0;
}

// SET on a conversation: 32,767 bytes of task-private storage.
uint32_t conversationArea(void **area) {
    if (StoTA_TaskPrivateAllocate(nullptr, uint32_t(TERBM_MAX_PROGRAM_LENGTH), 1, 0, area, 0,
                                  TERBM_COMPONENT) != QMV_OK)
        return TerBM_StorageAbend("Unable to allocate internal storage");
    return QMV_OK;
}

// Kind 0 stores nothing, as the program gave no length area. The copies go through memcpy because
// a program's area need not be aligned. The fullword is widened without sign, so 40000 arrives as
// 40000.
void storeLength(PincaOptions *o, int kind, int32_t length) {
    if (kind == 1 && o->Values.LENGTH_2.Ptr != nullptr) {
        const int16_t l = int16_t(length);
        std::memcpy(o->Values.LENGTH_2.Ptr, &l, sizeof l);
    } else if (kind == 2 && o->Values.FLENGTH_2.Ptr != nullptr) {
        const int32_t l = int32_t(uint16_t(length));
        std::memcpy(o->Values.FLENGTH_2.Ptr, &l, sizeof l);
    }
}

} // namespace

uint32_t TerBM_OverlapAbend() {
    return TerBM_CommandAbend("ASRA", kova::msg::QMV062028E, 6228,
                              "User transaction attempted to overwrite Region pool storage");
}

// The map is located first because its SymbolicLength sizes both the SET storage and the overlap
// check. Return codes go back unmapped for TerBM_ECReceive to translate.
uint32_t TerBM_ReceiveMapInput(PincaOptions *o, TerBM_TIOA *t, RegTE_IEntry *entry, uint16_t screenSize) {
    TerBM_MapSet *image = nullptr;
    TerBM_Map *map = nullptr;
    uint32_t span = 0;
    uint32_t rc = TerBM_LocateMap(o, TERBM_USAGE_INPUT, entry, &image, &map, &span);
    if (rc != QMV_OK) return rc;
    uint8_t *symbolic = nullptr;
    if (has(o, SET)) {
        void *area = nullptr;
        if (StoTA_TaskPrivateAllocate(nullptr, map->SymbolicLength, 1, 0, &area, 0, TERBM_COMPONENT) !=
            QMV_OK)
            return TerBM_StorageAbend("Unable to allocate internal storage");
        // The address is handed over before any input is read, so the program's pointer is set
        // even when a later step fails.
        std::memcpy(o->Values.SET.Ptr, &area, sizeof area);
        symbolic = static_cast<uint8_t *>(area);
    } else {
        symbolic = static_cast<uint8_t *>(has(o, INTO) ? o->Values.INTO.Ptr : nullptr);
        // The whole symbolic map is written: it may not reach into the region pool.
        if (symbolic != nullptr && StoRE_Overlap(symbolic, map->SymbolicLength) != 0)
            return TerBM_OverlapAbend();
    }
    const uint8_t *input = nullptr;
    uint16_t length = 0;
    // With FROM the data to unpack comes from the program and no exchange with the terminal takes
    // place.
    if (has(o, C_FROM)) {
        input = static_cast<const uint8_t *>(o->Values.FROM.Ptr);
        // A missing or negative LENGTH counts as 0, and a null FROM is accepted only with that
        // length.
        length = uint16_t(has(o, R_LENGTH) && o->Values.LENGTH.Half > 0 ? o->Values.LENGTH.Half : 0);
        if (input == nullptr && length != 0) return TerBM_NullBuffer();
    } else {
        const int32_t upper = has(o, ASIS) ? 0 : upperCaseOf(entry);
        rc = TerBM_FlushTIOA(nullptr, t, 1, upper, 0);
        if (rc != QMV_OK) return rc;
        const EIB *eib = TasTA_TheTCA->Task.EIBPtr.get();
        if (eib != nullptr && int16_t(eib->EIBCPOSN) > int32_t(screenSize)) return TERBM_EADDRESS_RANGE;
        input = static_cast<const uint8_t *>(t->Data.get());
        length = t->DataLength;
    }
    return TerBM_UnpackDatastream(entry, input, length, map, TERBM_OPERATION_READ, symbolic);
}

// ProcessedLength is the state carried between calls: 0 means that new input is needed, any other
// value is where the rest left by a NOTRUNCATE receive starts. On return *length is set only for
// QMV_OK and TERBM_ELENGERR, so callers preset it.
KOVA_EXPORT uint32_t TerBM_Converse(void *facility, void *into, uint16_t *length, void **data,
                                    uint16_t maximum, int32_t noTruncate, int32_t asIs) {
    TerBM_TIOA *t = nullptr;
    uint32_t rc = TerBM_GetTIOA(facility, &t);
    TCA *tca = TasTA_TheTCA;
    EIB *eib = tca->Task.EIBPtr.get();
    if (eib != nullptr) {
        // Preset to "complete, nothing more to receive". Only the NOTRUNCATE branch below reverses
        // both fields.
        eib->EIBCOMPL = 0xFF;
        eib->EIBRECV = 0;
    }
    if (rc == QMV_OK && t == nullptr) rc = TERBM_ENOT_ATTACHED;
    // A rest from the last call is served from the TIOA without going to the terminal.
    if (rc == QMV_OK && t->ProcessedLength == 0) {
        const RegTE_IEntry *entry = TerBM_FacilityEntry(facility);
        // ASIS has no effect on the task's first input: while FirstInputPending is set, the
        // upper-casing flags still apply.
        const int32_t upper = asIs != 0 && t->FirstInputPending == 0 ? 0 : upperCaseOf(entry);
        rc = TerBM_FlushTIOA(facility, t, 1, upper, 0);
        if (rc == TERBM_WSHORT_READ) rc = QMV_OK; // an AID alone: no data
    }
    if (rc != QMV_OK) return rc;
    uint8_t *destination = static_cast<uint8_t *>(into);
    // The buffer belongs to the TIOA and is used again by later receives, so the data behind the
    // program's pointer lasts only until the next one. When DataLength is 0 nothing is allocated,
    // and *data gets whatever ReceiveCopy holds.
    if (data != nullptr) {
        if (t->ReceiveCopyLength < t->DataLength) {
            // Rounds up to the next multiple of 256: 1000 bytes need 1024, and exactly 256 need
            // 512.
            uint32_t size = (uint32_t(t->DataLength) / 256 + 1) * 256;
            if (size > LARGEST) size = LARGEST;
            void *copy = nullptr;
            if (StoRE_TaskSharedAllocate(size, nullptr, &copy, 1, TERBM_COMPONENT) != QMV_OK)
                return TerBM_StorageAbend("Unable to allocate internal storage");
            // The old buffer is freed only once the new one is there, so a failed allocation
            // leaves the TIOA with a valid buffer.
            if (void *old = t->ReceiveCopy.get()) StoRE_TaskSHFree(old);
            t->ReceiveCopy = copy;
            t->ReceiveCopyLength = uint16_t(size);
        }
        *data = t->ReceiveCopy.get();
        destination = static_cast<uint8_t *>(t->ReceiveCopy.get());
    }
    // Guards the unsigned subtraction below, which would wrap to a huge length. A rest always has
    // at least one byte, because the NOTRUNCATE branch is taken only when more remains than was
    // copied.
    if (t->ProcessedLength != 0 && t->ProcessedLength >= t->DataLength)
        SUPER_ABEND_TASK("t->ProcessedLength < t->DataLength", TERBM_COMPONENT, 6260,
                         "ProcessedLength %d is greater then DataLength %d", int(t->ProcessedLength),
                         int(t->DataLength));
    const uint16_t remaining = uint16_t(t->DataLength - t->ProcessedLength);
    const uint8_t *source = static_cast<const uint8_t *>(t->Data.get()) + t->ProcessedLength;
    if (remaining > maximum) {
        if (maximum != 0 && destination != nullptr) std::memcpy(destination, source, maximum);
        if (noTruncate == 0) {
            // The rest is given up, so the next call asks the terminal again. With 100 bytes and a
            // maximum of 40, the program gets 40 bytes and a length of 100, which tells it what it
            // missed.
            t->ProcessedLength = 0;
            *length = t->DataLength;
            return TERBM_ELENGERR;
        }
        // With 100 bytes and a maximum of 40, three calls return 40, 40 and 20 bytes while
        // ProcessedLength goes 40, 80 and back to 0.
        t->ProcessedLength = uint16_t(t->ProcessedLength + maximum);
        if (eib != nullptr) {
            eib->EIBCOMPL = 0;
            eib->EIBRECV = 0xFF;
        }
        *length = maximum;
        return QMV_OK;
    }
    if (maximum != 0 && destination != nullptr && remaining != 0) std::memcpy(destination, source, remaining);
    *length = remaining;
    t->ProcessedLength = 0;
    return QMV_OK;
}

// Settles the maximum, checks INTO and then splits three ways: conversation, map, or plain
// terminal input. The checks come before any exchange, so a rejected command does not use up
// input.
KOVA_EXPORT uint32_t TerBM_ECReceive(PincaOptions *o) {
    TCA_Task *task = &TasTA_TheTCA->Task;
    const bool map = o->Function == FN_RECEIVE_MAP;
    // 1: the length kind (0 none, 1 LENGTH, 2 FLENGTH) and the maximum.
    int kind = 0;
    int32_t maximum = 0;
    if (has(o, R_LENGTH) && !map && has(o, R_FLENGTH))
        SUPER_ABEND_TASK("not both LENGTH and FLENGTH", TERBM_COMPONENT, 6261,
                         "Both LENGTH and FLENGTH options specified for RECEIVE operation");
    if (has(o, R_LENGTH)) {
        kind = 1;
        maximum = o->Values.LENGTH.Half;
    } else if (!map && has(o, R_FLENGTH)) {
        kind = 2;
        maximum = o->Values.FLENGTH.Full;
    }
    if (!map) {
        // An explicit maximum overrides the LENGTH or FLENGTH value. SET without one gets 32,767,
        // as the storage is provided here: LENGTH with 80 beside SET does not cut the data at 80
        // but only receives the actual length.
        if (has(o, MAXLENGTH) && has(o, MAX_VALUE))
            maximum = o->Values.MAXLENGTH.Half;
        else if (has(o, MAXFLENGTH) && has(o, MAX_VALUE))
            maximum = o->Values.MAXFLENGTH.Full;
        else if (has(o, SET) && !has(o, MAXLENGTH) && !has(o, MAXFLENGTH))
            maximum = TERBM_MAX_PROGRAM_LENGTH;
    }
    // Only a fullword can exceed the limit. A negative maximum becomes 0 instead, so nothing is
    // copied.
    if (maximum > TERBM_MAX_PROGRAM_LENGTH) return TerBM_Condition(KOVA_RESP_LENGERR, 8);
    if (maximum < 0) maximum = 0;
    // 2: INTO may not reach into the region pool.
    void *into = has(o, INTO) ? o->Values.INTO.Ptr : nullptr;
    if (into != nullptr && StoRE_Overlap(into, uint32_t(maximum)) != 0) return TerBM_OverlapAbend();
    // 3: a conversation.
    if (TerBM_IsConversation(task, !map && has(o, CONVID))) {
        if (map) return TerBM_DistributedAbend();
        if (has(o, ASIS) || has(o, BUFFER)) return TerBM_Condition(KOVA_RESP_INVREQ);
        void *area = into;
        if (has(o, SET)) {
            // The length is not known before the receive, so the largest area is taken and then
            // cut to what arrived. SET is filled after that step, because the reallocation may
            // change the address.
            if (const uint32_t rc = conversationArea(&area); rc != QMV_OK) return rc;
        }
        int32_t received = 0;
        const uint32_t rc = ComDP_Receive(o, maximum, area, &received);
        if (has(o, SET)) {
            StoTA_Reallocate(&area, uint32_t(received));
            std::memcpy(o->Values.SET.Ptr, &area, sizeof area);
        }
        storeLength(o, kind, received);
        return rc;
    }
    // 4-6.
    if (TerBM_PrinFacility(task) == nullptr)
        return map ? TerBM_NoTerminalAbend() : TerBM_Condition(KOVA_RESP_NOTALLOC);
    if (!map && has(o, STATE)) return TerBM_Condition(KOVA_RESP_INVREQ);
    task->AIDReceived = 1;
    TerBM_SetResource(task);
    RegTE_IEntry *entry = TerBM_FacilityEntry(nullptr);
    const uint16_t screenSize = uint16_t(entry->NumLines * entry->NumColumns);
    TerBM_TIOA *t = nullptr;
    uint32_t rc = TerBM_GetTIOA(nullptr, &t);
    // Preset because TerBM_Converse leaves it alone when the exchange fails; the program's length
    // area then gets the maximum back.
    uint16_t received = uint16_t(maximum);
    if (rc == QMV_OK && map) {
        rc = TerBM_ReceiveMapInput(o, t, entry, screenSize);
    } else if (rc == QMV_OK) {
        bool asIs = has(o, ASIS);
        if (has(o, BUFFER)) {
            // Pending output goes first, since the next write replaces the TIOA's content. The
            // single byte '2' is the 3270 Read Buffer command, and marking the area as output
            // makes the flush in TerBM_Converse send it.
            rc = TerBM_FlushTIOA(nullptr, t, 0, 0, 0);
            const uint8_t readBuffer = '2';
            if (rc == QMV_OK) rc = TerBM_WriteTIOA(t, &readBuffer, 1, TERBM_REPLACE);
            if (rc == QMV_OK) t->State = TERBM_STATE_OUTPUT;
            asIs = true;
        }
        if (rc == QMV_OK) {
            void *set = nullptr;
            rc = TerBM_Converse(nullptr, into, &received, has(o, SET) ? &set : nullptr, uint16_t(maximum),
                                has(o, NOTRUNCATE) ? 1 : 0, asIs ? 1 : 0);
            // The address is also stored on a length error, because the truncated data is in the
            // buffer.
            if ((rc == QMV_OK || rc == TERBM_ELENGERR) && has(o, SET))
                std::memcpy(o->Values.SET.Ptr, &set, sizeof set);
        }
    }
    // Stored before the condition is raised, so a program that handles LENGERR already finds the
    // full length in its area.
    if (!map) storeLength(o, kind, received);
    switch (rc) {
    case QMV_OK:
        task->EIBPtr->EIBRESP = 0;
        return QMV_OK;
    case QMV_ABEND:
    case QMV_CONDITION:
        return rc;
    case TERBM_EADDRESS_RANGE:
        if (map) {
            const int32_t sub = entry->NumColumns > 80 ? 2 : 1;
            task->EIBPtr->EIBRCODE[3] = sub == 1 ? 'L' : 'M';
        }
        return TerBM_Condition(KOVA_RESP_INVMPSZ);
    case TERBM_ELENGERR:
        // A program that gave no length option is not told about truncation: it gets the cut data
        // and a normal response.
        if (kind == 0) {
            task->EIBPtr->EIBRESP = 0;
            return QMV_OK;
        }
        return TerBM_Condition(KOVA_RESP_LENGERR, 0);
    case TERBM_ENOT_ATTACHED:
        return TerBM_Condition(KOVA_RESP_NOTALLOC);
    case TERBM_ETRANSLATE:
        return map ? TerBM_TerminalAbend() : TerBM_Condition(KOVA_RESP_TERMERR);
    case TERBM_WSHORT_READ:
        return TerBM_Condition(KOVA_RESP_MAPFAIL);
    default:
        SUPER_ABEND_TASK("rc is a code of the receive", TERBM_COMPONENT, 6262,
                         "Unexpected ReturnCode %lx in TerBM_ECReceive", static_cast<unsigned long>(rc));
    }
    return QMV_ABEND;
}

// On a conversation one distributed verb does the whole work. On a terminal the command is split
// into an inner SEND and an inner RECEIVE, each with an option block of its own built from this
// one.
KOVA_EXPORT uint32_t TerBM_ECConverse(PincaOptions *o) {
    TCA_Task *task = &TasTA_TheTCA->Task;
    const bool conversation = TerBM_IsConversation(task, has(o, CONVID));
    if (conversation && (has(o, C_ERASE) || has(o, C_CTLCHAR))) return TerBM_Condition(KOVA_RESP_INVREQ);
    const int32_t sendLength = has(o, C_FROMFLENGTH) ? o->Values.FROMFLENGTH.Full
                                                     : (has(o, C_FROMLENGTH) ? o->Values.FROMLENGTH.Half : 0);
    // MAXLENGTH or MAXFLENGTH may be present without a value; the maximum then stays at 32,767.
    const bool maxGiven = has(o, MAXLENGTH) || has(o, MAXFLENGTH);
    int32_t maximum = TERBM_MAX_PROGRAM_LENGTH;
    if (maxGiven && has(o, MAX_VALUE))
        maximum = has(o, MAXFLENGTH) ? o->Values.MAXFLENGTH.Full : o->Values.MAXLENGTH.Half;
    void *into = has(o, INTO) ? o->Values.INTO.Ptr : nullptr;
    if (into != nullptr) {
        if (!maxGiven) {
            // The maximum is what the TOFLENGTH or TOLENGTH area holds; with neither nothing says how large
            // INTO is, and nothing is copied into it.
            maximum = 0;
            if (has(o, C_TOFLENGTH) && o->Values.TOFLENGTH.Ptr != nullptr) {
                std::memcpy(&maximum, o->Values.TOFLENGTH.Ptr, sizeof maximum);
            } else if (has(o, C_TOLENGTH) && o->Values.TOLENGTH.Ptr != nullptr) {
                int16_t l = 0;
                std::memcpy(&l, o->Values.TOLENGTH.Ptr, sizeof l);
                maximum = l;
            }
        }
        // A larger maximum is cut here, not refused: a TOFLENGTH area holding 40000 counts as
        // 32,767. The conversation's upper limit test on the maximum can therefore fail only
        // without INTO.
        if (maximum > TERBM_MAX_PROGRAM_LENGTH) maximum = TERBM_MAX_PROGRAM_LENGTH;
        if (StoRE_Overlap(into, uint32_t(maximum < 0 ? 0 : maximum)) != 0) return TerBM_OverlapAbend();
    }
    if (conversation) {
        if (sendLength < 0 || sendLength > TERBM_MAX_PROGRAM_LENGTH || maximum > TERBM_MAX_PROGRAM_LENGTH)
            return TasTA_TheTCA->Task.EIBPtr->EIBRESP = KOVA_RESP_LENGERR, QMV_CONDITION;
        // A negative maximum is an error when given as an option, but counts as 0 when it was read
        // from the TOFLENGTH or TOLENGTH area.
        if (maximum < 0) {
            if (maxGiven) return TasTA_TheTCA->Task.EIBPtr->EIBRESP = KOVA_RESP_LENGERR, QMV_CONDITION;
            maximum = 0;
        }
        void *area = into;
        if (has(o, SET)) {
            if (const uint32_t rc = conversationArea(&area); rc != QMV_OK) return rc;
        }
        int32_t received = 0;
        const uint32_t rc = ComDP_Converse(o, has(o, C_FROM) ? o->Values.FROM.Ptr : nullptr, sendLength, area,
                                           maximum, &received);
        // The length is stored whatever the verb returned, and TOFLENGTH is preferred when both
        // areas are given.
        if (has(o, C_TOFLENGTH) && o->Values.TOFLENGTH.Ptr != nullptr)
            std::memcpy(o->Values.TOFLENGTH.Ptr, &received, sizeof received);
        else if (has(o, C_TOLENGTH) && o->Values.TOLENGTH.Ptr != nullptr) {
            const int16_t l = int16_t(received);
            std::memcpy(o->Values.TOLENGTH.Ptr, &l, sizeof l);
        }
        if (has(o, SET)) {
            if (StoTA_Reallocate(&area, uint32_t(received)) != QMV_OK)
                return TerBM_StorageAbend("Unable to reallocate internal storage");
            std::memcpy(o->Values.SET.Ptr, &area, sizeof area);
        }
        return rc;
    }
    if (TerBM_PrinFacility(task) == nullptr) return TerBM_Condition(KOVA_RESP_NOTALLOC);
    // The send half: a SEND of the FROM data, pending in the TIOA until the receive's exchange.
    PincaOptions send{};
    send.Function = 74;
    // Translates an option from its CONVERSE number to its SEND number: FROMLENGTH, bit 13 here,
    // becomes LENGTH, bit 2 there. Copying the mask unchanged would switch on other options.
    const auto copy = [&](uint32_t from, uint32_t to) {
        if (has(o, from)) send.OpMask |= 1u << to;
    };
    copy(C_ERASE, 10);
    copy(C_CTLCHAR, 20);
    copy(C_FROM, 4);
    // STATE goes to the SEND only, because TerBM_ECReceive answers it with INVREQ on a terminal.
    copy(STATE, 6);
    copy(C_FROMFLENGTH, 3);
    copy(C_FROMLENGTH, 2);
    send.Values.FROM = o->Values.FROM;
    send.Values.LENGTH.Half = o->Values.FROMLENGTH.Half;
    send.Values.FLENGTH.Full = o->Values.FROMFLENGTH.Full;
    send.Values.CTLCHAR = o->Values.CTLCHAR;
    uint32_t rc = TerBM_ECSend(&send);
    // If the SEND fails, the RECEIVE is not started and its response stands as the result of the
    // CONVERSE.
    if (rc != QMV_OK) return rc;
    // The receive half.
    PincaOptions receive{};
    receive.Function = FN_RECEIVE;
    // LENGTH_2 and FLENGTH_2 are the areas storeLength writes to, so the received length lands
    // directly in the program's TOLENGTH or TOFLENGTH. The incoming values are read separately
    // below.
    receive.Values.LENGTH_2.Ptr = o->Values.TOLENGTH.Ptr;
    receive.Values.FLENGTH_2.Ptr = o->Values.TOFLENGTH.Ptr;
    receive.Values.INTO = o->Values.INTO;
    receive.Values.SET = o->Values.SET;
    receive.Values.MAXLENGTH = o->Values.MAXLENGTH;
    receive.Values.MAXFLENGTH = o->Values.MAXFLENGTH;
    const auto copyReceive = [&](uint32_t from, uint32_t to) {
        if (has(o, from)) receive.OpMask |= 1u << to;
    };
    copyReceive(SET, SET);
    // The option is passed on only with an area behind it. It supplies the starting maximum and
    // makes TerBM_ECReceive return the length and report truncation.
    if (has(o, C_TOLENGTH) && o->Values.TOLENGTH.Ptr != nullptr) {
        receive.OpMask |= 1u << R_LENGTH;
        std::memcpy(&receive.Values.LENGTH.Half, o->Values.TOLENGTH.Ptr, sizeof receive.Values.LENGTH.Half);
    }
    if (has(o, C_TOFLENGTH) && o->Values.TOFLENGTH.Ptr != nullptr) {
        receive.OpMask |= 1u << R_FLENGTH;
        std::memcpy(&receive.Values.FLENGTH.Full, o->Values.TOFLENGTH.Ptr,
                    sizeof receive.Values.FLENGTH.Full);
    }
    copyReceive(MAXLENGTH, MAXLENGTH);
    copyReceive(MAX_VALUE, MAX_VALUE);
    copyReceive(MAXFLENGTH, MAXFLENGTH);
    copyReceive(NOTRUNCATE, NOTRUNCATE);
    copyReceive(INTO, INTO);
    // Passes the maximum worked out above as an explicit MAXLENGTH. When the program gave no
    // length at all it is 0, so nothing is written to INTO, and the truncation goes unreported
    // because no length option is on.
    if (into != nullptr && !maxGiven) {
        receive.OpMask |= 1u << MAXLENGTH | 1u << MAX_VALUE;
        receive.Values.MAXLENGTH.Half = int16_t(maximum);
    }
    // ASIS and BUFFER are never on in this block, so the input follows the usual upper-casing
    // flags.
    rc = TerBM_ECReceive(&receive);
    return rc;
}
