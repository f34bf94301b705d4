// The interface's event records: a 72-byte record for a failed SPI operation or a lost or refused session,
// written as one item of the pool's exception queue (else "CSZX") by a CLU0 task, so that the writer (often
// under the SPI lock) never waits for transient data.
#include "com/lu/src/comlu_spi.h"

#include "kon/ts/conts.h"
#include "kon/ts/conts_input.h"
#include "platform/toolkit/ombrix.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstddef>
#include <cstring>

namespace {

enum : uint32_t {
    COMPONENT_FEPI = 109,
    RECORD_KIND = 2,
    BLOCK_SIZE = 352,
    DATA_MAX = 72,
    // A full region pool delays the writer, who may hold the SPI lock, for about 10 s at most.
    ALLOCATE_TRIES = 100,
};

struct EventRecord {
    uint32_t Kind;
    uint32_t EventType;
    uint32_t EventValue;
    uint32_t CommsReasonCode;
    uint32_t CommsRetryCount;
    uint32_t Reserved_20;
    char PoolName[8];
    char TargetName[8];
    char NodeName[8];
    char Convid[8];
    int32_t Device;
    int32_t Format;
    uint8_t Reserved_64[8];
};
static_assert(sizeof(EventRecord) == 72 && offsetof(EventRecord, PoolName) == 24 &&
              offsetof(EventRecord, Device) == 56);

// What the CLU0 task finds in its COMMAREA.
struct WriteRequest {
    char Queue[8]; // 4 characters and a zero
    uint32_t Length;
    uint8_t Data[DATA_MAX];
};
static_assert(sizeof(WriteRequest) == 84);

struct RequestBlock {
    uint32_t RequestType;
    uint8_t Text[CONTS_INPUT_TEXT];
    uint32_t DataLength; // of the request that follows, which task control copies into the COMMAREA
    WriteRequest Request;
    uint8_t Reserved_348[4];
};
static_assert(sizeof(RequestBlock) == BLOCK_SIZE && offsetof(RequestBlock, Request) == CONTS_INPUT_HEADER);

void copyName(char *field, const char *name) {
    if (name != nullptr) std::memcpy(field, name, 8);
}

} // namespace

void ComLU_TDQRecord(TCA *, uint32_t eventType, uint32_t eventValue, uint32_t commsReasonCode,
                     uint32_t commsRetryCount, const char *pool, const char *target, const char *node,
                     const char *convid) {
    char queue[5] = "CSZX";
    EventRecord r{};
    if (pool != nullptr) {
        FEPIPool p;
        if (ComLU_GetByKey0(FEPI_TABLE_POOL, pool, 8, &p, sizeof p) == 0) {
            if (std::memcmp(p.PropertySet.ExceptionQ, "    ", 4) != 0)
                std::memcpy(queue, p.PropertySet.ExceptionQ, 4);
            r.Device = p.PropertySet.Device;
            r.Format = p.PropertySet.Format;
        }
    }
    r.Kind = RECORD_KIND;
    r.EventType = eventType;
    r.EventValue = eventValue;
    r.CommsReasonCode = commsReasonCode;
    r.CommsRetryCount = commsRetryCount;
    copyName(r.PoolName, pool);
    copyName(r.TargetName, target);
    copyName(r.NodeName, node);
    copyName(r.Convid, convid);
    ComLU_WriteTDQ(queue, &r, sizeof r);
}

uint32_t ComLU_WriteTDQ(const char *queue, const void *data, uint32_t length) {
    WriteRequest body{};
    std::memcpy(body.Queue, queue, 5);
    if (length > DATA_MAX) length = DATA_MAX;
    body.Length = length;
    std::memcpy(body.Data, data, length);

    void *storage = nullptr;
    for (uint32_t tries = 0;
         StoRE_RegionAllocate(BLOCK_SIZE, "QMV109TD", COMPONENT_FEPI, &storage) != QMV_OK;) {
        if (++tries == ALLOCATE_TRIES) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV109070W, 1, body.Queue);
            return CONTS_RC_NO_STORAGE;
        }
        const drav_Time pause = {0, 100000};
        drav_ThreadSleep(&pause);
    }
    auto *block = static_cast<RequestBlock *>(storage);
    std::memset(block, 0, sizeof *block);
    block->RequestType = CONTS_INPUT_DATA;
    block->DataLength = sizeof(WriteRequest);
    block->Request = body;
    const uint32_t rc =
        ConTS_ScheduleWork("CLU0", "", "", 0, 0, block, nullptr, 0, nullptr, nullptr, nullptr);
    if (rc != CONTS_RC_OK) StoRE_RegionDeallocate(block, 0);
    return rc;
}
