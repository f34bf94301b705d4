// The spanning buffer of a handle: a record-sized scratch block in region storage, at least the file's key
// span long, made on first use, only ever grown, freed with the handle.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"

uint32_t DamFS_SpanBuffer(DamFS_Handle *handle, uint32_t bufferLength) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u)", RegionWord(handle), bufferLength);
    if (bufferLength == 0)
        SUPER_ABEND_TASK("BufferLength > 0", DAMFS_COMPONENT, 50, "Bad length requested for spanning buffer");
    const uint32_t span = damfs::masterOf(handle)->FileInfo.KeySpan;
    const uint32_t length = bufferLength < span ? span : bufferLength;
    if (handle->SpanBuffer && handle->SpanBufferSize >= length) INFTR_RETURN_RC(0);
    void *block = handle->SpanBuffer.get();
    const uint32_t rc = block == nullptr ? StoRE_RegionAllocate(length, nullptr, DAMFS_COMPONENT, &block)
                                         : StoRE_Reallocate(&block, length);
    if (rc == STORE_EINVALIDREQ)
        SUPER_ABEND_TASK("RetCode != STORE_EINVALID_REQUEST", DAMFS_COMPONENT, 51,
                         "Bad length requested for spanning buffer");
    if (rc != QMV_OK) INFTR_RETURN_RC(damfs::noStorage());
    handle->SpanBuffer = block;
    handle->SpanBufferSize = uint16_t(length);
    INFTR_RETURN_RC(0);
}
