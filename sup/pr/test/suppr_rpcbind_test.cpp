// Finding a region by annotation over real endpoint maps: this host's map file, and two other "hosts"
// (127.0.0.2 and 127.0.0.3) whose maps are served by endpoint-map service processes on the same port.
// The services are also the servers that listen: an element's binding names one of them, or an endpoint
// where nothing listens.
#include "sup/pr/suppr_rpcbind.h"

#include "platform/toolkit/ombrix.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Set by the signal handler and watched by ncl_ep_map_serve, which gets its address. Volatile
// makes the serving loop read it anew.
volatile int serviceStop = 0;
// A global, because the announcePort callback receives nothing but the port number.
std::string servicePortFile;

void onServiceStop(int) {
    serviceStop = 1;
}
// The parent polls for the file's existence, so the number is written under another name and
// renamed when complete. The inner block closes the stream first; without it the rename could
// expose an empty file.
void announcePort(unsigned port) {
    { std::ofstream(servicePortFile + ".tmp") << port; }
    std::rename((servicePortFile + ".tmp").c_str(), servicePortFile.c_str());
}

} // namespace

// args: map directory, address, port, ipc endpoint ("-": none), file that receives the port.
KOVATEST_CHILD(epmap_service) {
    // The directory has to be in the environment before serving starts, since each service process
    // stands for one host with a map of its own.
    setenv("KOVA_EPMAP_DIR", args[0].c_str(), 1);
    servicePortFile = args[4];
    signal(SIGTERM, onServiceStop);
    const char *ipc = args[3] == "-" ? nullptr : args[3].c_str();
    return ncl_ep_map_serve(args[1].c_str(), args[2].c_str(), ipc, &serviceStop, announcePort) == rpc_s_ok
               ? 0
               : 1;
}

namespace {

const char *kTs = "450bc92a-afc8-0000-02c0-36e210000000";

// The RPC calls take pointers to non-const unsigned characters, so constant strings have to be
// cast.
unsigned_char_p_t uc(const char *s) {
    return reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(s));
}

// Expects a complete UUID text, as the scan's result is not checked. The last six pairs become the
// node, so a text ending in 000000000002 gives node[5] = 2, which the name matching test relies
// on.
uuid_t uuidOf(const char *text) {
    unsigned a, b, c, d[8];
    std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &a, &b, &c, &d[0], &d[1], &d[2], &d[3], &d[4],
                &d[5], &d[6], &d[7]);
    uuid_t id{a, uint16_t(b), uint16_t(c), uint8_t(d[0]), uint8_t(d[1]), {}};
    for (int i = 0; i < 6; ++i)
        id.node[i] = uint8_t(d[2 + i]);
    return id;
}

rpc_if_rep_t tsInterface() {
    rpc_if_rep_t rep{};
    rep.length = 68;
    rep.id = uuidOf(kTs);
    rep.vers_major = 1;
    return rep;
}

using kovatest::ScopedEnv;

// Registers one element in the map of directory dir. Without an object each element gets one of its own:
// elements of one interface, binding and object replace each other.
void registerIn(const std::string &dir, const char *stringBinding, const char *annotation,
                const char *object = nullptr) {
    // Static, so the number goes on rising across the tests of this process. The first element
    // gets an object ending in 000000000001, the next one ending in 000000000002, and so on.
    static unsigned serial = 0;
    char own[40];
    std::snprintf(own, sizeof own, "00000000-0000-0000-0000-%012x", ++serial);
    if (object == nullptr) object = own;
    // Redirects the registration to the map of dir for the length of this call, which is how one
    // process can fill the maps of several "hosts".
    ScopedEnv env("KOVA_EPMAP_DIR", dir.c_str());
    const rpc_if_rep_t ts = tsInterface();
    // Allocated with malloc because rpc_binding_vector_free below releases the vector together
    // with its handle.
    auto *vec = static_cast<rpc_binding_vector_t *>(std::malloc(sizeof(rpc_binding_vector_t)));
    vec->count = 1;
    unsigned32 st;
    rpc_binding_from_string_binding(uc(stringBinding), &vec->binding_h[0], &st);
    ASSERT_EQ(st, rpc_s_ok) << stringBinding;
    uuid_t id = uuidOf(object);
    uuid_vector_t objects{1, {&id}};
    rpc_ep_register(&ts, vec, &objects, uc(annotation), &st);
    ASSERT_EQ(st, rpc_s_ok);
    rpc_binding_vector_free(&vec, &st);
}

