// The recovery-log service's own helpers: where its region area and a process's section live, the names of
// the logs, the messages and halts its Parts share, and the module functions of checkpoints. Internal to
// dam/jo.
#pragma once

#include "dam/jo/damjo_rca.h"

#include <cstdarg>
#include <cstdint>
#include <string>

struct TCA;

namespace damjo {

// Message ids of the recovery log (console messages).
enum : uint32_t {
    MSG_OWN_LOG_OPEN = 0x06040015u,   // QMV024005E log name, status
    MSG_RESTART_WRITE = 0x06041019u,  // QMV024006E log name, status
    MSG_RESTART_READ = 0x0600301Du,   // QMV024007E log name
    MSG_READ = 0x06004025u,           // QMV024009E status, log name
    MSG_NOT_START_CKPT = 0x0604202Du, // QMV024011E log name
    MSG_CURSOR_OPEN = 0x06006035u,    // QMV024013E log name, status
    MSG_CALLBACK = 0x06043041u,       // QMV024016E action
    MSG_MODULE_MISSING = 0x0604404Du, // QMV024019E module id
    MSG_CLOSE = 0x06045052u,          // QMV024020W log name, status
    MSG_COUNTER_HIGH = 0x0600A056u,   // QMV024021W counter, interval
    MSG_BAD_TAG = 0x0600B059u,        // QMV024022E address, expected, found
    MSG_MODULES_HIGH = 0x0600C05Eu,   // QMV024023W count, room
    MSG_MODULE_ZERO = 0x0600D061u,    // QMV024024E index, id
    MSG_LIST_COUNT = 0x0600E065u,     // QMV024025E stored, counted
    MSG_NO_OLD_LOG = 0x0600F079u,     // QMV024030E id
    MSG_MASTER_OPEN = 0x060460C9u,    // QMV024050E log name, status
    MSG_WRITE = 0x060470CDu,          // QMV024051E log name, status
    MSG_NO_MEMORY = 0x060140D9u,      // QMV024054E return code
    MSG_NO_CHAIN = 0x060480DDu,       // QMV024055E return code
    MSG_NO_CKPT_BUFFER = 0x060490E1u, // QMV024056E return code
    MSG_FORCE = 0x0604A0E5u,          // QMV024057E status
    MSG_MODULE_CKPT = 0x0604B0EAu,    // QMV024058W module id, return code
    MSG_OLD_OPEN = 0x0604C0F1u,       // QMV024060E log name, status
    MSG_OLD_CLOSE = 0x0604D0F6u,      // QMV024061W log name, status
    MSG_NO_SLOT = 0x0601B0F9u,        // QMV024062E abend code
    MSG_NO_REQUEST = 0x0604E0FDu,     // QMV024063E return code
    MSG_TRUNCATE = 0x0604F106u,       // QMV024065W log name, status
    MSG_RECORD_WRITE = 0x0601E109u,   // QMV024066E status
    MSG_INIT = 0x0605010Du,           // QMV024067E status
    MSG_RELEASE_MASTER = 0x06026140u, // QMV024080I
    MSG_EXCEPTION = 0x06059185u,      // QMV024097E exception
    MSG_NOT_READY = 0x0605A1CEu,      // QMV024115W
    MSG_NO_CUSHION = 0x0605B1D2u,     // QMV024116W
    MSG_CLEANUP = 0x0605C1D6u,        // QMV024117W log name, status
};

DamJO_RCA *rca();
DamJO_Handover *handover();
DamJO_TCA *tcaOf(TCA *tca);
DamJO_TCA *ownTca();

// "KOVA_ML_<region>", "KOVA_AS_<id>_<applid>", the region's log directory.
std::string masterLogName();
std::string serverLogName(uint32_t appSrvId);
std::string logDirectory();

// Logs message id (its inserts as text) to the console, then halts the region (or abends the task when
// abend begins with 'A') with that code and the formatted diagnostic.
[[noreturn]] void fail(uint32_t id, uint32_t msn, const char *abend, const char *insert1, const char *insert2,
                       const char *diagnostic, ...) __attribute__((format(printf, 6, 7)));
// The message alone (a warning; processing goes on).
void warn(uint32_t id, uint32_t msn, const char *insert1 = nullptr, const char *insert2 = nullptr);
const char *status(uint32_t rc);

// Region storage of component 24 (a failure is the caller's to report: null).
void *allocate(uint32_t size, const char *tag);
void release(void *block);

// A module's checkpoint and restore functions.
struct ModuleFunctions {
    uint32_t (*checkpoint)(void **data, uint32_t *length, uint32_t type, int32_t *freeIt);
    void (*restore)(const void *data, uint32_t length, uint32_t type);
};
// Null for an id that has none.
const ModuleFunctions *moduleFunctions(uint32_t moduleId);
// Puts a test's own functions in place of a module's built-in ones (null gives the built-in back).
void setModuleFunctions(uint32_t moduleId, const ModuleFunctions *functions);

// Opens log name with the recovery log's short-on-space function (*created when it was made); a failure
// logs message id (name, status) and halts or abends with abend and the diagnostic (one %s: the name).
DamJO_LogHandle openLog(const char *name, uint32_t id, uint32_t msn, const char *abend,
                        const char *diagnostic, int32_t *created = nullptr);
// Empties a log: its records discarded, the empty restart record {RunId, 0.0} written.
void emptyLog(DamJO_LogHandle log, const char *name);
// The data of record lsn of a log into a region buffer grown as needed (*buffer, *size); its length.
uint32_t readRecordGrowing(DamJO_LogHandle log, const char *name, DamJO_LSN lsn, void **buffer,
                           uint32_t *size, uint32_t *type);

} // namespace damjo
