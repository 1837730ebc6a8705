/*
 * Chooses the window a model appears in and keeps the number of windows opened here bounded.
 * ShowModelReplacingWindow tries the current window first and falls back to OpenModelInNewWindow,
 * which trims the shared window list before adding to it. That list has no lock, so the calls
 * belong on the UI thread.
 */
#include "quorvane/model_windows.h"

#include "platform/toolkit/pro_toolkit.h"
#include "platform/win32/win32.h"
#include "quorvane/output_folders.h"
#include "quorvane/plugin_log.h"
#include "quorvane/settings.h"

namespace ondrel {

namespace {

// Host window ids, oldest first and without duplicates. An id can outlive its window;
// EnforceWindowCap drops such entries.
std::deque<int> g_modelWindowOrder;

void WindowInfo(const std::string& message) { Log(kLogInfo, "creo.model", message); }

ProMdl WindowModel(int window) {
    ProMdl model = nullptr;
    if (ProWindowMdlGet(window, &model) != PRO_TK_NO_ERROR) return nullptr;
    return model;
}

}  // namespace

const std::deque<int>& ModelWindowOrder() { return g_modelWindowOrder; }

// Closes nothing: the windows stay open but no longer count towards the cap.
void ForgetModelWindows() { g_modelWindowOrder.clear(); }

void EnforceWindowCap(int maximum) {
    // Windows that no longer yield a model, for instance because the user closed them, are dropped
    // first so they do not use up the cap.
    std::deque<int> kept;
    for (int window : g_modelWindowOrder)
        if (WindowModel(window) != nullptr) kept.push_back(window);
    g_modelWindowOrder.swap(kept);

    int current = -1;
    if (ProWindowCurrentGet(&current) != PRO_TK_NO_ERROR) current = -1;
    std::size_t i = 0;
    // The test is >= to leave room for the window about to open: with a maximum of 3 and windows
    // 11, 12, 13, closing 11 is enough. The signed cast keeps a negative maximum from turning into
    // a huge unsigned one.
    while (i < g_modelWindowOrder.size() && static_cast<long long>(g_modelWindowOrder.size()) >= maximum) {
        const int window = g_modelWindowOrder[i];
        if (window == current) {
            ++i;
            continue;
        }
        ProMdl model = WindowModel(window);
        ProBoolean modified = PRO_B_TRUE;
        if (model == nullptr || ProMdlModificationVerify(model, &modified) != PRO_TK_NO_ERROR || modified) {
            ++i;
            continue;
        }
        const std::string name = ModelNameOf(model);
        const ProError st = ProWindowDelete(window);
        WindowInfo("window_cap close window=" + std::to_string(window) + " model=" + name +
                   " ProWindowDelete=" + std::to_string(st) + "（模型仍在会话中）");
        // After an erase the next window moves into position i, so i advances only when the window
        // stays.
        if (st == PRO_TK_NO_ERROR)
            g_modelWindowOrder.erase(g_modelWindowOrder.begin() + static_cast<std::ptrdiff_t>(i));
        else ++i;
    }
}

bool OpenModelInNewWindow(ProMdl model, std::string& error) {
    EnforceWindowCap(GetSettings().maxModelWindows);
    ProMdlName name = {};  // the host writes up to its own model-name size
    ProError st = ProMdlMdlnameGet(model, name);
    if (st != PRO_TK_NO_ERROR) {
        error = "ProMdlMdlnameGet=" + std::to_string(st);
        return false;
    }
    ProMdlType type = -1;
    ProMdlTypeGet(model, &type);
    int window = -1;
    st = ProObjectwindowMdlnameCreate(name, type, &window);
    if (st != PRO_TK_NO_ERROR) {
        error = "ProObjectwindowMdlnameCreate=" + std::to_string(st);
        return false;
    }
    // ProMdlDisplay draws in the current window, so the new one must be made current first.
    ProWindowCurrentSet(window);
    st = ProMdlDisplay(model);
    if (st != PRO_TK_NO_ERROR) {
        error = "ProMdlDisplay=" + std::to_string(st);
        return false;
    }
    ProWindowActivate(window);
    ProWindowRefit(window);
    // An id already listed keeps its place in the age order.
    for (int listed : g_modelWindowOrder)
        if (listed == window) return true;
    g_modelWindowOrder.push_back(window);
    return true;
}

bool ShowModelReplacingWindow(ProMdl model, std::string& error) {
    int current = -1;
    if (ProWindowCurrentGet(&current) != PRO_TK_NO_ERROR) current = -1;
    ProMdl shown = current >= 0 ? WindowModel(current) : nullptr;
    if (shown != nullptr && shown == model) {
        ProWindowRefit(current);
        return true;
    }
    const ProError st = ProMdlDisplay(model);
    // A success code is not enough: the window must really hold the model now, otherwise the
    // new-window route is taken.
    if (st == PRO_TK_NO_ERROR && current >= 0 && WindowModel(current) == model) {
        ProWindowActivate(current);
        ProWindowRefit(current);
        ProWindowRepaint(current);
        WindowInfo("window_replace inplace window=" + std::to_string(current) + " model=" + ModelNameOf(model));
        return true;
    }
    WindowInfo("window_replace inplace_failed ProMdlDisplay=" + std::to_string(st) + " -> 开新窗口并关掉原窗口");
    if (!OpenModelInNewWindow(model, error)) return false;
    // The old window goes only after the new one is up, so a failure above leaves the user's view
    // open.
    if (shown != nullptr) {
        const ProError closed = ProWindowDelete(current);
        WindowInfo("window_replace close_old window=" + std::to_string(current) +
                   " ProWindowDelete=" + std::to_string(closed));
    }
    return true;
}

}  // namespace ondrel