// Owns one epmap_service process: the constructor returns once the port is known or the process
// has ended, and the destructor stops it. A port of 0 means that no service is running.
class Service {
  public:
    Service(const std::string &dir, const std::string &address, const std::string &port,
            const std::string &ipc) {
        const std::string portFile = dir + "/port." + address;
        // The fixture may start a service for the same directory and address again, and a port
        // file left from the earlier try would be taken for the new one's.
        std::remove(portFile.c_str());
        pid_ = kovatest::spawnChild("epmap_service", {dir, address, port, ipc, portFile});
        // A service that cannot have its port ends at once, without a port.
        int status = 0;
        // Waits up to 1000 times 10 ms, about ten seconds, for the renamed port file to appear.
        for (int i = 0; i < 1000 && !fs::exists(portFile); ++i) {
            // This waitpid already reaps the ended child. Zeroing pid_ keeps the destructor from
            // signalling a process id that no longer belongs to it.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        port_ = std::strtoul(kovatest::readFile(portFile).c_str(), nullptr, 10);
    }
    // SIGTERM sets serviceStop in the child. Waiting for its end means that the process is gone
    // before the caller goes on, for example to start another service.
    ~Service() {
        if (pid_ == 0) return;
        kill(pid_, SIGTERM);
        kovatest::waitChild(pid_);
    }
    // A copy would stop and wait for the same process twice.
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;
    unsigned port() const { return port_; }

  private:
    pid_t pid_ = 0;
    unsigned port_ = 0;
};

// This host's map with a listening "ncacn_kova_ipc" server (the local service's socket "srvsock") and a
// listening TCP one (its port); hosts 127.0.0.2 and 127.0.0.3 with maps of their own behind services on
// one port, KOVA_EPMAP_PORT.
class RegionLookUp : public ::testing::Test {
  protected:
    RegionLookUp()
        : root(makeRoot()), local(sub("local")), hostB(sub("hostB")), hostC(sub("hostC")),
          localService(local, "127.0.0.1", "0", "srvsock"), mapDir("KOVA_EPMAP_DIR", local.c_str()),
          hosts("KOVA_HOSTS", nullptr) {
        // B's port may be taken on 127.0.0.3 by something else: then both go again on another.
        for (int tries = 0; tries < 20; ++tries) {
            // Both old services are stopped before new ones start. Assigning a new one directly
            // would construct it while its predecessor was still running with the same port file.
            serviceC.reset();
            serviceB.reset();
            serviceB = std::make_unique<Service>(hostB, "127.0.0.2", "0", "-");
            // Without a port for B there is nothing to ask for on C. If every try ends this way,
            // serviceC stays null and SetUp reports it.
            if (serviceB->port() == 0) continue;
            serviceC = std::make_unique<Service>(hostC, "127.0.0.3", std::to_string(serviceB->port()), "-");
            if (serviceC->port() == serviceB->port()) break;
        }
        // Set this late because the system picks the port: B asks for port 0 and C then has to get
        // the number B received.
        mapPort.emplace("KOVA_EPMAP_PORT", std::to_string(serviceB->port()).c_str());
    }
    // The error code version is used so that a failed removal does not throw out of the
    // destructor.
    ~RegionLookUp() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The checks stand here and not in the constructor because ASSERT macros return from their
    // function, which a constructor does not allow. A failure here also skips the test body.
    void SetUp() override {
        ASSERT_NE(localService.port(), 0u);
        ASSERT_NE(serviceB->port(), 0u);
        ASSERT_TRUE(serviceC != nullptr);
        ASSERT_EQ(serviceC->port(), serviceB->port());
        // These bindings name the services' own ports, so asking whether a server listens there
        // gets a real answer.
        localTcp = "ncacn_ip_tcp:127.0.0.1[" + std::to_string(localService.port()) + "]";
        tcpB = "ncacn_ip_tcp:127.0.0.2[" + std::to_string(serviceB->port()) + "]";
        tcpC = "ncacn_ip_tcp:127.0.0.3[" + std::to_string(serviceC->port()) + "]";
    }
    // mkdtemp replaces the X characters in place, so it needs a writable array and not a string
    // literal.
    static std::string makeRoot() {
        char templ[] = "/tmp/rpcbind-XXXXXX";
        return mkdtemp(templ);
    }
    std::string sub(const char *name) {
        const std::string dir = root + "/" + name;
        // Access for the owner alone matters to the map: the unreadable map test opens this mode
        // to 0777 and expects the listing to report an error.
        mkdir(dir.c_str(), 0700);
        return dir;
    }
    // The string binding found for annotation, or the result code as text.
    std::string find(const char *hosts, const char *annotation, int32_t quick = 0) {
        rpc_binding_handle_t binding = nullptr;
        const uint32_t rc =
            SupPR_BindingFromAnnotation(hosts, &ts, nullptr, annotation, &binding, &object, quick, nullptr);
        if (rc != 0) {
            // A failed search must leave the caller's handle null, so there is nothing to free on
            // this path.
            EXPECT_EQ(binding, nullptr);
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", rc);
            return code;
        }
        unsigned_char_p_t text = nullptr;
        unsigned32 st;
        rpc_binding_to_string_binding(binding, &text, &st);
        // The text is copied first because both the string and the handle are the caller's to
        // free.
        std::string found = reinterpret_cast<char *>(text);
        rpc_string_free(&text, &st);
        rpc_binding_free(&binding, &st);
        return found;
    }

