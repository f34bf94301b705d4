// Error reporting: the shared encodings of return codes, message ids and abend codes; message logging; the
// service log; and the assertion chain every component uses to check its invariants.
#pragma once

#include "base/kovabase.h"

#include <cstdarg>
#include <cstdint>

// ---- return codes: component << 23, the error bit 0x200000 (or the second-class bit 0x400000), the code
// ----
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
    KOVA_COMP_SE = 45,     // security
    KOVA_COMP_STOTA = 47,  // task storage
    KOVA_COMP_STORE = 48,  // region storage
    KOVA_COMP_TR = 49,     // trace
    KOVA_COMP_SUPPR = 56,  // process primitives
    KOVA_COMP_SUPER = 57,  // error reporting
    KOVA_COMP_SUPOS = 58,  // operating-system layer
    KOVA_COMP_STOMA = 60,  // storage pools
    KOVA_COMP_PINDB = 104, // debugger attach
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

// ---- the message catalogue and message formatting ----
// Recipients: whose locale a message is for. Destination words that carry one of these bits say whom the
// text is for; SupER_Log's destinations are the other bits.
constexpr uint16_t SUPER_SYSTEM_LOG = 8; // the region's logs: region locale, header when the MSN is not 0
constexpr uint16_t SUPER_END_USER = 16;  // a task's user: the task's locale, never a header
// Formats: 0 the whole text, 1 the text after its first blank (without the message name), 2 the text from
// the character before its first ':'.
enum : uint32_t {
    SUPER_FORMAT_WHOLE = 0,
    SUPER_FORMAT_NO_NAME = 1,
    SUPER_FORMAT_FROM_COLON = 2,
};
#define SUPER_CATALOG_NAME "kova.cat"
// Where a system-log message's text is formatted before its header is put in front of it.
#define SUPER_MSG_TEXT_OFFSET 159
// Results of the lookup and of the locale and back-off services.
enum : uint32_t {
    SUPER_RC_WAIT_USED_UP = 0x1CA00005u,   // transient-error wait used up
    SUPER_RC_LOCALE = 0x1CA00006u,         // the message locale could not be set or saved
    SUPER_RC_CATALOG_REOPEN = 0x1CA00007u, // the catalogue could not be reopened: nothing formatted
    SUPER_RC_LOCALE_STORAGE = 0x1CA00008u, // no region storage for a saved locale
    SUPER_RC_FORMAT = 0x1CA0000Au,         // the message could not be formatted: built-in text used
    SUPER_RC_BUILTIN_TEXT = 0x1CC00003u,   // the catalogue text was missing or unusable: built-in text used
};
// The wait step of a retry loop: sleeps frequency seconds (a frequency below 1 counts as 1), counts the try
// in *iterations (0 before the first) and charges the sleep to timeout[0], the seconds left; the first call
// sets that to the larger of the frequency and the task's transient-error limit (0 without a task control
// area) and clears timeout[1]. Returns QMV_OK after the sleep, or SUPER_RC_WAIT_USED_UP, without sleeping and
// with QMV057023I on the console, once fewer than 1 second is left. A null pointer abends the task (A57A).
KOVA_EXPORT uint32_t SupER_SleepOnTransientError(int32_t frequency, uint32_t *iterations, int32_t *timeout);

struct SupER_Data;
// The process's error-reporting area, initialised on first use (and again once region memory is attached,
// to bind the region error mutex). Never null.
KOVA_EXPORT SupER_Data *SupER_GetData(void);
// Clears the per-use words of data and opens the catalogue into its system-log handle when it has none.
KOVA_EXPORT void SupER_InitData(SupER_Data *data);
KOVA_EXPORT void SupER_InitAssertData(void);
// Opens catalogue name (flag as catopen(3), 1 for the messages locale), trying up to 5 times; the handle or
// -1. While NLSPATH is unset the install tree's msg/<locale>/name and msg/C/name are tried first.
KOVA_EXPORT int32_t SupER_DravCatOpen(const char *name, int32_t flag);
// Copies the two catalogue handles, attaching region memory around the copy when it is not attached. Returns
// 0, or ConCO_Attach's code (both handles then -1); 0x200001 for a null argument.
KOVA_EXPORT uint32_t SupER_GetSharedCatHandles(int32_t *systemLog, int32_t *endUser);
// The toolkit's text of status, in a buffer of the calling thread that its next call overwrites.
KOVA_EXPORT const char *SupER_OmbrixStatusToString(uint32_t status);

