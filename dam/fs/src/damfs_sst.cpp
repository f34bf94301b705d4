// Server-side transactions: each unit of work of a task matched by one transaction on the file server,
// its identifier kept in the task's units-of-work words from its start to its commit or abort.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "platform/toolkit/ombrix_tran.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr uint32_t kAbendFlag = 0x00800000u;

// Points into the current task's own words, so a store through it lasts beyond the call; null when
// no task is running.
uint32_t *serverTid() {
    TCA_Task *t = damfs::task();
    return t != nullptr ? &t->TCA_TasLU.ServerTid : nullptr;
}

// Gives 0 when there is no task.
uint32_t currentTid() {
    const uint32_t *tid = serverTid();
    return tid != nullptr ? *tid : 0;
}

} // namespace

// A failed begin halts the task with a message, so a return of 0 means that the transaction
// exists.
uint32_t DamFS_SSTStart(void) {
    INFTR_ENTRY(DAMFS_COMPONENT, "()");
    uint32_t id = 0;
    const jorv_status_t st = damfs::timed(jorv_ServerTransactionBegin, &id);
    if (st != JORV_OK)
        SupER_FatalWithMessage(__func__, __LINE__, kova::msg::QMV025053E, 53, "U2501", kAbendFlag,
                               SUPER_HALT_TASK, st, SUPER_CONSOLE, "jorv_ServerTransactionBegin failed - %s",
                               damfs::statusText(st));
    // Stored only after the begin has succeeded; commit and abort find the transaction through
    // this word.
    if (uint32_t *tid = serverTid()) *tid = id;
    INFTR_RETURN_RC(0);
}

// Returns 1 for a commit and 0 for a failure, the reverse of the usual return codes here. The
// failure is only logged, so the caller must test the result.
uint32_t DamFS_SSTCommit(void) {
    INFTR_ENTRY(DAMFS_COMPONENT, "()");
    const jorv_status_t st = damfs::timed(jorv_ServerTransactionCommit, currentTid());
    if (st == JORV_OK) INFTR_RETURN_RC(1);
    SupER_Log(SUPER_CSMT, kova::msg::QMV025054E, 54, damfs::statusText(st));
    INFTR_RETURN_RC(0);
}

// A failed abort is logged but still returns 0, so the caller cannot tell it from a successful
// one.
uint32_t DamFS_SSTAbort(void) {
    INFTR_ENTRY(DAMFS_COMPONENT, "()");
    jorv_abortReason_t reason{};
    std::memcpy(reason.format, OMBRIX_STANDARD_FORMAT_UUID, sizeof reason.format);
    reason.code = 999;
    const jorv_status_t st = damfs::timed(jorv_ServerTransactionAbort, currentTid(), &reason);
    if (st != JORV_OK) SupER_Log(SUPER_CSMT, kova::msg::QMV025055E, 55, damfs::statusText(st));
    INFTR_RETURN_RC(0);
}
