// Messages from the engine to the page of the current panel.
#pragma once

#include <functional>
#include <string>

#include "common/machine_path.h"

namespace ondrel {

// [UI thread] Posts a UTF-8 JSON text as a web message to the page of the current panel, its paths in this
// machine's form and the texts `asWritten` holds (those the page sent) as they are; nothing when no panel is open.
void PostToCurrentPanel(const std::string& json, const WrittenTexts& asWritten = WrittenTexts());

// [UI thread] The panel that is current installs its sink when it opens and clears it (null) when it closes.
void SetCurrentPanelSink(std::function<void(const std::string&)> sink);

}  // namespace ondrel
