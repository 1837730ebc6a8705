// The web view layer: the loader's entry, and environment, controller and web view objects with reference
// counts. Completions and events are queued and delivered from thread timers of the message loop.
#include "platform/webview/webview_sim.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/win32/win32.h"
#include "platform/win32/windows.h"

namespace {

// Null gives an empty string. With flags 0, unpaired surrogates are replaced instead of failing
// the conversion.
std::string Utf8(LPCWSTR w) {
    if (w == nullptr) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminator: 1 is empty text and 0 a failure. Two plain letters give n
    // = 3 and a string of size 2, and the third byte written falls on the string's own terminator.
    if (n <= 1) return std::string();
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, &out[0], n, nullptr, nullptr);
    return out;
}

// The receiver frees the result with CoTaskMemFree. Text ends at the first zero byte, since the
// conversion reads a C string.
LPWSTR TaskString(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    LPWSTR out = static_cast<LPWSTR>(CoTaskMemAlloc(static_cast<std::size_t>(n > 0 ? n : 1) * sizeof(WCHAR)));
    if (out == nullptr) return nullptr;
    // Keeps the result a valid empty string when the conversion fails.
    out[0] = 0;
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out, n);
    return out;
}

// All scripted behaviour and everything recorded. Navigate and post failures and the environment
// completion work once, controller scripts are used in order, and event failures, outcomes and the
// missing interface stay until changed or reset.
struct Sim {
    // Counts down the calls that fail at once, before any completion is queued.
    int environmentFailures = 0;
    HRESULT environmentFailure = S_OK;
    bool environmentScripted = false;
    HRESULT environmentHr = S_OK;
    bool nullEnvironment = false;
    std::deque<webviewsim::ControllerScript> controllers;
    bool controller3Missing = false;
    std::map<std::string, HRESULT> eventFailures;
    HRESULT navigateFailure = S_OK;
    HRESULT postFailure = S_OK;
    // Keyed by URI prefix; the longest match decides.
    std::map<std::string, webviewsim::NavigationOutcome> outcomes;
    std::string uri, html;
    std::vector<std::string> posted, navigations, folders;
    std::function<void(const std::string&)> listener;
    // Objects in existence, and calls made on closed or fully released objects; both survive
    // Reset.
    int live = 0, misuse = 0;
    // Work waiting for the message loop, keyed by timer id.
    std::map<UINT_PTR, std::function<void()>> tasks;
};

Sim& S() {
    static Sim sim;
    return sim;
}

void CALLBACK RunTask(HWND, UINT, UINT_PTR id, DWORD) {
    // Windows timers repeat, so each is stopped on its first tick to make the task run once.
    KillTimer(nullptr, id);
    auto it = S().tasks.find(id);
    if (it == S().tasks.end()) return;
    // The task is taken out of the map before it runs, because it may queue more work or call
    // Reset, and both change the map.
    std::function<void()> task = std::move(it->second);
    S().tasks.erase(it);
    task();
}

// Delivered from the message loop, after the call that asked for it has returned.
void Later(std::function<void()> task, UINT delayMs = 0) {
    // With no window the system chooses the id, so the task can only be stored afterwards. That is
    // in time, because the timer procedure runs only when the message loop dispatches it.
    const UINT_PTR id = SetTimer(nullptr, 0, delayMs, &RunTask);
    if (id != 0) S().tasks[id] = std::move(task);
}

// Reference counting shared by all objects here. The count starts at 1, so whoever calls new owns
// a reference and must release it; the last Release deletes the object.
template <class Interface>
class Object : public Interface {
public:
    Object() { ++S().live; }
    virtual ~Object() { --S().live; }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        // Each accepted id gets the same pointer, which works because the interfaces form a single
        // inheritance chain. The reference is added for the caller.
        if (iid == IID_IUnknown || Accepts(iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        if (refs_ == 0) {
            ++S().misuse;
            return 0;
        }
        // The result is kept in a local because the object may be gone by the time it is returned.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    // By default an object answers to IUnknown only; Controller extends this.
    virtual bool Accepts(const IID&) { return false; }

private:
    ULONG refs_ = 1;
};

class MessageArgs : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    // The text is shared with the delivery that made these arguments: a large message is held once.
    MessageArgs(std::shared_ptr<const std::string> json, std::string source)
        : json_(std::move(json)), source_(std::move(source)) {}
    // Each call allocates a fresh copy for the caller; a null out pointer gives E_POINTER and
    // allocates nothing.
    HRESULT get_Source(LPWSTR* out) override { return out ? (*out = TaskString(source_), S_OK) : E_POINTER; }
    HRESULT get_WebMessageAsJson(LPWSTR* out) override { return out ? (*out = TaskString(*json_), S_OK) : E_POINTER; }

private:
    std::shared_ptr<const std::string> json_;
    std::string source_;
};

class StartingArgs : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
    explicit StartingArgs(std::string uri) : uri_(std::move(uri)) {}
    HRESULT get_Uri(LPWSTR* out) override { return out ? (*out = TaskString(uri_), S_OK) : E_POINTER; }
    HRESULT put_Cancel(BOOL cancel) override {
        // The last call wins: a later handler can take back an earlier cancellation.
        cancelled = cancel != FALSE;
        return S_OK;
    }
    bool cancelled = false;

private:
    std::string uri_;
};

