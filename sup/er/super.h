// >>> EVERY DEVELOPER: read /work/main/.helper-rules.txt (rules, tests, build) before writing code. <<<
// Error reporting: the shared encodings of return codes, message ids and abend codes; message logging; the
// service log; and the assertion chain every component uses to check its invariants.
#pragma once

#include "sup/os/kovabase.h"

#include <cstdarg>
#include <cstdint>

// ---- return codes: component << 23, the error bit 0x200000 (or the second-class bit 0x400000), the code ----
#define QMV_OK 0u
#define QMV_CONDITION 0x200001u
#define QMV_ABEND 0x200002u
#define KOVA_RC(component, code) ((uint32_t(component) << 23) | 0x200000u | uint32_t(code))
#define KOVA_RC2(component, code) ((uint32_t(component) << 23) | 0x400000u | uint32_t(code))
#define KOVA_RC_COMPONENT(rc) (uint32_t(rc) >> 23)
#define KOVA_RC_CODE(rc) (uint32_t(rc) & 0x1FFFFFu)

// Component numbers (message sets, trace rows, storage-tag digits).
enum : uint32_t {
    KOVA_COMP_IC = 7,      // interval control
    KOVA_COMP_CO = 10,     // region control
    KOVA_COMP_TA = 14,     // task control
    KOVA_COMP_PR = 15,     // program control
    KOVA_COMP_LU = 16,     // units of work
    KOVA_COMP_FI = 21,     // file control
    KOVA_COMP_JO = 24,     // log and journals
    KOVA_COMP_DC = 34,     // definition store
    KOVA_COMP_TS = 39,     // scheduling
    KOVA_COMP_STOTA = 47,  // task storage
    KOVA_COMP_STORE = 48,  // region storage
    KOVA_COMP_TR = 49,     // trace
    KOVA_COMP_SUPPR = 56,  // process primitives
    KOVA_COMP_SUPER = 57,  // error reporting
    KOVA_COMP_SUPOS = 58,  // operating-system layer
    KOVA_COMP_STOMA = 60,  // storage pools
};

// ---- message ids: component (31-22), catalogue index (21-12), displayed number (11-2), severity (1-0) ----
typedef uint32_t SupER_MessageNumber;
#define SUPER_MSG_COMPONENT(id) ((uint32_t(id) >> 22) & 0x3FFu)
#define SUPER_MSG_INDEX(id) ((uint32_t(id) >> 12) & 0x3FFu)
#define SUPER_MSG_NUMBER(id) ((uint32_t(id) >> 2) & 0x3FFu)
#define SUPER_MSG_SEVERITY(id) (uint32_t(id) & 0x3u)
#define SUPER_IS_GTI(id) (SUPER_MSG_COMPONENT(id) >= 128)
#define SUPER_MSG_NAME_SIZE 10
// Writes the shown name ("QMV057020E", or "GTI") into name (at least SUPER_MSG_NAME_SIZE + 1 bytes).
KOVA_EXPORT char *SupER_MessageName(SupER_MessageNumber id, char *name);
// The severity letter: E, W or I.
KOVA_EXPORT char SupER_SeverityLetter(SupER_MessageNumber id);

// ---- abend codes: four characters packed big-endian; the user form "U" + four sets bit 31 ----
typedef uint32_t SupER_AbendCode;
KOVA_EXPORT SupER_AbendCode SupER_StrToAb(const char *text, uint32_t flag);
KOVA_EXPORT char *SupER_AbToStr(char *buffer /* 6 bytes */, SupER_AbendCode code);

// ---- message logging ----
enum : uint16_t {
    SUPER_CONSOLE = 0x0001, // the region console file (standard error before the region exists)
    SUPER_CSMT = 0x0004,    // transient-data queue CSMT
    SUPER_CSZL = 0x0020,    // transient-data queue CSZL
};
// Logs catalogue message id with its inserts to the destinations; returns QMV_OK.
KOVA_EXPORT uint32_t SupER_Log(uint16_t destination, SupER_MessageNumber id, uint32_t msn, ...);
// Free-text service lines to standard error (the console file), prefixed SERVICE_MESSAGE.
KOVA_EXPORT void SupER_ServiceLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
KOVA_EXPORT void SupER_ServiceLogSafe(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- abend recording and halt ----
enum : int32_t {
    SUPER_HALT_REGION = 0,  // region abend
    SUPER_HALT_TASK = 1,    // the current task abends
    SUPER_HALT_PROCESS = 2, // orderly end of the process
    SUPER_HALT_EXIT = 3,    // immediate end of the process, exit code 999
};
KOVA_EXPORT uint32_t SupER_StoreAbend(SupER_AbendCode code);
KOVA_EXPORT void SupER_Halt(int32_t mode);

// ---- the assertion chain ----
// Logs the failed condition, records the abend, writes the symptom record with the diagnostic, logs the
// abend code and halts as mode says (SUPER_HALT_TASK raises the process error in the calling thread and
// does not return). destination is SUPER_CSMT (queue form) or SUPER_CONSOLE (console form).
KOVA_EXPORT void SupER_AssertFail(const char *condition, const char *function, int32_t line, const char *file,
                                  uint32_t component, uint32_t msn, const char *abend, uint32_t abendFlag,
                                  int32_t mode, uint32_t returnCode, uint16_t destination,
                                  const char *serviceLevel, const char *format, ...);

#ifndef KOVA_SERVICE_LEVEL
#define KOVA_SERVICE_LEVEL "0620"
#endif

// Fails with an explicit condition text: for checks whose text the code states itself.
#define SUPER_FAIL(text, component, msn, abend, mode, ...)                                                    \
    SupER_AssertFail((text), __func__, __LINE__, __FILE__, (component), (msn), (abend), 0, (mode), 99,        \
                     SUPER_CSMT, KOVA_SERVICE_LEVEL, __VA_ARGS__)
#define SUPER_FAIL_CONSOLE(text, component, msn, abend, mode, ...)                                            \
    SupER_AssertFail((text), __func__, __LINE__, __FILE__, (component), (msn), (abend), 0, (mode), 99,        \
                     SUPER_CONSOLE, KOVA_SERVICE_LEVEL, __VA_ARGS__)
#define SUPER_ASSERT(cond, component, msn, abend, mode, ...)                                                  \
    do {                                                                                                      \
        if (!(cond)) SUPER_FAIL("(" #cond ")", component, msn, abend, mode, __VA_ARGS__);                     \
    } while (0)
// The common forms: A57A abends the task, U5701 halts the region.
#define SUPER_ABEND_TASK(text, component, msn, ...)                                                           \
    SUPER_FAIL(text, component, msn, "A57A", SUPER_HALT_TASK, __VA_ARGS__)
#define SUPER_HALT_REGION_U5701(text, component, msn, ...)                                                    \
    SUPER_FAIL(text, component, msn, "U5701", SUPER_HALT_REGION, __VA_ARGS__)
