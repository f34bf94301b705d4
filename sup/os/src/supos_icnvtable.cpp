// The code-set table: "ccsid.tbl" read twice at region start into the conversion control block, once to
// count code-set lines and once to take them into a tree of nodes carved from one block, with the lead-byte
// and EUC descriptors beside it. Built before any other region process exists; read without a lock after.
#include "sup/os/supos_icnv.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// Parses the code-set table into a control block that the rest of the region looks things up in.
// SupOS_IcnvInit drives it: one pass sizes the node block, the next hands each data line to the
// parser for its section. A parser checks the whole line before it stores anything and returns 1
// to refuse it, which costs a warning and no more. Accepted code sets become nodes of an
// unbalanced search tree keyed by CCSID, taken from the block by a cursor that only moves forward.
// A missing table, failed storage or an unmatched system name asks for a region halt instead.
enum class Line { Blank, SectionP, SectionE, SectionIgnored, Comment, Default, Data };
// Reading starts in CodeSets and no marker leads back to it, so code-set lines have to stand
// before the first section marker.
enum class Section { CodeSets, P, E, Ignored };

// Markers and "default" count only in the first column: " ##P" with a leading blank is classified
// as Data.
Line classify(const char *line) {
    if (line[std::strspn(line, " \t\r\n\v\f")] == '\0') return Line::Blank;
    if (line[0] == '#') {
        if (std::strncmp(line, "##P", 3) == 0) return Line::SectionP;
        if (std::strncmp(line, "##EUC", 5) == 0) return Line::SectionE;
        if (std::strncmp(line, "##TCP", 5) == 0 || std::strncmp(line, "##MSC", 5) == 0)
            return Line::SectionIgnored;
        // Any other line starting with # leaves the current section as it is.
        return Line::Comment;
    }
    if (std::strncmp(line, "default", 7) == 0) return Line::Default;
    return Line::Data;
}

// Moves the section on at a marker; false for lines that carry no data.
bool dataLine(Line kind, Section &section) {
    switch (kind) {
    case Line::SectionP:
        section = Section::P;
        return false;
    case Line::SectionE:
        section = Section::E;
        return false;
    case Line::SectionIgnored:
        section = Section::Ignored;
        return false;
    case Line::Blank:
    case Line::Comment:
        return false;
    // Default and Data both pass. The caller tests for Default first, so a default line is taken
    // in any section, even an ignored one.
    default:
        return true;
    }
}

// The seven words of entry into node; the children stay.
void fill(SupOS_IcnvNode *node, const SupOS_IcnvEntry &e) {
    // CCSID is the tree key. A node already linked is refilled only from an entry with the same
    // CCSID, so its place in the tree stays right.
    node->CCSID = e.CCSID;
    node->TableCCSID = e.TableCCSID;
    node->SbcsCCSID = e.SbcsCCSID;
    node->DbcsCCSID = e.DbcsCCSID;
    node->Kind = e.Kind;
    node->WidthType = e.WidthType;
    node->Descriptor = e.Descriptor;
}

// The unsigned cast folds two tests into one: -1 becomes the largest 64-bit value and fails, while
// 0 to 65534 pass.
bool below65535(int64_t v) {
    return uint64_t(v) < 65535u;
}

// A default line sets the host default (fourth number 1) or the PC default (2). 0 taken, 1 refused.
int32_t processDefault(SupOS_IcnvControl *control, const char *line) {
    char word[256];
    // Zeros make a short line fail, since a missing fourth number is neither 1 nor 2. "default 0
    // 500 0 1" sets DefaultHost to 500.
    int64_t n[5] = {0, 0, 0, 0, 0};
    std::sscanf(line, "%255s %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64, word, &n[0], &n[1],
                &n[2], &n[3], &n[4]);
    if (n[3] == 1)
        control->DefaultHost = int32_t(n[1]);
    else if (n[3] == 2)
        control->DefaultPC = int32_t(n[1]);
    else
        return 1;
    return 0;
}

// The builtin promises the compiler that control never gets past SUPER_FAIL, so this holds only
// while a region halt does not return.
[[noreturn]] void haltNoStorage() {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV058401E, 1);
    SUPER_FAIL("(rc == 0)", KOVA_COMP_SUPOS, 1, "U58401", SUPER_HALT_REGION,
               "Storage Alloc failed during iconv-emul init");
    __builtin_unreachable();
}

