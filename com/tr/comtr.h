// Transaction routing: the calls region control makes, CFTS, the routed terminal messages and the shipped
// terminal definition, the converters of a partner's code set, the surrogate's finder, the relay, and the
// routed task's attach, receive, output and end.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Region start-up, shutdown and clean-up (called by region control).
// Starts the routing transaction CFTS once the region runs.
KOVA_EXPORT void ComTR_InitCFTS(void);
// CFTS, the built-in sweep of client terminals: QMV_OK, or the result that ended the run.
KOVA_EXPORT int32_t ComTR_CFTS(int32_t argc, char **argv);

struct TCA_Task;

// Relays transaction TransId (known as RemoteName there, empty: the same) to region RemoteSysId for the
// task's terminal and ends the task as the routed transaction ended: QMV_OK, or QMV_ABEND with the abend
// stored. Dynamic non-zero when the routing exit chose the system: a route that cannot be used goes back to
// it (*Retry 1) when it asks to be called again. *InputData and *InputLength the terminal's input (none:
// read here when the terminal's input started the task).
KOVA_EXPORT uint32_t ComTR_RelayMain(const char *TransId, const char *RemoteName, const char *RemoteSysId,
                                     int32_t Dynamic, int32_t *Retry, uint8_t **InputData,
                                     uint16_t *InputLength);
// One message of the routed task (Length bytes, the caller's; Flags its COMSU_RCV_* bits) served on the
// terminal-owning side: the terminal's definition shipped, or the output shown and the terminal's input
// sent back. 0 to go on, COMTR_RC_ENDED when the routed transaction ended, or a relay result; *PendingTurn 1
// when the partner gave the turn straight back.
KOVA_EXPORT uint32_t ComTR_RelayProcessMessage(uint32_t Handle, const uint8_t *Message, uint32_t Length,
                                               uint32_t Flags, const char *SysId, uint32_t Mode,
                                               const char *TranId, char *NextTran, uint8_t *Immediate,
                                               uint32_t *PendingTurn);
// Waits for a state in *Mask (COMSU_RCV_* bits), which becomes the state found: 0, or the failure (logged).
KOVA_EXPORT uint32_t ComTR_GetStateChange(uint32_t Handle, const char *SysId, uint32_t *Mask);
// The routed output shown on the terminal (IOState a COMTR_IO_*; Mode 3 shows none) and, unless it was
// the last, the terminal's input read and sent back; the input alone.
KOVA_EXPORT uint32_t ComTR_RelayTermOutput(uint32_t Handle, const uint8_t *Data, uint16_t Length,
                                           uint32_t IOState, uint32_t Mode, const char *TranId, uint32_t Asis,
                                           uint32_t *PendingTurn);
KOVA_EXPORT uint32_t ComTR_RelayTermInput(uint32_t Handle, uint32_t Mode, uint32_t IOState,
                                          const char *TranId, uint32_t Asis, uint32_t *PendingTurn);
