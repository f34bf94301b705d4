// What the transaction engine's tests share: a recovery service that records its upcalls (and, like the
// region, logs what it is given, in memory and optionally in a file that outlives a crashed process), a
// fixture that starts the engine with it, a temporary directory, and child bodies that the tests' main
// (toolkit_test_main.cpp) runs in a fresh process started by fork and exec of the test program.
#pragma once

#include "platform/dce/dce.h"
#include "platform/toolkit/ombrix_deferred.h"
#include "platform/toolkit/ombrix_tran.h"
#include "platform/toolkit/test/testrm/ombrix_testrm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace trantest {

// ---- child processes --------------------------------------------------------------------------------------
using ChildBody = int (*)(const std::vector<std::string> &args);
std::map<std::string, ChildBody> &children();
struct ChildRegistration {
    ChildRegistration(const char *name, ChildBody body) { children()[name] = body; }
};
// Runs this test program again with child body name and args; returns its exit code (128 + signal).
int runChild(const std::string &name, const std::vector<std::string> &args);

// ---- a temporary directory --------------------------------------------------------------------------------
struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/ombrix_tran_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// ---- the recording recovery service ----------------------------------------------------------------------
enum class Vote { Yes, No, ReadOnly };

struct LogEntry {
    tran_tid_t tid;
    std::string type; // TRAN, PREPARED, COMMITTED, ABORTED
    std::string data;
};

struct Recorder {
    std::mutex m;
    tran_recServiceId_t service = 0;
    std::vector<std::string> events;
    std::vector<pid_t> threads; // the thread of each event
    std::vector<LogEntry> log;
    std::string log_file; // when set, each record is also appended here and synced
    Vote vote = Vote::Yes;
    std::string exit_once_in;   // an upcall in which a toolkit thread ends itself once
    std::string cancel_once_in; // an upcall that raises the thread-cancel exception once
    int crash_in_commit = 0;    // 1: _exit before the COMMITTED record is logged, 2: after it
    std::atomic<int> finished{0};
    size_t rm_calls_at_commit = 0;            // the test resource manager's calls when Commit ran
    size_t rm_calls_at_prepare = 0;           // and when Prepare ran
    std::function<void(tran_tid_t)> on_abort; // runs inside the Abort upcall, as the region's reason display
};
inline Recorder recorder;

inline void note(const std::string &event) {
    std::lock_guard<std::mutex> hold(recorder.m);
    recorder.events.push_back(event);
    recorder.threads.push_back(dce_thread_id());
}

inline std::vector<std::string> events() {
    std::lock_guard<std::mutex> hold(recorder.m);
    return recorder.events;
}

inline void append_log(tran_tid_t tid, const std::string &type, const std::string &data) {
    std::lock_guard<std::mutex> hold(recorder.m);
    recorder.log.push_back({tid, type, data});
    if (recorder.log_file.empty()) return;
    std::ofstream out(recorder.log_file, std::ios::app | std::ios::binary);
    uint32_t sizes[2] = {tid, static_cast<uint32_t>(data.size())};
    out << type << ' ';
    out.write(reinterpret_cast<const char *>(sizes), sizeof sizes);
    out << data;
    out.flush();
}

// Reads a log file append_log wrote.
inline std::vector<LogEntry> read_log(const std::string &file) {
    std::vector<LogEntry> entries;
    std::ifstream in(file, std::ios::binary);
    for (std::string type; in >> type;) {
        in.get();
        uint32_t sizes[2];
        in.read(reinterpret_cast<char *>(sizes), sizeof sizes);
        std::string data(sizes[1], '\0');
        in.read(data.data(), sizes[1]);
        entries.push_back({sizes[0], type, data});
    }
    return entries;
}

// A toolkit thread (not the test's) ends itself inside the named upcall, once.
inline void maybe_exit(const char *upcall) {
    {
        std::lock_guard<std::mutex> hold(recorder.m);
        if (recorder.exit_once_in != upcall) return;
        recorder.exit_once_in.clear();
    }
    pthread_exit(nullptr);
}

