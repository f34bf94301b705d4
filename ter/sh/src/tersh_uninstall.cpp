// Uninstalling a client terminal: its state leaves "installed", an autoinstalled one has the autoinstall
// program told (its uninstall form) and interval control drops what waits for it, and its recovery queue
// goes.
#include "ter/sh/tersh_client.h"
#include "ter/sh/src/tersh_autoinstall.h"

#include "dam/ts/damts.h"
#include "kon/ti/conti.h"
#include "reg/dc/regdc_hold.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "ter/sh/src/tersh_cache.h"
#include "ter/sh/src/tersh_msgs.h"
#include "ter/sh/src/tersh_shell.h"
#include "msg/msgids.h"

#include <cstring>
#include <memory>

using namespace tersh;

namespace {

// Takes a terminal out of service in one short hold of its entry, then does the slower work from a
// private copy. For an autoinstalled terminal the user program must succeed before interval
// control is told. Failures up to that point end the uninstall through fail, while a recovery
// queue that cannot be deleted is only reported.
uint32_t fail(const char *abend, const char *termId, int32_t line, const char *symptom) {
    return failInstall(abend, kova::msg::QMV011011E, line, symptom, termId);
}

} // namespace

KOVA_EXPORT uint32_t TerSH_UnInstall(const char *termId) {
    if (const auto standIn = TerSH_ConverseSeamNow().UnInstall) return standIn(termId); // a test's
    // The calls below then always get a string; a null id is looked up as an empty one.
    if (termId == nullptr) termId = "";
    auto copy = std::make_unique<RegTE_IEntry>();
    {
        uint32_t rc = 0;
        RegDC_Hold hold = RegDC_Hold::byKey(RegTE_Front, termId, PIN_IN_PLACE, &rc);
        if (!hold) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV011001E, 1120, termId);
            return fail("A11W", termId, 1121, "Failed to lock terminal entry in the WD.");
        }
        auto *e = hold.entry<RegTE_IEntry>();
        // Copied before the state changes, so copy->AcqState below is still the state the terminal
        // had on entry.
        std::memcpy(static_cast<void *>(copy.get()), e, sizeof *e);
        // Any other state, such as TERSH_STATE_DEFINED, is left as it is.
        if (e->AcqState == TERSH_STATE_INSTALLED || e->AcqState == TERSH_STATE_NOT_ANSWERING)
            e->AcqState = TERSH_STATE_OUT_OF_SERVICE;
        // Ended explicitly so that the return code can be checked, and before the user program
        // runs, so the entry is not held meanwhile.
        if (hold.end() != QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV011001E, 1122, termId);
            return fail("A11W", termId, 1123, "Failed to delta terminal entry in the WD.");
        }
    }
    if (copy->AutoInstalled != 0) {
        countInstall(TERSH_COUNTER_UNINSTALLS);
        uint32_t rc = 0;
        StoTA_Block area(sizeof(UninstallArea), 11, &rc, "QMV11UIC");
        if (!area) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV011002E, 1124);
            return fail("A11M", termId, 1125, "Not enough memory to run uninstall user-exit");
        }
        auto *u = static_cast<UninstallArea *>(area.get());
        fillUninstall(*u, termId);
        RegTR_IEntry chat;
        // The program run is the one CHAT names at this moment, so a change made by SET
        // AUTOINSTALL applies to terminals installed earlier too.
        if (RegTR_GetRun("CHAT", &chat) != QMV_OK || runUserProgram(chat.ProgName, u, sizeof *u) != QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV011028E, 1126, chat.ProgName);
            return fail("A11U", termId, 1127, "Failed to locate or run user-exit for uninstall");
        }
        // Freed by hand to see the return code.
        if (area.free() != QMV_OK)
            return fail("A11D", termId, 1128, "StoTA_Deallocate failed to deallocate the uninstall COMMAREA");
        ConTI_TerminalUninstalled(termId);
        SupER_Log(SUPER_CSMT, kova::msg::QMV011012I, 1129, termId, copy->NetName);
    }
    // A terminal that was merely defined has its queue left alone, as has one without
    // RecoverTerminal.
    if (copy->AcqState != TERSH_STATE_DEFINED && copy->RecoverTerminal != 0) {
        char queue[9];
        // The terminal is already out of service here, so a failed delete is logged with its
        // symptom and the function still returns QMV_OK.
        if (const uint32_t rc = DamTS_LocalDelete(recoveryQueue(termId, queue), 0); rc != QMV_OK) {
            SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, 1130, kova::msg::QMV011040E, 1130,
                               SUPER_SOURCE_ASSERT, rc, 0, "Failure to delete TS queue");
            SupER_FlushSymptom();
            SupER_Log(SUPER_CSMT, kova::msg::QMV011040E, 1130, termId, queue);
        }
    }
    return QMV_OK;
}
