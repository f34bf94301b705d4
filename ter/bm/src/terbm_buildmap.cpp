// Map location: a map set loaded as a program resource (a screen-size variant first when the region asks
// for it), the map found by its name and refused when the command's direction or the terminal's size does
// not suit it.
#include "ter/bm/src/terbm_int.h"
#include "ter/bm/terbm_map.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/tm/suptm.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {
// A load another task keeps busy is polled every 100 ms; the loader's own bound ends it long before this.
constexpr uint32_t BUSY_POLLS = 3000;

// Turns a loader result into an abend and a log line, with QMV_ABEND as the result. Each text
// takes the map set name as its single insert. A load that succeeds without an image also ends
// here and gets the default text.
uint32_t loadFailure(uint32_t rc, const char *mapSet) {
    const char *code = "APCT", *text = "Unexpected error occurred attempting to load mapset '%s'";
    SupER_MessageNumber id = kova::msg::QMV062006E;
    switch (rc) {
    case STORE_ENOPROGRAM:
        text = "Mapset %s not found";
        break;
    case STORE_ENOTAUTH:
        text = "Task does not have access to mapset %s";
        break;
    case STORE_EDISABLED:
        text = "Mapset %s has been disabled";
        break;
    case STORE_EATTACH: // empty, or refused by the image check
        code = "ABMM", text = "Invalid mapset %s has been specified", id = kova::msg::QMV062027E;
        break;
    case STORE_ENOSTORAGE:
        // TerBM_StorageAbend writes its own symptom and log line, so this case returns without
        // reaching the common ones below.
        return TerBM_StorageAbend("An SOS condition has been detected");
    default:
        break;
    }
    SupER_FormatDiag(text, mapSet);
    TerBM_Abend(code, id, 6260, SUPER_DIAG_FORMATTED);
    SupER_Log(SUPER_CSMT, id, 6260, mapSet);
    return QMV_ABEND;
}

uint32_t load(const char *name, TerBM_MapSet **image, uint32_t *length) {
    uint32_t rc = STORE_EBUSY;
    // Starting from STORE_EBUSY makes the first attempt run. 3000 polls of 100 ms come to about
    // 300 seconds; if the program is still busy then, STORE_EBUSY goes back to the caller and is
    // reported as an unexpected error.
    for (uint32_t polls = 0; rc == STORE_EBUSY && polls < BUSY_POLLS; ++polls) {
        void *point = nullptr;
        *length = 0;
        rc = StoRE_LoadProg(name, 1, 0, &point, nullptr, length);
        *image = static_cast<TerBM_MapSet *>(point);
        if (rc == STORE_EBUSY) {
            const drav_Time interval{0, 100000};
            SupTM_Delay(&interval);
        }
    }
    return rc;
}

// The text must take two string inserts, the map name first and the map set name second.
uint32_t mapAbend(const char *code, SupER_MessageNumber id, const char *text, const char *mapName,
                  const char *mapSet) {
    SupER_FormatDiag(text, mapName, mapSet);
    TerBM_Abend(code, id, 6261, SUPER_DIAG_FORMATTED);
    SupER_Log(SUPER_CSMT, id, 6261, mapName, mapSet);
    return QMV_ABEND;
}

} // namespace

// TerBM_BuildMap turns 1 into the suffix "L" and 2 into "M"; 3 means that no variant is tried.
KOVA_EXPORT int32_t TerBM_TermSubType(uint16_t columns) {
    return columns == 40 ? 1 : columns == 80 ? 2 : 3;
}

