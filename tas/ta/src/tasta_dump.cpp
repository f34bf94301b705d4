// Task control's entry in the dump table: kind 1 writes this process's task control area (whole, its
// leading part, its task part, the EIB and the TWA), kind 0 the task-control section of the region control
// area. The records between the opening and closing markers are written under the dumps' exception guard,
// since a damaged area may fault while it is copied.
#include "tas/ta/tasta.h"

#include "inf/du/infdu.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"

#include <cstddef>
#include <cstring>

namespace {

enum : uint16_t {
    REC_AREA = 0x921,
    REC_LEADING = 0x922,
    REC_TASK = 0x923,
    REC_EIB = 0x924,
    REC_TWA = 0x925,
    REC_OPEN_AREA = 0x926,
    REC_OPEN_OTHER = 0x927,
    REC_CLOSE_AREA = 0x928,
    REC_CLOSE_OTHER = 0x929,
    REC_SECTION = 0x92A,
};
enum : uint32_t {
    EIB_BLOCK_SIZE = 100,
    // The header and the first sections of TCAPerm, up to and with region control's.
    LEADING_SIZE = offsetof(TCA, Perm.PrivatePool),
};

// The records of one kind; a failing write ends them with its code.
uint32_t writeRecords(int32_t kind) {
    if (kind == 0) {
        // The task-control section from TaskMutex up to its statistics items.
        const uint8_t *from = reinterpret_cast<const uint8_t *>(&ConCO_RCAptr->TaskMutex);
        const uint8_t *to = reinterpret_cast<const uint8_t *>(ConCO_RCAptr->TaskStats);
        return InfDU_Write(REC_SECTION, from, static_cast<uint32_t>(to - from));
    }
    if (kind != 1) return 0;
    TCA *tca = TasTA_TheTCA;
    if (tca == nullptr) return SUPER_DUMP_BAD_LEVEL;
    uint32_t rc = InfDU_Write(REC_AREA, tca, sizeof(TCA));
    if (rc == 0) rc = InfDU_Write(REC_LEADING, tca, LEADING_SIZE);
    if (rc == 0) rc = InfDU_Write(REC_TASK, &tca->Task, sizeof tca->Task);
    if (rc != 0) return rc;
    if (std::memcmp(tca->TCASignature, "QMV14TCA", 8) != 0) return SUPER_DUMP_BAD_LEVEL;
    if (tca->Task.TCA_EIB) rc = InfDU_Write(REC_EIB, tca->Task.TCA_EIB.get(), EIB_BLOCK_SIZE);
    if (rc == 0 && tca->Task.TWA && tca->Task.TranDef) {
        const auto *def = static_cast<const RegTR_IEntry *>(tca->Task.TranDef.get());
        if (def->TWASize > 0)
            rc = InfDU_Write(REC_TWA, tca->Task.TWA.get(), static_cast<uint32_t>(def->TWASize));
    }
    return rc;
}

} // namespace

KOVA_EXPORT uint32_t TasTA_Dump(int32_t kind) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%d)", kind);
    uint32_t rc = InfDU_Write(kind == 1 ? REC_OPEN_AREA : REC_OPEN_OTHER, nullptr, 0);
    if (rc != 0) INFTR_RETURN_RC(rc);
    if (kind == 0 && ConCO_RCAptr == nullptr) INFTR_RETURN_RC(SUPER_DUMP_BAD_LEVEL);
    rc = SupER_GuardedDump(writeRecords, kind);
    // A failed write leaves the file closed: no closing record then, and the write's code goes back.
    if (rc == 0 || rc == SUPER_DUMP_BAD_LEVEL || rc == SUPER_DUMP_EXCEPTION) {
        const uint32_t closing = InfDU_Write(kind == 1 ? REC_CLOSE_AREA : REC_CLOSE_OTHER, nullptr, 0);
        if (closing != 0) rc = closing;
    }
    INFTR_RETURN_RC(rc);
}
