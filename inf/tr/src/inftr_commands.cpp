// The trace commands' handlers. Each writes single words of the master trace area without a lock; a flag
// that turns master, system or auxiliary trace off while all three are on also posts trace-control action 5
// to every process, so that each closes its auxiliary files (records would stop reaching them anyway).
#include "inf/tr/inftr_commands.h"
#include "pin/ca/kova_api.h"

#include "inf/tr/inftr_control.h"
#include "inf/tr/src/inftr_int.h"

#include "base/procwords.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

namespace {

constexpr uint32_t kInvreq = 16;

using Flag = uint32_t InfTR_MasterTraceArea::*;

// Event ids of the records the handlers write (component 49, class 2).
enum : uint32_t {
    EVENT_MASTER = 2,
    EVENT_SYSTEM = 3,
    EVENT_EXEC = 4,
    EVENT_USER = 5,
    EVENT_PROCESS_USER = 6,
};

// Without a trace of its own the process's commands act on its local copy, where they change nothing.
InfTR_MasterTraceArea *master() {
    InfTR_MasterTraceArea *m = InfTR_TracePtr;
    return m != nullptr ? m : &InfTR_LocalMaster;
}

uint32_t condition(uint32_t resp2) {
    if (const TCA *t = TasTA_TheTCA) {
        if (EIB *eib = t->Task.EIBPtr) {
            eib->EIBRESP = kInvreq;
            eib->EIBRESP2 = resp2;
        }
    }
    return QMV_CONDITION;
}

void event(uint32_t id, uint32_t on) {
    INFTR_EVENT(KOVA_COMP_TR, id, sizeof on, &on);
}

// Sets a flag of the master area and reports it (msn). Master, system and auxiliary trace switched off while
// all three are on make every process close its auxiliary files.
void setFlag(Flag field, const char *name, uint32_t on, uint32_t msn) {
    InfTR_MasterTraceArea *m = master();
    const bool closes = field == &InfTR_MasterTraceArea::TraceFlagMaster ||
                        field == &InfTR_MasterTraceArea::TraceFlagSystem ||
                        field == &InfTR_MasterTraceArea::TraceFlagAux;
    const bool inUse = m->TraceFlagMaster == 1 && m->TraceFlagSystem == 1 && m->TraceFlagAux == 1;
    m->*field = on;
    InfTR_SelectionChanged(m);
    if (closes && on == 0 && inUse) InfTR_TraceEventWithData(INFTR_ACTION_CLOSE_AUX, 0, INFTR_EVENT_ALL);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV049011I, msn, name, on ? "ON" : "OFF");
}

// SET ... ON and OFF (msn 152 and 151).
void setBySet(Flag field, const char *name, uint32_t on) {
    setFlag(field, name, on, on ? 152 : 151);
}

// Auxiliary trace on: when it is on already, files that went full or failed start again everywhere.
void auxOn() {
    if (master()->TraceFlagAux == 1) InfTR_TraceEventWithData(INFTR_ACTION_RESET_AUX, 0, INFTR_EVENT_ALL);
    setBySet(&InfTR_MasterTraceArea::TraceFlagAux, "TraceFlagAux", 1);
}

void auxOff() {
    setBySet(&InfTR_MasterTraceArea::TraceFlagAux, "TraceFlagAux", 0);
}

void bufferTo(uint32_t on) {
    setBySet(&InfTR_MasterTraceArea::TraceFlagBuffer, "TraceFlagBuffer", on);
}

uint32_t onStatus(uint32_t flag) {
    return flag == 1 ? INFTR_VALUE_ON : INFTR_VALUE_OFF;
}

// Fills the program's word of each pair that value knows (value returns false for one it does not report).
template <typename Value> uint32_t inquire(const InfTR_CommandOptions *options, Value value) {
    for (uint32_t i = 0; options != nullptr && i < options->PairCount; ++i) {
        const InfTR_AttributePair &pair = options->Pairs[i];
        uint32_t v = 0;
        if (value(pair.Attribute, v) && pair.Into != nullptr) *pair.Into = v;
    }
    return QMV_OK;
}

