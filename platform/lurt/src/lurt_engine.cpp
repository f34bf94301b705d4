// The engine: the sessions of the LU0 listener process, its scripted target, the events that end in the
// region's callbacks, and the channel that the region's other processes reach it by.
#include "platform/lurt/lurt.h"
#include "platform/lurt/src/lurt_frame.h"
#include "platform/lurt/src/lurt_tn3270.h"

#include "platform/toolkit/ombrix.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <vector>

uint32_t luRT_ClientShutdown(uint32_t request);

namespace {

constexpr int MAX_CHANNELS = 512;          // open channels at once
constexpr int MAX_CHANNELS_PER_PEER = 64;  // of one process
constexpr int64_t REQUEST_DEADLINE = 5000; // ms from a request's first byte to its last

enum ConnState { RELEASED, ACQUIRING, ACQUIRED, RELEASING };

struct Step { // one of an APPL's scripted steps
    enum Kind { ACCEPT, REFUSE, LOSE, RELEASE, UNSOLICITED, STSN } What;
    uint32_t Reason;
    int64_t Delay;                // ms
    std::array<uint32_t, 3> Stsn; // an STSN request's SEQNUMIN, SEQNUMOUT and STSNSTATUS
};

struct Chain { // a scripted partner's answer to the APPL's next receive
    uint32_t Length;
    char Fill;
    uint32_t EndStatus, FmhStatus;
};

struct Event {
    enum Kind {
        CONN_ACQUIRED,
        CONN_RELEASED,
        NODE_ACQUIRED,
        NODE_RELEASED,
        DATA_ARRIVED,
        UNSOLICITED,
        STSN_REQUEST
    } What;
    std::string Node, Appl;
    uint32_t Reason;
    uint64_t Generation; // of the connection, node or START when the event was made: a later change voids it
    uint32_t Conv = 0;   // DATA_ARRIVED: the started conversation
    std::array<uint32_t, 3> Stsn{};
};

struct Conn {
    ConnState State = RELEASED;
    uint64_t Generation = 0;
    int32_t Contention = 0, InitialData = 0, Stsn = 0, UnsolData = 0, UnsolDataCk = 0;
    std::optional<LuRTTnTarget> Target;     // a TN3270E host's, else the scripted target's
    std::shared_ptr<LuRTTnSession> Session; // while a TN3270E connection is acquired
};

struct Engine {
    std::mutex Lock;
    std::condition_variable Wake;
    std::atomic<bool> Here{false};
    void *Tca = nullptr;
    LuRT_Callbacks Callbacks{};
    std::map<std::string, Conn> Conns;     // node + appl
    std::map<std::string, uint64_t> Nodes; // node -> generation
    std::map<uint32_t, std::string> Convs;
    uint32_t NextConv = 0;
    uint64_t NextGeneration = 0;
    std::multimap<int64_t, Event> Events;
    bool TimerRunning = false;
    // The script, read at start.
    std::map<std::string, std::vector<Step>> Steps; // by APPL
    std::map<std::string, size_t> StepsUsed;
    std::map<std::string, std::vector<uint32_t>> Codes; // by verb
    std::map<std::string, std::vector<Chain>> Chains;   // by APPL: the data partner's answers
    std::map<std::string, size_t> ChainsUsed;
    std::map<std::string, size_t> CodesUsed;
    // The TN3270E hosts by APPL (LuRT_SetTargets, read at start) and the conversations on their sessions.
    std::string TargetsText;
    std::map<std::string, LuRTTnTarget> Targets;
    std::map<uint32_t, std::shared_ptr<LuRTTnSession>> TnConvs;
    std::map<std::string, std::vector<int64_t>> Arrivals; // by APPL: when the data after a START comes
    std::map<std::string, size_t> ArrivalsUsed;
    std::map<uint32_t, uint64_t> Starts;                // conversation -> generation of its pending START
    std::map<uint32_t, std::array<uint32_t, 3>> StsnOf; // an STSN request's conversation -> its values
    // The channel.
    std::atomic<uint64_t> ChannelGeneration{0};
    int ListenFd = -1;           // the accept thread's, shut down (not closed) by a stop
    std::map<int, int> Channels; // fd -> peer pid
};

Engine &engine() {
    static Engine *e = new Engine; // outlives static destruction: its threads may still run at exit
    return *e;
}

bool number(const char *t, uint32_t *v) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long x = std::strtoull(t, &end, 0);
    if (errno != 0 || end == t || *end != '\0' || x > 0xFFFFFFFFull) return false;
    *v = uint32_t(x);
    return true;
}

