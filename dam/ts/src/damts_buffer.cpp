// The task's two TS buffers (record images and SET data: tag, room for a record key, the data 19 bytes in)
// grown on demand in 256-byte steps and never shrunk, the 11-byte record key of an auxiliary item and the
// record image built on it, and the copy of a shipped READQ TS SET reply into the SET buffer.
#include "dam/ts/src/damts_int.h"

#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

namespace damts {

uint32_t bufferSizeFor(uint32_t Need) {
    uint32_t rounded = (Need / 256 + 1) * 256 - 8;
    if (rounded <= Need) rounded += 256;
    return rounded;
}

uint32_t GrowSetBuffer(RegionAddr *Buffer, uint32_t Size, int32_t Kind, uint32_t *BufferSize,
                       uint32_t *MaxRecord) {
    const uint32_t need = Size + DAMTS_BUFFER_DATA;
    if (!*Buffer || *BufferSize < need) {
        const uint32_t size = bufferSizeFor(need);
        void *block = Buffer->get();
        uint32_t rc;
        if (block == nullptr)
            rc = StoTA_TaskPrivateAllocate(Kind == 0 ? "QMV23SET" : "QMV23RST", size, 1, 0, &block, 0,
                                           COMPONENT);
        else
            rc = StoTA_Reallocate(&block, size);
        if (rc != QMV_OK) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023091E, 2410);
            SupER_StoreAbend(SupER_StrToAb("A23S", 0));
            return QMV_ABEND;
        }
        *Buffer = block;
        *BufferSize = size;
    }
    if (MaxRecord != nullptr) *MaxRecord = *BufferSize - 8;
    return 0;
}

uint32_t RecordImage(const char *QueueName, uint16_t Item, const void *From, uint16_t Length,
                     uint8_t **Image) {
    DamTS_TSQMgtData *t = DamTS_TaskData();
    uint32_t room = 0;
    const uint32_t rc = GrowSetBuffer(&t->RecordBuffer, Length, 0, &t->RecordBufferSize, &room);
    if (rc != 0) return rc;
    uint8_t *at = static_cast<uint8_t *>(t->RecordBuffer.get()) + 8;
    CreateKey(at, room, QueueName, Item);
    if (uint32_t(Length) + DAMTS_KEYSIZE > room)
        SUPER_ABEND_TASK("uint32_t(Length) + DAMTS_KEYSIZE <= room", COMPONENT, 2412,
                         "DamTS_GrowSetBuffer() didnt grow it big enuf!");
    if (Length != 0) std::memcpy(at + DAMTS_KEYSIZE, From, Length);
    *Image = at;
    return 0;
}

void CreateKey(uint8_t *Buffer, uint32_t BufferLength, const char *QueueName, uint16_t Item) {
    const size_t n = std::strlen(QueueName);
    if (BufferLength < DAMTS_KEYSIZE || n > REGTS_KEY_MAX)
        SUPER_ABEND_TASK("!(BufferLength < DAMTS_KEYSIZE || n > REGTS_KEY_MAX)", COMPONENT, 2411,
                         "Temporary Storage Key buffer overrun!");
    std::memset(Buffer, ' ', DAMTS_KEYSIZE);
    std::memcpy(Buffer, QueueName, n);
    Buffer[9] = uint8_t(Item & 0xFF);
    Buffer[10] = uint8_t(Item >> 8);
}

} // namespace damts

KOVA_EXPORT uint32_t DamTS_SetSave(const void *Data, uint32_t Length, void **SetBufferP) {
    DamTS_TSQMgtData *t = DamTS_TaskData();
    if (damts::GrowSetBuffer(&t->SetBuffer, Length, 1, &t->SetBufferSize, nullptr) != 0) return QMV_ABEND;
    uint8_t *to = static_cast<uint8_t *>(t->SetBuffer.get()) + DAMTS_BUFFER_DATA;
    std::memcpy(to, Data, Length);
    *SetBufferP = to;
    return 0;
}
