// The shared bodies of the class modules' maintenance fronts (regdc_front_maint.h): run-time insert and
// delete, and the permanent stanza operations. Each writes the member's entry record (fine class), does the
// class's own preparation, calls the store with the module's class and attribute table, re-stamps the code
// and writes the exit record. Nothing here logs: the store's messages are the only ones.
#include "reg/dc/regdc_front_maint.h"

#include "inf/cs/infcs.h"
#include "inf/tr/inftr.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_tables.h"
#include "sup/er/super.h"

#include <string>
#include <vector>

namespace {

template <typename... A>
void traceEntry(const RegDC_MaintFront &m, uint32_t op, const char *format, A... args) {
    const uint16_t component = m.Front->Component;
    if (INFTR_WANTED(component, INFTR_CLASS_ENTRY_FINE))
        InfTR_TraceFnEntry(component, m.Names[op], INFTR_CLASS_ENTRY_FINE, InfTR_EntryArgs(format, args...));
}

uint32_t leave(const RegDC_Front &f, const char *name, uint32_t op, uint32_t rc) {
    const uint32_t code = RegDC_Restamp(f.Component, rc);
    if (INFTR_WANTED(f.Component, INFTR_CLASS_ERROR_EXIT))
        InfTR_TraceErrorExit(f.Component, name, code & 0x1FFFFFu, op + 1);
    return code;
}

uint32_t leave(const RegDC_MaintFront &m, uint32_t op, uint32_t rc) {
    return leave(*m.Front, m.Names[op], op, rc);
}

const char *keyOf(const char *Key) {
    return Key != nullptr ? Key : "";
}

ConvTab *tableOf(const RegDC_Front &f) {
    return RegDC_ConvTabOf(f.Class);
}

} // namespace

uint32_t RegDC_FrontInsertRun(const RegDC_MaintFront &m, const char *Key, void *IEntry) {
    traceEntry(m, REGDC_MAINT_INSERTRUN, "(%s %p)", keyOf(Key), IEntry);
    if (m.CheckInsert != nullptr) {
        const uint32_t refused = m.CheckInsert(keyOf(Key), IEntry);
        if (refused != QMV_OK) return leave(m, REGDC_MAINT_INSERTRUN, refused);
    }
    if (m.Prepare != nullptr) m.Prepare(IEntry);
    if (m.InitStats != nullptr) m.InitStats(IEntry);
    return leave(m, REGDC_MAINT_INSERTRUN, RegDC_InsertRun(m.Front->Class, Key, IEntry));
}

uint32_t RegDC_FrontDeleteRun(const RegDC_MaintFront &m, const char *Key) {
    traceEntry(m, REGDC_MAINT_DELETERUN, "(%s)", keyOf(Key));
    // Written whatever the delete's outcome: the counts up to now are kept either way.
    if (m.StatsCategory != 0) InfCS_CollectUnsol(m.StatsCategory, keyOf(Key));
    return leave(m, REGDC_MAINT_DELETERUN, RegDC_DeleteRun(m.Front->Class, Key));
}

uint32_t RegDC_FrontInsertPerm(const RegDC_MaintFront &m, const char *Key, void *IEntry) {
    traceEntry(m, REGDC_MAINT_INSERTPERM, "(%s %p)", keyOf(Key), IEntry);
    const int32_t c = m.Front->Class;
    return leave(m, REGDC_MAINT_INSERTPERM,
                 RegDC_InsertPerm(uint32_t(c), keyOf(Key), IEntry, tableOf(*m.Front)));
}

uint32_t RegDC_FrontDeletePerm(const RegDC_MaintFront &m, const char *Key) {
    traceEntry(m, REGDC_MAINT_DELETEPERM, "(%s)", keyOf(Key));
    const int32_t c = m.Front->Class;
    std::vector<char> entry(RegDC_ClassEntrySize(uint32_t(c)));
    return leave(m, REGDC_MAINT_DELETEPERM,
                 RegDC_DeletePerm(uint32_t(c), keyOf(Key), entry.data(), tableOf(*m.Front)));
}

uint32_t RegDC_FrontGetPerm(const RegDC_MaintFront &m, const char *Key, void *IEntry) {
    traceEntry(m, REGDC_MAINT_GETPERM, "(%s %p)", keyOf(Key), IEntry);
    const uint32_t rc = RegDC_GetPerm(uint32_t(m.Front->Class), keyOf(Key), IEntry, tableOf(*m.Front));
    if (rc == QMV_OK && m.Prepare != nullptr) m.Prepare(IEntry);
    return leave(m, REGDC_MAINT_GETPERM, rc);
}

uint32_t RegDC_FrontAmendPerm(const RegDC_MaintFront &m, const char *Key, void *IEntry) {
    traceEntry(m, REGDC_MAINT_AMENDPERM, "(%s %p)", keyOf(Key), IEntry);
    const int32_t c = m.Front->Class;
    return leave(m, REGDC_MAINT_AMENDPERM,
                 RegDC_AmendPerm(uint32_t(c), keyOf(Key), IEntry, tableOf(*m.Front)));
}

namespace {

// The keyless modules' member names, built from the access members' prefix ("RegRE_GetRun").
std::string memberName(const RegDC_Front &f, const char *op) {
    std::string name = f.Names[REGDC_FRONT_GETRUN];
    return name.substr(0, name.find('_') + 1) + op;
}

} // namespace

uint32_t RegDC_FrontGetPermOnly(const RegDC_Front &f, void *IEntry, void (*AfterGet)(void *IEntry)) {
    const std::string name = memberName(f, "GetPerm"); // rare: no need to spare the text
    if (INFTR_WANTED(f.Component, INFTR_CLASS_ENTRY_FINE))
        InfTR_TraceFnEntry(f.Component, name.c_str(), INFTR_CLASS_ENTRY_FINE,
                           InfTR_EntryArgs("(%p)", IEntry));
    const uint32_t rc = RegDC_GetPerm(uint32_t(f.Class), "", IEntry, tableOf(f));
    if (rc == QMV_OK && AfterGet != nullptr) AfterGet(IEntry);
    return leave(f, name.c_str(), REGDC_MAINT_GETPERM, rc);
}

uint32_t RegDC_FrontAmendPermOnly(const RegDC_Front &f, void *IEntry) {
    const std::string name = memberName(f, "AmendPerm");
    if (INFTR_WANTED(f.Component, INFTR_CLASS_ENTRY_FINE))
        InfTR_TraceFnEntry(f.Component, name.c_str(), INFTR_CLASS_ENTRY_FINE,
                           InfTR_EntryArgs("(%p)", IEntry));
    return leave(f, name.c_str(), REGDC_MAINT_AMENDPERM,
                 RegDC_AmendPerm(uint32_t(f.Class), "", IEntry, tableOf(f)));
}
