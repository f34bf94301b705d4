// The SPI lock and the accessors of the interface's records: look-ups, browses, one-field updates and the
// start information, each under the SPI lock, and the look-ups its holders make themselves.
#include "com/lu/src/comlu_spi.h"

#include "com/lu/comlu_tmn.h"
#include "com/lu/src/comlu_tmn_int.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char NO_NAME[8] = {};

FEPIRecursiveLock &spiLock() {
    return ConCO_RCAptr->TasFE_RCA.Section.SpiLock;
}

bool isAnyTarget(const char *target) {
    return std::memcmp(target, NO_NAME, 8) == 0;
}

// A copy of a record found by a search of type getType on key keyNumber; key receives the key found.
uint32_t getCopy(uint32_t table, uint32_t keyNumber, void *key, void *record, uint32_t recordLen,
                 uint32_t getType) {
    uint32_t len = recordLen;
    return ComLU_FaaTmnGetRecord(table, keyNumber, key, record, &len, FAATMN_MODE_COPY, getType, 0);
}

// The record locked for update (waiting without limit) on key keyNumber equal to key.
uint32_t getForUpdate(uint32_t table, uint32_t keyNumber, const void *key, uint32_t keyLen, void *record,
                      uint32_t recordLen) {
    char work[32];
    std::memcpy(work, key, keyLen);
    uint32_t len = recordLen;
    return ComLU_FaaTmnGetRecord(table, keyNumber, work, record, &len, FAATMN_MODE_UPDATE, FAATMN_GT_EQUAL,
                                 -1);
}

uint32_t putBack(uint32_t table, const void *record, uint32_t recordLen, int callSite) {
    return ComLU_PutBack(table, record, recordLen, callSite);
}

void connKey0(char *key, const char *node, const char *target) {
    std::memcpy(key, target, 8);
    std::memcpy(key + 8, node, 8);
}

// Changes one field of the connection (target, node) under its record lock.
template <class Change>
uint32_t updateConnection(TCA *tca, const char *node, const char *target, int callSite, Change &&change) {
    ComLU_SpiHold hold(tca);
    char key[16];
    connKey0(key, node, target);
    FEPIConnection rec;
    if (getForUpdate(FEPI_TABLE_CONNECTION, FEPI_CONN_KEY_TARGET_NODE, key, sizeof key, &rec, sizeof rec) !=
        0)
        return FEPI_RC_NO_CONNECTION;
    change(rec);
    return putBack(FEPI_TABLE_CONNECTION, &rec, sizeof rec, callSite);
}

// A pool-connection browse step: the first connection of pool (and of target unless any) above key.
uint32_t poolConnAbove(const char *pool, const char *target, char *key, FEPIConnection *out) {
    if (getCopy(FEPI_TABLE_CONNECTION, FEPI_CONN_KEY_POOL, key, out, sizeof *out, FAATMN_GT_GREATER) != 0)
        return FEPI_RC_NO_CONNECTION;
    if (std::memcmp(out->PoolName, pool, 8) != 0) return FEPI_RC_NO_CONNECTION;
    if (!isAnyTarget(target) && std::memcmp(out->TargetName, target, 8) != 0) return FEPI_RC_NO_CONNECTION;
    return 0;
}

// The start-info record by conversation id (key 0) or request id (key 1), copied or locked.
uint32_t findStartInfo(const char *convid, const char *requestId, FEPIStartInfo *out, uint32_t mode,
                       uint32_t *keyNumber) {
    char key[16] = {};
    uint32_t len = sizeof *out;
    if (convid != nullptr) {
        *keyNumber = 0;
        std::memcpy(key, convid, 8);
        return ComLU_FaaTmnGetRecord(FEPI_TABLE_STARTINFO, 0, key, out, &len, mode, FAATMN_GT_EQUAL,
                                     mode == FAATMN_MODE_UPDATE ? -1 : 0) == 0
                   ? 0
                   : FEPI_RC_NO_CONVERSATION;
    }
    *keyNumber = 1;
    std::memcpy(key, requestId, 8);
    if (ComLU_FaaTmnGetRecord(FEPI_TABLE_STARTINFO, 1, key, out, &len, mode, FAATMN_GT_GREATER_EQUAL,
                              mode == FAATMN_MODE_UPDATE ? -1 : 0) != 0)
        return FEPI_RC_NO_CONVERSATION;
    if (std::memcmp(out->RequestId, requestId, 8) == 0) return 0;
    if (mode == FAATMN_MODE_UPDATE) ComLU_FaaTmnUnlockRecord(FEPI_TABLE_STARTINFO, 1, key);
    return FEPI_RC_NO_CONVERSATION;
}

