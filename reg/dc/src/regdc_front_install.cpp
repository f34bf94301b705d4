// The shared bodies of the class modules' start-up install (regdc_front_maint.h): Install picks the stanza
// source and select function of its mode and runs the store's enumeration with them; the select functions
// decide stanza by stanza what the class's InsertRun installs. A cold start also trims the recovery image
// to what it selects, one edit of the image per definition left out.
#include "reg/dc/regdc_front_maint.h"

#include "inf/tr/inftr.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_tables.h"
#include "sup/er/super.h"

#include <cstring>
#include <iterator>
#include <vector>

namespace {

constexpr uint32_t ENUM_FAILED = REGDC_EFILE;      // the store's enumeration failed, before re-stamping
constexpr uint32_t WINSTALL_REFUSED = 0x11400032u; // XAD's refusal (warning 50), before re-stamping

uint32_t component(const RegDC_MaintFront &m) {
    return m.Front->Component;
}

// The module's message of the given low bits (number and severity) under its component.
uint32_t message(const RegDC_MaintFront &m, uint32_t low) {
    return (component(m) << 22) | low;
}

SelectCriteria *criteriaOf(void *Criteria) {
    return static_cast<SelectCriteria *>(Criteria);
}

const char *groupName(const RegDC_MaintFront &m, const void *IEntry) {
    return static_cast<const char *>(IEntry) + m.GroupNameOffset;
}

bool activeOnStartup(const RegDC_MaintFront &m, const void *IEntry) {
    uint32_t flag = 0;
    std::memcpy(&flag, static_cast<const char *>(IEntry) + m.ActivateOnStartupOffset, sizeof flag);
    return flag == 1;
}

// Whether the entry's group is one of the criteria's, compared as terminated texts with case kept.
bool inGroups(const RegDC_MaintFront &m, const void *IEntry, const SelectCriteria *c) {
    const char *group = groupName(m, IEntry);
    for (uint16_t i = 0; c->Groups != nullptr && i < c->GroupCount; ++i)
        if (std::strncmp(group, c->Groups[i], 9) == 0) return true;
    return false;
}

void traceSelect(const RegDC_MaintFront &m, uint32_t op, const char *Key, void *IEntry, void *Criteria,
                 bool withGroup) {
    if (!INFTR_WANTED(component(m), INFTR_CLASS_ENTRY_FINE)) return;
    const SelectCriteria *c = criteriaOf(Criteria);
    const char *first = c != nullptr && c->Groups != nullptr && c->GroupCount > 0 ? c->Groups[0] : "";
    InfTR_Record *args = withGroup ? InfTR_EntryArgs("(Key: %s IEntry: %p Groups[0]: %s)", Key, IEntry, first)
                                   : InfTR_EntryArgs("(Key: %s IEntry: %p)", Key, IEntry);
    InfTR_TraceFnEntry(component(m), m.Names[op], INFTR_CLASS_ENTRY_FINE, args);
}

uint32_t leave(const RegDC_MaintFront &m, uint32_t op, uint32_t rc) {
    if (INFTR_WANTED(component(m), INFTR_CLASS_ERROR_EXIT))
        InfTR_TraceErrorExit(component(m), m.Names[op], rc & 0x1FFFFFu, op + 1);
    return rc;
}

// The insert step of every installing select function: *inserted tells whether InsertRun installed it.
// A warning (already installed, refused by the class) installs nothing and lets the install go on; an
// error stops and fails the enumeration.
uint32_t insertStep(const RegDC_MaintFront &m, const char *Key, void *IEntry, int32_t EntryFaulty,
                    uint32_t msn, bool *inserted) {
    *inserted = false;
    if (EntryFaulty == 1) return QMV_OK; // the enumeration fails at its end anyway
    const uint32_t rc =
        m.OwnInsertRun != nullptr ? m.OwnInsertRun(Key, IEntry) : RegDC_FrontInsertRun(m, Key, IEntry);
    if (rc == QMV_OK) {
        *inserted = true;
        return QMV_OK;
    }
    if (((rc >> 21) & 3u) != 1) return QMV_OK;
    SupER_Log(SUPER_CONSOLE, message(m, 0x02009), msn, Key);
    return REGDC_ESELECT_FAILED;
}

// The cold rules: selected by activate-on-start-up or by group. With trim, a definition left out is
// removed from the recovery image.
uint32_t selectCold(const RegDC_MaintFront &m, const char *Key, void *IEntry, void *Criteria,
                    int32_t EntryFaulty, bool trim) {
    if (activeOnStartup(m, IEntry) || inGroups(m, IEntry, criteriaOf(Criteria))) {
        bool inserted = false;
        return insertStep(m, Key, IEntry, EntryFaulty, component(m) * 10 + 2, &inserted);
    }
    if (!trim) return QMV_OK;
    const uint32_t c = uint32_t(m.Front->Class);
    // The edit reads the image into a buffer of its own: the enumeration's buffer carries the length of
    // the stanza it is at, from which it goes on.
    std::vector<char> scratch(RegDC_ClassEntrySize(c));
    FILE *stanza = nullptr, *backup = nullptr;
    const uint32_t rc =
        RegDC_DeleteAuto(c, Key, scratch.data(), RegDC_ConvTabOf(int32_t(c)), &stanza, &backup);
    if (rc == QMV_OK || rc == REGDC_WSTANZA_NOTFOUND) {
        RegDC_CommitAuto(c, REGDC_CLOSEMODE_SUCCESS, &stanza, &backup);
        return rc;
    }
    RegDC_CommitAuto(c, REGDC_CLOSEMODE_CANCEL, &stanza, &backup);
    return REGDC_ESELECT_FAILED;
}

// The group and activate-on-start-up selections: counted and, when asked, reported installs.
uint32_t selectCounted(const RegDC_MaintFront &m, const char *Key, void *IEntry, void *Criteria,
                       int32_t EntryFaulty, bool selected, uint32_t msnRefused, uint32_t msnError,
                       uint32_t msnInstalled) {
    if (!selected) return QMV_OK;
    if (m.RefuseSelected) {
        SupER_Log(SUPER_CONSOLE, message(m, 0x0300E), msnRefused, Key);
        return RegDC_Restamp(component(m), WINSTALL_REFUSED);
    }
    bool inserted = false;
    const uint32_t rc = insertStep(m, Key, IEntry, EntryFaulty, msnError, &inserted);
    SelectCriteria *c = criteriaOf(Criteria);
    if (inserted) {
        if (c->InstalledCount != 0xFFFFFFFFu) ++c->InstalledCount;
        if (c->LogInstalls == 1)
            SupER_Log(SUPER_CONSOLE, message(m, m.MsgDefInstalledLow != 0 ? m.MsgDefInstalledLow : 0x0301Cu),
                      msnInstalled, Key, m.Tag);
    }
    return rc;
}

} // namespace

