// What the two responder threads share: region memory attached for one pass (the memory share lock in an
// application server, a counted attach elsewhere) and the reports of their failures.
#pragma once

#include "platform/dce/dce.h"
#include "tas/ta/tasta.h"

#include <cstdint>

// What a pass holds to keep region memory attached, and gives back at its end.
enum class TasTA_Hold { Nothing, ShareLock, Attach };

// Attaches region memory for one pass; a failure halts the region (U1403). An application server takes the
// memory share lock for region code, so application code cannot detach region memory under a handler; any
// other process keeps region memory attached from its start to its end.
TasTA_Hold TasTA_AttachForPass(void);
void TasTA_DetachAfterPass(TasTA_Hold hold);

// The task's thread, once its process's or its task's end is left to the event responder, waits here with
// cancellation on, holding nothing, until the responder's forced purge cancels it; then only this thread
// ends.
[[noreturn]] void TasTA_ParkForPurge(void);
// A thread-cancel exception while the task is being force-purged ends only the calling responder thread:
// the purge has taken the task over. Returns for any other exception.
void TasTA_ExitIfCancelledByPurge(const TCA *tca, EXCEPTION *e);
// The handler of a responder's message loop: a forced purge's cancel ends the thread, the process error
// passes on, and any other exception is reported (abend A142 with msn and diagnostic), halts the task and
// leaves as the process error for the responder's outer handler.
[[noreturn]] void TasTA_ResponderLoopFailed(const TCA *tca, EXCEPTION *e, const char *function, int32_t line,
                                            uint32_t msn, const char *diagnostic);
// Records a failure as every abend is recorded (abend code, post-mortem, symptom record with the
// diagnostic) and logs message 0x03802009 with the exception's name. The caller halts.
void TasTA_ReportException(const char *function, int32_t line, const char *abend, const EXCEPTION *e,
                           uint32_t msn, const char *diagnostic);
