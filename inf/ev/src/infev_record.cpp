// A task's monitoring: its area set up at transaction start, the fields the components update, and the
// records written to the monitoring queue at task end.
#include "inf/ev/src/infev_int.h"

#include "base/functoken.h"
#include "base/procwords.h"
#include "dam/td/damtd.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "reg/tr/regtr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <array>
#include <climits>
#include <cstring>

namespace {

uint32_t pairValue(uint32_t id, const SupOS_ResourceUsage &u) {
    switch (id) {
    case INFEV_F_MINOR_FAULTS:
        return u.MinorFaults;
    case INFEV_F_MAJOR_FAULTS:
        return u.MajorFaults;
    case INFEV_F_SWAPS:
        return u.Swaps;
    case INFEV_F_VOLUNTARY:
        return u.VoluntarySwitches;
    case INFEV_F_INVOLUNTARY:
        return u.InvoluntarySwitches;
    case INFEV_F_SIGNALS:
        return u.Signals;
    default:
        return u.BlockInput + u.BlockOutput;
    }
}

// The parts of the process's usage that the task's record holds. A user module's WriteRecord sees every
// system field, so a task with one reads them all.
uint32_t usageParts(const InfEV_RecordLayout &layout, const InfEV_TaskArea *area) {
    return area->Entries[INFEV_ENTRY_WRITERECORD] != 0 ? SUPOS_USAGE_TIMES | SUPOS_USAGE_CALLS
                                                       : layout.UsageParts;
}

// The starts (end 0) or ends (end 1) of the intervals and counter pairs.
void systemFields(InfEV_TaskArea *area, const InfEV_Time &now, const SupOS_ResourceUsage &u, int end) {
    InfEV_Time *elapsed = InfEV_FieldAt<InfEV_Time>(area, INFEV_F_ELAPSED);
    InfEV_Time *user = InfEV_FieldAt<InfEV_Time>(area, INFEV_F_USER_CPU);
    InfEV_Time *system = InfEV_FieldAt<InfEV_Time>(area, INFEV_F_SYSTEM_CPU);
    elapsed[end] = now;
    user[end] = {u.UserSeconds, u.UserMicroseconds};
    system[end] = {u.SystemSeconds, u.SystemMicroseconds};
    for (uint32_t id : InfEV_UsagePairs)
        InfEV_FieldAt<uint32_t>(area, id)[end] = pairValue(id, u);
    if (end == 0) *InfEV_FieldAt<InfEV_Time>(area, INFEV_F_PERIOD_START) = now;
}

void recordOccupancy(InfEV_Occupancy *o, const InfEV_Time &time) {
    InfEV_Time d;
    InfEV_Subtract(time, o->LastChange, &d);
    const uint64_t us = uint64_t(d.Seconds) * 1000000u + d.Microseconds;
    const uint64_t sum = ((uint64_t(o->SumHigh) << 32) | o->SumLow) + ((us * o->Size) >> 10);
    o->SumLow = uint32_t(sum);
    o->SumHigh = uint32_t(sum >> 32);
}

// Copies text into a string field: up to its length, blank-padded.
void putString(InfEV_TaskArea *area, uint32_t id, const char *text, size_t most) {
    const uint32_t length = InfEV_StringLength(id);
    char *field = InfEV_FieldAt<char>(area, id);
    std::memset(field, ' ', length);
    for (size_t i = 0; i < length && i < most && text[i] != '\0'; ++i)
        field[i] = text[i];
}

char startLetter(const TCA_Task *task) {
    switch (task->StartKind) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 8:
        return 'T';
    case 4:
        return task->ConTI_StartType == 3 ? 'D' : 'A';
    default:
        return 'S';
    }
}

