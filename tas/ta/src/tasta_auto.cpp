// CHAT, the built-in transaction that installs a client's terminal: the terminal shell installs it from the
// client's details, the task takes a use of its definition as its principal facility and attaches its
// buffer, so that the install reply and later output go to that terminal. A terminal once installed stays so
// when a later step fails; the dispatcher of built-in transactions acts on the abend stored then.
#include "tas/ta/tasta.h"

#include "inf/tr/inftr.h"
#include "reg/dc/regdc.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"
#include "ter/bm/terbm.h"
#include "ter/sh/tersh.h"
#include "msg/msgids.h"

namespace {

enum : uint32_t {
    CHAT_RC_ABEND = 0x7200063u,
};

uint32_t abendA141() {
    SupER_StoreAbend(SupER_StrToAb("A141", 0x800000));
    return CHAT_RC_ABEND;
}

} // namespace

KOVA_EXPORT int32_t TasTA_Auto(int32_t argc, char **argv) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%d, [%s])", argc, argv != nullptr && argv[0] != nullptr ? argv[0] : "");
    TCA *tca = TasTA_MyTCA();
    TCA_Task *task = &tca->Task;
    auto *details = static_cast<TerSH_TerminalDetails *>(tca->TermDetails.get());
    const auto *use = static_cast<const RegDC_UseControl_t *>(task->TranUse.get());
    const auto *def = use != nullptr ? reinterpret_cast<const RegTR_IEntry *>(use->IEntry.get()) : nullptr;
    const uint32_t installed =
        TerSH_AutoInstall(details->TranId, def != nullptr ? def->ProgName : "", details->Flags);
    if (installed != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014021E, 1, details->NamePrefix);
        INFTR_RETURN_RC(int32_t(installed));
    }
    RegDC_UseControl_t *terminal = nullptr;
    if (RegTE_UseRun(details->TermId, &terminal) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014012E, 2, details->TermId, task->TranId);
        INFTR_RETURN_RC(int32_t(abendA141()));
    }
    task->PrinFacility = terminal;
    if (TerBM_Attach(0) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014014E, 3, details->TermId, task->TranId);
        INFTR_RETURN_RC(int32_t(abendA141()));
    }
    INFTR_RETURN_RC(0);
}

KOVA_FUNCTOKEN_FIXED(chat, TASTA_BUILTIN_TOKEN(15), TasTA_Auto);
