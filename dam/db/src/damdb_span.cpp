// The buffers of a handle: the spanning buffer, where a row is fetched when the caller's buffer is too short
// to hold the whole key, and a browse's record areas. Made on first use in region storage, only ever grown,
// freed with the handle.
#include "damdb_proc.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"

#include <cstdio>
#include <cstring>

uint32_t DamDB_SpanBuffer(DamFS_Handle *h, uint32_t bufferLength) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%04x, %u)", RegionWord(h), bufferLength);
    if (bufferLength == 0)
        SUPER_FAIL("BufferLength > 0", DAMDB_COMPONENT, 1, "A57A", SUPER_HALT_TASK,
                   "Bad length requested for spanning buffer");
    const uint32_t span = damdb::masterOf(h)->FileInfo.KeySpan;
    // Raised to the key span so that a key always fits: a request for 10 bytes with a span of 24
    // gives 24.
    const uint32_t length = bufferLength < span ? span : bufferLength;
    void *block = h->RecordBuffer.get();
    if (block == nullptr || h->RecordBufferLength < length) {
        // The first use allocates and a later, larger need reallocates. The block may move, so its
        // address is stored in the handle again below.
        const uint32_t rc = block == nullptr ? StoRE_RegionAllocate(length, nullptr, DAMDB_COMPONENT, &block)
                                             : StoRE_Reallocate(&block, length);
        // An invalid request halts the task as a logic error, while lack of storage is an ordinary
        // return code for the caller.
        if (rc == STORE_EINVALIDREQ)
            SUPER_FAIL("RetCode != STORE_EINVALID_REQUEST", DAMDB_COMPONENT, 2, "A57A", SUPER_HALT_TASK,
                       "Bad length requested for spanning buffer");
        if (rc != QMV_OK) INFTR_RETURN_RC(damdb::noStorage());
        h->RecordBuffer = block;
    }
    h->RecordBufferLength = uint16_t(length);
    INFTR_RETURN_RC(0);
}

namespace damdb {

// Chooses where a row is fetched. A keyed read needs the whole key even if the caller's buffer is
// shorter: with a key span of 24, a 10-byte buffer is replaced by the spanning buffer and one of
// 24 is used directly.
uint32_t readTarget(DamFS_Handle *h, uint8_t **buffer, uint32_t *length) {
    const DamFS_FileInfo &fi = masterOf(h)->FileInfo;
    // Cleared on each call, or a direct read after a spanned one would have the old spanning
    // buffer copied over its data.
    spanned = false;
    if (fi.AccessOrg != DAMFS_ACCESSORG_KSDS || *length >= fi.KeySpan) return 0;
    if (uint32_t rc = DamDB_SpanBuffer(h, fi.KeySpan); rc != 0) return rc;
    *buffer = static_cast<uint8_t *>(h->RecordBuffer.get());
    *length = fi.KeySpan;
    // Set after the buffer is obtained, so a failure leaves no sign of a row that was never
    // fetched there.
    spanned = true;
    return 0;
}

// Once the area exists, later calls return at once and leave its size and the browse's end code
// untouched.
uint32_t browseArea(DamFS_Handle *h, uint32_t size) {
    if (h->RABuffer) return 0;
    // A record without a fixed part needs no area; RABuffer then stays empty, and each call sets
    // the two fields again.
    if (size != 0) {
        void *block = nullptr;
        if (StoRE_RegionAllocate(size, nullptr, DAMDB_COMPONENT, &block) != QMV_OK) return noStorage();
        h->RABuffer = block;
    }
    h->RAFixedLength = size;
    h->BrowseEndCode = 0;
    return 0;
}

// Keeps the varying part of a browsed record in the handle and sets the total length: a fixed part
// of 20 and 50 bytes here give RALength 70. An empty value needs no buffer and gives the fixed
// length alone.
uint32_t browseVarying(DamFS_Handle *h, const void *data, uint32_t length) {
    // A buffer that is already long enough is reused, so a browse reallocates just when a longer
    // value turns up.
    if (length != 0 && (!h->RAVarBuffer || h->RAVarBufferLength < length)) {
        void *block = h->RAVarBuffer.get();
        const uint32_t rc = block == nullptr ? StoRE_RegionAllocate(length, nullptr, DAMDB_COMPONENT, &block)
                                             : StoRE_Reallocate(&block, length);
        if (rc == STORE_EINVALIDREQ)
            SUPER_FAIL("Ret != STORE_EINVALID_REQUEST", DAMDB_COMPONENT, 3, "A57A", SUPER_HALT_TASK,
                       "Bad length requested for Var RA buffer");
        if (rc != QMV_OK) return noStorage();
        h->RAVarBuffer = block;
        h->RAVarBufferLength = length;
    }
    if (length != 0) std::memcpy(h->RAVarBuffer.get(), data, length);
    h->RALength = h->RAFixedLength + length;
    return 0;
}

// A mismatch is left to the caller, which returns DAMFS_EKEYLEN, whereas checkRange halts the
// task.
bool keyLengthOk(const DamDB_MasterBlock *m, uint32_t keyLength) {
    if (keyLength == m->FileInfo.KeyLen) return true;
    std::fputs("Keylengths are not equal in DamDB_SetBindVarSelEq\n", stderr);
    std::fflush(stderr);
    return false;
}

// DamDB_SetBindVarSelRange fills two variables, which is right for one key column; with two
// columns there would be five.
void checkRange(const DamDB_MasterBlock *m, uint32_t firstKeyLen) {
    if (m->SqlInfo.NumberKeyField != 1)
        SUPER_FAIL("SqlInfo->NumberKeyField == 1", DAMDB_COMPONENT, 4, "A57A", SUPER_HALT_TASK,
                   "Number of keyfields is not 1");
    if (firstKeyLen != m->FileInfo.KeyLen)
        SUPER_FAIL("FirstKeyLen == FileInfo->KeyLen", DAMDB_COMPONENT, 5, "A57A", SUPER_HALT_TASK,
                   "Keylength is incorrect");
}

} // namespace damdb
