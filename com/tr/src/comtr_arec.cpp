// The routed task's receive of the terminal's answer: one terminal-data message from the terminal-owning
// region read into the caller's buffer, and the turn back at this region.
#include "com/tr/comtr.h"

#include "com/su/comsu.h"
#include "com/su/comsu_bet.h"
#include "com/tr/src/comtr_msg.h"
#include "inf/tr/inftr.h"
#include "reg/te/regte.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace comtr;

constexpr uint16_t EVENT_RECEIVE = 20;
constexpr uint16_t EVENT_RECEIVED = 21;

uint32_t abend(const char *code) {
    SupER_StoreAbend(SupER_StrToAb(code, 0));
    return QMV_ABEND;
}

} // namespace

// Returns 0 with the turn at this region, or QMV_ABEND. A null Length means the caller wants no
// input: the answer is still received and checked but not copied, which is how a plain send waits
// for its answer. Otherwise *Length is the room in Buffer on entry and the number of bytes stored
// there on a return of 0.
KOVA_EXPORT uint32_t ComTR_APPCReceive(void *Buffer, uint16_t *Length) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    RegTE_IEntry *term = terminalOf(task.PrinFacility);
    if (term == nullptr) {
        SUPER_FAIL("(task has a principal facility)", COMPONENT, 80, "A57A", SUPER_HALT_TASK,
                   "No Principal Facility");
        return QMV_ABEND;
    }
    const char *sysId = task.TCA_ComSUBET.SysId;
    const char *tranId = task.TranId;
    const uint32_t handle = task.TCA_ComSUBET.Routing.RoutingConv;
    char name[5] = {};
    std::memcpy(name, sysId, strnlen(sysId, 4));
    INFTR_EVENT(COMPONENT, EVENT_RECEIVE, sizeof name, name);

    void *message = nullptr;
    uint32_t length = 0, flags = 0;
    const uint32_t received = ComSU_GetFMHMessage(handle, &message, &length, &flags);
    if (received == 0) {
        // A syncpoint abort is dealt with before the message is looked at, and no abend code is
        // stored here for it.
        if (syncpointAborted(flags)) {
            release(message);
            return QMV_ABEND;
        }
    } else if (received == COMSU_NO_MESSAGE_STORAGE) {
        // This record is an extra one: control goes on to the common failure branch below, which
        // logs again and picks A28B when the partner's abend flag is set, else A28A.
        SupER_Log(SUPER_CSMT, kova::msg::QMV028014E, 5, 2);
    } else if (received != COMSU_RECEIVE_FAILED) {
        SUPER_FAIL("(ComSU_GetFMHMessage result known)", COMPONENT, 81, "A57A", SUPER_HALT_TASK,
                   "Unkown Return %#x from ComSU_GetMessage", received);
        return QMV_ABEND;
    }
    if (received != 0 || (flags & COMSU_RCV_ABEND) != 0) {
        if (length != 0) release(message);
        if ((flags & COMSU_RCV_ABEND) != 0) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV028010E, 3, sysId, tranId);
            return abend("A28B");
        }
        SupER_Log(SUPER_CSMT, kova::msg::QMV028008E, 3, tranId, sysId);
        return abend("A28A");
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(message);
    // An empty answer is not handed to the classifier; it gets COMTR_KIND_NONE and so ends in A28D
    // like a message of another kind.
    const uint32_t kind =
        bytes != nullptr && length != 0 ? ComTR_Xform24Classify(bytes, length) : COMTR_KIND_NONE;
    if (kind != COMTR_KIND_TERMIO) {
        release(message);
        SupER_Log(SUPER_CSMT, kova::msg::QMV028023E, 2, sysId);
        return abend("A28D");
    }

    uint8_t *data = nullptr;
    uint16_t dataLength = 0;
    const uint32_t read = ComTR_Xform24TermIOData(bytes, int32_t(length), COMTR_XFORM_2, sysId, term, &data,
                                                  &dataLength, nullptr, nullptr, nullptr, nullptr, nullptr);
    struct {
        uint32_t DataLength;
        char SysId[8];
        uint32_t Capacity;
    } event{dataLength, {}, Length != nullptr ? *Length : 0u};
    std::memcpy(event.SysId, name, sizeof name);
    INFTR_EVENT(COMPONENT, EVENT_RECEIVED, sizeof event, &event);
    // The data has a block of its own, so the message can go before the result is tested and the
    // returns below need not free it.
    release(message);
    if (read == QMV_ABEND) return QMV_ABEND;
    if (read != 0) return abend("A28D");

    if (Length != nullptr) {
        // Input that does not fit is refused, not cut: 1920 bytes for a room of 1000 end in A28D,
        // with Buffer and *Length left as they were.
        if (dataLength > *Length) {
            release(data);
            SupER_Log(SUPER_CSMT, kova::msg::QMV028015E, 6, 2);
            return abend("A28D");
        }
        if (dataLength != 0) std::memcpy(Buffer, data, dataLength);
        *Length = dataLength;
    }
    release(data);

    // The answer may have come without the turn, so it is fetched here: flags goes in as the state
    // wanted and comes back as what arrived. A return code of 0 is not enough; the send flag must
    // be set too, or the task's next send would not have the turn.
    if ((flags & COMSU_RCV_SEND) == 0) {
        flags = COMSU_RCV_SEND;
        const uint32_t rc = ComSU_GetChangeState(handle, &flags);
        if (rc != 0 || (flags & COMSU_RCV_SEND) == 0) {
            if ((flags & COMSU_RCV_ABEND) != 0) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV028010E, 4, sysId, tranId);
                return abend("A28B");
            }
            if (rc == COMSU_RECEIVE_FAILED)
                SupER_Log(SUPER_CSMT, kova::msg::QMV028008E, 4, tranId, sysId);
            else
                SupER_Log(SUPER_CSMT, kova::msg::QMV028023E, 3, sysId);
            return abend("A28A");
        }
    }
    return 0;
}
