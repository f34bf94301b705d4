// Maintenance and start-up install of the terminal definitions: RegTE's permanent stanza operations and
// Install over the store's shared fronts, whose select functions insert through RegTE_InsertRun; and the
// class's own run-time insert and delete, which keep the terminal rules and the terminal shell's caches of
// model ids and network names in step with the store.
#include "reg/te/regte.h"

#include "inf/cs/infcs.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "base/procwords.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"
#include "ter/sh/tersh.h"
#include "msg/msgids.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint16_t COMPONENT = 76;

void setDefined(void *IEntry) {
    static_cast<RegTE_IEntry *>(IEntry)->Defined = 1;
}

const RegDC_MaintFront maint = REGDC_MAINT_FRONT_OWN(RegTE, RegTE_IEntry, 0, setDefined, "TE", 0x1300C050u,
                                                     0x1300D055u, RegTE_InsertRun, 0x0401Cu);

bool isModel(const RegTE_IEntry &e) {
    return e.ModelId[0] != '\0';
}

// A terminal of another region: its size is that region's business.
bool isRemote(const RegTE_IEntry &e) {
    if (e.RemoteSysId[0] == '\0') return false;
    const RegRE_IEntry *region = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionRecord.get() : nullptr;
    return region == nullptr || std::strncmp(e.RemoteSysId, region->LocalSysId, 4) != 0;
}

// The kind and size rules: 0 or the refusal, logged.
uint32_t checkTerminal(const char *Key, const RegTE_IEntry &e) {
    const bool model = isModel(e), named = e.NetName[0] != '\0';
    if (e.IsPrinter == 0) {
        if (model == named) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV076008W, 7610, Key);
            return REGTE_WDISPLAY_KIND;
        }
    } else if (!named) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV076010W, 7630, Key);
        return REGTE_WPRINTER_NO_NETNAME;
    } else if (model) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV076011W, 7631, Key);
        return REGTE_WPRINTER_MODEL;
    }
    if (isRemote(e)) return QMV_OK;
    const int32_t lines = e.NumLines, columns = e.NumColumns;
    if (e.IsPrinter == 0) {
        if (columns != 80 && columns != 132) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV076013E, 7633, columns, Key);
            return REGTE_ENUM_COLUMNS;
        }
        const bool fits = columns == 80 ? lines == 24 || lines == 32 || lines == 43 : lines == 27;
        if (!fits) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV076012E, 7632, lines, Key);
            return REGTE_ENUM_LINES;
        }
        return QMV_OK;
    }
    if (lines != 64) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV076015E, 7637, lines, Key);
        return REGTE_ENUM_LINES;
    }
    if (columns != 132) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV076016E, 7638, columns, Key);
        return REGTE_ENUM_COLUMNS;
    }
    return QMV_OK;
}

// Gives back what the terminal registered with the terminal shell.
void unregister(const char *Key, const RegTE_IEntry &e, bool noNetnameCheck) {
    if (isModel(e))
        TerSH_UnCacheModelId(Key, e.ModelId, e.DevType);
    else if (!noNetnameCheck)
        TerSH_UnCacheNetName(Key, e.NetName);
}

RegDC_RCARunControl &runControl() {
    return ConCO_RCAptr->RegDC_RCARunControl;
}

} // namespace

REGDC_DEFINE_MAINT_STANZAS(RegTE, maint)

KOVA_EXPORT uint32_t RegTE_InsertRun(const char *Key, void *IEntry) {
    INFTR_ENTRY(COMPONENT, "(%s %p)", Key != nullptr ? Key : "", IEntry);
    const char *key = Key != nullptr ? Key : "";
    auto &e = *static_cast<RegTE_IEntry *>(IEntry);
    e.Defined = 1;
    if (const uint32_t refused = checkTerminal(key, e); refused != QMV_OK) INFTR_RETURN_RC(refused);

    const bool noNetnameCheck = (TerSH_AutoinstallMode() & TERSH_AIMODE_NO_NETNAME_CHECK) != 0;
    if (isModel(e)) {
        if (TerSH_CacheModelId(key, e.ModelId, e.DevType) != QMV_OK) INFTR_RETURN_RC(REGTE_WNOT_UNIQUE);
    } else if (!noNetnameCheck) {
        const uint32_t rc = TerSH_CacheNetName(key, e.NetName, 'T');
        if (rc == TERSH_WNETNAME_CACHED) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV076095E, 7653, e.NetName);
            INFTR_RETURN_RC(REGTE_WNETNAME_IN_USE);
        }
        if (rc != QMV_OK) INFTR_RETURN_RC(REGTE_WNOT_UNIQUE);
    }
    RegTE_InitStats(IEntry);

    // Without the cache's id register, terminal and connection ids share one name space by a lookup,
    // made one step with the insert under the run-control mutex (the connection install looks up terminals
    // under it too).
    SupPR_Mutex *run = noNetnameCheck ? &runControl().Mutex : nullptr;
    if (run != nullptr) {
        SupPR_MutexLockFP(run);
        if (RegDC_ExistsRun(REGDC_CLASS_CO, key) == QMV_OK) {
            SupPR_MutexUnlockFP(run);
            unregister(key, e, true);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV076006W, 7625, key);
            INFTR_RETURN_RC(REGTE_WCONNECTION_ID);
        }
    }
    const uint32_t rc = RegDC_InsertRun(REGDC_CLASS_TE, Key, IEntry);
    if (run != nullptr) SupPR_MutexUnlockFP(run);
    if (rc != QMV_OK) unregister(key, e, noNetnameCheck);
    INFTR_RETURN_RC(RegDC_Restamp(COMPONENT, rc));
}

namespace {

uint32_t deleteTerminal(const char *Key, bool sayInUse) {
    INFTR_ENTRY(COMPONENT, "(%s)", Key != nullptr ? Key : "");
    const char *key = Key != nullptr ? Key : "";
    // Written whatever the delete's outcome: the counts up to now are kept either way.
    InfCS_CollectUnsol(INFCS_CATEGORY_TERMINALS, key);
    RegTE_IEntry copy;
    const bool known = RegTE_GetRun(key, &copy) == QMV_OK;
    // Asked before the store's delete, with no bucket mutex held (interval control's queue is looked at).
    if (known && TerSH_ValidDelete(copy.Key, &copy) != 0)
        INFTR_RETURN_RC(RegDC_Restamp(COMPONENT, REGDC_WDELETE_REJECTED));
    const uint32_t rc =
        sayInUse ? RegDC_DeleteRun(REGDC_CLASS_TE, Key) : RegDC_DeleteUnusedRun(REGDC_CLASS_TE, Key);
    if (rc == QMV_OK && known)
        unregister(key, copy, (TerSH_AutoinstallMode() & TERSH_AIMODE_NO_NETNAME_CHECK) != 0);
    INFTR_RETURN_RC(RegDC_Restamp(COMPONENT, rc));
}

} // namespace

KOVA_EXPORT uint32_t RegTE_DeleteRun(const char *Key) {
    return deleteTerminal(Key, true);
}

KOVA_EXPORT uint32_t RegTE_DeleteUnusedRun(const char *Key) {
    return deleteTerminal(Key, false);
}
