// A bounded call on a detached worker thread.
#include "common/obs_bounded_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// A gate the test opens; the worker waits on it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also covers an Open that came before the wait: with `open` already true,
        // wait returns at once, so no wake-up is missed.
        cv.wait(lock, [this] { return open; });
    }
};

// Waits (bounded) until the worker has dropped its reference to `token`.
bool WorkerReleased(const std::shared_ptr<int>& token) {
    // Polls 500 times 10 ms, about 5 s at most. The count is back to 1 once the worker's copy of
    // the closure is destroyed, which leaves the caller's own reference.
    for (int i = 0; i < 500 && token.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return token.use_count() == 1;
}

TEST(BoundedCall, FinishedWorkHandsBackItsResults) {
    bool ok = true;
    std::string first = "x", second = "y";
    EXPECT_TRUE(RunBoundedCall(
        5000,
        [](std::string& a, std::string& b) {
            a = "one";
            b = "HTTP 404";
            return false;
        },
        ok, first, second));
    EXPECT_FALSE(ok);
    EXPECT_EQ(first, "one");
    EXPECT_EQ(second, "HTTP 404");

    EXPECT_TRUE(RunBoundedCall(
        5000, [](std::string&, std::string&) { return true; }, ok, first, second));
    EXPECT_TRUE(ok);
    // `first` still held "one" from the call before. Work that writes nothing hands back an empty
    // text, so the caller's old contents do not leak into the result.
    EXPECT_EQ(first, "");
}

TEST(BoundedCall, ThrowingOrEmptyWorkIsAFinishedFailure) {
    bool ok = true;
    std::string first, second;
    EXPECT_TRUE(RunBoundedCall(
        5000,
        [](std::string& a, std::string&) -> bool {
            a = "kept";
            throw std::runtime_error("boom");
        },
        ok, first, second));
    EXPECT_FALSE(ok);
    // What the work wrote before it threw is handed back, while the second text is replaced by the
    // error message.
    EXPECT_EQ(first, "kept");
    EXPECT_EQ(second, "上传线程抛异常");

    ok = true;
    second.clear();
    EXPECT_TRUE(RunBoundedCall(5000, zelto::obs::BoundedWork(), ok, first, second));
    EXPECT_FALSE(ok);
    EXPECT_EQ(second, "上传线程抛异常");
}

TEST(BoundedCall, LateWorkIsAbandonedAndCleansUpAfterItself) {
    // A zero or negative wait gives up just as 20 ms does. The gate stays shut until the call has
    // returned, so the work cannot finish early.
    for (int waitMs : {0, -5, 20}) {
        SCOPED_TRACE(waitMs);
        auto gate = std::make_shared<Gate>();
        auto token = std::make_shared<int>(7);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        bool ok = true;
        std::string first = "before", second = "before";
        EXPECT_FALSE(RunBoundedCall(
            waitMs,
            [gate, token, finished](std::string& a, std::string& b) {
                gate->Pass();
                a = "late";
                b = "late";
                finished->store(true);
                return true;
            },
            ok, first, second));
        gate->Open();
        // Waiting for the closure to be gone means the late writes are over before the caller's
        // variables are checked. They must still hold what they held before the call.
        EXPECT_TRUE(WorkerReleased(token));
        EXPECT_TRUE(finished->load());
        EXPECT_TRUE(ok);
        EXPECT_EQ(first, "before");
        EXPECT_EQ(second, "before");
    }
}

}  // namespace
