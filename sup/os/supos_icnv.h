// Code-set conversion: the code-set table read from "ccsid.tbl" into a control block in the region pool,
// the cache of conversion tables loaded from "<source><target>.tbl" files into region storage (shared by every
// process of the region and never released while it runs), the host/PC conversion engine that reads them, and
// the name of the machine's code set. Tables are named by their number in the cache, counted from 1.
#pragma once

#include "sup/os/kovabase.h"
#include "sup/pr/regionptr.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

// Kinds of a code set: the engines' numbering.
enum : int32_t {
    SUPOS_KIND_HOST = 1,
    SUPOS_KIND_PC = 2,
    SUPOS_KIND_PC3 = 3,
    SUPOS_KIND_UCS2 = 4,
    SUPOS_KIND_UTF8 = 5,
    SUPOS_KIND_EUC = 6,
    SUPOS_KIND_GB18030 = 7,
    SUPOS_KIND_NONE = 8,
};
// Width types of a code set.
enum : int32_t { SUPOS_WIDTH_SINGLE = 1, SUPOS_WIDTH_DOUBLE = 2, SUPOS_WIDTH_MIXED = 3 };

// Engine and table-loading results.
enum : int32_t {
    SUPOS_ICNV_OK = 0,
    SUPOS_ICNV_NOSTORAGE = -54,
    SUPOS_ICNV_TARGETFULL = -63,
    SUPOS_ICNV_NOCONVERTER = -66,
    SUPOS_ICNV_BADSOURCE = -68,
};

// Flag word of a conversion: one source bit and one target bit.
enum : uint32_t {
    SUPOS_ICNV_SRC_HOST = 1,
    SUPOS_ICNV_SRC_PC = 2,
    SUPOS_ICNV_SRC_PC3 = 4,
    SUPOS_ICNV_TGT_HOST = 16,
    SUPOS_ICNV_TGT_PC = 32,
    SUPOS_ICNV_TGT_PC3 = 64,
};
// Table numbers with a meaning of their own: the part is shared (bytes are copied); the target has no
// double-byte part (double-byte characters become a substitution byte).
enum : int32_t { SUPOS_TABLE_COPY = 3999, SUPOS_TABLE_NODBCS = 3998 };

#define SUPOS_LEADBYTE_DESCRIPTORS 21 // numbers 0 to 20; 0 is built in: every byte leads
#define SUPOS_EUC_DESCRIPTORS 10      // numbers 1 to 10
#define SUPOS_TABLE_CACHE_ENTRIES 512 // room of the table cache: it never moves, so it never grows

// A code-set node of the code-set tree: a binary search tree on the CCSID (signed), nodes in one block.
struct SupOS_IcnvNode {
    int32_t CCSID;
    uint32_t TableCCSID;
    uint32_t SbcsCCSID;
    uint32_t DbcsCCSID;
    int32_t Kind;
    int32_t WidthType;
    int32_t Descriptor;
    RegionPtr<SupOS_IcnvNode> Left;
    RegionPtr<SupOS_IcnvNode> Right;
};
KOVA_LAYOUT_SIZE(SupOS_IcnvNode, 36);

// The seven words of a code-set line, in node order.
struct SupOS_IcnvEntry {
    int32_t CCSID;
    uint32_t TableCCSID;
    uint32_t SbcsCCSID;
    uint32_t DbcsCCSID;
    int32_t Kind;
    int32_t WidthType;
    int32_t Descriptor;
};
KOVA_LAYOUT_SIZE(SupOS_IcnvEntry, 28);

// Lead-byte ranges of a PC code set: a byte leads a double-byte character when Low <= b <= High of a range.
struct SupOS_LeadByteDesc {
    int32_t Ranges; // 1 to 3 when valid
    struct {
        uint32_t Low, High;
    } Range[3];
};
KOVA_LAYOUT_SIZE(SupOS_LeadByteDesc, 28);

// Character lengths of an EUC code set.
struct SupOS_EucDesc {
    int32_t Groups;
    int32_t Length[4];
};
KOVA_LAYOUT_SIZE(SupOS_EucDesc, 20);

