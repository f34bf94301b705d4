// The commit-time checks of an entry's text fields, driven by its class's conversion table: names that must
// expand (%R, %H, ...) are expanded in place, and fields that name a definition of another class must be a
// valid key of it. Every bad value is reported; the walk never stops at the first.
#include "reg/dc/src/regdc_int.h"

#include "reg/dc/regdc_conv.h"
#include "sup/pr/suppr_mbstr.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

enum : uint32_t {
    SCRATCH = 4096,
};

// One value slot of a text row: 0, or REGDC_EINVALID_VALUE after logging.
uint32_t checkSlot(const ConvTab &row, char *slot) {
    uint32_t rc = QMV_OK;
    if (row.ExpandNames) {
        char scratch[SCRATCH];
        SupPR_MBCSstrncpy(scratch, slot, SCRATCH - 1);
        scratch[SCRATCH - 1] = 0;
        if (SupPR_ExpandNames(scratch, nullptr, nullptr, row.NumChars, slot) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034040E, 100, scratch, row.Keyword);
            rc = REGDC_EINVALID_VALUE;
        }
    }
    if (row.IsKeyForThisClass < uint32_t(REGDC_CLASS_COUNT)) {
        const int32_t other = int32_t(row.IsKeyForThisClass);
        // The normalised key fits the slot: a key never grows, and a longer one is refused.
        char key[REGDC_KEY_MAX + 1];
        if (RegDC_ValidKey(other, REGDC_DBTYPE_RUNTIME, 1, slot, key) != QMV_OK) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034050E, 101, slot, row.Keyword, regdc::fileName(other));
            rc = REGDC_EINVALID_VALUE;
        } else {
            std::strncpy(slot, key, row.NumChars);
            if (row.NumChars > 0) slot[row.NumChars - 1] = 0;
        }
    }
    return rc;
}

} // namespace

uint32_t RegDC_CheckEntryFields(int32_t Class, const char *Key, void *NewIEntry) {
    return RegDC_CheckFieldsOf(RegDC_ClassConvTab(Class), Class, Key, NewIEntry);
}

uint32_t RegDC_CheckFieldsOf(const ConvTab *table, int32_t Class, const char *Key, void *NewIEntry) {
    if (table == nullptr) return QMV_OK;
    uint32_t rc = QMV_OK;
    char *entry = static_cast<char *>(NewIEntry);
    for (const ConvTab *row = table; row->FieldOffset != 0; ++row) {
        if (!REGDC_ISCHAR(row->Type)) continue;
        for (uint32_t i = 0; i < row->Bounds; ++i) // every slot, in use or not
            if (checkSlot(*row, entry + row->FieldOffset + i * row->NumChars) != QMV_OK)
                rc = REGDC_EINVALID_VALUE;
    }
    if (rc != QMV_OK) SupER_Log(SUPER_CONSOLE, kova::msg::QMV034051E, 102, Key, regdc::fileName(Class));
    return rc;
}
