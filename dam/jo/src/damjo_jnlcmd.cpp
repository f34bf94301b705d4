// JOURNAL and WAIT JOURNAL: a record of a 20-byte big-endian header (journal, UTC time, type, lengths), the
// prefix and the data, built in the task's journal buffer and written in one call to the journal's current
// queue, forced with WAIT or by a later WAIT JOURNAL of the task that wrote it; the wait while the file
// system is full; and the journal category's statistics. The JD entry stays held from validation until the
// runtime record is saved, so the commands of all tasks on one journal run one after the other.
#include "dam/jo/damjo.h"

#include "dam/jo/src/damjo_rl.h"
#include "dam/td/damtd.h"
#include "inf/ev/infev.h"
#include "inf/st/infst.h"
#include "pin/ca/pinca.h"
#include "platform/toolkit/ombrix.h"
#include "reg/dc/regdc.h"
#include "reg/jo/regjo.h"
#include "reg/se/regse.h"
#include "reg/td/regtd.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_area.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/co/tasco.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

enum : uint32_t {
    MSG_NO_SPACE = 100737233u,    // QMV024052E journal
    MSG_SPACE_AGAIN = 100741332u, // QMV024053W journal
    MSG_NO_BUFFER = 100802849u,   // QMV024072E abend code
    MSG_NOT_SAVED = 100806953u,   // QMV024074E key, result
    MSG_CRUCIAL = 100811053u,     // QMV024075E journal, result
    MSG_UNEXPECTED = 100815153u,  // QMV024076E journal, result
    MSG_TIMEOUT = 100860297u,     // QMV024098E journal
};

// The region area's statistics items this file counts.
enum : uint32_t {
    kStatWaitsBegun = 3,
    kStatWaitsEnded = 4,
    kStatWritten = 5,
    kStatWaited = 6,
    kStatIoErrors = 7,
    kStatNotAuth = 8,
    kStatCount = 12,
};
// The journal's own items, in the order of its entry.
enum : uint32_t { kJnlWritten = 0, kJnlWaited = 1, kJnlIoErrors = 2, kJnlNotAuth = 3, kJnlNoSpace = 4 };

constexpr uint32_t kHeader = 20;
constexpr int32_t kMaxBody = 32747;
constexpr uint32_t kCategory = 0x2CC11000u; // QMV51_JOUR_CATEGORY

bool has(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask >> bit) & 1;
}

void count(uint32_t item) {
    DamJO_RCA *a = damjo::rca();
    SupPR_MutexLockFP(&a->RsnMutex);
    ++a->Statistics[item].Value;
    SupPR_MutexUnlockFP(&a->RsnMutex);
}

void countMonitored() {
    if (TCA_Task *t = InfEV_MonitoredTask()) InfEV_AddCount(t, INFEV_COUNT_JOURNAL_REQUESTS, 1);
}

void startClock(uint32_t clock) {
    if (TCA_Task *t = InfEV_MonitoredTask()) InfEV_StartClock(t, InfEV_FieldTimer(t, clock));
}

void stopClock(uint32_t clock) {
    if (TCA_Task *t = InfEV_MonitoredTask()) InfEV_StopClock(t, InfEV_FieldTimer(t, clock));
}

void putBig(uint8_t *at, uint32_t value) {
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value);
}

// The abend code stored, a symptom with the formatted diagnostic, and the message with its inserts.
void abendWith(const char *code, uint32_t msg, uint32_t msn, const char *insert1, const char *insert2,
               const char *diagnostic) {
    const SupER_AbendCode abend = SupER_StrToAb(code, 0);
    SupER_FormatDiag("%s", diagnostic);
    SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, msg, msn, SUPER_SOURCE_ASSERT, 0, abend,
                       SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    if (insert2 != nullptr)
        SupER_Log(SUPER_CSMT, msg, msn, insert1, insert2);
    else
        SupER_Log(SUPER_CSMT, msg, msn, insert1);
    SupER_StoreAbend(abend);
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", unsigned(value));
    return text;
}

// Saves the journal runtime record: QMV_OK, or QMV_ABEND with A24F recorded.
uint32_t saveRecord(RegJO_IEntry *e, const char *key) {
    const uint32_t rc = RegJO_DeltaIEntry(e, nullptr, REGDC_DELTAMODE_QUICK);
    if (rc == QMV_OK) return QMV_OK;
    abendWith("A24F", MSG_NOT_SAVED, 0x730, key, hex(rc).c_str(), "Failed to save journal's runtime record");
    return QMV_ABEND;
}

