// The peer of a connection: its name in the console, and the peer a session counts against. Every local
// account reaches the gateway from a loopback address, so there the peer is the account: the owner of the
// connection's other end in the kernel's table of TCP sockets (/proc/net/tcp, tcp6), whose rows name both
// ends and the owning uid.
#include "com/tn/comtn.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

bool loopback(const sockaddr_storage &a) {
    if (a.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in &>(a).sin_addr.s_addr) >> 24) == 127;
    if (a.ss_family != AF_INET6) return false;
    const in6_addr &v6 = reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// An end as the table writes it: the address's 32-bit words in hexadecimal as they lie in memory, a colon,
// the port in hexadecimal.
std::string tableForm(const sockaddr_storage &a) {
    char text[64] = {};
    if (a.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(a);
        std::snprintf(text, sizeof text, "%08X:%04X", unsigned(v4.sin_addr.s_addr),
                      unsigned(ntohs(v4.sin_port)));
    } else {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(a);
        uint32_t w[4];
        std::memcpy(w, &v6.sin6_addr, sizeof w);
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", unsigned(w[0]), unsigned(w[1]),
                      unsigned(w[2]), unsigned(w[3]), unsigned(ntohs(v6.sin6_port)));
    }
    return text;
}

// Each end's owner: the uid of the socket whose local end is its peer and whose remote end is its self, or
// -1. One read of each table serves them all: the table grows with every socket of the host, and the gateway
// judges a flood of connections before the sessions it filled can end.
std::vector<long> ownersOf(const std::vector<ComTN_Ends> &ends) {
    std::vector<long> owners(ends.size(), -1);
    for (const int family : {AF_INET, AF_INET6}) {
        std::map<std::string, std::vector<size_t>> wanted; // "LOCAL REMOTE" -> the ends that row answers
        for (size_t i = 0; i < ends.size(); ++i)
            if (ends[i].peer.ss_family == family && loopback(ends[i].peer))
                wanted[tableForm(ends[i].peer) + " " + tableForm(ends[i].self)].push_back(i);
        if (wanted.empty()) continue;
        std::ifstream table(family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
        std::string line;
        std::getline(table, line); // the heading
        // A row: "N: LOCAL REMOTE STATE QUEUES TIMER RETRANSMITS UID ...", each field bounded by the line.
        for (int rows = 0; !wanted.empty() && rows < 1000000 && std::getline(table, line); ++rows) {
            char l[64], r[64];
            unsigned long uid = 0;
            if (std::sscanf(line.c_str(), " %*s %63s %63s %*s %*s %*s %*s %lu", l, r, &uid) != 3) continue;
            const auto it = wanted.find(std::string(l) + " " + r);
            if (it == wanted.end()) continue;
            for (const size_t i : it->second)
                owners[i] = long(uid);
            wanted.erase(it);
        }
    }
    return owners;
}

} // namespace

std::vector<std::string> ComTN_PeersOf(const std::vector<ComTN_Ends> &ends) {
    const std::vector<long> owners = ownersOf(ends);
    std::vector<std::string> peers;
    peers.reserve(ends.size());
    for (size_t i = 0; i < ends.size(); ++i) {
        if (owners[i] >= 0) {
            peers.push_back("user " + std::to_string(owners[i]));
        } else {
            const std::string name = ComTN_PeerName(ends[i].peer);
            peers.push_back(name.substr(0, name.rfind(':')));
        }
    }
    return peers;
}

std::string ComTN_PeerName(const sockaddr_storage &a) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (a.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(a);
        inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
        port = ntohs(v4.sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(a);
        inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
        port = ntohs(v6.sin6_port);
    }
    return std::string(host) + ":" + std::to_string(port);
}
