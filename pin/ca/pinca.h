// Command interface: the argument blocks that translated programs pass, the command and option tables, the
// decoded options record that every command handler reads, and the decoding, checking and EIB routines.
// The tables come from pinca_tables.txt (turned into constexpr arrays at build time by gentables.py).
#pragma once

#include "base/kovabase.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca_values.h" // generated: the option value area

#include <cstdint>
#include <cstring>

enum : uint32_t {
    PINCA_FNCODE_ENUM_SIZE = 164, // rows of PinCA_FnTab; row 0 (NOP) is never dispatched
    PINCA_AGMAX = 95,             // list entries of one command
    PINCA_MAX_AG_STRINGS = 10,    // string values of one list command
    PINCA_OPCODE_NOP = 0,         // ends a list command's descriptor table
    PINCA_NOHANDLE_BIT = 29,
    PINCA_SYSID_BIT = 27,
    PINCA_NOSUSPEND_BIT = 28,
    PINCA_ROUTE_CANCELLED = 0x800001, // PinCA_Route: an abend that an ABEND CANCEL started
};

// Command types of PinCA_FnTab rows.
enum : uint32_t {
    PINCA_FN_OPTIONS = 0,   // option rows by OpMask bits
    PINCA_FN_LIST = 1,      // list of named options (INQUIRE and SET style)
    PINCA_FN_CONDITION = 2, // condition list
    PINCA_FN_AID = 3,       // attention-identifier list
    PINCA_FN_NONE = 4,      // no options
};

// Option bits of the ENTER command (the trace reads them).
enum : uint32_t {
    PINCA_ENTER_TRACEID = 1,
    PINCA_ENTER_RESOURCE = 2,
    PINCA_ENTER_FROM = 16,
};

// ---- argument blocks (kova_api.h): slots are read only through these helpers ----
KOVA_LAYOUT_AT(PinCA_ArgBlock, ArgTypes, 18);
KOVA_LAYOUT_AT(PinCA_ArgBlock, Language, 84);
KOVA_LAYOUT_AT(PinCA_ArgBlock, EIBPtr, 88);
KOVA_LAYOUT_AT(PinCA_ArgBlock, ArgValues, 92);
KOVA_LAYOUT_AT(PinCA_ArgBlock, CallerArea, 348);
KOVA_LAYOUT_AT(PinCA_ArgBlockExtended, ArgTypes, 18);
KOVA_LAYOUT_AT(PinCA_ArgBlockExtended, Language, 212);
KOVA_LAYOUT_AT(PinCA_ArgBlockExtended, EIBPtr, 216);
KOVA_LAYOUT_AT(PinCA_ArgBlockExtended, ArgValues, 220);
KOVA_LAYOUT_AT(PinCA_ArgBlockExtended, CallerArea, 988);
KOVA_LAYOUT_AT(TasPR_RunFrame, EdfActive, sizeof(jmp_buf));
inline uint64_t PinCA_SlotGet64(const PinCA_Slot slot) {
    uint64_t v;
    std::memcpy(&v, slot, 8);
    return v;
}
inline uint32_t PinCA_SlotGet32(const PinCA_Slot slot) {
    uint32_t v;
    std::memcpy(&v, slot, 4);
    return v;
}
inline int16_t PinCA_SlotGet16(const PinCA_Slot slot) {
    int16_t v;
    std::memcpy(&v, slot, 2);
    return v;
}
inline void *PinCA_SlotGetPtr(const PinCA_Slot slot) {
    return reinterpret_cast<void *>(PinCA_SlotGet64(slot));
}

