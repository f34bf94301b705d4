/*
 * Runs a scripted RPC server in a child process and lets the test that started it read back the
 * calls it got. The two sides share no memory: TermClient::start passes the script as command-line
 * arguments, and the child answers through two files in the client's directory, binding (where to
 * connect) and calls (one line per call). In the child, the manager routines turn their parameters
 * into name=value fields, record them and then answer from the script. In the test, calls parses
 * those lines again, so field names and hex encoding must agree on both sides.
 */
#include "test/support/termclient.h"

#include "test/support/kovatest.h"
#include "test/support/loopback.h"
#include "test/support/tempregion.h"
#include "ter/sh/tersh_rpc.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kovatest {

namespace {

// ---- the child ----
std::string logPath;
// Filled in by the child's main routine before it starts to listen; the manager routines then read
// it.
TermClientScript script;
// Number of converses that have taken a reply. It runs on past the end of the list, and converse
// clamps it there.
size_t replyIndex = 0;

// Appends one line such as "op=7 recovery=1 connections=2". Fields are split at blanks when read
// back, so a value that could hold blanks or binary data must go through text or TermClient::hex
// first.
void record(const std::vector<std::pair<std::string, std::string>> &fields) {
    ncl_server_stats_t stats{};
    unsigned32 st = 0;
    ncl_mgmt_inq_server_stats(&stats, &st);
    std::string line;
    for (const auto &[k, v] : fields)
        line += k + "=" + v + " ";
    line += "connections=" + std::to_string(stats.connections) + "\n";
    // The line goes out in one write on a descriptor opened with O_APPEND, so that lines of calls
    // running at the same time don't overwrite each other.
    const int fd = open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

// A null string is recorded like an empty one, as a lone "x".
std::string text(const char *s) {
    return TermClient::hex(s != nullptr ? s : "");
}
std::string num(uint64_t n) {
    return std::to_string(n);
}

// Called after record, so a call that never gets an answer still shows up in the file. Only send
// and converse call this, so hangOp takes effect for 0, 1, 8 and 9. pause returns after a handled
// signal, hence the loop; TermClient::kill ends it.
void hangIf(int op) {
    if (script.mode == TermClientScript::Hang && script.hangOp == op)
        for (;;)
            pause();
}

// Common part of operations 0 and 8. The caller has already turned who into text, a terminal id in
// hex or a version in decimal, and op picks the field name to match.
uint32_t send(uint32_t op, const std::string &who, uint32_t length, uint8_t *data, char *endText,
              uint32_t last, uint32_t sync, char *abend, uint32_t *messageNo, uint32_t *status) {
    record({{"op", num(op)},
            {op == 0 ? "termid" : "version", who},
            {"length", num(length)},
            {"data", TermClient::hex(std::string(reinterpret_cast<char *>(data), length))},
            {"end", text(endText)},
            {"last", num(last)},
            {"sync", num(sync)},
            {"abend", text(abend)}});
    hangIf(int(op));
    *messageNo = script.messageNo;
    *status = 0;
    return script.sendResult;
}

// Common part of operations 1 and 9. The buffer is both input and output: the data that came in
// must be recorded before the reply overwrites it.
uint32_t converse(uint32_t op, const std::string &who, uint16_t *length, uint16_t maximum,
                  TerSHRpc_Buffer_t *buffer, uint32_t *messageNo, uint16_t timeout, uint32_t *status) {
    record({{"op", num(op)},
            {op == 1 ? "termid" : "version", who},
            {"length", num(*length)},
            {"maximum", num(maximum)},
            {"size", num(buffer->size)},
            {"data", TermClient::hex(std::string(buffer->data, buffer->length))},
            {"timeout", num(timeout)}});
    hangIf(int(op));
    std::string reply;
    if (!script.replies.empty()) {
        // With replies A and B, the first converse gets A, and the second and later ones get B.
        reply = script.replies[std::min(replyIndex, script.replies.size() - 1)];
        ++replyIndex;
    }
    // The buffer holds size bytes, so a longer reply is cut to fit before the copy.
    if (reply.size() > buffer->size) reply.resize(buffer->size);
    std::memcpy(buffer->data, reply.data(), reply.size());
    buffer->length = uint32_t(reply.size());
    *length = uint16_t(reply.size());
    // Makes the two lengths disagree on purpose: for a reply of 5 bytes the buffer says 5 and the
    // length parameter 12.
    if (script.mode == TermClientScript::Wild) *length = uint16_t(reply.size() + 7);
    *messageNo = script.messageNo;
    *status = 0;
    return script.converseResult;
}

// The operation number passed on is the routine's place in managers; the second form of an
// operation is the first plus 8.
uint32_t send1(rpc_binding_handle_t, TerSHRpc_TermIds_t ids, uint32_t length, uint8_t *data, char *end,
               uint32_t last, uint32_t sync, char *abend, uint32_t *msg, uint32_t *status) {
    return send(0, text(ids.TermId), length, data, end, last, sync, abend, msg, status);
}
uint32_t send2(rpc_binding_handle_t, uint32_t version, uint32_t length, uint8_t *data, char *end,
               uint8_t last, uint8_t sync, char *abend, uint32_t *msg, uint32_t *status) {
    return send(8, num(version), length, data, end, last, sync, abend, msg, status);
}
uint32_t converse1(rpc_binding_handle_t, TerSHRpc_TermIds_t ids, uint16_t *length, uint16_t maximum,
                   TerSHRpc_Buffer_t *buffer, uint32_t *msg, uint16_t timeout, uint32_t *status) {
    return converse(1, text(ids.TermId), length, maximum, buffer, msg, timeout, status);
}
uint32_t converse2(rpc_binding_handle_t, uint32_t version, uint16_t *length, uint16_t maximum,
                   TerSHRpc_Buffer_t *buffer, uint32_t *msg, uint16_t timeout, uint32_t *status) {
    return converse(9, num(version), length, maximum, buffer, msg, timeout, status);
}
// The script's dump, cut to the maximum.
uint32_t dumpAnswer(TerSHRpc_Buffer_t *buffer, uint16_t maximum, uint16_t *length, uint16_t *kind,
                    uint32_t *status) {
    // The cut also keeps n within 16 bits, as maximum is a uint16_t. The copy relies on the
    // caller's buffer having room for maximum bytes.
    const size_t n = std::min<size_t>(script.dump.size(), maximum);
    std::memcpy(buffer->data, script.dump.data(), n);
    buffer->length = uint32_t(n);
    *length = uint16_t(n);
    *kind = script.dumpKind;
    *status = 0;
    return 0;
}
uint32_t dump1(rpc_binding_handle_t, TerSHRpc_Buffer_t *buffer, uint16_t maximum, uint16_t *length,
               uint16_t *kind, uint32_t *status) {
    record({{"op", "2"}, {"maximum", num(maximum)}});
    return dumpAnswer(buffer, maximum, length, kind, status);
}
uint32_t dump2(rpc_binding_handle_t, uint32_t version, TerSHRpc_Buffer_t *buffer, uint16_t maximum,
               uint16_t *length, uint16_t *kind, uint32_t *status) {
    record({{"op", "10"}, {"version", num(version)}, {"maximum", num(maximum)}});
    return dumpAnswer(buffer, maximum, length, kind, status);
}
uint32_t start1(rpc_binding_handle_t, char *tran, TerSHRpc_ReqId_t reqId, char *extra, char *locale,
                uint32_t *status) {
    // A request id is 8 bytes with no terminating zero, so it is taken by its length, unlike the
    // strings around it.
    record({{"op", "3"},
            {"tran", text(tran)},
            {"reqid", TermClient::hex(std::string(reqId.id, 8))},
            {"extra", text(extra)},
            {"locale", text(locale)}});
    *status = 0;
    return 0;
}
uint32_t start2(rpc_binding_handle_t, uint32_t version, char *tran, TerSHRpc_ReqId_t reqId, char *extra,
                char *locale, uint32_t *status) {
    record({{"op", "11"},
            {"version", num(version)},
            {"tran", text(tran)},
            {"reqid", TermClient::hex(std::string(reqId.id, 8))},
            {"extra", text(extra)},
            {"locale", text(locale)}});
    *status = 0;
    return 0;
}
// The ids lie one after another, 8 bytes each, and are recorded as one run: a count of 2 gives 16
// bytes, or "x" and 32 hex digits.
uint32_t stop1(rpc_binding_handle_t, uint32_t count, TerSHRpc_ReqId_t *ids, uint32_t *status) {
    record({{"op", "4"},
            {"count", num(count)},
            {"ids", TermClient::hex(std::string(reinterpret_cast<char *>(ids), size_t(count) * 8))}});
    *status = 0;
    return 0;
}
uint32_t stop2(rpc_binding_handle_t, uint32_t version, uint32_t count, TerSHRpc_ReqId_t *ids,
               uint32_t *status) {
    record({{"op", "12"},
            {"version", num(version)},
            {"count", num(count)},
            {"ids", TermClient::hex(std::string(reinterpret_cast<char *>(ids), size_t(count) * 8))}});
    *status = 0;
    return 0;
}
// These fields go through std::to_string rather than num, so that a negative value keeps its sign.
uint32_t control1(rpc_binding_handle_t, TerSHRpc_Control_t c, uint32_t *status) {
    record({{"op", "5"},
            {"ati", std::to_string(c.ATIState)},
            {"kill", std::to_string(c.Kill)},
            {"reply", std::to_string(c.ReplyState)},
            {"killarg", std::to_string(c.KillArgument)}});
    *status = 0;
    return 0;
}
uint32_t control2(rpc_binding_handle_t, uint32_t version, uint16_t kind, uint16_t value, uint32_t *status) {
    // The value arrives unsigned but is recorded as signed: 65535 becomes -1.
    record({{"op", "13"},
            {"version", num(version)},
            {"kind", num(kind)},
            {"value", std::to_string(int16_t(value))}});
    *status = 0;
    return 0;
}
void install1(rpc_binding_handle_t, TerSHRpc_InstallReply_t *r, uint32_t ucTran, uint32_t *status) {
    record({{"op", "6"},
            {"termid", text(r->TermId)},
            {"netname", text(r->NetName)},
            {"lines", num(r->NumLines)},
            {"columns", num(r->NumColumns)},
            {"uctran", num(ucTran)}});
    *status = 0;
}
void install2(rpc_binding_handle_t, uint32_t version, TerSHRpc_InstallReply2_t *r, uint32_t *status) {
    // num widens to 64 bits, so the casts of lines and columns to uint16_t keep a negative 16-bit
    // value from turning into a huge number.
    record({{"op", "14"},
            {"version", num(version)},
            {"termid", text(r->TermId)},
            {"netname", text(r->NetName)},
            {"lines", num(uint16_t(r->NumLines))},
            {"columns", num(uint16_t(r->NumColumns))},
            {"fixed", num(r->Fixed)},
            {"uctran", num(r->UCTranFlag)}});
    *status = 0;
}
void ping1(rpc_binding_handle_t, uint32_t recovery, uint32_t *status) {
    record({{"op", "7"}, {"recovery", num(recovery)}});
    *status = 0;
}
void ping2(rpc_binding_handle_t, uint32_t version, uint8_t recovery, uint32_t *status) {
    record({{"op", "15"}, {"version", num(version)}, {"recovery", num(recovery)}});
    *status = 0;
}

// The position in this table is the operation number that the runtime dispatches on, and it must
// equal the "op" that the routine records: 0 to 7 for the first forms, 8 to 15 for the second.
const TerSHRpc_epv_t managers = {send1, converse1, dump1, start1, stop1, control1, install1, ping1,
                                 send2, converse2, dump2, start2, stop2, control2, install2, ping2};

// Written under another name and then renamed, so that TermClient::start, which polls for the
// file, sees either nothing or the whole binding.
void writeBinding(const std::string &dir, const std::string &binding) {
    writeFile(dir + "/binding.tmp", binding);
    std::rename((dir + "/binding.tmp").c_str(), (dir + "/binding").c_str());
}

// Every connection gets a header-sized run of bytes that no frame begins with, then stays open.
int garbage(const std::string &dir) {
    int port = 0;
    const int fd = listenOnLoopback(16, &port);
    if (fd < 0) return 1;
    // Published once the socket listens, so a test that reads the binding can connect at once.
    writeBinding(dir, "ncacn_ip_tcp:127.0.0.1[" + std::to_string(port) + "]");
    // Holds the accepted descriptors open until the process is killed; a peer then sees a
    // connection that stays up and not an end of stream.
    std::vector<int> kept;
    for (;;) {
        const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // No RPC call takes place here, so -1 stands in for the operation; waitCalls can then
        // count connections.
        record({{"op", "-1"}});
        static const char wild[] = "KNC1\xff\xff\0\0\x11\x11\x11\x11\xff\xff\xff\x7f garbage";
        ssize_t ignored = write(c, wild, sizeof wild);
        (void)ignored;
        kept.push_back(c);
    }
}

} // namespace

// Main routine of the child. A return before the binding is written makes TermClient::start give
// up at once instead of waiting out its limit.
KOVATEST_CHILD(termclient) {
    // args: directory, mode, hang operation, converse result, send result, message number, dump (hex), dump
    // kind, replies (hex)...
    if (args.size() < 8) return 2;
    // A test that crashes leaves no client behind to hold its output open.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers a parent that dies from now on. One that died before the prctl has
    // left this process to process 1, which is checked here.
    if (getppid() == 1) return 3;
    const std::string dir = args[0];
    logPath = dir + "/calls";
    script.mode = TermClientScript::Mode(std::stoi(args[1]));
    script.hangOp = std::stoi(args[2]);
    // Base 16, to match the %x with which TermClient::start writes the two results; the other
    // numbers are decimal.
    script.converseResult = uint32_t(std::stoul(args[3], nullptr, 16));
    script.sendResult = uint32_t(std::stoul(args[4], nullptr, 16));
    script.messageNo = uint32_t(std::stoul(args[5]));
    script.dump = TermClient::unhex(args[6]);
    script.dumpKind = uint16_t(std::stoul(args[7]));
    for (size_t i = 8; i < args.size(); ++i)
        script.replies.push_back(TermClient::unhex(args[i]));
    // Leaves before any RPC setup, so this mode runs without a server of the runtime.
    if (script.mode == TermClientScript::Garbage) return garbage(dir);
    // The runtime's directory: the caller's (a region's, whose key file its callers prove themselves with
    // over TCP), else one of its own inside the test's.
    if (std::getenv("KOVA_EPMAP_DIR") == nullptr) {
        // Done before the first RPC call of this process. A directory left by an earlier start is
        // used again, as the result of mkdir is ignored.
        const std::string runtime = dir + "/runtime";
        mkdir(runtime.c_str(), 0700);
        setenv("KOVA_EPMAP_DIR", runtime.c_str(), 1);
    }
    unsigned32 st = 0;
    // No endpoint is given, so the runtime picks a port; that is why the binding has to be asked
    // for below and passed on in a file.
    rpc_server_use_protseq(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("ncacn_ip_tcp")), 0, &st);
    if (st != 0) return 3;
    rpc_server_register_if(TerSHRpc_v1_1_s_ifspec, nullptr,
                           const_cast<void *>(static_cast<const void *>(&managers)), &st);
    if (st != 0) return 4;
    rpc_binding_vector_p_t vector = nullptr;
    rpc_server_inq_bindings(&vector, &st);
    if (st != 0) return 5;
    unsigned_char_p_t text = nullptr;
    rpc_binding_to_string_binding(vector->binding_h[0], &text, &st);
    if (st != 0) return 6;
    // Must come before rpc_server_listen, which does not return while the server is serving.
    writeBinding(dir, reinterpret_cast<char *>(text));
    rpc_string_free(&text, &st);
    rpc_binding_vector_free(&vector, &st);
    rpc_server_listen(0, &st);
    return 0;
}