// "APPL acquire accept MS", "APPL acquire refuse REASON MS", "APPL lose MS", "APPL release MS" (the APPL
// as its 8 characters with trailing blanks left off), or "VERB CODE" for the verb's next answer. A line
// that does not parse is skipped.
void readScript(Engine &e) {
    e.Steps.clear();
    e.StepsUsed.clear();
    e.Codes.clear();
    e.CodesUsed.clear();
    e.Chains.clear();
    e.ChainsUsed.clear();
    e.Arrivals.clear();
    e.ArrivalsUsed.clear();
    const char *path = std::getenv("KOVA_LURT_SCRIPT");
    if (path == nullptr || *path == '\0') return;
    FILE *f = std::fopen(path, "re");
    if (f == nullptr) return;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char w[6][40] = {};
        const int n = std::sscanf(line, "%39s %39s %39s %39s %39s %39s", w[0], w[1], w[2], w[3], w[4], w[5]);
        uint32_t a = 0, b = 0;
        if (n == 2 && (std::strncmp(w[0], "ComLU_LU0", 9) == 0 || std::strcmp(w[0], "FAAFPSIN") == 0) &&
            number(w[1], &a)) {
            e.Codes[w[0]].push_back(a);
            continue;
        }
        if (n < 2 || std::strlen(w[0]) > 8) continue;
        char appl[9];
        std::snprintf(appl, sizeof appl, "%-8s", w[0]);
        auto &steps = e.Steps[appl];
        if (std::strcmp(w[1], "acquire") == 0 && std::strcmp(w[2], "accept") == 0 && n == 4 &&
            number(w[3], &a))
            steps.push_back({Step::ACCEPT, 0, a, {}});
        else if (std::strcmp(w[1], "acquire") == 0 && std::strcmp(w[2], "refuse") == 0 && n == 5 &&
                 number(w[3], &a) && number(w[4], &b))
            steps.push_back({Step::REFUSE, a, b, {}});
        else if (std::strcmp(w[1], "lose") == 0 && n == 3 && number(w[2], &a))
            steps.push_back({Step::LOSE, LURT_SESSION_LOST, a, {}});
        else if (std::strcmp(w[1], "release") == 0 && n == 3 && number(w[2], &a))
            steps.push_back({Step::RELEASE, 0, a, {}});
        else if (std::strcmp(w[1], "unsolicited") == 0 && n == 3 && number(w[2], &a))
            steps.push_back({Step::UNSOLICITED, 0, a, {}});
        else if (uint32_t in = 0, out = 0, status = 0; std::strcmp(w[1], "stsn") == 0 && n == 6 &&
                                                       number(w[2], &a) && number(w[3], &in) &&
                                                       number(w[4], &out) && number(w[5], &status))
            steps.push_back({Step::STSN, 0, a, {in, out, status}});
        else if (std::strcmp(w[1], "arrive") == 0 && n == 3 && number(w[2], &a))
            e.Arrivals[appl].push_back(a);
        else if (std::strcmp(w[1], "partner") == 0 && n == 2)
            e.Chains[appl];
        else if (uint32_t end = 0, fmh = 0; std::strcmp(w[1], "data") == 0 && n == 6 && number(w[2], &a) &&
                                            a <= 0x100000 && std::strlen(w[3]) == 1 && number(w[4], &end) &&
                                            number(w[5], &fmh))
            e.Chains[appl].push_back({a, w[3][0], end, fmh});
    }
    std::fclose(f);
}

// The verb's next scripted answer, or fallback.
uint32_t scripted(Engine &e, const char *verb, uint32_t fallback) {
    auto it = e.Codes.find(verb);
    if (it == e.Codes.end()) return fallback;
    size_t &used = e.CodesUsed[verb];
    return used < it->second.size() ? it->second[used++] : fallback;
}

// The APPL's next step of one of the kinds given, taken only when it is of them.
bool nextStep(Engine &e, const std::string &appl, std::initializer_list<Step::Kind> kinds, Step *out) {
    auto it = e.Steps.find(appl);
    if (it == e.Steps.end()) return false;
    size_t &used = e.StepsUsed[appl];
    if (used >= it->second.size()) return false;
    for (Step::Kind k : kinds)
        if (it->second[used].What == k) {
            *out = it->second[used++];
            return true;
        }
    return false;
}

void timerBody(void *);

void endSession(Conn &c) {
    if (c.Session) c.Session->close();
    c.Session.reset();
}

// The conversations of the connection key end with its session.
void dropConvs(Engine &e, const std::string &key) {
    for (auto it = e.Convs.begin(); it != e.Convs.end();) {
        if (it->second != key) {
            ++it;
            continue;
        }
        e.TnConvs.erase(it->first);
        it = e.Convs.erase(it);
    }
}

void schedule(Engine &e, int64_t delay, Event ev) {
    e.Events.emplace(luRT_NowMs() + delay, std::move(ev));
    if (!e.TimerRunning) {
        e.TimerRunning = true;
        drav_ThreadCreate(timerBody, nullptr, 0, 0, nullptr);
    }
    e.Wake.notify_all();
}

// A connection that was acquired: its APPL's next step may lose it unasked, and the one after may have the
// partner send unsolicited data or an STSN request.
void acquired(Engine &e, const std::string &key, Conn &c) {
    c.State = ACQUIRED;
    Step s{};
    const std::string node = key.substr(0, 8), appl = key.substr(8);
    if (nextStep(e, appl, {Step::LOSE}, &s))
        schedule(e, s.Delay, {Event::CONN_RELEASED, node, appl, s.Reason, c.Generation});
    if (nextStep(e, appl, {Step::UNSOLICITED, Step::STSN}, &s))
        schedule(e, s.Delay,
                 {s.What == Step::STSN ? Event::STSN_REQUEST : Event::UNSOLICITED, node, appl, 0,
                  c.Generation, 0, s.Stsn});
}

