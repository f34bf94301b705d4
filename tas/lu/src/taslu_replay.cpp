// Restart replay in a recovery server, between tran_RecInit and tran_Ready: each unit of work the old log
// rebuilt is told to the toolkit (its log data back, and the outcome the region's log shows), or rolled back
// locally when it never reached the toolkit's log. Records are read back through the recovery log.
#include "dam/td/damtd.h"
#include "dam/ts/damts.h"
#include "inf/tr/inftr.h"
#include "platform/toolkit/ombrix_tran.h"
#include "sto/ta/stota.h"
#include "tas/lu/src/taslu_int.h"
#include "msg/msgids.h"

#include <time.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace taslu;

// The first size tried for a record; TasLU_ReadLogRecord doubles it when the log reports that the
// buffer is too small.
constexpr uint32_t kFirstBuffer = 2048;
// Placeholders as long as the real ids, 8 and 4 characters. TasLU_RePrepareTransactions compares
// against them to see whether a PREPARED record supplied the ids.
constexpr const char *kUnknownUser = "????????", *kUnknownTran = "????";

// A failure that is reported and survived: symptom record, then the message.
void report(uint32_t message, uint32_t msn, uint16_t destination, const char *diagnostic) {
    // __LINE__ is this line for every caller, so msn is what tells the failures apart.
    SupER_StoreSymptom("TasLU_ReadLogRecord", KOVA_SERVICE_LEVEL, __LINE__, message, msn, 0, 0, 0,
                       diagnostic);
    SupER_FlushSymptom();
    SupER_Log(destination, message, msn);
}

// A failed release is only logged and replay goes on; msn names the place that held the record.
void freeRecord(void *record, uint32_t msn) {
    if (StoTA_Deallocate(record) != QMV_OK)
        SupER_Log(SUPER_CSMT, kova::msg::QMV016070W, msn,
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(record)));
}

// Does not return, so callers may carry on after the call as if the status had been zero.
[[noreturn]] void replayFailed(uint32_t msn, tran_status_t status, const char *text) {
    TASLU_FATAL(kova::msg::QMV016033E, msn, "U1633", SUPER_HALT_REGION, status, SUPER_CONSOLE, "%s", text);
    __builtin_unreachable();
}

void replay(uint32_t tranTid, tran_logRecord_t record, uint32_t msn, const char *failure) {
    const tran_status_t status = tran_RecReplay(perm().RecoveryServiceId, tranTid, record);
    if (status != 0)
        replayFailed(msn, status, failure != nullptr ? failure : SupER_OmbrixStatusToString(status));
}

// The PREPARED record of t (*size bytes): its ids go into the structure. Missing is fatal (msn names the
// caller's case).
void *preparedRecord(TasLU_Transaction *t, uint32_t msn, uint32_t *size) {
    uint32_t type = 0;
    void *record = TasLU_ReadLogRecord(t->Tid.ProcessId, t->KOVA_LSN, &type, size);
    const auto *p = static_cast<const char *>(record);
    // The record must hold its header, its lengths and its toolkit data: a damaged one is never read past.
    uint32_t tranLength = 0;
    uint16_t count = 0;
    if (record != nullptr && *size >= 20) {
        std::memcpy(&tranLength, p, 4);
        std::memcpy(&count, p + 4, 2);
    }
    // The sum is the smallest valid size: 2 voters and 10 bytes of toolkit data need 20 + 8 + 12 =
    // 40 bytes. It is worked out in 64 bits, because rounding up a length near the 32-bit limit
    // would wrap to a small number and pass.
    if (record == nullptr || *size < 20 ||
        uint64_t(*size) < 20 + 4 * uint64_t(count) + ((uint64_t(tranLength) + 3) & ~3ull))
        TASLU_FATAL(kova::msg::QMV016006E, msn, "U1606", SUPER_HALT_REGION, 0, SUPER_CONSOLE,
                    "Failed to read PREPARED record.");
    // These offsets must match those initialiseLogDataBuffers writes: user at 6, transaction at
    // 15. They replace the placeholders set before replay.
    std::memcpy(t->UserId, p + 6, 8);
    t->UserId[8] = '\0';
    std::memcpy(t->TranId, p + 15, 4);
    t->TranId[4] = '\0';
    // The caller owns the buffer and must release it with freeRecord, after its last use of
    // pointers into it.
    return record;
}

