// Terminal definitions (class WD): the entry, the class's own insert and delete (the terminal rules and the
// terminal shell's caches), the gets and browse steps that pass by models, the net-name scan, statistics and
// dumps, and the class module's access, maintenance and install members over the store's shared fronts
// (component 76). The terminal shell owns the class's insert, delete and change callbacks.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_front_maint.h"
#include "reg/dc/regdc_rca.h"
#include "sto/re/store_rca.h"

#include <cstdint>

#define REGTE_NUM_STAT_ITEMS 5
// The statistics category of terminals (the title of their records).
#define REGTE_STATS_TITLE 0x2CC18000u

// The client terminal's password record: whether the client vouches for its users (the region then checks no
// password), whether the region keeps the password of a sign-on, and the kept one. Dumps mask it.
struct RegTE_PasswordRecord {
    uint8_t Vouches;
    uint8_t Keep;
    char Password[11];
};
KOVA_LAYOUT_SIZE(RegTE_PasswordRecord, 13);

// The terminal definition's run-time entry: the store's header, the key, then the attributes in the order
// of the class's attribute table, with the run-time fields between and after them. The terminal recovery
// record is this entry's image, so the offsets are fixed; the reserves are places no field has yet.
struct RegTE_IEntry {
    REGDC_ENTRY_HEAD(5);
    uint32_t OutService;
    char RemoteSysId[5];
    char RemoteName[5];
    uint32_t TSLKeyList[2]; // keys 1 to 64: {keys 1-32, keys 33-64}
    uint32_t RSLKeyList;
    // Transaction routing's state of a surrogate beside Relaying: a routed task holds it, its user stays
    // signed on after that task, the last routed task's end waits for its syncpoint, and an attach waits
    // for that task; then the systems this region shipped the terminal's definition to.
    uint8_t RoutedInUse;
    uint8_t KeepSignon;
    uint8_t SyncEndPending;
    uint8_t AttachWaiting;
    RegionAddr ShippedTo;
    uint8_t Reserved_256;
    char SignedOnUser[9]; // written by sign-on
    char OperatorId[4];   // written by sign-on
    char ModelId[9];
    uint16_t NumLines;
    uint16_t NumColumns;
    uint32_t CanStartATIs;
    uint32_t CanStartTTIs;
    uint32_t UCTranFlag;
    uint32_t ClearedWord1;  // cleared by the terminal shell's set-up at install
    uint32_t AutoInstalled; // non-zero for an entry the terminal shell made (not a predefined one)
    uint32_t ClientWord;    // the client details' word, copied at install
    uint16_t TCTUALen;
    // The client terminal's description from its client's install request: NUL-padded, unterminated when
    // all 80 are used.
    char ClientDescription[80];
    uint16_t SavedAreaLen;
    char NetName[9];
    char NextTransId[5];
    uint32_t Katakana;
    // Transaction routing's fields of the terminal, which the partner region sends and gets back unchanged:
    // state A (RoutedStateALen bytes, at most 3), a field only cleared, and (below) state B, the ATI byte
    // and whether they are set up (1 once the first routed message was read or written).
    uint8_t RoutedStateALen;
    uint8_t RoutedStateA[3];
    uint8_t RoutedStateC[4];
    uint32_t IsPrinter;
    uint32_t IsSession; // non-zero for a terminal the client terminal install made for a client
    uint32_t IsShippable;
    uint8_t TermType;
    uint8_t TermSubType;
    uint16_t Priority;
    uint32_t Validation;
    uint32_t Highlight;
    uint32_t Foreground;
    uint32_t ExtDS;
    uint32_t ProgramSymbols;
    uint32_t Outline;
    uint32_t SOSI;
    RegionAddr DebugBlock;  // debugger attach's block (PinDB_DebugBlock), 0 until switched on
    RegionAddr CRTESession; // the routing session CRTE keeps for the terminal (ComCR_Session), or 0
    uint32_t ERRLastLine;
    uint32_t ERRIntensify;
    uint32_t ERRColor;
    uint32_t ERRHilight;
    uint32_t ClearedWord2; // cleared by the terminal shell's set-up at install
    char DevType[256];
    uint32_t Defined; // 1 whenever read from the stanza file or inserted
    uint32_t RecoverTerminal;
    uint8_t TerminalDetails[340]; // the identity part of the client's terminal details
    RegionAddr UserArea;          // the terminal's user area, TCTUALen bytes
    uint32_t RoutedSurrogate;     // non-zero on a surrogate for a routed transaction
    // The terminal's character-set id, as routing's partner sends it (inquiry's GCHARS its first 2 bytes,
    // GCODES the next 2).
    uint8_t CharacterSetId[4];
    // What RETURN keeps for the terminal's next transaction, until the terminal shell starts it.
    RegionAddr NextCommArea; // a task-shared copy the entry owns, or 0
    uint16_t NextCommAreaLen;
    uint8_t NextImmediate; // 1: the next transaction starts without waiting for input
    uint8_t Reserve1;
    RegTE_PasswordRecord ClientPassword;
    uint8_t Reserved_1129[3];
    // The messages the terminal shell sent and received, changed while the entry is locked for the task.
    uint32_t InputMessages;
    uint32_t OutputMessages;
    uint32_t RemoteShipped; // non-zero once transaction routing shipped the terminal to another region
    // The last named map sent (ASSIGN MAPCOLUMN, MAPHEIGHT, MAPLINE, MAPWIDTH), under the entry lock.
    uint16_t LastMapColumn;
    uint16_t LastMapHeight;
    uint16_t LastMapLine;
    uint16_t LastMapWidth;
    uint32_t Relaying; // non-zero while transaction routing relays a transaction of the terminal
    RegionAddr SavedArea;
    RegionAddr LocaleData;
    RegionAddr TIOA; // the terminal's TIOA
    RegionAddr MapCache;
    RegionAddr ScreenImage;
    uint32_t AcqState; // the terminal shell's install state, 0 to 5
    // The sum of the message counts at the last full check of the routing sweep CFTS, which alone writes it.
    uint32_t ActivityCount;
    char PreviousClient[260];
    uint32_t IsClientTerminal; // non-zero while a client terminal install holds the terminal
    StoRE_StatsItem Stats[REGTE_NUM_STAT_ITEMS];
    RegionAddr EdfMarker;  // the diagnostic marker (TasED_IEntry) CEDF hung on the terminal, or 0
    uint32_t EdfDiagnosis; // 1 while a diagnostic session runs against the terminal
    // A client terminal's install fields, kept by client installs (its client state is AcqState):
    // InstallKind 1 for an entry a client install or a shipped definition made (deleted when given back,
    // not returned to a definition); RemoteSysIdSet 1 when the install filled an empty RemoteSysId;
    // DefinitionStale 1 when the entry goes as soon as no task uses it; the installing client's LU name;
    // RemoteName as it was before a hard install.
    uint32_t InstallKind;
    uint32_t RemoteSysIdSet;
    uint32_t DefinitionStale;
    char RemoteNetName[9];
    char SavedRemoteName[5];
    uint8_t RoutedStateB[8];
    uint8_t RoutingFieldsSet;
    uint8_t RoutedATI;
};
KOVA_LAYOUT_SIZE(RegTE_IEntry, 1572);
KOVA_LAYOUT_AT(RegTE_IEntry, Key, 160);
KOVA_LAYOUT_AT(RegTE_IEntry, ResourceDescription, 180);
KOVA_LAYOUT_AT(RegTE_IEntry, OutService, 220);
KOVA_LAYOUT_AT(RegTE_IEntry, RemoteSysId, 224);
KOVA_LAYOUT_AT(RegTE_IEntry, RoutedInUse, 248);
KOVA_LAYOUT_AT(RegTE_IEntry, ShippedTo, 252);
KOVA_LAYOUT_AT(RegTE_IEntry, DebugBlock, 464);
KOVA_LAYOUT_AT(RegTE_IEntry, CRTESession, 468);
KOVA_LAYOUT_AT(RegTE_IEntry, SignedOnUser, 257);
KOVA_LAYOUT_AT(RegTE_IEntry, OperatorId, 266);
KOVA_LAYOUT_AT(RegTE_IEntry, ModelId, 270);
KOVA_LAYOUT_AT(RegTE_IEntry, NumLines, 280);
KOVA_LAYOUT_AT(RegTE_IEntry, NumColumns, 282);
KOVA_LAYOUT_AT(RegTE_IEntry, CanStartATIs, 284);
KOVA_LAYOUT_AT(RegTE_IEntry, UCTranFlag, 292);
KOVA_LAYOUT_AT(RegTE_IEntry, ClearedWord1, 296);
KOVA_LAYOUT_AT(RegTE_IEntry, AutoInstalled, 300);
KOVA_LAYOUT_AT(RegTE_IEntry, ClientWord, 304);
KOVA_LAYOUT_AT(RegTE_IEntry, SavedAreaLen, 390);
KOVA_LAYOUT_AT(RegTE_IEntry, NetName, 392);
KOVA_LAYOUT_AT(RegTE_IEntry, IsPrinter, 420);
KOVA_LAYOUT_AT(RegTE_IEntry, EdfMarker, 1528);
KOVA_LAYOUT_AT(RegTE_IEntry, IsSession, 424);
KOVA_LAYOUT_AT(RegTE_IEntry, Highlight, 440);
KOVA_LAYOUT_AT(RegTE_IEntry, Foreground, 444);
KOVA_LAYOUT_AT(RegTE_IEntry, ERRLastLine, 472);
KOVA_LAYOUT_AT(RegTE_IEntry, ERRHilight, 484);
KOVA_LAYOUT_AT(RegTE_IEntry, ClearedWord2, 488);
KOVA_LAYOUT_AT(RegTE_IEntry, DevType, 492);
KOVA_LAYOUT_AT(RegTE_IEntry, Defined, 748);
KOVA_LAYOUT_AT(RegTE_IEntry, RecoverTerminal, 752);
KOVA_LAYOUT_AT(RegTE_IEntry, TerminalDetails, 756);
KOVA_LAYOUT_AT(RegTE_IEntry, UserArea, 1096);
KOVA_LAYOUT_AT(RegTE_IEntry, ClientPassword, 1116);
KOVA_LAYOUT_AT(RegTE_IEntry, RemoteShipped, 1140);
KOVA_LAYOUT_AT(RegTE_IEntry, LastMapColumn, 1144);
KOVA_LAYOUT_AT(RegTE_IEntry, InputMessages, 1132);
KOVA_LAYOUT_AT(RegTE_IEntry, SavedArea, 1156);
KOVA_LAYOUT_AT(RegTE_IEntry, LocaleData, 1160);
KOVA_LAYOUT_AT(RegTE_IEntry, TIOA, 1164);
KOVA_LAYOUT_AT(RegTE_IEntry, MapCache, 1168);
KOVA_LAYOUT_AT(RegTE_IEntry, ScreenImage, 1172);
KOVA_LAYOUT_AT(RegTE_IEntry, AcqState, 1176);
KOVA_LAYOUT_AT(RegTE_IEntry, ActivityCount, 1180);
KOVA_LAYOUT_AT(RegTE_IEntry, PreviousClient, 1184);
KOVA_LAYOUT_AT(RegTE_IEntry, IsClientTerminal, 1444);
KOVA_LAYOUT_AT(RegTE_IEntry, ClientDescription, 310);
KOVA_LAYOUT_AT(RegTE_IEntry, InstallKind, 1536);
KOVA_LAYOUT_AT(RegTE_IEntry, RemoteNetName, 1548);
KOVA_LAYOUT_AT(RegTE_IEntry, RoutedStateALen, 412);
KOVA_LAYOUT_AT(RegTE_IEntry, RoutedStateB, 1562);
KOVA_LAYOUT_AT(RegTE_IEntry, Relaying, 1152);

