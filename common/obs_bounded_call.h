// A work item on a detached worker thread, waited for a bounded time; late results are discarded.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace zelto {
namespace obs {

// State shared by the waiting caller and the worker; freed with the last of their two references.
struct BoundedCall {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    bool ok = false;
    std::string first;
    std::string second;
};

// The work item: fills its two text outputs and answers its success. It must own everything it touches,
// since the caller may have returned long before it ends.
using BoundedWork = std::function<bool(std::string& first, std::string& second)>;

}  // namespace obs
}  // namespace zelto

// [UI thread] Runs work on a new detached thread and waits at most max(waitMs, 1) ms. True when it finished
// in time (ok, first and second are then set); false otherwise (outputs untouched, the thread runs on).
// A work item that throws finishes with ok false and second "上传线程抛异常". Thread start failure throws
// std::system_error.
bool RunBoundedCall(int32_t waitMs, zelto::obs::BoundedWork work, bool& ok, std::string& first, std::string& second);
