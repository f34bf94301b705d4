// Inserting, copying and deleting run-time entries, with the class callbacks at their points, the class and
// database checks, and the parameter block of user exit 33.
#include "reg/dc/test/regdc_region.h"

#include "reg/dc/regdc_again.h"
#include "reg/dc/regdc_conv.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <string>
#include <thread>

using namespace dctest;

namespace regdc_entry_test {

// The counters outlive a test, so a test that reads them sets them to zero first.
int processInsertCalls = 0;
int postInsertCalls = 0;
// A result other than zero refuses the insert, which its caller sees as REGDC_WINSERT_REJECTED.
uint32_t refuseInsert(const char *, void *) {
    ++processInsertCalls;
    return 1;
}
// The holder is checked inside the callback because the lock is gone again by the time the insert
// returns. With no result to give, this callback cannot refuse the entry.
void countPostInsert(void *entry) {
    ++postInsertCalls;
    // Called with the new entry locked by this thread and chained.
    EXPECT_EQ(static_cast<RegDC_Private_t *>(entry)->HoldingThread, drav_ThreadSelf());
}
uint32_t refuseDelete(const char *, void *) {
    return 1;
}

class RegDCEntry : public StoreTest {};

TEST_F(RegDCEntry, InsertedEntryIsCopiedOutWithItsNormalisedKey) {
    ASSERT_EQ(insert("listener1", "hello"), 0u);
    TestEntry copy;
    ASSERT_EQ(RegDC_GetRun(REGDC_CLASS_LI, "LISTENER1", &copy), 0u);
    EXPECT_STREQ(copy.Key, "LISTENER1");
    EXPECT_STREQ(copy.Text, "hello");
    // Eight bytes are compared, without relying on a null after the signature.
    EXPECT_EQ(std::strncmp(copy.Private.Signature, "QMV34LIR", 8), 0);
}

// The existence check answers as a copy does, counts in the same bucket's statistics as a copy, and leaves
// no pin behind, found or not.
TEST_F(RegDCEntry, ExistsAnswersAndCountsAsACopyDoesAndLeavesNoPin) {
    ASSERT_EQ(insert("THERE"), 0u);
    const RegDC_ClassDB *db = ConCO_RCAptr->RegDC_RCARunControl.ClassDB[REGDC_CLASS_LI];
    struct Case {
        const char *key, *normalised;
        uint32_t rc;
    };
    for (const Case &c : {Case{"THERE", "THERE", 0u}, Case{"there", "THERE", 0u},
                          Case{"ABSENT", "ABSENT", REGDC_WENTRY_NOTFOUND}}) {
        // The bucket is found from the normalised key. The hash of "there" as typed could lead to
        // another bucket, whose count would not move.
        const RegDC_HashEntry &bucket = db->Buckets[RegDC_Hash(db->TableEntries, c.normalised)];
        const uint32_t before = bucket.Stats[REGDC_STAT_GETRUN].Value;
        EXPECT_EQ(RegDC_ExistsRun(REGDC_CLASS_LI, c.key), c.rc) << c.key;
        TestEntry copy;
        EXPECT_EQ(RegDC_GetRun(REGDC_CLASS_LI, c.key, &copy), c.rc) << c.key;
        // One count comes from the existence check and one from the copy, for a key that is absent
        // as well.
        EXPECT_EQ(bucket.Stats[REGDC_STAT_GETRUN].Value, before + 2) << c.key;
        EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u) << c.key;
    }
    ASSERT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "THERE"), 0u) << "no pin left to wait for";
    EXPECT_EQ(RegDC_ExistsRun(REGDC_CLASS_LI, "THERE"), REGDC_WENTRY_NOTFOUND);
}

TEST_F(RegDCEntry, SecondInsertOfAKeyIsADuplicate) {
    ASSERT_EQ(insert("A"), 0u);
    EXPECT_EQ(insert("a"), REGDC_WDUPLICATE_ENTRY);
}

