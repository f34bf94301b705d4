// LINK's check of a program's definition while another server (a real process) holds the same definition
// over and over, changes it in place and takes the change back, and counts uses of it as a loader does: a
// LINK reads the definition only between such holds, every use it takes ends with the LINK, and every count
// of both servers stays.
#include "tas/pr/test/taspr_region.h"

#include "reg/dc/regdc.h"
#include "reg/pr/regpr.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <sched.h>
#include <string>
#include <utility>
#include <sys/wait.h>
#include <thread>

using namespace taspr_test;
using namespace std::chrono_literals;

namespace taspr_linkcheck_test {

enum : uint32_t { FLAG = 0, COUNTED = 1 };
enum : uint32_t { CHANGER_RUNNING = 1, CHANGER_STOP = 2, CHANGER_DONE = 3 };

class LinkCheck : public ProgramTest {};

// LINK PROGRAM(name) NOHANDLE from the test's own level, as a program issues it: its EIBRESP.
uint32_t linkOnce(const char *name = "PCRES") {
    PinCA_ArgBlock block = kova_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(block.ArgValues[KOVA_BIT_LINK_PROGRAM], name);
    uint8_t *eib = taspr::eib();
    TasTA_TheTCA->Task.TasPR.AbendState = TASPR_ABENDSTATE_NONE;
    if (KOVA_ARM_RUN_FRAME(eib) == 0) kova_api_exec_c(&block);
    return kova_eib_word(eib, KOVA_EIB_RESP);
}

// A program's name as the command's PROGRAM field holds it, which LINK's check reads whole.
std::array<char, 9> programField(const char *name) {
    std::array<char, 9> field = {};
    std::strncpy(field.data(), name, 8);
    return field;
}

// A child joins the test's region as application server 2 with a task of its own.
bool joinAsServer2() {
    if (!storetest::joinRegion(2) || storetest::buildTask(2, SUPPR_PROCESSTYPE_APPSERV, false) == nullptr ||
        StoTA_Initialise() != QMV_OK)
        return false;
    RegDC_TaskInit();
    return true;
}

} // namespace taspr_linkcheck_test

using namespace taspr_linkcheck_test;

// args: the shared words. Server 2 holds PCRES's definition, disables it and makes it non-resident in place
// and takes that back (a refused change), then counts one use of it under a hold of its own, until the test
// says stop; it leaves the number of uses it counted in the second word.
KOVATEST_CHILD(taspr_linkcheck_changer) {
    auto flag = sharedWord(args.at(0), FLAG);
    if (!joinAsServer2()) return 120;
    uint32_t counted = 0;
    for (;;) {
        void *held = nullptr;
        if (RegDC_GetPtrRun(REGDC_CLASS_PR, "PCRES", &held, REGDC_DELTAMODE_COMMIT) != QMV_OK) return 121;
        auto *entry = static_cast<RegPR_IEntry *>(held);
        entry->EnableStatus = TASPR_DISABLED;
        entry->Resident = 0; // a LINK that read this would have the cached program dropped and loaded again
        for (int i = 0; i < 20; ++i)
            sched_yield();
        if (RegDC_DeltaIEntry(REGDC_CLASS_PR, held, nullptr, REGDC_DELTAMODE_CANCEL) != QMV_OK) return 122;
        if (RegDC_GetPtrRun(REGDC_CLASS_PR, "PCRES", &held, REGDC_DELTAMODE_QUICK) != QMV_OK) return 123;
        std::atomic_ref<uint32_t>(static_cast<RegPR_IEntry *>(held)->UseStats.Value).fetch_add(1);
        if (RegDC_DeltaIEntry(REGDC_CLASS_PR, held, nullptr, REGDC_DELTAMODE_QUICK) != QMV_OK) return 124;
        ++counted;
        uint32_t idle = 0;
        flag.compare_exchange_strong(idle, CHANGER_RUNNING);
        if (flag.load() == CHANGER_STOP) break;
    }
    sharedWord(args.at(0), COUNTED).store(counted);
    flag.store(CHANGER_DONE);
    storetest::leaveTask();
    return 0;
}

