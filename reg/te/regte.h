// Terminal definitions (class WD): the services the definition store calls, as class callbacks. Their owner's
// module is not built yet; its bodies say so and fail with REGTE_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

// The terminal definition's run-time entry: the store's header, the key, then the attributes in the order of
// the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegTE_IEntry {
    RegDC_Private_t Header;
    char Key[5]; // the normalised key
    char GroupName[9];
    uint32_t ActivateOnStartup;
    char ResourceDescription[31];
    uint16_t AmendCounter;
    uint32_t Permanent;
    uint32_t OutService;
    char RemoteSysId[5];
    char RemoteName[5];
    uint64_t TSLKeyList;
    uint32_t RSLKeyList;
    char SignedOnUser[9]; // written by sign-on
    char OperatorId[4];   // written by sign-on
    char ModelId[9];
    uint16_t NumLines;
    uint16_t NumColumns;
    uint32_t CanStartATIs;
    uint32_t CanStartTTIs;
    uint32_t UCTranFlag;
    uint16_t TCTUALen;
    char NetName[9];
    char NextTransId[5];
    uint32_t Katakana;
    uint32_t IsPrinter;
    uint32_t IsSession; // non-zero for a terminal CTIN made for a client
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
    uint32_t ERRLastLine;
    uint32_t ERRIntensify;
    uint32_t ERRColor;
    uint32_t ERRHilight;
    char DevType[256];
    uint32_t Defined; // 1 whenever read from the stanza file or inserted
    uint32_t RecoverTerminal;
    uint8_t TerminalDetails[64]; // the client's terminal details (provisional size)
    RegionAddr UserArea;         // the terminal's user area, TCTUALen bytes
    uint32_t RoutedSurrogate;    // non-zero on a surrogate for a routed transaction
    uint16_t CharSetId;
    uint16_t CodePageId;
    RegionAddr TIOA; // the terminal's TIOA
    // What RETURN keeps for the terminal's next transaction, until the terminal shell starts it.
    RegionAddr NextCommArea; // a task-shared copy the entry owns, or 0
    uint16_t NextCommAreaLen;
    uint8_t NextImmediate; // 1: the next transaction starts without waiting for input
    uint8_t Reserve1;
};
KOVA_LAYOUT_SIZE(RegTE_IEntry, 728);
KOVA_LAYOUT_AT(RegTE_IEntry, Key, 160);
KOVA_LAYOUT_AT(RegTE_IEntry, NextCommArea, 716);

// Values of the enumerated attributes that other modules test.
enum : uint32_t {
    REGTE_OUTSERVICE_NO = 73,
    REGTE_OUTSERVICE_YES = 74,
    REGTE_CANSTARTATIS_YES = 75,
    REGTE_CANSTARTATIS_NO = 76,
};

// The owner's failure while it is not built.
#define REGTE_ENOT_BUILT 0x232001FFu

// Install at region start (Mode, Args).
KOVA_EXPORT uint32_t RegTE_Install(int32_t Mode, void *Args);
// self-check of the class.
KOVA_EXPORT uint32_t RegTE_Introspect(int32_t Level);
// one entry into a dump.
KOVA_EXPORT uint32_t RegTE_DumpCallBack(const char *Key, void *IEntry, void *DumpArg);

// The run-time fronts of the class: GetRun copies the definition of Key; GetPtrRun pins it (mode 1: no
// private copy) until DeltaRun or DeltaIEntry (mode 2: quick release) lets it go; EndUseRun ends a task use.
// Each returns 0 on success, non-zero when there is no such terminal.
KOVA_EXPORT uint32_t RegTE_GetRun(const char *Key, RegTE_IEntry *copy);
KOVA_EXPORT uint32_t RegTE_GetPtrRun(const char *Key, RegTE_IEntry **entry, int32_t mode);
KOVA_EXPORT uint32_t RegTE_DeltaRun(const char *Key, void *status, int32_t mode);
KOVA_EXPORT uint32_t RegTE_EndUseRun(RegDC_UseControl_t *use);
// Takes a task use of the definition of Key; *use gets its use control. 0, non-zero when there is none.
KOVA_EXPORT uint32_t RegTE_UseRun(const char *Key, RegDC_UseControl_t **use);
// Turns the task's use of its terminal definition into a hold for update by the calling thread, and back.
// 0, or non-zero when the entry cannot be held (released).
KOVA_EXPORT uint32_t RegTE_LockUsedIEntry(RegDC_UseControl_t *use);
KOVA_EXPORT uint32_t RegTE_UnlockUsedIEntry(RegDC_UseControl_t *use);
// The pin of entry let go (mode 2: quick release); DeltaUseIEntry keeps a task use in its place, whose use
// control it stores through use.
KOVA_EXPORT uint32_t RegTE_DeltaIEntry(RegTE_IEntry *entry, void *status, int32_t mode);
KOVA_EXPORT uint32_t RegTE_DeltaUseIEntry(RegTE_IEntry *entry, void *status, int32_t mode,
                                          RegDC_UseControl_t **use);

// Run-time install and removal of one definition (CURD's handlers of the class).
REGDC_DECLARE_RUN_CHANGES(RegTE)
