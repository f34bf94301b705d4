// Test support shared by the module tests: a main that can run a named child body instead of the tests
// (so a test starts real processes by fork and exec of its own program), and a temporary region set-up
// (data path, registry file, region name and directory) that cleans up after itself, and the reader of a
// region's symptom records (where an assertion's diagnostic lands).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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

// A fresh data path with a registry file naming it, a unique region name and that region's directory.
// Sets KOVA_REGISTRY and KOVAREGION for this process (children inherit them); undoes all of it at the end.
class TempRegion {
  public:
    TempRegion();
    ~TempRegion();
    TempRegion(const TempRegion &) = delete;
    TempRegion &operator=(const TempRegion &) = delete;

    const std::string &dataPath() const { return data_; }
    const std::string &regionName() const { return region_; }
    const std::string &regionDir() const { return regionDir_; }
    const std::string &registryFile() const { return registry_; }
    // Rewrites the registry file: sections of Name=Value lines.
    void writeRegistry(const std::string &text) const;

  private:
    std::string root_, data_, region_, regionDir_, registry_;
    std::string oldRegistry_, oldRegion_;
    bool hadRegistry_ = false, hadRegion_ = false;
};

// A unique region name of 8 characters ("T" and 7 hex digits), so shared objects of tests never collide.
std::string uniqueRegionName();
// Writes text to a file, creating its directories.
void writeFile(const std::string &path, const std::string &text);
std::string readFile(const std::string &path);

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
// How many records of text carry MSN msn and the diagnostic diag.
size_t countSymptoms(const std::string &text, uint32_t msn, const std::string &diag);

} // namespace kovatest