// The terminal's definition shipped to the partner that asked for it: 0, COMTR_RC_NOT_SHIPPABLE (logged),
// COMTR_RC_NOT_READ or the send's failure.
KOVA_EXPORT uint32_t ComTR_RelayShipTermDef(uint32_t Handle, const char *TranId, uint32_t *PendingTurn);
// Routing clean-up of task (its task or its process ended): shipped terminal data, the surrogate terminal.
KOVA_EXPORT void ComTR_CleanUp(TCA_Task *task);
struct RegTE_IEntry;
// Routing's results (component 28).
enum : uint32_t {
    COMTR_RC_NO_LU = 0x0E200000u,         // the LU name is needed and the task holds no connection use
    COMTR_RC_REJECTED = 0x0E200001u,      // the partner rejected the relay's attach (logged)
    COMTR_RC_CONVERSATION = 0x0E200003u,  // the routing conversation failed (logged)
    COMTR_RC_PARTNER_GONE = 0x0E200004u,  // the partner ended the conversation abnormally (logged)
    COMTR_RC_EXIT = 0x0E200006u,          // the conversion exit failed for a last message
    COMTR_RC_TCTUA = 0x0E200009u,         // a TCTUA longer than the terminal's
    COMTR_RC_NO_STORAGE = 0x0E20000Cu,    // no task storage for a message (logged)
    COMTR_RC_CONVERSION = 0x0E20000Du,    // a code-set conversion failed (logged)
    COMTR_RC_CONVERTER = 0x0E20000Eu,     // a converter cannot be opened
    COMTR_RC_MALFORMED = 0x0E20000Fu,     // a malformed or refused message (logged)
    COMTR_RC_OWN_TERMINAL = 0x0E200014u,  // no surrogate, but a terminal of this region has the id
    COMTR_RC_NO_SURROGATE = 0x0E000011u,  // no surrogate
    COMTR_RC_NOT_READ = 0x0E200006u,      // a shipped definition not read, or its request not built
    COMTR_RC_REFUSED = 0x0E00000Bu,       // the terminal definitions refused a surrogate (logged)
    COMTR_RC_NOT_SHIPPABLE = 0x0E200007u, // the partner asked for a terminal that may not be shipped
    COMTR_RC_TERMINAL = 0x0E200008u,      // the real terminal's write or read failed (logged)
    COMTR_RC_ENDED = 0x0E200012u,         // the routed transaction ended (the relay's loop only)
    COMTR_RC_NOT_USABLE = 0x0E200000u,    // the relay's system is this region, or its connection is unusable
    COMTR_RC_NO_TERMINAL = 0x0E200005u,   // the relaying task has no terminal
    COMTR_RC_NOT_ALLOWED = 0x0E200013u,   // not to be routed over the connection, or the remote delete failed
};
// The shipped terminal definition message is always this long.
constexpr uint32_t COMTR_BPS_LENGTH = 279;
// The shipped terminal definition message of terminal TermId (Entry: a copy of its entry) for system SysId
// (null: none): 0 with *Message (task-private storage, the caller frees it) and *Length,
// COMTR_RC_NO_STORAGE or COMTR_RC_CONVERSION (logged; nothing to free). The process's ASCII-EBCDIC converters
// are open.
KOVA_EXPORT uint32_t ComTR_Xform1BPS(const char *SysId, const char *TermId, const RegTE_IEntry *Entry,
                                     uint8_t **Message, uint32_t *Length);
// What a received message of Length bytes is (it is only read).
enum : uint32_t {
    COMTR_KIND_NONE = 0,            // too short, or none of the others
    COMTR_KIND_FUNCSHIP = 1,        // a function-shipping request or reply
    COMTR_KIND_TERMDEF_REQUEST = 2, // the partner asks for the terminal's definition
    COMTR_KIND_START = 3,           // a routed start, or the first message of a relay (behind its attach)
    COMTR_KIND_TERMDEF = 4,         // the shipped terminal definition
    COMTR_KIND_TERMIO = 5,          // terminal data of a running relay
};
KOVA_EXPORT uint32_t ComTR_Xform24Classify(const uint8_t *Message, uint32_t Length);
// The transforms of routed terminal messages: 1 the terminal-owning side's input to the partner, 2 its
// reading on the application-owning side, 3 that side's output, 4 its reading on the terminal-owning side.
enum : uint16_t { COMTR_XFORM_1 = 1, COMTR_XFORM_2 = 2, COMTR_XFORM_3 = 3, COMTR_XFORM_4 = 4 };
// The terminal I/O a routed message asks of the terminal-owning side.
enum : uint32_t {
    COMTR_IO_SEND = 0,       // show the output; no input expected
    COMTR_IO_RECEIVE = 1,    // no output; read the terminal's input
    COMTR_IO_CONVERSE = 2,   // show the output, then read the input
    COMTR_IO_LAST = 3,       // the last output: the partner ended the conversation
    COMTR_IO_READBUFFER = 4, // read the whole screen and return it
};
// The code-set family of a partner, and the test's failure.
enum : uint32_t {
    COMTR_CHARSET_ASCII = 0x0E000015u,
    COMTR_CHARSET_EBCDIC = 0x0E000016u,
    COMTR_RC_CHARSET_TEST = 0x0E200006u,
};
// The longest next transaction id a routed message gives (NextTran holds it and a NUL).
constexpr uint32_t COMTR_NEXT_TRAN_MAX = 8;

// This process's converters of transform XformNumber for connection SysId, opened once per pair of code sets:
// 0 or COMTR_RC_CONVERTER. Its converter (SUPOS_ICNV_INVALID for none), its remote code set, this process's
// code set, and whether the data need translating.
KOVA_EXPORT uint32_t ComTR_XformInitIConv(const char *SysId, uint16_t XformNumber);
KOVA_EXPORT void *ComTR_XformGetIConv(uint16_t XformNumber);
KOVA_EXPORT const char *ComTR_XformGetRemCodePage(uint16_t XformNumber);
KOVA_EXPORT const char *ComTR_XformLocalCodePage(void);
KOVA_EXPORT int32_t ComTR_XformXlatReq(uint16_t XformNumber);
// The family of the code set Converter converts to: COMTR_CHARSET_ASCII, COMTR_CHARSET_EBCDIC or
// COMTR_RC_CHARSET_TEST.
KOVA_EXPORT uint32_t ComTR_XformWhatCharSets(void *Converter);
// Terminal inquiry's GCHARS (Source: the terminal's character-set id) and GCODES (the 2 bytes after it): the
// 2 bytes into Target for a routed transaction's task, else zeros.
KOVA_EXPORT void ComTR_XformGetCGC(const uint8_t *Source, uint8_t *Target);
// Closes this process's routing converters.
KOVA_EXPORT void ComTR_XformEndIConv(void);

