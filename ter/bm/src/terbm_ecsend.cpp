// The output command handlers: SEND, SEND CONTROL, SEND MAP and SEND TEXT flush what the previous terminal
// command left and build the new stream in the TIOA, pending until the next terminal command, a syncpoint or
// task end unless WAIT sends it at once; SEND MESSAGE and WAIT TERMINAL. On a conversation SEND and WAIT are
// the distributed-transaction verbs.
#include "ter/bm/src/terbm_cmd.h"
#include "ter/bm/src/terbm_options.h"

#include "base/procwords.h"
#include "com/dp/comdp.h"
#include "pin/ca/kova_api.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm_map.h"

namespace {

using namespace terbm;

// Option numbers for has(), which tells whether the program coded that option. Names used below
// but not listed here, such as FROM and LENGTH, come from the included headers.
enum : uint32_t {
    FLENGTH = 3,
    MAPONLY = 18,
    STATE = 6,
    DATAONLY = 17,
    CONFIRM = 19,
    INVITE = 21,
    LAST = 22,
    WAIT = 23,
    CONVID = 26,
};
enum : uint32_t { FN_SEND = 74, FN_SEND_CONTROL = 75, FN_SEND_MAP = 76, FN_SEND_TEXT = 109 };

// The result of a terminal command's work as the program sees it.
uint32_t outcome(uint32_t rc, bool plain, const char *function) {
    // The first three codes are already in the form the program's command returns, so they pass
    // unchanged. The TERBM codes are internal and must be turned into a condition or an abend
    // here.
    switch (rc) {
    case QMV_OK:
    case QMV_ABEND:
    case QMV_CONDITION:
        return rc;
    case TERBM_EADDRESS_RANGE:
        return TerBM_Condition(KOVA_RESP_INVMPSZ);
    case TERBM_ELENGERR:
        return TerBM_Condition(KOVA_RESP_LENGERR, 4);
    case TERBM_ENOT_ATTACHED:
        return TerBM_Condition(KOVA_RESP_NOTALLOC);
    case TERBM_ETRANSLATE:
        // The same failed exchange has two results: a plain SEND raises TERMERR, which the program
        // can handle, while the map, text and control forms abend the task.
        return plain ? TerBM_Condition(KOVA_RESP_TERMERR) : TerBM_TerminalAbend();
    default:
        SUPER_ABEND_TASK("rc is a code of the send", TERBM_COMPONENT, 6250,
                         "Unexpected Return Code %lx in %s", static_cast<unsigned long>(rc), function);
    }
    return QMV_ABEND;
}

// SEND MESSAGE's and WAIT TERMINAL's result: a terminal that cannot be reached is TERMERR.
uint32_t flushOutcome(uint32_t rc, uint32_t msn, const char *unexpected) {
    switch (rc) {
    case QMV_OK:
        TasTA_TheTCA->Task.EIBPtr->EIBRESP = 0;
        return QMV_OK;
    case QMV_ABEND:
        return rc;
    case TERBM_ENOT_ATTACHED:
        return TerBM_Condition(KOVA_RESP_NOTALLOC);
    case TERBM_ETRANSLATE:
        return TerBM_Condition(KOVA_RESP_TERMERR);
    default:
        SUPER_ABEND_TASK("rc is a code of the send", TERBM_COMPONENT, msn, unexpected,
                         static_cast<unsigned long>(rc));
    }
    return QMV_ABEND;
}

// Sends what is pending on the principal facility, with converse, upperCase and final all zero.
// TERBM_WSHORT_READ arises only from a converse, so seeing it here means an internal rule is
// broken and the task is failed.
uint32_t flush(TerBM_TIOA *t) {
    const uint32_t rc = TerBM_FlushTIOA(nullptr, t, 0, 0, 0);
    if (rc == TERBM_WSHORT_READ)
        SUPER_ABEND_TASK("rc != TERBM_WSHORT_READ", TERBM_COMPONENT, 6251,
                         "Unexpected return code TERBM_WSHORT_READ from TerBM_FlushTIOA");
    return rc;
}

} // namespace

