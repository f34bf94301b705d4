// The heap diagnostics: the free-tree check of KOVA_DUMP_STORAGE_CHAIN, which checks only the tasks it
// selects and writes the heap of the first damaged link to "heapdump" (owner only, once), and the leak
// figures. Each case runs in a child of its own, since the check's settings belong to the process.
#include "sto/ma/src/stoma_debug.h"

#include "base/procwords.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/kovatest.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>

namespace stoma_diag_test {

constexpr uint32_t POOL = 1u << 16;

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// args: the setting, the task's transaction id, the check file; exit 0 when the heap was checked and its
// damage dumped, 2 when nothing was checked.
KOVATEST_CHILD(stoma_treecheck) {
    KOVATEST_CHILD_CHECK(SupPR_InitNames(nullptr) == 0);
    setenv("KOVA_DUMP_STORAGE_CHAIN", args.at(0).c_str(), 1);
    void *pool = mmap(nullptr, POOL, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    KOVATEST_CHILD_CHECK(pool != MAP_FAILED);
    RegionPtr<StoMA_HeapHeader> h;
    StoMA_HeapInit(POOL, pool, 0, STOMA_TYPE_TASK_PRIVATE, &h);
    StoMA_HeapHeader *heap = h;
    KOVATEST_CHILD_CHECK(StoMA_TreeCheckOn);
    static TCA tca;
    std::memcpy(tca.Task.TranId, args.at(1).c_str(), 4);
    TasTA_TheTCA = &tca;
    void *a = nullptr, *b = nullptr, *c = nullptr;
    KOVATEST_CHILD_CHECK(StoMA_HeapMalloc(heap, 100, &a) == 0 && StoMA_HeapMalloc(heap, 100, &b) == 0 &&
                         StoMA_HeapMalloc(heap, 100, &c) == 0);
    KOVATEST_CHILD_CHECK(StoMA_HeapFree(heap, a) == 0); // a second free block: the root has a child
    KOVATEST_CHILD_CHECK(StoMA_TreeCheckOn);
    auto *root = static_cast<StoMA_FreeNode *>(heap->Root.Address.get());
    StoMA_TreeLink saved = root->Left;
    KOVATEST_CHILD_CHECK(saved.Address);
    root->Left.Address = reinterpret_cast<void *>(uintptr_t(0x10));
    StoMA_TreeDump(heap);
    const bool checked = !StoMA_TreeCheckOn;
    root->Left = saved;
    if (!checked) return 2;
    const std::string lines = slurp(args.at(2));
    KOVATEST_CHILD_CHECK(lines.find("WARNING: internal heap ptr corruption at ") != std::string::npos);
    KOVATEST_CHILD_CHECK(lines.find("value 0x10, expected between") != std::string::npos);
    KOVATEST_CHILD_CHECK(lines.find("dumping heap from address") != std::string::npos);
    return 0;
}

} // namespace stoma_diag_test

using namespace stoma_diag_test;

TEST(StoMADiagnostics, TheTreeCheckDumpsTheHeapOfTheTasksItSelects) {
    kovatest::TempRegion region;
    ASSERT_EQ(SupPR_InitNames(region.regionName().c_str()), 0u);
    const std::string dataDir = SupPR_GetNames(11);
    ASSERT_EQ(system(("mkdir -p " + dataDir).c_str()), 0);
    const std::string lines = region.regionDir() + "/chk.txt";
    const std::string setting = "t:CEMT,CEDF f:" + lines;
    struct Case {
        const char *setting;
        const char *tran;
        int exit;
    } cases[] = {
        {"t:CEMT,CEDF", "CEDF", 0}, // selected; lines to the check file below
        {"t:CEMT,CEDF", "ABCD", 2}, // not selected
        {"p:PROGA", "CEMT", 2},     // a task that runs no program
        {"", "CEMT", 2},            // no selection: nothing matches
    };
    for (const Case &c : cases) {
        const std::string s = c.exit == 0 ? setting : c.setting;
        EXPECT_EQ(kovatest::runChild("stoma_treecheck", {s, c.tran, lines}), c.exit) << c.setting << c.tran;
    }
    struct stat st;
    const std::string dump = dataDir + "/heapdump";
    ASSERT_EQ(stat(dump.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_GT(uint32_t(st.st_size), POOL - 256) << "the heap from its header to its upper bound";
    EXPECT_LE(uint32_t(st.st_size), POOL);
    // The file is made once: a later damage reports that it exists.
    EXPECT_EQ(kovatest::runChild("stoma_treecheck", {setting, "CEMT", lines}), 0);
    EXPECT_NE(slurp(lines).find("failed to open " + dump), std::string::npos);
}

TEST(StoMADiagnostics, LeakFigures) {
    TCA *saved = TasTA_TheTCA;
    TasTA_TheTCA = nullptr;
    EXPECT_EQ(StoMA_GetLeakInfo(3), 0xFFFFFFFFu);
    EXPECT_EQ(StoMA_GetLeakInfo(7), 0u);
    EXPECT_EQ(StoMA_GetLeakInfo(1), 0u) << "no task storage in this process";
    EXPECT_GT(StoMA_GetLeakInfo(2), 0u);
    TasTA_TheTCA = saved;
}
