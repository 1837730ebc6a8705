// A file reader run in a child process. The kernel's STEP and IGES readers trust the file: a reference to an
// entity that is missing or of another type can leave a null handle that they dereference, and a damaged IGES
// directory can send them round forever. What they do to a hostile file they do in the child; the parent takes
// back only the shape the child wrote, as the kernel's binary B-rep, and waits no longer than the time bound.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>

#include <BinTools.hxx>
#include <Message_ProgressRange.hxx>
#include <Standard_Failure.hxx>

#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {
namespace {

// Long enough for the largest legitimate file a user sends; a reader that has not finished by then is looping.
constexpr std::int64_t kDefaultLimitMs = 120000;
std::atomic<std::int64_t> g_limitMs{kDefaultLimitMs};

// The child's hand-back: the magic, one byte (1: a shape follows, 0: a failure message follows), the length of
// what follows as 8 bytes, then that many bytes.
const char kMagic[4] = {'Q', 'R', 'D', '1'};
constexpr std::size_t kHeader = sizeof kMagic + 1 + 8;

using Clock = std::chrono::steady_clock;

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string Frame(bool shape, const std::string& body) {
    std::string out(kMagic, sizeof kMagic);
    out += shape ? '\1' : '\0';
    const std::uint64_t n = body.size();
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    return out + body;
}

// In the child, before the read: nothing of the parent's handling reaches it. A fault ends the child by its
// signal (no guard of the parent's stack catches it, no sanitizer report), a signal meant for the host does not
// run the host's handler, the child dies with the parent, and standard input and output are not the host's.
// Answers the descriptor of the hand-back from then on.
int PrepareChild(int keepFd, pid_t parent) {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD})
        signal(sig, SIG_DFL);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(2);
    // A host started without its standard descriptors may have had the pipe put there.
    if (keepFd < 3 && (keepFd = fcntl(keepFd, F_DUPFD, 3)) < 0) _exit(2);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
    }
    // Files and sockets of the host are not the child's to hold open.
    if (keepFd > 3) close_range(3, static_cast<unsigned>(keepFd) - 1, 0);
    close_range(static_cast<unsigned>(keepFd) + 1, ~0u, 0);
    return keepFd;
}

[[noreturn]] void RunChild(const std::string& what, const std::function<Status(TopoDS_Shape&)>& read, int fd,
                           pid_t parent) {
    fd = PrepareChild(fd, parent);
    int code = 0;
    try {
        TopoDS_Shape shape;
        const Status st = read(shape);
        std::string frame;
        if (st.ok) {
            std::ostringstream brep(std::ios::binary);
            BinTools::Write(shape, brep, false, false, BinTools_FormatVersion_CURRENT, Message_ProgressRange());
            frame = Frame(true, brep.str());
        } else {
            frame = Frame(false, st.message);
        }
        if (!WriteAll(fd, frame.data(), frame.size())) code = 3;
    } catch (const Standard_Failure& e) {
        const std::string frame = Frame(false, what + " cannot be read: " + KernelFailure(e).message);
        code = WriteAll(fd, frame.data(), frame.size()) ? 0 : 3;
    } catch (...) {
        code = 4;
    }
    // No exit handlers: they belong to the host (and a sanitizer's leak check would report the parent's heap).
    _exit(code);
}

// Reads the pipe to its end or to the deadline; false when the deadline came first.
bool ReadUntil(int fd, Clock::time_point deadline, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 1000)));
        if (ready < 0 && errno != EINTR) return true;
        if (ready <= 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return true;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// Waits for the child to end until the deadline, then kills it. Answers whether it ended by itself; `status`
// is the wait status, or -1 when somebody else reaped the child.
bool Reap(pid_t pid, Clock::time_point deadline, int& status) {
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) {
            status = -1;
            return true;
        }
        if (Clock::now() >= deadline) break;
        usleep(500);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

std::string Seconds(std::int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms) / 1000.0);
    return text;
}

