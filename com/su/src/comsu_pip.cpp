// PIP lists: up to 16 program initialisation parameters as an item array and as the flat LL records an
// attach carries (an outer 0x12F5 record holding one 0x12E2 record per item), built or parsed.
#include "com/su/comsu_appc.h"

#include "sto/ta/stota.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

// Builds and parses a PIP list whose items are views into one flat buffer that the list owns.
// Either creator sizes the buffer through room, lays out or copies in the flat records and points
// the Items entries at their data there, so item pointers last only until the list is cleared or
// rebuilt. ComSU_PIPInit has to run first, because the later calls read Buffer. A failure met
// while the records are being built or parsed empties the list through ComSU_PIPClear.
constexpr uint32_t COMPONENT = 30;
// With a 4-byte outer header on top, 32763 bytes make 32767, the largest value a signed 16-bit
// length can hold.
constexpr uint32_t TOTAL_MAX = 32763; // the items with their headers: one segment after the outer header

// The flat buffer's room for length bytes: inline or task-private storage; false without storage.
bool room(ComSU_PIPList_t *List, uint32_t length) {
    // The short case leaves Buffer as it stands, so it counts on ComSU_PIPInit or ComSU_PIPClear
    // having aimed it at InlineBuffer.
    if (length <= COMSU_PIP_INLINE) return true;
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, length, 0, 0, &block, 0, COMPONENT) != QMV_OK ||
        block == nullptr) {
        List->Buffer = List->InlineBuffer;
        return false;
    }
    List->Buffer = static_cast<uint8_t *>(block);
    return true;
}

} // namespace

KOVA_EXPORT void ComSU_PIPInit(ComSU_PIPList_t *List) {
    std::memset(List, 0, sizeof *List);
    List->Buffer = List->InlineBuffer;
}