// Writes the value of entry e into the record, whose image holds its head and the rest of its value (a
// string's blanks, zeros).
void putValue(InfEV_TaskArea *area, const InfEV_RecordEntry &e, uint8_t *record) {
    uint8_t *field = area->Fields + e.Offset;
    uint8_t *value = record + e.At;
    switch (e.Type) {
    case INFEV_TYPE_COUNT:
        std::memcpy(value, field, 4);
        if (e.Id != INFEV_F_TASK_NUMBER) std::memset(field, 0, 4);
        break;
    case INFEV_TYPE_TIMESTAMP:
        std::memcpy(value, field, 8);
        break;
    case INFEV_TYPE_OCCUPANCY:
        std::memcpy(value, field + offsetof(InfEV_Occupancy, SumLow), 8); // the low and the high word
        break;
    case INFEV_TYPE_CLOCK: {
        const InfEV_Timer *t = reinterpret_cast<const InfEV_Timer *>(field);
        const uint32_t words[3] = {t->Count, t->Accumulated,
                                   uint32_t(t->Flags & ~INFEV_TIMER_PAUSED) | (uint32_t(t->Reserved) << 16)};
        std::memcpy(value, words, 12);
        break;
    }
    case INFEV_TYPE_STRING:
    case INFEV_TYPE_ABEND:
        for (uint32_t i = 0; i < e.Chars && field[i] != 0; ++i)
            value[i] = field[i];
        break;
    case INFEV_TYPE_PEAK: {
        uint32_t *p = reinterpret_cast<uint32_t *>(field);
        std::memcpy(value, &p[0], 4);
        p[0] = p[1];
        break;
    }
    case INFEV_TYPE_PAIR: {
        const uint32_t *p = reinterpret_cast<const uint32_t *>(field);
        const uint32_t difference = p[1] - p[0];
        std::memcpy(value, &difference, 4);
        break;
    }
    default: { // the layout holds only field types
        const InfEV_Time *t = reinterpret_cast<const InfEV_Time *>(field);
        InfEV_Time d;
        InfEV_Subtract(t[1], t[0], &d);
        std::memcpy(value, &d, 8);
        break;
    }
    }
}

// The clocks of the mapping table: their offsets and types, found once at compile time.
struct ClockRow {
    uint16_t Offset;
    uint16_t Type;
};
constexpr uint32_t clockRows() {
    uint32_t n = 0;
    for (uint32_t i = 0; i < INFEV_FIELD_ROWS; ++i)
        n += InfEV_RowType(InfEV_FieldMappingTable[i]) == INFEV_TYPE_CLOCK;
    return n;
}
constexpr auto kClockRows = [] {
    std::array<ClockRow, clockRows()> rows{};
    uint32_t n = 0;
    for (uint32_t i = 0; i < INFEV_FIELD_ROWS; ++i)
        if (const InfEV_FieldRow &r = InfEV_FieldMappingTable[i]; InfEV_RowType(r) == INFEV_TYPE_CLOCK)
            rows[n++] = {uint16_t(r.Offset), uint16_t(InfEV_RowClock(r))};
    return rows;
}();

} // namespace

void InfEV_TypeTimers(InfEV_TaskArea *area) {
    for (const ClockRow &r : kClockRows) {
        InfEV_Timer *t = reinterpret_cast<InfEV_Timer *>(area->Fields + r.Offset);
        t->Type = r.Type;
        t->Flags = INFEV_TIMER_STOPPED;
    }
}

void InfEV_DisableMonitoring(TCA_Task *task, uint32_t state, uint32_t id, uint32_t msn) {
    InfEV_TaskArea *area = InfEV_AreaOf(task);
    if (area != nullptr) area->State = state;
    SupER_Log(SUPER_CSMT, id, msn, task->TranId);
    if (area == nullptr) return;
    // Forgotten before ReStart runs, so that a failure inside the call cannot call the module again.
    const uint32_t restart = area->Entries[INFEV_ENTRY_RESTART];
    InfEV_ForgetEntries(area);
    if (restart == 0) return;
    InfEV_Module().UserWordCopy = area->UserWord;
    const uint32_t rc = InfEV_InvokeULM(task, INFEV_ULM_RESTART, restart, 1);
    if (rc != 0) InfEV_BadModuleCode("KOVA_EMP_ReStart", rc);
}