// What the children answered, by the key of their input: the shape as the child wrote it, or the failure. A part
// evaluates its import at every regeneration, and a child costs more the more memory the host holds.
class Answers {
public:
    bool Find(const std::string& key, Status& status, std::string& brep) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = answers_.find(key);
        if (it == answers_.end()) return false;
        status = it->second.status;
        brep = it->second.brep;
        return true;
    }
    void Keep(const std::string& key, const Status& status, const std::string& brep) {
        if (brep.size() > kMaxBytes / 4) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (answers_.count(key)) return;
        answers_[key] = {status, brep};
        order_.push_back(key);
        bytes_ += brep.size();
        while (order_.size() > kMaxAnswers || bytes_ > kMaxBytes) {
            bytes_ -= answers_[order_.front()].brep.size();
            answers_.erase(order_.front());
            order_.pop_front();
        }
    }

private:
    static constexpr std::size_t kMaxAnswers = 64;
    static constexpr std::size_t kMaxBytes = 64u << 20;
    struct Answer {
        Status status;
        std::string brep;
    };
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::deque<std::string> order_;
    std::size_t bytes_ = 0;
};

Answers& TheAnswers() {
    static Answers* answers = new Answers;  // never destroyed: a reader may run while the process ends
    return *answers;
}

Status ShapeOf(const std::string& what, const std::string& brep, TopoDS_Shape& out) {
    const Status damaged = Status::Fail(what + " cannot be read: its reader handed back a damaged shape");
    try {
        std::istringstream in(brep, std::ios::binary);
        TopoDS_Shape shape;
        BinTools::Read(shape, in, Message_ProgressRange());
        if (shape.IsNull()) return damaged;
        out = shape;
        return Status::Ok();
    } catch (const Standard_Failure&) {
        return damaged;
    }
}

// The child's answer from what it wrote and how it ended: a failure, or Ok with the shape's bytes in `brep`.
Status AnswerOf(const std::string& what, std::int64_t limitMs, bool finished, int status, const std::string& bytes,
                std::string& brep) {
    if (!finished) return Status::Fail(what + " cannot be read: its reader did not finish within " + Seconds(limitMs));
    if (status != -1 && WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return Status::Fail(what + " cannot be read: its reader crashed (signal " + std::to_string(sig) + ", " +
                            strsignal(sig) + ")");
    }
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return Status::Fail(what + " cannot be read: its reader stopped with exit code " +
                            std::to_string(WEXITSTATUS(status)));
    std::uint64_t size = 0;
    if (bytes.size() >= kHeader) std::memcpy(&size, bytes.data() + sizeof kMagic + 1, sizeof size);
    if (bytes.size() < kHeader || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 ||
        size != bytes.size() - kHeader)
        return Status::Fail(what + " cannot be read: its reader handed back a damaged shape");
    if (bytes[sizeof kMagic] != '\1') return Status::Fail(bytes.substr(kHeader));
    brep = bytes.substr(kHeader);
    return Status::Ok();
}

}  // namespace

std::chrono::milliseconds SetImportTimeLimit(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(g_limitMs.exchange(limit.count() > 0 ? limit.count() : kDefaultLimitMs));
}

Status ReadInChild(const std::string& what, const std::string& key, const std::function<Status(TopoDS_Shape&)>& read,
                   TopoDS_Shape& out) {
    Status answer;
    std::string brep;
    if (!key.empty() && TheAnswers().Find(key, answer, brep)) return answer ? ShapeOf(what, brep, out) : answer;
    const std::int64_t limitMs = g_limitMs.load();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return Status::Fail("cannot start the reader of " + what + ": " + std::strerror(errno));
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        const int e = errno;
        close(fds[0]);
        close(fds[1]);
        return Status::Fail("cannot start the reader of " + what + ": " + std::strerror(e));
    }
    if (pid == 0) {
        close(fds[0]);
        RunChild(what, read, fds[1], parent);
    }
    close(fds[1]);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    std::string bytes;
    const bool ended = ReadUntil(fds[0], deadline, bytes);
    close(fds[0]);
    int status = 0;
    const bool exited = Reap(pid, ended ? deadline : Clock::now(), status);
    answer = AnswerOf(what, limitMs, ended && exited, status, bytes, brep);
    if (!key.empty()) TheAnswers().Keep(key, answer, brep);
    return answer ? ShapeOf(what, brep, out) : answer;
}

}  // namespace simhost::geom
