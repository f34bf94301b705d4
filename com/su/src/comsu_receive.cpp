// One receive on a conversation of any provider, turned into a length, a word of status bits and a data
// flag; every failure is told once on CSMT.
#include "com/su/comsu.h"

#include "com/dl/comdl.h"
#include "com/su/comsu_bet.h"
#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstdio>

namespace {

// Runs ComSU_Receive once and sorts its outcome in three steps: the primary code, the control
// indicator, then the data indicator. A back-out, a conversation failure and a deallocation are
// normal results here, given as status bits with length 0 and QMV_OK. Other bad codes and unknown
// indicators are logged and give COMSU_RECEIVE_FAILED; Status may already hold bits by then, so
// the return code has to be looked at first.
constexpr uint32_t COMPONENT = 30;
enum : uint32_t {
    EVENT_RECEIVED = 0x1C,
    BET_KIND_MIRROR = 2,
};

// Status bits of control indicators 5 to 13.
constexpr uint32_t kControl[] = {
    0,                                           // 5 none
    COMSU_RCV_SEND,                              // 6
    COMSU_RCV_CONFIRM,                           // 7
    COMSU_RCV_CONFIRM | COMSU_RCV_SEND,          // 8
    COMSU_RCV_CONFIRM | COMSU_RCV_DEALLOCATED,   // 9
    COMSU_RCV_SYNCPOINT,                         // 10
    COMSU_RCV_SYNCPOINT | COMSU_RCV_SEND,        // 11
    COMSU_RCV_SYNCPOINT | COMSU_RCV_DEALLOCATED, // 12
    COMSU_RCV_DEALLOCATED,                       // 13
};

// The partner the failure message names: the back end's own partner when Handle is the conversation that
// started a mirror, the principal's attributes for the principal, else what the handle holds.
void describe(ComDL_Handle_t Handle, char *text, size_t size) {
    const TCA *tca = TasTA_MyTCA();
    if (tca != nullptr) {
        const ComSU_BET &bet = tca->Task.TCA_ComSUBET;
        uint32_t token = 0;
        // The token is worked out only for a mirror back end with an EIB; otherwise it stays 0,
        // and the test for 0 below keeps it from matching a handle of 0.
        if (bet.BackEnd != 0 && bet.Kind == BET_KIND_MIRROR && tca->Task.EIBPtr.get() != nullptr)
            ComSU_EIBToAPPC(tca->Task.EIBPtr->EIBTRMID, &token);
        if (token != 0 && token == Handle) {
            std::snprintf(text, size, "%.4s", bet.SysId);
            return;
        }
    }
    ComDL_THA *area = ComDL_MyArea();
    const ComDL_HCB_t *b = ComDL_HCB(Handle);
    // The principal is recognised by the address of its control block in the area, not by the
    // handle's value.
    if (area != nullptr && b == &area->BackEndPrincipal) {
        const ComDL_Attributes_t *a = ComDL_GetAttributes(Handle);
        std::snprintf(text, size, "%.36s %.64s", a->PartnerName, a->TransId);
        return;
    }
    std::snprintf(text, size, "%.4s %.64s", b != nullptr ? b->RemoteSysId : "",
                  b != nullptr ? b->TransId : "");
}

} // namespace

// Length is the room in Buffer on entry and the bytes received on return; it keeps its entry value
// when a failing primary code ends the call.
KOVA_EXPORT uint32_t ComSU_ReceiveData(ComDL_Handle_t Handle, uint32_t *Length, void *Buffer,
                                       uint32_t *Status, uint32_t *DataReceived) {
    *Status = 0;
    *DataReceived = 0;
    ComSU_Received got;
    uint32_t sub = 0;
    const uint32_t primary = ComSU_Receive(Handle, *Length, 0, Buffer, &got, &sub);
    const uint32_t received = got.Length, data = got.What, control = got.Status;
    switch (primary) {
    case QMV_OK: {
        *Length = received;
        INFTR_EVENT(COMPONENT, EVENT_RECEIVED, sizeof received, &received);
        break;
    }
    case COMDL_BACKED_OUT:
        *Status |= COMSU_RCV_ROLLBACK;
        *Length = 0;
        return QMV_OK;
    case COMDL_CONV_FAILURE:
        *Status |= COMSU_RCV_ABEND;
        *Length = 0;
        return QMV_OK;
    case COMDL_DEALLOCATED:
        *Status |= COMSU_RCV_DEALLOCATED;
        *Length = 0;
        return QMV_OK;
    case COMDL_PROGRAM_ERROR:
    case COMDL_ALLOCATE_FAILURE:
    case COMDL_STATE_ERROR:
    case COMDL_LOCAL_FAILURE: {
        // The longest text is 36 + 1 + 64 characters and the terminator, 102 bytes, so 112 hold it
        // uncut.
        char partner[112];
        describe(Handle, partner, sizeof partner);
        SupER_Log(SUPER_CSMT, kova::msg::QMV030023E, 2607, unsigned(primary), unsigned(sub), partner);
        return COMSU_RECEIVE_FAILED;
    }
    default:
        SupER_Log(SUPER_CSMT, kova::msg::QMV030048E, 2608, unsigned(primary), unsigned(sub));
        return COMSU_RECEIVE_FAILED;
    }
    // Guards the index into kControl: indicator 8 takes entry 3, confirm with send, while 4 or 14
    // would fall outside the nine entries.
    if (control < 5 || control > 13) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV030049E, 2609, unsigned(control));
        return COMSU_RECEIVE_FAILED;
    }
    *Status |= kControl[control - 5];
    switch (data) {
    // Indicator 1 leaves DataReceived at 0, so a caller must go by that flag and not by Length.
    case 1:
        break;
    case 2:
    case 5:
        *Status |= COMSU_RCV_COMPLETE;
        *DataReceived = 1;
        break;
    case 3:
    case 4:
    case 6:
    case 7:
        *DataReceived = 1;
        break;
    default:
        SupER_Log(SUPER_CSMT, kova::msg::QMV030044E, 2610, unsigned(data));
        return COMSU_RECEIVE_FAILED;
    }
    return QMV_OK;
}
