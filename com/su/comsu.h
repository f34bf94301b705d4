// Intersystem communication support: region start, the region's intersystem statistics, the name checks, and
// the class callbacks the definition store calls. Most of the module is not built yet; those bodies say so.
#pragma once

#include "base/kovabase.h"
#include "com/su/comsu_rca.h"
#include "com/su/comsu_xp.h"

#include <cstdint>

// The owner's failure while it is not built.
#define COMSU_ENOT_BUILT 0x14A001FFu
// The ASCII and EBCDIC converters cannot be opened.
#define COMSU_ENO_CONVERTER 0x0F200008u
// A name or a definition that does not pass its checks.
#define COMSU_EINVALID_NAME 0x0F200012u
// The statistics writer refused the intersystem record (the statistics component's code).
#define COMSU_ESTATS_WRITE 0x19A00001u
// The category of the intersystem statistics (the title of their record).
#define COMSU_STATS_CATEGORY 0x2CC10000u

// QMV_OK when name is a valid SNA name (empty, or up to 8 characters: an upper-case letter, then upper-case
// letters and digits; any name of up to 8 while KOVA_SNA_LUNAME_NOCHECK is set), else COMSU_EINVALID_NAME.
KOVA_EXPORT uint32_t ComSU_ValidateSNAName(const char *name);
// QMV_OK when Program is defined in this region and runs here; otherwise QMV_ABEND after a message, with
// abend A30C (not defined) or A30D (defined on another system) stored.
KOVA_EXPORT uint32_t ComSU_ProgIsLocal(const char *Program);
// The summary producer of the connection statistics: the region's 33 intersystem counters in one record,
// cleared at an interval (Reset not 0) unless they are levels. Format must be the summary and Category
// COMSU_STATS_CATEGORY, else the task abends (A57A). QMV_OK or COMSU_ESTATS_WRITE.
KOVA_EXPORT uint32_t ComSU_ProduceStats(uint32_t Category, int32_t Format, const char *Key, uint32_t Reset);

// Opens this process's converters between ASCII and EBCDIC once (later calls find them open): QMV_OK, or
// COMSU_ENO_CONVERTER with a console message.
KOVA_EXPORT uint32_t ComSU_ConvertA2EInit(void);
// Closes this process's converters (a process that leaves its region, or a test that starts another).
KOVA_EXPORT void ComSU_ConvertEnd(void);
// Length bytes of ASCII into as many of EBCDIC, and back, with the process's converters (opened before):
// QMV_OK, or COMSU_ENO_CONVERTER with a line to CSMT.
KOVA_EXPORT uint32_t ComSU_ConvertA2E(const char *Input, char *Output, uint32_t Length);
KOVA_EXPORT uint32_t ComSU_ConvertE2A(const char *Input, char *Output, uint32_t Length);
// The same with the converter of Token (COMSU_CONVERTER_A2E or COMSU_CONVERTER_E2A), without a line: for
// callers that report a failure in their own words. COMSU_ENO_CONVERTER also for a byte without counterpart.
KOVA_EXPORT uint32_t ComSU_ConvertByToken(uint32_t Token, const char *Input, char *Output, uint32_t Length);
// The bytes of an EBCDIC field before its first blank or NUL, at most Max.
KOVA_EXPORT int16_t ComSU_EBCDIC_strnlen(const uint8_t *Field, uint16_t Max);
// Writes the attach header of Program (its first four characters in EBCDIC; "CPMI" when it has none or the
// converters are not open) into Output (13 bytes at least); its length.
KOVA_EXPORT int16_t ComSU_FSXEncAttach(uint8_t *Output, const char *Program);
// The length byte of the attach header at Header (its first Header[0] bytes are read, and no more), or 0 when
// they are not one; the program name in ASCII into Program (n + 1 bytes, null allowed), empty when the header
// is too short, a length in it runs past its end, or the converters cannot be opened.
KOVA_EXPORT int16_t ComSU_FSXDecAttach(const uint8_t *Header, char *Program);
// The same for a header of which only Available bytes are there (a received message): 0 below 4 bytes, and
// an empty name when its length byte says more than there is.
int16_t ComSU_FSXDecAttachIn(const uint8_t *Header, uint32_t Available, char *Program);

struct RegCO_IEntry;
struct RegGA_IEntry;
struct RegDC_UseControl_t;
// Connection types, one bit each, so that callers pass masks of the types they accept.
enum : uint32_t {
    COMSU_CDTYPE_LOCALSNA = 1,
    COMSU_CDTYPE_KOVATCP = 2,
    COMSU_CDTYPE_WEXAGATEWAY = 4,
    COMSU_CDTYPE_WEXATCP = 8,
    COMSU_CDTYPE_RPCCLIENT = 16, // only a client install makes these
};
// The checks a connection definition must pass for its type, all of them whatever an earlier one found
// (entries a client install made skip those of their partner's address, listener and gateway); findings are
// logged when Log is nonzero, warnings leave the result. 0 or COMSU_EINVALID_NAME.
KOVA_EXPORT uint32_t ComSU_ValidateCD(const char *Key, const RegCO_IEntry *Entry, int32_t Log);
// The same for a gateway definition: its directory name and cell, its LU name.
KOVA_EXPORT uint32_t ComSU_ValidateGD(const char *Key, const RegGA_IEntry *Entry, int32_t Log);
// Explains the executive's refusal of an allocate for an LU name (messages only).
KOVA_EXPORT void ComSU_LogInvalidLUName(const char *LocalLU, const char *PartnerLU,
                                        const RegCO_IEntry *Entry);
