// File control's commands with each storage allocation failing in turn: every command of the table is issued
// through the command interface once per allocation it makes, that allocation failing, and answers a
// condition or abends (or succeeds with its work done); at the end of its unit of work the self-checks find
// nothing wrong, and no storage, FRTE, handle or region mutex is left held.
#include "dam/fi/test/damfi_region.h"

#include "sto/ta/test/stota_command.h"
#include "sto/ta/test/stota_faultrun.h"

#include <cstdio>
#include <functional>

namespace damfi_faults_test {

using namespace fctest;

class FileFaults : public stotatest::CommandFixture<FileControl> {
  protected:
    static constexpr uint32_t SETFILE_ENABLED = 80;
    // The key and record of FILA's record n (kept to five digits).
    static std::string keyOf(int n) { return key(int(unsigned(n) % 100000u)); }
    static std::string recordOf(int n) { return record(int(unsigned(n) % 100000u)); }
    // A file command on FILA as a program issues it: FILE, then bits and slots.
    faultrun::Answer command(int16_t fn, uint32_t bits,
                             const std::function<void(PinCA_ArgBlock &)> &slots = {}) {
        PinCA_ArgBlock b = kova_block(fn, 1u << KOVA_BIT_READ_FILE | 1u << KOVA_BIT_NOHANDLE | bits);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_READ_FILE], "FILA");
        if (slots) slots(b);
        const int branch = issue(&b);
        return {branch, resp()};
    }
    // READ [UPDATE] INTO(area_) RIDFLD(rid_) of key n.
    faultrun::Answer read(int n, bool update = false) {
        rid_ = keyOf(n);
        std::memset(area_, 0, sizeof area_);
        return command(KOVA_FN_READ,
                       1u << KOVA_BIT_READ_INTO | 1u << KOVA_BIT_READ_RIDFLD |
                           (update ? 1u << KOVA_BIT_READ_UPDATE : 0),
                       [this](PinCA_ArgBlock &b) {
                           kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_INTO], area_);
                           kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_RIDFLD], rid_.data());
                       });
    }
    // READ SET(&set_) of key n.
    faultrun::Answer readSet(int n) {
        rid_ = keyOf(n);
        set_ = nullptr;
        return command(KOVA_FN_READ, 1u << KOVA_BIT_READ_SET | 1u << KOVA_BIT_READ_RIDFLD,
                       [this](PinCA_ArgBlock &b) {
                           kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_SET], &set_);
                           kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_RIDFLD], rid_.data());
                       });
    }
    faultrun::Answer write(int n, bool massInsert = false) {
        rid_ = keyOf(n);
        from_ = recordOf(n);
        return command(KOVA_FN_WRITE,
                       1u << KOVA_BIT_WRITE_FROM | 1u << KOVA_BIT_WRITE_LENGTH | 1u << KOVA_BIT_WRITE_RIDFLD |
                           (massInsert ? 1u << KOVA_BIT_WRITE_MASSINSERT : 0),
                       [this](PinCA_ArgBlock &b) {
                           kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITE_FROM], from_.data());
                           kova_slot_set16(b.ArgValues[KOVA_BIT_WRITE_LENGTH], int16_t(from_.size()));
                           kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITE_RIDFLD], rid_.data());
                       });
    }
    faultrun::Answer rewrite(int n) {
        from_ = recordOf(n);
        return command(KOVA_FN_REWRITE, 1u << KOVA_BIT_REWRITE_FROM | 1u << KOVA_BIT_REWRITE_LENGTH,
                       [this](PinCA_ArgBlock &b) {
                           kova_slot_set_ptr(b.ArgValues[KOVA_BIT_REWRITE_FROM], from_.data());
                           kova_slot_set16(b.ArgValues[KOVA_BIT_REWRITE_LENGTH], int16_t(from_.size()));
                       });
    }
    // DELETE of key n, or of the record held for update (n 0).
    faultrun::Answer remove(int n) {
        rid_ = keyOf(n);
        return command(KOVA_FN_DELETE, n != 0 ? 1u << KOVA_BIT_DELETE_RIDFLD : 0,
                       [this, n](PinCA_ArgBlock &b) {
                           if (n != 0) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_DELETE_RIDFLD], rid_.data());
                       });
    }
    // STARTBR or RESETBR at key n; READNEXT, READPREV (INTO area_) or ENDBR; REQID 0.
    faultrun::Answer browse(int16_t fn, int n = 0) {
        const bool positions = fn == KOVA_FN_STARTBR || fn == KOVA_FN_RESETBR;
        const bool reads = fn == KOVA_FN_READNEXT || fn == KOVA_FN_READPREV;
        if (positions) rid_ = keyOf(n);
        std::memset(area_, 0, sizeof area_);
        return command(fn,
                       1u << KOVA_BIT_READNEXT_REQID |
                           (fn != KOVA_FN_ENDBR ? 1u << KOVA_BIT_READNEXT_RIDFLD : 0) |
                           (reads ? 1u << KOVA_BIT_READNEXT_INTO : 0),
                       [&](PinCA_ArgBlock &b) {
                           kova_slot_set16(b.ArgValues[KOVA_BIT_READNEXT_REQID], 0);
                           if (fn != KOVA_FN_ENDBR)
                               kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READNEXT_RIDFLD], rid_.data());
                           if (reads) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READNEXT_INTO], area_);
                       });
    }
    bool has(int n) {
        char out[64];
        uint32_t length = 0;
        return KovaSwTest_GetRecord("fila", keyOf(n).data(), 8, out, &length) == 1;
    }
    void put(int n) { KovaSwTest_PutRecord("fila", keyOf(n).data(), 8, recordOf(n).data(), 40); }
    bool areaHolds(int n) const { return std::string(area_, 40) == recordOf(n); }
    // Ends the unit of work as the task's end or its next syncpoint would after an abend: backed out.
    static void ok(const faultrun::Answer &a) { EXPECT_TRUE(a.branch == 0 && a.resp == 0) << a.resp; }
    void endUnitOfWork() { EXPECT_EQ(syncpoint(true), QMV_OK); }

    uint32_t handles_ = 0;
    char area_[64] = {};
    void *set_ = nullptr;
    std::string rid_, from_;
};

} // namespace damfi_faults_test

