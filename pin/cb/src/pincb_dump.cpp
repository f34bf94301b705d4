// The object broker in a system dump: its section of the region control area and its area, read without
// the tables' locks (a dump may show a table in the middle of a change), under the dumps' exception guard.
#include "pin/cb/pincb.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "kon/co/conco_rca.h"
#include "sto/re/store.h"
#include "sup/er/super.h"

namespace {

enum : uint16_t {
    REC_BEGIN = 80,
    REC_END = 81,
    REC_SECTION = 82,
    REC_AREA = 94,
};

// The section is part of the region control area, where the region mapped it; the area it points at is a
// region block, followed only when it lies in region storage.
uint32_t writeSection(int32_t) {
    const PinCB_RCASection *s = PinCB_Section();
    if (InfDU_Write(REC_SECTION, s, sizeof *s) != 0) return 0; // the end record tells a failed write
    const PinCB_OrbArea *a = s->OrbArea.get();
    if (a == nullptr) return 0;
    if (StoRE_InRegionStorage(a, sizeof *a) == 0) return INFDU_EDAMAGED;
    InfDU_Write(REC_AREA, a, sizeof *a);
    return 0;
}

} // namespace

KOVA_EXPORT uint32_t PinCB_Dump(int32_t part) {
    if (part != 0 || ConCO_RCAptr == nullptr) return 0;
    if (uint32_t rc = InfDU_Write(REC_BEGIN, nullptr, 0)) return rc;
    const uint32_t noted = SupER_GuardedDumpAs(writeSection, 0, INFDU_EDAMAGED);
    if (uint32_t rc = InfDU_Write(REC_END, nullptr, 0)) return rc;
    return noted;
}
