// The syncpoint messages between a requester and its mirror: the requester's "SYNC" or "ROLL" after its own
// outcome and the mirror's answer with its own, both plain data records in EBCDIC.
#include "com/fs/comfs_mirror.h"
#include "com/fs/comfs_syncpoint.h"
#include "com/fs/comfs_xform.h"

#include "com/fs/src/comfs_wire.h"
#include "com/su/comsu.h"
#include "com/su/comsu_bet.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr uint32_t COMPONENT = 27;
// One byte more than the longest message, so 10 + 1 = 11. The size reported to callers is this
// capacity, not the length of the message inside.
constexpr uint32_t BUFFER_SIZE = COMFS_BIGCC_MESSLEN + 1;

constexpr uint8_t SYNC[4] = {0xE2, 0xE8, 0xD5, 0xC3};
constexpr uint8_t ROLL[4] = {0xD9, 0xD6, 0xD3, 0xD3};
constexpr uint8_t ABND[4] = {0xC1, 0xC2, 0xD5, 0xC4};
constexpr uint8_t COMMITTED[10] = {0xC3, 0xD6, 0xD4, 0xD4, 0xC9, 0xE3, 0xE3, 0xC5, 0xC4, 0x40};
constexpr uint8_t ROLLEDBACK[10] = {0xD9, 0xD6, 0xD3, 0xD3, 0xC5, 0xC4, 0xC2, 0xC1, 0xC3, 0xD2};

enum class Answer { Committed, BackedOut, Unknown };

// The length is tested before any bytes are compared, so a short answer is never read past its
// end. Both the 4-byte and the 10-byte forms are accepted whichever one the partner uses; a length
// of 0 or 7, say, gives Unknown.
Answer classify(const uint8_t *answer, uint32_t length) {
    if (length == 4) {
        if (std::memcmp(answer, SYNC, 4) == 0) return Answer::Committed;
        if (std::memcmp(answer, ROLL, 4) == 0 || std::memcmp(answer, ABND, 4) == 0) return Answer::BackedOut;
    } else if (length == 10) {
        if (std::memcmp(answer, COMMITTED, 10) == 0) return Answer::Committed;
        if (std::memcmp(answer, ROLLEDBACK, 10) == 0) return Answer::BackedOut;
    }
    return Answer::Unknown;
}

void freeBuffer(uint8_t *buffer) {
    if (const uint32_t rc = StoTA_Deallocate(buffer))
        SUPER_ABEND_TASK("(rc == QMV_OK)", COMPONENT, 10,
                         "Task private deallocation failure, RC=%x, Address=%#x", unsigned(rc),
                         unsigned(reinterpret_cast<uintptr_t>(buffer)));
}

[[noreturn]] void communicationsError(uint32_t primary, uint32_t sub, uint32_t msn) {
    SUPER_ABEND_TASK("(rc == QMV_OK)", COMPONENT, msn, "Communications error %x/%x", unsigned(primary),
                     unsigned(sub));
    // Keeps the noreturn promise for the compiler; control must not come back from the abend
    // above.
    __builtin_unreachable();
}

} // namespace

KOVA_EXPORT uint32_t ComFS_BuildCCBuffer(const uint8_t *Message, uint32_t Length, uint8_t **BufferOut,
                                         uint32_t *SizeOut) {
    // The limit is the message length, not the buffer size: 10 passes, 11 ends the task before
    // anything is allocated.
    if (Length > COMFS_BIGCC_MESSLEN)
        SUPER_ABEND_TASK("(Length <= COMSU_BIGCC_MESSLEN)", COMPONENT, 11,
                         "Bad CC message passed to ComFS_BuildCCBuffer");
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, BUFFER_SIZE, 0, 0, &block, 0, COMPONENT) != QMV_OK) {
        *SizeOut = 0;
        SupER_Log(SUPER_CSMT, kova::msg::QMV027015E, 12, BUFFER_SIZE);
        // *BufferOut is left as it was, so a caller has nothing to free on this path.
        return comfs::abend("A27F");
    }
    *BufferOut = static_cast<uint8_t *>(block);
    *SizeOut = BUFFER_SIZE;
    std::memcpy(*BufferOut, Message, Length);
    return 0;
}

KOVA_EXPORT uint32_t ComFS_CCExchange(ComFS_MirrorElem_t **MirrorInOut, TCA_Task *, uint32_t Rollback) {
    uint8_t *buffer = nullptr;
    uint32_t size = 0, answered = 0;
    if (const uint32_t rc = ComFS_BuildCCBuffer(Rollback == 0 ? SYNC : ROLL, 4, &buffer, &size)) return rc;
    // Four bytes are sent out of a capacity of 11. Session and buffer go in by address, so what
    // follows must use the current pointers, not copies taken earlier.
    uint32_t result = ComFS_ConverseWithPartner(MirrorInOut, &buffer, &size, 4, &answered);
    if (result == 0) {
        const Answer a = classify(buffer, answered);
        // A mirror may not claim a commit after being told to roll back. A backed-out answer to a
        // rollback matches neither branch and leaves result 0.
        if (a == Answer::Unknown || (Rollback != 0 && a == Answer::Committed)) {
            result = COMFS_EBAD_ANSWER;
        } else if (Rollback == 0 && a == Answer::BackedOut) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV027009E, 13, (*MirrorInOut)->SysId);
            result = COMFS_EMIRROR_BACKOUT;
        }
    }
    // Reached after a failed exchange too, so the buffer is released whatever the outcome.
    freeBuffer(buffer);
    return result;
}

KOVA_EXPORT uint32_t ComFS_ReplyToCCSyncpoint(ComDL_Handle_t Conv, TCA_Task *Task, uint32_t Rollback) {
    uint32_t state = 0, sub = 0;
    if (const uint32_t rc = ComDL_ExtractState(Conv, &state, &sub)) communicationsError(rc, sub, 14);
    if (state == COMDL_STATE_FREE) {
        (void)ComDL_Deallocate(Conv, 7, &sub);
        return 0;
    }
    // An answer can go out only in send state. In any other state the conversation is ended
    // without one and the caller still gets 0, so 0 does not prove that the requester was told.
    if (state != COMDL_STATE_SEND) {
        (void)ComDL_Deallocate(Conv, 1, &sub);
        return 0;
    }
    ComSU_BET &bet = Task->TCA_ComSUBET;
    const uint8_t *answer = Rollback == 0 ? SYNC : ROLL;
    uint32_t length = 4;
    if ((bet.Flags & COMSU_BET_SYNC_TEN_BYTES) != 0) {
        // The flag serves one answer: it is cleared before the send, even if that fails. With it
        // set, Rollback 1 sends the 10-byte ROLLEDBACK; the next answer is 4 bytes again unless
        // the flag is set anew.
        bet.Flags &= ~COMSU_BET_SYNC_TEN_BYTES;
        answer = Rollback == 0 ? COMMITTED : ROLLEDBACK;
        length = 10;
    }
    if (const uint32_t primary = comfs::sendData(Conv, answer, length, &sub)) {
        if (ComSU_DebugMirror())
            SupER_ServiceLog("Syncpoint answer not sent (%x/%x) to SysId: %.4s", unsigned(primary),
                             unsigned(sub), bet.SysId);
        SupER_Log(SUPER_CSMT, kova::msg::QMV027002E, 15, primary, sub, bet.SysId);
        return primary;
    }
    // The answer has already been sent here, so a failure to end the conversation abends the task
    // instead of being returned as a send failure.
    if (const uint32_t rc = ComDL_Deallocate(Conv, 6, &sub)) communicationsError(rc, sub, 16);
    return 0;
}