// The task's record buffer of at least size bytes, grown to exactly size when it is short; null when no
// storage is left.
uint8_t *recordBuffer(TCA_Task &task, uint32_t size) {
    if (task.JournalBuffer && task.JournalBufferSize >= size)
        return static_cast<uint8_t *>(task.JournalBuffer.get());
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, size, 0, 0, &block, 0, KOVA_COMP_JO) != QMV_OK) return nullptr;
    if (task.JournalBuffer) StoTA_Deallocate(task.JournalBuffer.get());
    task.JournalBuffer = block;
    task.JournalBufferSize = size;
    return static_cast<uint8_t *>(block);
}

// Whether a record of size bytes would carry the queue's file past the 32-bit request ids: such a journal
// takes no more records (a SWITCH to its other file helps), and waiting for space would never end.
bool pastRequestIds(const char *queue, uint32_t size) {
    RegTD_IEntry q;
    if (RegTD_GetRun(queue, &q) != QMV_OK) return false;
    return uint64_t(DamTD_PrivateOf(&q)->Extra.LastPosition) + size + 2 > UINT32_MAX;
}

// One turn of the wait for space (DamJO_HandleNoSpace) with the journal's entry let go: a SWITCH, which
// gives the writer the other file, and a close are not held up behind the wait. Returns the entry held
// again, or null when the journal went meanwhile.
RegJO_IEntry *waitForSpace(RegJO_IEntry *e, const char *key, uint32_t *status, uint32_t limit,
                           PincaOptions *Args, uint32_t *waits) {
    RegDC_UseControl_t *use = nullptr;
    const bool used = RegJO_DeltaUseIEntry(e, nullptr, REGDC_DELTAMODE_QUICK, &use) == QMV_OK;
    *status = DamJO_HandleNoSpace(*status, limit, Args, waits);
    void *held = nullptr;
    char name[REGDC_KEY_COMPARE + 1];
    if (used)
        RegJO_ExclusivePtrRun(use, name, &held, REGDC_DELTAMODE_QUICK);
    else if (RegJO_GetPtrRun(key, &held, REGDC_DELTAMODE_QUICK) != QMV_OK)
        held = nullptr;
    return static_cast<RegJO_IEntry *>(held);
}

// The seconds a no-space wait may last, 0 for no end.
uint32_t waitLimit() {
    const int32_t t = TasTA_MyTCA()->Task.DeadLockTimeout;
    return t <= 0 ? 0 : uint32_t(t);
}

} // namespace

KOVA_EXPORT void DamJO_RaiseCondInUserJnl(const uint32_t *Condition, TCA_Task *Task, const char *JournalKey) {
    if (Task == nullptr || JournalKey == nullptr)
        SUPER_ABEND_TASK("!(Task == nullptr || JournalKey == nullptr)", KOVA_COMP_JO, 0x731, "Invalid input");
    if (Condition != nullptr) TasTA_RaiseCondition(*Condition);
    const uint32_t rc = RegJO_DeltaRun(JournalKey, nullptr, REGDC_DELTAMODE_QUICK);
    if (rc == QMV_OK) return;
    abendWith("A24F", MSG_NOT_SAVED, 0x732, JournalKey, hex(rc).c_str(),
              "Failed to save journal runtime record");
    SUPER_ABEND_TASK("RegJO_DeltaRun(JournalKey, nullptr, REGDC_DELTAMODE_QUICK) == QMV_OK", KOVA_COMP_JO,
                     0x733, "Failed to save journal runtime record");
}

