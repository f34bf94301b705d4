// The bytes that cross a TCP/IP connection between two regions, and that travel inside a region between an
// application server and its listener: the 12-byte transmission header, the FMH-5 attach with its security
// subfields, PIP data, segmented GDS records, the FMH-7 error and the connection-level messages. Builders and
// checkers for both sides. Every multi-byte number on the wire is big-endian; every reader of a received
// message is given the bytes that are there and checks each length before it reads.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// ---- the transmission header ----
#define COMIP_HEADER_LENGTH 12u
enum : uint8_t {
    COMIP_CTL_DATA = 0x00,
    COMIP_CTL_RELEASE = 0x01, // release the connection
    COMIP_CTL_PING = 0x02,    // connection query or purge request
    COMIP_CTL_REPLY = 0x04,   // reply to a ping
};
enum : uint8_t {
    COMIP_RH0_FMH = 0x08,         // an FM header follows
    COMIP_RH0_BEGIN_CHAIN = 0x02, //
    COMIP_RH0_END_CHAIN = 0x01,   //
    COMIP_RH0_CONTROL = 0x60,     // a control message between an application server and its listener
    COMIP_RH1 = 0x90,             // the only value of request header byte 1
    COMIP_RH2_BEGIN_BRACKET = 0x80,
    COMIP_RH2_CHANGE_DIRECTION = 0x20,
    COMIP_RH2_COND_END_BRACKET = 0x01,
};

inline uint16_t ComIP_Get16(const uint8_t *p) {
    return uint16_t((p[0] << 8) | p[1]);
}
inline uint32_t ComIP_Get32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void ComIP_Put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void ComIP_Put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Writes a header: total length, session id, control byte, request header bytes 0 and 2 (byte 1 is 0x90).
KOVA_EXPORT void ComIP_PutHeader(uint8_t *Out, uint32_t Total, uint16_t SessionId, uint8_t Control,
                                 uint8_t Rh0, uint8_t Rh2);
// Whether a received header may be read on: reserved bytes 4-5 zero, byte 10 0x90 and a total of at least
// 12. A listener drops a connection whose header is not.
KOVA_EXPORT bool ComIP_HeaderFramed(const uint8_t *Header);
// The chain and bracket rules a receiver applies to a header: true when the message may come now. ChainOpen
// says whether the sender is inside a chain; it is updated.
KOVA_EXPORT bool ComIP_ChainAllowed(bool *ChainOpen, uint8_t Rh0, uint8_t Rh2);

// ---- sense codes (bytes 2-5 of an FMH-7) ----
enum : uint32_t {
    COMIP_SENSE_DEALLOC_PROGRAM = 0x08640000u,
    COMIP_SENSE_DEALLOC_SERVICE = 0x08640001u,
    COMIP_SENSE_DEALLOC_TIMER = 0x08640002u,
    COMIP_SENSE_PROGRAM_ERROR = 0x08890000u,
    COMIP_SENSE_PROGRAM_ERROR_PURGING = 0x08890001u,
    COMIP_SENSE_PROTOCOL = 0x1008600Bu,
    COMIP_SENSE_TPN_UNKNOWN = 0x10086021u,
    COMIP_SENSE_PIP_NOT_ALLOWED = 0x10086031u,
    COMIP_SENSE_PIP_WRONG = 0x10086032u,
    COMIP_SENSE_CONV_TYPE = 0x10086034u,
    COMIP_SENSE_SYNC_LEVEL = 0x10086041u,
    COMIP_SENSE_SECURITY = 0x080F6051u,
    COMIP_SENSE_TP_RETRY = 0x084B6031u,
    COMIP_SENSE_TP_NO_RETRY = 0x084C0000u,
};

// ---- the FMH-5 attach ----
#define COMIP_TPN_MAX 64u
#define COMIP_SECURITY_FIELD_MAX 10u
enum : uint8_t { COMIP_SYNC_NONE = 0x00, COMIP_SYNC_CONFIRM = 0x40 };
enum : uint8_t { COMIP_FMH5_PIP = 0x08 };
enum : int32_t { COMIP_SECURITY_NONE = 1, COMIP_SECURITY_USER = 2, COMIP_SECURITY_PASSWORD = 3 };
// The fields of an attach, in ASCII.
struct ComIP_Attach {
    char Tpn[COMIP_TPN_MAX + 1];
    uint8_t SyncLevel; // COMIP_SYNC_NONE or COMIP_SYNC_CONFIRM
    uint8_t Pip;       // 1: PIP data follows
    int32_t SecurityKind;
    char UserId[COMIP_SECURITY_FIELD_MAX + 1];
    char Password[COMIP_SECURITY_FIELD_MAX + 1];
};
// Writes the FMH-5 of Attach (text converted to EBCDIC; the user id and password subfields as the security
// kind asks, none with an empty user id) into Out of Room bytes: 0 and *Length, or COMIP_ETOO_LONG (a TPN
// above 64, no room) or the converter's code.
#define COMIP_ETOO_LONG 0x162000F1u
KOVA_EXPORT uint32_t ComIP_BuildFMH5(const ComIP_Attach *Attach, uint8_t *Out, uint32_t Room,
                                     uint32_t *Length);