namespace {

// Init of the process's module for a task that starts: false when the module stops monitoring of the task
// (the area is then freed).
bool initModule(TCA_Task *task, InfEV_TaskArea *area) {
    InfEV_ModuleCall &m = InfEV_Module();
    m.EntriesOut = {};
    const uint32_t init = InfEV_InitEntry();
    if (init == 0) return true;
    const RegRE_IEntry *region = ConCO_RCAptr->Perm.RegionRecord.get();
    auto name = [](char *to, size_t width, const char *from) {
        std::memset(to, ' ', width);
        for (size_t i = 0; i < width && from != nullptr && from[i] != '\0'; ++i)
            to[i] = from[i];
        to[width] = '\0';
    };
    name(m.Names.RegionName, 8, region == nullptr ? nullptr : region->RegionName);
    name(m.Names.Release, 4, region == nullptr ? nullptr : region->ReleaseNum);
    name(m.Names.TranId, 4, task->TranId);
    m.UserWordCopy = 0;
    m.ReasonCode = 0;
    const uint32_t rc = InfEV_InvokeULM(task, INFEV_ULM_INIT, init, 0);
    if (rc != 0) {
        m.EntriesOut = {};
        m.UserWordCopy = 0;
        if (rc == KOVA_EMP_NOT_AGAIN) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV050006W, 32, unsigned(rc));
        } else if (rc == KOVA_EMP_STOP) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV050010W, 33, unsigned(m.ReasonCode));
            task->MonitorArea = nullptr;
            return false;
        } else {
            InfEV_BadModuleCode("KOVA_EMP_EMP_Init", rc);
        }
    }
    area->Entries[INFEV_ENTRY_ENTERAPI] = KovaFT_TokenOf(m.EntriesOut.EnterAPI);
    area->Entries[INFEV_ENTRY_WRITERECORD] = KovaFT_TokenOf(m.EntriesOut.WriteRecord);
    area->Entries[INFEV_ENTRY_RESTART] = KovaFT_TokenOf(m.EntriesOut.ReStart);
    area->UserWord = m.UserWordCopy;
    return true;
}

// The module's answer to a code other than 0 (and, for EnterAPI, 3): false when monitoring of the task
// stopped.
bool moduleRefused(TCA_Task *task, InfEV_TaskArea *area, uint32_t rc, const char *entry, uint32_t stopMessage,
                   uint32_t msn) {
    const uint32_t reason = InfEV_Module().ReasonCode;
    if (rc == KOVA_EMP_NOT_AGAIN) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV050008W, msn, unsigned(reason));
    } else if (rc == KOVA_EMP_STOP) {
        SupER_Log(SUPER_CSMT, stopMessage, msn, unsigned(reason));
        area->State = 0;
        return false;
    } else {
        InfEV_BadModuleCode(entry, rc);
    }
    (void)task;
    InfEV_ForgetEntries(area);
    return true;
}

} // namespace

RegionAddr &InfEV_ProcessAreaWord(TCA *tca) {
    constexpr size_t at = 20; // after the Init entry's word (4) and the execution diagnostic's (8 to 16)
    static_assert(at + sizeof(RegionAddr) <= sizeof tca->Perm.InfEV_TCAPerm);
    return *reinterpret_cast<RegionAddr *>(tca->Perm.InfEV_TCAPerm + at);
}

namespace {

// The monitoring area of the process's tasks, cleared for the task that starts: one block of region storage
// the process keeps from task to task (its tasks run one at a time), not task storage taken and given back
// at every task; it goes with the process (InfEV_EndProcess). Null when none can be had.
InfEV_TaskArea *areaForTask(TCA *tca) {
    RegionAddr &word = InfEV_ProcessAreaWord(tca);
    if (!word) {
        void *block = nullptr;
        if (StoRE_RegionAllocate(sizeof(InfEV_TaskArea), "QMV50TCA", INFEV_OWNER, &block) != QMV_OK)
            return nullptr;
        word = block;
        return static_cast<InfEV_TaskArea *>(block);
    }
    auto *area = static_cast<InfEV_TaskArea *>(word.get());
    std::memset(reinterpret_cast<uint8_t *>(area) + sizeof area->Tag, 0, sizeof *area - sizeof area->Tag);
    return area;
}

} // namespace

KOVA_EXPORT void InfEV_EndProcess(TCA *tca) {
    if (tca == nullptr) return;
    RegionAddr &word = InfEV_ProcessAreaWord(tca);
    if (word) StoRE_RegionDeallocate(word.get(), 0);
    word = nullptr;
}

