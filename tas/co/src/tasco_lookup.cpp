// What the current level does after a command: for a condition its label, no action or the abend path with
// the condition's abend code; for an attention identifier its label (or ANYKEY's); for an abend the level's
// active exit. A level that issued nothing reads the region's defaults: a few table reads, no storage.
#include "tas/co/src/tasco_int.h"

#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

using namespace tasco;

namespace {

enum : uint32_t {
    NOT_HANDLEABLE = 0x800000u, // only user codes made with this flag carry it
    CONDITION_ERROR = 1,
    CONDITION_INVREQ = 16,
};

// The signature with its terminating zero, compared as one word. A table that only the seven characters of
// the checked test would accept fails it here and takes the checked way.
inline bool signedTable(const TasCO_ActionTable *t) {
    static constexpr char kSignature[8] = "QMV17AT";
    uint64_t want, have;
    std::memcpy(&want, kSignature, 8);
    std::memcpy(&have, t->Signature, 8);
    return have == want;
}

// The current level's table read straight from the task's area; null when there is none or it is not signed.
inline const TasCO_ActionTable *currentSigned() {
    const TCA *tca = TasTA_TheTCA;
    if (tca == nullptr) return nullptr;
    const uint32_t word = tca->Task.CurrentActionTable.word();
    // A level without a table of its own makes the template's choices.
    if (deferred(word)) return ConCO_RCAptr != nullptr ? &tables()->TemplateTable : nullptr;
    const auto *t = tableOf(word);
    return t != nullptr && signedTable(t) ? t : nullptr;
}

// The current level's table; anything unexpected takes the checked way, which fails the task as it should.
const TasCO_ActionTable *lookupTable() {
    if (const TasCO_ActionTable *t = currentSigned()) return t;
    return TasCO_GetActionTable();
}

uint32_t recordedAbend() {
    return TasTA_MyTCA()->Perm.AbendInfo.LatestAbend;
}

void record(const char *code) {
    SupER_StoreAbend(code[0] != '\0' ? SupER_StrToAb(code, 0x800000) : 0);
}

// "APCT": the symptom of a lookup that cannot give the program an answer.
void apct(const char *diag) {
    record("APCT");
    SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, kova::msg::QMV017013E, 1, 17, 0,
                       SupER_StrToAb("APCT", 0), diag);
    SupER_FlushSymptom();
    SupER_Log(SUPER_CSMT, kova::msg::QMV017013E, 1, "APCT");
}

TasCO_Tables *defaults() {
    TasCO_Tables *t = tables();
    if (t == nullptr) {
        SupER_FormatDiag("Could not access RCA TasCO lookup tables, RCA: %#X",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(ConCO_RCAptr)));
        SUPER_ABEND_TASK("tables() != nullptr", COMP, 10, SUPER_DIAG_FORMATTED);
    }
    return t;
}

uint32_t abendLookup(const TasCO_ActionTable *t, TasCO_Action *handler) {
    if (t->AbendActive == 0) {
        handler->Kind = 0;
        handler->Branch = TASCO_DEFAULT;
        return QMV_OK;
    }
    std::memcpy(handler, &t->AbendExit, sizeof *handler);
    if (handler->Kind == 0 && handler->Branch == TASCO_NOT_SET) {
        // Active after RESET with neither program nor label: "APCT" once, then the task just abends.
        if (recordedAbend() == SupER_StrToAb("APCT", 0)) return QMV_ABEND;
        handler->Branch = TASCO_DEFAULT;
        SupER_Log(SUPER_CSMT, kova::msg::QMV017011E, 1, currentProgram());
        apct("too many resets");
        return QMV_ABEND;
    }
    if ((recordedAbend() & NOT_HANDLEABLE) != 0) {
        handler->Kind = 0;
        handler->Branch = TASCO_DEFAULT;
    }
    return QMV_OK;
}

int16_t aidLabel(const TasCO_ActionTable *t, uint32_t value) {
    if (!t->AIDLabels) return TASCO_NO_ACTION;
    const uint8_t byte = uint8_t(value & 0xFF);
    const uint8_t slot = defaults()->AIDIndex[byte];
    if (slot == TASCO_NO_AID) return TASCO_NO_ACTION;
    const int16_t *aids = t->AIDLabels;
    if (aids[slot] != TASCO_NOT_SET) return aids[slot];
    // Keys that ANYKEY does not cover.
    static constexpr uint8_t kNotAnyKey[] = {0x27, 0x57, 0x58, 0x22, 0x3D, 0x7C, 0x68};
    for (uint8_t b : kNotAnyKey)
        if (b == byte) return TASCO_NO_ACTION;
    const int16_t any = aids[defaults()->AIDIndex[0x00]];
    return any == TASCO_NOT_SET ? int16_t(TASCO_NO_ACTION) : any;
}