TEST_F(RegDCEntry, RefusedInsertLeavesNothingBehind) {
    installCallback(REGDC_CLASS_LI, REGDC_CB_PROCESSINSERT, refuseInsert);
    installCallback(REGDC_CLASS_LI, REGDC_CB_POSTINSERT, countPostInsert);
    processInsertCalls = postInsertCalls = 0;
    // Read after the callbacks are installed and just before the insert, so that any difference is
    // the insert's own.
    const uint32_t usedBefore = ConCO_RCAptr->StoRE.RegionPool.Used;
    EXPECT_EQ(insert("REFUSED"), REGDC_WINSERT_REJECTED);
    EXPECT_EQ(processInsertCalls, 1);
    EXPECT_EQ(postInsertCalls, 0) << "a refused entry never reaches PostInsert";
    EXPECT_EQ(ConCO_RCAptr->StoRE.RegionPool.Used, usedBefore) << "the entry's block is freed";
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(cellsInUse(), 0u);
    TestEntry copy;
    EXPECT_EQ(RegDC_GetRun(REGDC_CLASS_LI, "REFUSED", &copy), REGDC_WENTRY_NOTFOUND);
}

TEST_F(RegDCEntry, PostInsertRunsWithTheNewEntryHeld) {
    installCallback(REGDC_CLASS_LI, REGDC_CB_POSTINSERT, countPostInsert);
    postInsertCalls = 0;
    ASSERT_EQ(insert("POSTED"), 0u);
    EXPECT_EQ(postInsertCalls, 1);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    void *entry = nullptr;
    // Taking a hold succeeds only if the insert has let go of the entry. The RegDC_DeltaIEntry
    // below gives this hold back, without which the entry would stay locked.
    ASSERT_EQ(RegDC_GetPtrRun(REGDC_CLASS_LI, "POSTED", &entry, REGDC_DELTAMODE_QUICK), 0u)
        << "the entry lock was released after PostInsert";
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, entry, nullptr, REGDC_DELTAMODE_QUICK), 0u);
}

TEST_F(RegDCEntry, DeleteRemovesTheEntryAndCountsBucketLevels) {
    ASSERT_EQ(insert("GONE"), 0u);
    const RegDC_ClassDB *db = ConCO_RCAptr->RegDC_RCARunControl.ClassDB[REGDC_CLASS_LI];
    // The reference looks into the live table, so the levels read below follow the insert and the
    // delete without a new lookup.
    const RegDC_HashEntry &bucket = db->Buckets[RegDC_Hash(db->TableEntries, "GONE")];
    EXPECT_EQ(bucket.Stats[REGDC_STAT_ENTRIES].Value, 1u);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "gone"), 0u);
    EXPECT_EQ(bucket.Stats[REGDC_STAT_ENTRIES].Value, 0u);
    // The peak is a high-water mark: it stays at 1 when the number of entries falls back to 0.
    EXPECT_EQ(bucket.Stats[REGDC_STAT_PEAK].Value, 1u);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "GONE"), REGDC_WENTRY_NOTFOUND);
}

// A refusal must leave the entry chained and readable, not half removed.
TEST_F(RegDCEntry, RefusedDeleteKeepsTheEntry) {
    ASSERT_EQ(insert("KEPT"), 0u);
    installCallback(REGDC_CLASS_LI, REGDC_CB_VALIDDELETE, refuseDelete);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "KEPT"), REGDC_WDELETE_REJECTED);
    TestEntry copy;
    EXPECT_EQ(RegDC_GetRun(REGDC_CLASS_LI, "KEPT", &copy), 0u);
}

// The lookups and the delete treat a key that is too long as one that is not there, while an
// insert reports it with an error of its own.
TEST_F(RegDCEntry, KeyLongerThanTheClassAllowsFindsNothing) {
    TestEntry copy;
    EXPECT_EQ(RegDC_GetRun(REGDC_CLASS_PR, "PROGRAM99", &copy), REGDC_WENTRY_NOTFOUND);
    EXPECT_EQ(RegDC_ExistsRun(REGDC_CLASS_PR, "PROGRAM99"), REGDC_WENTRY_NOTFOUND);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_PR, "PROGRAM99"), REGDC_WENTRY_NOTFOUND);
    EXPECT_EQ(insert("LISTENER12345"), REGDC_EKEY_TOO_LONG);
}

// The class is tried past both ends of its range, 15 above and -1 below. Such a number ends the
// task, unlike a valid class without a database, which gets a return code.
TEST_F(RegDCEntry, ClassOutOfRangeAbendsTheTask) {
    TestEntry e = entryWith("");
    EXPECT_TRUE(kovatest::abends([&] { RegDC_InsertRun(15, "X", &e); }));
    EXPECT_TRUE(kovatest::abends([&] { RegDC_GetRun(-1, "X", &e); }));
    EXPECT_TRUE(kovatest::abends([&] { RegDC_ExistsRun(-1, "X"); }));
}

