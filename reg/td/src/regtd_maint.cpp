// Maintenance and start-up install of the transient-data queue definitions: RegTD's members over the store's
// shared fronts, with the class's own values and its one check of its own: an extrapartition queue names
// its file.
#include "reg/td/regtd.h"

#include "inf/cs/infcs.h"
#include "sup/er/super.h"

namespace {

uint32_t checkInsert(const char *Key, const void *IEntry) {
    const auto *e = static_cast<const RegTD_IEntry *>(IEntry);
    if (e->DestType != REGTD_DESTTYPE_EXTRAPARTITION || e->ExtrapartitionFile[0] != '\0') return QMV_OK;
    SupER_Log(SUPER_CONSOLE, REGTD_MSG_NO_EXTRAPARTITION_FILE, 7501, Key);
    return REGTD_WNO_EXTRAPARTITION_FILE;
}

const RegDC_MaintFront maint =
    REGDC_MAINT_FRONT_CHECKED(RegTD, RegTD_IEntry, INFCS_CATEGORY_TDQUEUES, nullptr, "TD", 0, 0x12C05050u,
                              0x12C06055u, nullptr, checkInsert);

} // namespace

REGDC_DEFINE_MAINT(RegTD, maint)
