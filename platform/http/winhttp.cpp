// WinHTTP subset over POSIX sockets: one TCP connection per request, HTTP/1.1 GET, bodies framed by
// Content-Length, chunked transfer coding or the end of the connection.
#include "platform/http/winhttp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32.h"

namespace {

// Limit for a response head that is still incomplete, and for an unfinished trailer line after the
// last chunk.
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr size_t kMaxChunkLine = 4096;
constexpr size_t kRecvPiece = 16384;

// Tag that LookupAs compares before it casts, so it must match the derived class that the
// constructor belongs to.
enum class Kind { Session, Connection, Request };

// Milliseconds; <= 0 means no time-out.
struct Timeouts {
    int resolve = 0;
    int connect = 60000;
    int send = 30000;
    int receive = 30000;
};

struct Handle {
    explicit Handle(Kind k) : kind(k) {}
    virtual ~Handle() = default;
    Kind kind;
    // The lock matters because WinHttpSetTimeouts may run on another thread while TimeoutsOf
    // copies the values.
    std::mutex mutex;  // guards timeouts
    Timeouts timeouts;
};

// Agent and time-outs are copied from session to connection to request when each is created. A
// child therefore works on after its parent's handle is closed, and later changes to the parent do
// not reach it.
struct Session : Handle {
    Session() : Handle(Kind::Session) {}
    std::string agent;
};

struct Connection : Handle {
    Connection() : Handle(Kind::Connection) {}
    std::string agent;
    std::string host;
    uint16_t port = 80;
};

enum class BodyMode { None, Length, Chunked, UntilClose };
// Order within a chunked body: SizeLine, Data, DataEnd and back to SizeLine; a chunk of size zero
// leads to Trailer instead.
enum class ChunkState { SizeLine, Data, DataEnd, Trailer };
// A request moves from Opened to Sent to Received, one step per successful call. FailRequest moves
// it to Failed, and nothing leads out of that state.
enum class RequestState { Opened, Sent, Received, Failed };

// Holds one exchange from target to decoded body. Socket bytes are appended to raw, Decode strips
// the framing and moves them to body, and the read calls take them from there. The object owns the
// socket, which closes with the last reference unless FailRequest closed it before.
struct Request : Handle {
    Request() : Handle(Kind::Request) {}
    ~Request() override {
        if (fd >= 0) ::close(fd);
    }
    std::string agent;
    std::string host;
    uint16_t port = 80;
    std::string target;

    int fd = -1;
    RequestState state = RequestState::Opened;
    uint32_t stickyError = 0;  // a failed transfer keeps failing with its error

    std::string raw;  // received bytes not yet consumed
    size_t rawPos = 0;
    // Set once the peer has closed its side during the body; for UntilClose this is the regular
    // end, for the other framings a cut.
    bool eof = false;

    uint32_t status = 0;
    bool hasContentLength = false;
    uint64_t contentLength = 0;  // as announced, whatever the framing
    BodyMode mode = BodyMode::None;
    uint64_t remaining = 0;  // Length: body bytes still due; Chunked: bytes left in the current chunk
    ChunkState chunk = ChunkState::SizeLine;
    std::string body;  // decoded body bytes ready to be read
    size_t bodyPos = 0;
    // No more bytes will be added to body. What is still unread there can be fetched; after that
    // reads succeed with 0 bytes.
    bool bodyDone = false;
};

// Maps the numbers given to callers to the objects behind them. A handle is a key, not a pointer,
// so a stale one is simply not found.
struct HandleTable {
    std::mutex mutex;
    std::map<uintptr_t, std::shared_ptr<Handle>> handles;
    uintptr_t next = 0x1000;
};

// Never destroyed: a download its caller stopped waiting for may still close its handles while the process
// ends and static objects go away.
HandleTable& Handles() {
    static HandleTable* table = new HandleTable;
    return *table;
}

HINTERNET Register(std::shared_ptr<Handle> h) {
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    uintptr_t id = t.next;
    // Ids only rise: 0x1000, 0x1004, 0x1008. A closed handle's number is not given to the next
    // object, and the start value keeps valid handles apart from null.
    t.next += 4;
    t.handles[id] = std::move(h);
    return reinterpret_cast<HINTERNET>(id);
}

// Returns a shared reference, so the object outlives a WinHttpCloseHandle on another thread for as
// long as the caller uses it.
std::shared_ptr<Handle> Lookup(HINTERNET h) {
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.handles.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.handles.end()) return nullptr;
    return it->second;
}

