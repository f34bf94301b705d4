// The debug heap's leak records: which slots the settings enable, a record per live block kept and cleared
// by allocation, resize and free, one slot's area shared by the processes of that identity, and the
// clean-up that removes the areas. The region record and heaps lie in a file mapped at one fixed address
// in every process of a case, as the region pool is.
#include "sto/ma/src/stoma_heapdump.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/kovatest.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace stoma_debugheap_test {

constexpr uintptr_t kBase = 0x5e000000; // below the region pools' default addresses
constexpr uint32_t kSize = 1u << 20;
constexpr uint32_t kHeapOffset = 0x10000;

// The region record at kBase and a heap of kind behind it, from the file at path.
struct Mapped {
    StoMA_HeapHeader *Heap = nullptr;
    bool ok() const { return Heap != nullptr; }
};
Mapped mapRegion(const std::string &path, bool create, uint32_t kind) {
    Mapped m;
    const int fd = open(path.c_str(), O_RDWR | (create ? O_CREAT | O_EXCL : 0) | O_CLOEXEC, 0600);
    if (fd < 0) return m;
    if (create && ftruncate(fd, kSize) != 0) return close(fd), m;
    void *p = mmap(reinterpret_cast<void *>(kBase), kSize, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
    close(fd);
    if (p != reinterpret_cast<void *>(kBase)) return m;
    ConCO_RCAptr = static_cast<RCA *>(p);
    auto *heap = reinterpret_cast<RegionPtr<StoMA_HeapHeader> *>(kBase + kHeapOffset - 16);
    if (create)
        StoMA_HeapInit(kSize - kHeapOffset, reinterpret_cast<void *>(kBase + kHeapOffset), 0, kind, heap);
    m.Heap = heap->get();
    return m;
}
void unmapRegion() {
    ConCO_RCAptr = nullptr;
    munmap(reinterpret_cast<void *>(kBase), kSize);
}

StoMA_HeapDumpBlock *heapDump() {
    return static_cast<StoMA_HeapDumpBlock *>(ConCO_RCAptr->StoMA.HeapDump.get());
}

// The record of the live block at address in area, or null.
const StoMA_DebugRecord *recordOf(const StoMA_DebugRecord *area, const void *address) {
    for (uint32_t i = 0; i < STOMA_DEBUG_RECORDS; ++i)
        if (area[i].Time != 0 && area[i].Address == uint32_t(reinterpret_cast<uintptr_t>(address)))
            return &area[i];
    return nullptr;
}

// A process of identity 5 keeps a record of one block of its private heap and ends without clean-up.
// args: the region file; the block's address is its standard output.
KOVATEST_CHILD(debugheapPrivateBlock) {
    KOVATEST_CHILD_CHECK(SupPR_InitNames(nullptr) == 0);
    Mapped m = mapRegion(args.at(0), false, STOMA_TYPE_TASK_PRIVATE);
    KOVATEST_CHILD_CHECK(m.ok());
    TasTA_MyTCA()->AppSrvId = 5;
    void *block = nullptr;
    KOVATEST_CHILD_CHECK(StoMA_HeapDebugMalloc(m.Heap, 300, &block) == 0);
    KOVATEST_CHILD_CHECK(heapDump()->Slots[4].ShMemId == 5);
    std::printf("%lu\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(block)));
    std::fflush(stdout);
    return 0;
}

class DebugHeap : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SupPR_InitNames(region_.regionName().c_str()), 0u);
        path_ = region_.dataPath() + "/region.map";
        savedId_ = TasTA_MyTCA()->AppSrvId;
        for (const char *v : kVariables)
            unsetenv(v);
    }
    void TearDown() override {
        if (ConCO_RCAptr != nullptr) {
            StoMA_CleanUp();
            unmapRegion();
        }
        for (const char *v : kVariables)
            unsetenv(v);
        TasTA_MyTCA()->AppSrvId = savedId_;
        unlink(path_.c_str());
    }
    static constexpr const char *kVariables[] = {"KOVAHEAPDUMP", "KOVADUMPRUNTIME", "KOVADUMPSHARED",
                                                 "KOVADUMPAPPSERVER"};
    kovatest::TempRegion region_;
    std::string path_;
    int32_t savedId_ = 0;
};

TEST_F(DebugHeap, TheSettingsEnableTheirSlots) {
    struct Case {
        const char *variable, *value;
        std::vector<uint32_t> enabled;
    } cases[] = {
        {"KOVADUMPRUNTIME", "", {31}},
        {"KOVADUMPSHARED", "", {32}},
        {"KOVADUMPAPPSERVER", "31 32", {31}}, // the last number names a private pool only
        {"KOVADUMPAPPSERVER", "5 12", {5, 12}},
        {"KOVADUMPAPPSERVER", "x 0 33 7", {7}},
        {"KOVAHEAPDUMP", "", {}},
    };
    Mapped m = mapRegion(path_, true, STOMA_TYPE_KOVA_RUNTIME);
    ASSERT_TRUE(m.ok());
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        setenv(c.variable, c.value, 1);
        EXPECT_TRUE(StoMA_HeapDumpWanted());
        ASSERT_EQ(StoMA_SetupHeapDump(m.Heap), 1);
        StoMA_HeapDumpBlock *b = heapDump();
        EXPECT_EQ(std::string(b->Signature, 8), "QMV60HDB");
        EXPECT_EQ(b->GeneralFlag, std::strcmp(c.variable, "KOVAHEAPDUMP") == 0 ? 1u : 0u);
        std::vector<uint32_t> enabled;
        for (uint32_t n = 1; n <= STOMA_NUMHEAPDUMPSLOTS; ++n)
            if (b->Slots[n - 1].Enabled) enabled.push_back(n);
        EXPECT_EQ(enabled, c.enabled);
        unsetenv(c.variable);
        EXPECT_EQ(StoMA_HeapFree(m.Heap, b), 0u);
    }
    EXPECT_FALSE(StoMA_HeapDumpWanted());
    ConCO_RCAptr->StoMA.HeapDump = nullptr;
}

