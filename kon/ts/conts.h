// The scheduler: its section of the region control area (conts_rca.h) and the operations on it. Results are
// small plain numbers, each listed with its operation.
#pragma once

#include "kon/ts/conts_rca.h"
#include "base/kovabase.h"

#include <cstdint>

// Region start-up, main region process, once, before any scheduling: the section's mutexes, conditions,
// lists, counts, task-number state and the two cell pools sized from maxServer. A pool that cannot be made
// ends the region (U3901).
void ConTS_Initialise(uint16_t maxServer);
// Region shutdown: frees both pools with their destructors; mutexes, conditions and counts stay.
void ConTS_Terminate(void);
// The cell callbacks: the constructors set up the cell's condition, the destructors end it. Each returns 0.
uint32_t ConTS_WIConstructor(void *cell, uint32_t cellSize, void *argument);
uint32_t ConTS_WIDestructor(void *cell, uint32_t cellSize, void *argument);
uint32_t ConTS_ASEConstructor(void *cell, uint32_t cellSize, void *argument);
uint32_t ConTS_ASEDestructor(void *cell, uint32_t cellSize, void *argument);
// The transaction class of a definition's TClass word: its single set bit n (0-9) gives class n + 1; no bit
// or several give class 0.
uint32_t ConTS_GetTaskClass(uint32_t tclass);
// The initial and growth cell counts of the work-item pool for maxServer servers.
uint32_t ConTS_WIPoolCells(uint16_t maxServer);

// Cells, with QueueMutex held: a cell from the pool's free chain or a new one (null when none can be had),
// and the give-back, which releases a block whose cells are all free again.
WI *ConTS_TakeWI(void);
void ConTS_GiveWI(WI *item);
ASE *ConTS_TakeASE(void);
void ConTS_GiveASE(ASE *entry);

// Lists (circular, doubly linked; with QueueMutex held).
void ConTS_ListInit(ConTS_Link *head);
bool ConTS_ListEmpty(const ConTS_Link *head);
void ConTS_ListPushFront(ConTS_Link *head, ConTS_Link *element);
void ConTS_ListUnlink(ConTS_Link *element);
