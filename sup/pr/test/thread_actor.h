// Test threads that run the steps a test hands them, one after another, so that a test says which thread
// holds what and can see a step still waiting. A step that may raise wraps itself in TRY ... ENDTRY.
#pragma once

#include "platform/toolkit/ombrix.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace actortest {

class Actor {
  public:
    Actor() : thread_([this] { loop(); }) {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [this] { return tid_ != 0; });
    }
    ~Actor() {
        post(nullptr);
        thread_.join();
    }
    Actor(const Actor &) = delete;
    Actor &operator=(const Actor &) = delete;

    template <class F> auto run(F f) -> std::future<decltype(f())> {
        auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
        auto result = task->get_future();
        post([task] { (*task)(); });
        return result;
    }
    drav_Thread tid() const { return tid_; }

  private:
    void post(std::function<void()> step) {
        std::lock_guard<std::mutex> g(m_);
        steps_.push_back(std::move(step));
        cv_.notify_all();
    }
    void loop() {
        {
            std::lock_guard<std::mutex> g(m_);
            tid_ = drav_ThreadSelf();
            cv_.notify_all();
        }
        for (;;) {
            std::function<void()> step;
            {
                std::unique_lock<std::mutex> g(m_);
                cv_.wait(g, [this] { return !steps_.empty(); });
                step = std::move(steps_.front());
                steps_.pop_front();
            }
            if (!step) return;
            step();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> steps_;
    drav_Thread tid_ = 0;
    std::thread thread_;
};

// Whether the step ends within the limit (generous: only a fault makes it run out).
template <class T>
bool finishes(std::future<T> &f, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return f.wait_for(limit) == std::future_status::ready;
}
// Whether the step is still running after a moment: a step blocked in a wait stays so.
template <class T> bool stillWaiting(std::future<T> &f) {
    return f.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout;
}

// Polls pred until it holds or the limit passes.
template <class P> bool eventually(P pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace actortest
