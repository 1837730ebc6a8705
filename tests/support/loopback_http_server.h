// A small threaded HTTP server on 127.0.0.1 for tests: one thread per connection, one request per
// connection, answered by a handler that writes raw bytes (so it can misbehave: drip, stall, truncate).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testhttp {

struct HttpRequest {
    std::string line;    // "GET /x HTTP/1.1"
    std::string target;  // "/x"
    std::string head;    // the whole head as received
};

class LoopbackHttpServer;

// One accepted connection, handed to the handler.
class HttpConnection {
public:
    HttpConnection(int fd, LoopbackHttpServer& server) : fd_(fd), server_(server) {}
    bool Send(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // Sleeps up to ms; false when the server is stopping or released its stalls.
    bool Wait(int ms);
    // A full response with Content-Length.
    bool Respond(int status, const std::string& body, const std::string& extraHeaders = "") {
        return Send("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n" + extraHeaders + "\r\n" + body);
    }

private:
    int fd_;
    LoopbackHttpServer& server_;
};

class LoopbackHttpServer {
public:
    using Handler = std::function<void(const HttpRequest&, HttpConnection&)>;

    explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::listen(listen_, 16);
        socklen_t len = sizeof(addr);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }

    ~LoopbackHttpServer() { Stop(); }

    // Ends every stall, waits for every connection thread (each waits for its client to close).
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
        }
        cv_.notify_all();
        if (acceptor_.joinable()) acceptor_.join();
        ::close(listen_);
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            threads.swap(connections_);
        }
        for (std::thread& t : threads) t.join();
    }

    // Lets stalled handlers go on (their Wait returns false).
    void ReleaseStalls() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        cv_.notify_all();
    }

    uint16_t port() const { return port_; }

    int RequestCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(requests_.size());
    }
    std::vector<HttpRequest> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    // A loopback port with nothing listening on it.
    static uint16_t RefusedPort() {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(s);
        return ntohs(addr.sin_port);
    }

private:
    friend class HttpConnection;

    bool WaitMs(int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_ || released_; });
    }

    bool Stopping() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopping_;
    }

    void AcceptLoop() {
        while (!Stopping()) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd) {
        HttpRequest request;
        if (ReadHead(fd, request)) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            HttpConnection connection(fd, *this);
            handler_(request, connection);
        }
        // Half-close, then wait (bounded) for the client to close its side, so that a test sees the client
        // done with the connection once the server has stopped.
        ::shutdown(fd, SHUT_WR);
        char buf[4096];
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            if (::recv(fd, buf, sizeof(buf), 0) <= 0) break;
        }
        ::close(fd);
    }

    bool ReadHead(int fd, HttpRequest& request) {
        std::string data;
        char buf[4096];
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (data.find("\r\n\r\n") == std::string::npos) {
            if (std::chrono::steady_clock::now() > until || Stopping()) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) return false;
            data.append(buf, static_cast<size_t>(n));
        }
        request.head = data.substr(0, data.find("\r\n\r\n") + 4);
        request.line = data.substr(0, data.find("\r\n"));
        size_t a = request.line.find(' ');
        size_t b = request.line.rfind(' ');
        if (a != std::string::npos && b > a) request.target = request.line.substr(a + 1, b - a - 1);
        return true;
    }

    Handler handler_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    bool released_ = false;
    std::vector<std::thread> connections_;
    std::vector<HttpRequest> requests_;
};

inline bool HttpConnection::Wait(int ms) { return server_.WaitMs(ms); }

}  // namespace testhttp
