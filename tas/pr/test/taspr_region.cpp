// The program control tests' application server (taspr_region.h).
#include "tas/pr/test/taspr_region.h"

#include "pin/ca/src/pinca_task.h"
#include "tas/co/tasco.h"
#include "sup/pr/suppr_names.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_inregion.h"
#include "reg/dc/regdc.h"
#include "ter/sh/tersh.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>

// C linkage and default visibility let a loaded C program find this function by its plain name. A
// second note under the same key replaces the first, so a test reads the last value.
extern "C" __attribute__((visibility("default"))) void kova_test_note(const char *key, long value) {
    std::lock_guard<std::mutex> hold(taspr_test::notesMutex());
    taspr_test::notes()[key] = value;
}
extern "C" __attribute__((visibility("default"))) void kova_test_note_ptr(const char *key,
                                                                          const void *value) {
    // The address is stored as a number, so a null pointer is noted as 0.
    kova_test_note(key, long(reinterpret_cast<uintptr_t>(value)));
}

// Whether another thread of the process (as the event responder would) gets the task's claim now; it gives
// it back at once.
extern "C" __attribute__((visibility("default"))) long kova_test_claimable(void) {
    long got = 0;
    // The claim is tried from a fresh thread because the caller is itself the task's thread. The
    // join comes before the return, so got is settled when it is read and the captured reference
    // stays valid. Only a result of 1 is released; other results are passed back as they are.
    std::thread([&] {
        got = TasTA_TryClaimRegionCode(TasTA_TheTCA);
        if (got == 1) TasTA_ReleaseRegionCode(TasTA_TheTCA);
    }).join();
    return got;
}

namespace taspr_test {

// The map is built on first use and handed out without a lock, so callers that may run beside a
// program's notes must hold notesMutex.
std::map<std::string, long> &notes() {
    static std::map<std::string, long> n;
    return n;
}
std::mutex &notesMutex() {
    static std::mutex m;
    return m;
}
// Uses find rather than the index operator, so asking for an absent key doesn't insert it as 0.
long note(const std::string &key, long missing) {
    std::lock_guard<std::mutex> hold(notesMutex());
    auto it = notes().find(key);
    return it == notes().end() ? missing : it->second;
}

// The block is an address written in decimal, as a child process gets it among its text arguments,
// and must be mapped at that address in the calling process. The index counts 4-byte words: index
// 3 is byte offset 12.
std::atomic_ref<uint32_t> sharedWord(const std::string &block, uint32_t index) {
    return std::atomic_ref<uint32_t>(reinterpret_cast<uint32_t *>(uintptr_t(std::stoul(block)))[index]);
}

// Gives the exit code, or 128 plus the signal number: a child ended by SIGKILL (9) yields 137. A
// child still running at the limit is killed and yields -1.
int waitBounded(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 || std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGKILL);
    // This wait blocks, which reaps the killed child so that it doesn't linger as a zombie.
    waitpid(pid, nullptr, 0);
    return -1;
}

