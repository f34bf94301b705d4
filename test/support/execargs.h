// Running a program from a test.
#pragma once

#include <string>
#include <vector>

namespace kovatest {

// In a forked child: runs the program args[0] with args, or ends the child with 127.
[[noreturn]] void execArgs(std::vector<std::string> args);

// What a program run by runCaptured did: its exit code (-1 when it did not exit), its output and error.
struct Ran {
    int exit = -1;
    std::string out, err;
};

// Runs args[0] with args and waits for it, its standard output and error in files of a fresh directory that
// is removed after. Each entry of env changes its environment: "NAME=VALUE" sets NAME, "NAME" leaves it out.
Ran runCaptured(const std::vector<std::string> &args, const std::vector<std::string> &env = {});

} // namespace kovatest