// The units of work of the table that a recovery server has still to take on again: rebuilt from a
// checkpoint, a dead server or its log, prepared or decided and not finished, and not yet replayed. A live
// server's own unit of work, held in its commit, is no restart's to wait for.
uint32_t reprepareOwed() {
    TasLU_HashTable *table = theControl()->HashTable;
    if (table == nullptr) return 0;
    uint32_t owed = 0;
    for (uint32_t i = 0; i < table->HTECount; ++i) {
        TasLU_HTE *hte = &table->HTE[i];
        // Only one chain is locked at a time, so the total is no snapshot of the whole table;
        // TasLU_AwaitReprepared counts again until it reaches zero.
        const SupPR_MutexHold hold(&hte->Mutex);
        for (const TasLU_Transaction *t = hte->FirstTransaction; t != nullptr; t = t->Next) {
            const uint16_t state = t->State[0];
            // ACTIVE units of work are left out: their replay never sets Reprepared, so counting
            // them would keep the total above zero. The acquire load pairs with the release stores
            // in rePrepare and decided.
            if (t->Rebuilt == 1 &&
                (state == TASLU_STATE_PREPARED || state == TASLU_STATE_COMMITTED ||
                 state == TASLU_STATE_ABORTED) &&
                __atomic_load_n(&t->Reprepared, __ATOMIC_ACQUIRE) == 0)
                ++owed;
        }
    }
    return owed;
}

// Callers count on equal sequence numbers not being newer. prepared() can store one handle in both
// fields, and reading that one as a TRAN record would halt the region on its type.
bool newer(const DamJO_RecordHandle &a, const DamJO_RecordHandle &b) {
    return DamJO_IsNewerRsn(a.SequenceNo, b.SequenceNo) != 0;
}

bool isNull(const DamJO_RecordHandle &h) {
    return DamJO_IsHandleNull(&h) != 0;
}

// The region's record of a decided unit of work: its ids, and its toolkit data when it carries some.
void useRegionRecord(TasLU_Transaction *t) {
    uint32_t size = 0;
    void *record = preparedRecord(t, 0x82, &size);
    const void *tranPart = nullptr;
    uint32_t tranLength = 0;
    // An entry that cannot be held again leaves its queues to the merge once the server's work is resolved.
    const uint32_t outcome =
        t->State[0] == TASLU_STATE_COMMITTED ? DAMTS_REPLAY_COMMITTED : DAMTS_REPLAY_BACKED_OUT;
    TasLU_ReplayRecord(&t->Tid, outcome, &tranPart, record, size, &tranLength);
    // tranPart points into record, so this must come before the release. The length test is needed
    // because TasLU_ReplayTRAN_Data halts the region on zero.
    if (tranLength != 0)
        TasLU_ReplayTRAN_Data(tranPart, tranLength, t->Tid.TranTid, perm().RecoveryServiceId);
    freeRecord(record, 0x12D);
}

void rePrepare(TasLU_Transaction *t) {
    if (isNull(t->KOVA_LSN))
        SUPER_HALT_REGION_U5701("(!DamJO_IsHandleNull(TransactionP->KOVA_LSN))", KOVA_COMP_LU, 0xA3,
                                "Prepared transaction without log record");
    uint32_t size = 0;
    void *record = preparedRecord(t, 0xA4, &size);
    const void *tranPart = nullptr;
    uint32_t tranLength = 0;
    // A result of 1 means that at least one entry could not be held again. That is fatal for an
    // undecided unit of work, whereas useRegionRecord goes on.
    if (TasLU_ReplayRecord(&t->Tid, DAMTS_REPLAY_IN_DOUBT, &tranPart, record, size, &tranLength) == 1)
        TASLU_FATAL(kova::msg::QMV016033E, 0x80, "U1633", SUPER_HALT_REGION, 0, SUPER_CONSOLE,
                    "Failed to reprepare transaction, tid '%.*s'", 19, TasLU_TidToString(&t->Tid));
    // Set once the entries are held again and before the toolkit's data is replayed, so a waiter
    // may stop counting t while the steps below still run.
    __atomic_store_n(&t->Reprepared, uint16_t(1), __ATOMIC_RELEASE);
    // The newest toolkit data wins. Without data in the PREPARED record, a TRAN record is used if
    // there is one. With data in both, the TRAN record is used only if it is newer; equal handles
    // mean the data is in this record.
    if (tranLength == 0) {
        if (!isNull(t->TRAN_LSN)) TasLU_ReplayTRAN_Record(&t->Tid, t->TRAN_LSN);
    } else if (isNull(t->TRAN_LSN) || !newer(t->TRAN_LSN, t->KOVA_LSN)) {
        TasLU_ReplayTRAN_Data(tranPart, tranLength, t->Tid.TranTid, perm().RecoveryServiceId);
    } else {
        TasLU_ReplayTRAN_Record(&t->Tid, t->TRAN_LSN);
    }
    freeRecord(record, 0x136);
}

