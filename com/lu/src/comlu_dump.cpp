// The interface in dumps: its region section with the table engine's anchor, every segment of its six
// tables, and what the LU0 runtime reports about itself, each node and each connection. The tables are
// copied as they stand, without their locks.
#include "com/lu/comlu.h"
#include "com/lu/comlu_tmn.h"
#include "com/lu/src/comlu_spi.h"
#include "com/lu/src/comlu_tmn_int.h"

#include "inf/du/infdu.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "platform/dce/dce.h"
#include "platform/lurt/lurt.h"
#include "sto/re/store.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>
#include <pthread.h>

namespace {

enum : uint16_t { REC_START = 64, REC_SECTION = 65, REC_END = 66, REC_FIRST_STEP = 67 };
enum : uint32_t { RC_SKIPPED = 0x1A200008u, CHUNK = 65536, COMPONENT_FEPI = 109 };
enum : int32_t { STEP_CONTROL_BLOCKS = 6, STEP_NODES = 7, STEP_CONNECTIONS = 8 };
constexpr char BLANKS[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// A runtime step's state in this process: its buffer of region storage (null when the step is not under way)
// and its position (the last node, or the last connection's target and node).
struct Lu0Step {
    void *Buffer = nullptr;
    char Position[16] = {};
};
Lu0Step gNodes, gConnections;

void freeBuffer(void *&buffer) {
    if (buffer != nullptr) StoRE_RegionDeallocate(buffer, 0);
    buffer = nullptr;
}

void *newBuffer() {
    void *buffer = nullptr;
    return StoRE_RegionAllocate(CHUNK, "QMV109DU", COMPONENT_FEPI, &buffer) == QMV_OK ? buffer : nullptr;
}

// The runtime's data about the object the names give into buffer: whether it had some.
// A chunk of the runtime is written whole (the buffer's size), as a segment of a table is.
bool runtimeData(TCA *tca, const char *name1, const char *name2, void *buffer, uint32_t *length,
                 void **address) {
    uint32_t filled = 0;
    *address = buffer;
    *length = CHUNK;
    return ComLU_LU0Dump(tca, name1, name2, buffer, CHUNK, &filled, address) == 0 && filled > 0;
}

void dumpControlBlocks(TCA *tca, void **data, uint32_t *length, void **address) {
    static void *buffer = nullptr;
    if (*data != nullptr) { // its chunk was written
        freeBuffer(buffer);
        *data = nullptr;
        return;
    }
    buffer = newBuffer();
    if (buffer == nullptr) return;
    if (runtimeData(tca, BLANKS, BLANKS, buffer, length, address))
        *data = buffer;
    else
        freeBuffer(buffer);
}

// The next node or connection above the step's position for which the runtime has data.
void dumpRecords(TCA *tca, Lu0Step &step, bool connections, void **data, uint32_t *length, void **address) {
    if (*data == nullptr) {
        std::memset(step.Position, 0, sizeof step.Position);
        step.Buffer = newBuffer();
        if (step.Buffer == nullptr) return;
    }
    for (;;) {
        bool found;
        const char *name1, *name2;
        FEPIConnection c;
        FEPINode n;
        if (connections) {
            uint32_t len = sizeof c;
            found = ComLU_FaaTmnGetRecord(FEPI_TABLE_CONNECTION, FEPI_CONN_KEY_TARGET_NODE, step.Position, &c,
                                          &len, FAATMN_MODE_COPY, FAATMN_GT_GREATER, 0) == 0;
            name1 = c.NodeName, name2 = c.ApplName;
        } else {
            uint32_t len = sizeof n;
            found = ComLU_FaaTmnGetRecord(FEPI_TABLE_NODE, 0, step.Position, &n, &len, FAATMN_MODE_COPY,
                                          FAATMN_GT_GREATER, 0) == 0;
            name1 = n.NodeName, name2 = BLANKS;
        }
        if (!found) break;
        if (runtimeData(tca, name1, name2, step.Buffer, length, address)) {
            *data = step.Buffer;
            return;
        }
    }
    freeBuffer(step.Buffer);
    *data = nullptr;
}

// Writes the section, then every chunk of the steps: 0, the last failing write's code, or RC_SKIPPED when the
// interface's storage cannot be read.
uint32_t dumpGuarded(TCA *tca) {
    volatile uint32_t rc = 0;
    TRY {
        const ComLU_RCASection *fe = &ConCO_RCAptr->TasFE_RCA;
        const uint32_t length = sizeof fe->Section + sizeof fe->Tmab;
        if (StoRE_InRegionStorage(ConCO_RCAptr, sizeof *ConCO_RCAptr) == 0 ||
            StoRE_InRegionStorage(fe, length) == 0) {
            rc = RC_SKIPPED;
        } else if (const uint32_t w = InfDU_Write(REC_SECTION, fe, length); w != 0) {
            rc = w;
        } else if (fe->Section.Installed != 0) {
            int32_t step = 0;
            void *data = nullptr;
            uint32_t chunkLength = 0;
            void *address = nullptr;
            while (ComLU_FEPIDump(tca, &step, &data, &chunkLength, &address) == 0)
                rc = InfDU_Write(uint16_t(REC_FIRST_STEP + step), address, chunkLength);
        }
    }
    CATCH_ALL
    if (tca->Task.TCA_ForcePurge != 0 && exc_matches(THIS_CATCH, &pthread_cancel_e)) pthread_exit(nullptr);
    rc = RC_SKIPPED;
    ENDTRY
    return rc;
}

} // namespace

KOVA_EXPORT uint32_t ComLU_FEPIDump(TCA *tca, int32_t *step, void **data, uint32_t *length, void **address) {
    for (; *step <= STEP_CONNECTIONS; ++*step) {
        if (*step < STEP_CONTROL_BLOCKS) {
            auto *segment = static_cast<ComLU_SegmentHeader *>(*data);
            if (ComLU_FaaTmnDumpTable(uint32_t(*step), &segment, length) != 0) segment = nullptr;
            *data = segment;
            *address = segment;
        } else if (*step == STEP_CONTROL_BLOCKS) {
            dumpControlBlocks(tca, data, length, address);
        } else {
            dumpRecords(tca, *step == STEP_NODES ? gNodes : gConnections, *step == STEP_CONNECTIONS, data,
                        length, address);
        }
        if (*data != nullptr) return 0;
    }
    return 1;
}

KOVA_EXPORT uint32_t ComLU_Dump(int32_t flag) {
    if (flag != 0) return 0;
    if (const uint32_t rc = InfDU_Write(REC_START, nullptr, 0); rc != 0) return rc;
    if (ConCO_RCAptr == nullptr) return 0;
    TCA *tca = TasTA_MyTCA();
    tca->Task.DumpInProgress = 1;
    const uint32_t rc = dumpGuarded(tca);
    tca->Task.DumpInProgress = 0;
    if (rc != 0 && rc != RC_SKIPPED) return rc;
    if (const uint32_t closing = InfDU_Write(REC_END, nullptr, 0); closing != 0) return closing;
    return rc;
}
