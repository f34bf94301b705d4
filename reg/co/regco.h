// Communications connection definitions (class CD): the entry, the class module's run-time access, its
// run-time install and removal, its statistics and the class callbacks the definition store calls.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_front_maint.h"
#include "reg/dc/regdc_rca.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

// The connection definition's run-time entry: the store's header, the key, then the attributes in the order
// of the class's attribute table, with the run-time fields that no stanza sets between them.
// The connection's service state (InService): the stanza's yes and no.
enum : uint32_t { REGCO_INSERVICE_YES = 73, REGCO_INSERVICE_NO = 74 };

struct RegCO_IEntry {
    REGDC_ENTRY_HEAD(5);
    uint32_t ConnectionType;
    char RemoteLUName[9];
    char RemoteNetworkName[9];
    char SNAConnectName[15];
    char DefaultSNAModeName[9];
    char GatewayName[5];
    char ListenerName[13];
    char RemoteTCPAddress[256];
    uint16_t RemoteTCPPort;
    uint16_t AllocateTimeout;
    char RemoteCodePageTR[81];
    uint32_t InService; // REGCO_INSERVICE_YES or REGCO_INSERVICE_NO
    uint32_t OutboundUserIds;
    uint32_t RemoteSysSecurity;
    char LinkUserId[9];
    uint64_t TSLKeyMask;
    uint32_t RSLKeyMask;
    uint32_t RemoteSysEncrypt;
    StoRE_StatsItem Stats[33]; // REGCO_NUM_STAT_ITEMS
    uint32_t ClientConnection; // 1 when a client installed it
    uint32_t ConnectionState;  // 0 to 5, kept by intersystem support
    // Run-time fields of intersystem support: the mutex and condition of a prepared connection (state 2 and
    // above), the acquirers waiting on it, the partner's address (network byte order) and what a client
    // install recorded.
    SupPR_Mutex ConnectionMutex; // noncrucial
    SUPPR_MUTEX_SIGNATURE(ConnectionMutex, "QMV3005M");
    SupPR_Cond ConnectionCond;
    uint16_t AcquireWaiters;
    uint16_t Reserved_1338;
    uint32_t PartnerIPAddress;
    uint32_t CCINInstalled;
    uint32_t ClientInstall;
    uint32_t ClientSecurity;
    uint8_t ClientUUID[16];
    char PartnerName[9]; // the name the partner gave in the install exchange of an acquired connection
    uint8_t Reserved_1381[3];
    uint32_t KindFlag;    // copied into the loss notification of the connection
    RegionAddr EdfMarker; // the diagnostic marker (TasED_IEntry) CEDF hung on it, or 0
    // What a mirror attached over this connection may take for its partner's data when the attach does
    // not say (intersystem support sets them as it prepares the entry): PartnerKnown non-zero when the
    // other two words count, PartnerDataFormat its integers (1 VORSK, 2 INTEL), PartnerCodePageKnown
    // non-zero when RemoteCodePageTR is the code page of its data.
    uint32_t PartnerKnown;
    uint32_t PartnerDataFormat;
    uint32_t PartnerCodePageKnown;
    // What client installs keep: the value handed to and returned by the connection install exit (1 for
    // every inserted entry, 0 taken as 1), and whether the install asked for the option record.
    uint32_t ConnectionValue;
    uint32_t OptionRequested;
    RegionAddr DebugBlock; // debugger attach's block (PinDB_DebugBlock), 0 until switched on
    // The remote scheduler's words: its status bits (COMRS_STATUS_*) and, non-zero, that a remote reset
    // went to the system since the region started.
    uint16_t RemSchedStatus;
    uint16_t Reserved_1418;
    uint32_t RemoteResetDone;
    // Non-zero once a removal of an entry CCIN installed is at work (its exit told): the entry's state is
    // left to intersystem support, whose mutex and condition the entry keeps until it is deleted.
    uint32_t RemovalClaimed;
    uint8_t Reserved_1428[1480 - 1428]; // kept by the class's owner for fields to come
};
KOVA_LAYOUT_SIZE(RegCO_IEntry, 1480);
KOVA_LAYOUT_AT(RegCO_IEntry, ConnectionMutex, 1208);
KOVA_LAYOUT_AT(RegCO_IEntry, PartnerIPAddress, 1340);
KOVA_LAYOUT_AT(RegCO_IEntry, DebugBlock, 1412);
KOVA_LAYOUT_AT(RegCO_IEntry, RemSchedStatus, 1416);
KOVA_LAYOUT_AT(RegCO_IEntry, RemovalClaimed, 1424);
KOVA_LAYOUT_AT(RegCO_IEntry, EdfMarker, 1388);
KOVA_LAYOUT_AT(RegCO_IEntry, PartnerKnown, 1392);
KOVA_LAYOUT_AT(RegCO_IEntry, ConnectionValue, 1404);
KOVA_LAYOUT_AT(RegCO_IEntry, Key, 160);

