// The statistics producer table: which component's producer reports each category in each format. The
// table in TCAPerm holds tokens of this file's list, so that region memory holds no function addresses.
#include "inf/st/src/infst_int.h"

#include "com/su/comsu.h"
#include "dam/fi/damfi.h"
#include "dam/jo/damjo.h"
#include "dam/td/damtd.h"
#include "dam/ts/damts.h"
#include "inf/du/infdu.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/fi/regfi.h"
#include "reg/jo/regjo.h"
#include "reg/pr/regpr.h"
#include "reg/te/regte.h"
#include "reg/td/regtd.h"
#include "reg/tr/regtr.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "tas/lu/taslu.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta.h"
#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"
#include "ter/sh/tersh.h"

#include <cstring>

namespace {

using infst::Producer;

// The producers whose own signatures differ from the table's, adapted.
uint32_t comSU(uint32_t t, uint32_t f, const char *k, uint32_t o) {
    return ComSU_ProduceStats(t, int32_t(f), k, o);
}
// The table's key has no counterpart here: it is dropped and 0 is passed as the third argument.
// tasPR does the same.
uint32_t tasLU(uint32_t t, uint32_t f, const char *, uint32_t o) {
    return TasLU_ProduceStats(t, f, 0, o);
}
uint32_t tasPR(uint32_t t, uint32_t f, const char *, uint32_t o) {
    return TasPR_ProduceStats(t, f, 0, o);
}
uint32_t regDC(uint32_t t, uint32_t f, const char *k, uint32_t o) {
    return RegDC_ProduceStats(t, f, k, int32_t(o));
}
uint32_t tasTA(uint32_t t, uint32_t f, const char *k, uint32_t o) {
    return TasTA_ProduceStats(t, f, k, int32_t(o));
}

// Token n is entry n - 1.
const Producer PRODUCERS[] = {
    DamFI_ProduceStats,
    RegFI_ProduceStats,
    comSU,
    RegCO_ProduceStats,
    DamJO_ProduceStats,
    RegJO_ProduceStats,
    tasLU,
    tasPR,
    RegPR_ProduceStats,
    regDC,
    StoRE_ProduceStats,
    StoTA_ProduceStats,
    tasTA,
    RegTD_ProduceStats,
    RegTR_ProduceStats,
    DamTS_ProduceStats,
    RegTE_ProduceStats,
    InfDU_ProduceStats,
    TerSH_ProduceStats,
    DamTD_ProduceStats,
};
// The order must follow PRODUCERS entry for entry: DAMFI is 1 and selects PRODUCERS[0], DAMTD is
// 20 and selects PRODUCERS[19]. A new producer goes into both lists at the same position.
enum : uint32_t {
    NONE = 0,
    DAMFI,
    REGFI,
    COMSU,
    REGCO,
    DAMJO,
    REGJO,
    TASLU,
    TASPR,
    REGPR,
    REGDC,
    STORE,
    STOTA,
    TASTA,
    REGTD,
    REGTR,
    DAMTS,
    REGTE,
    INFDU,
    TERSH,
    DAMTD,
};
// This compares the number of entries only; two swapped entries would still compile and run the
// wrong producer.
static_assert(sizeof PRODUCERS / sizeof PRODUCERS[0] == DAMTD);

// Per category, the summary, all-details and one-detail producers.
const uint32_t ROWS[INFST_CATEGORIES][3] = {
    {INFDU, NONE, NONE},  {DAMFI, REGFI, REGFI}, {COMSU, REGCO, REGCO}, {DAMJO, REGJO, REGJO},
    {TASLU, NONE, NONE},  {TASPR, REGPR, REGPR}, {REGDC, NONE, NONE},   {STORE, STORE, NONE},
    {STOTA, NONE, NONE},  {TASTA, NONE, NONE},   {TERSH, REGTE, REGTE}, {DAMTD, REGTD, REGTD},
    {NONE, REGTR, REGTR}, {DAMTS, NONE, NONE},
};

} // namespace

namespace infst {

// The rows are laid directly over a byte area of the task control area, which must hold all 14
// rows of 20 bytes, 280 in total.
ProducerRow *producerTable() {
    static_assert(sizeof(TCAPerm::InfST_Producers) >= PRODUCER_TABLE_LENGTH);
    if (TasTA_TheTCA == nullptr) return nullptr;
    return reinterpret_cast<ProducerRow *>(TasTA_TheTCA->Perm.InfST_Producers);
}

// The range test keeps a damaged table entry from indexing outside the list: 21 gives null, and
// runProducer then skips that slot.
Producer producerOf(uint32_t token) {
    if (token == NONE || token > DAMTD) return nullptr;
    return PRODUCERS[token - 1];
}

} // namespace infst

// Fills the calling process's own table and does nothing without a task control area. It has to
// run before a production in that process, since runRows takes its tokens, record ids and titles
// from these rows.
KOVA_EXPORT void InfST_InitAS(void) {
    infst::ProducerRow *rows = infst::producerTable();
    if (rows == nullptr) return;
    for (uint32_t c = 0; c < INFST_CATEGORIES; ++c) {
        // Categories count from 0 but record types from 1: row 8, with STOTA as its summary
        // producer, gets record id 9 << 16 and the title of type 9.
        rows[c] = {ROWS[c][0], ROWS[c][1], ROWS[c][2], (c + 1) << 16, InfST_TypeTitle(c + 1)};
    }
}
