// A terminal's input/output area in a dump (records 3495 and 3496), and its self-check for CLAM.
#include "ter/bm/src/terbm_int.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cctype>
#include <cstring>

namespace {
constexpr uint32_t INTROSPECT_BROKEN = 0x05200001;
constexpr uint32_t DUMP_BAD_ADDRESS = KOVA_RC(52, 8);
constexpr uint32_t DUMP_BAD_EYECATCHER = KOVA_RC(52, 3);
} // namespace

// Writes the TIOA's header first and its data buffer second. A terminal without a TIOA is no
// error.
KOVA_EXPORT uint32_t TerBM_DumpTIOA(const char *, void *IEntry) {
    const auto *entry = static_cast<const RegTE_IEntry *>(IEntry);
    const auto *tioa = entry != nullptr ? static_cast<const TerBM_TIOA *>(entry->TIOA.get()) : nullptr;
    if (tioa == nullptr) return QMV_OK;
    // The address test must precede the write and the tag comparison, since both read through the
    // pointer.
    if (!StoRE_InRegionStorage(tioa, sizeof *tioa)) return DUMP_BAD_ADDRESS;
    uint32_t rc = InfDU_Write(3495, tioa, sizeof *tioa);
    if (rc != QMV_OK) return rc;
    // The header is already in the dump at this point, so a damaged one can still be looked at.
    // Its length and data pointer are not followed when the tag is wrong.
    if (std::memcmp(tioa->Tag, "QMV62TIO", 8) != 0) return DUMP_BAD_EYECATCHER;
    if (tioa->AllocatedLength != 0 && tioa->Data) {
        if (!StoRE_InRegionStorage(tioa->Data.get(), tioa->AllocatedLength)) return DUMP_BAD_ADDRESS;
        rc = InfDU_Write(3496, tioa->Data.get(), tioa->AllocatedLength);
    }
    return rc;
}

// No task, or a task without principal facility, is a good state. Once there is a facility, a
// missing TIOA or a wrong tag is reported on the console as broken.
KOVA_EXPORT uint32_t TerBM_Introspect(uint32_t) {
    TCA *tca = TasTA_TheTCA;
    if (tca == nullptr || !tca->Task.PrinFacility) return QMV_OK;
    const RegTE_IEntry *entry = TerBM_FacilityEntry(nullptr);
    const auto *tioa = entry != nullptr ? static_cast<const TerBM_TIOA *>(entry->TIOA.get()) : nullptr;
    if (tioa == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV062013E, 6240, static_cast<void *>(&tca->Task));
        return INTROSPECT_BROKEN;
    }
    if (std::memcmp(tioa->Tag, "QMV62TIO", 8) != 0) {
        // The ninth byte ends the string. Unprintable bytes show as dots: "QMV62" followed by
        // three zeros appears as "QMV62...".
        char found[9] = {};
        for (int i = 0; i < 8; ++i)
            found[i] = std::isprint(static_cast<unsigned char>(tioa->Tag[i])) ? tioa->Tag[i] : '.';
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV062020E, 6241, static_cast<const void *>(tioa),
                  static_cast<void *>(&tca->Task), "QMV62TIO", found);
        return INTROSPECT_BROKEN;
    }
    return QMV_OK;
}