uint32_t RegDC_FrontInstallFull(const RegDC_MaintFront &m, const char *Key, void *IEntry, void *Criteria,
                                int32_t EntryFaulty) {
    traceSelect(m, REGDC_MAINT_INSTALLFULL, Key, IEntry, Criteria, true);
    return leave(m, REGDC_MAINT_INSTALLFULL, selectCold(m, Key, IEntry, Criteria, EntryFaulty, true));
}

uint32_t RegDC_FrontInstallFullKeepAuto(const RegDC_MaintFront &m, const char *Key, void *IEntry,
                                        void *Criteria, int32_t EntryFaulty) {
    traceSelect(m, REGDC_MAINT_INSTALLFULLKEEPAUTO, Key, IEntry, Criteria, true);
    return leave(m, REGDC_MAINT_INSTALLFULLKEEPAUTO,
                 selectCold(m, Key, IEntry, Criteria, EntryFaulty, false));
}

uint32_t RegDC_FrontInstallAutoFull(const RegDC_MaintFront &m, const char *Key, void *IEntry, void *Criteria,
                                    int32_t EntryFaulty) {
    traceSelect(m, REGDC_MAINT_INSTALLAUTOFULL, Key, IEntry, Criteria, false);
    bool inserted = false;
    return leave(m, REGDC_MAINT_INSTALLAUTOFULL,
                 insertStep(m, Key, IEntry, EntryFaulty, component(m) * 100 + 20, &inserted));
}

uint32_t RegDC_FrontInstallGroups(const RegDC_MaintFront &m, const char *Key, void *IEntry, void *Criteria,
                                  int32_t EntryFaulty) {
    traceSelect(m, REGDC_MAINT_INSTALLGROUPS, Key, IEntry, Criteria, true);
    const bool selected = inGroups(m, IEntry, criteriaOf(Criteria));
    return leave(m, REGDC_MAINT_INSTALLGROUPS,
                 selectCounted(m, Key, IEntry, Criteria, EntryFaulty, selected, 8026, component(m) * 10 + 3,
                               component(m) * 100 + 18));
}