class LoadingArgs : public Object<ICoreWebView2ContentLoadingEventArgs> {
public:
    // Content is never reported as an error page, even when the outcome is a failed navigation.
    HRESULT get_IsErrorPage(BOOL* out) override { return out ? (*out = FALSE, S_OK) : E_POINTER; }
};

class CompletedArgs : public Object<ICoreWebView2NavigationCompletedEventArgs> {
public:
    CompletedArgs(bool success, int status) : success_(success), status_(status) {}
    HRESULT get_IsSuccess(BOOL* out) override { return out ? (*out = success_ ? TRUE : FALSE, S_OK) : E_POINTER; }
    HRESULT get_WebErrorStatus(int* out) override { return out ? (*out = status_, S_OK) : E_POINTER; }

private:
    bool success_;
    int status_;
};

class WebView;
// Not a counted reference; a view clears it on closing or destruction if it still points there.
// After views A and B are created it points to B, and closing B leaves null, not A.
WebView* g_live = nullptr;  // the web view of the newest live controller

class WebView : public Object<ICoreWebView2> {
public:
    WebView() { g_live = this; }
    ~WebView() override {
        // Harmless after CloseView, which has already emptied the handler maps.
        Drop();
        if (g_live == this) g_live = nullptr;
    }
    void CloseView() {
        // Set before the handlers are released, so a call that comes back during a Release is
        // already refused.
        closed_ = true;
        Drop();
        if (g_live == this) g_live = nullptr;
    }

    HRESULT Navigate(LPCWSTR uri) override {
        // Use after closing is counted first, then answered with E_FAIL; the other methods follow
        // the same pattern.
        if (closed_) return ++S().misuse, E_FAIL;
        if (uri == nullptr) return E_INVALIDARG;
        // The failure is cleared as it is used, and a refused navigation is not logged.
        if (FAILED(S().navigateFailure)) {
            const HRESULT hr = S().navigateFailure;
            S().navigateFailure = S_OK;
            return hr;
        }
        const std::string target = Utf8(uri);
        S().navigations.push_back(target);
        // The outcome is chosen now, so one set later does not affect a navigation already queued.
        // The current URI changes only at delivery.
        Go(target, Outcome(target));
        return S_OK;
    }
    HRESULT NavigateToString(LPCWSTR html) override {
        if (closed_) return ++S().misuse, E_FAIL;
        if (html == nullptr) return E_INVALIDARG;
        // The text is stored at once, even if a starting handler later cancels the navigation.
        S().html = Utf8(html);
        S().navigations.push_back("html:");
        // Takes the default outcome: scripted outcomes are not consulted for HTML given as text.
        Go("about:blank", webviewsim::NavigationOutcome());
        return S_OK;
    }
    HRESULT PostWebMessageAsJson(LPCWSTR json) override {
        if (closed_) return ++S().misuse, E_FAIL;
        if (json == nullptr) return E_INVALIDARG;
        if (FAILED(S().postFailure)) {
            const HRESULT hr = S().postFailure;
            S().postFailure = S_OK;
            return hr;
        }
        const std::string text = Utf8(json);
        // Checks the syntax without building a document or throwing; refused text is neither
        // recorded nor passed to the listener.
        if (!nlohmann::json::accept(text)) return E_INVALIDARG;
        S().posted.push_back(text);
        // The listener runs inside the call, before the poster gets its result.
        if (S().listener) S().listener(text);
        return S_OK;
    }
    HRESULT add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h, EventRegistrationToken* t) override {
        return Add(h, t, "WebMessageReceived", messages_);
    }
    HRESULT remove_WebMessageReceived(EventRegistrationToken token) override {
        // Tokens come from one counter shared by the four maps, so a token from another event is
        // not found here and gives E_INVALIDARG.
        auto it = messages_.find(token.value);
        if (it == messages_.end()) return E_INVALIDARG;
        it->second->Release();
        messages_.erase(it);
        return S_OK;
    }
    HRESULT add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override {
        return Add(h, t, "NavigationStarting", starting_);
    }
    HRESULT add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h, EventRegistrationToken* t) override {
        return Add(h, t, "ContentLoading", loading_);
    }
    HRESULT add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                    EventRegistrationToken* t) override {
        return Add(h, t, "NavigationCompleted", completed_);
    }

    // True means the message was queued. If the view closes before delivery, handlers do not see
    // it.
    bool DeliverFromPage(std::string json, const std::string& source) {
        if (closed_ || messages_.empty()) return false;
        // Keeps the view alive until the queued task has run; the Release at the end of the task
        // balances it.
        AddRef();
        auto shared = std::make_shared<const std::string>(std::move(json));
        Later([this, shared, source] {
            if (!closed_) {
                std::vector<ICoreWebView2WebMessageReceivedEventHandler*> handlers;
                // Handlers are read at delivery, so one added after the post still gets the
                // message. The copied list and extra references let a handler unregister itself
                // during its own call.
                for (auto& kv : messages_) handlers.push_back(kv.second);
                for (auto* h : handlers) h->AddRef();
                for (auto* h : handlers) {
                    // An empty source stands for the page's URI at the moment of delivery. Each
                    // handler gets its own arguments.
                    MessageArgs* args = new MessageArgs(shared, source.empty() ? S().uri : source);
                    h->Invoke(this, args);
                    args->Release();
                    h->Release();
                }
            }
            Release();
        });
        return true;
    }

