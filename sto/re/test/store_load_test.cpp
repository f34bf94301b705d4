// LOAD and RELEASE as a program issues them: the copy a task loads and gives back, conditions and abends by
// the loader's code, HOLD, the length limit of LENGTH, new copies, definitions being deleted, and a copy
// whose reader's process ended.
#include "sto/re/test/store_load.h"
#include "sto/ta/test/stota_command.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace loadtest;

namespace store_load_test {

// The KOVA_BIT_ values are bit numbers, not masks: each is shifted to build the option word, while
// the unshifted number indexes ArgValues.
constexpr uint32_t NOHANDLE = 1u << KOVA_BIT_NOHANDLE;

// What one LOAD handed back. The -1 and null defaults let a test tell an output that was never
// stored from one that was. LENGTH is a signed halfword and ends at 32767; FLENGTH is a fullword.
struct Loaded {
    int branch = -1;
    void *point = nullptr;
    void *entry = nullptr;
    int16_t length = -1;
    int32_t flength = -1;
};

} // namespace store_load_test

using namespace store_load_test;

// Issues LOAD and RELEASE from the test's own process, which plays the task: uses pile up in its
// TCA from one command to the next until they are released or StoRE_CollectGarbage plays the
// task's end.
class LoadCommands : public stotatest::CommandFixture<dctest::StoreTest> {
  protected:
    // Builds and issues one LOAD that asks for SET, ENTRY and exactly one length: FLENGTH when
    // full is true, otherwise LENGTH. The length field not asked for keeps its -1. Further option
    // bits, such as HOLD, come in through extra as a ready mask.
    Loaded load(const char *name, uint32_t extra = 0, bool full = false) {
        Loaded r;
        const uint32_t lengthBit = full ? KOVA_BIT_LOAD_FLENGTH : KOVA_BIT_LOAD_LENGTH;
        PinCA_ArgBlock b = command(KOVA_FN_LOAD, NOHANDLE | extra | (1u << KOVA_BIT_LOAD_PROGRAM) |
                                                     (1u << KOVA_BIT_LOAD_SET) | (1u << KOVA_BIT_LOAD_ENTRY) |
                                                     (1u << lengthBit));
        kova_slot_set_name(b.ArgValues[KOVA_BIT_LOAD_PROGRAM], name);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LOAD_SET], &r.point);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LOAD_ENTRY], &r.entry);
        if (full)
            kova_slot_set_ptr(b.ArgValues[lengthBit], &r.flength);
        else
            kova_slot_set_ptr(b.ArgValues[lengthBit], &r.length);
        // The slots hold addresses of r's fields, so r has to stay in place until the command has
        // run; only then are its values handed to the caller.
        r.branch = issue(&b);
        return r;
    }
    // Returns the command's branch: 0 when a use or a hold was given back, 1 when the task abended
    // because there was neither.
    int release(const char *name) {
        PinCA_ArgBlock b = command(KOVA_FN_RELEASE, NOHANDLE | (1u << KOVA_BIT_RELEASE_PROGRAM));
        kova_slot_set_name(b.ArgValues[KOVA_BIT_RELEASE_PROGRAM], name);
        return issue(&b);
    }
    // The task's own list of uses: ProgUseCount counts its elements, one per loaded program, and
    // each element's Count says how often the task loaded that program.
    const StoRE_TCA &uses() const { return TasTA_TheTCA->Perm.StoRE; }
    std::string image(const char *file, uint32_t size) { return writeImage(region_.regionDir(), file, size); }
};