// SET TRACE and SET AUXTRACE: ONSTATUS 201 or 200 through on(value); another value ends the command.
template <typename On> uint32_t setOnStatus(const InfTR_CommandOptions *options, On on) {
    for (uint32_t i = 0; options != nullptr && i < options->PairCount; ++i) {
        const InfTR_AttributePair &pair = options->Pairs[i];
        if (pair.Attribute != INFTR_ATTR_ONSTATUS) continue;
        if (pair.Value != INFTR_VALUE_ON && pair.Value != INFTR_VALUE_OFF) return condition(1);
        on(pair.Value == INFTR_VALUE_ON);
    }
    return QMV_OK;
}

// One pair of SET TRACEDEST; returns the EIBRESP2 of an invalid one, else 0.
uint32_t tracedestPair(const InfTR_AttributePair &pair) {
    const uint32_t v = pair.Value;
    const bool auxIsOn = master()->TraceFlagAux == 1;
    switch (pair.Attribute) {
    case INFTR_ATTR_AUXSTART:
        auxOn();
        return 0;
    case INFTR_ATTR_AUXSTOP:
        auxOff();
        return 0;
    case INFTR_ATTR_AUXPAUSE:
        return auxIsOn ? 0 : 6;
    case INFTR_ATTR_AUXSTATUS:
        if (v == INFTR_VALUE_AUXSTART)
            auxOn();
        else if (v == INFTR_VALUE_AUXSTOP)
            auxOff();
        else if (v == INFTR_VALUE_AUXPAUSE)
            return auxIsOn ? 0 : 6;
        else if (v != INFTR_VALUE_NOCHANGE)
            return 3;
        return 0;
    case INFTR_ATTR_INTSTART:
        bufferTo(1);
        return 0;
    case INFTR_ATTR_INTSTOP:
        bufferTo(0);
        return 0;
    case INFTR_ATTR_INTSTATUS:
        if (v == INFTR_VALUE_INTSTART)
            bufferTo(1);
        else if (v == INFTR_VALUE_INTSTOP)
            bufferTo(0);
        else if (v != INFTR_VALUE_NOCHANGE)
            return 1;
        return 0;
    case INFTR_ATTR_GTFSTATUS:
        return v == INFTR_VALUE_NOCHANGE || v == INFTR_VALUE_GTFSTART || v == INFTR_VALUE_GTFSTOP ? 0 : 5;
    case INFTR_ATTR_SWITCHACTION:
        return v == INFTR_VALUE_NOCHANGE ? 0 : 11;
    default: // the other options are accepted and change nothing
        return 0;
    }
}

} // namespace

const InfTR_CommandEntry InfTR_CommandTable[] = {
    {KOVA_FN_TRACE, InfTR_ControlFlags},       {KOVA_FN_INQUIRE_TRACE, InfTR_INQTrace},
    {KOVA_FN_SET_TRACE, InfTR_SETTrace},       {KOVA_FN_INQUIRE_AUXTRACE, InfTR_INQAuxtrace},
    {KOVA_FN_SET_AUXTRACE, InfTR_SETAuxtrace}, {KOVA_FN_INQUIRE_TRACEDEST, InfTR_ECInquire},
    {KOVA_FN_SET_TRACEDEST, InfTR_ECSet},      {0, nullptr},
};

InfTR_CommandHandler InfTR_FindCommandHandler(uint32_t functionCode) {
    for (const InfTR_CommandEntry *e = InfTR_CommandTable; e->FunctionCode != 0; ++e)
        if (e->FunctionCode == functionCode) return e->Handler;
    return nullptr;
}

uint32_t InfTR_ControlMain(uint32_t action, uint32_t *out) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(%u, %p)", action, static_cast<void *>(out));
    switch (action) {
    case 0:
    case 1: {
        const uint32_t on = action == 0 ? 1 : 0;
        setFlag(&InfTR_MasterTraceArea::TraceFlagMaster, "TraceFlagMaster", on, on ? 501 : 502);
        event(EVENT_MASTER, on);
        break;
    }
    case 2:
        if (out != nullptr) *out = master()->TraceFlagMaster == 1 ? 1 : 0;
        break;
    default:
        break;
    }
    INFTR_RETURN_RC(QMV_OK);
}

