// The recovery log in a dump: the region part (area, log-name list, daemon requests, log manager) and the
// process part (area, chain table, preserved slot, JOURNAL descriptor), a block outside the pools ending its
// walk as damage, and a fault inside a walk making it again by storage tags.
#include "dam/jo/damjo_rca.h"
#include "dam/jo/src/damjo_rl.h"
#include "inf/du/test/dumpfile.h"
#include "platform/dce/dce.h"
#include "tas/lu/test/taslu_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace damjo_dump_test {

using taslutest::UnitOfWorkTest;

uint32_t address(const void *p) {
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}

std::vector<size_t> lengths(const std::vector<dumptest::Record> &records) {
    std::vector<size_t> out;
    for (const dumptest::Record &r : records)
        out.push_back(r.Data.size());
    return out;
}

// The records up to the log manager's first one.
std::vector<dumptest::Record> beforeLogManager(const std::vector<dumptest::Record> &records) {
    std::vector<dumptest::Record> out;
    for (const dumptest::Record &r : records) {
        if (r.Id == 2590 || r.Id == 2591) break;
        out.push_back(r);
    }
    return out;
}

DamJO_RecordHandle writeRecord(Tid tid, uint32_t chainMode, const std::string &data) {
    const void *buffers[2] = {nullptr, data.data()};
    uint32_t lengths[2] = {0, uint32_t(data.size())};
    DamJO_RecordHandle handle = {};
    DamJO_WriteByTid(KOVA_COMP_LU, &tid, TASLU_RECTYPE_TRAN, DAMJO_WRITE_BUFFER, chainMode, 1, buffers,
                     lengths, &handle);
    return handle;
}

// A region block of four pages whose third page can be made unreadable: a walk that reaches into it
// faults although the address check passes.
class Trap {
  public:
    explicit Trap(const char *tag) : block_(static_cast<uint8_t *>(damjo::allocate(4 * kPage, tag))) {
        if (block_ != nullptr)
            page_ =
                reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(block_) + 2 * kPage) & ~(kPage - 1));
    }
    ~Trap() {
        if (block_ == nullptr) return;
        mprotect(page_, kPage, PROT_READ | PROT_WRITE);
        damjo::release(block_);
    }
    uint8_t *block() const { return block_; }
    uint8_t *page() const { return page_; }
    bool arm() { return mprotect(page_, kPage, PROT_NONE) == 0; }
    void disarm() { mprotect(page_, kPage, PROT_READ | PROT_WRITE); }

  private:
    static constexpr uintptr_t kPage = 4096;
    uint8_t *block_;
    uint8_t *page_ = nullptr;
};

TEST_F(UnitOfWorkTest,
       TheRegionPartWritesTheAreaTheListsAndTheLogManagerAndStopsAListAtABlockOutsideThePools) {
    DamJO_RCA *a = damjo::rca();
    ASSERT_EQ(DamJO_AddIdToList(130), 0u);
    ASSERT_EQ(DamJO_AddIdToList(131), 0u);
    auto *request = static_cast<DamJO_LogName *>(damjo::allocate(sizeof(DamJO_LogName), "QMV24NAM"));
    ASSERT_NE(request, nullptr);
    request->AppSrvId = 132;
    request->Next = nullptr;
    a->RequestChain = request;
    const uint32_t listed = a->LogNameListCount;
    ASSERT_GE(listed, 2u);

    {
        dumptest::DumpDir dir;
        ASSERT_EQ(dir.open(1), 0u);
        EXPECT_EQ(DamJO_Dump(0), 0u);
        const auto records = dir.records();
        const auto head = beforeLogManager(records);
        std::vector<uint16_t> ids = {2577, 2582};
        ids.insert(ids.end(), listed + 1, 2583);
        EXPECT_EQ(dumptest::ids(head), ids);
        std::vector<size_t> sizes = {0, sizeof(DamJO_RCA)};
        sizes.insert(sizes.end(), listed + 1, sizeof(DamJO_LogName));
        EXPECT_EQ(lengths(head), sizes);
        ASSERT_EQ(head.size(), ids.size());
        EXPECT_EQ(head[1].Address, address(a));
        EXPECT_EQ(head[2].Address, address(a->LogNameList.get()));
        EXPECT_EQ(head.back().Address, address(request));
        ASSERT_GT(records.size(), head.size());
        EXPECT_EQ(records.back().Id, 2589u) << "the log manager's dump ends the part";
    }

    // The second entry leads out of the pools: the walk ends there and the request chain still follows.
    dumptest::LowArea outside(4096);
    ASSERT_NE(outside.base(), nullptr);
    DamJO_LogName *second = a->LogNameList->Next.get();
    DamJO_LogName *third = second->Next.get();
    second->Next = outside.at<DamJO_LogName>(0);
    {
        dumptest::DumpDir dir;
        ASSERT_EQ(dir.open(2), 0u);
        EXPECT_EQ(DamJO_Dump(0), 0u) << "the log manager's result is the part's";
        const auto head = beforeLogManager(dir.records());
        EXPECT_EQ(dumptest::ids(head), (std::vector<uint16_t>{2577, 2582, 2583, 2583, 2583}));
        ASSERT_EQ(head.size(), 5u);
        EXPECT_EQ(head[3].Address, address(second));
        EXPECT_EQ(head[4].Address, address(request));
    }
    second->Next = third;
    a->RequestChain = nullptr;
    damjo::release(request);
    EXPECT_EQ(DamJO_DelIdFromList(130), 0u);
    EXPECT_EQ(DamJO_DelIdFromList(131), 0u);
}