// The connection definition of an incoming conversation from PartnerLU (fully qualified, may be empty) that
// arrived through the local LU ArrivalLU: its sysid (5 bytes; empty when none may be used, with a message)
// and the use taken on it (the caller ends it; a use is held also when the request check refused).
KOVA_EXPORT void ComSU_FindCD(uint32_t Mask, const char *PartnerLU, const char *ArrivalLU,
                              RegDC_UseControl_t **Use, char *SysId);
// Logs that connection SysId is not of a type in Mask.
KOVA_EXPORT void ComSU_LogWrongCDType(uint32_t Mask, const char *Partner, const char *SysId);
// The connection of a client LU name (the net-name cache's, else the sysid derived from the name) when its
// partner LU is that name and its type in Mask: 1, the sysid and a copy; else 0.
KOVA_EXPORT int32_t ComSU_GuessClientCDEntry(uint32_t Mask, const char *LUName, char *SysId,
                                             RegCO_IEntry *Copy);
// 1 when the gateway of Entry exists and has the LU name ArrivalLU, else 0.
KOVA_EXPORT int32_t ComSU_CheckGatewayName(const char *ArrivalLU, const RegCO_IEntry *Entry);
// Takes a use of connection SysId and checks it may carry the request: 1 (use in *Use); 0 refused (a use is
// held only when the request check refused it).
KOVA_EXPORT int32_t ComSU_GetCD(uint32_t Mask, const char *SysId, const char *Partner,
                                RegDC_UseControl_t **Use);
// The kova_tcp connection a region installing itself from Address (network order), Port and Listener is
// defined by (not one a client install made): its sysid, or an empty one.
KOVA_EXPORT void ComSU_FindKOVATCPServerCD(uint32_t Address, uint16_t Port, const char *Listener,
                                           char *SysId);
// The client connection installed for an RPC client at Address (and LUName when not empty): sysid and its
// UUID (16 bytes), or an empty sysid and a zero UUID.
KOVA_EXPORT void ComSU_FindDCERPCClientCD(uint32_t Address, const char *LUName, uint8_t *UUID, char *SysId);
// Whether a connection may carry a request of transaction TranId: 1, or 0 with a message. The three kind
// checks refuse DTP over kova_tcp or client connections (with a message), function shipping and routing over
// client connections (without).
KOVA_EXPORT int32_t ComSU_CheckISCRequest(const RegCO_IEntry *Entry, const char *TranId);
KOVA_EXPORT int32_t ComSU_DTPAllowedForSysId(const RegCO_IEntry *Entry, const char *TranId);
KOVA_EXPORT int32_t ComSU_FSAllowedForSysId(const RegCO_IEntry *Entry, const char *TranId);
KOVA_EXPORT int32_t ComSU_TRAllowedForSysId(const RegCO_IEntry *Entry, const char *TranId);
// A kova_tcp entry (pinned or being inserted) made usable: its partner's address resolved (state 2, with its
// mutex "QMV3005M" and condition), or state 1 and COMSU_ENO_PARTNER when it has none or it does not resolve.
#define COMSU_ENO_PARTNER 0x0F20001Fu
KOVA_EXPORT uint32_t ComSU_InitKOVATCPSystem(RegCO_IEntry *Entry);
// What a mirror attached over entry may take for its partner's data when the attach does not say: the
// partner of a kova_tcp connection is a region of this system (INTEL integers), its data in the code page
// RemoteCodePageTR names, when it names one; of other connections nothing is known.
KOVA_EXPORT void ComSU_SetPartnerInfo(RegCO_IEntry *Entry);
// ProcessInsert: 0 accepts the new entry (checked, and prepared as region start prepares one), 0x1120000E
// refuses it (it fails its checks, or a kova_tcp partner's address does not resolve).
KOVA_EXPORT uint32_t ComSU_AddSystem(const char *Key, void *IEntry);
// ProcessDelete: the entry is unchained; result not used.
KOVA_EXPORT uint32_t ComSU_DeleteSystem(const char *Key, void *IEntry);
// The transaction definition Key (its new or departing entry) offered to, or withdrawn from, the configured
// peer-to-peer gateways and the SNA attach manager. 0 in every case: the outcome is not the caller's.
// DeleteSNATPN is the ProcessDelete of class TD.
KOVA_EXPORT uint32_t ComSU_AddSNATPN(const char *Key, void *IEntry);
KOVA_EXPORT uint32_t ComSU_DeleteSNATPN(const char *Key, void *IEntry);
// ProcessInsert: 0 accepts the new entry (its LU name the region's when it has none), 0x1120000E refuses
// one that fails its checks.
KOVA_EXPORT uint32_t ComSU_AddGateway(const char *Key, void *IEntry);
// ProcessDelete: the entry is unchained; result not used.
KOVA_EXPORT uint32_t ComSU_DeleteGateway(const char *Key, void *IEntry);
// ---- gateways of the peer-to-peer executive (outcomes are reported by messages only) ----
struct RegTR_IEntry;
// The gateway's LU entry (re)made in the executive with every transaction's TPN, or deleted from it.
KOVA_EXPORT void ComSU_ConfigWexaGwy(RegGA_IEntry *Entry);
KOVA_EXPORT void ComSU_UnConfigWexaGwy(RegGA_IEntry *Entry);
// Every valid gateway configured (the work of the built-in transaction CGWY, whose function ComSU_CGWY is).
KOVA_EXPORT void ComSU_ConfigAllWexaGwys(void);
KOVA_EXPORT int32_t ComSU_CGWY(int32_t argc, char **argv);
// The TPNs of every transaction with an SNA profile registered with the gateway FullName names, in batches
// of one profile of at most 29 transactions (each with its service TPN).
KOVA_EXPORT void ComSU_ConfigWexaGwyTPNs(const RegGA_IEntry *Entry, const char *FullName);
// A transaction's TPN offered to, or withdrawn from, every valid gateway (nothing without an SNA profile).
KOVA_EXPORT void ComSU_ConfigWexaGwyAddTPN(const RegTR_IEntry *Entry);
KOVA_EXPORT void ComSU_ConfigWexaGwyDelTPN(const RegTR_IEntry *Entry);
// One batch of Count names (at most 30) created in, or deleted from, the gateway.
KOVA_EXPORT void ComSU_AddTPNsToGwy(const RegGA_IEntry *Entry, const char *FullName, const char *Profile,
                                    uint32_t Count, const char *const *Names);