uint32_t TerBM_SendMapStream(PincaOptions *o, TerBM_TIOA *t, RegTE_IEntry *entry, TerBM_Control *c,
                             bool mapOnly, uint16_t screenSize) {
    TerBM_MapSet *image = nullptr;
    TerBM_Map *map = nullptr;
    uint32_t span = 0;
    // The map is found before anything goes into the TIOA, so a failure here leaves no half-built
    // stream behind.
    uint32_t rc = TerBM_LocateMap(o, TERBM_USAGE_OUTPUT, entry, &image, &map, &span);
    if (rc != QMV_OK) return rc;
    // Map only wins over DATAONLY, whether it comes from the option or from the caller's finding
    // that LENGTH holds no data.
    const int32_t operation = mapOnly || has(o, MAPONLY) ? TERBM_OPERATION_SEND_MAP_ONLY
                              : has(o, DATAONLY)         ? TERBM_OPERATION_SEND_DATA_ONLY
                                                         : TERBM_OPERATION_SEND_ALL;
    // FROM is ignored for a map-only send, so symbolic stays null and the overlap check below is
    // skipped.
    const uint8_t *symbolic = operation != TERBM_OPERATION_SEND_MAP_ONLY && has(o, FROM)
                                  ? static_cast<const uint8_t *>(o->Values.FROM.Ptr)
                                  : nullptr;
    // The symbolic map is read whole: it may not reach into the region pool.
    if (symbolic != nullptr && StoRE_Overlap(symbolic, map->SymbolicLength) != 0) return TerBM_OverlapAbend();
    uint16_t width = entry->NumColumns;
    // The map's printer width replaces the terminal's only when none of the four control options
    // is coded, and it affects the control string alone; the data stream is still built with
    // entry->NumColumns.
    if (entry->IsPrinter && map->Control.PrinterWidth != 0 && !has(o, FREEKB) && !has(o, ALARM) &&
        !has(o, FRSET) && !has(o, PRINT))
        width = map->Control.PrinterWidth;
    // A write control character set by the options has precedence, and zero counts as not set. The
    // map's value must be filled in before TerBM_ControlString uses c.
    if (c->WCC == 0) c->WCC = map->Control.WCC;
    if ((rc = TerBM_ControlString(t, o, c, width, screenSize)) != QMV_OK) return rc;
    // Cursor modes: 0 is CURSOR with a value, 2 is CURSOR without one, and 1 is no CURSOR option
    // at all.
    const int32_t cursorMode = !has(o, CURSOR) ? 1 : has(o, CURSOR_VALUE) ? 0 : 2;
    return TerBM_CreateDatastream(t, entry->Key, entry, image, map, operation, o, c, cursorMode,
                                  entry->NumColumns, span, symbolic);
}

