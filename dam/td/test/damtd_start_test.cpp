// Transient data's region start and the region's own writes: indirect chains that cannot work removed with
// their messages, the CSMT backup and truncation, a system queue of a kind it may not have, log lines before
// and after the enable, WRITE OPERATOR's line; and the queue locks: a recursive request, a wait that times
// out, the flags a lock honours, and a dead server's lock freed.
#include "dam/td/test/damtd_region.h"

#include "test/support/realregion.h"
#include "msg/msgids.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace damtdtest;

// Returns bare file names in the order readdir yields them, which is unspecified, so callers
// compare counts or sets. A directory that cannot be opened gives an empty list. The prefix
// "CSMT.out." with its final dot leaves out CSMT.out itself.
std::vector<std::string> filesStartingWith(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

class TDStart : public TDCommands {
  protected:
    std::vector<Def> definitions() const override {
        std::vector<Def> d = TDRegionBase::definitions();
        // Three cases: LA and LB name each other, BA leads through BB to QQ, which is not defined,
        // and OK reaches the real queue OUT.
        for (const Def &i : {indirect("LA", "LB"), indirect("LB", "LA"), indirect("BA", "BB"),
                             indirect("BB", "QQ"), indirect("OK", "OUT")})
            d.push_back(i);
        d.push_back(extra("OUT", "out.dat", "output", "variable_length"));
        d.push_back(extra("INP", "in.dat", "input", "variable_length"));
        return d;
    }
    // Has to be on disk before the region starts, or the start would have no earlier messages to
    // back up.
    void beforeStart() override { put("CSMT.out", "the last run's messages\r\n"); }
    std::string csmt() const { return file("CSMT.out"); }
};

TEST_F(TDStart, ChainsThatCannotWorkGoAndCSMTIsBackedUpThenTruncated) {
    const std::string &c = startConsole_;
    EXPECT_NE(c.find(kovatest::messageName(0x05807026u)), std::string::npos) << c;
    EXPECT_EQ(entry("LA"), nullptr);
    EXPECT_EQ(entry("LB"), nullptr);
    EXPECT_EQ(entry("BA"), nullptr);
    EXPECT_EQ(entry("BB"), nullptr);
    // Both links of the broken chain are reported: BB because QQ does not exist, and BA because
    // its target BB cannot stay either.
    EXPECT_NE(c.find("BB names QQ"), std::string::npos);
    EXPECT_NE(c.find("BA names BB"), std::string::npos);
    ASSERT_NE(entry("OK"), nullptr) << "a chain to a real queue stays";
    // OK is the one indirect queue that resolves to OUT; this count goes with the refusal to
    // delete OUT in the last test.
    EXPECT_EQ(privateOf("OUT")->IndirectRefCount, 1);
    EXPECT_NE(privateOf("OK")->TDFlags & DAMTD_FLAG_RESOLVED, 0);
    EXPECT_NE(privateOf("CSMT")->TDFlags & DAMTD_FLAG_SYSTEM, 0);
    EXPECT_NE(c.find(kovatest::messageName(0x05802008u)), std::string::npos);

    EXPECT_EQ(csmt(), "") << "truncated at start";
    const auto backups = filesStartingWith(dataDir(), "CSMT.out.");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(file(backups[0]), "the last run's messages\r\n");
    // The stamp differs from run to run, so only the length is compared: 9 characters of
    // "CSMT.out." and 17 of date and time make 26.
    EXPECT_EQ(backups[0].size(), std::string("CSMT.out.MM.DD.YY.HH.MM.SS").size()) << backups[0];
}

// Starts within one second back CSMT up each to a name of its own; the newest backups are kept. A backup
// that cannot be written is told on the console, and the caller keeps CSMT as it is.
TEST_F(TDStart, BackupsWithinOneSecondDoNotCollideAndOnlyTheNewestAreKept) {
    // Four more than are kept, so the backup made at the region's start and runs 0 to 3 all have
    // to be gone at the end.
    const size_t runs = damtd::CSMT_BACKUPS_KEPT + 4;
    for (size_t i = 0; i < runs; ++i) {
        // The number in the contents tells the backups apart whatever names they were given.
        put("CSMT.out", "run " + std::to_string(i) + "\r\n");
        ASSERT_TRUE(damtd::backUpCSMT(dataDir() + "/CSMT.out")) << i;
    }
    const auto backups = filesStartingWith(dataDir(), "CSMT.out.");
    ASSERT_EQ(backups.size(), damtd::CSMT_BACKUPS_KEPT);
    std::set<std::string> kept;
    for (const std::string &b : backups)
        kept.insert(file(b));
    std::set<std::string> newest;
    for (size_t i = runs - damtd::CSMT_BACKUPS_KEPT; i < runs; ++i)
        newest.insert("run " + std::to_string(i) + "\r\n");
    EXPECT_EQ(kept, newest);

    // A name the stamp makes too long for the directory.
    const std::string longName = std::string(250, 'c');
    // 250 characters still fit the usual limit of 255 for a file name, but a dot and a
    // 17-character stamp would make 268, so the file can be written while its backup cannot.
    put(longName, "kept\r\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(damtd::backUpCSMT(dataDir() + "/" + longName));
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find(kovatest::messageName(0x05872232u)), std::string::npos) << console;
    EXPECT_EQ(console.find("SERVICE_MESSAGE"), std::string::npos) << console;
    EXPECT_EQ(console.find(dataDir()), std::string::npos) << "the file by its name: " << console;
    EXPECT_EQ(file(longName), "kept\r\n");
    EXPECT_EQ(filesStartingWith(dataDir(), longName + ".").size(), 0u);
}

TEST_F(TDStart, LogLinesReachCSMTOnlyOnceTransientDataIsEnabled) {
    SupER_Log(SUPER_CSMT, kova::msg::QMV022002I, 1);
    EXPECT_EQ(csmt(), "") << "before the enable the line goes to the console";
    EXPECT_EQ(DamTD_ErrorSafeWrite("CSMT", "x"), DAMTD_WNOT_ENABLED);
    DamTD_Enable();
    SupER_Log(SUPER_CSMT, kova::msg::QMV022002I, 1);
    const std::string line = csmt();
    EXPECT_NE(line.find(kovatest::messageName(0x05802008u)), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    // The first newline being the last character proves that there is just one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    DamTD_TaskData()->TaskState = DAMTD_TASKSTATE_EXITING;
    EXPECT_EQ(DamTD_ErrorSafeWrite("CSMT", "x"), DAMTD_WTASK_EXITING);
    // Put back so that the next write is judged by the queue's direction and not by the task's
    // state.
    DamTD_TaskData()->TaskState = DAMTD_TASKSTATE_INITIALISED;
    EXPECT_EQ(DamTD_ErrorSafeWrite("INP", "x"), DAMTD_EIOERR) << "an input queue takes no line";
    DamTD_Disable();
    EXPECT_EQ(DamTD_ErrorSafeWrite("CSMT", "x"), DAMTD_WSTOPPING);
}

TEST_F(TDStart, WriteOperatorWritesOneLineOfTheOperatorLayout) {
    DamTD_Enable();
    ASSERT_EQ(writeOperator("hello", 5), 0u);
    std::string line = csmt();
    // The parts add up to 76, and CR LF makes 78. The checks below follow from the same sum: the
    // 17-byte stamp starts at 36, the region name's field at 53, the facility at 62, the colon at
    // 68 and the closing NUL at 75.
    const size_t length = 35 + 1 + 17 + 9 + 6 + 2 + 5 + 1;
    ASSERT_EQ(line.size(), length + 2) << line;
    EXPECT_EQ(line.substr(0, 36), "WRITE OPERATER API (0x6C02) Message ");
    EXPECT_EQ(line[38], '/');
    EXPECT_EQ(line.substr(53, 9), " " + (region_.regionName() + "        ").substr(0, 8));
    EXPECT_EQ(line.substr(62, 6), "      ") << "no principal facility";
    EXPECT_EQ(line.substr(68, 7), ": hello");
    EXPECT_EQ(line.substr(75, 3), std::string("\0\r\n", 3));

    EXPECT_EQ(writeOperator("hello", 121), uint32_t(KOVA_RESP_INVREQ));
    EXPECT_EQ(resp2(), 1u);
    ASSERT_EQ(writeOperator("short"), 0u) << "no TEXTLENGTH: 120 bytes";
    // Skipping exactly the first line's 78 bytes also shows that the refused request with length
    // 121 wrote nothing.
    line = csmt().substr(length + 2);
    EXPECT_EQ(line.size(), 35 + 1 + 17 + 9 + 6 + 2 + 120 + 1 + 2u);
    EXPECT_EQ(line.substr(68, 8), std::string(": short\0", 8));
    privateOf("CSMT")->TDFlags |= DAMTD_FLAG_DISABLED;
    const std::string before = csmt();
    EXPECT_EQ(writeOperator("gone", 4), 0u) << "a disabled CSMT takes nothing, without a condition";
    EXPECT_EQ(csmt(), before);
}

TEST_F(TDStart, QueueLocksWaitTimeOutAndAreFreedForADeadServer) {
    RegDC_UseControl_t *use = nullptr;
    ASSERT_EQ(RegTD_UseRun("OUT", &use), QMV_OK);
    // The third argument is the server id that holds the lock, the fourth the time-out. Server 7
    // stays the holder until the clean-up further down, so the steps between depend on this call.
    ASSERT_EQ(DamTD_Lock(use, DAMTD_OPERATIONTYPE_EP_WRITE, 7, 0), 0u);
    EXPECT_EQ(DamTD_TaskData()->LockedQueue.get(), use);
    EXPECT_EQ(DamTD_Lock(use, DAMTD_OPERATIONTYPE_EP_WRITE, 7, 0), DAMTD_ERECURSIVE_LOCK);
    const auto begun = std::chrono::steady_clock::now();
    // Another server's id, so this request waits instead of being refused as recursive. The
    // elapsed time is checked with 100 ms to spare below one second.
    EXPECT_EQ(DamTD_Lock(use, DAMTD_OPERATIONTYPE_EP_READ, 1, 1), DAMTD_ETIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(900));
    DamTD_Unlock(use, DAMTD_OPERATIONTYPE_EP_WRITE, 1);
    // The lock was taken for a write, yet its holder is found in ReadLock: extrapartition reads
    // and writes contend for the same lock. The refused release still cleared the task's own
    // LockedQueue.
    EXPECT_EQ(privateOf("OUT")->Extra.ReadLock.Id, 7u) << "only the holder releases";
    EXPECT_EQ(DamTD_TaskData()->LockedQueue.get(), nullptr);

    // A server that died holding the lock: the reaper frees it under the dead server's id.
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(TCA), "QMV14TCA", 14, &block), QMV_OK);
    auto *dead = static_cast<TCA *>(block);
    // The clean-up gets its two facts from this TCA: the id, which has to match the lock's holder,
    // and the queue that server had locked.
    dead->AppSrvId = 7;
    reinterpret_cast<TCA_DamTD *>(dead->Task.TCA_DamTD)->LockedQueue = use;
    DamTD_CleanUpLocks(dead);
    EXPECT_EQ(privateOf("OUT")->Extra.ReadLock.Id, 0u);

    privateOf("OUT")->TDFlags |= DAMTD_FLAG_DISABLED;
    EXPECT_EQ(DamTD_Lock(use, DAMTD_OPERATIONTYPE_EP_WRITE, 1, 0), DAMTD_EDISABLED);
    EXPECT_EQ(DamTD_Lock(use, DAMTD_OPERATIONTYPE_EP_SET_WRITE, 1, 0), 0u)
        << "SET takes a disabled queue's lock";
    DamTD_Unlock(use, DAMTD_OPERATIONTYPE_EP_SET_WRITE, 1);
    // DISABLED is taken off as CLOSED goes on, so that the next refusal can only come from the
    // closed state; the other flags stay.
    privateOf("OUT")->TDFlags =
        uint16_t(privateOf("OUT")->TDFlags & ~DAMTD_FLAG_DISABLED) | DAMTD_FLAG_CLOSED;
    EXPECT_EQ(DamTD_Lock(use, DAMTD_OPERATIONTYPE_EP_WRITE, 1, 0), DAMTD_ENOTOPEN);
    RegTD_EndUseRun(use);
}