void decided(TasLU_Transaction *t) {
    // With both handles null, as after a lone COMMITTED record, neither branch runs and the
    // toolkit is told only the outcome. When the TRAN record is the newer, the PREPARED record is
    // not read, so the user and transaction ids stay unknown.
    if (!isNull(t->KOVA_LSN) && (isNull(t->TRAN_LSN) || !newer(t->TRAN_LSN, t->KOVA_LSN)))
        useRegionRecord(t);
    else if (!isNull(t->TRAN_LSN))
        TasLU_ReplayTRAN_Record(&t->Tid, t->TRAN_LSN);
    const bool commit = t->State[0] == TASLU_STATE_COMMITTED;
    // The outcome follows the log data, so the toolkit has the unit of work's data before it is
    // told how it ended.
    replay(t->Tid.TranTid, commit ? TRAN_LOG_RECORD_COMMIT : TRAN_LOG_RECORD_ABORT, 0x75, nullptr);
    __atomic_store_n(&t->Reprepared, uint16_t(1), __ATOMIC_RELEASE);
}

// Backs out what the dead server handed over for t and deletes it: it never reached the toolkit.
void rollBackLocally(TasLU_RSInfo *info, TasLU_Transaction *t) {
    // Copied because t is gone after TasLU_DeleteTransaction, which must not be given a pointer
    // into the structure it deletes.
    const Tid tid = t->Tid;
    // The restore at this server's start put the chain into its task's part; with no backend outcome to
    // wait for, its finish settles it at once.
    Tid copy = tid;
    // The work comes from info, the dead server's hand-over, not from t. Each kind is backed out
    // only if it is present, and the structure is deleted last.
    if (info->TSWork) {
        DamTS_Abort(&copy, RegionWord(DamTS_TaskData()));
        DamTS_Finished(&copy, RegionWord(DamTS_TaskData()));
    }
    if (info->LogicalTDWork) DamTD_Abort(&tid, info->LogicalTDWork.get());
    if (info->PhysicalTDWork) DamTD_PHQAbort(&tid, info->PhysicalTDWork.get());
    TasLU_DeleteTransaction(&tid);
    // One unit of work fewer is left to resolve; those replayed to the toolkit are not subtracted
    // in this file.
    --info->UnresolvedCount;
}

} // namespace

