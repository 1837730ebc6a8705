/*
 * Hosts a WebView2 page in a tool window that docks itself beside the host's main window. Show
 * makes the container and starts the web view environment; its callback asks for a controller, and
 * the controller's callback takes the view, subscribes to events and navigates. Timers follow the
 * host window, restart a creation that hangs, and replace a page that does not connect with an
 * error page. Messages from the page are queued in the callback, drained from a posted window
 * message, passed to the transfer receiver and answered. The state is reference counted, because
 * callbacks may arrive after Close, and it is used without locks, so everything must run on the
 * container's thread.
 */
#include "quorvane/panel_window.h"

#include <algorithm>
#include <atomic>
#include <deque>

#include "platform/webview/webview2.h"
#include "platform/win32/win32.h"
#include "platform/win32/win_process.h"
#include "quorvane/packet_fields.h"
#include "quorvane/panel_post.h"
#include "quorvane/plugin_log.h"
#include "quorvane/settings.h"
#include "quorvane/transfer.h"

namespace ondrel {

namespace {

// Identifiers of the timers on the container window. Setting a timer again under the same
// identifier restarts it, which the watchdog and connection timers rely on.
const UINT_PTR kFollowTimer = 0xC3A1;
const UINT_PTR kWatchdogTimer = 0xC3A2;
const UINT_PTR kRetryTimer = 0xC3A3;
const UINT_PTR kConnectTimer = 0xC3A4;
const char16_t kContainerClass[] = u"OndrelWebViewPanel";

void LogPanel(const std::string& text) { Log(kLogInfo, "webview", text); }

std::string Hex(unsigned long v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%lx", v);
    return buffer;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Lets an address with and without its closing slash compare equal.
std::string TrimSlashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// 96 dots per inch is a scale of 1, so 144 gives 1.5; an unknown value counts as 1.
double SystemDpiScale() {
    const UINT dpi = GetDpiForSystem();
    return dpi == 0 ? 1.0 : dpi / 96.0;
}

std::string PanelModuleFolder() { return ModuleFolder(); }

// Tells the host's main window from its dialogs and palettes: visible, in this process, without a
// visible owner, with a maximize box, not a tool window and at least 301 pixels each way. A 300 by
// 900 window is refused.
bool IsHostMainWindowCandidate(HWND w, HWND exclude) {
    if (w == nullptr || w == exclude || !IsWindow(w) || !IsWindowVisible(w)) return false;
    HWND owner = GetWindow(w, GW_OWNER);
    if (owner != nullptr && IsWindowVisible(owner)) return false;
    if ((GetWindowLongPtrW(w, GWL_STYLE) & WS_MAXIMIZEBOX) == 0) return false;
    DWORD process = 0;
    GetWindowThreadProcessId(w, &process);
    if (process != GetCurrentProcessId()) return false;
    // The panel has a maximize box too, so this test also keeps a panel container from being taken
    // for the host window when no window is excluded.
    if (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) return false;
    RECT r{};
    if (!GetWindowRect(w, &r)) return false;
    return r.right - r.left >= 301 && r.bottom - r.top >= 301;
}

// Passed to the enumeration as a pointer to a local; that works because EnumWindows returns only
// after its last callback.
struct HostSearch {
    HWND exclude;
    HWND found;
};

BOOL CALLBACK FindHostProc(HWND w, LPARAM data) {
    HostSearch* s = reinterpret_cast<HostSearch*>(data);
    if (IsHostMainWindowCandidate(w, s->exclude) && !IsIconic(w)) {
        s->found = w;
        // FALSE ends the enumeration at the first match.
        return FALSE;
    }
    return TRUE;
}

// Prefers a main window that is not minimized. The fallback has to meet the same conditions except
// that one, so a minimized owner can still be answered.
HWND FindHostMainWindow(HWND exclude, HWND fallback) {
    HostSearch search{exclude, nullptr};
    EnumWindows(&FindHostProc, reinterpret_cast<LPARAM>(&search));
    if (search.found) return search.found;
    return IsHostMainWindowCandidate(fallback, exclude) ? fallback : nullptr;
}

// The largest web message that can be a packet: the payload limit and a margin for the packet around it.
std::uint64_t WebMessageBound() { return static_cast<std::uint64_t>(GetSettings().maxPayloadBytes) + (1u << 20); }

// Stands in the queue for a message refused for its size; a web message's JSON text never starts with a control
// character.
const char kOversizedMessage[] = "\x01oversized";

// A string the web view allocated, `units` UTF-16 units long, as UTF-8; the string is freed.
std::string TaskStringToUtf8(LPWSTR s, std::size_t units) {
    // The first conversion call measures and the second fills. The length is given explicitly, so
    // no terminator ends up in the result.
    std::string out;
    const int n = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n));
        WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(units), &out[0], n, nullptr, nullptr);
    }
    // Freed even when nothing could be converted; the caller must not touch the string again.
    CoTaskMemFree(s);
    return out;
}

// Takes ownership of a string the web view allocated, copies it and frees it; null gives an empty
// text.
std::u16string ReadTaskString(LPWSTR s) {
    std::u16string out = s ? std::u16string(s) : std::u16string();
    if (s) CoTaskMemFree(s);
    return out;
}

// Template for ShowErrorPage, which fills the two placeholders. The address stands in an attribute
// as well as in text, so it must be escaped including its quotes. The retry button reads it back
// from the title, where the browser has already undone the escaping.
const char16_t kErrorPage[] =
    uR"HTML(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>无法连接</title>
