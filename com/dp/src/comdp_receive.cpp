// RECEIVE and CONVERSE on a conversation: the partner's data into the program's area (through a work area
// that a longer record is cut from, unless NOTRUNCATE), a look-ahead for an indication right behind it, and
// the EIB conversation indicators of what arrived.
#include "com/dp/src/comdp_int.h"

#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

using namespace comdp;

namespace {

constexpr uint32_t WORK_AREA = 32768;

// The indicators of the control indications 7 to 13: confirmation or syncpoint asked, receiving goes on,
// the conversation ends.
struct ControlRow {
    bool Conf, Sync, Recv, Free;
};
constexpr ControlRow kControl[] = {
    {true, false, true, false},  // 7 confirm, receiving continues
    {true, false, false, false}, // 8 confirm, then send
    {true, false, false, true},  // 9 confirm with deallocation
    {false, true, true, false},  // 10 syncpoint, receiving continues
    {false, true, false, false}, // 11 syncpoint, then send
    {false, true, false, true},  // 12 syncpoint, then deallocation
    {false, false, false, true}, // 13 the partner deallocated
};

struct Work {
    void *area = nullptr;
    ~Work() {
        if (area == nullptr) return;
        if (const uint32_t rc = StoTA_Deallocate(area))
            SUPER_ABEND_TASK("(StoRet == QMV_OK)", COMPONENT, 60,
                             "Unexpected return from StoTA_Deallocate %#x", unsigned(rc));
    }
};

// Where the provider receives: the program's area (NOTRUNCATE, or a maximum of the work area's size), else
// a work area. false when none can be had (A29B stored).
bool room(const PincaOptions *o, int32_t maximum, void *into, Work *w, void **at, uint32_t *size) {
    *at = into;
    *size = uint32_t(maximum);
    if (has(o, OPT_NOTRUNCATE) || uint32_t(maximum) >= WORK_AREA) return true;
    if (StoTA_TaskPrivateAllocate(nullptr, WORK_AREA, 0, 0, &w->area, 0, COMPONENT) != QMV_OK ||
        w->area == nullptr) {
        w->area = nullptr;
        SupER_Log(SUPER_CSMT, kova::msg::QMV029002E, 61, "A29B");
        abend("A29B");
        return false;
    }
    *at = w->area;
    *size = WORK_AREA;
    return true;
}

bool delivered(uint32_t result) {
    return result == QMV_OK || (result == QMV_CONDITION && eib().EIBRESP == KOVA_RESP_SIGNAL);
}

// The copy of the work area into the program's area, cut to its maximum with LENGERR.
uint32_t copyOut(const Work &w, void *into, int32_t maximum, uint32_t length, uint32_t result) {
    if (w.area == nullptr) return result;
    if (length > uint32_t(maximum)) {
        std::memcpy(into, w.area, size_t(maximum));
        return condition(KOVA_RESP_LENGERR);
    }
    std::memcpy(into, w.area, length);
    return result;
}

void signal(uint32_t *result) {
    raise(eib().EIBSIG);
    ComDP_MyArea().SignalRaised = 1;
    if (*result == QMV_OK) *result = condition(KOVA_RESP_SIGNAL);
}

// What a receive or converse verb reported, as the program sees it.
uint32_t handleResponse(ComDP_ConvElem_t *e, const char *name, uint32_t code, uint32_t sub, uint32_t wd,
                        uint32_t wc) {
    EIB &b = eib();
    bool lookAheadRts = false;
    if (code == QMV_OK && wc == 5) {
        uint32_t before = 0;
        if (!providerState(e->Handle, &before)) before = COMDL_STATE_RESET;
        Received ahead;
        uint32_t aheadSub = 0;
        const uint32_t aheadCode = receive(e->Handle, 0, 4, nullptr, &ahead, &aheadSub);
        lookAheadRts = ahead.RequestToSend != 0;
        if (aheadCode != QMV_OK && aheadCode != COMDL_DEALLOCATED) {
            const uint32_t result = ComDP_ErrorHandling(aheadCode, aheadSub, name, e, 0);
            e->SavedState = before;
            if (result != QMV_OK) return result;
        } else {
            code = aheadCode;
            if (!(aheadCode == QMV_OK && aheadSub == COMDL_UNSUCCESSFUL)) wc = ahead.Status;
        }
    }
    uint32_t result = QMV_OK;
    if (code != QMV_OK) result = ComDP_ErrorHandling(code, sub, name, e, 1);
    if (result == QMV_OK && b.EIBERR == 0) {
        raise(b.EIBEOC);
        switch (wd) {
        case 1:
            raise(b.EIBCOMPL);
            raise(b.EIBNODAT);
            break;
        case 2:
            raise(b.EIBCOMPL);
            break;
        case 5:
        case 6:
        case 7:
            SupER_Log(SUPER_CSMT, kova::msg::QMV029012E, 62, tranId(), sysIdOf(e), e->ConvIdText);
            return abend("A29D");
        default:
            break;
        }
        if (wc == 5 && b.EIBFREE == 0) raise(b.EIBRECV);
        if (wc >= 7 && wc <= 13) {
            const ControlRow &r = kControl[wc - 7];
            if (r.Conf) raise(b.EIBCONF);
            if (r.Sync) raise(b.EIBSYNC);
            if (r.Recv) raise(b.EIBRECV);
            if (r.Free) raise(b.EIBFREE);
        }
    }
    if (lookAheadRts) signal(&result);
    return result;
}

// RECEIVE, or CONVERSE when from is given: the same steps around the provider's receive or converse verb.
uint32_t exchange(PincaOptions *options, const char *name, const void *from, int32_t length, void *into,
                  int32_t maximum, int32_t *received) {
    const bool converse = from != nullptr;
    *received = 0;
    ComDP_ConvElem_t *e = nullptr;
    if (const uint32_t rc = lookup(options, name, &e)) return rc;
    // A pending INVITE is carried out by RECEIVE's provider receive; CONVERSE refuses it.
    if (e->Started == 0 || e->PendingFree != 0 || e->Freed != 0 || (converse && e->PendingReceive != 0)) {
        ComDP_LogStateError(e, name);
        return abend("ATCV");
    }
    if (const uint32_t rc = ComDP_CheckPendingError(name, e, options))
        return rc == COMDP_INDICATION_DELIVERED ? QMV_OK : rc;
    Work w;
    void *at = nullptr;
    uint32_t size = 0;
    if (!room(options, maximum, into, &w, &at, &size)) return QMV_ABEND;
    Received r;
    uint32_t sub = 0;
    const uint32_t code = converse ? comdp::converse(e->Handle, uint32_t(length), from, size, at, &r, &sub)
                                   : receive(e->Handle, size, 0, at, &r, &sub);
    uint32_t result = handleResponse(e, name, code, sub, r.What, r.Status);
    if (delivered(result)) {
        *received = int32_t(r.Length);
        if (!converse) e->PendingReceive = 0;
        result = copyOut(w, into, maximum, r.Length, result);
    }
    if (r.RequestToSend != 0) signal(&result);
    if (result != QMV_ABEND) fillState(options, e);
    return result;
}

} // namespace

KOVA_EXPORT uint32_t ComDP_Receive(PincaOptions *options, int32_t maximum, void *into, int32_t *received) {
    return exchange(options, "RECEIVE", nullptr, 0, into, maximum, received);
}

KOVA_EXPORT uint32_t ComDP_Converse(PincaOptions *options, const void *from, int32_t length, void *into,
                                    int32_t maximum, int32_t *received) {
    // A CONVERSE without FROM sends no data: its converse verb still turns the conversation.
    static const char nothing = 0;
    return exchange(options, "CONVERSE", from != nullptr ? from : &nothing, from != nullptr ? length : 0,
                    into, maximum, received);
}