// ---- the tables ----
// Option descriptor. Field: for option commands the field of PincaValues that receives the value (1-based
// index into PinCA_FieldTab, 0 none); for list commands the companion option number (0 none).
struct AgData {
    char Name[16];
    uint32_t OpCode;  // option number, 1 to 880
    uint32_t ArgType; // 0 to 18
    uint32_t Field;
    uint32_t Length; // string length, byte count, or 0
};
// A row of an option command's table: applies when all three bits are set in the block's OpMask.
struct PinCA_OpRow {
    const AgData *Desc; // null ends the table
    uint8_t Bit[3];
    uint8_t Reserved;
    uint32_t FirstBitsFromHere; // the bits Bit[0] of this row and of every later one
};
// An entry of the condition table (Value: EIBRESP) or of the attention-identifier table (Value: the AID).
struct PinCA_CondData {
    char Name[16];
    uint32_t OpCode;
    uint32_t Value;
};
struct PinCA_FnData {
    char Name[36];
    uint32_t FnCode; // equal to the row index
    uint32_t EIBFN;  // bits 15-8 byte 0, 7-0 byte 1; bit 16: repeats an earlier row
    uint32_t Type;
    const void *FnOpData; // PinCA_OpRow[] (type 0), AgData[] (1), PinCA_CondData[] (2, 3), null (4)
    uint32_t Group;       // code of the first command of its family
    uint32_t Rules;       // rule bits, required options and exactly-one-of: PinCA_CheckOptions only
    uint32_t Required;
    uint32_t ExactlyOne;
};
struct PinCA_RCodeRow {
    uint8_t EIBFN0;
    uint8_t Index; // EIBRCODE byte, 0 to 5
    uint8_t Value;
    uint8_t Reserved;
    uint32_t EIBRESP; // 0 ends the table
};
struct PinCA_OpName {
    uint32_t OpCode;
    const char *Name;
};
struct PinCA_FieldInfo {
    uint32_t Offset; // in PincaValues
    uint32_t Size;
};

KOVA_EXTERN_DATA const PinCA_FnData PinCA_FnTab[PINCA_FNCODE_ENUM_SIZE];
KOVA_EXTERN_DATA const PinCA_CondData PinCA_CondTab[];
KOVA_EXTERN_DATA const PinCA_CondData PinCA_AIDTab[];
KOVA_EXTERN_DATA const PinCA_RCodeRow PinCA_RCodeTable[];
extern const uint32_t PinCA_CondCount, PinCA_AIDCount, PinCA_RCodeCount, PinCA_OpNameCount;
extern const PinCA_OpName PinCA_OpNames[];     // ascending option numbers
extern const PinCA_FieldInfo PinCA_FieldTab[]; // index 0: no field
// The name of option number opCode, or null.
const char *PinCA_OpCodeName(uint32_t opCode);

// ---- the decoded command ----
struct PinCA_ArgEntry {
    uint32_t Number; // option number, EIBRESP (condition lists) or the AID in the low byte (AID lists)
    uint32_t Reserved;
    // A value, a label number (condition and AID lists, -1 none), or an address of the program's area: the
    // whole 64 bits for addresses, the slot's first 32 bits zero-extended for values.
    union {
        int64_t Value;
        int16_t Value16;
        void *Area;
    };
};

struct PincaOptions;
typedef void (*PinCA_StrOutFn)(char *target, const char *source, int32_t length);

// One record for every handler. ListCount and ArgList are the command's aggregate: the entries of a list
// command. Only the fields of options present in OpMask (or listed) are written by decoding.
struct PincaOptions {
    uint32_t Function;
    uint32_t OpMask;
    PinCA_StrOutFn OutputConversion; // PinCA_StrOut, set by the dispatcher
    int16_t StatementNo;
    int16_t BranchValue; // set by the dispatcher after resolution
    uint32_t Language;
    int16_t Group; // set only when StatementNo is not negative
    uint32_t CallerWord1;
    uint32_t CallerWord2;
    char SavedTranId[5]; // a shipped START's own TRANSID, which function shipping records with it
    PincaValues Values;
    int16_t ListCount;
    char AgStrings[PINCA_MAX_AG_STRINGS][PINCA_AG_STRING_SIZE]; // as long as the longest list string
    PinCA_ArgEntry ArgList[PINCA_AGMAX];
};

// ---- decoding ----
// Fills options from block; redecode 1 (command text built again) leaves the by-reference values alone.
// Inconsistencies between block and tables are assertions with abend A57A.
KOVA_EXPORT void PinCA_Args2Opts(PinCA_ArgBlockExtended *block, PincaOptions *options, int32_t redecode);
// Copies a name or text of at most length bytes into field (length + 1 bytes): trailing blanks dropped,
// a zero after the text, blanks after that; the text ends at a zero or an invalid multibyte sequence.
KOVA_EXPORT void PinCA_StrIn(char *field, const char *source, int32_t length);
// Copies a zero-terminated source into a blank-padded area of length bytes, without a terminator.
KOVA_EXPORT void PinCA_StrOut(char *target, const char *source, int32_t length);

