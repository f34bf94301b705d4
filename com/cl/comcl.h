// Client installs: the calls region control makes. The module is not built yet; its bodies say so.
#pragma once

#include "base/kovabase.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

// Region start-up, shutdown and clean-up (called by region control).
// Region start of client installs: the client-support area, its name generator seeded from the time.
KOVA_EXPORT void ComCL_Init(void);

// The client-support area in the region control area: the generated-name counter (three characters and a
// NUL) under its mutex, and a second mutex set up with it.
struct ComCL_SupportArea {
    SupPR_Mutex NameMutex;
    SUPPR_MUTEX_SIGNATURE(NameMutex, "QMV4201M");
    char NameGenerator[4];
    SupPR_Mutex SecondMutex;
    SUPPR_MUTEX_SIGNATURE(SecondMutex, "QMV4202M");
};
KOVA_LAYOUT_SIZE(ComCL_SupportArea, 124);
KOVA_LAYOUT_AT(ComCL_SupportArea, NameGenerator, 60);
KOVA_LAYOUT_AT(ComCL_SupportArea, SecondMutex, 64);
KOVA_EXPORT ComCL_SupportArea *ComCL_Area(void);
// The name generator's first value for a time word: three base-36 digits of it, lowest first (A-Z, 0-9).
KOVA_EXPORT void ComCL_SeedNames(uint32_t TimeWord, char *Generator);
#define COMCL_ENAMES_ROUND 0x1520000Bu // the generator came back to the search's first name
// Draws the generator's next three characters into Name[1..3] (Name[0] and the rest are the caller's) and
// advances it: the third character first when the autoinstall mode asks for old-style names, else the
// first. 0, or COMCL_ENAMES_ROUND when Name now equals First.
KOVA_EXPORT uint32_t ComCL_GenerateName(const char *First, char *Name);
// The dump of client installs: nothing for a task dump (Which 1); for a system dump records 0xBC0 and 0xBC1
// (the client-support area). 0, the first failing write's result, or 0x1A200008 after an exception.
KOVA_EXPORT uint32_t ComCL_Dump(int32_t Which);

struct TCA_Task;
// Task clean-up of the client terminal of task.
KOVA_EXPORT void ComCL_CleanUpTerminal(TCA_Task *task);
// Deletes TermId when it is a client's auto-installed terminal that its client gave back while a task held
// it (marked stale by the give-back); called once the holder's uses of it have ended.
KOVA_EXPORT void ComCL_DeleteStaleTerminal(const char *TermId);

struct RegCO_IEntry;
// Gives a connection definition the defaults of the connections that client installs make: no partner LU,
// gateway, listener, address or port, and the other attributes from the class's defaults.
KOVA_EXPORT void ComCL_SetDefaultCDAttributes(RegCO_IEntry *entry);
// A new connection entry's defaults from Template (the region's own entry): no partner LU, gateway,
// listener, address or port; its other attributes as the template has them; every key bit.
KOVA_EXPORT void ComCL_GetDefaultCDAttributes(const RegCO_IEntry *Template, RegCO_IEntry *Entry);

struct RegTE_IEntry;
// A client terminal that SET TERMINAL put out of service, as it was before the SET: with KOVA_CLIENT_OOS
// "DROP" its client's connected TCP/IP connection is released (put out of service when that fails), else
// its client is told to end the terminal (not built yet).
KOVA_EXPORT uint32_t ComCL_OOSTerminal(const RegTE_IEntry *before);

// The terminal's password record: 1 when the region is to check a user's password at sign-on, 0 when the
// client vouches for its users; the password handed on after a sign-on (at most 10 characters kept when the
// keep switch is on; the switch returned); the kept password emptied; the kept password into out (11 bytes,
// empty when none is kept; the switch returned). The switches come from the client connection's verify
// level at every install (bit 1: the client vouches, bit 2: the password is kept), which empties it too.
KOVA_EXPORT int32_t ComCL_ValidatePassword(const RegTE_IEntry *terminal);
KOVA_EXPORT int32_t ComCL_SetTermPassword(RegTE_IEntry *terminal, const char *password);
KOVA_EXPORT void ComCL_ClearTermPassword(RegTE_IEntry *terminal);
KOVA_EXPORT int32_t ComCL_GetTermPassword(const RegTE_IEntry *terminal, char *out);
KOVA_EXPORT void ComCL_SetPasswordFlags(RegTE_IEntry *terminal, uint32_t verifyLevel);

// The system id (4 characters and NUL) derived from a partner's name: a name beginning with "@" or "$" its
// first four characters, a one-character name that character four times, any other its first two and last
// two characters; upper-cased.
KOVA_EXPORT void ComCL_DeriveSysIdFromApplId(const char *Name, char *SysId);

