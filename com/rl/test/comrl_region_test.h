// The listener's record tests' region: storage started for real in the test process (application server
// 1, a task of its own with task storage), the converters open and the client part of the listener section
// set up.
#pragma once

#include "com/rl/comrl_section.h"
#include "com/su/comsu.h"
#include "sto/re/test/store_region.h"
#include "sto/ta/test/stota_region.h"
#include "sup/os/supos_icnv.h"
#include "test/support/regionpool.h"

#include "com/dl/comdl.h"
#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"
#include "com/rl/comrl_conv.h"
#include "com/rl/comrl_ifs.h"
#include "tas/ta/tasta.h"
#include "sto/re/store.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace comrltest {

class ClientRegion : public storetest::RegionStorageTest {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        RegRE_IEntry def = storetest::smallDefinition();
        def.MaxRegionPool = 8u << 20; // the code-set tables too
        ASSERT_NE(kovatest::startRegionStorage(def), nullptr);
        started_ = true;
        ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
        stotatest::publishDefinition();
        ASSERT_NE(storetest::buildTask(1, SUPPR_PROCESSTYPE_APPSERV, true), nullptr);
        ASSERT_EQ(StoTA_Initialise(), QMV_OK);
        SupOS_IcnvInit();
        ASSERT_EQ(ComSU_ConvertA2EInit(), QMV_OK);
        ASSERT_EQ(ComRL_RegionInit(), QMV_OK);
    }
    void TearDown() override {
        ComSU_ConvertEnd(); // a process has few converters
        stotatest::endTaskStorage();
        RegionStorageTest::TearDown();
    }
};

// An RPC server in a process of the test's own, on the local transport "ncacn_kova_ipc": the child registers
// what registerInterfaces registers and listens until it is killed (stop(), or the end of the scope). The
// binding it listens on comes back through a pipe; empty when it could not listen.
class ForkedRpcServer {
  public:
    ForkedRpcServer() = default;
    ForkedRpcServer(const ForkedRpcServer &) = delete;
    ForkedRpcServer &operator=(const ForkedRpcServer &) = delete;
    ~ForkedRpcServer() { stop(); }
    template <typename Register> void start(Register &&registerInterfaces) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            registerInterfaces();
            unsigned32 st = 0;
            rpc_server_use_protseq(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("ncacn_kova_ipc")),
                                   0, &st);
            rpc_binding_vector_p_t v = nullptr;
            if (st == rpc_s_ok) rpc_server_inq_bindings(&v, &st);
            // The newest binding of the local transport: a child inherits whatever its parent's runtime had
            // made, on that transport and others.
            std::string found;
            for (unsigned32 k = st == rpc_s_ok ? v->count : 0; k > 0 && found.empty(); --k) {
                unsigned_char_p_t text = nullptr;
                unsigned32 ts = 0;
                rpc_binding_to_string_binding(v->binding_h[k - 1], &text, &ts);
                if (ts == rpc_s_ok &&
                    std::string(reinterpret_cast<char *>(text)).rfind("ncacn_kova_ipc:", 0) == 0)
                    found = reinterpret_cast<char *>(text);
            }
            const std::string line = found + "\n";
            (void)!write(fds[1], line.data(), line.size());
            close(fds[1]);
            rpc_server_listen(4, &st);
            _exit(0);
        }
        close(fds[1]);
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            binding_.push_back(c);
        close(fds[0]);
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string &binding() const { return binding_; }

  private:
    pid_t pid_ = -1;
    std::string binding_;
};

// What the client's converse server of a test saw, and what it answers: in region memory, which the
// server's process shares with the test.
struct Served {
    std::atomic<uint32_t> calls;
    std::atomic<uint32_t> answer;
    uint32_t length;
    uint8_t bytes[1024];
    std::vector<uint8_t> last() const {
        return std::vector<uint8_t>(bytes, bytes + std::min<uint32_t>(length, 1024));
    }
};
inline Served *&servedArea() {
    static Served *area = nullptr;
    return area;
}
inline Served &served() {
    return *servedArea();
}
inline uint32_t servedConverse(rpc_binding_handle_t, kovaRpcC_Buffer_t *request, kovaRpcC_Buffer_t *) {
    Served &s = served();
    s.length = request->length;
    std::memcpy(s.bytes, request->data, std::min<uint32_t>(request->length, sizeof s.bytes));
    s.calls.fetch_add(1);
    return s.answer.load();
}
inline const kovaRpcC_v1_0_epv_t servedManagers = {servedConverse};

