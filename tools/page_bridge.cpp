/*
 * Stands in for a web view over loopback HTTP: it serves a script that gives a page
 * window.chrome.webview, serves the files of a page folder, and carries JSON between the page and
 * the caller's handler over a WebSocket. Start listens and arms the first accept; an accepted
 * connection becomes an HttpSession, and a granted upgrade passes its TCP socket to a PageSocket,
 * which joins the set in PageBridge::Impl. SendToPage picks its receivers from that set by origin.
 * Handlers run only inside Poll, on its caller's thread, and nothing is locked, so the caller must
 * poll repeatedly and use the other methods from that same thread.
 */
#include "tools/page_bridge.h"

#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace quorvane_host {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;

namespace {

// Above the panel's own bound for a web message (the payload limit and a margin), so that an oversized message
// reaches the panel and is answered with the protocol's error rather than cut off here.
constexpr std::size_t kMaxMessageBytes = std::size_t(512) << 20;

// The server's address comes from the script's own src, so a page served from elsewhere still
// reaches the bridge that gave it the shim. Waiting messages are sent in the order posted, before
// bridgeopen is dispatched. There is one connection and no reconnect: once the socket is closing
// or closed, postMessage drops its message. What arrives goes through JSON.parse, so the text
// given to SendToPage must be valid JSON.
const char kShim[] = R"JS((() => {
  // The page's side of the web view: window.chrome.webview over the host runner's WebSocket. The socket opens
  // once the page's own scripts have run, so that their listeners hear every event; messages posted before
  // then wait for it.
  if (window.chrome && window.chrome.webview) return;
  const script = document.currentScript ? new URL(document.currentScript.src, location.href) : new URL(location.href);
  const target = new EventTarget();
  const waiting = [];
  let socket = null;
  function connect() {
    socket = new WebSocket((script.protocol === 'https:' ? 'wss:' : 'ws:') + '//' + script.host + '/webview');
    socket.addEventListener('open', () => {
      for (const text of waiting.splice(0)) socket.send(text);
      target.dispatchEvent(new Event('bridgeopen'));
    });
    socket.addEventListener('message', (e) => {
      target.dispatchEvent(new MessageEvent('message', { data: JSON.parse(e.data) }));
    });
    let opened = false;
    socket.addEventListener('open', () => { opened = true; });
    // A socket that closes without having opened was refused at the handshake (an origin the plug-in does not
    // answer) or never reached the bridge.
    socket.addEventListener('close', () => target.dispatchEvent(new Event(opened ? 'bridgeclose' : 'bridgerefused')));
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', connect);
  else connect();
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) {
      const text = JSON.stringify(message);
      if (text === undefined) throw new TypeError('postMessage needs a JSON value');
      if (socket && socket.readyState === WebSocket.OPEN) socket.send(text);
      else if (!socket || socket.readyState === WebSocket.CONNECTING) waiting.push(text);
    },
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target),
  };
})();
)JS";

// Changes ASCII letters only, whatever the locale, which is enough for the host names, origins and
// file extensions compared here.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Browsers refuse module scripts that lack a JavaScript type, so .mjs is named beside .js. An
// extension not listed here is sent as plain bytes.
std::string ContentType(const fs::path& file) {
    const std::string ext = Lower(file.extension().string());
    if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
    if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".json") return "application/json";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    return "application/octet-stream";
}

}  // namespace

std::string OriginOf(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return std::string();
    const std::size_t end = url.find_first_of("/?#", scheme + 3);
    return Lower(url.substr(0, end));
}

// Declared ahead because Impl holds pointers to page sockets, while PageSocket's own code needs
// Impl complete.
class PageSocket;

// The state shared by the connections, which hold plain references to it and so must not run a
// handler after it is gone. Their handlers run only from its own io.
class PageBridge::Impl {
public:
    // Declared first because the acceptor and the signal set are built on it; members are
    // destroyed in reverse order, so it also outlives them.
    net::io_context io;
    tcp::acceptor acceptor{io};
    net::signal_set signals{io};
    fs::path pageFolder;
    MessageHandler onMessage;
    PageBridge::OriginCheck allowOrigin;
    // Holds only sockets whose handshake succeeded; a failed read or write takes its socket out.
    std::set<std::shared_ptr<PageSocket>> sockets;
    unsigned short port = 0;
    bool stop = false;

