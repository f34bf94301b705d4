// Distributed program link: the route selection of the dynamic distributed-program-link exit (exit 50)
// that a LINK issued by a program asks before it is routed, the exit's termination call after the LINK, and
// the request that ships a LINK to another system through function shipping.
#include "base/procwords.h"
#include "com/fs/comfs.h"
#include "com/su/comsu.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/pinca.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "reg/tr/regtr.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/pr/src/taspr_int.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

// The program that issued the LINK: the current level's, else the transaction definition's first program.
void linkingProgram(char *out, size_t size) {
    const TasPR_ProgramLevel *level = TasPR_Task()->CurrentLevel.get();
    if (level != nullptr && level->CurrentProg.ProgName[0] != '\0') {
        SupOS_CopyText(out, size, level->CurrentProg.ProgName);
        return;
    }
    const auto *def = static_cast<const RegTR_IEntry *>(TasTA_MyTCA()->Task.TranDef.get());
    SupOS_CopyText(out, size, def == nullptr ? "" : def->ProgName);
}

void localLUName(const char *sysId, char out[9]) {
    out[0] = '\0';
    if (sysId[0] == '\0') return;
    RegCO_IEntry connection;
    if (RegDC_GetRun(REGDC_CLASS_CO, sysId, &connection) == QMV_OK) ComSU_GetLocalLUName(&connection, out);
}

void fill(KovaUE_DynamicDPL *p, const TasPR_ProgInfo &info, const char *sysBuffer, bool defined) {
    TCA *tca = TasTA_MyTCA();
    const RCA *rca = ConCO_RCAptr;
    const RegRE_IEntry *region = rca->Perm.RegionRecord.get();
    p->Version = 2;
    p->Function = defined ? KOVAUE_DPL_ROUTE : KOVAUE_DPL_ROUTE_UNDEFINED;
    p->CWA = rca->Perm.CWA.get();
    p->CWALength = region == nullptr ? 0 : region->CWASize;
    // Terminals keep no user area yet: a task never has one to offer.
    p->TCTUA = nullptr;
    p->TCTUALength = 0;
    p->CommArea = info.CommArea.get();
    p->CommAreaLength = uint16_t(info.CommAreaLen);
    p->DataLength = uint16_t(info.DataLength);
    SupOS_CopyText(p->LocalSysId, sizeof p->LocalSysId, taspr::localSysId());
    const bool local = sysBuffer[0] == '\0' || std::strcmp(sysBuffer, taspr::localSysId()) == 0;
    SupOS_CopyText(p->TargetSysId, sizeof p->TargetSysId, local ? "" : sysBuffer);
    localLUName(p->TargetSysId, p->LocalLUName);
    p->NoTermination = 1;
    SupOS_CopyText(p->TranId, sizeof p->TranId, info.MirrorTranId);
    SupOS_CopyText(p->ProgName, sizeof p->ProgName, info.ProgName);
    p->UserArea = p->UserAreaData;
    p->UserAreaLength = sizeof p->UserAreaData;
    linkingProgram(p->LinkingProgram, sizeof p->LinkingProgram);
    SupOS_CopyText(p->UserId, sizeof p->UserId, tca->Task.UserId);
}

} // namespace

namespace taspr {

uint32_t dplRouteSelect(TasPR_ProgInfo *info, char *sysBuffer, bool defined, DplRoute *route, bool *ended) {
    *ended = false;
    void *mem = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, sizeof(KovaUE_DynamicDPL), 1, 0, &mem, 0, KOVA_COMP_PR) !=
            QMV_OK ||
        mem == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV015046E, 0);
        *ended = true;
        return TASPR_NO_STORAGE;
    }
    auto *p = static_cast<KovaUE_DynamicDPL *>(mem);
    route->Parms = p;
    fill(p, *info, sysBuffer, defined);
    char userBefore[9];
    SupOS_CopyText(userBefore, sizeof userBefore, p->UserId);
    const uint32_t answer = TasPR_GLUECall(TASPR_EXIT_SLOT_DPL, p);
    char tran[5];
    tranId(tran);
    switch (answer) {
    case KOVAUE_CONTINUE:
        route->Asked = true;
        route->WantsTermination = p->NoTermination == 0;
        if (p->ProgName[0] == '\0') {
            SupER_Log(SUPER_CSMT, kova::msg::QMV015003E, 0, tran);
            *ended = true;
            return TASPR_NOT_AVAILABLE;
        }
        SupOS_CopyText(info->MirrorTranId, sizeof info->MirrorTranId, p->TranId);
        SupOS_CopyText(info->ProgName, sizeof info->ProgName, p->ProgName);
        SupOS_CopyText(sysBuffer, 5, p->TargetSysId);
        if (std::strncmp(userBefore, p->UserId, sizeof p->UserId) != 0) {
            SupOS_CopyText(route->UserId, sizeof route->UserId, p->UserId);
            route->UserChanged = true;
        }
        return QMV_OK;
    case KOVAUE_NO_EXIT_AREA:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV015046E, 0);
        *ended = true;
        return TASPR_NO_STORAGE;
    case KOVAUE_REJECT:
        SupER_Log(SUPER_CSMT, kova::msg::QMV015033E, 0, tran, info->ProgName);
        *ended = true;
        return TASPR_NOT_AVAILABLE;
    case KOVAUE_DISABLE_STANDARD:
    case KOVAUE_DISABLE_SPECIFIC:
        // The exit is off for the region now: the LINK goes on as it was routed before the exit was asked.
        return QMV_OK;
    default:
        // An answer the exit may not give: reported, and the LINK refused rather than shown as done.
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV015047W, 0, info->ProgName);
        *ended = true;
        return TASPR_NOT_AVAILABLE;
    }
}