// Writes a routed terminal message of Type (0 a relay's first, 1 the same asking the partner to reset what
// this region shipped to it, 2 terminal data, 3 the routed task's last) with transform 1 or 3 for the task's
// terminal: Data (Length bytes, may be none) the terminal input (1) or output (3), TranName the transaction
// of types 0 and 1, Mode the relay's CRTE mode, SysId the partner, Kind the send kind of an output (0 send,
// 1 receive only, 2 converse, 3 last). 0 with *Message (task storage the caller frees) and *MessageLength;
// COMTR_RC_NO_LU, COMTR_RC_NO_STORAGE, COMTR_RC_CONVERSION, COMTR_RC_EXIT (a last message's exit failed) or
// the exit's result.
KOVA_EXPORT uint32_t ComTR_Xform13TermIOData(const uint8_t *Data, uint16_t Length, const char *TranName,
                                             uint32_t Type, uint16_t XformNumber, uint32_t Mode,
                                             const char *SysId, uint32_t Kind, uint8_t **Message,
                                             uint32_t *MessageLength);
// Reads a routed terminal message of Length bytes with transform 2 or 4 from system SysId into terminal
// TermDef (the routed task's), its task's EIB and routing block, and the outputs: *Data (task storage the
// caller frees, null for none) and *DataLength, NextTran (COMTR_NEXT_TRAN_MAX + 1 bytes, may be null),
// *Immediate, *IOState, *InputFlag (each may be null), *Asis (written only by a status record). 0,
// COMTR_RC_TCTUA, COMTR_RC_NO_STORAGE, COMTR_RC_CONVERSION, COMTR_RC_MALFORMED or the conversion exit's
// result.
KOVA_EXPORT uint32_t ComTR_Xform24TermIOData(const uint8_t *Message, int32_t Length, uint16_t XformNumber,
                                             const char *SysId, RegTE_IEntry *TermDef, uint8_t **Data,
                                             uint16_t *DataLength, char *NextTran, uint8_t *Immediate,
                                             uint32_t *IOState, uint32_t *InputFlag, uint32_t *Asis);
// Releases the COMMAREA terminal TermDef holds (transform 2 or 4).
KOVA_EXPORT void ComTR_Xform24FreeCommArea(RegTE_IEntry *TermDef, uint16_t XformNumber);
// The conversion exit of a routed TCTUA and COMMAREA (changed in place) between this region and SysId: 0, or
// QMV_ABEND with the abend stored. Its copies' storage, and their release.
KOVA_EXPORT uint32_t ComTR_XformUserExit(const char *SysId, void *TCTUA, uint16_t TCTUALength, void *CommArea,
                                         uint16_t CommAreaLength, uint16_t XformNumber,
                                         RegTE_IEntry *TermDef);
KOVA_EXPORT uint32_t ComTR_XformUECopyStorage(const void *Source, uint16_t Length, void **Copy,
                                              uint16_t XformNumber);
KOVA_EXPORT void ComTR_XformUEFreeStorage(void *CommAreaCopy, void *TCTUACopy);
// The terminal a relay's first message names (TermId 5 bytes, NetName 9) and its routing header's flags: the
// partner can ship the terminal's definition, and asks to reset the surrogates of its terminals. 0,
// COMTR_RC_MALFORMED (no attach header, or one too short for the names) or COMTR_RC_CONVERSION.
KOVA_EXPORT uint32_t ComTR_Xform2ExtractTermId(const uint8_t *Message, uint32_t Length, char *TermId,
                                               uint32_t *DefinitionAvailable, uint32_t *RemoteReset,
                                               char *NetName);
