// The generic INQUIRE and SET engine of the definition classes' commands: a class's mapping table says, per
// command option, which entry field the option moves and how; the class hands in its run-time operations
// as callbacks. The options record is the command's decoded list (PincaOptions.ArgList): an option's
// Value for a SET value, its Area for the program's area (INQUIRE targets, SET strings and references).
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct PincaOptions;

enum : int32_t {
    REGRE_OPTYPE_CVDA = 0,      // 32-bit value, one of Allowed
    REGRE_OPTYPE_LONG = 1,      // 32-bit value within Min..Max
    REGRE_OPTYPE_SHORT = 2,     // 16-bit value within Min..Max
    REGRE_OPTYPE_SHORTLONG = 3, // 16-bit field, 32-bit option
    REGRE_OPTYPE_STRING = 4,    // Length bytes through the options' string mover
    REGRE_OPTYPE_LONGREF = 5,   // 32-bit value the option points to
    REGRE_OPTYPE_ADDRESS = 6,   // INQUIRE: the field's address; SET: the byte the option points to
    REGRE_OPTYPE_SPECIAL = 7,   // the class's special handler alone
    REGRE_OPTYPE_END = 8,       // ends a table
};

// Option codes the engine handles itself besides the class's key option.
enum : uint32_t {
    REGDC_OPT_END = 82,
    REGDC_OPT_NEXT = 210,
    REGDC_OPT_START = 372,
};

struct IEntryMapping {
    int32_t OpCode;
    int32_t Offset; // of the field in the class's entry, 0 for none
    int32_t OpType; // REGRE_OPTYPE_*
    int32_t InqSpecial;
    int32_t SetSpecial;
    int32_t Length;     // low 16 bits: a string field's length
    int32_t Resp2;      // EIBRESP2 with INVREQ when a SET value is refused
    int32_t Allowed[7]; // accepted CVDA values, ended by -1
    int32_t Min;
    int32_t Max;
};
KOVA_LAYOUT_SIZE(IEntryMapping, 64);

typedef uint32_t (*RegDC_MapErrsFn)(uint32_t Code, uint32_t Resp2);
typedef uint32_t (*RegDC_GetRunFn)(const char *Key, void *IEntry);
typedef uint32_t (*RegDC_BrowseFn)(void);
typedef uint32_t (*RegDC_NextBrowseFn)(char *Key, void *IEntry);
typedef uint32_t (*RegDC_GetPtrRunFn)(const char *Key, void **IEntry, int32_t Mode);
typedef uint32_t (*RegDC_DeltaRunFn)(const char *Key, void *Status, int32_t Mode);
typedef uint32_t (*RegDC_SpecialFn)(PincaOptions *Options, int16_t AgIndex, void *IEntry,
                                    const IEntryMapping *Row);
typedef uint32_t (*RegDC_CmdChecksFn)(PincaOptions *Options, void *IEntry);

// Index of the first row with OpCode, or -1 when the end row comes first.
KOVA_EXPORT int32_t RegDC_FindMapping(int32_t OpCode, const IEntryMapping *Table);

// INQUIRE of one entry (by the key option) or a browse step (START, NEXT, END). IEntry receives the copy;
// AuthClass -1 for no access check; MaxKeyLen is the key length a NEXT gives back. The handler result
// (QMV_OK, QMV_CONDITION with EIBRESP set).
KOVA_EXPORT uint32_t RegDC_ECInquire(PincaOptions *Options, void *IEntry, const IEntryMapping *Table,
                                     int32_t AuthClass, int32_t KeyOpCode, int16_t MaxKeyLen,
                                     RegDC_MapErrsFn MapErrs, RegDC_GetRunFn GetRun,
                                     RegDC_BrowseFn StartBrowse, RegDC_NextBrowseFn NextBrowse,
                                     RegDC_BrowseFn EndBrowse, RegDC_SpecialFn Special);
// SET of the entry the key option names, on the pinned entry as a whole: a refused value, a failing
// special handler or command check cancels every change. IEntry and MaxKeyLen are not used.
KOVA_EXPORT uint32_t RegDC_ECSet(PincaOptions *Options, void *IEntry, const IEntryMapping *Table,
                                 int32_t AuthClass, int32_t KeyOpCode, int16_t MaxKeyLen,
                                 RegDC_MapErrsFn MapErrs, RegDC_GetPtrRunFn GetPtrRun,
                                 RegDC_DeltaRunFn DeltaRun, RegDC_SpecialFn Special,
                                 RegDC_CmdChecksFn CmdChecks);

// Sets EIBRESP of the current task's EIB, and EIBRESP2 when WithResp2 is non-zero; nothing without an EIB.
KOVA_EXPORT void RegDC_ECSetResp(uint32_t Resp, uint32_t Resp2, int32_t WithResp2);

// What differs between the error mappers of the keyed classes whose commands run through the engine.
struct RegDC_ECErrorMap {
    uint32_t Component;    // the class module's, which re-stamped the store's codes
    uint32_t NotFoundResp; // EIBRESP when the key has no entry (PGMIDERR 27, TRANSIDERR 28, ...)
    const char *FreeAbend; // abend code stored when the private copy cannot be freed
};
// The class mappers' common table: 0 NORMAL; entry not found NotFoundResp; end of browse END (83); a
// refused commit INVREQ (16) with Resp2; a browse already started or none started ILLOGIC (21); a failed
// free of the private copy stores FreeAbend and gives QMV_ABEND; any other code QMV_ABEND alone. Only
// INVREQ sets EIBRESP2.
KOVA_EXPORT uint32_t RegDC_ECMapClassErrors(const RegDC_ECErrorMap *Map, uint32_t Code, uint32_t Resp2);
