// Signals: the per-thread converter that turns signals into DCE exceptions raised in the thread, the
// process-level handler that ends a process with exit code 99, and the names of exception objects.
// Dispositions are per process on Linux: one dispatcher per signal consults a thread-local "converter
// installed" flag. Program checks inside TRY scopes stay with the DCE package, which raises the same objects.
#pragma once

#include "platform/dce/dce.h"
#include "base/kovabase.h"

#include <cstdint>

// Converts signal in the calling thread (steps: recorded exit code ends the process with it; SIGTERM is
// ignored; SIGILL, SIGFPE, SIGSEGV, SIGABRT raise exc_illinstr_e, exc_aritherr_e, exc_illaddr_e,
// exc_SIGIOT_e; any other signal halts the region, U5701). Called by the dispatcher for a thread that
// installed the converter; it raises from the signal handler, which is sound for a signal the thread
// raised itself (abort) from code with unwind tables.
KOVA_EXPORT void SupOS_TurnSignalToException(int32_t signal);
// Installs the converter for the calling thread (SIGABRT, SIGINT, SIGTERM); the flag ends with the thread.
// Program checks (SIGILL, SIGFPE, SIGSEGV) inside a TRY scope are raised as the same objects by the DCE
// package in every thread; outside one they end the process as the process-level handler says.
KOVA_EXPORT void SupOS_InstallSignalConverter(void);
// Installs SupOS_SignalHandler for SIGABRT, SIGFPE, SIGILL, SIGINT, SIGSEGV and SIGTERM, for threads
// without the converter; also ignores SIGPIPE for the whole process (a write to a closed pipe or socket
// gets EPIPE instead of ending the process).
KOVA_EXPORT void SupOS_SigInit(void);
// Ends the process in order with exit code 99; for every signal but SIGINT a symptom record and a console
// message say which signal came first.
KOVA_EXPORT [[noreturn]] void SupOS_SignalHandler(int32_t signal);
// Signal set-up around COBOL run-time initialisation: nothing to do on this platform.
KOVA_EXPORT void SupOS_CobInitSigHandler(int32_t a, int32_t b);
// The name of an exception object, matched on its two words; "kind=%#x" with the first word for an object
// in no row. One process-wide buffer: copy the text before the next call.
KOVA_EXPORT const char *SupPR_ExceptionToString(const EXCEPTION *object);

// The operator's signals: SIGHUP (normal shutdown, the region's signal 1), SIGTERM (immediate shutdown, 15),
// SIGUSR1 (dirty dump, 32) and SIGUSR2 (snapshot, 25). Blocks them in the calling thread; a host calls it on
// its first line, so every thread it starts inherits the mask and the signals wait for the signal responder.
KOVA_EXPORT void SupOS_BlockOperatorSignals(void);
// A close-on-exec signalfd that reads the operator's signals (the caller blocks them first), or -1.
KOVA_EXPORT int32_t SupOS_OperatorSignalFd(void);
// The region's signal number of an operator's signal, 0 for any other signal.
KOVA_EXPORT int32_t SupOS_OperatorSignalNumber(int32_t osSignal);
