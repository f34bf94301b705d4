// The listener and connection accessors that programs outside the region library use, reached as they reach
// them: a program that loads libregion finds them by name (dlsym) and calls them. Without a region
// attached each answers its module's "no class database" code, re-stamped as the module's own; the shared
// front they are built on stays hidden.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>

namespace {

using GetRun = uint32_t (*)(const char *, void *);
using GetPtrRun = uint32_t (*)(const char *, void **, int32_t);
using DeltaIEntry = uint32_t (*)(void *, void *, int32_t);
using EndUseRun = uint32_t (*)(void *);
using Browse = uint32_t (*)(void);
using NextBrowseRun = uint32_t (*)(char *, void *);

constexpr uint32_t REGLI_NO_DATABASE = 0x2BA00023u; // component 87, severity 1, code 35
constexpr uint32_t REGCO_NO_DATABASE = 0x22A00023u; // component 69

void *library() {
    static void *lib = dlopen("libregion.so", RTLD_NOW | RTLD_NOLOAD);
    return lib;
}

template <typename F> F find(const char *name) {
    F f = reinterpret_cast<F>(dlsym(library(), name));
    EXPECT_NE(f, nullptr) << name << ": " << dlerror();
    return f;
}

TEST(RegLIExports, TheListenerAccessorsAnswerThroughDlsym) {
    alignas(8) static unsigned char entry[4096];
    char key[16] = {};
    void *pinned = entry;
    auto get = find<GetRun>("RegLI_GetRun");
    auto pin = find<GetPtrRun>("RegLI_GetPtrRun");
    auto delta = find<DeltaIEntry>("RegLI_DeltaIEntry");
    auto endUse = find<EndUseRun>("RegLI_EndUseRun");
    auto start = find<Browse>("RegLI_StartBrowseRun");
    auto next = find<NextBrowseRun>("RegLI_NextBrowseRun");
    auto end = find<Browse>("RegLI_EndBrowseRun");
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(get("TCP", entry), REGLI_NO_DATABASE);
    EXPECT_EQ(pin("TCP", &pinned, 1), REGLI_NO_DATABASE);
    // The browse members need a task control area (a listener program's is its own): found, not called.
    (void)start;
    (void)next;
    (void)end;
    (void)delta;
    (void)endUse;
    (void)key;
}

TEST(RegLIExports, TheConnectionAccessorsAnswerThroughDlsym) {
    alignas(8) static unsigned char entry[4096];
    void *pinned = entry;
    auto get = find<GetRun>("RegCO_GetRun");
    auto pin = find<GetPtrRun>("RegCO_GetPtrRun");
    auto delta = find<DeltaIEntry>("RegCO_DeltaIEntry");
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(get("KOVA", entry), REGCO_NO_DATABASE);
    EXPECT_EQ(pin("KOVA", &pinned, 1), REGCO_NO_DATABASE);
    (void)delta;
}

TEST(RegLIExports, TheSharedFrontIsNotExported) {
    ASSERT_NE(library(), nullptr) << dlerror();
    EXPECT_EQ(dlsym(library(), "_Z17RegDC_FrontGetRunRK11RegDC_FrontPKcPv"), nullptr);
    EXPECT_NE(dlsym(library(), "RegDC_GetRun"), nullptr);
}

} // namespace
