// Showing a model in a host window: in the current window when the host allows it, else in a new window that
// replaces the current one. The plug-in keeps a list of the windows it opened and closes the oldest
// unmodified ones so that no more than the configured number stay open. Closing never erases a model.
#pragma once

#include <deque>
#include <string>

#include "platform/toolkit/pro_types.h"

namespace ondrel {

// [UI thread] False with the error text of OpenModelInNewWindow.
bool ShowModelReplacingWindow(ProMdl model, std::string& error);
// [UI thread] Applies the cap, then opens a window for the model and makes it current.
bool OpenModelInNewWindow(ProMdl model, std::string& error);
// [UI thread] Closes listed windows, oldest first, until fewer than maximum remain; never the current one
// nor one whose model is modified or cannot be checked.
void EnforceWindowCap(int maximum);

// The windows the plug-in opened, oldest first.
const std::deque<int>& ModelWindowOrder();
// What unloading the module does: the list is forgotten.
void ForgetModelWindows();

}  // namespace ondrel
