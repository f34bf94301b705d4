// Definition statistics of the classes that carry items (files, journals, programs, transactions): the items
// of an entry set up at insert, copied into a record and reset, and the producer the statistics component
// calls. The producer reads and resets each entry's items while it holds the entry (a quick hold), so a copy
// and its reset are one step for any other holder; each item is also read and reset by one atomic step, for
// the counts taken on a use without the hold (a transaction's).
#include "reg/dc/regdc_front.h"

#include "inf/st/infst.h"
#include "inf/tr/inftr.h"
#include "reg/dc/regdc.h"
#include "sto/re/store.h"
#include "sup/er/super.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace {

StoRE_StatsItem *itemsOf(const RegDC_StatsFront &s, void *IEntry) {
    return reinterpret_cast<StoRE_StatsItem *>(static_cast<char *>(IEntry) + s.ItemsOffset);
}

void setKey(InfST_Record &record, const char *key) {
    std::memset(record.Key, 0, sizeof record.Key);
    std::memcpy(record.Key, key, strnlen(key, sizeof record.Key));
}

// Pins key's entry without a copy, fills the record from it and writes it: the writer's code, or
// REGDC_WENTRY_NOTFOUND re-stamped when the entry is gone.
uint32_t produceOne(const RegDC_StatsFront &s, const char *key, uint32_t OutputType, InfST_Record &record,
                    bool *missing) {
    void *entry = nullptr;
    *missing = false;
    if (RegDC_FrontGetPtrRun(*s.Front, key, &entry, REGDC_DELTAMODE_CANCEL) != QMV_OK || entry == nullptr) {
        *missing = true;
        return 0;
    }
    setKey(record, key);
    RegDC_FrontProdStats(s, OutputType, entry, &record);
    RegDC_FrontDeltaIEntry(*s.Front, entry, nullptr, REGDC_DELTAMODE_QUICK);
    return InfST_Write(&record);
}

} // namespace

void RegDC_FrontInitStats(const RegDC_StatsFront &s, void *IEntry) {
    const uint16_t component = s.Front->Component;
    if (INFTR_WANTED(component, INFTR_CLASS_ENTRY))
        InfTR_TraceFnEntry(component, s.Names[0], INFTR_CLASS_ENTRY, InfTR_EntryArgs("(%p)", IEntry));
    StoRE_StatsItem *items = itemsOf(s, IEntry);
    for (uint32_t i = 0; i < s.ItemCount; ++i)
        items[i] = {s.Items[i].Id, s.Items[i].Label, s.Items[i].Keep, 0};
    if (INFTR_WANTED(component, INFTR_CLASS_VOID_EXIT)) InfTR_TraceVoidExit(component, s.Names[0], 1);
}

void RegDC_FrontProdStats(const RegDC_StatsFront &s, uint32_t OutputType, void *IEntry,
                          InfST_Record *Record) {
    const uint16_t component = s.Front->Component;
    if (INFTR_WANTED(component, INFTR_CLASS_ENTRY))
        InfTR_TraceFnEntry(component, s.Names[1], INFTR_CLASS_ENTRY,
                           InfTR_EntryArgs("(%u %p %p)", OutputType, IEntry, static_cast<void *>(Record)));
    StoRE_StatsItem *items = itemsOf(s, IEntry);
    for (uint32_t i = 0; i < s.ItemCount; ++i) {
        std::atomic_ref<uint32_t> value(items[i].Value);
        const uint32_t v = OutputType != INFST_OUTPUTTYPE_REQUESTED && items[i].Keep == 0
                               ? value.exchange(0, std::memory_order_relaxed)
                               : value.load(std::memory_order_relaxed);
        Record->Items[i] = {items[i].Kind, items[i].Label, v};
    }
    if (INFTR_WANTED(component, INFTR_CLASS_VOID_EXIT)) InfTR_TraceVoidExit(component, s.Names[1], 1);
}

uint32_t RegDC_FrontProduceStats(const RegDC_StatsFront &s, uint32_t Title, uint32_t Format, const char *Key,
                                 uint32_t OutputType) {
    const uint16_t component = s.Front->Component;
    const char *name = s.Names[2];
    if (INFTR_WANTED(component, INFTR_CLASS_ENTRY))
        InfTR_TraceFnEntry(component, name, INFTR_CLASS_ENTRY,
                           InfTR_EntryArgs("(%d %d %s %d)", int(Title), int(Format),
                                           Key != nullptr ? Key : "NULL", int(OutputType)));
    auto done = [&](uint32_t rc) {
        if (INFTR_WANTED(component, INFTR_CLASS_ERROR_EXIT))
            InfTR_TraceErrorExit(component, name, rc & 0x1FFFFFu, 2);
        return rc;
    };
    // The member's own name in the assertion, as its trace records carry it.
    auto refuse = [&](const char *condition, uint32_t msn, const char *diagnosis) {
        SupER_AssertFail(condition, name, __LINE__, __FILE__, component, component * 100u + msn, "A57A", 0,
                         SUPER_HALT_TASK, 99, SUPER_CSMT, KOVA_SERVICE_LEVEL, "%s", diagnosis);
        return done(QMV_ABEND);
    };
    if (Format == INFST_FORMAT_SUMMARY)
        return refuse("Format != INFST_FORMAT_SUMMARY", 50, "Format cannot be summary");
    if (Format == INFST_FORMAT_ONE_DETAIL && (Key == nullptr || Key[0] == '\0'))
        return refuse("!(Format == INFST_FORMAT_ONE_DETAIL && !strlen(Key))", 51, "Key null for one detail");
    if (OutputType != INFST_OUTPUTTYPE_REQUESTED && OutputType != INFST_OUTPUTTYPE_INTERVAL)
        return refuse("OutputType is REQUESTED or INTERVAL", 52, "Unknown stat output type");
    InfST_Record record;
    std::memset(&record, 0, sizeof record);
    record.Title = Title;
    record.ItemCount = uint16_t(s.ItemCount);
    bool missing = false;

    if (Format == INFST_FORMAT_ONE_DETAIL) {
        const uint32_t rc = produceOne(s, Key, OutputType, record, &missing);
        return done(missing ? INFST_WNOT_INSTALLED : rc);
    }
    if (RegDC_FrontStartBrowseRun(*s.Front) != QMV_OK) return done(INFST_ESTART_BROWSE);
    std::vector<char> copy(RegDC_ClassEntrySize(uint32_t(s.Front->Class)));
    char key[REGDC_KEY_MAX + 1] = {};
    if (RegDC_FrontNextBrowseRun(*s.Front, key, copy.data()) != QMV_OK) {
        RegDC_FrontEndBrowseRun(*s.Front);
        setKey(record, "NONE");
        record.ItemCount = 0;
        return done(InfST_Write(&record));
    }
    do {
        const uint32_t rc = produceOne(s, key, OutputType, record, &missing);
        if (!missing && rc != 0) {
            RegDC_FrontEndBrowseRun(*s.Front);
            return done(rc);
        }
    } while (RegDC_FrontNextBrowseRun(*s.Front, key, copy.data()) == QMV_OK);
    RegDC_FrontEndBrowseRun(*s.Front);
    return done(0);
}
