// The storage pools' part of a dump: in the region part the section's signature and mutex and its three
// handle slots (the spare one too), in the task part this process's private handle. The walk runs under an
// exception guard: a bad address met while dumping ends it with the exception code, and the cancel of a task
// being purged goes on.
#include "sto/ma/stoma.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

namespace {

enum : uint16_t {
    RECORD_SECTION = 3440, // the section's signature and mutex
    RECORD_HANDLE = 3441,  // one pool handle
};
constexpr uint32_t DUMP_NOTHING = SUPER_DUMP_BAD_LEVEL;
constexpr uint32_t SECTION_HEAD = offsetof(StoMA_RCA, Slots);

uint32_t dumpPart(int32_t part) {
    if (part == 1) return StoMA_DmpHandle(&TasTA_MyTCA()->Perm.PrivatePool);
    if (part != 0 || ConCO_RCAptr == nullptr) return DUMP_NOTHING;
    StoMA_RCA &section = ConCO_RCAptr->StoMA;
    uint32_t rc = StoMA_DumpWrite(RECORD_SECTION, &section, SECTION_HEAD);
    for (int i = 0; rc == 0 && i < STOMA_HANDLE_SLOTS; ++i)
        rc = StoMA_DmpHandle(&section.Slots[i]);
    return rc;
}

} // namespace

uint32_t (*StoMA_DumpWrite)(uint16_t record, const void *data, uint32_t length) = InfDU_Write;

uint32_t StoMA_DmpHandle(PoolHandle *handle) {
    return StoMA_DumpWrite(RECORD_HANDLE, handle, sizeof(PoolHandle));
}

uint32_t StoMA_Dump(int32_t part) {
    INFTR_ENTRY(KOVA_COMP_STOMA, "(%d)", part);
    INFTR_RETURN_RC(SupER_GuardedDump(dumpPart, part));
}