KOVA_EXPORT void ComSU_DeleteTPNsFromGwy(const RegGA_IEntry *Entry, const char *FullName, uint32_t Count,
                                         const char *const *Names);
// The service TPN of CSM1, CSM2, CSM3 and CSM5 ("\01" ...) into Slot (6 bytes): 1, else 0.
KOVA_EXPORT int32_t ComSU_AddHexTPN(const char *TranId, char *Slot);
// The names whose bit is set in Mask (bit i: name i), as ComSU_PrintTPN shows them, blank-separated into
// Text of Size bytes; " ..." ends a list that does not fit.
KOVA_EXPORT void ComSU_GetFailedTPNs(const char *const *Names, uint32_t Count, uint32_t Mask, char *Text,
                                     uint32_t Size);
// A TPN as messages show it: the service TPNs as "0x01" ..., any other unchanged.
KOVA_EXPORT const char *ComSU_PrintTPN(const char *Name);

// ---- dumps and the consistency check ----
#define COMSU_ECHECK 0x05200001u
// The dump-table routine: Part 0 the region's records (the section, the transport, the directory), else the
// task's (its back-end block and the process's converter area). 0, or the first failing record's code.
KOVA_EXPORT uint32_t ComSU_Dump(int32_t Part);
KOVA_EXPORT uint32_t ComSU_DumpXP(void);
KOVA_EXPORT uint32_t ComSU_DumpXD(void);
// One session with its untaken buffers; 0 (a tree walk's callback result).
KOVA_EXPORT uint32_t ComSU_DumpICB(ComSU_XPICB_t *ICB, void *argument);
// The transport's and the directory's check: 0, or COMSU_ECHECK with QMV030007E on the console.
KOVA_EXPORT uint32_t ComSU_Introspect(uint32_t Level);
KOVA_EXPORT uint32_t ComSU_XPIntro(uint32_t Level);
KOVA_EXPORT uint32_t ComSU_XDIntro(uint32_t Level);
// 0 while ICB is sound; 1 and *Check (1 a tree link, 2 its tag) to stop the walk.
KOVA_EXPORT int32_t ComSU_IntroICB(ComSU_XPICB_t *ICB, uint32_t *Check);
// ---- partners of the peer-to-peer executive ----
// The names an allocate over a wexa_tcp or wexa_gateway connection uses: the local LU name (18 bytes), the
// partner LU name (15) and the partner key (33). 1, or 0 (a message) when the gateway is not installed;
// another connection type abends the task (A57A).
KOVA_EXPORT int32_t ComSU_GetWexaAlias(const RegCO_IEntry *Entry, char *LocalLU, char *PartnerLU,
                                       char *PartnerKey);
