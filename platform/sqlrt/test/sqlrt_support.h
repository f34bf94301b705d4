// Helpers of the runtime's tests: statement blocks, branch ids and the open string of the tests' cluster
// for a region of the test's own.
#pragma once

#include "platform/sqlrt/sqlrt.h"
#include "platform/toolkit/ombrix_xa.h"
#include "test/support/pgcluster.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace sqlrttest {

inline xa_switch_t &xa() {
    return *KOVA_XA_Init();
}

// A region name of this test process: global ids of parallel tests never meet.
inline std::string region(const char *tag) {
    return std::string(tag) + std::to_string(getpid());
}

inline std::string openString(const std::string &region, const std::string &extra = "") {
    return kovatest::pgConnInfo() + " kova_region=" + region + " kova_server=7 " + extra;
}

inline int open(const std::string &info) {
    std::vector<char> s(info.begin(), info.end());
    s.push_back('\0');
    return xa().xa_open_entry(s.data(), 0, TMNOFLAGS);
}

inline XID xid(long format, const std::string &gtrid, const std::string &bqual) {
    XID x{};
    x.formatID = format;
    x.gtrid_length = long(gtrid.size());
    x.bqual_length = long(bqual.size());
    std::memcpy(x.data, gtrid.data(), gtrid.size());
    std::memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
    return x;
}

// One statement block of the test's own context.
struct Sql {
    SqlRt_Sqlca ca{};
    uint32_t context = 41;
    SqlRt_Statement st{};
    int32_t run(uint32_t kind, const char *text, std::vector<SqlRt_HostVar> in = {},
                std::vector<SqlRt_HostVar> *out = nullptr, uint32_t number = 0) {
        st = SqlRt_Statement{};
        st.Kind = kind;
        st.Number = number;
        st.Text = text;
        st.InCount = uint32_t(in.size());
        st.In = in.data();
        st.OutCount = out != nullptr ? uint32_t(out->size()) : 0;
        st.Out = out != nullptr ? out->data() : nullptr;
        st.Sqlca = &ca;
        SqlRt_Source src{"sqlrt_test"};
        sqlcxt(nullptr, &context, &st, &src);
        return ca.SqlCode;
    }
    std::string message() const { return std::string(ca.Message, ca.MessageLength); }
};

inline SqlRt_HostVar raw(const std::string &bytes) {
    return SqlRt_HostVar{const_cast<char *>(bytes.data()), uint32_t(bytes.size()), SQLRT_TYPE_RAW, nullptr};
}

// The sessions a watcher (SqlRt_WatchSessions) heard lost and made.
inline int gLost = 0, gMade = 0;
inline void countSessions(int lost, uint32_t *) {
    ++(lost != 0 ? gLost : gMade);
}

// Ends every session of the region's server 7 from outside (over a session of conninfo), as a restarting
// server does, and waits until the server has let them go.
inline bool endSessions(const std::string &region, const std::string &conninfo = kovatest::pgConnInfo()) {
    const std::string app = "application_name = 'kova " + region + " 7'";
    kovatest::pgQuery(conninfo, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE " + app);
    for (int i = 0; i < 500; ++i) {
        if (kovatest::pgQuery(conninfo, "SELECT count(*) FROM pg_stat_activity WHERE " + app) == "0\n")
            return true;
        usleep(10000);
    }
    return false;
}

} // namespace sqlrttest
