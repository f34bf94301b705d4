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

struct RegCO_IEntry;
// Gives a connection definition the defaults of the connections that client installs make: no partner LU,
// gateway, listener, address or port, and the other attributes from the class's defaults.
KOVA_EXPORT void ComCL_SetDefaultCDAttributes(RegCO_IEntry *entry);
// A new connection entry's defaults from Template (the region's own entry): no partner LU, gateway,
// listener, address or port; its other attributes as the template has them; every key bit.
KOVA_EXPORT void ComCL_GetDefaultCDAttributes(const RegCO_IEntry *Template, RegCO_IEntry *Entry);

struct RegTE_IEntry;
// A client terminal that SET TERMINAL put out of service, as it was before the SET: its client is told.
KOVA_EXPORT uint32_t ComCL_OOSTerminal(const RegTE_IEntry *before);

// The terminal's password record: 1 when the region is to check a user's password at sign-on, 0 when the
// client vouches for its users; the password handed on after a sign-on (the keep switch: 1 kept, 0 not);
// the kept password emptied.
KOVA_EXPORT int32_t ComCL_ValidatePassword(const RegTE_IEntry *terminal);
KOVA_EXPORT int32_t ComCL_SetTermPassword(RegTE_IEntry *terminal, const char *password);
KOVA_EXPORT void ComCL_ClearTermPassword(RegTE_IEntry *terminal);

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
// definition of Listener expects from Address (network order), or of a region naming itself whose sysid
// (ComCL_DeriveSysIdFromApplId) has a key, with a nonce to prove itself on: that sysid in SysId (5 bytes),
// else an empty one.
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

// Whether the client of the client-install connection sysId still answers: non-zero when it does.
KOVA_EXPORT int32_t ComCL_CheckClient(const char *sysId);
