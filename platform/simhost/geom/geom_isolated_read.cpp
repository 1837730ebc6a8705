// A file reader run in a child process. The kernel's STEP and IGES readers trust the file: a reference to an
// entity that is missing or of another type can leave a null handle that they dereference, and a damaged IGES
// directory can send them round forever. What they do to a hostile file they do in the child; the parent takes
// back only the shape the child wrote, as the kernel's binary B-rep, and waits no longer than the time bound or
// the host's stop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
#include <new>
#include <vector>
#include <sstream>

#include <BinTools.hxx>
#include <Message_ProgressRange.hxx>
#include <Standard_Failure.hxx>
#include <Standard_OutOfMemory.hxx>

#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {
namespace {

using Clock = std::chrono::steady_clock;

// The bound on one read, in proportion to the file: the child's start and a small file's read, then a second per
// MiB, some times what the reader takes on a loaded machine. A reader that has not finished by then is looping.
constexpr std::int64_t kBaseLimitMs = 10000;
constexpr std::int64_t kLimitMsPerMiB = 1000;
std::atomic<std::int64_t> g_setLimitMs{0};  // a bound set for every read; 0: by the file's size
// Set when the host is stopping: no wait for a reader goes on.
std::atomic<bool> g_ending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
std::atomic<long> workChildrenStarted{0};  // see WorkChildrenStarted
std::atomic<long> shapeReadersStarted{0};  // see ShapeReadersStarted

// Bounded work that goes by steps (a model's open, feature by feature) may run for longer than one
// reader's bound as long as each step comes within it, up to this many times the bound in all.
constexpr std::int64_t kStepsBoundFactor = 20;
// In such a work's child: the descriptor its steps are said on, when the last was said and how long after it
// the next one is (a quarter of the bound, at most kStepSayMs).
bool g_workChild = false;
bool g_workChildOutOfMemory = false;  // see WorkChildRanOutOfMemory
int g_stepFd = -1;
Clock::time_point g_stepSaid;
std::int64_t g_stepSayMs = 0;
constexpr std::int64_t kStepSayMs = 100;
// The byte that says a step; the hand-back's frame begins with another.
constexpr char kStep = '.';

// The child's address space beyond what it has from the host: room for the reader and its tables, and some
// times the file's size for the model it builds of the file (about 14 times the size on a large STEP file).
constexpr std::uint64_t kChildBaseBytes = std::uint64_t{1} << 30;
constexpr std::uint64_t kChildBytesPerInputByte = 32;

// Ends of the child that are its own start or hand-back failing, not its reader's.
constexpr int kExitNoStart = 2;
constexpr int kExitNoHandBack = 3;
constexpr int kExitOtherException = 4;

// The child's hand-back: the magic, one byte (1: a shape follows, 0: a failure message follows), the length of
// what follows as 8 bytes, then that many bytes.
const char kMagic[4] = {'Q', 'R', 'D', '1'};
constexpr std::size_t kHeader = sizeof kMagic + 1 + 8;

std::string HandBack(bool shape, const std::string& body) {
    std::string out(kMagic, sizeof kMagic);
    out += shape ? '\1' : '\0';
    const std::uint64_t n = body.size();
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    return out + body;
}

// In the child, before the read: nothing of the parent's handling reaches it. A fault ends the child by its
// signal (no guard of the parent's stack catches it, no sanitizer report), a signal meant for the host does not
// run the host's handler (one the host ignores stays ignored), the child dies with the parent, and standard
// input and output are not the host's.
// Answers the descriptor of the hand-back from then on.
int PrepareChild(int keepFd, pid_t parent) {
    // A child of a work's child is a reader of its own: it says no steps of its parent's.
    g_workChild = false;
    g_stepFd = -1;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE, SIGCHLD}) signal(sig, SIG_DFL);
    // A stop signal the host was started with ignored (a background job of a script) the child ignores too.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_IGN)
            signal(sig, SIG_DFL);
    }
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(kExitNoStart);
    // A host started without its standard descriptors may have had the pipe put there.
    if (keepFd < 3 && (keepFd = fcntl(keepFd, F_DUPFD, 3)) < 0) _exit(kExitNoStart);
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

// Whether a child's address space is bounded: the sanitizers reserve their shadow memory as they go, which no
// such bound leaves room for.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kBoundedMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kBoundedMemory = false;
#else
constexpr bool kBoundedMemory = true;
#endif
#else
constexpr bool kBoundedMemory = true;
#endif