// Registers the connection's partner with the executive under its alias: 1, or 0 with a message.
KOVA_EXPORT int32_t ComSU_AddWexaAlias(const RegCO_IEntry *Entry);
// Withdraws the registration of PartnerKey.
KOVA_EXPORT void ComSU_DeleteDCELiteWexaAlias(const char *PartnerKey);
// The region's proof for the executive's sessions: a wexa_tcp connection's partner by its LU name, with the
// key the connection shares with it. The proof knows the partners this process learnt: one connection's, or
// every wexa_tcp connection's as the region defines them now.
struct WexaProver;
KOVA_EXPORT const WexaProver *ComSU_WexaProver(void);
KOVA_EXPORT void ComSU_WexaLearnPartner(const RegCO_IEntry *Entry);
KOVA_EXPORT void ComSU_WexaLearnPartners(void);
// An application server's start: the region's outcome records of units of work with partners kept where
// its executive answers from them, and a partner the process has not met found by its connection when a
// unit of work replayed in doubt asks its coordinator.
KOVA_EXPORT void ComSU_WexaReachPartners(void);
// The units of work over wexa_tcp that region directory RegionDir keeps for the operator: Kind 'D' in doubt
// here (PartnerLu its coordinator), 'C' a commit PartnerLu has not acknowledged, 'U' one PartnerLu
// prepared in that is not decided yet; each with its age in seconds.
typedef void (*ComSU_WexaOutcomeFn)(void *Context, char Kind, const char *PartnerLu, const uint8_t *Uow,
                                    uint32_t UowLength, long AgeSeconds);
KOVA_EXPORT void ComSU_WexaOutcomes(const char *RegionDir, ComSU_WexaOutcomeFn Each, void *Context);
// The task's requestor record made ready for the connection install: the names split, the gateway of the
// arrival LU found for a gateway requestor, the TCP/IP fields cleared.
KOVA_EXPORT void ComSU_QueryRequestor(void);

// ---- conversations of a back-end task ----
// Binds the conversation that attached the task (StartData: its input block) as its principal facility,
// sets the task's link security and user and classifies it (the back-end block's kind); Mode 1 closes the
// conversation instead (QMV_ABEND). TermId (out): a routed transaction's terminal; TranTid (out): the
// thread's toolkit transaction. 0, 0x0F200007 (not bound, QMV030008E), or the routing relay's result.
KOVA_EXPORT uint32_t ComSU_BETInit(const void *StartData, char *TermId, uint32_t *TranTid, uint32_t Mode);
// Undoes the binding at the end of an attached task without a unit of work left.
KOVA_EXPORT void ComSU_BETAbend(void);
struct ComDL_Attributes_t;
// The user (and password) of the task's principal facility, into two 11-byte fields: 0, or 0x0F400004.
KOVA_EXPORT uint32_t ComSU_GetBETUser(char *UserId, char *Password);
// The user id, password and security level an allocate over Entry carries, by its OutboundUserIds.
KOVA_EXPORT void ComSU_SetSecurity(ComDL_Attributes_t *Attributes, const RegCO_IEntry *Entry);
// The user a back-end task runs under, from its attach's security and Entry's RemoteSysSecurity.
KOVA_EXPORT void ComSU_SetBETSecurity(ComDL_Attributes_t *Attributes, const RegCO_IEntry *Entry);
// The conversation handle into a 4-byte EIB conversation token, and back (A57A without the out argument).
KOVA_EXPORT void ComSU_APPCToEIB(uint32_t Handle, char *Token);
KOVA_EXPORT void ComSU_EIBToAPPC(const char *Token, uint32_t *Handle);
// Closes what is left of the conversation of Handle (its deallocation as its state asks).
KOVA_EXPORT void ComSU_CloseConv(uint32_t Handle);
// ---- receiving whole messages on a conversation ----
// Status bits of a receive.
enum : uint32_t {
    COMSU_RCV_SYNCPOINT = 0x01u,   // the partner asks for a syncpoint
    COMSU_RCV_ROLLBACK = 0x02u,    // the partner backed out
    COMSU_RCV_DEALLOCATED = 0x04u, // the partner ended the conversation
    COMSU_RCV_ABEND = 0x08u,       // the conversation ended abnormally
    COMSU_RCV_COMPLETE = 0x10u,    // the data ends a logical record
    COMSU_RCV_SEND = 0x20u,        // this side may send
    COMSU_RCV_DATA = 0x40u,        // (messages only) some data came
    COMSU_RCV_CONFIRM = 0x80u,     // the partner asks for a confirmation
};
#define COMSU_NO_MESSAGE_STORAGE 0x0F20000Au // no task storage for the message (or it is too long)
#define COMSU_RECEIVE_FAILED 0x0F20000Fu
#define COMSU_DATA_NOT_EXPECTED 0x0F200010u
#define COMSU_NOT_RECEIVING 0x0F200011u
// The longest message a partner may send: a longer one fails the receive and ends the conversation.
#define COMSU_MESSAGE_MAX (64u * 1024u)
// One receive of at most *Length bytes (the room; Buffer may be null with room 0) on the conversation of
// Handle, whatever its provider: *Length the bytes received, *Status the indications, *DataReceived 1 when
// data came. The partner's end (normal, abnormal, backed out) is a status bit with length 0. QMV_OK, or
// COMSU_RECEIVE_FAILED after one message to CSMT.
KOVA_EXPORT uint32_t ComSU_ReceiveData(uint32_t Handle, uint32_t *Length, void *Buffer, uint32_t *Status,
                                       uint32_t *DataReceived);