uint32_t RegDC_FrontInstallAOS(const RegDC_MaintFront &m, const char *Key, void *IEntry, void *Criteria,
                               int32_t EntryFaulty) {
    traceSelect(m, REGDC_MAINT_INSTALLAOS, Key, IEntry, Criteria, false);
    const bool selected = activeOnStartup(m, IEntry);
    return leave(m, REGDC_MAINT_INSTALLAOS,
                 selectCounted(m, Key, IEntry, Criteria, EntryFaulty, selected, 8027, component(m) * 100 + 17,
                               component(m) * 100 + 19));
}

uint32_t RegDC_FrontEnum(const RegDC_MaintFront &m, uint32_t StanzaType, void *Criteria,
                         RegDC_SelectFunc SelectFunc) {
    const uint32_t op = StanzaType == REGDC_STANZATYPE_PERM ? REGDC_MAINT_ENUMPERM : REGDC_MAINT_ENUMAUTO;
    if (INFTR_WANTED(component(m), INFTR_CLASS_ENTRY_FINE))
        InfTR_TraceFnEntry(component(m), m.Names[op], INFTR_CLASS_ENTRY_FINE,
                           InfTR_EntryArgs("(%p %p)", Criteria, reinterpret_cast<void *>(SelectFunc)));
    const uint32_t c = uint32_t(m.Front->Class);
    std::vector<char> entry(RegDC_ClassEntrySize(c)); // one buffer for the whole file
    ConvTab *table = RegDC_ConvTabOf(int32_t(c));
    const uint32_t rc = StanzaType == REGDC_STANZATYPE_PERM
                            ? RegDC_EnumPerm(c, entry.data(), Criteria, table, SelectFunc)
                            : RegDC_EnumAuto(c, entry.data(), Criteria, table, SelectFunc);
    return leave(m, op, RegDC_Restamp(component(m), rc));
}

uint32_t RegDC_FrontInstall(const RegDC_MaintFront &m, int32_t Mode, void *Criteria) {
    if (INFTR_WANTED(component(m), INFTR_CLASS_ENTRY_FINE))
        InfTR_TraceFnEntry(component(m), m.Names[REGDC_MAINT_INSTALL], INFTR_CLASS_ENTRY_FINE,
                           InfTR_EntryArgs("(%d %p)", Mode, Criteria));
    // The modes 0 to 6: stanza source, select function, and the msn offsets of messages 21 and 20 (0: none).
    struct ModeRow {
        uint32_t StanzaType;
        RegDC_SelectFunc RegDC_SelectFuncs::*Select;
        uint32_t MsnFailed, MsnDone;
    };
    static constexpr ModeRow MODES[] = {
        {REGDC_STANZATYPE_AUTO, &RegDC_SelectFuncs::AOS, 0, 0},
        {REGDC_STANZATYPE_AUTO, &RegDC_SelectFuncs::Groups, 0, 0},
        {REGDC_STANZATYPE_PERM, &RegDC_SelectFuncs::Full, 34, 35},
        {REGDC_STANZATYPE_AUTO, &RegDC_SelectFuncs::AutoFull, 39, 40},
        {REGDC_STANZATYPE_PERM, &RegDC_SelectFuncs::AOS, 0, 0},
        {REGDC_STANZATYPE_PERM, &RegDC_SelectFuncs::Groups, 0, 0},
        {REGDC_STANZATYPE_PERM, &RegDC_SelectFuncs::FullKeepAuto, 34, 35},
    };
    const uint32_t k = component(m);
    const bool known = Mode >= 0 && Mode < int32_t(std::size(MODES));
    const ModeRow row = known ? MODES[Mode] : ModeRow{0, nullptr, 0, 0};
    const RegDC_SelectFunc select = known ? m.Select.*row.Select : nullptr;
    if (select == nullptr) return leave(m, REGDC_MAINT_INSTALL, QMV_OK); // a mode the class does not know
    const uint32_t enumFailed = RegDC_Restamp(k, ENUM_FAILED);
    const uint32_t rc = RegDC_FrontEnum(m, row.StanzaType, Criteria, select);
    if (row.MsnDone != 0) {
        if (rc == enumFailed)
            SupER_Log(SUPER_CONSOLE, m.MsgEnumFailed, k * 100 + row.MsnFailed);
        else
            SupER_Log(SUPER_CONSOLE, m.MsgInstalled, k * 100 + row.MsnDone);
    }
    return leave(m, REGDC_MAINT_INSTALL, rc == enumFailed ? RegDC_Restamp(k, REGDC_EINSTALL_FAILED) : QMV_OK);
}