// Looks message id up and formats it with inserts (the catalogue text's positional printf conversions) into
// buffer. *size: the buffer's size on entry, the line's length on return. A system-log message (recipient 8,
// format 0, MSN not 0) gets the logged-line header; that needs a size of more than 159. Returns 0,
// SUPER_RC_BUILTIN_TEXT or SUPER_RC_FORMAT (buffer holds a built-in text naming the message), or
// SUPER_RC_CATALOG_REOPEN (an application server could not reopen the catalogue in a locale: nothing
// formatted). A line that does not fit halts the region (U5702). A recipient other than 8 or 16, a format
// above 2, a null buffer or size, or a size of 0 abend the task (A57A).
KOVA_EXPORT uint32_t SupER_IGetMessage(char *buffer, uint32_t *size, uint16_t recipient, uint16_t destination,
                                       uint32_t format, SupER_MessageNumber id, uint32_t msn,
                                       va_list inserts);
// Builds the logged line at output from text (length bytes, "NAME: ..."): name, "/", MSN (4 digits at
// least), local date and time with nanoseconds, region, process and thread ids, transaction id, then the text
// from its first ':', cut to leave 2 bytes of *room; destination 1 adds a newline. text may lie inside output
// beyond the header. Returns the line's length and leaves the header's length in *room. Null arguments, a
// room of 159 or less, a name of more than 11 characters or a header that fills the room abend the task.
KOVA_EXPORT uint32_t SupER_IFormatMessage(const char *text, uint32_t length, uint16_t destination,
                                          uint32_t msn, char *output, uint32_t *room);
// End-user (16/16) and system-log (8/8) lookups with MSN 0, so never with a header.
KOVA_EXPORT uint32_t SupER_GetMessage(char *buffer, uint32_t *size, uint32_t format, SupER_MessageNumber id,
                                      ...);
KOVA_EXPORT uint32_t SupER_GetMessageLog(char *buffer, uint32_t *size, uint32_t format,
                                         SupER_MessageNumber id, ...);
KOVA_EXPORT uint32_t SupER_GetMessageVar(char *buffer, uint32_t *size, uint32_t format,
                                         SupER_MessageNumber id, va_list inserts);
// destination must hold SUPER_END_USER or SUPER_SYSTEM_LOG (END_USER wins); that bit is taken off and the
// rest passed on, with msn, so a system-log request with an MSN gets the header. *size (more than 159) is the
// room of buffer: nothing is written at or beyond buffer + *size. Returns IGetMessage's status with *size set
// to the line's length + 1 (its bytes with the terminator). Bad arguments abend the task (A57A).
KOVA_EXPORT uint32_t SupER_FormatMessage(char *buffer, uint32_t *size, uint32_t format, uint16_t destination,
                                         SupER_MessageNumber id, uint32_t msn, ...);
KOVA_EXPORT uint32_t SupER_FormatMessageVar(char *buffer, uint32_t *size, uint32_t format,
                                            uint16_t destination, SupER_MessageNumber id, uint32_t msn,
                                            va_list inserts);

