// Security's dump records: 3081 opens, the task part (3082 the process's manager block, 3083 the task
// security block) or the region part (3084 the region block, 3085 the principal table, 3086 each element
// bucket by bucket), 3087 closes. Each part runs under the dumps' exception guard.
#include "reg/se/regse.h"
#include "reg/se/regse_p2u.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

namespace {

uint32_t taskPart(int32_t) {
    TCA *tca = TasTA_MyTCA();
    if (tca == nullptr) return 0;
    uint32_t rc = InfDU_Write(3082, &tca->Perm.RegSE_ESM, sizeof tca->Perm.RegSE_ESM);
    if (rc == 0) rc = InfDU_Write(3083, &tca->Task.TCACache, sizeof tca->Task.TCACache);
    return rc;
}

uint32_t regionPart(int32_t) {
    const RegSE_RCA *b = RegSE_RCABlock();
    if (b == nullptr) return 0;
    uint32_t rc = InfDU_Write(3084, b, sizeof *b);
    const auto *t = static_cast<const RegSE_P2UTable *>(b->Prin2UserTable.get());
    if (rc != 0 || t == nullptr) return rc;
    rc = InfDU_Write(3085, t, t->Size);
    for (uint16_t i = 0; rc == 0 && i < t->ChainCount; ++i)
        for (const RegSE_P2UElement *e = t->Chains[i].Chain.get(); rc == 0 && e != nullptr; e = e->Next.get())
            rc = InfDU_Write(3086, e, sizeof *e);
    return rc;
}

} // namespace

KOVA_EXPORT uint32_t RegSE_Dump(int32_t Type) {
    uint32_t rc = InfDU_Write(3081, nullptr, 0);
    if (rc != 0) return rc;
    if (Type == 1 || Type == 0) {
        rc = SupER_GuardedDump(Type == 1 ? taskPart : regionPart, Type);
        if (rc != 0 && rc != SUPER_DUMP_EXCEPTION) return rc;
    }
    return InfDU_Write(3087, nullptr, 0);
}