namespace taspr_linkcheck_test {

// The two whole forms of PCDEF that the changer alternates: a check that read half of one and half of the
// other would answer a path, a transaction and a residence of different forms.
struct Form {
    const char *path, *tran;
    uint32_t resident;
};
constexpr Form kForms[2] = {{"/forms/first", "TRNA", 0}, {"/forms/second", "TRNB", 1}};

void fill(RegPR_IEntry *e, const Form &f) {
    std::memset(e->PathName, 0, sizeof e->PathName);
    std::strncpy(e->PathName, f.path, sizeof e->PathName - 1);
    for (int i = 0; i < 20; ++i) // a change made in steps, so that a read beside it would find it half made
        sched_yield();
    std::strcpy(e->TransId, f.tran);
    e->Resident = f.resident;
}

enum : uint32_t { SETS = 1, REINSTALLS = 2, REFUSED = 3 };

} // namespace taspr_linkcheck_test

// args: the shared words. Server 2 changes PCDEF from one whole form to the other, by turns in place under a
// commit-mode hold (a SET) and by a discard and an install again of the other form (a discard refused while a
// use of the definition stands is asked again), until the test says stop; it counts each kind in the words.
KOVATEST_CHILD(taspr_linkcheck_reinstaller) {
    auto flag = sharedWord(args.at(0), FLAG);
    if (!joinAsServer2()) return 120;
    for (uint32_t round = 1;; ++round) {
        const Form &next = kForms[round % 2];
        if (round % 4 < 2) {
            void *held = nullptr;
            if (RegDC_GetPtrRun(REGDC_CLASS_PR, "PCDEF", &held, REGDC_DELTAMODE_COMMIT) != QMV_OK) return 121;
            fill(static_cast<RegPR_IEntry *>(held), next);
            if (RegDC_DeltaIEntry(REGDC_CLASS_PR, held, nullptr, REGDC_DELTAMODE_COMMIT) != QMV_OK)
                return 122;
            sharedWord(args.at(0), SETS).fetch_add(1);
        } else {
            RegPR_IEntry e;
            if (RegDC_GetRun(REGDC_CLASS_PR, "PCDEF", &e) != QMV_OK) return 123;
            uint32_t rc;
            while ((rc = RegDC_DeleteRun(REGDC_CLASS_PR, "PCDEF")) == REGDC_WENTRY_IN_USE) {
                sharedWord(args.at(0), REFUSED).fetch_add(1);
                sched_yield();
            }
            if (rc != QMV_OK) return 124;
            std::memset(static_cast<void *>(&e.Header), 0, sizeof e.Header);
            fill(&e, next);
            if (RegDC_InsertRun(REGDC_CLASS_PR, "PCDEF", &e) != QMV_OK) return 125;
            sharedWord(args.at(0), REINSTALLS).fetch_add(1);
        }
        uint32_t idle = 0;
        flag.compare_exchange_strong(idle, CHANGER_RUNNING);
        if (flag.load() == CHANGER_STOP) break;
    }
    flag.store(CHANGER_DONE);
    storetest::leaveTask();
    return 0;
}