// ---- checks and lookups ----
// 1 when the command's options pass the shipping checks; remote adds SYSID. 0 otherwise.
KOVA_EXPORT int32_t PinCA_CheckOptions(const PincaOptions *options, int32_t remote);
// Error bits of mask against the rules; 0 when it passes.
KOVA_EXPORT uint32_t PinCA_CheckMask(uint32_t mask, uint32_t rules, uint32_t required, uint32_t exactlyOne);
KOVA_EXPORT int32_t PinCA_NoOfBitsSetInMask(uint32_t mask);
// The group of the first command whose name text begins (a whole word), or -1.
KOVA_EXPORT int32_t PinCA_WhatCommand(const char *text);
struct PinCA_SizePair {
    uint32_t LengthOp; // option number of the length option
    uint32_t Fixed;    // 0: the length is that option's value; else that many bytes when it is present
};
struct PinCA_SizeInfo {
    PinCA_SizePair Pairs[4];
    uint32_t MaxHalfOp; // halfword maximum-length option
    uint32_t MaxFullOp; // fullword maximum-length option
    uint32_t Spare;
};
// The sizing of data-area option `option` of command fnCode: 1 and *out filled, or 0.
KOVA_EXPORT int32_t PinCA_SizeOps(int32_t fnCode, uint32_t option, PinCA_SizeInfo *out);
struct PinCA_SizeRow {
    int32_t FnCode; // 0 ends the table
    uint32_t DataOp;
    PinCA_SizeInfo Info;
};
extern const PinCA_SizeRow PinCA_SizeTab[];
// Bytes of one element of a FEPI list option: 8, or 1.
KOVA_EXPORT int32_t PinCA_CheckForFepiListLength(int32_t fnCode, uint32_t option);

// ---- EIB (offsets in kova_api.h) ----
KOVA_EXPORT void PinCA_SetEIBFN(const PinCA_FnData *row, const PincaOptions *options, uint8_t *eibfn);
KOVA_EXPORT void PinCA_SetRCode(uint8_t *eib);
// The condition (EIBRESP) whose EIBRCODE byte index holds value for a command of EIBFN byte 0 group: the
// first row of the EIBRCODE table that matches, or 0 for none.
KOVA_EXPORT uint32_t PinCA_RCodeToResp(uint8_t group, uint8_t index, uint8_t value);
KOVA_EXPORT const char *PinCA_EIBfnToStr(const uint8_t *eibfn);

// ---- command text and command descriptions ----
enum : uint32_t {
    PINCA_EXEC_TEXT_MAX = 4000,          // bytes of command text in an exec trace record
    PINCA_DUMP_TEXT_MAX = 255,           // bytes of command text in a dump's 256-byte record
    PINCA_KIND_LABEL = 16,               // an entry that stands for a label
    PINCA_RC_NO_DESCRIPTION = 0xA00005u, // no task storage for the description
    PINCA_RC_NOT_DISPLAYABLE = 0xA00006u,
};
// One option of a described command. Value: the option's field in the options record (for a by-reference
// option the field holds the program's address), a list entry's value, or null for flags and labels.
struct PinCA_CmdEntry {
    char Name[16];
    uint32_t OpCode;
    uint32_t Kind; // the option's argument type, or PINCA_KIND_LABEL
    uint16_t Length;
    const void *Value;
};
// A command's description (task-private storage): its name and one entry per option, in table order.
struct PinCA_CmdData {
    char Name[34];
    uint16_t Count;
    uint32_t Function;         // the command's function code (the diagnostic facility sizes data areas by it)
    PinCA_CmdEntry Entries[1]; // Count of them
};
// Writes the command's text: "EXEC KOVA ", the name, each option's name and value. With a block: decoded
// again, the multi-line layout, addresses rather than the program's values, at most PINCA_DUMP_TEXT_MAX
// bytes (a dump's copy: PASSWORD, NEWPASSWORD and PASSTICKET values masked). Without: options as they
// are, one line, the program's values, at most PINCA_EXEC_TEXT_MAX bytes. Values are masked the same way in
// both; a text cut short ends with "...". Returns 0, or PINCA_RC_NO_DESCRIPTION (text empty).
KOVA_EXPORT uint32_t PinCA_BuildCommandString(PinCA_ArgBlockExtended *block, char *text,
                                              PincaOptions *options);
