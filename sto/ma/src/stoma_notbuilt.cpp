// Storage-pool diagnostics whose bodies come with their own issue: the free-tree check says that it is not
// built and stays off, so heaps work unchecked.
#include "sto/ma/src/stoma_debug.h"

bool StoMA_TreeCheckOn = false;

void StoMA_TreeDumpInit(void) {
    KOVA_NOT_BUILT("StoMA_TreeDumpInit");
}

void StoMA_TreeDump(StoMA_HeapHeader *) {
    KOVA_NOT_BUILT("StoMA_TreeDump");
}
