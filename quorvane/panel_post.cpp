#include "quorvane/panel_post.h"

#include <utility>

namespace ondrel {

namespace {

std::function<void(const std::string&)>& CurrentSink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

}  // namespace

void PostToCurrentPanel(const std::string& json) {
    if (CurrentSink()) CurrentSink()(json);
}

void SetCurrentPanelSink(std::function<void(const std::string&)> sink) { CurrentSink() = std::move(sink); }

}  // namespace ondrel
