// A terminal client for tests: a process of its own (this test program started again) that serves TerSHRpc
// over "ncacn_ip_tcp" on 127.0.0.1, records every call it gets in a file of its directory and answers from
// a script. It can also never answer, answer a converse with a reply that breaks the interface, or be no
// RPC server at all and answer every connection with bytes that are no frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kovatest {

// One call the client got: "op" (0-15) and the parameters by name, byte data in hex ("data"), the server's
// connections accepted so far ("connections").
using TermClientCall = std::map<std::string, std::string>;

struct TermClientScript {
    enum Mode {
        Answer,  // answers every call
        Hang,    // answers nothing of operation hangOp (1 and 9 alike: any converse when hangOp is 9)
        Wild,    // answers a converse with a reply whose lengths disagree
        Garbage, // no RPC server: every connection gets bytes that are no frame
    };
    Mode mode = Answer;
    int hangOp = 9;
    // A converse's replies in order (the last one repeats); an empty list echoes nothing back.
    std::vector<std::string> replies;
    uint32_t converseResult = 0;
    uint32_t sendResult = 0;
    uint32_t messageNo = 0;
    // What an ExtractDump answers: the buffer (at most the region's maximum of it) and the dump kind.
    std::string dump;
    uint16_t dumpKind = 0;
};

class TermClient {
  public:
    // dir: a directory of the test's (its files stay there until the test removes it).
    explicit TermClient(std::string dir);
    ~TermClient();
    TermClient(const TermClient &) = delete;
    TermClient &operator=(const TermClient &) = delete;

    // Starts the client and waits up to 30 s for its binding: false when it did not come. The client uses the
    // runtime directory KOVA_EPMAP_DIR names (a region's: its callers prove themselves with its key file over
    // TCP), else one of its own.
    bool start(const TermClientScript &script);
    const std::string &binding() const { return binding_; }
    pid_t pid() const { return pid_; }
    // Kills the client (SIGKILL) and reaps it.
    void kill();
    // The calls recorded so far, oldest first.
    std::vector<TermClientCall> calls() const;
    // Waits up to limit for at least n calls.
    bool waitCalls(size_t n, std::chrono::seconds limit) const;

    // The string form of n bytes in hex, and back.
    static std::string hex(const std::string &bytes);
    static std::string unhex(const std::string &text);

  private:
    std::string dir_, binding_;
    pid_t pid_ = -1;
};

} // namespace kovatest
