// The toolkit's own threads: a few pool threads run the engine's jobs (finishes without a prompt-finish
// request, retries, the work after tran_Ready, a resolution taken over from a lost thread). A pool thread
// that ends inside a job (an upcall ended it) is counted out as it unwinds and replaced when work is left.

#include "tran_internal.h"

#include <chrono>
#include <deque>

namespace ombrix_tran {

namespace {

constexpr int kMaxThreads = 4;

struct Job {
    std::function<void()> run;
    std::chrono::steady_clock::time_point due;
};

struct Pool {
    std::mutex m;
    std::condition_variable work, idle;
    std::deque<Job> jobs;
    int threads = 0, waiting = 0, running = 0;
    bool stopping = false;
    bool draining = false; // retries posted now are dropped
};

// Never destroyed: pool threads may still wait on it while the process exits.
Pool &pool() {
    static Pool *p = new Pool;
    return *p;
}

thread_local bool toolkit_thread = false;

void spawn(); // pool mutex held

// Counts the thread out however it leaves the pool, a return or an unwind out of a job.
struct Member {
    Member() { toolkit_thread = true; }
    ~Member() {
        Pool &p = pool();
        std::lock_guard<std::mutex> hold(p.m);
        --p.threads;
        if (running_job) --p.running;
        if (!p.jobs.empty() && !p.stopping) spawn();
        p.idle.notify_all();
    }
    bool running_job = false;
};

void body(void *) {
    Pool &p = pool();
    Member member;
    std::unique_lock<std::mutex> lock(p.m);
    for (;;) {
        if (p.stopping && p.jobs.empty()) return;
        auto now = std::chrono::steady_clock::now();
        auto next = p.jobs.end();
        for (auto it = p.jobs.begin(); it != p.jobs.end(); ++it)
            if (next == p.jobs.end() || it->due < next->due) next = it;
        if (next == p.jobs.end() || next->due > now) {
            ++p.waiting;
            if (next == p.jobs.end())
                p.work.wait(lock);
            else
                p.work.wait_until(lock, next->due);
            --p.waiting;
            continue;
        }
        std::function<void()> run = std::move(next->run);
        p.jobs.erase(next);
        ++p.running;
        member.running_job = true;
        lock.unlock();
        run();
        lock.lock();
        member.running_job = false;
        --p.running;
        p.idle.notify_all();
    }
}

void spawn() {
    Pool &p = pool();
    if (drav_ThreadCreate(body, nullptr, -1, -1, nullptr) == DRAV_OK) ++p.threads;
}

} // namespace

void post(std::function<void()> job, int delay_ms) {
    Pool &p = pool();
    std::lock_guard<std::mutex> hold(p.m);
    if (p.draining && delay_ms > 0) return;
    p.jobs.push_back(
        {std::move(job), std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms)});
    if (p.waiting > 0)
        p.work.notify_all(); // each waiter looks again for the job due first
    else if (p.threads < kMaxThreads)
        spawn();
}

// Runs what is due (jobs waiting to be retried are dropped: their transactions are forgotten with the
// engine), then ends the pool's threads.
void drain_workers() {
    Pool &p = pool();
    std::unique_lock<std::mutex> lock(p.m);
    p.draining = true;
    auto now = std::chrono::steady_clock::now();
    for (auto it = p.jobs.begin(); it != p.jobs.end();)
        it = it->due > now ? p.jobs.erase(it) : it + 1;
    p.idle.wait(lock, [&p] { return p.jobs.empty() && p.running == 0; });
    p.stopping = true;
    p.work.notify_all();
    p.idle.wait(lock, [&p] { return p.threads == 0; });
    p.stopping = p.draining = false;
}

bool in_toolkit_thread() {
    return toolkit_thread;
}

} // namespace ombrix_tran