// Reads the FMH-5 at In (Available bytes there): 0 and *Attach, *Length (its length byte); or the sense code
// the receiver answers (COMIP_SENSE_PROTOCOL for a wrong length, type, command, subfield, or TPN above 64;
// COMIP_SENSE_CONV_TYPE; COMIP_SENSE_SYNC_LEVEL). At most 10 bytes of each security subfield are used.
KOVA_EXPORT uint32_t ComIP_ParseFMH5(const uint8_t *In, uint32_t Available, ComIP_Attach *Attach,
                                     uint32_t *Length);
// The password's wire form, in place, in a 10-byte area of EBCDIC blanks past the password; and back.
KOVA_EXPORT void ComIP_ScramblePassword(uint8_t *Area);
KOVA_EXPORT void ComIP_UnscramblePassword(uint8_t *Area);

// ---- PIP data and GDS records ----
#define COMIP_GDS_APPLICATION 0x12FFu
#define COMIP_GDS_SYSTEM 0x12F2u
#define COMIP_GDS_PIP 0x12F5u
#define COMIP_GDS_PIP_VARIABLE 0x12E2u
#define COMIP_GDS_ERROR_LOG 0x12E1u
#define COMIP_GDS_FIRST_MAX 32763u // data bytes of a first segment
#define COMIP_GDS_NEXT_MAX 32765u  // of every further one
#define COMIP_PIP_MAX 16u
struct ComIP_PipItem {
    uint16_t Length;
    const uint8_t *Data;
};
// Reads the PIP GDS at In (Available bytes there): 0, *Count items and *Length (the GDS length); or
// COMIP_SENSE_PIP_WRONG (more than 16 variables) or COMIP_SENSE_PROTOCOL (a length that runs past the data,
// below its head, the top bit set, or another id).
KOVA_EXPORT uint32_t ComIP_ParsePIP(const uint8_t *In, uint32_t Available, ComIP_PipItem *Items,
                                    uint32_t *Count, uint32_t *Length);
// The bytes a record of Length data bytes takes once cut into segments.
KOVA_EXPORT uint32_t ComIP_GDSRecordSize(uint32_t Length);
// Writes one record of Id (segments as needed) into Out (ComIP_GDSRecordSize bytes); that length.
KOVA_EXPORT uint32_t ComIP_PutGDSRecord(uint8_t *Out, uint16_t Id, const uint8_t *Data, uint32_t Length);
// Reads a segment head at In (Available bytes): First says whether it begins a record. 0 with *HeadLength
// (4 or 2), *DataLength, *More (another segment follows) and, for a first, *Id; COMIP_SENSE_PROTOCOL when the
// head is not all there or its length is below the head's.
KOVA_EXPORT uint32_t ComIP_ReadGDSSegment(const uint8_t *In, uint32_t Available, bool First,
                                          uint32_t *HeadLength, uint32_t *DataLength, bool *More,
                                          uint16_t *Id);

// ---- FMH-7 and the connection-level messages ----
#define COMIP_FMH7_LENGTH 7u
KOVA_EXPORT void ComIP_PutFMH7(uint8_t *Out, uint32_t Sense);
// The sense of the FMH-7 at In (Available bytes): 0 and *Sense, or COMIP_SENSE_PROTOCOL.
KOVA_EXPORT uint32_t ComIP_ReadFMH7(const uint8_t *In, uint32_t Available, uint32_t *Sense);
// The return code of a received sense (0x08890001 reads as 0x08890000).
inline uint32_t ComIP_SenseToCode(uint32_t Sense) {
    return Sense == COMIP_SENSE_PROGRAM_ERROR_PURGING ? COMIP_SENSE_PROGRAM_ERROR : Sense;
}
#define COMIP_CONN_QUERY_LENGTH 12u
#define COMIP_PURGE_LENGTH 20u
#define COMIP_LISTENER_FMH7_LENGTH 19u
enum : uint8_t { COMIP_PURGE_PURGED = 1, COMIP_PURGE_NOT_PURGED = 2, COMIP_PURGE_NO_SESSION = 3 };
KOVA_EXPORT void ComIP_PutConnQuery(uint8_t *Out);
KOVA_EXPORT void ComIP_PutPurgeRequest(uint8_t *Out, uint16_t SessionId, uint32_t Serial);
// The 19 bytes a listener writes to answer a message of SessionId with Sense.
KOVA_EXPORT void ComIP_PutListenerFMH7(uint8_t *Out, uint16_t SessionId, bool FirstInChain, uint32_t Sense);