    void Accept();
    // Requests must name this server: a page whose own host name resolves to the loopback address gets nothing.
    bool HostAllowed(beast::string_view host) const {
        const std::string h = Lower(std::string(host));
        const std::string p = ":" + std::to_string(port);
        return h == "127.0.0.1" + p || h == "localhost" + p;
    }
    // The file of the page folder a request names, or empty.
    fs::path FileFor(const std::string& target) const {
        if (pageFolder.empty()) return fs::path();
        // The query is dropped first: "/docs/?v=2" becomes "/docs/" and then "docs/index.html"
        // under the page folder. Escapes are not decoded, so a path with "%" is refused, as is
        // ".." even inside a name such as "a..b.js".
        std::string path = target.substr(0, target.find_first_of("?#"));
        if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos ||
            path.find('\\') != std::string::npos || path.find('%') != std::string::npos)
            return fs::path();
        if (path.back() == '/') path += "index.html";
        std::error_code ec;
        // Links are resolved before the folder is compared, so a link leading out of the page
        // folder is refused below. So is "//etc/hosts": its remainder "/etc/hosts" is absolute and
        // replaces the folder when joined.
        const fs::path file = fs::weakly_canonical(pageFolder / path.substr(1), ec);
        if (ec || !fs::is_regular_file(file, ec)) return fs::path();
        // The closing slash keeps a sibling out: "/srv/page2/a.js" begins with "/srv/page" but not
        // with "/srv/page/".
        const std::string root = pageFolder.string() + "/";
        if (file.string().compare(0, root.size(), root) != 0) return fs::path();
        return file;
    }
};

// One page's WebSocket: its browser's origin, the page's messages in, the plug-in's out one at a time.
class PageSocket : public std::enable_shared_from_this<PageSocket> {
public:
    PageSocket(tcp::socket socket, PageBridge::Impl& bridge) : ws_(std::move(socket)), bridge_(bridge) {}

    void Accept(http::request<http::string_body> request) {
        request_ = std::move(request);
        origin_ = std::string(request_[http::field::origin]);
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kMaxMessageBytes);
        // Each pending operation holds a shared pointer to its object, here and in HttpSession.
        // When a handler returns without starting another, that reference goes, and the last one
        // to go closes the connection.
        auto self = shared_from_this();
        ws_.async_accept(request_, [self](beast::error_code ec) {
            if (ec) return;
            self->bridge_.sockets.insert(self);
            self->Read();
        });
    }
    const std::string& Origin() const { return origin_; }
    // Only a message that finds the queue empty starts a write; later ones wait for the running
    // write's handler, since a WebSocket stream allows one write at a time.
    void Send(const std::string& text) {
        out_.push_back(text);
        if (out_.size() == 1) Write();
    }

