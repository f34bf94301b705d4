// The trace-control pipe and trace-control events in a running region: a driver process starts the region's
// storage and master trace area and the pipe listener; two region processes with their event responders
// trace by its settings. "dump" requests reach exactly the processes they choose, which dump their rings;
// "set" requests change the region's settings, bad requests are dropped and the next one served; the
// auxiliary trace commands make the processes close their files, and reopen those that went full.
#include "inf/tr/inftr_commands.h"
#include "inf/tr/inftr_control.h"
#include "inf/tr/inftr_files.h"
#include "inf/tr/src/inftr_int.h"
#include "inf/tr/test/inftr_file_fixture.h"

#include "sto/re/test/store_region.h"
#include "sup/os/supos_pipe.h"
#include "tas/ta/test/tca_region.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Words the driver and the region processes step each other with (one block of region storage).
struct Shared {
    char Signature[8];
    uint32_t Words[32];
};

// Per process i (0 or 1): ready, burst asked (a counter), burst done, records per burst, the status of its
// first thread's auxiliary file (99: none yet).
enum { READY = 0, ASK = 2, DONE = 4, COUNT = 6, STATUS = 8, FINISH = 10 };

std::atomic_ref<uint32_t> word(Shared *s, int i) {
    return std::atomic_ref<uint32_t>(s->Words[i]);
}

template <typename T> T *allocate(const char *tag) {
    void *p = nullptr;
    return StoRE_RegionAllocate(sizeof(T), tag, KOVA_COMP_TR, &p) == 0 ? static_cast<T *>(p) : nullptr;
}

void record1000() {
    static const uint8_t data[1000] = {};
    InfTR_TraceEvent(99, 1, 1000 - INFTR_HEADER_SIZE - 4, data);
}

uint32_t auxStatus() {
    const auto *s = static_cast<const InfTR_TraceFile *>(drav_ThreadGetData(inftr::AuxSlot));
    return s != nullptr && s != inftr::slotEnded() ? s->FileStatus : 99;
}

} // namespace

// args: its task control area, application-server id, process type, the shared block, its index. Traces a
// burst of records whenever asked and reports its file's status until told to finish; then ends its trace.
KOVATEST_CHILD(trc_region_process) {
    const int32_t id = std::stoi(args.at(1)), type = std::stoi(args.at(2));
    const int me = std::stoi(args.at(4));
    if (!storetest::joinRegion(id)) return 120;
    Shared *shared = storetest::fromArg<Shared>(args.at(3));
    if (!tcatest::startTask(tcatest::buildTCA(storetest::fromArg<TCA>(args.at(0)), id, type, getpid()), true))
        return 121;
    InfTR_InitProcess("/opt/kova/bin/kovaas", SupPR_GetNames(0), id, 0, type);
    KOVATEST_CHILD_CHECK(InfTR_TracePtr == inftr::regionMaster() && InfTR_CachePtr != nullptr);
    record1000(); // something for a ring dump
    word(shared, STATUS + me).store(auxStatus());
    word(shared, READY + me).store(1);
    while (word(shared, FINISH).load() == 0) {
        const uint32_t asked = word(shared, ASK + me).load();
        if (asked != word(shared, DONE + me).load()) {
            for (uint32_t i = 0; i < word(shared, COUNT + me).load(); ++i)
                record1000();
            inftr::writeThreadPending(); // the driver reads the file next
            word(shared, DONE + me).store(asked);
        }
        word(shared, STATUS + me).store(auxStatus());
        std::this_thread::sleep_for(1ms);
    }
    InfTR_ProcessTerminate();
    KOVATEST_CHILD_CHECK(InfTR_TracePtr == &InfTR_LocalMaster);
    return 0;
}

namespace {

// The driver's view of the region.
struct Driver {
    Shared *shared = nullptr;
    InfTR_MasterTraceArea *master = nullptr;
    std::string traceDir, fifo;
    pid_t pids[2] = {0, 0};