TEST_F(TDStart, AQueueInstalledLaterGetsItsPartAndADeleteIsRefusedWhileItCannotGo) {
    RegTD_IEntry e{};
    void *found = nullptr;
    ASSERT_EQ(RegTD_GetPtrRun("OUT", &found, REGDC_DELTAMODE_QUICK), QMV_OK);
    std::memcpy(static_cast<void *>(&e), found, sizeof e);
    RegTD_DeltaIEntry(found, nullptr, REGDC_DELTAMODE_QUICK);
    // The copy brings along OUT's private part with its lock and reference count. Zeroing it makes
    // the install build a new one for NEW, which the tag and type below confirm.
    std::memset(e.DamTDPrivate, 0, sizeof e.DamTDPrivate);
    std::strcpy(e.ExtrapartitionFile, "new.dat");
    ASSERT_EQ(RegTD_InsertRun("NEW", &e), QMV_OK);
    EXPECT_EQ(std::string(privateOf("NEW")->Tag, 8), "QMV22PRV");
    EXPECT_EQ(privateOf("NEW")->DestType, DAMTD_DESTTYPE_EXTRA);
    EXPECT_EQ(writeq("NEW", "hi"), 0u);
    // A variable-length record has a two-byte length in front, high byte first and not counting
    // itself: "hi" becomes 00 02 and the two letters. The explicit 4 is needed because the string
    // starts with a NUL.
    EXPECT_EQ(file("new.dat"), std::string("\0\x02hi", 4));
    EXPECT_NE(RegTD_DeleteRun("NEW"), QMV_OK) << "enabled and open";
    privateOf("NEW")->TDFlags |= DAMTD_FLAG_DISABLED | DAMTD_FLAG_CLOSED;
    // Its lock leaves the mutex chains with it: a member left in freed storage breaks its neighbours' links.
    DamTD_QueueLock *lock = &privateOf("NEW")->Extra.ReadLock;
    // Addresses are noted before the delete, since the entry must not be read afterwards; these
    // two are only compared, and the neighbours are what gets followed.
    const SupPR_Mutex *mutex = &lock->Mutex, *condMutex = &lock->Cond.Mutex;
    SupPR_Mutex *before = lock->Mutex.Prev.get(), *condBefore = lock->Cond.Mutex.Prev.get();
    ASSERT_TRUE(before != nullptr && condBefore != nullptr);
    EXPECT_EQ(RegTD_DeleteRun("NEW"), QMV_OK);
    EXPECT_NE(before->Next.get(), mutex);
    EXPECT_NE(condBefore->Next.get(), condMutex);
    EXPECT_NE(RegTD_DeleteRun("OUT"), QMV_OK) << "an indirect queue names it";
    EXPECT_NE(RegTD_DeleteRun("CSMT"), QMV_OK) << "a system queue";
}

} // namespace
