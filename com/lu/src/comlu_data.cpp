// Data streams on a conversation: SEND, RECEIVE and CONVERSE DATASTREAM through the connection's session
// buffer, with user exit 31 around each, and the converse on a temporary conversation of a pool.
#include "com/lu/src/comlu_spi.h"

#include "platform/lurt/lurt.h"
#include "sup/er/super.h"
#include "tas/pr/kova_ue.h"
#include "tas/pr/taspr.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cstring>

namespace {

enum : uint32_t {
    EXIT31_SLOT = 3,
    RC_BAD_LENGTH = 40,
    RC_SEND_EXIT = 58,
    RC_RECEIVE_EXIT = 71,
    END_STATUS_MORE = 493, // more of the chain follows
    FMH_STATUS_FMH = 502,
};

constexpr char ANY_TARGET[8] = {};

const char *exitResultName(uint32_t result) {
    switch (result) {
    case 1:
        return "UE_Bypass";
    case 2:
        return "UE_Abend";
    case 4:
        return "UE_Term_Abend";
    case 5:
        return "UE_Terminate";
    case 6:
        return "UE_ProgramNotKnown";
    default:
        return "UE_UNKNOWN";
    }
}

void put16(uint8_t *block, size_t at, uint32_t v) {
    const uint16_t w = uint16_t(v);
    std::memcpy(block + at, &w, 2);
}
void put32(uint8_t *block, size_t at, uint32_t v) {
    std::memcpy(block + at, &v, 4);
}
uint32_t get32(const uint8_t *block, size_t at) {
    uint32_t v;
    std::memcpy(&v, block + at, 4);
    return v;
}

// Calls exit 31 with the block and acts on its result; 7 and 8 have been logged and have disabled the
// exit already. The result is the exit's.
uint32_t callExit31(uint8_t *block, const char *abendCode) {
    const uint32_t result = TasPR_GLUECall(EXIT31_SLOT, block);
    if (result == KOVAUE_CONTINUE || result == KOVAUE_DISABLE_STANDARD || result == KOVAUE_DISABLE_SPECIFIC)
        return result;
    if (result == KOVAUE_NO_EXIT_AREA) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV109048E, 0);
        return result;
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV109049E, 0, exitResultName(result));
    SupER_StoreAbend(SupER_StrToAb(abendCode, 0));
    return result;
}

} // namespace

uint32_t ComLU_SendData(TCA *tca, const char *convid, const void *data, int32_t length, int32_t invite,
                        int32_t fmh, uint32_t *seqNumIn, uint32_t *seqNumOut) {
    FEPIConnection c;
    if (ComLU_FEPISpiGetConnForConvid(tca, convid, &c) != 0) return FEPI_RC_NO_CONVERSATION;
    uint8_t *buffer = static_cast<uint8_t *>(c.SessionBuffer.get());
    std::memcpy(buffer, data, size_t(length));
    uint32_t rc = 0;
    if (TasPR_GLUEStatus(EXIT31_SLOT) == 1) {
        uint8_t block[72];
        ComLU_Exit31Setup(tca, block, &c);
        block[2] = 'S';
        put32(block, 4, uint32_t(reinterpret_cast<uintptr_t>(buffer)));
        put32(block, 8, uint32_t(length));
        block[48] = fmh != 0 ? 'F' : 0;
        block[49] = invite != 0 ? 'I' : 0;
        const int32_t maxFLength = int32_t(get32(block, 44));
        const uint32_t result = callExit31(block, "A82O");
        length = int32_t(get32(block, 8));
        if (length < 1 || length > maxFLength) rc = RC_BAD_LENGTH;
        if (rc == 0 && result != 0) rc = RC_SEND_EXIT;
    }
    if (rc == 0)
        rc = ComLU_LU0Send(tca, ComLU_ConvidNumber(convid), buffer, uint32_t(length), invite, fmh, seqNumIn,
                           seqNumOut);
    return rc;
}