KOVA_EXPORT void InfEV_SetUpForTask(void) {
    TCA *tca = TasTA_TheTCA;
    TCA_Task *task = &tca->Task;
    const InfEV_MonitorRCA *c = InfEV_Control();
    task->MonitorArea = nullptr;
    InfEV_ForgetKeptReadings();
    if (c == nullptr || c->MonitorStatus != 1) return;
    InfEV_TaskArea *area = areaForTask(tca);
    if (area == nullptr) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV050002W, 30, task->TranId);
        return;
    }
    task->MonitorArea = area;
    if (!initModule(task, area)) return;
    area->State = 1;
    InfEV_Time now;
    InfEV_Now(&now);
    SupOS_ResourceUsage u;
    if (!InfEV_Usage(usageParts(InfEV_LayoutFor(c), area), &u)) {
        InfEV_DisableMonitoring(task, 0, INFEV_MSG_NO_USAGE, 31);
        return;
    }
    InfEV_TypeTimers(area);
    InfEV_FieldAt<InfEV_Occupancy>(area, INFEV_F_TASK_OCCUPANCY)->LastChange = now;
    InfEV_FieldAt<InfEV_Occupancy>(area, INFEV_F_PROGRAM_OCCUPANCY)->LastChange = now;
    *InfEV_FieldAt<uint32_t>(area, INFEV_F_PROCESS_ID) = SupOS_ProcessId();
    *InfEV_FieldAt<uint32_t>(area, INFEV_F_TASK_NUMBER) = uint32_t(tca->TaskNumber);
    systemFields(area, now, u, 0);
    putString(area, INFEV_F_OPID, task->OpId, sizeof task->OpId);
    putString(area, INFEV_F_USERID, task->UserId, sizeof task->UserId);
    putString(area, INFEV_F_TRANID, task->TranId, sizeof task->TranId);
    putString(area, INFEV_F_TERMID, task->FacilityId, sizeof task->FacilityId);
    if (const auto *tran = static_cast<const RegTR_IEntry *>(task->TranDef.get()))
        putString(area, INFEV_F_PROGRAM, tran->ProgName, sizeof tran->ProgName);
    const char letter = startLetter(task);
    putString(area, INFEV_F_START_LETTER, &letter, 1);
}

void InfEV_CommonWrite(TCA_Task *task, char letter) {
    InfEV_TaskArea *area = InfEV_AreaOf(task);
    const InfEV_RecordLayout &layout = InfEV_LayoutFor(InfEV_Control());
    InfEV_Time now;
    InfEV_Now(&now);
    SupOS_ResourceUsage u;
    if (!InfEV_Usage(usageParts(layout, area), &u)) {
        InfEV_DisableMonitoring(task, 0, INFEV_MSG_NO_USAGE, 40);
        return;
    }
    InfEV_Timer *region = InfEV_FieldAt<InfEV_Timer>(area, INFEV_F_REGION_TIME);
    InfEV_Timer *regionCpu = InfEV_FieldAt<InfEV_Timer>(area, INFEV_F_REGION_CPU);
    // The pause reads the CPU clock's own source, so the time it leaves out is the record's; a clock that
    // does not run is not paused and needs no reading.
    InfEV_Time cpu = {0, 0};
    if ((regionCpu->Flags & INFEV_TIMER_RUNNING) && !InfEV_ReadClock(regionCpu->Type, &cpu)) {
        InfEV_DisableMonitoring(task, 0, INFEV_MSG_NO_USAGE, 40);
        return;
    }
    InfEV_WriteClockStop(region, now);
    InfEV_WriteClockStop(regionCpu, cpu);
    InfEV_Occupancy *occupancies[2] = {InfEV_FieldAt<InfEV_Occupancy>(area, INFEV_F_TASK_OCCUPANCY),
                                       InfEV_FieldAt<InfEV_Occupancy>(area, INFEV_F_PROGRAM_OCCUPANCY)};
    for (InfEV_Occupancy *o : occupancies)
        recordOccupancy(o, now);
    *InfEV_FieldAt<InfEV_Time>(area, INFEV_F_RECORD_TIME) = now;
    systemFields(area, now, u, 1);
    putString(area, INFEV_F_RECORD_TYPE, &letter, 1);

    InfEV_ModuleCall &m = InfEV_Module();
    m.UserData = nullptr;
    m.UserDataLength = 0;
    if (const uint32_t write = area->Entries[INFEV_ENTRY_WRITERECORD]; write != 0) {
        m.UserWordCopy = area->UserWord;
        const uint32_t rc = InfEV_InvokeULM(task, INFEV_ULM_WRITERECORD, write, 0);
        area->UserWord = m.UserWordCopy;
        if (rc != 0 && !moduleRefused(task, area, rc, "KOVA_EMP_WriteRecord", kova::msg::QMV050010W, 44))
            return;
    }
    const uint32_t systemSize = layout.Size;
    uint32_t size = systemSize;
    const bool userData = m.UserData != nullptr && m.UserDataLength != 0;
    // Lengths compared in 64 bits: a module may hand back any length.
    if (userData && uint64_t(size) + m.UserDataLength + 12 < SHRT_MAX)
        size += 12 + m.UserDataLength;
    else if (userData)
        InfEV_DisableMonitoring(task, 1, kova::msg::QMV050029W, 45);
    // The process's, as the layout is: its tasks run one at a time, and a record is written before the next
    // is built. Not task storage: the record is no part of the task's occupancy (95), and a request each way
    // would cost the storage manager's path and two clock reads at every record.
    alignas(8) static uint8_t buffer[SHRT_MAX];
    uint8_t *record = buffer;
    std::memcpy(record, layout.Image, systemSize);
    std::memcpy(record, &size, 4);
    for (uint32_t i = 0; i < layout.Count; ++i)
        putValue(area, layout.Entries[i], record);
    uint32_t at = systemSize;
    if (size != systemSize) {
        const uint32_t head[3] = {0, m.UserDataLength, 0xA0000u};
        std::memcpy(record + at, head, 12);
        std::memcpy(record + at + 12, m.UserData, m.UserDataLength);
        at += 12 + m.UserDataLength;
    }
    uint32_t written = QMV_OK;
    if (const InfEV_MonitorRCA *c = InfEV_Control(); c->TDQ[0] != '\0')
        written = DamTD_ProcessWrite(c->TDQ, record, int16_t(at));
    if (written != QMV_OK) {
        InfEV_DisableMonitoring(task, 0, kova::msg::QMV050004W, 42);
        return;
    }
    if (const uint32_t restart = area->Entries[INFEV_ENTRY_RESTART]; restart != 0) {
        // What ReStart leaves in the user word is not kept.
        m.UserWordCopy = area->UserWord;
        const uint32_t rc = InfEV_InvokeULM(task, INFEV_ULM_RESTART, restart, letter == 'T' ? 1 : 0);
        if (rc != 0 && !moduleRefused(task, area, rc, "KOVA_EMP_ReStart", kova::msg::QMV050009W, 46)) return;
    }
    InfEV_WriteClockStart(region, now);
    InfEV_WriteClockStart(regionCpu, cpu);
    for (InfEV_Occupancy *o : occupancies) {
        o->SumLow = o->SumHigh = 0;
        o->LastChange = now;
    }
    systemFields(area, now, u, 0);
}

