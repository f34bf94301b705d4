// kovatnd, the region's TN3270 gateway: each 3270 emulator that connects becomes one client terminal of the
// region, autoinstalled through CHAT and served over the terminal-client interface at an endpoint of its
// own. The gateway is a program outside the region (a client of its RPC listener); each session runs in a
// process of its own, so that a session that fails ends only itself.
#pragma once

#include "base/kovabase.h"

#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

struct ComTN_Options {
    std::string region;
    std::string address = "127.0.0.1";
    int port = 3270;
    int maxSessions = 32;
    int peerSessions = 8;       // of one peer: its address, or on a loopback address its local user
    int idleSeconds = 1800;     // 0: sessions are never ended for idleness
    int firstInputSeconds = 30; // a session whose emulator sends no input this long after its install ends
    int installSeconds = 30;
};

// The transaction a session runs on its terminal as it ends: it signs the terminal off with GOODNIGHT, so
// that the region uninstalls it (the region template's sign-on program).
#define COMTN_SIGNOFF_TRANSACTION "SGND"
// Whether tranId is one of the region template's sign-on transactions (SGON, SGOF, SGND), which a terminal
// runs while nobody is signed on at it; every other transaction asks the region for a signed-on user.
bool ComTN_IsSignOnTransaction(const std::string &tranId);

// The two ends of a connection: its other end (peer) and the gateway's (self).
struct ComTN_Ends {
    sockaddr_storage peer;
    sockaddr_storage self;
};
// The peer each connection counts against (the per-peer limit): "ADDRESS", or "user UID" for a connection
// from a local account over a loopback address, found in the kernel's table of TCP sockets.
std::vector<std::string> ComTN_PeersOf(const std::vector<ComTN_Ends> &ends);
// "ADDRESS:PORT" of a connection's other end, as the console names it.
std::string ComTN_PeerName(const sockaddr_storage &peer);

// Exit codes of kovatnd.
enum : int {
    COMTN_EXIT_STOPPED = 0, // stopped by a signal or with the region's listener manager
    COMTN_EXIT_FAILED = 1,  // could not start: no region, or the address cannot be listened on
    COMTN_EXIT_USAGE = 2,
};

// kovatnd's main: reads the arguments and runs the gateway. An exit code.
KOVA_EXPORT int ComTN_Main(int argc, char **argv);

// Reads the arguments: 0 to run, -1 after --help, else COMTN_EXIT_USAGE with the reason in *error.
int ComTN_ReadArguments(int argc, char **argv, ComTN_Options *options, std::string *error);
// The gateway's main: listens and serves until stopped. An exit code.
int ComTN_Run(const ComTN_Options &options);
extern const char ComTN_Usage[];

// One session on the connected socket fd (peer names it in the console), in this process; returns when it
// has ended. Its number names it in the console. It reports its terminal to the gateway on the pipe report
// (-1: none), and that it ended it.
void ComTN_Serve(int fd, const ComTN_Options &options, uint32_t number, const std::string &peer, int report);
// Whether what a session's process reported names a terminal it did not end (its id in *termId).
bool ComTN_LeftTerminal(const std::string &reported, std::string *termId);
// Signs off the terminal that a session's process left as it died, as the process itself would have.
void ComTN_SignOffLeft(const ComTN_Options &options, const std::string &reported);

// A signal handler: the session of this process ends at its next look (within half a second).
void ComTN_AskSessionEnd(int);

// A line in the console's format: to the region's console file, and to standard error when that is
// something else.
void ComTN_Say(uint32_t id, uint32_t msn, ...);

// What a session does with the listener's answer to a schedule: the transaction was scheduled; or the
// session ends for reason (the terminal cannot work any more); or message is shown to the emulator.
struct ComTN_Answer {
    bool scheduled = false;
    std::string endReason;
    std::string message;
};
ComTN_Answer ComTN_ScheduleAnswer(int result, const std::string &tranId, const std::string &region);
