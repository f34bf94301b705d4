// Statistics in a dump: the region area for the region's part; the producer table, the task's context and
// the used part of its buffer for the task's part.
#include "inf/st/src/infst_int.h"

#include "inf/du/infdu.h"
#include "sup/er/super.h"

namespace {

enum : uint16_t {
    REC_START = 3224,
    REC_REGION = 3225,
    REC_CONTEXT = 3226,
    REC_BUFFER = 3227,
    REC_PRODUCERS = 3228,
};

uint32_t taskPart(int32_t) {
    const infst::ProducerRow *rows = infst::producerTable();
    const InfST_Context *c = InfST_TaskContext();
    uint32_t rc = QMV_OK;
    if (rows != nullptr) rc = InfDU_Write(REC_PRODUCERS, rows, infst::PRODUCER_TABLE_LENGTH);
    if (rc == QMV_OK && c != nullptr) rc = InfDU_Write(REC_CONTEXT, c, INFST_CONTEXT_DUMP_LENGTH);
    if (rc == QMV_OK && c != nullptr && c->Buffer && c->UsedLength != 0)
        rc = InfDU_Write(REC_BUFFER, c->Buffer.get(), c->UsedLength);
    return rc;
}

} // namespace

KOVA_EXPORT uint32_t InfST_Dump(int32_t Part) {
    uint32_t rc = InfDU_Write(REC_START, nullptr, 0);
    if (rc != QMV_OK) return rc;
    if (Part == 0) return InfDU_Write(REC_REGION, InfST_Region(), sizeof(InfST_RegionArea));
    if (Part == 1) rc = SupER_GuardedDump(taskPart, Part);
    return rc;
}