KOVA_EXPORT void InfEV_TaskTermination(void) {
    TCA *tca = TasTA_TheTCA;
    if (tca == nullptr) return;
    TCA_Task *task = &tca->Task;
    InfEV_TaskArea *area = InfEV_AreaOf(task);
    if (area == nullptr) return;
    if (area->State != 0) InfEV_CommonWrite(task, 'T');
    task->MonitorArea = nullptr;
    InfEV_ForgetKeptReadings();
}

KOVA_EXPORT void InfEV_ConversationMonitor(void) {
    TCA *tca = TasTA_TheTCA;
    const InfEV_MonitorRCA *c = InfEV_Control();
    if (tca == nullptr || c == nullptr || c->Conversational != 1) return;
    InfEV_TaskArea *area = InfEV_AreaOf(&tca->Task);
    if (area != nullptr && area->State != 0) InfEV_CommonWrite(&tca->Task, 'C');
}

KOVA_EXPORT void InfEV_LoadAbendCode(TCA_Task *task) {
    InfEV_TaskArea *area = InfEV_AreaOf(task);
    const SupER_AbendInfo &info = TasTA_TheTCA->Perm.AbendInfo;
    char text[6];
    SupER_AbToStr(text, info.FirstAbend);
    putString(area, INFEV_F_FIRST_ABEND, text, 5);
    SupER_AbToStr(text, info.LatestAbend);
    putString(area, INFEV_F_LATEST_ABEND, text, 5);
}

KOVA_EXPORT void InfEV_SetException(TCA_Task *task, uint32_t flags) {
    if (InfEV_TaskArea *area = InfEV_AreaOf(task))
        *InfEV_FieldAt<uint32_t>(area, INFEV_F_EXCEPTIONS) |= flags;
}

KOVA_EXPORT void InfEV_ChangeOccupancy(uint32_t field, int32_t delta) {
    TCA_Task *task = InfEV_MonitoredTask();
    InfEV_TaskArea *area = task == nullptr ? nullptr : InfEV_AreaOf(task);
    // Every storage request of every task comes here: the field's row is looked for only when monitored.
    if (area == nullptr) return;
    const InfEV_FieldRow *row = InfEV_FieldRowOf(field);
    if (row == nullptr || InfEV_RowType(*row) != INFEV_TYPE_OCCUPANCY) return;
    InfEV_Occupancy *o = reinterpret_cast<InfEV_Occupancy *>(area->Fields + row->Offset);
    InfEV_Time now;
    InfEV_Now(&now);
    recordOccupancy(o, now);
    const int64_t size = int64_t(o->Size) + delta;
    o->Size = size < 0 ? 0 : uint32_t(size);
    o->LastChange = now;
}

