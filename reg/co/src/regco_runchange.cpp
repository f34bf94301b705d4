// Run-time install and removal of one connection definition over the store's shared maintenance front: the
// entry's statistics set up before the store's insert, the last statistics written before its delete. The
// net-name cache of connections and terminals is not built yet, so neither the id nor the net name is
// reserved or checked against terminals.
#include "reg/co/regco.h"

#include "inf/cs/infcs.h"
#include "reg/dc/regdc_front_maint.h"
#include "sup/er/super.h"

#include <cstddef>

namespace {

uint32_t noNetNameCache(const char *, const void *) {
    KOVA_NOT_BUILT("RegCO_InsertRun: no net-name cache");
    return QMV_OK;
}

// The class's start-up install is not built: no select functions, no install messages.
const RegDC_MaintFront maint = {&RegCO_Front,
                                REGDC_MAINT_NAMES(RegCO),
                                RegCO_InitStats,
                                nullptr,
                                INFCS_CATEGORY_CONNECTIONS,
                                uint32_t(offsetof(RegCO_IEntry, GroupName)),
                                uint32_t(offsetof(RegCO_IEntry, ActivateOnStartup)),
                                "CO",
                                0,
                                0,
                                0,
                                {nullptr, nullptr, nullptr, nullptr, nullptr},
                                noNetNameCache,
                                nullptr,
                                0};

} // namespace

REGDC_DEFINE_MAINT_INSERTRUN(RegCO, maint)
REGDC_DEFINE_MAINT_DELETERUN(RegCO, maint)
