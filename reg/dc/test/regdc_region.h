// The definition store tests' region: region storage started for real in the test process (or joined by a
// child), a task control area of the process's own in region storage, the store set up by RegDC_Initialise,
// and the seam through which a test puts its own callbacks into the process's callback copy. The tear-down
// removes every shared object of the region.
#pragma once

#include "reg/dc/regdc.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "tas/ta/tasta_tca.h"
#include "reg/li/regli.h"
#include "reg/re/regre.h"
#include "sto/re/test/store_region.h"
#include "base/functoken.h"
#include "tas/ta/tasta_event.h"
#include "test/support/kovatest.h"
#include "ter/sh/tersh.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <vector>

namespace dctest {

// Entries of class LD as the tests fill them: the header, the key field, then a text the tests change.
// Text lies in a free-text field of the class (TCPAddress, 255 characters), which the commit checks let
// pass with any text that holds no name templates.
struct TestEntry {
    RegDC_Private_t Private;
    char Key[13];
    char Before[offsetof(RegLI_IEntry, TCPAddress) - 160 - 13];
    char Text[64];
    char Rest[sizeof(RegLI_IEntry) - offsetof(RegLI_IEntry, TCPAddress) - 64]; // up to the class's entry size
};
static_assert(sizeof(TestEntry) == sizeof(RegLI_IEntry),
              "a test entry is as long as the entries of class LD");
inline constexpr uint32_t TEXT_OFFSET = offsetof(TestEntry, Text);
static_assert(TEXT_OFFSET == offsetof(RegLI_IEntry, TCPAddress), "the text is the listener's TCPAddress");

// Builds this process's task control area in region storage, as task start-up would, and makes it the
// process's; with responder, starts its event responder (needed to be woken from a region condition).
inline TCA *buildTask(int32_t appSrvId, int32_t processType, bool responder) {
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(TCA), "QMV14TCA", 14, &block) != QMV_OK) return nullptr;
    TCA *t = static_cast<TCA *>(block);
    t->SizeOfTCA = sizeof(TCA);
    t->AppSrvId = appSrvId;
    t->ProcessType = processType;
    t->ProcessId = getpid();
    SupPR_MutexInit(&t->TCAMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV1405M");
    SupPR_CreateEventQueue(t);
    SupPR_MutexLockFP(&ConCO_RCAptr->TaskMutex);
    t->ChainNext = static_cast<TCA *>(ConCO_RCAptr->TCAChain.get());
    ConCO_RCAptr->TCAChain = t;
    SupPR_MutexUnlockFP(&ConCO_RCAptr->TaskMutex);
    TasTA_TheTCA = t;
    RegDC_TaskInit();
    RegDC_CallInitialise();
    if (responder && TasTA_StartEventResponder(nullptr) != 0) return nullptr;
    t->TCAReady = 1;
    return t;
}

// The region definition the store starts with: every class with buckets buckets.
inline RegRE_IEntry storeDefinition(uint16_t buckets) {
    RegRE_IEntry def = storetest::smallDefinition();
    def.MaxRegionPool = 4u << 20;
    for (uint16_t &n : def.ClassTableSize)
        n = buckets;
    return def;
}

// Puts fn into this process's callback copy of Class, slot (REGDC_CB_*); null empties the slot.
template <typename F> void installCallback(int32_t Class, uint32_t slot, F *fn) {
    TasTA_MyTCA()->Perm.RegDC.ClassCallbacks[Class][slot] = KovaFT_TokenOf(fn);
}

// A test entry of class LD with text.
inline TestEntry entryWith(const char *text) {
    TestEntry e;
    std::memset(static_cast<void *>(&e), 0, sizeof e);
    std::strncpy(e.Text, text, sizeof e.Text - 1);
    return e;
}
// The live entry's text behind the header, for a key that is installed.
inline const char *textOf(const void *entry) {
    return static_cast<const char *>(entry) + TEXT_OFFSET;
}

// The live entry of a normalised key that is installed, or null.
inline RegDC_Private_t *liveEntry(int32_t Class, const char *key) {
    RegDC_HashEntry *bucket = nullptr;
    RegDC_Private_t *entry = nullptr;
    if (RegDC_FindRun(ConCO_RCAptr->RegDC_RCARunControl.ClassDB[Class], key, &bucket, &entry) != QMV_OK)
        return nullptr;
    SupPR_MutexUnlockFP(&bucket->Mutex);
    return entry;
}