// Returns only after a successful allocation, so callers use the block without a null test.
void *allocate(uint32_t size, const char *tag) {
    void *block = nullptr;
    if (StoRE_RegionAllocate(size, tag, KOVA_COMP_SUPOS, &block) != QMV_OK) haltNoStorage();
    return block;
}

} // namespace

// Null while ConCO_RCAptr is not set, so readers test the result before they use it.
SupOS_IcnvControl *SupOS_IcnvControlBlock(void) {
    return ConCO_RCAptr == nullptr ? nullptr
                                   : static_cast<SupOS_IcnvControl *>(ConCO_RCAptr->IcnvControl.get());
}

// Takes the slot under the cursor and moves the cursor on by one. There is no bounds check here:
// SupOS_ProcessCCSIDLine compares the slots used with NodeCount before it gets this far.
SupOS_IcnvNode *SupOS_IcnvCreateNode(const SupOS_IcnvEntry *entry, RegionPtr<SupOS_IcnvNode> *cursor) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d)", entry->CCSID);
    SupOS_IcnvNode *node = *cursor;
    *cursor = node + 1;
    fill(node, *entry);
    INFTR_EXIT_VALUE(node, 0);
    return node;
}

void SupOS_IcnvInsertNode(RegionPtr<SupOS_IcnvNode> *root, const SupOS_IcnvEntry *entry,
                          RegionPtr<SupOS_IcnvNode> *cursor) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d)", entry->CCSID);
    // Walking the links rather than the nodes makes an empty tree and an empty child the same
    // case: the loop stops at the null link that the new node must fill.
    RegionPtr<SupOS_IcnvNode> *link = root;
    while (*link) {
        SupOS_IcnvNode *node = *link;
        // A CCSID already present leaves the tree alone and uses up no slot.
        if (entry->CCSID == node->CCSID) INFTR_RETURN_VOID();
        link = entry->CCSID < node->CCSID ? &node->Left : &node->Right;
    }
    *link = SupOS_IcnvCreateNode(entry, cursor);
    INFTR_EXIT_VOID();
}

// Takes the same turns as the insert, smaller to the left. Nothing rebalances the tree, so a table
// sorted by CCSID makes it a chain and the search linear.
SupOS_IcnvNode *SupOS_IcnvFindNode(SupOS_IcnvNode *root, int32_t ccsid) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d)", ccsid);
    SupOS_IcnvNode *node = root;
    while (node != nullptr && node->CCSID != ccsid)
        node = ccsid < node->CCSID ? node->Left : node->Right;
    INFTR_EXIT_VALUE(node, 0);
    return node;
}

void SupOS_IcnvFreeNode(SupOS_IcnvNode *node) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<void *>(node));
    if (node == nullptr) INFTR_RETURN_VOID();
    for (RegionPtr<SupOS_IcnvNode> *child : {&node->Left, &node->Right}) {
        if (!*child) continue;
        SupOS_IcnvFreeNode(*child);
        StoRE_RegionDeallocate(child->get(), 1);
        *child = nullptr;
    }
    INFTR_EXIT_VOID();
}