// Values of the enumerated attributes that other modules test.
enum : uint32_t {
    REGTE_OUTSERVICE_NO = 73,
    REGTE_OUTSERVICE_YES = 74,
    REGTE_CANSTARTATIS_YES = 75,
    REGTE_CANSTARTATIS_NO = 76,
    REGTE_CANSTARTTTIS_YES = 77,
    REGTE_CANSTARTTTIS_NO = 78,
};

// ---- run-time access (component 76): every code a member returns is the store's, re-stamped ----
REGDC_FRONT_CODES(REGTE, 76);
REGDC_DECLARE_FRONTS(RegTE)
// The module's front, for its own sources.
extern const RegDC_Front RegTE_Front;

// ---- maintenance and start-up install (component 76) ----
REGDC_MAINT_CODES(REGTE, 76);
REGDC_DECLARE_MAINT(RegTE)
// As RegTE_DeleteRun, but a terminal a task still uses is left quietly (REGDC_WENTRY_IN_USE): that task
// deletes it as it lets go.
KOVA_EXPORT uint32_t RegTE_DeleteUnusedRun(const char *Key);

// The results of the class's own insert (RegTE_InsertRun).
enum : uint32_t {
    REGTE_WNOT_UNIQUE = 0x26400002u,    // the terminal shell refused the id or model id, or it is installed
    REGTE_WCONNECTION_ID = 0x26400034u, // a connection has the id (no-net-name-check mode)
    REGTE_WDISPLAY_KIND = 0x26400035u,  // a display needs exactly one of ModelId and NetName
    REGTE_WPRINTER_NO_NETNAME = 0x26400037u,
    REGTE_WPRINTER_MODEL = 0x26400038u,
    REGTE_ENUM_LINES = 0x26200039u,
    REGTE_ENUM_COLUMNS = 0x2620003Au,
    REGTE_WNETNAME_IN_USE = 0x2640003Bu,
};

