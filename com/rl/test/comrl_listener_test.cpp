// The listener's refusal to run twice: a process that finds the region's listener already listening in the
// map logs QMV041007E and leaves the start-up through the thread error, registering nothing.
#include "com/rl/comrl.h"
#include "com/rl/comrl_tsrpc.h"

#include "platform/dce/dce.h"
#include "sup/pr/suppr_names.h"
#include "sup/os/test/icnv_region.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Region storage and the code-set table, which the listener's converters are opened from.
class ComRLListener : public icnvtest::IcnvRegionTest {};

TEST_F(ComRLListener, ASecondListenerOfTheRegionIsRefused) {
    char dir[] = "/tmp/kovatest.comrlmapXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // The first listener: ts registered under the region's name, listening.
        close(err[0]);
        dup2(err[1], 2);
        setenv("KOVA_EPMAP_DIR", dir, 1);
        unsigned32 st = 0;
        rpc_server_register_if(ts_v1_0_s_ifspec, nullptr, nullptr, &st);
        rpc_server_use_protseq((unsigned_char_p_t) "ncacn_kova_ipc", 0, &st);
        rpc_binding_vector_p_t v = nullptr;
        rpc_server_inq_bindings(&v, &st);
        const std::string annotation = "/.:/" + std::string(SupPR_GetNames(SUPPR_NAME_TS_NAME)) + " first";
        rpc_ep_register(ts_v1_0_s_ifspec, v, nullptr, (unsigned_char_p_t)annotation.c_str(), &st);
        if (st != rpc_s_ok) _exit(2);
        std::thread([] {
            unsigned32 s = 0;
            rpc_server_listen(4, &s);
        }).detach();
        while (!rpc_mgmt_is_server_listening(nullptr, &st))
            std::this_thread::yield();
        // The second.
        volatile int refused = 0;
        TRY ComRL_StartListener();
        CATCH_ALL
        refused = 1;
        ENDTRY
        _exit(refused ? 0 : 1);
    }
    close(err[1]);
    const std::string console = kovatest::readToEnd(err[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << console;
    EXPECT_NE(console.find("QMV041007E"), std::string::npos) << console;
}

} // namespace