// A task start's check and a LINK's, over and over, while another server changes the definition in place and
// discards and installs it again: each read is of one whole form, through the entry checked last or a new
// look-up. A discard is refused while a use from the check stands and done once it ends.
TEST_F(LinkCheck, ChecksReadOneWholeFormWhileAnotherProcessSetsDiscardsAndInstallsTheDefinition) {
    RegPR_IEntry e;
    std::memset(static_cast<void *>(&e), 0, sizeof e);
    e.ProgType = TASPR_PROGTYPE_PROGRAM;
    e.EnableStatus = TASPR_ENABLED;
    fill(&e, kForms[0]);
    ASSERT_EQ(RegDC_InsertRun(REGDC_CLASS_PR, "PCDEF", &e), QMV_OK);
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(64, nullptr, 15, &block), 0u);
    std::memset(block, 0, 64);
    const std::string word = std::to_string(RegionWord(block));
    auto flag = sharedWord(word, FLAG);
    const pid_t changer = kovatest::spawnChild("taspr_linkcheck_reinstaller", {word});
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (flag.load() != CHANGER_RUNNING && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(flag.load(), CHANGER_RUNNING) << "the other server did not start";

    const auto formOf = [](const TasPR_ProgInfo &info, const char *tran) -> int {
        for (int f = 0; f < 2; ++f)
            if (std::strcmp(info.PathName, kForms[f].path) == 0 && std::strcmp(tran, kForms[f].tran) == 0 &&
                info.Resident == kForms[f].resident)
                return f;
        return -1;
    };
    long read = 0, missing = 0, torn = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((read < 20000 || sharedWord(word, REINSTALLS).load() < 20) &&
           std::chrono::steady_clock::now() < deadline) {
        TasPR_ProgInfo info = {};
        char tran[5] = {};
        uint32_t rc = QMV_OK;
        if (read % 2 == 0)
            rc = TasPR_CheckProg("PCDEF", TASPR_CHECK_DATABASE, &info, nullptr, tran, nullptr);
        else if (!taspr::checkToLink(programField("PCDEF").data(), &info, tran, &rc))
            rc = TASPR_NOT_AVAILABLE;
        if (rc != QMV_OK) {
            ++missing; // between a discard and the install again
            continue;
        }
        if (formOf(info, tran) < 0 && torn++ < 5)
            ADD_FAILURE() << "read " << read << ": path " << info.PathName << ", transaction " << tran
                          << ", resident " << info.Resident;
        ASSERT_EQ(RegDC_EndUseRun(info.UsePtr.get()), QMV_OK);
        ++read;
    }
    flag.store(CHANGER_STOP);
    EXPECT_EQ(waitBounded(changer, 30s), 0) << "121 to 125: a change of the other server failed";
    ASSERT_EQ(flag.load(), CHANGER_DONE);
    EXPECT_EQ(torn, 0);
    EXPECT_GE(read, 20000);
    EXPECT_GT(sharedWord(word, SETS).load(), 0u);
    EXPECT_GE(sharedWord(word, REINSTALLS).load(), 20u);
    RecordProperty("missing", int(missing));

    // Two uses taken by checks: a discard is refused while either stands.
    TasPR_ProgInfo uses[2] = {};
    char tran[5] = {};
    for (TasPR_ProgInfo &info : uses)
        ASSERT_EQ(TasPR_CheckProg("PCDEF", TASPR_CHECK_DATABASE, &info, nullptr, tran, nullptr), QMV_OK);
    for (TasPR_ProgInfo &info : uses) {
        EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_PR, "PCDEF"), REGDC_WENTRY_IN_USE);
        ASSERT_EQ(RegDC_EndUseRun(info.UsePtr.get()), QMV_OK);
    }
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_PR, "PCDEF"), QMV_OK);
    EXPECT_EQ(TasTA_TheTCA->Task.RegDC.UseList.get(), nullptr) << "no use or hold left on the task's list";
    StoRE_RegionDeallocate(block, 0);
}

TEST_F(LinkCheck, LinksReadTheDefinitionOnlyBetweenAnotherProcesssHoldsAndKeepEveryCount) {
    define("PCRES", 1);
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(64, nullptr, 15, &block), 0u);
    std::memset(block, 0, 64);
    const std::string word = std::to_string(RegionWord(block));
    auto flag = sharedWord(word, FLAG);
    TasPR_ProgInfo first = {};
    std::strcpy(first.ProgName, "PCTS");
    ASSERT_EQ(TasPR_IncLevel(&first), QMV_OK);
    const pid_t changer = kovatest::spawnChild("taspr_linkcheck_changer", {word});
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (flag.load() != CHANGER_RUNNING && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(flag.load(), CHANGER_RUNNING) << "the other server did not start";
    constexpr long kLinks = 2000;
    long linked = 0;
    for (; linked < kLinks; ++linked) {
        const uint32_t resp = linkOnce();
        if (resp != 0) {
            ADD_FAILURE() << "LINK " << linked << " answered EIBRESP " << resp;
            break;
        }
    }
    flag.store(CHANGER_STOP);
    EXPECT_EQ(waitBounded(changer, 30s), 0) << "121 to 124: a hold or delta of the other server failed";
    ASSERT_EQ(flag.load(), CHANGER_DONE);
    TasPR_Terminate();
    EXPECT_EQ(note("counter"), kLinks) << "the program was loaded again: a LINK read a change taken back";
    RegPR_IEntry copy;
    ASSERT_EQ(RegDC_GetRun(REGDC_CLASS_PR, "PCRES", &copy), QMV_OK);
    EXPECT_EQ(copy.Header.RecordUseCount, 0) << "a use of a LINK outlived it";
    EXPECT_EQ(copy.UseStats.Value, uint32_t(kLinks) + sharedWord(word, COUNTED).load());
    EXPECT_EQ(copy.KindStats.Value, 1u);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_PR, "PCRES"), QMV_OK);
    StoRE_RegionDeallocate(block, 0);
}

