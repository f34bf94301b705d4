// The spanning buffer of a handle: where a row is fetched when the caller's buffer is too short to hold the
// whole key. Made on first use in region storage, only ever grown, freed with the handle.
#include "damdb_proc.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"

uint32_t DamDB_SpanBuffer(DamFS_Handle *h, uint32_t bufferLength) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%04x, %u)", RegionWord(h), bufferLength);
    if (bufferLength == 0)
        SUPER_FAIL("BufferLength > 0", DAMDB_COMPONENT, 1, "A57A", SUPER_HALT_TASK,
                   "Bad length requested for spanning buffer");
    const uint32_t span = damdb::masterOf(h)->FileInfo.KeySpan;
    const uint32_t length = bufferLength < span ? span : bufferLength;
    void *block = h->RecordBuffer.get();
    if (block == nullptr || h->RecordBufferLength < length) {
        const uint32_t rc = block == nullptr ? StoRE_RegionAllocate(length, nullptr, DAMDB_COMPONENT, &block)
                                             : StoRE_Reallocate(&block, length);
        if (rc == STORE_EINVALIDREQ)
            SUPER_FAIL("RetCode != STORE_EINVALID_REQUEST", DAMDB_COMPONENT, 2, "A57A", SUPER_HALT_TASK,
                       "Bad length requested for spanning buffer");
        if (rc != QMV_OK) INFTR_RETURN_RC(damdb::noStorage());
        h->RecordBuffer = block;
    }
    h->RecordBufferLength = uint16_t(length);
    INFTR_RETURN_RC(0);
}
