// Transient data's own interfaces between its sources: the region and task areas, the queue entry behind a
// use, statistics, the extrapartition record formats and the file names of extrapartition queues.
#pragma once

#include "dam/td/damtd.h"
#include "inf/ev/infev.h"
#include "reg/dc/regdc.h"
#include "reg/td/regtd.h"
#include "tas/lu/taslu_switch.h"

#include <cstdint>
#include <string>

struct TCA;
struct TCA_Task;

namespace damtd {

constexpr uint16_t COMPONENT = 22;

// Definition values transient data tests.
enum : uint32_t {
    IOMODE_INPUT = 226,
    IOMODE_OUTPUT = 227,
    OPENMODE_TRUNCATE = 0,
    RECOVERY_PHYSICAL = 215,
    RECOVERY_LOGICAL = 216,
    RECOVERY_NONE = 30,
    WHENOPENED_AT_STARTUP = 0,
};
enum : uint32_t {
    RECORD_FIXED = 0,
    RECORD_VARIABLE = 1,
    RECORD_LINE = 2,
    RECORD_NULL = 3,
    RECORD_BYTE = 4,
};

// What a test put in front of the locks and the file open (DamTD_SetStandIns).
extern DamTD_StandIns standIns;

// The region area and the task's part (null outside a task's process).
DamTD_RCA *area();
TCA_DamTD *task();
// While one lives, the extrapartition writes of this thread go through the process's own descriptors of
// the queues' files (kept from task to task) rather than the task's.
class OwnWrite {
  public:
    OwnWrite();
    ~OwnWrite();
    OwnWrite(const OwnWrite &) = delete;
    OwnWrite &operator=(const OwnWrite &) = delete;

