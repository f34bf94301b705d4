// What security keeps of transaction definitions as they are installed: the check modes of the two
// debugging transactions, recorded in the region security block, and the warnings about external checks
// that the region cannot make (they change nothing: such checks are then made internally).
#include "reg/se/regse.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

namespace {

constexpr uint32_t EXTERNAL = 1;

static_assert(sizeof(RegSE_RCA) <= sizeof(RCA::RCA_RegSE), "the security block fits its place in the RCA");

bool allExternal(const RegSE_RCA &b) {
    return b.FileRSLCheck == EXTERNAL && b.TransientDataRSLCheck == EXTERNAL &&
           b.TemporaryStorageRSLCheck == EXTERNAL && b.JournalRSLCheck == EXTERNAL &&
           b.ProgramRSLCheck == EXTERNAL && b.TransactionRSLCheck == EXTERNAL;
}

} // namespace

RegSE_RCA *RegSE_RCABlock(void) {
    RCA *rca = ConCO_RCAptr;
    return rca == nullptr ? nullptr : reinterpret_cast<RegSE_RCA *>(rca->RCA_RegSE);
}

const char *RegSE_RegionName(void) {
    const RCA *rca = ConCO_RCAptr;
    const RegRE_IEntry *def = rca != nullptr ? rca->Perm.RegionRecord.get() : nullptr;
    return def != nullptr ? def->RegionName : "";
}

const char *RegSE_DefaultUser(void) {
    const RCA *rca = ConCO_RCAptr;
    const RegRE_IEntry *def = rca != nullptr ? rca->Perm.RegionRecord.get() : nullptr;
    return def != nullptr ? def->DefaultUserId : "";
}

KOVA_EXPORT void RegSE_ExternESMWarn(const char *TransactionId, const void *TRIEntry, int32_t AtStartup) {
    const RegSE_RCA *block = RegSE_RCABlock();
    const auto *tran = static_cast<const RegTR_IEntry *>(TRIEntry);
    RegRE_IEntry def;
    if (block == nullptr || tran == nullptr || RegRE_GetRun(&def) != QMV_OK) return;
    const char *id = TransactionId != nullptr ? TransactionId : "";
    const bool esmLoaded = def.ESMLoad == 1;
    if (esmLoaded) {
        if (!allExternal(*block) && tran->RSLCheck == EXTERNAL)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV045080W, AtStartup == 1 ? 177 : 179, id);
    } else if (AtStartup == 0 && (tran->RSLCheck == EXTERNAL || tran->TSLCheck == EXTERNAL)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV045081W, 178, id);
    }
}

namespace {

// Copies the transaction's two check modes into the block's pair for one debugging transaction.
void recordModes(const void *TRIEntry, uint32_t RegSE_RCA::*tsl, uint32_t RegSE_RCA::*rsl) {
    RegSE_RCA *block = RegSE_RCABlock();
    const auto *tran = static_cast<const RegTR_IEntry *>(TRIEntry);
    if (block == nullptr || tran == nullptr) return;
    block->*tsl = tran->TSLCheck;
    block->*rsl = tran->RSLCheck;
}

} // namespace

KOVA_EXPORT void RegSE_InitCEDFKeys(const void *TRIEntry) {
    recordModes(TRIEntry, &RegSE_RCA::CEDFTSLCheck, &RegSE_RCA::CEDFRSLCheck);
}

KOVA_EXPORT void RegSE_InitCDCNKeys(const void *TRIEntry) {
    recordModes(TRIEntry, &RegSE_RCA::CDCNTSLCheck, &RegSE_RCA::CDCNRSLCheck);
}
