// The buffers of a prepared unit of work's PREPARED record: a header made here, the toolkit's log data and
// one entry per YES voter, handed to the log as one list of buffers.
#include "platform/toolkit/ombrix_tran.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "tas/lu/src/taslu_int.h"

#include <cstring>

namespace taslu {

namespace {

// Code after the failure check uses the block unconditionally, so this relies on SupER_AssertFail
// not returning.
void *allocateOrAbend(uint32_t size, const char *text) {
    void *block = nullptr;
    if (StoRE_RegionAllocate(size, nullptr, KOVA_COMP_LU, &block) != QMV_OK)
        SupER_AssertFail("StoRE_RegionAllocate(size, nullptr, KOVA_COMP_LU, &block) == QMV_OK",
                         "TasLU_InitialiseLogDataBuffers", __LINE__, __FILE__, KOVA_COMP_LU, 0x25, "A163",
                         kAbendFlag, SUPER_HALT_TASK, 99, SUPER_CSMT, KOVA_SERVICE_LEVEL, "%s", text);
    // The zero fill is part of the record's layout: bytes 14 and 19 of the header are never
    // written below and stay zero, and list slots not yet used stay null, which freeLogDataBuffers
    // tests for.
    std::memset(block, 0, size);
    return block;
}

} // namespace

void initialiseLogDataBuffers(const TasLU_Transaction *t, struct tran_logRecord *record, LogDataBuffers *b) {
    const uint32_t n = t->RegistrationCount;
    // The header is 20 fixed bytes and one 4-byte entry length per registrant: 3 registrants make
    // 32 bytes, and 6 slots in the two lists.
    b->LogDataBuffer =
        static_cast<uint8_t *>(allocateOrAbend(20 + 4 * n, "Failed to allocate memory for TasLU log data"));
    b->BufferList = static_cast<const void **>(allocateOrAbend(
        uint32_t((n + 3) * sizeof(void *)), "Failed to allocate memory for record buffer list."));
    b->BufferSize = static_cast<uint32_t *>(
        allocateOrAbend((n + 3) * 4, "Failed to allocate memory for record buffer sizes."));
    // Slots 0 to 2 are fixed, with slot 0 left null here, so voters' entries start at index 3.
    b->BuffListLen = 3;
    b->BufferList[1] = b->LogDataBuffer;
    b->BufferSize[1] = 20 + 4 * n;
    b->TranLogRecordLen = tran_LogRecordLength(record);
    if (b->TranLogRecordLen != 0) {
        // Rounds up to a multiple of 4: a length of 10 becomes 12, while 12 stays 12.
        const uint32_t padded = (b->TranLogRecordLen + 3) & ~3u;
        const void *data = tran_LogRecordData(record);
        // The padding must not be read past the toolkit's data: a length that needs it gets a padded copy.
        if (padded != b->TranLogRecordLen) {
            b->PaddedData = allocateOrAbend(padded, "Failed to allocate memory for TasLU log data");
            std::memcpy(b->PaddedData, data, b->TranLogRecordLen);
            data = b->PaddedData;
        }
        b->BufferList[2] = data;
        b->BufferSize[2] = padded;
    }
    const TCA_Task &tk = tca()->Task;
    // The unpadded length is stored, and readers round it up again to find the first entry.
    std::memcpy(b->LogDataBuffer, &b->TranLogRecordLen, 4);
    const uint16_t count = uint16_t(n);
    std::memcpy(b->LogDataBuffer + 4, &count, 2);
    std::memcpy(b->LogDataBuffer + 6, tk.UserId, 8);
    std::memcpy(b->LogDataBuffer + 15, tk.TranId, 4);
}

void freeLogDataBuffers(LogDataBuffers *b, struct tran_logRecord *record) {
    if (b->LogDataBuffer != nullptr) StoRE_RegionDeallocate(b->LogDataBuffer, 1);
    tran_LogRecordDestroy(record);
    // Starts at 3 because slots 1 and 2 only borrow their memory: the header, the toolkit's data
    // and the padded copy are released separately.
    for (uint16_t i = 3; i < b->BuffListLen; ++i)
        if (b->BufferList[i] != nullptr) StoTA_Deallocate(const_cast<void *>(b->BufferList[i]));
    if (b->PaddedData != nullptr) StoRE_RegionDeallocate(b->PaddedData, 1);
    if (b->BufferList != nullptr) StoRE_RegionDeallocate(b->BufferList, 1);
    if (b->BufferSize != nullptr) StoRE_RegionDeallocate(b->BufferSize, 1);
    *b = LogDataBuffers();
}

} // namespace taslu