uint32_t InfTR_ControlFlags(const InfTR_CommandOptions *options) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(0x%X)", options != nullptr ? options->OptionBits : 0);
    const uint32_t bits = options != nullptr ? options->OptionBits : 0;
    const uint32_t on = (bits & INFTR_TRACE_ON) != 0 ? 1 : 0;
    if ((bits & (INFTR_TRACE_SYSTEM | INFTR_TRACE_EI | INFTR_TRACE_USER | INFTR_TRACE_SINGLE)) == 0) {
        InfTR_ControlMain(on ? 0 : 1, nullptr);
        INFTR_RETURN_RC(QMV_OK);
    }
    if (bits & INFTR_TRACE_SYSTEM) {
        setFlag(&InfTR_MasterTraceArea::TraceFlagSystem, "TraceFlagSystem", on, 251);
        event(EVENT_SYSTEM, on);
    }
    if (bits & INFTR_TRACE_EI) {
        setFlag(&InfTR_MasterTraceArea::TraceFlagExec, "TraceFlagExec", on, 252);
        event(EVENT_EXEC, on);
    }
    if (bits & INFTR_TRACE_USER) {
        setFlag(&InfTR_MasterTraceArea::TraceFlagUser, "TraceFlagUser", on, 253);
        event(EVENT_USER, on);
    }
    if (bits & INFTR_TRACE_SINGLE) {
        // User files that went full or failed anywhere are given another chance.
        if (on) InfTR_TraceEventWithData(INFTR_ACTION_RESET_USER, 0, INFTR_EVENT_ALL);
        if (InfTR_ProcessTraceArea *p = InfTR_CachePtr) p->UserTraceFlag = on;
        event(EVENT_PROCESS_USER, on);
    }
    InfTR_Save();
    INFTR_RETURN_RC(QMV_OK);
}

uint32_t InfTR_INQTrace(const InfTR_CommandOptions *options) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(%p)", static_cast<const void *>(options));
    const uint32_t rc = inquire(options, [](uint32_t attribute, uint32_t &v) {
        if (attribute != INFTR_ATTR_ONSTATUS) return false;
        v = onStatus(master()->TraceFlagMaster);
        return true;
    });
    INFTR_RETURN_RC(rc);
}

uint32_t InfTR_SETTrace(const InfTR_CommandOptions *options) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(%p)", static_cast<const void *>(options));
    const uint32_t rc = setOnStatus(
        options, [](bool on) { setBySet(&InfTR_MasterTraceArea::TraceFlagMaster, "TraceFlagMaster", on); });
    INFTR_RETURN_RC(rc);
}

uint32_t InfTR_INQAuxtrace(const InfTR_CommandOptions *options) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(%p)", static_cast<const void *>(options));
    const uint32_t rc = inquire(options, [](uint32_t attribute, uint32_t &v) {
        if (attribute != INFTR_ATTR_ONSTATUS) return false; // AUXTRACE and CURAUXDS are not reported
        v = onStatus(master()->TraceFlagAux);
        return true;
    });
    INFTR_RETURN_RC(rc);
}

uint32_t InfTR_SETAuxtrace(const InfTR_CommandOptions *options) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(%p)", static_cast<const void *>(options));
    const uint32_t rc = setOnStatus(options, [](bool on) { on ? auxOn() : auxOff(); });
    INFTR_RETURN_RC(rc);
}

uint32_t InfTR_ECInquire(const InfTR_CommandOptions *options) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(%p)", static_cast<const void *>(options));
    const uint32_t rc = inquire(options, [](uint32_t attribute, uint32_t &v) {
        const InfTR_MasterTraceArea *m = master();
        switch (attribute) {
        case INFTR_ATTR_AUXSTATUS:
            v = m->TraceFlagAux == 1 ? INFTR_VALUE_AUXSTART : INFTR_VALUE_AUXSTOP;
            return true;
        case INFTR_ATTR_GTFSTATUS:
            v = INFTR_VALUE_GTFSTOP;
            return true;
        case INFTR_ATTR_INTSTATUS:
            v = m->TraceFlagBuffer == 1 ? INFTR_VALUE_INTSTART : INFTR_VALUE_INTSTOP;
            return true;
        default: // CURAUXDS, SWITCHSTATUS and TABLESIZE are not reported
            return false;
        }
    });
    INFTR_RETURN_RC(rc);
}

uint32_t InfTR_ECSet(const InfTR_CommandOptions *options) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(%p)", static_cast<const void *>(options));
    uint32_t resp2 = 0;
    if (InfTR_CheckAvailable() == 1) {
        for (uint32_t i = 0; options != nullptr && i < options->PairCount; ++i)
            if (const uint32_t r = tracedestPair(options->Pairs[i])) resp2 = r;
    }
    INFTR_RETURN_RC(resp2 != 0 ? condition(resp2) : QMV_OK);
}
