// Listener definitions (class LD): the services the definition store calls, as class callbacks. Their owner's
// module is not built yet; its bodies say so and fail with REGLI_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_front.h"

#include <cstdint>

// The listener definition's run-time entry: the store's header, the key, then the attributes in the order of
// the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegLI_IEntry {
    RegDC_Private_t Header;
    char Key[13]; // the normalised key
    char GroupName[9];
    uint32_t ActivateOnStartup;
    char ResourceDescription[31];
    uint16_t AmendCounter;
    uint32_t Permanent;
    uint32_t Protocol;
    char TCPAddress[256];
    char TCPService[129];
    uint16_t TCPProcessCount;
    uint32_t SNAServerTransport;
    char SNAServerIdentifier[9];
    char SNAServerNodeName[129];
    char NamedPipeName[7];
    char KOVAUserId[9];
    char SSLKeyFile[256];
    char SSLKeyPassword[256];
    uint32_t SSLAuthentication;
    uint32_t SSLEncryption;
    char SSLCertificate[256];
    uint16_t SSLSessionTimeout;
    uint32_t StartPhase;
    uint32_t ActionOnExit;
    char OpenPathname[256];
    char OpenInitParmString[257];
};
KOVA_LAYOUT_SIZE(RegLI_IEntry, 2084);
KOVA_LAYOUT_AT(RegLI_IEntry, Key, 160);

// The owner's failure while it is not built.
#define REGLI_ENOT_BUILT 0x25A001FFu

// Install at region start (Mode, Args).
KOVA_EXPORT uint32_t RegLI_Install(int32_t Mode, void *Args);
// self-check of the class.
KOVA_EXPORT uint32_t RegLI_Introspect(int32_t Level);

// Run-time install and removal of one definition (CURD's handlers of the class).
REGDC_DECLARE_RUN_CHANGES(RegLI)