// Tells an unknown handle from one of the wrong kind by the error it sets. The static cast is
// valid only because kind was compared first.
template <class T>
std::shared_ptr<T> LookupAs(HINTERNET h, Kind kind) {
    std::shared_ptr<Handle> base = Lookup(h);
    if (!base) {
        SetLastError(WINHTTP_SYS_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (base->kind != kind) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(base);
}

// Sets the error and returns 0, so that a BOOL function can fail in one statement.
int Fail(uint32_t error) {
    SetLastError(error);
    return 0;
}

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string ToUtf8(const char16_t* s) {
    if (!s) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    // With length -1 the size includes the terminator: 1 means an empty string and 0 a failed
    // conversion.
    if (size <= 1) return std::string();
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, -1, &out[0], size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size) - 1);  // without the terminator
    return out;
}

// Bytes that may not appear raw in a request line are escaped, as WinHTTP does by default.
std::string EscapeTarget(const std::string& target) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    if (target.empty() || target[0] != '/') out += '/';
    for (unsigned char c : target) {
        // A blank becomes "%20", and a two-byte UTF-8 character C3 A9 becomes "%C3%A9". A percent
        // sign is left alone, so a target that is already escaped is not escaped twice. CR and LF
        // are escaped too and cannot end the request line early.
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline for poll(); -1 when there is no time-out.
int PollWait(bool limited, Clock::time_point deadline) {
    if (!limited) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Zero makes poll() check once without waiting; a negative value would make it wait without
    // limit.
    if (left <= 0) return 0;
    // The cap of 2^30 ms, about 12 days, keeps the value within an int.
    return static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for the socket; 1 ready, 0 time-out, -1 error.
int WaitFor(int fd, short events, int timeoutMs) {
    bool limited = timeoutMs > 0;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    for (;;) {
        pollfd p{fd, events, 0};
        // The wait is worked out anew from the fixed deadline in each round, so signals that
        // interrupt poll() do not lengthen it.
        int r = ::poll(&p, 1, PollWait(limited, deadline));
        // Also reached for POLLERR and POLLHUP. The caller learns of the failure from its next
        // socket call or from SO_ERROR.
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// Shared by the lookup thread and the waiting caller; the mutex guards the other fields. addrs[i]
// and lens[i] belong together.
struct ResolveState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    int rc = 0;
    std::vector<sockaddr_storage> addrs;
    std::vector<socklen_t> lens;
};

void CollectAddrs(addrinfo* list, ResolveState& st) {
    for (addrinfo* a = list; a; a = a->ai_next) {
        sockaddr_storage ss{};
        // Copied into sockaddr_storage, which is large enough for each address family, so the list
        // can be freed right afterwards.
        std::memcpy(&ss, a->ai_addr, a->ai_addrlen);
        st.addrs.push_back(ss);
        st.lens.push_back(a->ai_addrlen);
    }
}

// Name resolution bounded by the resolve time-out: the lookup runs on a thread of its own that owns
// its state, so an abandoned lookup cannot touch the caller's stack.
bool Resolve(const std::string& host, uint16_t port, int timeoutMs, std::vector<sockaddr_storage>& addrs,
             std::vector<socklen_t>& lens, uint32_t& error) {
    std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST accepts only a literal address and does no name lookup, so this attempt runs
    // on the calling thread without a time-out. A host name fails here and goes on to the thread
    // below.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) {
        ResolveState st;
        CollectAddrs(list, st);
        ::freeaddrinfo(list);
        addrs = std::move(st.addrs);
        lens = std::move(st.lens);
        if (addrs.empty()) {
            error = ERROR_WINHTTP_NAME_NOT_RESOLVED;
            return false;
        }
        return true;
    }

    auto st = std::make_shared<ResolveState>();
    std::thread([st, host, service]() {
        addrinfo h{};
        h.ai_family = AF_UNSPEC;
        h.ai_socktype = SOCK_STREAM;
        h.ai_flags = AI_NUMERICSERV;
        addrinfo* res = nullptr;
        // Runs without the lock. wait_for has to take the mutex again before it can return, so a
        // lookup holding it would defeat the time-out.
        int rc = ::getaddrinfo(host.c_str(), service.c_str(), &h, &res);
        std::lock_guard<std::mutex> lock(st->mutex);
        st->rc = rc;
        if (rc == 0) {
            CollectAddrs(res, *st);
            ::freeaddrinfo(res);
        }
        // Set under the lock before the notify. If the lookup ends before the caller starts to
        // wait, the predicate sees done and there is no wait.
        st->done = true;
        st->cv.notify_all();
    }).detach();

    std::unique_lock<std::mutex> lock(st->mutex);
    if (timeoutMs > 0) {
        if (!st->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return st->done; })) {
            // The detached thread runs on; its reference keeps the state alive until it ends.
            error = ERROR_WINHTTP_TIMEOUT;
            return false;
        }
    } else {
        st->cv.wait(lock, [&] { return st->done; });
    }
    if (st->rc != 0 || st->addrs.empty()) {
        error = ERROR_WINHTTP_NAME_NOT_RESOLVED;
        return false;
    }
    addrs = st->addrs;
    lens = st->lens;
    return true;
}