private:
    template <class Handler>
    HRESULT Add(Handler* h, EventRegistrationToken* token, const char* event, std::map<std::int64_t, Handler*>& into) {
        // The order of checks matters to callers: closed first, then null pointers, then the
        // scripted failure. No reference is taken on a failing path.
        if (closed_) return ++S().misuse, E_FAIL;
        if (h == nullptr || token == nullptr) return E_POINTER;
        auto failure = S().eventFailures.find(event);
        if (failure != S().eventFailures.end()) return failure->second;
        h->AddRef();
        // The token is written before Add returns, and the reference taken above belongs to the
        // map until removal or Drop.
        token->value = nextToken_++;
        into[token->value] = h;
        return S_OK;
    }

    static webviewsim::NavigationOutcome Outcome(const std::string& uri) {
        std::size_t best = 0;
        webviewsim::NavigationOutcome outcome;
        // Picks the longest matching prefix. With prefixes "app:" and "app:/x", the URI "app:/x/1"
        // matches both, and length 6 beats 4. Using >= also lets an empty prefix, length 0, act as
        // the fallback.
        for (const auto& kv : S().outcomes)
            if (uri.compare(0, kv.first.size(), kv.first) == 0 && kv.first.size() >= best) {
                best = kv.first.size();
                outcome = kv.second;
            }
        return outcome;
    }

    template <class Handler, class Args>
    void Fire(std::map<std::int64_t, Handler*>& handlers, Args* args) {
        // Works on a copy because handlers may add or remove registrations while being called.
        std::vector<Handler*> list;
        for (auto& kv : handlers) list.push_back(kv.second);
        for (Handler* h : list) h->AddRef();
        // Closing the view in one handler stops the calls to those after it, but the references
        // taken above are still released for all.
        for (Handler* h : list)
            if (!closed_) h->Invoke(this, args);
        for (Handler* h : list) h->Release();
    }

    // Queues one task that runs the whole navigation: starting, then content loading, then
    // completed. Handlers can cancel or close the view along the way, so closed_ is tested again
    // between stages.
    void Go(const std::string& uri, const webviewsim::NavigationOutcome& outcome) {
        AddRef();
        Later([this, uri, outcome] {
            if (!closed_) {
                StartingArgs* start = new StartingArgs(uri);
                Fire(starting_, start);
                // Read before the Release, which may delete the arguments.
                const bool cancelled = start->cancelled;
                start->Release();
                if (!cancelled && !closed_) {
                    // Updated before content loading fires, so its handlers already see the new
                    // URI; a cancelled navigation leaves the old one.
                    S().uri = uri;
                    if (outcome.contentLoads) {
                        LoadingArgs* loading = new LoadingArgs();
                        Fire(loading_, loading);
                        loading->Release();
                    }
                    // An outcome that does not complete leaves the navigation without a completed
                    // event. The loading handlers may have closed the view, hence the second test.
                    if (outcome.completes && !closed_) {
                        CompletedArgs* done = new CompletedArgs(outcome.success, outcome.status);
                        Fire(completed_, done);
                        done->Release();
                    }
                }
            }
            // Comes last because it may delete the view; nothing may touch a member after it.
            Release();
        });
    }

    // Gives back the references taken in Add. Clearing the maps keeps a second call from releasing
    // them again.
    void Drop() {
        for (auto& kv : messages_) kv.second->Release();
        for (auto& kv : starting_) kv.second->Release();
        for (auto& kv : loading_) kv.second->Release();
        for (auto& kv : completed_) kv.second->Release();
        messages_.clear();
        starting_.clear();
        loading_.clear();
        completed_.clear();
    }

    // Never goes back to false: a closed view cannot be reopened.
    bool closed_ = false;
    // Starts at 1, so a zero token does not match a registration.
    std::int64_t nextToken_ = 1;
    std::map<std::int64_t, ICoreWebView2WebMessageReceivedEventHandler*> messages_;
    std::map<std::int64_t, ICoreWebView2NavigationStartingEventHandler*> starting_;
    std::map<std::int64_t, ICoreWebView2ContentLoadingEventHandler*> loading_;
    std::map<std::int64_t, ICoreWebView2NavigationCompletedEventHandler*> completed_;
};

