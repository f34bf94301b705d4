// The reader of a statistics file's records, for the tools and tests that read the file back: every
// length is checked against the bytes there are.
#include "inf/st/infst.h"

#include <cstring>

KOVA_EXPORT int32_t InfST_ReadRecord(const void *Data, size_t Size, size_t *Offset, InfST_Record *Out) {
    const size_t at = *Offset;
    if (at >= Size) return 0;
    const size_t left = Size - at;
    if (left < INFST_RECORD_LENGTH(0)) return -1;
    const char *p = static_cast<const char *>(Data) + at;
    uint16_t count;
    std::memcpy(&count, p + offsetof(InfST_Record, ItemCount), sizeof count);
    if (count > INFST_MAX_ITEMS || left < INFST_RECORD_LENGTH(count)) return -1;
    *Out = InfST_Record{};
    std::memcpy(Out, p, INFST_RECORD_LENGTH(count));
    *Offset = at + INFST_RECORD_LENGTH(count);
    return 1;
}