// This thread's limit (seconds, 0 none) of its waits for the partner of a conversation it opened, when
// shorter than the region's XPRecvTimeout: a wait that outlasts it ends as that one does. The limit before.
KOVA_EXPORT int32_t ComSU_SetReceiveLimit(int32_t Seconds);
// One send of Length bytes on the conversation of Handle, whatever its provider, with the provider's
// Options (the record's kind): QMV_OK, or a common conversation code with *SubCode the provider's own;
// *RequestToSend 1 when the partner asked for the turn.
KOVA_EXPORT uint32_t ComSU_SendData(uint32_t Handle, uint32_t Length, const void *Data, uint32_t Options,
                                    uint32_t *RequestToSend, uint32_t *SubCode);
// What a provider's receive gave: the bytes received (0 after a failure or when no data came), whether the
// partner asked for the turn, and its data and control indicators (COMIP_WD_*, COMIP_WC_*).
struct ComSU_Received {
    uint32_t Length = 0, RequestToSend = 0, What = 0, Status = 0;
};
// One receive of at most Maximum bytes into Into (receive Options of the provider: 0 waits) on the
// conversation of Handle, whatever its provider: QMV_OK, or a common conversation code with *SubCode the
// provider's own.
KOVA_EXPORT uint32_t ComSU_Receive(uint32_t Handle, uint32_t Maximum, uint32_t Options, void *Into,
                                   ComSU_Received *Got, uint32_t *SubCode);
// A send of Length bytes with the provider's send Options and the receive that follows it (waiting), as one
// verb of the conversation's provider: the codes of ComSU_Receive.
KOVA_EXPORT uint32_t ComSU_Converse(uint32_t Handle, uint32_t Length, const void *Data, uint32_t Options,
                                    uint32_t Maximum, void *Into, ComSU_Received *Got, uint32_t *SubCode);
// One whole message into task storage that passes to the caller (*Message null when none: a syncpoint
// control message is a status bit, not a message), *Status its indications. QMV_OK,
// COMSU_NO_MESSAGE_STORAGE, or the receive's code.
KOVA_EXPORT uint32_t ComSU_GetFMHMessage(uint32_t Handle, void **Message, uint32_t *MessageLength,
                                         uint32_t *Status);
// For a caller that waits for a change of state only: *Flags in, the bits awaited; out, those of them that
// came, and COMSU_RCV_ABEND whenever it came. QMV_OK, COMSU_RECEIVE_FAILED, COMSU_DATA_NOT_EXPECTED (data
// came: dropped) or COMSU_NOT_RECEIVING.
KOVA_EXPORT uint32_t ComSU_GetChangeState(uint32_t Handle, uint32_t *Flags);

// Syncpoint of units of work with intersystem participants (a unit of work without any never calls these).
KOVA_EXPORT void ComSU_PreSyncpoint(uint32_t WantNewTid, uint32_t Rollback);
KOVA_EXPORT uint32_t ComSU_Syncpoint(uint32_t WantNewTid);
KOVA_EXPORT uint32_t ComSU_Backout(uint32_t WantNewTid);
KOVA_EXPORT uint32_t ComSU_PostSyncpoint(uint32_t WantNewTid, uint32_t Rollback, uint32_t Outcome);
// The conversations of a task whose unit of work could not be ended: its handles destroyed.
KOVA_EXPORT void ComSU_CommsCleanup(void);
// Application-server start of intersystem support: starts the peer-to-peer executive with the fully
// qualified local LU name. 0, or COMSU_WEXA_NOT_STARTED (the server goes on without it). Another process
// type abends the task (A57A).
#define COMSU_WEXA_NOT_STARTED 0x0F400000u
KOVA_EXPORT uint32_t ComSU_Init(void);
// The local LU name the region shows on connection definition Connection (9 bytes with terminator): the
// region's LU name on local SNA, its gateway's LU name through a gateway (empty, with a message, when the
// gateway is not installed), else the region's name.
KOVA_EXPORT void ComSU_GetLocalLUName(const void *Connection, char *name);
// The fully qualified LU name "network.lu" into name (at least 18 bytes); the network part is left out
// when network is empty.
KOVA_EXPORT void ComSU_MakeFQLUName(const char *network, const char *lu, char *name);
#define COMSU_FQLUNAME_MAX 39
// Splits a fully qualified name (up to COMSU_FQLUNAME_MAX) at its last full stop; without one, the whole
// is the LU name and the network name is empty.
KOVA_EXPORT void ComSU_SplitFQLUName(const char *name, char *network, char *lu);
// 1 when name is the region's LU name, its name, a gateway's LU name or a listener's net name; else 0.
KOVA_EXPORT int32_t ComSU_IsThisMyLocalLUName(const char *name);

