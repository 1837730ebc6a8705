#include "quorvane/panel_post.h"

#include <utility>

namespace ondrel {

namespace {

std::function<void(const std::string&)>& CurrentSink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

}  // namespace

void PostToCurrentPanel(const std::string& json, const WrittenTexts& asWritten) {
    // The page shows the paths of results in this machine's form.
    if (CurrentSink()) CurrentSink()(MachinePathsInJson(json, asWritten));
}

void SetCurrentPanelSink(std::function<void(const std::string&)> sink) { CurrentSink() = std::move(sink); }

}  // namespace ondrel
