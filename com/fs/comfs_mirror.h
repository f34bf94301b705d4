// A task's mirror sessions and the conversation with the mirror: one session per partner system in the
// task's private storage (newest first on the chain of TCA_Task.TCA_ComFS), holding the conversation with
// the partner's mirror transaction, its attach attributes, what the task announced of its data and its use
// of the partner's connection definition.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "com/dl/comdl.h"

#include <cstdint>

// Conversation states of a session.
enum : uint32_t {
    COMFS_CONV_NONE = 0,      // allocated at the next send
    COMFS_CONV_ACTIVE = 1,    // allocated
    COMFS_CONV_ENDS_SYNC = 2, // the partner ends it at the next syncpoint
};

// Results of the sessions and the conversation (component 27), beside those of comfs_xform.h.
enum : uint32_t {
    COMFS_EUNREACHABLE = 0x0DA0000Au,    // the partner cannot be reached
    COMFS_EOUT_OF_SERVICE = 0x0DA0000Bu, // the connection is out of service
    COMFS_ENO_SYSTEM = 0x0DA0000Cu,      // no usable connection definition
    COMFS_ESEND_AGAIN = 0x0DA0000Du,     // a new conversation was allocated: send everything again
    COMFS_ESECURITY = 0x0DA0000Eu,       // the partner refused the attach's security
    COMFS_ENOT_ALLOWED = 0x0DA0000Fu,    // function shipping is not allowed over the connection
};

// One mirror session (task-private, tag "QMV27CML"); links are 32-bit region addresses.
struct ComFS_MirrorElem_t {
    char Tag[8];
    RegionAddr Next; // older session
    char SysId[5];
    uint8_t Reserved_17[3];
    uint32_t RequestCount;
    uint32_t LastFunction;
    char ResourceName[12];
    char CodePage[80];
    int32_t Platform;
    ComDL_Handle_t ConvHandle;
    uint32_t ConvState; // COMFS_CONV_*
    ComDL_Attributes_t Attributes;
    int32_t PIPWanted;
    uint32_t NoWait;
    RegionAddr CDUse; // the task's use of the partner's connection definition
    RegionAddr ATIHead, ATITail;
};
KOVA_LAYOUT_SIZE(ComFS_MirrorElem_t, 300);
KOVA_LAYOUT_AT(ComFS_MirrorElem_t, SysId, 12);
KOVA_LAYOUT_AT(ComFS_MirrorElem_t, CodePage, 40);
KOVA_LAYOUT_AT(ComFS_MirrorElem_t, ConvHandle, 124);
KOVA_LAYOUT_AT(ComFS_MirrorElem_t, Attributes, 132);
KOVA_LAYOUT_AT(ComFS_MirrorElem_t, PIPWanted, 280);
KOVA_LAYOUT_AT(ComFS_MirrorElem_t, CDUse, 288);

// ---- the sessions ----
// Creates the session of SysId for mirror transaction MirrorTran and pushes it on the chain (*Mirror): 0,
// COMFS_EOUT_OF_SERVICE, COMFS_ENO_SYSTEM (QMV027001E when not defined), COMFS_ENOT_ALLOWED, or QMV_ABEND
// (A27F). UserId, when not null, replaces the definition's user (cut at its first blank).
KOVA_EXPORT uint32_t ComFS_ReqChainMirror(const char *SysId, const char *MirrorTran, uint32_t NoWait,
                                          uint32_t SyncOnReturn, const char *UserId,
                                          ComFS_MirrorElem_t **Mirror);
// The newest session of SysId, or null.
KOVA_EXPORT ComFS_MirrorElem_t *ComFS_ReqGetMirror(const char *SysId);
// Replaces *Mirror by a fresh copy without a conversation, which takes the definition's use and the
// buffered requests: 0 or QMV_ABEND (A27F).
KOVA_EXPORT uint32_t ComFS_ReqNewMirror(ComFS_MirrorElem_t **Mirror);
// Ends the session's conversation and brings back the first attach's settings.
KOVA_EXPORT void ComFS_ReqResetMirror(ComFS_MirrorElem_t *Mirror);
// Takes the session off the chain and frees it with what it holds (A57A when it is not chained).
KOVA_EXPORT void ComFS_ReqUnchainMirror(ComFS_MirrorElem_t *Mirror);
// The head of the task's chain.
KOVA_EXPORT ComFS_MirrorElem_t *ComFS_MirrorChain(void);

// ---- the conversation ----
// Makes sure the session has a conversation (a new session for state 2): 0 or a failure result.
KOVA_EXPORT uint32_t ComFS_CheckConvState(ComFS_MirrorElem_t **Mirror);
KOVA_EXPORT uint32_t ComFS_Reqallocate(uint32_t PreviousResult, uint32_t Secondary,
                                       ComFS_MirrorElem_t *Mirror, uint32_t *SecondaryOut);
// Sends SendLength bytes of *Buffer (task storage, *Capacity bytes) and receives the reply into it, growing
// it by 4096 bytes as needed, up to 64 KiB: 0 with *ReplyLength, COMFS_ESEND_AGAIN or a failure result.
KOVA_EXPORT uint32_t ComFS_ConverseWithPartner(ComFS_MirrorElem_t **Mirror, uint8_t **Buffer,
                                               uint32_t *Capacity, uint32_t SendLength,
                                               uint32_t *ReplyLength);
KOVA_EXPORT uint32_t ComFS_SendToPartner(ComFS_MirrorElem_t **Mirror, const uint8_t *Buffer, uint32_t Length);
KOVA_EXPORT uint32_t ComFS_HandleResponse(ComFS_MirrorElem_t *Mirror, uint32_t Primary, uint32_t Secondary,
                                          uint32_t Status);
// Classifies a failure of the conversation and resets the session: COMFS_ECONVERSATION,
// COMFS_EUNREACHABLE, COMFS_ESECURITY or QMV_ABEND.
KOVA_EXPORT uint32_t ComFS_HandleError(uint32_t Primary, uint32_t Secondary, ComFS_MirrorElem_t *Mirror);
KOVA_EXPORT uint32_t ComFS_IncreaseBuffer(uint8_t **Buffer, uint32_t *Capacity);
// The largest reply taken from a partner.
constexpr uint32_t COMFS_REPLY_MAX = 65536;
