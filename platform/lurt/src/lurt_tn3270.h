// The TN3270E transport of the engine: the map of the APPL names that are TN3270E hosts, and one session
// per acquired connection: TCP connect and negotiation, the host's records read by a thread of the session's
// own, SEND and RECEIVE DATASTREAM one record each.
#pragma once

#include "platform/lurt/src/lurt_tnreader.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct LuRTTnTarget {
    std::string Host, Port;
};

// "APPL=HOST:PORT" words, blank-separated ("[ADDRESS]:PORT" for an IPv6 address): the map by the APPL
// blank-padded to 8 characters, or false (and the word that does not read) when one does not read.
LURT_TESTED bool luRT_ReadTargets(const std::string &text, std::map<std::string, LuRTTnTarget> *targets,
                                  std::string *bad);

class LuRTTnSession {
  public:
    static constexpr const char *DEVICE_TYPE = "IBM-3278-2-E";
    static constexpr int64_t NEGOTIATE_MS = 10000, SEND_MS = 10000;
    static constexpr int64_t RECEIVE_MS = 20000; // a RECEIVE without a time-out: inside the channel's bound

    ~LuRTTnSession();
    // Connects to target and negotiates, node (trailing blanks off) the device name asked for: the session
    // with its reader thread running, which calls lost once the host ends it or breaks the protocol (not
    // after close); or null and why in *why.
    static std::shared_ptr<LuRTTnSession> open(const LuRTTnTarget &target, const std::string &node,
                                               std::function<void(LuRTTnSession *)> lost, std::string *why);
    // Ends the session from this side (the reader thread then ends without calling lost). Never blocks.
    void close();
    uint32_t send(const void *data, uint32_t length, uint32_t *seqIn, uint32_t *seqOut);
    // One record into buffer within room: 0, 1004 (kept for a larger room), 1005 (purged), 1013 (the
    // session ended and no record is left) or 1015 (none within the time-out, in seconds; 0 or below:
    // RECEIVE_MS).
    uint32_t receive(void *buffer, int32_t room, int32_t timeout, uint32_t *length, uint32_t *seqIn,
                     uint32_t *seqOut);
    // Ends a RECEIVE that waits with 1005.
    void purge();
    bool tn3270e() const { return tn3270e_; }
    bool ended() {
        std::lock_guard<std::mutex> g(lock_);
        return ended_;
    }
    const std::string &describe() const { return describe_; }

  private:
    LuRTTnSession(int fd, const std::string &node);
    static void readerBody(void *self);
    bool writeAll(const std::string &bytes); // under sendLock_
    void end();                              // the session is over (lock_ held)

    int fd_;
    LuRTTnReader reader_;
    std::mutex lock_; // reader_, the flags and the sequence numbers
    std::mutex sendLock_;
    std::condition_variable arrived_;
    bool ended_ = false, closed_ = false, purged_ = false, tn3270e_ = false;
    uint16_t seqIn_ = 0, seqOut_ = 0;
    std::function<void(LuRTTnSession *)> lost_;
    std::shared_ptr<LuRTTnSession> self_; // held by the reader thread while it runs
    std::string describe_;
};
