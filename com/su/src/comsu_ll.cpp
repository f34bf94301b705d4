// LL logical-record buffers: the headers of APPC record segments built and taken apart, the data counted
// (the caller moves the bytes). Every check that fails abends the task A30F.
#include "com/su/comsu_appc.h"

#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

// A segment's length field has 15 usable bits; the top bit of its first byte says that another
// segment follows.
constexpr uint16_t SEGMENT_MAX = 0x7FFF;
// The length counts the header too, so the data limit is 32763 bytes after a 4-byte header and
// 32765 after a 2-byte one.
constexpr uint16_t FIRST_DATA_MAX = SEGMENT_MAX - 4, NEXT_DATA_MAX = SEGMENT_MAX - 2;
// The position in this table is the GDSIndex, so the order matters. The closing zero ends the
// search in ComSU_LLRead.
constexpr uint16_t GDS_IDS[] = {0x12FF, 0x12F2, 0x12F5, 0x12E2, 0x12F1, 0x0000};
enum : uint32_t {
    RC_BOUNDARY = 0x0F200022u,
    RC_DUE = 0x0F200023u,
    RC_OVERFLOW = 0x0F200024u,
    RC_HEADER = 0x0F200025u,
    RC_EARLY = 0x0F200026u,
};

// Callers format the diagnostic first, because ComSU_APPCFailure stores the symptom with
// SUPER_DIAG_FORMATTED.
uint32_t fail(uint32_t rc, uint32_t msn) {
    return ComSU_APPCFailure("A30F", rc, msn);
}

// A record is complete only if no data is due and the next header is a 4-byte one. A HeaderSize of
// 2 means the segment just finished is continued, so the record is still incomplete. Only
// ComSU_LLRead allows the no-data result, which needs a null record with no data.
uint32_t outcome(const ComSU_LL_t *LL, bool nullAllowed, uint16_t dataLength) {
    const bool alt = LL->GDSIndex == COMSU_GDS_ALTDATA;
    if (LL->NextDataSize == 0 && LL->HeaderSize == 4) {
        if (alt) return COMSU_LL_ALTDATA_COMPLETE;
        if (nullAllowed && LL->GDSIndex == COMSU_GDS_NULL && dataLength == 0) return COMSU_LL_NO_DATA;
        return COMSU_LL_DATA_COMPLETE;
    }
    return alt ? COMSU_LL_ALTDATA_INCOMPLETE : COMSU_LL_DATA_INCOMPLETE;
}

} // namespace

