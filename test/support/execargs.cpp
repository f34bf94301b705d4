// See execargs.h.
#include "test/support/execargs.h"

#include <unistd.h>

namespace kovatest {

void execArgs(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

} // namespace kovatest
