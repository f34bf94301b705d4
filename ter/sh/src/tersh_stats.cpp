// The terminal category's summary record (the install counters and the RPC listener's client counters) and
// INQUIRE/SET AUTOINSTALL, which show and change the program CHAT runs at every autoinstall.
#include "ter/sh/tersh.h"
#include "ter/sh/src/tersh_cache.h"

#include "com/rl/comrl_section.h"
#include "inf/st/infst.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc.h"
#include "reg/pr/regpr.h"
#include "reg/se/regse.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta_cmd.h"

#include <cinttypes>
#include <cstring>

namespace {

// Builds one summary record from two sources and serves the two autoinstall commands, both of
// which work on the ProgName of the CHAT transaction. The commands answer through
// TasTA_RaiseCondition, for success as well as failure. A change is made in the pinned CHAT
// definition itself and takes effect through the RegTR_DeltaRun that follows, so the two steps
// belong together.
constexpr uint32_t COMPONENT = 11;
constexpr uint32_t OP_PROGRAM = 302;
// Items 0 to 2 are the install counters; the listener's counters are written from item 3, which
// leaves them seven places.
constexpr uint32_t ITEMS = 10;

// The normal response: EIBRESP and EIBRESP2 0.
uint32_t normal() {
    TasTA_RaiseCondition(0, 0);
    return QMV_OK;
}

} // namespace

KOVA_EXPORT uint32_t TerSH_ProduceStats(uint32_t category, uint32_t format, const char *key, uint32_t type) {
    SUPER_ASSERT(category == TERSH_STATS_CATEGORY, COMPONENT, 1190, "A57A", SUPER_HALT_TASK,
                 "Unexpected category %" PRIu32, category);
    SUPER_ASSERT(format == INFST_FORMAT_SUMMARY, COMPONENT, 1191, "A57A", SUPER_HALT_TASK,
                 "UNexpected format %" PRIu32, format);
    SUPER_ASSERT(type == INFST_OUTPUTTYPE_REQUESTED || type == INFST_OUTPUTTYPE_INTERVAL, COMPONENT, 1192,
                 "A57A", SUPER_HALT_TASK, "Unexpected type");
    InfST_Record record{};
    record.Title = category;
    record.ItemCount = ITEMS;
    {
        TerSH_RCASection &s = tersh::section();
        // Held over both the copy and the reset, so an install counted meanwhile lands in this
        // interval or in the next.
        SupPR_MutexHold hold(&s.Mutex);
        for (uint32_t i = 0; i < 3; ++i) {
            TerSH_Counter &c = s.Counters[i];
            record.Items[i] = {c.ItemId, c.TitleId, c.Value};
            // Only interval output starts a counter again: a value of 5 is recorded as 5 and then
            // set to 0, unless its ResetProtection is set. Requested output leaves the counters
            // alone.
            if (type == INFST_OUTPUTTYPE_INTERVAL && c.ResetProtection == 0) c.Value = 0;
        }
    }
    // Called after the block above has released the section's mutex.
    ComRL_ProduceStats(category, format, key, type, &record.Items[3]);
    const uint32_t rc = InfST_Write(&record);
    SUPER_ASSERT(rc != INFST_ETOO_MANY_DETAILS, COMPONENT, 1193, "A57A", SUPER_HALT_TASK,
                 "Unexpected return code %" PRIx32 " from InfST_Write", rc);
    return rc;
}

KOVA_EXPORT uint32_t TerSH_InquireAutoInstall(PincaOptions *options) {
    RegTR_IEntry chat;
    // CHAT is looked up before the options are checked, so a missing CHAT is reported first.
    if (RegTR_GetRun("CHAT", &chat) != QMV_OK) return TasTA_RaiseCondition(KOVA_RESP_PGMIDERR, 3);
    if (options->ListCount != 1 || options->ArgList[0].Number != OP_PROGRAM)
        return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 0);
    options->OutputConversion(static_cast<char *>(options->ArgList[0].Area), chat.ProgName, 8);
    return normal();
}

KOVA_EXPORT uint32_t TerSH_SetAutoInstall(PincaOptions *options) {
    // Without a PROGRAM option there is nothing to change, and the answer is normal.
    if (options->ListCount < 1 || options->ArgList[0].Number != OP_PROGRAM) return normal();
    // Eight characters of program name and the terminator.
    char program[9];
    SupOS_CopyText(program, sizeof program, static_cast<const char *>(options->ArgList[0].Area));
    RegPR_IEntry def;
    if (RegPR_GetRun(program, &def) != QMV_OK) return TasTA_RaiseCondition(KOVA_RESP_PGMIDERR, 3);
    int32_t allowed = 0;
    // allowed starts at 0, so a check that fails without setting it answers NOTAUTH. PGMIDERR is
    // given when access was allowed but the call still failed.
    if (RegSE_FastIsAccessAllowed(&def, program, REGSE_CLASS_PROGRAM, &allowed) != QMV_OK || allowed != 1)
        return allowed == 1 ? TasTA_RaiseCondition(KOVA_RESP_PGMIDERR, 3)
                            : TasTA_RaiseCondition(KOVA_RESP_NOTAUTH, 0);
    void *pinned = nullptr;
    // The program has been found and access to it checked by now, so CHAT is not touched for a
    // name that is refused.
    if (RegTR_GetPtrRun("CHAT", &pinned, REGDC_DELTAMODE_COMMIT) != QMV_OK || pinned == nullptr)
        return TasTA_RaiseCondition(KOVA_RESP_PGMIDERR, 3);
    SupOS_CopyText(static_cast<RegTR_IEntry *>(pinned)->ProgName, sizeof(RegTR_IEntry::ProgName), program);
    const uint32_t rc = RegTR_DeltaRun("CHAT", nullptr, REGDC_DELTAMODE_COMMIT);
    if (rc == QMV_OK) return normal();
    // These two codes halt the task; any other failure is answered with PGMIDERR.
    SUPER_ASSERT(rc != REGTR_WENTRY_NOTFOUND && rc != REGTR_EFREE_FAILED, COMPONENT, 1194, "A57A",
                 SUPER_HALT_TASK, "Unexpected Return Code %" PRIx32 " from RegTR_DeltaRun", rc);
    return TasTA_RaiseCondition(KOVA_RESP_PGMIDERR, 3);
}