// What work answers while another thread holds the entry of key (a quick-mode hold, its change count odd
// throughout), or ~0 when the hold could not be had.
inline uint32_t whileHeldElsewhere(int32_t Class, const char *key, const std::function<uint32_t()> &work) {
    std::atomic<int> step{0};
    std::thread holder([&] {
        void *held = nullptr;
        if (RegDC_GetPtrRun(Class, key, &held, REGDC_DELTAMODE_QUICK) != QMV_OK) {
            step = -1;
            return;
        }
        step = 1;
        while (step.load() == 1)
            std::this_thread::yield();
        RegDC_DeltaIEntry(Class, held, nullptr, REGDC_DELTAMODE_QUICK);
    });
    while (step.load() == 0)
        std::this_thread::yield();
    const uint32_t rc = step.load() == 1 ? work() : ~0u;
    step = 2;
    holder.join();
    return rc;
}

// Every pin of every bucket of Class: 0 once nothing holds, scans or inserts there.
inline uint32_t pinsOf(int32_t Class) {
    const RegDC_ClassDB *db = ConCO_RCAptr->RegDC_RCARunControl.ClassDB[Class];
    uint32_t pins = 0;
    for (uint32_t i = 0; i < db->TableEntries; ++i)
        pins += db->Buckets[i].HashUseCount;
    return pins;
}

// The use-control cells in use: the pool's cells minus its free ones, once the calling thread's cache has
// given back the cells it keeps.
inline uint32_t cellsInUse() {
    StoRE_QCCacheFlush();
    const StoRE_QCPool *pool = ConCO_RCAptr->RegDC_RCARunControl.UseControlPool;
    uint32_t cells = 0, free = 0;
    for (const StoRE_QCSegment *s = pool->Newest; s != nullptr; s = s->Next) {
        cells += s->Cells;
        free += s->FreeCells;
    }
    return cells - free - pool->Uncarved;
}

// The store without a use-control cell for this task while it lives: the task's own cell holds a quick use
// of the entry key of Class, and the pool gives none, so that the task's next hold or listed use finds no
// cell. Both come back at its end.
class NoUseCell {
  public:
    NoUseCell(int32_t Class, const char *key) {
        void *pinned = nullptr;
        if (RegDC_PinRun(Class, key, &pinned) != QMV_OK) {
            ADD_FAILURE() << "no entry " << key << " of class " << Class << " for the task's own cell";
            return;
        }
        if (RegDC_UsePinnedIEntry(Class, pinned, &own_) != QMV_OK || !own_->Own) {
            ADD_FAILURE() << "the task's own cell is taken already";
            if (own_ != nullptr) RegDC_EndUseRun(own_);
            own_ = nullptr;
            return;
        }
        pool_ = run().UseControlPool.get();
        run().UseControlPool = nullptr;
    }
    NoUseCell(const NoUseCell &) = delete;
    NoUseCell &operator=(const NoUseCell &) = delete;
    ~NoUseCell() {
        if (pool_ != nullptr) run().UseControlPool = pool_;
        if (own_ != nullptr) {
            EXPECT_EQ(RegDC_EndUseRun(own_), QMV_OK);
        }
    }

  private:
    static RegDC_RCARunControl &run() { return ConCO_RCAptr->RegDC_RCARunControl; }
    StoRE_QCPool *pool_ = nullptr;
    RegDC_UseControl_t *own_ = nullptr;
};

// How many times console text shows the store's message that a definition had no use control.
inline size_t noCellLines(const std::string &console) {
    size_t lines = 0;
    for (size_t at = console.find("QMV034057E"); at != std::string::npos;
         at = console.find("QMV034057E", at + 1))
        ++lines;
    return lines;
}

// A child's start: the parent's region and store, as process appSrvId with its own task control area.
inline TCA *joinStore(int32_t appSrvId, int32_t processType, bool responder) {
    if (!storetest::joinRegion(appSrvId)) return nullptr;
    return buildTask(appSrvId, processType, responder);
}