    // The order of declaration is the order of construction: the directories must exist before
    // localService starts in one of them, and the services are destroyed before these strings.
    std::string root, local, hostB, hostC;
    Service localService;
    std::unique_ptr<Service> serviceB, serviceC;
    ScopedEnv mapDir;
    // Optional, as its value is known only after the constructor body has found a common port.
    std::optional<ScopedEnv> mapPort;
    ScopedEnv hosts;
    std::string localTcp, tcpB, tcpC;
    rpc_if_rep_t ts = tsInterface();
    uuid_t object{};
    // The endpoint name is the one handed to localService, so a server answers there. The two dead
    // bindings below name endpoints that no service of this fixture opens.
    const char *localIpc = "ncacn_kova_ipc:[srvsock]";
    const char *deadIpc = "ncacn_kova_ipc:[nobody]";
    const char *deadTcpB = "ncacn_ip_tcp:127.0.0.2[1]";
};

std::vector<std::string> hostNames(const SupPR_HostList *list) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < list->Count; ++i)
        names.push_back(list->Host[i]);
    return names;
}

TEST(HostList, StartsWithThisHostAndLeavesOnlyItsOwnNameOut) {
    // The array is zeroed and one byte longer than the size passed, so the name ends with a
    // terminator even if it is cut off.
    char name[257] = {};
    gethostname(name, 256);
    const std::string self = name;
    const std::string withSelf = "a " + self + " b a";
    // A null list falls back to KOVA_HOSTS, but an empty one is a list without names, so the
    // environment is not consulted. This host's name comes first and is not repeated, while the
    // duplicate "a" stays.
    struct Case {
        const char *hosts, *env;
        std::vector<std::string> expected;
    } cases[] = {
        {nullptr, nullptr, {self}},
        {nullptr, "hostB hostC", {self, "hostB", "hostC"}},
        {withSelf.c_str(), nullptr, {self, "a", "b", "a"}},
        {"  a   b ", nullptr, {self, "a", "b"}},
        {"", "hostB", {self}},
    };
    for (const Case &c : cases) {
        ScopedEnv env("KOVA_HOSTS", c.env);
        SupPR_HostList *list = SupPR_GetHostList(c.hosts);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(hostNames(list), c.expected) << (c.hosts ? c.hosts : "(null)");
        // The names lie in the block, after the pointers, one after the other.
        const char *first = reinterpret_cast<const char *>(&list->Host[list->Count]);
        EXPECT_EQ(list->Host[0], first);
        // Each name must start right after the terminator of the one before: a name of five
        // characters puts the next one six bytes further on.
        for (uint32_t i = 1; i < list->Count; ++i)
            EXPECT_EQ(list->Host[i], list->Host[i - 1] + std::strlen(list->Host[i - 1]) + 1);
        // One call frees everything, since the names share the block with their pointers.
        drav_trace_Free(list);
    }
}