// On success the caller owns the returned buffer. On failure the result is null, the cause is
// already reported, and type and size are left untouched, so callers must test the pointer first.
void *TasLU_ReadLogRecord(uint32_t processId, DamJO_RecordHandle handle, uint32_t *type, uint32_t *size) {
    if (type == nullptr || size == nullptr)
        SUPER_HALT_REGION_U5701("(Type != NULL && Size != NULL)", KOVA_COMP_LU, 0x69,
                                "NULL out-parameter passed to TasLU_ReadLogRecord");
    uint32_t room = kFirstBuffer;
    void *buffer = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, room, 0, 0, &buffer, 0, KOVA_COMP_LU) != QMV_OK) {
        report(kova::msg::QMV016030W, 0x6A, SUPER_CONSOLE, "Failed to allocate buffer for log record");
        return nullptr;
    }
    Tid tid = {};
    uint32_t module = 0, recordType = 0, length = 0;
    uint32_t rc = 0;
    while ((rc = DamJO_Read(processId, &handle, buffer, room, &length, &tid, &recordType, &module)) ==
           DAMJO_EBUFFER_SMALL) {
        // Never beyond the log's largest record: a damaged length must not take all memory.
        if (room >= DAMJO_MAX_RECORD_SIZE) break;
        // Grows 2048, 4096, 8192 and so on, with the last step clipped to the limit so that a
        // record of the largest size still fits. If that is too small as well, the loop ends with
        // rc still set and the read is reported as failed.
        room = room * 2 < DAMJO_MAX_RECORD_SIZE ? room * 2 : DAMJO_MAX_RECORD_SIZE;
        if (StoTA_Reallocate(&buffer, room) != QMV_OK) {
            report(kova::msg::QMV016030W, 0x78, SUPER_CONSOLE, "Failed to allocate buffer for log record");
            freeRecord(buffer, 0x132);
            return nullptr;
        }
    }
    if (rc != 0) {
        report(kova::msg::QMV016036W, 0x79, SUPER_CSMT, "Failed to read log record");
        freeRecord(buffer, 0x132);
        return nullptr;
    }
    *size = length;
    *type = recordType;
    return buffer;
}

void TasLU_ReplayTRAN_Data(const void *data, uint32_t length, uint32_t tranTid, uint32_t serviceId) {
    if (data == nullptr)
        SUPER_HALT_REGION_U5701("(TranPart != NULL)", KOVA_COMP_LU, 0x73,
                                "NULL TranPart param passed to TasLU_ReplayTRAN_Data");
    if (length == 0)
        SUPER_HALT_REGION_U5701("(TranSize != 0)", KOVA_COMP_LU, 0x74,
                                "TranSize of zero passed to TasLU_ReplayTRAN_Data");
    // data stays the caller's. The toolkit's object is destroyed before the status is tested,
    // because replayFailed does not return.
    tran_logRecord_t record = tran_LogRecordCons(data, length, 0);
    const tran_status_t status = tran_RecReplay(serviceId, tranTid, record);
    tran_LogRecordDestroy(record);
    if (status != 0) replayFailed(0x76, status, SupER_OmbrixStatusToString(status));
}

void TasLU_ReplayTRAN_Record(const Tid *tid, DamJO_RecordHandle handle) {
    if (tid == nullptr)
        SUPER_HALT_REGION_U5701("(TidP != NULL)", KOVA_COMP_LU, 0x77, "Value of NULL for TidP.");
    uint32_t type = 0, size = 0;
    void *record = TasLU_ReadLogRecord(tid->ProcessId, handle, &type, &size);
    if (record == nullptr)
        TASLU_FATAL(kova::msg::QMV016006E, 0x7A, "U1606", SUPER_HALT_REGION, 0, SUPER_CONSOLE,
                    "Failed to read log record.");
    if (type != TASLU_RECTYPE_TRAN)
        SUPER_HALT_REGION_U5701("(Type == TASLU_RECTYPE_TRAN)", KOVA_COMP_LU, 0x7B,
                                "Handle does not correspond to a TRAN record");
    // A TRAN record is toolkit data from its first byte, so the whole size is passed on, unlike a
    // PREPARED record, whose header comes first.
    tran_logRecord_t object = tran_LogRecordCons(record, size, 0);
    const tran_status_t status = tran_RecReplay(perm().RecoveryServiceId, tid->TranTid, object);
    if (status != 0) replayFailed(0x7C, status, "Transaction service replay failure.");
    // The object goes before the buffer it was made from, so the bytes outlast it.
    tran_LogRecordDestroy(object);
    freeRecord(record, 0x137);
}

