// The terminal command handlers' conditions, abends and EIB fields.
#include "ter/bm/src/terbm_cmd.h"
#include "ter/bm/src/terbm_options.h"

#include "base/procwords.h"
#include "com/su/comsu_bet.h"
#include "reg/dc/regdc_rca.h"
#include "reg/te/regte.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm_map.h"
#include "msg/msgids.h"

#include <cstring>

// Besides storing the abend and flushing its symptom, this writes the CSMT log line with the abend
// code as its insert, so callers must not log the same message again.
uint32_t TerBM_CommandAbend(const char *code, uint32_t id, uint32_t msn, const char *diagnosis) {
    const SupER_AbendCode ab = SupER_StrToAb(code, 0);
    SupER_StoreAbend(ab);
    SupER_StoreSymptom("TerBM", KOVA_SERVICE_LEVEL, int32_t(msn), id, msn, TERBM_COMPONENT, QMV_ABEND, ab,
                       diagnosis);
    SupER_FlushSymptom();
    SupER_Log(SUPER_CSMT, id, msn, code);
    return QMV_ABEND;
}

uint32_t TerBM_TerminalAbend() {
    return TerBM_CommandAbend("ATNI", kova::msg::QMV062021E, 6221,
                              "A terminal error occurred during a BMS operation");
}

uint32_t TerBM_DistributedAbend() {
    return TerBM_CommandAbend("A62C", kova::msg::QMV062010E, 6210,
                              "BMS operation attempted in a distributed transaction");
}

uint32_t TerBM_NoTerminalAbend() {
    return TerBM_CommandAbend("ABM3", kova::msg::QMV062007E, 6207,
                              "BMS operation attempted in a non-terminal oriented task");
}

uint32_t TerBM_Condition(uint32_t resp, int32_t rcode1) {
    TCA *tca = TasTA_TheTCA;
    // A negative rcode1 leaves EIBRCODE as it is; otherwise its low byte is stored. This comes
    // before the raise so that the field is already set when the condition takes effect.
    if (rcode1 >= 0 && tca != nullptr && tca->Task.EIBPtr) tca->Task.EIBPtr->EIBRCODE[1] = uint8_t(rcode1);
    return TasTA_RaiseCondition(resp, -1);
}

RegDC_UseControl_t *TerBM_PrinFacility(TCA_Task *task) {
    return task != nullptr ? static_cast<RegDC_UseControl_t *>(task->PrinFacility.get()) : nullptr;
}

void TerBM_SetResource(TCA_Task *task) {
    RegDC_UseControl_t *use = TerBM_PrinFacility(task);
    if (use == nullptr || !task->EIBPtr) return;
    char *r = task->EIBPtr->EIBRSRCE;
    // The field is blank-padded and has no terminator. The copy stops at the key's NUL or at the
    // field's size, so "T001" is followed by blanks. Without a principal facility the old content
    // stays.
    std::memset(r, ' ', sizeof task->EIBPtr->EIBRSRCE);
    std::memcpy(r, use->Key, strnlen(use->Key, sizeof task->EIBPtr->EIBRSRCE));
}

bool TerBM_IsConversation(const TCA_Task *task, bool convid) {
    // The convid flag decides by itself, even when task is null.
    if (convid) return true;
    return task != nullptr && task->TCA_ComSUBET.BackEnd != 0 && task->TCA_ComSUBET.Kind != 1;
}

// When MAPSET was not given, the map's own name serves as the map set name. The entry supplies the
// screen size for the check in TerBM_BuildMap and must not be null.
uint32_t TerBM_LocateMap(const PincaOptions *o, int32_t usage, const RegTE_IEntry *entry,
                         TerBM_MapSet **image, TerBM_Map **map, uint32_t *span) {
    constexpr uint32_t MAPSET = 16;
    // The names come blank-padded or NUL-terminated.
    auto name = [](const char(&field)[8], char(&out)[9]) {
        std::memcpy(out, field, 8);
        // The eight-byte field may be full with no terminator, so the copy gets a ninth byte. Only
        // trailing blanks and NULs are removed: "MENU" with four blanks becomes "MENU", while a
        // blank in the middle stays.
        out[8] = 0;
        for (int i = 7; i >= 0 && (out[i] == ' ' || out[i] == 0); --i)
            out[i] = 0;
    };
    char mapName[9], mapSet[9];
    name(o->Values.MAP.Str, mapName);
    name(terbm::has(o, MAPSET) ? o->Values.MAPSET.Str : o->Values.MAP.Str, mapSet);
    return TerBM_BuildMap(mapSet, mapName, usage, entry->NumColumns, entry->NumLines, image, map, span);
}
