// The region's intersystem statistics as one summary record: the 33 counters in table order, read and, at an
// interval, cleared under the mutex every counting component takes.
#include "com/su/comsu.h"

#include "inf/st/infst.h"
#include "kon/co/conco.h"
#include "sup/er/super.h"

KOVA_EXPORT uint32_t ComSU_ProduceStats(uint32_t Category, int32_t Format, const char *, uint32_t Reset) {
    if (!(Format == INFST_FORMAT_SUMMARY && Category == COMSU_STATS_CATEGORY))
        SUPER_ABEND_TASK("((Format == INFST_FORMAT_SUMMARY) && (Category == QMV51_ISCM_CATEGORY))", 30, 1601,
                         "The calling parameters of this function were invalid");
    ComSU_RCASection &s = ConCO_RCAptr->ComSU_RCA;
    InfST_Record record{};
    record.Title = COMSU_STATS_CATEGORY;
    record.Zero = 0;
    record.ItemCount = COMSU_STAT_ITEMS;
    SupPR_MutexLockFP(&s.StatsMutex);
    for (uint32_t i = 0; i < COMSU_STAT_ITEMS; ++i) {
        record.Items[i] = {s.Stats[i].Kind, s.Stats[i].Label, s.Stats[i].Value};
        if (Reset != 0 && s.Stats[i].Keep != 1) s.Stats[i].Value = 0;
    }
    const uint32_t rc = InfST_Write(&record);
    SupPR_MutexUnlockFP(&s.StatsMutex);
    return rc != 0 ? COMSU_ESTATS_WRITE : QMV_OK;
}
