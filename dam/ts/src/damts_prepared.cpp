// The reader of temporary storage's entry in a prepared record.
#include "dam/ts/src/damts_prepared.h"

#include "dam/ts/src/damts_int.h"

#include <cstring>

namespace damts {

namespace {

// A queue of the log is taken only as a live unit of work could have left it.
bool sound(const PreparedQueue &q) {
    return q.Key[0] != '\0' && std::memchr(q.Key, '\0', sizeof q.Key) != nullptr &&
           std::memchr(q.RemoteSysId, '\0', sizeof q.RemoteSysId) != nullptr &&
           std::memchr(q.RemoteName, '\0', sizeof q.RemoteName) != nullptr && q.Action < DAMTS_ACTION_NONE &&
           q.StorageType == DAMTS_STORAGE_AUX && q.RealItemCount < CONTROL_ITEM &&
           q.ItemCount < CONTROL_ITEM && q.RecoverFlag <= 1 && q.DeletedInUnit <= 1;
}

} // namespace

bool ReadPrepared(const void *data, uint32_t length, uint32_t *queues) {
    if (data == nullptr || length < PREPARED_HEAD) return false;
    uint32_t head[2] = {};
    std::memcpy(head, data, sizeof head);
    if (head[0] != PREPARED_VERSION || head[1] > (length - PREPARED_HEAD) / sizeof(PreparedQueue) ||
        PREPARED_HEAD + uint64_t(head[1]) * sizeof(PreparedQueue) != length)
        return false;
    for (uint32_t i = 0; i < head[1]; ++i)
        if (!sound(PreparedQueueAt(data, i))) return false;
    *queues = head[1];
    return true;
}

PreparedQueue PreparedQueueAt(const void *data, uint32_t i) {
    PreparedQueue q;
    std::memcpy(&q, static_cast<const uint8_t *>(data) + PREPARED_HEAD + uint64_t(i) * sizeof q, sizeof q);
    return q;
}

} // namespace damts