// What one LINK leaves in the definition and the region's load count: a program that runs is counted once
// and its use ends with the LINK; a refused one (disabled, not a program, not defined) answers PGMIDERR and
// is neither counted nor left in use.
TEST_F(LinkCheck, ALinkCountsAndEndsTheUseOfWhatRunsAndOnlyThat) {
    struct Case {
        const char *name;
        uint32_t type, enabled;
        bool defined;
        uint32_t resp;
        uint32_t counted;
    };
    const Case cases[] = {
        {"PCRES", TASPR_PROGTYPE_PROGRAM, TASPR_ENABLED, true, 0, 1},
        {"PCXA", TASPR_PROGTYPE_PROGRAM, TASPR_DISABLED, true, 27, 0},
        {"PCXB", TASPR_PROGTYPE_MAP, TASPR_ENABLED, true, 27, 0},
        {"PCXC", TASPR_PROGTYPE_PROGRAM, TASPR_ENABLED, false, 27, 0},
    };
    TasPR_ProgInfo first = {};
    std::strcpy(first.ProgName, "PCTS");
    ASSERT_EQ(TasPR_IncLevel(&first), QMV_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.defined) {
            define(c.name, 1, c.enabled);
            void *held = nullptr;
            ASSERT_EQ(RegDC_GetPtrRun(REGDC_CLASS_PR, c.name, &held, REGDC_DELTAMODE_QUICK), QMV_OK);
            static_cast<RegPR_IEntry *>(held)->ProgType = c.type;
            ASSERT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_PR, held, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
        }
        const uint32_t loads = TasPR_Section()->LoadStats.Value;
        EXPECT_EQ(linkOnce(c.name), c.resp);
        EXPECT_EQ(TasPR_Section()->LoadStats.Value, loads + c.counted);
        EXPECT_EQ(TasPR_Task()->LevelCount, 1);
        if (!c.defined) continue;
        RegPR_IEntry copy;
        ASSERT_EQ(RegDC_GetRun(REGDC_CLASS_PR, c.name, &copy), QMV_OK);
        EXPECT_EQ(copy.Header.RecordUseCount, 0);
        EXPECT_EQ(copy.UseStats.Value, c.counted);
        EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_PR, c.name), QMV_OK);
    }
    EXPECT_EQ(note("counter"), 1);
    EXPECT_EQ(TasTA_TheTCA->Task.RegDC.UseList.get(), nullptr) << "no use or hold left on the task's list";
    TasPR_Terminate();
}