// A cached conversion table.
struct SupOS_IcnvCacheEntry {
    char EyeCatcher[4]; // "ICNV", no terminator
    int32_t Key;        // source CCSID x 10 + variant
    int32_t Target;     // target CCSID
    RegionPtr<uint8_t> Table;
    uint32_t Size;
};
KOVA_LAYOUT_SIZE(SupOS_IcnvCacheEntry, 20);

// `SupOS_IcnvControl`: region storage "QMV58NLS", anchored in RCA.IcnvControl. Built by the main region
// process before any other exists; afterwards only the table cache changes, under Mutex. The cache array has
// room for SUPOS_TABLE_CACHE_ENTRIES and never moves, so engines read its entries without the mutex.
struct SupOS_IcnvControl {
    char Tag[8];
    SupPR_Mutex Mutex; // noncrucial "QMV58ICO": guards the table cache
    int32_t SystemCCSID;
    int32_t DefaultHost; // default CCSID for kind 1 (0 = none)
    int32_t DefaultPC;   // default CCSID for kinds 2, 3, 5, 6, 7 (0 = none)
    uint32_t NodeCount;
    RegionPtr<SupOS_IcnvNode> Root;
    RegionPtr<SupOS_IcnvNode> NodeCursor;
    int32_t TableCount;
    RegionPtr<SupOS_IcnvCacheEntry> Cache;
    RegionPtr<SupOS_LeadByteDesc> LeadBytes; // SUPOS_LEADBYTE_DESCRIPTORS entries
    RegionPtr<SupOS_EucDesc> EucDescs;       // SUPOS_EUC_DESCRIPTORS entries; number d is element d - 1
};
KOVA_LAYOUT_SIZE(SupOS_IcnvControl, 108);
KOVA_LAYOUT_AT(SupOS_IcnvControl, Mutex, 8);
KOVA_LAYOUT_AT(SupOS_IcnvControl, SystemCCSID, 68);
KOVA_LAYOUT_AT(SupOS_IcnvControl, NodeCount, 80);
KOVA_LAYOUT_AT(SupOS_IcnvControl, Root, 84);
KOVA_LAYOUT_AT(SupOS_IcnvControl, TableCount, 92);
KOVA_LAYOUT_AT(SupOS_IcnvControl, Cache, 96);
KOVA_LAYOUT_AT(SupOS_IcnvControl, LeadBytes, 100);
KOVA_LAYOUT_AT(SupOS_IcnvControl, EucDescs, 104);

// ---- the code-set table ----

// Region start-up, main region process, region pool and region control area in place, no other region
// process yet: builds the control block from the install tree's etc/ccsid.tbl. Refused lines are logged and
// skipped. No storage, no file, or no line naming SupOS_LangInfo's code set halts the region (U58401).
KOVA_EXPORT void SupOS_IcnvInit(void);
// Takes one code-set line into the tree (a line of a CCSID already there overwrites its node). Sets the
// control block's system CCSID and *found when the line is the first to carry systemName. 0 taken, 1 refused.
KOVA_EXPORT int32_t SupOS_ProcessCCSIDLine(SupOS_IcnvControl *control, const char *line, int32_t lineNumber,
                                           const char *systemName, int32_t *found);
// Takes one lead-byte descriptor line with a number from lowest to 20. 0 taken, 1 refused.
KOVA_EXPORT int32_t SupOS_ProcessPLine(SupOS_IcnvControl *control, const char *line, int32_t lineNumber,
                                       int32_t lowest);
// Takes one EUC descriptor line (numbers 1 to 10). 0 taken, 1 refused.
KOVA_EXPORT int32_t SupOS_ProcessELine(SupOS_IcnvControl *control, const char *line, int32_t lineNumber);
// Inserts entry into the tree at *root from the node block at *cursor, unless its CCSID is there already.
// The caller guarantees room in the node block.
KOVA_EXPORT void SupOS_IcnvInsertNode(RegionPtr<SupOS_IcnvNode> *root, const SupOS_IcnvEntry *entry,
                                      RegionPtr<SupOS_IcnvNode> *cursor);
