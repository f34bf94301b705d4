// TerSHRpc: the interface every client terminal serves at the string binding of its terminal details, the
// region being its caller. Operations 0-7 are the version-1 forms, 8-15 the same in version 2, whose first
// parameter is the details' whole protocol word. One interface table (src/tersh_rpcif.cpp) serves the
// region's client stubs and a client's registration, so both marshal the same lists.
//
// The stubs' last parameter is the status of the call: 0 when it went through (the client's own status word
// then), else what kept it from going through: the client cannot be reached, does not answer within the
// binding's time-out, or answered something that is no reply of this interface (a fault, a frame out of
// bounds). Nothing is raised but the cancel of the calling thread; out parameters are written only after a
// whole, good reply. A result is meaningful only with status 0.
#pragma once

#include "base/kovabase.h"
#include "platform/netcall/netcall.h"

#include <cstdint>

// Codes of component 11 that clients answer with, or that the region's callers raise in their place.
#define TERSH_EPRINTER 0x05A0000Au // the terminal is a printer and cannot converse
#define TERSH_ECOMMS 0x05A0000Bu   // the client cannot be reached, or is marked unreachable
#define TERSH_EBUSY 0x05A0000Eu    // the client's shell is talking to another task
#define TERSH_ETIMEOUT 0x05A00010u // the client's wait for its user's input timed out (converse)

// The first 64 bytes of a terminal's details: NUL-terminated texts.
struct TerSHRpc_TermIds_t {
    char TranId[5];
    char TermId[5];
    char NetName[9];
    char DeviceType[15];
    char NameSuffix[15];
    char NamePrefix[15];
};
KOVA_LAYOUT_SIZE(TerSHRpc_TermIds_t, 64);

// A version-1 control request: -1 in a field asks for nothing.
struct TerSHRpc_Control_t {
    int16_t ATIState;     // 1 allow automatic starts again, 0 hold them
    int16_t Kill;         // 1: end the terminal shell
    int16_t ReplyState;   // the diagnostic facility attaching (1) or detaching (0)
    int16_t KillArgument; // the kill request's argument
};
KOVA_LAYOUT_SIZE(TerSHRpc_Control_t, 8);
// Kinds of a version-2 control request.
enum : int16_t { TERSHRPC_CONTROL_ATI = 1, TERSHRPC_CONTROL_KILL = 2, TERSHRPC_CONTROL_REPLY = 3 };

// The installed terminal's attributes, as its definition holds them.
struct TerSHRpc_InstallReply_t {
    char TermId[5];
    char NetName[9];
    int16_t ERRLastLine;
    int16_t ERRIntensify;
    uint16_t Pad18;
    int32_t ERRColor;
    int32_t ERRHilight;
    uint16_t NumLines;
    uint16_t NumColumns;
    uint16_t Zero; // always 0
    uint16_t Pad34;
};
KOVA_LAYOUT_SIZE(TerSHRpc_InstallReply_t, 36);
KOVA_LAYOUT_AT(TerSHRpc_InstallReply_t, ERRColor, 20);
KOVA_LAYOUT_AT(TerSHRpc_InstallReply_t, NumLines, 28);
struct TerSHRpc_InstallReply2_t {
    char TermId[5];
    char NetName[9];
    int16_t NumLines;
    int16_t NumColumns;
    uint8_t ERRLastLine; // the low byte or 16 bits of each attribute
    uint8_t ERRIntensify;
    int16_t ERRColor;
    int16_t ERRHilight;
    uint8_t Highlight;
    uint8_t Foreground;
    uint8_t IsPrinter;
    uint8_t UCTranFlag;
    uint16_t Fixed; // always 32768
    uint16_t Zero;  // always 0
};
KOVA_LAYOUT_SIZE(TerSHRpc_InstallReply2_t, 32);
KOVA_LAYOUT_AT(TerSHRpc_InstallReply2_t, ERRColor, 20);
KOVA_LAYOUT_AT(TerSHRpc_InstallReply2_t, Fixed, 28);