void TasLU_ReplayTRAN_RestartRecord(void) {
    void *data = nullptr;
    uint32_t size = 0, type = 0, module = 0;
    if (DamJO_ReadPreservedRecord(&data, &size, &type, &module) != 0) {
        // Outside a recovery server it is normal to have no preserved record. Inside one it is
        // fatal, and -1 stands for the type and module that could not be read.
        if (perm().RecoveryServer == 0) return;
        TASLU_FATAL(kova::msg::QMV016033E, 0xD3, "U1633", SUPER_HALT_REGION, 0, SUPER_CONSOLE,
                    "Invalid preserved record [Type=%d, Mod=%d]", -1, -1);
    }
    uint32_t length = 0;
    if (size >= 4) std::memcpy(&length, data, 4);
    // The preserved record is a 4-byte length and then the data. The test size < 4 must stay ahead
    // of the last one, where size - 4 would wrap for a shorter record.
    if (type != TASLU_RECTYPE_TRAN || module != KOVA_COMP_LU || size < 4 || length > size - 4) {
        TASLU_FATAL(kova::msg::QMV016033E, 0xD3, "U1633", SUPER_HALT_REGION, 0, SUPER_CONSOLE,
                    "Invalid preserved record [Type=%d, Mod=%d]", int(type), int(module));
    }
    tran_logRecord_t object = tran_LogRecordCons(static_cast<uint8_t *>(data) + 4, length, 0);
    // Transaction id 0 marks this as restart data that belongs to no unit of work, as in the TRAN
    // case of TasLU_ProcessLogRecord.
    const tran_status_t status = tran_RecReplay(perm().RecoveryServiceId, 0, object);
    tran_LogRecordDestroy(object);
    if (status != 0) replayFailed(0x27, status, "Transaction service replay failure.");
}

uint32_t TasLU_ReplayRecord(const Tid *tid, uint32_t outcome, const void **tranPart, const void *record,
                            uint32_t size, uint32_t *tranLength) {
    if (tid == nullptr)
        SUPER_HALT_REGION_U5701("(TidP != NULL)", KOVA_COMP_LU, 0x2C, "Value of NULL for TidP.");
    if (record == nullptr)
        SUPER_HALT_REGION_U5701("(Buffer != NULL)", KOVA_COMP_LU, 0x2D, "Value of NULL for Buffer.");
    const auto *p = static_cast<const uint8_t *>(record);
    uint32_t length = 0;
    uint16_t count = 0;
    if (size >= 20) {
        std::memcpy(&length, p, 4);
        std::memcpy(&count, p + 4, 2);
    }
    const uint64_t header = 20 + 4 * uint64_t(count);
    // The offset of the first entry. With 2 voters and 10 bytes of data, the header ends at 28,
    // the data is padded to 12, and the entries start at 40.
    uint64_t at = header + ((uint64_t(length) + 3) & ~3ull);
    if (size < 20 || at > size)
        TASLU_FATAL(kova::msg::QMV016006E, 0x2F, "U1606", SUPER_HALT_REGION, 0, SUPER_CONSOLE,
                    "Failed to read PREPARED record.");
    // Hands back the unpadded length and a pointer into record, valid only while the caller keeps
    // that buffer. The pointer is null when there is no toolkit data.
    if (tranPart != nullptr && tranLength != nullptr) {
        *tranLength = length;
        *tranPart = length != 0 ? p + header : nullptr;
    }
    // The entries follow the toolkit's data one after another; an empty one is a YES vote without data.
    uint32_t result = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entryLength = 0;
        std::memcpy(&entryLength, p + 20 + 4 * i, 4);
        if (entryLength == 0) continue;
        // An entry needs at least the 4 bytes of its function number. at is 64 bits wide, so a
        // damaged length cannot wrap the sum past this test.
        if (entryLength < 4 || at + entryLength > size)
            TASLU_FATAL(kova::msg::QMV016006E, 0x30, "U1606", SUPER_HALT_REGION, 0, SUPER_CONSOLE,
                        "Failed to read PREPARED record.");
        uint32_t number = 0;
        std::memcpy(&number, p + at, 4);
        // An unknown number halts the region, since skipping the entry would drop a voter's part
        // of the unit of work.
        if (number != TASLU_REPREPARE_DAMTS)
            TASLU_FATAL(kova::msg::QMV016006E, 0x2E, "U1606", SUPER_HALT_REGION, 0, SUPER_CONSOLE,
                        "Cannot find reprepare function %d.", int(number));
        // A refused entry does not stop the loop: the remaining ones are still offered, and the
        // result only records that one failed.
        if (DamTS_Reprepare(tid, p + at + 4, entryLength - 4, outcome) != QMV_OK) result = 1;
        // Entries are packed without padding, so the next may start at an odd offset; hence the
        // memcpy for its number.
        at += entryLength;
    }
    return result;
}