TEST_F(RegDCEntry, ClassWithoutDatabaseAnswersNoClassDB) {
    // Only the pointer of the file class is cleared, so the class number is still valid and the
    // calls get as far as looking for the database.
    ConCO_RCAptr->RegDC_RCARunControl.ClassDB[REGDC_CLASS_FI] = nullptr;
    TestEntry e = entryWith("");
    EXPECT_EQ(RegDC_InsertRun(REGDC_CLASS_FI, "F", &e), REGDC_ENO_CLASSDB);
    EXPECT_EQ(RegDC_GetRun(REGDC_CLASS_FI, "F", &e), REGDC_ENO_CLASSDB);
    EXPECT_EQ(RegDC_ExistsRun(REGDC_CLASS_FI, "F"), REGDC_ENO_CLASSDB);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_FI, "F"), REGDC_ENO_CLASSDB);
}

TEST_F(RegDCEntry, EveryRunTimeClassHasItsDatabaseAndEveryProcessTheSameCallbacks) {
    const RegDC_RCARunControl &run = ConCO_RCAptr->RegDC_RCARunControl;
    EXPECT_EQ(std::strncmp(run.Signature, "QMV34RCA", 8), 0);
    for (int32_t c = 0; c < REGDC_CLASS_COUNT; ++c) {
        ASSERT_TRUE(run.ClassDB[c]) << c;
        EXPECT_EQ(std::strncmp(run.ClassDB[c]->Signature, RegDC_ClassNames[c].DatabaseTag, 8), 0);
        EXPECT_EQ(run.ClassDB[c]->TableEntries, buckets());
    }
    // It must have the same shape as the table in the TCA, since its size governs both the copy
    // and the comparison. Running the initialisation again has to give the same bytes, which holds
    // for tokens wherever a process has its code loaded.
    uint32_t before[REGDC_CLASS_COUNT][REGDC_CB_COUNT];
    std::memcpy(before, TasTA_MyTCA()->Perm.RegDC.ClassCallbacks, sizeof before);
    RegDC_CallInitialise();
    EXPECT_EQ(std::memcmp(before, TasTA_MyTCA()->Perm.RegDC.ClassCallbacks, sizeof before), 0);
    // Tokens, not addresses: the file class's ProcessDelta resolves to file control's.
    EXPECT_EQ(RegDC_Callback(REGDC_CLASS_FI, REGDC_CB_PROCESSDELTA),
              reinterpret_cast<void *>(RegDC_ClassDescriptorTable[REGDC_CLASS_FI].ProcessDelta));
    // A class without a callback at a point resolves to null, not to a default function.
    EXPECT_EQ(RegDC_Callback(REGDC_CLASS_RE, REGDC_CB_PROCESSINSERT), nullptr);
}

TEST_F(RegDCEntry, UseControlPoolIsSizedByTheServersAndNoBucketsHaltsTheStart) {
    const StoRE_QCPool *pool = ConCO_RCAptr->RegDC_RCARunControl.UseControlPool;
    EXPECT_EQ(pool->Initial, 12u) << "MaxServer 2: 6 x 2 cells";
    EXPECT_EQ(pool->Growth, 6u);
    EXPECT_EQ(pool->CellSize, sizeof(RegDC_UseControl_t));
    RegRE_IEntry def = storeDefinition(4);
    // One class without buckets is enough to stop the start, and the message names that class.
    def.ClassTableSize[REGDC_CLASS_TR] = 0;
    expectHalt([&] { RegDC_Initialise(&def); }, "0 hash entries requested for class: td");
    EXPECT_NE(symptoms().find("U3406"), std::string::npos) << symptoms();
}

