// The Qolm kind's two queries of an entry-sequenced table's relative byte addresses (package KOVA82EX): the
// highest stored address (cursor CM, section 28; 0xFFFFFFFF for an empty table) and whether a refused
// insert's address is stored (cursor CRBA, section 27). Addresses lie in the table big-endian.
#include "damdb_qolm.h"

#include "inf/tr/inftr.h"

#include <cstdio>

namespace {

// The statement text of a query over the master block's table; false when the name does not fit.
bool queryText(const char *format, const DamDB_MasterBlock *m, char (&text)[2 * 64 + 64]) {
    char table[2 * 64 + 3];
    damdb::quoteName(m->FileName.get(), table);
    const int n = std::snprintf(text, sizeof text, format, table);
    return n > 0 && size_t(n) < sizeof text;
}

} // namespace

uint32_t DamDB_DuplicateRBACheck(DamFS_Handle *h, uint32_t failedRBA) {
    INFTR_ENTRY(DAMDB_COMPONENT, " FileHandle %04x, FailedRBA %d", RegionWord(h), int32_t(failedRBA));
    DamDB_MasterBlock *m = damdb::masterOf(h);
    constexpr uint16_t kSection = 27;
    char text[2 * 64 + 64];
    if (!queryText("SELECT \"rba\" FROM KOVA.%s WHERE \"rba\"=?", m, text)) INFTR_RETURN_RC(DAMFS_EILLOGIC);
    if (damdb::qolm::run({"KOVA82EX", QOLM_CALL_PREPARE, kSection, text}) != 0)
        INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, "prepare CRBA cur"));
    // A 4-byte VARCHAR: its length word, then the address big-endian.
    uint8_t key[6] = {4,
                      0,
                      uint8_t(failedRBA >> 24),
                      uint8_t(failedRBA >> 16),
                      uint8_t(failedRBA >> 8),
                      uint8_t(failedRBA)};
    damdb::qolm::Request open{"KOVA82EX", QOLM_CALL_OPEN, kSection};
    open.in = {{key, nullptr, QOLM_TYPE_VARCHAR, 4}};
    if (damdb::qolm::run(open) != 0) INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, "open CRBA cur"));
    uint8_t found[4] = {};
    int16_t indicator = 0;
    damdb::qolm::Request fetch{"KOVA82EX", QOLM_CALL_FETCH, kSection};
    fetch.out = {{found, &indicator, QOLM_TYPE_CHAR, 4}};
    const int32_t code = damdb::qolm::run(fetch);
    if (code != 0 && code != 100) INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, "Fetch CRBA cur"));
    if (damdb::qolm::run({"KOVA82EX", QOLM_CALL_CLOSE, kSection}) != 0)
        INFTR_RETURN_RC(DamDB_ImmediateSQLError(m, "close CRBA cur"));
    INFTR_RETURN_RC(code == 100 ? DAMFS_EDUPREC : 0u);
}

uint32_t DamDB_GetMaxRBA(DamDB_MasterBlock *m) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(MasterPtr %04x)", RegionWord(m));
    constexpr uint16_t kSection = 28;
    char text[2 * 64 + 64];
    if (!queryText("SELECT MAX(\"rba\") FROM KOVA.%s", m, text)) INFTR_RETURN_RC(DAMFS_EILLOGIC);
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