TEST_F(LoadCommands, ATableIsLoadedOnceAndGivenBackLoadByLoad) {
    ASSERT_EQ(installProgram("TAB1", TABLE, image("tab1.tbl", 500)), QMV_OK);
    const Loaded first = load("TAB1");
    ASSERT_EQ(first.branch, 0);
    EXPECT_EQ(resp(), 0u);
    ASSERT_NE(first.point, nullptr);
    EXPECT_EQ(first.entry, first.point);
    EXPECT_EQ(first.length, 500);
    // The last byte shows that the whole image was read: writeImage puts 499 % 251 = 248 there.
    EXPECT_EQ(static_cast<uint8_t *>(first.point)[499], 499 % 251);
    const Loaded second = load("TAB1", 0, true);
    EXPECT_EQ(second.point, first.point);
    EXPECT_EQ(second.flength, 500);
    StoRE_LDB *ldb = copyOf("TAB1");
    ASSERT_NE(ldb, nullptr);
    EXPECT_EQ(ldb->UseCount, 1u) << "one element per task";
    EXPECT_EQ(uses().ProgUseCount, 1u);
    EXPECT_EQ(uses().ProgUseHead->Count, 2u);
    // LoadCount and the copy's UseCount rise once per task, so they stay at 1 after two loads,
    // while UseStats counts both loads.
    EXPECT_EQ(program("TAB1")->LoadCount, 1u);
    EXPECT_EQ(program("TAB1")->UseStats.Value, 2u);
    EXPECT_EQ(program("TAB1")->KindStats.Value, 3u);

    // The definition may not go while the task has the table loaded.
    EXPECT_NE(RegPR_DeleteRun("TAB1"), QMV_OK);
    // The first RELEASE only lowers the element's Count from 2 to 1; the second one removes the
    // element and with it the task's use of the copy.
    EXPECT_EQ(release("TAB1"), 0);
    EXPECT_EQ(uses().ProgUseCount, 1u) << "loaded twice, released once";
    EXPECT_EQ(release("TAB1"), 0);
    EXPECT_EQ(resp(), 0u);
    EXPECT_EQ(uses().ProgUseCount, 0u);
    EXPECT_EQ(ldb->UseCount, 0u);
    EXPECT_EQ(program("TAB1")->LoadCount, 0u);
    EXPECT_EQ(copyOf("TAB1"), ldb) << "cached until a purge";
    EXPECT_EQ(release("TAB1"), 1);
    EXPECT_EQ(abend(), "APCN");
    // Now the delete is allowed, and its quiet purge removes the unused copy.
    EXPECT_EQ(RegPR_DeleteRun("TAB1"), QMV_OK);
    EXPECT_EQ(copyOf("TAB1"), nullptr);
}

TEST_F(LoadCommands, LoaderCodesBecomeConditionsAndAbends) {
    // PROG1 and OFF share this readable image, so their loads fail for the type and the disabled
    // status and not for a missing file.
    const std::string table = image("ok.tbl", 10);
    ASSERT_EQ(installProgram("PROG1", PROGRAM, table), QMV_OK);
    ASSERT_EQ(installProgram("NOFILE", TABLE, region_.regionDir() + "/missing.tbl"), QMV_OK);
    ASSERT_EQ(installProgram("EMPTY", TABLE, image("empty.tbl", 0)), QMV_OK);
    ASSERT_EQ(installProgram("OFF", TABLE, table, DISABLED), QMV_OK);
    ASSERT_EQ(installProgram("NOPATH", TABLE, ""), QMV_OK);
    struct Case {
        const char *name;
        int branch;
        uint32_t resp, resp2;
        const char *abend;
    } cases[] = {
        {"PROG1", 0, KOVA_RESP_PGMIDERR, 4, nullptr},  {"UNKNOWN", 0, KOVA_RESP_PGMIDERR, 1, nullptr},
        {"NOFILE", 0, KOVA_RESP_PGMIDERR, 1, nullptr}, {"NOPATH", 0, KOVA_RESP_PGMIDERR, 1, nullptr},
        {"OFF", 0, KOVA_RESP_PGMIDERR, 2, nullptr},    {"EMPTY", 1, 0, 0, "ABMM"},
    };
    // A case with branch 0 is checked by RESP and RESP2, one with an abend only by its code, so
    // the zeros in EMPTY's row are not compared. UNKNOWN is deliberately never installed, and
    // missing.tbl is never written.
    for (const Case &c : cases) {
        const Loaded r = load(c.name);
        EXPECT_EQ(r.branch, c.branch) << c.name;
        if (c.abend != nullptr) {
            EXPECT_EQ(abend(), c.abend) << c.name;
        } else {
            EXPECT_EQ(resp(), c.resp) << c.name;
            EXPECT_EQ(resp2(), c.resp2) << c.name;
        }
        EXPECT_EQ(copyOf(c.name), nullptr) << c.name << ": a failed load leaves no copy";
    }
    EXPECT_EQ(program("PROG1")->UseStats.Value, 1u) << "a program's LOAD counts its use";
    EXPECT_EQ(program("PROG1")->KindStats.Value, 1u);
    EXPECT_EQ(uses().ProgUseCount, 0u);
    // Root may read a file whatever its mode bits say, so the NOTAUTH case can only be produced
    // under another user.
    if (geteuid() != 0) {
        const std::string locked = image("locked.tbl", 10);
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        ASSERT_EQ(installProgram("LOCKED", TABLE, locked), QMV_OK);
        EXPECT_EQ(load("LOCKED").branch, 0);
        EXPECT_EQ(resp(), uint32_t(KOVA_RESP_NOTAUTH));
    }
}