uint32_t newConversation(Engine &e, const std::string &key) {
    do {
        ++e.NextConv;
    } while (e.NextConv == 0 || e.Convs.count(e.NextConv) != 0);
    e.Convs[e.NextConv] = key;
    return e.NextConv;
}

// A partner's event on a session, as it falls due: false when what it was made for changed meanwhile.
bool partnerEvent(Engine &e, Event &ev) {
    if (ev.What == Event::DATA_ARRIVED) {
        auto it = e.Starts.find(ev.Conv);
        if (it == e.Starts.end() || it->second != ev.Generation || e.Convs.count(ev.Conv) == 0) return false;
        e.Starts.erase(it);
        return true;
    }
    auto it = e.Conns.find(ev.Node + ev.Appl);
    if (it == e.Conns.end() || it->second.Generation != ev.Generation || it->second.State != ACQUIRED)
        return false;
    // The connection's definition says whether the region takes these.
    if ((ev.What == Event::STSN_REQUEST ? it->second.Stsn : it->second.UnsolData) == 0) return false;
    if (ev.What == Event::STSN_REQUEST) {
        ev.Conv = newConversation(e, it->first);
        e.StsnOf[ev.Conv] = ev.Stsn;
    }
    return true;
}

// The events as they fall due, each checked against the state it was made for and then reported.
void timerBody(void *) {
    Engine &e = engine();
    std::unique_lock<std::mutex> g(e.Lock);
    for (;;) {
        if (e.Events.empty()) {
            e.Wake.wait_for(g, std::chrono::seconds(1));
            continue;
        }
        const int64_t due = e.Events.begin()->first, now = luRT_NowMs();
        if (due > now) {
            e.Wake.wait_for(g, std::chrono::milliseconds(due - now));
            continue;
        }
        Event ev = e.Events.begin()->second;
        e.Events.erase(e.Events.begin());
        bool report = false;
        if (ev.What == Event::DATA_ARRIVED || ev.What == Event::UNSOLICITED ||
            ev.What == Event::STSN_REQUEST) {
            report = partnerEvent(e, ev);
        } else if (ev.What == Event::CONN_ACQUIRED || ev.What == Event::CONN_RELEASED) {
            auto it = e.Conns.find(ev.Node + ev.Appl);
            if (it != e.Conns.end() && it->second.Generation == ev.Generation) {
                report = true;
                if (ev.What == Event::CONN_ACQUIRED) {
                    acquired(e, it->first, it->second);
                } else {
                    it->second.State = RELEASED;
                    it->second.Generation = ++e.NextGeneration;
                    endSession(it->second);
                }
            }
        } else {
            auto it = e.Nodes.find(ev.Node);
            report = it != e.Nodes.end() && it->second == ev.Generation;
        }
        if (!report) continue;
        const LuRT_Callbacks cb = e.Callbacks;
        void *tca = e.Tca;
        g.unlock();
        static const char *const names[] = {"ConnAcquired", "ConnReleased",    "NodeAcquired", "NodeReleased",
                                            "DataArrived",  "UnsolicitedData", "StsnRequest"};
        char line[160];
        std::snprintf(line, sizeof line, "callback %s '%.8s' '%.8s' reason %u conversation %u",
                      names[ev.What], ev.Node.c_str(), ev.Appl.c_str(), ev.Reason, ev.Conv);
        uint32_t answer = 0;
        switch (ev.What) {
        case Event::CONN_ACQUIRED:
            if (cb.ConnAcquired != nullptr) cb.ConnAcquired(tca, ev.Node.c_str(), ev.Appl.c_str(), ev.Reason);
            break;
        case Event::CONN_RELEASED:
            if (cb.ConnReleased != nullptr)
                cb.ConnReleased(tca, ev.Node.c_str(), ev.Appl.c_str(), ev.Reason, 0);
            break;
        case Event::NODE_ACQUIRED:
            if (cb.NodeAcquired != nullptr) cb.NodeAcquired(tca, ev.Node.c_str(), ev.Reason);
            break;
        case Event::NODE_RELEASED:
            if (cb.NodeReleased != nullptr) cb.NodeReleased(tca, ev.Node.c_str(), ev.Reason, 0);
            break;
        case Event::DATA_ARRIVED:
            if (cb.DataArrived != nullptr) answer = cb.DataArrived(tca, ev.Conv, ev.Reason);
            break;
        case Event::UNSOLICITED:
            if (cb.UnsolicitedData != nullptr)
                answer = cb.UnsolicitedData(tca, ev.Node.c_str(), ev.Appl.c_str());
            break;
        case Event::STSN_REQUEST:
            if (cb.StsnRequest != nullptr)
                answer = cb.StsnRequest(tca, ev.Conv, ev.Node.c_str(), ev.Appl.c_str());
            break;
        }
        luRT_LogLine(std::string(line) + " answered " + std::to_string(answer));
        g.lock();
    }
}

