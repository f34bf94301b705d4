// The Qolm kind's highest relative byte address of an entry-sequenced table (cursor CM, package KOVA82EX
// section 28): 0xFFFFFFFF for an empty table, the stored address (big-endian) otherwise.
#include "damdb_qolm.h"

#include "inf/tr/inftr.h"

#include <cstdio>

uint32_t DamDB_GetMaxRBA(DamDB_MasterBlock *m) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(MasterPtr %04x)", RegionWord(m));
    constexpr uint16_t kSection = 28;
    char table[2 * 64 + 3], text[2 * 64 + 48];
    damdb::quoteName(m->FileName.get(), table);
    std::snprintf(text, sizeof text, "SELECT MAX(\"rba\") FROM KOVA.%s", table);
    if (damdb::qolm::run({"KOVA82EX", QOLM_CALL_PREPARE, kSection, text}) != 0)
        INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, "prepare CM cur"));
    if (damdb::qolm::run({"KOVA82EX", QOLM_CALL_OPEN, kSection}) != 0)
        INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, "open CM cur"));
    uint8_t rba[4] = {};
    int16_t indicator = 0;
    damdb::qolm::Request fetch{"KOVA82EX", QOLM_CALL_FETCH, kSection};
    fetch.out = {{rba, &indicator, QOLM_TYPE_CHAR, 4}};
    if (damdb::qolm::run(fetch) != 0) {
        damdb::qolm::run({"KOVA82EX", QOLM_CALL_CLOSE, kSection});
        INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, "Fetch CM cur"));
    }
    m->SqlInfo.LastRBA = indicator < 0 ? 0xFFFFFFFFu
                                       : uint32_t(rba[0]) << 24 | uint32_t(rba[1]) << 16 |
                                             uint32_t(rba[2]) << 8 | uint32_t(rba[3]);
    if (damdb::qolm::run({"KOVA82EX", QOLM_CALL_CLOSE, kSection}) != 0)
        INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, "close CM cur"));
    INFTR_RETURN_RC(0);
}
