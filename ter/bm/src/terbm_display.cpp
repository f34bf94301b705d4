// DISPLAY WINDOW and the region's own SEND MAP: one outbound stream of windows (or of a help map) built in
// the terminal's TIOA, conversed when a read is asked for and unpacked into the windows. The handles a
// program gives DISPLAY WINDOW are accepted only when they are its own: windows of sets its task created
// and its task's own facility.
#include "ter/bm/src/terbm_int.h"
#include "ter/bm/src/terbm_options.h"
#include "ter/bm/terbm_window.h"

#include "base/procwords.h"
#include "pin/ca/kova_api.h"
#include "reg/dc/regdc_rca.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"

#include <cinttypes>
#include <cstring>

namespace {
constexpr uint32_t MAX_PAIRS = 20;

// This is laid directly over the program's FROM area, so the layout is fixed: 4 bytes of facility,
// 20 operations and 20 window handles of 4 bytes each, 164 in all. Handles are 32 bits wide and
// are widened to pointers when read.
struct DisplayWindowRequest {
    uint32_t Facility;
    int32_t Operations[MAX_PAIRS];
    uint32_t Windows[MAX_PAIRS];
};
static_assert(sizeof(DisplayWindowRequest) == 164);

// Sends what is pending in tioa before a new stream starts in it; the flush leaves it an output area, so
// that the stream built next is what a later flush sends (held input would make it a reply).
uint32_t flushPending(void *facility, TerBM_TIOA *tioa) {
    return TerBM_FlushTIOA(facility, tioa, 0, 0, 0);
}

// Both range tests rely on the numeric order of the operation constants. A new operation has to be
// placed inside or outside these ranges on purpose.
bool isOutput(int32_t op) {
    return op >= TERBM_OPERATION_ERASE && op <= TERBM_OPERATION_SEND_MAP_ONLY;
}
bool isInput(int32_t op) {
    return op >= TERBM_OPERATION_READ && op <= TERBM_OPERATION_READ_SELECT;
}
} // namespace

// Works in two passes over the pairs: the first builds one stream for all windows, the second
// unpacks one input into the windows that read. The list ends at TERBM_OPERATION_END or after
// count pairs, whichever comes first.
KOVA_EXPORT uint32_t TerBM_DisplayWindow(void *facility, const TerBM_Control *control,
                                         const TerBM_WindowOp *ops, uint32_t count) {
    TerBM_TIOA *tioa = nullptr;
    if (const uint32_t rc = TerBM_GetTIOA(facility, &tioa); rc != QMV_OK) return rc;
    RegTE_IEntry *entry = TerBM_FacilityEntry(facility);
    if (entry == nullptr) return TERBM_ENOT_ATTACHED;
    uint32_t pairs = 0;
    bool output = false, input = false;
    for (; pairs < count && ops[pairs].Operation != TERBM_OPERATION_END; ++pairs) {
        // A pair without a window still counts in pairs, so later pairs keep their index, but it
        // asks for neither output nor input. The loops below skip it again.
        if (ops[pairs].Window == nullptr) continue;
        output = output || isOutput(ops[pairs].Operation);
        input = input || isInput(ops[pairs].Operation);
    }
    const uint16_t width = entry->NumColumns, lines = entry->NumLines;
    uint32_t rc = QMV_OK;
    if (output) {
        if ((rc = flushPending(facility, tioa)) != QMV_OK) return rc;
        // A caller without a control record gets a zeroed one: the head then carries the command
        // '1' and no cursor order.
        TerBM_Control none{};
        if ((rc = TerBM_ControlString(tioa, nullptr, control != nullptr ? control : &none, width,
                                      uint16_t(uint32_t(lines) * width))) != QMV_OK)
            return rc;
        for (uint32_t i = 0; i < pairs; ++i) {
            TerBM_Map *w = ops[i].Window;
            const int32_t op = ops[i].Operation;
            if (w == nullptr) continue;
            // The erase goes into the stream ahead of the window's own data, otherwise it would
            // wipe what was just written. A window whose own control record says '5' is erased for
            // a read operation too, as long as some pair asks for output.
            if ((op == TERBM_OPERATION_ERASE || w->Control.Command == '5') &&
                (rc = TerBM_EraseMap(tioa, w, lines, width)) != QMV_OK)
                return rc;
            // ERASE has done its work by now, and read operations have nothing to draw.
            if (op < TERBM_OPERATION_SEND_ALL || op > TERBM_OPERATION_SEND_MAP_ONLY) continue;
            if (w->VerticalMarker != TERBM_MARKER_NEITHER &&
                (rc = TerBM_ScrollMarker(tioa, w, width)) != QMV_OK)
                return rc;
            if ((rc = TerBM_CreateDatastream(tioa, entry->Key, entry, nullptr, w, op, nullptr, control, 1,
                                             width, 0, nullptr)) != QMV_OK)
                return rc;
        }
    }
    // Without a read the stream stays in the TIOA and goes out with a later flush.
    if (!input) return QMV_OK;
    TCA *tca = TasTA_TheTCA;
    const auto *tran = tca != nullptr ? static_cast<const RegTR_IEntry *>(tca->Task.TranDef.get()) : nullptr;
    // The terminal's flag wins. The transaction's flag counts only when the terminal's is 0, and
    // without a task or transaction definition there is no upper-casing.
    const int32_t upper = entry->UCTranFlag != 0 ? 1 : tran != nullptr && tran->UCTranFlag != 0 ? 1 : 0;
    if ((rc = TerBM_FlushTIOA(facility, tioa, 1, upper, 0)) != QMV_OK) return rc;
    // Every reading window is unpacked from the same input. A short read for one window does not
    // stop the others and is not reported. A short read reported by the flush above does reach the
    // caller.
    for (uint32_t i = 0; i < pairs; ++i) {
        if (ops[i].Window == nullptr || !isInput(ops[i].Operation)) continue;
        rc = TerBM_UnpackDatastream(entry, static_cast<const uint8_t *>(tioa->Data.get()), tioa->DataLength,
                                    ops[i].Window, ops[i].Operation, nullptr);
        if (rc != QMV_OK && rc != TERBM_WSHORT_READ) return rc;
    }
    return QMV_OK;
}

