// XA resource managers: each XA definition's product is loaded in a process that starts the toolkit, its
// switch registered with the toolkit's XA service, and an instance record kept in region storage on the
// process's ring. The switch and the module are process-local: the record holds tokens of a side table.
#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "inf/tr/inftr.h"
#include "inf/tr/inftr_toolkit.h"
#include "pin/ca/pinca.h"
#include "reg/xa/regxa.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_entity.h"
#include "tas/lu/src/taslu_int.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/lu/taslu_inline.h"
#include "tas/lu/taslu_switch.h"
#include "tas/pr/taspr.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace taslu;

// The switches and modules this process loaded; a record's token is the index plus 1.
struct Product {
    xa_switch_t *Switch;
    void *Module;
};
constexpr uint32_t kMaxProducts = 64;
Product gProducts[kMaxProducts];
uint32_t gProductCount = 0;

uint32_t keepProduct(xa_switch_t *sw, void *module) {
    if (gProductCount == kMaxProducts) return 0;
    gProducts[gProductCount] = {sw, module};
    return ++gProductCount;
}

struct XAFailure {
    uint32_t code;
    const char *abend;
    uint32_t message;
    int32_t mode;
    const char *text;
};
constexpr XAFailure kFailures[] = {
    {13, "U1645", kova::msg::QMV016045E, SUPER_HALT_REGION, "Unable to intialise the TM-XA Service"},
    {14, "U1647", kova::msg::QMV016047E, SUPER_HALT_REGION,
     "Unable to load an XA Product xa_switch_t module"},
    {15, "U1647", kova::msg::QMV016047E, SUPER_HALT_REGION,
     "Unable to load an XA Product xa_switch_t module"},
    {16, "U1644", kova::msg::QMV016044E, SUPER_HALT_REGION,
     "Unable to register an XA Product with tmxa_registerRMI"},
    {17, "A16E", kova::msg::QMV016048E, SUPER_HALT_TASK,
     "Unable to acquire storage for an XA Product instance"},
    {19, "U1646", kova::msg::QMV016046E, SUPER_HALT_REGION, "Unable to access an XA Product File"},
};

uint32_t xaCode(uint32_t code) {
    return (uint32_t(KOVA_COMP_LU) << 23) | 0x200000u | code;
}

TasLU_Control *control() {
    return taslu::theControl();
}

} // namespace

extern "C" KOVA_EXPORT tran_status_t TasLU_DummyOnePhaseInit(void) {
    return tran_status_t(-1);
}

TasLU_OnePhaseInitFn KOVAOnePhaseInit = TasLU_DummyOnePhaseInit;

void TasLU_ProcessXAError(uint32_t code, uint32_t status) {
    TasLU_TMXACleanUp();
    for (const XAFailure &f : kFailures)
        if (xaCode(f.code) == code)
            TASLU_FATAL(f.message, 0xB0 + f.code, f.abend, f.mode, status, SUPER_CONSOLE, "%s", f.text);
}

void TasLU_LoadXAProduct(RegDC_UseControl_t *use) {
    const auto *def = reinterpret_cast<const RegXA_IEntry *>(use->IEntry.get());
    char path[SUPPR_ENTITY_PATH_SIZE] = "";
    if (def == nullptr || def->SwitchLoadFile[0] == '\0' ||
        SupPR_SearchForEntity(def->SwitchLoadFile, SUPPR_ENTITY_PROGRAM, nullptr, path) != 0) {
        RegXA_EndUseRun(use);
        TasLU_ProcessXAError(xaCode(19), 0);
        return;
    }
    // The product may be written in a language whose support library must be there first; a failure
    // here is not reported, the module's own load decides.
    char name[SUPPR_ENTITY_PATH_SIZE];
    char library[256] = "";
    std::snprintf(name, sizeof name, "%s", path);
    const int32_t language = PinCA_GetMethod(name, library);
    if (language >= 0 && TasPR_LangTable(language) == nullptr) TasPR_LoadMethod(language);
    void *module = nullptr, *entry = nullptr;
    if (TasPR_Load(path, "KOVA_XA_Init", &module, &entry, language) != 0 || entry == nullptr) {
        RegXA_EndUseRun(use);
        TasLU_ProcessXAError(xaCode(14), 0);
        return;
    }
    xa_switch_t *sw = reinterpret_cast<xa_switch_t *(*)(void)>(entry)();
    const uint32_t option = def->XASerialize >= 1 && def->XASerialize <= 3 ? def->XASerialize : 0;
    uint32_t rmid = 0;
    if (const tran_status_t status = tmxa_RegisterRMI(def->XAOpen, def->XAClose, sw, option, &rmid);
        status != 0) {
        RegXA_EndUseRun(use);
        TasLU_ProcessXAError(xaCode(16), status);
        return;
    }
    if (const tran_status_t status = tmxa_SetRMIOptions(rmid, TMXA_OPTION_DISABLE_ON_ERROR); status != 0) {
        RegXA_EndUseRun(use);
        TasLU_ProcessXAError(xaCode(13), status);
        return;
    }
    void *p = nullptr;
    const uint32_t token = keepProduct(sw, module);
    if (token == 0 || StoRE_RegionAllocate(sizeof(TasLU_XAInstance), nullptr, KOVA_COMP_LU, &p) != QMV_OK) {
        RegXA_EndUseRun(use);
        TasLU_ProcessXAError(xaCode(17), 0);
        return;
    }
    auto *x = static_cast<TasLU_XAInstance *>(p);
    *x = TasLU_XAInstance{};
    x->Next = x;
    x->Prev = x;
    std::snprintf(x->Name, sizeof x->Name, "%s", def->Key);
    x->UseControl = use;
    x->XASwitch = token;
    x->Module = token;
    x->RMId = rmid;
    TasLU_TCAPerm &p2 = perm();
    if (TasLU_XAInstance *entryRecord = p2.XAInstanceRing) {
        x->Next = entryRecord->Next;
        x->Prev = entryRecord;
        entryRecord->Next->Prev = x;
        entryRecord->Next = x;
    }
    p2.XAInstanceRing = x;
}