void dplRouteEnd(DplRoute *route, uint32_t result) {
    if (route->Parms == nullptr) return;
    if (route->WantsTermination) DynamicDPLTerminationGLUE(route->Parms, result);
    StoTA_Deallocate(route->Parms);
    *route = DplRoute{};
}

} // namespace taspr

KOVA_EXPORT void DynamicDPLTerminationGLUE(KovaUE_DynamicDPL *Parms, uint32_t Result) {
    if (Parms == nullptr || taspr::glueStatus(TASPR_EXIT_SLOT_DPL) == 0) return;
    Parms->Function = Result == 0 ? KOVAUE_DPL_TERM_OK : KOVAUE_DPL_TERM_FAILED;
    linkingProgram(Parms->LinkingProgram, sizeof Parms->LinkingProgram);
    const uint32_t answer = TasPR_GLUECall(TASPR_EXIT_SLOT_DPL, Parms);
    // Codes 7 and 8 were reported and disabled the exit in the call.
    if (answer != KOVAUE_CONTINUE && answer != KOVAUE_DISABLE_STANDARD && answer != KOVAUE_DISABLE_SPECIFIC)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV015047W, 0, Parms->ProgName);
}

KOVA_EXPORT uint32_t TasPR_DPLink(const char *SysId, TasPR_ProgInfo *ProgInfo, const char *UserId) {
    if (SysId == nullptr || SysId[0] == '\0')
        SUPER_ABEND_TASK("!(SysId == nullptr || SysId[0] == '\\0')", KOVA_COMP_PR, TASPR_MSN_DPL,
                         "No Sysid supplied");
    if (ProgInfo == nullptr)
        SUPER_ABEND_TASK("ProgInfo != nullptr", KOVA_COMP_PR, TASPR_MSN_DPL, "ProgInfo pointer NULL");
    if (ProgInfo->ProgName[0] == '\0')
        SUPER_ABEND_TASK("ProgInfo->ProgName[0] != '\\0'", KOVA_COMP_PR, TASPR_MSN_DPL,
                         "No Program name given");
    PincaOptions options;
    std::memset(static_cast<void *>(&options), 0, sizeof options);
    options.Function = KOVA_FN_LINK;
    PincaValues &v = options.Values;
    SupOS_CopyText(v.PROGRAM.Str, sizeof v.PROGRAM.Str, ProgInfo->ProgName);
    options.OpMask |= 1u << KOVA_BIT_LINK_PROGRAM;
    if (ProgInfo->CommArea.get() != nullptr) {
        v.COMMAREA.Ptr = ProgInfo->CommArea.get();
        v.LENGTH.Half = int16_t(ProgInfo->CommAreaLen & 0xFFFF);
        v.DATALENGTH.Half = int16_t(ProgInfo->DataLength & 0xFFFF);
        options.OpMask |=
            1u << KOVA_BIT_LINK_COMMAREA | 1u << KOVA_BIT_LINK_LENGTH | 1u << KOVA_BIT_LINK_DATALENGTH;
    }
    if (ProgInfo->MirrorTranId[0] != '\0') {
        SupOS_CopyText(v.TRANSID.Str, sizeof v.TRANSID.Str, ProgInfo->MirrorTranId);
        options.OpMask |= 1u << KOVA_BIT_LINK_TRANSID;
    }
    if (ProgInfo->SyncOnReturn != 0) options.OpMask |= 1u << KOVA_BIT_LINK_SYNCONRETURN;
    const uint32_t rc = ComFS_APPCDPLReq(SysId, &options, UserId);
    TCA_TasPR &t = *TasPR_Task();
    if (rc == QMV_ABEND || rc == COMFS_REMOTE_ABEND) t.AbendState = TASPR_ABENDSTATE_ABEND;
    RegDC_UseControl_t *use = ProgInfo->UsePtr.get();
    if (t.RemoteUsePtr.get() == nullptr && use != nullptr && std::memcmp(use, "QMV34USE", 8) != 0)
        ProgInfo->UsePtr = nullptr;
    if (ProgInfo->UsePtr.get() != nullptr) {
        taspr::endUse(ProgInfo->UsePtr.get());
        ProgInfo->UsePtr = nullptr;
        t.RemoteUsePtr = nullptr;
    }
    return rc;
}