void ProgramTest::SetUp() {
    RegionStorageTest::SetUp();
    notes().clear();
    storetest::attached(1);
    RegRE_IEntry def = storetest::smallDefinition();
    def.MaxRegionPool = 4u << 20;
    def.MaxTaskPrivatePool = 1u << 20;
    def.ProgramCacheSize = 4;
    for (uint16_t &n : def.ClassTableSize)
        n = 16;
    int32_t memKey = -1;
    StoRE_Initialise(&def, &memKey);
    started_ = true;
    void *p = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(RegRE_IEntry), nullptr, 9, &p), 0u);
    // From here def_ is the copy in region storage that RegionRecord points to, so a test that
    // changes a field through it changes the running region's definition.
    def_ = static_cast<RegRE_IEntry *>(p);
    *def_ = def;
    ConCO_RCAptr->Perm.RegionRecord = def_;
    ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
    TCA *tca = storetest::buildTask(1, SUPPR_PROCESSTYPE_APPSERV, false);
    ASSERT_NE(tca, nullptr);
    tca->TaskThread = drav_ThreadSelf(); // the task's own thread switches between region and program code
    RegDC_TaskInit();
    RegDC_CallInitialise();
    ASSERT_TRUE(region_.copyTemplateDatabase()); // the store's start prepares the recovery images
    TerSH_InitCacheMutexes(); // the terminal shell's caches, before terminals are installed
    RegDC_Initialise(def_);
    ASSERT_EQ(StoTA_Initialise(), QMV_OK);
    TasCO_Init(); // the region's condition tables
    void *eibBlock = nullptr;
    ASSERT_EQ(StoTA_TaskPrivateAllocate(nullptr, 108, 1, 0, &eibBlock, 0, 14), QMV_OK);
    tca->Task.TCA_EIB = eibBlock;
    // The EIB starts 8 bytes into the 108-byte block, and the transaction name is written at
    // offset 8 of the EIB, byte 16 of the block.
    tca->Task.EIBPtr = reinterpret_cast<EIB *>(static_cast<char *>(eibBlock) + 8);
    std::memcpy(tca->Task.TranId, "PCTS", 5);
    std::memcpy(static_cast<char *>(eibBlock) + 8 + 8, "PCTS", 4);
    tca->Task.TasPR.InputMsgLevel = -1;
    TasPR_Startup();
    savedAppServer_ = ConCO_ProcIsAppServer;
    savedPerm_ = ConCO_PermAttached;
    ConCO_ProcIsAppServer = 1;
    ConCO_PermAttached = 1;
    const std::string bin = region_.regionDir() + "/bin";
    std::filesystem::create_directories(bin);
    for (const auto &f : std::filesystem::directory_iterator(KOVA_TASPR_PROGRAMS))
        std::filesystem::copy_file(f.path(), bin + "/" + f.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing);
}

void ProgramTest::TearDown() {
    TasPR_FreeASCache();
    for (int32_t m = 0; m < TASPR_METHODS; ++m) {
        // Clearing handle and table after the unload keeps a later test in this process from using
        // a library that is gone.
        if (taspr::LangHandle[m] != nullptr) TasPR_Unload(taspr::LangHandle[m], m);
        taspr::LangHandle[m] = nullptr;
        taspr::LangTable[m] = nullptr;
    }
    ConCO_ProcIsAppServer = savedAppServer_;
    ConCO_PermAttached = savedPerm_;
    // TearDown also runs when an assertion ended SetUp early, so there may be no task yet.
    if (TasTA_TheTCA != nullptr) {
        TasTA_TheTCA->Perm.AbendInfo = {};
        StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
    }
    RegionStorageTest::TearDown();
}

void ProgramTest::define(const char *name, uint32_t resident, uint32_t enabled) {
    RegPR_IEntry e;
    std::memset(static_cast<void *>(&e), 0, sizeof e);
    e.ProgType = TASPR_PROGTYPE_PROGRAM;
    e.EnableStatus = enabled;
    e.Resident = resident;
    // The record was zeroed, so copying at most size minus one bytes leaves the path terminated.
    std::strncpy(e.PathName, name, sizeof e.PathName - 1);
    ASSERT_EQ(RegDC_InsertRun(REGDC_CLASS_PR, name, &e), 0u) << name;
}

uint32_t ProgramTest::run(const char *name, void *commarea, int16_t length) {
    // Resets the state an earlier run may have left, so that several runs in one test start alike.
    TasTA_TheTCA->Task.TasPR.AbendState = TASPR_ABENDSTATE_NONE;
    return TasPR_IRun(name, commarea, length, length, nullptr, nullptr, 1, 0, nullptr, 0);
}

std::string ProgramTest::abendCode() const {
    char code[6];
    return SupER_AbToStr(code, TasTA_TheTCA->Perm.AbendInfo.LatestAbend);
}

} // namespace taspr_test