// REGION1 has its TCP element registered first, so a plain first match would return that one.
// REGION2 fails on its protocol sequence and REGION3 because nothing answers at its endpoint.
TEST_F(RegionLookUp, ThisHostTakesOnlyTheLocalProtocolSequence) {
    registerIn(local, localTcp.c_str(), "/.:/kova/REGION1/ts first over TCP");
    registerIn(local, localIpc, "/.:/kova/REGION1/ts then local");
    registerIn(local, localTcp.c_str(), "/.:/kova/REGION2/ts TCP only");
    registerIn(local, deadIpc, "/.:/kova/REGION3/ts nobody listens");
    EXPECT_EQ(find(nullptr, "REGION1"), localIpc);
    EXPECT_EQ(find(nullptr, "REGION2"), "0x1C20000A");
    EXPECT_EQ(find(nullptr, "REGION3"), "0x1C20000A");
    // Quick takes the first element that names the region, whatever it is.
    EXPECT_EQ(find(nullptr, "REGION1", 1), localTcp);
    // Quick also skips the question whether a server listens, so the dead endpoint is returned.
    EXPECT_EQ(find(nullptr, "REGION3", 1), deadIpc);
}

TEST_F(RegionLookUp, OtherHostsTakeOnlyNetworkProtocolSequencesOfListeningServers) {
    // The ipc element of host B would answer here (its endpoint names this host's socket) but is not B's to
    // use.
    registerIn(hostB, localIpc, "/.:/kova/REGION4/ts ipc on B");
    registerIn(hostB, tcpB.c_str(), "/.:/kova/REGION4/ts tcp on B");
    // B names REGION5 with an endpoint that does not answer, so the search has to go on to C
    // instead of stopping at the first host that knows the name.
    registerIn(hostB, deadTcpB, "/.:/kova/REGION5/ts not listening on B");
    registerIn(hostC, tcpC.c_str(), "/.:/kova/REGION5/ts listening on C");
    ScopedEnv env("KOVA_HOSTS", "127.0.0.2 127.0.0.3");
    EXPECT_EQ(find(nullptr, "REGION4"), tcpB);
    EXPECT_EQ(find(nullptr, "REGION5"), tcpC);
    // The hosts argument stands in for KOVA_HOSTS; a host without a map service adds nothing.
    EXPECT_EQ(find("127.0.0.9 127.0.0.3", "REGION5"), tcpC);
    // With B as the one other host, the dead element is all there is for REGION5.
    EXPECT_EQ(find("127.0.0.2", "REGION5"), "0x1C20000A");
    // Without KOVA_HOSTS only this host is searched.
    ScopedEnv none("KOVA_HOSTS", nullptr);
    EXPECT_EQ(find(nullptr, "REGION4"), "0x1C20000A");
}

TEST_F(RegionLookUp, FullNamesMatchTheWholeFirstWordRegionNamesItsRegionPart) {
    // Every element has the same binding, so the objects, numbered 1 to 4 in their last byte, are
    // what tells the matches apart.
    registerIn(local, localIpc, "/.:/kova/REGION6/other second interface",
               "11111111-0000-0000-0000-000000000001");
    registerIn(local, localIpc, "/.:/kova/REGION6/ts the listener", "11111111-0000-0000-0000-000000000002");
    registerIn(local, localIpc, "REGION7/ts", "11111111-0000-0000-0000-000000000003");
    registerIn(local, localIpc, "REGION8", "11111111-0000-0000-0000-000000000004");
    // A name with the /.:/kova/ prefix must equal the whole first word, so a missing or extra part
    // finds nothing. A bare name is compared with the region part alone: REGION6 finds element 1,
    // registered first, but REGION7/ts finds nothing although that very text is registered. Case
    // counts, as region8 shows.
    struct Case {
        const char *wanted;
        uint32_t objectLow; // 0: not found
    } cases[] = {
        {"/.:/kova/REGION6/ts", 2},
        {"/.:/kova/REGION6/other", 1},
        {"REGION6", 1},
        {"/.:/kova/REGION6", 0},
        {"/.:/kova/REGION6/ts/", 0},
        {"REGION7", 3},
        {"REGION7/ts", 0},
        {"REGION8", 4},
        {"region8", 0},
    };
    for (const Case &c : cases) {
        const std::string found = find(nullptr, c.wanted);
        if (c.objectLow == 0) {
            EXPECT_EQ(found, "0x1C20000A") << c.wanted;
        } else {
            EXPECT_EQ(found, localIpc) << c.wanted;
            EXPECT_EQ(object.node[5], c.objectLow) << c.wanted;
        }
    }
}