// Makes one level only, so the parent directory must exist; a directory already there is used as
// it is.
TermClient::TermClient(std::string dir) : dir_(std::move(dir)) {
    mkdir(dir_.c_str(), 0700);
}

// The child is killed first so that it no longer writes into the directory. The recorded calls go
// with the directory, so read them before the client ends.
TermClient::~TermClient() {
    kill();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Call kill before starting a client again, because pid_ is overwritten. The calls file is kept
// from one start to the next, so calls then returns the earlier records too.
bool TermClient::start(const TermClientScript &s) {
    // A binding left by an earlier start would otherwise be taken for the new child's.
    unlink((dir_ + "/binding").c_str());
    std::vector<std::string> args = {dir_,
                                     std::to_string(int(s.mode)),
                                     std::to_string(s.hangOp),
                                     std::to_string(s.converseResult),
                                     std::to_string(s.sendResult),
                                     std::to_string(s.messageNo)};
    char code[16];
    std::snprintf(code, sizeof code, "%x", s.converseResult);
    // Replaces the decimal text put in above: a result of 255 is passed as "ff". The order of the
    // arguments must match the indexes that the child reads.
    args[3] = code;
    std::snprintf(code, sizeof code, "%x", s.sendResult);
    args[4] = code;
    // Even an empty dump gives the argument "x", so later arguments keep their places.
    args.push_back(hex(s.dump));
    args.push_back(std::to_string(s.dumpKind));
    for (const std::string &r : s.replies)
        args.push_back(hex(r));
    pid_ = spawnChild("termclient", args);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        binding_ = readFile(dir_ + "/binding");
        if (!binding_.empty()) return true;
        int status = 0;
        // The child ended without a binding and has just been reaped. Clearing pid_ keeps kill
        // from signalling a process that later gets the same id.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After a timeout pid_ stays set, so kill or the destructor still ends the child.
    return false;
}

void TermClient::kill() {
    // The guard matters beyond saving work: a kill with process id -1 would signal all processes
    // that this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitChild(pid_);
    pid_ = -1;
}

// Reads the whole file anew on each call; a file not there yet gives an empty list.
std::vector<TermClientCall> TermClient::calls() const {
    std::vector<TermClientCall> out;
    std::istringstream in(readFile(dir_ + "/calls"));
    for (std::string line; std::getline(in, line);) {
        TermClientCall call;
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            // Splits at the first equals sign: "op=4" gives the key "op" with the value "4".
            const size_t eq = w.find('=');
            if (eq != std::string::npos) call[w.substr(0, eq)] = w.substr(eq + 1);
        }
        // Names of the fields recorded in hex, decoded here to raw bytes. A new hex field in a
        // manager routine needs its name in this list.
        for (const char *k :
             {"termid", "end", "abend", "tran", "extra", "locale", "netname", "data", "reqid", "ids"})
            if (call.count(k) != 0 && !(std::string(k) == "termid" && call.count("version") != 0))
                call[k] = unhex(call[k]);
        out.push_back(call);
    }
    return out;
}

// n counts from the first record in the file, not from the moment of this call. The count is
// checked before the clock, so calls already recorded satisfy even a limit of zero.
bool TermClient::waitCalls(size_t n, std::chrono::seconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (calls().size() < n) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The leading "x" keeps an empty string visible as a field value or argument. "AB" becomes
// "x4142".
std::string TermClient::hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "x";
    // unsigned char keeps bytes from 128 up positive, so that the shift gives a valid index into
    // digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Starts after the "x" and takes two digits at a time: "x4142" gives 41 and 42, so "AB". Both ""
// and "x" give an empty string, an odd last digit is ignored, and a pair that doesn't start with a
// hex digit makes std::stoi throw.
std::string TermClient::unhex(const std::string &text) {
    std::string out;
    for (size_t i = 1; i + 1 < text.size(); i += 2)
        out += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace kovatest
