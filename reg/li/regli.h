// Listener definitions (class LD): the entry with the run-time fields that listener start-up and the
// listeners add to it, and the class module's access, maintenance and install members.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "com/ip/comip_share.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_front_maint.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

struct ConCO_PIB;

// The listener definition's run-time entry: the store's header, the key, then the attributes in the order of
// the class's attribute table, then the run-time fields that no stanza sets.
struct RegLI_IEntry {
    REGDC_ENTRY_HEAD(13);
    uint32_t Protocol;
    char TCPAddress[256];
    char TCPService[129];
    uint16_t TCPProcessCount; // 0 in the copies made for the further processes of a definition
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
    char OpenPathname[256]; // the program the start-up ran, for every kind of listener
    char OpenInitParmString[257];
    // ---- run-time fields ----
    RegionPtr<ConCO_PIB> ProcessBlock; // the listener process started for this entry; a listener finds its
                                       // entry by comparing the block's listener id with its own
    ComIP_ListenerShare Share;
    uint32_t Reserved; // up to the class's entry size
};
KOVA_LAYOUT_SIZE(RegLI_IEntry, 2256);
KOVA_LAYOUT_AT(RegLI_IEntry, Key, 160);
KOVA_LAYOUT_AT(RegLI_IEntry, OpenInitParmString, 1824);
KOVA_LAYOUT_AT(RegLI_IEntry, ProcessBlock, 2084);
KOVA_LAYOUT_AT(RegLI_IEntry, Share, 2088);
KOVA_LAYOUT_AT(RegLI_IEntry, Share.Mutex, 2116);
KOVA_LAYOUT_AT(RegLI_IEntry, Share.Next, 2248);

// Values of the definition's Protocol attribute.
enum : uint32_t {
    REGLI_PROTOCOL_TCP = 0,
    REGLI_PROTOCOL_SNA = 1,
    REGLI_PROTOCOL_IIOP = 2,
    REGLI_PROTOCOL_PIPE = 3,
    REGLI_PROTOCOL_OPEN = 4,
    REGLI_PROTOCOL_LU0 = 5,
};

// ---- run-time access (component 87): every code a member returns is the store's, re-stamped ----
REGDC_FRONT_CODES(REGLI, 87);
REGDC_DECLARE_FRONTS(RegLI)
// The module's front, for its own sources.
extern const RegDC_Front RegLI_Front;

// ---- maintenance and start-up install (component 87) ----
REGDC_MAINT_CODES(REGLI, 87);
REGDC_DECLARE_MAINT(RegLI)

// ---- dumps and the self-check: the class's dump-table routine and its Introspect slot ----
KOVA_EXPORT uint32_t RegLI_Dump(int32_t DumpKind);
KOVA_EXPORT uint32_t RegLI_Introspect(int32_t Level);

// ---- statistics: the class has no items ----
REGDC_DECLARE_NO_STATS(RegLI)
