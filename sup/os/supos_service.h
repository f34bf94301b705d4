// Messages to an outside service controller, and the publication of the main region process's signal
// responder thread id for it. Each side publishes its thread id as the value of a named POSIX semaphore,
// guarded by a named robust mutex. No controller exists on Linux: a missing one means "no service".
#pragma once

#include "base/kovabase.h"

#include <cstdint>

enum : uint32_t {
    SUPOS_SERVICE_MESSAGE_BASE = 1024, // a message number n travels as thread message 1024 + n
};

// Posts message number `message` with wparam and lparam to the controller's thread. Nonzero when posted or
// when there is no service (KOVA_NO_SERVICE set, or no controller published its objects); 0 when the post
// failed. The controller is looked up once per process, at the first call.
KOVA_EXPORT int32_t SupOS_PostThreadMessage(uint32_t message, uint64_t wparam, uint64_t lparam);
// Publishes the calling thread's id for the controller: "/supos_kovamain_wksemaphorekova.<region>" with
// that value, under "/supos_kovamain_wkmutexkova.<region>". Both stay for the life of the process; failures
// are logged and otherwise ignored.
KOVA_EXPORT void SupOS_ExportThreadID(void);
// Removes both published objects again: the main region process at its final exit.
KOVA_EXPORT void SupOS_UnexportThreadID(void);
