// The open-listener control block and registry on real region storage: the area start-up makes, the
// clean-up of a listener's entry with its request blocks (what it frees, how the chain is left), records an
// outside program damaged, the stop event's callback and the note on a dead server.
#include "com/ol/comol.h"

#include "base/functoken.h"
#include "kon/co/conco_listn.h"
#include "sto/re/test/store_region.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace {

class OpenListenerControl : public storetest::RegionStorageTest {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        RegRE_IEntry def = storetest::smallDefinition();
        ASSERT_NE(kovatest::startRegionStorage(def), nullptr);
        started_ = true;
        ASSERT_NE(storetest::buildTask(1, SUPPR_PROCESSTYPE_APPSERV, false), nullptr);
        ComOL_Initialise();
        area_ = static_cast<ComOL_RegionArea_t *>(ConCO_RCAptr->ComOL_Anchor.get());
        ASSERT_NE(area_, nullptr);
        blocks_ = storetest::regionPool().BlockCount;
    }

    template <typename T> T *allocate(const char *tag) {
        void *b = nullptr;
        EXPECT_EQ(StoRE_RegionAllocate(sizeof(T), tag, 99, &b), QMV_OK);
        return static_cast<T *>(b);
    }
    // An entry for pid linked at the chain's end (as a listener links its own under the mutex), with
    // requests[i] blocks in chain i, the first block of every chain owning a region block.
    ComOL_ListenerEntry_t *add(int32_t pid, std::map<uint32_t, int> requests = {}) {
        auto *e = allocate<ComOL_ListenerEntry_t>("QMV106LE");
        e->ProcessId = pid;
        for (auto [chain, n] : requests)
            for (int i = 0; i < n; ++i) {
                auto *r = allocate<ComOL_RequestBlock_t>("QMV106RB");
                if (i == n - 1) r->Owned = allocate<char[64]>(nullptr);
                r->Next = e->Chains[chain].get();
                e->Chains[chain] = r;
            }
        SupPR_MutexLockFP(&area_->Mutex);
        ComOL_ListenerEntry_t *last = area_->First.get();
        while (last != nullptr && last->Next.get() != nullptr)
            last = last->Next.get();
        (last != nullptr ? last->Next : area_->First) = e;
        e->Prev = last;
        SupPR_MutexUnlockFP(&area_->Mutex);
        return e;
    }
    std::vector<int32_t> pids() const {
        std::vector<int32_t> out;
        for (ComOL_ListenerEntry_t *e = area_->First.get(); e != nullptr && out.size() < 10;
             e = e->Next.get())
            out.push_back(e->ProcessId);
        return out;
    }
    uint32_t blocks() const { return storetest::regionPool().BlockCount; }
    static bool live(const void *block) { return StoRE_IsRegionBlock(block, 1) != 0; }

    ComOL_RegionArea_t *area_ = nullptr;
    uint32_t blocks_ = 0;
};

using OpenListenerControlFuzz = OpenListenerControl;

TEST_F(OpenListenerControl, StartUpMakesTheTaggedAreaWithTheRegionNameAndAnEmptyChain) {
    EXPECT_EQ(std::string(area_->Tag, 8), "QMV106RC");
    EXPECT_STREQ(area_->RegionName, region_.regionName().c_str());
    EXPECT_EQ(area_->First.get(), nullptr);
    EXPECT_EQ(storetest::headerOf(area_)->Owner, KOVA_COMP_OL);
}