TEST_F(DebugHeap, RecordsFollowEachLiveBlockAndTheCleanUpRemovesTheArea) {
    setenv("KOVADUMPRUNTIME", "", 1);
    Mapped m = mapRegion(path_, true, STOMA_TYPE_KOVA_RUNTIME);
    ASSERT_TRUE(m.ok());
    ASSERT_EQ(StoMA_SetupHeapDump(m.Heap), 1);
    void *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(StoMA_HeapDebugMalloc(m.Heap, 100, &a), 0u);
    ASSERT_EQ(StoMA_HeapDebugMalloc(m.Heap, 200, &b), 0u);
    const StoMA_HeapDumpSlot &slot = heapDump()->Slots[STOMA_SLOT_RUNTIME - 1];
    EXPECT_EQ(slot.ShMemId, 31);
    EXPECT_EQ(slot.RecordCount, STOMA_DEBUG_RECORDS);
    EXPECT_EQ(slot.Base, 0u) << "mapped only during an operation";

    // The area as another mapping of this process sees it.
    SupOS_NamedShMem view = {};
    std::snprintf(view.Name, sizeof view.Name, "%s.heapdebug.31", region_.regionName().c_str());
    view.MapHandle = -1;
    int32_t error = 0;
    ASSERT_EQ(SupOS_NamedSharedMemOpen(&view, &error), 0u) << error;
    ASSERT_EQ(view.Size, STOMA_DEBUG_AREA_SIZE);
    const auto *area = static_cast<const StoMA_DebugRecord *>(view.View);
    const StoMA_DebugRecord *ra = recordOf(area, a);
    ASSERT_NE(ra, nullptr);
    EXPECT_EQ(ra->Kind, STOMA_DEBUG_KIND_ALLOC);
    EXPECT_EQ(ra->Size, 100u);
    EXPECT_EQ(ra, &area[0]);

    // A free leaves the record's time 0, and the next block takes the record again.
    ASSERT_EQ(StoMA_HeapDebugFree(m.Heap, a), 0u);
    EXPECT_EQ(area[0].Time, 0u);
    EXPECT_EQ(recordOf(area, a), nullptr);
    ASSERT_EQ(StoMA_HeapDebugRealloc(m.Heap, b, 5000, &c), 0u);
    EXPECT_EQ(recordOf(area, b == c ? nullptr : b), nullptr);
    const StoMA_DebugRecord *rc = recordOf(area, c);
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(rc->Kind, STOMA_DEBUG_KIND_REALLOC);
    EXPECT_EQ(rc->Size, 5000u);
    EXPECT_EQ(rc, &area[0]);
    // A resize to 0 frees the block: its record goes too.
    void *none = nullptr;
    EXPECT_EQ(StoMA_HeapDebugRealloc(m.Heap, c, 0, &none), STOMA_HEAP_ZEROSIZE);
    EXPECT_EQ(recordOf(area, c), nullptr);
    // A refused free changes no record.
    ASSERT_EQ(StoMA_HeapDebugMalloc(m.Heap, 64, &a), 0u);
    EXPECT_NE(StoMA_HeapDebugFree(m.Heap, static_cast<char *>(a) + 8), 0u);
    EXPECT_NE(recordOf(area, a), nullptr);
    SupOS_NamedSharedMemClose(&view, &error);

    TasTA_MyTCA()->AppSrvId = 1;
    testing::internal::CaptureStderr();
    StoMA_CleanUp();
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("shmctl/UnmapViewOfFile/CloseHandle returned retcode=0"),
        std::string::npos);
    EXPECT_EQ(slot.ShMemId, 0);
    EXPECT_NE(SupOS_NamedSharedMemOpen(&view, &error), 0u) << "the area is gone";
}

TEST_F(DebugHeap, AProcessSeesTheRecordsAnEndedProcessOfItsIdentityLeft) {
    setenv("KOVADUMPAPPSERVER", "5", 1);
    Mapped m = mapRegion(path_, true, STOMA_TYPE_TASK_PRIVATE);
    ASSERT_TRUE(m.ok());
    ASSERT_EQ(StoMA_SetupHeapDump(m.Heap), 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(kovatest::runChild("debugheapPrivateBlock", {path_}), 0);
    const uintptr_t childBlock = std::stoul(testing::internal::GetCapturedStdout());

    TasTA_MyTCA()->AppSrvId = 5;
    void *mine = nullptr;
    ASSERT_EQ(StoMA_HeapDebugMalloc(m.Heap, 40, &mine), 0u);
    void *base = nullptr;
    int32_t error = 0;
    ASSERT_EQ(SupOS_SharedMemAttach(5, nullptr, &base, &error), 0u) << error;
    const auto *area = static_cast<const StoMA_DebugRecord *>(base);
    const StoMA_DebugRecord *theirs = recordOf(area, reinterpret_cast<void *>(childBlock));
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(theirs->Size, 300u);
    const StoMA_DebugRecord *own = recordOf(area, mine);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own, theirs + 1);
    EXPECT_EQ(heapDump()->Slots[4].Lock.Word, 0u);

    // Identity 5 removes its own area only.
    StoMA_CleanUp();
    EXPECT_EQ(heapDump()->Slots[4].ShMemId, 0);
    EXPECT_NE(access(("/dev/shm/KOVA_" + region_.regionName() + "_5_POOL").c_str(), F_OK), 0);
}

} // namespace stoma_debugheap_test
