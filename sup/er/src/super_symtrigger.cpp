// Trace-ring dumps asked for by stored symptoms: KOVATRACE_DUMP_ON_SYMREC (every symptom),
// KOVATRACE_DUMP_ON_ABEND (listed abend codes) and KOVATRACE_DUMP_ON_MSN (listed MSNs) say when;
// KOVATRACE_DUMP_TYPES says which processes dump, and a process of a listed type dumps through the posted
// request, never twice.
#include "sup/er/src/super_int.h"

#include "inf/tr/inftr.h"
#include "inf/tr/inftr_control.h"
#include "inf/tr/inftr_tables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

constexpr size_t kValueRoom = 255;
constexpr uint32_t kRingDumpAction = 2;

// Calls each(token) for the comma-separated tokens of variable's value, cut at 255 characters; stops when
// each returns false. False when the variable is unset.
template <typename Each> bool eachToken(const char *variable, Each each) {
    const char *value = std::getenv(variable);
    if (value == nullptr) return false;
    std::string_view rest(value, strnlen(value, kValueRoom));
    while (true) {
        const size_t comma = rest.find(',');
        if (!each(rest.substr(0, comma))) break;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return true;
}

bool listed(const char *variable, std::string_view wanted) {
    bool found = false;
    eachToken(variable, [&](std::string_view token) { return !(found = token == wanted); });
    return found;
}

uint32_t allTypes() {
    uint32_t mask = 0;
    for (const InfTR_ProcType &type : InfTR_ProcTypeTable)
        mask |= type.Bit;
    return mask;
}

} // namespace

namespace super {

RingDumpPlan ringDumpPlan(const char *abendText, uint32_t msn, uint32_t ownType) {
    RingDumpPlan plan;
    char number[16];
    std::snprintf(number, sizeof number, "%u", msn);
    plan.trigger =
        std::getenv("KOVATRACE_DUMP_ON_SYMREC") != nullptr ||
        (abendText != nullptr && *abendText != '\0' && listed("KOVATRACE_DUMP_ON_ABEND", abendText)) ||
        listed("KOVATRACE_DUMP_ON_MSN", number);
    if (!plan.trigger) return plan;
    plan.local = true;
    eachToken("KOVATRACE_DUMP_TYPES", [&](std::string_view token) {
        if (plan.postCount == int(std::size(plan.posts))) return false;
        if (token == "ALL") {
            plan.posts[plan.postCount++] = allTypes();
            plan.local = false;
            return false;
        }
        const uint32_t bit = InfTR_ProcTypeBit(token);
        if (bit == 0) return true;
        plan.posts[plan.postCount++] = bit;
        if (bit == ownType) plan.local = false;
        return true;
    });
    return plan;
}

void ringDumpTrigger(SupER_AbendCode code, uint32_t msn) {
    const InfTR_MasterTraceArea *master = InfTR_TracePtr;
    if (master == nullptr || master->TraceFlagMaster != 1 || master->TraceFlagBuffer != 1) return;
    char text[6] = "";
    if (code != 0) SupER_AbToStr(text, code);
    const InfTR_ProcessTraceArea *process = InfTR_CachePtr;
    const uint32_t own = process != nullptr && process->ProcessTypeIndex < INFTR_PROCESS_TYPES
                             ? 1u << process->ProcessTypeIndex
                             : 0;
    const RingDumpPlan plan = ringDumpPlan(text, msn, own);
    if (!plan.trigger) return;
    const uint32_t index = InfTR_GetNextDumpIndex();
    // A plan names processes by their type's bit; trace control takes one type's index, or every process.
    for (int i = 0; i < plan.postCount; ++i)
        InfTR_TraceEventWithData(kRingDumpAction, index,
                                 plan.posts[i] == allTypes() ? INFTR_EVENT_ALL
                                                             : uint32_t(__builtin_ctz(plan.posts[i])));
    if (plan.local) InfTR_DumpRingBuffer(index, nullptr);
}

} // namespace super