using namespace damfi_faults_test;

TEST_F(FileFaults, EveryCommandAnswersEachFailedAllocationAndLeavesNothingHeld) {
    const auto none = [](uint32_t) {};
    const auto yes = [](uint32_t) { return true; };
    const int fresh = 1000; // keys of records a run writes or deletes: a multiple of fresh + its serial
    const faultrun::Command cases[] = {
        {"READ that opens the file",
         [this](uint32_t) {
             EXPECT_EQ(setFile("FILA", {SETFILE_CLOSED}), QMV_OK);
             EXPECT_EQ(setFile("FILA", {SETFILE_ENABLED}), QMV_OK); // closed by request no more
             EXPECT_EQ(file("FILA")->OpenStatus, REGFI_OPENSTATUS_CLOSED);
             EXPECT_EQ(file("FILA")->EnableStatus, REGFI_ENABLESTATUS_ENABLED);
         },
         [this](uint32_t) { return read(1); }, [this](uint32_t) { return areaHolds(1); }},
        {"READ", none, [this](uint32_t) { return read(2); }, [this](uint32_t) { return areaHolds(2); }},
        {"READ SET", none, [this](uint32_t) { return readSet(2); },
         [this](uint32_t) {
             return set_ != nullptr && std::string(static_cast<char *>(set_), 40) == record(2);
         }},
        {"the task's first READ", [this](uint32_t) { DamFI_TaskExit(0); },
         [this](uint32_t) { return read(1); }, [this](uint32_t) { return areaHolds(1); }},
        {"READ of a second file", [this](uint32_t) { ok(read(1)); },
         [this](uint32_t) {
             rid_ = key(2);
             return command(KOVA_FN_READ, 1u << KOVA_BIT_READ_INTO | 1u << KOVA_BIT_READ_RIDFLD,
                            [this](PinCA_ArgBlock &b) {
                                kova_slot_set_name(b.ArgValues[KOVA_BIT_READ_FILE], "FILB");
                                kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_INTO], area_);
                                kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_RIDFLD], rid_.data());
                            });
         },
         [this](uint32_t) { return areaHolds(2); }},
        {"READ UPDATE", none, [this](uint32_t) { return read(3, true); },
         [this](uint32_t) { return areaHolds(3); }},
        {"REWRITE", [this](uint32_t) { ok(read(1, true)); }, [this](uint32_t) { return rewrite(1); }, yes},
        {"WRITE", none, [=, this](uint32_t n) { return write(fresh + int(n)); },
         [=, this](uint32_t n) { return has(fresh + int(n)); }},
        {"WRITE MASSINSERT", none, [=, this](uint32_t n) { return write(2 * fresh + int(n), true); },
         [=, this](uint32_t n) { return has(2 * fresh + int(n)); }},
        {"DELETE by key", [=, this](uint32_t n) { put(3 * fresh + int(n)); },
         [=, this](uint32_t n) { return remove(3 * fresh + int(n)); },
         [=, this](uint32_t n) { return !has(3 * fresh + int(n)); }},
        {"DELETE of the record held",
         [=, this](uint32_t n) {
             put(4 * fresh + int(n));
             ok(read(4 * fresh + int(n), true));
         },
         [this](uint32_t) { return remove(0); }, [=, this](uint32_t n) { return !has(4 * fresh + int(n)); }},
        {"UNLOCK", [this](uint32_t) { ok(read(2, true)); },
         [this](uint32_t) { return command(KOVA_FN_UNLOCK, 0); }, yes},
        {"STARTBR", none, [this](uint32_t) { return browse(KOVA_FN_STARTBR, 1); }, yes},
        {"READNEXT", [this](uint32_t) { ok(browse(KOVA_FN_STARTBR, 1)); },
         [this](uint32_t) { return browse(KOVA_FN_READNEXT); }, [this](uint32_t) { return areaHolds(1); }},
        {"READPREV", [this](uint32_t) { ok(browse(KOVA_FN_STARTBR, 3)); },
         [this](uint32_t) { return browse(KOVA_FN_READPREV); }, [this](uint32_t) { return areaHolds(3); }},
        {"RESETBR", [this](uint32_t) { ok(browse(KOVA_FN_STARTBR, 1)); },
         [this](uint32_t) { return browse(KOVA_FN_RESETBR, 2); }, yes},
        {"ENDBR", [this](uint32_t) { ok(browse(KOVA_FN_STARTBR, 1)); },
         [this](uint32_t) { return browse(KOVA_FN_ENDBR); }, yes},
    };
    const faultrun::Module fileControl = {
        [this] { endUnitOfWork(); },
        [this](const std::string &at) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(DamFI_Introspect(0), QMV_OK) << at;
            for (const Def &d : definitions())
                EXPECT_EQ(DamFI_RegPrivateIntrospect(d.key, file(d.key), 0), QMV_OK) << at << ": " << d.key;
            const std::string console = testing::internal::GetCapturedStderr();
            EXPECT_EQ(console.find("QMV021031E"), std::string::npos) << at << console;
            EXPECT_EQ(file("FILA")->FRTECount, 0u) << at;
            EXPECT_EQ(pooledFRTEs(), 0u) << at;
            EXPECT_EQ(blockFRTEs(), 0u) << at;
            EXPECT_EQ(KovaSwTest_LiveHandles(), handles_) << at;
        }};
    handles_ = KovaSwTest_LiveHandles();
    uint32_t total = 0;
    for (const faultrun::Command &c : cases) {
        std::string answers;
        const uint32_t allocations = faultrun::eachAllocation(c, fileControl, &answers);
        total += allocations;
        std::printf("%s: %u allocations: %s\n", c.what, allocations, answers.c_str());
    }
    EXPECT_GT(total, 0u);
}
