// The interface's two user exits: the block of exit 31 (the data-stream exit) for a connection, and exit
// 33 (the resource-change exit) told of every insert, replacement and deletion of a record of the six
// tables. Exit-33 programs must not issue FEPI commands: they run inside the table's lock.
#include "com/lu/src/comlu_spi.h"
#include "com/lu/src/comlu_tmn_int.h"

#include "tas/pr/taspr.h"
#include "tas/ta/tasta.h"

#include <cstring>

namespace {

enum : uint32_t { EXIT33_SLOT = 4, EXIT33_BLOCK = 262, RESOURCE_TYPE_BASE = 9 };

} // namespace

void ComLU_Exit31Setup(TCA *tca, uint8_t *block, const FEPIConnection *conn) {
    std::memset(block, 0, 72);
    std::memcpy(block + 16, conn->PoolName, 8);
    std::memcpy(block + 25, conn->NodeName, 8);
    std::memcpy(block + 34, conn->TargetName, 8);
    FEPIPool pool;
    if (ComLU_FEPISpiGetPool(tca, conn->PoolName, &pool) == 0) {
        const uint16_t device = uint16_t(pool.PropertySet.Device), format = uint16_t(pool.PropertySet.Format);
        std::memcpy(block + 12, &device, 2);
        std::memcpy(block + 14, &format, 2);
        std::memcpy(block + 44, &pool.PropertySet.MaxFLength, 4);
    }
    char program[9] = {};
    TasPR_CurrentProgramOf(tca != nullptr ? tca : TasTA_MyTCA(), program);
    std::memcpy(block + 62, program, 9);
}

void ComLU_CallExit33(char action, uint32_t tableId, const void *record) {
    if (tableId > FEPI_TABLE_STARTINFO) return;
    if (TasPR_GLUEExitReady(EXIT33_SLOT) == 0) return;
    uint8_t block[EXIT33_BLOCK] = {};
    std::memcpy(block + 6, record, tableId == FEPI_TABLE_CONNECTION ? 24 : 8);
    const uint16_t format = 2, type = uint16_t(tableId + RESOURCE_TYPE_BASE);
    std::memcpy(block, &format, 2);
    block[2] = uint8_t(action);
    std::memcpy(block + 4, &type, 2);
    TasPR_GLUECall(EXIT33_SLOT, block); // the table has changed whatever the exit answers
}
