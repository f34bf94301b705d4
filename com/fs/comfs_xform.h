// Shipped requests and replies: the four stages that turn a command's options into a request (1), a request
// into the mirror's options (2), the mirror's outcome into a reply (3) and a reply into the requester's
// options, EIB and abend (4); the writers and readers of each family they select; the process
// initialisation parameters of a mirror attach. Every message a reader takes came from a partner: each
// length and count in it is checked against the bytes there before it is used.
#pragma once

#include "base/kovabase.h"
#include "com/dl/comdl.h"

#include <cstdint>

struct PincaOptions;

// Results of the stages, the families and the requester (component 27).
enum : uint32_t {
    COMFS_ECONVERSATION = 0x0DA00000u,  // the conversation with the mirror failed
    COMFS_EMALFORMED = 0x0DA00001u,     // a header bit, a length or a parameter out of place
    COMFS_ENO_AREA = 0x0DA00002u,       // an area the reply must fill is missing
    COMFS_EUSER_CONVERT = 0x0DA00003u,  // the user conversion program failed
    COMFS_ETEMPLATE = 0x0DA00004u,      // a conversion template cannot be loaded or is wrong
    COMFS_EUNKNOWN = 0x0DA00005u,       // unknown family or request
    COMFS_ENO_CONVERTER = 0x0DA00006u,  // the converter pair cannot be opened
    COMFS_ENO_STORAGE = 0x0DA00007u,    // no storage for a buffer
    COMFS_ECONVERT = 0x0DA00008u,       // a field cannot be converted between the code sets
    COMFS_EUNSUPPORTED = 0x0DA00010u,   // an option that is not supported
    COMFS_REFUSED_FAMILY = 0x0D800000u, // a request of form 0x06 and family 0x40
    COMFS_ABEND_RECEIVED = 0x0D800002u, // the mirror reported an abend, stored for the task
};

// The class of a shipped request: it also selects the template class of its data and its statistics.
enum : int32_t {
    COMFS_CLASS_FILE = 0,
    COMFS_CLASS_TD = 1,
    COMFS_CLASS_TS = 2,
    COMFS_CLASS_INTERVAL = 3, // START that expects a reply, CANCEL
    COMFS_CLASS_NOREPLY = 4,  // START NOCHECK
    COMFS_CLASS_LINK = 5,
};

// The envelope: the FMH-43 header (LINK, file control) of 13 bytes in requests and 7 + n in replies,
// parameters {LL = value + 3, id, value}; the FMH-6 header (START, CANCEL, queues) with prefixed fields.
enum : uint32_t {
    COMFS_FMH43_REQUEST = 13,
    COMFS_FMH43_REPLY = 7,
    COMFS_FMH43_OFFSET_VOPT3 = 6, // offset of VOPT3 in the option block: the block's least length
    COMFS_PARAM_HEAD = 3,
};

// Stage 1 (requester): the request of the command Options into a buffer of task storage (*Buffer, *Length;
// the caller frees it), with the attach header first when Attach is 1; ResourceName (9 bytes, may be null)
// gets the program, file, queue or transaction; *RequestClass the class, set even when the writer failed.
// QMV_OK or a COMFS_E* result; a function code that is not shipped abends the task (A57A).
KOVA_EXPORT uint32_t ComFS_FSXform1(int32_t Attach, PincaOptions *Options, uint8_t **Buffer, uint32_t *Length,
                                    char *ResourceName, int32_t *RequestClass);
// Stage 2 (mirror): the request Message of Length bytes into Options (cleared by the caller, its LENGTH
// cell set up); *NoReply 1 for a START that wants no reply; *RequestClass its class. Convert 1: the data are
// converted into the local code page. QMV_OK, COMFS_REFUSED_FAMILY or a COMFS_E* result.
KOVA_EXPORT uint32_t ComFS_FSXform2(int32_t Convert, const uint8_t *Message, uint32_t Length,
                                    PincaOptions *Options, int32_t *NoReply, int32_t *RequestClass);
// Stage 3 (mirror): the reply to the command Options that ended with HandlerResult (QMV_OK, QMV_CONDITION
// or QMV_ABEND) into a buffer of task storage. QMV_OK or a COMFS_E* result.
KOVA_EXPORT uint32_t ComFS_FSXform3(int32_t Convert, PincaOptions *Options, uint32_t HandlerResult,
                                    uint8_t **Buffer, uint32_t *Length);
// Stage 4 (requester): the Reply of Length bytes (never 0) from system SysId into the command's Options, the
// EIB and the task's abend. QMV_OK, QMV_CONDITION (EIBRESP set), COMFS_ABEND_RECEIVED or a COMFS_E* result.
KOVA_EXPORT uint32_t ComFS_FSXform4(PincaOptions *Options, const char *SysId, const uint8_t *Reply,
                                    uint32_t Length);
// The name of a shipped command (and of ABEND and SYNCPOINT) for messages; "KOVA" for any other code.
KOVA_EXPORT const char *ComFS_PrintCommand(uint32_t Function);
// The size of a message buffer for n bytes of allowance and data: n + 5 x (n / 32767).
KOVA_EXPORT uint32_t ComFS_BufferSize(uint32_t n);