// Tries each address within one connect time-out. Returns the connected socket or -1.
int ConnectAny(const std::vector<sockaddr_storage>& addrs, const std::vector<socklen_t>& lens, int timeoutMs,
               uint32_t& error) {
    bool limited = timeoutMs > 0;
    // One deadline serves all addresses: with 300 ms, a first address refused after 120 ms leaves
    // 180 ms for the next.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    error = ERROR_WINHTTP_CANNOT_CONNECT;
    for (size_t i = 0; i < addrs.size(); ++i) {
        const sockaddr* sa = reinterpret_cast<const sockaddr*>(&addrs[i]);
        // The socket stays non-blocking for its whole life. SendAll and RecvSome rely on this, as
        // they wait in WaitFor only after EAGAIN.
        int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // An address family the system does not support is skipped, and the next address is tried.
        if (fd < 0) continue;
        int rc = ::connect(fd, sa, lens[i]);
        if (rc != 0 && errno == EINPROGRESS) {
            // WaitFor takes 0 as no time-out, so a deadline that has just passed is raised to 1
            // ms.
            int w = WaitFor(fd, POLLOUT, limited ? std::max(PollWait(true, deadline), 1) : 0);
            if (w == 0) {
                ::close(fd);
                // The shared deadline is used up, so no further address is tried.
                error = ERROR_WINHTTP_TIMEOUT;
                return -1;
            }
            int soerr = 0;
            socklen_t len = sizeof(soerr);
            // A writable socket only means that the attempt has ended; SO_ERROR tells whether it
            // succeeded.
            if (w < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0 || soerr != 0) rc = -1;
            else rc = 0;
        }
        if (rc == 0) return fd;
        ::close(fd);
        if (limited && Clock::now() >= deadline) {
            error = ERROR_WINHTTP_TIMEOUT;
            return -1;
        }
    }
    return -1;
}

// send() may take part of the data, so the loop goes on from the first unsent byte. The time-out
// limits each wait for room in the socket, not the transfer as a whole.
bool SendAll(int fd, const std::string& data, int timeoutMs, uint32_t& error) {
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the process by default.
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int w = WaitFor(fd, POLLOUT, timeoutMs);
            if (w == 1) continue;
            error = w == 0 ? ERROR_WINHTTP_TIMEOUT : ERROR_WINHTTP_CONNECTION_ERROR;
            return false;
        }
        error = ERROR_WINHTTP_CONNECTION_ERROR;
        return false;
    }
    return true;
}

// Appends what the socket delivers within the receive time-out. >0 bytes, 0 end of stream, -1 error.
long RecvSome(Request& r, uint32_t& error) {
    // Drops consumed bytes once they make up at least half of the buffer, which keeps raw small
    // without moving data on each call. Positions in raw held by a caller become invalid here;
    // ReadHead corrects its own.
    if (r.rawPos > 0 && r.rawPos >= r.raw.size() / 2) {
        r.raw.erase(0, r.rawPos);
        r.rawPos = 0;
    }
    char buf[kRecvPiece];
    for (;;) {
        ssize_t n = ::recv(r.fd, buf, sizeof(buf), 0);
        if (n > 0) {
            r.raw.append(buf, static_cast<size_t>(n));
            return n;
        }
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The time-out restarts with each call, so it limits the silence between two
            // deliveries and not the whole response.
            int w = WaitFor(r.fd, POLLIN, r.timeouts.receive);
            if (w == 1) continue;
            error = w == 0 ? ERROR_WINHTTP_TIMEOUT : ERROR_WINHTTP_CONNECTION_ERROR;
            return -1;
        }
        error = ERROR_WINHTTP_CONNECTION_ERROR;
        return -1;
    }
}