    std::string dumpFile(int i, uint32_t index) const {
        char name[256];
        std::snprintf(name, sizeof name, "%s/%s.kovaas.n%d.p%d.%03u.kovadmp", traceDir.c_str(),
                      SupPR_GetNames(0), 11 + i, int(pids[i]), unsigned(index));
        return name;
    }
    std::string auxFile(int i) const {
        char name[256];
        std::snprintf(name, sizeof name, "%s/%s.kovaas.n%d.p%d.t%d.kovatrc", traceDir.c_str(),
                      SupPR_GetNames(0), 11 + i, int(pids[i]), int(pids[i]));
        return name;
    }
    static bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }
    bool request(const std::string &text) const {
        int32_t handle = -1, error = 0;
        SupOS_NamedPipeOpen(fifo.c_str(), 0, 0, 0, &handle, &error);
        if (handle < 0) return false;
        uint32_t written = 0;
        SupOS_NamedPipeWrite(handle, text.c_str(), uint32_t(text.size() + 1), &written, &error);
        SupOS_NamedPipeClose(handle, nullptr);
        return error == 0;
    }
    bool burst(int i, uint32_t records) const {
        word(shared, COUNT + i).store(records);
        const uint32_t asked = word(shared, ASK + i).load() + 1;
        word(shared, ASK + i).store(asked);
        return tcatest::eventually([&] { return word(shared, DONE + i).load() == asked; });
    }
    bool statusBecomes(int i, uint32_t status) const {
        return tcatest::eventually([&] { return word(shared, STATUS + i).load() == status; });
    }
    // Tells the region processes to finish; true when both ended well.
    bool finish() {
        bool ok = true;
        if (shared != nullptr) word(shared, FINISH).store(1);
        for (pid_t &pid : pids) {
            if (pid > 0) ok = kovatest::waitChild(pid) == 0 && ok;
            pid = 0;
        }
        return ok;
    }
    // A driver that stops at a failed check still lets its processes go.
    ~Driver() { finish(); }
};

} // namespace