// What a reader of that much input may need beyond its start, in bytes.
std::uint64_t RoomFor(std::uint64_t inputBytes) {
    return std::min<std::uint64_t>(inputBytes, std::uint64_t{1} << 36) * kChildBytesPerInputByte;
}

// In the child: its address space may grow by what a reader of input of that size needs, no further, so a
// reader that runs away fails to allocate instead of taking the machine's memory.
void LimitChildMemory(std::uint64_t inputBytes) {
    if (!kBoundedMemory) return;
    unsigned long long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    const rlim_t bound = static_cast<rlim_t>(pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) +
                                             kChildBaseBytes + RoomFor(inputBytes));
    rlimit now{};
    if (getrlimit(RLIMIT_AS, &now) == 0 && (now.rlim_cur == RLIM_INFINITY || now.rlim_cur > bound)) {
        now.rlim_cur = bound;
        setrlimit(RLIMIT_AS, &now);
    }
}

// In a child of RunInChild: its address space may grow by what a reader of `inputBytes` more of input needs.
void WidenChildMemory(std::uint64_t inputBytes) {
    rlimit now{};
    if (!kBoundedMemory || getrlimit(RLIMIT_AS, &now) != 0 || now.rlim_cur == RLIM_INFINITY) return;
    const std::uint64_t more = RoomFor(inputBytes);
    now.rlim_cur = now.rlim_max == RLIM_INFINITY ? now.rlim_cur + more : std::min(now.rlim_max, now.rlim_cur + more);
    setrlimit(RLIMIT_AS, &now);
}

// In the child: does the work and hands back what it answers, or its failure. A work that goes by `steps` says
// each on the hand-back's descriptor before the hand-back.
[[noreturn]] void RunChild(const std::string& what, const std::function<Status(std::string&)>& work, int fd,
                           pid_t parent, std::uint64_t inputBytes, std::int64_t stepSayMs) {
    fd = PrepareChild(fd, parent);
    LimitChildMemory(inputBytes);
    if (stepSayMs > 0) {
        g_workChild = true;
        g_workChildOutOfMemory = false;
        g_stepFd = fd;
        g_stepSaid = Clock::now();
        g_stepSayMs = stepSayMs;
    }
    int code = 0;
    try {
        std::string body;
        const Status st = work(body);
        const std::string frame = st.ok ? HandBack(true, body) : HandBack(false, st.message);
        if (!WriteAll(fd, frame.data(), frame.size())) code = kExitNoHandBack;
    } catch (const Standard_OutOfMemory&) {
        const std::string frame = HandBack(false, what + " cannot be read: its reader ran out of memory");
        code = WriteAll(fd, frame.data(), frame.size()) ? 0 : kExitNoHandBack;
    } catch (const std::bad_alloc&) {
        const std::string frame = HandBack(false, what + " cannot be read: its reader ran out of memory");
        code = WriteAll(fd, frame.data(), frame.size()) ? 0 : kExitNoHandBack;
    } catch (const Standard_Failure& e) {
        const std::string frame = HandBack(false, what + " cannot be read: " + KernelFailure(e).message);
        code = WriteAll(fd, frame.data(), frame.size()) ? 0 : kExitNoHandBack;
    } catch (...) {
        code = kExitOtherException;
    }
    // No exit handlers: they belong to the host (and a sanitizer's leak check would report the parent's heap).
    _exit(code);
}

// How a wait for the child came to its end.
enum class Waited { Done, Late, Stopped };

// The longest a wait sleeps between two looks at the host's stop.
constexpr int kStopLookMs = 20;

// Reads the pipe to its end, to the deadline or to the host's stop. Each step said before the hand-back moves
// the deadline to `idleMs` after it, never past `bound`; `stepped` tells whether one came.
Waited ReadUntil(int fd, std::int64_t idleMs, Clock::time_point bound, Clock::time_point& deadline, std::string& bytes,
                 bool& stepped) {
    char buffer[65536];
    for (;;) {
        NoteStep();  // in a work's child, the wait for a reader of its own is a step of its work
        if (g_ending.load()) return Waited::Stopped;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Waited::Late;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, kStopLookMs)));
        if (ready < 0 && errno != EINTR) return Waited::Done;
        if (ready <= 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return Waited::Done;
        std::size_t k = 0;
        while (bytes.empty() && k < static_cast<std::size_t>(n) && buffer[k] == kStep) ++k;
        if (k > 0) {
            stepped = true;
            deadline = std::min(bound, Clock::now() + std::chrono::milliseconds(idleMs));
        }
        bytes.append(buffer + k, static_cast<std::size_t>(n) - k);
    }
}

