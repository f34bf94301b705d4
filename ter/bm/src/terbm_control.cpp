// The head of every outbound stream: write command, WCC, and the erase, cursor and form-feed orders.
#include "ter/bm/src/terbm_int.h"
#include "ter/bm/src/terbm_options.h"

#include "sup/er/super.h"

#include <cstring>

using terbm::has;

namespace {
// The result is the printer format field already in place within the WCC, so callers can OR it in.
// A width without a case, such as 132, gives 0 and leaves the WCC as it was.
uint8_t formatBits(uint16_t width) {
    switch (width) {
    case 40:
        return 0x10;
    case 64:
        return 0x20;
    case 80:
        return 0x30;
    default:
        return 0;
    }
}
} // namespace

KOVA_EXPORT void TerBM_OptionsToControl(const PincaOptions *options, TerBM_Control *control) {
    std::memset(control, 0, sizeof *control);
    // '1' and '5' are the 3270 commands Write and Erase/Write in their ASCII form.
    control->Command = has(options, terbm_opt::ERASE) ? '5' : '1';
    if (has(options, terbm_opt::FREEKB)) control->WCC |= TERBM_WCC_FREEKB;
    if (has(options, terbm_opt::FRSET)) control->WCC |= TERBM_WCC_FRSET;
    if (has(options, terbm_opt::PRINT)) control->WCC |= TERBM_WCC_PRINT;
    if (has(options, terbm_opt::ALARM) && !has(options, terbm_opt::NLEOM)) control->WCC |= TERBM_WCC_ALARM;
    if (has(options, terbm_opt::CURSOR)) {
        control->Flags |= TERBM_CONTROL_CURSOR;
        const PinCA_ArgEntry *value = terbm::arg(options, terbm_opt::CURSOR);
        // CURSOR without a value, or with one that is not positive, leaves Cursor at the 0 set by
        // the memset. The flag is on all the same, so the cursor goes to position 0.
        if (has(options, terbm_opt::CURSOR_VALUE) && value != nullptr && value->Value16 > 0)
            control->Cursor = uint16_t(value->Value16);
    }
    // CTLCHAR must stay last: its byte replaces the WCC bits gathered above instead of joining
    // them.
    if (has(options, terbm_opt::CTLCHAR)) {
        const PinCA_ArgEntry *value = terbm::arg(options, terbm_opt::CTLCHAR);
        control->WCC = value != nullptr ? uint8_t(value->Value) : 0;
    }
}

KOVA_EXPORT uint32_t TerBM_InsertCursor(TerBM_TIOA *tioa) {
    if (tioa == nullptr) SUPER_ABEND_TASK("(TIOA != NULL)", TERBM_COMPONENT, 6210, "TIOA pointer NULL");
    const uint8_t ic = TERBM_IC;
    return TerBM_Append(tioa, &ic, 1);
}

KOVA_EXPORT uint32_t TerBM_ControlString(TerBM_TIOA *tioa, const PincaOptions *options,
                                         const TerBM_Control *control, uint16_t width, uint16_t screenSize) {
    if (tioa == nullptr) SUPER_ABEND_TASK("(TIOA != NULL)", TERBM_COMPONENT, 6211, "TIOA pointer NULL");
    if (width == 0) SUPER_ABEND_TASK("(Width != 0)", TERBM_COMPONENT, 6212, "Width 0");
    const bool ctlchar = has(options, terbm_opt::CTLCHAR);
    const bool plain =
        options != nullptr && !has(options, terbm_opt::MAP) && !has(options, terbm_opt::CONTROL);
    uint8_t wcc = control->WCC;
    // Only a SEND with options but neither MAP nor CONTROL gets this default. Callers that pass
    // null options keep a WCC of 0.
    if (wcc == 0 && !ctlchar && plain) wcc = TERBM_WCC_FRSET | TERBM_WCC_FREEKB;
    // A CTLCHAR byte goes out untouched. Any other WCC is six bits that index the graphic table,
    // hence the mask: WCC 0 at width 80 picks entry 0x30.
    const uint8_t head[2] = {control->Command != 0 ? control->Command : uint8_t('1'),
                             ctlchar ? wcc : TerBM_BinaryToGraphic[(wcc | formatBits(width)) & 0x3F]};
    uint32_t rc = TerBM_WriteTIOA(tioa, head, 2, TERBM_REPLACE);
    if (rc != QMV_OK) return rc;
    if (has(options, terbm_opt::ERASEAUP)) {
        if ((rc = TerBM_AppendSBA(tioa, 0)) != QMV_OK) return rc;
        // The stop address equals the current address 0, so the order wraps round and clears the
        // unprotected fields of the whole screen. The SBA before it is what makes the start 0.
        const uint8_t eua[3] = {TERBM_EUA, TerBM_BinaryToGraphic[0], TerBM_BinaryToGraphic[0]};
        if ((rc = TerBM_Append(tioa, eua, 3)) != QMV_OK) return rc;
    }
    if (control->Flags & TERBM_CONTROL_CURSOR) {
        // Positions count from 0: on a screen of 1920 the last good one is 1919, and 1920 abends.
        if (control->Cursor >= screenSize) return TerBM_CursorAbend(control->Cursor, screenSize);
        if ((rc = TerBM_AppendSBA(tioa, control->Cursor)) != QMV_OK) return rc;
        if ((rc = TerBM_InsertCursor(tioa)) != QMV_OK) return rc;
    }
    if (has(options, terbm_opt::FORMFEED)) {
        if ((rc = TerBM_AppendSBA(tioa, 0)) != QMV_OK) return rc;
        const uint8_t ff = TERBM_FF;
        if ((rc = TerBM_Append(tioa, &ff, 1)) != QMV_OK) return rc;
    }
    return QMV_OK;
}

// The printer format bits of a width, for SEND TEXT's head.
uint8_t TerBM_FormatBits(uint16_t width) {
    return formatBits(width);
}
