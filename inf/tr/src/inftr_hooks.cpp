// The record builders that traced functions reach through the hooks: function entry, the three exits and
// events. Each fills the calling thread's own record buffer and hands it to trace generation, so none takes a
// lock; a record that cannot be had becomes an InfTR error record and never fails the traced function.
#include "inf/tr/src/inftr_int.h"

#include "sup/er/super.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

InfTR_MasterTraceArea *InfTR_TracePtr = nullptr;
InfTR_ProcessTraceArea *InfTR_CachePtr = nullptr;
const uint32_t InfTR_ProductMaskTable[INFTR_LEVELS] = {INFTR_LEVEL_MASKS[0], INFTR_LEVEL_MASKS[1],
                                                       INFTR_LEVEL_MASKS[2], INFTR_LEVEL_MASKS[3],
                                                       INFTR_LEVEL_MASKS[4], INFTR_LEVEL_MASKS[5]};

namespace {

// The thread's record for an exit or event builder, or null when none is made.
InfTR_Record *begin(uint16_t component, uint32_t cls) {
    return inftr::recordsGo() ? inftr::recordFor(component, cls) : nullptr;
}

using inftr::finishRecord;

// Exit records keep names of up to 31 characters, without a terminator then.
void exitHead(InfTR_Record *record, uint32_t word, const char *name) {
    inftr::putWordAndName(record, word, name, inftr::NAME_FIELD);
}

} // namespace

KOVA_EXPORT InfTR_Record *InfTR_EntryArgs(const char *format, ...) {
    if (!inftr::recordsGo()) return nullptr;
    InfTR_Record *record = inftr::threadRecord();
    if (record == nullptr) return nullptr;
    va_list ap;
    va_start(ap, format);
    uint32_t length = inftr::formatText(reinterpret_cast<char *>(record->Data + inftr::ENTRY_TEXT),
                                        INFTR_MAXSIZE_DATA - inftr::ENTRY_TEXT, format, ap);
    va_end(ap);
    if (length > inftr::ENTRY_TEXT_MAX) {
        // Callers trace texts of any length (paths, names, answers from outside): a longer one is kept cut,
        // with a mark, and never ends the traced call.
        char *text = reinterpret_cast<char *>(record->Data + inftr::ENTRY_TEXT);
        constexpr char mark[] = "...[cut]";
        std::memcpy(text + inftr::ENTRY_TEXT_MAX - (sizeof mark - 1), mark, sizeof mark);
        length = inftr::ENTRY_TEXT_MAX;
    }
    record->Data[inftr::ENTRY_LENGTH] = static_cast<uint8_t>(length & 0xFF);
    // The full length travels in the header until InfTR_TraceFnEntry completes the record.
    record->TraceHeader.DataLength = static_cast<uint16_t>(inftr::ENTRY_TEXT + length + 1);
    return record;
}

KOVA_EXPORT void InfTR_TraceFnEntry(uint16_t component, const char *name, uint32_t cls,
                                    InfTR_Record *record) {
    if (record == nullptr) {
        InfTR_TraceInfTRError(0, cls);
        return;
    }
    record->Data[0] = inftr::NAME_FIELD;
    inftr::putName(record->Data + inftr::ENTRY_NAME, name, inftr::NAME_FIELD - 1);
    finishRecord(record, component, cls, record->TraceHeader.DataLength);
}

KOVA_EXPORT void InfTR_TraceVoidExit(uint16_t component, const char *name, uint32_t kind) {
    InfTR_Record *record = begin(component, INFTR_CLASS_VOID_EXIT);
    if (record == nullptr) return;
    exitHead(record, kind, name);
    finishRecord(record, component, INFTR_CLASS_VOID_EXIT, 36);
}

KOVA_EXPORT void InfTR_TraceErrorExit(uint16_t component, const char *name, uint32_t code,
                                      uint32_t exitWord) {
    InfTR_Record *record = begin(component, INFTR_CLASS_ERROR_EXIT);
    if (record == nullptr) return;
    exitHead(record, exitWord, name);
    inftr::put32(record->Data + inftr::EXIT_VALUE, code & 0x1FFFFFu);
    finishRecord(record, component, INFTR_CLASS_ERROR_EXIT, 40);
}

KOVA_EXPORT void InfTR_TraceTypedExit(uint16_t component, const char *name, uint32_t size, const void *value,
                                      uint32_t type) {
    InfTR_Record *record = begin(component, INFTR_CLASS_TYPED_EXIT);
    if (record == nullptr) return;
    exitHead(record, type, name);
    const uint32_t kept = value != nullptr ? std::min<uint32_t>(size, 4) : 0;
    inftr::put32(record->Data + inftr::EXIT_VALUE, kept);
    std::memset(record->Data + inftr::EXIT_VALUE + 4, 0, 4);
    if (kept > 0) std::memcpy(record->Data + inftr::EXIT_VALUE + 4, value, kept);
    finishRecord(record, component, INFTR_CLASS_TYPED_EXIT, 44);
}

KOVA_EXPORT void InfTR_TraceEvent(uint16_t component, uint32_t event, uint32_t length, const void *data) {
    InfTR_Record *record = begin(component, INFTR_CLASS_EVENT);
    if (record == nullptr) return;
    inftr::put32(record->Data, event);
    const uint32_t kept = data != nullptr ? std::min<uint32_t>(length, inftr::EVENT_DATA_MAX) : 0;
    if (kept > 0) std::memcpy(record->Data + 4, data, kept);
    finishRecord(record, component, INFTR_CLASS_EVENT, 4 + kept);
}

void InfTR_SuspendTrace(void) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(void)");
    INFTR_EXIT_VOID();
}

void InfTR_ResumeTrace(void) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(void)");
    INFTR_EXIT_VOID();
}

int32_t InfTR_CheckAvailable(void) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(void)");
    int32_t available = 1;
    INFTR_EXIT_VALUE(available, 0);
    return available;
}