// The surrogate of terminal TermId of system SysId, last routed under NetName: 0 with its id in TermId (5
// bytes), COMTR_RC_OWN_TERMINAL or COMTR_RC_NO_SURROGATE.
KOVA_EXPORT uint32_t ComTR_APPCFindTerm(char *TermId, const char *NetName, const char *SysId);
// Reads a shipped terminal definition message of Length bytes into Entry (cleared by the caller), with the
// values every surrogate gets: 0, COMTR_RC_MALFORMED or COMTR_RC_CONVERSION (logged; Entry partly filled).
KOVA_EXPORT uint32_t ComTR_Xform2BPS(const uint8_t *Message, uint32_t Length, RegTE_IEntry *Entry);
// The request for a terminal's definition a surrogate's install sends (6 bytes): 0 with *Message (task
// storage the caller frees) and *Length, or COMTR_RC_NO_STORAGE (logged).
KOVA_EXPORT uint32_t ComTR_Xform3Inquire(uint8_t **Message, uint32_t *Length);
// Installs the surrogate of terminal TermId (in and out, 5 bytes) of system SysId from the partner's answer
// (Length bytes, only read): a stale surrogate holding its net name goes, and when another terminal has
// the id the entry gets a generated id (at most 3 tried) with TermId in its RemoteName. 0 with the id
// installed under in TermId; COMTR_RC_MALFORMED (not a shipped definition, logged), COMTR_RC_NOT_READ or
// COMTR_RC_REFUSED.
KOVA_EXPORT uint32_t ComTR_InstallShipped(const uint8_t *Message, uint32_t Length, const char *SysId,
                                          char *TermId);
// Asks the partner of the routing conversation Handle for the definition of terminal TermId (in and out, 5
// bytes), installs the surrogate from its answer and waits for the turn. 0 (also when the partner backed
// out the request: the unit of work is backed out and nothing installed), QMV_ABEND (abend stored),
// COMTR_RC_CONVERSATION (logged; a surrogate installed before the turn failed stays), the results of
// ComTR_InstallShipped and of ComTR_ErrorHandling.
KOVA_EXPORT uint32_t ComTR_APPCTermInstall(uint32_t Handle, char *TermId);
// Saves the routing state of Image (a task's image of terminal TermId's entry) into the stored entry, with
// its next transaction's COMMAREA (none unless both address and length are set), and clears the image's
// IMMEDIATE flag.
KOVA_EXPORT void ComTR_SetTermDefData(const char *TermId, RegTE_IEntry *Image);
// Signs UserId (at most 8 characters) on at the stored entry of TermId, with the user's operator id when
// the user is defined.
KOVA_EXPORT void ComTR_APPCInitSetUserId(const char *TermId, const char *UserId);
// A failed allocation or send of a relay (ConvRC a common conversation code, Reason the provider's code
// with it) as a message to CSMT and a result: COMTR_RC_CONVERSATION, COMTR_RC_PARTNER_GONE,
// COMTR_RC_REJECTED, or QMV_ABEND (A28M stored, a symptom record written) for a code not expected.
KOVA_EXPORT uint32_t ComTR_TORErrorHandling(uint32_t ConvRC, uint32_t Reason, const char *SysId,
                                            const char *TranName);
// The same for the routed task's calls on its routing conversation: COMTR_RC_CONVERSATION,
// COMTR_RC_PARTNER_GONE or QMV_ABEND (A28M; an allocation failure among the codes not expected).
KOVA_EXPORT uint32_t ComTR_ErrorHandling(uint32_t Code, uint32_t Secondary, const char *SysId,
                                         const char *TranId);
// The backout (COMSU_RCV_ROLLBACK, over a commit) or commit (COMSU_RCV_SYNCPOINT) a received flow's Flags ask
// of the routed task, with a new unit of work begun: QMV_ABEND when the unit of work's layer says so, else
// QMV_OK.
KOVA_EXPORT uint32_t ComTR_Syncpoint(uint32_t Flags);
// The systems a terminal's definition was shipped to (its entry's ShippedTo list, "QMV28SWE" in region
// storage): entries of 6 characters, the sysid padded to 4, "@" and the state, "+" while the system holds
// the definition, COMTR_SWE_DELETE_DUE when a remote delete is owed it. The caller holds the entry.
enum : uint32_t {
    COMTR_SWE_ADD = 0,         // the system with "+", unless it is listed already
    COMTR_SWE_REMOVE = 1,      // the system's entry (none: every entry) leaves the list
    COMTR_SWE_COPY = 2,        // *Copy: the list's text in task storage, which the caller frees
    COMTR_SWE_MARKDELETE = 3,  // the system's entry (none: every entry) is owed a remote delete
    COMTR_SWE_MARKSHIPPED = 4, // the system's entry holds the definition again
};
enum : char { COMTR_SWE_SHIPPED = '+', COMTR_SWE_DELETE_DUE = char(0xAA) };
enum : uint32_t { COMTR_RC_SWE_NO_STORAGE = 0x0E000017u };
// QMV_OK, or COMTR_RC_SWE_NO_STORAGE (logged) with the list unchanged.
KOVA_EXPORT uint32_t ComTR_SWE(const char *TermId, RegTE_IEntry *Entry, const char *SysId, uint32_t Function,
                               char **Copy);