// The most bytes of one send's stream, of a converse's or dump's buffer (the region passes 32,768), and of
// the texts a send carries.
enum : uint32_t {
    TERSHRPC_DATA_MAX = 65535,
    TERSHRPC_BUFFER_MAX = 32768,
    TERSHRPC_TEXT_MAX = 256,
    TERSHRPC_REQIDS_MAX = 4096,
};

// A converse or dump buffer as it travels: length bytes of data used, size the room the caller gives.
struct TerSHRpc_Buffer_t {
    uint32_t length;
    uint32_t size;
    char data[TERSHRPC_BUFFER_MAX];
};

KOVA_EXTERN_DATA const rpc_if_handle_t TerSHRpc_v1_1_c_ifspec;
KOVA_EXTERN_DATA const rpc_if_handle_t TerSHRpc_v1_1_s_ifspec;

// ---- client stubs (the region calls these) ----
KOVA_EXPORT uint32_t TerSHRpc_Send(rpc_binding_handle_t h, TerSHRpc_TermIds_t ids, uint16_t length,
                                   const void *data, const char *endText, int32_t last, int32_t syncpoint,
                                   const char *abendCode, uint32_t *messageNo, uint32_t *status);
// *length bytes of buffer go out; the reply (at most maximum bytes) comes back into buffer and *length.
KOVA_EXPORT uint32_t TerSHRpc_Converse(rpc_binding_handle_t h, TerSHRpc_TermIds_t ids, uint16_t *length,
                                       uint16_t maximum, void *buffer, uint32_t *messageNo, uint16_t timeout,
                                       uint32_t *status);
KOVA_EXPORT uint32_t TerSHRpc_ExtractDump(rpc_binding_handle_t h, void *buffer, uint16_t maximum,
                                          uint16_t *length, uint16_t *kind, uint32_t *status);
KOVA_EXPORT uint32_t TerSHRpc_StartReqid(rpc_binding_handle_t h, const char *tranId, const char reqId[8],
                                         const char *text, const char *locale, uint32_t *status);
KOVA_EXPORT uint32_t TerSHRpc_StopReqid(rpc_binding_handle_t h, uint16_t count, const char (*reqIds)[8],
                                        uint32_t *status);
KOVA_EXPORT uint32_t TerSHRpc_Control(rpc_binding_handle_t h, TerSHRpc_Control_t control, uint32_t *status);
KOVA_EXPORT void TerSHRpc_AutoInstall(rpc_binding_handle_t h, const TerSHRpc_InstallReply_t *reply,
                                      int32_t ucTran, uint32_t *status);
KOVA_EXPORT void TerSHRpc_Ping(rpc_binding_handle_t h, int32_t recovery, uint32_t *status);

KOVA_EXPORT uint32_t TerSHRpc_Send2(rpc_binding_handle_t h, uint32_t version, uint16_t length,
                                    const void *data, const char *endText, uint8_t last, uint8_t syncpoint,
                                    const char *abendCode, uint32_t *messageNo, uint32_t *status);
KOVA_EXPORT uint32_t TerSHRpc_Converse2(rpc_binding_handle_t h, uint32_t version, uint16_t *length,
                                        uint16_t maximum, void *buffer, uint32_t *messageNo, uint16_t timeout,
                                        uint32_t *status);
KOVA_EXPORT uint32_t TerSHRpc_ExtractDump2(rpc_binding_handle_t h, uint32_t version, void *buffer,
                                           uint16_t maximum, uint16_t *length, uint16_t *kind,
                                           uint32_t *status);
KOVA_EXPORT uint32_t TerSHRpc_StartReqid2(rpc_binding_handle_t h, uint32_t version, const char *tranId,
                                          const char reqId[8], const char *text, const char *locale,
                                          uint32_t *status);
KOVA_EXPORT uint32_t TerSHRpc_StopReqid2(rpc_binding_handle_t h, uint32_t version, uint16_t count,
                                         const char (*reqIds)[8], uint32_t *status);
KOVA_EXPORT uint32_t TerSHRpc_Control2(rpc_binding_handle_t h, uint32_t version, int16_t kind, int16_t value,
                                       uint32_t *status);
