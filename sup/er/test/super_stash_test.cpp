// Stash buffers chained in the task control area under its stash mutex, and the error component's dump: the
// records it writes in order, its level check, a failing writer and an exception meanwhile.
#include "sup/er/test/super_region.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "platform/toolkit/ombrix.h"
#include "sup/er/src/super_int.h"
#include "sup/os/supos_traceback.h"
#include "tas/ta/tasta_tca.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives the stash chain and the component's dump against a zeroed task control area in the test
// region's pool. SetUp replaces the dump's writer with recorder, which logs each write in the
// shared list written and can be told to fail or to raise, so the tests can check ids, data and
// order. Buffers still in the chain at the end are released through SupER_FreeStashBuffers in
// TearDown, while a test frees the ones it has unlinked or never linked. TearDown also puts the
// real writer back, because the pointer outlives the fixture.
constexpr uint32_t kTcaOffset = 131072;

// Builds a stash as one zeroed block with room for 64 frames right behind the header, so a single
// free releases everything. Callers may pass at most 64 names; a name is cut after 31 characters.
SupOS_CallStackStash *newBuffer(std::vector<std::string> names) {
    auto *b = static_cast<SupOS_CallStackStash *>(
        std::calloc(1, sizeof(SupOS_CallStackStash) + 64 * sizeof(SupOS_StashFrame)));
    auto *frames = reinterpret_cast<SupOS_StashFrame *>(b + 1);
    b->Capacity = 64;
    b->Count = uint16_t(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        std::strncpy(frames[i].NameField, names[i].c_str(), 31);
        // Name points into its own frame, so it stays valid just as long as the block does.
        frames[i].Name = frames[i].NameField;
        b->Frames[i] = &frames[i];
    }
    return b;
}

// Copy of one write. data is taken by length, so zero bytes inside a record are kept.
struct Record {
    uint16_t id;
    std::string data;
};
std::vector<Record> written;
int failAt = -1; // the write (0-based) that fails with 7
bool raiseOnWrite = false;
// DumpInProgress as it stood during the latest write; tests compare it with the flag after the
// dump has returned.
uint32_t flagSeen = 0;

// Stands in for the dump's writer. It notes the flag before anything else, so the value is there
// even for a write that then raises or fails.
uint32_t recorder(uint16_t id, const void *data, uint32_t length) {
    flagSeen = TasTA_MyTCA()->Task.DumpInProgress;
    if (raiseOnWrite) exc_raise(&exc_illaddr_e);
    // The list's size is the number of writes so far, so failAt = 1 fails the second one. The
    // failed write is logged too, without data, which lets ids() show where the dump stopped.
    if (int(written.size()) == failAt) {
        written.push_back({id, {}});
        return 7;
    }
    written.push_back({id, std::string(static_cast<const char *>(data), length)});
    return 0;
}

std::vector<uint16_t> ids() {
    std::vector<uint16_t> out;
    for (const Record &r : written)
        out.push_back(r.id);
    return out;
}

