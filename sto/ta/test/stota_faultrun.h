// Failure-path runs of the resource managers' commands: a command of a table run once per n = 1, 2, ... with
// the nth storage allocation of the test's thread failing (sto/re/store_faults.h), until a run makes fewer
// than n allocations; around each run, its answer, the module's checks, what region and task storage hold
// and the region mutexes the thread holds.
#pragma once

#include "kon/co/conco_rca.h"
#include "sto/re/store_blockcache.h"
#include "sto/re/store_faults.h"
#include "sto/ta/stota.h"
#include "sup/pr/suppr_mutex.h"
#include "sto/ta/test/stota_command.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace faultrun {

// What storage holds between two commands: region blocks and their bytes, task-shared bytes and the task's
// own blocks, with the thread's caches and the kept task-shared descriptors given back first (a cached block
// stays a block of the pool).
struct Held {
    uint32_t blocks = 0, used = 0, shared = 0, taskBlocks = 0;
    std::string taskSizes; // each task block's length and owner, newest first
    bool operator==(const Held &o) const {
        return blocks == o.blocks && used == o.used && shared == o.shared && taskBlocks == o.taskBlocks;
    }
    std::string text() const {
        return std::to_string(blocks) + " region blocks of " + std::to_string(used) + " bytes, " +
               std::to_string(shared) + " task-shared bytes, " + std::to_string(taskBlocks) +
               " task blocks (" + taskSizes + ")";
    }
};
inline Held held() {
    StoRE_BlockCacheFlush();
    StoRE_QCCacheFlush();
    StoRE_TaskShDropKept();
    const StoRE_RCA &s = ConCO_RCAptr->StoRE;
    const StoTA_TCA &t = TasTA_TheTCA->Perm.StoTA;
    Held h{s.RegionPool.BlockCount, s.RegionPool.Used, s.TaskShPool.Used, t.ChainCount, ""};
    for (const StoTA_PDB *p = t.Chain; p != nullptr; p = p->Next)
        h.taskSizes += std::to_string(p->Size) + "/" + std::to_string(p->Owner) + " ";
    return h;
}

// The signatures of the region mutexes the calling thread holds, blank-separated; empty when none.
inline std::string mutexesHeld() {
    std::string held;
    for (SupPR_Mutex &head : ConCO_RCAptr->MutexChainHeads) {
        if (SupPR_MutexHeldByMe(&head)) held += std::string(head.Signature, 8) + " ";
        SupPR_WalkMutexChain(head.Next.get(), [&](const SupPR_Mutex *m) {
            if (SupPR_MutexHeldByMe(m)) held += std::string(m->Signature, strnlen(m->Signature, 8)) + " ";
            return false;
        });
    }
    return held;
}

// Runs command with the nth allocation failing; whether that allocation was made (the fault disarmed after).
template <class Command> bool failingNth(uint32_t n, Command &&command) {
    StoRE_FaultArm(n);
    command();
    const bool fired = StoRE_FaultFired() != 0;
    StoRE_FaultArm(0);
    return fired;
}

// What a command issued through the command interface answered: the branch value (1 when its level
// abended) and EIBRESP.
struct Answer {
    int branch = 0;
    uint32_t resp = 0;
};

// One command of a table. Each call gets a serial number of its own, for the keys or names it makes.
struct Command {
    const char *what;
    std::function<void(uint32_t serial)> prepare; // run with nothing failing
    std::function<Answer(uint32_t serial)> issue;
    std::function<bool(uint32_t serial)> done; // whether a command that answered success did its work
};

// What a module's runs share: the end of a run (its unit of work backed out, as a task's abend or its next
// syncpoint would, and what the command made removed) and the checks after that end (its self-checks, its
// locks), each failure reported with at.
struct Module {
    std::function<void()> end;
    std::function<void(const std::string &at)> check;
};

// Runs the command once per allocation it makes, that allocation failing: it abends or answers a condition,
// or answers success with its work done; after the end of the run the module's checks pass and the thread
// holds no region mutex; after a run with nothing failing, storage holds what it held after the first such
// run (what a first use keeps stays, a run leaks nothing). Stops at the first run that reports a failure.
// The console of each failing command is kept for the report; check may capture the console itself.
// Returns how many allocations the command made; answers receives what each failing run answered.
inline uint32_t eachAllocation(const Command &c, const Module &m, std::string *answers,
                               uint32_t limit = 200) {
    static uint32_t serial = 0;
    const auto unarmed = [&](const std::string &at) {
        const uint32_t s = ++serial;
        c.prepare(s);
        const Answer a = c.issue(s);
        EXPECT_TRUE(a.branch == 0 && a.resp == 0 && c.done(s)) << at << ": RESP " << a.resp;
        m.end();
    };
    // Twice: what a first use keeps, and what a backend keeps from the second (a statement prepared again).
    unarmed(std::string(c.what) + " with nothing failing");
    unarmed(std::string(c.what) + " with nothing failing, again");
    const Held before = held();
    const testing::TestResult *result = testing::UnitTest::GetInstance()->current_test_info()->result();
    for (uint32_t n = 1; n <= limit; ++n) {
        const int parts = result->total_part_count();
        const std::string at = std::string(c.what) + ", allocation " + std::to_string(n) + " failing";
        const uint32_t s = ++serial;
        c.prepare(s);
        TasTA_TheTCA->Perm.AbendInfo.LatestAbend = 0;
        Answer a;
        testing::internal::CaptureStderr();
        const bool fired = failingNth(n, [&] { a = c.issue(s); });
        char code[6] = {};
        if (a.branch == 1) SupER_AbToStr(code, TasTA_TheTCA->Perm.AbendInfo.LatestAbend);
        const std::string console = testing::internal::GetCapturedStderr();
        if (fired)
            *answers += (a.branch == 1 ? std::string("abend ") + code
                         : a.resp != 0 ? "RESP " + std::to_string(a.resp)
                                       : std::string("success")) +
                        "; ";
        if (a.branch == 1) {
            EXPECT_TRUE(fired) << at << ": abend " << code << "\n" << console;
            EXPECT_NE(code[0], '\0') << at << ": an abend without its code";
            pinca::setAbendState(0);
            pinca::setAbendNoDump(0);
        } else if (a.resp == 0) {
            EXPECT_EQ(a.branch, 0) << at;
            EXPECT_TRUE(c.done(s)) << at << ": success answered for work not done\n" << console;
        } else {
            EXPECT_TRUE(fired) << at << ": RESP " << a.resp << "\n" << console;
        }
        m.end();
        m.check(at);
        EXPECT_EQ(mutexesHeld(), "") << at;
        unarmed(at + ", then nothing failing");
        const Held now = held();
        EXPECT_TRUE(now == before) << at << ": " << now.text() << "; before: " << before.text() << "\n"
                                   << console;
        if (result->total_part_count() != parts) return n;
        if (!fired) return n - 1;
    }
    ADD_FAILURE() << c.what << ": still allocating after " << limit << " runs";
    return limit;
}

// Runs each command of the table so, and says how many allocations each made and what its failing runs
// answered.
inline void eachCommand(const std::vector<Command> &commands, const Module &m) {
    uint32_t total = 0;
    for (const Command &c : commands) {
        std::string answers;
        const uint32_t allocations = eachAllocation(c, m, &answers);
        total += allocations;
        std::printf("%s: %u allocations: %s\n", c.what, allocations, answers.c_str());
    }
    EXPECT_GT(total, 0u) << "no command of the table allocated";
}

} // namespace faultrun
