// The thread's last error and errno, kept as they were for the life of the object: a log line written between a
// failure and the reading of its reason leaves that reason alone, whatever the writing of the line itself met.
#pragma once

#include <cerrno>

#include "platform/win32/win32.h"

namespace ondrel {

class KeptSystemError {
public:
    KeptSystemError() : lastError_(GetLastError()), errno_(errno) {}
    ~KeptSystemError() {
        SetLastError(lastError_);
        errno = errno_;
    }
    KeptSystemError(const KeptSystemError&) = delete;
    KeptSystemError& operator=(const KeptSystemError&) = delete;

private:
    DWORD lastError_;
    int errno_;
};

}  // namespace ondrel
