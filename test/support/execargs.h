// Running a program from a forked child of a test.
#pragma once

#include <string>
#include <vector>

namespace kovatest {

// In a forked child: runs the program args[0] with args, or ends the child with 127.
[[noreturn]] void execArgs(std::vector<std::string> args);

} // namespace kovatest