// The named upcall raises the cancel exception, once, as a purged task's thread gets it inside an upcall.
inline void maybe_cancel(const char *upcall) {
    {
        std::lock_guard<std::mutex> hold(recorder.m);
        if (recorder.cancel_once_in != upcall) return;
        recorder.cancel_once_in.clear();
    }
    exc_raise(&pthread_cancel_e);
}

inline std::string record_text(tran_logRecord_t r) {
    const char *data = static_cast<const char *>(tran_LogRecordData(r));
    return data != nullptr ? std::string(data, tran_LogRecordLength(r)) : std::string();
}

inline void up_write(tran_recServiceId_t, tran_tid_t tid, tran_logRecord_t r, uint32_t) {
    note("write:" + std::to_string(tid == TRAN_TID_NULL ? 0 : 1));
    append_log(tid, "TRAN", record_text(r));
    tran_LogRecordDestroy(r);
}

inline void up_prepare(tran_recServiceId_t service, tran_tid_t tid, tran_logRecord_t r, uint32_t *flags) {
    note("prepare:" + std::to_string(*flags));
    recorder.rm_calls_at_prepare = testrm::calls().size();
    maybe_exit("prepare");
    if (recorder.cancel_once_in == "prepare") tran_LogRecordDestroy(r);
    maybe_cancel("prepare");
    std::string data = record_text(r);
    tran_LogRecordDestroy(r);
    switch (recorder.vote) {
    case Vote::Yes:
        append_log(tid, "PREPARED", data);
        break;
    case Vote::No:
        EXPECT_EQ(tran_RecRefuse(service, tid), 0u);
        EXPECT_EQ(tran_Abort(tid), 0u);
        break;
    case Vote::ReadOnly:
        EXPECT_EQ(tran_RecReadOnly(service, tid), 0u);
        break;
    }
}

inline void up_commit(tran_recServiceId_t, tran_tid_t tid, uint32_t *flags) {
    note("commit:" + std::to_string(*flags));
    recorder.rm_calls_at_commit = testrm::calls().size();
    maybe_exit("commit");
    if (recorder.crash_in_commit == 1) _exit(0);
    append_log(tid, "COMMITTED", "");
    if (recorder.crash_in_commit == 2) _exit(0);
}

inline void up_abort(tran_recServiceId_t, tran_tid_t tid, uint32_t) {
    note("abort");
    if (recorder.on_abort) recorder.on_abort(tid);
    maybe_exit("abort");
    append_log(tid, "ABORTED", "");
}

inline void up_finished(tran_recServiceId_t, tran_tid_t, uint32_t) {
    note("finished");
    maybe_exit("finished");
    recorder.finished.fetch_add(1);
}

inline void up_active(tran_recServiceId_t, tran_tid_t, uint32_t active) {
    note("active:" + std::to_string(active));
}

inline void after_resolution(tran_tid_t, void *) {
    note("after");
}
inline void before_abort(tran_tid_t, void *) {
    note("before");
}
inline void damage(tran_tid_t, void *, tran_applId_t) {
    note("damage");
}

