// The docked web panel as the plug-in shell holds it: shown on a URL, closed at exit.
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
    // [UI thread] Hides the panel; the window and the web view stay for the next Show.
    virtual void Hide() = 0;
    // [UI thread] Closes the web view and destroys the window; safe to call twice.
    virtual void Close() = 0;
    virtual std::string LastError() const = 0;
};

// [UI thread] The panel of this build, owned by owner's window (null: none).
PanelWindowHost* CreatePanelWindow(HWND owner);

}  // namespace ondrel