// The copy of the definition of Key, unless it is a model (REGTE_WENTRY_NOTFOUND then).
KOVA_EXPORT uint32_t RegTE_GetNoModelRun(const char *Key, void *IEntry);
// The browse's next definition, REGTE_WENTRY_NOTFOUND when it is a model (ask again for the next).
KOVA_EXPORT uint32_t RegTE_NextBrowseNoModelRun(char *Key, void *IEntry);

// The request of a scan for a terminal by its network name.
struct RegTE_NetnameRequest {
    uint32_t Found; // 1 once a terminal was found
    char Netname[9];
    char TermId[5]; // the terminal found
};
// The scan action of RegDC_Scan over class WD: stops (*CarryOn 0) at the first terminal whose NetName is
// the request's, recording its id.
KOVA_EXPORT void RegTE_GetNetnameIEntryKey(const char *Key, void *IEntry, void *RequestHandle,
                                           int32_t *CarryOn);

// ---- statistics: 5 items per definition (type 0xB0000) ----
REGDC_DECLARE_STATS(RegTE)

// ---- dumps and the self-check ----
// The dump-table routine: kind 1 the task's uses and the task's principal terminal, any other kind the
// whole class. RegDC_Dump's code.
KOVA_EXPORT uint32_t RegTE_Dump(int32_t DumpKind);
KOVA_EXPORT uint32_t RegTE_Introspect(int32_t Level);
// The class's dump callback: the areas that hang off an entry, after the store wrote it.
KOVA_EXPORT uint32_t RegTE_DumpCallBack(const char *Key, void *IEntry, void *DumpArg);

// ---- INQUIRE TERMINAL, INQUIRE NETNAME and SET TERMINAL ----
struct PincaOptions;
struct IEntryMapping;
KOVA_EXPORT uint32_t RegTE_ECInquire(PincaOptions *Options);
KOVA_EXPORT uint32_t RegTE_ECSet(PincaOptions *Options);
KOVA_EXPORT uint32_t RegTE_SpecialInqOptHndlr(PincaOptions *Options, int16_t AgIndex, void *IEntry,
                                              const IEntryMapping *Row);
KOVA_EXPORT uint32_t RegTE_SpecialSetOptHndlr(PincaOptions *Options, int16_t AgIndex, void *IEntry,
                                              const IEntryMapping *Row);
KOVA_EXPORT uint32_t RegTE_CmdChecks(PincaOptions *Options, void *IEntry);
KOVA_EXPORT uint32_t RegTE_ECMapErrors(uint32_t Code, uint32_t Resp2);