// The result is 1 when a block was built and 0 when the class has no resource type or is out of
// range. Numbers are stored low byte first: type 23 is 23 in byte 4 and 0 in byte 5. The key
// starts at byte 6, cut to eight characters and closed by a null, so "PROGRAMXYZ" arrives as
// "PROGRAMX".
TEST(RegDCExit33, ParameterBlockCarriesResourceTypeAndCutKey) {
    uint8_t block[REGDC_EXIT33_BLOCK_SIZE];
    ASSERT_EQ(RegDC_BuildExit33Block('I', REGDC_CLASS_PR, "PROGRAMXYZ", block), 1);
    EXPECT_EQ(block[0] | (block[1] << 8), 2);
    EXPECT_EQ(block[2], 'I');
    EXPECT_EQ(block[4] | (block[5] << 8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block + 6)), "PROGRAMX");
    ASSERT_EQ(RegDC_BuildExit33Block('D', REGDC_CLASS_JO, "07", block), 1);
    EXPECT_EQ(block[4] | (block[5] << 8), 23);
    EXPECT_EQ(RegDC_BuildExit33Block('I', REGDC_CLASS_OD, "OBJ", block), 0)
        << "objects have no resource type";
    EXPECT_EQ(RegDC_BuildExit33Block('I', 15, "X", block), 0);
}

// A copy is taken on a pin of its bucket, without the bucket's mutex: while another thread inserts and
// deletes the entry and its bucket's neighbours, each copy is the whole entry or none, and no pin is left.
TEST_F(RegDCEntry, ACopyIsWholeOrNoneWhileItsEntryComesAndGoes) {
    std::atomic<bool> done{false};
    std::atomic<uint32_t> failed{0};
    std::thread changer([&] {
        char neighbour[9];
        for (int round = 0; round < 300; ++round) {
            // The neighbours run from N0 to N39 and then repeat, so they spread over the buckets
            // and use other keys than the entry being read.
            std::snprintf(neighbour, sizeof neighbour, "N%d", round % 40);
            // The neighbour's block is the one the delete has just given back, as often as not.
            if (insert("RACE", "the whole text") != 0 || RegDC_DeleteRun(REGDC_CLASS_LI, "RACE") != 0 ||
                insert(neighbour, "other") != 0 || RegDC_DeleteRun(REGDC_CLASS_LI, neighbour) != 0)
                ++failed;
        }
        done = true;
    });
    uint32_t found = 0, torn = 0;
    while (!done) {
        TestEntry copy;
        const uint32_t rc = RegDC_GetRun(REGDC_CLASS_LI, "RACE", &copy);
        // Finding nothing is a proper answer here, since the entry is absent for part of each
        // round. It is neither counted nor treated as torn.
        if (rc == REGDC_WENTRY_NOTFOUND) continue;
        ++found;
        // The text, the key and the signature are checked together, because a block reused for a
        // neighbour while it was being copied could differ in just one of them.
        if (rc != 0 || std::strcmp(copy.Key, "RACE") != 0 || std::strcmp(copy.Text, "the whole text") != 0 ||
            std::strncmp(copy.Private.Signature, "QMV34LIR", 8) != 0)
            ++torn;
    }
    // The thread uses this frame's variables and the fixture's region, so it must have ended
    // before the counters are judged and the test returns.
    changer.join();
    EXPECT_EQ(failed.load(), 0u) << "every insert found no entry and every delete found no pin";
    EXPECT_EQ(torn, 0u) << "of " << found << " copies";
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(RegDC_ExistsRun(REGDC_CLASS_LI, "RACE"), REGDC_WENTRY_NOTFOUND);
}