// Tells every system to which the definition of terminal termId was shipped to delete its copy: a system
// reached leaves the list (a terminal of this region's) or is marked shipped, one not reached is owed the
// delete. From another thread than the task's, or while its task is purged, every system is only marked.
// QMV_OK.
KOVA_EXPORT uint32_t ComTR_Remdel_Single(const char *termId);
// The same for the entry that the definition store deletes (held by the caller); its list goes with it.
KOVA_EXPORT void ComTR_RemdelDeleted(const char *TermId, RegTE_IEntry *Entry);
struct RegCO_IEntry;
// One remote delete of Terminal's copy over a conversation of its own to Connection's system: 0, the
// conversation's failure (reported unless Quiet), or COMTR_RC_PARTNER_GONE when the partner ended it without
// a reply (QMV028006E unless Quiet).
KOVA_EXPORT uint32_t ComTR_SendRemDel(const RegCO_IEntry *Connection, const RegTE_IEntry *Terminal,
                                      int32_t Quiet);
// The relay of one transaction: TranName (upper-cased for a terminal that asks) with Length bytes of Data
// (the terminal's first input) to system SysId; Mode 0 for the relay program, for a routing session 1 its
// first transaction, 2 the later ones, 3 the sign-off. NextTranId (5 bytes) receives the next transaction
// the routed task named, *Immediate its IMMEDIATE. 0, QMV_ABEND or a relay result.
KOVA_EXPORT uint32_t ComTR_Relay(const char *SysId, const char *TranName, const void *Data, uint16_t Length,
                                 int32_t Mode, char *NextTranId, uint8_t *Immediate);
// Records in SysId's connection whether a remote reset went to it (Value 1) or must go again (0).
KOVA_EXPORT void ComTR_SetRemReset(const char *SysId, uint32_t Value);
// The routed transaction's attach over its routing conversation Handle: the relay's first message received,
// the surrogate of its terminal found (waiting once for a routed task still ending), reused or installed
// from the partner's definition, the task's user signed on at it and the first input put into its TIOA.
// QMV_OK with the surrogate's id in TermId (5 bytes, out), which becomes the task's terminal; QMV_ABEND
// with the abend stored (TermId then mostly empty).
KOVA_EXPORT uint32_t ComTR_APPCInit(uint32_t Handle, char *TermId);
// The routed task's end (task end, or the back end's abend with FromBackEndAbend 1): the surrogate signed
// off unless its sign-on is kept, freed, and given back or deleted when it went stale; the routing
// conversation ended (by a purge, Forced 1, only on the task's own thread); the routed task counted on its
// connection, whose use ends.
KOVA_EXPORT void ComTR_APPCTerm(int32_t FromBackEndAbend, int32_t Forced);
// A routed terminal's exchanges, made over the task's routing conversation: length bytes of an outbound
// stream sent to the terminal's own region as one routed message and the partner's answer awaited, and a
// send that waits for the terminal's reply (*replyLength: the reply buffer's size in, the bytes received
// out; no data: a receive only). A send the partner's turn refused goes again once the turn came back; a
// partner's backout backs the unit of work out and completes the exchange. QMV_OK, or QMV_ABEND with the
// task's abend stored.
KOVA_EXPORT uint32_t ComTR_APPCSend(const void *data, uint32_t length);
KOVA_EXPORT uint32_t ComTR_APPCConverse(const void *data, uint32_t length, void *reply,
                                        uint32_t *replyLength);
// The routed task's receive of its terminal's answer on the routing conversation, once the turn went to
// the terminal's region: the terminal data copied into Buffer with *Length (capacity in, length out; none:
// the data are only checked), and the turn back. QMV_OK, or QMV_ABEND with the task's abend stored.
KOVA_EXPORT uint32_t ComTR_APPCReceive(void *Buffer, uint16_t *Length);
// Before a mid-task syncpoint of a routed task: its pending terminal output flushed. Before the final one:
// its last output and the end of the routed transaction sent while this side has the turn (else the output
// is dropped and the conversation closed); a syncpoint conversation's end waits for the syncpoint.
KOVA_EXPORT void ComTR_PreSyncpoint(void);
KOVA_EXPORT void ComTR_APPCSendLast(void);
// The routing conversation handle of the task (0 for none), and its end after a routed back end's final
// commit: the task's reference cleared.
KOVA_EXPORT uint32_t ComTR_RoutingHandle(void);
KOVA_EXPORT void ComTR_ForgetRoutingHandle(void);