// A client's converse server in a process of its own (so that the test's own runtime keeps no endpoint),
// on the local transport of an endpoint directory in the region's, until stop() or the end of the scope;
// a stopped client leaves its socket behind, as a client that ended does. What it saw is kept in area, or
// (none) in the region's storage of this process.
class ClientServer {
  public:
    explicit ClientServer(const std::string &regionDir, Served *area = nullptr)
        : mapDir_(regionDir + "/epmap"),
          env_("KOVA_EPMAP_DIR",
               (std::filesystem::create_directory(mapDir_),
                std::filesystem::permissions(mapDir_, std::filesystem::perms::owner_all), mapDir_.c_str())) {
        // Made anew in each test's region (the region goes with the test).
        void *p = area;
        if (p == nullptr) {
            EXPECT_EQ(StoRE_RegionAllocate(sizeof(Served), nullptr, 30, &p), QMV_OK);
        }
        servedArea() = static_cast<Served *>(p);
        Served &s = served();
        s.calls = 0;
        s.answer = 0;
        s.length = 0;
        server_.start([] {
            forgetInheritedListeners();
            unsigned32 st = 0;
            rpc_server_register_if(kovaRpcC_v1_0_s_ifspec, nullptr,
                                   const_cast<kovaRpcC_v1_0_epv_t *>(&servedManagers), &st);
        });
        binding = server_.binding();
        EXPECT_FALSE(binding.empty());
        rpc_binding_handle_t h = nullptr;
        unsigned32 st = 0;
        rpc_binding_from_string_binding(
            reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(binding.c_str())), &h, &st);
        EXPECT_TRUE(kovatest::eventually([&] { return rpc_mgmt_is_server_listening(h, &st) != 0; },
                                         std::chrono::seconds(10)));
        rpc_binding_free(&h, &st);
    }
    void stop() { server_.stop(); }
    std::string binding;

  private:
    // The test process's own listening sockets (its converse server's) stay its own: the child would accept
    // their calls. Each becomes a descriptor that never reads, so the child's listen ignores it.
    static void forgetInheritedListeners() {
        const int never = eventfd(0, EFD_CLOEXEC);
        for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            const int fd = std::atoi(entry.path().filename().c_str());
            int listening = 0;
            socklen_t n = sizeof listening;
            if (fd != never && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &n) == 0 &&
                listening != 0)
                dup2(never, fd);
        }
    }
    std::string mapDir_;
    kovatest::ScopedEnv env_;
    ForkedRpcServer server_;
};

inline const uint8_t kClient[16] = {0xC0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// A region with one installed client ("CL01", token kClient) whose converse server runs in a process of its
// own, and the conversation verbs set up in this process.
class ConversationRegion : public ClientRegion {
  protected:
    void SetUp() override {
        ClientRegion::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(ComRL_ProcessInit(), QMV_OK);
        server_ = std::make_unique<ClientServer>(region_.regionDir());
        SupPR_MutexHold tree(ComRL_ClientMutex());
        ccb_ = ComRL_CreateCCB(kClient, server_->binding.c_str(), getuid());
        ASSERT_NE(ccb_, nullptr);
        std::strcpy(ccb_->ConnectionName, "CL01");
    }
    void TearDown() override {
        if (ccb_ != nullptr) ComRL_ReleaseCCB(ccb_); // the installed connection's use
        server_.reset();
        ComRL_ProcessCleanup(TasTA_TheTCA);
        ClientRegion::TearDown();
    }
    static ComDL_Attributes_t attributes(uint32_t sync = 2, uint32_t security = 1, const char *user = "",
                                         const char *password = "") {
        ComDL_Attributes_t a{};
        std::strcpy(a.PartnerName, "CL01");
        std::strcpy(a.TransId, "PEER");
        std::strcpy(a.UserId, user);
        std::strcpy(a.Password, password);
        a.SyncLevel = sync;
        a.SecurityLevel = security;
        return a;
    }
    // A conversation allocated to the client: 0 and the block, or the allocate's code.
    uint32_t allocate(uint32_t *conv, const ComDL_Attributes_t &a) {
        EXPECT_EQ(ComRL_CreateConvId(conv), 0u);
        return ComRL_Allocate(*conv, kClient, a.TransId, 2, &a, 0, 0, 0, nullptr);
    }
    static ComRL_ConvId_t *block(uint32_t conv) {
        return reinterpret_cast<ComRL_ConvId_t *>(uintptr_t(conv));
    }

    std::unique_ptr<ClientServer> server_;
    ComRL_CCB_t *ccb_ = nullptr;
};

} // namespace comrltest