// A change made in steps under a hold (commit and quick mode) beside reads of the entry from a use: each read
// is of one whole form, never half of each.
TEST_F(RegDCEntry, ReadsFromAUseBesideAChangeInStepsAreOfOneWholeForm) {
    // The forms differ in case and in length, 21 and 26 characters, so a mixture of the two, or
    // one with the tail of the other, equals neither.
    static const char *const forms[2] = {"the first form, whole", "THE SECOND FORM, WHOLE TOO"};
    ASSERT_EQ(insert("FORMS", forms[0]), 0u);
    std::atomic<bool> done{false};
    std::atomic<uint32_t> failed{0}, changes{0};
    std::thread changer([&] {
        for (int round = 1; round <= 2000; ++round) {
            void *held = nullptr;
            // The hold is taken in commit mode in odd rounds and in quick mode in even ones. The
            // entry starts with forms[0] and round 1 writes forms[1], so every round really
            // changes the text.
            const int32_t mode = round % 2 ? REGDC_DELTAMODE_COMMIT : REGDC_DELTAMODE_QUICK;
            if (RegDC_GetPtrRun(REGDC_CLASS_LI, "FORMS", &held, mode) != 0) {
                ++failed;
                break;
            }
            char *text = static_cast<TestEntry *>(held)->Text;
            const char *form = forms[round % 2];
            // Clearing the text first makes even the empty state a visible half-way step: a read
            // that let it through would match neither form.
            std::memset(text, 0, sizeof TestEntry::Text);
            for (size_t i = 0; form[i] != 0; ++i) {
                text[i] = form[i];
                // Giving up the processor at every eighth character, the first included, leaves
                // the text unfinished while the reader has a chance to run.
                if (i % 8 == 0) sched_yield();
            }
            if (RegDC_DeltaIEntry(REGDC_CLASS_LI, held, nullptr, REGDC_DELTAMODE_QUICK) != 0) ++failed;
            ++changes;
        }
        done = true;
    });
    const auto whole = [&](const TestEntry &copy) {
        return std::strcmp(copy.Text, forms[0]) == 0 || std::strcmp(copy.Text, forms[1]) == 0;
    };
    uint32_t copies = 0, torn = 0;
    while (!done) {
        TestEntry copy;
        RegDC_UseControl_t *use = nullptr;
        // Without a use there is nothing to read or to end, so the failure is counted and the
        // round is left.
        if (RegDC_UseRun(REGDC_CLASS_LI, "FORMS", &use) != 0) {
            ++torn;
            continue;
        }
        if (RegDC_ReadUsedRun(use, &copy) != 0 || !whole(copy)) ++torn;
        // The use is ended whatever the read gave; otherwise its pin would stay and the delete at
        // the end would meet it.
        if (RegDC_EndUseRun(use) != 0) ++torn;
        ++copies;
    }
    changer.join();
    EXPECT_EQ(failed.load(), 0u);
    EXPECT_EQ(changes.load(), 2000u);
    EXPECT_EQ(torn, 0u) << "of " << copies << " copies";
    // With no copies taken, the count of torn ones would be zero without proving anything.
    EXPECT_GT(copies, 0u);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "FORMS"), 0u);
}

