// Monitoring: each task's monitoring record, which the monitoring component fills as the task runs and
// writes when it ends. Other components hand it the values only they know (the abend code).
#pragma once

#include "base/kovabase.h"

struct TCA_Task;
struct PincaOptions;

// Copies the task's abend code (its abend information) into the task's monitoring record. The task's
// monitoring must be active (its monitoring area's third word nonzero); task is the task control area's
// per-transaction part.
KOVA_EXPORT void InfEV_LoadAbendCode(TCA_Task *task);

// The monitoring clocks the storage manager runs, the two the command dispatcher runs around every command
// (program control stops the region-time pair while application code runs) and the one a file backend runs
// around each call into its data store, and file control's around its calls into a file backend.
enum : uint32_t {
    INFEV_CLOCK_STORAGE_WAIT = 1,   // waits for task-shared storage
    INFEV_CLOCK_PURGE = 2,          // program purges
    INFEV_CLOCK_COMMAND = 3,        // time in commands
    INFEV_CLOCK_REGION_TIME = 4,    // time in region code
    INFEV_CLOCK_SUSPEND = 5,        // SUSPEND's yield
    INFEV_CLOCK_DATA_STORE = 6,     // calls into a file backend's data store
    INFEV_CLOCK_FILE_CONTROL = 7,   // file control's calls into a file backend
    INFEV_CLOCK_TRANSIENT_DATA = 8, // transient data's calls into a file backend for its queue files
    INFEV_CLOCK_JOURNAL_IO = 9,     // a user journal's writes and flushes
    INFEV_CLOCK_JOURNAL_WAIT = 10,  // waits for space on a user journal's file system
};
// Exception flags of a task's monitoring record.
enum : uint32_t {
    INFEV_EXC_STORAGE_VIOLATION = 0x10u,
    INFEV_EXC_SHORT_ON_STORAGE = 0x00400000u,
};

// The current task's per-transaction part when its monitoring is active, else null.
KOVA_EXPORT TCA_Task *InfEV_MonitoredTask(void);
// Sets flags in the exception flags of the task's monitoring record.
KOVA_EXPORT void InfEV_SetException(TCA_Task *task, uint32_t flags);
// Changes the task's storage occupancy by delta bytes.
KOVA_EXPORT void InfEV_ChangeOccupancy(TCA_Task *task, int32_t delta);
// Starts and stops one of the task's monitoring clocks (a clock id above: the task's timer of that clock).
KOVA_EXPORT void InfEV_StartClock(TCA_Task *task, uint32_t clock);
KOVA_EXPORT void InfEV_StopClock(TCA_Task *task, uint32_t clock);
// Transaction start: the current task's monitoring area when monitoring is on.
KOVA_EXPORT void InfEV_SetUpForTask(void);
// After a converse with the terminal client: a conversation record when the definition asks for one.
KOVA_EXPORT void InfEV_ConversationMonitor(void);
// Writes the current task's monitoring record and frees its monitoring area (the task, or its process, ends).
KOVA_EXPORT void InfEV_TaskTermination(void);
// The storage counts of a task's monitoring record.
enum : uint32_t {
    INFEV_COUNT_GETMAIN = 1,           // GETMAIN commands
    INFEV_COUNT_FREEMAIN = 2,          // FREEMAIN commands
    INFEV_COUNT_GETMAIN_BYTES = 3,     // bytes of private storage obtained by GETMAIN
    INFEV_COUNT_FREEMAIN_BYTES = 4,    // bytes of private storage released by FREEMAIN
    INFEV_COUNT_LOAD = 5,              // LOAD commands that loaded a table or map set
    INFEV_COUNT_FILE_REQUESTS = 6,     // file-control requests of every kind
    INFEV_COUNT_FILE_READS = 7,        // READ requests
    INFEV_COUNT_FILE_WRITES = 8,       // WRITE requests
    INFEV_COUNT_FILE_REWRITES = 9,     // REWRITE requests
    INFEV_COUNT_FILE_BROWSES = 10,     // READNEXT and READPREV requests
    INFEV_COUNT_FILE_DELETES = 11,     // DELETE requests
    INFEV_COUNT_DELAY_SECONDS = 12,    // seconds of delay DELAY commands planned
    INFEV_COUNT_TD_REQUESTS = 13,      // transient-data reads, writes and deletes
    INFEV_COUNT_TD_READS = 14,         // transient-data reads
    INFEV_COUNT_TD_WRITES = 15,        // transient-data writes
    INFEV_COUNT_TD_DELETES = 16,       // intrapartition deletes
    INFEV_COUNT_JOURNAL_REQUESTS = 17, // JOURNAL and WAIT JOURNAL commands
    INFEV_COUNT_LOG_RECORDS = 41,      // records the task wrote to its server's recovery log (field 41)
};
// Adds delta to one of the counts of the task's monitoring record.
KOVA_EXPORT void InfEV_AddCount(TCA_Task *task, uint32_t count, uint32_t delta);
// A process's start: its monitoring set-up for its process type.
KOVA_EXPORT void InfEV_SetUpForAS(int32_t processType);

// INQUIRE MONITOR and SET MONITOR (STATUS 200 off, 201 on; a new status holds for tasks that start
// afterwards): QMV_OK or QMV_CONDITION (INVREQ: RESP2 1 a bad value, 5 no usable definition or queue).
KOVA_EXPORT uint32_t InfEV_InqMonitor(PincaOptions *options);
KOVA_EXPORT uint32_t InfEV_SetMonitor(PincaOptions *options);

// Region start-up, shutdown and clean-up (called by region control).
// Region start of monitoring.
KOVA_EXPORT void InfEV_SetUpForRegion(void);
// Starts the monitoring connection CMBT once the region runs.
KOVA_EXPORT void InfEV_InitCMBT(void);
// 1 when a monitor collector answered a ping on the definition's port of this host, else 0.
KOVA_EXPORT uint32_t InfEV_CMBTPing(void);
// Stops the monitoring connection CMBT.
KOVA_EXPORT void InfEV_CMBTShutdown(void);
// Applies an Include (exclude 0) or Exclude (1) list to the field selection; the list is cut up in place.
KOVA_EXPORT void InfEV_Scan(char *list, int32_t exclude);
// 1 when the monitoring queue is usable or none is named, else 0; *messageId the message logged, or 0.
KOVA_EXPORT uint32_t InfEV_CheckTDQ(uint32_t *messageId);
// Region end of monitoring.
KOVA_EXPORT void InfEV_RegionTermination(void);