// ---- the message locale ----
// Domains: 0 and 1 the region's (set: the process default from the environment, into the system-log
// handle; saved: 1 in region storage), 2 the region's second value (set as the region's; saved in the
// region control area's 32-character field), 3 and 4 a task's (set: the given locale, into the end-user
// handle; saved: 4 in region storage, from the process's task control area).
enum : int32_t {
    SUPER_LOCALE_DEFAULT = 0,
    SUPER_LOCALE_REGION = 1,
    SUPER_LOCALE_CTYPE = 2,
    SUPER_LOCALE_TASK_SET = 3, // can be set, not saved
    SUPER_LOCALE_TASK = 4,
};
// Switches the process's locale for domain (the locale matters for the task domains only; for the others an
// LC_MESSAGES of "C@lft" is removed first) and reopens the catalogue into the domain's handle; both handles
// then hold the new one. Takes the catalogue mutex while region memory is attached. Returns QMV_OK,
// SUPER_RC_LOCALE (the locale could not be set: locale and handles stay) or SUPER_RC_CATALOG_REOPEN (both
// handles -1).
// A null or empty locale for a task domain abends the task (A57A).
KOVA_EXPORT uint32_t SupER_SetLocale(int32_t domain, const char *locale);
// Saves locale for domain 1, 2 or 4 (region memory attached). The slot's region storage (component 57) grows
// when a longer name comes and is kept otherwise. Returns QMV_OK, SUPER_RC_LOCALE (no locale, or one of 65535
// characters or more: nothing saved) or SUPER_RC_LOCALE_STORAGE (no storage, or no region control area: the
// slot keeps what it held). Another domain abends the task (A57A).
KOVA_EXPORT uint32_t SupER_SaveLocale(int32_t domain, const char *locale);

