// A region's TN3270 gateway kovatnd, started by hand on a free port of 127.0.0.1 (its console line names
// the port) and stopped by a signal.
#pragma once

#include "test/support/execargs.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kovatest {

class Gateway {
  public:
    Gateway() = default;
    Gateway(const Gateway &) = delete;
    Gateway &operator=(const Gateway &) = delete;
    ~Gateway() { stop(SIGTERM); }
    // Starts kovatnd of stage for region (its endpoint map in mapDir, env more of its environment as
    // NAME=VALUE) with the options more, and waits for the console (console() reads it) to name its port:
    // the port, or 0 after a failure.
    int start(const std::string &stage, const std::string &region, const std::string &mapDir,
              const std::function<std::string()> &console, const std::vector<std::string> &more = {},
              const std::vector<std::string> &env = {}) {
        using namespace std::chrono_literals;
        const size_t from = console().size();
        pid_ = fork();
        if (pid_ == 0) {
            setenv("KOVA_EPMAP_DIR", mapDir.c_str(), 1);
            for (const std::string &e : env)
                putenv(strdup(e.c_str()));
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::vector<std::string> all = {stage + "/bin/kovatnd", "-r", region, "-p", "0"};
            all.insert(all.end(), more.begin(), more.end());
            execArgs(all);
        }
        int port = 0;
        EXPECT_TRUE(eventually(
            [&] {
                const std::string text = console();
                const size_t at = text.find(messageName(0x02C64190u), from);
                const size_t p = at == std::string::npos ? at : text.find(" port ", at);
                if (p == std::string::npos) return false;
                port = std::atoi(text.c_str() + p + 6);
                return port > 0;
            },
            30s))
            << console().substr(from);
        return port;
    }
    // Sends signal to a gateway that runs and reaps it: its exit code, or -1.
    int stop(int signal) {
        if (pid_ <= 0) return -1;
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

} // namespace kovatest