// The node at *cursor, filled from entry, children null; the cursor moves on by one node.
KOVA_EXPORT SupOS_IcnvNode *SupOS_IcnvCreateNode(const SupOS_IcnvEntry *entry, RegionPtr<SupOS_IcnvNode> *cursor);
// The node of ccsid under root, or null. Takes no lock: the tree does not change once built.
KOVA_EXPORT SupOS_IcnvNode *SupOS_IcnvFindNode(SupOS_IcnvNode *root, int32_t ccsid);
// Frees both subtrees of node, each node its own region block; node itself stays. Not for the code-set tree,
// whose nodes share one block.
KOVA_EXPORT void SupOS_IcnvFreeNode(SupOS_IcnvNode *node);
// The control block of this region, or null before SupOS_IcnvInit. Needs region memory attached.
SupOS_IcnvControl *SupOS_IcnvControlBlock(void);

// ---- the table cache ----

// With region memory attached: the number of the table from source (variant 0, or 1, 2, 4) to target in
// *tableNumber, loading the file "<etc>/%04X%04X[_v].tbl" into the cache first when needed. Takes
// "QMV58ICO". Returns 0; -54 (no region storage, or the cache is full); -66 (no control block, or the file
// is missing, empty or unreadable). A failed load leaves no entry and may be retried.
KOVA_EXPORT int32_t SupOS_GetTable(int32_t target, int32_t source, int32_t *tableNumber, int32_t sourceKind,
                                   int32_t variant);
// The cache entry of tableNumber, or null when the number names no loaded table. Takes no lock.
SupOS_IcnvCacheEntry *SupOS_IcnvCachedTable(int32_t tableNumber);
// Reshapes a compact EUC table into block layout (the Unicode/EUC engine's); 0 or its failure code.
KOVA_EXPORT int32_t SupOS_ModifyTable(SupOS_IcnvCacheEntry *entry);

// ---- the host and PC engine ----

// Tables of one conversion call, in process memory: null where the part is copied.
struct SupOS_ConvContext {
    const uint8_t *DbcsTable;
    const uint8_t *SbcsTable;
    int32_t Descriptor;
};

// Converts sourceLength bytes at *source into the *targetLength bytes at *target between two code sets of
// kinds 1 to 3 (flags: one source and one target bit), with the cached tables sbcsTable and dbcsTable (0
// none, 3999 copy, 3998 as double-byte number: substitute) and lead-byte descriptor descriptor of the PC
// side. Advances both pointers past what was consumed and produced and stores the bytes produced in
// *targetLength. Returns 0; -63 target full (the target is then padded with zeros to its length, except
// when there is no double-byte part); -68 the source ends inside a character, holds a malformed double-byte
// section, or the descriptor is invalid (nothing padded); -66 a table number names no usable table, or the
// flags are not one source and one target kind. Needs region memory attached when a table is named.
KOVA_EXPORT int32_t SupOS_CodeConv(const char **source, uint32_t sourceLength, char **target,
                                   uint32_t *targetLength, int32_t sbcsTable, int32_t dbcsTable, uint32_t flags,
                                   int32_t descriptor);
// One double-byte character: two source bytes become two target bytes through context's double-byte table
// (copied without one); both pointers and both counts move on by 2. The caller has checked both lengths.
KOVA_EXPORT void XltDBCS(const uint8_t **source, uint8_t **target, uint32_t *consumed, uint32_t *produced,
                         const SupOS_ConvContext *context);

// ---- code-set names ----

// The name of the machine's code set: the locale's character set (nl_langinfo(CODESET) after
// setlocale(LC_CTYPE, "")) as a code page, or the number in KOVA_OEMCP, looked up in the code-set name
// table; "Xelm-850" for a code page it lacks. Never fails; needs no region memory.
KOVA_EXPORT const char *SupOS_LangInfo(void);
// The CCSID of a code-set name by the same table (first row that matches), or -1 when no row has it.
int32_t SupOS_IcnvNameToCCSID(const char *name);
// The name of a code page by that table, or null when no row has it.
const char *SupOS_IcnvCCSIDToName(int32_t codePage);
// The code page of a locale character-set name ("UTF-8", "ISO-8859-1", ...), 850 for ones it does not know.
int32_t SupOS_CodePageOfCharset(const char *charset);

// ---- the per-process converter pool ----

// Builds this process's pool of converter handles if it is not built. Every region process calls it at its
// start; SupOS_IcnvInit calls it too.
KOVA_EXPORT void SupOS_IcnvInitProcess(void);
// Closes the pool's mutex at the end of a region process: later takes from the pool fail.
KOVA_EXPORT void SupOS_IcnvEndProcess(void);
