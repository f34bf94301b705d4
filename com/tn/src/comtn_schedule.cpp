// A session's schedule calls on the region's RPC listener, each with the terminal's details, and what the
// session reports to its gateway of its terminal, which the gateway signs off when the session's process
// died before it did.
#include "com/tn/src/comtn_session.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <unistd.h>
#include <vector>

using comtn::REPORT_ENDED;
using comtn::REPORT_TERMINAL;

namespace {

struct ScheduleCall {
    rpc_binding_handle_t binding;
    char tranId[5], terminal[5];
    std::vector<uint8_t> data, details;
    ComRL_Result_t result = COMRL_FAILED;
    uint32_t taskNo = 0;
};
void scheduleCall(void *arg) {
    auto *c = static_cast<ScheduleCall *>(arg);
    char none[1] = {0};
    c->result = ComRL_v1_1_c_epv.ComRL_ScheduleTransaction(
        c->binding, c->tranId, none, c->terminal, 0, 0, reinterpret_cast<ComRL_Buffer_t *>(c->data.data()),
        reinterpret_cast<ComRL_Buffer_t *>(c->details.data()), &c->taskNo);
}
// {length; data} as a ComRL_Buffer_t travels.
std::vector<uint8_t> buffer(const std::string &bytes) {
    std::vector<uint8_t> b(sizeof(uint32_t) + bytes.size() + 1);
    const uint32_t n = uint32_t(bytes.size());
    std::memcpy(b.data(), &n, sizeof n);
    std::memcpy(b.data() + sizeof n, bytes.data(), bytes.size());
    return b;
}

} // namespace

uint32_t comtn::scheduleOn(rpc_binding_handle_t listener, const ComTN_WireDetails &d, const std::string &data,
                           ComRL_Result_t *result) {
    ScheduleCall c{};
    c.binding = listener;
    std::snprintf(c.tranId, sizeof c.tranId, "%s", d.tranId.c_str());
    std::snprintf(c.terminal, sizeof c.terminal, "%s", d.termId.c_str());
    c.data = buffer(data);
    c.details = buffer(ComTN_PackDetails(d));
    const uint32_t status = ComRL_Guard(scheduleCall, &c);
    *result = c.result;
    return status;
}

// One schedule call: the call's status, the listener's result in *result.
uint32_t comtn::Session::request(const std::string &tranId, const std::string &data, const std::string &reqId,
                                 ComRL_Result_t *result, bool started) {
    ComTN_WireDetails d;
    d.tranId = tranId;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        d.termId = termId_;
        d.netName = netName_;
    }
    d.deviceType = deviceType_;
    d.namePrefix = "kovatnd";
    d.binding = binding_;
    d.anyScreen = anyScreen_;
    d.reqId = reqId;
    d.install = tranId == "CHAT" && d.termId.empty();
    // What a person types runs only once a user signed on, but for the sign-on transactions; what the
    // region started on the terminal is its own work.
    d.signOnFirst = !d.install && !started && !ComTN_IsSignOnTransaction(tranId);
    return scheduleOn(listener_, d, data, result);
}

void comtn::Session::report(const std::string &line) {
    if (report_ < 0) return;
    // One line, shorter than a pipe's atomic write: the gateway reads it whole once this process is gone.
    ssize_t ignored = ::write(report_, line.data(), std::min(line.size(), size_t(PIPE_BUF)));
    (void)ignored;
}

bool comtn::Session::schedule(const std::string &tranId, const std::string &data, const std::string &reqId,
                              bool started) {
    ComRL_Result_t result = COMRL_FAILED;
    const uint32_t status = request(tranId, data, reqId, &result, started);
    if (status != 0) {
        end("the region's RPC listener does not answer", false);
        return false;
    }
    const ComTN_Answer answer = ComTN_ScheduleAnswer(result, tranId, options_.region);
    if (answer.scheduled) return true;
    if (!answer.endReason.empty()) {
        end(answer.endReason, false);
        return false;
    }
    int lines = 24, columns = 80;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines = lines_, columns = columns_;
    }
    write(ComTN_MessageScreen(answer.message, lines, columns));
    return false;
}

bool ComTN_LeftTerminal(const std::string &reported, std::string *termId) {
    if (reported.empty() || reported[0] != REPORT_TERMINAL ||
        reported.find(REPORT_ENDED) != std::string::npos)
        return false;
    const size_t from = reported.find('\t'), to = reported.find('\t', from + 1);
    if (from == std::string::npos || to == std::string::npos) return false;
    *termId = reported.substr(from + 1, to - from - 1);
    return !termId->empty();
}

void ComTN_SignOffLeft(const ComTN_Options &options, const std::string &reported) {
    std::vector<std::string> f;
    const std::string line = reported.substr(0, reported.find('\n'));
    for (size_t at = 0;;) {
        const size_t tab = line.find('\t', at);
        f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    if (f.size() != 6) return;
    ComTN_WireDetails d;
    d.tranId = COMTN_SIGNOFF_TRANSACTION;
    d.termId = f[1];
    d.netName = f[2];
    d.deviceType = f[3];
    d.anyScreen = f[4] == "1";
    d.binding = f[5];
    d.namePrefix = "kovatnd";
    rpc_binding_handle_t listener = nullptr;
    if (ComRL_BindListener(options.region.c_str(), "ncacn_kova_ipc", &listener) != 0) return;
    ComRL_Result_t result = COMRL_FAILED;
    comtn::scheduleOn(listener, d, "", &result);
    ComRL_FreeBinding(&listener);
}