// A new description of the command, or null without task storage. check: the function code and row are
// asserted first (A57A); merge: an option with several table rows shows once.
KOVA_EXPORT PinCA_CmdData *PinCA_BuildCommand(const PincaOptions *options, int32_t merge, int32_t check);
// Frees a description: 0, QMV_ABEND or 0x17A00004 as task storage answers.
KOVA_EXPORT uint32_t PinCA_FreeCommand(PinCA_CmdData *cmd);
// The display type (bit 0x40: in parentheses; low bits 1 decimal, 2 packed, 3 characters, 6 hexadecimal
// word), length and value address of entry index of cmd; withValues fetches
// by-reference values through the program's addresses, else the address itself is shown.
KOVA_EXPORT void PinCA_SetFType(const PinCA_CmdData *cmd, uint16_t index, uint8_t *type, uint16_t *length,
                                const void **value, int32_t withValues);
// Appends the display form of one value to out, in at most room bytes (a zero after them); outLength gets
// the bytes written. 0, or PINCA_RC_NOT_DISPLAYABLE.
KOVA_EXPORT uint32_t PinCA_TranslateValue(const void *value, uint16_t length, uint32_t room, uint8_t type,
                                          char *out, uint32_t *outLength, int32_t singleLine);

// ---- dumps ----
// The current command of runFrame (which must lie in region or task-shared storage): the run frame, the
// command text (256 bytes), the argument block with its PASSWORD, NEWPASSWORD and PASSTICKET slots blanked
// (or its first 12 bytes without a function code), and a COBOL caller's data area. 0, the first failing
// write's code, or 0x1A200008 (a fault, or a run frame outside region storage).
KOVA_EXPORT uint32_t PinCA_DumpVariables(TasPR_RunFrame *runFrame);
// Record 2031: the command interface's and program control's words of the per-process part of the task
// control area. 0, the dump write's code, or 0x1A200008.
KOVA_EXPORT uint32_t PinCA_DumpTCA(void);
// The dump table's entry: a transaction dump (scope 1) of a task with a current command writes its header
// record, PinCA_DumpVariables and PinCA_DumpTCA; anything else writes nothing. 0 or the first error.
KOVA_EXPORT uint32_t PinCA_Dump(int32_t scope);

// ---- dispatch ----
typedef uint32_t (*PinCA_Handler)(PincaOptions *options); // QMV_OK, QMV_CONDITION or QMV_ABEND
extern const char *const PinCA_HandlerNames[PINCA_FNCODE_ENUM_SIZE];
// The handler of function code 1 to 163 (another code abends A57A).
KOVA_EXPORT PinCA_Handler PinCA_APIfn(uint32_t fnCode);
// 1 when the command may run in a program that is the target of a distributed program link, else 0.
KOVA_EXPORT int32_t PinCA_PoliceDPLCmd(const PincaOptions *options);
// Runs a decoded command: EIB reset and EIBFN, the handler, EIBRCODE, and the resolution of its result
// against the level's HANDLE and IGNORE settings into BranchValue (0 return, 1 the level abends, above 1 a
// label). Returns QMV_OK, QMV_CONDITION, QMV_ABEND or PINCA_ROUTE_CANCELLED.
KOVA_EXPORT uint32_t PinCA_Route(PincaOptions *options);
// The branch value for an abend that a language library caught in application code.
KOVA_EXPORT int16_t PinCA_LookupAbend(int32_t edf);

// ---- program files and languages ----
// Resolves the program name or path in name (a buffer of 256 bytes; it receives the last path tried) and
// returns its language code: 0 C, 1 COBOL, 2 XelmCOB, 3 XelmPLI, 5 Xelm C++, 6 C++, 7 Java, 8 CBMFNT, 9
// ACUCOB, 10 not found.
KOVA_EXPORT int32_t PinCA_GetProgPath(char *name);
// 1 when the program name or path in name (256 bytes) names a readable file as it stands, in the places
// PinCA_GetProgPath searches; name then holds that file's path. Else 0.
KOVA_EXPORT int32_t PinCA_FindProgFile(char *name);
// Tests path and its extension variants; on success path becomes the file found. The language code, or 10.
KOVA_EXPORT int32_t PinCA_CheckEffectiveRights(char *path);
// The language code of name, which is left as it is.
KOVA_EXPORT int32_t PinCA_WhatLang(const char *name);
// Resolves name as PinCA_GetProgPath does and writes the language library's path into library (256 bytes);
// the language method, or -1 (no installation bin directory, or a language without a method).
KOVA_EXPORT int32_t PinCA_GetMethod(char *name, char *library);
// Region start-up: warns when a COBOL language library lies in the region's bin directory.
KOVA_EXPORT void PinCA_LangInitialise(void);
