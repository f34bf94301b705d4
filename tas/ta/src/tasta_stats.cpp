// Task statistics: the eight region-wide items laid out at region start and reported (and reset) as one
// record of the task category when the statistics writer asks; the scheduler's records follow.
#include "tas/ta/src/tasta_stats.h"

#include "inf/st/infst.h"
#include "inf/tr/inftr.h"
#include "kon/ts/conts.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"

#include <cstring>

namespace {

constexpr TasTA_StatItem kLayout[TASTA_STAT_ITEMS] = {
    {0xA0000u, 0x2CCB5000u, 0, 0}, // tasks started
    {0xA0001u, 0x2CCB6000u, 0, 0}, // tasks that abended
    {0xA0002u, 0x2CCBA000u, 0, 0}, // no event counts the next three
    {0xA0003u, 0x2CCBB000u, 0, 0}, {0xA0004u, 0x2CCBC000u, 0, 0},
    {0xA0007u, 0x2CCBD000u, 0, 0}, // running tasks reached MaxServer
    {0xA0005u, 0x2CCBE000u, 0, 0}, // ended by an exception
    {0xA0006u, 0x2CCBF000u, 0, 0}, // ended by an initialisation failure
};

} // namespace

void TasTA_InitStats(void) {
    std::memcpy(TasTA_StatItems(), kLayout, sizeof kLayout);
}

KOVA_EXPORT uint32_t TasTA_ProduceStats(uint32_t category, uint32_t format, const char *name, int32_t type) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%#x %#x <%s> %#x)", category, format, name != nullptr ? name : "(null)",
                unsigned(type));
    SUPER_ASSERT(category == INFST_STATCAT_TASK, KOVA_COMP_TA, 100, "A57A", SUPER_HALT_TASK,
                 "Unsupported statistic category");
    SUPER_ASSERT(format == INFST_FORMAT_SUMMARY, KOVA_COMP_TA, 101, "A57A", SUPER_HALT_TASK,
                 "Unsupported statistic format");
    if (type != INFST_OUTPUTTYPE_REQUESTED && type != INFST_OUTPUTTYPE_INTERVAL)
        SUPER_ABEND_TASK("!(type != INFST_OUTPUTTYPE_REQUESTED && type != INFST_OUTPUTTYPE_INTERVAL)",
                         KOVA_COMP_TA, 102, "Undefined statistic type");
    InfST_Record record{};
    record.Title = category;
    record.ItemCount = TASTA_STAT_ITEMS;
    SupPR_MutexLockFP(&ConCO_RCAptr->TaskMutex);
    TasTA_StatItem *items = TasTA_StatItems();
    for (uint32_t i = 0; i < TASTA_STAT_ITEMS; ++i) {
        record.Items[i] = {items[i].Id, items[i].Title, items[i].Value};
        if (type == INFST_OUTPUTTYPE_INTERVAL && items[i].Keep == 0) items[i].Value = 0;
    }
    SupPR_MutexUnlockFP(&ConCO_RCAptr->TaskMutex);
    uint32_t rc = InfST_Write(&record);
    if (rc == QMV_OK) rc = ConTS_ProduceStats(category, format, name, uint32_t(type));
    INFTR_RETURN_RC(rc);
}