void TasLU_TMXAInitialise(void) {
    if (TasLU_TMXAGetXAAbend() == 1) return;
    // An emergency restart reloads the definitions from the recovery image: no use may hold one meanwhile.
    const TasLU_Control *c = TasLU_TheControl();
    while (c != nullptr && __atomic_load_n(&c->XADefinitionsPending, __ATOMIC_ACQUIRE) != 0) {
        const drav_Time pause = {0, 100000};
        drav_ThreadSleep(&pause);
    }
    bool loaded = false;
    if (RegXA_StartBrowseRun() == QMV_OK) {
        char key[REGDC_KEY_MAX + 1];
        RegXA_IEntry copy;
        while (RegXA_NextBrowseRun(key, &copy) == QMV_OK) {
            RegDC_UseControl_t *use = nullptr;
            if (RegXA_UseRun(key, &use) != QMV_OK || use == nullptr) {
                RegXA_EndBrowseRun();
                TasLU_ProcessXAError(xaCode(17), 0);
                return;
            }
            TasLU_LoadXAProduct(use);
            loaded = true;
        }
        RegXA_EndBrowseRun();
    }
    // The file backend's own manager (the switch is loaded first), so no XA definition is needed for it.
    // Under server-side transactions the file server's own transaction holds each unit of work's records:
    // a branch of the toolkit transaction beside it would make the server refuse that transaction's begin.
    if (xa_switch_t *sw = TasLU_FSSwitchXA(); sw != nullptr && TasLU_ServerSideTransEnabled() == 0) {
        uint32_t rmid = 0;
        if (const tran_status_t status =
                tmxa_RegisterRMI("", "", sw, TMXA_SERIALIZE_SINGLE_ASSOCIATION, &rmid);
            status != 0) {
            TasLU_ProcessXAError(xaCode(16), status);
            return;
        }
        if (const tran_status_t status = tmxa_SetRMIOptions(rmid, TMXA_OPTION_DISABLE_ON_ERROR);
            status != 0) {
            TasLU_ProcessXAError(xaCode(13), status);
            return;
        }
        loaded = true;
    }
    if (!loaded) return;
    const tran_status_t status = tmxa_Init();
    tran_CallDuringRestart(reinterpret_cast<tran_restartCallback_t>(TasLU_TMXAOpenCallbackForTran), nullptr);
    InfTR_RestoreOmbrixTrace();
    if (status != 0) TasLU_ProcessXAError(xaCode(13), status);
    if (KOVAOnePhaseInit != TasLU_DummyOnePhaseInit && KOVAOnePhaseInit != nullptr) {
        if (const tran_status_t rc = KOVAOnePhaseInit(); rc != 0) {
            char text[1024];
            ombrix_StatusToString(rc, sizeof text, text);
            TASLU_FATAL(kova::msg::QMV016045E, 0xB5, "U1645", SUPER_HALT_REGION, rc, SUPER_CONSOLE,
                        "KOVAOnePhaseInit error %s", text);
        }
    }
    if (TasLU_Control *c = control()) c->XARegistered = 1;
}

