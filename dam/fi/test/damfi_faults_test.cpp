// File control's commands with each storage allocation failing in turn: every command of the table is issued
// through the command interface once per allocation it makes, that allocation failing, and answers a
// condition or abends (or succeeds with its work done); at the end of its unit of work the self-checks find
// nothing wrong, and no storage, FRTE, handle or region mutex is left held.
#include "dam/fi/test/damfi_table_region.h"

#include "sto/ta/test/stota_command.h"
#include "sto/ta/test/stota_faultrun.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace damfi_faults_test {

using namespace fctest;

// The commands' helpers over a file control fixture whose files are fileName() and secondName(), 8-byte keys
// and 40-byte records key(n) and record(n).
template <class Base> class FileFaults : public stotatest::CommandFixture<Base> {
  protected:
    virtual const char *fileName() const = 0;
    virtual const char *secondName() const = 0;
    // What the backend holds in this process that a task must give back (0 when it keeps no count).
    virtual uint32_t backendHeld() const { return 0; }
    // The backend's own checks once a unit of work ended (its records' locks given back).
    virtual void backendChecks(const std::string &) {}
    static constexpr uint32_t SETFILE_ENABLED = Base::SETFILE_ENABLED;
    // The key and record of FILA's record n (kept to five digits).
    static std::string keyOf(int n) { return fctest::key(int(unsigned(n) % 100000u)); }
    static std::string recordOf(int n) { return fctest::record(int(unsigned(n) % 100000u)); }
    // A file command on FILA as a program issues it: FILE, then bits and slots.
    faultrun::Answer command(int16_t fn, uint32_t bits,
                             const std::function<void(PinCA_ArgBlock &)> &slots = {}) {
        PinCA_ArgBlock b = kova_block(fn, 1u << KOVA_BIT_READ_FILE | 1u << KOVA_BIT_NOHANDLE | bits);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_READ_FILE], fileName());
        if (slots) slots(b);
        const int branch = this->issue(&b);
        return {branch, this->resp()};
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
    // Whether the unit of work sees record n, and record n written in it.
    bool has(int n) {
        const faultrun::Answer a = read(n);
        return a.branch == 0 && a.resp == 0;
    }
    void put(int n) { ok(write(n)); }
    bool areaHolds(int n) const { return std::string(area_, 40) == recordOf(n); }
    // Ends the unit of work as the task's end or its next syncpoint would after an abend: backed out.
    static void ok(const faultrun::Answer &a) { EXPECT_TRUE(a.branch == 0 && a.resp == 0) << a.resp; }
    void endUnitOfWork() { EXPECT_EQ(this->syncpoint(true), QMV_OK); }

    uint32_t held_ = 0;
    char area_[64] = {};
    void *set_ = nullptr;
    std::string rid_, from_;
    // The commands of file control's table, each with what it needs before it.
    std::vector<faultrun::Command> commands() {
        const auto none = [](uint32_t) {};
        const auto yes = [](uint32_t) { return true; };
        const int fresh = 1000; // keys of records a run writes or deletes: a multiple of fresh + its serial
        const std::vector<faultrun::Command> cases = {
            {"READ that opens the file",
             [this](uint32_t) {
                 EXPECT_EQ(this->setFile(fileName(), {Base::SETFILE_CLOSED}), QMV_OK);
                 EXPECT_EQ(this->setFile(fileName(), {SETFILE_ENABLED}), QMV_OK); // closed by request no more
                 EXPECT_EQ(Base::file(fileName())->OpenStatus, REGFI_OPENSTATUS_CLOSED);
                 EXPECT_EQ(Base::file(fileName())->EnableStatus, REGFI_ENABLESTATUS_ENABLED);
             },
             [this](uint32_t) { return read(1); }, [this](uint32_t) { return areaHolds(1); }},
            {"READ", none, [this](uint32_t) { return read(2); }, [this](uint32_t) { return areaHolds(2); }},
            {"READ SET", none, [this](uint32_t) { return readSet(2); },
             [this](uint32_t) {
                 return set_ != nullptr && std::string(static_cast<char *>(set_), 40) == recordOf(2);
             }},
            {"the task's first READ", [this](uint32_t) { DamFI_TaskExit(0); },
             [this](uint32_t) { return read(1); }, [this](uint32_t) { return areaHolds(1); }},
            {"READ of a second file", [this](uint32_t) { ok(read(1)); },
             [this](uint32_t) {
                 rid_ = keyOf(2);
                 return command(KOVA_FN_READ, 1u << KOVA_BIT_READ_INTO | 1u << KOVA_BIT_READ_RIDFLD,
                                [this](PinCA_ArgBlock &b) {
                                    kova_slot_set_name(b.ArgValues[KOVA_BIT_READ_FILE], secondName());
                                    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_INTO], area_);
                                    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_RIDFLD], rid_.data());
                                });
             },
             [this](uint32_t) { return areaHolds(2); }},
            {"READNEXT SET of a second browse",
             [this](uint32_t) {
                 rid_ = keyOf(1);
                 ok(command(KOVA_FN_STARTBR, 1u << KOVA_BIT_STARTBR_RIDFLD | 1u << KOVA_BIT_STARTBR_REQID,
                            [this](PinCA_ArgBlock &b) {
                                kova_slot_set_ptr(b.ArgValues[KOVA_BIT_STARTBR_RIDFLD], rid_.data());
                                kova_slot_set16(b.ArgValues[KOVA_BIT_STARTBR_REQID], 7);
                            }));
             },
             [this](uint32_t) {
                 set_ = nullptr;
                 return command(KOVA_FN_READNEXT,
                                1u << KOVA_BIT_READNEXT_SET | 1u << KOVA_BIT_READNEXT_RIDFLD |
                                    1u << KOVA_BIT_READNEXT_REQID,
                                [this](PinCA_ArgBlock &b) {
                                    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READNEXT_SET], &set_);
                                    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READNEXT_RIDFLD], rid_.data());
                                    kova_slot_set16(b.ArgValues[KOVA_BIT_READNEXT_REQID], 7);
                                });
             },
             [this](uint32_t) {
                 return set_ != nullptr && std::string(static_cast<char *>(set_), 40) == recordOf(1);
             }},
            {"READ UPDATE", none, [this](uint32_t) { return read(3, true); },
             [this](uint32_t) { return areaHolds(3); }},
            {"REWRITE", [this](uint32_t) { ok(read(1, true)); }, [this](uint32_t) { return rewrite(1); },
             yes},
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
             [this](uint32_t) { return remove(0); },
             [=, this](uint32_t n) { return !has(4 * fresh + int(n)); }},
            {"SYNCPOINT of a unit of work that wrote, rewrote and browsed",
             [=, this](uint32_t n) {
                 ok(write(5 * fresh + int(n)));
                 ok(read(2, true));
                 ok(rewrite(2));
                 ok(browse(KOVA_FN_STARTBR, 1));
                 ok(read(3, true));
             },
             [this](uint32_t) {
                 PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE);
                 const int branch = this->issue(&b);
                 return faultrun::Answer{branch, this->resp()};
             },
             [=, this](uint32_t n) { return has(5 * fresh + int(n)); }},
            {"UNLOCK", [this](uint32_t) { ok(read(2, true)); },
             [this](uint32_t) { return command(KOVA_FN_UNLOCK, 0); }, yes},
            {"STARTBR", none, [this](uint32_t) { return browse(KOVA_FN_STARTBR, 1); }, yes},
            {"STARTBR of a second browse while a record is held",
             [this](uint32_t) {
                 ok(read(1, true));
                 ok(browse(KOVA_FN_STARTBR, 1));
             },
             [this](uint32_t) {
                 rid_ = keyOf(2);
                 return command(KOVA_FN_STARTBR, 1u << KOVA_BIT_STARTBR_RIDFLD | 1u << KOVA_BIT_STARTBR_REQID,
                                [this](PinCA_ArgBlock &b) {
                                    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_STARTBR_RIDFLD], rid_.data());
                                    kova_slot_set16(b.ArgValues[KOVA_BIT_STARTBR_REQID], 3);
                                });
             },
             yes},
            {"READNEXT", [this](uint32_t) { ok(browse(KOVA_FN_STARTBR, 1)); },
             [this](uint32_t) { return browse(KOVA_FN_READNEXT); },
             [this](uint32_t) { return areaHolds(1); }},
            {"READPREV", [this](uint32_t) { ok(browse(KOVA_FN_STARTBR, 3)); },
             [this](uint32_t) { return browse(KOVA_FN_READPREV); },
             [this](uint32_t) { return areaHolds(3); }},
            {"RESETBR", [this](uint32_t) { ok(browse(KOVA_FN_STARTBR, 1)); },
             [this](uint32_t) { return browse(KOVA_FN_RESETBR, 2); }, yes},
            {"ENDBR", [this](uint32_t) { ok(browse(KOVA_FN_STARTBR, 1)); },
             [this](uint32_t) { return browse(KOVA_FN_ENDBR); }, yes},
        };

        return cases;
    }
    // Each command of the table and then each of more, with every allocation of it failing in turn.
    void runCommands(const std::vector<faultrun::Command> &more = {}) {
        std::vector<faultrun::Command> all = commands();
        all.insert(all.end(), more.begin(), more.end());
        held_ = backendHeld();
        faultrun::eachCommand(all, fileControl());
    }
    faultrun::Module fileControl() {
        return {[this] { endUnitOfWork(); },
                [this](const std::string &at) {
                    testing::internal::CaptureStderr();
                    EXPECT_EQ(DamFI_Introspect(0), QMV_OK) << at;
                    for (const Def &d : this->fileDefinitions())
                        if (std::strcmp(d.cls, "FD") == 0) {
                            EXPECT_EQ(DamFI_RegPrivateIntrospect(d.key, Base::file(d.key), 0), QMV_OK)
                                << at << ": " << d.key;
                        }
                    const std::string console = testing::internal::GetCapturedStderr();
                    EXPECT_EQ(console.find("QMV021031E"), std::string::npos) << at << console;
                    EXPECT_EQ(Base::file(fileName())->FRTECount, 0u) << at;
                    EXPECT_EQ(pooledFRTEs(), 0u) << at;
                    EXPECT_EQ(blockFRTEs(), 0u) << at;
                    EXPECT_LE(backendHeld(), held_) << at;
                    backendChecks(at);
                }};
    }
};

