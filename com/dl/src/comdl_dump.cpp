// What the conversation layer writes into dumps: the region section, or the process's handle area (the
// principal conversation's password shown as question marks) with each of its handles.
#include "com/dl/comdl.h"
#include "com/dl/src/comdl_int.h"

#include "inf/du/infdu.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

uint32_t walk(int32_t kind) {
    uint32_t rc = 0;
    if (kind == 1) {
        if ((rc = InfDU_Write(0x0BDB, nullptr, 0)) != 0) return rc;
        if (const ComDL_THA *area = ComDL_MyArea(); area != nullptr && (rc = ComDL_DumpTask(area)) != 0)
            return rc;
        return InfDU_Write(0x0BDE, nullptr, 0);
    }
    if ((rc = InfDU_Write(0x0BD9, nullptr, 0)) != 0) return rc;
    if ((rc = InfDU_Write(0x0BDA, &ComDL_Section(), sizeof(ComDL_RCA_t))) != 0) return rc;
    return InfDU_Write(0x0BDF, nullptr, 0);
}

} // namespace

KOVA_EXPORT uint32_t ComDL_DumpTask(const ComDL_THA *Area) {
    ComDL_THA copy;
    std::memcpy(static_cast<void *>(&copy), Area, sizeof copy);
    std::memset(copy.BackEndAttributes.Password, '?', 10);
    copy.BackEndAttributes.Password[10] = '\0';
    if (const uint32_t rc = InfDU_Write(0x0BDC, &copy, sizeof copy)) return rc;
    for (const ComDL_HCB_t *b = Area->Handles.get(); b != nullptr; b = b->Next.get())
        if (const uint32_t rc = InfDU_Write(0x0BDD, b, sizeof *b)) return rc;
    return 0;
}

KOVA_EXPORT uint32_t ComDL_Dump(int32_t Kind) {
    return SupER_GuardedDumpAs(walk, Kind, SUPER_DUMP_STOPPED);
}
