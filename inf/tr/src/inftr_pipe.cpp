// The trace-control pipe: a FIFO in the region directory, with the region's rights, that takes requests from
// the region's operators while the region runs. "dump" asks the chosen processes for ring dumps (event 5,
// action 2) and "set" applies trace options to the region's master area. A bad request is dropped and the
// next one served; one read may carry several requests, each ended by a zero or a newline, and a request is
// at most one read's size (a longer one is refused, never cut in two).
#include "inf/tr/inftr_control.h"

#include "inf/tr/inftr_files.h"
#include "inf/tr/src/inftr_file_int.h"
#include "inf/tr/src/inftr_requests.h"

#include "sup/er/super.h"
#include "sup/os/supos_pipe.h"
#include "sup/pr/suppr_event.h"
#include "tas/ta/tasta_event.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

const InfTR_TC_Option kHelpOptions[] = {{"-h", 0, nullptr}, {"-?", 0, nullptr}, {nullptr, 0, nullptr}};
const InfTR_TC_Option kDumpOptions[] = {{"-region", 1, nullptr}, {"-p", 1, nullptr}, {"-n", 1, nullptr},
                                        {"-t", 1, nullptr},      {"-d", 1, nullptr}, {nullptr, 0, nullptr}};
const InfTR_TC_Option kSetOptions[] = {
    {"-region", 1, nullptr}, {"-d", 1, nullptr},   {"-u", 1, nullptr}, {"-A", 1, nullptr}, {"-F", 1, nullptr},
    {"-B", 1, nullptr},      {"-E", 1, nullptr},   {"-X", 1, nullptr}, {"-L", 1, nullptr}, {"-M", 1, nullptr},
    {"-S", 1, nullptr},      {"-U", 1, nullptr},   {"-a", 1, nullptr}, {"-b", 1, nullptr}, {"-s", 1, nullptr},
    {"-p", 1, nullptr},      {nullptr, 0, nullptr}};

constexpr uint32_t kReadSize = 255;

bool separator(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && separator(text[at]))
            ++at;
        size_t end = at;
        while (end < text.size() && !separator(text[end]))
            ++end;
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

// Appends text and its zero at *cursor; returns where it went.
char *copyText(char *&cursor, std::string_view text) {
    char *at = cursor;
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = 0;
    cursor += text.size() + 1;
    return at;
}

// A decimal option value of a dump request: -1 (matches anything) when not given. False for a value that is
// not a whole number within 32 bits.
bool number(const InfTR_TC_Action *request, const char *name, int64_t &out) {
    out = -1;
    const InfTR_TC_Option *o = InfTR_GetOption(request, name);
    if (o == nullptr || o->Value == nullptr) return true;
    const char *text = o->Value;
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    out = v;
    return true;
}

bool matches(int64_t wanted, int32_t value) {
    return wanted == -1 || wanted == value;
}

uint32_t ownProcessType() {
    if (const InfTR_ProcessTraceArea *p = InfTR_CachePtr) return p->ProcessTypeIndex;
    return uint32_t(TasTA_MyTCA()->ProcessType);
}

// Asks every process that matches -p (system process id), -t (process type) and -n (application-server id)
// for a dump of its ring under the next dump number.
uint32_t dump(const InfTR_TC_Action *request) {
    int64_t p, t, n;
    if (!number(request, "-p", p) || !number(request, "-t", t) || !number(request, "-n", n))
        return INFTR_TC_MISSING_VALUE;
    const uint32_t index = InfTR_GetNextDumpIndex();
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV049014I, 404, int(index));
    const uint32_t data = (index << 16) | INFTR_ACTION_DUMP, sender = ownProcessType();
    TCA *cursor = nullptr;
    while (TCA *a = TasTA_NextTCA(&cursor)) {
        if (matches(p, a->ProcessId) && matches(t, a->ProcessType) && matches(n, a->AppSrvId))
            SupPR_PostEventByTCA(a, sender, SUPPR_EVENT_TRACE_CONTROL, data);
    }
    return 0;
}

// Applies the given options (but the region's name, which only says where the request was meant to go) to
// the region's master area.
void set(const InfTR_TC_Action *request) {
    std::string text;
    for (const InfTR_TC_Option *o = request->Options; o->Name != nullptr; ++o) {
        if (o->Value == nullptr || std::string_view(o->Name) == "-region") continue;
        text += " ";
        text += o->Name;
        text += " ";
        text += o->Value;
    }
    InfTR_MasterTraceArea *m = inftr::regionMaster();
    if (m == nullptr) m = InfTR_TracePtr;
    if (m != nullptr) InfTR_UpdateMasterTrace(m, text.c_str(), 1);
}

// Serves one request; returns its result.
uint32_t serve(std::string_view text) {
    const std::string request(text);
    InfTR_TC_Action *parsed = nullptr;
    uint32_t rc = InfTR_GetAction(request.c_str(), InfTR_TC_ActionList, &parsed);
    if (rc == 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV049013I, 403, parsed->Name);
        if (parsed->Id == INFTR_TC_DUMP)
            rc = dump(parsed);
        else if (parsed->Id == INFTR_TC_SET)
            set(parsed);
        drav_trace_Free(parsed);
    }
    if (rc != 0) SupER_ServiceLog("Trace control request refused: 0x%08" PRIX32 "\n", rc);
    return rc;
}

