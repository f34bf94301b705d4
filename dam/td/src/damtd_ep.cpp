// One record written to or read from an extrapartition queue under its lock: the task's descriptor of the
// queue's file, the format of the queue's record type, the shared position kept in the queue's entry, I/O
// errors disabling the queue. A failed write leaves no part of its record in the file.
#include "dam/td/src/damtd_int.h"

#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace damtd;

// One read or write: the queue's entry, its name, the lock owner, the task's descriptor and the position.
struct Operation {
    RegTD_IEntry *e;
    DamTD_Private *p;
    char name[5];
    uint32_t id;
    int32_t fd = -1;
    uint32_t position = 0;
};

// The lock and the descriptor: 0, or the code to return (the use ended or released).
uint32_t begin(RegDC_UseControl_t *use, uint32_t type, Operation *op) {
    op->e = entryOf(use);
    op->p = DamTD_PrivateOf(op->e);
    queueName(op->e, op->name);
    op->id = owner();
    const uint32_t locked = DamTD_Lock(use, type, op->id, lockTimeout());
    if (locked == DAMTD_ERECURSIVE_LOCK)
        SUPER_ABEND_TASK("locked != DAMTD_ERECURSIVE_LOCK", COMPONENT, 2290,
                         "Should not get recursive lock error for EP queue");
    if (locked != QMV_OK) {
        endUse(use);
        return locked;
    }
    const uint32_t opened = DamTD_MaybeOpenEPFile(use, &op->fd, &op->position);
    if (opened == QMV_OK) return QMV_OK;
    if (opened == DAMTD_EIOERR) op->p->TDFlags |= DAMTD_FLAG_DISABLED;
    DamTD_ReleaseQueue(use, type, op->id);
    return opened;
}

// The record at *position in the queue's format: the writer's code.
uint32_t writeRecord(const Operation &op, const void *buffer, int16_t length, bool allowShort,
                     uint32_t *position) {
    const RegTD_IEntry *e = op.e;
    switch (e->RecordType) {
    case RECORD_FIXED:
        return WriteEPFixed(op.fd, e->RecordLen, buffer, length, allowShort, op.name, position);
    case RECORD_VARIABLE:
        return WriteEPVariable(op.fd, buffer, length, op.name, position);
    case RECORD_LINE:
        return WriteEPTerminated(op.fd, 0x0A, buffer, length, op.name, position, true);
    case RECORD_NULL:
        return WriteEPTerminated(op.fd, 0x00, buffer, length, op.name, position, false);
    case RECORD_BYTE:
        return WriteEPTerminated(op.fd, e->RecordTerminator, buffer, length, op.name, position, false);
    default:
        SUPER_ABEND_TASK("e->RecordType is a known record type", COMPONENT, 2291,
                         "Illegal record type %d found in EP queue %s", int(e->RecordType), op.name);
        return DAMTD_EIOERR;
    }
}

// The record at *position in the queue's format: the reader's code.
uint32_t readRecord(const Operation &op, bool into, uint32_t *position, void **data, int16_t *length) {
    const RegTD_IEntry *e = op.e;
    switch (e->RecordType) {
    case RECORD_FIXED:
        return ReadEPFixed(op.fd, into, e->RecordLen, op.name, position, data, length);
    case RECORD_VARIABLE:
        return ReadEPVariable(op.fd, into, op.name, position, data, length);
    case RECORD_LINE:
        return ReadEPTerminated(op.fd, into, 0x0A, op.name, position, data, length, true);
    case RECORD_NULL:
        return ReadEPTerminated(op.fd, into, 0x00, op.name, position, data, length, false);
    case RECORD_BYTE:
        return ReadEPTerminated(op.fd, into, e->RecordTerminator, op.name, position, data, length, false);
    default:
        SUPER_ABEND_TASK("e->RecordType is a known record type", COMPONENT, 2294,
                         "Illegal record type %d found in EP queue %s", int(e->RecordType), op.name);
        return DAMTD_EIOERR;
    }
}

} // namespace