// A holder that changes its entry in place without pause keeps the change count odd for its whole hold, so a
// copy beside it outlasts its rounds without the lock. Whatever reads it (a copy by key, a kept copy whole or
// in part, a kept copy with a use, a copy from a use), the copy is of one whole form: taken under the lock,
// or, by a reader that holds a region mutex and so may not wait for it, refused (a kept use then with no
// use). A read from a use tries the lock after one failed read, by the same rule.
TEST_F(RegDCEntry, CopiesBesideAHolderThatKeepsChangingAreWholeOrRefused) {
    static const char *const forms[2] = {"the first form, whole", "THE SECOND FORM, WHOLE TOO"};
    ASSERT_EQ(insert("FORMS", forms[0]), 0u);
    // These live outside the readers so that a kept copy lasts from one read to the next. Each
    // kept reader has its own control and buffer, so one reader's refresh cannot make another's
    // copy look up to date.
    RegDC_KeptCopy kept{}, partKept{}, useKept{};
    TestEntry keptCopy{}, partCopy{}, useCopy{};
    // underMutex makes the loop below hold the run-control mutex around the read, and makes
    // REGDC_WENTRY_CHANGING an accepted answer.
    struct Reader {
        const char *name;
        bool underMutex;
        std::function<uint32_t(TestEntry *)> read;
    };
    const std::function<uint32_t(TestEntry *)> byKey = [](TestEntry *copy) {
        return RegDC_GetRun(REGDC_CLASS_LI, "FORMS", copy);
    };
    // Only the text is fetched; it is moved to the same field of the caller's entry so that one
    // comparison serves all the readers.
    const std::function<uint32_t(TestEntry *)> partByKey = [&](TestEntry *copy) {
        const uint32_t rc = RegDC_GetPartKept(REGDC_CLASS_LI, "FORMS", &partKept, TEXT_OFFSET,
                                              sizeof TestEntry::Text, partCopy.Text);
        std::memcpy(copy->Text, partCopy.Text, sizeof copy->Text);
        return rc;
    };
    const std::function<uint32_t(TestEntry *)> keptUse = [&](TestEntry *copy) {
        RegDC_UseControl_t *use = nullptr;
        uint32_t rc = RegDC_UseRunKept(REGDC_CLASS_LI, "FORMS", &useKept, &useCopy, &use);
        if ((rc == 0) != (use != nullptr)) rc = ~0u; // a use exactly when the copy is whole
        if (use != nullptr && RegDC_EndUseRun(use) != 0) rc = ~0u;
        *copy = useCopy;
        return rc;
    };
    // The use is ended after a failed read too. The result ~0u, for a use that could not be taken
    // or ended, is neither success nor a refusal, so the loop counts it as torn.
    const std::function<uint32_t(TestEntry *)> readUsed = [](TestEntry *copy) {
        RegDC_UseControl_t *use = nullptr;
        if (RegDC_UseRun(REGDC_CLASS_LI, "FORMS", &use) != 0) return ~0u;
        const uint32_t rc = RegDC_ReadUsedRun(use, copy);
        return RegDC_EndUseRun(use) == 0 ? rc : ~0u;
    };
    const std::function<uint32_t(TestEntry *)> readFields = [](TestEntry *copy) {
        RegDC_UseControl_t *use = nullptr;
        if (RegDC_UseRun(REGDC_CLASS_LI, "FORMS", &use) != 0) return ~0u;
        const uint32_t rc = RegDC_ReadUsedFields(
            use,
            [](const void *entry, void *to) {
                std::memcpy(static_cast<TestEntry *>(to)->Text, static_cast<const TestEntry *>(entry)->Text,
                            sizeof TestEntry::Text);
            },
            copy);
        return RegDC_EndUseRun(use) == 0 ? rc : ~0u;
    };
    const Reader readers[] = {
        {"GetRun", false, byKey},
        {"GetPartKept", false, partByKey},
        {"UseRunKept", false, keptUse},
        {"GetRunKept", false,
         [&](TestEntry *copy) {
             const uint32_t rc = RegDC_GetRunKept(REGDC_CLASS_LI, "FORMS", &kept, &keptCopy);
             *copy = keptCopy;
             return rc;
         }},
        {"CopyUsedRun", false,
         [](TestEntry *copy) {
             RegDC_UseControl_t *use = nullptr;
             if (RegDC_UseRun(REGDC_CLASS_LI, "FORMS", &use) != 0) return ~0u;
             const uint32_t rc = RegDC_CopyUsedRun(use, copy);
             return RegDC_EndUseRun(use) == 0 ? rc : ~0u;
         }},
        {"GetRun under the run-control mutex", true, byKey},
        {"GetPartKept under the run-control mutex", true, partByKey},
        {"UseRunKept under the run-control mutex", true, keptUse},
        {"ReadUsedRun", false, readUsed},
        {"ReadUsedFields", false, readFields},
        {"ReadUsedRun under the run-control mutex", true, readUsed},
        {"ReadUsedFields under the run-control mutex", true, readFields},
    };
    // This stands for any region mutex a caller may hold: a reader that has it must not wait for
    // the entry lock without limit.
    SupPR_Mutex *runControl = &ConCO_RCAptr->RegDC_RCARunControl.Mutex;
    for (const Reader &r : readers) {
        SCOPED_TRACE(r.name);
        constexpr int kHolds = 10;
        std::atomic<bool> done{false};
        // Fresh counters for each reader, so one reader's refusals or good copies cannot hide that
        // another had none.
        std::atomic<uint32_t> reads{0}, failed{0}, refusals{0};
        std::thread holder([&] {
            for (int hold = 0; hold < kHolds; ++hold) {
                void *held = nullptr;
                if (RegDC_GetPtrRun(REGDC_CLASS_LI, "FORMS", &held, REGDC_DELTAMODE_QUICK) != 0) {
                    ++failed;
                    break;
                }
                // volatile keeps each character's store, in order. Otherwise the compiler could
                // merge the stores or drop those of a form that the next pass overwrites.
                volatile char *text = static_cast<TestEntry *>(held)->Text;
                // Changed for far longer than a copy's rounds last, a form at a time; beside a reader that
                // may not wait, until it has given up once (within a bound).
                const uint32_t refusedBefore = refusals.load();
                const auto bound =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(r.underMutex ? 5000 : 20);
                // Beside a reader without the mutex the change goes on for 20 milliseconds. Beside
                // one with it, the change ends at the first refusal counted since this hold began,
                // or after 5 seconds if none comes.
                const auto changing = [&] {
                    return std::chrono::steady_clock::now() < bound &&
                           (!r.underMutex || refusals.load() == refusedBefore);
                };
                // The clock is read only on every 64th pass, so nearly all the time goes into
                // changing. The loop can end only there, between two forms: leaving at n = 128,
                // the last pass was 127 and forms[1] stands complete.
                for (uint32_t n = 0; n % 64 != 0 || changing(); ++n) {
                    const char *form = forms[n % 2];
                    size_t i = 0;
                    for (; form[i] != 0; ++i)
                        text[i] = form[i];
                    // Until this null is stored, the shorter form is followed by the end of the
                    // longer one, "E TOO", which a copy must not show as the text.
                    text[i] = 0;
                }
                // Taken before the release: a read that ends right after it is then counted as
                // new. Taken later, the loop below could miss that read and wait for another.
                const uint32_t before = reads.load();
                if (RegDC_DeltaIEntry(REGDC_CLASS_LI, held, nullptr, REGDC_DELTAMODE_QUICK) != 0) ++failed;
                // The next hold once a read has ended, so that a reader that waits for the lock has it.
                const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (reads.load() == before && std::chrono::steady_clock::now() < next)
                    sched_yield();
            }
            done = true;
        });
        uint32_t whole = 0, torn = 0;
        while (!done) {
            TestEntry copy;
            // The entry is cleared so that a read which reports success without filling it shows
            // an empty text and counts as torn.
            std::memset(static_cast<void *>(&copy), 0, sizeof copy);
            // The mutex is held for this one read only and let go between reads.
            if (r.underMutex) SupPR_MutexLockFP(runControl);
            const uint32_t rc = r.read(&copy);
            if (r.underMutex) SupPR_MutexUnlockFP(runControl);
            // A refusal is in order only for a reader that holds the mutex. From any other reader
            // the same code falls through to torn, since that reader can wait for the lock.
            if (rc == REGDC_WENTRY_CHANGING && r.underMutex)
                ++refusals;
            else if (rc == 0 &&
                     (std::strcmp(copy.Text, forms[0]) == 0 || std::strcmp(copy.Text, forms[1]) == 0))
                ++whole;
            else
                ++torn;
            // Raised last, after the outcome is counted, because the holder takes it as the sign
            // that a read has ended.
            ++reads;
        }
        holder.join();
        EXPECT_EQ(failed.load(), 0u);
        EXPECT_EQ(torn, 0u) << "of " << reads.load() << " reads";
        const uint32_t refused = refusals.load();
        EXPECT_GT(whole + refused, 0u);
        if (r.underMutex) {
            // Asked only of the readers under the mutex, and over all ten holds together, not of
            // each hold.
            EXPECT_GT(refused, 0u) << "a hold that outlasts the rounds and the tries meets refusals";
        }
        EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
        // The cell in the task's own control area is in use while it carries the signature, so a
        // signature still there would mean a use that was never ended.
        const auto *own = reinterpret_cast<const RegDC_UseControl_t *>(TasTA_MyTCA()->Task.RegDC_UseControl);
        EXPECT_NE(std::memcmp(own->Signature, REGDC_USE_SIGNATURE, 8), 0) << "the own cell is free again";
    }
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "FORMS"), 0u);
}