KOVA_EXPORT uint32_t TasLU_AwaitReprepared(uint32_t seconds) {
    INFTR_ENTRY(KOVA_COMP_LU, "(%u)", unsigned(seconds));
    uint32_t owed = reprepareOwed();
    // Fifty tries of 20 ms make one second, so 2 seconds gives up to 100 tries and 0 gives a
    // single count with no wait. An interrupted sleep still uses up its try.
    for (uint32_t tries = seconds * 50; tries > 0 && owed != 0; --tries) {
        const timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        owed = reprepareOwed();
    }
    if (owed != 0) SupER_Log(SUPER_CONSOLE, kova::msg::QMV016102W, 0x13A, int(owed));
    // Returns the number still owed, so 0 means that nothing is left to wait for.
    INFTR_RETURN_RC(owed);
}

void TasLU_RePrepareTransactions(TasLU_RSInfo *info) {
    INFTR_ENTRY(KOVA_COMP_LU, "(%p)", static_cast<void *>(info));
    if (info == nullptr)
        SUPER_HALT_REGION_U5701("(InfoP != NULL)", KOVA_COMP_LU, 0x81,
                                "NULL InfoP passed to TasLU_RePrepareTransactions");
    TasLU_Control *c = TasLU_TheControl();
    const uint32_t me = uint32_t(tca()->AppSrvId);
    TasLU_Transaction *next = nullptr;
    // Stops at the first structure of another process, so this server's units of work must stand
    // together at the head of the chain.
    for (TasLU_Transaction *t = info->FirstTransaction; t != nullptr && t->Tid.ProcessId == me; t = next) {
        next = t->Next; // taken before a local roll-back deletes t
        if (next != nullptr && next->Tid.ProcessId != me) next = nullptr;
        task().SyncpointActive = 1;
        {
            const SupPR_MutexHold hold(&c->ReplayMutex);
            // Taken under the region-wide mutex so that recovery servers running side by side get
            // different numbers, such as -1 and -2.
            t->TaskNumber = c->ReplayTranNumber--;
        }
        std::strcpy(t->UserId, kUnknownUser);
        std::strcpy(t->TranId, kUnknownTran);
        if (t->State[0] == TASLU_STATE_READONLY) {
            SupER_ServiceLog(
                "Handling a Transaction at READONLY STATE,Make it active to make the recovery to "
                "progress further");
            // A read-only unit of work then takes the ACTIVE path: rolled back locally without a
            // TRAN handle, replayed with one. Left as it was, it would reach the default and halt
            // the region.
            t->State[0] = TASLU_STATE_ACTIVE;
        }
        switch (t->State[0]) {
        case TASLU_STATE_ACTIVE:
            if (isNull(t->TRAN_LSN)) {
                rollBackLocally(info, t);
                task().SyncpointActive = 0;
                // t is deleted by now, so the message and takeAsCurrent below must be skipped.
                continue;
            }
            // Only the log data is replayed here; no outcome is sent, because the region's log
            // shows none.
            TasLU_ReplayTRAN_Record(&t->Tid, t->TRAN_LSN);
            break;
        case TASLU_STATE_PREPARED:
            rePrepare(t);
            break;
        case TASLU_STATE_COMMITTED:
        case TASLU_STATE_ABORTED:
            decided(t);
            break;
        default:
            SUPER_HALT_REGION_U5701("t->State[0] is a state a recovery knows", KOVA_COMP_LU, 0x83,
                                    "Unexpected state %d during recovery", int(t->State[0]));
        }
        const char *text = TasLU_TidToString(&t->Tid);
        // Either id still at its placeholder selects the message without ids, as for a unit of
        // work replayed from a TRAN record alone.
        if (std::strcmp(t->UserId, kUnknownUser) == 0 || std::strcmp(t->TranId, kUnknownTran) == 0)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV016061I, 0x13, int(me), text);
        else
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV016073I, 0xA7, int(me), text, t->TranId, t->UserId);
        // Taken only while the task has no valid current unit of work, so one already current is
        // not replaced.
        if (task().CurrentTidValid != 1) takeAsCurrent(t);
    }
    INFTR_EXIT_VOID();
}
