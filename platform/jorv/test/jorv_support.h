// Helpers of the client's tests: files made with the definer on the tests' cluster under names of the test
// process's own, records and keys as descriptors, and options of the two consistencies.
#pragma once

#include "platform/jorv/jorv.h"
#include "test/support/pgcluster.h"

#include <unistd.h>

#include <cstring>
#include <string>

namespace jorvtest {

inline void connect() {
    jorv_SetConnectionInfo(kovatest::pgConnInfo().c_str());
}

inline std::string sql(const std::string &text) {
    return kovatest::pgQuery(kovatest::pgConnInfo(), text);
}

// A file name of this process: tests running at once never meet.
inline std::string name(const char *tag) {
    return std::string(tag) + std::to_string(getpid());
}

inline void drop(const std::string &server, const std::string &file) {
    sql("SELECT kova_jorv.drop_file('" + server + "', '" + file + "')");
}

// Makes server/file; returns its table ("kova_jorv.f<n>"), or "" when the definer refused.
inline std::string define(const std::string &server, const std::string &file, int org,
                          const std::string &fields, const std::string &indexes, long long maxRrn = -1) {
    drop(server, file);
    std::string id =
        sql("SELECT kova_jorv.define_file('" + server + "', '" + file + "', " + std::to_string(org) + ", '" +
            fields + "', '" + indexes + "', 0, " + std::to_string(maxRrn) + ")");
    while (!id.empty() && id.back() == '\n')
        id.pop_back();
    return id.empty() || id.find("ERROR") != std::string::npos ? "" : "kova_jorv.f" + id;
}

inline jorv_openOptions_t options(int consistency, int isolation = 0, int access = 0x1F) {
    jorv_openOptions_t o{};
    o.mode = 1;
    o.access = access;
    o.consistency = consistency;
    o.isolation = isolation;
    o.lockTimeout = -1;
    o.reserved7 = 1;
    return o;
}

// Opens srv1/file (consistency 0 with isolation 0, 1 with 3); 0 when refused (jorv_StatusText says why).
inline jorv_ofd_t openFile(const std::string &file, int consistency) {
    jorv_openOptions_t opt = options(consistency, consistency == 0 ? 0 : 3);
    jorv_ofd_t ofd = 0;
    return jorv_OpenFile(("srv1/" + file).c_str(), &opt, -1, &ofd) == JORV_OK ? ofd : 0;
}

inline jorv_record_t whole(std::string &bytes) {
    return jorv_record_t{JORV_FORM_WHOLE, bytes.data(), uint32_t(bytes.size()), uint32_t(bytes.size()), 0,
                         nullptr};
}

inline jorv_key_t key(std::string &bytes, uint32_t generic = JORV_KEY_COMPLETE) {
    return jorv_key_t{generic, whole(bytes)};
}

// Reads the next record whole into a fresh string; the status in *status.
inline std::string readNext(jorv_ofd_t ofd, jorv_status_t *status, uint32_t selector = JORV_NEXT,
                            uint32_t lock = JORV_NOLOCK) {
    std::string buf(256, '\0');
    jorv_record_t r{JORV_FORM_WHOLE, buf.data(), uint32_t(buf.size()), 0, 0, nullptr};
    *status = jorv_Read(ofd, selector, lock, &r);
    buf.resize(*status == JORV_OK ? r.dataLength : 0);
    return buf;
}

} // namespace jorvtest

#include "platform/toolkit/ombrix_xa.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace jorvtest {

inline xa_switch_t &xa() {
    return *KOVA_JORV_XA_Init();
}

inline int xaOpen(const std::string &region, const std::string &conninfo = kovatest::pgConnInfo()) {
    std::string info = conninfo + " kova_region=" + region;
    return xa().xa_open_entry(info.data(), 0, TMNOFLAGS);
}

inline XID xid(const std::string &gtrid, const std::string &bqual = "b") {
    XID x{};
    x.formatID = 0x4A4F5256;
    x.gtrid_length = long(gtrid.size());
    x.bqual_length = long(bqual.size());
    std::memcpy(x.data, gtrid.data(), gtrid.size());
    std::memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
    return x;
}

// Waits until cond holds, at most seconds; whether it held.
template <typename F> bool waitUntil(F cond, double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A directory of the test's own for signs between its processes, removed with everything in it.
class SignDir {
  public:
    SignDir() {
        char tmpl[] = "/tmp/jorvtest.XXXXXX";
        char *d = mkdtemp(tmpl);
        path_ = d != nullptr ? d : "/tmp";
    }
    ~SignDir() {
        if (path_ != "/tmp") std::filesystem::remove_all(path_);
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

inline bool exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

inline void touch(const std::string &path) {
    std::ofstream(path) << "x";
}

// The server sessions of a process of this client ("kova jorv <pid>", the recoverable one with " rec").
inline std::string sessionsOf(pid_t pid, bool recoverableToo = true) {
    std::string app = "kova jorv " + std::to_string(pid);
    return "SELECT pid FROM pg_stat_activity WHERE application_name " +
           (recoverableToo ? "IN ('" + app + "', '" + app + " rec')" : "= '" + app + "'");
}

} // namespace jorvtest