// The level's action for condition value (in range): its label, the region's default, or ERROR's label.
inline int16_t conditionLabel(const TasCO_ActionTable *t, const TasCO_Tables *d, uint32_t value) {
    if (!t->ConditionLabels) return int16_t(d->DefaultAction[value]);
    const int16_t *labels = t->ConditionLabels;
    int16_t label = labels[value];
    if (label == TASCO_NOT_SET) {
        label = int16_t(d->DefaultAction[value]);
        // ERROR covers only conditions the level left unset.
        if (label == TASCO_DEFAULT && labels[CONDITION_ERROR] != TASCO_NOT_SET)
            label = labels[CONDITION_ERROR];
    }
    return label;
}

uint32_t conditionLookup(const TasCO_ActionTable *t, uint32_t value, TasCO_Action *handler) {
    if (value < 1 || value >= TASCO_CONDITIONS) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV017012E, 1, currentProgram(), value);
        if (abendLookup(t, handler) != QMV_ABEND) apct("condition out of range");
        return QMV_ABEND;
    }
    const TasCO_Tables *d = defaults();
    const int16_t label = conditionLabel(t, d, value);
    handler->Branch = label;
    if (label != TASCO_DEFAULT) return QMV_OK;
    if (abendLookup(t, handler) == QMV_ABEND) return QMV_ABEND;
    const EIB *eib = TasTA_MyTCA()->Task.EIBPtr;
    if (value == CONDITION_INVREQ && eib != nullptr && eib->EIBRESP2 == 200)
        record("ADPL");
    else
        record(d->DefaultAbend[value]);
    return QMV_ABEND;
}

// Every lookup the checked way; the one behind the fast road of TasCO_Lookup.
[[gnu::noinline]] uint32_t checkedLookup(int32_t kind, uint32_t value, TasCO_Action *handler) {
    if (handler == nullptr)
        SUPER_ABEND_TASK("handler != nullptr", COMP, 11, "Handler structure pointer NULL");
    const TasCO_ActionTable *t = lookupTable();
    switch (kind) {
    case TASCO_LOOKUP_ABEND:
        return abendLookup(t, handler);
    case TASCO_LOOKUP_AID:
        handler->Kind = 0;
        handler->Branch = aidLabel(t, value);
        return QMV_OK;
    case TASCO_LOOKUP_CONDITION:
        handler->Kind = 0;
        return conditionLookup(t, value, handler);
    default:
        SupER_FormatDiag("unknown event type: %d", kind);
        SUPER_ABEND_TASK("kind is ABEND, AID or CONDITION", COMP, 12, SUPER_DIAG_FORMATTED);
    }
    return QMV_ABEND;
}

} // namespace

KOVA_EXPORT uint32_t TasCO_Lookup(int32_t kind, uint32_t value, TasCO_Action *handler) {
    // The road of nearly every command: a condition that has an action. No call is made on it, so it needs
    // no frame; everything else is checked on the other road.
    if (kind == TASCO_LOOKUP_CONDITION && handler != nullptr && value >= 1 && value < TASCO_CONDITIONS) {
        const TasCO_Tables *d = ConCO_RCAptr != nullptr ? tables() : nullptr;
        const TasCO_ActionTable *t = currentSigned();
        if (d != nullptr && t != nullptr) {
            const int16_t label = conditionLabel(t, d, value);
            if (label != TASCO_DEFAULT) {
                handler->Kind = 0;
                handler->Branch = label;
                return QMV_OK;
            }
        }
    }
    return checkedLookup(kind, value, handler);
}

KOVA_EXPORT uint32_t TasCO_ConditionState(uint32_t condition) {
    if (condition < 1 || condition >= TASCO_CONDITIONS)
        SUPER_ABEND_TASK("((Condition <= SUPER_CC_MAX) && (Condition > 0))", COMP, 13,
                         "Condition out of range");
    const TasCO_ActionTable *t = TasCO_GetActionTable();
    if (!t->ConditionLabels) return 0;
    const int16_t entry = t->ConditionLabels.get()[condition];
    if (entry == TASCO_NOT_SET || entry == TASCO_DEFAULT) return 0;
    return entry == TASCO_NO_ACTION ? 1 : 2;
}