// ---- the key-ordered tree (nodes inside their owners' blocks; the owner gives the lock) ----
#define COMSU_ETREE_NODE 0x0F200020u
typedef int32_t (*ComSU_TreeCallback)(ComSU_TreeNode_t *node, void *argument);
// Links node under key (kept by address, compared over length bytes): 1, or 0 when an equal key is there
// (the node's key word is set all the same).
KOVA_EXPORT int32_t ComSU_AddNodeToTree(RegionPtr<ComSU_TreeNode_t> *root, ComSU_TreeNode_t *node,
                                        const void *key, int32_t length);
// Unlinks node (linked in that tree) and zeroes it; 1.
KOVA_EXPORT int32_t ComSU_RemoveNodeFromTree(RegionPtr<ComSU_TreeNode_t> *root, ComSU_TreeNode_t *node);
// The first node on the search path whose key begins with key's length bytes: 1 and *found, else 0.
KOVA_EXPORT int32_t ComSU_FindPartialKeyInTree(ComSU_TreeNode_t *root, const void *key, int32_t length,
                                               ComSU_TreeNode_t **found);
// Every node in pre-order whose key matches over length (0: all) is offered to callback; the first it
// answers non-zero for: 1 and *found. 0 when the walk ends.
KOVA_EXPORT int32_t ComSU_FindPartialKeyInTreeCB(ComSU_TreeNode_t *root, const void *key, int32_t length,
                                                 ComSU_TreeCallback callback, ComSU_TreeNode_t **found,
                                                 void *argument);
// 0 when node's links agree with its parent's and it has a key, else COMSU_ETREE_NODE.
KOVA_EXPORT uint32_t ComSU_IntroTreeNode(const ComSU_TreeNode_t *node);

// ---- the XP transport between the processes of the region ----
#define COMSU_XP_EINVALID 0x0F200017u   // bad arguments, stale handle, or the session is closing
#define COMSU_XP_EDUPLICATE 0x0F200018u // a unique open found the key open
#define COMSU_XP_ETOOBIG 0x0F20001Au    // a buffer above COMSU_XP_MAX_BUFFER
#define COMSU_XP_ENOSPACE 0x0F20001Bu   // no storage, no session cell, or the 9-slot queue is full
#define COMSU_XP_ENOSESSION 0x0F200021u // no open session with that key
#define COMSU_XP_LASTBUF 0x0F400005u    // the buffer delivered was the sender's last; the session is closed
#define COMSU_XP_MAX_BUFFER 75000u
enum : uint16_t {
    COMSU_XP_UNIQUE = 0x0001,   // open: refuse a key already open
    COMSU_XP_LAST = 0x0002,     // send: the sender's last buffer; its receiver closes the session
    COMSU_XP_NOWAIT = 0x0004,   // receive: do not wait
    COMSU_XP_LOCK = 0x0008,     // wait-any: take the receive lock of the session handed out
    COMSU_XP_TURN = 0x0010,     // send: the turn state becomes 16
    COMSU_XP_GIVETURN = 0x0020, // send: the turn state becomes 32 when the receiver takes this buffer
    // receive: the sender's last buffer leaves the session open for the caller, its opener; send with
    // COMSU_XP_LAST: the opener's ComSU_XPRecvAll keeps it open the same way (a normal end, not an error's)
    COMSU_XP_KEEP = 0x0040,
};
// Region start's part of the transport: the anchor with its mutexes and chains, the session pool of
// 2 x MaxServer cells growing by MaxServer, and the chain of live buffers; XData names the anchor. 0 or the
// storage code (nothing is left behind).
KOVA_EXPORT uint32_t ComSU_XPInitTransport(uint16_t MaxServer);
// Marks the calling process a listener of Kind (1: TCP/IP, whose partners' receives are time-limited).
KOVA_EXPORT void ComSU_XPInitListener(uint32_t Kind);
// Opens a session towards listener process ListenerPid (this process may be it). Takes the anchor's tree
// mutex, then the pool's. 0 and *Handle; COMSU_XP_EINVALID (an id of -1), COMSU_XP_EDUPLICATE,
// COMSU_XP_ENOSPACE (no cell: nothing is left behind).
KOVA_EXPORT uint32_t ComSU_XPOpen(uint32_t ListenerPid, int32_t ConnectionId, int32_t SessionId,
                                  uint16_t Flags, ComSU_XPHandle_t *Handle);
