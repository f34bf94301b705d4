// The writers and readers of shipped messages with each storage allocation failing in turn: every stage of a
// LINK, a queue and a file command's round trip is run once per allocation it makes, that allocation
// failing, and refuses with its result or abends (or succeeds with its work done); afterwards the task holds
// no storage the stage took and no region mutex.
#include "comfs_region.h"

#include "com/fs/src/comfs_fc.h"
#include "dam/fi/damfi.h"
#include "sto/ta/test/stota_faultrun.h"

#include "test/support/kovatest.h"

#include <functional>
#include <string>
#include <vector>

namespace comfs_faults_test {

using comfstest::Bytes;

// One command's round trip: the requester's options, what the mirror's command leaves in the rebuilt
// options, what stage 2 took for the command (as the mirror gives it back after its reply), and whether the
// requester's areas hold what the reply carried.
struct Trip {
    const char *what;
    std::function<PincaOptions()> requester;
    std::function<void(PincaOptions &m, comfs::MirrorCells &cells)> mirror;
    bool file;
    std::function<bool()> delivered;
};

class FSFaults : public comfstest::FSRegion {
  protected:
    // Stage 2 as the mirror runs it: options with the mirror's cells.
    uint32_t rebuild(const Bytes &message, PincaOptions &m, comfs::MirrorCells &cells) {
        m = cleared();
        cells = {};
        comfs::presetMirrorCells(&m, &cells);
        std::vector<uint8_t> exact(message);
        int32_t noReply = -1, cls = -1;
        return ComFS_FSXform2(0, exact.data(), uint32_t(exact.size()), &m, &noReply, &cls);
    }
    // What the mirror gives back after its reply (a failed stage 2 gives back nothing: it keeps nothing).
    void release(bool file, PincaOptions &m, comfs::MirrorCells &cells) {
        freeMirror(m);
        if (file) {
            comfs::releaseFileAreas(&m, &cells);
        } else {
            for (void *p : {m.Values.FROM.Ptr, m.Values.INTO.Ptr})
                if (p != nullptr) {
                    EXPECT_EQ(StoTA_Deallocate(p), QMV_OK);
                }
        }
        m = cleared();
    }
    // The reply of the mirror to the requester's message, with nothing failing.
    Bytes replyTo(const Trip &t, const Bytes &message) {
        PincaOptions m;
        comfs::MirrorCells cells;
        EXPECT_EQ(rebuild(message, m, cells), QMV_OK) << t.what;
        t.mirror(m, cells);
        eib()->EIBRESP = 0;
        const Bytes out = reply(m, QMV_OK);
        release(t.file, m, cells);
        return out;
    }
    // A stage's answer: 1 when it abended, else its result.
    static faultrun::Answer answer(const std::function<uint32_t()> &stage) {
        uint32_t rc = 0;
        if (kovatest::abends([&] { rc = stage(); })) return {1, 0};
        return {0, rc};
    }

    // The four stages of a trip as commands of a fault run.
    std::vector<faultrun::Command> stages(const Trip &t) {
        PincaOptions o = t.requester();
        const Bytes message = request(o, 1);
        const Bytes answered = replyTo(t, message);
        EXPECT_FALSE(message.empty() || answered.empty()) << t.what;
        const auto none = [](uint32_t) {};
        const std::string what = t.what;
        names_.push_back(what + ": the requester's request");
        names_.push_back(what + ": the mirror's read of it");
        names_.push_back(what + ": the mirror's reply");
        names_.push_back(what + ": the requester's read of the reply");
        const size_t at = names_.size() - 4;
        return {
            {names_[at].c_str(), none,
             [this, t](uint32_t) {
                 return answer([&] {
                     PincaOptions r = t.requester();
                     uint32_t rc = 0;
                     out_ = request(r, 1, &rc);
                     return rc;
                 });
             },
             [this, message](uint32_t) { return out_ == message; }},
            {names_[at + 1].c_str(), none,
             [this, t, message](uint32_t) {
                 return answer([&] {
                     const uint32_t rc = rebuild(message, m_, cells_);
                     holds_ = rc == QMV_OK;
                     file_ = t.file;
                     return rc;
                 });
             },
             [this, t, answered](uint32_t) {
                 // The rebuilt command answers as the one read with nothing failing.
                 t.mirror(m_, cells_);
                 eib()->EIBRESP = 0;
                 return reply(m_, QMV_OK) == answered;
             }},
            {names_[at + 2].c_str(),
             [this, t, message](uint32_t) {
                 ASSERT_EQ(rebuild(message, m_, cells_), QMV_OK);
                 holds_ = true;
                 file_ = t.file;
                 t.mirror(m_, cells_);
                 eib()->EIBRESP = 0;
             },
             [this](uint32_t) {
                 return answer([&] {
                     uint32_t rc = 0;
                     out_ = reply(m_, QMV_OK, &rc);
                     return rc;
                 });
             },
             [this, answered](uint32_t) { return out_ == answered; }},
            {names_[at + 3].c_str(), [this, t](uint32_t) { o_ = t.requester(); },
             [this, answered](uint32_t) {
                 return answer([&] {
                     std::vector<uint8_t> exact(answered);
                     return ComFS_FSXform4(&o_, "RGB", exact.data(), uint32_t(exact.size()));
                 });
             },
             [t](uint32_t) { return t.delivered(); }},
        };
    }