// Owns one reference to its web view, the one it was created with. Callers may hold further
// references, so a view can outlive its controller, but only in the closed state.
class Controller : public Object<ICoreWebView2Controller3> {
public:
    explicit Controller(bool offers3) : offers3_(offers3), view_(new WebView()) {}
    ~Controller() override {
        if (view_) {
            // Closing before releasing frees the handlers even if someone else still holds the
            // view.
            view_->CloseView();
            view_->Release();
        }
    }
    // The value itself is ignored; only use after closing is noticed.
    HRESULT put_ZoomFactor(double) override { return closed_ ? (++S().misuse, E_FAIL) : S_OK; }
    HRESULT SetBoundsAndZoomFactor(RECT, double) override { return closed_ ? (++S().misuse, E_FAIL) : S_OK; }
    HRESULT put_IsVisible(BOOL) override { return closed_ ? (++S().misuse, E_FAIL) : S_OK; }
    HRESULT get_CoreWebView2(ICoreWebView2** out) override {
        if (out == nullptr) return E_POINTER;
        if (closed_ || !view_) return ++S().misuse, E_FAIL;
        // The caller's reference is separate from the controller's own.
        view_->AddRef();
        *out = view_;
        return S_OK;
    }
    HRESULT Close() override {
        // Closing twice is allowed and is not counted as misuse.
        if (closed_) return S_OK;
        closed_ = true;
        // The view is closed but not released: the pointer stays valid until the destructor.
        if (view_) view_->CloseView();
        return S_OK;
    }
    HRESULT put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE) override { return S_OK; }
    HRESULT put_ShouldDetectMonitorScaleChanges(BOOL) override { return S_OK; }
    HRESULT put_RasterizationScale(double) override { return S_OK; }

protected:
    bool Accepts(const IID& iid) override {
        // The extended id is refused when the controller was created without it, although the
        // object implements those methods.
        return iid == IID_ICoreWebView2Controller || (offers3_ && iid == IID_ICoreWebView2Controller3);
    }

private:
    bool offers3_;
    bool closed_ = false;
    WebView* view_;
};

class Environment : public Object<ICoreWebView2Environment> {
public:
    HRESULT CreateCoreWebView2Controller(HWND parent,
                                         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        if (handler == nullptr) return E_POINTER;
        // Argument errors are answered at once and use up no controller script.
        if (!IsWindow(parent)) return E_INVALIDARG;
        webviewsim::ControllerScript script;
        // Each accepted request takes the oldest script; with none waiting, the default one
        // applies.
        if (!S().controllers.empty()) {
            script = S().controllers.front();
            S().controllers.pop_front();
        }
        if (script.kind == webviewsim::ControllerScript::kNever) return S_OK;  // the callback never comes
        // Holds the handler until the task has called it, since the caller may release its own
        // reference as soon as this returns.
        handler->AddRef();
        // Fixed at request time, so changing the setting later does not affect a controller
        // already on its way.
        const bool offers3 = !S().controller3Missing;
        // Everything is captured by value because the locals are gone when the timer fires. Only
        // the late kind adds a delay.
        Later(
            [handler, script, offers3] {
                if (script.kind == webviewsim::ControllerScript::kFail) {
                    handler->Invoke(script.hr, nullptr);
                } else if (script.kind == webviewsim::ControllerScript::kNullController) {
                    handler->Invoke(S_OK, nullptr);
                } else {
                    Controller* c = new Controller(offers3);
                    handler->Invoke(S_OK, c);
                    // Gives up the creation reference. If the handler did not AddRef the
                    // controller, this destroys it and closes its view.
                    c->Release();
                }
                handler->Release();
            },
            script.kind == webviewsim::ControllerScript::kLate ? script.lateMs : 0);
        return S_OK;
    }
};

}  // namespace