KOVA_EXPORT uint32_t DamJO_ValidateUserJnl(PincaOptions *Args, const char *Key, void **IEntry) {
    if (Args == nullptr || Key == nullptr || IEntry == nullptr)
        SUPER_ABEND_TASK("!(Args == nullptr || Key == nullptr || IEntry == nullptr)", KOVA_COMP_JO, 0x734,
                         "Invalid input");
    *IEntry = nullptr;
    void *held = nullptr;
    if (RegJO_GetPtrRun(Key, &held, REGDC_DELTAMODE_QUICK) != QMV_OK) {
        TasTA_RaiseCondition(KOVA_RESP_JIDERR);
        return DAMJO_ECONDITION;
    }
    auto *e = static_cast<RegJO_IEntry *>(held);
    TCA_Task *task = &TasTA_MyTCA()->Task;
    int32_t allowed = 0;
    if (RegSE_FastIsAccessAllowed(e, Key, REGSE_CLASS_JOURNAL, &allowed) != QMV_OK || allowed == 0) {
        ++e->Stats[kJnlNotAuth].Value;
        count(kStatNotAuth);
        const uint32_t resp = KOVA_RESP_NOTAUTH;
        DamJO_RaiseCondInUserJnl(&resp, task, Key);
        return DAMJO_ECONDITION;
    }
    if (e->OpenStatus != int32_t(DAMJO_OPENSTATUS_OPEN)) {
        const uint32_t resp = KOVA_RESP_NOTOPEN;
        DamJO_RaiseCondInUserJnl(&resp, task, Key);
        return DAMJO_ECONDITION;
    }
    *IEntry = e;
    return QMV_OK;
}

KOVA_EXPORT uint32_t DamJO_HandleNoSpace(uint32_t Status, uint32_t Limit, PincaOptions *Args,
                                         uint32_t *Count) {
    if (Count == nullptr)
        SUPER_ABEND_TASK("Count != nullptr", KOVA_COMP_JO, 0x735, "Invalid input - NULL pointer");
    if (Status != DAMJO_WNOSPACE_RETRY && *Count == 0) return 0;
    const std::string id = std::to_string(Args->Values.JFILEID.Half);
    if (Status != DAMJO_WNOSPACE_RETRY) {
        stopClock(INFEV_F_SPACE_WAIT);
        SupER_Log(SUPER_CSMT, MSG_SPACE_AGAIN, 0x736, id.c_str());
        count(kStatWaitsEnded);
        *Count = 0;
        return 0;
    }
    if (*Count == 0) {
        SupER_Log(SUPER_CSMT, MSG_NO_SPACE, 0x737, id.c_str());
        startClock(INFEV_F_SPACE_WAIT);
        count(kStatWaitsBegun);
    }
    if (Limit != 0 && Limit < *Count * 60) {
        stopClock(INFEV_F_SPACE_WAIT);
        SupER_Log(SUPER_CSMT, MSG_TIMEOUT, 0x738, id.c_str());
        SupER_StoreAbend(SupER_StrToAb("AKCS", 0));
        return QMV_ABEND;
    }
    ++*Count;
    const drav_Time minute = {60, 0};
    drav_ThreadSleep(&minute);
    return DAMJO_WNOSPACE_RETRY;
}