uint32_t ComLU_ReceiveData(TCA *tca, const char *convid, int32_t mode, uint32_t *endStatus,
                           uint32_t *fmhStatus, void *into, int32_t maxFLength, uint32_t *toFLength,
                           uint32_t *remFLength, uint32_t *respStatus, uint32_t *seqNumIn,
                           uint32_t *seqNumOut, int32_t timeout) {
    FEPIConnection c;
    if (ComLU_FEPISpiGetConnForConvid(tca, convid, &c) != 0) return FEPI_RC_NO_CONVERSATION;
    FEPIPool pool;
    const int32_t room = ComLU_FEPISpiGetPool(tca, c.PoolName, &pool) == 0 ? pool.PropertySet.MaxFLength : 0;
    uint8_t *buffer = static_cast<uint8_t *>(c.SessionBuffer.get());
    uint32_t end = 0, fmhs = 0, length = 0;
    // The runtime receives into the whole session buffer; MAXFLENGTH bounds what reaches INTO.
    uint32_t rc = ComLU_LU0Receive(tca, ComLU_ConvidNumber(convid), mode, &end, &fmhs, buffer,
                                   uint32_t(std::max(room, 0)), &length, remFLength, respStatus, seqNumIn,
                                   seqNumOut, timeout);
    if (rc == 0) length = std::min(length, uint32_t(std::max(room, 0)));
    uint32_t result = 0;
    const bool exit31 = TasPR_GLUEStatus(EXIT31_SLOT) == 1;
    if (exit31) {
        uint8_t block[72];
        ComLU_Exit31Setup(tca, block, &c);
        block[2] = 'R';
        put32(block, 4, uint32_t(reinterpret_cast<uintptr_t>(buffer)));
        if (rc == 0) {
            put32(block, 8, length);
            block[48] = fmhs == FMH_STATUS_FMH ? 'F' : 0;
            put16(block, 52, end);
        }
        put16(block, 50, uint32_t(mode));
        put32(block, 56, uint32_t(maxFLength));
        put16(block, 60, rc);
        result = callExit31(block, "A82N");
        if (rc == 0) length = get32(block, 8);
    }
    if (rc == 0) {
        if (toFLength != nullptr) *toFLength = length;
        if (fmhStatus != nullptr) *fmhStatus = fmhs;
        if (endStatus != nullptr) *endStatus = end;
        // What an exit reports beyond the buffer is not there to copy.
        const int64_t copy = std::min<int64_t>({int64_t(maxFLength), int64_t(length), int64_t(room)});
        if (into != nullptr && copy > 0) std::memcpy(into, buffer, size_t(copy));
        if (exit31 && result != 0) rc = RC_RECEIVE_EXIT;
    }
    return rc;
}

uint32_t ComLU_ConverseData(TCA *tca, const char *convid, const void *from, int32_t fromLength, int32_t fmh,
                            const ComLU_ReceiveArgs &r) {
    const uint32_t rc = ComLU_SendData(tca, convid, from, fromLength, 1, fmh, r.SeqNumIn, r.SeqNumOut);
    if (rc != 0) return rc;
    return ComLU_ReceiveData(tca, convid, r.Mode, r.EndStatus, r.FmhStatus, r.Into, r.MaxFLength, r.ToFLength,
                             r.RemFLength, r.RespStatus, r.SeqNumIn, r.SeqNumOut, r.Timeout);
}

uint32_t ComLU_ConverseDataTemp(TCA *tca, const char *pool, const char *target, const void *from,
                                int32_t fromLength, int32_t fmh, const ComLU_ReceiveArgs &r) {
    char convid[8];
    uint32_t rc = ComLU_AllocatePool(tca, pool, convid, target != nullptr ? target : ANY_TARGET, r.Timeout,
                                     r.SeqNumIn, r.SeqNumOut, nullptr);
    if (rc != 0) return rc;
    rc = ComLU_SendData(tca, convid, from, fromLength, 1, fmh, r.SeqNumIn, r.SeqNumOut);
    if (rc == 0) {
        auto *into = static_cast<uint8_t *>(r.Into);
        int32_t left = r.MaxFLength;
        uint32_t total = 0, end = 0, length = 0;
        bool received = false;
        for (;;) {
            rc = ComLU_ReceiveData(tca, convid, r.Mode, &end, r.FmhStatus, into, left, &length, r.RemFLength,
                                   r.RespStatus, r.SeqNumIn, r.SeqNumOut, r.Timeout);
            if (rc != 0) break;
            received = true;
            total += length;
            // INTO moves on by what was copied; a full INTO ends the exchange.
            const int32_t copied = std::min<int64_t>(std::max(left, 0), length);
            if (into != nullptr) into += copied;
            left -= copied;
            if (end != END_STATUS_MORE || (r.MaxFLength > 0 && left <= 0)) break;
        }
        if (received) {
            if (r.EndStatus != nullptr) *r.EndStatus = end;
            if (r.ToFLength != nullptr) *r.ToFLength = total;
        }
    }
    const uint32_t held = ComLU_HoldConv(tca, convid);
    return rc != 0 ? rc : held;
}