TEST_F(UnitOfWorkTest,
       TheProcessPartWritesTheAreaChainsThePreservedSlotAndTheJournalBufferWithItsDescriptor) {
    DamJO_TCA *t = damjo::ownTca();
    writeRecord(Tid{101, 61}, DAMJO_CHAIN_OPEN, "first");
    writeRecord(Tid{101, 0}, DAMJO_CHAIN_PRESERVE, std::string(30, 'p'));
    ASSERT_TRUE(t->ChainTable);
    ASSERT_TRUE(t->PreservedRecord);
    const uint32_t slot = t->PreservedRecord->RecordSize + DAMJO_SLOT_OVERHEAD;
    {
        dumptest::DumpDir dir;
        ASSERT_EQ(dir.open(1), 0u);
        EXPECT_EQ(DamJO_Dump(1), 0u);
        const auto records = dir.records();
        std::vector<uint16_t> ids = {2579, 2581};
        ids.insert(ids.end(), t->ChainCount, 2584);
        ids.insert(ids.end(), {2587, 2585});
        EXPECT_EQ(dumptest::ids(records), ids);
        std::vector<size_t> sizes = {0, sizeof(DamJO_TCA)};
        sizes.insert(sizes.end(), t->ChainCount, sizeof(DamJO_ChainTable));
        sizes.insert(sizes.end(), {slot, 8});
        EXPECT_EQ(lengths(records), sizes);
        ASSERT_EQ(records.size(), ids.size());
        EXPECT_EQ(records[1].Address, address(t));
        EXPECT_EQ(records[2].Address, address(t->ChainTable.get()));
        EXPECT_EQ(records[records.size() - 2].Address, address(t->PreservedRecord.get()));
        EXPECT_EQ(records.back().Data, std::string(8, '\0')) << "no JOURNAL buffer";
    }

    // A kept JOURNAL buffer: its descriptor (pointer, then size), then the buffer with its 8-byte end tag.
    TCA_Task &task = TasTA_MyTCA()->Task;
    void *buffer = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(48, nullptr, 24, &buffer), QMV_OK);
    std::memset(buffer, 'j', 40);
    std::memcpy(static_cast<char *>(buffer) + 40, "ENDTAG!!", 8);
    task.JournalBuffer = buffer;
    task.JournalBufferSize = 40;
    {
        dumptest::DumpDir dir;
        ASSERT_EQ(dir.open(3), 0u);
        EXPECT_EQ(DamJO_Dump(1), 0u);
        const auto records = dir.records();
        ASSERT_GE(records.size(), 2u);
        const auto &descriptor = records[records.size() - 2], &kept = records.back();
        EXPECT_EQ(descriptor.Id, 2585u);
        uint32_t words[2] = {};
        ASSERT_EQ(descriptor.Data.size(), sizeof words);
        std::memcpy(words, descriptor.Data.data(), sizeof words);
        EXPECT_EQ(words[0], address(buffer));
        EXPECT_EQ(words[1], 40u);
        EXPECT_EQ(kept.Id, 2586u);
        EXPECT_EQ(kept.Address, address(buffer));
        EXPECT_EQ(kept.Data, std::string(40, 'j') + "ENDTAG!!");
    }
    task.JournalBuffer = nullptr;
    task.JournalBufferSize = 0;
    StoRE_RegionDeallocate(buffer, 0);

    // A slot outside the pools is damage: nothing of it is written, the part goes on.
    DamJO_PreservedSlot *kept = t->PreservedRecord.get();
    dumptest::LowArea outside(4096);
    ASSERT_NE(outside.base(), nullptr);
    t->PreservedRecord = outside.at<DamJO_PreservedSlot>(0);
    {
        dumptest::DumpDir dir;
        ASSERT_EQ(dir.open(2), 0u);
        EXPECT_EQ(DamJO_Dump(1), INFDU_EDAMAGED);
        const auto records = dir.records();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().Id, 2585u);
        for (const auto &r : records)
            EXPECT_NE(r.Id, 2587u);
    }
    t->PreservedRecord = kept;
    writeRecord(Tid{101, 61}, DAMJO_CHAIN_END, "end");
}