TEST_F(RegionLookUp, MissingArgumentsAndTimeOutProbe) {
    rpc_binding_handle_t binding = nullptr;
    EXPECT_EQ(SupPR_BindingFromAnnotation(nullptr, &ts, nullptr, nullptr, &binding, nullptr, 0, nullptr),
              0x1C200011u);
    EXPECT_EQ(SupPR_BindingFromAnnotation(nullptr, &ts, nullptr, "", &binding, nullptr, 0, nullptr),
              0x1C200011u);
    kovatest::TempRegion region; // where the abends' symptom records go
    // A missing annotation is answered with a code, but a missing place for the resulting handle
    // is an abend, as it is for the enumeration below.
    EXPECT_TRUE(kovatest::abends([&] {
        SupPR_BindingFromAnnotation(nullptr, &ts, nullptr, "REGION1", nullptr, nullptr, 0, nullptr);
    }));
    EXPECT_TRUE(
        kovatest::abends([&] { SupPR_BeginEndpointEnumeration(nullptr, &ts, nullptr, 0, 0, nullptr); }));
    registerIn(local, localIpc, "/.:/kova/REGION1/ts");
    // The shortest limit used here must still find a listening server, and the handle returned
    // must be usable for a further call.
    unsigned32 timeout = 1;
    ASSERT_EQ(SupPR_BindingFromAnnotation(nullptr, &ts, nullptr, "REGION1", &binding, nullptr, 0, &timeout),
              0u);
    unsigned32 st;
    EXPECT_EQ(rpc_mgmt_is_server_listening(binding, &st), 1u);
    rpc_binding_free(&binding, &st);
    // An object UUID narrows the search to elements of that object.
    uuid_t other = uuidOf("22222222-0000-0000-0000-000000000000");
    // REGION1 is registered and listening, but under an object that registerIn made up, so asking
    // for this other object finds nothing.
    EXPECT_EQ(SupPR_BindingFromAnnotation(nullptr, &ts, &other, "REGION1", &binding, nullptr, 0, nullptr),
              SUPPR_RPC_NOT_FOUND);
}

TEST_F(RegionLookUp, StringBindingNeverWritesPastTheBuffer) {
    registerIn(local, localIpc, "/.:/kova/REGION1/ts");
    // The length is 24 without the terminator, so a size of 24 is one byte short and 25 just fits.
    const size_t length = std::strlen(localIpc);
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(SupPR_BindingStringFromAnnotation(nullptr, &ts, nullptr, "REGION1", buffer, uint32_t(length)),
              SUPPR_RPC_BINDING_TOO_LONG);
    // On failure the buffer holds an empty string and the rest keeps its '#', so no part of the
    // binding was copied before the size was refused.
    EXPECT_EQ(buffer[0], '\0');
    for (size_t i = 1; i < sizeof buffer; ++i)
        ASSERT_EQ(buffer[i], '#') << i;
    EXPECT_EQ(
        SupPR_BindingStringFromAnnotation(nullptr, &ts, nullptr, "REGION1", buffer, uint32_t(length + 1)),
        0u);
    EXPECT_STREQ(buffer, localIpc);
    // The terminator lies at index 24, so index 25 is the first byte that must be unchanged.
    EXPECT_EQ(buffer[length + 1], '#');
    EXPECT_EQ(SupPR_BindingStringFromAnnotation(nullptr, &ts, nullptr, "REGION9", buffer, sizeof buffer),
              SUPPR_RPC_NOT_FOUND);
    EXPECT_STREQ(buffer, "");
}