KOVA_EXPORT uint32_t DamJO_ECWrite(PincaOptions *Args) {
    if (Args == nullptr) SUPER_ABEND_TASK("Args != nullptr", KOVA_COMP_JO, 0x740, "No user options");
    if (!has(Args, KOVA_BIT_JOURNAL_JTYPEID))
        SUPER_ABEND_TASK("has(Args, KOVA_BIT_JOURNAL_JTYPEID)", KOVA_COMP_JO, 0x741, "No journal type");
    if (!has(Args, KOVA_BIT_JOURNAL_FROM) || Args->Values.FROM.Ptr == nullptr)
        SUPER_ABEND_TASK("!(!has(Args, KOVA_BIT_JOURNAL_FROM) || Args->Values.FROM.Ptr == nullptr)",
                         KOVA_COMP_JO, 0x742, "No data to write");
    if (!has(Args, KOVA_BIT_JOURNAL_LENGTH))
        SUPER_ABEND_TASK("has(Args, KOVA_BIT_JOURNAL_LENGTH)", KOVA_COMP_JO, 0x743,
                         "Cannot know how much data to write");
    if (!has(Args, KOVA_BIT_JOURNAL_JFILEID))
        SUPER_ABEND_TASK("has(Args, KOVA_BIT_JOURNAL_JFILEID)", KOVA_COMP_JO, 0x744, "No journal id");
    countMonitored();
    const bool prefixed = has(Args, KOVA_BIT_JOURNAL_PREFIX) && has(Args, KOVA_BIT_JOURNAL_PFXLENG);
    const int32_t prefixLength = prefixed ? Args->Values.PFXLENG.Half : 0;
    const int32_t length = Args->Values.LENGTH.Half;
    if ((prefixed && prefixLength <= 0) || length < 1 || length + prefixLength > kMaxBody)
        return TasTA_RaiseCondition(KOVA_RESP_LENGERR);
    if (SupOS_CheckArea(Args->Values.FROM.Ptr, uint32_t(length), 0) != QMV_OK ||
        (prefixed && SupOS_CheckArea(Args->Values.PREFIX.Ptr, uint32_t(prefixLength), 0) != QMV_OK))
        return QMV_ABEND;
    const int32_t journal = Args->Values.JFILEID.Half;
    if (journal < 1 || journal > 99) return TasTA_RaiseCondition(KOVA_RESP_JIDERR);

    TCA_Task &task = TasTA_MyTCA()->Task;
    const uint32_t size = kHeader + uint32_t(prefixLength + length);
    uint8_t *record = recordBuffer(task, size);
    const std::string id = std::to_string(journal);
    if (record == nullptr) {
        const std::string diag = "Failed to obtain memory while writing to user journal id " + id;
        abendWith("A24M", MSG_NO_BUFFER, 0x745, "A24M", nullptr, diag.c_str());
        return QMV_ABEND;
    }
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    putBig(record, uint32_t(journal));
    putBig(record + 2, uint32_t(utc.tm_year + 1900));
    putBig(record + 4, uint32_t(utc.tm_mon + 1));
    putBig(record + 6, uint32_t(utc.tm_mday));
    putBig(record + 8, uint32_t(utc.tm_hour));
    putBig(record + 10, uint32_t(utc.tm_min));
    putBig(record + 12, uint32_t(utc.tm_sec));
    std::memcpy(record + 14, Args->Values.JTYPEID.Raw, 2);
    putBig(record + 16, uint32_t(prefixLength));
    putBig(record + 18, uint32_t(length));
    if (prefixed) std::memcpy(record + kHeader, Args->Values.PREFIX.Ptr, size_t(prefixLength));
    std::memcpy(record + kHeader + prefixLength, Args->Values.FROM.Ptr, size_t(length));
    char key[3];
    std::snprintf(key, sizeof key, "%.*d", 2, int(journal));

    void *held = nullptr;
    if (DamJO_ValidateUserJnl(Args, key, &held) != QMV_OK) return QMV_CONDITION;
    auto *e = static_cast<RegJO_IEntry *>(held);
    int32_t dest = e->CurrentDest == 1 ? 1 : 0;
    const char *queue = dest == 0 ? e->TDQNameA : e->TDQNameB;
    const int32_t wait = has(Args, KOVA_BIT_JOURNAL_WAIT) ? 1 : 0;
    uint32_t reqId = 0;
    startClock(INFEV_F_JOURNAL_CLOCK);
    // Each record is written under the entry, so that it goes to the destination the journal has then and
    // its request id is the one the entry keeps.
    uint32_t rc = DamTD_InternalWrite(queue, record, int16_t(size), wait, &reqId);
    if (rc == DAMTD_ENOSPACE && !has(Args, KOVA_BIT_JOURNAL_NOSUSPEND) &&
        TasCO_ConditionState(KOVA_RESP_NOJBUFSP) != 2 && !pastRequestIds(queue, size)) {
        uint32_t waits = 0, status = DAMJO_WNOSPACE_RETRY;
        const uint32_t limit = waitLimit();
        for (;;) {
            if (status != DAMJO_WNOSPACE_RETRY) {
                DamJO_HandleNoSpace(status, limit, Args, &waits); // the record is written: the wait ends
                break;
            }
            e = waitForSpace(e, key, &status, limit, Args, &waits);
            if (e == nullptr || e->OpenStatus != int32_t(DAMJO_OPENSTATUS_OPEN)) {
                // Not written, and closed or gone meanwhile: answered as a write issued after that.
                stopClock(INFEV_F_JOURNAL_CLOCK);
                if (e == nullptr) return TasTA_RaiseCondition(KOVA_RESP_JIDERR);
                const uint32_t resp = KOVA_RESP_NOTOPEN;
                DamJO_RaiseCondInUserJnl(&resp, &task, key);
                return QMV_CONDITION;
            }
            if (status != DAMJO_WNOSPACE_RETRY) break; // waited too long
            dest = e->CurrentDest == 1 ? 1 : 0;
            queue = dest == 0 ? e->TDQNameA : e->TDQNameB;
            rc = DamTD_InternalWrite(queue, record, int16_t(size), wait, &reqId);
            status = rc == DAMTD_ENOSPACE ? uint32_t(DAMJO_WNOSPACE_RETRY) : 0u;
        }
        if (status == QMV_ABEND) rc = QMV_ABEND;
    }
    stopClock(INFEV_F_JOURNAL_CLOCK);

    if (rc == QMV_OK) {
        e->LastReqId[dest] = reqId;
        e->LastWriter = uint32_t(TasTA_MyTCA()->TaskNumber);
        if (has(Args, KOVA_BIT_JOURNAL_REQID) && Args->Values.REQID.Ptr != nullptr)
            std::memcpy(Args->Values.REQID.Ptr, &reqId, sizeof reqId);
        if (wait != 0) {
            e->LastWaitedReqId[dest] = reqId;
            ++e->Stats[kJnlWaited].Value;
            count(kStatWaited);
        } else {
            ++e->Stats[kJnlWritten].Value;
            count(kStatWritten);
        }
        return saveRecord(e, key);
    }
    if (e->CrucialFlag == REGJO_CRUCIAL_YES) {
        DamJO_RaiseCondInUserJnl(nullptr, &task, key);
        SupER_Log(SUPER_CSMT, MSG_CRUCIAL, 0x746, id.c_str(), hex(rc).c_str());
        SUPER_FAIL("(CrucialJournalWritten)", KOVA_COMP_JO, 0x746, "U2475", SUPER_HALT_REGION,
                   "Failed to write to a crucial journal");
    }
    uint32_t resp = 0;
    switch (rc) {
    case DAMTD_EIOERR:
    case DAMTD_EWRITE_FAIL:
        ++e->Stats[kJnlIoErrors].Value;
        count(kStatIoErrors);
        resp = KOVA_RESP_IOERR;
        break;
    case DAMTD_EQIDERR:
    case DAMTD_ENOTOPEN:
    case DAMTD_EDISABLED:
        resp = KOVA_RESP_NOTOPEN;
        break;
    case DAMTD_ENOSPACE:
        ++e->Stats[kJnlNoSpace].Value;
        count(kStatWaitsBegun);
        resp = KOVA_RESP_NOJBUFSP;
        break;
    default:
        break;
    }
    if (resp != 0) {
        DamJO_RaiseCondInUserJnl(&resp, &task, key);
        return QMV_CONDITION;
    }
    DamJO_RaiseCondInUserJnl(nullptr, &task, key);
    if (rc == QMV_ABEND) return QMV_ABEND; // the no-space wait gave up: AKCS is recorded
    if (rc == DAMTD_ELOCK_TIMEOUT) {
        const std::string diag =
            "Timeout error from DamTD_InternalWrite (user journal " + std::string(key) + ")";
        abendWith("AKCS", MSG_TIMEOUT, 0x747, id.c_str(), nullptr, diag.c_str());
        return QMV_ABEND;
    }
    abendWith("A248", MSG_UNEXPECTED, 0x748, id.c_str(), hex(rc).c_str(),
              "Unexpected error from DamTD_InternalWrite");
    return QMV_ABEND;
}