// Waits for the child to end until the deadline or the host's stop, then kills it. `status` is the wait
// status, or -1 when somebody else reaped the child.
Waited Reap(pid_t pid, Clock::time_point deadline, int& status) {
    Waited waited = Waited::Late;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return Waited::Done;
        if (r < 0 && errno != EINTR) {
            status = -1;
            return Waited::Done;
        }
        if (g_ending.load()) {
            waited = Waited::Stopped;
            break;
        }
        if (Clock::now() >= deadline) break;
        NoteStep();
        usleep(500);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return waited;
}

std::string Seconds(std::int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms) / 1000.0);
    return text;
}

// What the children answered, by the key of their input: the shape as the child wrote it, or the failure. A part
// evaluates its import at every regeneration, and a child costs more the more memory the host holds. The shapes
// a work's child handed back are held beside them, whatever their number and size, until the open they came
// for is over: that open reads each of them.
class Answers {
public:
    bool Find(const std::string& key, Status& status, std::string& brep) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = answers_.find(key);
        if (it != answers_.end()) {
            status = it->second.status;
            brep = it->second.brep;
            return true;
        }
        const auto taken = taken_.find(key);
        if (taken == taken_.end()) return false;
        status = Status::Ok();
        brep = taken->second;
        return true;
    }
    // Empty bytes: the shape the store holds for the key, when it holds one.
    void Take(const std::string& key, std::string brep) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (brep.empty()) {
            const auto held = answers_.find(key);
            if (held == answers_.end() || !held->second.status.ok) return;
            brep = held->second.brep;
        }
        if (taken_.emplace(key, std::move(brep)).second) takenOrder_.push_back(key);
    }
    // The shapes taken go into the store of answers in the order they came, as far as it keeps them.
    void ForgetTaken() {
        std::map<std::string, std::string> taken;
        std::vector<std::string> order;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            taken.swap(taken_);
            order.swap(takenOrder_);
        }
        for (const std::string& key : order) Keep(key, Status::Ok(), taken[key]);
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
    std::map<std::string, std::string> taken_;
    std::vector<std::string> takenOrder_;
    std::deque<std::string> order_;
    std::size_t bytes_ = 0;
};

// In a child of RunInChild, the shapes its readers' children read there and those it wrote itself, each once, in
// the order they came, and how many reads were refused there. They are held whatever their size: the child's
// memory is bounded, and the parent reads them back.
struct WorkChildShapes {
    // A shape the parent's store held when the child began goes back by its key alone (its bytes empty).
    std::vector<std::pair<std::string, std::string>> shapes;
    std::map<std::string, std::size_t> at;  // by key
    std::size_t refused = 0;
};

WorkChildShapes& ShapesOfWorkChild() {
    static WorkChildShapes* shapes = new WorkChildShapes;
    return *shapes;
}

void NoteWorkChildShape(const std::string& key, const std::string& brep, bool parentHasIt = false) {
    WorkChildShapes& held = ShapesOfWorkChild();
    if (g_workChild && held.at.emplace(key, held.shapes.size()).second)
        held.shapes.emplace_back(key, parentHasIt ? std::string() : brep);
}

// In a child of RunInChild: the shape it holds for `key`, into `brep`.
bool FindWorkChildShape(const std::string& key, std::string& brep) {
    const WorkChildShapes& held = ShapesOfWorkChild();
    const auto it = held.at.find(key);
    if (!g_workChild || it == held.at.end() || held.shapes[it->second].second.empty()) return false;
    brep = held.shapes[it->second].second;
    return true;
}

void AppendSized(std::string& out, const std::string& bytes) {
    const std::uint64_t n = bytes.size();
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out += bytes;
}

bool TakeSized(const std::string& in, std::size_t& at, std::string& bytes) {
    std::uint64_t n = 0;
    if (in.size() - at < sizeof n) return false;
    std::memcpy(&n, in.data() + at, sizeof n);
    at += sizeof n;
    if (n > in.size() - at) return false;
    bytes.assign(in, at, static_cast<std::size_t>(n));
    at += static_cast<std::size_t>(n);
    return true;
}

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

// Signals by which a reader ends of itself: a fault, an abort, a trap.
bool IsCrash(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT || sig == SIGTRAP ||
           sig == SIGSYS;
}