// Stores the abend code and a symptom, flushes it and logs the message, then returns QMV_ABEND.
// Control comes back to the caller, which has to pass that code up and stop using the record.
uint32_t ComSU_APPCFailure(const char *Abend, uint32_t RC, uint32_t Msn) {
    const SupER_AbendCode code = SupER_StrToAb(Abend, 0x800000u);
    SupER_StoreAbend(code);
    SupER_StoreSymptom("ComSU_APPC", "", int32_t(Msn), kova::msg::QMV030102E, Msn, SUPER_SOURCE_ASSERT, RC,
                       code, SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    SupER_Log(SUPER_CSMT, kova::msg::QMV030102E, Msn, Abend);
    return QMV_ABEND;
}

KOVA_EXPORT uint32_t ComSU_LLCreate(ComSU_LL_t *LL) {
    // Exactly eight characters are copied, without a terminator, so the field can't be read as a
    // string.
    std::memcpy(LL->Eyecatcher, "QMV30LLM", 8);
    return ComSU_LLReset(LL);
}

KOVA_EXPORT uint32_t ComSU_LLDestroy(ComSU_LL_t *) {
    return QMV_OK;
}

// Puts the buffer at the start of a new record. HeaderSize is the size of the next header, 4 for a
// first segment and 2 for a continuation; NextDataSize is the data still due from the last header
// read.
KOVA_EXPORT uint32_t ComSU_LLReset(ComSU_LL_t *LL) {
    LL->HeaderSize = 4;
    LL->NextDataSize = 0;
    LL->HeaderReceived = 0;
    LL->GDSIndex = 0;
    return QMV_OK;
}

// Builds one segment's header and tells how much data goes with it; if SegmentLength is below
// DataLength, the caller calls again with the rest. For 40000 bytes the first call gives a 4-byte
// header and 32763 bytes, and the second, for 7237, a 2-byte header of 1C 47, which is 7239.
KOVA_EXPORT uint32_t ComSU_LLBuild(ComSU_LL_t *LL, uint32_t GDSIndex, uint8_t *Header, uint16_t DataLength,
                                   uint16_t *HeaderLength, uint16_t *SegmentLength) {
    // One structure keeps the state for both directions, so building while received data is due
    // would overwrite the HeaderSize that the reading side depends on.
    if (LL->NextDataSize != 0) {
        SupER_FormatDiag("Called ComSU_LLRead and NextDataSize is <%d>", int(LL->NextDataSize));
        return fail(RC_DUE, 3307);
    }
    const bool first = LL->HeaderSize == 4;
    const uint16_t max = first ? FIRST_DATA_MAX : NEXT_DATA_MAX;
    *HeaderLength = LL->HeaderSize;
    if (DataLength <= max) {
        *SegmentLength = DataLength;
        // At most 0x7FFF here, so the top bit stays clear and marks the last segment.
        const uint16_t ll = uint16_t(DataLength + LL->HeaderSize);
        Header[0] = uint8_t(ll >> 8);
        Header[1] = uint8_t(ll);
        LL->HeaderSize = 4;
    } else {
        *SegmentLength = max;
        // 0xFFFF is the full length 0x7FFF with the continuation bit set.
        Header[0] = Header[1] = 0xFF;
        LL->HeaderSize = 2;
    }
    // Tested through first, since HeaderSize by now describes the next segment. A continuation has
    // no room for an id.
    if (first) {
        const uint16_t id = GDSIndex < 5 ? GDS_IDS[GDSIndex] : GDS_IDS[0];
        Header[2] = uint8_t(id >> 8);
        Header[3] = uint8_t(id);
    }
    return QMV_OK;
}

// Takes LLLength header bytes from Bytes and counts DataLength bytes of data received with them.
// With 00 0E 12 FF and 6 bytes of data, the length 14 less the header leaves 10, so 4 are still
// due and ComSU_LLDataRead must account for them.
KOVA_EXPORT uint32_t ComSU_LLRead(ComSU_LL_t *LL, const uint8_t *Bytes, uint16_t LLLength,
                                  uint16_t DataLength, uint32_t *Outcome) {
    if (LL->NextDataSize != 0) {
        SupER_FormatDiag("Called ComSU_LLRead and NextDataSize is <%d>", int(LL->NextDataSize));
        return fail(RC_DUE, 3303);
    }
    // Keeps the copies below inside the header, counting the part that came earlier.
    if (LLLength > LL->HeaderSize - LL->HeaderReceived) {
        SupER_FormatDiag("ComSU_LLRead: LLLength %d overflows HeaderSize %d", int(LLLength),
                         int(LL->HeaderSize));
        return fail(RC_HEADER, 3304);
    }
    uint16_t completed = 0;
    // Given the check above, a whole header can only arrive when no part of one is pending.
    if (LLLength == LL->HeaderSize) {
        std::memcpy(LL->Header, Bytes, LLLength);
        completed = LLLength;
    } else {
        std::memcpy(LL->Header + LL->HeaderReceived, Bytes, LLLength);
        LL->HeaderReceived = uint16_t(LL->HeaderReceived + LLLength);
        if (LL->HeaderReceived < LL->HeaderSize) {
            // A header may come in pieces, so a partial one without data simply waits for the next
            // call. Data can't be placed before the header is whole.
            if (DataLength == 0) {
                *Outcome = LL->GDSIndex == COMSU_GDS_ALTDATA ? COMSU_LL_ALTDATA_INCOMPLETE
                                                             : COMSU_LL_DATA_INCOMPLETE;
                return QMV_OK;
            }
            SupER_FormatDiag("ComSU_LLRead: Data <%d> received before header <%d(%d)>", int(DataLength),
                             int(LL->HeaderReceived), int(LL->HeaderSize));
            return fail(RC_EARLY, 3305);
        }
        completed = LL->HeaderReceived;
        LL->HeaderReceived = 0;
    }
    const uint16_t length = uint16_t((LL->Header[0] & 0x7F) << 8 | LL->Header[1]);
    // A length below its own header is a malformed record, not a wrap to a huge segment.
    if (length < completed) {
        SupER_FormatDiag("ComSU_LLRead: RecordSize %d is below its header %d", int(length), int(completed));
        return fail(RC_OVERFLOW, 3308);
    }
    LL->NextDataSize = uint16_t(length - completed);
    // Set from the continuation bit only after completed has kept this header's own size.
    LL->HeaderSize = (LL->Header[0] & 0x80) != 0 ? 2 : 4;
    // Only a first segment carries an id; a continuation keeps the GDSIndex of its record.
    if (completed == 4) {
        const uint16_t id = uint16_t(LL->Header[2] << 8 | LL->Header[3]);
        for (uint32_t i = 0; GDS_IDS[i] != 0; ++i)
            if (GDS_IDS[i] == id) LL->GDSIndex = i;
    }
    if (DataLength > LL->NextDataSize) {
        SupER_FormatDiag("ComSU_LLRead: DataLength %d overflows RecordSize %d", int(DataLength),
                         int(LL->NextDataSize));
        return fail(RC_OVERFLOW, 3306);
    }
    LL->NextDataSize = uint16_t(LL->NextDataSize - DataLength);
    *Outcome = outcome(LL, true, DataLength);
    return QMV_OK;
}

// Accounts for further data of the segment whose header ComSU_LLRead took. On a boundary there is
// nothing to count against, and a header must be read first.
KOVA_EXPORT uint32_t ComSU_LLDataRead(ComSU_LL_t *LL, uint16_t DataLength, uint32_t *Outcome) {
    if (LL->NextDataSize == 0) {
        SupER_FormatDiag("Called ComSU_LLDataRead on a record boundary");
        return fail(RC_BOUNDARY, 3301);
    }
    if (DataLength > LL->NextDataSize) {
        SupER_FormatDiag("ComSU_LLDataRead: DataLength %d overflows RecordSize %d", int(DataLength),
                         int(LL->NextDataSize));
        return fail(RC_OVERFLOW, 3302);
    }
    LL->NextDataSize = uint16_t(LL->NextDataSize - DataLength);
    *Outcome = outcome(LL, false, DataLength);
    return QMV_OK;
}

// Zero while data is due, because the next bytes are then data and not a header.
KOVA_EXPORT uint16_t ComSU_LLRecvLength(const ComSU_LL_t *LL) {
    return LL->NextDataSize != 0 ? 0 : LL->HeaderSize;
}

// While data is due this is the rest of the current segment; otherwise it is the most that the
// next segment can hold.
KOVA_EXPORT uint16_t ComSU_LLMaxDataLength(const ComSU_LL_t *LL) {
    if (LL->NextDataSize != 0) return LL->NextDataSize;
    return LL->HeaderSize == 2 ? NEXT_DATA_MAX : FIRST_DATA_MAX;
}
