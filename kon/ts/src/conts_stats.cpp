// The scheduler's class statistics (ids, labels and kinds laid out once, values kept with QueueMutex held)
// and its self-check of the server list and the two queues.
#include "kon/ts/src/conts_int.h"

#include "inf/st/infst.h"
#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

using namespace conts;

namespace {

// Class item ids follow the header id class by class, six to a class, and each label is the header
// label plus 0x1000 per id step. Kind 2 of class 3 is 15 steps on: id 0xA0017, label 0x2CCD8000.
enum : uint32_t {
    STAT_HEADER_ID = 0xA0008u,
    STAT_HEADER_LABEL = 0x2CCC9000u,
    RC_BROKEN = 0x05200001u,
};

// A limit of 0 switches the threshold off; otherwise max 5 and lim 3 give 7.
uint32_t threshold(uint32_t max, uint32_t lim) {
    return lim != 0 ? max + lim - 1 : 0;
}

// Every element's neighbours point back at it, from the head round to the head.
bool linksSound(ConTS_Link *head) {
    // The loop checks only the back link of each element's successor, so the head's own successor
    // is checked here. An empty list, its head linked to itself, passes.
    if (head->Next->Prev.get() != head) return false;
    uint32_t guard = 0;
    for (ConTS_Link *l = head->Next; l != head; l = l->Next) {
        // The count bounds the walk: a list of more than 1000000 elements is reported as broken.
        if (l->Next->Prev.get() != l || ++guard > 1000000) return false;
    }
    return true;
}

} // namespace

ConTS_StatsItem *ConTS_ClassStat(uint32_t tclass, uint32_t kind) {
    // The array is grouped by kind, unlike the ids, which are grouped by class: class 3, kind 2 is
    // at index 23, after the header at 0. Nothing is range-checked, so callers must keep tclass in
    // 1 to 10 and kind in 0 to 5.
    return &section()->Stats[1 + kind * 10 + (tclass - 1)];
}

void ConTS_InitStats(void) {
    TSRCA *ts = section();
    ts->Stats[0] = {STAT_HEADER_ID, STAT_HEADER_LABEL, 1, 0};
    for (uint32_t n = 1; n <= 10; ++n) {
        for (uint32_t k = 0; k < 6; ++k) {
            const uint32_t id = STAT_HEADER_ID + 1 + 6 * (n - 1) + k;
            // Kinds 3 and 5 are the ones a reset in ConTS_ProduceStats sets to zero.
            const uint32_t kind = k == 3 || k == 5 ? 0 : 1;
            uint32_t value = 0;
            if (k == 0) value = classMax(n);
            if (k == 1) value = threshold(classMax(n), classLim(n));
            *ConTS_ClassStat(n, k) = {id, STAT_HEADER_LABEL + 0x1000 * (id - STAT_HEADER_ID), kind, value};
        }
    }
}

void ConTS_UpdateClassMaxTimesHit(uint32_t tclass) {
    SUPPR_ASSERT_HELD(&section()->QueueMutex);
    if (tclass < 1 || tclass > 10) return;
    // takeWork calls this after raising Running, so with a maximum of 2 the take that lifts the
    // class from 1 to 2 counts as a hit.
    if (section()->ClassCount[tclass].Running >= classMax(tclass)) ++ConTS_ClassStat(tclass, 3)->Value;
}

void ConTS_UpdateClassPeakTasks(uint32_t tclass) {
    SUPPR_ASSERT_HELD(&section()->QueueMutex);
    if (tclass < 1 || tclass > 10) return;
    const ConTS_ClassCount &c = section()->ClassCount[tclass];
    ConTS_StatsItem *peak = ConTS_ClassStat(tclass, 4);
    // The peak is one above the two counters: 2 running and 3 queued make 6. Moving a call across
    // the counting of its item would therefore shift the result.
    if (c.Running + c.Queued + 1 > peak->Value) peak->Value = c.Running + c.Queued + 1;
}

KOVA_EXPORT void ConTS_UpdateStats(uint32_t tclass, uint32_t value, uint32_t which, const void *def) {
    if (tclass < 1 || tclass > 10) return;
    const auto *region = static_cast<const RegRE_IEntry *>(def);
    // The value being changed comes from the caller and the other one from the definition, because
    // the threshold needs both.
    const uint32_t max = which == 0 ? value : region->ClassMaxTasks[tclass - 1];
    const uint32_t lim = which == 1 ? value : region->ClassMaxTaskLim[tclass - 1];
    if (which == 0) ConTS_ClassStat(tclass, 0)->Value = value;
    ConTS_ClassStat(tclass, 1)->Value = threshold(max, lim);
    for (uint32_t k = 0; k < 6; ++k) {
        ConTS_StatsItem *item = ConTS_ClassStat(tclass, k);
        // Same formula as in ConTS_InitStats; the two must change together.
        item->Kind = STAT_HEADER_ID + 1 + 6 * (tclass - 1) + k;
        item->Label = STAT_HEADER_LABEL + 0x1000 * (item->Kind - STAT_HEADER_ID);
    }
}

// The statistics component serialises producers, so the items are read and reset without QueueMutex.
KOVA_EXPORT uint32_t ConTS_ProduceStats(uint32_t first, uint32_t second, const char *name, uint32_t reset) {
    INFTR_ENTRY(KOVA_COMP_TS, "(%#x %#x <%s> %u)", first, second, name != nullptr ? name : "(null)", reset);
    TSRCA *ts = section();
    InfST_Record record{};
    record.Title = first;
    record.ItemCount = 1;
    record.Items[0] = {ts->Stats[0].Kind, ts->Stats[0].Label, ts->Stats[0].Value};
    uint32_t rc = InfST_Write(&record);
    ts->Stats[0].Value = ts->ItemCount;
    // The first failed write ends the loop, leaving later classes unwritten and their counters as
    // they were.
    for (uint32_t n = 1; rc == QMV_OK && n <= 10; ++n) {
        const uint32_t load = ts->ClassCount[n].Running + ts->ClassCount[n].Queued;
        ConTS_ClassStat(n, 2)->Value = load;
        record = InfST_Record{};
        record.Title = first;
        record.ItemCount = 6;
        for (uint32_t k = 0; k < 6; ++k) {
            const ConTS_StatsItem *item = ConTS_ClassStat(n, k);
            record.Items[k] = {item->Kind, item->Label, item->Value};
        }
        rc = InfST_Write(&record);
        // Counters are cleared only once their record is written, so a failed write loses no
        // counts.
        if (rc == QMV_OK && reset == 1) {
            ConTS_ClassStat(n, 3)->Value = 0;
            ConTS_ClassStat(n, 5)->Value = 0;
            // The peak restarts from the load just reported, not from 0, since those tasks are
            // still there.
            ConTS_ClassStat(n, 4)->Value = load;
        }
    }
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT uint32_t ConTS_Introspect(uint32_t level) {
    INFTR_ENTRY(KOVA_COMP_TS, "(%u)", level);
    TSRCA *ts = section();
    // One hold covers all three walks, as takes and finishes relink elements under this mutex; it
    // is released before anything is logged.
    SupPR_MutexLockFP(&ts->QueueMutex);
    const bool sound = linksSound(&ts->ServerList) && linksSound(&ts->WaitQ) && linksSound(&ts->RunQ);
    SupPR_MutexUnlockFP(&ts->QueueMutex);
    if (sound) INFTR_RETURN_RC(QMV_OK);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV039008E, 7);
    INFTR_RETURN_RC(RC_BROKEN);
}