extern "C" HRESULT CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR, LPCWSTR userDataFolder, void*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (handler == nullptr) return E_POINTER;
    // Recorded before any scripted failure, so refused attempts appear in the list as well.
    S().folders.push_back(Utf8(userDataFolder));
    // With a count of 2 the first two calls fail here and the third goes on. These failures leave
    // a scripted completion waiting for the call that gets through.
    if (S().environmentFailures > 0) {
        --S().environmentFailures;
        return S().environmentFailure;
    }
    HRESULT hr = S_OK;
    bool nullEnvironment = false;
    if (S().environmentScripted) {
        hr = S().environmentHr;
        nullEnvironment = S().nullEnvironment;
        // The scripted completion serves one call; later ones succeed again.
        S().environmentScripted = false;
    }
    handler->AddRef();
    Later([handler, hr, nullEnvironment] {
        if (FAILED(hr) || nullEnvironment) {
            // A scripted null environment can come with a success code, which tests the caller's
            // pointer check.
            handler->Invoke(hr, nullptr);
        } else {
            Environment* e = new Environment();
            handler->Invoke(hr, e);
            // As with the controller, the handler must have taken its own reference to keep the
            // environment.
            e->Release();
        }
        handler->Release();
    });
    return S_OK;
}

namespace webviewsim {

void Reset() {
    std::function<void(const std::string&)> none;
    // Carried over because objects from before the reset may still exist and will lower the live
    // count when they go.
    const int live = S().live, misuse = S().misuse;
    std::map<UINT_PTR, std::function<void()>> tasks;
    tasks.swap(S().tasks);
    // Stops pending completions and events, so nothing queued before the reset is delivered after
    // it. The live web view stays reachable for PostFromPage.
    for (auto& kv : tasks) KillTimer(nullptr, kv.first);
    S() = Sim();
    S().live = live;
    S().misuse = misuse;
}

// A count of 0 switches the failure off.
void FailEnvironmentCall(HRESULT hr, int count) {
    S().environmentFailure = hr;
    S().environmentFailures = count;
}
void ScriptEnvironmentCompletion(HRESULT hr, bool nullEnvironment) {
    S().environmentScripted = true;
    S().environmentHr = hr;
    S().nullEnvironment = nullEnvironment;
}
void ScriptController(const ControllerScript& script) { S().controllers.push_back(script); }
// Applies to controllers requested from now on.
void SetController3Missing(bool missing) { S().controller3Missing = missing; }
// Stays in force for that event until Reset, unlike the navigate and post failures.
void FailEventRegistration(const std::string& event, HRESULT hr) { S().eventFailures[event] = hr; }
// Only a failing code has an effect; S_OK disarms a failure not yet used.
void FailNavigate(HRESULT hr) { S().navigateFailure = hr; }
void FailPost(HRESULT hr) { S().postFailure = hr; }
// Setting the same prefix again replaces its outcome.
void SetNavigationOutcome(const std::string& prefix, const NavigationOutcome& outcome) {
    S().outcomes[prefix] = outcome;
}
// Empty until a navigation has got past its starting event.
std::string CurrentUri() { return S().uri; }
std::string LastHtml() { return S().html; }
std::vector<std::string> PostedToPage() { return S().posted; }
std::vector<std::string> NavigationLog() { return S().navigations; }
std::vector<std::string> UserDataFolders() { return S().folders; }
// False when no view is open or the newest one has no message handler; the message is then
// dropped.
bool PostFromPage(std::string json, const std::string& source) {
    return g_live != nullptr && g_live->DeliverFromPage(std::move(json), source);
}
// Replaces the previous listener; an empty function turns listening off.
void SetPageListener(std::function<void(const std::string&)> listener) { S().listener = std::move(listener); }
// Counts environments, controllers, views and event arguments alike, so a value above zero after
// teardown points to a reference still held.
int LiveObjects() { return S().live; }
int MisuseCount() { return S().misuse; }

}  // namespace webviewsim
