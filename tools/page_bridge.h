// The web view's page in a real browser: a loopback HTTP and WebSocket server that serves the page's side of the
// web-view API (window.chrome.webview.postMessage and its "message" events) as a small script, the files of a
// page folder, and one WebSocket per page over which the page's messages and the plug-in's replies travel.
// Everything runs on the caller's thread, inside Poll; the server listens on 127.0.0.1 only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace quorvane_host {

class PageBridge {
public:
    // Called with the JSON text of every message a page posts, and the origin its browser gave the connection.
    using MessageHandler = std::function<void(std::string json, const std::string& origin)>;

    PageBridge();
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // Whether a page of this origin (lower case, "scheme://host[:port]") may open a WebSocket.
    using OriginCheck = std::function<bool(const std::string& origin)>;

    // Listens on 127.0.0.1:port (0: a free port the system picks). pageFolder (may be empty) is served at the
    // root, "/" being its index.html. A WebSocket handshake without an Origin, or with one `allowOrigin` refuses,
    // is answered 403. False with the reason when the port cannot be had.
    bool Start(unsigned short port, const std::string& pageFolder, MessageHandler onMessage, OriginCheck allowOrigin,
               std::string* error);
    unsigned short Port() const;
    // "http://127.0.0.1:PORT"
    std::string Origin() const;

    // Runs the network work that is ready, waiting at most `wait` for some.
    void Poll(std::chrono::milliseconds wait);
    // A message the plug-in posted to the page now shown at pageUri: sent to every page of that origin.
    void SendToPage(const std::string& json, const std::string& pageUri);
    // Pages connected now (of any origin).
    int Connections() const;
    // SIGINT or SIGTERM arrived.
    bool StopRequested() const;

    // The script that gives a page window.chrome.webview, served at "/webview-shim.js".
    static const char* ShimScript();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// "scheme://host[:port]" of a URL, lower case; empty when it has no scheme.
std::string OriginOf(const std::string& url);

}  // namespace quorvane_host