// The main region process's start from a built region definition, as region control does it: storage, this
// process's task control area, the store's start-up (its console output into *console unless null) and the
// region control area's pointer at the run-time record. The caller's tear-down ends it all (its
// RegionStorageTest marks storage started when this returns). beforeStore, when given, runs once the
// process's task control area exists and before the store installs (a test's own class callbacks).
inline void startMainProcess(RegRE_IEntry &def, std::string *console,
                             const std::function<void()> &beforeStore = {}) {
    storetest::attached(1);
    int32_t memKey = -1;
    StoRE_Initialise(&def, &memKey);
    SupPR_MutexInitOnce(&ConCO_RCAptr->TaskMutex, SUPPR_MUTEXTYPE_CRUCIAL, "QMV1404M");
    ASSERT_NE(buildTask(1, SUPPR_PROCESSTYPE_MAIN, false), nullptr);
    if (beforeStore) beforeStore();
    // The classes' callbacks read the region record while the store installs: region control publishes a
    // copy in region storage first.
    void *early = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof def, nullptr, KOVA_COMP_CO, &early), QMV_OK);
    std::memcpy(early, static_cast<const void *>(&def), sizeof def);
    ConCO_RCAptr->Perm.RegionRecord = static_cast<RegRE_IEntry *>(early);
    if (console != nullptr) testing::internal::CaptureStderr();
    TerSH_InitCacheMutexes(); // the terminal shell's caches, before terminals are installed
    RegDC_Initialise(&def);
    if (console != nullptr) *console = testing::internal::GetCapturedStderr();
    void *record = nullptr;
    ASSERT_EQ(RegRE_GetPtrRun(&record, REGDC_DELTAMODE_CANCEL), QMV_OK);
    ConCO_RCAptr->Perm.RegionRecord = static_cast<RegRE_IEntry *>(record);
    ASSERT_EQ(RegRE_DeltaRun(nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
}

// A keyed stanza of a class: its default stanza (the file text up to its closing blank line) under key, with
// the attributes in values (name to written value) in place of the default's.
inline std::string stanzaWith(const std::string &defaultStanza, const std::string &key,
                              const std::map<std::string, std::string> &values) {
    std::string lines = defaultStanza.substr(defaultStanza.find(":ml13\n") + 6);
    std::string text = key + ":\n";
    size_t at = 0;
    while (at < lines.size()) {
        const size_t end = lines.find('\n', at);
        std::string line = lines.substr(at, end - at);
        at = end + 1;
        const std::string name = line.substr(0, line.find('='));
        auto v = values.find(name);
        if (!line.empty() && v != values.end()) line = name + "=" + v->second;
        text += line + "\n";
    }
    return text;
}

// A definition of a test template: class directory, key and the attributes that differ from the class's
// default stanza.
struct TemplateDef {
    const char *cls;
    const char *key;
    std::map<std::string, std::string> values;
};

// A fresh region whose template the test shapes before the region starts: each named class file cut to its
// default stanza (the template's own definitions are not the test's), then the test's definitions appended.
class TemplateRegion : public storetest::RegionStorageTest {
  protected:
    void prepareTemplate(std::initializer_list<const char *> classes, const std::vector<TemplateDef> &defs) {
        ASSERT_TRUE(region_.copyTemplateDatabase());
        mkdir((region_.regionDir() + "/data").c_str(), 0700); // as the region's maker does
        for (const char *cls : classes) {
            std::string text = kovatest::readFile(perm(cls));
            const size_t end = text.find("\n\n", text.find(":ml13\n"));
            if (end != std::string::npos) text.resize(end + 2);
            kovatest::writeFile(perm(cls), text);
            default_[cls] = text;
        }
        for (const TemplateDef &d : defs)
            append(d);
    }
    std::string dir(const std::string &cls) const { return region_.regionDir() + "/database/" + cls; }
    std::string perm(const std::string &cls) const { return dir(cls) + "/" + cls + ".stanza"; }
    // The class's recovery image (XAD keeps its own).
    std::string image(const std::string &cls) const {
        return dir(cls) + "/" + cls + "." + region_.regionName() + "/" + cls +
               (cls == "XAD" ? ".emer" : ".auto");
    }
    // The class's default stanza under the definition's key, with its values.
    std::string stanzaOf(const TemplateDef &d) const {
        return stanzaWith(default_.at(d.cls), d.key, d.values);
    }
    void append(const TemplateDef &d) const {
        kovatest::writeFile(perm(d.cls), kovatest::readFile(perm(d.cls)) + stanzaOf(d));
    }
    // The installed keys of a class, by browse.
    static std::set<std::string> installed(int32_t Class) {
        std::set<std::string> keys;
        std::vector<char> entry(RegDC_LargestEntrySize());
        char key[REGDC_KEY_MAX + 1];
        EXPECT_EQ(RegDC_StartBrowseRun(Class), QMV_OK);
        while (RegDC_NextBrowseRun(Class, key, entry.data()) == QMV_OK)
            keys.insert(key);
        EXPECT_EQ(RegDC_EndBrowseRun(Class), QMV_OK);
        return keys;
    }

    // The region's start in this process as the main region process: the record from the template with
    // overrides, then storage, the task control area and the store (its console output into console_ unless
    // captureConsole is false; beforeStore as startMainProcess takes it).
    void startFromTemplate(std::vector<const char *> overrides, const std::function<void()> &beforeStore = {},
                           bool captureConsole = true) {
        RegRE_IEntry def{};
        if (captureConsole) testing::internal::CaptureStderr();
        const uint32_t rc = RegRE_InitRecord(&def, 0, int32_t(overrides.size()), overrides.data());
        const std::string log = captureConsole ? testing::internal::GetCapturedStderr() : std::string();
        ASSERT_EQ(rc, 0u) << log;
        started_ = true;
        startMainProcess(def, captureConsole ? &console_ : nullptr, beforeStore);
    }
    // An EIB in region storage for the process's task, as a command's task has.
    void giveTaskAnEIB() {
        void *eib = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(EIB), "QMV14EIB", 14, &eib), QMV_OK);
        std::memset(eib, 0, sizeof(EIB));
        TasTA_TheTCA->Task.EIBPtr = static_cast<EIB *>(eib);
    }
    EIB &eib() const { return *TasTA_TheTCA->Task.EIBPtr.get(); }

    std::map<std::string, std::string> default_; // each shaped class's default stanza
    std::string console_;
};

