// The two-region fixture: A and B made, defined for each other, started and ended together.
#include "test/support/tworegions.h"

#include "test/support/gdbattach.h"
#include "test/support/kovatest.h"
#include "test/support/pgcluster.h"
#include "test/support/programregion.h"
#include "test/support/stanzas.h"
#include "test/support/tcppartner.h"
#include "msg/msgids.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kovatest {

using namespace std::chrono_literals;

namespace {

// Region r's key of sysid from also under sysid to (kept once made), as kovalinkkey leaves a key.
void shareKey(const RegionRun &r, const std::string &from, const std::string &to) {
    // copy_file throws when the key of from is not there, so the pair's keys must have been made
    // first, as SetUp does.
    const std::filesystem::path keys = std::filesystem::path(r.dir()) / "keys";
    std::filesystem::copy_file(keys / (from + ".key"), keys / (to + ".key"),
                               std::filesystem::copy_options::skip_existing);
    // Set even when the copy was skipped, so the key under to ends up readable and writable by its
    // owner alone.
    std::filesystem::permissions(keys / (to + ".key"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

} // namespace

// Only sets the flag, picks ports and copies keys: A's RGB key also becomes WXB, B's RGA key also
// WXA. The stanzas wait for startBoth, which may have to change the ports. The flag also makes
// listening and restart take the executives into account.
void TwoRegions::connectExecutives() {
    executives_ = true;
    chooseExecutivePorts();
    for (RegionRun *r : {&a_, &b_})
        shareKey(*r, r == &a_ ? "RGB" : "RGA", r == &a_ ? "WXB" : "WXA");
}

// The ports are found free but not held, so another process can still take one before the
// executive binds it; startBoth then calls this again for a new pair.
void TwoRegions::chooseExecutivePorts() {
    wexaA_ = freeTcpPort(ADDRESS_A);
    do
        wexaB_ = freeTcpPort(ADDRESS_B);
    while (wexaB_ == wexaA_);
}

// Runs at each attempt of startBoth. The old stanzas go out before the new ones come in, so a
// second attempt leaves no definition that names a port given up.
void TwoRegions::defineExecutives() {
    if (executiveRelay_) executiveRelay_->setTarget(wexaB_);
    for (RegionRun *r : {&a_, &b_}) {
        const bool isA = r == &a_;
        r->removeStanza("LD", "WEXA");
        r->removeStanza("CD", isA ? "WXB" : "WXA");
        r->addStanza("LD", listenerStanza("WEXA", "open", 1, isA ? wexaA_ : wexaB_, address(*r)));
        // Only A's side can go through the relay: A then dials the relay's port, while B dials A's
        // executive directly.
        r->addStanza("CD", executiveConnection(isA, isA ? (executiveRelay_ ? executiveRelay_->port() : wexaB_)
                                                        : wexaA_));
    }
}

// Takes the kova_tcp stanza and changes its type and listener, so that both kinds of connection
// share all other attributes. It gets the default PartnerSecurity, whatever secureConnection set
// for RGB and RGA.
std::string TwoRegions::executiveConnection(bool ofA, int port) const {
    std::string cd =
        connectionStanza(ofA ? "WXB" : "WXA", luName(ofA ? b_ : a_), port, {}, ofA ? ADDRESS_B : ADDRESS_A);
    // The lengths 8 and 18 are those of the texts searched for. Were connectionStanza to write
    // either text differently, find would give npos and replace would throw std::out_of_range.
    cd.replace(cd.find("kova_tcp"), 8, "wexa_tcp");
    cd.replace(cd.find("ListenerName=\"TCP\""), 18, "ListenerName=\"WEXA\"");
    return cd;
}

// Made at the first call and the same relay afterwards. The target given here is B's port of the
// moment; defineExecutives sets it again at each attempt, while A keeps dialling the relay's own
// port.
TcpRelay &TwoRegions::relayExecutiveAToB() {
    if (!executiveRelay_) {
        executiveRelay_ = std::make_unique<TcpRelay>(wexaB_, ADDRESS_B);
        EXPECT_TRUE(executiveRelay_->ok());
        executiveRelay_->start();
    }
    return *executiveRelay_;
}

// Takes the first two and last two characters in upper case: "kvtest07" gives "KV07". A name of up
// to four characters is kept whole, so "ab1" gives "AB1".
std::string TwoRegions::derivedSysId(const std::string &lu) {
    std::string id = lu.size() < 4 ? lu : lu.substr(0, 2) + lu.substr(lu.size() - 2);
    for (char &c : id)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return id;
}

// The values go in as they are, with no quoting of their own, so none may hold a double quote or a
// newline. The closing empty line ends the stanza. executiveConnection searches this text for the
// connection type and the listener name.
std::string TwoRegions::connectionStanza(const std::string &key, const std::string &partnerLU, int port,
                                         const PartnerSecurity &s, const std::string &address) const {
    return key +
           ":\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"partner "
           "region\"\nAmendCounter=0\n"
           "Permanent=no\nConnectionType=kova_tcp\nRemoteLUName=\"" +
           partnerLU +
           "\"\nRemoteNetworkName=\"\"\nSNAConnectName=\"\"\nDefaultSNAModeName=\"\"\nGatewayName=\"\"\n"
           "ListenerName=\"TCP\"\nRemoteTCPAddress=\"" +
           address + "\"\nRemoteTCPPort=" + std::to_string(port) +
           "\nAllocateTimeout=0\nRemoteCodePageTR=\"Xelm-850\"\nInService=yes\nOutboundUserIds=" +
           s.OutboundUserIds + "\nRemoteSysSecurity=" + s.RemoteSysSecurity + "\nLinkUserId=\"" +
           s.LinkUserId + "\"\nTSLKeyMask=none\nRSLKeyMask=none\nRemoteSysEncrypt=none\n\n";
}

void TwoRegions::SetUp() {
    // The queue tables are made with each region, by kovaadmin through the cluster's environment.
    for (const auto &[name, value] : pgEnvironment())
        env_.push_back(std::make_unique<ScopedEnv>(name.c_str(), value.c_str()));
    // Must be set before make, which creates the queue tables along with the region.
    a_.queueTables_ = b_.queueTables_ = true;
    for (RegionRun *r : {&a_, &b_}) {
        r->make();
        // A fatal failure inside make returns only from make; this check stops SetUp as well.
        ASSERT_FALSE(HasFatalFailure());
        r->addStanza(
            "XAD", xaStanza("KOVAPG", r->stage_ + "/lib/libkovasqlrt.so", pgXAOpen(r->region_.regionName())));
    }
    // The key by which each proves itself to the other, as an operator makes it.
    ASSERT_EQ(
        std::system((a_.stage_ + "/bin/kovalinkkey '" + a_.dir() + "' RGB '" + b_.dir() + "' RGA").c_str()),
        0);
    // The numbers are made to differ although the addresses do too. Nothing holds the ports until
    // the listeners bind them, hence the further attempts in startBoth.
    portA_ = freeTcpPort(ADDRESS_A);
    do
        portB_ = freeTcpPort(ADDRESS_B);
    while (portB_ == portA_);
    ASSERT_GT(portA_, 0);
    ASSERT_GT(portB_, 0);
}

// GoogleTest calls this even after a fatal failure in SetUp or the test body. Both regions are
// ended before anything they use is removed.
void TwoRegions::TearDown() {
    b_.end();
    a_.end();
    for (RegionRun *r : {&a_, &b_})
        pgEndRegion(r->region_.regionName());
    // No process of either region is left to make a file there again.
    if (!holdDir_.empty()) {
        // With the error code, a directory that cannot be removed is reported as a failure of the
        // test rather than thrown out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(holdDir_, ec);
        EXPECT_FALSE(ec) << holdDir_ << ": " << ec.message();
    }
}

std::string TwoRegions::holdPath(const std::string &name) {
    if (holdDir_.empty()) {
        // mkdtemp writes the final name over the X's in place, so it needs a modifiable string.
        std::string dir = (std::filesystem::temp_directory_path() / "kova-hold.XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr) {
            ADD_FAILURE() << "no directory for the hold files: " << std::strerror(errno);
            return "";
        }
        // Stored only once the directory exists: after a failure the caller gets an empty path,
        // TearDown has nothing to remove, and the next call tries again.
        holdDir_ = dir;
    }
    return holdDir_ + "/" + name;
}

// Call it before startBoth, which writes the relay's port into A's RGB stanza and points the relay
// at B's current port at each attempt. B's RGA still goes straight to A.
TcpRelay &TwoRegions::relayAToB() {
    if (!relay_) {
        relay_ = std::make_unique<TcpRelay>(portB_, ADDRESS_B);
        EXPECT_TRUE(relay_->ok());
        relay_->start();
    }
    return *relay_;
}

void TwoRegions::secureConnection(RegionRun &in, const PartnerSecurity &security) {
    (&in == &a_ ? securityA_ : securityB_) = security;
}

// A directory is taken one level deep and must hold only regular files, since copy_file throws on
// a subdirectory. The file name without its extension becomes the program's name: "echo.so" is
// copied to bin/echo.so and defined as "echo".
void TwoRegions::addPrograms(const std::string &programs) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(programs))
        for (const auto &f : std::filesystem::directory_iterator(programs))
            files.push_back(f.path());
    else
        files.emplace_back(programs);
    for (RegionRun *r : {&a_, &b_})
        for (const auto &f : files) {
            std::filesystem::copy_file(f, r->dir() + "/bin/" + f.filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
            r->addStanza("PD", programStanza(f.stem().string()));
        }
}

std::string TwoRegions::notesFile(const RegionRun &r) const {
    return r.region_.dataPath() + "/notes";
}

std::map<std::string, std::string> TwoRegions::notes(const RegionRun &r) const {
    return readNotes(notesFile(r));
}

bool TwoRegions::noted(const RegionRun &r, const std::string &key) const {
    // The file is read anew at each try, so a note appended while this waits is found.
    return eventually([&] { return notes(r).count(key) == 1; }, 60s);
}

std::string TwoRegions::consoles() const {
    return "--- A " + a_.region_.regionName() + "\n" + a_.messages() + a_.symptoms() + "--- B " +
           b_.region_.regionName() + "\n" + b_.messages() + b_.symptoms();
}

// Works in two passes: a gdb is started on each process of both sessions, then each is waited for.
// The stacks are thus taken close together, which matters when the regions wait for each other.
std::string TwoRegions::stacks() const {
    std::string dir = (std::filesystem::temp_directory_path() / "kova-stacks.XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) return "no stacks: " + std::string(std::strerror(errno)) + "\n";
    struct Taken {
        std::string Title, File;
        pid_t Gdb;
    };
    std::vector<Taken> taken;
    for (const RegionRun *r : {&a_, &b_}) {
        // A region that has no main process has no session to look through.
        if (r->main_ <= 0) continue;
        for (const auto &[pid, args] : sessionProcesses(r->main_)) {
            std::string title = std::string(r == &a_ ? "A " : "B ") + std::to_string(pid);
            for (const std::string &a : args)
                title += " " + a;
            const std::string file = dir + "/" + std::to_string(pid);
            taken.push_back({title, file, gdbOn(pid, {"thread apply all bt"}, file)});
        }
    }
    std::string out;
    for (const Taken &t : taken) {
        // The file is read only after its gdb has ended, when its output is complete.
        exitOf(t.Gdb);
        std::ifstream in(t.File);
        out += "--- " + t.Title + "\n" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove_all(dir);
    return out;
}

// The message name, tran and code must stand on the same line. They are found as plain substrings,
// so a short tran or code can also match inside another word.
bool TwoRegions::abended(const RegionRun &r, const std::string &tran, const std::string &code) {
    std::istringstream lines(r.messages());
    for (std::string line; std::getline(lines, line);)
        if (line.find(messageName(0x0380F041u)) != std::string::npos &&
            line.find(tran) != std::string::npos && line.find(code) != std::string::npos)
            return true;
    return false;
}

Ran TwoRegions::rpcc(const RegionRun &r, const std::vector<std::string> &args) {
    return tool(r, "kovarpcc", args);
}

// The two variables point the tool at this region's own registry and endpoint map directory, so it
// finds the test's region by name.
Ran TwoRegions::tool(const RegionRun &r, const std::string &program, const std::vector<std::string> &args) {
    std::vector<std::string> all = {r.stage_ + "/bin/" + program, "-r", r.region_.regionName()};
    all.insert(all.end(), args.begin(), args.end());
    return runCaptured(all, {"KOVA_REGISTRY=" + r.region_.registryFile(),
                             "KOVA_EPMAP_DIR=" + r.region_.dataPath() + "/kova_tmp/epmap"});
}

namespace {
// How often the region's console shows message id: its listener's starts and failed starts.
size_t said(const RegionRun &r, uint32_t id) {
    // Counts over the whole console, earlier starts included; a caller learns something new only
    // by comparing with an earlier count.
    const std::string c = r.console(), name = messageName(id);
    return kovatest::occurrences(c, name);
}
} // namespace

// KOVATEST_NOTES names the same file that notes reads back. The region is recognised by its
// address, so r must be a_ or b_ itself and not a copy.
std::vector<std::pair<std::string, std::string>> TwoRegions::envOf(const RegionRun &r) const {
    std::vector<std::pair<std::string, std::string>> env = {{"KOVATEST_NOTES", notesFile(r)},
                                                            {"ORACLE_HOME", r.stage_}};
    const auto &more = &r == &a_ ? envA_ : envB_;
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

void TwoRegions::startBoth(const std::vector<std::string> &extra) {
    // Kept in a member because restart uses the same arguments again; StartType=cold is added only
    // to the local list below, so a restart is not a cold one.
    args_ = pgRegionArgs();
    args_.push_back("XPRecvTimeout=0");
    args_.insert(args_.end(), extra.begin(), extra.end());
    // A port found free can be taken (another test's outbound connection) before the listener binds it: then
    // both start again on other ports.
    for (int attempt = 1;; ++attempt) {
        Listens before[2];
        // The port may have changed since the last attempt, so the relay is pointed at it before A
        // can connect.
        if (relay_) relay_->setTarget(portB_);
        if (executives_) defineExecutives();
        const int toB = relay_ ? relay_->port() : portB_;
        for (RegionRun *r : {&a_, &b_}) {
            const bool isA = r == &a_;
            r->removeStanza("LD", "TCP");
            r->removeStanza("CD", isA ? "RGB" : "RGA");
            std::string listener = listenerStanza("TCP", "TCP", 1, isA ? portA_ : portB_, address(*r));
            // Put in before the last character rather than appended, so that the attribute stays
            // inside the stanza.
            if (const std::string &exit = isA ? listenerExitA_ : listenerExitB_; !exit.empty())
                listener.insert(listener.size() - 1, "ActionOnExit=" + exit + "\n");
            r->addStanza("LD", listener);
            // Without an RGA stanza B names its entry for A by the sysid derived from A's LU name,
            // so the pair's key must lie under that name too before B starts.
            if (isA || bDefinesA_)
                r->addStanza("CD",
                             connectionStanza(isA ? "RGB" : "RGA", luName(isA ? b_ : a_), isA ? toB : portA_,
                                              isA ? securityA_ : securityB_, address(isA ? b_ : a_)));
            else
                shareKey(b_, "RGA", derivedSysId(luName(a_)));
            // Counted before the start, so that messages of an earlier attempt are not taken for
            // those of this one.
            before[isA ? 0 : 1] = listens(*r);
            std::vector<std::string> cold = {"StartType=cold"};
            cold.insert(cold.end(), args_.begin(), args_.end());
            const auto &more = isA ? extraA_ : extraB_;
            cold.insert(cold.end(), more.begin(), more.end());
            // Neither start waits for listeners: both regions are started first and watched in the
            // loop that follows.
            r->start(cold, envOf(*r));
        }
        bool taken = false;
        for (RegionRun *r : {&a_, &b_}) {
            const int i = r == &a_ ? 0 : 1;
            ASSERT_TRUE(r->running()) << consoles();
            // Once one region reports a port taken, the flag stays set and the wait for the other
            // ends at its first look.
            ASSERT_TRUE(eventually([&] { return listening(*r, before[i], taken); }, r->startLimit() * 2 / 3))
                << consoles();
        }
        if (!taken) return;
        // Three starts at most: a port lost in the first or second leads to another, one lost in
        // the third fails the test.
        ASSERT_LT(attempt, 3) << consoles();
        // Both go down even if only one lost its port, because all ports are chosen again and each
        // region's definitions name its partner's port.
        for (RegionRun *r : {&a_, &b_})
            r->crash();
        portA_ = freeTcpPort(ADDRESS_A);
        do
            portB_ = freeTcpPort(ADDRESS_B);
        while (portB_ == portA_);
        if (executives_) chooseExecutivePorts();
    }
}

// The order must be that of the fields of Listens: TCP started, TCP failed, executive started,
// executive failed.
TwoRegions::Listens TwoRegions::listens(const RegionRun &r) {
    return {said(r, kova::msg::QMV044008I), said(r, kova::msg::QMV044009E), said(r, kova::msg::QMV041060I),
            said(r, kova::msg::QMV041061E)};
}

// Compares counts with those taken before the start: with tcp at 1 before, a 2 now means that this
// start's listener is up. A failure also ends the wait, with taken set, so the caller must look at
// taken before it relies on the listeners. The executive's start counts only when executives_ is
// set.
bool TwoRegions::listening(const RegionRun &r, const Listens &before, bool &taken) const {
    const Listens now = listens(r);
    taken = taken || now.tcpFailed > before.tcpFailed || now.executiveFailed > before.executiveFailed;
    return taken || (now.tcp > before.tcp && (!executives_ || now.executive > before.executive));
}

namespace {
// Whether a listener could bind port of address now (as the region's does, with SO_REUSEADDR).
bool portFree(int port, const char *address) {
    // Close-on-exec keeps a program started meanwhile from inheriting the socket and holding the
    // port.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    // The chain stops at the first step that fails, so a missing socket or a bad address also
    // counts as not free. The answer holds only for this moment, since the socket is closed again
    // before the return.
    const bool free = fd >= 0 && inet_pton(AF_INET, address, &a.sin_addr) == 1 &&
                      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                      bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    return free;
}
} // namespace

// Needs an earlier startBoth, whose arguments, ports and stanzas it uses unchanged. Unlike
// startBoth it cannot move to other ports, as the running partner would go on dialling the old
// ones.
void TwoRegions::restart(RegionRun &r) {
    std::vector<std::string> args = args_;
    const auto &extra = &r == &a_ ? extraA_ : extraB_;
    args.insert(args.end(), extra.begin(), extra.end());
    // While r was down another process's connection may have been given its port: then r starts again once
    // the port is free (the partner's definition names that port).
    const int port = &r == &a_ ? portA_ : portB_, executive = &r == &a_ ? wexaA_ : wexaB_;
    for (int attempt = 1;; ++attempt) {
        // The console can still show the listener messages of earlier runs, so only a rise above
        // these counts tells of this start.
        const Listens before = listens(r);
        r.start(args, envOf(r));
        ASSERT_TRUE(r.running()) << consoles();
        bool taken = false;
        ASSERT_TRUE(eventually([&] { return listening(r, before, taken); }, 60s)) << consoles();
        if (!taken) return;
        // As in startBoth, a port lost in the third start is a failure.
        ASSERT_LT(attempt, 3) << consoles();
        // The region is brought down first, since a listener of its own that did bind would keep
        // portFree from succeeding. The executive's port matters only when executives are
        // connected; otherwise it is still 0.
        r.crash();
        ASSERT_TRUE(eventually(
            [&] { return portFree(port, address(r)) && (!executives_ || portFree(executive, address(r))); },
            60s))
            << "port " << port << " or " << executive << consoles();
    }
}

} // namespace kovatest