private:
    void Read() {
        auto self = shared_from_this();
        // The buffer appends to in_, so the string must be empty and the buffer made anew for each
        // message.
        in_.clear();
        inBuffer_.emplace(in_);
        ws_.async_read(*inBuffer_, [self](beast::error_code ec, std::size_t) {
            if (ec) {
                if (ec == websocket::error::message_too_big)
                    std::cerr << "bridge: a page's message exceeds " << kMaxMessageBytes
                              << " bytes; connection closed\n";
                // A read and a write may both fail on one socket; the second erase finds nothing,
                // and self keeps the object alive until the handler returns.
                self->bridge_.sockets.erase(self);
                return;
            }
            // The message is handed on as it was read, without a copy.
            std::string text = std::move(self->in_);
            // A moved-from string has no certain content, so it is set back to empty.
            self->in_ = std::string();
            // The next read starts only after the handler returns, so one page's messages are
            // handled singly and in order. The origin is passed as the browser sent it, not
            // lowered.
            if (self->bridge_.onMessage) self->bridge_.onMessage(std::move(text), self->origin_);
            self->Read();
        });
    }
    void Write() {
        auto self = shared_from_this();
        ws_.text(true);
        // The buffer only points at the front text, which must stay queued until the write ends.
        // Adding to the back of a deque leaves that element where it is.
        ws_.async_write(net::buffer(out_.front()), [self](beast::error_code ec, std::size_t) {
            if (ec) {
                self->out_.clear();
                self->bridge_.sockets.erase(self);
                return;
            }
            self->out_.pop_front();
            if (!self->out_.empty()) self->Write();
        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    PageBridge::Impl& bridge_;
    http::request<http::string_body> request_;  // the upgrade request, kept until the handshake is answered
    std::string in_;                            // the message being read, and the buffer over it
    std::optional<net::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>> inBuffer_;
    std::deque<std::string> out_;
    std::string origin_;
};

// One HTTP connection: the shim, the page folder's files, or the upgrade to a page's WebSocket.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, PageBridge::Impl& bridge) : stream_(std::move(socket)), bridge_(bridge) {}

    void Read() {
        // A connection may carry several requests, and nothing of the last one may remain. buffer_
        // is kept, as it can already hold the start of the next.
        request_ = {};
        // One deadline covers reading the request and writing its reply. An idle connection
        // therefore ends after 30 seconds.
        stream_.expires_after(std::chrono::seconds(30));
        auto self = shared_from_this();
        http::async_read(stream_, buffer_, request_, [self](beast::error_code ec, std::size_t) {
            if (!ec) self->Answer();
        });
    }

private:
    void Answer() {
        // Checked before anything else, so it covers the upgrade as well as the files.
        if (!bridge_.HostAllowed(request_[http::field::host]))
            return Reply(http::status::forbidden, "text/plain", "forbidden\n");
        const std::string target(request_.target());
        if (websocket::is_upgrade(request_)) {
            if (target != "/webview") return Reply(http::status::not_found, "text/plain", "not found\n");
            // Only the page the web view shows may talk to the plug-in: another origin, or none, is refused
            // before a socket exists, so that page learns it at once and never hears a message.
            const std::string origin = Lower(std::string(request_[http::field::origin]));
            // Browsers send "null" for a page with an opaque origin, such as a sandboxed frame.
            // With no origin check given to Start, every upgrade is refused.
            if (origin.empty() || origin == "null" || !bridge_.allowOrigin || !bridge_.allowOrigin(origin)) {
                std::cerr << "bridge: refused the WebSocket of origin " << (origin.empty() ? "(none)" : origin) << "\n";
                return Reply(http::status::forbidden, "text/plain", "this page's origin may not talk to the plug-in\n");
            }
            // The WebSocket stream keeps its own timeouts; the 30-second deadline set for HTTP
            // must not go on beneath them.
            stream_.expires_never();
            std::make_shared<PageSocket>(stream_.release_socket(), bridge_)->Accept(std::move(request_));
            return;
        }
        if (request_.method() != http::verb::get && request_.method() != http::verb::head)
            return Reply(http::status::method_not_allowed, "text/plain", "method not allowed\n");
        // Answered before the page folder is searched, so the shim is there without a folder, and
        // a file of the same name cannot replace it.
        if (target == "/webview-shim.js") return Reply(http::status::ok, "text/javascript; charset=utf-8", kShim);
        const fs::path file = bridge_.FileFor(target);
        std::ifstream in(file, std::ios::binary);
        if (file.empty() || !in) return Reply(http::status::not_found, "text/plain", "not found\n");
        std::ostringstream body;
        body << in.rdbuf();
        Reply(http::status::ok, ContentType(file), body.str());
    }
    void Reply(http::status status, const std::string& type, std::string body) {
        // async_write refers to the response without copying it, so the handler shares ownership
        // until the write ends.
        auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-store");
        response->keep_alive(request_.keep_alive());
        if (request_.method() != http::verb::head) response->body() = std::move(body);
        response->prepare_payload();
        auto self = shared_from_this();
        http::async_write(stream_, *response, [self, response](beast::error_code ec, std::size_t) {
            if (ec) return;
            // True when the connection is not kept alive: the sending side is shut to mark the
            // end, and no further request is read.
            if (response->need_eof()) {
                beast::error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            self->Read();
        });
    }

    beast::tcp_stream stream_;
    PageBridge::Impl& bridge_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
};

void PageBridge::Impl::Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (!ec) std::make_shared<HttpSession>(std::move(socket), *this)->Read();
        // Accepting goes on after a failed accept and ends only when the acceptor is closed.
        if (acceptor.is_open()) Accept();
    });
}

