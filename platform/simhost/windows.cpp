// Windows of the simulated host. A session starts without windows; a window shows one model or nothing, one
// window at most is current (-1: none). Window calls taking -1 mean the current window. The user-interface
// macros played in them are ui_macros.cpp.
#include <algorithm>

#include "platform/simhost/host_api.h"
#include "platform/simhost/simhost.h"

namespace simhost {
namespace {

Window* FindWindow(int id) {
    Session& s = TheSession();
    if (id == -1) id = s.currentWindow;
    for (Window& w : s.windows)
        if (w.id == id) return &w;
    return nullptr;
}

// A window whose model left the session shows nothing.
void ForgetGoneModels() {
    for (Window& w : TheSession().windows)
        if (w.model && !IsLiveModel(w.model)) w.model = nullptr;
}

}  // namespace

namespace tk {

ProError ProWindowCurrentGet(int* window) {
    if (!window) return PRO_TK_BAD_INPUTS;
    *window = TheSession().currentWindow;
    return *window < 0 ? PRO_TK_E_NOT_FOUND : PRO_TK_NO_ERROR;
}

ProError ProWindowCurrentSet(int window) {
    Window* w = FindWindow(window);
    if (!w) return PRO_TK_BAD_INPUTS;
    TheSession().currentWindow = w->id;
    return PRO_TK_NO_ERROR;
}

ProError ProWindowMdlGet(int window, ProMdl* mdl) {
    if (!mdl) return PRO_TK_BAD_INPUTS;
    *mdl = nullptr;
    ForgetGoneModels();
    Window* w = FindWindow(window);
    if (!w) return PRO_TK_BAD_INPUTS;
    if (!w->model) return PRO_TK_E_NOT_FOUND;
    *mdl = ToMdl(w->model);
    return PRO_TK_NO_ERROR;
}

// Activating a window makes it the current one.
ProError ProWindowActivate(int window) {
    Window* w = FindWindow(window);
    if (!w) return PRO_TK_BAD_INPUTS;
    ++w->activations;
    TheSession().currentWindow = w->id;
    return PRO_TK_NO_ERROR;
}

ProError ProWindowRefresh(int window) {
    Window* w = FindWindow(window);
    if (!w) return window == -1 ? PRO_TK_E_NOT_FOUND : PRO_TK_BAD_INPUTS;
    ++w->refreshes;
    return PRO_TK_NO_ERROR;
}

ProError ProWindowRefit(int window) {
    Window* w = FindWindow(window);
    if (!w) return window == -1 ? PRO_TK_E_NOT_FOUND : PRO_TK_BAD_INPUTS;
    ++w->refits;
    return PRO_TK_NO_ERROR;
}

ProError ProWindowRepaint(int window) {
    Window* w = FindWindow(window);
    if (!w) return window == -1 ? PRO_TK_E_NOT_FOUND : PRO_TK_BAD_INPUTS;
    ++w->repaints;
    return PRO_TK_NO_ERROR;
}

// Closing the current window leaves no window current. The model stays in the session.
ProError ProWindowDelete(int window) {
    Window* w = FindWindow(window);
    if (!w) return PRO_TK_BAD_INPUTS;
    Session& s = TheSession();
    int id = w->id;
    s.windows.erase(std::remove_if(s.windows.begin(), s.windows.end(), [&](const Window& x) { return x.id == id; }),
                    s.windows.end());
    if (s.currentWindow == id) s.currentWindow = -1;
    return PRO_TK_NO_ERROR;
}

// A new window showing the session's model of that name and type; it does not become current.
ProError ProObjectwindowMdlnameCreate(const ProCharType* name, ProType type, int* window) {
    if (!name || !*name || !window) return PRO_TK_BAD_INPUTS;
    Model* found = nullptr;
    for (auto& m : TheSession().models)
        if (m->type == type && SameNameNoCase(m->name, name)) found = m.get();
    if (!found) return PRO_TK_E_NOT_FOUND;
    Window w;
    w.id = TheSession().nextWindowId++;
    w.model = found;
    TheSession().windows.push_back(w);
    *window = w.id;
    return PRO_TK_NO_ERROR;
}

// The model is shown in the current window, in place of what it showed. Without a current window there is
// nowhere to show it (-8).
ProError ProMdlDisplay(ProMdl mdl) {
    Model* m = ToModel(mdl);
    if (!m) return PRO_TK_BAD_INPUTS;
    Window* w = FindWindow(-1);
    if (!w) return PRO_TK_BAD_CONTEXT;
    w->model = m;
    return PRO_TK_NO_ERROR;
}

// The current window when it shows the model, else the first window that does.
ProError ProMdlWindowGet(ProMdl mdl, int* window) {
    Model* m = ToModel(mdl);
    if (!m || !window) return PRO_TK_BAD_INPUTS;
    *window = -1;
    Window* cur = FindWindow(-1);
    if (cur && cur->model == m) {
        *window = cur->id;
        return PRO_TK_NO_ERROR;
    }
    for (const Window& w : TheSession().windows)
        if (w.model == m) {
            *window = w.id;
            return PRO_TK_NO_ERROR;
        }
    return PRO_TK_E_NOT_FOUND;
}

ProError ProTreetoolRefresh(ProMdl mdl) {
    Model* m = ToModel(mdl);
    if (!m) return PRO_TK_BAD_INPUTS;
    ++TheSession().treetoolRefreshes[m];
    return PRO_TK_NO_ERROR;
}

}  // namespace tk

// ---- host set-up and inspection ----------------------------------------------------------------------------

bool IsDisplayed(const Model* m) {
    for (const Window& w : TheSession().windows)
        if (w.model == m) return true;
    return false;
}

void ForgetWindowsOf(const Model* m) {
    for (Window& w : TheSession().windows)
        if (w.model == m) w.model = nullptr;
}

WindowInfo WindowState(int window) {
    WindowInfo info;
    Window* w = FindWindow(window);
    if (!w) return info;
    info.exists = true;
    info.id = w->id;
    info.model = w->model ? ToMdl(w->model) : nullptr;
    info.activations = w->activations;
    info.refreshes = w->refreshes;
    info.refits = w->refits;
    info.repaints = w->repaints;
    return info;
}

int TreetoolRefreshCount(ProMdl model) {
    auto it = TheSession().treetoolRefreshes.find(ToModel(model));
    return it == TheSession().treetoolRefreshes.end() ? 0 : it->second;
}

std::string RelationError(ProMdl model) {
    Model* m = ToModel(model);
    return m ? m->relationError : std::string();
}

long LookupEntriesExamined() { return TheSession().lookupsExamined; }

long StandingChecksLookedAt() { return TheSession().standingLookedAt; }

}  // namespace simhost