KOVA_EXPORT uint32_t DamTD_WriteEPQueue(RegDC_UseControl_t *UsePtr, const void *Buffer, int16_t Length,
                                        int32_t AllowShort, int32_t Synchronous, uint32_t *PositionOut) {
    const OperationGuard guard;
    Operation op;
    const uint32_t begun = begin(UsePtr, DAMTD_OPERATIONTYPE_EP_WRITE, &op);
    if (begun != QMV_OK) return begun;
    RegTD_IEntry *e = op.e;
    DamTD_Private *p = op.p;
    const char *name = op.name;
    const uint32_t id = op.id;
    const int32_t fd = op.fd;
    uint32_t position = op.position;
    if (Length == 0 && e->RecordType == RECORD_FIXED) Length = e->RecordLen;
    const uint32_t start = position;
    const uint64_t size = e->RecordType == RECORD_FIXED
                              ? uint64_t(e->RecordLen > Length ? e->RecordLen : Length)
                              : uint64_t(Length) + 2;
    uint32_t rc;
    if (uint64_t(start) + size > UINT32_MAX) {
        rc = DAMTD_ENOSPACE; // positions are 32-bit: the file takes no more
    } else {
        rc = timed([&] { return writeRecord(op, Buffer, Length, AllowShort != 0, &position); });
    }
    if (rc != QMV_OK && rc != DAMTD_ELENGERR) {
        // The bytes of a record that did not go whole are taken back: appends stay record aligned.
        struct stat st {};
        if (fstat(fd, &st) == 0 && uint64_t(st.st_size) > start && ftruncate(fd, off_t(start)) != 0)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV022041E, 2292, errno, start, name);
        if (rc == DAMTD_EIOERR) p->TDFlags |= DAMTD_FLAG_DISABLED;
        DamTD_MaybeReleaseQueue(UsePtr, DAMTD_OPERATIONTYPE_EP_WRITE, id);
        return rc;
    }
    if (Synchronous != 0 && fdatasync(fd) != 0) {
        const int err = errno;
        p->Extra.LastPosition = position;
        DamTD_MaybeReleaseQueue(UsePtr, DAMTD_OPERATIONTYPE_EP_WRITE, id);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022096E, 2293, err, name);
        return DAMTD_EIOERR;
    }
    if (Synchronous != 0 || p->JournalQueueMark == 0) p->Extra.SyncedPosition = position;
    p->Extra.LastPosition = position;
    if (PositionOut != nullptr) *PositionOut = position;
    DamTD_MaybeReleaseQueue(UsePtr, DAMTD_OPERATIONTYPE_EP_WRITE, id);
    countEntry(e, true);
    count(DAMTD_STAT_EP_WRITES);
    countRequest(INFEV_COUNT_TD_WRITES);
    return rc;
}

KOVA_EXPORT uint32_t DamTD_ReadEPQueue(RegDC_UseControl_t *UsePtr, int32_t IntoOptionUsed, void **DataBufferP,
                                       int16_t *BufferLength) {
    const OperationGuard guard;
    Operation op;
    const uint32_t begun = begin(UsePtr, DAMTD_OPERATIONTYPE_EP_READ, &op);
    if (begun != QMV_OK) return begun;
    RegTD_IEntry *e = op.e;
    DamTD_Private *p = op.p;
    const uint32_t id = op.id;
    uint32_t position = op.position;
    const bool into = IntoOptionUsed != 0;
    const uint32_t rc = timed([&] { return readRecord(op, into, &position, DataBufferP, BufferLength); });
    switch (rc) {
    case QMV_OK:
    case DAMTD_ELENGERR:
        break;
    case DAMTD_EIOERR:
        p->TDFlags |= DAMTD_FLAG_DISABLED;
        DamTD_MaybeReleaseQueue(UsePtr, DAMTD_OPERATIONTYPE_EP_READ, id);
        return DAMTD_EIOERR;
    case DAMTD_ENOSTORAGE:
        DamTD_MaybeReleaseQueue(UsePtr, DAMTD_OPERATIONTYPE_EP_READ, id);
        return DAMTD_EIOERR;
    case DAMTD_WEND_OF_FILE:
        DamTD_MaybeReleaseQueue(UsePtr, DAMTD_OPERATIONTYPE_EP_READ, id);
        return DAMTD_EQZERO;
    default:
        DamTD_MaybeReleaseQueue(UsePtr, DAMTD_OPERATIONTYPE_EP_READ, id);
        return rc;
    }
    p->Extra.LastPosition = position;
    DamTD_MaybeReleaseQueue(UsePtr, DAMTD_OPERATIONTYPE_EP_READ, id);
    countEntry(e, false);
    count(DAMTD_STAT_EP_READS);
    countRequest(INFEV_COUNT_TD_READS);
    return rc;
}
