// Whole messages on a conversation, however many receives they take, with the syncpoint control words of
// function shipping and routing recognised; and the wait of a caller that expects only a change of state.
#include "com/su/comsu.h"

#include "com/dl/comdl.h"
#include "com/su/comsu_bet.h"
#include "inf/tr/inftr.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr uint32_t COMPONENT = 30;
constexpr uint32_t STEP = 4096;
enum : uint32_t {
    EVENT_SYNC = 0x19,
    EVENT_ROLL = 0x1A,
    EVENT_ABND = 0x1B,
    ENDS_RECEIVE = COMSU_RCV_DEALLOCATED | COMSU_RCV_ABEND | COMSU_RCV_SEND,
};

// The control words, in EBCDIC.
constexpr uint8_t SYNC[4] = {0xE2, 0xE8, 0xD5, 0xC3};
constexpr uint8_t ROLL[4] = {0xD9, 0xD6, 0xD3, 0xD3};
constexpr uint8_t ABND[4] = {0xC1, 0xC2, 0xD5, 0xC4};

void release(void *buffer, const char *condition, uint32_t msn) {
    const uint32_t rc = StoTA_Deallocate(buffer);
    if (rc == QMV_OK) return;
    SupER_FormatDiag("Failed to dealloc ptr <%#x>; reason code <%#x>.",
                     unsigned(uint32_t(reinterpret_cast<uintptr_t>(buffer))), unsigned(rc));
    SUPER_ABEND_TASK(condition, COMPONENT, msn, SUPER_DIAG_FORMATTED);
}

// Room for the next receive: the first 4096 bytes, then 4096 more each time it is full. QMV_OK, or
// COMSU_NO_MESSAGE_STORAGE (the buffer freed) when storage is short or the message would pass the limit.
uint32_t makeRoom(ComDL_Handle_t Handle, void **buffer, uint32_t *capacity, uint32_t used) {
    if (*capacity != 0 && used < *capacity) return QMV_OK;
    const uint32_t wanted = *capacity + STEP;
    uint32_t rc = QMV_OK;
    if (wanted > COMSU_MESSAGE_MAX) {
        // A partner that never ends its record is not given the task's storage: the conversation ends.
        uint32_t sub = 0;
        ComDL_Deallocate(Handle, 1, &sub);
        rc = STOTA_ENOSTORAGE;
    } else if (*buffer == nullptr) {
        rc = StoTA_TaskPrivateAllocate(nullptr, wanted, 0, 0, buffer, 0, COMPONENT);
    } else {
        rc = StoTA_Reallocate(buffer, wanted);
        if (rc == STOTA_EINVALIDADDR)
            SUPER_ABEND_TASK("(StoRC != STOTA_EINVALID_ADDRESS)", COMPONENT, 2603,
                             "The message buffer is not the task's");
    }
    if (rc == QMV_OK) {
        *capacity = wanted;
        return QMV_OK;
    }
    if (*buffer != nullptr) release(*buffer, "(StoRC == QMV_OK)", 2605);
    *buffer = nullptr;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV030022E, 2604);
    return COMSU_NO_MESSAGE_STORAGE;
}

// The status bit of a control message of used bytes at buffer, or 0.
uint32_t controlWord(const void *buffer, uint32_t used) {
    if (used != 4 && used != 10) return 0;
    if (std::memcmp(buffer, SYNC, 4) == 0) return COMSU_RCV_SYNCPOINT;
    if (std::memcmp(buffer, ROLL, 4) == 0) return COMSU_RCV_ROLLBACK;
    if (std::memcmp(buffer, ABND, 4) == 0) return COMSU_RCV_ABEND;
    return 0;
}

} // namespace

KOVA_EXPORT uint32_t ComSU_GetFMHMessage(ComDL_Handle_t Handle, void **Message, uint32_t *MessageLength,
                                         uint32_t *Status) {
    void *buffer = nullptr;
    uint32_t capacity = 0, used = 0;
    bool dataSeen = false;
    for (;;) {
        if (uint32_t rc = makeRoom(Handle, &buffer, &capacity, used); rc != QMV_OK) return rc;
        uint32_t length = capacity - used, data = 0;
        const uint32_t rc =
            ComSU_ReceiveData(Handle, &length, static_cast<uint8_t *>(buffer) + used, Status, &data);
        if (rc != QMV_OK) {
            *Message = nullptr;
            *MessageLength = 0;
            release(buffer, "(StoRC == QMV_OK)", 2601);
            return rc;
        }
        used += length;
        if (data != 0) dataSeen = true;
        if (*Status != 0) break;
    }
    if (const uint32_t word = controlWord(buffer, used); word != 0) {
        *Status |= word;
        const uint32_t event = word == COMSU_RCV_SYNCPOINT  ? EVENT_SYNC
                               : word == COMSU_RCV_ROLLBACK ? EVENT_ROLL
                                                            : EVENT_ABND;
        INFTR_EVENT(COMPONENT, event, 0, nullptr);
        if (used == 10) TasTA_MyTCA()->Task.TCA_ComSUBET.Flags |= COMSU_BET_SYNC_TEN_BYTES;
        *Message = nullptr;
        *MessageLength = 0;
        release(buffer, "(StoRC == QMV_OK)", 2602);
        buffer = nullptr;
        used = 0;
        dataSeen = false;
        if ((*Status & ENDS_RECEIVE) == 0) {
            // The turn or the end comes with the next flow: fetched here so that the caller sees it.
            uint32_t room = 0, fresh = 0, data = 0;
            if (uint32_t rc = ComSU_ReceiveData(Handle, &room, nullptr, &fresh, &data); rc != QMV_OK)
                return rc;
            if ((fresh & ENDS_RECEIVE) == 0) return QMV_OK;
            *Status |= fresh;
        }
    }
    if (dataSeen) *Status |= COMSU_RCV_DATA;
    if (used == 0 && buffer != nullptr) {
        release(buffer, "(StoRC == QMV_OK)", 2606);
        buffer = nullptr;
    }
    *Message = buffer;
    *MessageLength = used;
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComSU_GetChangeState(ComDL_Handle_t Handle, uint32_t *Flags) {
    uint32_t state = 0, sub = 0;
    const uint32_t primary = ComDL_ExtractState(Handle, &state, &sub);
    if (primary != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV030046E, 2500, "ComDL_ExtractState", unsigned(primary),
                  unsigned(sub));
        return COMSU_RECEIVE_FAILED;
    }
    if (state != COMDL_STATE_RECEIVE) return COMSU_NOT_RECEIVING;
    void *message = nullptr;
    uint32_t length = 0, status = 0;
    if (ComSU_GetFMHMessage(Handle, &message, &length, &status) != QMV_OK) return COMSU_RECEIVE_FAILED;
    if (length != 0) {
        release(message, "FALSE", 2501);
        return COMSU_DATA_NOT_EXPECTED;
    }
    *Flags = (*Flags & status) | (status & COMSU_RCV_ABEND);
    return QMV_OK;
}
