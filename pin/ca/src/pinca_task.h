// The task words the dispatcher reads and writes, in one place: task control's are read from the task
// control area; program control's are kept here until their owner lays them out (see pinca_task.cpp).
#pragma once

#include <cstdint>

struct TasPR_RunFrame;

namespace pinca {

uint8_t *taskEIB();                // the task's EIB (100 bytes), or null without a task
TasPR_RunFrame *currentRunFrame(); // through the EIB's run-frame word, or null
bool forcePurged();
bool softPurged();
bool aidReceived();
void clearAidReceived();
uint32_t dplFlags(); // COMSU_BET_DPL_TARGET, COMSU_BET_DPL_SYNCPOINT
bool cpuCheckArmed();
int32_t abendState(); // program control's: 0 none, 1 ABEND CANCEL, 2 abend in progress
void setAbendState(int32_t state);
void setAbendNoDump(int32_t noDump);
bool mainThread(); // the calling thread is the task's main thread
// Enters region code after application code: region memory taken again for region code (application
// servers, task state 0) or ConCO_Attach. The attach status, 0 when attached.
uint32_t enterRegionCode();
// Leaves region code: decertifies the main thread's toolkit transaction unless XA needs it, task state 1,
// region memory detached (application servers) or ConCO_Detach.
void leaveRegionCode(bool mainThread);
// What an entry from application code changes on its way in and gives back on its way out.
struct EntryState {
    int32_t cancelState;
    int cancelType;
    bool mainThread; // the task's main thread, whose toolkit transaction is certified in region code
};
// An entry's way in: cancellation off, region code entered, the main thread's transaction certified. An
// attach that fails halts the region (U0101) naming entry.
void enterRegion(EntryState &state, const char *entry);
// The way out again, in the reverse order.
void leaveRegion(const EntryState &state);
// Under the task control area's mutex: whether another thread of the process is ending it (state 9).
bool processBeingEnded();

} // namespace pinca