struct ChannelArg {
    int Fd;
    int Pid;
    uint64_t Generation;
};

void forget(Engine &e, int fd) {
    std::lock_guard<std::mutex> g(e.Lock);
    e.Channels.erase(fd);
    ::close(fd);
}

// One process's channel: a request at a time, each answered; a malformed one is answered as such and the
// channel goes on. A request that does not arrive whole in time, or a stopped engine, ends the channel.
void channelBody(void *p) {
    const ChannelArg a = *static_cast<ChannelArg *>(p);
    delete static_cast<ChannelArg *>(p);
    Engine &e = engine();
    for (;;) {
        const bool stopped = e.ChannelGeneration.load() != a.Generation;
        pollfd pfd{a.Fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, stopped ? 0 : 500);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0 && stopped) break; // a request that came before the end is still answered
        if (r <= 0) continue;
        LuRTRequest rq{};
        if (!luRT_Transfer(a.Fd, &rq, sizeof rq, false, luRT_NowMs() + REQUEST_DEADLINE)) break;
        LuRTReply rp{};
        if (!luRT_RequestOk(rq)) {
            rp.Code = LURT_MALFORMED;
            luRT_LogLine("malformed request from pid " + std::to_string(a.Pid));
        } else {
            luRT_EngineDo(rq, rp, a.Pid);
        }
        rp.Magic = LURT_MAGIC;
        if (!luRT_Transfer(a.Fd, &rp, sizeof rp, true, luRT_NowMs() + REQUEST_DEADLINE)) break;
    }
    forget(e, a.Fd);
}

// Takes the region's processes in: the listener's own uid and, where the region checks it, a process of
// the region; each within the limits on open channels. The thread owns the listening socket and closes it
// once the engine stopped, so that no other descriptor of the same number is ever accepted on.
struct AcceptArg {
    int Fd;
    uint64_t Generation;
};

void acceptBody(void *p) {
    const AcceptArg a = *static_cast<AcceptArg *>(p);
    delete static_cast<AcceptArg *>(p);
    Engine &e = engine();
    while (e.ChannelGeneration.load() == a.Generation) {
        pollfd pfd{a.Fd, POLLIN, 0};
        if (::poll(&pfd, 1, 200) <= 0) continue;
        const int fd = ::accept4(a.Fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ucred cred{};
        socklen_t len = sizeof cred;
        bool ok = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
        LuRT_Callbacks cb;
        {
            std::lock_guard<std::mutex> g(e.Lock);
            cb = e.Callbacks;
        }
        if (ok && cb.PeerAllowed != nullptr) ok = cb.PeerAllowed(cred.pid) != 0;
        if (!ok) {
            luRT_LogLine("refused channel of pid " + std::to_string(cred.pid) + " uid " +
                         std::to_string(cred.uid));
            ::close(fd);
            continue;
        }
        {
            std::lock_guard<std::mutex> g(e.Lock);
            int ofPeer = 0;
            for (const auto &[f, pid] : e.Channels)
                ofPeer += pid == cred.pid;
            if (int(e.Channels.size()) >= MAX_CHANNELS || ofPeer >= MAX_CHANNELS_PER_PEER) {
                ::close(fd);
                continue;
            }
            e.Channels[fd] = cred.pid;
        }
        if (drav_ThreadCreate(channelBody, new ChannelArg{fd, cred.pid, a.Generation}, 0, 0, nullptr) != 0)
            forget(e, fd);
    }
    ::close(a.Fd);
}

uint32_t start(Engine &e, void *tca) {
    std::unique_lock<std::mutex> g(e.Lock);
    if (e.Here.load()) return LURT_EXISTS;
    readScript(e);
    std::string bad;
    if (!luRT_ReadTargets(e.TargetsText, &e.Targets, &bad)) {
        luRT_LogLine("target map word '" + bad + "' does not read as APPL=HOST:PORT");
        return LURT_BAD_ARGUMENT;
    }
    const uint32_t scriptedCode = scripted(e, "FAAFPSIN", 0);
    if (scriptedCode != 0) return scriptedCode;
    const std::string name = luRT_ChannelName();
    if (name.empty()) return LURT_BAD_ARGUMENT;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return LURT_NOT_STARTED;
    sockaddr_un addr;
    const socklen_t len = luRT_ChannelAddress(name, &addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(fd, 64) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EADDRINUSE ? LURT_EXISTS : LURT_NOT_STARTED;
    }
    e.Tca = tca;
    e.ListenFd = fd;
    const uint64_t generation = ++e.ChannelGeneration;
    auto *arg = new AcceptArg{fd, generation};
    if (drav_ThreadCreate(acceptBody, arg, 0, 0, nullptr) != 0) {
        delete arg;
        e.ListenFd = -1;
        ::close(fd);
        return LURT_NOT_STARTED;
    }
    e.Here.store(true);
    return LURT_OK;
}

// Closes the channel: the accept thread and every channel thread end at their next look (within half a
// second), so that a stop asked over a channel is still answered. The listening socket refuses connections
// from now on, so a verb after the stop's answer finds no listener rather than one about to end.
void stop(Engine &e) {
    std::lock_guard<std::mutex> g(e.Lock);
    e.Here.store(false);
    ++e.ChannelGeneration;
    if (e.ListenFd >= 0) ::shutdown(e.ListenFd, SHUT_RDWR);
    e.ListenFd = -1;
}

// Every session ends at once, without callbacks, and no event is left to come.
void shutdownNow(Engine &e) {
    std::lock_guard<std::mutex> g(e.Lock);
    e.Events.clear();
    for (auto &[key, c] : e.Conns) {
        c.State = RELEASED;
        c.Generation = ++e.NextGeneration;
        endSession(c);
    }
    e.Convs.clear();
    e.TnConvs.clear();
    e.Starts.clear();
    e.StsnOf.clear();
}

void appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string &out, const char *format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) out.append(line, size_t(std::min(n, int(sizeof line) - 1)));
}

