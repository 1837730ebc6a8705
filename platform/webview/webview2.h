// The WebView2 subset the panel uses: the environment, the controller and the web view as reference-counted
// COM-style interfaces, the completion and event handler interfaces, and the loader's entry point. Calls and
// callbacks run on the thread that created the environment; completions and events arrive later, from that
// thread's message loop.
#pragma once

#include <cstdint>

#include "platform/win32/windows.h"

// Signed and exactly 32 bits wide: failure codes have the top bit set, which makes them negative.
typedef std::int32_t HRESULT;
typedef std::uint32_t ULONG;

#define S_OK (static_cast<HRESULT>(0))
// The cast turns the unsigned literal into a negative value; without it the sign tests below would
// take the code for a success.
#define E_FAIL (static_cast<HRESULT>(0x80004005u))
#define E_POINTER (static_cast<HRESULT>(0x80004003u))
#define E_NOINTERFACE (static_cast<HRESULT>(0x80004002u))
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057u))
#define E_ABORT (static_cast<HRESULT>(0x80004004u))
#define RPC_E_CHANGED_MODE (static_cast<HRESULT>(0x80010106u))
#define HRESULT_PROFILE_IN_USE (static_cast<HRESULT>(0x8007139Fu))
// Zero and positive codes both count as success, so comparing with S_OK is a stricter test than
// this one.
#define SUCCEEDED(hr) ((hr) >= 0)
#define FAILED(hr) ((hr) < 0)

struct IID {
    std::uint32_t data1;
    std::uint16_t data2, data3;
    std::uint8_t data4[8];
};
// Two ids are equal only when all four parts match, including each of the eight trailing bytes.
inline bool operator==(const IID& a, const IID& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}
typedef IID GUID;

// Interface ids of this layer (our own numbering).
inline const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The two controller ids differ in data2 and in the last byte, so an object can accept the base
// interface and still refuse the extended one.
inline const IID IID_ICoreWebView2Controller = {0x51a7e001, 0x0001, 0x4d00, {1, 0, 0, 0, 0, 0, 0, 1}};
inline const IID IID_ICoreWebView2Controller3 = {0x51a7e001, 0x0003, 0x4d00, {1, 0, 0, 0, 0, 0, 0, 3}};
// Completion handlers share one data1 value and event handlers another; data2 and the last byte
// tell the members of a group apart.
inline const IID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {
    0x51a7e002, 1, 0x4d00, {2, 0, 0, 0, 0, 0, 0, 1}};
inline const IID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {
    0x51a7e002, 2, 0x4d00, {2, 0, 0, 0, 0, 0, 0, 2}};
inline const IID IID_ICoreWebView2WebMessageReceivedEventHandler = {0x51a7e003, 1, 0x4d00, {3, 0, 0, 0, 0, 0, 0, 1}};
inline const IID IID_ICoreWebView2NavigationStartingEventHandler = {0x51a7e003, 2, 0x4d00, {3, 0, 0, 0, 0, 0, 0, 2}};
inline const IID IID_ICoreWebView2ContentLoadingEventHandler = {0x51a7e003, 3, 0x4d00, {3, 0, 0, 0, 0, 0, 0, 3}};
inline const IID IID_ICoreWebView2NavigationCompletedEventHandler = {0x51a7e003, 4, 0x4d00, {3, 0, 0, 0, 0, 0, 0, 4}};

struct IUnknown {
    // On success the caller receives its own reference and must release it.
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Protected and not virtual: code holding an interface pointer cannot delete the object and
    // has to go through Release.
    ~IUnknown() = default;
};

// Filled in by an add_ call and handed back to the matching remove_ call; it has meaning only for
// the web view that issued it.
struct EventRegistrationToken {
    std::int64_t value;
};