TEST_F(OpenListenerControl, TheCleanUpUnlinksTheEntryAndFreesItWithItsRequestsAndTheirBlocks) {
    struct Case {
        const char *name;
        std::vector<int32_t> before;
        int32_t cleaned;
        std::vector<int32_t> after;
    };
    const Case cases[] = {
        {"only", {10}, 10, {}},
        {"first of three", {10, 20, 30}, 10, {20, 30}},
        {"middle", {10, 20, 30}, 20, {10, 30}},
        {"last", {10, 20, 30}, 30, {10, 20}},
        {"not registered", {10, 20}, 99, {10, 20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t start = blocks();
        std::vector<ComOL_ListenerEntry_t *> entries;
        for (int32_t pid : c.before) // chains 0 and 99 (the ends of the range) and one between
            entries.push_back(add(pid, {{0, 2}, {57, 1}, {99, 3}}));
        const uint32_t full = blocks();
        ComOL_CleanUpOPENListener(c.cleaned);
        EXPECT_EQ(pids(), c.after);
        const bool found = c.before.size() != c.after.size();
        // An entry, six request blocks and the three blocks they own.
        EXPECT_EQ(blocks(), found ? full - 10 : full);
        for (ComOL_ListenerEntry_t *e = area_->First.get(); e != nullptr; e = e->Next.get()) {
            EXPECT_EQ(e->Prev.get() == nullptr, e == area_->First.get());
            if (e->Next.get() != nullptr) {
                EXPECT_EQ(e->Next->Prev.get(), e);
            }
        }
        ComOL_CleanUpOPENListener(c.cleaned); // the second call finds nothing
        EXPECT_EQ(pids(), c.after);
        for (int32_t pid : c.after)
            ComOL_CleanUpOPENListener(pid);
        EXPECT_EQ(area_->First.get(), nullptr);
        EXPECT_EQ(blocks(), start);
    }
}

TEST_F(OpenListenerControl, AnEntryWithoutRequestsIsFreedAlone) {
    add(7);
    EXPECT_EQ(blocks(), blocks_ + 1);
    ComOL_CleanUpOPENListener(7);
    EXPECT_EQ(blocks(), blocks_);
    EXPECT_EQ(area_->First.get(), nullptr);
}

// What a listener program wrote is outside input: a cycle, a wild link or a wild owned pointer ends a walk
// or is skipped, never followed into storage that is not a live block, and the clean-up returns.
TEST_F(OpenListenerControl, DamagedRecordsOfAListenerEndTheWalkInsteadOfBeingFollowed) {
    char stack[600] = {};
    ComOL_ListenerEntry_t *a = add(1), *b = add(2);
    b->Next = a; // a cycle: pid 3 is looked for round it
    ComOL_CleanUpOPENListener(3);
    EXPECT_EQ(area_->First.get(), a);
    b->Next = nullptr;

    // A request chain that comes back to its first block, a wild owned pointer and a wild next link.
    ComOL_ListenerEntry_t *c = add(4, {{5, 2}});
    ComOL_RequestBlock_t *first = c->Chains[5].get();
    first->Next->Next = first;
    auto *stray = allocate<ComOL_RequestBlock_t>("QMV106RB");
    stray->Owned = reinterpret_cast<void *>(uintptr_t(0x1000));
    stray->Next = reinterpret_cast<ComOL_RequestBlock_t *>(uintptr_t(RegionWord(ConCO_RCAptr) + 64));
    c->Chains[6] = stray;
    c->Chains[7] = reinterpret_cast<ComOL_RequestBlock_t *>(uintptr_t(0xFFFFF000u));
    if (RegionPtr<void>::fits(stack)) c->Chains[8] = reinterpret_cast<ComOL_RequestBlock_t *>(stack);
    const uint32_t before = blocks();
    ComOL_CleanUpOPENListener(4);
    EXPECT_EQ(blocks(), before - 5); // the entry, three request blocks, one owned block
    EXPECT_EQ(pids(), (std::vector<int32_t>{1, 2}));

    // An entry whose next link is wild: the chain is cut there, the entry is gone.
    b->Next = reinterpret_cast<ComOL_ListenerEntry_t *>(uintptr_t(0x2000));
    ComOL_CleanUpOPENListener(2);
    EXPECT_EQ(pids(), (std::vector<int32_t>{1}));
    EXPECT_EQ(a->Next.get(), nullptr);
    ComOL_CleanUpOPENListener(1);
    EXPECT_EQ(blocks(), blocks_);
}

// A listener's records with their link words overwritten at random: aimed at its own blocks, at the middle
// of one, at the control block, at storage that is no block, or cleared. The clean-up returns, frees only
// live blocks of the listener, and leaves the control block and a well-formed neighbour entry alone.
TEST_F(OpenListenerControlFuzz, RandomLinkWordsInTheListenersRecords) {
    std::mt19937 random(106);
    ComOL_ListenerEntry_t *neighbour = add(1, {{3, 2}});
    const uint32_t start = blocks();
    for (int round = 0; round < 400; ++round) {
        ComOL_ListenerEntry_t *e = add(2, {{0, 1}, {1, 3}, {50, 2}, {99, 1}});
        std::vector<void *> own = {e};
        std::vector<RegionPtr<void> *> words = {reinterpret_cast<RegionPtr<void> *>(&e->Next),
                                                reinterpret_cast<RegionPtr<void> *>(&e->Prev)};
        for (uint32_t i = 0; i < COMOL_CHAINS; ++i) {
            words.push_back(reinterpret_cast<RegionPtr<void> *>(&e->Chains[i]));
            for (ComOL_RequestBlock_t *r = e->Chains[i].get(); r != nullptr; r = r->Next.get()) {
                own.push_back(r);
                if (r->Owned) own.push_back(r->Owned.get());
                words.push_back(&r->Owned);
                words.push_back(reinterpret_cast<RegionPtr<void> *>(&r->Next));
            }
        }
        const int edits = 1 + int(random() % 6);
        for (int k = 0; k < edits; ++k) {
            RegionPtr<void> *word = words[random() % words.size()];
            void *target = own[random() % own.size()];
            switch (random() % 5) {
            case 0:
                *word = target;
                break;
            case 1:
                *word = static_cast<char *>(target) + 4 * (1 + random() % 8);
                break;
            case 2:
                *word = area_;
                break;
            case 3:
                *word = reinterpret_cast<void *>(uintptr_t(random() | 1u));
                break;
            default:
                *word = nullptr;
                break;
            }
        }
        ComOL_CleanUpOPENListener(2);
        ASSERT_TRUE(live(area_)) << round;
        ASSERT_EQ(area_->First.get(), neighbour) << round;
        ASSERT_EQ(neighbour->Next.get(), nullptr) << round;
        // What the damaged links hid from the clean-up is the test's to free.
        for (void *b : own)
            if (StoRE_IsRegionBlock(b, 1) != 0) StoRE_RegionDeallocate(b, 1);
        ASSERT_EQ(blocks(), start) << round;
    }
    ComOL_CleanUpOPENListener(1);
    EXPECT_EQ(blocks(), blocks_);
}

int32_t stopArgument = 0, stopCalls = 0;
void stopCallback(int32_t argument) {
    stopArgument = argument;
    ++stopCalls;
}

TEST_F(OpenListenerControl, TheStopEventCallsTheProcesssOwnCallbackOnceWithOne) {
    auto *pib = allocate<ConCO_PIB>("QMV10PIB");
    pib->ProcessId = uint32_t(getpid());
    pib->Callback = KovaFT_TokenOf(stopCallback);
    stopCalls = 0;
    ComOL_StopListener(RegionWord(pib), 11);
    EXPECT_EQ(stopCalls, 1);
    EXPECT_EQ(stopArgument, 1);

    // Another process's block, no callback, no block at all: nothing is called.
    pib->ProcessId = uint32_t(getpid()) + 1;
    ComOL_StopListener(RegionWord(pib), 11);
    pib->ProcessId = uint32_t(getpid());
    pib->Callback = 0;
    ComOL_StopListener(RegionWord(pib), 11);
    ComOL_StopListener(0x1000, 11);
    EXPECT_EQ(stopCalls, 1);
}

TEST_F(OpenListenerControl, ADeadServerIsNotedOnlyWhenItRanAnOpenListenerRequest) {
    TCA *tca = TasTA_TheTCA;
    for (int32_t kind : {7, 1, 0, 9}) {
        tca->Task.StartKind = kind;
        ::testing::internal::CaptureStderr();
        ComOL_ASTerminated(tca);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  kind == 7 ? "Found an open listener request\n" : "")
            << kind;
    }
    tca->Task.StartKind = 0;
}

TEST_F(OpenListenerControl, ARegionWithoutRoomForTheAreaHalts) {
    expectHalt(
        [] {
            void *b = nullptr;
            while (StoRE_RegionAllocate(4096, nullptr, 99, &b) == QMV_OK) {
            }
            while (StoRE_RegionAllocate(64, nullptr, 99, &b) == QMV_OK) {
            }
            ComOL_Initialise();
        },
        "Storage Alloc failed during ComOL init");
}

} // namespace