int32_t SupOS_ProcessCCSIDLine(SupOS_IcnvControl *control, const char *line, int32_t lineNumber,
                               const char *systemName, int32_t *found) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %s)", lineNumber, line);
    // Fields missing from the line stay 0, and a width or kind of 0 is refused below.
    int64_t f[7] = {0, 0, 0, 0, 0, 0, 0};
    char name[256] = ""; // a line without a name matches no code set
    std::sscanf(line,
                "%" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64 " %255s",
                &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], name);
    // The line gives the double-byte CCSID before the single-byte one, while the entry below takes
    // them the other way round.
    const int64_t ccsid = f[0], dbcs = f[2], sbcs = f[3], width = f[4], kind = f[5], desc = f[6];
    bool ok = ccsid >= 0 && ccsid <= 65534 && below65535(f[1]) && below65535(dbcs) && below65535(sbcs) &&
              width >= 1 && width <= 3 && kind >= 1 && kind <= 8;
    // The width decides which parts must exist: 1 has a single-byte part only, 2 with kind 1 or 2
    // a double-byte part only, 3 with kinds 1 to 3 both. Other kinds of width 2 or 3 skip these
    // tests.
    if (ok && width == 1) ok = dbcs == 0 && sbcs != 0;
    if (ok && width == 2 && (kind == 1 || kind == 2)) ok = dbcs != 0 && sbcs == 0;
    if (ok && width == 3 && kind <= 3) ok = dbcs != 0 && sbcs != 0;
    if (ok && width == 3 && kind == 2) ok = desc >= 1 && desc <= 20;
    if (ok && width == 3 && kind == 3) ok = desc >= 1 && desc <= 10;
    // The descriptor has no other limit for most combinations, so this keeps the narrowing to
    // int32_t below from changing its value.
    if (ok) ok = desc >= INT32_MIN && desc <= INT32_MAX;
    if (!ok) INFTR_RETURN_RC(1);

    const SupOS_IcnvEntry entry = {int32_t(ccsid), uint32_t(f[1]), uint32_t(sbcs), uint32_t(dbcs),
                                   int32_t(kind),  int32_t(width), int32_t(desc)};
    // A repeated CCSID overwrites its node in place, so the later line wins and no slot is used.
    if (SupOS_IcnvNode *node = SupOS_IcnvFindNode(control->Root, entry.CCSID)) {
        fill(node, entry);
    } else {
        // The first node taken is the root and the block's start: the block may not hold more lines than
        // the first pass counted (the file can have grown in between).
        const SupOS_IcnvNode *first = control->Root;
        // This works because the root never moves; rebalancing the tree would break the count.
        // With three nodes taken the cursor is at first + 3, so a NodeCount of 3 refuses the next
        // new CCSID.
        const uint32_t used = first == nullptr ? 0u : uint32_t(control->NodeCursor.get() - first);
        if (used >= control->NodeCount) INFTR_RETURN_RC(1);
        SupOS_IcnvInsertNode(&control->Root, &entry, &control->NodeCursor);
    }
    // The first accepted line with the system's name sets SystemCCSID; later matches are ignored,
    // and a refused line never gets here.
    if (*found == 0 && systemName != nullptr && std::strcmp(name, systemName) == 0) {
        control->SystemCCSID = entry.CCSID;
        *found = 1;
    }
    INFTR_RETURN_RC(0);
}

// The parameter lowest keeps descriptor 0 for SupOS_IcnvInit: lines of the file are passed with 1
// and cannot replace it.
int32_t SupOS_ProcessPLine(SupOS_IcnvControl *control, const char *line, int32_t lineNumber, int32_t lowest) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %s, %d)", lineNumber, line, lowest);
    // 99999 lies outside every range tested below, so a field missing from the line refuses it.
    int64_t number = 99999, ranges = 99999;
    unsigned int v[6] = {99999, 99999, 99999, 99999, 99999, 99999};
    std::sscanf(line, "%" SCNd64 " %" SCNd64 " %x %x %x %x %x %x", &number, &ranges, &v[0], &v[1], &v[2],
                &v[3], &v[4], &v[5]);
    bool ok = number >= lowest && number <= 20 && ranges >= 1 && ranges <= 3 && control->LeadBytes;
    // Only the pairs announced are checked. "1 2 81 9F E0 FC" tests 81-9F and E0-FC and never
    // looks at the last two values.
    for (int64_t i = 0; ok && i < ranges; ++i)
        ok = v[2 * i] < 0x100 && v[2 * i + 1] < 0x100 && v[2 * i] <= v[2 * i + 1];
    if (!ok) INFTR_RETURN_RC(1);
    // The number is the index itself, with slot 0 in use, unlike the EUC descriptors, which start
    // at 1 and are stored one slot lower.
    SupOS_LeadByteDesc &d = control->LeadBytes.get()[number];
    d.Ranges = int32_t(ranges);
    for (int64_t i = 0; i < ranges; ++i) {
        d.Range[i].Low = v[2 * i];
        d.Range[i].High = v[2 * i + 1];
    }
    INFTR_RETURN_RC(0);
}

int32_t SupOS_ProcessELine(SupOS_IcnvControl *control, const char *line, int32_t lineNumber) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %s)", lineNumber, line);
    int64_t f[6] = {99999, 99999, 99999, 99999, 99999, 99999};
    std::sscanf(line, "%" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64, &f[0], &f[1],
                &f[2], &f[3], &f[4], &f[5]);
    const int64_t number = f[0], groups = f[1];
    auto length = [](int64_t l) { return l >= 1 && l <= 3; };
    bool ok = number >= 1 && number <= SUPOS_EUC_DESCRIPTORS && groups >= 1 && groups <= 4 && length(f[2]) &&
              control->EucDescs;
    if (ok && groups >= 2) ok = length(f[3]);
    if (ok && groups >= 3) ok = length(f[4]);
    // The fourth length only has to fit its field. A value such as 5 is stored, and eucLength then
    // makes the character 6 bytes long and reports 0 for it.
    if (ok && groups == 4) ok = f[5] >= INT32_MIN && f[5] <= INT32_MAX;
    if (!ok) INFTR_RETURN_RC(1);
    SupOS_EucDesc &d = control->EucDescs.get()[number - 1];
    d.Groups = int32_t(groups);
    // "3 2 1 2" fills slot 2 with two groups of lengths 1 and 2.
    for (int64_t g = 0; g < groups; ++g)
        d.Length[g] = int32_t(f[2 + g]);
    INFTR_RETURN_RC(0);
}

