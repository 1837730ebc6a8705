/*
 * Runs a work item on a detached thread and makes the caller wait a bounded time for its result.
 * Both sides share one BoundedCall through a shared_ptr: the worker collects its results in its
 * own strings, then publishes them together with done under the mutex. If the wait ends first, the
 * worker still writes into that state, which lives until the last reference goes.
 */
#include "common/obs_bounded_call.h"

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

namespace {

// Owned by the worker thread; destroyed when it ends.
struct WorkerArgs {
    std::shared_ptr<zelto::obs::BoundedCall> state;
    zelto::obs::BoundedWork work;
};

void WorkerBody(std::unique_ptr<WorkerArgs> args) {
    std::string first;
    std::string second;
    bool ok = false;
    try {
        if (!args->work) throw std::bad_function_call();
        ok = args->work(first, second);
    } catch (...) {
        ok = false;
        second = "上传线程抛异常";
    }
    zelto::obs::BoundedCall& st = *args->state;
    std::lock_guard<std::mutex> lock(st.mutex);
    st.ok = ok;
    st.first = std::move(first);
    st.second = std::move(second);
    st.done = true;
    st.condition.notify_all();
}

}  // namespace

bool RunBoundedCall(int32_t waitMs, zelto::obs::BoundedWork work, bool& ok, std::string& first, std::string& second) {
    auto state = std::make_shared<zelto::obs::BoundedCall>();
    auto args = std::make_unique<WorkerArgs>();
    args->state = state;
    args->work = std::move(work);
    std::thread(WorkerBody, std::move(args)).detach();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 1 ? waitMs : 1);
    std::unique_lock<std::mutex> lock(state->mutex);
    // Re-tests done after each wakeup, since a condition variable may wake without a notification.
    while (!state->done) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::hours(24));
        state->condition.wait_for(lock, slice);
    }
    if (!state->done) return false;
    ok = state->ok;
    first = state->first;
    second = state->second;
    return true;
}