// ---- message logging ----
enum : uint16_t {
    SUPER_CONSOLE = 0x0001, // the region console file (standard error before the region exists)
    SUPER_CSMT = 0x0004,    // transient-data queue CSMT
    SUPER_CSZL = 0x0020,    // transient-data queue CSZL
};
// Logs catalogue message id with its inserts (in the catalogue text's insert order) to the destinations, the
// event log (errors) and the trace; returns QMV_OK. A message logged by a thread that is already writing to
// the console inside SupER_Log is dropped; one logged from within a queue write goes to the console only;
// queue-only messages of a process without region memory are dropped. A GTI id abends the task (A57A).
KOVA_EXPORT uint32_t SupER_Log(uint16_t destination, SupER_MessageNumber id, uint32_t msn, ...);
// A line for a queue logged while the thread holds a region mutex is kept (in the thread's room, about 16 KB:
// a line beyond it is counted, QMV057056W says the count) and written by the thread's last unlock through
// this, in order, with its time stamp; SupER_Log and a task's end call it too. Writes nothing while the
// thread holds a region mutex or is inside SupER_Log. What a thread still keeps when it ends goes to the
// console file.
KOVA_EXPORT void SupER_FlushKeptLines(void);
// Whether the calling thread may have kept lines to write or lost ones to count: a last unlock that finds
// it false has nothing for SupER_FlushKeptLines. Only the thread itself reads or writes it, and only the
// region library (it is not exported, and the initial-exec model needs the library loaded with the process).
extern __thread bool SupER_KeptWaiting __attribute__((tls_model("initial-exec")));
// An administration tool's message (liboraadmin's reporting): catalogue message id with its inserts as a
// logged line whose MSN is probe, appended to the file destination (made owner-only when new; another
// user's file or a link is not used), or written to standard error when destination is null or empty or the
// file cannot be used. Returns 0, or 1 when the line could be written nowhere.
KOVA_EXPORT uint32_t AdmDB_WriteMessage(const char *destination, SupER_MessageNumber id, uint32_t probe, ...);
// Free-text service lines to standard error (the console file), prefixed SERVICE_MESSAGE: under the console
// mutex once the region has one, and cut to 1023 characters with the newline kept.
KOVA_EXPORT void SupER_ServiceLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same without the console mutex: for callers that may hold it or may be inside a dump.
KOVA_EXPORT void SupER_ServiceLogSafe(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes line to standard error (the console file) in one write, with a newline unless it ends with one:
// lines of the region's processes never run into each other.
KOVA_EXPORT void SupER_WriteLine(const char *line);
// Builds a service line into buffer (size bytes): "SERVICE_MESSAGE ", date, time with nanoseconds, region,
// process and thread ids, five blanks, ": ", the text, and a newline unless the text ends with one. The text
// is cut so that the line and its newline fit. Returns the line's length (0 for a null buffer or a size
// below 2).
KOVA_EXPORT uint32_t SupER_ServiceFormatMessage(const char *format, char *buffer, uint32_t size,
                                                va_list args);

// ---- console and symptom files ----
// A region's console lines go to numbered files "console.NNNNNN" in the region directory, its symptom texts
// to "symrecs.NNNNNN"; "console.nam" and "symrecs.nam" name the current ones. Name buffers hold
// SUPER_FILE_NAME_SIZE bytes; names are at most 254 characters, so that they fit the region control area.
#define SUPER_FILE_NAME_SIZE 256
#define SUPER_CONSOLE_MIN_LIMIT 100000u // a nonzero MaxConsoleSize below this counts as this
// Main process at region start, before the region control area exists: opens the next console file, points
// standard error at it and records both next names in the name files. Returns 0; failures halt the region
// (U5701).
KOVA_EXPORT uint32_t SupER_ConsoleRegionPreInit(char *consoleName, char *symptomName);
// Once the region control area exists: the console mutex and the current names. Returns 0.
KOVA_EXPORT uint32_t SupER_ConsoleRegionRCAInit(const char *consoleName, const char *symptomName);
// End of start-up: closes the first console file's stream (standard error stays on the file). Returns 0.
KOVA_EXPORT uint32_t SupER_ConsoleRegionPostInit(void);
// Every process once its task control area exists: points standard error at the region's current console
// file. A failure halts the region (U5701).
KOVA_EXPORT void SupER_ConsoleTaskInit(void);
// Handler of process event 12 (the region switched console files): follows the switch.
KOVA_EXPORT void SupER_ConsoleEvent(uint32_t data, uint32_t processType);
// Writes line and a newline to the region's current console file under the console mutex, and switches the
// region to the next file when the current one has grown past MaxConsoleSize. The region control area and
// its region definition must exist.
KOVA_EXPORT void SupER_ConsoleMessage(const char *line);
// After process applicationId ended: releases the console mutex when that process held it. Returns 0.
KOVA_EXPORT uint32_t SupER_ConsoleMutexRelease(int32_t applicationId);
// The next unused file name: the number after the name file's, or 0, raised past files that exist. 0, or
// QMV_CONDITION without a region directory or when the name does not fit.
KOVA_EXPORT uint32_t SupER_ConsoleFindNext(char *fullName);
KOVA_EXPORT uint32_t SupER_SymrecsFindNext(char *fullName);
// Reads the name file into name (at most 255 characters). 0, or QMV_CONDITION.
KOVA_EXPORT uint32_t SupER_ConsoleReadFile(char *name);
KOVA_EXPORT uint32_t SupER_SymrecsReadFile(char *name);
// Rewrites the name file with name, no newline. 0, or QMV_CONDITION.
KOVA_EXPORT uint32_t SupER_ConsoleWriteFile(const char *name);
KOVA_EXPORT uint32_t SupER_SymrecsWriteFile(const char *name);
// With the console mutex held: points standard error at the region's current console file when this process
// has another one open. 0, or QMV_CONDITION when the file cannot be opened or redirected (standard error then
// stays where it was).
KOVA_EXPORT uint32_t SupER_ConsoleRefresh(void);

// ---- symptom records ----
// The marker that, passed as the diagnostic, keeps the text SupER_FormatDiag formatted.
#define SUPER_DIAG_FORMATTED "\xF1"
// Sources of a symptom record.
enum : uint32_t {
    SUPER_SOURCE_ASSERT = 11,   // assertions and the error component's own symptoms
    SUPER_SOURCE_OVERFLOW = 12, // message-buffer overflows
};
// Stores the process's symptom record (function cut to 30 characters, level to 32, diag to 512; a null diag
// empties the text, SUPER_DIAG_FORMATTED keeps the calling thread's SupER_FormatDiag text) and leaves it
// pending, held by the calling thread until its SupER_FlushSymptom or SupER_ClearSymptom: another thread's
// store waits meanwhile. A record still pending is written first. May dump the trace ring, as the
// KOVATRACE_DUMP_ON_* settings ask.
KOVA_EXPORT void SupER_StoreSymptom(const char *function, const char *level, int32_t line,
                                    SupER_MessageNumber id, uint32_t msn, uint32_t source,
                                    uint32_t returnCode, SupER_AbendCode abcode, const char *diag);
// Appends the pending record's text to the region's current symptom file (under the region error mutex),
// moving to the next file when the current one has outgrown MaxConsoleSize; a file that cannot be opened
// sends the text to standard error (QMV057025W). Failures are logged to the console, never returned. Does
// nothing while another thread holds the record.
KOVA_EXPORT void SupER_FlushSymptom(void);
// Discards the calling thread's pending record.
KOVA_EXPORT void SupER_ClearSymptom(void);
// Formats the diagnostic of the calling thread's next record (at most 512 characters); returns 0.
KOVA_EXPORT int32_t SupER_FormatDiag(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Records where the error occurred as a symptom (the failure frame of the process's stash, the path to it,
// line -1, return code 0x200000) and marks the stash used. Never fails the caller: an exception meanwhile is
// reported as a service line, a cancel of a task being cancelled goes on.
KOVA_EXPORT void SupER_PostMortem(const char *function, SupER_MessageNumber id, uint32_t msn,
                                  SupER_AbendCode code);
// Whether the 8-byte eye-catcher actual equals expected: 0, or 0x05200001 after logging QMV057020E and
// writing a symptom (the caller's function, level and line) that names both.
#define SUPER_RC_SIGNATURE 0x05200001u
KOVA_EXPORT uint32_t SupER_ICheckSignature(uint32_t msn, const char *actual, const char *expected,
                                           const char *function, const char *level, int32_t line);

// ---- abend recording and halt ----
enum : int32_t {
    SUPER_HALT_REGION = 0,  // region abend
    SUPER_HALT_TASK = 1,    // the current task abends
    SUPER_HALT_PROCESS = 2, // orderly end of the process
    SUPER_HALT_EXIT = 3,    // immediate end of the process, exit code 999
};
KOVA_EXPORT uint32_t SupER_StoreAbend(SupER_AbendCode code);
KOVA_EXPORT void SupER_Halt(int32_t mode);

// ---- stash buffers and the error component's dump ----
// Stash buffers (SupOS_CallStackStash, process heap) of the threads of this process, chained from the task
// control area so that a dump shows every thread's stack. Changes are made under the TCA's stash mutex once
// it is set up. SupER_StashSlot is the toolkit thread-data slot of the calling thread's own buffer.
struct SupOS_CallStackStash;
KOVA_EXTERN_DATA uint32_t SupER_StashSlot;
// Links buffer at the head of the chain.
KOVA_EXPORT void SupER_AddStashBuffToTCA(SupOS_CallStackStash *buffer);
// Replaces the pointer to old in the chain (the head, or the link of the buffer before it) by replacement,
// whose link the caller has already copied from old. Nothing changes when old is not in the chain.
KOVA_EXPORT void SupER_ChangeStashBuffInTCA(SupOS_CallStackStash *old, SupOS_CallStackStash *replacement);
// Unlinks buffer; null: the calling thread's own buffer (nothing when its slot is empty, or the buffer is
// not in the chain).
KOVA_EXPORT void SupER_RemoveStashBuffFromTCA(SupOS_CallStackStash *buffer);
// Frees every buffer of the chain and empties it (emptying the calling thread's slot when its buffer was
// chained); with an empty chain, frees the calling thread's own buffer
// (drav_trace_Free) and empties its slot.
KOVA_EXPORT void SupER_FreeStashBuffers(void);
// The error component's part of a dump (levels 0 and 1): the pending symptom, the failure frame and error
// path of the calling thread's stash, every chained stash buffer, the abend information and the abend codes
// as text. 0, the first failing result of the dump writer, 0x1A200003 for another level (nothing written)
// or 0x1A200008 after an exception. The cancel of a task being cancelled goes on.
#define SUPER_DUMP_BAD_LEVEL 0x1A200003u
#define SUPER_DUMP_EXCEPTION 0x1A200008u
KOVA_EXPORT uint32_t SupER_Dump(int32_t level);
// Runs a dump routine's walk(part) under the dumps' exception guard, with the task's in-dump flag set: its
// result, or SUPER_DUMP_EXCEPTION when an exception (a bad address met while dumping) ended it; the cancel
// of a task being purged goes on.
KOVA_EXPORT uint32_t SupER_GuardedDump(uint32_t (*walk)(int32_t part), int32_t part);
// The same guard for a dump whose exception ends it with a code of its own (SUPER_DUMP_STOPPED for some)
// in place of SUPER_DUMP_EXCEPTION.
#define SUPER_DUMP_STOPPED 0x1A200003u
KOVA_EXPORT uint32_t SupER_GuardedDumpAs(uint32_t (*walk)(int32_t part), int32_t part, uint32_t code);

// ---- the assertion chain ----
// Logs the failed condition, records the abend, writes the symptom record with the diagnostic, logs the
// abend code and halts as mode says (SUPER_HALT_TASK raises the process error in the calling thread and
// does not return). destination is SUPER_CSMT (queue form) or SUPER_CONSOLE (console form).
KOVA_EXPORT void SupER_AssertFail(const char *condition, const char *function, int32_t line, const char *file,
                                  uint32_t component, uint32_t msn, const char *abend, uint32_t abendFlag,
                                  int32_t mode, uint32_t returnCode, uint16_t destination,
                                  const char *serviceLevel, const char *format, ...);

// The chain of an assertion with a component's own message in place of the assertion message: records the
// abend (when region memory is attached), writes the symptom record with diagnosis, logs messageId to the
// console with insert (null: the abend code) and halts the region.
KOVA_EXPORT void SupER_HaltWithMessage(const char *function, int32_t line, uint32_t messageId, uint32_t msn,
                                       const char *abend, uint32_t returnCode, const char *diagnosis,
                                       const char *insert);
// The same chain for any mode: abend (packed with abendFlag) stored, symptom record with the formatted
// diagnosis and returnCode, messageId logged to destination with the abend code as insert, then
// SupER_Halt(mode). SUPER_HALT_TASK does not return.
KOVA_EXPORT void SupER_FatalWithMessage(const char *function, int32_t line, uint32_t messageId, uint32_t msn,
                                        const char *abend, uint32_t abendFlag, int32_t mode,
                                        uint32_t returnCode, uint16_t destination, const char *format, ...)
    __attribute__((format(printf, 10, 11)));

#ifndef KOVA_SERVICE_LEVEL
#define KOVA_SERVICE_LEVEL "0620"
#endif

// Fails with an explicit condition text: for checks whose text the code states itself.
#define SUPER_FAIL(text, component, msn, abend, mode, ...)                                                   \
    SupER_AssertFail((text), __func__, __LINE__, __FILE__, (component), (msn), (abend), 0, (mode), 99,       \
                     SUPER_CSMT, KOVA_SERVICE_LEVEL, __VA_ARGS__)
#define SUPER_FAIL_CONSOLE(text, component, msn, abend, mode, ...)                                           \
    SupER_AssertFail((text), __func__, __LINE__, __FILE__, (component), (msn), (abend), 0, (mode), 99,       \
                     SUPER_CONSOLE, KOVA_SERVICE_LEVEL, __VA_ARGS__)
#define SUPER_ASSERT(cond, component, msn, abend, mode, ...)                                                 \
    do {                                                                                                     \
        if (!(cond)) SUPER_FAIL("(" #cond ")", component, msn, abend, mode, __VA_ARGS__);                    \
    } while (0)
// The common forms: A57A abends the task, U5701 halts the region.
#define SUPER_ABEND_TASK(text, component, msn, ...)                                                          \
    SUPER_FAIL(text, component, msn, "A57A", SUPER_HALT_TASK, __VA_ARGS__)
#define SUPER_HALT_REGION_U5701(text, component, msn, ...)                                                   \
    SUPER_FAIL(text, component, msn, "U5701", SUPER_HALT_REGION, __VA_ARGS__)