// The child's answer from what it wrote and how it ended: a failure, or Ok with the shape's bytes in `brep`.
// `decided` tells whether the answer is the reader's own about its input (its shape, its refusal, its crash),
// which a later read of the same input would give again; a time-out, a stop, a kill from outside or a broken
// hand-back belong to the moment.
// `late` says how the child ran out of time; `handedBack` names what it hands back.
Status AnswerOf(const std::string& what, const std::string& late, const char* handedBack, Waited waited, int status,
                const std::string& bytes, std::string& brep, bool& decided) {
    decided = false;
    if (waited == Waited::Stopped)
        return Status::Fail(what + " cannot be read: its reader was ended, the host is stopping");
    if (waited == Waited::Late) {
        Status st = Status::Fail(what + " cannot be read: its reader " + late);
        st.recurs = true;
        return st;
    }
    if (status != -1 && WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        decided = IsCrash(sig);
        return Status::Fail(what + " cannot be read: its reader " + (decided ? "crashed" : "was killed") + " (signal " +
                            std::to_string(sig) + ", " + strsignal(sig) + ")");
    }
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        const int code = WEXITSTATUS(status);
        decided = code != kExitNoStart && code != kExitNoHandBack;
        return Status::Fail(what + " cannot be read: its reader stopped with exit code " + std::to_string(code));
    }
    std::uint64_t size = 0;
    if (bytes.size() >= kHeader) std::memcpy(&size, bytes.data() + sizeof kMagic + 1, sizeof size);
    if (bytes.size() < kHeader || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 ||
        size != bytes.size() - kHeader)
        return Status::Fail(what + " cannot be read: its reader handed back a damaged " + handedBack);
    decided = true;
    if (bytes[sizeof kMagic] != '\1') return Status::Fail(bytes.substr(kHeader));
    brep = bytes.substr(kHeader);
    return Status::Ok();
}

// Runs `work` in a child and waits for what it hands back: Ok with those bytes in `body`, or the failure (see
// AnswerOf for `decided`). The child has `idleMs`, or with `steps` that after each step it says, up to `boundMs`.
Status RunBounded(const std::string& what, const std::function<Status(std::string&)>& work, bool steps,
                  std::int64_t idleMs, std::int64_t boundMs, std::uint64_t inputBytes, const char* handedBack,
                  std::string& body, bool& decided) {
    decided = false;
    if (g_ending.load()) return Status::Fail(what + " cannot be read: its reader was ended, the host is stopping");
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
        RunChild(what, work, fds[1], parent, inputBytes,
                 steps ? std::max<std::int64_t>(1, std::min(kStepSayMs, idleMs / 4)) : 0);
    }
    close(fds[1]);
    const Clock::time_point start = Clock::now();
    const Clock::time_point bound = start + std::chrono::milliseconds(std::max(boundMs, idleMs));
    Clock::time_point deadline = start + std::chrono::milliseconds(idleMs);
    std::string bytes;
    bool stepped = false;
    const Waited piped = ReadUntil(fds[0], idleMs, bound, deadline, bytes, stepped);
    close(fds[0]);
    int status = 0;
    const Waited reaped = Reap(pid, piped == Waited::Done ? deadline : Clock::now(), status);
    const std::string late = !stepped            ? "did not finish within " + Seconds(idleMs)
                             : deadline >= bound ? "did not finish within " + Seconds(boundMs)
                                                 : "did not finish a step within " + Seconds(idleMs);
    return AnswerOf(what, late, handedBack, piped != Waited::Done ? piped : reaped, status, bytes, body, decided);
}

}  // namespace

void NoteStep() {
    if (g_stepFd < 0) return;
    const Clock::time_point now = Clock::now();
    if (now - g_stepSaid < std::chrono::milliseconds(g_stepSayMs)) return;
    g_stepSaid = now;
    const char step = kStep;
    if (write(g_stepFd, &step, 1) < 0) g_stepFd = -1;
}

bool InWorkChild() { return g_workChild; }

void AllowWorkChildInput(std::uint64_t inputBytes) {
    if (g_workChild) WidenChildMemory(inputBytes);
}