namespace {
// The field of the task's area when it is of type, else null.
uint8_t *typedField(TCA_Task *task, uint32_t field, uint32_t type) {
    InfEV_TaskArea *area = task == nullptr ? nullptr : InfEV_AreaOf(task);
    const InfEV_FieldRow *row = InfEV_FieldRowOf(field);
    if (area == nullptr || area->State == 0 || row == nullptr || InfEV_RowType(*row) != type) return nullptr;
    return area->Fields + row->Offset;
}
} // namespace

KOVA_EXPORT void InfEV_SetPeak(TCA_Task *task, uint32_t field, uint32_t value) {
    if (uint8_t *f = typedField(task, field, INFEV_TYPE_PEAK)) {
        uint32_t *p = reinterpret_cast<uint32_t *>(f);
        if (value > p[0]) p[0] = value;
        p[1] = value;
    }
}

KOVA_EXPORT void InfEV_SetCount(TCA_Task *task, uint32_t field, uint32_t value) {
    if (uint8_t *f = typedField(task, field, INFEV_TYPE_COUNT)) std::memcpy(f, &value, 4);
}

KOVA_EXPORT void InfEV_PutString(TCA_Task *task, uint32_t field, const char *text, size_t most) {
    if (typedField(task, field, INFEV_TYPE_STRING) != nullptr)
        putString(InfEV_AreaOf(task), field, text, most);
}

KOVA_EXPORT void *InfEV_SystemFields(TCA_Task *task) {
    InfEV_TaskArea *area = task == nullptr ? nullptr : InfEV_AreaOf(task);
    return area == nullptr ? nullptr : area->Fields;
}

namespace {
// The field of each of the landed count ids (0: none).
uint32_t countField(uint32_t count) {
    static const uint32_t fields[] = {0,
                                      INFEV_F_GETMAIN,
                                      INFEV_F_FREEMAIN,
                                      INFEV_F_GETMAIN_BYTES,
                                      INFEV_F_FREEMAIN_BYTES,
                                      INFEV_F_LOADS,
                                      INFEV_F_FILE_REQUESTS,
                                      INFEV_F_FILE_READS,
                                      INFEV_F_FILE_WRITES,
                                      INFEV_F_FILE_REWRITES,
                                      INFEV_F_FILE_BROWSES,
                                      INFEV_F_FILE_DELETES,
                                      INFEV_F_DELAY_TOTAL,
                                      INFEV_F_TD_REQUESTS,
                                      INFEV_F_TD_READS,
                                      INFEV_F_TD_WRITES,
                                      INFEV_F_TD_DELETES,
                                      INFEV_F_JOURNAL_REQUESTS,
                                      INFEV_F_TS_REQUESTS,
                                      INFEV_F_TS_READS,
                                      INFEV_F_TS_AUX_WRITES,
                                      INFEV_F_TS_MAIN_WRITES,
                                      INFEV_F_LINKS,
                                      INFEV_F_XCTLS,
                                      INFEV_F_SYNCPOINTS,
                                      INFEV_F_PRIN_INPUTS,
                                      INFEV_F_PRIN_OUTPUTS,
                                      INFEV_F_OTHER_INPUTS,
                                      INFEV_F_OTHER_OUTPUTS,
                                      INFEV_F_PRIN_CHARS_IN,
                                      INFEV_F_PRIN_CHARS_OUT,
                                      INFEV_F_OTHER_CHARS_IN,
                                      INFEV_F_OTHER_CHARS_OUT,
                                      INFEV_F_CONV_BYTES_IN,
                                      INFEV_F_CONV_BYTES_OUT};
    return count < sizeof fields / sizeof fields[0] ? fields[count] : 0;
}
} // namespace

// Weak so that a test of a caller can record the counts.
KOVA_EXPORT __attribute__((weak)) void InfEV_AddCount(TCA_Task *task, uint32_t count, uint32_t delta) {
    InfEV_TaskArea *area = InfEV_AreaOf(task);
    const uint32_t id = countField(count);
    if (area != nullptr && area->State != 0 && id != 0) *InfEV_FieldAt<uint32_t>(area, id) += delta;
}