KOVA_EXPORT void TerSHRpc_AutoInstall2(rpc_binding_handle_t h, uint32_t version,
                                       const TerSHRpc_InstallReply2_t *reply, uint32_t *status);
KOVA_EXPORT void TerSHRpc_Ping2(rpc_binding_handle_t h, uint32_t version, uint8_t recovery, uint32_t *status);

// ---- the managers a client terminal serves (the memory forms the runtime hands them) ----
// Strings arrive NUL-terminated within their bounds; a stream's length is its data's count; a buffer's size
// is the room for the reply, which the manager writes with its length.
struct TerSHRpc_ReqId_t {
    char id[8];
};
struct TerSHRpc_epv_t {
    uint32_t (*Send)(rpc_binding_handle_t, TerSHRpc_TermIds_t, uint32_t length, uint8_t *data, char *endText,
                     uint32_t last, uint32_t syncpoint, char *abendCode, uint32_t *messageNo,
                     uint32_t *status);
    uint32_t (*Converse)(rpc_binding_handle_t, TerSHRpc_TermIds_t, uint16_t *length, uint16_t maximum,
                         TerSHRpc_Buffer_t *buffer, uint32_t *messageNo, uint16_t timeout, uint32_t *status);
    uint32_t (*ExtractDump)(rpc_binding_handle_t, TerSHRpc_Buffer_t *buffer, uint16_t maximum,
                            uint16_t *length, uint16_t *kind, uint32_t *status);
    uint32_t (*StartReqid)(rpc_binding_handle_t, char *tranId, TerSHRpc_ReqId_t reqId, char *text,
                           char *locale, uint32_t *status);
    uint32_t (*StopReqid)(rpc_binding_handle_t, uint32_t count, TerSHRpc_ReqId_t *reqIds, uint32_t *status);
    uint32_t (*Control)(rpc_binding_handle_t, TerSHRpc_Control_t control, uint32_t *status);
    void (*AutoInstall)(rpc_binding_handle_t, TerSHRpc_InstallReply_t *reply, uint32_t ucTran,
                        uint32_t *status);
    void (*Ping)(rpc_binding_handle_t, uint32_t recovery, uint32_t *status);
    uint32_t (*Send2)(rpc_binding_handle_t, uint32_t version, uint32_t length, uint8_t *data, char *endText,
                      uint8_t last, uint8_t syncpoint, char *abendCode, uint32_t *messageNo,
                      uint32_t *status);
    uint32_t (*Converse2)(rpc_binding_handle_t, uint32_t version, uint16_t *length, uint16_t maximum,
                          TerSHRpc_Buffer_t *buffer, uint32_t *messageNo, uint16_t timeout, uint32_t *status);
    uint32_t (*ExtractDump2)(rpc_binding_handle_t, uint32_t version, TerSHRpc_Buffer_t *buffer,
                             uint16_t maximum, uint16_t *length, uint16_t *kind, uint32_t *status);
    uint32_t (*StartReqid2)(rpc_binding_handle_t, uint32_t version, char *tranId, TerSHRpc_ReqId_t reqId,
                            char *text, char *locale, uint32_t *status);
    uint32_t (*StopReqid2)(rpc_binding_handle_t, uint32_t version, uint32_t count, TerSHRpc_ReqId_t *reqIds,
                           uint32_t *status);
    uint32_t (*Control2)(rpc_binding_handle_t, uint32_t version, uint16_t kind, uint16_t value,
                         uint32_t *status);
    void (*AutoInstall2)(rpc_binding_handle_t, uint32_t version, TerSHRpc_InstallReply2_t *reply,
                         uint32_t *status);
    void (*Ping2)(rpc_binding_handle_t, uint32_t version, uint8_t recovery, uint32_t *status);
};

// The version-1 identity of details (the first 64 bytes of their identity part).
KOVA_EXPORT TerSHRpc_TermIds_t TerSHRpc_TermIds(const void *identity);
// 1 when a version-1 operation is to be used for the protocol word.
inline bool TerSHRpc_IsVersion1(uint32_t protocol) {
    return (protocol & 0xFFFFu) == 1;
}
