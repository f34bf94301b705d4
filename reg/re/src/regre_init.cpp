// The region definition at region start: the record built from the class's stanza files and the command
// line's overrides, its insert as the class's one run-time entry, and its recovery-image stanza. The build
// runs before any pool or task control area exists, so everything it calls logs to the console file that
// start-up opened and traces nothing it cannot. The conversion table's given marks decide the mandatory
// check: the build holds the table's lock throughout and reads the recovery image for a cold start's
// amendment counter before the permanent stanza, so that only the stanza and the overrides count.
#include "reg/re/regre.h"

#include "inf/tr/inftr.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_stanza.h"
#include "reg/dc/regdc_tables.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>
#include <string>

namespace {

constexpr uint16_t COMPONENT = 74;
constexpr char RELEASENUM[] = "ReleaseNum=";
constexpr uint32_t NOT_VALID = 0x11200003u; // the store's error 3: the record is not usable

ConvTab *table() {
    return RegDC_ConvTabOf(REGDC_CLASS_RE);
}

struct TableLock {
    explicit TableLock(ConvTab *t) : t_(t) { RegDC_ConvLock(t_); }
    ~TableLock() { RegDC_ConvUnlock(t_); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;
    ConvTab *t_;
};

// Converts one override into def (the conversion writes into its text, so it gets a copy).
uint32_t applyOverride(const char *text, RegRE_IEntry *def) {
    std::string line(text != nullptr ? text : "");
    return RegDC_EEntryToIEntry(line.data(), table(), def, REGDC_CLASS_RE);
}

bool isReleaseNum(const char *text) {
    return text != nullptr && std::strncmp(text, RELEASENUM, sizeof RELEASENUM - 1) == 0;
}

// The attribute name of an override: its text before the first "=", at most 63 characters.
std::string attributeName(const char *text) {
    std::string name(text);
    name = name.substr(0, name.find('='));
    return name.substr(0, 63);
}

} // namespace

void RegRE_SetFixedFields(RegRE_IEntry *def, bool allProtection) {
    for (uint32_t &level : def->FileServerProtection) {
        level = 1;
        if (!allProtection) break;
    }
    def->AuthService = 1;
    if (allProtection) def->NameService = 1;
}

KOVA_EXPORT uint32_t RegRE_InitRecord(void *Record, uint32_t, int32_t OverrideCount,
                                      const char *const *Overrides) {
    INFTR_ENTRY(COMPONENT, "(%p)", Record);
    RegRE_IEntry *def = static_cast<RegRE_IEntry *>(Record);
    const int32_t count = Overrides != nullptr && OverrideCount > 0 ? OverrideCount : 0;
    uint32_t rc = RegDC_CheckStanzaLevel(REGDC_CLASS_RE, nullptr);
    if (rc != 0) INFTR_RETURN_RC(RegDC_Restamp(COMPONENT, rc));

    TableLock lock(table()); // from the first override to the mandatory check
    def->StartType = REGRE_START_AUTO;
    for (int32_t i = 0; i < count; ++i) {
        if (isReleaseNum(Overrides[i])) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV074082W, 7441, attributeName(Overrides[i]).c_str());
            continue;
        }
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV074081I, 7442, Overrides[i] != nullptr ? Overrides[i] : "");
        if ((rc = applyOverride(Overrides[i], def)) != 0) INFTR_RETURN_RC(RegDC_Restamp(COMPONENT, rc));
    }

    bool autoStart = false;
    uint16_t amendCounter = 0;
    if (def->StartType != REGRE_START_AUTO) {
        // The scratch read comes first: the permanent read after it sets the given marks afresh.
        RegRE_IEntry scratch;
        bool imageRead = RegDC_AutoEntryExists(REGDC_CLASS_RE, "") == 0 &&
                         RegDC_GetAuto(REGDC_CLASS_RE, "", &scratch, table()) == 0;
        if ((rc = RegDC_GetPerm(REGDC_CLASS_RE, "", def, table())) != 0)
            INFTR_RETURN_RC(RegDC_Restamp(COMPONENT, rc));
        amendCounter = imageRead ? scratch.AmendCounter : uint16_t(def->AmendCounter + 1);
    } else {
        rc = RegDC_AutoEntryExists(REGDC_CLASS_RE, "");
        if (rc == 0) {
            if ((rc = RegDC_GetAuto(REGDC_CLASS_RE, "", def, table())) != 0) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV074014E, 7435, "");
                INFTR_RETURN_RC(RegDC_Restamp(COMPONENT, rc));
            }
            autoStart = true;
            amendCounter = def->AmendCounter;
        } else if (rc == REGDC_WSTANZA_NOTFOUND) {
            if ((rc = RegDC_GetPerm(REGDC_CLASS_RE, "", def, table())) != 0)
                INFTR_RETURN_RC(RegDC_Restamp(COMPONENT, rc));
            def->StartType = REGRE_START_COLD;
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV074009W, 7429, "");
            amendCounter = uint16_t(def->AmendCounter + 1);
        } else {
            INFTR_RETURN_RC(RegDC_Restamp(COMPONENT, rc));
        }
    }

    rc = 0;
    for (int32_t i = 0; i < count && rc == 0; ++i)
        rc = applyOverride(Overrides[i], def);
    def->StartType = autoStart ? REGRE_START_AUTO : REGRE_START_COLD;
    def->AmendCounter = amendCounter;
    if (rc == 0 && RegDC_CheckMand(table(), REGDC_CLASS_RE, "") != 0) {
        SupER_Log(SUPER_CONSOLE, autoStart ? kova::msg::QMV074004E : kova::msg::QMV074001E, 7428, "");
        rc = NOT_VALID;
    }
    if (def->DefaultUserId[0] == '\0') {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV074083E, 7443);
        rc = NOT_VALID;
    }
    RegRE_SetFixedFields(def, true);
    INFTR_RETURN_RC(RegDC_Restamp(COMPONENT, rc));
}

KOVA_EXPORT uint32_t RegRE_InsertRun(void *IEntry) {
    INFTR_ENTRY(COMPONENT, "(%p)", IEntry);
    RegRE_IEntry *def = static_cast<RegRE_IEntry *>(IEntry);
    RegRE_SetFixedFields(def, true);
    RegRE_InitStats(def);
    INFTR_RETURN_RC(RegDC_Restamp(COMPONENT, RegDC_InsertRun(REGDC_CLASS_RE, "", def)));
}

KOVA_EXPORT uint32_t RegRE_InitAutoStanza(void *Record) {
    INFTR_ENTRY(COMPONENT, "(%p)", Record);
    RegRE_IEntry *def = static_cast<RegRE_IEntry *>(Record);
    RegRE_SetFixedFields(def, false);
    INFTR_RETURN_RC(
        RegDC_Restamp(COMPONENT, RegDC_InitStanza(REGDC_STANZATYPE_AUTO, REGDC_CLASS_RE, "", def, table())));
}
