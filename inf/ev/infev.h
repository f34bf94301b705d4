// Monitoring: each task's monitoring record, which the monitoring component fills as the task runs and
// writes when it ends. Other components hand it the values only they know (the abend code).
#pragma once

#include "base/kovabase.h"
#include "inf/ev/infev_fields.h"

#include <cstddef>

struct TCA;
struct TCA_Task;
struct PincaOptions;

// Copies the task's abend code (its abend information) into the task's monitoring record. The task's
// monitoring must be active (its monitoring area's third word nonzero); task is the task control area's
// per-transaction part.
KOVA_EXPORT void InfEV_LoadAbendCode(TCA_Task *task);

// Exception flags of a task's monitoring record.
enum : uint32_t {
    INFEV_EXC_STORAGE_VIOLATION = 0x10u,
    INFEV_EXC_MAX_SERVER = 0x00200000u, // the task started when the running tasks reached MaxServer
    INFEV_EXC_SHORT_ON_STORAGE = 0x00400000u,
};

// The current task's per-transaction part when its monitoring is active, else null.
KOVA_EXPORT TCA_Task *InfEV_MonitoredTask(void);
// Sets flags in the exception flags of the task's monitoring record.
KOVA_EXPORT void InfEV_SetException(TCA_Task *task, uint32_t flags);
// Changes an occupancy of the current task's monitoring record (field 95 task storage, 108 program
// storage) by delta bytes; nothing when the current task is not monitored.
KOVA_EXPORT void InfEV_ChangeOccupancy(uint32_t field, int32_t delta);
// Puts value into a peak field (33, 87) of the task's record: the larger of it and the peak is the peak,
// it is the current value.
KOVA_EXPORT void InfEV_SetPeak(TCA_Task *task, uint32_t field, uint32_t value);
// Sets a count field (the run request's value, 109) of the task's record.
KOVA_EXPORT void InfEV_SetCount(TCA_Task *task, uint32_t field, uint32_t value);
// Copies text (up to most characters, or its NUL) into a string field (97, 98) of the task's record,
// blank-padded.
KOVA_EXPORT void InfEV_PutString(TCA_Task *task, uint32_t field, const char *text, size_t most);
// The system fields area of the task's record, or null when it has none.
KOVA_EXPORT void *InfEV_SystemFields(TCA_Task *task);
// The monitoring clocks: timer is the address of a timer, in the task's system fields area
// (InfEV_FieldTimer) or in a work item (task null). A start of a running timer counts its measurement and
// sets exception flag 0x1 in field 64; a stop of a stopped timer does nothing. They allocate nothing and take
// no lock; an elapsed clock reads the toolkit's clock, a CPU clock the process's CPU times. A timer of an
// unknown type abends the task (A57A); a null timer (the task's area went) is passed by. The file-control
// backends import both.
KOVA_EXPORT void InfEV_StartClock(TCA_Task *task, InfEV_Timer *timer);
KOVA_EXPORT void InfEV_StopClock(TCA_Task *task, InfEV_Timer *timer);
// The two region-code clocks of a monitored task, fields 96 (elapsed) and 216 (CPU): the command dispatcher
// starts them when a command comes in and stops them when it returns; program control stops them before it
// calls an application program and starts them again when the program returns. A successful RETURN or XCTL
// stops them with INFEV_REGION_STOP_KEPT: region code alone runs from there to the program call's return,
// whose INFEV_REGION_RESTART goes on from that stop's readings. Nothing when the task's area is gone.
enum : int32_t {
    INFEV_REGION_STOP = 0,
    INFEV_REGION_START = 1,
    INFEV_REGION_STOP_KEPT = 2,
    INFEV_REGION_RESTART = 3,
};
KOVA_EXPORT void InfEV_RegionClocks(TCA_Task *task, int32_t mode);
// The timer of clock field id (INFEV_F_*) in the task's monitoring area; null when the task has no area or
// id is not a clock's field. Callers take task from InfEV_MonitoredTask.
KOVA_EXPORT InfEV_Timer *InfEV_FieldTimer(TCA_Task *task, uint32_t id);
// A monitored task's clock of field id for the life of a scope (a request into a component): nothing for a
// task whose monitoring is not active when the scope begins, and for id 0.
class InfEV_FieldClock {
  public:
    explicit InfEV_FieldClock(uint32_t id) : task_(InfEV_MonitoredTask()), id_(id) {
        if (task_ != nullptr) InfEV_StartClock(task_, InfEV_FieldTimer(task_, id_));
    }
    ~InfEV_FieldClock() {
        if (task_ != nullptr) InfEV_StopClock(task_, InfEV_FieldTimer(task_, id_));
    }
    InfEV_FieldClock(const InfEV_FieldClock &) = delete;
    InfEV_FieldClock &operator=(const InfEV_FieldClock &) = delete;

