// Client installs: the calls region control makes. The module is not built yet; its bodies say so.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Region start-up, shutdown and clean-up (called by region control).
// Region start of client installs.
KOVA_EXPORT void ComCL_Init(void);

struct TCA_Task;
// Task clean-up of the client terminal of task.
KOVA_EXPORT void ComCL_CleanUpTerminal(TCA_Task *task);

struct RegCO_IEntry;
// Gives a connection definition the defaults of the connections that client installs make: no partner LU,
// gateway, listener, address or port, and the other attributes from the class's defaults.
KOVA_EXPORT void ComCL_SetDefaultCDAttributes(RegCO_IEntry *entry);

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
// Tells the operator when the partner's code page and the connection's definition disagree.
KOVA_EXPORT void ComCL_CheckCodePage(const char *PartnerCodePage, const char *LocalCodeSet,
                                     const RegCO_IEntry *Connection);

// Whether the client of the client-install connection sysId still answers: non-zero when it does.
KOVA_EXPORT int32_t ComCL_CheckClient(const char *sysId);