int32_t inService(uint32_t table, const char *name, uint32_t recordLen, uint32_t servStatusOffset) {
    char rec[160];
    if (ComLU_GetByKey0(table, name, 8, rec, recordLen) != 0) return 0;
    int32_t status;
    std::memcpy(&status, rec + servStatusOffset, sizeof status);
    return status == FEPI_INSERVICE ? 1 : 0;
}

} // namespace

// ---- the lock ----

uint32_t ComLU_PutBack(uint32_t table, const void *record, uint32_t recordLen, int callSite) {
    const uint32_t rc = ComLU_FaaTmnPutRecord(table, record, recordLen);
    if (rc == FAATMN_OK) return 0;
    char site[12], code[16];
    std::snprintf(site, sizeof site, "%d", callSite);
    std::snprintf(code, sizeof code, "0x%X", rc);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV109005W, uint32_t(callSite), site, code);
    return FEPI_RC_STORE_FAILED;
}

void ComLU_FEPISpiRequestMutex(TCA *) {
    ComLU_RecursiveLockAcquire(&spiLock());
}

void ComLU_FEPISpiReleaseMutex(TCA *) {
    ComLU_RecursiveLockRelease(&spiLock());
}

// ---- look-ups for a holder of the lock ----

uint32_t ComLU_GetByKey0(uint32_t tableId, const char *key, uint32_t keyLen, void *record,
                         uint32_t recordLen) {
    char work[32];
    std::memcpy(work, key, keyLen);
    return getCopy(tableId, 0, work, record, recordLen, FAATMN_GT_EQUAL);
}

uint32_t ComLU_ReturnConn(FEPIConnection *out, const char *node, const char *target) {
    char key[16];
    connKey0(key, node, target);
    return ComLU_GetByKey0(FEPI_TABLE_CONNECTION, key, sizeof key, out, sizeof *out);
}

int32_t ComLU_ConnExists(const char *node, const char *target) {
    FEPIConnection rec;
    return ComLU_ReturnConn(&rec, node, target) == 0 ? 1 : 0;
}

int32_t ComLU_NodeExists(const char *node) {
    FEPINode rec;
    return ComLU_GetByKey0(FEPI_TABLE_NODE, node, 8, &rec, sizeof rec) == 0 ? 1 : 0;
}

int32_t ComLU_TargetExists(const char *target) {
    FEPITarget rec;
    return ComLU_GetByKey0(FEPI_TABLE_TARGET, target, 8, &rec, sizeof rec) == 0 ? 1 : 0;
}

int32_t ComLU_PoolExists(const char *pool) {
    FEPIPool rec;
    return ComLU_GetByKey0(FEPI_TABLE_POOL, pool, 8, &rec, sizeof rec) == 0 ? 1 : 0;
}

int32_t ComLU_PoolInService(const char *pool) {
    return inService(FEPI_TABLE_POOL, pool, sizeof(FEPIPool), offsetof(FEPIPool, ServStatus));
}

int32_t ComLU_NodeInService(const char *node) {
    return inService(FEPI_TABLE_NODE, node, sizeof(FEPINode), offsetof(FEPINode, ServStatus));
}

int32_t ComLU_TargetInService(const char *target) {
    return inService(FEPI_TABLE_TARGET, target, sizeof(FEPITarget), offsetof(FEPITarget, ServStatus));
}

int32_t ComLU_NodeInstalled(const char *node) {
    char key[8] = {};
    FEPIPool pool;
    while (getCopy(FEPI_TABLE_POOL, 0, key, &pool, sizeof pool, FAATMN_GT_GREATER) == 0) {
        for (const FEPIPoolMember *m = pool.NodeList.get(); m != nullptr; m = m->Next.get())
            if (std::memcmp(m->Name, node, 8) == 0) return 1;
        std::memcpy(key, pool.PoolName, 8);
    }
    return 0;
}

uint32_t ComLU_GetConnForNodeApplid(const char *node, const char *appl, FEPIConnection *out) {
    char key[8];
    std::memcpy(key, appl, 8);
    FEPITarget target;
    if (getCopy(FEPI_TABLE_TARGET, 1, key, &target, sizeof target, FAATMN_GT_EQUAL) != 0)
        return FEPI_RC_NO_CONNECTION;
    return ComLU_ReturnConn(out, node, target.TargetName) == 0 ? 0 : FEPI_RC_NO_CONNECTION;
}