KOVA_EXPORT uint32_t DamJO_ECSynchronise(PincaOptions *Args) {
    if (Args == nullptr) SUPER_ABEND_TASK("Args != nullptr", KOVA_COMP_JO, 0x750, "No user options");
    if (!has(Args, KOVA_BIT_WAIT_JOURNAL_JFILEID))
        SUPER_ABEND_TASK("has(Args, KOVA_BIT_WAIT_JOURNAL_JFILEID)", KOVA_COMP_JO, 0x751, "No journal id");
    countMonitored();
    const int32_t journal = Args->Values.JFILEID.Half;
    if (journal < 1 || journal > 99) return TasTA_RaiseCondition(KOVA_RESP_JIDERR);
    char key[3];
    std::snprintf(key, sizeof key, "%.*d", 2, int(journal));
    void *held = nullptr;
    if (DamJO_ValidateUserJnl(Args, key, &held) != QMV_OK) return QMV_CONDITION;
    auto *e = static_cast<RegJO_IEntry *>(held);
    TCA_Task &task = TasTA_MyTCA()->Task;
    const int32_t dest = e->CurrentDest == 1 ? 1 : 0;
    if (e->LastReqId[dest] == 0 || e->LastWriter != uint32_t(TasTA_MyTCA()->TaskNumber)) {
        const uint32_t resp = KOVA_RESP_INVREQ;
        DamJO_RaiseCondInUserJnl(&resp, &task, key);
        return QMV_CONDITION;
    }
    // Without REQID the command waits for everything written; the records count as forced only once the
    // flush has succeeded, so a failed one is tried again by the next WAIT JOURNAL.
    const uint32_t wanted =
        has(Args, KOVA_BIT_WAIT_JOURNAL_REQID) ? uint32_t(Args->Values.REQID.Full) : e->LastReqId[dest];
    bool condition = false;
    if (wanted > e->LastWaitedReqId[dest]) {
        startClock(INFEV_F_JOURNAL_CLOCK);
        const uint32_t rc = DamTD_Flush(dest == 0 ? e->TDQNameA : e->TDQNameB, e->LastReqId[dest]);
        stopClock(INFEV_F_JOURNAL_CLOCK);
        const std::string id = std::to_string(journal);
        switch (rc) {
        case QMV_OK:
            e->LastWaitedReqId[dest] = e->LastReqId[dest];
            break;
        case DAMTD_EIOERR:
            ++e->Stats[kJnlIoErrors].Value;
            count(kStatIoErrors);
            TasTA_RaiseCondition(KOVA_RESP_IOERR);
            condition = true;
            break;
        case DAMTD_EQIDERR:
            TasTA_RaiseCondition(KOVA_RESP_NOTOPEN);
            condition = true;
            break;
        case DAMTD_ELOCK_TIMEOUT: {
            DamJO_RaiseCondInUserJnl(nullptr, &task, key);
            const std::string diag = "Timeout error from DamTD_Flush (user journal " + std::string(key) + ")";
            abendWith("AKCS", MSG_TIMEOUT, 0x752, id.c_str(), nullptr, diag.c_str());
            return QMV_ABEND;
        }
        default:
            DamJO_RaiseCondInUserJnl(nullptr, &task, key);
            abendWith("A248", MSG_UNEXPECTED, 0x753, key, hex(rc).c_str(),
                      "Unexpected error from DamTD_Flush");
            return QMV_ABEND;
        }
    }
    ++e->Stats[kJnlWaited].Value;
    count(kStatWaited);
    const uint32_t saved = saveRecord(e, key);
    if (saved != QMV_OK) return saved;
    return condition ? uint32_t(QMV_CONDITION) : uint32_t(QMV_OK);
}