const char *stateName(ConnState s) {
    return s == RELEASED    ? "released"
           : s == ACQUIRING ? "acquiring"
           : s == ACQUIRED  ? "acquired"
                            : "releasing";
}

// The dump's text of the object the names give, or false when there is none.
bool dumpText(Engine &e, const std::string &n1, const std::string &n2, std::string &out) {
    const std::string blanks(8, ' ');
    if (n1 == blanks && n2 == blanks) {
        appendf(out, "LU0 runtime: %zu nodes, %zu connections, %zu conversations, %zu events, %zu channels\n",
                e.Nodes.size(), e.Conns.size(), e.Convs.size(), e.Events.size(), e.Channels.size());
        return true;
    }
    if (n2 == blanks) {
        if (e.Nodes.count(n1) == 0) return false;
        appendf(out, "node '%s'\n", n1.c_str());
        return true;
    }
    auto it = e.Conns.find(n1 + n2);
    if (it == e.Conns.end()) return false;
    const Conn &c = it->second;
    appendf(out, "connection '%s' '%s' %s contention %d initial data %d stsn %d unsolicited %d/%d\n",
            n1.c_str(), n2.c_str(), stateName(c.State), c.Contention, c.InitialData, c.Stsn, c.UnsolData,
            c.UnsolDataCk);
    if (c.Target)
        appendf(out, "host %.253s port %s %s\n", c.Target->Host.c_str(), c.Target->Port.c_str(),
                c.Session ? c.Session->describe().c_str() : "not connected");
    for (const auto &[id, key] : e.Convs)
        if (key == it->first) appendf(out, "conversation %u\n", id);
    return true;
}

// The buffer a verb names, as the region's check finds it.
bool bufferOk(const Engine &e, const LuRTRequest &rq) {
    uint32_t address, length;
    switch (rq.Op) {
    case LUOP_SEND:
        address = rq.Arg[1], length = rq.Arg[2];
        break;
    case LUOP_RECEIVE:
        address = rq.Arg[2], length = rq.Arg[3];
        break;
    case LUOP_DUMP:
        address = rq.Arg[0], length = rq.Arg[1];
        break;
    default:
        return true;
    }
    if (address == 0 || uint64_t(address) + length > 0x100000000ull) return false;
    return e.Callbacks.BufferAllowed == nullptr || e.Callbacks.BufferAllowed(address, length) != 0;
}

// The scripted data partner of appl: a verb's script code first; a send is taken whole (its bytes
// logged), a receive gets the APPL's next chain, within the room given.
uint32_t partner(Engine &e, const LuRTRequest &rq, LuRTReply &rp, const std::string &appl) {
    if (const uint32_t code = scripted(e, luRT_OpName(rq.Op), 0); code != 0) return code;
    if (rq.Op == LUOP_SEND) {
        const auto *data = reinterpret_cast<const unsigned char *>(uintptr_t(rq.Arg[1]));
        std::string line = "partner received " + std::to_string(rq.Arg[2]) + " bytes '";
        for (uint32_t i = 0; i < rq.Arg[2] && i < 64; ++i)
            line += data[i] >= 0x20 && data[i] < 0x7F ? char(data[i]) : '.';
        luRT_LogLine(line + "'");
        return LURT_OK;
    }
    if (rq.Op != LUOP_RECEIVE) return LURT_OK;
    const auto &chains = e.Chains[appl];
    size_t &used = e.ChainsUsed[appl];
    if (used >= chains.size()) return LURT_TIMED_OUT; // the partner has nothing more to say
    const Chain &c = chains[used];
    if (c.Length > rq.Arg[3] || int32_t(rq.Arg[3]) <= 0) return LURT_NO_ROOM; // kept for a larger room
    ++used;
    std::memset(reinterpret_cast<void *>(uintptr_t(rq.Arg[2])), c.Fill, c.Length);
    rp.Out[0] = c.EndStatus;
    rp.Out[1] = c.FmhStatus;
    rp.Out[2] = c.Length;
    return LURT_OK;
}

