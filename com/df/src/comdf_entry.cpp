// A stanza of a definitions file made the run-time entry of its class: the region's default stanza of the
// class first, then the stanza's attributes line by line over it (so that a refused value is reported with
// its line), then the check of the mandatory attributes, all under the class table's lock.
#include "com/df/comdf.h"

#include "reg/dc/regdc.h"
#include "reg/dc/regdc_stanza.h"
#include "reg/dc/regdc_tables.h"

#include <cstring>

namespace {

// Whether the attribute line names a current attribute of the table. The store skips an unknown or
// withdrawn one with a warning; here it is a fault, or a mistyped name would change nothing unseen.
bool knownAttribute(const ConvTab *table, const std::string &line) {
    const size_t eq = line.find('=');
    size_t end = eq;
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t'))
        --end;
    const std::string name = line.substr(0, end);
    for (const ConvTab *row = table; row->FieldOffset != 0; ++row)
        if (name == row->Keyword) return row->ReplacedBy == nullptr || row->ReplacedBy[0] == '\0';
    return false;
}

} // namespace

KOVA_EXPORT ComDF_Fault ComDF_BuildEntry(int32_t Class, const ComDF_Stanza &stanza,
                                         std::vector<uint8_t> *entry, std::string *key, uint32_t *line) {
    *line = stanza.Line;
    ConvTab *table = RegDC_ConvTabOf(Class);
    if (table == nullptr || stanza.Key.size() > COMDF_KEY_MAX) return COMDF_FAULT_KEY;
    char checked[REGDC_KEY_MAX + 1] = {};
    if (RegDC_ValidKey(Class, 0, 1, stanza.Key.c_str(), checked) != 0) return COMDF_FAULT_KEY;
    *key = checked;
    entry->assign(RegDC_ClassEntrySize(uint32_t(Class)), 0);
    RegDC_ConvLock(table);
    ComDF_Fault fault = COMDF_FAULT_NONE;
    if (RegDC_GetPerm(uint32_t(Class), "", entry->data(), table) != 0) fault = COMDF_FAULT_NO_DEFAULT;
    for (size_t i = 0; fault == COMDF_FAULT_NONE && i < stanza.Attributes.size(); ++i) {
        std::string text = stanza.Attributes[i].Text + "\n";
        if (!knownAttribute(table, stanza.Attributes[i].Text) ||
            RegDC_EEntryToIEntry(text.data(), table, entry->data(), uint32_t(Class)) != 0) {
            fault = COMDF_FAULT_VALUE;
            *line = stanza.Attributes[i].Number;
        }
        explicit_bzero(text.data(), text.size()); // a password or an open string may be the value
    }
    if (fault == COMDF_FAULT_NONE && RegDC_CheckMand(table, uint32_t(Class), checked) != 0)
        fault = COMDF_FAULT_MANDATORY;
    RegDC_ConvUnlock(table);
    return fault;
}

namespace {

// The recovery image holds key no more (an absent key is no failure): 0 or the store's code.
uint32_t dropAuto(int32_t Class, const char *key, ConvTab *table) {
    std::vector<uint8_t> scratch(RegDC_ClassEntrySize(uint32_t(Class)));
    FILE *s = nullptr, *b = nullptr;
    const uint32_t rc = RegDC_DeleteAuto(uint32_t(Class), key, scratch.data(), table, &s, &b);
    if (rc != 0 && rc != REGDC_WSTANZA_NOTFOUND) {
        if (s != nullptr) RegDC_CommitAuto(uint32_t(Class), REGDC_CLOSEMODE_CANCEL, &s, &b);
        return rc;
    }
    return s != nullptr ? RegDC_CommitAuto(uint32_t(Class), REGDC_CLOSEMODE_SUCCESS, &s, &b) : 0;
}

// The permanent file holds key no more (an absent key is no failure).
uint32_t dropPerm(int32_t Class, const char *key, ConvTab *table) {
    if (RegDC_GetPerm(uint32_t(Class), key,
                      std::vector<uint8_t>(RegDC_ClassEntrySize(uint32_t(Class))).data(), table) != 0)
        return 0;
    std::vector<uint8_t> scratch(RegDC_ClassEntrySize(uint32_t(Class)));
    return RegDC_DeletePerm(uint32_t(Class), key, scratch.data(), table);
}

} // namespace

KOVA_EXPORT uint32_t ComDF_KeepEntry(int32_t Class, const ComDF_Stanza &stanza, const char **file) {
    *file = "stanza";
    ConvTab *table = RegDC_ConvTabOf(Class);
    if (table == nullptr) return REGDC_EFILE;
    std::vector<uint8_t> entry;
    std::string key;
    uint32_t line = 0;
    RegDC_ConvLock(table);
    // The conversion again: the stanza text written is that of the table's flags of this entry.
    uint32_t rc = ComDF_BuildEntry(Class, stanza, &entry, &key, &line) == COMDF_FAULT_NONE ? 0 : REGDC_EFILE;
    if (rc == 0) rc = dropPerm(Class, key.c_str(), table);
    if (rc == 0) rc = RegDC_InsertPerm(uint32_t(Class), key.c_str(), entry.data(), table);
    if (rc == 0) {
        *file = "auto";
        rc = dropAuto(Class, key.c_str(), table);
        if (rc == 0)
            rc = RegDC_InitStanza(REGDC_STANZATYPE_AUTO, uint32_t(Class), key.c_str(), entry.data(), table);
    }
    RegDC_ConvUnlock(table);
    return rc;
}

KOVA_EXPORT uint32_t ComDF_DropEntry(int32_t Class, const std::string &key, const char **file) {
    *file = "stanza";
    ConvTab *table = RegDC_ConvTabOf(Class);
    if (table == nullptr) return REGDC_EFILE;
    RegDC_ConvLock(table);
    uint32_t rc = dropPerm(Class, key.c_str(), table);
    if (rc == 0) {
        *file = "auto";
        rc = dropAuto(Class, key.c_str(), table);
    }
    RegDC_ConvUnlock(table);
    return rc;
}

namespace {

uint32_t printKey(const char *Key, void *, void *out, int32_t Invalid) {
    std::fprintf(static_cast<FILE *>(out), "%s%s\n", Key, Invalid != 0 ? " (faulty)" : "");
    return 0;
}

} // namespace

KOVA_EXPORT uint32_t ComDF_ListKeys(int32_t Class, FILE *out) {
    ConvTab *table = RegDC_ConvTabOf(Class);
    if (table == nullptr) return REGDC_EFILE;
    std::vector<uint8_t> entry(RegDC_ClassEntrySize(uint32_t(Class)));
    const uint32_t rc = RegDC_EnumPerm(uint32_t(Class), entry.data(), out, table, printKey);
    std::fflush(out);
    return rc == REGDC_SELECT_STOP ? 0 : rc;
}
