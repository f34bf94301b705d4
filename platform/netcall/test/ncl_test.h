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

// kovaepmd started with KOVA_EPMAP_DIR=mapDir at address and port ("0": any); ipc endpoint optional.
// Stopped (SIGTERM, waited for) at the end.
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

// Test interfaces and helpers.
rpc_if_rep_t interfaceRecord(const char *uuid, uint16_t major, uint16_t minor);
uuid_t uuidOf(const char *text);
// Registers one element of ifSpec at stringBinding with annotation (object NULL: nil); returns the status.
unsigned32 registerElement(const rpc_if_rep_t &ifSpec, const char *stringBinding, const char *annotation,
                           const uuid_t *object = nullptr);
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