// A TN3270E session the host ended: the connection's lost path, unless it has moved on since.
void tnLost(const std::string &key, uint64_t generation, LuRTTnSession *s) {
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.Lock);
    auto it = e.Conns.find(key);
    if (it == e.Conns.end() || it->second.Generation != generation || it->second.Session.get() != s) return;
    luRT_LogLine("tn3270e session of '" + key.substr(0, 8) + "' '" + key.substr(8) + "' ended by the host");
    schedule(e, 0, {Event::CONN_RELEASED, key.substr(0, 8), key.substr(8), LURT_SESSION_LOST, generation});
}

struct TnAcquireArg {
    std::string Key;
    LuRTTnTarget Target;
    uint64_t Generation;
};

// Connects and negotiates off the engine's lock; the acquire ends in its callback unless the connection
// moved on meanwhile.
void tnAcquireBody(void *p) {
    const std::unique_ptr<TnAcquireArg> a(static_cast<TnAcquireArg *>(p));
    const std::string node = a->Key.substr(0, 8), appl = a->Key.substr(8), key = a->Key;
    const uint64_t generation = a->Generation;
    std::string why;
    std::shared_ptr<LuRTTnSession> s = LuRTTnSession::open(
        a->Target, node, [key, generation](LuRTTnSession *ended) { tnLost(key, generation, ended); }, &why);
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.Lock);
    // A session that ended before it was the connection's had its end ignored: it is no acquire. One that
    // ends from here on finds itself the connection's.
    if (s && s->ended()) {
        why = "the host ended the session at once";
        s.reset();
    }
    luRT_LogLine("tn3270e '" + node + "' '" + appl + "' " + a->Target.Host + " port " + a->Target.Port +
                 ": " + (s ? "acquired as " + s->describe() : why));
    auto it = e.Conns.find(key);
    if (it == e.Conns.end() || it->second.Generation != generation || it->second.State != ACQUIRING) {
        if (s) s->close();
        return;
    }
    if (s) {
        it->second.Session = s;
        schedule(e, 0, {Event::CONN_ACQUIRED, node, appl, 0, generation});
    } else {
        schedule(e, 0, {Event::CONN_RELEASED, node, appl, LURT_REFUSED, generation});
    }
}

uint32_t tnAcquire(const std::string &key, Conn &c) {
    endSession(c);
    c.State = ACQUIRING;
    auto *arg = new TnAcquireArg{key, *c.Target, c.Generation};
    if (drav_ThreadCreate(tnAcquireBody, arg, 0, 0, nullptr) != 0) {
        delete arg;
        c.State = RELEASED;
        return LURT_NOT_STARTED;
    }
    return LURT_OK;
}

// What a TN3270E session has of the control verbs: no negative response sense to extract; START, ISSUE and
// EXTRACT STSN have no counterpart.
uint32_t tnControl(const LuRTRequest &rq, LuRTReply &rp) {
    if (rq.Op != LUOP_EXTRACT_CONV) return LURT_NOT_SUPPORTED;
    rp.Out[0] = 0;
    return LURT_OK;
}

// The session of a TN3270E conversation's SEND or RECEIVE, which runs off the engine's lock; false when the
// verb is not one (the engine carries it out).
bool tnDataVerb(Engine &e, const LuRTRequest &rq, std::shared_ptr<LuRTTnSession> *session, uint32_t *code) {
    if (rq.Op != LUOP_SEND && rq.Op != LUOP_RECEIVE) return false;
    auto it = e.TnConvs.find(rq.Arg[0]);
    if (it == e.TnConvs.end()) return false;
    if (!bufferOk(e, rq))
        *code = LURT_BAD_ARGUMENT;
    else
        *session = it->second;
    return true;
}

uint32_t tnData(LuRTTnSession &s, const LuRTRequest &rq, LuRTReply &rp) {
    if (rq.Op == LUOP_SEND)
        return s.send(reinterpret_cast<const void *>(uintptr_t(rq.Arg[1])), rq.Arg[2], &rp.Out[0],
                      &rp.Out[1]);
    rp.Out[0] = 0; // end status: a record is whole
    rp.Out[1] = 0;
    return s.receive(reinterpret_cast<void *>(uintptr_t(rq.Arg[2])), int32_t(rq.Arg[3]), int32_t(rq.Arg[4]),
                     &rp.Out[2], &rp.Out[5], &rp.Out[6]);
}