  private:
    bool was_;
};
// The process's watch of the links of the queue files it keeps open from task to task. A file whose links
// were seen intact after linkWatchStamp() gave s, and which linkWatchAdd watches, has kept them while the
// stamp is still s; 0 when the process keeps no watch (each use of the file looks). linkWatchAdd gives the
// watch of the file of descriptor, or -1; linkWatchRemove ends one.
uint64_t linkWatchStamp();
int linkWatchAdd(int descriptor);
void linkWatchRemove(int watched);
// The process's lock-owner id and the task's lock-wait time-out.
uint32_t owner();
int32_t lockTimeout();

// Writes a symptom record of function with text, message (0: none) and the result rc.
void symptom(const char *function, uint32_t message, uint32_t msn, uint32_t rc, const char *text);

// Adds one to a region statistics item, atomically: no mutex for one word.
void count(uint32_t item);

// The entry behind a use control.
RegTD_IEntry *entryOf(RegDC_UseControl_t *use);
inline DamTD_Private *privateOf(RegDC_UseControl_t *use) {
    return DamTD_PrivateOf(entryOf(use));
}
// Ends a use; a vanished entry abends the task (A57A).
void endUse(RegDC_UseControl_t *use);
// The entry's record counts (the definition's two statistics items).
void countEntry(RegTD_IEntry *e, bool write);

// Follows Queue to its final queue, which must be an enabled extrapartition output queue, and takes the
// task's use of it (*use, its name in name, 5 bytes): 0, DAMTD_EQIDERR, DAMTD_EDISABLED (disabledMessage
// logged to destination), DAMTD_EBAD_QUEUE_TYPE or DAMTD_EUSE_FAIL.
uint32_t useOfOutputQueue(const char *Queue, uint32_t disabledMessage, uint16_t destination, char *name,
                          RegDC_UseControl_t **use);

// The queue name of an entry into name (5 bytes): its four characters without padding blanks.
void queueName(const RegTD_IEntry *e, char name[5]);

// Backups of the CSMT file that region starts keep beside it.
constexpr size_t CSMT_BACKUPS_KEPT = 10;
// Copies the CSMT file to a backup of its own (file.MM.DD.YY.HH.MM.SS, a number appended within one second)
// and removes the oldest backups beyond CSMT_BACKUPS_KEPT. False, with a console message, when the file
// holds lines that could not be backed up: it must not be truncated then. True when it was backed up, is
// missing, or backups are disabled (KOVA_CSMT_BACKUP_DISABLE).
bool backUpCSMT(const std::string &file);

// The file name of an extrapartition queue: relative names lie in the region's data directory; an
// absolute one only under a directory the administrator lists in KOVA_TD_FILE_DIRS; ".." is refused.
// False (nothing in *path) when refused.
bool filePath(const RegTD_IEntry *e, std::string *path);

// Takes the lock of type for id only when it is free at once (no state checks, no task record).
bool tryLock(RegDC_UseControl_t *use, uint32_t type, uint32_t id);
// Gives the lock back when id holds it, waking its sleepers (the dead-server and task-end clean-up too).
void freeLock(DamTD_QueueLock *lock, uint32_t id);
// The lock's holder, 0 when it is free.
inline uint32_t holderOf(const DamTD_QueueLock &lock) {
    return __atomic_load_n(&lock.Id, __ATOMIC_SEQ_CST) & ~DAMTD_LOCK_WAITERS;
}
void initLock(DamTD_QueueLock *lock, const char *tag);

// Task end: the task's extrapartition files closed (in an application server) and their records freed.
void closeTaskFiles(TCA_DamTD *t, bool appServer);

// A queue routine's code as WRITEQ TD answers it: QMV_OK, QMV_CONDITION or QMV_ABEND (abend code stored).
uint32_t mapWriteResult(uint32_t rc, const char *name);

// Marks the thread as inside a queue operation: a message logged meanwhile goes to the console only, so
// that it neither stages its line over the operation's nor waits for a lock the operation holds.
class OperationGuard {
  public:
    OperationGuard();
    ~OperationGuard();
    OperationGuard(const OperationGuard &) = delete;
    OperationGuard &operator=(const OperationGuard &) = delete;
    static bool active();
};

// Classifies an entry as its install does: a DAMTD_DESTTYPE_* or -1.
int32_t classify(const RegTD_IEntry *e);
// Prepares a new entry's private part (tag, kind, locks with the tags of a start or a later install).
void preparePrivate(RegTD_IEntry *e, bool atStart);

// ---- record formats of extrapartition files: 0, DAMTD_ELENGERR, DAMTD_EIOERR, DAMTD_ENOSPACE,
// DAMTD_ENOSTORAGE, DAMTD_ETIMEOUT or (readers) DAMTD_WEND_OF_FILE; *Position moves only on 0 and LENGERR.
uint32_t WriteEPFixed(int fd, int16_t RecordLen, const void *Buffer, int16_t Length, bool AllowShort,
                      const char *Queue, uint32_t *Position);
uint32_t WriteEPVariable(int fd, const void *Buffer, int16_t Length, const char *Queue, uint32_t *Position);
uint32_t WriteEPTerminated(int fd, uint8_t Terminator, const void *Buffer, int16_t Length, const char *Queue,
                           uint32_t *Position, bool Line);
uint32_t ReadEPFixed(int fd, bool Into, int16_t RecordLen, const char *Queue, uint32_t *Position, void **Data,
                     int16_t *Length);
uint32_t ReadEPVariable(int fd, bool Into, const char *Queue, uint32_t *Position, void **Data,
                        int16_t *Length);
uint32_t ReadEPTerminated(int fd, bool Into, uint8_t Terminator, const char *Queue, uint32_t *Position,
                          void **Data, int16_t *Length, bool Line);

// ---- intrapartition queues ----
// A queue's path: logical when its RecoveryType is logical or every queue of the region is (a relational
// file system), else physical or non-recoverable by RecoveryType. The queue file follows RecoveryType alone.
enum class Path { Logical, Physical, NonRec };
bool isLogical(const RegTD_IEntry *e);
Path pathOf(const RegTD_IEntry *e);
// The operation types of a path's reads, writes and deletes.
uint32_t readType(Path p);
uint32_t writeType(Path p);
uint32_t bothType(Path p);

// The switch results the queue operations act on, the same for every backend.
enum : uint32_t {
    FS_ENOTFND = 0x0CA00002u,
    FS_EILLOGIC = 0x0CA00005u,
    FS_ENOSPACE = 0x0CA00009u,
    FS_WDEADLOCK = 0x0CC00001u,
    FS_WLENGTH = 0x0CC00003u,
};

// Record numbers stop below this: the next write answers NOSPACE.
constexpr uint32_t WRITE_LIMIT = 0x7FFFFFFFu;
constexpr uint16_t KEY_LENGTH = 12;
// The 12-byte key of a queue's record: the name blank-padded to 4 characters and the number as 8 lower-case
// hexadecimal digits, no terminator.
void recordKey(const char *name, uint32_t number, char key[KEY_LENGTH]);

// The process's switch table, loaded at the first use.
const TasLU_SwitchTable *sw();
// The calling task's handle on the queue file of a recovery type (null when it has none), and the file's
// name from the region definition.
DamFS_Handle *fileHandle(uint32_t recoveryType);
const char *queueFileName(uint32_t recoveryType);

// The start of an intrapartition read, write or delete (type of path): the task's handle on the queue's
// file, the unit of work's record of the queue, and the queue's lock (both locks, read first, for a delete).
// 0, or the failure once the use is ended or the queue released as the path says.
uint32_t beginOperation(RegDC_UseControl_t *use, Path path, uint32_t type);
// Runs call inside the task's transient-data clock when its monitoring is active.
template <class F> auto timed(F &&call) {
    TCA_Task *const monitored = InfEV_MonitoredTask();
    if (monitored == nullptr) return call();
    InfEV_StartClock(monitored, InfEV_FieldTimer(monitored, INFEV_F_TD_CLOCK));
    const auto rc = call();
    InfEV_StopClock(monitored, InfEV_FieldTimer(monitored, INFEV_F_TD_CLOCK));
    return rc;
}
// One more of count and of the task's transient-data requests, when its monitoring is active.
void countRequest(uint32_t count);

// The reaper's part for a dead server's task: unless its unit of work was prepared, both chains backed out
// (shadow pointers of the queues it holds set back, its locks freed, the records freed); prepared work
// stays locked and chained for the recovery server.
void cleanUpDeadWork(TCA *tca);

// The first of the task's logical work records on the queue of use whose type is one of a or b: its
// PointerMoved set, so that a back-out restores the pointers the unit of work moved.
void markMoved(RegDC_UseControl_t *use, uint32_t a, uint32_t b);

// CTDP's next run in minutes, for TDPurgeInterval configured at the local time hours:minutes: the minutes
// left to midnight for 0, else configured raised to the least interval.
constexpr uint32_t CTDP_MIN_INTERVAL = 15, MINUTES_PER_DAY = 1440;
uint32_t ctdpInterval(uint32_t configured, int hours, int minutes);
// The kind of start transient data asks interval control for (its triggers and CTDP).
constexpr uint32_t START_INTERNAL = 2;
// Starts a queue's trigger transaction: QMV_OK, DAMTD_ETRIGGER_FAIL or QMV_ABEND.
uint32_t requestRun(RegTD_IEntry *e, uint32_t message);
// The key of a queue's saved read-pointer record: eight bytes SAVED_KEY_BYTE (before every record key),
// then the name blank-padded to 4 characters.
constexpr char SAVED_KEY_BYTE = 0x01;
void savedKey(const char *name, char key[KEY_LENGTH]);
// Saves the read pointer of the queue of use when the operation type asks for it: 0 or DAMTD_ESAVEPTR_FAIL.
uint32_t maybeSaveReadPointer(RegDC_UseControl_t *use, uint32_t type, uint32_t id);
// Writes the queue's saved read-pointer record (rewound: one less), in the open switch batch when batch.
uint32_t saveReadPointer(RegDC_UseControl_t *use, bool rewind, bool batch);

} // namespace damtd