// 40000 bytes exceed the 32767 a halfword LENGTH can hold, so LOAD raises LENGERR. The condition
// does not undo the load: the pointers are set and the use is counted.
TEST_F(LoadCommands, ALongImageGivesLengerrButStaysLoaded) {
    ASSERT_EQ(installProgram("BIG", TABLE, image("big.tbl", 40000)), QMV_OK);
    const Loaded r = load("BIG");
    EXPECT_EQ(r.branch, 0);
    EXPECT_EQ(resp(), uint32_t(KOVA_RESP_LENGERR));
    EXPECT_NE(r.point, nullptr);
    EXPECT_EQ(r.entry, r.point);
    EXPECT_EQ(r.length, -1) << "LENGTH is not stored";
    EXPECT_EQ(uses().ProgUseCount, 1u);
    EXPECT_EQ(load("BIG", 0, true).flength, 40000);
    // One task end gives back the use of both loads, the one that ended in LENGERR included.
    EXPECT_EQ(StoRE_CollectGarbage(), QMV_OK);
    EXPECT_EQ(uses().ProgUseCount, 0u);
    EXPECT_EQ(program("BIG")->LoadCount, 0u);
}

TEST_F(LoadCommands, HoldOutlivesTheTaskUntilARelease) {
    ASSERT_EQ(installProgram("HELD", TABLE, image("held.tbl", 64)), QMV_OK);
    ASSERT_EQ(load("HELD", 1u << KOVA_BIT_LOAD_HOLD).branch, 0);
    ASSERT_EQ(StoRE_CollectGarbage(), QMV_OK); // the loading task ends
    // No task uses the copy by now, so the hold alone keeps it from this purge; the same call
    // removes the copy further down, once the hold is gone.
    StoRE_PurgeProgs(0);
    StoRE_LDB *ldb = copyOf("HELD");
    ASSERT_NE(ldb, nullptr) << "a held copy is not purged";
    EXPECT_EQ(ldb->Hold, 1u);
    // Another task, which never loaded it, releases it: the hold goes.
    EXPECT_EQ(release("HELD"), 0);
    EXPECT_EQ(ldb->Hold, 0u);
    EXPECT_EQ(release("HELD"), 1);
    EXPECT_EQ(abend(), "APCN");
    StoRE_PurgeProgs(0);
    EXPECT_EQ(copyOf("HELD"), nullptr);
}

TEST_F(LoadCommands, ANewCopyIsReadWhenNoTaskUsesTheOldOne) {
    const std::string path = image("gen.tbl", 100);
    ASSERT_EQ(installProgram("GEN", TABLE, path), QMV_OK);
    const Loaded old = load("GEN");
    ASSERT_EQ(old.branch, 0);
    // The file is rewritten under the same path, but the cached copy is judged by its generation:
    // raising CopyGeneration in the definition is what marks it as old.
    writeImage(region_.regionDir(), "gen.tbl", 200);
    program("GEN")->CopyGeneration += 1;
    // In use: the old copy is handed out.
    EXPECT_EQ(load("GEN").length, 100);
    // GEN was loaded twice, so it takes two releases before no task uses the old copy. Only then
    // does the next LOAD read the 200 bytes; with one use left it would still hand out the 100.
    EXPECT_EQ(release("GEN"), 0);
    EXPECT_EQ(release("GEN"), 0);
    const Loaded fresh = load("GEN");
    EXPECT_EQ(fresh.branch, 0);
    EXPECT_EQ(fresh.length, 200);
    EXPECT_EQ(copyOf("GEN")->Generation, program("GEN")->CopyGeneration);
    EXPECT_EQ(StoRE_CollectGarbage(), QMV_OK);
}

TEST_F(LoadCommands, ACopyWhoseReaderEndedIsReadAgain) {
    ASSERT_EQ(installProgram("ORPHAN", TABLE, image("orphan.tbl", 32)), QMV_OK);
    ASSERT_EQ(load("ORPHAN").branch, 0);
    ASSERT_EQ(release("ORPHAN"), 0);
    // A process that ended in the middle of its read leaves the loading word set for good.
    const pid_t gone = fork();
    // The child leaves through _exit so that it runs none of the exit handlers and cleanup
    // inherited from the test process.
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // The child must be reaped before its id is used: until then it remains as a zombie and its
    // process id still exists.
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    StoRE_LDB *stale = copyOf("ORPHAN");
    ASSERT_NE(stale, nullptr);
    // Loading holds the process id of the reader, and 0 once the image is complete. With an ended
    // process's id in it, the next LOAD must take over the read instead of answering busy.
    stale->Loading = uint32_t(gone);
    const Loaded r = load("ORPHAN");
    EXPECT_EQ(r.branch, 0);
    EXPECT_EQ(resp(), 0u);
    EXPECT_EQ(r.length, 32);
    // The copy is looked up afresh, since the pointer taken before the second LOAD need not be the
    // copy that is cached now.
    ASSERT_NE(copyOf("ORPHAN"), nullptr);
    EXPECT_EQ(copyOf("ORPHAN")->Loading, 0u);
    EXPECT_EQ(StoRE_CollectGarbage(), QMV_OK);
}