// Checks the program's request, hands it to TerBM_DisplayWindow and turns the return code into a
// condition. All handles are checked before anything is sent, so a bad one in the last pair leaves
// the screen unchanged.
KOVA_EXPORT uint32_t TerBM_ECDisplayWindow(PincaOptions *options) {
    TerBM_Control control{};
    TerBM_OptionsToControl(options, &control);
    const PinCA_ArgEntry *from = terbm::arg(options, terbm_opt::FROM);
    const auto *request = from != nullptr ? static_cast<const DisplayWindowRequest *>(from->Area) : nullptr;
    if (request == nullptr) return TasTA_RaiseCondition(KOVA_RESP_INVREQ);
    // Only the task's own facility and windows: the unpacker writes through these handles.
    TCA *tca = TasTA_TheTCA;
    void *facility = reinterpret_cast<void *>(uintptr_t(request->Facility));
    // A zero handle passes this test and goes on as a null facility. Any other value must equal
    // the task's principal facility.
    if (facility != nullptr && (tca == nullptr || facility != tca->Task.PrinFacility.get()))
        return TasTA_RaiseCondition(KOVA_RESP_INVREQ);
    // The pairs are copied first, and both the check and the use work on the copy. A later change
    // in the program's storage therefore cannot swap in an unchecked window.
    TerBM_WindowOp ops[MAX_PAIRS];
    for (uint32_t i = 0; i < MAX_PAIRS; ++i) {
        ops[i].Operation = request->Operations[i];
        ops[i].Window = reinterpret_cast<TerBM_Map *>(uintptr_t(request->Windows[i]));
        // Entries after the end mark stay unset, which is harmless because TerBM_DisplayWindow
        // stops at the same mark. The window beside the mark is neither checked nor used.
        if (ops[i].Operation == TERBM_OPERATION_END) break;
        if (ops[i].Window != nullptr && !TerBM_IsTaskWindow(ops[i].Window))
            return TasTA_RaiseCondition(KOVA_RESP_INVREQ);
    }
    const uint32_t rc = TerBM_DisplayWindow(facility, &control, ops, MAX_PAIRS);
    switch (rc) {
    case QMV_OK:
    case QMV_ABEND:
        return rc;
    case TERBM_EADDRESS_RANGE:
        return TasTA_RaiseCondition(KOVA_RESP_INVMPSZ);
    case TERBM_ENOT_ATTACHED:
        return TasTA_RaiseCondition(KOVA_RESP_NOTALLOC);
    case TERBM_ETRANSLATE:
        return TasTA_RaiseCondition(KOVA_RESP_TERMERR);
    case TERBM_WSHORT_READ:
        return TasTA_RaiseCondition(KOVA_RESP_MAPFAIL);
    default:
        // The text is formatted first because SUPER_DIAG_FORMATTED makes the abend take the
        // diagnosis prepared here.
        SupER_FormatDiag("Unexpected ReturnCode %" PRId32 " from TerBM_DisplayWindow", int32_t(rc));
        SUPER_ABEND_TASK("(ReturnCode expected)", TERBM_COMPONENT, 6320, SUPER_DIAG_FORMATTED);
        return QMV_ABEND;
    }
}