// ---- the install exchange message (region requests and the replies to them) ----
#define COMCL_EROOM 0x1520000Eu      // the area is too small for the request
#define COMCL_ECONVERTER 0x1520000Fu // the EBCDIC converters cannot be opened
#define COMCL_EREPLY 0x15A0010Bu     // the reply is too short, its header wrong, or its response unknown
#define COMCL_ECONNECTED 0x15A00108u // the partner is connected or installed under another name
#define COMCL_EREFUSED 0x15A00102u   // refused, or the partner's name is not the RemoteLUName
#define COMCL_EINSTALL 0x15A00101u   // the install failed inside the partner's region
// Writes a region's install request for Connection into Buffer (*InOutLength bytes of room): the local
// region's name LocalApplId (at most 8), the connection's code page (RemoteCodePageTR, else the local code
// set, as its short code) and ListenerPort (network byte order, copied). 0 and *InOutLength, or COMCL_EROOM,
// COMCL_ECONVERTER, a converter's code (*InOutLength 0).
KOVA_EXPORT uint32_t ComCL_BuildSysInstallMsg(uint8_t *Buffer, const char *LocalApplId, uint16_t ListenerPort,
                                              const RegCO_IEntry *Connection, uint32_t *InOutLength);
// Reads a partner's reply (Length bytes; every record checked against them). 0 with the partner's name in
// InOutLocalApplId (9 bytes; the partner's net name when the reply names nobody, and then LocalNetName is
// the local side's), Connection's empty RemoteLUName filled; or COMCL_E* / a converter's code.
KOVA_EXPORT uint32_t ComCL_ProcessSysInstallReply(const uint8_t *Reply, uint32_t Length,
                                                  RegCO_IEntry *Connection, const char *PartnerNetName,
                                                  const char *LocalNetName, char *InOutLocalApplId);
// The fields of an install message a partner sent, read by ComCL_ReadInstallParms.
#define COMCL_NONCE_SIZE 16
#define COMCL_PROOF_SIZE 32
#define COMCL_KEY_SIZE 32
struct ComCL_InstallFields {
    char Name[9];      // the applid or sysid the message names, ASCII
    bool NameIsSysId;  // named by sysid (else by applid)
    char CodePage[81]; // the code-set name (the short code mapped)
    uint16_t Port;     // the sender's listener port, network byte order; 0 when none
    bool Option;
    uint8_t ClientLevel;   // 1 or 2; 0 when the message has no client record
    bool ClientOptions[3]; // set for the option word's bits 0x8000, 0x4000 and 0x2000 that are clear
    bool HasNonce, HasProof;
    uint8_t Nonce[COMCL_NONCE_SIZE];
    uint8_t Proof[COMCL_PROOF_SIZE];
    uint32_t BadLength; // the record length that pointed beyond the message
};
#define COMCL_EPARM 0x15200019u // a record's length points beyond the message
// Reads the records of Msg (Length bytes, its 12-byte header first; every record checked against Length)
// into *Out: 0, COMCL_EPARM, or a converter's code. The header's own fields are the caller's to check.
KOVA_EXPORT uint32_t ComCL_ReadInstallParms(const uint8_t *Msg, uint32_t Length, ComCL_InstallFields *Out);
// Whether Msg (Length bytes: a transmission header, an FMH-5 of CCIN and its first GDS record, as a
// connection not yet installed sent it) holds the whole install request of a region that a kova_tcp
// definition of Listener expects from Address (network order), or of a region or client (kind 1 or 3)
// naming itself by applid whose sysid (ComCL_DeriveSysIdFromApplId) has a key, with a nonce to prove itself
// on: that sysid in SysId (5 bytes), else an empty one.
KOVA_EXPORT bool ComCL_ExpectedInstall(const uint8_t *Msg, uint32_t Length, uint32_t Address,
                                       const char *Listener, char *SysId);

// ---- the proof of a partner: a key per connection, shared by both regions, proven over both nonces ----
#define COMCL_ENOKEY 0x15A00110u // the connection has no usable key file
#define COMCL_EPROOF 0x15A00111u // the partner proved nothing, or not the connection's key
// The key of connection SysId (KeyFile "keys/SYSID.key" in the region's directory: 64 hex digits, a newline
// at most after them; a regular file of the region's user that others can neither read nor write, in a
// directory of that user that others cannot write): 0 and Key, or COMCL_ENOKEY.
KOVA_EXPORT uint32_t ComCL_PartnerKey(const char *SysId, uint8_t *Key);
// Whether connection SysId has a usable key file, said nowhere.
KOVA_EXPORT bool ComCL_HasPartnerKey(const char *SysId);
// Random bytes for a nonce: 0, or COMCL_EPROOF when none can be had.
KOVA_EXPORT uint32_t ComCL_MakeNonce(uint8_t *Nonce);
// The proof of the requesting side (Requester true) or of the side that installs: HMAC-SHA256 of Key over
// the side's tag and both nonces, the requester's first.
KOVA_EXPORT void ComCL_InstallProof(const uint8_t *Key, bool Requester, const uint8_t *RequesterNonce,
                                    const uint8_t *AcceptorNonce, uint8_t *Proof);