bool IEquals(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        // tolower() is defined only for unsigned char values and EOF, hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    // CR is stripped at the end only. Decode needs this, as its size line is cut at LF and may
    // still end in CR.
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Digits only, with no sign or blanks. At most 18 digits are taken, so the value stays below 10^18
// and cannot overflow 64 bits.
bool ParseDecimal(const std::string& s, uint64_t& value) {
    if (s.empty() || s.size() > 18) return false;
    value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Parses one response head (status line and header lines, CR optional). False when malformed.
bool ParseHead(Request& r, const std::vector<std::string>& lines) {
    // Needs at least one line, which ReadHead guarantees when it returns true.
    const std::string& sl = lines[0];
    // 12 is the length of "HTTP/1.1 200", a status line without a reason text.
    if (sl.size() < 12 || sl.compare(0, 5, "HTTP/") != 0) return false;
    size_t sp = sl.find(' ');
    if (sp == std::string::npos || sp + 4 > sl.size()) return false;
    uint32_t status = 0;
    for (size_t i = sp + 1; i < sp + 4; ++i) {
        if (sl[i] < '0' || sl[i] > '9') return false;
        status = status * 10 + static_cast<uint32_t>(sl[i] - '0');
    }
    // After three digits only a blank or the end may follow, so "HTTP/1.1 2000" is refused.
    if (sp + 4 < sl.size() && sl[sp + 4] != ' ') return false;
    if (status < 100) return false;

    bool haveLength = false, chunked = false, otherCoding = false;
    uint64_t length = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        size_t colon = lines[i].find(':');
        if (colon == std::string::npos || colon == 0) return false;
        std::string name = lines[i].substr(0, colon);
        std::string value = Trim(lines[i].substr(colon + 1));
        if (IEquals(name, "Content-Length")) {
            uint64_t v = 0;
            if (!ParseDecimal(value, v)) return false;
            // Repeated Content-Length headers are accepted if they agree; if they differ, the end
            // of the body would be ambiguous.
            if (haveLength && v != length) return false;
            haveLength = true;
            length = v;
        } else if (IEquals(name, "Transfer-Encoding")) {
            // Only the last coding decides on the framing: "gzip, chunked" counts as chunked. The
            // gzip layer is not undone, so the caller receives those bytes as sent.
            size_t comma = value.rfind(',');
            std::string last = Trim(comma == std::string::npos ? value : value.substr(comma + 1));
            chunked = IEquals(last, "chunked");
            otherCoding = !chunked;
        }
    }
    r.status = status;
    r.hasContentLength = haveLength;
    r.contentLength = length;
    // A request can pass through here more than once, as interim 1xx heads come before the final
    // one.
    r.body.clear();
    r.bodyPos = 0;
    r.bodyDone = false;
    // These statuses carry no body, whatever length or coding the headers announce.
    if (status == 204 || status == 304 || (status >= 100 && status < 200)) {
        r.mode = BodyMode::None;
        r.bodyDone = true;
    } else if (chunked) {
        // Tested before the length, so chunked framing wins when both headers are present. The
        // announced length is still kept for WinHttpQueryHeaders.
        r.mode = BodyMode::Chunked;
        r.chunk = ChunkState::SizeLine;
    } else if (otherCoding) {
        r.mode = BodyMode::UntilClose;
    } else if (haveLength) {
        r.mode = BodyMode::Length;
        r.remaining = length;
        r.bodyDone = length == 0;
    } else {
        // With neither length nor coding, only the end of the connection marks the end of the
        // body.
        r.mode = BodyMode::UntilClose;
    }
    return true;
}

// Reads one head from the stream into lines; false with error set on failure.
bool ReadHead(Request& r, std::vector<std::string>& lines, uint32_t& error) {
    lines.clear();
    // scanned is the start of the next line to look at, headStart the start of this head. rawPos
    // moves only when the head is complete, so an unfinished head stays buffered.
    size_t scanned = r.rawPos;
    size_t headStart = r.rawPos;
    for (;;) {
        size_t nl;
        while ((nl = r.raw.find('\n', scanned)) != std::string::npos) {
            std::string line = r.raw.substr(scanned, nl - scanned);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            scanned = nl + 1;
            if (line.empty()) {
                if (lines.empty()) continue;  // stray empty lines before a status line are tolerated
                r.rawPos = scanned;
                return true;
            }
            lines.push_back(std::move(line));
        }
        // Checked when no complete line is left in the buffer, so it also stops a single line that
        // never ends.
        if (r.raw.size() - headStart > kMaxHeadBytes) {
            error = ERROR_WINHTTP_HEADER_SIZE_OVERFLOW;
            return false;
        }
        size_t shift = r.rawPos;
        long n = RecvSome(r, error);
        // RecvSome may have compacted the buffer; keep the scan positions relative to it.
        size_t moved = shift - r.rawPos;
        // If 400 consumed bytes were dropped, rawPos went from 400 to 0, moved is 400 and a scan
        // position of 520 becomes 120.
        scanned -= moved;
        headStart -= moved;
        if (n < 0) return false;
        if (n == 0) {
            // A connection closed before any part of a head is a connection error; one closed in
            // the middle of a head is an invalid response.
            error = (r.raw.size() == r.rawPos && lines.empty()) ? ERROR_WINHTTP_CONNECTION_ERROR
                                                                : ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
            return false;
        }
    }
}

// Moves decoded body bytes from the stream buffer into the body buffer. False when the body is malformed.
bool Decode(Request& r) {
    for (;;) {
        // Taken again in each round, because the chunk states below move rawPos before they loop.
        size_t avail = r.raw.size() - r.rawPos;
        switch (r.mode) {
            case BodyMode::None: r.bodyDone = true; return true;
            case BodyMode::Length: {
                // Takes no more than the announced length; bytes beyond it stay in raw and do not
                // reach the caller.
                size_t n = static_cast<size_t>(std::min<uint64_t>(r.remaining, avail));
                r.body.append(r.raw, r.rawPos, n);
                r.rawPos += n;
                r.remaining -= n;
                if (r.remaining == 0) r.bodyDone = true;
                return true;
            }
            case BodyMode::UntilClose:
                r.body.append(r.raw, r.rawPos, avail);
                r.rawPos += avail;
                // Without eof an empty buffer only means that more may come.
                if (r.eof) r.bodyDone = true;
                return true;
            case BodyMode::Chunked: break;
        }
        if (r.bodyDone) return true;
        switch (r.chunk) {
            case ChunkState::SizeLine: {
                size_t nl = r.raw.find('\n', r.rawPos);
                // True here means that more input is needed, with rawPos unchanged so that the
                // line is read again in full. False ends an unfinished line longer than the limit.
                if (nl == std::string::npos) return avail <= kMaxChunkLine;
                std::string line = r.raw.substr(r.rawPos, nl - r.rawPos);
                r.rawPos = nl + 1;
                // Chunk extensions after the semicolon are ignored: "1A;x=1" gives "1A", a chunk
                // of 26 bytes.
                size_t semi = line.find(';');
                std::string digits = Trim(semi == std::string::npos ? line : line.substr(0, semi));
                // 15 hex digits fill 60 bits, so the sum below cannot overflow.
                if (digits.empty() || digits.size() > 15) return false;
                uint64_t size = 0;
                for (char c : digits) {
                    int v = std::isxdigit(static_cast<unsigned char>(c))
                                ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10))
                                : -1;
                    if (v < 0) return false;
                    size = size * 16 + static_cast<uint64_t>(v);
                }
                if (size == 0) {
                    r.chunk = ChunkState::Trailer;
                } else {
                    r.chunk = ChunkState::Data;
                    r.remaining = size;
                }
                break;
            }
            case ChunkState::Data: {
                size_t n = static_cast<size_t>(std::min<uint64_t>(r.remaining, avail));
                r.body.append(r.raw, r.rawPos, n);
                r.rawPos += n;
                r.remaining -= n;
                if (r.remaining == 0) r.chunk = ChunkState::DataEnd;
                // Returns when the input ran out inside the chunk. A chunk that is complete goes
                // on to DataEnd in the same call, so one call can decode several chunks.
                if (n == 0 || r.remaining > 0) return true;
                break;
            }
            case ChunkState::DataEnd: {
                if (avail == 0) return true;
                if (r.raw[r.rawPos] == '\n') {
                    r.rawPos += 1;
                } else if (r.raw[r.rawPos] == '\r') {
                    // A CR at the end of the buffer says nothing yet; it stays in raw until the
                    // next byte shows whether LF follows.
                    if (avail < 2) return true;
                    if (r.raw[r.rawPos + 1] != '\n') return false;
                    r.rawPos += 2;
                } else {
                    return false;
                }
                r.chunk = ChunkState::SizeLine;
                break;
            }
            case ChunkState::Trailer: {
                size_t nl = r.raw.find('\n', r.rawPos);
                if (nl == std::string::npos) return avail <= kMaxHeadBytes;
                std::string line = r.raw.substr(r.rawPos, nl - r.rawPos);
                // Trailer lines are dropped unread. The body counts as complete only at the empty
                // line, so a connection that ends before it is reported as cut.
                r.rawPos = nl + 1;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.empty()) {
                    r.bodyDone = true;
                    return true;
                }
                break;
            }
        }
    }
}