// A fault inside a walk: the chain table is written again as every "QMV24CHA" block and the slot as every
// "QMV24REC" block, and the part goes on and succeeds.
TEST_F(UnitOfWorkTest, AFaultInsideAWalkWritesEveryBlockOfTheListsTagInstead) {
    dce_install_program_check_handlers(); // as every region process does at its start
    DamJO_TCA *t = damjo::ownTca();
    writeRecord(Tid{101, 71}, DAMJO_CHAIN_OPEN, "open");
    writeRecord(Tid{101, 0}, DAMJO_CHAIN_PRESERVE, std::string(10, 'q'));
    ASSERT_TRUE(t->ChainTable);
    ASSERT_TRUE(t->PreservedRecord);
    DamJO_PreservedSlot *kept = t->PreservedRecord.get();

    Trap chains("QMV24CHA");
    ASSERT_NE(chains.block(), nullptr);
    DamJO_ChainTable *last = t->ChainTable.get();
    while (last->Next)
        last = last->Next.get();
    last->Next = reinterpret_cast<DamJO_ChainTable *>(chains.page()); // checks pass, reading faults
    Trap slots("QMV24REC");
    ASSERT_NE(slots.block(), nullptr);
    reinterpret_cast<DamJO_PreservedSlot *>(slots.block())->RecordSize = 1;
    // A slot whose data runs into the unreadable page.
    auto *crossing = reinterpret_cast<DamJO_PreservedSlot *>(slots.page() - 12);
    crossing->RecordSize = 20;
    t->PreservedRecord = crossing;

    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    ASSERT_TRUE(chains.arm());
    ASSERT_TRUE(slots.arm());
    const uint32_t rc = DamJO_Dump(1);
    chains.disarm();
    slots.disarm();
    last->Next = nullptr;
    t->PreservedRecord = kept;
    EXPECT_EQ(rc, 0u) << "the second passes found every block";

    const auto records = dir.records();
    std::vector<uint32_t> chainAt, slotAt;
    for (const auto &r : records) {
        if (r.Id == 2584) chainAt.push_back(r.Address);
        if (r.Id == 2587) slotAt.push_back(r.Address);
    }
    // The first pass up to the fault, then every tagged block, the trap's own among them.
    const uint32_t chainsCounted = t->ChainCount;
    EXPECT_EQ(chainAt.size(), 2 * chainsCounted + 1) << ::testing::PrintToString(chainAt);
    EXPECT_NE(std::find(chainAt.begin(), chainAt.end(), address(chains.block())), chainAt.end());
    EXPECT_NE(std::find(slotAt.begin(), slotAt.end(), address(kept)), slotAt.end());
    EXPECT_NE(std::find(slotAt.begin(), slotAt.end(), address(slots.block())), slotAt.end());
    EXPECT_EQ(std::find(slotAt.begin(), slotAt.end(), address(crossing)), slotAt.end());
    EXPECT_EQ(records.back().Id, 2585u);
    writeRecord(Tid{101, 71}, DAMJO_CHAIN_END, "end");
}

} // namespace damjo_dump_test