PageBridge::PageBridge() : impl_(new Impl) {}

// Nothing runs the io after this, so pending handlers are not called; they are destroyed with the
// io_context, and the connections they hold go with them.
PageBridge::~PageBridge() {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->signals.cancel(ignored);
    impl_->sockets.clear();
    impl_->io.stop();
}

bool PageBridge::Start(unsigned short port, const std::string& pageFolder, MessageHandler onMessage,
                       OriginCheck allowOrigin, std::string* error) {
    Impl& b = *impl_;
    if (!pageFolder.empty()) {
        std::error_code ec;
        // Made canonical because FileFor compares resolved file paths with this text.
        b.pageFolder = fs::canonical(pageFolder, ec);
        if (ec || !fs::is_directory(b.pageFolder)) {
            *error = "the page folder " + pageFolder + " is not there";
            return false;
        }
    }
    b.onMessage = std::move(onMessage);
    b.allowOrigin = std::move(allowOrigin);
    beast::error_code ec;
    const tcp::endpoint at(net::ip::make_address("127.0.0.1"), port);
    b.acceptor.open(at.protocol(), ec);
    // Each step runs only if those before it succeeded, so ec keeps the first failure for the
    // message.
    if (!ec) b.acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) b.acceptor.bind(at, ec);
    if (!ec) b.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message();
        return false;
    }
    // Read back because port 0 lets the system choose one; HostAllowed and Origin need the real
    // number.
    b.port = b.acceptor.local_endpoint().port();
    // A signal the process was started with ignored stays ignored.
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction now {};
        // Adding a signal to the set would replace the ignoring, as when a shell starts a
        // background job with SIGINT ignored. sa_handler is meaningful only without SA_SIGINFO, so
        // the flag is tested first.
        if (sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) continue;
        b.signals.add(sig, ec);
    }
    // A signal only sets the flag, and only while Poll runs; the caller's loop must ask
    // StopRequested and end itself.
    b.signals.async_wait([&b](beast::error_code e, int) {
        if (!e) b.stop = true;
    });
    b.Accept();
    return true;
}

unsigned short PageBridge::Port() const { return impl_->port; }

std::string PageBridge::Origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void PageBridge::Poll(std::chrono::milliseconds wait) {
    // An io_context that ran out of work stays stopped, and run_for would return at once without a
    // restart.
    if (impl_->io.stopped()) impl_->io.restart();
    // Runs handlers until the whole wait has passed, not just until the first event, as long as
    // work is pending.
    impl_->io.run_for(wait);
}

void PageBridge::SendToPage(const std::string& json, const std::string& pageUri) {
    // Every open socket of the page's origin gets the message, so two tabs of one origin both hear
    // it. A URI without "://" reaches none.
    const std::string origin = OriginOf(pageUri);
    if (origin.empty()) return;
    // A copy: a failed write takes its socket out of the set.
    const std::set<std::shared_ptr<PageSocket>> sockets = impl_->sockets;
    for (const auto& s : sockets)
        if (Lower(s->Origin()) == origin) s->Send(json);
}

int PageBridge::Connections() const { return static_cast<int>(impl_->sockets.size()); }

bool PageBridge::StopRequested() const { return impl_->stop; }

const char* PageBridge::ShimScript() { return kShim; }

}  // namespace quorvane_host