// Makes body bytes available, or establishes that the body is complete.
bool EnsureBody(Request& r, uint32_t& error) {
    // Everything decoded so far has been read, so the buffer is emptied and does not grow with the
    // size of the body.
    if (r.bodyPos >= r.body.size()) {
        r.body.clear();
        r.bodyPos = 0;
    }
    for (;;) {
        if (r.bodyPos < r.body.size() || r.bodyDone) return true;
        if (!Decode(r)) {
            error = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
            return false;
        }
        if (r.bodyPos < r.body.size() || r.bodyDone) return true;
        // Tested after Decode, since a body framed by the end of the connection is completed by
        // the Decode call that follows eof. With the other framings, eof at this point means
        // missing bytes.
        if (r.eof) {
            error = ERROR_WINHTTP_CONNECTION_ERROR;  // the connection ended inside the body
            return false;
        }
        long n = RecvSome(r, error);
        if (n < 0) return false;
        if (n == 0) r.eof = true;
    }
}

// Shared entry of the body calls: state check, sticky failure.
std::shared_ptr<Request> BodyRequest(HINTERNET h) {
    auto r = LookupAs<Request>(h, Kind::Request);
    if (!r) return nullptr;
    // Tested before the general state check, so the caller gets the error of the original failure
    // and not a state error.
    if (r->state == RequestState::Failed) {
        SetLastError(r->stickyError);
        return nullptr;
    }
    if (r->state != RequestState::Received) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return nullptr;
    }
    return r;
}

