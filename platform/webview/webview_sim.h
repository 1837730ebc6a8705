// The web view's other side, for tests and the host runner: what the loader and its objects answer
// (every failure the panel handles can be scripted), the page that receives the plug-in's messages and posts
// its own, and counts that catch leaked or released objects. Everything runs on the caller's thread; the
// loader's completions and events are delivered from the message loop (thread timers), never inside a call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/webview/webview2.h"

namespace webviewsim {

// Forgets scripts, the page, the posted messages and the listener (live objects stay live).
void Reset();

// The next `count` calls of CreateCoreWebView2EnvironmentWithOptions answer hr at once (no callback).
void FailEnvironmentCall(HRESULT hr, int count = 1);
// The next environment completion answers hr (and no environment when nullEnvironment).
void ScriptEnvironmentCompletion(HRESULT hr, bool nullEnvironment = false);

// What one controller creation does; scripts are used in order, then every creation delivers.
struct ControllerScript {
    enum Kind { kDeliver, kFail, kNever, kLate, kNullController } kind = kDeliver;
    HRESULT hr = S_OK;         // kFail
    std::uint32_t lateMs = 0;  // kLate: delivered successfully after this long
};
void ScriptController(const ControllerScript& script);
// Controllers without ICoreWebView2Controller3.
void SetController3Missing(bool missing);
// Registration of the named event ("WebMessageReceived", "NavigationStarting", "ContentLoading",
// "NavigationCompleted") answers hr.
void FailEventRegistration(const std::string& event, HRESULT hr);
void FailNavigate(HRESULT hr);  // the next Navigate answers hr
void FailPost(HRESULT hr);      // the next PostWebMessageAsJson answers hr

// How navigations to URIs starting with prefix go (the longest matching prefix wins).
struct NavigationOutcome {
    bool contentLoads = true;
    bool completes = true;
    bool success = true;
    int status = 0;
};
void SetNavigationOutcome(const std::string& uriPrefix, const NavigationOutcome& outcome);

// The page: the URI it shows, the HTML given to NavigateToString, the messages posted to it.
std::string CurrentUri();
std::string LastHtml();
std::vector<std::string> PostedToPage();
std::vector<std::string> NavigationLog();    // every Navigate / NavigateToString, in order ("html:" for the latter)
std::vector<std::string> UserDataFolders();  // the user-data folder of every environment creation call
// The page posts a message (delivered from the message loop); source defaults to the page's URI.
// False when no live web view has a message handler.
bool PostFromPage(std::string json, const std::string& source = std::string());
// Called with every message the plug-in posts to the page (after it was accepted).
void SetPageListener(std::function<void(const std::string&)> listener);

// Objects of this layer alive now (environments, controllers, web views, event arguments).
int LiveObjects();
// Calls made on objects already released or closed.
int MisuseCount();

}  // namespace webviewsim
