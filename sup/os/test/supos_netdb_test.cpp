// Host and service lookups: entries that belong to the calling thread, the checks on address types, and the
// service port in host byte order.
#include "sup/os/supos_netdb.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace {

TEST(SupOSNetdb, LocalhostByNameAndByAddress) {
    struct hostent host;
    // Starts at a value that is not 0, so the check below shows that a successful lookup stores 0
    // here.
    int32_t error = -7;
    ASSERT_EQ(SupOS_gethostbyname_r("localhost", &host, &error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(host.h_addrtype, AF_INET);
    ASSERT_EQ(host.h_length, 4);
    ASSERT_NE(host.h_addr_list[0], nullptr);
    in_addr first;
    // Copied out because a char pointer need not be aligned for in_addr. Both sides of the
    // comparison are in network order: bytes 127, 0, 0, 1.
    std::memcpy(&first, host.h_addr_list[0], 4);
    EXPECT_EQ(first.s_addr, htonl(INADDR_LOOPBACK));

    const in_addr loopback = {htonl(INADDR_LOOPBACK)};
    struct hostent reverse;
    ASSERT_EQ(SupOS_gethostbyaddr_r(&loopback, 4, AF_INET, &reverse, nullptr), 0);
    ASSERT_NE(reverse.h_name, nullptr);
    EXPECT_GT(std::strlen(reverse.h_name), 0u);
}

TEST(SupOSNetdb, EachThreadKeepsItsOwnEntry) {
    struct hostent mine;
    ASSERT_EQ(SupOS_gethostbyname_r("localhost", &mine, nullptr), 0);
    // A copy of the text, so the last check still notices if the other thread's lookup overwrites
    // this thread's entry.
    const std::string name = mine.h_name;
    const char *storage = mine.h_name;
    const char *theirs = nullptr;
    std::thread other([&theirs] {
        struct hostent host;
        if (SupOS_gethostbyname_r("localhost", &host, nullptr) == 0) theirs = host.h_name;
    });
    other.join();
    ASSERT_NE(theirs, nullptr);
    // Compares addresses, not text: both names may read the same. This thread's entry is still
    // live, so its address cannot have been reused.
    EXPECT_NE(theirs, storage) << "two threads' entries share storage";
    EXPECT_EQ(std::string(mine.h_name), name);
}

TEST(SupOSNetdb, FailuresAndBadArguments) {
    struct hostent host;
    int32_t error = 0;
    EXPECT_EQ(SupOS_gethostbyname_r("no-such-host.invalid", &host, &error), -1);
    EXPECT_NE(error, 0);
    EXPECT_EQ(h_errno, error);
    EXPECT_EQ(SupOS_gethostbyname_r(nullptr, &host, nullptr), -1);

    const in_addr loopback = {htonl(INADDR_LOOPBACK)};
    const unsigned char six[16] = {0};
    errno = 0;
    EXPECT_EQ(SupOS_gethostbyaddr_r(six, 16, AF_INET6, &host, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    // An IPv4 address takes 4 bytes. The object passed holds no more, so a length of 16 must be
    // refused before the address is read.
    EXPECT_EQ(SupOS_gethostbyaddr_r(&loopback, 16, AF_INET, &host, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// The port of name/tcp in the system's services file, or 0.
int servicesFilePort(const std::string &name) {
    std::ifstream services("/etc/services");
    // The whole line must match, so the tail allows aliases and remarks: "telnet 23/tcp" gives 23.
    // The name goes in unescaped and is read as part of the pattern.
    const std::regex line("^" + name + "\\s+(\\d+)/tcp\\b.*");
    std::smatch m;
    for (std::string text; std::getline(services, text);)
        if (std::regex_match(text, m, line)) return std::stoi(m[1]);
    return 0;
}

TEST(SupOSNetdb, ServicePortIsInHostOrder) {
    if (servicesFilePort("telnet") != 23) GTEST_SKIP() << "no telnet/tcp 23 in /etc/services";
    struct servent service;
    ASSERT_EQ(SupOS_getservbyname_r("telnet", "tcp", &service), 0);
    // Left in network order, 23 would read as 5888 (0x1700) on a little-endian machine.
    EXPECT_EQ(service.s_port, 23);
    EXPECT_STREQ(service.s_name, "telnet");
    errno = 0;
    EXPECT_EQ(SupOS_getservbyname_r("no-such-service", "tcp", &service), -1);
    EXPECT_EQ(SupOS_getservbyname_r(nullptr, "tcp", &service), -1);
}

TEST(SupOSNetdb, GlobalLockIsHeldBetweenLockAndUnlock) {
    EXPECT_EQ(SupOS_GlobalLock(), 1);
    bool entered = false;
    std::thread other([&entered] {
        SupOS_GlobalLock();
        entered = true;
        SupOS_GlobalUnlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // EXPECT rather than ASSERT: returning here would destroy a joinable thread, which ends the
    // process. The plain bool is read while this thread holds the lock.
    EXPECT_FALSE(entered);
    SupOS_GlobalUnlock();
    other.join();
    EXPECT_TRUE(entered);
}

} // namespace
