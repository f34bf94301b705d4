// The small services: tracked allocation, process exit, status texts, and the trace and administration
// set-up, which this toolkit accepts and keeps without acting on (it has no trace of its own).

#include "ombrix_internal.h"
#include "platform/toolkit/ombrix_tran.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

struct StatusText {
    drav_status_t status;
    const char *text;
};

// Searched from the top by ombrix_StatusToString, and the first match wins, so a code listed twice
// would show only its earlier text. A status with no row here is still reported, by number alone.
constexpr StatusText kStatusTexts[] = {
    {DRAV_OK, "success"},
    {DRAV_STATUS_CANCEL_REFUSED, "cancel state refused"},
    {DRAV_STATUS_NO_CHILD, "no child process to wait for"},
    {DRAV_STATUS_FILE_EXISTS, "file exists"},
    {DRAV_STATUS_TRANSIENT, "transient error, try again"},
    {DRAV_STATUS_BUSY, "object busy"},
    {DRAV_STATUS_INVALID, "invalid argument or object"},
    {DRAV_STATUS_NO_MEMORY, "out of memory"},
    {DRAV_STATUS_TIMED_OUT, "timed out"},
    {DRAV_STATUS_NO_THREAD, "no such thread"},
    {TRAN_STATUS_INVALID, "invalid argument"},
    {TRAN_STATUS_NOT_INITIALISED, "transaction service not initialised"},
    {TRAN_STATUS_ALREADY, "already set up"},
    {TRAN_STATUS_WRONG_STATE, "not allowed in the transaction's state"},
    {TRAN_STATUS_NOT_IN_DOUBT, "transaction not in doubt"},
    {TRAN_STATUS_NO_PROPERTY, "no such property"},
    {TRAN_STATUS_NO_ABORT_REASON, "no abort reason"},
    {TRAN_STATUS_BAD_LOG_RECORD, "log record not written by this toolkit"},
    {TRAN_STATUS_BAD_SERVICE, "not this process's recovery service"},
    {TRAN_STATUS_READ_ONLY_PROPERTY, "property cannot be changed"},
    {TRAN_STATUS_COMMITTING, "transaction is committing"},
    {TRAN_TID_NOT_VALID, "transaction id not valid"},
    {TMXA_STATUS_INVALID, "invalid XA argument"},
    {TMXA_STATUS_NO_RMI, "no such resource manager"},
    {TMXA_STATUS_OPEN_FAILED, "resource manager could not be opened"},
    {TMXA_STATUS_NONE, "no resource managers"},
    {TRPC_STATUS_INVALID, "invalid transactional RPC argument"},
    {TRPC_STATUS_NOT_INITIALISED, "transactional RPC not initialised"},
};

// Held for every read and write of the three settings below, since callers may come from different
// threads.
std::mutex settings_mutex;
std::string trace_specification;
std::string server_name;
// Null until a callback is registered, as static storage starts zeroed.
ombrix_authorization_callback_t authorization_callback;

} // namespace

OMBRIX_EXPORT void *drav_trace_Malloc(size_t size, const char *file, int line) {
    (void)file;
    (void)line;
    // malloc(0) may return null, so a request for 0 bytes asks for 1: a null result then means
    // only that memory ran out.
    return malloc(size != 0 ? size : 1);
}

OMBRIX_EXPORT void drav_trace_Free(void *block) {
    free(block);
}

// Runs the atexit handlers and static destructors on the way out. Arguments after the code are
// ignored, and a waiting parent normally sees only its low 8 bits, so 256 reads as 0.
OMBRIX_EXPORT [[noreturn]] void drav_Exit(int32_t code, ...) {
    exit(code);
}

OMBRIX_EXPORT void ombrix_StatusToString(drav_status_t status, size_t size, char *buffer) {
    if (buffer == nullptr || size == 0) return;
    for (const StatusText &t : kStatusTexts) {
        if (t.status == status) {
            // snprintf cuts the text to fit and always terminates it: a size of 8 leaves "Ombrix "
            // and the null. A status of 0x1a prints as 0x0000001a.
            snprintf(buffer, size, "Ombrix status 0x%08x: %s", status, t.text);
            return;
        }
    }
    snprintf(buffer, size, "Ombrix status 0x%08x", status);
}

OMBRIX_EXPORT drav_status_t trace_AddTraceSpecification(const char *text) {
    std::lock_guard<std::mutex> hold(settings_mutex);
    // The text is copied, so the caller may reuse its buffer. Null keeps the earlier value and
    // still succeeds.
    if (text != nullptr) trace_specification = text;
    return DRAV_OK;
}

OMBRIX_EXPORT drav_status_t admin_trace_SetServerName(const char *name) {
    std::lock_guard<std::mutex> hold(settings_mutex);
    if (name != nullptr) server_name = name;
    return DRAV_OK;
}

OMBRIX_EXPORT drav_status_t admin_InitTraceDestination(void) {
    return DRAV_OK;
}

OMBRIX_EXPORT drav_status_t admin_RegisterAuthorizationCallback(int (*callback)(uint32_t, uint32_t)) {
    std::lock_guard<std::mutex> hold(settings_mutex);
    // Unlike the text setters above, null is stored too, which removes the earlier callback.
    authorization_callback = callback;
    return DRAV_OK;
}

// The lock covers only the copying of the pointer. A caller invokes the callback without it, so
// the callback may register another without deadlock, but a pointer fetched earlier may still be
// called after its replacement.
OMBRIX_EXPORT ombrix_authorization_callback_t ombrix_AuthorizationCallback(void) {
    std::lock_guard<std::mutex> hold(settings_mutex);
    return authorization_callback;
}