// A check of the name the thread checked last (a task start's hold, a LINK's use) takes that name's entry
// again without a lookup, and only while it is the entry the store has now: another name checked is its own,
// and a definition deleted and made anew (its own cache index), or made anew disabled, is what the check
// reads.
TEST_F(LinkCheck, ACheckOfTheNameCheckedLastReadsTheDefinitionThatIsThereNow) {
    TasPR_ProgInfo info = {};
    const auto startCheck = [&](const char *name) {
        return TasPR_CheckProg(name, TASPR_CHECK_DATABASE, &info, nullptr, nullptr, nullptr);
    };
    const auto linkCheck = [&](const char *name) {
        char tran[5];
        uint32_t rc = QMV_OK;
        return taspr::checkToLink(programField(name).data(), &info, tran, &rc) ? rc : TASPR_NOT_AVAILABLE;
    };
    const std::pair<const char *, std::function<uint32_t(const char *)>> checks[] = {
        {"task start", startCheck}, {"LINK", linkCheck}};
    for (const auto &[what, taken] : checks) {
        SCOPED_TRACE(what);
        const auto check = [&](const char *name) {
            info = {};
            const uint32_t rc = taken(name);
            if (rc == QMV_OK) {
                EXPECT_EQ(RegDC_EndUseRun(info.UsePtr.get()), QMV_OK);
            }
            return rc;
        };
        define("PCRES", 1);
        define("PCXA", 1);
        ASSERT_EQ(check("PCRES"), QMV_OK);
        const uint32_t first = info.CacheIndex;
        ASSERT_EQ(check("PCRES"), QMV_OK);
        EXPECT_EQ(info.CacheIndex, first);
        ASSERT_EQ(check("PCXA"), QMV_OK);
        EXPECT_STREQ(info.ProgName, "PCXA");
        EXPECT_NE(info.CacheIndex, first);
        ASSERT_EQ(check("PCRES"), QMV_OK);
        EXPECT_EQ(info.CacheIndex, first);
        // Names that begin alike are their own: a shorter one, and another of eight characters.
        EXPECT_EQ(check("PCRE"), TASPR_NOT_AVAILABLE);
        define("PCLONG01", 1);
        ASSERT_EQ(check("PCLONG01"), QMV_OK);
        EXPECT_STREQ(info.ProgName, "PCLONG01");
        ASSERT_EQ(check("PCLONG01"), QMV_OK);
        EXPECT_EQ(check("PCLONG02"), TASPR_NOT_AVAILABLE);
        EXPECT_EQ(check("PCLONG0"), TASPR_NOT_AVAILABLE);
        ASSERT_EQ(RegDC_DeleteRun(REGDC_CLASS_PR, "PCLONG01"), QMV_OK);
        ASSERT_EQ(check("PCRES"), QMV_OK);
        EXPECT_EQ(info.CacheIndex, first);

        ASSERT_EQ(RegDC_DeleteRun(REGDC_CLASS_PR, "PCRES"), QMV_OK);
        define("PCRES", 1, TASPR_DISABLED);
        EXPECT_EQ(check("PCRES"), TASPR_NOT_AVAILABLE);
        ASSERT_EQ(RegDC_DeleteRun(REGDC_CLASS_PR, "PCRES"), QMV_OK);
        define("PCRES", 1);
        ASSERT_EQ(check("PCRES"), QMV_OK);
        EXPECT_NE(info.CacheIndex, first) << "the deleted definition was read";
        ASSERT_EQ(check("PCRES"), QMV_OK);
        const uint32_t remade = info.CacheIndex;
        EXPECT_NE(remade, first);
        for (const char *name : {"PCRES", "PCXA"}) {
            RegPR_IEntry copy;
            ASSERT_EQ(RegDC_GetRun(REGDC_CLASS_PR, name, &copy), QMV_OK);
            EXPECT_EQ(copy.Header.RecordUseCount, 0) << name;
            EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_PR, name), QMV_OK);
        }
        EXPECT_EQ(TasTA_TheTCA->Task.RegDC.UseList.get(), nullptr)
            << "no use or hold left on the task's list";
    }
}