// Over the test switch, with FILL, whose 300-byte keys are too long for an FRTE of the pool.
class SwitchFileFaults : public FileFaults<LongKeyFiles> {
  protected:
    const char *fileName() const override { return "FILA"; }
    const char *secondName() const override { return "FILB"; }
    uint32_t backendHeld() const override { return KovaSwTest_LiveHandles(); }
    char long_[kLongKey + 20] = {};
};

// Over the relational backend, on tables of the private cluster.
class TableFileFaults : public FileFaults<TableFileControl> {
  protected:
    const char *fileName() const override { return "FILT"; }
    const char *secondName() const override { return "FILU"; }
    void backendChecks(const std::string &at) override {
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(lockOutside(tableName(), keyOf(n)), "1") << at << ": record " << n << " still locked";
    }
};

} // namespace damfi_faults_test

using namespace damfi_faults_test;

TEST_F(SwitchFileFaults, EveryCommandAnswersEachFailedAllocationAndLeavesNothingHeld) {
    runCommands({{"READ UPDATE of a key too long for a pooled FRTE", [](uint32_t) {},
                  [this](uint32_t) {
                      rid_ = longKey();
                      return command(KOVA_FN_READ,
                                     1u << KOVA_BIT_READ_INTO | 1u << KOVA_BIT_READ_RIDFLD |
                                         1u << KOVA_BIT_READ_UPDATE,
                                     [this](PinCA_ArgBlock &b) {
                                         kova_slot_set_name(b.ArgValues[KOVA_BIT_READ_FILE], "FILL");
                                         kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_INTO], long_);
                                         kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_RIDFLD], rid_.data());
                                     });
                  },
                  [this](uint32_t) { return std::string(long_, kLongKey) == longKey(); }}});
}

TEST_F(TableFileFaults, EveryCommandAnswersEachFailedAllocationAndLeavesNothingHeld) {
    runCommands();
}

// An open that the relational backend cannot make for want of storage abends the task with the backend's
// A82M, as its message says, and leaves the file closed but enabled: the next command opens it.
TEST_F(TableFileFaults, AReadWhoseOpenRunsOutOfStorageAbendsAndLeavesTheFileToOpenNextTime) {
    const faultrun::Command readOpens = commands().front();
    faultrun::Module m = fileControl();
    const auto checks = m.check;
    m.check = [&, this](const std::string &at) {
        checks(at);
        EXPECT_EQ(file(fileName())->EnableStatus, REGFI_ENABLESTATUS_ENABLED) << at;
    };
    held_ = backendHeld();
    std::string answers;
    const uint32_t allocations = faultrun::eachAllocation(readOpens, m, &answers);
    EXPECT_GT(allocations, 1u);
    EXPECT_NE(answers.find("abend A82M"), std::string::npos) << answers;
    EXPECT_EQ(answers.find("RESP 19;"), std::string::npos) << "NOTOPEN for a shortage\n" << answers;
}
