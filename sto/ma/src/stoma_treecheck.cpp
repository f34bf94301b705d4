// The free-tree check of the pool heaps (KOVA_DUMP_STORAGE_CHAIN): before every allocation and free of a
// selected task, each link of the heap's free tree is checked against the heap's bounds; the first damaged
// link writes the raw heap to the file "heapdump" in the region's data directory and turns the check off in
// this process. The settings are process-local and read once, when a heap is set up.
#include "sto/ma/src/stoma_debug.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "sup/os/supos_security.h"
#include "sup/pr/suppr_names.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta_tca.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

bool StoMA_TreeCheckOn = false;

namespace {

enum : int32_t { TREE_SELECT_NONE = 0, TREE_SELECT_TRAN = 1, TREE_SELECT_PROGRAM = 2 };

int32_t treeSelectMode = TREE_SELECT_NONE;
char treeSelectList[41] = {};
FILE *treeCheckFile = nullptr;

FILE *checkFile() {
    return treeCheckFile != nullptr ? treeCheckFile : stderr;
}

// The name the selection list is compared with, or "" when the task has none.
std::string selectedName() {
    const TCA *tca = TasTA_TheTCA;
    if (tca == nullptr) return "";
    if (treeSelectMode == TREE_SELECT_TRAN)
        return std::string(tca->Task.TranId, strnlen(tca->Task.TranId, 4));
    if (treeSelectMode == TREE_SELECT_PROGRAM) {
        const TasPR_ProgramLevel *level = tca->Task.TasPR.CurrentLevel.get();
        if (level == nullptr) return "";
        const char *name = level->CurrentProg.ProgName;
        return std::string(name, strnlen(name, sizeof level->CurrentProg.ProgName));
    }
    return "";
}

bool selected() {
    const std::string name = selectedName();
    if (name.empty()) return false;
    std::stringstream list(treeSelectList);
    for (std::string item; std::getline(list, item, ',');)
        if (item == name) return true;
    return false;
}

// Writes the heap from its header up to its upper bound into a new "heapdump" file (owner only).
void writeHeapDump(const StoMA_HeapHeader *heap) {
    const char *dataDir = SupPR_GetNames(11);
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s", dataDir != nullptr ? dataDir : ".", "heapdump");
    const int fd = SupOS_open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
        std::fprintf(checkFile(), "failed to open %s with retcode %d\n", path, fd);
        std::fflush(checkFile());
        return;
    }
    // The heap holds every caller's data: nobody but the region's user reads it.
    fchmod(fd, 0600);
    std::fprintf(checkFile(), "dumping heap from address %p to %s\n", static_cast<const void *>(heap), path);
    std::fflush(checkFile());
    const uintptr_t from = reinterpret_cast<uintptr_t>(heap);
    if (heap->UpperBound > from) {
        const ssize_t written = ::write(fd, heap, heap->UpperBound - from);
        (void)written; // a short dump is still a dump; nothing more can be done about it here
    }
    ::close(fd);
}

// 1 when the link's address lies outside the heap's bounds (reported).
bool outOfBounds(const StoMA_HeapHeader *heap, const StoMA_TreeLink &link) {
    const uint32_t a = link.Address.word();
    if (a >= heap->LowerBound && a <= heap->UpperBound) return false;
    std::fprintf(checkFile(),
                 "WARNING: internal heap ptr corruption at %p: ", static_cast<const void *>(&link));
    std::fprintf(checkFile(), "value %p, expected between %p and %p\n", link.Address.get(),
                 reinterpret_cast<void *>(uintptr_t(heap->LowerBound)),
                 reinterpret_cast<void *>(uintptr_t(heap->UpperBound)));
    return true;
}

} // namespace

void StoMA_TreeDumpInit(void) {
    const char *value = std::getenv("KOVA_DUMP_STORAGE_CHAIN");
    if (value == nullptr) return;
    StoMA_TreeCheckOn = true;
    std::stringstream tokens(value);
    int kind = 0;
    for (std::string token; tokens >> token;) {
        if (token.rfind("t:", 0) == 0) {
            token.erase(0, 2);
            kind = 1;
            treeSelectMode = TREE_SELECT_TRAN;
        }
        if (token.rfind("p:", 0) == 0) {
            token.erase(0, 2);
            kind = 2;
            treeSelectMode = TREE_SELECT_PROGRAM;
        } else if (token.rfind("f:", 0) == 0) {
            token.erase(0, 2);
            kind = 3;
        }
        if (kind == 1 || kind == 2) {
            std::memset(treeSelectList, 0, sizeof treeSelectList);
            std::strncpy(treeSelectList, token.c_str(), sizeof treeSelectList - 1);
        } else if (kind == 3 && treeCheckFile == nullptr && !token.empty()) {
            treeCheckFile = SupOS_fopen(token.c_str(), "ab");
        }
    }
}

void StoMA_GoDown(StoMA_HeapHeader *heap, StoMA_FreeNode *node) {
    bool bad = false;
    for (StoMA_TreeLink *link : {&node->Left, &node->Right}) {
        if (!link->Address) continue;
        if (outOfBounds(heap, *link))
            bad = true;
        else
            StoMA_GoDown(heap, static_cast<StoMA_FreeNode *>(link->Address.get()));
    }
    if (!bad) return;
    // The first damage found is dumped; the walk runs to its end with the check off.
    if (StoMA_TreeCheckOn) writeHeapDump(heap);
    StoMA_TreeCheckOn = false;
}

void StoMA_TreeDump(StoMA_HeapHeader *heap) {
    if (heap == nullptr || TasTA_TheTCA == nullptr || !selected()) return;
    if (!heap->Root.Address || heap->Root.Size == 0) return;
    // A root outside the heap cannot be followed either.
    if (outOfBounds(heap, heap->Root)) {
        writeHeapDump(heap);
        StoMA_TreeCheckOn = false;
        return;
    }
    StoMA_GoDown(heap, static_cast<StoMA_FreeNode *>(heap->Root.Address.get()));
}