// The handler interfaces below take pointers to these types before they are defined.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    // The URI of the page that posted the message; freed with CoTaskMemFree.
    virtual HRESULT get_Source(LPWSTR* source) = 0;
    // The caller owns the returned text and frees it in the same way as the source.
    virtual HRESULT get_WebMessageAsJson(LPWSTR* json) = 0;
};
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    virtual HRESULT get_Uri(LPWSTR* uri) = 0;
    // Has to be called while the starting event is being handled, since the decision is taken once
    // the handlers have returned.
    virtual HRESULT put_Cancel(BOOL cancel) = 0;
};
struct ICoreWebView2ContentLoadingEventArgs : IUnknown {
    virtual HRESULT get_IsErrorPage(BOOL* isErrorPage) = 0;
};
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    virtual HRESULT get_IsSuccess(BOOL* success) = 0;
    // An int rather than an enum; the one status named in this header is defined further down.
    virtual HRESULT get_WebErrorStatus(int* status) = 0;
};

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    // The environment is null when result is a failure, and may be null on success too, so both
    // need checking. It is lent for the duration of the call: a handler that keeps it must AddRef
    // it.
    virtual HRESULT Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    // The same rules as for the environment: check result and pointer, and AddRef the controller
    // to keep it.
    virtual HRESULT Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    // Sender and args are lent for the call; args kept beyond it need their own reference.
    virtual HRESULT Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    virtual HRESULT Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
struct ICoreWebView2ContentLoadingEventHandler : IUnknown {
    virtual HRESULT Invoke(ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args) = 0;
};
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
    virtual HRESULT Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

struct ICoreWebView2Environment : IUnknown {
    // The return value only says whether the request was accepted; the controller or the later
    // failure arrives through the handler.
    virtual HRESULT CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};

struct ICoreWebView2 : IUnknown {
    // Success means the navigation was queued. Its result comes with the navigation events.
    virtual HRESULT Navigate(LPCWSTR uri) = 0;
    virtual HRESULT NavigateToString(LPCWSTR html) = 0;
    // Refuses (E_INVALIDARG) text that is not JSON.
    virtual HRESULT PostWebMessageAsJson(LPCWSTR json) = 0;
    // The web view holds a reference to the handler until it is removed or the view closes.
    virtual HRESULT add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                           EventRegistrationToken* token) = 0;
    // Of the four events, only this one can be unregistered singly; handlers of the others stay
    // until the view closes.
    virtual HRESULT remove_WebMessageReceived(EventRegistrationToken token) = 0;
    virtual HRESULT add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                           EventRegistrationToken* token) = 0;
    virtual HRESULT add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                       EventRegistrationToken* token) = 0;
    virtual HRESULT add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                            EventRegistrationToken* token) = 0;
};

struct ICoreWebView2Controller : IUnknown {
    virtual HRESULT put_ZoomFactor(double zoom) = 0;
    virtual HRESULT SetBoundsAndZoomFactor(RECT bounds, double zoom) = 0;
    virtual HRESULT put_IsVisible(BOOL visible) = 0;
    // Hands out a new reference, which the caller releases separately from the controller.
    virtual HRESULT get_CoreWebView2(ICoreWebView2** webView) = 0;
    // Ends the web view's work even while references to it remain; releasing those is still the
    // holder's job.
    virtual HRESULT Close() = 0;
};

// Decides whether bounds are read as physical pixels or are multiplied by the rasterization scale.
enum COREWEBVIEW2_BOUNDS_MODE {
    COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS = 0,
    COREWEBVIEW2_BOUNDS_MODE_USE_RASTERIZATION_SCALE = 1
};
// The underlying type is int so that the value compares directly with what get_WebErrorStatus
// returns.
enum : int { COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED = 14 };

// Obtained from a controller by QueryInterface, which may answer E_NOINTERFACE, so callers need a
// path that works without it.
struct ICoreWebView2Controller3 : ICoreWebView2Controller {
    virtual HRESULT put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) = 0;
    virtual HRESULT put_ShouldDetectMonitorScaleChanges(BOOL detect) = 0;
    virtual HRESULT put_RasterizationScale(double scale) = 0;
};

// The loader's entry, looked up by this name in the loader library.
typedef HRESULT (*CreateCoreWebView2EnvironmentWithOptionsFn)(
    LPCWSTR browserFolder, LPCWSTR userDataFolder, void* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
