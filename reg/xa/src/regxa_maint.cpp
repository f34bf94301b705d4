// Maintenance and start-up install of the XA resource manager definitions: RegXA's members over the store's
// shared fronts, with the class's own values (statistics category, where the group and activation flag lie,
// the install messages, and the refusal of the group and activation selections).
#include "reg/xa/regxa.h"

namespace {

const RegDC_MaintFront maint = REGDC_MAINT_FRONT(RegXA, RegXA_IEntry, 0, nullptr, nullptr, 1, 0x14011050u,
                                                 0x14012055u, RegXA_InstallFullKeepAuto);

} // namespace

REGDC_DEFINE_MAINT(RegXA, maint)

KOVA_EXPORT uint32_t RegXA_InstallFullKeepAuto(const char *Key, void *IEntry, void *Criteria,
                                               int32_t EntryFaulty) {
    return RegDC_FrontInstallFullKeepAuto(maint, Key, IEntry, Criteria, EntryFaulty);
}