KOVA_EXPORT uint32_t TerBM_SendMap(void *facility, const char *mapName, const char *mapSet, int32_t data,
                                   const void *from, int32_t erase, int32_t control, int32_t wait) {
    if (data && from == nullptr)
        SUPER_ABEND_TASK("!(Data && SymbolicMap == NULL)", TERBM_COMPONENT, 6321,
                         "Data is TRUE but NULL pointer supplied");
    if (mapName == nullptr || mapName[0] == 0)
        SUPER_ABEND_TASK("(MapName != NULL && *MapName != '\\0')", TERBM_COMPONENT, 6322,
                         "MapName is NULL or empty");
    RegTE_IEntry *entry = TerBM_FacilityEntry(facility);
    if (entry == nullptr) return TERBM_ENOT_ATTACHED;
    const uint16_t width = entry->NumColumns, height = entry->NumLines;
    // The product is formed in 32 bits and then stored in 16: 80 columns by 24 lines give 1920,
    // the first position off the screen.
    const uint16_t screen = uint16_t(uint32_t(width) * height);
    TerBM_TIOA *tioa = nullptr;
    uint32_t rc = TerBM_GetTIOA(facility, &tioa);
    // Pending output has to leave before the head is written, since TerBM_ControlString replaces
    // the content of the TIOA.
    if (rc == QMV_OK) rc = flushPending(facility, tioa);
    TerBM_MapSet *image = nullptr;
    TerBM_Map *map = nullptr;
    uint32_t span = 0;
    // Without a map set name the map's own name serves as the set name.
    if (rc == QMV_OK)
        rc = TerBM_BuildMap(mapSet != nullptr ? mapSet : mapName, mapName, 1, width, height, &image, &map,
                            &span);
    if (rc != QMV_OK) return rc;
    TerBM_Control keyboard{};
    keyboard.WCC = TERBM_WCC_FREEKB;
    // With control set, only the keyboard is freed and the map's own control record is ignored.
    // The record's Command is then 0, which the head turns into '1', a plain Write. The same
    // record must go to both the head and the stream builder.
    const TerBM_Control *record = control ? &keyboard : &map->Control;
    if ((rc = TerBM_ControlString(tioa, nullptr, record, width, screen)) != QMV_OK) return rc;
    // Erasing is done by what is added to the stream behind the head. The write command in the
    // head still comes from the record.
    if (erase && (rc = TerBM_EraseMap(tioa, map, height, width)) != QMV_OK) return rc;
    rc = TerBM_CreateDatastream(tioa, entry->Key, entry, image, map,
                                data ? TERBM_OPERATION_SEND_ALL : TERBM_OPERATION_SEND_MAP_ONLY, nullptr,
                                record, 0, width, span, static_cast<const uint8_t *>(from));
    if (rc != QMV_OK) return rc;
    // With wait the stream is exchanged for input, which stays in the TIOA without being unpacked.
    // Without it the stream remains pending there for a later flush.
    return wait ? TerBM_FlushTIOA(facility, tioa, 1, 0, 0) : QMV_OK;
}
