// Test support: a private runtime directory per test and the endpoint-map service as a real process.
#pragma once

#include "platform/netcall/netcall.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>

namespace ncltest {

// Makes a fresh directory (0700) and points KOVA_EPMAP_DIR at it; removes it and restores the variable at
// the end.
class RuntimeDir {
  public:
    RuntimeDir();
    ~RuntimeDir();
    const std::string &path() const { return path_; }
    // Another directory under this one, for a second host's map.
    std::string makeSub(const std::string &name) const;

  private:
    std::string path_, old_;
    bool hadOld_;
};

// Runs `body` with KOVA_EPMAP_DIR set to dir, then restores it.
template <typename Body> void withMapDir(const std::string &dir, Body body);

// kovaepmd started with KOVA_EPMAP_DIR=mapDir at address and port ("0": any); ipc endpoint optional. An
// empty address starts it without arguments, its port from KOVA_EPMAP_PORT=port and its address from its
// setting (KOVA_EPMAP_ADDRESS as this process has it) or its default. Stopped (SIGTERM, waited for) at the
// end.
class Service {
  public:
    Service(const std::string &mapDir, const std::string &address, const std::string &port = "0",
            const std::string &ipcEndpoint = "");
    ~Service();
    unsigned port() const { return port_; }
    bool running() const { return port_ != 0; }

  private:
    pid_t pid_ = -1;
    unsigned port_ = 0;
};

// The call tests' server (ncl_test_server) started with the current KOVA_EPMAP_DIR; its bindings once it
// is ready. stop() asks it to stop and returns how many milliseconds listening took to return (-1: it did
// not say); the destructor kills it when it still runs.
class ServerProcess {
  public:
    explicit ServerProcess(unsigned maxCalls, const std::string &annotation = "/.:/kova/T1/ts Test region");
    ~ServerProcess();
    bool ready() const { return !ipc_.empty() && !tcp_.empty(); }
    const std::string &ipc() const { return ipc_; }
    const std::string &tcp() const { return tcp_; }
    pid_t pid() const { return pid_; }
    long stop();
    // The server's resident set in KiB (VmRSS).
    long rssKiB() const;

  private:
    std::string readLine(int timeoutMillis);
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string ipc_, tcp_, pending_;
};

// Test interfaces and helpers.
rpc_if_rep_t interfaceRecord(const char *uuid, uint16_t major, uint16_t minor);
uuid_t uuidOf(const char *text);
// Registers one element of ifSpec at stringBinding with annotation (object NULL: nil); returns the status.
unsigned32 registerElement(const rpc_if_rep_t &ifSpec, const char *stringBinding, const char *annotation,
                           const uuid_t *object = nullptr);
// A Converse call of "abc" on binding ("tst" 1.1): whether it answered "cba".
bool converseWorks(rpc_binding_handle_t binding);
inline unsigned_char_p_t uc(const char *s) {
    return reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(s));
}

template <typename Body> void withMapDir(const std::string &dir, Body body) {
    const char *old = getenv("KOVA_EPMAP_DIR");
    const std::string saved = old != nullptr ? old : "";
    setenv("KOVA_EPMAP_DIR", dir.c_str(), 1);
    body();
    if (old != nullptr)
        setenv("KOVA_EPMAP_DIR", saved.c_str(), 1);
    else
        unsetenv("KOVA_EPMAP_DIR");
}

} // namespace ncltest