void SupOS_IcnvInit(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    SupOS_IcnvInitProcess();
    auto *control = static_cast<SupOS_IcnvControl *>(allocate(sizeof(SupOS_IcnvControl), "QMV58NLS"));
    ConCO_RCAptr->IcnvControl = control;
    // Clears the fields from SystemCCSID up to, but not including, LeadBytes, so moving a member
    // in the struct changes what starts at zero.
    std::memset(&control->SystemCCSID, 0,
                offsetof(SupOS_IcnvControl, LeadBytes) - offsetof(SupOS_IcnvControl, SystemCCSID));
    SupPR_MutexInit(&control->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, SupOS_IcnvControl::MutexSignature);
    const char *systemName = SupOS_LangInfo();

    const std::string path = std::string(SupPR_GetNames(SUPPR_NAME_INSTALL_ETC)) + "/ccsid.tbl";
    FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058403E, 2, path.c_str());
        SUPER_FAIL("(file != NULL)", KOVA_COMP_SUPOS, 2, "U58401", SUPER_HALT_REGION, "Can't find file %s",
                   path.c_str());
        INFTR_RETURN_VOID();
    }
    char line[256];
    Section section = Section::CodeSets;
    uint32_t count = 0;
    // Counts lines before they are checked, so the result is an upper limit: five lines with one
    // duplicate and one refused reserve five nodes and use three.
    while (std::fgets(line, sizeof line, file) != nullptr) {
        const Line kind = classify(line);
        // dataLine has to come first in the condition, because it also moves the section on at a
        // marker.
        if (dataLine(kind, section) && kind == Line::Data && section == Section::CodeSets) ++count;
    }
    control->NodeCount = count;
    if (count > 0)
        control->NodeCursor =
            static_cast<SupOS_IcnvNode *>(allocate(count * sizeof(SupOS_IcnvNode), nullptr));
    // Every descriptor number the lines may carry has its slot, so readers need no count to stay inside.
    control->LeadBytes = static_cast<SupOS_LeadByteDesc *>(
        allocate(SUPOS_LEADBYTE_DESCRIPTORS * sizeof(SupOS_LeadByteDesc), nullptr));
    control->EucDescs =
        static_cast<SupOS_EucDesc *>(allocate(SUPOS_EUC_DESCRIPTORS * sizeof(SupOS_EucDesc), nullptr));
    // Descriptor 0 is one range from 00 to FF, which makes every byte a lead byte. LeadBytes must
    // be set by now, or the line would be refused.
    SupOS_ProcessPLine(control, "0 1 0 FF", 0, 0);

    std::rewind(file);
    // The first pass left section at the file's last marker; without this reset the code-set lines
    // would go to the wrong parser.
    section = Section::CodeSets;
    int32_t lineNumber = 0, found = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        // Counted before blank and comment lines are skipped, so a warning gives the line's real
        // place in the file.
        ++lineNumber;
        const Line kind = classify(line);
        if (!dataLine(kind, section)) continue;
        // Stays 0 for data in an ignored section, which matches no branch below and so draws no
        // warning.
        int32_t refused = 0;
        if (kind == Line::Default)
            refused = processDefault(control, line);
        else if (section == Section::CodeSets)
            refused = SupOS_ProcessCCSIDLine(control, line, lineNumber, systemName, &found);
        else if (section == Section::P)
            refused = SupOS_ProcessPLine(control, line, lineNumber, 1);
        else if (section == Section::E)
            refused = SupOS_ProcessELine(control, line, lineNumber);
        if (refused != 0) SupER_Log(SUPER_CONSOLE, kova::msg::QMV058235W, 3, lineNumber, path.c_str());
    }
    std::fclose(file);
    if (found == 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058236E, 4, systemName, path.c_str());
        SUPER_FAIL("(found != 0)", KOVA_COMP_SUPOS, 4, "U58401", SUPER_HALT_REGION,
                   "No default system CCSID found in the ccsid.tbl file");
    }
    INFTR_EXIT_VOID();
}