void TasLU_TMXAFreeInstances(TasLU_TCAPerm *p) {
    while (TasLU_XAInstance *x = p->XAInstanceRing) {
        p->XAInstanceRing = x->Prev.get() == x ? nullptr : x->Next.get();
        x->Next->Prev = x->Prev;
        x->Prev->Next = x->Next;
        if (x->UseControl) {
            RegXA_EndUseRun(x->UseControl);
            x->UseControl = nullptr;
        }
        StoRE_RegionDeallocate(x, 0);
    }
}

KOVA_EXPORT void TasLU_TMXACleanUp(void) {
    TCA *me = tca();
    if (me == nullptr || !me->Perm.TCA_PermTasLU.XAInstanceRing) return;
    if (ConCO_ProcIsAppServer && drav_ThreadSelf() == me->MainThread) tmxa_CloseRMIs();
    TasLU_TMXAFreeInstances(&me->Perm.TCA_PermTasLU);
}

uint32_t TasLU_TMXADump(void) {
    const TasLU_XAInstance *start = perm().XAInstanceRing;
    const TasLU_XAInstance *x = start;
    while (x != nullptr) {
        if (const uint32_t rc = InfDU_Write(2402, x, sizeof *x); rc != 0) return rc;
        x = x->Next;
        if (x == start) break;
    }
    return 0;
}

void TasLU_TMXAOpenCallbackForTran(void) {
    if (tmxa_OpenRMIs() != TMXA_STATUS_NONE) tmxa_check_for_RMOpen();
}

KOVA_EXPORT uint32_t TasLU_TMXACheckForEnable(void) {
    uint32_t count = 0;
    uint32_t *ids = nullptr;
    if (tmxa_ListRMIs(&count, &ids) == TMXA_STATUS_NONE) return 0;
    for (uint32_t i = 0; i < count; ++i)
        tmxa_EnableRMI(ids[i]);
    tmxa_Free(ids);
    return 1;
}

KOVA_EXPORT void TasLU_TMXASetXAAbend(void) {
    if (TasLU_Control *c = control()) c->XAAbend = 1;
}

KOVA_EXPORT int32_t TasLU_TMXAGetXAAbend(void) {
    const TasLU_Control *c = control();
    return c != nullptr && c->XAAbend == 1 ? 1 : 0;
}

KOVA_EXPORT int32_t TasLU_TMXAGetXARegistered(void) {
    return TasLU_XARegisteredInLine();
}

// The process's XA switch of a record's token, or null.
xa_switch_t *TasLU_XASwitchOf(const TasLU_XAInstance *x) {
    return x->XASwitch >= 1 && x->XASwitch <= gProductCount ? gProducts[x->XASwitch - 1].Switch : nullptr;
}

// The database client layers' session watcher: every process that uses the database reports the sessions
// its layers lose and make, and the console hears of a loss once and of the return once. A session made
// before the last return carries that return's number in its mark, so its later loss is the loss already
// told.
KOVA_EXPORT void TasLU_DatabaseSession(int lost, uint32_t *mark) {
    TasLU_Control *c = TasLU_TheControl();
    if (c == nullptr || mark == nullptr) return;
    const uint32_t returns = __atomic_load_n(&c->DatabaseReturns, __ATOMIC_ACQUIRE);
    if (lost != 0) {
        if (*mark != returns) return;
        uint32_t away = 0;
        if (__atomic_compare_exchange_n(&c->DatabaseAway, &away, 1, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV016100W, 0xA1);
        return;
    }
    uint32_t away = 1;
    if (__atomic_compare_exchange_n(&c->DatabaseAway, &away, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        *mark = __atomic_add_fetch(&c->DatabaseReturns, 1, __ATOMIC_ACQ_REL);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV016101I, 0xA2);
        return;
    }
    *mark = returns;
}

KOVA_EXPORT void TasLU_DatabaseNotice(const char *severity, const char *sqlState, const char *text) {
    if (!INFTR_WANTED(KOVA_COMP_LU, INFTR_CLASS_EVENT)) return;
    char data[512];
    const int n = std::snprintf(data, sizeof data, "%s %s: %s", severity != nullptr ? severity : "",
                                sqlState != nullptr ? sqlState : "", text != nullptr ? text : "");
    if (n < 0) return;
    const uint32_t length = uint32_t(n) < sizeof data ? uint32_t(n) + 1 : uint32_t(sizeof data);
    InfTR_TraceEvent(KOVA_COMP_LU, TASLU_EVENT_DATABASE_NOTICE, length, data);
}