// A START on conversation conv: accepted where the APPL has a partner, whose data then comes when the
// APPL's next "arrive" line says; without one the START's time-out (seconds, 0 none) is reported.
uint32_t startVerb(Engine &e, const LuRTRequest &rq, uint32_t conv, const std::string &key) {
    const std::string appl = key.substr(8);
    const bool partnered = e.Chains.count(appl) != 0 || e.Arrivals.count(appl) != 0;
    if (const uint32_t code = scripted(e, "ComLU_LU0Start", partnered ? LURT_OK : LURT_NOT_SUPPORTED);
        code != LURT_OK)
        return code;
    const uint64_t generation = e.Starts[conv] = ++e.NextGeneration;
    const auto arrivals = e.Arrivals.find(appl);
    size_t &used = e.ArrivalsUsed[appl];
    const int32_t timeout = int32_t(rq.Arg[1]);
    if (arrivals != e.Arrivals.end() && used < arrivals->second.size())
        schedule(e, arrivals->second[used++],
                 {Event::DATA_ARRIVED, key.substr(0, 8), appl, LURT_DATA_CAME, generation, conv, {}});
    else if (timeout > 0)
        schedule(e, int64_t(timeout) * 1000,
                 {Event::DATA_ARRIVED, key.substr(0, 8), appl, LURT_START_TIMED_OUT, generation, conv, {}});
    return LURT_OK;
}

uint32_t doVerb(Engine &e, const LuRTRequest &rq, LuRTReply &rp) {
    if (!bufferOk(e, rq)) return LURT_BAD_ARGUMENT;
    const std::string node(rq.Name1, 8), appl(rq.Name2, 8), key = node + appl;
    const char *verb = luRT_OpName(rq.Op);
    auto conn = e.Conns.find(key);
    auto conv = e.Convs.find(rq.Arg[0]);
    switch (rq.Op) {
    case LUOP_ADD_CONN: {
        if (conn != e.Conns.end()) return LURT_EXISTS;
        Conn c;
        c.Generation = ++e.NextGeneration;
        c.Contention = int32_t(rq.Arg[0]);
        c.InitialData = int32_t(rq.Arg[1]);
        c.Stsn = int32_t(rq.Arg[2]);
        c.UnsolData = int32_t(rq.Arg[3]);
        c.UnsolDataCk = int32_t(rq.Arg[4]);
        if (auto t = e.Targets.find(appl); t != e.Targets.end()) c.Target = t->second;
        e.Conns[key] = c;
        return LURT_OK;
    }
    case LUOP_ACQUIRE_CONN: {
        if (conn == e.Conns.end()) return LURT_NO_CONNECTION;
        Conn &c = conn->second;
        if (const uint32_t code = scripted(e, verb, 0); code != 0) return code;
        c.Generation = ++e.NextGeneration;
        if (c.Target) return tnAcquire(key, c);
        Step s{Step::ACCEPT, 0, 0, {}};
        nextStep(e, appl, {Step::ACCEPT, Step::REFUSE}, &s);
        c.State = ACQUIRING;
        if (s.What == Step::ACCEPT)
            schedule(e, s.Delay, {Event::CONN_ACQUIRED, node, appl, 0, c.Generation, 0, {}});
        else
            schedule(e, s.Delay, {Event::CONN_RELEASED, node, appl, s.Reason, c.Generation, 0, {}});
        return LURT_OK;
    }
    case LUOP_RELEASE_CONN: {
        if (conn == e.Conns.end()) return LURT_NO_CONNECTION;
        Conn &c = conn->second;
        if (const uint32_t code = scripted(e, verb, 0); code != 0) return code;
        c.Generation = ++e.NextGeneration;
        Step s{Step::RELEASE, 0, 0, {}};
        nextStep(e, appl, {Step::RELEASE}, &s);
        c.State = RELEASING;
        endSession(c);
        dropConvs(e, key);
        schedule(e, s.Delay, {Event::CONN_RELEASED, node, appl, 0, c.Generation, 0, {}});
        return LURT_OK;
    }
    case LUOP_DELETE_CONN:
        if (conn == e.Conns.end()) return LURT_NO_CONNECTION;
        endSession(conn->second);
        e.Conns.erase(conn);
        dropConvs(e, key);
        return LURT_OK;
    case LUOP_ACQUIRE_NODE:
    case LUOP_RELEASE_NODE: {
        if (const uint32_t code = scripted(e, verb, 0); code != 0) return code;
        const uint64_t generation = e.Nodes[node] = ++e.NextGeneration;
        schedule(e, 0,
                 {rq.Op == LUOP_ACQUIRE_NODE ? Event::NODE_ACQUIRED : Event::NODE_RELEASED,
                  node,
                  "",
                  0,
                  generation,
                  0,
                  {}});
        return LURT_OK;
    }
    case LUOP_DELETE_NODE:
        return e.Nodes.erase(node) != 0 ? LURT_OK : LURT_NO_NODE;
    case LUOP_ALLOCATE:
        if (conn == e.Conns.end()) return LURT_NO_CONNECTION;
        if (conn->second.State != ACQUIRED) return LURT_NOT_ACQUIRED;
        if (const uint32_t code = scripted(e, verb, 0); code != 0) return code;
        rp.Out[0] = newConversation(e, key);
        if (conn->second.Session) e.TnConvs[rp.Out[0]] = conn->second.Session;
        return LURT_OK;
    case LUOP_FREE:
    case LUOP_FORCE_PURGE:
        if (conv == e.Convs.end()) return LURT_NO_CONVERSATION;
        e.TnConvs.erase(conv->first);
        e.Starts.erase(conv->first);
        e.StsnOf.erase(conv->first);
        e.Convs.erase(conv);
        return LURT_OK;
    case LUOP_CANCEL_START:
        if (conv != e.Convs.end()) e.Starts.erase(conv->first);
        [[fallthrough]];
    case LUOP_PURGE:
        if (auto tn = e.TnConvs.find(rq.Arg[0]); tn != e.TnConvs.end()) {
            if (rq.Op == LUOP_PURGE) tn->second->purge();
            return LURT_OK;
        }
        return conv == e.Convs.end() ? LURT_NO_CONVERSATION : scripted(e, verb, LURT_OK);
    case LUOP_SEND:
    case LUOP_RECEIVE:
    case LUOP_ISSUE:
    case LUOP_EXTRACT_CONV:
        if (e.TnConvs.count(rq.Arg[0]) != 0) return tnControl(rq, rp);
        if (conv != e.Convs.end() && e.Chains.count(conv->second.substr(8)) != 0)
            return partner(e, rq, rp, conv->second.substr(8));
        // Without a data partner a data verb answers its script's code.
        return conv == e.Convs.end() ? LURT_NO_CONVERSATION : scripted(e, verb, LURT_NOT_SUPPORTED);
    case LUOP_START:
        if (e.TnConvs.count(rq.Arg[0]) != 0) return tnControl(rq, rp);
        return conv == e.Convs.end() ? LURT_NO_CONVERSATION : startVerb(e, rq, conv->first, conv->second);
    case LUOP_EXTRACT_STSN:
        if (e.TnConvs.count(rq.Arg[0]) != 0) return tnControl(rq, rp);
        if (auto stsn = e.StsnOf.find(rq.Arg[0]); conv != e.Convs.end() && stsn != e.StsnOf.end()) {
            if (const uint32_t code = scripted(e, verb, 0); code != 0) return code;
            for (int i = 0; i < 3; ++i)
                rp.Out[i] = stsn->second[size_t(i)];
            return LURT_OK;
        }
        return conv == e.Convs.end() ? LURT_NO_CONVERSATION : scripted(e, verb, LURT_NOT_SUPPORTED);
    case LUOP_DUMP: {
        std::string text;
        if (!dumpText(e, node, appl, text))
            return appl == std::string(8, ' ') ? LURT_NO_NODE : LURT_NO_CONNECTION;
        const uint32_t n = uint32_t(std::min<size_t>(text.size(), rq.Arg[1]));
        if (n > 0) std::memcpy(reinterpret_cast<void *>(uintptr_t(rq.Arg[0])), text.data(), n);
        rp.Out[0] = n;
        rp.Out[1] = rq.Arg[0];
        return LURT_OK;
    }
    default:
        return LURT_MALFORMED;
    }
}

} // namespace

