// The log's cursors over damaged logs: a log of two extents is damaged in place (a link, an LSN, a length or
// a type of a record or of the extent switch made to name another record, itself, a neighbouring byte or
// anything; or a few bytes anywhere in its first records), opened read-only and walked both ways, then
// mended. Every walk ends within the log's own number of records, each step moving on in its direction.
#include "dam/jo/test/damjo_log_fixture.h"

#include <chrono>
#include <random>

using namespace damjologtest;

namespace {

class LogFuzz : public LogTest {
  protected:
    // Bytes of the log put back after one damage.
    struct Saved {
        std::string file;
        size_t offset;
        std::string bytes;
    };
    void damage(const std::string &file, size_t offset, const void *bytes, size_t length) {
        saved_.push_back({file, offset, fileBytes(file, offset, length)});
        ASSERT_TRUE(patchFile(file, offset, bytes, length));
    }
    void mend() {
        for (auto s = saved_.rbegin(); s != saved_.rend(); ++s)
            ASSERT_TRUE(patchFile(s->file, s->offset, s->bytes.data(), s->bytes.size()));
        saved_.clear();
    }
    std::vector<Saved> saved_;
};

bool movesOn(DamJO_LSN from, DamJO_LSN to, bool forward) {
    return forward ? from < to : to < from;
}

// Walks the log from start towards end with a step bound: the walk must end by itself, each record moving
// it on.
void walk(DamJO_LogHandle log, DamJO_LSN start, DamJO_LSN end, bool forward, size_t bound, uint64_t round) {
    uint32_t status = 0;
    const std::vector<Read> read = readAll(log, start, end, &status, bound + 1);
    EXPECT_NE(status, 0u) << "round " << round << ": a walk of more than " << bound << " records";
    for (size_t i = 1; i < read.size(); ++i)
        ASSERT_TRUE(movesOn(read[i - 1].lsn, read[i].lsn, forward)) << "round " << round << " record " << i;
}

TEST_F(LogFuzz, EveryWalkOverADamagedLogEnds) {
    DamJO_LogHandle log = open();
    std::vector<DamJO_LSN> records;
    // Small records first (their headers are what the byte damage hits), then enough to pass an extent.
    for (int i = 0; i < 64; ++i) {
        DamJO_LSN at;
        ASSERT_EQ(writeRecord(log, std::string(size_t(i % 7) * 5, char('a' + i % 26)), DAMJO_LOG_BUFFER, &at),
                  0u);
        records.push_back(at);
    }
    const std::string big(600000, 'z');
    while (log->Control.NextLSN.Extent < 2) {
        DamJO_LSN at;
        ASSERT_EQ(writeRecord(log, big, DAMJO_LOG_BUFFER, &at), 0u);
        records.push_back(at);
    }
    DamJO_LSN last;
    ASSERT_EQ(writeRecord(log, "last", DAMJO_LOG_FORCE, &last), 0u);
    records.push_back(last);
    ASSERT_EQ(DamJO_LogClose(log), 0u);
    const DamJO_LSN switchAt = headerOnDisk(extent(2), 0).PrevLSN;
    ASSERT_EQ(headerOnDisk(extent(1), switchAt.Offset).RecordType, DAMJO_REC_EXTENT_SWITCH);
    std::vector<DamJO_LSN> headers = records;
    headers.push_back(switchAt);
    const size_t bound = headers.size() + 1;
    const uint32_t smallEnd = records[64].Offset; // the small records' bytes in extent 1

    // Read-only from here: an open changes no file, so each round's damage is all there is to mend.
    ASSERT_EQ(startManager(dir_, false, true), 0u);
    const uint64_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    const auto pick = [&](size_t n) { return size_t(random() % n); };
    const DamJO_LSN specials[] = {DAMJO_LSN_LAST, DAMJO_LSN_TAIL, {0, 0}, {1, 0}, {3, 0}, {0xFFFFFFFFu, 0}};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    uint64_t round = 0;
    for (; round < 400 && std::chrono::steady_clock::now() < until; ++round) {
        const DamJO_LSN at = headers[pick(headers.size())];
        DamJO_RecordHeader h = headerOnDisk(extent(at.Extent), at.Offset);
        DamJO_LSN target{};
        switch (pick(4)) {
        case 0:
            target = headers[pick(headers.size())];
            break;
        case 1:
            target = at;
            break;
        case 2:
            target = {at.Extent, at.Offset + uint32_t(pick(80)) - 40u};
            break;
        default:
            target = pick(2) == 0 ? specials[pick(std::size(specials))]
                                  : DamJO_LSN{uint32_t(random()), uint32_t(random())};
        }
        switch (pick(6)) {
        case 0:
            h.NextLSN = target;
            break;
        case 1:
            h.PrevLSN = target;
            break;
        case 2:
            h.Lsn = target;
            break;
        case 3:
            h.DataLength = pick(2) == 0 ? uint32_t(random()) : h.DataLength + uint32_t(pick(16)) - 8u;
            break;
        case 4:
            h.RecordType = pick(2) == 0 ? DAMJO_REC_EXTENT_SWITCH : uint32_t(random());
            break;
        default:
            break; // bytes of the small records instead
        }
        damage(extent(at.Extent), at.Offset, &h, sizeof h);
        for (size_t n = pick(4); n > 0; --n) {
            const unsigned char byte = static_cast<unsigned char>(random());
            damage(extent(1), pick(smallEnd), &byte, 1);
        }
        if (HasFatalFailure()) return;
        int32_t created = 0;
        DamJO_LogHandle damaged = nullptr;
        if (DamJO_LogOpen("L", nullptr, &created, &damaged) == 0) {
            walk(damaged, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, true, bound, round);
            walk(damaged, DAMJO_LSN_LAST, DAMJO_LSN_TAIL, false, bound, round);
            const DamJO_LSN from = headers[pick(headers.size())];
            walk(damaged, from, DAMJO_LSN_LAST, true, bound, round);
            walk(damaged, from, {0, 0}, false, bound, round);
            EXPECT_EQ(DamJO_LogClose(damaged), 0u);
        }
        mend();
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(round, 20u);
    // Mended, the log reads whole again.
    log = open();
    uint32_t status = 0;
    EXPECT_EQ(readAll(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &status).size(), records.size());
    EXPECT_EQ(status, DAMJO_LOG_END_OF_CURSOR);
    EXPECT_EQ(DamJO_LogClose(log), 0u);
}

} // namespace
