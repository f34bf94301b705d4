// Test support shared by the module tests: a main that can run a named child body instead of the tests
// (so a test starts real processes by fork and exec of its own program), the reader of a region's symptom
// records (where an assertion's diagnostic lands), and (tempregion.h) a temporary region set-up that cleans
// up after itself, and a scoped environment variable.
#pragma once

#include "test/support/tempregion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kovatest {

// A child body: runs in a process started by spawnChild; its return value is the process's exit code.
using ChildBody = int (*)(const std::vector<std::string> &args);
struct ChildRegistration {
    ChildRegistration(const char *name, ChildBody body);
};
#define KOVATEST_CHILD(name)                                                                                 \
    static int kovatest_child_##name(const std::vector<std::string> &args);                                  \
    static ::kovatest::ChildRegistration kovatest_reg_##name(#name, kovatest_child_##name);                  \
    static int kovatest_child_##name([[maybe_unused]] const std::vector<std::string> &args)

// A child body also runs when this test program is started with the program name "kovatest-child=NAME"
// (argv[0]); it then gets the whole argument vector, the program name first.
// Starts this test program again (fork and exec) running child body `name` with args; returns its pid.
pid_t spawnChild(const std::string &name, const std::vector<std::string> &args = {});
// Waits for a child; returns its exit code, or 128 + signal number when a signal ended it.
int waitChild(pid_t pid);
// spawnChild and waitChild together.
int runChild(const std::string &name, const std::vector<std::string> &args = {});

// A child that meets an outside event between two of its calls (a server stopped at once): child body name
// runs with args and a sign directory of its own after them, its standard error into a file there. Once the
// child has called awaitInterruption, interrupt runs, and the child goes on; one that has not ended 60 s
// later is killed (a call that never returns is the fault). The directory is removed afterwards.
struct Interrupted {
    bool ready = false, interrupted = false, ended = false;
    int status = -1;    // waitChild's
    std::string errors; // what the child wrote to standard error
};
Interrupted runChildInterrupted(const std::string &name, std::vector<std::string> args,
                                const std::function<bool()> &interrupt);
// In such a child, its last argument the sign directory: tells that it is ready and waits until the event
// has happened (60 s at most); whether it did.
bool awaitInterruption(const std::string &dir);

// Whether body abends the task: raises the process error an A-code assertion raises.
bool abends(const std::function<void()> &body);

// In a child body: fail the child (exit code 1) with the check's text when cond does not hold.
#define KOVATEST_CHILD_CHECK(cond)                                                                           \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                    \
            return 1;                                                                                        \
        }                                                                                                    \
    } while (0)

// The region's symptom records as text: the file that "symrecs.nam" in regionDir names, or "" while it names
// none.
std::string readSymptoms(const std::string &regionDir);
// The records of a symptom text, each as its "SYMPTOMS = " line and the "SECONDARY SYMPTOMS = " line after
// it.
using SymptomRecord = std::pair<std::string, std::string>;
std::vector<SymptomRecord> symptomRecords(const std::string &text);
// How often what occurs in text, overlapping occurrences each counted (a console's message ids, a log's
// lines).
size_t occurrences(const std::string &text, const std::string &what);
// How many records of text carry MSN msn and the diagnostic diag.
size_t countSymptoms(const std::string &text, uint32_t msn, const std::string &diag);

// Sets (or with a null value unsets) an environment variable for the life of the object, then puts back
// what was there.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) had_ = true, old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    const char *name_;
    bool had_ = false;
    std::string old_;
};

} // namespace kovatest
