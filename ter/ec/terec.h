// The external-call server: a client outside the region runs a program with a COMMAREA through its client
// terminal, as a single call (one unit of work) or as a series that extends one unit of work until the
// client commits or backs out. The request record is terminal input, the reply record terminal output.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The request and reply record: integers in the byte order the flags byte names (bit 0: little-endian),
// character fields blank-padded; the COMMAREA follows the header.
enum : uint32_t {
    TEREC_AT_FLAGS = 7,
    TEREC_AT_REQUEST_TYPE = 12,
    TEREC_AT_COMMAREA_LENGTH = 14,
    TEREC_AT_RETURN_CODE = 18,
    TEREC_AT_EXTEND_MODE = 20,
    TEREC_AT_VERSION = 24,
    TEREC_AT_TRANID = 26,
    TEREC_AT_ABEND = 30,
    TEREC_AT_PROGRAM = 38,
    TEREC_AT_USERID = 46,
    TEREC_AT_PASSWORD = 54,
    TEREC_AT_LONG_USERID = 70,
    TEREC_AT_LONG_PASSWORD = 86,
    TEREC_HEADER = 102,
    TEREC_RECEIVED_FROM = 3,   // the server receives the record from this offset on
    TEREC_RUN_RECORD = 4,      // where the record begins in the request data of an RPC client's run
    TEREC_MIN_REQUEST = 94,    // bytes of request data at least
    TEREC_MAX_REQUEST = 65532, // bytes of request data at most
    TEREC_BUFFER = 65535,
};
// Reply return codes.
enum : int16_t {
    TEREC_RC_OK = 0,
    TEREC_RC_LENGTH = -1,
    TEREC_RC_EXTEND_MODE = -2,
    TEREC_RC_NOT_RUNNING = -4,
    TEREC_RC_ABEND = -7,
    TEREC_RC_CONVERSION = -9,
    TEREC_RC_REQUEST_TYPE = -14,
    TEREC_RC_VERSION = -21,
    TEREC_RC_ROLLED_BACK = -30,
};

// One request as the server reads it from its working buffer (the record at its offsets, received bytes
// from offset 3 on): its byte order and integers in the host's order, its names NUL-terminated without
// blanks. CredentialFault: 0, or the reply's abend code for a long-form user id (AEYX) or password (AEY7)
// that does not fit 8 characters.
struct TerEC_Request {
    int32_t Little;
    int16_t RequestType;
    int16_t CommAreaLength;
    int16_t ExtendMode;
    int16_t Version;
    char Program[9];
    char UserId[9];
    char Password[9];
    const char *CredentialFault;
};
// Reads the request of record (TEREC_BUFFER bytes, received bytes at offset 3): QMV_OK, or 1 when the
// request is malformed for the server (fewer than 94 received bytes, more than 65,532, flags above 1).
KOVA_EXPORT uint32_t TerEC_ReadRequest(const uint8_t *record, uint32_t received, TerEC_Request *out);

// Serves the external-call requests of the mirror task's principal facility: QMV_OK, or QMV_ABEND with the
// task's abend code stored (A64A-A64E).
KOVA_EXPORT uint32_t TerEC_ServerECI(void);
// Copies the transaction id, user id and password of a client's run request (in-data offsets 30, 50, 58: the
// record's 26, 46, 54)
// into their destinations, as strncpy does (no NUL when a field fills its destination). inData holds
// inLength bytes; fields past its end are left empty.
KOVA_EXPORT void TerEC_GetEciCredentials(const void *inData, uint32_t inLength, char *tranId,
                                         uint32_t tranSize, char *userId, uint32_t userSize, char *password,
                                         uint32_t passwordSize);
// A blank-padded character field of length bytes into dest (size bytes, NUL-terminated, each blank a NUL):
// QMV_OK, or QMV_ABEND when the value does not fit size - 1 bytes (dest then holds what fits).
KOVA_EXPORT uint32_t TerEC_ExtractCharField(const char *field, int16_t length, char *dest, uint16_t size);
