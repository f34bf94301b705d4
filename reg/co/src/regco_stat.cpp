// Statistics of the connection definitions: 33 items in the order they lie in the entry and in the record.
// Intersystem support, function shipping, local queuing and interval control count in them.
#include "reg/co/regco.h"

#include "inf/st/infst.h"

#include <cstddef>

namespace {

const RegDC_StatDef items[REGCO_NUM_STAT_ITEMS] = {
    {0x30000u, 0x2CC2D000u, 1}, {0x30001u, 0x2CC2E000u, 0}, {0x30002u, 0x2CC2F000u, 0},
    {0x30003u, 0x2CC30000u, 0}, {0x30004u, 0x2CC31000u, 0}, {0x3000Cu, 0x2CC38000u, 1},
    {0x3000Du, 0x2CC39000u, 0}, {0x3000Eu, 0x2CC3A000u, 0}, {0x3000Fu, 0x2CC3B000u, 0},
    {0x30010u, 0x2CC3C000u, 0}, {0x3000Bu, 0x2CC1C000u, 0}, {0x30021u, 0x2CC32000u, 0},
    {0x30022u, 0x2CC33000u, 0}, {0x30026u, 0x2CC34000u, 0}, {0x30023u, 0x2CC35000u, 0},
    {0x30024u, 0x2CC36000u, 0}, {0x30025u, 0x2CC37000u, 0}, {0x30011u, 0x2CC1D000u, 0},
    {0x30012u, 0x2CC1E000u, 0}, {0x30013u, 0x2CC1F000u, 0}, {0x30014u, 0x2CC20000u, 0},
    {0x30015u, 0x2CC21000u, 0}, {0x30016u, 0x2CC22000u, 0}, {0x30017u, 0x2CC23000u, 0},
    {0x30018u, 0x2CC24000u, 0}, {0x30019u, 0x2CC25000u, 0}, {0x3001Au, 0x2CC26000u, 0},
    {0x3001Bu, 0x2CC27000u, 0}, {0x3001Cu, 0x2CC28000u, 0}, {0x3001Du, 0x2CC29000u, 0},
    {0x30020u, 0x2CC2C000u, 0}, {0x3001Eu, 0x2CC2A000u, 0}, {0x3001Fu, 0x2CC2B000u, 0}};
static_assert(REGCO_NUM_STAT_ITEMS <= INFST_MAX_ITEMS, "a record holds every item of a definition");

const RegDC_StatsFront stats = {&RegCO_Front, uint32_t(offsetof(RegCO_IEntry, Stats)), REGCO_NUM_STAT_ITEMS,
                                items, REGDC_STATS_NAMES(RegCO)};

} // namespace

REGDC_DEFINE_STATS(RegCO, stats)
