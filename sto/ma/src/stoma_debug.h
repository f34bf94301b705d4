// The free-tree check of the pool heaps, switched on per process by KOVA_DUMP_STORAGE_CHAIN: every heap
// allocation and free first walks its heap's tree and writes the heap to a file at the first damaged link.
// Internal to the storage manager.
#pragma once

#include "sto/ma/src/stoma_heap.h"

// On while this process checks its heaps' trees.
extern bool StoMA_TreeCheckOn;

// Reads KOVA_DUMP_STORAGE_CHAIN and sets the check up; called by heap set-up when the variable is set.
void StoMA_TreeDumpInit(void);
// Checks the tree of heap (the caller serialises the heap), in a task the settings select.
void StoMA_TreeDump(StoMA_HeapHeader *heap);
// The recursive part: checks node's two links and goes down the sound ones.
void StoMA_GoDown(StoMA_HeapHeader *heap, StoMA_FreeNode *node);