KOVA_EXPORT uint32_t TerBM_ECSend(PincaOptions *o) {
    TCA_Task *task = &TasTA_TheTCA->Task;
    // Plain is found by elimination: a function number that is not map, text or control is handled
    // as SEND.
    const bool map = o->Function == FN_SEND_MAP, text = o->Function == FN_SEND_TEXT,
               control = o->Function == FN_SEND_CONTROL, plain = !map && !text && !control;
    int32_t length = 0;
    bool invalid = false, mapOnly = false;
    if (has(o, LENGTH)) {
        if (has(o, FLENGTH))
            SUPER_ABEND_TASK("not both LENGTH and FLENGTH", TERBM_COMPONENT, 6252,
                             "Both LENGTH and FLENGTH options specified for SEND operation");
        // LENGTH is a signed halfword. For SEND MAP, 12 or less, negative values included, means
        // map only, while 13 is taken as a data length. For the other forms 12 is an ordinary
        // length and -1 gives LENGERR.
        const int16_t l = o->Values.LENGTH.Half;
        if (map && l <= 12) {
            // No more than the symbolic map's prefix: no data.
            if (has(o, DATAONLY)) return TerBM_Condition(KOVA_RESP_INVREQ);
            mapOnly = true;
        } else if (l < 0) {
            invalid = true;
        } else {
            length = l;
        }
    } else if (has(o, FLENGTH)) {
        if (o->Values.FLENGTH.Full < 0)
            invalid = true;
        else
            length = o->Values.FLENGTH.Full;
    }
    // This comes before the conversation and facility tests and before the flush, so a bad length
    // leaves earlier pending output untouched.
    if (invalid || length > TERBM_MAX_PROGRAM_LENGTH) return TerBM_Condition(KOVA_RESP_LENGERR, 4);
    const void *from = has(o, FROM) ? o->Values.FROM.Ptr : nullptr;
    // Conversations leave here, before the terminal checks. Only a plain SEND is accepted, and the
    // screen options CTLCHAR, ERASE and ERASEAUP give INVREQ.
    if (TerBM_IsConversation(task, has(o, CONVID))) {
        if (!plain) return TerBM_DistributedAbend();
        if (has(o, CTLCHAR) || has(o, ERASE) || has(o, ERASEAUP)) return TerBM_Condition(KOVA_RESP_INVREQ);
        return ComDP_Send(o, from, length);
    }
    if (TerBM_PrinFacility(task) == nullptr)
        return plain ? TerBM_Condition(KOVA_RESP_NOTALLOC) : TerBM_NoTerminalAbend();
    // Past the conversation branch, INVITE, CONFIRM, STATE and LAST have no partner to act on, so
    // they are refused like a missing FROM.
    if (plain && (has(o, INVITE) || has(o, CONFIRM) || has(o, STATE) || has(o, LAST) || !has(o, FROM)))
        return TerBM_Condition(KOVA_RESP_INVREQ);
    TerBM_SetResource(task);
    RegTE_IEntry *entry = TerBM_FacilityEntry(nullptr);
    const uint16_t screenSize = uint16_t(entry->NumColumns * entry->NumLines);
    TerBM_TIOA *t = nullptr;
    uint32_t rc = TerBM_GetTIOA(nullptr, &t);
    // Output left by the previous command must go first, because the flush empties the area in
    // which the new stream is built. If it fails, nothing is built.
    if (rc == QMV_OK) rc = flush(t);
    if (rc == QMV_OK) {
        TerBM_Control c{};
        TerBM_OptionsToControl(o, &c);
        if (control) {
            rc = TerBM_ControlString(t, o, &c, entry->NumColumns, screenSize);
        } else if (map) {
            rc = TerBM_SendMapStream(o, t, entry, &c, mapOnly, screenSize);
        } else if (text) {
            rc = TerBM_SendText(t, o, &c, entry->NumColumns, int32_t(entry->IsPrinter), screenSize);
        } else {
            rc = TerBM_ControlString(t, o, &c, entry->NumColumns, screenSize);
            // The control string precedes the data in the stream. A zero length is valid and sends
            // the control string alone; a null FROM pointer matters only when there are bytes to
            // copy.
            if (rc == QMV_OK && length > 0)
                rc = from == nullptr ? TerBM_NullBuffer()
                                     : TerBM_WriteTIOA(t, from, uint16_t(length), TERBM_APPEND);
        }
        // Without WAIT the finished stream stays in the TIOA for a later flush.
        if (rc == QMV_OK && has(o, WAIT)) rc = flush(t);
    }
    return outcome(rc, plain, "TerBM_ECSend");
}

KOVA_EXPORT uint32_t TerBM_ECSendMessage(PincaOptions *o) {
    // A missing or null FROM becomes an empty text, so TerBM_SendMessage gets a usable string in
    // either case.
    const char *text =
        has(o, FROM) && o->Values.FROM.Ptr != nullptr ? static_cast<const char *>(o->Values.FROM.Ptr) : "";
    return flushOutcome(TerBM_SendMessage(text), 6253,
                        "Unexpected Return code %lx received from TerBM_SendMessage");
}

KOVA_EXPORT uint32_t TerBM_ECWaitTerm(PincaOptions *o) {
    TCA_Task *task = &TasTA_TheTCA->Task;
    // The conversation verb's result is returned as it stands, without the translation in
    // flushOutcome.
    if (TerBM_IsConversation(task, has(o, CONVID))) return ComDP_Wait(o);
    if (TerBM_PrinFacility(task) == nullptr) return TerBM_Condition(KOVA_RESP_NOTALLOC);
    TerBM_SetResource(task);
    TerBM_TIOA *t = nullptr;
    uint32_t rc = TerBM_GetTIOA(nullptr, &t);
    if (rc == QMV_OK) rc = TerBM_FlushTIOA(nullptr, t, 0, 0, 0);
    return flushOutcome(rc, 6254, "Unexpected ReturnCode %lx in TerBM_Wait");
}
