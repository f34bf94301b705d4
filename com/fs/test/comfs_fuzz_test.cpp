// The readers of shipped messages take what a partner sent: damaged LINK requests and replies, each in a
// buffer of exactly its size, must be refused or read without a byte read past them (the sanitizer run
// sees any) and without storage left behind.
#include "comfs_region.h"

#include "com/fs/src/comfs_fc.h"
#include "com/fs/src/comfs_startids.h"
#include "dam/fi/damfi.h"

#include "test/support/fuzzmutate.h"
#include "test/support/kovatest.h"

#include <random>

namespace comfs_fuzz_test {

using comfstest::Bytes;
using comfstest::cat;

// Adds nothing to the region fixture. Each test derived from it gets a fresh object, so no task
// state set by one test reaches the next.
class FSFuzz : public comfstest::FSRegion {};

TEST_F(FSFuzz, DamagedLinkRequestsAndRepliesAreReadWithinTheirBytes) {
    // The first byte is the attach's own length, 0x0D for 13 bytes. Byte 1 has its top bit set, by
    // which a reader tells an attach from a request header.
    const Bytes attach = {0x0D, 0x85, 0x02, 0x02, 0x01, 0x02, 0x00, 0x00, 0x04, 0xC3, 0xD7, 0xD4, 0xC9};
    const Bytes header = {0x0D, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x06, 0xE4, 0x00, 0x64, 0x00, 0x80, 0x01};
    const Bytes program = {0x00, 0x08, 0x02, 0xD7, 0xD9, 0xD6, 0xC7, 0xF2};
    const Bytes tran = {0x00, 0x07, 0x08, 0xE3, 0xE2, 0xE3, 0xF1};
    // Three shapes of LINK: one with an attach, COMMAREA data and a converted transaction id, one
    // with a 1-byte LENGTH of 0 and a data parameter that holds nothing (LL 3), and one without a
    // COMMAREA that carries its transaction id raw as parameter 10.
    const std::vector<Bytes> requests = {
        cat({attach,
             header,
             program,
             {0x00, 0x05, 0x04, 0x00, 0x64, 0x00, 0x06, 0x06, 0x11, 0x22, 0x33},
             tran}),
        cat({header, program, {0x00, 0x04, 0x04, 0x00, 0x00, 0x03, 0x06}, tran}),
        cat({header, program, {0x00, 0x07, 0x0A, 0xC1, 0xC2, 0xC3, 0xC4}}),
    };
    // One reply of each kind: COMMAREA unchanged, a condition byte in the header, COMMAREA data as
    // parameter 6, an abend code as parameter 12.
    const std::vector<Bytes> replies = {
        {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00},
        {0x08, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x01, 0xD6},
        {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x07, 0x06, 0x11, 0x22, 0x33, 0x44},
        {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x07, 0x0C, 0xC1, 0xE2, 0xD9, 0xC1},
    };
    // A requester with room for any COMMAREA a reply can hold, so that no damaged reply abends it.
    std::vector<uint8_t> big(32767);
    // The fixed seed gives the same sequence of numbers in every run, so the i that a failed
    // assertion prints leads back to the same damaged message.
    std::mt19937 random(108);
    uint32_t read = 0;
    for (int i = 0; i < 20000; ++i) {
        // Even passes take a request, odd ones a reply. The seed is picked by i / 2 because i
        // itself would tie the two choices together: odd values of i modulo 4 are just 1 and 3, so
        // half of the replies would not be used. Pass 5 takes replies[2].
        const bool isRequest = i % 2 == 0;
        const Bytes &seed =
            isRequest ? requests[size_t(i / 2) % requests.size()] : replies[size_t(i / 2) % replies.size()];
        const std::string damaged = kovatest::mutate(std::string(seed.begin(), seed.end()), random);
        const Bytes bytes(damaged.begin(), damaged.end());
        PincaOptions m;
        uint32_t rc = 1;
        if (isRequest) {
            // A damaged request may be refused by its result but must not abend the mirror's task.
            ASSERT_FALSE(kovatest::abends([&] { rc = decode(bytes, m); })) << i;
            // Storage is released here just for a request that was taken. After a refusal the
            // reader must have freed its own, which the block count at the end of the pass checks.
            if (rc == QMV_OK) freeMirror(m);
        } else if (!bytes.empty()) {
            // The requester's options are built anew for each reply, so nothing that an earlier
            // reply filled in carries over.
            PincaOptions o = link("PROG2", big.data(), 32767, 10);
            std::vector<uint8_t> exact(bytes);
            // A reply whose family became file control's answers another command: the task abends A27B.
            if (kovatest::abends(
                    [&] { rc = ComFS_FSXform4(&o, "RGB", exact.data(), uint32_t(exact.size())); }))
                continue;
        }
        // Three results count as read whole: a normal reply, a condition, and an abend code that
        // arrived from the mirror.
        read += rc == QMV_OK || rc == QMV_CONDITION || rc == COMFS_ABEND_RECEIVED;
        ASSERT_EQ(blocks(), 0u) << i;
    }
    // The floor of 1000 in 20000 passes keeps the test meaningful: were nearly every message
    // refused at its first bytes, the code behind those checks would hardly run.
    EXPECT_GT(read, 1000u) << "damaged messages that are still read whole";
}

// The items of a mirror attach as the partner announced them: damaged short codes and platform names of any
// length are taken or refused (A27B), and what is taken leaves the task's area with names that end inside it.
TEST_F(FSFuzz, DamagedProcessInitialisationParametersAreTakenOrRefused) {
    const std::vector<std::string> seeds = {"\xF8\xF5\xF0", "\xC9\xD5\xE3\xC5\xD3", "\xE5\xD6\xD9\xE2\xD2",
                                            "\xF8\xF8\xF5\xF9\x60\xF1", ""};
    std::mt19937 random(103);
    // The items and their list lie in region storage, where the attach's list lies.
    void *list = nullptr, *data[3] = {};
    // One list with room for three items, matching the three data blocks below. The test keeps
    // ownership of all four and uses them again in every pass.
    ASSERT_EQ(StoRE_RegionAllocate(3 * sizeof(ComSU_InitParm), nullptr, 27, &list), QMV_OK);
    for (void *&d : data)
        ASSERT_EQ(StoRE_RegionAllocate(32, nullptr, 27, &d), QMV_OK);
    uint32_t taken = 0, refused = 0;
    // ComFS_FSXform2PIP gets no pointer to the items, so the list and its count are handed over
    // through this part of the task's control area.
    ComSU_BET &bet = tca_->Task.TCA_ComSUBET;
    for (int i = 0; i < 5000; ++i) {
        // Gives 0 to 3 items. With 0 the list pointer is still set, so a list without items is
        // tried too.
        const uint32_t count = uint32_t(random() % 4);
        auto *items = static_cast<ComSU_InitParm *>(list);
        for (uint32_t k = 0; k < count && k < 3; ++k) {
            // The cut to 32 bytes is what the data block can hold: a mutated item of 40 bytes goes
            // in as its first 32.
            const std::string item = kovatest::mutate(seeds[random() % seeds.size()], random).substr(0, 32);
            // No terminator is written, and bytes of a longer item from an earlier pass may
            // follow. The length in the list entry is the one thing that says where the item ends.
            std::memcpy(data[k], item.data(), item.size());
            items[k] = {uint16_t(item.size()), 0, data[k]};
        }
        // Must be set again in every pass, because a taken list is detached from the task and
        // leaves this pointer null.
        bet.InitParms = list;
        bet.InitParmCount = count;
        ComFS_TaskArea &area = fs().Area;
        // Filled to the last byte without a terminator, so the length check below can succeed just
        // when this pass wrote one itself.
        std::memset(area.PartnerCodePage, 'x', sizeof area.PartnerCodePage);
        // Cleared so that the code compared after a refusal comes from this pass and not from an
        // earlier one.
        tca_->Perm.AbendInfo.LatestAbend = 0;
        const uint32_t rc = ComFS_FSXform2PIP(0);
        if (rc == QMV_OK) {
            ++taken;
            // strnlen gives the full size of the array when it finds no terminator, so a result
            // below that size proves that the name ends inside it.
            EXPECT_LT(strnlen(area.PartnerCodePage, sizeof area.PartnerCodePage),
                      sizeof area.PartnerCodePage);
            EXPECT_TRUE(area.PartnerPlatform >= COMFS_PLATFORM_NONE &&
                        area.PartnerPlatform <= COMFS_PLATFORM_INTEL)
                << i;
            EXPECT_EQ(bet.InitParms.get(), nullptr) << i;
        } else {
            ++refused;
            // A refusal comes back as a result with the abend code stored. The call itself
            // returns, which is why it isn't wrapped in kovatest::abends.
            ASSERT_EQ(rc, QMV_ABEND) << i;
            EXPECT_EQ(abendCode(), "A27B") << i;
            EXPECT_EQ(bet.InitParms.get(), list) << i << ": a refused list stays";
        }
    }
    // If the last pass was a refusal, the task still points to the list, so it is detached before
    // its storage goes back.
    bet.InitParms = nullptr;
    bet.InitParmCount = 0;
    for (void *d : data)
        EXPECT_EQ(StoRE_RegionDeallocate(d, 0), QMV_OK);
    EXPECT_EQ(StoRE_RegionDeallocate(list, 0), QMV_OK);
    // Both outcomes need a floor, 500 and 50 of 5000 passes, or the checks in one of the two
    // branches could go nearly unused.
    EXPECT_GT(taken, 500u);
    EXPECT_GT(refused, 50u);
}

// Damaged queue, START and CANCEL requests and replies: refused, read within their bytes, or (a reply of
// another command than the requester's) the task abended A27B; no storage left behind.
TEST_F(FSFuzz, DamagedQueueAndIntervalMessagesAreReadWithinTheirBytes) {
    const Bytes rtsq = {0xD9, 0xE3, 0xE2, 0xD8, 0xF0, 0xF0, 0xF0, 0xF1};
    const std::vector<Bytes> requests = {
        cat({{0x13, 0x06, 0x0A, 0x0C, 0x00, 0x01, 0x02, 0x08}, rtsq, {0x02, 0x00, 0x05, 0x11, 0x22}}),
        cat({{0x16, 0x06, 0x0A, 0x04, 0x00, 0x01, 0x02, 0x08}, rtsq, {0x02, 0x00, 0x03, 0x02, 0x00, 0x50}}),
        {0x0F, 0x06, 0x0A, 0x10, 0x02, 0x01, 0x01, 0x04, 0xD9, 0xE3, 0xC4, 0xD8, 0x02, 0x00, 0x0A},
        {0x0D, 0x85, 0x02, 0x02, 0x01, 0x02, 0x00, 0x00, 0x04, 0xC3, 0xD7, 0xD4, 0xC9, 0x1E, 0x06,
         0x08, 0x02, 0x40, 0x01, 0x00, 0x04, 0xE2, 0xE3, 0xD9, 0xE3, 0x02, 0xE3, 0xF1, 0x04, 0xD9,
         0xE3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x10, 0x20, 0x3C, 0xA1, 0xA2},
        {0x14, 0x06, 0x08, 0x06, 0x00, 0x00, 0x08, 0xD9, 0xD8, 0xF0,
         0xF0, 0xF0, 0xF0, 0xF0, 0xF1, 0x04, 0xE2, 0xE3, 0xD9, 0xE3},
    };
    // Entry k answers the command in functions[k], so the two tables must keep the same order. The
    // index is taken modulo 5, so a new row also needs that number changed.
    const std::vector<Bytes> replies = {
        {0x0D, 0x06, 0x0A, 0x08, 0x00, 0x02, 0x02, 0x00, 0x00, 0x02, 0x00, 0x04, 0x00, 0x41, 0x42},
        {0x0D, 0x06, 0x0A, 0x08, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x19, 0x41},
        {0x0C, 0x06, 0x0A, 0x0A, 0x00, 0x03, 0x02, 0x00, 0x00, 0x02, 0x00, 0x05},
        {0x10, 0x06, 0x08, 0x04, 0x00, 0x01, 0x00, 0x08, 0xC7, 0xC5, 0xD5, 0xF0, 0xF0, 0xF0, 0xF4, 0xF2},
        {0x07, 0x06, 0x08, 0x08, 0x00, 0x01, 0x01},
    };
    const uint32_t functions[] = {KOVA_FN_READQ_TS, KOVA_FN_READQ_TD, KOVA_FN_WRITEQ_TS, KOVA_FN_START,
                                  KOVA_FN_CANCEL};
    std::vector<uint8_t> into(32767);
    int16_t length = 0, item = 0, count = 0;
    std::mt19937 random(110);
    uint32_t read = 0;
    for (int i = 0; i < 20000; ++i) {
        // Pass 13 is odd and gives 13 / 2 = 6 and k = 1: the second reply, read by a READQ TD.
        const size_t k = size_t(i / 2) % 5;
        const bool isRequest = i % 2 == 0;
        const Bytes &seed = isRequest ? requests[k] : replies[k];
        const std::string damaged = kovatest::mutate(std::string(seed.begin(), seed.end()), random);
        const Bytes bytes(damaged.begin(), damaged.end());
        uint32_t rc = 1;
        if (isRequest) {
            PincaOptions m;
            ASSERT_FALSE(kovatest::abends([&] { rc = decode(bytes, m); })) << i;
            // Both pointers are looked at whatever the result was, so an area still attached to a
            // refused request is released here as well.
            for (void *p : {m.Values.FROM.Ptr, m.Values.INTO.Ptr})
                if (p != nullptr) (void)StoTA_Deallocate(p);
        } else if (!bytes.empty()) {
            PincaOptions o = cleared();
            o.Function = functions[k];
            // One mask serves all five commands; the receivers it names are set just below and
            // outlive the loop.
            o.OpMask = 1u << KOVA_BIT_READQ_TS_QUEUE | 1u << KOVA_BIT_READQ_TS_INTO |
                       1u << KOVA_BIT_READQ_TS_LENGTH | 1u << KOVA_BIT_READQ_TS_NUMITEMS |
                       1u << KOVA_BIT_WRITEQ_TS_ITEM;
            o.Values.INTO.Ptr = into.data();
            // The room offered equals the size of the buffer behind INTO, so data that passes the
            // length check also fits.
            o.Values.LENGTH.Half = 32767;
            o.Values.LENGTH_2.Ptr = &length;
            o.Values.NUMITEMS.Ptr = &count;
            o.Values.ITEM_2.Ptr = &item;
            std::vector<uint8_t> exact(bytes);
            if (kovatest::abends(
                    [&] { rc = ComFS_FSXform4(&o, "RGB", exact.data(), uint32_t(exact.size())); })) {
                ASSERT_EQ(abendCode(), "A27B") << i;
                continue;
            }
        }
        read += rc == QMV_OK || rc == QMV_CONDITION;
        ASSERT_EQ(blocks(), 0u) << i;
    }
    EXPECT_GT(read, 1000u) << "damaged messages that are still read whole";
}

// Damaged STARTs without a reply, with and without the attach in front: the id is found within the bytes
// or not at all, and the request read as the mirror reads it.
TEST_F(FSFuzz, DamagedStartIdsAreReadWithinTheirBytes) {
    const Bytes attach = {0x0D, 0x85, 0x02, 0x02, 0x01, 0x02, 0x00, 0x00, 0x04, 0xC3, 0xD7, 0xD4, 0xC9};
    // The header length 0x29 covers 41 of the 43 bytes, up to and including the sixteen numbered
    // ones; 0xA1 and 0xA2 follow as the data.
    const Bytes start = {0x29, 0x06, 0x08, 0x02, 0x00, 0x01, 0x00, 0x04, 0xE2, 0xE3, 0xD9,
                         0xE3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x0C, 0x10, 1,    2,    3,    4,    5,    6,    7,    8,
                         9,    10,   11,   12,   13,   14,   15,   16,   0xA1, 0xA2};
    // With the attach in front, the START begins 13 bytes further on, so the search for the id
    // must step over it first.
    const std::vector<Bytes> seeds = {start, cat({attach, start})};
    std::mt19937 random(111);
    uint32_t found = 0;
    for (int i = 0; i < 20000; ++i) {
        const Bytes &seed = seeds[size_t(i) % seeds.size()];
        const std::string damaged = kovatest::mutate(std::string(seed.begin(), seed.end()), random);
        std::vector<uint8_t> exact(damaged.begin(), damaged.end());
        comfs::StartId id{};
        found += comfs::startIdOf(exact.data(), uint32_t(exact.size()), &id) ? 1 : 0;
        PincaOptions m;
        uint32_t rc = 1;
        ASSERT_FALSE(kovatest::abends([&] { rc = decode(Bytes(exact.begin(), exact.end()), m); })) << i;
        // A START may be taken without data, so the pointer is checked as well as the result.
        if (rc == QMV_OK && m.Values.FROM.Ptr != nullptr) (void)StoTA_Deallocate(m.Values.FROM.Ptr);
        ASSERT_EQ(blocks(), 0u) << i;
    }
    EXPECT_GT(found, 1000u) << "damaged STARTs that still carry their id";
}

// Damaged file requests and replies: the mirror's reader with its own cells, the requester's with areas
// for whatever a READNEXT or DELETE reply may fill; a reply for another command abends the task (A27B).
TEST_F(FSFuzz, DamagedFileRequestsAndRepliesAreReadWithinTheirBytes) {
    const Bytes file = {0x00, 0x08, 0x02, 0xC1, 0xC3, 0xC3, 0xE3, 0xE2};
    // LL 0x0B is 11: two length bytes, the parameter number and eight key characters, the same
    // eight as KEYLENGTH and ridfld below.
    const Bytes key = {0x00, 0x0B, 0x08, 'K', 'E', 'Y', '0', '0', '0', '0', '1'};
    const std::vector<Bytes> requests = {
        cat({{0x0D, 0x43, 0x06, 0x02, 0x00, 0x00, 0x06, 0xF8, 0x00, 0x28, 0x00, 0x00, 0x84},
             file,
             {0x00, 0x05, 0x06, 0x00, 0x50},
             key}),
        cat({{0x0D, 0x43, 0x06, 0x04, 0x00, 0x00, 0x06, 0xF8, 0x00, 0x28, 0x00, 0x00, 0x44},
             file,
             {0x00, 0x07, 0x04, 'r', 'e', 'c', 'd', 0x00, 0x05, 0x06, 0x00, 0x04},
             key}),
        cat({{0x0D, 0x43, 0x06, 0x0E, 0x00, 0x00, 0x06, 0xFC, 0x00, 0x28, 0x02, 0x80, 0xB0},
             file,
             {0x00, 0x05, 0x06, 0x00, 0x50, 0x00, 0x05, 0x0C, 0x00, 0x01, 0x00, 0x07, 0x08, 1, 2, 3, 4}}),
    };
    const std::vector<Bytes> replies = {
        cat({{0x08, 0x43, 0x06, 0x0E, 0x00, 0x00, 0x01, 0xE1},
             {0x00, 0x05, 0x02, 0x7F, 0xFF, 0x00, 0x07, 0x04, 'r', 'e', 'c', 'd', 0x00, 0x05, 0x06, 0x00,
              0x19},
             {0x00, 0x0B, 0x08, 'K', 'E', 'Y', '0', '0', '0', '0', '1'}}),
        {0x07, 0x43, 0x06, 0x08, 0x00, 0x00, 0x00, 0x00, 0x05, 0x02, 0x00, 0x07},
        {0x0A, 0x43, 0x06, 0x0E, 0x00, 0x00, 0x03, 0x80, 0x01, 0x02},
    };
    std::vector<uint8_t> into(32767);
    char ridfld[8];
    int16_t length = 0, count = 0;
    std::mt19937 random(110);
    uint32_t read = 0;
    for (int i = 0; i < 20000; ++i) {
        const bool isRequest = i % 2 == 0;
        const Bytes &seed =
            isRequest ? requests[size_t(i / 2) % requests.size()] : replies[size_t(i / 2) % replies.size()];
        const std::string damaged = kovatest::mutate(std::string(seed.begin(), seed.end()), random);
        std::vector<uint8_t> exact(damaged.begin(), damaged.end());
        uint32_t rc = 1;
        if (isRequest) {
            // The cells are preset before the read and released after it, whatever the result.
            // They are declared beside the options because both must live until that release.
            PincaOptions m = cleared();
            comfs::MirrorCells cells;
            comfs::presetMirrorCells(&m, &cells);
            int32_t noReply = 0, cls = 0;
            ASSERT_FALSE(kovatest::abends([&] {
                rc = ComFS_FSXform2(0, exact.data(), uint32_t(exact.size()), &m, &noReply, &cls);
            })) << i;
            comfs::releaseFileAreas(&m, &cells);
        } else if (!exact.empty()) {
            // The command the reply says it answers, so that the reader goes past the header.
            const bool browse = exact.size() > 3 && exact[3] == 0x0E;
            PincaOptions o = cleared();
            o.Function = browse ? KOVA_FN_READNEXT : KOVA_FN_DELETE;
            std::strcpy(o.Values.FILE.Str, "ACCTS");
            // INTO and LENGTH belong to READNEXT and NUMREC to DELETE, so the mask offers each
            // command just its own receivers.
            o.OpMask = 1u | 1u << DAMFI_OPT_RIDFLD | 1u << DAMFI_OPT_KEYLENGTH |
                       (browse ? 1u << DAMFI_OPT_INTO | 1u << DAMFI_OPT_LENGTH : 1u << DAMFI_OPT_NUMREC);
            o.Values.INTO.Ptr = into.data();
            o.Values.LENGTH.Half = 32767;
            o.Values.LENGTH_2.Ptr = &length;
            o.Values.RIDFLD.Ptr = ridfld;
            o.Values.KEYLENGTH.Half = 8;
            o.Values.NUMREC.Ptr = &count;
            if (kovatest::abends(
                    [&] { rc = ComFS_FSXform4(&o, "RGB", exact.data(), uint32_t(exact.size())); }))
                continue;
        }
        read += rc == QMV_OK || rc == QMV_CONDITION;
        ASSERT_EQ(blocks(), 0u) << i;
    }
    EXPECT_GT(read, 1000u) << "damaged messages that are still read whole";
}

} // namespace comfs_fuzz_test