Status RunInChild(const std::string& what, const std::function<Status(std::string&)>& work, std::string& handedBack,
                  std::uint64_t inputBytes, std::chrono::milliseconds allowed) {
    std::int64_t idleMs = ImportTimeLimit(inputBytes).count();
    std::int64_t boundMs = idleMs * kStepsBoundFactor;
    if (allowed.count() > 0) {
        idleMs = std::min<std::int64_t>(idleMs, allowed.count());
        boundMs = std::min<std::int64_t>(boundMs, allowed.count());
    }
    bool decided = false;
    ++workChildrenStarted;
    return RunBounded(what, work, true, idleMs, boundMs, inputBytes, "answer", handedBack, decided);
}

std::chrono::milliseconds WorkChildTimeLimit(std::uint64_t inputBytes) {
    return ImportTimeLimit(inputBytes) * kStepsBoundFactor;
}

bool WorkChildRanOutOfMemory() { return g_workChild && g_workChildOutOfMemory; }

Status KernelFailure(const Standard_Failure& e) {
    if (dynamic_cast<const Standard_OutOfMemory*>(&e) != nullptr) g_workChildOutOfMemory = true;
    return Status::Fail(std::string("kernel failure: ") + e.GetMessageString());
}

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

std::chrono::milliseconds SetImportTimeLimit(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(g_setLimitMs.exchange(limit.count() > 0 ? limit.count() : 0));
}

std::chrono::milliseconds ImportTimeLimit(std::uint64_t fileBytes) {
    const std::int64_t set = g_setLimitMs.load();
    if (set > 0) return std::chrono::milliseconds(set);
    const std::uint64_t mib = std::min<std::uint64_t>(fileBytes, std::uint64_t{1} << 40) >> 20;
    return std::chrono::milliseconds(kBaseLimitMs + static_cast<std::int64_t>(mib) * kLimitMsPerMiB);
}

void EndImportWaits() { g_ending.store(true); }

Status ReadInChild(const std::string& what, const std::string& key, const std::function<Status(TopoDS_Shape&)>& read,
                   TopoDS_Shape& out, std::uint64_t inputBytes) {
    Status answer;
    std::string brep;
    if (!key.empty() && TheAnswers().Find(key, answer, brep)) {
        if (answer) NoteWorkChildShape(key, brep, true);
        else if (g_workChild) ++ShapesOfWorkChild().refused;
        return answer ? ShapeOf(what, brep, out) : answer;
    }
    if (!key.empty() && FindWorkChildShape(key, brep)) return ShapeOf(what, brep, out);
    const std::int64_t limitMs = ImportTimeLimit(inputBytes).count();
    const auto readShape = [&read](std::string& body) {
        TopoDS_Shape shape;
        const Status st = read(shape);
        if (st.ok) {
            std::ostringstream written(std::ios::binary);
            BinTools::Write(shape, written, false, false, BinTools_FormatVersion_CURRENT, Message_ProgressRange());
            body = written.str();
        }
        return st;
    };
    bool decided = false;
    ++shapeReadersStarted;
    answer = RunBounded(what, readShape, false, limitMs, limitMs, inputBytes, "shape", brep, decided);
    if (answer) {
        answer = ShapeOf(what, brep, out);
        answer.recurs = !answer.ok;
        decided = decided && answer.ok;
    }
    if (decided && !key.empty()) {
        TheAnswers().Keep(key, answer, brep);
        if (answer.ok) NoteWorkChildShape(key, brep);
    }
    if (!answer && g_workChild) ++ShapesOfWorkChild().refused;
    if (!answer && !decided) answer.momentary = true;
    return answer;
}

// Each shape: its key, then its bytes (none for a shape the parent held already). A refusal is not handed back: the
// child's readers run with less room than the host's, so the host asks its own reader again.
std::string ChildAnswers() {
    std::string out;
    for (const auto& [key, brep] : ShapesOfWorkChild().shapes) {
        AppendSized(out, key);
        AppendSized(out, brep);
    }
    return out;
}

std::size_t ReadsRefusedInWorkChild() { return ShapesOfWorkChild().refused; }

void TakeChildAnswers(const std::string& bytes) {
    std::size_t at = 0;
    std::string key, brep;
    while (at < bytes.size() && TakeSized(bytes, at, key) && TakeSized(bytes, at, brep))
        TheAnswers().Take(key, std::move(brep));
}

void ForgetChildAnswers() { TheAnswers().ForgetTaken(); }

long WorkChildrenStarted() { return workChildrenStarted; }

long ShapeReadersStarted() { return shapeReadersStarted; }

void NoteWrittenInWorkChild(const std::string& key, const std::string& brep) { NoteWorkChildShape(key, brep); }

}  // namespace simhost::geom