<meta name="color-scheme" content="light dark">
<style>
body{font-family:"Microsoft YaHei UI",sans-serif;margin:0;display:flex;align-items:center;justify-content:center;min-height:100vh;background:#f4f5f7;color:#222}
@media (prefers-color-scheme: dark){body{background:#1e1f22;color:#ddd}.card{background:#2b2d31}}
.card{background:#fff;border-radius:12px;padding:28px;max-width:360px;box-shadow:0 2px 12px rgba(0,0,0,.12)}
.icon{font-size:36px}.chip{font-family:Consolas,monospace;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;background:rgba(127,127,127,.15);padding:4px 8px;border-radius:6px}
.tips{margin:16px 0;padding:12px;border-radius:8px;background:rgba(127,127,127,.1)}button{width:100%;padding:10px;border:0;border-radius:8px;background:#2f6fed;color:#fff;font-size:15px}
.spin{display:none;width:12px;height:12px;border:2px solid #fff;border-top-color:transparent;border-radius:50%;animation:r 1s linear infinite;margin-right:6px;vertical-align:-2px}@keyframes r{to{transform:rotate(360deg)}}
</style></head><body><div class="card"><div class="icon">&#9888;</div><h2>无法连接到Ondrel服务</h2>
<p>{{REASON}}</p><div class="chip" id="url" title="{{URL}}">{{URL}}</div>
<div class="tips"><b>可以试试</b><ul><li>检查电脑网络是否连通</li><li>公司网络可能需要代理或 VPN</li><li>稍等片刻后重新连接</li></ul></div>
<button id="retry" onclick="this.disabled=true;document.getElementById('spin').style.display='inline-block';document.getElementById('label').textContent='正在重新连接…';location.href=document.getElementById('url').title;"><span class="spin" id="spin"></span><span id="label">重新连接</span></button>
</div></body></html>)HTML";

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not expanded again.
std::u16string ReplaceAll(std::u16string text, const std::u16string& what, const std::u16string& with) {
    for (std::size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Seat chosen for this process, null until first asked for. Panels in the same process share it.
std::u16string* g_seatFolder = nullptr;
// While this handle is open the named mutex exists, and its existence is what marks the seat as
// taken.
HANDLE g_seatMutex = nullptr;

}  // namespace

// The cast through 32 bits keeps a negative code from printing with leading f digits where long is
// wider: the result reads like "HRESULT=0x8007139f".
std::string FormatHresultError(const std::string& what, long hr) {
    return what + " failed: HRESULT=0x" + Hex(static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
}

// Works on single UTF-16 units; the five characters replaced are one unit each, so surrogate pairs
// pass through unchanged.
std::u16string HtmlEscape(const std::u16string& text) {
    std::u16string out;
    for (char16_t c : text) {
        switch (c) {
            case u'"': out += u"&quot;"; break;
            case u'&': out += u"&amp;"; break;
            case u'\'': out += u"&#39;"; break;
            case u'<': out += u"&lt;"; break;
            case u'>': out += u"&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// Turns the web view's error status into the reason shown on the error page. A status without its
// own text keeps its number in the message, so it can still be told apart in the log.
std::string WebErrorStatusText(int status) {
    switch (status) {
        case 0: return "无法连接到服务器";
        case 1:
        case 2:
        case 3:
        case 4:
        case 5: return "证书有问题（检查系统时间或代理）";
        case 6: return "服务器不可达";
        case 7: return "连接超时";
        case 9: return "连接被中断";
        case 10: return "连接被重置";
        case 11: return "网络已断开";
        case 12: return "无法建立连接";
        case 13: return "域名解析失败（检查网络或 DNS）";
        case 18: return "需要代理认证";
        default: return "页面打开失败（错误码 " + std::to_string(status) + "）";
    }
}

// Scheme and host with port, in lower case, for comparing where pages come from. All file
// addresses share one origin, and text without "://" has the empty one. Ports are compared as
// written, so an address that spells out the default port differs from one that leaves it out.
std::string UrlOrigin(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return std::string();
    std::string lower = url.substr(0, scheme);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "file") return "file://";
    // The search starts behind "://", whose own slashes would otherwise end the host at once.
    const std::size_t end = url.find_first_of("/?#", scheme + 3);
    std::string host = url.substr(scheme + 3, end == std::string::npos ? std::string::npos : end - scheme - 3);
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower + "://" + host;
}

// Claims the lowest free seat from 1 to 8, so that host processes running side by side use
// separate profile folders: "WebView2", "WebView2-2" and so on. The answer is remembered; a second
// search would find this process's own mutex and move on to another seat.
std::u16string SeatProfileFolderName() {
    if (g_seatFolder) return *g_seatFolder;
    std::u16string name;
    for (int n = 1; n <= 8 && name.empty(); ++n) {
        const std::u16string mutexName = u"Local\\Tollmere.Ondrel.Profile." + Utf8ToWide(std::to_string(n));
        HANDLE h = CreateMutexW(nullptr, FALSE, mutexName.c_str());
        if (h == nullptr) continue;
        // CreateMutexW returns a handle even when the mutex already exists, so the last error has
        // to be read before another call changes it. The handle is closed to avoid keeping another
        // process's seat occupied.
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(h);
            continue;
        }
        g_seatMutex = h;  // held for the life of the process
        name = n == 1 ? u"WebView2" : u"WebView2-" + Utf8ToWide(std::to_string(n));
    }
    // With no seat to be had, the process number makes the name: process 4120 gets
    // "WebView2-p4120".
    if (name.empty()) name = u"WebView2-p" + Utf8ToWide(std::to_string(GetCurrentProcessId()));
    g_seatFolder = new std::u16string(name);
    return name;
}

// Closing the handle frees the seat for other processes, and the next SeatProfileFolderName call
// chooses afresh.
void ForgetSeatProfileFolder() {
    delete g_seatFolder;
    g_seatFolder = nullptr;
    if (g_seatMutex) CloseHandle(g_seatMutex);
    g_seatMutex = nullptr;
}

// ---- Implementation ------------------------------------------------------------------------------------

class Win32WebView2PanelWindow::Implementation {
public:
    explicit Implementation(HWND owner) : givenOwner(owner) {}
    // Close may already have run; it returns early when nothing is left to release.
    virtual ~Implementation() { Close(); }

    void AddRef() { ++refCount; }
    // Can destroy the object, so a member function that calls it must not touch a member
    // afterwards.
    void Release() {
        if (--refCount == 0) delete this;
    }

    // True means the panel is up or its creation has begun, not that the page has loaded; later
    // failures appear in lastError. False also leaves its reason there.
    bool Show(const std::string& url);
    void Close();
    // True when the message is dealt with and result is set; on false the window procedure goes on
    // to the default handling.
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    void PostWebMessageAsJson(const std::string& json);

    // Callbacks.
    void EnvironmentCreated(HRESULT hr, ICoreWebView2Environment* env);
    void ControllerCreated(HRESULT hr, ICoreWebView2Controller* ctl);
    void QueueWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args);
    void OnNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args);
    void OnContentLoading(ICoreWebView2ContentLoadingEventArgs* args);
    void OnNavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args);

    // Whether the panel keeps to its docking place. Moving or resizing it by hand turns this off,
    // and showing it again turns it on.
    bool follow = true;
    bool inSizeMove = false;
    // The window the container currently belongs to. It starts from givenOwner when there is one
    // and changes when RefreshOwner finds another main window.
    HWND owner = nullptr;
    RECT lastHostRect{0, 0, 0, 0};
    // The container exists but stays hidden until the host window has come to rest.
    bool pendingReveal = false;
    // Separates a hide the user asked for from one that FollowTick should undo.
    bool userClosed = false;
    RECT lastPanelRect{0, 0, 0, 0};
    // How many samples in a row found the host window at the same place; see RevealWhenDocked.
    std::int32_t stableCount = 0;
    RECT lastSeenMainRect{0, 0, 0, 0};
    std::uint32_t createdTicks = 0;
    // True from FullStart until the page is navigating or creation has failed; Watchdog and Retry
    // act only while it is set.
    bool creating = false;
    // Limits the change to the "-alt" profile folder to once per start, so two folders in use
    // cannot make the attempts alternate for ever.
    bool altFolderUsed = false;
    // Number of the current creation attempt. Completion handlers keep a copy and do nothing with
    // the panel when it no longer matches.
    std::uint32_t generation = 0;
    std::uint32_t attempts = 0;
    std::u16string profileFolderName = u"WebView2";
    CreateCoreWebView2EnvironmentWithOptionsFn createEnvironment = nullptr;
    // Begins at 1 for the reference held by the panel object, which its destructor gives back.
    std::atomic<std::uint32_t> refCount{1};
    // Set by Close and not cleared again, so a closed panel cannot be reopened; a new object is
    // needed.
    bool closing = false;
    HWND givenOwner;
    std::int32_t baseWidth = 416, baseHeight = 1040;
    HWND container = nullptr;
    HMODULE ole32 = nullptr;
    HMODULE loader = nullptr;
    ICoreWebView2Environment* environment = nullptr;
    ICoreWebView2Controller* controller = nullptr;
    ICoreWebView2* webView = nullptr;
    EventRegistrationToken webMessageToken{0};
    bool webMessageSubscribed = false;
    bool navigationSubscribed = false;
    // A front-end navigation is under way and has neither delivered content, nor failed, nor timed
    // out.
    bool awaitingConnection = false;
    bool connectedOnce = false;
    std::u16string lastNavigationUrl;
    TransferReceiver receiver;
    // Messages in order of arrival, filled by QueueWebMessage and emptied by DrainWebMessages.
    std::deque<std::string> pendingMessages;
    std::u16string frontendUrl;
    std::string lastError;
    // Set only when this panel's own CoInitializeEx call succeeded, which is when Close owes a
    // CoUninitialize.
    bool comInitialized = false;
    bool ownsContainer = false;
    bool shown = false;
    bool draining = false;

private:
    bool CreateContainer();
    bool FullStart();
    bool StartEnvironment(const std::u16string& folderName);
    void SetLoadFailed(const std::string& message);
    void ReleaseWebView();
    void ResizeWebView();
    void ResetAfterContainerLoss();
    void RevealWhenDocked();
    bool RefreshOwner();
    void DockBesideOwner(bool force);
    void FollowTick();
    void PaintStatusText();
    void SubscribeNavigationEvents();
    void ShowErrorPage(const std::string& reason);
    void Watchdog();
    void Retry();
    void DrainWebMessages();
    void HandleWebMessage(const std::string& text);
    std::u16string ProfileDataFolder(const std::u16string& name);
};

namespace {

// Borrowed pointer to the newest panel's state, read by the message sink and set to null when that
// panel goes.
Win32WebView2PanelWindow::Implementation* g_currentPanelImpl = nullptr;

// Every callback object holds one reference on the panel's state, so the state outlives what the web view
// may still deliver; a callback after Close finds `closing` and touches nothing.
template <class Interface>
class PanelCallback : public Interface {
public:
    PanelCallback(Win32WebView2PanelWindow::Implementation* impl, const IID& iid) : impl_(impl), iid_(iid) {
        impl_->AddRef();
    }
    virtual ~PanelCallback() { impl_->Release(); }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        // Answers for IUnknown and the one event interface it implements; anything else is
        // refused.
        if (iid == IID_IUnknown || iid == iid_) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    Win32WebView2PanelWindow::Implementation* impl_;

private:
    IID iid_;
    // Starts at 1 for the creator, which releases it right after handing the object over; from
    // then on the web view's own references keep it alive.
    std::atomic<ULONG> refs_{1};
};

class EnvironmentCompletedHandler : public PanelCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> {
public:
    // Copies the generation when constructed, so StartEnvironment has to raise the counter before
    // it makes the handler.
    explicit EnvironmentCompletedHandler(Win32WebView2PanelWindow::Implementation* impl)
        : PanelCallback(impl, IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler),
          generation_(impl->generation) {}
    HRESULT Invoke(HRESULT hr, ICoreWebView2Environment* env) override {
        if (!impl_->closing && generation_ == impl_->generation) impl_->EnvironmentCreated(hr, env);
        return S_OK;
    }

private:
    std::uint32_t generation_;
};

class ControllerCompletedHandler : public PanelCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> {
public:
    explicit ControllerCompletedHandler(Win32WebView2PanelWindow::Implementation* impl)
        : PanelCallback(impl, IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler),
          generation_(impl->generation) {}
    HRESULT Invoke(HRESULT hr, ICoreWebView2Controller* ctl) override {
        if (!impl_->closing && generation_ == impl_->generation) impl_->ControllerCreated(hr, ctl);
        else if (SUCCEEDED(hr) && ctl != nullptr) ctl->Close();
        return S_OK;
    }

private:
    std::uint32_t generation_;
};

class WebMessageReceivedHandler : public PanelCallback<ICoreWebView2WebMessageReceivedEventHandler> {
public:
    explicit WebMessageReceivedHandler(Win32WebView2PanelWindow::Implementation* impl)
        : PanelCallback(impl, IID_ICoreWebView2WebMessageReceivedEventHandler) {}
    HRESULT Invoke(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) override {
        if (!impl_->closing) impl_->QueueWebMessage(args);
        return S_OK;
    }
};

// One template serves the three navigation events: the member function to call is passed in, and
// the checks for a closed panel and a null argument stand in one place.
template <class Interface, class Args>
class NavEventHandler : public PanelCallback<Interface> {
public:
    typedef void (Win32WebView2PanelWindow::Implementation::*Routine)(Args*);
    NavEventHandler(Win32WebView2PanelWindow::Implementation* impl, const IID& iid, Routine routine)
        : PanelCallback<Interface>(impl, iid), routine_(routine) {}
    HRESULT Invoke(ICoreWebView2*, Args* args) override {
        if (!this->impl_->closing && args != nullptr) (this->impl_->*routine_)(args);
        return S_OK;
    }

private:
    Routine routine_;
};

// The state pointer is null until CreateContainer stores it and again once Close clears it;
// messages outside that span get the default handling.
LRESULT CALLBACK PanelContainerWndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* impl = reinterpret_cast<Win32WebView2PanelWindow::Implementation*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (message == WM_CLOSE) {
        LRESULT ignored = 0;
        if (impl) impl->HandleMessage(message, wParam, lParam, &ignored);
        // Closing only hides the window, since the default handling would destroy it along with
        // the page. HandleMessage runs first so that the hide is already known to be the user's.
        ShowWindow(w, SW_HIDE);
        return 0;
    }
    LRESULT result = 0;
    if (impl && impl->HandleMessage(message, wParam, lParam, &result)) return result;
    return DefWindowProcW(w, message, wParam, lParam);
}

}  // namespace

using Impl = Win32WebView2PanelWindow::Implementation;

bool Impl::CreateContainer() {
    if (container != nullptr) {
        ShowWindow(container, SW_SHOW);
        return true;
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PanelContainerWndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kContainerClass;
    // The result is not checked: registration fails when an earlier panel registered the class,
    // and the class can be used all the same.
    RegisterClassExW(&wc);
    owner = givenOwner ? givenOwner : FindHostMainWindow(nullptr, nullptr);
    const double s = SystemDpiScale();
    int width = static_cast<int>(baseWidth * s + 0.5), height = static_cast<int>(baseHeight * s + 0.5);
    RECT work{};
    const bool haveWork = SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) != FALSE;
    if (haveWork) {
        // Leaves 40 pixels of the work area free, but does not go below 480 unless the work area
        // itself is lower. A work area of 400 gives 360 at first and then 400.
        height = std::min<int>(work.bottom - work.top - 40, height);
        if (height < 480) height = std::min<int>(work.bottom - work.top, 480);
    }
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    RECT o{};
    if (owner && GetWindowRect(owner, &o)) {
        x = o.right - width - 24;
        y = o.top + ((o.bottom - o.top) - height) / 2;
        if (haveWork && y < work.top) y = work.top;
        LogPanel("Win32WebView2PanelWindow::CreateOwnedContainer");
    } else {
        LogPanel("Win32WebView2PanelWindow::CreateStandaloneContainer");
    }
    // Created without the visible style, so nothing appears until RevealWhenDocked. Being owned
    // keeps it above the host window, but also means that it is destroyed together with that
    // window.
    container = CreateWindowExW(WS_EX_TOOLWINDOW, kContainerClass, u"Ondrel", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                x == CW_USEDEFAULT ? 0 : x, y == CW_USEDEFAULT ? 0 : y, width, height, owner, nullptr,
                                wc.hInstance, nullptr);
    if (container == nullptr) {
        lastError = "CreateWindowExW failed: GetLastError=" + std::to_string(GetLastError());
        LogPanel(lastError);
        return false;
    }
    ownsContainer = true;
    // Stored after creation, so the messages sent during CreateWindowExW do not reach the panel's
    // state.
    SetWindowLongPtrW(container, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    follow = true;
    pendingReveal = true;
    stableCount = 0;
    createdTicks = GetTickCount();
    SetTimer(container, kFollowTimer, 300, nullptr);
    // Takes the first sample at once. One sample is not enough to show the window, so the follow
    // timer has to confirm it.
    RevealWhenDocked();
    return true;
}

// Shows the container once two samples in a row find the host window at the same rectangle, or
// after ten seconds in any case. Rectangles A, B, B count 1, 1, 2, so the panel appears at the
// third.
void Impl::RevealWhenDocked() {
    HWND m = FindHostMainWindow(container, owner);
    RECT r{0, 0, 0, 0};
    if (m && IsWindowVisible(m) && !IsIconic(m) && GetWindowRect(m, &r)) {
        stableCount = (stableCount >= 1 && SameRect(r, lastSeenMainRect)) ? stableCount + 1 : 1;
    } else {
        stableCount = 0;
        r = RECT{0, 0, 0, 0};
    }
    lastSeenMainRect = r;
    // Unsigned subtraction stays right when the tick counter wraps round to zero.
    const std::uint32_t elapsed = GetTickCount() - createdTicks;
    if (stableCount < 2 && elapsed <= 10000) return;
    pendingReveal = false;
    DockBesideOwner(true);
    ShowWindow(container, SW_SHOW);
    // Paints the loading text at once instead of waiting for the message queue to run empty.
    UpdateWindow(container);
    LogPanel(elapsed > 10000 && stableCount < 2 ? "reveal: 10 秒没等到稳定的 Creo 主窗口，照样显示"
                                                : "reveal: 已停靠后显示");
}

// Moves the container to another owner when the host's main window has changed. True only when it
// did, which makes DockBesideOwner place the panel again.
bool Impl::RefreshOwner() {
    if (!container) return false;
    HWND m = FindHostMainWindow(container, owner);
    if (m == nullptr || m == owner) return false;
    WCHAR cls[63] = {}, title[127] = {};
    GetClassNameW(m, cls, 63);
    GetWindowTextW(m, title, 127);
    LogPanel("dock: owner -> " + WideToUtf8(cls) + " \"" + WideToUtf8(title) + "\"");
    // For a top-level window this index sets the owner, not a parent.
    SetWindowLongPtrW(container, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(m));
    owner = m;
    // The window directly above the new owner serves as the insertion point, which puts the panel
    // between the two; with nothing above, it goes to the top.
    HWND above = GetWindow(m, GW_HWNDPREV);
    if (above != container)
        SetWindowPos(container, above ? above : HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    return true;
}

// Puts the panel inside the owner's right edge. Without force it does nothing while both the owner
// and the panel are where the last docking left them.
void Impl::DockBesideOwner(bool force) {
    if (!container) return;
    const bool changed = RefreshOwner();
    RECT r{};
    // A minimized window reports a rectangle off the screen, so the panel stays where it is until
    // the owner returns.
    if (!owner || !IsWindow(owner) || IsIconic(owner) || !GetWindowRect(owner, &r)) return;
    if (!changed && !force && SameRect(r, lastHostRect)) {
        RECT now{};
        if (!GetWindowRect(container, &now) || SameRect(now, lastPanelRect)) return;
        LogPanel("panel: 被挪离停靠位置（Creo 窗口没动）-> 拉回");
    }
    lastHostRect = r;
    RECT a = r;
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &mi)) {
        const RECT& wk = mi.rcWork;
        // Docks to the part of the owner inside the monitor's work area, so a window that hangs
        // over the screen edge does not take the panel with it. With no overlap the whole window
        // rectangle is used.
        RECT i{std::max(r.left, wk.left), std::max(r.top, wk.top), std::min(r.right, wk.right),
               std::min(r.bottom, wk.bottom)};
        if (i.right > i.left && i.bottom > i.top) a = i;
    }
    const double s = SystemDpiScale();
    const int aw = a.right - a.left, ah = a.bottom - a.top;
    // At scale 1 in an area of 1920 by 1040 the width is the smaller of 416 and 960, the height
    // 832, x = 1920 - 8 - 416 = 1496 and y = 104.
    const int width = std::min(static_cast<int>(baseWidth * s + 0.5), aw / 2);
    const int height = 4 * ah / 5;
    const int x = a.right - static_cast<int>(8 * s + 0.5) - width;
    const int y = a.top + (ah - height) / 2;
    SetWindowPos(container, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // Read back instead of assumed, because the system may adjust the size; the next tick compares
    // against what the window really got.
    GetWindowRect(container, &lastPanelRect);
}

// Runs about every 300 milliseconds. First it reveals a waiting panel, then repairs one that was
// hidden or covered, and last keeps it docked.
void Impl::FollowTick() {
    if (pendingReveal) RevealWhenDocked();
    if (shown && !userClosed && !pendingReveal) {
        if (!IsWindowVisible(container)) {
            // The stored owner may have been destroyed in the meantime, in which case the main
            // window is searched for again.
            HWND m = IsWindow(owner) ? owner : FindHostMainWindow(container, nullptr);
            if (m && IsWindowVisible(m) && !IsIconic(m)) {
                LogPanel("panel: 不是用户关的却不可见（Creo 换模型时被藏了）-> 重新显示");
                if (follow) DockBesideOwner(true);
                // Shown without activation, so the keyboard focus stays in the host.
                ShowWindow(container, SW_SHOWNOACTIVATE);
            }
        } else if (owner && IsWindowVisible(owner) && !IsIconic(owner)) {
            bool above = false;
            // Climbs the stacking order from the owner; meeting the container on the way means it
            // is not covered by the owner.
            for (HWND w = GetWindow(owner, GW_HWNDPREV); w != nullptr; w = GetWindow(w, GW_HWNDPREV))
                if (w == container) above = true;
            if (!above) {
                HWND over = GetWindow(owner, GW_HWNDPREV);
                SetWindowPos(container, over ? over : HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
                LogPanel("panel: 被 Creo 主窗口盖住 -> 放回主窗口之上");
            }
        }
    }
    if (container && IsWindowVisible(container)) {
        if (follow) DockBesideOwner(false);
        else RefreshOwner();
    }
}

// Draws the loading or failure text while there is no page. BeginPaint and EndPaint must both run,
// or Windows goes on sending paint messages.
void Impl::PaintStatusText() {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(container, &ps);
    RECT client{};
    GetClientRect(container, &client);
    FillRect(dc, &client, reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1)));
    std::u16string text;
    if (creating || lastError.empty()) {
        text = u"正在加载Ondrel…";
    } else {
        text =
            u"Ondrel 面板没能加载：\n\n" + Utf8ToWide(lastError) +
            u"\n\n请关闭面板后重新打开（会自动重试）。仍不行请把日志发给我们：\n%LOCALAPPDATA%\\Tollmere\\Ondrel\\logs";
    }
    RECT box{client.left + 16, client.top + 16, client.right - 16, client.bottom - 16};
    // A negative height asks for a character size: 10 points at 96 dots per inch come to 13
    // pixels.
    HFONT font = CreateFontW(-MulDiv(10, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 5, 0,
                             u"Microsoft YaHei UI");
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, lastError.empty() ? RGB(0x60, 0x60, 0x60) : RGB(0xB0, 0x20, 0x20));
    DrawTextW(dc, text.c_str(), -1, &box, DT_WORDBREAK);
    // The font must be out of the device context before it is deleted.
    SelectObject(dc, old);
    DeleteObject(font);
    EndPaint(container, &ps);
}

// For a window that is already gone: it releases the web view and forgets the handle without
// destroying anything, so the next Show builds a new container.
void Impl::ResetAfterContainerLoss() {
    ReleaseWebView();
    container = nullptr;
    owner = nullptr;
    ownsContainer = shown = creating = pendingReveal = false;
    lastHostRect = RECT{0, 0, 0, 0};
}

bool Impl::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (message) {
        case WM_CLOSE:
            userClosed = true;
            LogPanel("panel: 用户关闭（隐藏）");
            return false;
        case WM_SHOWWINDOW:
            // A zero wParam means the window is being hidden. Logged only when the user did not
            // ask for it; FollowTick brings the panel back.
            if (!wParam && !userClosed) LogPanel("panel: 被隐藏 WM_SHOWWINDOW status=" + std::to_string(lParam));
            return false;
        case WM_WINDOWPOSCHANGED: {
            const WINDOWPOS* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
            if (!userClosed && pos && (pos->flags & SWP_HIDEWINDOW)) LogPanel("panel: 被隐藏 SWP_HIDEWINDOW");
            return false;
        }
        case WM_NCDESTROY:
            // Reached when something else destroys the container, such as the end of its owner.
            // Close detaches the state beforehand and does not come through here.
            if (!closing) {
                LogPanel("Win32WebView2PanelWindow::WindowDestroyed（owner 被关？）-> 下次点按钮重建");
                ResetAfterContainerLoss();
            }
            return false;
        case WM_PAINT:
            // Once the page is up, the default handling validates the window and nothing is drawn
            // over the web view.
            if (shown) return false;
            PaintStatusText();
            *result = 0;
            return true;
        case WM_TIMER:
            if (wParam == kFollowTimer) FollowTick();
            else if (wParam == kWatchdogTimer) Watchdog();
            else if (wParam == kRetryTimer) Retry();
            else if (wParam == kConnectTimer) {
                // Windows timers repeat, so this one is stopped first to act only once.
                KillTimer(container, kConnectTimer);
                if (awaitingConnection) {
                    awaitingConnection = false;
                    ShowErrorPage(std::to_string(GetSettings().connectTimeoutSec) + " 秒内没有连上服务器");
                }
            } else {
                return false;
            }
            *result = 0;
            return true;
        case WM_ENTERSIZEMOVE: inSizeMove = true; return false;
        case WM_EXITSIZEMOVE:
            // Without this the next follow tick would pull the panel back from where the user put
            // it.
            if (inSizeMove && follow) {
                follow = false;
                LogPanel("dock: 用户手动移动/缩放了面板，停止跟随 Creo 窗口（重新打开面板恢复）");
            }
            inSizeMove = false;
            return false;
        case WM_PANEL_WEBMESSAGE:
            DrainWebMessages();
            *result = 0;
            return true;
        case WM_SIZE:
            ResizeWebView();
            *result = 0;
            return true;
        default: return false;
    }
}

// Depending on the state it brings an existing panel forward, leaves a creation in progress to
// finish, or starts from the beginning after clearing what a failed start left.
bool Impl::Show(const std::string& url) {
    LogPanel("Win32WebView2PanelWindow::Show");
    userClosed = false;
    // Covers a container that vanished without its destruction having been noticed here.
    if (container != nullptr && !IsWindow(container)) {
        LogPanel("Win32WebView2PanelWindow::ContainerLost -> 重建面板");
        ResetAfterContainerLoss();
    }
    if (closing) {
        lastError = "WebView2 panel is closing";
        return false;
    }
    if (creating && container) {
        pendingReveal = false;
        follow = true;
        DockBesideOwner(true);
        ShowWindow(container, SW_SHOWNORMAL);
        return true;
    }
    if (!shown) {
        if (environment || controller || webView || loader) {
            LogPanel("Win32WebView2PanelWindow::RetryAfterFailure");
            // An earlier start that failed may have left the loader library or web view objects
            // behind; FullStart would overwrite those pointers.
            ReleaseWebView();
        }
    } else if (container) {
        follow = true;
        DockBesideOwner(true);
        ShowWindow(container, SW_SHOWNORMAL);
        SetForegroundWindow(container);
        const std::u16string wide = Utf8ToWide(url);
        // The page is loaded again only for a different address; otherwise it keeps its current
        // contents.
        if (!wide.empty() && wide != frontendUrl && webView) {
            frontendUrl = wide;
            webView->Navigate(frontendUrl.c_str());
        }
        ResizeWebView();
        return true;
    }
    frontendUrl = Utf8ToWide(url);
    if (frontendUrl.empty()) {
        lastError = "frontend location is empty";
        return false;
    }
    if (!CreateContainer()) return false;
    return FullStart();
}

// Prepares COM and the loader library, then starts the first attempt. What happens after a true
// return is decided in the callbacks.
bool Impl::FullStart() {
    if (!comInitialized) {
        if (!ole32) ole32 = LoadLibraryW(u"ole32.dll");
        if (!ole32) {
            lastError = "ole32.dll was not found";
            return false;
        }
        typedef long (*CoInit)(void*, DWORD);
        CoInit init = reinterpret_cast<CoInit>(GetProcAddress(ole32, "CoInitializeEx"));
        if (!init) {
            lastError = "CoInitializeEx was not exported by ole32.dll";
            return false;
        }
        const long hr = init(nullptr, COINIT_APARTMENTTHREADED);
        // RPC_E_CHANGED_MODE means the thread already runs COM in another mode. That is accepted,
        // but it took no reference and so must not be balanced later.
        if (hr < 0 && hr != RPC_E_CHANGED_MODE) {
            lastError = FormatHresultError("CoInitializeEx", hr);
            return false;
        }
        comInitialized = hr >= 0;
    }
    const std::string folder = PanelModuleFolder();
    // Tries two file names in the plug-in's folder. The altered search path makes the library's
    // own dependencies be looked up beside it.
    loader =
        LoadLibraryExW(Utf8ToWide(folder + "VrelWebView2Loader.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loader)
        loader =
            LoadLibraryExW(Utf8ToWide(folder + "WebView2Loader.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loader) {
        lastError = "VrelWebView2Loader.dll was not found beside the Creo plugin module.";
        LogPanel(lastError);
        return false;
    }
    createEnvironment = reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFn>(
        GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions"));
    if (!createEnvironment) {
        lastError = "CreateCoreWebView2EnvironmentWithOptions was not exported by WebView2Loader.dll";
        LogPanel(lastError);
        return false;
    }
    lastError.clear();
    // The flags are reset before the attempt starts, because the watchdog, the callbacks and the
    // painted text all read them.
    creating = true;
    altFolderUsed = false;
    attempts = 0;
    InvalidateRect(container, nullptr, TRUE);
    if (StartEnvironment(SeatProfileFolderName())) return true;
    creating = false;
    InvalidateRect(container, nullptr, TRUE);
    return false;
}

// CreateDirectoryW makes one level at a time, hence a call for each. A level that already exists
// makes its call fail, which is harmless and not checked.
std::u16string Impl::ProfileDataFolder(const std::u16string& name) {
    std::string base = GetEnvUtf8(u"LOCALAPPDATA");
    base = (!base.empty() && base.size() < 260) ? base + "\\" : std::string("/tmp/");
    std::string path = base + "Tollmere";
    CreateDirectoryW(Utf8ToWide(path).c_str(), nullptr);
    path += "\\Ondrel";
    CreateDirectoryW(Utf8ToWide(path).c_str(), nullptr);
    path += "\\" + WideToUtf8(name);
    CreateDirectoryW(Utf8ToWide(path).c_str(), nullptr);
    return Utf8ToWide(path);
}

bool Impl::StartEnvironment(const std::u16string& folderName) {
    // Raised before the handler is made, so the handler carries the new number and those of
    // earlier attempts become stale.
    ++generation;
    ++attempts;
    profileFolderName = folderName;
    // Allows this attempt 15 seconds; a watchdog still running from the attempt before is
    // restarted.
    if (container) SetTimer(container, kWatchdogTimer, 15000, nullptr);
    EnvironmentCompletedHandler* handler = new EnvironmentCompletedHandler(this);
    const std::u16string folder = ProfileDataFolder(folderName);
    LogPanel("Win32WebView2PanelWindow::StartEnvironment " + WideToUtf8(folder));
    const HRESULT hr = createEnvironment(nullptr, folder.c_str(), nullptr, handler);
    // Gives up the creator's reference whether or not the call succeeded.
    handler->Release();
    if (FAILED(hr)) {
        lastError = FormatHresultError("CreateCoreWebView2EnvironmentWithOptions", hr);
        LogPanel(lastError);
        return false;
    }
    return true;
}

// Common end of a failed creation. Since shown stays false, the container paints the message, and
// the next Show releases the remains and tries again.
void Impl::SetLoadFailed(const std::string& message) {
    lastError = message;
    creating = false;
    if (container) KillTimer(container, kWatchdogTimer);
    LogPanel(message);
    Log(kLogError, "webview", "panel_load_failed " + message);
    if (container) InvalidateRect(container, nullptr, TRUE);
}

void Impl::EnvironmentCreated(HRESULT hr, ICoreWebView2Environment* env) {
    if (FAILED(hr)) {
        // The profile folder is in use with other options. One attempt is made with the seat's
        // "-alt" folder before the failure is reported.
        if (hr == HRESULT_PROFILE_IN_USE && !altFolderUsed && createEnvironment) {
            altFolderUsed = true;
            LogPanel("WebView2 配置目录被占用（选项不同），改用本席位的备用目录（" +
                     WideToUtf8(SeatProfileFolderName()) + "-alt）重试");
            if (StartEnvironment(SeatProfileFolderName() + u"-alt")) return;
        }
        SetLoadFailed(FormatHresultError("WebView2 environment creation", hr));
        return;
    }
    if (!env) {
        SetLoadFailed(FormatHresultError("WebView2 environment creation", hr));
        return;
    }
    LogPanel("Win32WebView2PanelWindow::EnvironmentCreated");
    // The callback's argument is borrowed, so a reference is taken to keep it beyond the call.
    env->AddRef();
    environment = env;
    ControllerCompletedHandler* handler = new ControllerCompletedHandler(this);
    const HRESULT created = environment->CreateCoreWebView2Controller(container, handler);
    handler->Release();
    if (FAILED(created)) SetLoadFailed(FormatHresultError("CreateCoreWebView2Controller", created));
}

void Impl::ControllerCreated(HRESULT hr, ICoreWebView2Controller* ctl) {
    const bool developer = GetSettings().devMode;
    // Drops the first answer in developer mode when the variable is set, so that Watchdog and
    // Retry can be seen at work.
    if (attempts == 1 && developer && !GetEnvUtf8(u"ONDREL_TEST_SIMULATE_HANG").empty()) {
        LogPanel("test: 模拟控件创建卡死（丢掉第一次的回调）");
        if (SUCCEEDED(hr) && ctl) ctl->Close();
        return;
    }
    if (!altFolderUsed && developer && !GetEnvUtf8(u"ONDREL_TEST_SIMULATE_139F").empty()) {
        LogPanel("test: 模拟控件创建 0x8007139F");
        if (SUCCEEDED(hr) && ctl) ctl->Close();
        hr = HRESULT_PROFILE_IN_USE;
        ctl = nullptr;
    }
    if (SUCCEEDED(hr) && ctl) {
        LogPanel("Win32WebView2PanelWindow::ControllerCreated");
        ctl->AddRef();
        controller = ctl;
        controller->put_ZoomFactor(1.0);
        ICoreWebView2Controller3* c3 = nullptr;
        if (SUCCEEDED(controller->QueryInterface(IID_ICoreWebView2Controller3, reinterpret_cast<void**>(&c3))) && c3) {
            // Bounds are given in real pixels at a fixed scale, matching what GetClientRect
            // returns. A runtime without this interface skips the step.
            c3->put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS);
            c3->put_ShouldDetectMonitorScaleChanges(FALSE);
            c3->put_RasterizationScale(1.0);
            c3->Release();
        }
        ResizeWebView();
        controller->put_IsVisible(TRUE);
        ICoreWebView2* view = nullptr;
        const HRESULT got = controller->get_CoreWebView2(&view);
        if (FAILED(got) || !view) {
            SetLoadFailed(FormatHresultError("get_CoreWebView2", got));
            return;
        }
        webView = view;
        if (!webMessageSubscribed) {
            WebMessageReceivedHandler* h = new WebMessageReceivedHandler(this);
            const HRESULT added = webView->add_WebMessageReceived(h, &webMessageToken);
            h->Release();
            // Failing to subscribe is recorded, but does not stop the page from loading.
            if (FAILED(added)) {
                lastError = FormatHresultError("ICoreWebView2::add_WebMessageReceived", added);
                LogPanel(lastError);
            } else {
                webMessageSubscribed = true;
                LogPanel("Win32WebView2PanelWindow::WebMessageSubscribed");
            }
        }
        // Has to come before Navigate, so that the first navigation already arms the connection
        // timeout.
        SubscribeNavigationEvents();
        const HRESULT nav = webView->Navigate(frontendUrl.c_str());
        if (FAILED(nav)) {
            SetLoadFailed(FormatHresultError("ICoreWebView2::Navigate", nav));
            return;
        }
        LogPanel("Win32WebView2PanelWindow::NavigateStarted");
        // From here on the web view covers the container, and PaintStatusText no longer runs.
        shown = true;
        creating = false;
        KillTimer(container, kWatchdogTimer);
        return;
    }
    if (hr == HRESULT_PROFILE_IN_USE && !altFolderUsed && createEnvironment) {
        altFolderUsed = true;
        LogPanel("WebView2 控件创建 0x8007139F（配置目录被另一个 Creo 以不同选项占用），改用本席位的备用目录（" +
                 WideToUtf8(SeatProfileFolderName()) + "-alt）重试");
        // The objects bound to the refused folder are released before the new attempt stores its
        // own.
        if (controller) {
            controller->Close();
            controller->Release();
            controller = nullptr;
        }
        if (environment) {
            environment->Release();
            environment = nullptr;
        }
        if (StartEnvironment(SeatProfileFolderName() + u"-alt")) return;
    }
    SetLoadFailed(FormatHresultError("WebView2 controller creation", hr));
}

// Ends an attempt that gave no view within 15 seconds and plans the next 3 seconds later. Three
// hanging attempts take 15 + 3 + 15 + 3 + 15 = 51 seconds before the failure is shown.
void Impl::Watchdog() {
    KillTimer(container, kWatchdogTimer);
    // The timer can still fire after a start that failed at once; creating is false by then.
    if (!creating || webView) return;
    // Makes a callback that arrives after all count as stale.
    ++generation;
    if (controller) {
        controller->Close();
        controller->Release();
        controller = nullptr;
    }
    if (environment) {
        environment->Release();
        environment = nullptr;
    }
    if (attempts >= 3) {
        SetLoadFailed("WebView2 控件创建超时（已尝试 " + std::to_string(attempts) + " 次）");
        return;
    }
    LogPanel("WebView2 控件 15 秒没建出来（上一个 Creo 的 WebView2 进程可能还在退出），稍后第 " +
             std::to_string(attempts + 1) + " 次尝试");
    SetTimer(container, kRetryTimer, 3000, nullptr);
}

void Impl::Retry() {
    KillTimer(container, kRetryTimer);
    if (!creating || webView || !createEnvironment) return;
    // Uses the folder of the last attempt, so a start that had moved to the "-alt" folder stays
    // there.
    if (!StartEnvironment(profileFolderName)) SetLoadFailed(!lastError.empty() ? lastError : "WebView2 重试失败");
}

void Impl::ResizeWebView() {
    if (!controller || !container) return;
    RECT r{};
    // A minimized window has an empty client area; the base size stands in for it, so the view is
    // not given an empty rectangle.
    if (!GetClientRect(container, &r) || r.right <= r.left || r.bottom <= r.top) r = RECT{0, 0, baseWidth, baseHeight};
    controller->SetBoundsAndZoomFactor(r, 1.0);
}

// Goes from the inside out: subscription, view, controller, environment, and the loader library
// last. The function pointer leads into that library, so it is cleared with it.
void Impl::ReleaseWebView() {
    if (webView && webMessageSubscribed) webView->remove_WebMessageReceived(webMessageToken);
    webMessageSubscribed = false;
    if (webView) {
        webView->Release();
        webView = nullptr;
    }
    if (controller) {
        controller->Close();
        controller->Release();
        controller = nullptr;
    }
    if (environment) {
        environment->Release();
        environment = nullptr;
    }
    if (loader) {
        FreeLibrary(loader);
        loader = nullptr;
    }
    createEnvironment = nullptr;
    navigationSubscribed = false;
}

// The three registrations share one token, which is not kept, because nothing unsubscribes them
// singly. The handlers themselves check whether the panel is closing.
void Impl::SubscribeNavigationEvents() {
    if (!webView || navigationSubscribed) return;
    EventRegistrationToken token{0};
    auto* starting =
        new NavEventHandler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2NavigationStartingEventArgs>(
            this, IID_ICoreWebView2NavigationStartingEventHandler, &Impl::OnNavigationStarting);
    auto* loading = new NavEventHandler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2ContentLoadingEventArgs>(
        this, IID_ICoreWebView2ContentLoadingEventHandler, &Impl::OnContentLoading);
    auto* completed =
        new NavEventHandler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2NavigationCompletedEventArgs>(
            this, IID_ICoreWebView2NavigationCompletedEventHandler, &Impl::OnNavigationCompleted);
    const HRESULT a = webView->add_NavigationStarting(starting, &token);
    const HRESULT b = webView->add_ContentLoading(loading, &token);
    const HRESULT c = webView->add_NavigationCompleted(completed, &token);
    starting->Release();
    loading->Release();
    completed->Release();
    if (SUCCEEDED(a) && SUCCEEDED(b) && SUCCEEDED(c)) {
        navigationSubscribed = true;
        LogPanel("panel: 连接超时已启用");
    } else {
        LogPanel("panel: 导航事件订阅失败，不做连接超时 hr=" + std::to_string(a) + "/" + std::to_string(b) + "/" +
                 std::to_string(c));
    }
}

void Impl::OnNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR raw = nullptr;
    if (FAILED(args->get_Uri(&raw)) || raw == nullptr) return;
    const std::u16string uri = ReadTaskString(raw);
    const std::string utf8 = WideToUtf8(uri);
    // The panel shows its front end only: a navigation to another origin is refused, not opened anywhere.
    const std::string origin = UrlOrigin(utf8);
    // Text without "://", as for a page set from a string, has no origin and is let through here;
    // the next test keeps it from starting the timeout.
    if (!origin.empty() && origin != UrlOrigin(WideToUtf8(frontendUrl))) {
        args->put_Cancel(TRUE);
        Log(kLogWarn, "webview", "panel: 拒绝导航到前端以外的地址 " + utf8);
        return;
    }
    if (utf8.rfind("http://", 0) != 0 && utf8.rfind("https://", 0) != 0) return;
    // After the first connection only the front-end address itself is timed again, as on a reload;
    // its other pages are left alone.
    if (connectedOnce && TrimSlashes(utf8) != TrimSlashes(WideToUtf8(frontendUrl))) return;
    lastNavigationUrl = uri;
    awaitingConnection = true;
    if (container)
        SetTimer(container, kConnectTimer, static_cast<UINT>(GetSettings().connectTimeoutSec) * 1000u, nullptr);
}

void Impl::OnContentLoading(ICoreWebView2ContentLoadingEventArgs* args) {
    BOOL errorPage = FALSE;
    args->get_IsErrorPage(&errorPage);
    // The browser's own error page also loads content, but must not count as a connection;
    // OnNavigationCompleted reports that failure.
    if (errorPage) return;
    if (awaitingConnection) connectedOnce = true;
    awaitingConnection = false;
    if (container) KillTimer(container, kConnectTimer);
}

void Impl::OnNavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args) {
    if (container) KillTimer(container, kConnectTimer);
    // Remembered before the flag is cleared. Still set, it means that no content arrived and the
    // timeout has not already shown the error page.
    const bool armed = awaitingConnection;
    awaitingConnection = false;
    BOOL success = TRUE;
    int status = 0;
    // A result that cannot be read counts as success, so a page that may be working is not
    // replaced.
    if (FAILED(args->get_IsSuccess(&success))) success = TRUE;
    if (FAILED(args->get_WebErrorStatus(&status))) status = 0;
    // A cancelled navigation is no connection failure; it also arises when another navigation
    // takes its place.
    if (!success && status != COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED && armed)
        ShowErrorPage(WebErrorStatusText(status));
}

// Both inserted texts are escaped first, as either could otherwise break the page's markup.
void Impl::ShowErrorPage(const std::string& reason) {
    if (!webView) return;
    LogPanel("panel: 前端页面连接失败：" + reason);
    std::u16string page = ReplaceAll(kErrorPage, u"{{REASON}}", HtmlEscape(Utf8ToWide(reason)));
    page = ReplaceAll(page, u"{{URL}}", HtmlEscape(lastNavigationUrl));
    webView->NavigateToString(page.c_str());
}

// Checks the sender and the size, then only stores the text. The work waits for a posted message,
// so a long transfer or a closing panel does not run inside the web view's event.
void Impl::QueueWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    const std::string from = SUCCEEDED(args->get_Source(&source)) ? WideToUtf8(ReadTaskString(source)) : std::string();
    // Only the configured front end may talk to the plug-in.
    if (UrlOrigin(from) != UrlOrigin(WideToUtf8(frontendUrl)) || UrlOrigin(from).empty()) {
        Log(kLogWarn, "webview", "panel: 拒收前端以外来源的消息 source=" + from);
        return;
    }
    LPWSTR json = nullptr;
    const HRESULT hr = args->get_WebMessageAsJson(&json);
    if (FAILED(hr) || json == nullptr) {
        LogPanel(FormatHresultError("get_WebMessageAsJson", hr));
        return;
    }
    // The size is checked on the text as the web view hands it over, before it is copied: a message too large
    // to be a packet is refused in its turn without ever being held twice. Its UTF-8 form is at least as
    // long as its UTF-16 one, so a text over the bound in UTF-16 units is over it in bytes too.
    std::size_t units = 0;
    while (json[units] != 0) ++units;
    const std::uint64_t bound = WebMessageBound();
    if (units > bound) {
        CoTaskMemFree(json);
        Log(kLogError, "webview.protocol",
            "web message exceeds size limit chars=" + std::to_string(units) + " bound=" + std::to_string(bound));
        // The marker takes the message's place in the queue, which keeps the replies in the order
        // of the messages.
        pendingMessages.push_back(kOversizedMessage);
    } else {
        pendingMessages.push_back(TaskStringToUtf8(json, units));
    }
    if (container) PostMessageW(container, WM_PANEL_WEBMESSAGE, 0, 0);
}

void Impl::DrainWebMessages() {
    // Handling a message may run a message loop and arrive here again; the outer call goes on
    // emptying the queue.
    if (draining || closing) return;
    draining = true;
    AddRef();  // a message may close the panel; its state stays until the drain is over
    while (!pendingMessages.empty() && !closing) {
        // Taken out of the queue before it is handled, because handling may close the panel, and
        // Close clears the queue.
        std::string text = std::move(pendingMessages.front());
        pendingMessages.pop_front();
        HandleWebMessage(text);
    }
    draining = false;
    // Comes last because it may delete the object.
    Release();
}

void Impl::HandleWebMessage(const std::string& text) {
    TransferResult result;
    // A message that is not JSON, or too large to be a packet, is answered rather than dropped.
    if (text == kOversizedMessage || text.size() > WebMessageBound()) {
        MakeTransferError(result, "", "web message exceeds size limit");
    } else if (!IsJsonText(text)) {
        MakeTransferError(result, "", "web message is not json");
    } else {
        receiver.Receive(text, result);
    }
    if (result.status == TransferResult::kCompleted)
        LogPanel("transfer_completed cmd=" + result.cmd + " mode=" + result.mode + " name=" + result.name);
    else if (result.status == TransferResult::kRetry)
        Log(kLogWarn, "webview.protocol", "transfer_retry_requested cmd=" + result.cmd + " name=" + result.name);
    else if (result.status == TransferResult::kError) Log(kLogError, "webview.protocol", result.detail);
    // A reply is sent for refused messages too; an empty reply is dropped by the called function.
    PostWebMessageAsJson(result.reply);
}

void Impl::PostWebMessageAsJson(const std::string& json) {
    if (!webView || json.empty() || closing) return;
    const HRESULT hr = webView->PostWebMessageAsJson(Utf8ToWide(json).c_str());
    if (FAILED(hr)) LogPanel(FormatHresultError("ICoreWebView2::PostWebMessageAsJson", hr));
}

void Impl::Close() {
    // Calling again is harmless once nothing is left to release.
    if (closing && !container && !webView && !controller && !environment && !loader) return;
    closing = true;
    if (shown || environment || controller || webView || loader) LogPanel("Win32WebView2PanelWindow::Close");
    shown = false;
    ReleaseWebView();
    if (container && ownsContainer) {
        // Detached first, so the messages sent during DestroyWindow no longer reach this state.
        SetWindowLongPtrW(container, GWLP_USERDATA, 0);
        DestroyWindow(container);
    }
    pendingMessages.clear();
    container = nullptr;
    ownsContainer = false;
    // COM is ended only after the web view objects are released, and on the thread that started
    // it.
    if (comInitialized && ole32) {
        typedef void (*CoUninit)();
        if (CoUninit uninit = reinterpret_cast<CoUninit>(GetProcAddress(ole32, "CoUninitialize"))) uninit();
        comInitialized = false;
    }
    if (ole32) {
        FreeLibrary(ole32);
        ole32 = nullptr;
    }
}

// ---- The panel object ------------------------------------------------------------------------------------

Win32WebView2PanelWindow::Win32WebView2PanelWindow(HWND owner) : impl_(new Implementation(owner)) {
    g_currentPanelImpl = impl_;
    // The sink goes through the global pointer instead of holding the state itself, so it finds
    // null once the panel is gone.
    SetCurrentPanelSink([](const std::string& json) {
        if (g_currentPanelImpl) g_currentPanelImpl->PostWebMessageAsJson(json);
    });
}

Win32WebView2PanelWindow::~Win32WebView2PanelWindow() {
    // A newer panel may have taken over; destroying the older one must not cut off its messages.
    if (g_currentPanelImpl == impl_) {
        g_currentPanelImpl = nullptr;
        SetCurrentPanelSink(nullptr);
    }
    impl_->Close();
    // Gives back the object's own reference. Callbacks the web view still holds may keep the state
    // alive a little longer.
    impl_->Release();
}

bool Win32WebView2PanelWindow::Show(const std::string& url) { return impl_->Show(url); }
void Win32WebView2PanelWindow::Close() { impl_->Close(); }
// Stays true while the user has the panel hidden: it tells that a page was started, not that it
// can be seen.
bool Win32WebView2PanelWindow::IsShown() const { return impl_->shown; }
std::string Win32WebView2PanelWindow::LastError() const { return impl_->lastError; }
HWND Win32WebView2PanelWindow::Container() const { return impl_->container; }

// The caller owns the new object. No window exists until Show is called.
PanelWindowHost* CreatePanelWindow(HWND owner) { return new Win32WebView2PanelWindow(owner); }

}  // namespace ondrel