// Words that processes of one test share, in a region block the parent allocates.
struct Shared {
    uint32_t Step;
    uint32_t Result;
    uint64_t Stamp[4]; // steady-clock nanoseconds
    uint32_t TCAAddress;
};
inline std::atomic_ref<uint32_t> word(uint32_t &w) {
    return std::atomic_ref<uint32_t>(w);
}
inline uint64_t now() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}
// Polls until w reaches value (at most 20 s); false on time-out.
inline bool awaitStep(uint32_t &w, uint32_t value) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (word(w).load() < value) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A fresh region with the store set up in this process (application-server id 1, the main process).
class StoreTest : public storetest::RegionStorageTest {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        startRegion();
    }
    // How the region starts: by default the store's test definition with buckets() buckets per class.
    virtual void startRegion() { startStore(buckets()); }
    virtual uint16_t buckets() const { return 16; }
    void TearDown() override {
        TasTA_TheTCA = nullptr;
        RegionStorageTest::TearDown();
    }
    // Starts storage, the task control area and the store with buckets buckets per class.
    void startStore(uint16_t buckets) {
        storetest::attached(1);
        RegRE_IEntry def = storeDefinition(buckets);
        int32_t memKey = -1;
        StoRE_Initialise(&def, &memKey);
        started_ = true;
        SupPR_MutexInitOnce(&ConCO_RCAptr->TaskMutex, SUPPR_MUTEXTYPE_CRUCIAL, "QMV1404M");
        ASSERT_NE(buildTask(1, SUPPR_PROCESSTYPE_MAIN, false), nullptr);
        ASSERT_TRUE(region_.copyTemplateDatabase()); // the store's start prepares the recovery images
        TerSH_InitCacheMutexes(); // the terminal shell's caches, before terminals are installed
        RegDC_Initialise(&def);
    }
    // Inserts key of class LD with text; the insert's result.
    uint32_t insert(const char *key, const char *text = "") {
        TestEntry e = entryWith(text);
        return RegDC_InsertRun(REGDC_CLASS_LI, key, &e);
    }
};

} // namespace dctest