KOVA_EXPORT uint32_t ComSU_PIPClear(ComSU_PIPList_t *List) {
    List->Count = 0;
    List->BufferLength = 0;
    // InlineBuffer is part of the list itself, so only a block that room allocated may be
    // deallocated; resetting Buffer afterwards keeps a second clear from freeing the block again.
    if (List->Buffer != nullptr && List->Buffer != List->InlineBuffer) StoTA_Deallocate(List->Buffer);
    List->Buffer = List->InlineBuffer;
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComSU_PIPCreateFromArray(ComSU_PIPList_t *List, uint32_t Count,
                                              const ComSU_PIPItem *Items) {
    if (Count == 0) return ComSU_PIPClear(List);
    ComSU_LL_t outer, item;
    ComSU_LLCreate(&outer);
    ComSU_LLCreate(&item);
    if (Count > COMSU_PIP_ITEMS) return COMSU_PIP_ETOOMANY;
    List->Count = Count;
    List->BufferLength = 0;
    // Each item brings a 4-byte header and a negative length counts as 0: items of 3, 5 and -1
    // bytes give 7 + 9 + 4 = 20, and the buffer then needs 24 with the outer header.
    for (uint32_t i = 0; i < Count; ++i)
        List->BufferLength += uint32_t(Items[i].Length > 0 ? Items[i].Length : 0) + 4;
    const uint32_t total = List->BufferLength;
    if (total > TOTAL_MAX) return COMSU_PIP_ETOOMANY;
    if (!room(List, total + 4)) return COMSU_PIP_ENOSTORAGE;
    uint8_t *at = List->Buffer;
    uint16_t header = 0, segment = 0;
    uint32_t rc = ComSU_LLBuild(&outer, COMSU_GDS_PIP, at, uint16_t(total), &header, &segment);
    if (rc == QMV_OK && segment != total) {
        ComSU_PIPClear(List);
        SupER_FormatDiag("PIP data too long <%d>, <%d>", int(segment), int(total));
        return ComSU_APPCFailure("A30G", COMSU_PIP_ELONG, 3401);
    }
    List->BufferLength += header;
    at += header;
    for (uint32_t i = 0; rc == QMV_OK && i < Count; ++i) {
        const uint16_t length = uint16_t(Items[i].Length > 0 ? Items[i].Length : 0);
        rc = ComSU_LLBuild(&item, COMSU_GDS_PIP_ITEM, at, length, &header, &segment);
        if (rc != QMV_OK) break;
        if (segment != length) {
            ComSU_PIPClear(List);
            SupER_FormatDiag("PIP element %d too long <%d>, <%d>", int(i), int(segment), int(length));
            return ComSU_APPCFailure("A30G", COMSU_PIP_ELONG, 3402);
        }
        at += header;
        List->Items[i].Data = at;
        List->Items[i].Length = int16_t(length);
        if (length > 0) std::memcpy(at, Items[i].Data, length);
        at += length;
    }
    if (rc != QMV_OK) ComSU_PIPClear(List);
    return rc;
}

KOVA_EXPORT uint32_t ComSU_PIPCreateFromBuffer(ComSU_PIPList_t *List, uint16_t Length, const uint8_t *Bytes) {
    if (Length == 0) return ComSU_PIPClear(List);
    ComSU_LL_t outer, item;
    ComSU_LLCreate(&outer);
    ComSU_LLCreate(&item);
    if (Length > TOTAL_MAX) return COMSU_PIP_ETOOMANY;
    if (!room(List, Length)) return COMSU_PIP_ENOSTORAGE;
    // Parsing runs on the copy, so item pointers never refer to the caller's bytes.
    std::memcpy(List->Buffer, Bytes, Length);
    uint32_t outcome = 0, rc = QMV_OK;
    const uint16_t outerHeader = ComSU_LLRecvLength(&outer);
    if (Length < outerHeader) {
        rc = COMSU_PIP_EBADLENGTH;
    } else {
        rc = ComSU_LLRead(&outer, List->Buffer, outerHeader, 0, &outcome);
        // The outer record has to span the buffer exactly: with a 4-byte header, 20 bytes received
        // must announce 16 of data.
        if (rc == QMV_OK && uint32_t(ComSU_LLMaxDataLength(&outer)) + outerHeader != Length)
            rc = COMSU_PIP_EBADLENGTH;
    }
    List->BufferLength = outerHeader;
    List->Count = 0;
    // BufferLength doubles as the parse position. For items of 3 and 5 bytes in a 20-byte buffer
    // it goes 4, 8, 11, 15, 20; the checks keep it from passing Length, so the unsigned
    // subtractions below cannot wrap.
    while (rc == QMV_OK && List->BufferLength < Length) {
        if (List->Count == COMSU_PIP_ITEMS) {
            rc = COMSU_PIP_ETOOMANY;
            break;
        }
        const uint16_t header = ComSU_LLRecvLength(&item);
        if (Length - List->BufferLength < header) {
            rc = COMSU_PIP_EBADLENGTH;
            break;
        }
        rc = ComSU_LLRead(&item, List->Buffer + List->BufferLength, header, 0, &outcome);
        if (rc != QMV_OK) break;
        List->BufferLength += header;
        const uint16_t data = ComSU_LLRecvLength(&item) == 0 ? ComSU_LLMaxDataLength(&item) : 0;
        if (data > Length - List->BufferLength) {
            rc = COMSU_PIP_EBADLENGTH;
            break;
        }
        ComSU_PIPItem &e = List->Items[List->Count++];
        e.Length = int16_t(data);
        e.Data = List->Buffer + List->BufferLength;
        if (data > 0) rc = ComSU_LLDataRead(&item, data, &outcome);
        List->BufferLength += data;
    }
    if (rc == QMV_OK && List->BufferLength != Length) rc = COMSU_PIP_EBADLENGTH;
    if (rc != QMV_OK) ComSU_PIPClear(List);
    return rc;
}

KOVA_EXPORT uint32_t ComSU_PIPArray(ComSU_PIPList_t *List, uint32_t *Count, ComSU_PIPItem **Items) {
    *Count = List->Count;
    *Items = List->Items;
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComSU_PIPBuffer(ComSU_PIPList_t *List, uint16_t *Length, uint8_t **Buffer) {
    *Length = uint16_t(List->BufferLength);
    *Buffer = List->Buffer;
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComSU_PIPCount(const ComSU_PIPList_t *List) {
    return List->Count;
}

KOVA_EXPORT uint32_t ComSU_PIPBufferLen(const ComSU_PIPList_t *List) {
    return List->BufferLength;
}

KOVA_EXPORT uint32_t ComSU_PIPFree(ComSU_PIPList_t *List, void *Address) {
    // The list's own address and those handed out by ComSU_PIPArray and ComSU_PIPBuffer all clear
    // it; another address is ignored and still gives QMV_OK.
    if (Address == List || Address == List->Items || Address == List->Buffer) ComSU_PIPClear(List);
    return QMV_OK;
}
