// The acquire retries: a connection or node whose acquire failed is tried again 30 seconds later by a
// thread of its own in the listener process. One retry is outstanding per record (RetryScheduled); the
// thread acts only when the record still waits for an acquire.
#include "com/lu/comlu.h"
#include "com/lu/src/comlu_spi.h"

#include "com/lu/comlu_tmn.h"
#include "inf/tr/inftr_master.h"
#include "platform/toolkit/ombrix.h"
#include "sto/ta/stota.h"

#include <cstring>

namespace {

constexpr uint32_t COMPONENT = 109, CALL_SITE_RETRY = 1;
constexpr uint16_t TRACE_COMPONENT = 109;
constexpr drav_Time RETRY_INTERVAL = {30, 0};

struct RetryArg {
    TCA *Tca;
    char NodeName[8];
    char TargetName[8]; // blanks for a node's retry
};

uint32_t schedule(TCA *tca, const char *tag, const char *node, const char *target, void (*body)(void *)) {
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(tag, sizeof(RetryArg), 1, 0, &block, 0, COMPONENT) != QMV_OK ||
        block == nullptr)
        return 1;
    RetryArg *a = static_cast<RetryArg *>(block);
    a->Tca = tca;
    std::memcpy(a->NodeName, node, 8);
    std::memcpy(a->TargetName, target != nullptr ? target : "        ", 8);
    const drav_status_t st = drav_ThreadCreate(body, a, -1, -1, nullptr);
    if (st != 0) {
        StoTA_Deallocate(a);
        return st;
    }
    return 0;
}

// The block's contents, the block given back.
RetryArg take(void *arg) {
    RetryArg a;
    std::memcpy(&a, arg, sizeof a);
    StoTA_Deallocate(arg);
    return a;
}

// Ends the record's outstanding retry: whether it still waits for an acquire (counted as a retry then,
// so that event records show it).
template <class Record> bool retryDue(uint32_t table, const char *key, uint32_t keyLen) {
    char work[16];
    std::memcpy(work, key, keyLen);
    Record u;
    uint32_t len = sizeof u;
    if (ComLU_FaaTmnGetRecord(table, 0, work, &u, &len, FAATMN_MODE_UPDATE, FAATMN_GT_EQUAL, -1) != 0)
        return false;
    u.RetryScheduled = 0;
    const bool due = u.AcqStatus == FEPI_RELEASED && u.RequiredState == FEPI_REQUIRED_ACQUIRE;
    if (due) ++u.RetryCount;
    ComLU_PutBack(table, &u, sizeof u, CALL_SITE_RETRY);
    return due;
}

void connRetry(void *arg) {
    const RetryArg a = take(arg);
    drav_ThreadSleep(&RETRY_INTERVAL);
    {
        ComLU_SpiHold hold(a.Tca);
        char key[16];
        std::memcpy(key, a.TargetName, 8);
        std::memcpy(key + 8, a.NodeName, 8);
        if (retryDue<FEPIConnection>(FEPI_TABLE_CONNECTION, key, sizeof key))
            ComLU_AcquireConn(a.Tca, a.NodeName, a.TargetName);
    }
    InfTR_ThreadExit(TRACE_COMPONENT, "ComLU_ConnAcquireRetry", 0);
}

void nodeRetry(void *arg) {
    const RetryArg a = take(arg);
    drav_ThreadSleep(&RETRY_INTERVAL);
    {
        ComLU_SpiHold hold(a.Tca);
        if (retryDue<FEPINode>(FEPI_TABLE_NODE, a.NodeName, 8)) ComLU_AcquireNode(a.Tca, a.NodeName);
    }
    InfTR_ThreadExit(TRACE_COMPONENT, "ComLU_NodeAcquireRetry", 0);
}

} // namespace

uint32_t ComLU_ScheduleConnAcquireRetry(TCA *tca, const char *node, const char *target) {
    return schedule(tca, "QMV109CA", node, target, connRetry);
}

uint32_t ComLU_ScheduleNodeAcquireRetry(TCA *tca, const char *node) {
    return schedule(tca, "QMV109NA", node, nullptr, nodeRetry);
}