// ---- locked accessors ----

uint32_t ComLU_FEPISpiGetFirstPool(TCA *tca, FEPIPool *pool) {
    ComLU_SpiHold hold(tca);
    char key[8] = {};
    return getCopy(FEPI_TABLE_POOL, 0, key, pool, sizeof *pool, FAATMN_GT_GREATER) == 0 ? 0 : FEPI_RC_NO_POOL;
}

uint32_t ComLU_FEPISpiGetNextPool(TCA *tca, FEPIPool *pool) {
    ComLU_SpiHold hold(tca);
    // The record's first field is its key: the engine writes the key found, then the record, over it.
    return getCopy(FEPI_TABLE_POOL, 0, pool, pool, sizeof *pool, FAATMN_GT_GREATER) == 0 ? 0
                                                                                         : FEPI_RC_NO_POOL;
}

uint32_t ComLU_FEPISpiGetFirstPoolConn(TCA *tca, const char *pool, const char *target, FEPIConnection *conn) {
    ComLU_SpiHold hold(tca);
    char key[24] = {};
    std::memcpy(key, pool, 8);
    std::memcpy(key + 8, target, 8);
    return poolConnAbove(pool, target, key, conn);
}

uint32_t ComLU_FEPISpiGetNextPoolConn(TCA *tca, FEPIConnection *conn, const char *target) {
    ComLU_SpiHold hold(tca);
    char pool[8], key[24];
    std::memcpy(pool, conn->PoolName, 8);
    std::memcpy(key, conn->PoolName, 8);
    std::memcpy(key + 8, conn->TargetName, 8);
    std::memcpy(key + 16, conn->NodeName, 8);
    return poolConnAbove(pool, target, key, conn);
}

uint32_t ComLU_FEPISpiGetPool(TCA *tca, const char *pool, FEPIPool *out) {
    ComLU_SpiHold hold(tca);
    return ComLU_GetByKey0(FEPI_TABLE_POOL, pool, 8, out, sizeof *out) == 0 ? 0 : FEPI_RC_NO_POOL;
}

uint32_t ComLU_FEPISpiGetTarget(TCA *tca, const char *target, FEPITarget *out) {
    ComLU_SpiHold hold(tca);
    return ComLU_GetByKey0(FEPI_TABLE_TARGET, target, 8, out, sizeof *out) == 0 ? 0 : FEPI_RC_NO_TARGET;
}

uint32_t ComLU_FEPISpiGetConnForConvid(TCA *tca, const char *convid, FEPIConnection *out) {
    ComLU_SpiHold hold(tca);
    char key[24] = {};
    std::memcpy(key, convid, 8);
    if (getCopy(FEPI_TABLE_CONNECTION, FEPI_CONN_KEY_CONVID, key, out, sizeof *out, FAATMN_GT_GREATER) != 0)
        return FEPI_RC_NO_CONVERSATION;
    return std::memcmp(out->Convid, convid, 8) == 0 ? 0 : FEPI_RC_NO_CONVERSATION;
}

uint32_t ComLU_FEPISpiGetConnForNodeApplid(TCA *tca, const char *node, const char *appl,
                                           FEPIConnection *out) {
    ComLU_SpiHold hold(tca);
    return ComLU_GetConnForNodeApplid(node, appl, out);
}

uint32_t ComLU_FEPISpiAcquireConn(TCA *tca, const FEPIConnection *conn) {
    ComLU_SpiHold hold(tca);
    return ComLU_AcquireConn(tca, conn->NodeName, conn->TargetName);
}

uint32_t ComLU_FEPISpiReleaseConn(TCA *tca, const FEPIConnection *conn) {
    ComLU_SpiHold hold(tca);
    return ComLU_ReleaseConn(tca, conn->NodeName, conn->TargetName, 1);
}

uint32_t ComLU_FEPISpiBounceConn(TCA *tca, const FEPIConnection *conn) {
    ComLU_SpiHold hold(tca);
    FEPIConnection before;
    if (ComLU_ReturnConn(&before, conn->NodeName, conn->TargetName) != 0) return FEPI_RC_NO_CONNECTION;
    uint32_t rc = ComLU_ReleaseConn(tca, conn->NodeName, conn->TargetName, 1);
    // A release or discard under way is not undone by an acquire.
    if (rc == 0 && before.RequiredState != FEPI_REQUIRED_RELEASE &&
        before.RequiredState != FEPI_REQUIRED_DISCARD)
        rc = ComLU_AcquireConn(tca, conn->NodeName, conn->TargetName);
    return rc;
}