// Whether two proofs agree, in a time that does not tell where they differ.
KOVA_EXPORT bool ComCL_ProofsMatch(const uint8_t *A, const uint8_t *B);
// Appends record Id with N bytes of Value to the install message Msg (*Length bytes now, Room in all),
// counting it in its header: 0, or COMCL_EROOM.
KOVA_EXPORT uint32_t ComCL_AppendInstallParm(uint8_t *Msg, uint32_t Room, uint32_t *Length, uint8_t Id,
                                             const uint8_t *Value, uint32_t N);
// A console line about installs, at most a few a minute of each Id in a process: whether it may go now.
KOVA_EXPORT bool ComCL_MayTell(uint32_t Id);

// ---- the connection install exit KJWCCINX ----
#define COMCL_EXIT_AREA 308u                  // its COMMAREA's length
#define COMCL_EEXIT_REFUSED 0x15200004u       // the exit refused the install
#define COMCL_EXIT_LOCAL_CODEPAGE 0x15400002u // accepted, with the region's own code page
// Runs the exit for Entry (pinned, named SysId): Function 1 an install, any other an uninstall or undo
// (DefaultCodePage empty then). For an install its answer is taken: SysId (5 bytes) and Entry's
// RemoteLUName, security, LinkUserId, RemoteCodePageTR and ConnectionValue as it gave them. 0,
// COMCL_EXIT_LOCAL_CODEPAGE, COMCL_EEXIT_REFUSED, or program control's code when it could not run.
KOVA_EXPORT uint32_t ComCL_CallKJWCCINX(uint32_t Function, char *SysId, RegCO_IEntry *Entry,
                                        const char *DefaultCodePage);
// The exit's COMMAREA (COMCL_EXIT_AREA bytes) for Function and Entry, and the taking of its answer (lengths
// cut to their fields); for those who run the exit and for its tests.
KOVA_EXPORT void ComCL_FillExitArea(uint8_t *Area, uint32_t Function, const RegCO_IEntry *Entry,
                                    const char *DefaultCodePage);
KOVA_EXPORT uint32_t ComCL_TakeExitAnswer(const uint8_t *Area, char *SysId, RegCO_IEntry *Entry,
                                          const char *RequestedCodePage, const char *DefaultCodePage);

// Tells the operator when the partner's code page and the connection's definition disagree.
KOVA_EXPORT void ComCL_CheckCodePage(const char *PartnerCodePage, const char *LocalCodeSet,
                                     const RegCO_IEntry *Connection);

// Whether the client of the client-install connection sysId still answers: non-zero when it does (also for
// a connection type that cannot be pinged), 0 when not or there is no such connection. One that does not
// answer and that a client install made is cleaned up (unless KOVA_KEEPONDELETINGCONNECTION is set or the
// TCP/IP directory still holds it). PingClient: the answer alone.
KOVA_EXPORT int32_t ComCL_CheckClient(const char *sysId);
KOVA_EXPORT int32_t ComCL_PingClient(const char *sysId);
// A client gone: its client terminals given back (CTIN's direct call with Copy's RemoteLUName) and its
// connection entry removed, the install exit told (retried 5 s apart while in use, 12 times). 1 cleaned, 0
// when the terminals could not be browsed or the connection stayed in use.
KOVA_EXPORT int32_t ComCL_CleanClient(const char *sysId, const RegCO_IEntry *Copy);
// Gives back, through CTIN's direct call with the client's LU name luName, every client terminal that the
// client of connection sysId holds: how many were given back; *browsed false (nothing done) when the
// terminals could not be browsed. No entry is held across the browse or the give-backs.
KOVA_EXPORT uint32_t ComCL_GiveBackClientTerminals(const char *sysId, const char *luName, bool *browsed);
// Whether the client that a client install once made under the net name applId still answers: 1, or 0 when
// no client connection is known under it (or the autoinstall mode checks no net names) or it no longer
// answers, in which case ComCL_CheckClient has cleaned it up.
KOVA_EXPORT int32_t ComCL_CheckApplId(const char *applId);