KOVA_EXPORT uint32_t DamJO_ProduceStats(uint32_t Category, uint32_t Format, const char *, uint32_t Type) {
    if (Category != kCategory)
        SUPER_HALT_REGION_U5701("Category == kCategory", KOVA_COMP_JO, 0x760, "Invalid category");
    if (Format != INFST_FORMAT_SUMMARY)
        SUPER_HALT_REGION_U5701("Format == INFST_FORMAT_SUMMARY", KOVA_COMP_JO, 0x761,
                                "Invalid InfST_Format");
    if (Type != INFST_OUTPUTTYPE_REQUESTED && Type != INFST_OUTPUTTYPE_INTERVAL)
        SUPER_HALT_REGION_U5701("!(Type != INFST_OUTPUTTYPE_REQUESTED && Type != INFST_OUTPUTTYPE_INTERVAL)",
                                KOVA_COMP_JO, 0x762, "Invalid InfST_OutputType");
    InfST_Record record = {};
    record.Title = kCategory;
    record.ItemCount = kStatCount;
    DamJO_RCA *a = damjo::rca();
    SupPR_MutexLockFP(&a->RsnMutex);
    for (uint32_t i = 0; i < kStatCount; ++i) {
        DamJO_Statistic &s = a->Statistics[i];
        record.Items[i] = {s.ItemId, s.LabelId, s.Value};
        if (Type == INFST_OUTPUTTYPE_INTERVAL && s.KeepFlag == 0) s.Value = 0;
    }
    SupPR_MutexUnlockFP(&a->RsnMutex);
    return InfST_Write(&record);
}