KOVATEST_CHILD(trc_driver) {
    KOVATEST_CHILD_CHECK(SupPR_InitNames(nullptr) == 0);
    storetest::startStorage();
    RCA *rca = ConCO_RCAptr;
    SupPR_MutexInit(&rca->TaskMutex, SUPPR_MUTEXTYPE_CRUCIAL, "QMV1404M");
    SupPR_MutexInit(&rca->TraceMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV4901M");
    Driver d;
    d.master = inftr::taskSharedHead();
    KOVATEST_CHILD_CHECK(d.master != nullptr);
    InfTR_MasterTraceArea *m = d.master;
    std::memset(m, 0, sizeof *m);
    std::memcpy(m->Tag, "QMV49MST", 8);
    m->Selector = 1;
    m->TraceFlagMaster = m->TraceFlagSystem = m->TraceFlagBuffer = 1;
    m->TraceMaxSizeBuffer = 8192;
    d.traceDir = std::string(SupPR_GetNames(SUPPR_NAME_REGION_DIR)) + "/trace";
    KOVATEST_CHILD_CHECK(mkdir(d.traceDir.c_str(), 0770) == 0);
    std::snprintf(m->TraceDirectorySystem, sizeof m->TraceDirectorySystem, "%s", d.traceDir.c_str());
    rca->TraceMaster = m;
    inftr::createRegionLevels(m); // as region start does: every process's hooks read the region's levels
    InfTR_InitProcess("/opt/kova/bin/kova", SupPR_GetNames(0), 0, 0, 0);
    KOVATEST_CHILD_CHECK(InfTR_CachePtr != nullptr);

    d.shared = allocate<Shared>("QMVTSTSH");
    TCA *areas[2] = {allocate<TCA>("QMV14TCA"), allocate<TCA>("QMV14TCA")};
    KOVATEST_CHILD_CHECK(d.shared != nullptr && areas[0] != nullptr && areas[1] != nullptr);
    std::memset(d.shared->Words, 0, sizeof d.shared->Words);
    setenv("KOVATRACE_DISABLE_AUX_LOOPING", "1", 1); // the processes' files go full at their limit
    const char *types[2] = {"1", "5"};
    for (int i = 0; i < 2; ++i)
        d.pids[i] = kovatest::spawnChild("trc_region_process",
                                         {storetest::addressArg(areas[i]), std::to_string(11 + i), types[i],
                                          storetest::addressArg(d.shared), std::to_string(i)});
    KOVATEST_CHILD_CHECK(tcatest::eventually([&] { return word(d.shared, READY).load() == 1; }));
    KOVATEST_CHILD_CHECK(tcatest::eventually([&] { return word(d.shared, READY + 1).load() == 1; }));

    std::thread(InfTR_KovaPipeListener, nullptr).detach();
    char fifo[INFTR_FILE_NAME_SIZE];
    KOVATEST_CHILD_CHECK(InfTR_GetFileName(fifo, INFTR_FILETYPE_PIPE, 0) == 0);
    d.fifo = fifo;
    KOVATEST_CHILD_CHECK(d.fifo == std::string(SupPR_GetNames(SUPPR_NAME_REGION_DIR)) + "/." +
                                       SupPR_GetNames(0) + ".fifo");
    struct stat st;
    // Made owner-only first, then given the region's rights.
    KOVATEST_CHILD_CHECK(tcatest::eventually(
        [&] { return stat(fifo, &st) == 0 && S_ISFIFO(st.st_mode) && (st.st_mode & 0777) == 0660; }));

    // Dumps reach the processes the request chooses: by process id, process type, server id.
    KOVATEST_CHILD_CHECK(d.request("dump -p " + std::to_string(d.pids[0])));
    KOVATEST_CHILD_CHECK(tcatest::eventually([&] { return Driver::exists(d.dumpFile(0, 0)); }));
    KOVATEST_CHILD_CHECK(d.request("dump -p")); // refused: the next request is still served
    KOVATEST_CHILD_CHECK(d.request("dump -t 5"));
    KOVATEST_CHILD_CHECK(tcatest::eventually([&] { return Driver::exists(d.dumpFile(1, 1)); }));
    KOVATEST_CHILD_CHECK(d.request("dump -n 11 -d any"));
    KOVATEST_CHILD_CHECK(tcatest::eventually([&] { return Driver::exists(d.dumpFile(0, 2)); }));
    KOVATEST_CHILD_CHECK(!Driver::exists(d.dumpFile(1, 0)) && !Driver::exists(d.dumpFile(0, 1)));
    KOVATEST_CHILD_CHECK(d.request("dump -p 1 -n 11")); // nobody is both
    KOVATEST_CHILD_CHECK(d.request("dump"));            // everybody
    KOVATEST_CHILD_CHECK(tcatest::eventually(
        [&] { return Driver::exists(d.dumpFile(0, 4)) && Driver::exists(d.dumpFile(1, 4)); }));
    KOVATEST_CHILD_CHECK(!Driver::exists(d.dumpFile(0, 3)) && !Driver::exists(d.dumpFile(1, 3)));
    KOVATEST_CHILD_CHECK(!Driver::exists(d.dumpFile(1, 2)));
    KOVATEST_CHILD_CHECK(m->DumpCounter == 5);
    const std::vector<uint8_t> dump = tracetest::fileBytes(d.dumpFile(0, 0));
    KOVATEST_CHILD_CHECK(dump.size() == sizeof(InfTR_RingBuffer) + 8192);
    KOVATEST_CHILD_CHECK(std::memcmp(dump.data(), "QMV49RNG", 8) == 0);
    KOVATEST_CHILD_CHECK(stat(d.dumpFile(0, 0).c_str(), &st) == 0 && (st.st_mode & 0777) == 0660);

    // Settings: the region's name in a set request only says where it was meant to go.
    const InfTR_MasterTraceArea before = *m;
    KOVATEST_CHILD_CHECK(d.request("set -B OFF -region R1"));
    KOVATEST_CHILD_CHECK(tcatest::eventually([&] { return m->TraceFlagBuffer == 0; }));
    KOVATEST_CHILD_CHECK(m->TraceFlagMaster == 1 && m->TraceFlagSystem == 1 && m->TraceFlagAux == 0);
    KOVATEST_CHILD_CHECK(std::strcmp(m->TraceDirectorySystem, before.TraceDirectorySystem) == 0);
    KOVATEST_CHILD_CHECK(d.request("set -Q x -A ON")); // refused whole
    KOVATEST_CHILD_CHECK(d.request("set -A ON -a 4112 -B ON"));
    // The listener applies a request's settings one at a time: wait for the last of them.
    KOVATEST_CHILD_CHECK(tcatest::eventually(
        [&] { return m->TraceFlagAux == 1 && m->TraceFlagBuffer == 1 && m->TraceMaxSizeAux == 4112; }));

    // The running processes trace to their files by the new settings.
    KOVATEST_CHILD_CHECK(d.burst(0, 2));
    KOVATEST_CHILD_CHECK(d.statusBecomes(0, INFTR_FILESTATUS_OPEN));
    KOVATEST_CHILD_CHECK(tracetest::fileSequences(tracetest::fileBytes(d.auxFile(0))) ==
                         (std::vector<uint32_t>{1, 2}));
    // Auxiliary trace off while everything is on: every process closes its files.
    const InfTR_AttributePair off = {INFTR_ATTR_ONSTATUS, INFTR_VALUE_OFF, nullptr};
    const InfTR_AttributePair on = {INFTR_ATTR_ONSTATUS, INFTR_VALUE_ON, nullptr};
    const InfTR_CommandOptions auxOff = {0, 1, &off}, auxOn = {0, 1, &on};
    KOVATEST_CHILD_CHECK(InfTR_SETAuxtrace(&auxOff) == QMV_OK);
    KOVATEST_CHILD_CHECK(d.statusBecomes(0, INFTR_FILESTATUS_CLOSED));
    // On again, the next records go on in the same file until it is full (no looping).
    KOVATEST_CHILD_CHECK(InfTR_SETAuxtrace(&auxOn) == QMV_OK);
    KOVATEST_CHILD_CHECK(d.burst(0, 3));
    KOVATEST_CHILD_CHECK(d.statusBecomes(0, INFTR_FILESTATUS_FULL));
    KOVATEST_CHILD_CHECK(tracetest::fileSequences(tracetest::fileBytes(d.auxFile(0))) ==
                         (std::vector<uint32_t>{1, 2, 3, 4}));
    // On while already on: files that went full start afresh everywhere.
    KOVATEST_CHILD_CHECK(InfTR_SETAuxtrace(&auxOn) == QMV_OK);
    KOVATEST_CHILD_CHECK(d.statusBecomes(0, INFTR_FILESTATUS_UNINIT));
    KOVATEST_CHILD_CHECK(d.burst(0, 1));
    KOVATEST_CHILD_CHECK(d.statusBecomes(0, INFTR_FILESTATUS_OPEN));
    KOVATEST_CHILD_CHECK(tracetest::fileSequences(tracetest::fileBytes(d.auxFile(0))) ==
                         (std::vector<uint32_t>{1}));

    KOVATEST_CHILD_CHECK(d.finish());
    return 0;
}

namespace {

class TracePipeRegion : public storetest::RegionStorageTest {};

TEST_F(TracePipeRegion, DumpAndSetRequestsAndTraceCommandsActOnRunningProcesses) {
    EXPECT_EQ(kovatest::runChild("trc_driver"), 0);
    inftr::removeRegionLevels(); // the driver's, however it ended
}

} // namespace