// A hold that outlasts a copy's rounds but ends soon (a short change on a loaded machine) is waited out by a
// reader under a region mutex too: its copy, by key or from a use, is the changed entry, not a refusal.
TEST_F(RegDCEntry, ACopyUnderARegionMutexWaitsOutAShortHold) {
    ASSERT_EQ(insert("SHORT", "before"), 0u);
    SupPR_Mutex *runControl = &ConCO_RCAptr->RegDC_RCARunControl.Mutex;
    const std::function<uint32_t(TestEntry *)> readers[] = {
        [](TestEntry *copy) { return RegDC_GetRun(REGDC_CLASS_LI, "SHORT", copy); },
        [](TestEntry *copy) {
            RegDC_UseControl_t *use = nullptr;
            if (RegDC_UseRun(REGDC_CLASS_LI, "SHORT", &use) != 0) return ~0u;
            const uint32_t rc = RegDC_ReadUsedRun(use, copy);
            return RegDC_EndUseRun(use) == 0 ? rc : ~0u;
        },
    };
    int round = 0;
    for (const auto &read : readers) {
        // The text differs for each reader, "after 1" and then "after 2", so the second cannot
        // pass on what the first round left in the entry.
        const std::string text = "after " + std::to_string(++round);
        // 0 while the holder is starting, 1 once it has the entry and has changed it, -1 if it
        // could not get it.
        std::atomic<int> step{0};
        std::thread holder([&] {
            void *held = nullptr;
            if (RegDC_GetPtrRun(REGDC_CLASS_LI, "SHORT", &held, REGDC_DELTAMODE_QUICK) != 0) {
                step = -1;
                return;
            }
            std::strcpy(static_cast<TestEntry *>(held)->Text, text.c_str());
            // Set only after the change and with the lock still held, so that the reader starts
            // inside the hold.
            step = 1;
            // Held past the rounds and the quick tries, then let go while the reader still tries.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            RegDC_DeltaIEntry(REGDC_CLASS_LI, held, nullptr, REGDC_DELTAMODE_QUICK);
        });
        while (step.load() == 0)
            std::this_thread::yield();
        TestEntry copy{};
        SupPR_MutexLockFP(runControl);
        // If the holder never got the entry there is no hold to wait out, and ~0u makes the round
        // fail instead of passing on an ordinary copy.
        const uint32_t rc = step.load() == 1 ? read(&copy) : ~0u;
        SupPR_MutexUnlockFP(runControl);
        // The holder uses text and step, which belong to this round, so it must end before they go
        // out of scope.
        holder.join();
        EXPECT_EQ(rc, 0u) << round;
        EXPECT_STREQ(copy.Text, text.c_str()) << round;
    }
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "SHORT"), 0u);
}

} // namespace regdc_entry_test