// Waits (a few seconds at most) until pred holds.
inline bool eventually(const std::function<bool()> &pred) {
    for (int i = 0; i < 5000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

inline bool forgotten(tran_tid_t tid) {
    uint32_t state;
    return tran_GetLocalState(tid, &state) == TRAN_TID_NOT_VALID;
}

inline void reset_recorder() {
    std::lock_guard<std::mutex> hold(recorder.m);
    recorder.events.clear();
    recorder.threads.clear();
    recorder.log.clear();
    recorder.log_file.clear();
    recorder.vote = Vote::Yes;
    recorder.exit_once_in.clear();
    recorder.cancel_once_in.clear();
    recorder.crash_in_commit = 0;
    recorder.finished.store(0);
    recorder.on_abort = nullptr;
}

// The application id every test process gives, as the region's processes of one identity do.
inline void appl_id_upcall(tran_applId_t *id) {
    static const char kId[] = "TESTREGION-APPLID-0101"; // 23 bytes with its zero
    *id = tran_ApplIdCreate(kId, sizeof kId);
}

// Starts the engine with the recording service up to (not including) tran_Ready; with_xa registers the
// test resource manager (opened by the restart callback at tran_Ready, as the region does).
inline void start_engine(bool with_xa, const std::string &rm_dir = "", uint32_t *rmid = nullptr) {
    reset_recorder();
    testrm::reset();
    ASSERT_EQ(tran_StandardEnvironment(), 0u);
    ASSERT_EQ(tran_SpecialEnvironment(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, appl_id_upcall, 0, 0), 0u);
    ASSERT_EQ(tran_Init(1), 0u);
    ASSERT_EQ(
        tran_RecInit(up_write, up_prepare, up_commit, up_abort, up_finished, up_active, &recorder.service),
        0u);
    if (!with_xa) return;
    uint32_t id = 0;
    ASSERT_EQ(tmxa_RegisterRMI(rm_dir.c_str(), "", KOVA_XA_Init(), TMXA_SERIALIZE_ALL_OPERATIONS, &id), 0u);
    ASSERT_EQ(tmxa_SetRMIOptions(id, TMXA_OPTION_DISABLE_ON_ERROR), 0u);
    ASSERT_EQ(tmxa_Init(), 0u);
    ASSERT_EQ(tran_CallDuringRestart([](void *) { tmxa_OpenRMIs(); }, nullptr), 0u);
    if (rmid != nullptr) *rmid = id;
}

// The engine started and ready, stopped again at the end of each test.
class TranTest : public ::testing::Test {
  protected:
    void SetUp() override {
        start_engine(UsesXA());
        ASSERT_EQ(tran_Ready(), 0u);
        if (UsesXA()) {
            ASSERT_EQ(testrm::calls(), (std::vector<std::string>{"open", "recover"}))
                << "before tran_Ready returns";
        }
        reset_events();
    }
    void TearDown() override {
        threadTid_End();
        EXPECT_EQ(tran_Terminate(), 0u);
    }
    virtual bool UsesXA() const { return false; }
    static void reset_events() {
        std::lock_guard<std::mutex> hold(recorder.m);
        recorder.events.clear();
        recorder.threads.clear();
    }
    // Begins a transaction as the region does: prompt finish asked, both callbacks hooked, thread bound.
    static tran_tid_t begin(bool prompt = true) {
        tran_tid_t tid = 0;
        EXPECT_EQ(tran_Begin(0, &tid), 0u);
        if (prompt) {
            EXPECT_EQ(tran_RequestPromptFinish(tid), 0u);
        }
        EXPECT_EQ(tran_CallAfterResolution(tid, after_resolution, nullptr), 0u);
        EXPECT_EQ(tran_CallBeforeAbort(tid, before_abort, nullptr), 0u);
        EXPECT_EQ(threadTid_Begin(tid), 1);
        return tid;
    }
    // Ends it as the region's syncpoint does.
    static tran_status_t commit(tran_tid_t tid) {
        EXPECT_EQ(tran_PrePrepare(tid), 0u);
        EXPECT_EQ(tran_RequireDistributedOutcome(tid, 1), 0u);
        threadTid_End();
        return tran_End(tid);
    }
};

class TranXATest : public TranTest {
  protected:
    bool UsesXA() const override { return true; }
};

} // namespace trantest

namespace trantest {
// Reports a failed check of a child body, which then ends with exit code 1.
inline bool child_check(bool cond, const char *text, const char *file, int line) {
    if (!cond) std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, text);
    return cond;
}
} // namespace trantest
#define TRANTEST_CHECK(cond)                                                                                 \
    if (!::trantest::child_check((cond), #cond, __FILE__, __LINE__)) return 1

#define TRANTEST_CHILD(name)                                                                                 \
    static int trantest_child_##name(const std::vector<std::string> &args);                                  \
    static ::trantest::ChildRegistration trantest_reg_##name(#name, trantest_child_##name);                  \
    static int trantest_child_##name([[maybe_unused]] const std::vector<std::string> &args)