// ---- client terminals: the terminals a network client holds through CTIN ----
// Results of the client terminal functions (component 42).
#define COMCL_EFREE_WRITE 0x15200001u     // the entry could not be written back
#define COMCL_EFREE_NONCLIENT 0x15200002u // not a client terminal
#define COMCL_EFREE_GONE 0x15200003u      // the entry is gone or could not be held
#define COMCL_ERESERVED 0x15200009u       // the request's reserved byte is refused
#define COMCL_EREQUEST 0x1520000Au        // no usable request, or the uninstall was refused
#define COMCL_EUNAVAILABLE 0x1520000Cu    // out of service, refused by the install program, not updated
#define COMCL_ENOMODEL 0x1520000Du        // no model for the device type
#define COMCL_EMALFORMED 0x1520000Eu      // a malformed request
#define COMCL_ECONVERT 0x15200010u        // a value could not be converted
#define COMCL_ENOTERMINAL 0x15200013u     // no terminal for the net name, or another system's
#define COMCL_EINUSE 0x15200014u          // held by a client that answers, or a name clash remains
#define COMCL_ECONVERSATION 0x15200015u   // the conversation failed or is in the wrong state

// A client terminal's client state is the terminal shell's install state (AcqState, TERSH_STATE_*).

// What a CTIN request carries, read by ComCL_ReadTermRequest from the Length bytes received (every record
// checked against them). Type: 0x11 install, 0x13 uninstall.
struct ComCL_TermRequestFields {
    uint8_t Kind, Type;
    char LUName[9];       // record 1
    char Description[81]; // record 3
    char NetName[9];      // record 5
    char DeviceType[256]; // record 6
    char TermId[5];       // record 8
};
#define COMCL_TERM_INSTALL 0x11u
#define COMCL_TERM_REPLY 0x12u
#define COMCL_TERM_UNINSTALL 0x13u
// 0 with *Out filled; COMCL_EMALFORMED for a header that is no client's terminal request (no reply goes),
// or one of its records (a head or value past Length, a record under 5 bytes, a value twice or over its
// maximum); COMCL_ERESERVED for a reserved byte from 1 to 127 (the records are read all the same);
// COMCL_ECONVERT or the converter's code.
KOVA_EXPORT uint32_t ComCL_ReadTermRequest(const uint8_t *Msg, uint32_t Length, ComCL_TermRequestFields *Out);

// The client a client terminal install serves: its connection's sysid, the connection's RemoteLUName and
// its verify level (bit 1 the client vouches for its users, bit 2 the password is kept).
struct ComCL_Client {
    char SysId[5];
    char LUName[9];
    uint32_t VerifyLevel;
};
// The client of the task's CTIN conversation (its back-end block's connection): true, or false when the task
// is no CTIN back end of a client connection.
KOVA_EXPORT bool ComCL_TaskClient(ComCL_Client *Client);

// Client terminal install by net name: the terminal whose NetName is NetName, defined by the region, is taken
// over for Client. 0 and TermId (5 bytes), COMCL_ENOTERMINAL, COMCL_EINUSE, COMCL_EUNAVAILABLE, or QMV_ABEND
// (a task still ran on the terminal and was purged, or the entry vanished meanwhile).
KOVA_EXPORT uint32_t ComCL_HardTermInstall(const ComCL_Client *Client, const char *NetName,
                                           const char *Description, const char *DeviceType, char *TermId);
// Client terminal install from a model of DeviceType that the program of transaction CHAT chooses (the
// terminal shell's soft install; NetName, when given, the terminal's): 0 with TermId (5 bytes) and ModelId
// (9), or a failure (QMV_ABEND when no install was made).
KOVA_EXPORT uint32_t ComCL_AutoTermInstall(const ComCL_Client *Client, const char *DeviceType,
                                           const char *NetName, const char *Description, char *TermId,
                                           char *ModelId);
// Gives the client terminal back: a hard-installed one to its definition (at once, or at the end of the task
// that still uses it), an auto-installed one deleted. 0 (also when not installed or no client holds it any
// more), COMCL_EREQUEST (an empty name, no client terminal, another client's), or ComCL_FreeTerminal's code.
KOVA_EXPORT uint32_t ComCL_TermUninstall(const char *LUName, const char *TermId);
// Gives a hard-installed client terminal (Copy: the caller's copy of its entry) back to its definition:
// 0, COMCL_EFREE_WRITE, COMCL_EFREE_NONCLIENT or COMCL_EFREE_GONE. An auto-installed one is left (0).
KOVA_EXPORT uint32_t ComCL_FreeTerminal(const RegTE_IEntry *Copy);
// Posts a forced purge to task TaskNumber unless one has begun there.
KOVA_EXPORT void ComCL_ForcePurge(uint32_t TaskNumber);
// The CTIN transaction: mode 1 the back end of a client's conversation; mode 3 the direct call of a gone
// client's clean-up, Args {"CTIN", client LU name, terminal id, null}: ComCL_TermUninstall's result.
KOVA_EXPORT int32_t ComCL_CTIN(int32_t Mode, char **Args);