// ---- the families: LINK ----
KOVA_EXPORT uint32_t ComFS_FSXform1LinkReq(int32_t Attach, PincaOptions *Options, char *ResourceName,
                                           uint8_t **Buffer, uint32_t *Length);
KOVA_EXPORT uint32_t ComFS_FSXform2LinkReq(int32_t Convert, const uint8_t *Message, uint32_t Length,
                                           PincaOptions *Options);
KOVA_EXPORT uint32_t ComFS_FSXform3LinkRep(int32_t Convert, uint8_t **Buffer, uint32_t *Length,
                                           PincaOptions *Options, uint32_t HandlerResult);
KOVA_EXPORT uint32_t ComFS_FSXform4LinkRep(const uint8_t *Reply, uint32_t Length, PincaOptions *Options);

// ---- file control, queues, START and CANCEL ----
KOVA_EXPORT uint32_t ComFS_FSXform1FCReq(int32_t Attach, PincaOptions *Options, char *ResourceName,
                                         uint8_t **Buffer, uint32_t *Length);
KOVA_EXPORT uint32_t ComFS_FSXform2FCReq(int32_t Convert, const uint8_t *Message, uint32_t Length,
                                         PincaOptions *Options, int32_t *Stateful);
KOVA_EXPORT uint32_t ComFS_FSXform3FCRep(int32_t Convert, uint8_t **Buffer, uint32_t *Length,
                                         PincaOptions *Options, uint32_t HandlerResult);
KOVA_EXPORT uint32_t ComFS_FSXform4FCRep(const uint8_t *Reply, uint32_t Length, PincaOptions *Options,
                                         const char *SysId);
KOVA_EXPORT uint32_t ComFS_FSXform1TSTDReq(int32_t Attach, PincaOptions *Options, char *ResourceName,
                                           uint8_t **Buffer, uint32_t *Length);
KOVA_EXPORT uint32_t ComFS_FSXform2TSTDReq(int32_t Convert, const uint8_t *Message, uint32_t Length,
                                           uint32_t AttachLength, PincaOptions *Options,
                                           int32_t *RequestClass);
KOVA_EXPORT uint32_t ComFS_FSXform3TSTDRep(int32_t Convert, uint8_t **Buffer, uint32_t *Length,
                                           PincaOptions *Options, uint32_t HandlerResult);
KOVA_EXPORT uint32_t ComFS_FSXform4TSTDReq(const uint8_t *Reply, uint32_t Length, PincaOptions *Options);
KOVA_EXPORT uint32_t ComFS_FSXform1StartReq(int32_t Attach, PincaOptions *Options, char *ResourceName,
                                            uint8_t **Buffer, uint32_t *Length);
KOVA_EXPORT uint32_t ComFS_FSXform2StartReq(int32_t Convert, const uint8_t *Message, uint32_t Length,
                                            PincaOptions *Options, int32_t *NoReply);
KOVA_EXPORT uint32_t ComFS_FSXform3StartRep(uint8_t **Buffer, uint32_t *Length, PincaOptions *Options,
                                            uint32_t HandlerResult);
KOVA_EXPORT uint32_t ComFS_FSXform4StartRep(const uint8_t *Reply, uint32_t Length, PincaOptions *Options);
KOVA_EXPORT uint32_t ComFS_FSXform1CancelReq(int32_t Attach, PincaOptions *Options, char *ResourceName,
                                             uint8_t **Buffer, uint32_t *Length);
KOVA_EXPORT uint32_t ComFS_FSXform2CancelReq(const uint8_t *Message, uint32_t Length, PincaOptions *Options);
KOVA_EXPORT uint32_t ComFS_FSXform3CancelRep(uint8_t **Buffer, uint32_t *Length, PincaOptions *Options,
                                             uint32_t HandlerResult);
KOVA_EXPORT uint32_t ComFS_FSXform4CancelReq(const uint8_t *Reply, uint32_t Length, PincaOptions *Options);

// ---- process initialisation parameters of a mirror attach ----
// The two items the requester sends: the short code of its data's code page and its platform's name, each
// in EBCDIC in the buffers behind them. A native record of the requester's own storage.
struct ComFS_PIPList {
    ComDL_PipItem_t Items[2];
    uint8_t ShortCode[10];
    uint8_t Platform[10];
};
// Builds Out from the code set CodePage and the platform code Platform (an unknown one gives an empty item).
// QMV_OK, or QMV_ABEND with A27A stored when a name does not convert.
KOVA_EXPORT uint32_t ComFS_FSXform1PIP(const char *CodePage, int32_t Platform, ComFS_PIPList *Out);
// The mirror's: what the attach of the task's principal conversation Handle announced into the task's
// PartnerCodePage and PartnerPlatform, then the attach's list let go. QMV_OK, or QMV_ABEND with A27B stored.
KOVA_EXPORT uint32_t ComFS_FSXform2PIP(uint32_t Handle);