void sleepSecond() {
    const drav_Time second = {1, 0};
    drav_ThreadSleep(&second);
}

} // namespace

KOVA_EXTERN_DATA const InfTR_TC_Action InfTR_TC_ActionList[] = {
    {INFTR_TC_HELP, "", kHelpOptions},
    {INFTR_TC_DUMP, "dump", kDumpOptions},
    {INFTR_TC_SET, "set", kSetOptions},
    {0, nullptr, nullptr},
};

const InfTR_TC_Option *InfTR_GetOption(const InfTR_TC_Action *action, const char *name) {
    if (action == nullptr || action->Options == nullptr || name == nullptr) return nullptr;
    for (const InfTR_TC_Option *o = action->Options; o->Name != nullptr; ++o)
        if (std::strcmp(o->Name, name) == 0) return o;
    return nullptr;
}

uint32_t InfTR_GetAction(const char *text, const InfTR_TC_Action *list, InfTR_TC_Action **out) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(%.255s)", text != nullptr ? text : "(null)");
    if (out == nullptr) INFTR_RETURN_RC(INFTR_TC_NO_MEMORY);
    *out = nullptr;
    const std::vector<std::string_view> words = tokens(text != nullptr ? text : "");
    size_t first = 0;
    std::string name;
    for (; first < words.size() && words[first][0] != '-'; ++first) {
        if (first > 0) name += " ";
        name += words[first];
    }
    const InfTR_TC_Action *row = list;
    for (; row != nullptr && row->Id != 0 && name != row->Name; ++row) {
    }
    if (row == nullptr || row->Id == 0) INFTR_RETURN_RC(INFTR_TC_UNKNOWN_ACTION);
    size_t options = 0, bytes = name.size() + 1;
    for (const InfTR_TC_Option *o = row->Options; o != nullptr && o->Name != nullptr; ++o)
        ++options;
    // Each option named once more: the last value given holds.
    for (size_t i = first; i < words.size(); ++i) {
        const InfTR_TC_Option *o = InfTR_GetOption(row, std::string(words[i]).c_str());
        if (o == nullptr) INFTR_RETURN_RC(INFTR_TC_UNKNOWN_OPTION);
        bytes += words[i].size() + 1;
        if (o->TakesValue) {
            if (++i == words.size()) INFTR_RETURN_RC(INFTR_TC_MISSING_VALUE);
            bytes += words[i].size() + 1;
        }
    }
    const size_t head = sizeof(InfTR_TC_Action) + (options + 1) * sizeof(InfTR_TC_Option);
    auto *block = static_cast<char *>(drav_trace_Malloc(head + bytes, __FILE__, __LINE__));
    if (block == nullptr) INFTR_RETURN_RC(INFTR_TC_NO_MEMORY);
    std::memset(block, 0, head + bytes);
    auto *action = reinterpret_cast<InfTR_TC_Action *>(block);
    auto *rows = reinterpret_cast<InfTR_TC_Option *>(block + sizeof(InfTR_TC_Action));
    char *cursor = block + head;
    for (size_t i = 0; i < options; ++i)
        rows[i] = {row->Options[i].Name, row->Options[i].TakesValue, nullptr};
    action->Id = row->Id;
    action->Name = copyText(cursor, name);
    action->Options = rows;
    for (size_t i = first; i < words.size(); ++i) {
        InfTR_TC_Option *o = rows;
        while (words[i] != o->Name)
            ++o;
        o->Name = copyText(cursor, words[i]);
        o->Value = o->TakesValue ? copyText(cursor, words[++i]) : INFTR_TC_NO_VALUE;
    }
    *out = action;
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT void InfTR_KovaPipeListener(void *argument) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(%p)", argument);
    char name[INFTR_FILE_NAME_SIZE];
    int32_t handle = -1, error = 0;
    if (InfTR_GetFileName(name, INFTR_FILETYPE_PIPE, 0) != 0) {
        error = ENAMETOOLONG;
    } else {
        // The server end makes the FIFO, or opens the one a listener before made.
        SupOS_NamedPipeOpen(name, 1, 1, 0, &handle, &error);
    }
    if (handle < 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV049007E, 405, "open", name, int(error));
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV049012W, 401);
        INFTR_RETURN_VOID();
    }
    inftr::PipeRequests requests(kReadSize);
    for (;;) {
        char buffer[kReadSize + 1];
        uint32_t got = 0;
        error = 0;
        while (error == 0 && got == 0) {
            SupOS_NamedPipeRead(handle, buffer, kReadSize, &got, &error);
            if (error == 0 && got == 0) sleepSecond();
        }
        if (error != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV049007E, 402, "read", name, int(error));
            sleepSecond();
            continue;
        }
        requests.feed(
            std::string_view(buffer, got), got == kReadSize, [](std::string_view r) { serve(r); },
            [] { SupER_ServiceLog("Trace control request refused: longer than %u bytes\n", kReadSize); });
        sleepSecond();
    }
}