// The owner's failure while it is not built.
#define REGCO_ENOT_BUILT 0x22A001FFu
// Refusals of RegCO_InsertRun: the net-name cache holds the id (a terminal, model or connection has it), it
// holds the partner LU name, or (in the no-net-name-check mode) a terminal definition has the id.
#define REGCO_WNOT_UNIQUE 0x22C00002u
#define REGCO_WNETNAME_IN_USE 0x22C0003Cu
#define REGCO_WTERMINAL_ID 0x22C00033u

#define REGCO_NUM_STAT_ITEMS 33
// The statistics category of connections (the title of their records).
#define REGCO_STATS_TITLE 0x2CC10000u

// self-check of the class.
KOVA_EXPORT uint32_t RegCO_Introspect(int32_t Level);
// The dump-table routine: kind 1 the task's uses and the connection the task is attached over, any other
// kind the whole class. RegDC_Dump's code.
KOVA_EXPORT uint32_t RegCO_Dump(int32_t DumpKind);
// One entry into a dump: the areas that hang off it, after the store wrote the entry.
KOVA_EXPORT uint32_t RegCO_DumpCallBack(const char *Key, void *IEntry, void *DumpArg);

// ---- run-time access (component 69): every code a member returns is the store's, re-stamped ----
REGDC_FRONT_CODES(REGCO, 69);
REGDC_DECLARE_FRONTS(RegCO)
// The module's front, for its own sources.
extern const RegDC_Front RegCO_Front;

// Run-time install and removal of one definition (CURD's handlers of the class, intersystem support's start),
// the permanent stanzas, the start-up install (modes 0 to 5) and its select functions.
REGDC_DECLARE_MAINT(RegCO)

// ---- statistics: 33 items per definition ----
REGDC_DECLARE_STATS(RegCO)

// ---- INQUIRE CONNECTION and SET CONNECTION ----
struct PincaOptions;
struct IEntryMapping;
KOVA_EXPORT uint32_t RegCO_ECInquire(PincaOptions *Options);
KOVA_EXPORT uint32_t RegCO_ECSet(PincaOptions *Options);
// The browse's next connection; REGCO_WENTRY_NOTFOUND for the region's own (ask again for the next).
KOVA_EXPORT uint32_t RegCO_NextNotLocalBrowseRun(char *Key, void *IEntry);
KOVA_EXPORT uint32_t RegCO_SpecialInqOptHndlr(PincaOptions *Options, int16_t AgIndex, void *IEntry,
                                              const IEntryMapping *Row);
KOVA_EXPORT uint32_t RegCO_SpecialSetOptHndlr(PincaOptions *Options, int16_t AgIndex, void *IEntry,
                                              const IEntryMapping *Row);
KOVA_EXPORT uint32_t RegCO_ECMapErrors(uint32_t Code, uint32_t Resp2);