// Collects the state and status of each callback. The function is static so that it can be passed
// as a plain callback, and it finds its log through arg.
struct CallbackLog {
    std::vector<std::pair<int32_t, uint32_t>> calls;
    static void record(void *arg, const char *, int32_t state, uint32_t status) {
        static_cast<CallbackLog *>(arg)->calls.emplace_back(state, status);
    }
};

TEST_F(RegionLookUp, ListRegionNamesFillsEachRegionOnceAndStopsWhenFull) {
    // 70 characters are more than a description entry keeps; the test compares the first 61.
    const std::string longDescription(70, 'd');
    registerIn(local, localIpc, ("/.:/kova/RA/ts " + longDescription).c_str());
    registerIn(local, localTcp.c_str(), "/.:/kova/RA/ts second element of RA");
    registerIn(local, localIpc, "RB/ts");
    registerIn(local, localIpc, "/.:/kova/RC/ts the third");
    // One entry more than the three regions registered, so that entries[count] below exists even
    // when all three are filled.
    SupPR_RegionNameEntry entries[4];
    // End state 1 with status 0 means the array was full, and state 2 that the map was read to its
    // end. With room for two, keepGoing decides between them: two entries are filled either way,
    // but the listing runs on to the end when it is set.
    struct Case {
        uint16_t capacity;
        int32_t keepGoing;
        uint16_t filled;
        int32_t endState;
        uint32_t endStatus;
    } cases[] = {
        {2, 0, 2, 1, 0},
        {2, 1, 2, 2, rpc_s_no_more_elements},
        {4, 0, 3, 2, rpc_s_no_more_elements},
        {0, 0, 0, 1, 0},
    };
    for (const Case &c : cases) {
        std::memset(entries, 0x55, sizeof entries);
        CallbackLog log;
        // The count goes in as the capacity and comes back as the number of entries filled.
        uint16_t count = c.capacity;
        EXPECT_EQ(
            SupPR_ListRegionNames("ignored", &ts, &count, entries, c.keepGoing, CallbackLog::record, &log),
            0u);
        EXPECT_EQ(count, c.filled);
        // One call at the start and one at the end, however many regions are listed.
        ASSERT_EQ(log.calls.size(), 2u);
        EXPECT_EQ(log.calls[0], std::make_pair(int32_t(0), uint32_t(0)));
        EXPECT_EQ(log.calls[1], std::make_pair(c.endState, c.endStatus)) << c.capacity << " " << c.keepGoing;
        if (count >= 2) {
            EXPECT_STREQ(entries[0].Name, "RA");
            EXPECT_EQ(std::string(entries[0].Description, 61), longDescription.substr(0, 61));
            EXPECT_STREQ(entries[1].Name, "RB");
            // "RB/ts" has no words after the name, so its description is empty.
            EXPECT_EQ(entries[1].Description[0], '\0');
        }
        if (count == 3) {
            EXPECT_STREQ(entries[2].Name, "RC");
            EXPECT_STREQ(entries[2].Description, "the third");
        }
        EXPECT_EQ(static_cast<unsigned char>(entries[count].Name[0]), 0x55); // nothing past the count
    }
}

TEST_F(RegionLookUp, UnreadableMapIsReportedThroughTheCallback) {
    chmod(local.c_str(), 0777);
    CallbackLog log;
    SupPR_RegionNameEntry entries[2];
    uint16_t count = 2;
    EXPECT_EQ(SupPR_ListRegionNames(nullptr, &ts, &count, entries, 0, CallbackLog::record, &log), 0u);
    // Put back before the ASSERT below, which could leave the test early.
    chmod(local.c_str(), 0700);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(log.calls.size(), 2u);
    // State 1 also ends a listing whose array is full, but with status 0; the nonzero status is
    // what marks this as an error. The function itself still returns 0.
    EXPECT_EQ(log.calls[1].first, 1);
    EXPECT_NE(log.calls[1].second, 0u);
}

} // namespace