// Closes the session: readers are woken, queued buffers freed; the cell goes back once nobody waits on it.
// 0 or COMSU_XP_EINVALID.
KOVA_EXPORT uint32_t ComSU_XPClose(ComSU_XPHandle_t Handle);
// A session this process opened, kept open after its partner's last buffer (COMSU_XP_KEEP), made ready to
// carry the next conversation: 0 when it is still open and kept, nothing is queued either way and no thread
// waits on or holds it; COMSU_XP_EINVALID otherwise (the caller closes it or opens another). A listener
// process keeps at most 256 such sessions; past that the last buffer closes the session as without the flag.
KOVA_EXPORT uint32_t ComSU_XPReuse(ComSU_XPHandle_t Handle);
// Closes every session of listener ListenerPid on ConnectionId; 0.
KOVA_EXPORT uint32_t ComSU_XPCloseAllSessions(uint32_t ListenerPid, int32_t ConnectionId);
// Closes the sessions of listener ListenerPid on ConnectionId kept open after their conversation ended
// (COMSU_XP_KEEP); those within a conversation stay.
KOVA_EXPORT void ComSU_XPCloseKeptSessions(uint32_t ListenerPid, int32_t ConnectionId);
// Whether no session of listener ListenerPid on ConnectionId holds buffers for the listener, is being read by
// it or waits on its chain: what was sent on the connection has been taken and handed on.
KOVA_EXPORT bool ComSU_XPConnectionDrained(uint32_t ListenerPid, int32_t ConnectionId);
// The handle of the open session of that key (the first on the search path): 0, COMSU_XP_EINVALID,
// COMSU_XP_ENOSESSION.
KOVA_EXPORT uint32_t ComSU_XPGetHandle(uint32_t ListenerPid, int32_t ConnectionId, uint32_t SessionId,
                                       ComSU_XPHandle_t *Handle);
// The session pool's cell constructor and destructor.
KOVA_EXPORT uint32_t ComSU_XPBufConstructor(void *cell, uint32_t size, void *argument);
KOVA_EXPORT uint32_t ComSU_XPBufDestructor(void *cell, uint32_t size, void *argument);
// A transport buffer of Size bytes (region storage every process reads): 0, COMSU_XP_ETOOBIG,
// COMSU_XP_ENOSPACE (*Buffer null). It is the caller's until a send takes it.
KOVA_EXPORT uint32_t ComSU_XPGetBuf(uint32_t Size, void **Buffer);
// 1 when Buffer is a live transport buffer that holds at least Length bytes, else 0: the check of a buffer
// that a process outside the region's own code sent.
KOVA_EXPORT int32_t ComSU_XPIsBuffer(const void *Buffer, uint32_t Length);
// What the mirrors of listener requests share.
// 1 when Handle, which came with a listener's start data, names a live session cell; the calling server then
// takes the session's far end, so that the listener's waits see the session end when this process dies.
KOVA_EXPORT int32_t ComSU_XPTakeSession(ComSU_XPHandle_t Handle);
// The four characters of an abend code in a mirror's abend reply (a user abend without its "U"), NUL-padded
// to Size bytes (at least 5).
KOVA_EXPORT void ComSU_MirrorAbendText(char *Field, uint32_t Size, uint32_t AbendCode);
// The abend a mirror's LINK answers for its condition EIBRESP; null for ROLLEDBACK (82), which counts as
// completed.
KOVA_EXPORT const char *ComSU_MirrorConditionAbend(uint32_t Resp);
// Whether KOVA_DEBUG_CPMI asks for the mirrors' service lines: the environment read once a process.
KOVA_EXPORT bool ComSU_DebugMirror(void);
// Frees a transport buffer (null allowed); 0.
KOVA_EXPORT uint32_t ComSU_XPRlsBuf(void *Buffer);
// Frees Count transport buffers (nulls allowed); 0.
KOVA_EXPORT uint32_t ComSU_XPRlsBufs(void *const *Buffers, uint32_t Count);
// Queues Buffer on the caller's direction of the session. A sender whose previous notice to the listener is
// still on its chain waits (on a word the taker steps) until a listener thread took it. 0; COMSU_XP_EINVALID
// (the buffer stays the caller's); COMSU_XP_ENOSESSION on a kept session not readied again (as for a closed
// one); COMSU_XP_ENOSPACE (queue full: flags 0x0010 and 0x0002 applied all the same).
KOVA_EXPORT uint32_t ComSU_XPSend(ComSU_XPHandle_t Handle, uint16_t Flags, void *Buffer, uint32_t Length);
// One buffer of a ComSU_XPSendAll.
struct ComSU_XPSendItem {
    uint16_t Flags;
    void *Buffer;
    uint32_t Length;
};
// Queues Items in order in one hold of the session, as ComSU_XPSendLock, a ComSU_XPSend of each and
// ComSU_XPSendUnlock would: *Queued of them taken (the rest stay the caller's). 0, or the code of the send
// that failed.
KOVA_EXPORT uint32_t ComSU_XPSendAll(ComSU_XPHandle_t Handle, const ComSU_XPSendItem *Items, uint32_t Count,
                                     uint32_t *Queued);