// Usage 1 asks for an output map and 0 for an input map. The outputs stay null and zero unless
// QMV_OK is returned. The span is the distance in bytes from the map to the next one, or to the
// end of the loaded image for the last map, so the maps have to lie in the image in chain order.
KOVA_EXPORT uint32_t TerBM_BuildMap(const char *mapSet, const char *mapName, int32_t usage, uint16_t columns,
                                    uint16_t lines, TerBM_MapSet **image, TerBM_Map **map, uint32_t *span) {
    if (mapSet == nullptr || mapName == nullptr || image == nullptr || map == nullptr || span == nullptr)
        SUPER_ABEND_TASK("(MapSet && MapName && Outputs)", TERBM_COMPONENT, 6262, "Null argument");
    *image = nullptr;
    *map = nullptr;
    *span = 0;
    // The variant follows the principal facility's width even when another terminal is written to.
    const char *suffix = nullptr;
    const RegRE_IEntry *def = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionRecord.get() : nullptr;
    if (def != nullptr && def->SufficesSupported) {
        const RegTE_IEntry *prin = TerBM_FacilityEntry(nullptr);
        const int32_t kind = prin != nullptr ? TerBM_TermSubType(prin->NumColumns) : 3;
        suffix = kind == 1 ? "L" : kind == 2 ? "M" : nullptr;
    }
    char names[2][16] = {};
    int tries = 0;
    // On an 80-column principal terminal, "PAYSET" is tried as "PAYSETM" and then as "PAYSET". The
    // suffix follows at most eight characters of the name, and the 16-byte buffers hold that with
    // its terminator.
    if (suffix != nullptr) std::snprintf(names[tries++], sizeof names[0], "%.8s%s", mapSet, suffix);
    std::snprintf(names[tries++], sizeof names[0], "%.8s", mapSet);
    TerBM_MapSet *set = nullptr;
    uint32_t length = 0, rc = STORE_ENOPROGRAM;
    // Any failure of the variant, not just a missing program, leads on to the plain name. The code
    // reported is the one from the last attempt.
    for (int i = 0; i < tries && rc != QMV_OK; ++i)
        rc = load(names[i], &set, &length);
    if (rc != QMV_OK || set == nullptr) return loadFailure(rc, mapSet);

    // The name is cut to seven characters, upper-cased for a to z and padded with zeros, so
    // "menu1" becomes "MENU1". The eighth byte stays zero, which makes the comparison below an
    // exact match and not one on a prefix.
    char wanted[8] = {};
    for (size_t i = 0; i < sizeof wanted - 1 && mapName[i] != 0; ++i)
        wanted[i] = char(mapName[i] >= 'a' && mapName[i] <= 'z' ? mapName[i] - 'a' + 'A' : mapName[i]);
    TerBM_Map *m = set->FirstMap;
    // A name of eight characters or more matches no map; without the length test its first seven
    // could match a different one.
    while (m != nullptr && (std::strlen(mapName) >= sizeof wanted || std::strncmp(m->Name, wanted, 8) != 0))
        m = m->NextMap;
    if (m == nullptr)
        return mapAbend("ABM0", kova::msg::QMV062024E, "Map %s not found in mapset %s", mapName, mapSet);
    // Only a set marked purely for the opposite direction is refused; any other usage value passes
    // both tests.
    if (usage == 1 && set->Usage == TERBM_USAGE_INPUT)
        return mapAbend("ABMO", kova::msg::QMV062004E, "Map %s in mapset %s is not an output map", mapName,
                        mapSet);
    if (usage == 0 && set->Usage == TERBM_USAGE_OUTPUT)
        return mapAbend("ABMI", kova::msg::QMV062003E, "Map %s in mapset %s is not an input map", mapName,
                        mapSet);
    // An 80-column map on a 40-column terminal ends here. Unlike the refusals above, this one
    // stores no abend and writes no log line, so the caller has to act on the code.
    if (m->Width > columns || m->Height > lines) return TERBM_EADDRESS_RANGE;
    *image = set;
    *map = m;
    *span = m->NextMap
                ? uint32_t(reinterpret_cast<uint8_t *>(m->NextMap.get()) - reinterpret_cast<uint8_t *>(m))
                : uint32_t(reinterpret_cast<uint8_t *>(set) + length - reinterpret_cast<uint8_t *>(m));
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerBM_GetMapInfo(const char *mapSet, const char *mapName, TerBM_Field **first) {
    if (first == nullptr) return QMV_ABEND;
    *first = nullptr;
    TerBM_MapSet *image = nullptr;
    TerBM_Map *map = nullptr;
    uint32_t span = 0;
    // The largest possible width and height keep the size test from refusing any map. Usage 1
    // means that a map in an input-only set still ends in an abend.
    const uint32_t rc = TerBM_BuildMap(mapSet, mapName, 1, 0xFFFF, 0xFFFF, &image, &map, &span);
    if (rc == QMV_OK) *first = map->FirstField;
    return rc;
}