class StashChain : public mutextest::MutexRegionTest {
  protected:
    void SetUp() override {
        MutexRegionTest::SetUp();
        // When the base setup skips the test, tca_ stays null, and TearDown then does nothing.
        if (IsSkipped()) return;
        tca_ = reinterpret_cast<TCA *>(mutextest::poolUser() + kTcaOffset);
        std::memset(static_cast<void *>(tca_), 0, sizeof *tca_);
        std::memcpy(tca_->TCASignature, "QMV14TCA", 8);
        TasTA_TheTCA = tca_;
        SupPR_MutexInit(&tca_->Perm.StashMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV5790M");
        super::dumpWrite = recorder;
        written.clear();
        failAt = -1;
        raiseOnWrite = false;
    }
    void TearDown() override {
        if (tca_ == nullptr) return;
        // The chain is emptied first, while its mutex and the task area pointer are still in
        // place.
        SupER_FreeStashBuffers();
        super::dumpWrite = InfDU_Write;
        SupPR_MutexTerminate(&tca_->Perm.StashMutex);
        TasTA_TheTCA = nullptr;
    }
    // Asks from another thread, because the calling thread might itself be the one still holding
    // the mutex.
    bool mutexFree() { return mutextest::takeableByAnotherThread(&tca_->Perm.StashMutex); }
    // Lists the chain from its head along Link, newest buffer first. It takes no mutex, which is
    // enough while no other thread changes the chain.
    std::vector<SupOS_CallStackStash *> chain() {
        std::vector<SupOS_CallStackStash *> out;
        for (SupOS_CallStackStash *b = super::stashChainHead(); b != nullptr; b = b->Link)
            out.push_back(b);
        return out;
    }
    TCA *tca_ = nullptr;
};

TEST_F(StashChain, BuffersAreLinkedChangedAndUnlinkedUnderTheMutex) {
    SupOS_CallStackStash *a = newBuffer({"a"}), *b = newBuffer({"b"}), *c = newBuffer({"c"});
    SupER_AddStashBuffToTCA(a);
    SupER_AddStashBuffToTCA(b);
    SupER_AddStashBuffToTCA(c);
    EXPECT_EQ(chain(), (std::vector<SupOS_CallStackStash *>{c, b, a}));
    // The head is kept as a 32-bit value, hence the narrowing of the pointer.
    EXPECT_EQ(tca_->Perm.StashChain, uint32_t(reinterpret_cast<uintptr_t>(c)));
    EXPECT_TRUE(mutexFree());

    // b moved to b2, its link copied first.
    SupOS_CallStackStash *b2 = newBuffer({"b2"});
    // newBuffer leaves Link null; with the copy, b2 leads on to a as b did.
    b2->Link = b->Link;
    SupER_ChangeStashBuffInTCA(b, b2);
    // The chain no longer refers to b after the change, so b can go.
    std::free(b);
    EXPECT_EQ(chain(), (std::vector<SupOS_CallStackStash *>{c, b2, a}));

    // Not in the chain: nothing changes, and the mutex is let go.
    SupOS_CallStackStash *stranger = newBuffer({"x"});
    SupER_RemoveStashBuffFromTCA(stranger);
    EXPECT_EQ(chain(), (std::vector<SupOS_CallStackStash *>{c, b2, a}));
    EXPECT_TRUE(mutexFree());
    SupER_RemoveStashBuffFromTCA(nullptr); // this thread has no buffer of its own
    EXPECT_EQ(chain().size(), 3u);

    // A null argument means the buffer in the thread's slot. That is now b2, which has to be taken
    // out of the middle of the chain.
    drav_ThreadSetData(SupER_StashSlot, b2, 0);
    SupER_RemoveStashBuffFromTCA(nullptr);
    // The slot is emptied by hand, so it does not keep pointing at b2 once that is freed below.
    drav_ThreadSetData(SupER_StashSlot, nullptr, 0);
    EXPECT_EQ(chain(), (std::vector<SupOS_CallStackStash *>{c, a}));
    SupER_RemoveStashBuffFromTCA(c);
    EXPECT_EQ(chain(), (std::vector<SupOS_CallStackStash *>{a}));
    EXPECT_TRUE(mutexFree());
    std::free(b2);
    std::free(c);
    std::free(stranger);
}

TEST_F(StashChain, FreeTakesTheChainOrElseTheThreadsOwnBuffer) {
    SupER_AddStashBuffToTCA(newBuffer({"a"}));
    SupER_AddStashBuffToTCA(newBuffer({"b"}));
    SupOS_CallStackStash *own = newBuffer({"own"});
    drav_ThreadSetData(SupER_StashSlot, own, 0);
    SupER_FreeStashBuffers();
    EXPECT_TRUE(chain().empty());
    EXPECT_EQ(tca_->Perm.StashChain, 0u);
    EXPECT_EQ(drav_ThreadGetData(SupER_StashSlot), own); // the chain went, the own buffer stays
    // With the chain already empty, this second call turns to the thread's own buffer and clears
    // its slot.
    SupER_FreeStashBuffers();
    EXPECT_EQ(drav_ThreadGetData(SupER_StashSlot), nullptr);
    SupER_FreeStashBuffers(); // nothing left: nothing happens
    EXPECT_TRUE(mutexFree());
    // The thread's own buffer freed with the chain leaves its slot empty.
    own = newBuffer({"own"});
    drav_ThreadSetData(SupER_StashSlot, own, 0);
    // own is now in the chain and in the slot at once, so a slot left as it was would point at
    // freed memory.
    SupER_AddStashBuffToTCA(own);
    SupER_FreeStashBuffers();
    EXPECT_EQ(drav_ThreadGetData(SupER_StashSlot), nullptr);
}

TEST_F(StashChain, DumpWritesItsRecordsInOrder) {
    SupER_AddStashBuffToTCA(newBuffer({"t1", "t2"}));
    SupER_AddStashBuffToTCA(newBuffer({"u1"}));
    tca_->Perm.AbendInfo.LatestAbend = SupER_StrToAb("A57A", 0);
    tca_->Perm.AbendInfo.FirstAbend = SupER_StrToAb("U5701", 0);
    SupOS_StashDumpUsed();
    EXPECT_EQ(SupER_Dump(0), 0u);
    EXPECT_EQ(flagSeen, 1u);
    EXPECT_EQ(tca_->Task.DumpInProgress, 0u);
    // How many frames lie above the dump is not fixed, so the expected ids are worked out from the
    // stash.
    const SupOS_CallStackStash *stash = SupOS_StashDumpCreate();
    std::vector<uint16_t> expect = {3376};
    // The last frame is the failure frame, already covered by 3376. The others follow from Count -
    // 2 down to 1: with Count 5, frames 3, 2 and 1. Frame 0 is left out.
    for (int i = stash->Count - 2; i >= 1; --i)
        expect.push_back(3374);
    // A chained buffer gives a 3373 header and one 3374 per frame: first u1's buffer, then the one
    // with t1 and t2. 3371 and 3372 close the dump.
    for (uint16_t id : {3373, 3374, 3373, 3374, 3374, 3371, 3372})
        expect.push_back(id);
    EXPECT_EQ(ids(), expect); // no symptom pending: the failure frame comes first
    // The last seven ids are fixed, so counting back from the end finds the first chain header: u1
    // is then at +1, the second header at +2, t1 at +3 and t2 at +4.
    const size_t chainAt = expect.size() - 7;
    const std::string &header = written[chainAt].data;
    ASSERT_EQ(header.size(), 12u);
    EXPECT_EQ(header[10], 1); // u1's buffer first: one frame
    EXPECT_EQ(std::string(written[chainAt + 1].data.c_str()), "u1");
    EXPECT_EQ(std::string(written[chainAt + 4].data.c_str()), "t2");
    EXPECT_EQ(written[chainAt + 1].data.size(), 64u);
    EXPECT_EQ(written[chainAt + 5].data.size(), 28u);
    char latest[6], first[6];
    SupER_AbToStr(latest, tca_->Perm.AbendInfo.LatestAbend);
    SupER_AbToStr(first, tca_->Perm.AbendInfo.FirstAbend);
    // The last record is 12 bytes: six for the latest abend, then six for the first.
    EXPECT_EQ(written.back().data, std::string(latest, 6) + std::string(first, 6));
    SupOS_StashDumpUsed();
}

TEST_F(StashChain, DumpStartsWithAPendingSymptomAndStopsAtAFailedWrite) {
    tca_->Perm.SupER_Data.SymptomPending = 1;
    // The pending symptom is write 0 and the failure frame write 1, so the dump ends there and
    // hands on the writer's 7.
    failAt = 1;
    EXPECT_EQ(SupER_Dump(1), 7u);
    EXPECT_EQ(ids(), (std::vector<uint16_t>{3369, 3376}));
    EXPECT_EQ(written[0].data.size(), 612u);
    tca_->Perm.SupER_Data.SymptomPending = 0;
}

TEST_F(StashChain, DumpRefusesOtherLevelsAndReportsAnException) {
    EXPECT_EQ(SupER_Dump(2), SUPER_DUMP_BAD_LEVEL);
    // Levels 0 and 1 are accepted elsewhere in these tests; the neighbours on both sides must be
    // refused before anything is written.
    EXPECT_EQ(SupER_Dump(-1), SUPER_DUMP_BAD_LEVEL);
    EXPECT_TRUE(written.empty());
    raiseOnWrite = true;
    EXPECT_EQ(SupER_Dump(0), SUPER_DUMP_EXCEPTION);
    // The flag has to be cleared even when the writer raises and the normal way out is never
    // reached.
    EXPECT_EQ(tca_->Task.DumpInProgress, 0u);
}

TEST_F(StashChain, TheGuardAnswersAnExceptionWithTheDumpsOwnCode) {
    // The lambdas capture nothing, so they convert to the plain function pointers the guard takes.
    uint32_t (*raising)(int32_t) = [](int32_t) {
        exc_raise(&exc_illaddr_e);
        return 0u;
    };
    uint32_t (*writing)(int32_t) = [](int32_t part) {
        // Puts the flag and the argument into one number: a set flag and part 2 give 1 + 10 * 2 =
        // 21.
        return TasTA_MyTCA()->Task.DumpInProgress + 10u * part;
    };
    EXPECT_EQ(SupER_GuardedDump(raising, 0), SUPER_DUMP_EXCEPTION);
    EXPECT_EQ(SupER_GuardedDumpAs(raising, 1, SUPER_DUMP_STOPPED), SUPER_DUMP_STOPPED);
    EXPECT_EQ(tca_->Task.DumpInProgress, 0u);
    EXPECT_EQ(SupER_GuardedDumpAs(writing, 2, SUPER_DUMP_STOPPED), 21u)
        << "the walk's result, flag set meanwhile";
    EXPECT_EQ(tca_->Task.DumpInProgress, 0u);
}

} // namespace
