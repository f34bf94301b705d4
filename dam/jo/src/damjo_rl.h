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