// A task start's check keeps its copy of the definition from check to check, and reads each change made in
// place since (a new copy, a transaction, residence, a disable and an enable) at the next.
TEST_F(LinkCheck, AStartsCheckReadsEachChangeInPlaceOfTheDefinitionItKeeps) {
    TasPR_ProgInfo info = {};
    char tran[5] = {};
    const auto check = [&] {
        info = {};
        std::memset(tran, 0, sizeof tran);
        const uint32_t rc = TasPR_CheckProg("PCRES", TASPR_CHECK_DATABASE, &info, nullptr, tran, nullptr);
        if (rc == QMV_OK) {
            EXPECT_EQ(RegDC_EndUseRun(info.UsePtr.get()), QMV_OK);
        }
        return rc;
    };
    const auto change = [](const std::function<void(RegPR_IEntry &)> &how) {
        void *held = nullptr;
        ASSERT_EQ(RegDC_GetPtrRun(REGDC_CLASS_PR, "PCRES", &held, REGDC_DELTAMODE_QUICK), QMV_OK);
        how(*static_cast<RegPR_IEntry *>(held));
        ASSERT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_PR, held, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    };
    define("PCRES", 1);
    ASSERT_EQ(check(), QMV_OK);
    const uint32_t version = info.CacheVersion;
    ASSERT_EQ(check(), QMV_OK);
    EXPECT_EQ(info.CacheVersion, version);
    EXPECT_EQ(info.Resident, 1u);
    change([](RegPR_IEntry &e) {
        ++e.ProgCopyGeneration;
        e.Resident = 0;
        std::strcpy(e.TransId, "TNEW");
    });
    ASSERT_EQ(check(), QMV_OK);
    EXPECT_EQ(info.CacheVersion, version + 1);
    EXPECT_EQ(info.Resident, 0u);
    EXPECT_STREQ(tran, "TNEW");
    change([](RegPR_IEntry &e) { e.EnableStatus = TASPR_DISABLED; });
    EXPECT_EQ(check(), TASPR_NOT_AVAILABLE);
    EXPECT_EQ(check(), TASPR_NOT_AVAILABLE);
    change([](RegPR_IEntry &e) { e.EnableStatus = TASPR_ENABLED; });
    ASSERT_EQ(check(), QMV_OK);
    EXPECT_EQ(info.CacheVersion, version + 1);
    RegPR_IEntry copy;
    ASSERT_EQ(RegDC_GetRun(REGDC_CLASS_PR, "PCRES", &copy), QMV_OK);
    EXPECT_EQ(copy.Header.RecordUseCount, 0);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_PR, "PCRES"), QMV_OK);
    EXPECT_EQ(TasTA_TheTCA->Task.RegDC.UseList.get(), nullptr) << "no use or hold left on the task's list";
}

// A LINK of the name linked last keeps its use in the calling level's cell, off the task's list; a second
// check while that cell is taken gets a listed use. A task that ends inside the LINK, before its level is
// pushed or after, leaves neither use once its clean-up has run, whether it ended by exception (flag 0) or
// otherwise.
TEST_F(LinkCheck, AUseKeptInTheCallingLevelIsEndedByTheTasksCleanUpAtAnyEnd) {
    const auto uses = [] {
        RegPR_IEntry copy;
        return RegDC_GetRun(REGDC_CLASS_PR, "PCRES", &copy) == QMV_OK ? int(copy.Header.RecordUseCount) : -1;
    };
    for (const uint32_t flag : {0u, 1u})
        for (const bool pushed : {false, true}) {
            SCOPED_TRACE(std::to_string(flag) + (pushed ? " pushed" : " checked"));
            define("PCRES", 1);
            TasPR_ProgInfo first = {};
            std::strcpy(first.ProgName, "PCTS");
            ASSERT_EQ(TasPR_IncLevel(&first), QMV_OK);
            ASSERT_EQ(linkOnce(), 0u); // the thread's hint
            TasPR_ProgInfo inCell = {}, listed = {};
            char tran[5];
            uint32_t rc = 1;
            ASSERT_TRUE(taspr::checkToLink(programField("PCRES").data(), &inCell, tran, &rc));
            ASSERT_EQ(rc, QMV_OK);
            EXPECT_EQ(inCell.UsePtr.get(), taspr::linkUseOf(TasPR_Task()->CurrentLevel.get()));
            EXPECT_EQ(TasTA_TheTCA->Task.RegDC.UseList.get(), nullptr) << "the cell's use is on the list";
            ASSERT_TRUE(taspr::checkToLink(programField("PCRES").data(), &listed, tran, &rc));
            ASSERT_EQ(rc, QMV_OK);
            EXPECT_EQ(TasTA_TheTCA->Task.RegDC.UseList.get(), listed.UsePtr.get());
            EXPECT_EQ(uses(), 2);
            EXPECT_NE(RegDC_DeleteRun(REGDC_CLASS_PR, "PCRES"), QMV_OK) << "deleted while in use";
            if (pushed) {
                ASSERT_EQ(TasPR_IncLevel(&inCell), QMV_OK);
            }
            TasPR_CleanUp(flag);
            RegDC_CleanUp(&TasTA_TheTCA->Task);
            EXPECT_EQ(uses(), 0);
            EXPECT_EQ(TasTA_TheTCA->Task.RegDC.UseList.get(), nullptr);
            // Any other end leaves the levels as they stand (the task's words go with the task).
            while (TasPR_Task()->CurrentLevel.get() != nullptr)
                TasPR_Terminate();
            EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_PR, "PCRES"), QMV_OK);
        }
}