// Closes the socket at once, without waiting for the handle to be closed. fd goes back to -1 so
// that the destructor does not close a descriptor number that may be in use again.
int FailRequest(Request& r, uint32_t error) {
    r.state = RequestState::Failed;
    r.stickyError = error;
    if (r.fd >= 0) {
        ::close(r.fd);
        r.fd = -1;
    }
    return Fail(error);
}

Timeouts TimeoutsOf(Handle& h) {
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.timeouts;
}

}  // namespace

// Both accepted access types behave alike: the proxy arguments are ignored and WinHttpSendRequest
// connects straight to the host.
HINTERNET WinHttpOpen(const char16_t* agent, uint32_t accessType, const char16_t*, const char16_t*, uint32_t flags) {
    if (flags != 0 || (accessType != WINHTTP_ACCESS_TYPE_NO_PROXY && accessType != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY)) {
        SetLastError(WINHTTP_SYS_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto s = std::make_shared<Session>();
    s->agent = ToUtf8(agent);
    return Register(s);
}

// Works on a handle of any kind. Values of 0 and -1 both mean no time-out, and below -1 nothing is
// changed. A connection or request opened earlier keeps its own copy, so set them on the session
// before WinHttpConnect or on the request before it is sent.
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout, int receiveTimeout) {
    std::shared_ptr<Handle> h = Lookup(handle);
    if (!h) return Fail(WINHTTP_SYS_ERROR_INVALID_HANDLE);
    if (resolveTimeout < -1 || connectTimeout < -1 || sendTimeout < -1 || receiveTimeout < -1)
        return Fail(WINHTTP_SYS_ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(h->mutex);
    h->timeouts = Timeouts{resolveTimeout, connectTimeout, sendTimeout, receiveTimeout};
    return 1;
}

HINTERNET WinHttpConnect(HINTERNET session, const char16_t* serverName, INTERNET_PORT port, uint32_t) {
    auto s = LookupAs<Session>(session, Kind::Session);
    if (!s) return nullptr;
    std::string host = ToUtf8(serverName);
    // The name goes unescaped into the Host header, where a blank or line break would damage the
    // request. A slash shows that a URL was passed instead of a host name.
    if (host.empty() || host.find_first_of(" \t\r\n/") != std::string::npos) {
        SetLastError(ERROR_WINHTTP_INVALID_URL);
        return nullptr;
    }
    auto c = std::make_shared<Connection>();
    c->agent = s->agent;
    c->host = host;
    // Port 0 selects the default HTTP port.
    c->port = port == 0 ? 80 : port;
    c->timeouts = TimeoutsOf(*s);
    return Register(c);
}

HINTERNET WinHttpOpenRequest(HINTERNET connection, const char16_t* verb, const char16_t* objectName,
                             const char16_t* version, const char16_t*, const char16_t**, uint32_t flags) {
    auto c = LookupAs<Connection>(connection, Kind::Connection);
    if (!c) return nullptr;
    // A null verb means GET and a null version HTTP/1.1; other values are refused because the
    // request text is fixed.
    std::string v = verb ? ToUtf8(verb) : "GET";
    std::string ver = version ? ToUtf8(version) : "HTTP/1.1";
    if (v != "GET" || ver != "HTTP/1.1" || flags != 0) {
        SetLastError(WINHTTP_SYS_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto r = std::make_shared<Request>();
    r->agent = c->agent;
    r->host = c->host;
    r->port = c->port;
    // A null or empty object name becomes "/".
    r->target = EscapeTarget(ToUtf8(objectName));
    r->timeouts = TimeoutsOf(*c);
    return Register(r);
}

BOOL WinHttpSendRequest(HINTERNET request, const char16_t* headers, uint32_t headersLength, void* optional,
                        uint32_t optionalLength, uint32_t totalLength, uintptr_t) {
    auto r = LookupAs<Request>(request, Kind::Request);
    if (!r) return 0;
    // Extra headers and request bodies are refused, not silently dropped.
    if ((headers && headersLength != 0) || (optional && optionalLength != 0) || totalLength != 0)
        return Fail(WINHTTP_SYS_ERROR_INVALID_PARAMETER);
    // Each request handle can be sent once; after a failure too, a new one has to be opened.
    if (r->state != RequestState::Opened) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    Timeouts t = TimeoutsOf(*r);
    r->timeouts = t;

    std::vector<sockaddr_storage> addrs;
    std::vector<socklen_t> lens;
    uint32_t error = 0;
    if (!Resolve(r->host, r->port, t.resolve, addrs, lens, error)) return FailRequest(*r, error);
    int fd = ConnectAny(addrs, lens, t.connect, error);
    if (fd < 0) return FailRequest(*r, error);
    // Stored before anything is sent, so that FailRequest and the destructor can close it.
    r->fd = fd;

    // A colon in the host marks an IPv6 address, which needs brackets to stay apart from the port:
    // "::1" with port 8080 gives "[::1]:8080".
    std::string hostHeader = r->host.find(':') != std::string::npos ? "[" + r->host + "]" : r->host;
    if (r->port != 80) hostHeader += ":" + std::to_string(r->port);
    std::string head = "GET " + r->target + " HTTP/1.1\r\nHost: " + hostHeader + "\r\n";
    // An agent with a line break is left out, as the rest of it would be read as another header.
    if (!r->agent.empty() && r->agent.find_first_of("\r\n") == std::string::npos)
        head += "User-Agent: " + r->agent + "\r\n";
    // Asks the server to close after the response, which ends a body without length or chunks and
    // fits the use of one connection per request.
    head += "Connection: close\r\n\r\n";
    if (!SendAll(fd, head, t.send, error)) return FailRequest(*r, error);
    r->state = RequestState::Sent;
    return 1;
}

BOOL WinHttpReceiveResponse(HINTERNET request, void*) {
    auto r = LookupAs<Request>(request, Kind::Request);
    if (!r) return 0;
    if (r->state == RequestState::Failed) return Fail(r->stickyError);
    if (r->state != RequestState::Sent) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    std::vector<std::string> lines;
    uint32_t error = 0;
    for (;;) {
        if (!ReadHead(*r, lines, error)) return FailRequest(*r, error);
        if (!ParseHead(*r, lines)) return FailRequest(*r, ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
        // Interim heads such as 100 are skipped until the final one arrives. Body bytes that came
        // with it remain in raw for Decode.
        if (r->status >= 200) break;
    }
    r->state = RequestState::Received;
    return 1;
}

BOOL WinHttpQueryHeaders(HINTERNET request, uint32_t infoLevel, const char16_t*, void* buffer, uint32_t* bufferLength,
                         uint32_t*) {
    auto r = LookupAs<Request>(request, Kind::Request);
    if (!r) return 0;
    if (r->state != RequestState::Received) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    if (!bufferLength) return Fail(WINHTTP_SYS_ERROR_INVALID_PARAMETER);
    uint64_t value = 0;
    // The low 16 bits choose the header, the bits above them the form of the result.
    switch (infoLevel & 0xFFFF) {
        case WINHTTP_QUERY_STATUS_CODE: value = r->status; break;
        case WINHTTP_QUERY_CONTENT_LENGTH:
            // Missing for chunked responses as a rule, so callers must be ready to read without a
            // known length.
            if (!r->hasContentLength) return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
            value = r->contentLength;
            break;
        default: return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
    }
    if (infoLevel & (WINHTTP_QUERY_FLAG_NUMBER | WINHTTP_QUERY_FLAG_NUMBER64)) {
        const bool wide = infoLevel & WINHTTP_QUERY_FLAG_NUMBER64;
        const uint32_t need = wide ? sizeof(uint64_t) : sizeof(uint32_t);
        // Passing a null or short buffer reports the size needed, so a caller can ask first and
        // allocate afterwards.
        if (!buffer || *bufferLength < need) {
            *bufferLength = need;
            return Fail(WINHTTP_SYS_ERROR_INSUFFICIENT_BUFFER);
        }
        if (wide) {
            std::memcpy(buffer, &value, sizeof(uint64_t));
        } else {
            // A length of 4 GiB or more does not fit; the caller has to ask with
            // WINHTTP_QUERY_FLAG_NUMBER64.
            if (value > UINT32_MAX) return Fail(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
            const uint32_t narrow = static_cast<uint32_t>(value);
            std::memcpy(buffer, &narrow, sizeof(uint32_t));
        }
        *bufferLength = need;
        return 1;
    }
    std::string digits = std::to_string(value);
    // Sizes are in bytes. Status 200 needs 4 units, so a short buffer is answered with 8, while
    // success reports 6, without the terminator.
    uint32_t need = static_cast<uint32_t>((digits.size() + 1) * sizeof(char16_t));
    if (!buffer || *bufferLength < need) {
        *bufferLength = need;
        return Fail(WINHTTP_SYS_ERROR_INSUFFICIENT_BUFFER);
    }
    char16_t* out = static_cast<char16_t*>(buffer);
    for (size_t i = 0; i < digits.size(); ++i) out[i] = static_cast<char16_t>(digits[i]);
    out[digits.size()] = 0;
    *bufferLength = need - sizeof(char16_t);
    return 1;
}

// Waits for data when nothing is decoded yet. Success with a count of 0 means the end of the body.
BOOL WinHttpQueryDataAvailable(HINTERNET request, uint32_t* numberOfBytesAvailable) {
    auto r = BodyRequest(request);
    if (!r) return 0;
    uint32_t error = 0;
    if (!EnsureBody(*r, error)) return FailRequest(*r, error);
    size_t n = r->body.size() - r->bodyPos;
    if (numberOfBytesAvailable) *numberOfBytesAvailable = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
    return 1;
}

// Hands out what is already decoded, which may be less than asked for, and goes to the socket only
// when nothing is. Callers loop until a successful call returns 0 bytes.
BOOL WinHttpReadData(HINTERNET request, void* buffer, uint32_t toRead, uint32_t* numberOfBytesRead) {
    if (numberOfBytesRead) *numberOfBytesRead = 0;
    auto r = BodyRequest(request);
    if (!r) return 0;
    if (!buffer && toRead > 0) return Fail(WINHTTP_SYS_ERROR_INVALID_PARAMETER);
    // Returns before EnsureBody, so a request for 0 bytes does not wait; its count of 0 does not
    // mean the end of the body.
    if (toRead == 0) return 1;
    uint32_t error = 0;
    if (!EnsureBody(*r, error)) return FailRequest(*r, error);
    size_t n = std::min<size_t>(toRead, r->body.size() - r->bodyPos);
    std::memcpy(buffer, r->body.data() + r->bodyPos, n);
    r->bodyPos += n;
    if (numberOfBytesRead) *numberOfBytesRead = static_cast<uint32_t>(n);
    return 1;
}

BOOL WinHttpCloseHandle(HINTERNET handle) {
    std::shared_ptr<Handle> h;
    {
        HandleTable& t = Handles();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.handles.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.handles.end()) {
            SetLastError(WINHTTP_SYS_ERROR_INVALID_HANDLE);
            return 0;
        }
        // Moved out of the table so that the object is destroyed, and its socket closed, only
        // after the table lock is released. If another thread is still inside a call, its
        // reference keeps the object alive until that call returns.
        h = std::move(it->second);
        t.handles.erase(it);
    }
    return 1;
}