namespace regdc_fields_test {

// Not the entry of a store class: the table built in the test describes its fields by offset, and
// the check works from that table.
struct FieldEntry {
    RegDC_Private_t Private;
    char Key[13];
    char Names[2][16]; // two slots, names to expand
    char Program[9];   // a program definition's key
};

TEST(RegDCFields, NamesExpandAndKeysOfOtherClassesAreNormalisedOrRefused) {
    // Two rows are filled in and the third stays all zero after them.
    ConvTab table[3] = {};
    table[0].FieldOffset = offsetof(FieldEntry, Names);
    table[0].Keyword = "Names";
    table[0].Type = REGDC_ATTRIB_ASCIICHAR;
    // Two slots of 16 characters each, matching the declaration of Names, so the check visits
    // both, the empty one included.
    table[0].Bounds = 2;
    table[0].NumChars = 16;
    table[0].ExpandNames = 1;
    // 15 is past the last class, so these names are not the key of any class and only have their
    // percent signs expanded.
    table[0].IsKeyForThisClass = 15;
    table[1].FieldOffset = offsetof(FieldEntry, Program);
    table[1].Keyword = "ProgName";
    table[1].Type = REGDC_ATTRIB_ASCIICHAR;
    table[1].Bounds = 1;
    table[1].NumChars = 9;
    table[1].IsKeyForThisClass = REGDC_CLASS_PR;
    FieldEntry e = {};
    std::strcpy(e.Names[0], "a%%b");
    std::strcpy(e.Names[1], "");
    std::strcpy(e.Program, "myprog");
    // The check also rewrites the entry in place: "a%%b" becomes "a%b", and the program name is
    // put in upper case.
    EXPECT_EQ(RegDC_CheckFieldsOf(table, REGDC_CLASS_TR, "TRAN", &e), 0u);
    EXPECT_STREQ(e.Names[0], "a%b");
    EXPECT_STREQ(e.Program, "MYPROG") << "the key is kept as its class normalises it";

    std::strcpy(e.Program, "BAD(1)");
    // Capturing starts just before the refused call, so the log holds the messages of that call
    // alone.
    testing::internal::CaptureStderr();
    // The brackets make this no valid program key. It brings a message for the field and then the
    // summary.
    EXPECT_EQ(RegDC_CheckFieldsOf(table, REGDC_CLASS_TR, "TRAN", &e), REGDC_EINVALID_VALUE);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("QMV034050E"), std::string::npos) << log;
    EXPECT_NE(log.find("QMV034051E"), std::string::npos) << "one summary for the entry";
    // The entry still holds the refused program name, so the zero shows that without a table no
    // field is looked at.
    EXPECT_EQ(RegDC_CheckFieldsOf(nullptr, REGDC_CLASS_TR, "TRAN", &e), 0u) << "a class without a table";
}

} // namespace regdc_fields_test
