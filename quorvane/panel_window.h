// The docked web panel: a container window beside the host's main window that hosts the web view, shows the
// configured front end and carries web messages both ways.
#pragma once

#include <string>

#include "platform/win32/windows.h"

namespace ondrel {

class PanelWindowHost {
public:
    virtual ~PanelWindowHost() = default;
    // [UI thread] Shows the panel on url, creating its window and web view on first use; false with
    // LastError() set when it cannot be shown.
    virtual bool Show(const std::string& url) = 0;
    // [UI thread] Tears the panel down for good; safe to call twice.
    virtual void Close() = 0;
    // Navigation to the front end has started and the container was not lost since.
    virtual bool IsShown() const = 0;
    virtual std::string LastError() const = 0;
};

class Win32WebView2PanelWindow : public PanelWindowHost {
public:
    // [UI thread] owner: the host main window (null: found later).
    explicit Win32WebView2PanelWindow(HWND owner);
    ~Win32WebView2PanelWindow() override;
    bool Show(const std::string& url) override;
    void Close() override;
    bool IsShown() const override;
    std::string LastError() const override;

    class Implementation;
    // The container window (null before the first Show and after Close).
    HWND Container() const;

private:
    Implementation* impl_;
};

// [UI thread] The panel of this build, owned by owner's window (null: none).
PanelWindowHost* CreatePanelWindow(HWND owner);

// The private message that drains the panel's web-message queue.
enum : UINT { WM_PANEL_WEBMESSAGE = WM_APP + 0x51 };

// Helpers of the panel, shared with its tests.
std::string FormatHresultError(const std::string& what, long hr);
std::u16string HtmlEscape(const std::u16string& text);
std::string WebErrorStatusText(int status);
// The origin of a URL: scheme, host and port ("file://" for file URLs); empty when it has none.
std::string UrlOrigin(const std::string& url);
// The profile folder name of this process's seat, chosen once.
std::u16string SeatProfileFolderName();
void ForgetSeatProfileFolder();

}  // namespace ondrel