uint32_t ComLU_FEPISpiSetConnServStatus(TCA *tca, FEPIConnection *conn, int32_t servStatus) {
    ComLU_SpiHold hold(tca);
    const uint32_t rc = ComLU_SetConnServStatus(tca, conn->NodeName, conn->TargetName, servStatus);
    if (rc == 0) ComLU_ReturnConn(conn, conn->NodeName, conn->TargetName);
    return rc;
}

uint32_t ComLU_FEPISpiSetConnConvStatus(TCA *tca, FEPIConnection *conn, int32_t convStatus) {
    ComLU_SpiHold hold(tca);
    const uint32_t rc = ComLU_SetConnConvStatus(tca, conn->NodeName, conn->TargetName, convStatus);
    if (rc == 0) ComLU_ReturnConn(conn, conn->NodeName, conn->TargetName);
    return rc;
}

uint32_t ComLU_FEPISpiSetConvid(TCA *tca, const char *node, const char *target, const char *convid) {
    return updateConnection(tca, node, target, 1,
                            [&](FEPIConnection &r) { std::memcpy(r.Convid, convid, 8); });
}

uint32_t ComLU_FEPISpiSetConnTaskId(TCA *tca, FEPIConnection *conn, int32_t taskId) {
    char node[8], target[8];
    std::memcpy(node, conn->NodeName, 8);
    std::memcpy(target, conn->TargetName, 8);
    return updateConnection(tca, node, target, 7, [&](FEPIConnection &r) {
        r.TaskId = taskId;
        *conn = r;
    });
}

uint32_t ComLU_FEPISpiSetConnApiData(TCA *tca, FEPIConnection *conn, const char *requestId) {
    char node[8], target[8];
    std::memcpy(node, conn->NodeName, 8);
    std::memcpy(target, conn->TargetName, 8);
    return updateConnection(tca, node, target, 8, [&](FEPIConnection &r) {
        std::memcpy(r.ApiData, requestId, 8);
        *conn = r;
    });
}

uint32_t ComLU_FEPISpiSetStartInfo(TCA *tca, const FEPIStartInfo *info) {
    ComLU_SpiHold hold(tca);
    // Locking a record of the conversation makes the put replace it; without one the put inserts.
    FEPIStartInfo scratch;
    getForUpdate(FEPI_TABLE_STARTINFO, 0, info->StartData.Convid, 8, &scratch, sizeof scratch);
    return putBack(FEPI_TABLE_STARTINFO, info, sizeof *info, 2);
}

uint32_t ComLU_FEPISpiGetStartInfo(TCA *tca, const char *convid, const char *requestId, FEPIStartInfo *out) {
    ComLU_SpiHold hold(tca);
    uint32_t keyNumber;
    return findStartInfo(convid, requestId, out, FAATMN_MODE_COPY, &keyNumber);
}

uint32_t ComLU_FEPISpiRemoveStartInfo(TCA *tca, const char *convid, const char *requestId,
                                      FEPIStartInfo *out) {
    ComLU_SpiHold hold(tca);
    uint32_t keyNumber;
    if (const uint32_t rc = findStartInfo(convid, requestId, out, FAATMN_MODE_UPDATE, &keyNumber); rc != 0)
        return rc;
    char key[16] = {};
    if (keyNumber == 0) {
        std::memcpy(key, out->StartData.Convid, 8);
    } else {
        std::memcpy(key, out->RequestId, 8);
        std::memcpy(key + 8, out->StartData.Convid, 8);
    }
    ComLU_FaaTmnDeleteRecord(FEPI_TABLE_STARTINFO, keyNumber, key, -1);
    return 0;
}

int32_t ComLU_FEPISpiPoolInService(TCA *tca, const char *pool) {
    ComLU_SpiHold hold(tca);
    return ComLU_PoolInService(pool);
}

int32_t ComLU_FEPISpiNodeInService(TCA *tca, const char *node) {
    ComLU_SpiHold hold(tca);
    return ComLU_NodeInService(node);
}

int32_t ComLU_FEPISpiTargetInService(TCA *tca, const char *target) {
    ComLU_SpiHold hold(tca);
    return ComLU_TargetInService(target);
}