    std::vector<std::string> names_;
    Bytes out_;
    PincaOptions o_ = cleared(), m_ = cleared();
    comfs::MirrorCells cells_;
    bool holds_ = false, file_ = false; // whether the mirror holds what its stage 2 took, for a file
    // The requester's areas.
    uint8_t commarea_[100] = {};
    char key_[8] = {}, record_[40] = {};
    int16_t length_ = 0, item_ = 0;
    uint8_t data_[4] = {0x11, 0x22, 0x33, 0x44};
};

} // namespace comfs_faults_test

using namespace comfs_faults_test;

TEST_F(FSFaults, EveryStageOfARoundTripRefusesOrAbendsOnEachFailedAllocationAndKeepsNothing) {
    const std::string record = "KEY00001" + std::string(32, 'r');
    const std::vector<Trip> trips = {
        {"LINK with a COMMAREA",
         [this] {
             std::memset(commarea_, 0, sizeof commarea_);
             std::memcpy(commarea_, "\x11\x22\x33", 3);
             return link("PROG2", commarea_, 100, 10);
         },
         [](PincaOptions &m, comfs::MirrorCells &) { std::memcpy(m.Values.COMMAREA.Ptr, "\x44\x55", 2); },
         false, [this] { return std::memcmp(commarea_, "\x44\x55\x33", 3) == 0; }},
        {"WRITEQ TS",
         [this] {
             item_ = 0;
             PincaOptions o = cleared();
             o.Function = KOVA_FN_WRITEQ_TS;
             o.OpMask = 1u << KOVA_BIT_WRITEQ_TS_QUEUE | 1u << KOVA_BIT_WRITEQ_TS_FROM |
                        1u << KOVA_BIT_WRITEQ_TS_LENGTH | 1u << KOVA_BIT_WRITEQ_TS_ITEM;
             std::memcpy(o.Values.TDQUEUE.Raw, "RTSQ0001", 8);
             o.Values.FROM.Ptr = data_;
             o.Values.LENGTH.Half = 4;
             o.Values.ITEM_2.Ptr = &item_;
             return o;
         },
         [](PincaOptions &, comfs::MirrorCells &cells) { cells.Item = 7; }, false,
         [this] { return item_ == 7; }},
        {"READNEXT INTO",
         [this] {
             std::memcpy(key_, "KEY00000", 8);
             std::memset(record_, 0, sizeof record_);
             length_ = 0;
             PincaOptions o = cleared();
             o.Function = KOVA_FN_READNEXT;
             std::strcpy(o.Values.FILE.Str, "ACCTS");
             o.OpMask = 1u | 1u << DAMFI_OPT_INTO | 1u << DAMFI_OPT_LENGTH | 1u << DAMFI_OPT_RIDFLD |
                        1u << DAMFI_OPT_KEYLENGTH;
             o.Values.INTO.Ptr = record_;
             o.Values.LENGTH.Half = 40;
             o.Values.LENGTH_2.Ptr = &length_;
             o.Values.RIDFLD.Ptr = key_;
             o.Values.KEYLENGTH.Half = 8;
             return o;
         },
         [record](PincaOptions &m, comfs::MirrorCells &) {
             std::memcpy(m.Values.INTO.Ptr, record.data(), 40);
             std::memcpy(m.Values.RIDFLD.Ptr, record.data(), 8);
         },
         true,
         [this, record] {
             return std::string(record_, 40) == record && std::string(key_, 8) == "KEY00001" && length_ == 40;
         }},
    };
    std::vector<faultrun::Command> commands;
    names_.reserve(4 * trips.size());
    for (const Trip &t : trips)
        for (faultrun::Command &c : stages(t))
            commands.push_back(std::move(c));
    // The end of each run: the mirror gives back what a stage 2 that succeeded took (one that failed must
    // have kept nothing).
    const auto end = [this] {
        if (holds_) release(file_, m_, cells_);
        holds_ = false;
        m_ = cleared();
        out_.clear();
        tca_->Perm.AbendInfo.LatestAbend = 0;
    };
    const auto check = [this](const std::string &at) { EXPECT_EQ(blocks(), 0u) << at; };
    faultrun::eachCommand(commands, {end, check});
}
