#include "quorvane/panel_window.h"

namespace ondrel {

namespace {

// Until the web view is part of this build, the panel has nothing to show and says so.
class UnavailablePanel : public PanelWindowHost {
public:
    bool Show(const std::string&) override {
        lastError_ = "the web panel is not part of this build";
        return false;
    }
    void Hide() override {}
    void Close() override {}
    std::string LastError() const override { return lastError_; }

private:
    std::string lastError_;
};

}  // namespace

PanelWindowHost* CreatePanelWindow(HWND) { return new UnavailablePanel(); }

}  // namespace ondrel