  private:
    TCA_Task *task_;
    uint32_t id_;
};
// Transaction start: the current task's monitoring area when monitoring is on.
KOVA_EXPORT void InfEV_SetUpForTask(void);
// After a converse with the terminal client: a conversation record when the definition asks for one.
KOVA_EXPORT void InfEV_ConversationMonitor(void);
// Writes the current task's monitoring record and lets go of its monitoring area (the task, or its process,
// ends).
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
    INFEV_COUNT_TS_REQUESTS = 18,      // temporary-storage reads, writes, rewrites and deletes
    INFEV_COUNT_TS_READS = 19,         // temporary-storage reads
    INFEV_COUNT_TS_AUX_WRITES = 20,    // writes and rewrites to auxiliary temporary storage
    INFEV_COUNT_TS_MAIN_WRITES = 21,   // writes and rewrites to main temporary storage
    INFEV_COUNT_LINKS = 22,            // program levels started by LINK
    INFEV_COUNT_XCTLS = 23,            // XCTL requests
    INFEV_COUNT_SYNCPOINTS = 24,       // syncpoints the task took
    // The terminal flush's counts, the principal facility's and any other facility's.
    INFEV_COUNT_PRIN_INPUTS = 25,     // inputs from the principal terminal
    INFEV_COUNT_PRIN_OUTPUTS = 26,    // outputs to the principal terminal
    INFEV_COUNT_OTHER_INPUTS = 27,    // inputs from other terminals
    INFEV_COUNT_OTHER_OUTPUTS = 28,   // outputs to other terminals
    INFEV_COUNT_PRIN_CHARS_IN = 29,   // characters received from the principal terminal
    INFEV_COUNT_PRIN_CHARS_OUT = 30,  // characters sent to the principal terminal
    INFEV_COUNT_OTHER_CHARS_IN = 31,  // characters received from other terminals
    INFEV_COUNT_OTHER_CHARS_OUT = 32, // characters sent to other terminals
    INFEV_COUNT_CONV_BYTES_IN = 33,   // bytes received on intersystem conversations
    INFEV_COUNT_CONV_BYTES_OUT = 34,  // bytes sent on intersystem conversations
    INFEV_COUNT_LOG_RECORDS = 41,     // records the task wrote to its server's recovery log (field 41)
};
// Adds delta to one of the counts of the task's monitoring record.
KOVA_EXPORT void InfEV_AddCount(TCA_Task *task, uint32_t count, uint32_t delta);
// A process's start: its monitoring set-up for its process type.
KOVA_EXPORT void InfEV_SetUpForAS(int32_t processType);
// A process's end (its own, or a dead one's clean-up): the monitoring area its tasks used goes.
KOVA_EXPORT void InfEV_EndProcess(TCA *tca);

// INQUIRE MONITOR and SET MONITOR (STATUS 200 off, 201 on; a new status holds for tasks that start
// afterwards): QMV_OK or QMV_CONDITION (INVREQ: RESP2 1 a bad value, 5 no usable definition or queue).
KOVA_EXPORT uint32_t InfEV_InqMonitor(PincaOptions *options);
KOVA_EXPORT uint32_t InfEV_SetMonitor(PincaOptions *options);
// ENTER: TRACEID outside 0-199 is INVREQ; MONITOR, PERFORM or ACCOUNT goes to InfEV_Write, and without
// MONITOR a user trace entry is written. QMV_OK or QMV_CONDITION.
KOVA_EXPORT uint32_t InfEV_Enter(PincaOptions *options);
// ENTER's monitoring part: with PERFORM, the user monitoring module's EnterAPI (its return code 3 writes a
// record of type "D"). 0.
KOVA_EXPORT uint32_t InfEV_Write(PincaOptions *options);

// The monitoring routine of the dump-function table: scope 0 the region's control area (records 3200, 3204,
// 3201), 1 the calling task's monitoring area (3202, 3205 header, 3206 system fields, 3203). 0, a failed
// write's code, or INFDU_EDAMAGED when the area could not be read.
KOVA_EXPORT uint32_t InfEV_Dump(int32_t scope);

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