// The next buffer of the caller's receiving direction, waiting unless COMSU_XP_NOWAIT. 0 with a buffer or
// with none (woken, closed, or the partner's process ended: then the session is closed); COMSU_XP_LASTBUF
// with the sender's last (the session then closed, or left open with COMSU_XP_KEEP); COMSU_XP_EINVALID; a
// failed wait's code or the ping's when a time-limited wait expired and the partner did not answer.
KOVA_EXPORT uint32_t ComSU_XPRecv(ComSU_XPHandle_t Handle, uint16_t Flags, void **Buffer, uint32_t *Length);
// A listener thread that took the session off its chain with its receive lock: every buffer queued for it,
// up to Most, taken in one hold of the session (Buffers[i], Lengths[i], *Count of them), and the receive lock
// let go once the queue is drained, as ComSU_XPRecv with COMSU_XP_NOWAIT until none is left and then
// ComSU_XPRecvUnlock would. COMSU_XP_LASTBUF when the sender's last is among them (the session closed, the
// lock not let go; or, when the sender asked with COMSU_XP_KEEP and the caller opened it, kept open, the
// lock let go); COMSU_XP_EINVALID for a session that ended (nothing taken); COMSU_XP_ENOSPACE when more
// than Most were queued (Most taken, the lock kept).
KOVA_EXPORT uint32_t ComSU_XPRecvAll(ComSU_XPHandle_t Handle, void **Buffers, uint32_t *Lengths,
                                     uint32_t Most, uint32_t *Count);
// A listener process waits for any of its sessions with data for it; 0 and the handle.
KOVA_EXPORT uint32_t ComSU_XPWaitAny(uint16_t Flags, ComSU_XPHandle_t *Handle);
// With the ICB's mutex held: puts the session on its listener's chain; releases the mutex.
KOVA_EXPORT void ComSU_XPIntWakeWaitAny(ComSU_XPICB_t *ICB);
// The four locks of the caller's directions: 0 or COMSU_XP_EINVALID.
KOVA_EXPORT uint32_t ComSU_XPSendLock(ComSU_XPHandle_t Handle);
KOVA_EXPORT uint32_t ComSU_XPSendUnlock(ComSU_XPHandle_t Handle);
KOVA_EXPORT uint32_t ComSU_XPRecvLock(ComSU_XPHandle_t Handle);
KOVA_EXPORT uint32_t ComSU_XPRecvUnlock(ComSU_XPHandle_t Handle);
// After region process ProcessId died (the application manager's reaping): closes its sessions and the
// sessions of its listener anchor, forgets the waits it was counted in and frees the buffers it held.
KOVA_EXPORT void ComSU_XPCleanUpProcess(uint32_t ProcessId);
// Frees every transport buffer that process ProcessId holds.
KOVA_EXPORT void ComSU_XPReleaseBuffersOf(uint32_t ProcessId);
// Live transport buffers of the region (for checks and tests).
uint32_t ComSU_XPBufferCount(void);

// ---- the XD directory of TCP/IP connections ----
#define COMSU_WXD_NOTFOUND 0xF20001Cu // no entry matches
#define COMSU_XD_EBADCONN 0x0F20001Du // connection id -1
#define COMSU_XD_ENOSTORAGE 0x0F20001Eu
// Records that listener ListenerPid carries SysId (its first 4 characters) on ConnectionId, newest first.
// Takes "QMV3004M". 0, COMSU_XD_EBADCONN, COMSU_XD_ENOSTORAGE.
KOVA_EXPORT uint32_t ComSU_XDAdd(uint32_t ListenerPid, const char *SysId, int32_t ConnectionId,
                                 uint32_t ListenerRecorded, uint32_t ClientInstall);
// Removes every entry of ListenerPid on ConnectionId (0xFFFFFFFF: every connection); a ping waiting on one
// ends unanswered. 0.
KOVA_EXPORT uint32_t ComSU_XDDel(int32_t ListenerPid, uint32_t ConnectionId);
// With *ListenerPid non-zero: the entry of that listener and *ConnectionId gives SysId (5 bytes) and
// *ListenerRecorded. With 0: the newest entry of SysId gives *ListenerPid, *ConnectionId and
// *ListenerRecorded. 0 or COMSU_WXD_NOTFOUND (outputs unchanged).
KOVA_EXPORT uint32_t ComSU_XDQry(int32_t *ListenerPid, char *SysId, uint32_t *ConnectionId,
                                 uint32_t *ListenerRecorded);
// Marks the entry of ListenerPid and ConnectionId as one whose partner leaves a receive waiting without an
// answer (silent), or takes the mark off; true when the mark changed, with the entry's SysId (5 bytes).
KOVA_EXPORT bool ComSU_XDMarkSilent(uint32_t ListenerPid, int32_t ConnectionId, bool silent, char *SysId);
// Region start-up, shutdown and clean-up (called by region control).
// Region start of intersystem support, in the main region process before its children: the communications
// section of the region control area, the local LU name and the local system's connection definition.
// Halts the region when the definition store fails it.
KOVA_EXPORT void ComSU_InitRegion(void);
// Starts the gateways (CGWY) once the region runs.
KOVA_EXPORT void ComSU_InitCGWY(void);
