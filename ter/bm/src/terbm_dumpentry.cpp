// Screen mapping's entry of the dump table: the task's part of a dump holds its terminal's TIOA and the
// client terminal's own dump.
#include "ter/bm/terbm.h"

#include "inf/du/infdu.h"
#include "platform/dce/dce.h"
#include "reg/dc/regdc.h"
#include "reg/te/regte.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "ter/sh/tersh_client.h"

namespace {

constexpr uint16_t REC_SCREEN_MAPPING = 3497;
constexpr int32_t TASK_PART = 1;

// The dump facility's codes that end a dump routine as they are; any other failure counts as INFDU_EREOPEN
// (the dump goes on).
uint32_t asDumpCode(uint32_t rc) {
    return rc == INFDU_EWRITE || rc == 0x1A200002u || rc == INFDU_EREOPEN || rc == INFDU_EDAMAGED
               ? rc
               : INFDU_EREOPEN;
}

RegTE_IEntry *principalTerminal() {
    const auto *use = static_cast<const RegDC_UseControl_t *>(TasTA_MyTCA()->Task.PrinFacility.get());
    return use != nullptr && use->Class == REGDC_CLASS_TE
               ? reinterpret_cast<RegTE_IEntry *>(use->IEntry.get())
               : nullptr;
}

} // namespace

KOVA_EXPORT uint32_t TerBM_Dump(int32_t kind) {
    if (kind != TASK_PART) return QMV_OK;
    if (InfDU_Write(REC_SCREEN_MAPPING, nullptr, 0) == INFDU_EWRITE) return INFDU_EWRITE;
    RegTE_IEntry *te = principalTerminal();
    if (te == nullptr) return QMV_OK;
    volatile uint32_t kept = QMV_OK;
    // clang-format off
    TRY
        kept = TerBM_DumpTIOA(te->Key, te);
    CATCH(pthread_cancel_e)
        RERAISE;
    CATCH_ALL
        kept = INFDU_EDAMAGED;
    ENDTRY
    // clang-format on
    if (kept == INFDU_EWRITE || kept == 0x1A200002u) return kept;
    // A client terminal: its entry names the client's string binding.
    if (reinterpret_cast<const TerSH_Identity *>(te->TerminalDetails)->StringBinding[0] != '\0') {
        const uint32_t rc = TerSH_ExtractDump(te);
        if (rc != QMV_OK) return asDumpCode(rc);
    }
    return kept;
}