bool luRT_EngineHere() {
    return engine().Here.load();
}

void luRT_EngineDo(const LuRTRequest &rq, LuRTReply &rp, int callerPid) {
    Engine &e = engine();
    if (rq.Op == LUOP_SHUTDOWN) {
        if (rq.Arg[0] == LURT_SHUTDOWN)
            shutdownNow(e);
        else
            stop(e);
        rp.Code = LURT_OK;
    } else {
        std::shared_ptr<LuRTTnSession> tn;
        {
            std::lock_guard<std::mutex> g(e.Lock);
            if (!e.Here.load())
                rp.Code = LURT_NOT_STARTED;
            else if (!tnDataVerb(e, rq, &tn, &rp.Code))
                rp.Code = doVerb(e, rq, rp);
        }
        if (tn) rp.Code = tnData(*tn, rq, rp);
    }
    luRT_Log(callerPid, rq, rp.Code);
}

void LuRT_SetTargets(const char *targets) {
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.Lock);
    e.TargetsText = targets != nullptr ? std::string(targets, strnlen(targets, 4096)) : std::string();
}

void LuRT_SetCallbacks(const LuRT_Callbacks *callbacks) {
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.Lock);
    e.Callbacks = callbacks != nullptr ? *callbacks : LuRT_Callbacks{};
}

uint32_t FAAFPSIN(void *tca, uint32_t request) {
    Engine &e = engine();
    uint32_t code;
    if (request == LURT_START) {
        code = start(e, tca);
        LuRTRequest rq{};
        rq.Arg[0] = request;
        rq.Op = LUOP_SHUTDOWN; // logged under the name FAAFPSIN
        luRT_Log(int(::getpid()), rq, code);
        return code;
    }
    if (request != LURT_STOP && request != LURT_SHUTDOWN) return LURT_BAD_ARGUMENT;
    if (!e.Here.load()) return luRT_ClientShutdown(request);
    LuRTRequest rq{};
    LuRTReply rp{};
    rq.Magic = LURT_MAGIC;
    rq.Op = LUOP_SHUTDOWN;
    rq.Arg[0] = request;
    luRT_EngineDo(rq, rp, int(::getpid()));
    return rp.Code;
}
