/*
 * Starts the plug-in inside the host, wires its commands to the web panel and takes everything
 * down again at unload. user_initialize sets up logging, then decides whether this copy stays
 * passive; if not, it starts the engine, registers the commands and adds them to the ribbon or,
 * failing that, to a menu. Command callbacks and the optional auto-open timer all end in
 * OpenPanel, which creates the panel on first use and keeps it in g_panel. user_terminate closes
 * that panel, stops pending work and resets the state, so that a later load starts afresh.
 */
#include "quorvane/plugin_main.h"

#include <cstdio>

#include "quorvane/engine_init.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/win32/find_files.h"
#include "platform/win32/win32.h"
#include "platform/win32/win_process.h"
#include "quorvane/build_jobs.h"
#include "quorvane/model_windows.h"
#include "quorvane/panel_window.h"
#include "quorvane/plugin_log.h"
#include "quorvane/scheduler.h"
#include "quorvane/settings.h"
#include "quorvane/shell_text.h"

namespace ondrel {

namespace {

PanelWindowHost* g_panel = nullptr;
// Set on either passive path of user_initialize, including the one where another module folder is
// selected. It picks the wording of the unload line.
bool g_serviceSession = false;
ProCmdId g_openCommand = 0;
ProCmdId g_testCommand = 0;
UINT_PTR g_autoOpenTimer = 0;

const char16_t kMessageFile[] = u"vrel_msg.txt";

void Info(const std::string& message) { Log(kLogInfo, "plugin", message); }

std::string StripTrailingSeparators(std::string s) {
    while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    return s;
}

bool ModuleLoaded(const char16_t* name) { return GetModuleHandleW(name) != nullptr; }

}  // namespace

PanelWindowHost* CurrentPanel() { return g_panel; }

// Reads byte by byte and tests each line in lower case, so the case of the DLL name does not
// matter. Reading stops at the first line that matches; a file that cannot be opened counts as no
// mention.
bool DatFileMentionsServiceModule(const std::u16string& path) {
    FILE* file = _wfsopen(path.c_str(), u"rb", _SH_DENYNO);
    if (file == nullptr) return false;
    std::string line;
    bool found = false;
    int c;
    while (!found && (c = std::fgetc(file)) != EOF) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        const std::string lower = LowerAscii(line);
        found = lower.find("brimlet.dll") != std::string::npos || lower.find("dovrick.dll") != std::string::npos;
        line.clear();
    }
    // The loop tests a line when it meets its newline, so a last line without one is still waiting
    // here.
    if (!found) {
        const std::string lower = LowerAscii(line);
        found = lower.find("brimlet.dll") != std::string::npos || lower.find("dovrick.dll") != std::string::npos;
    }
    std::fclose(file);
    return found;
}

bool IsServiceSession(std::string& reason) {
    const std::string disable = GetEnvUtf8(u"ONDREL_DISABLE");
    if (!disable.empty() && disable[0] == '1') {
        reason = "环境变量 ONDREL_DISABLE=1";
        return true;
    }
    if (ModuleLoaded(u"Brimlet.dll") || ModuleLoaded(u"Dovrick.dll")) {
        reason = "进程里已加载 Brimlet.dll / Dovrick.dll";
        return true;
    }
    WCHAR current[260];
    const DWORD n = GetCurrentDirectoryW(260, current);
    // On success n excludes the terminator; when the buffer is too small it is the size needed. So
    // 260 or more means current holds no usable path, and the session counts as a normal one.
    if (n == 0 || n >= 260) return false;
    const std::u16string folder(current, n);
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + u"\\*.dat").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool passive = false;
    do {
        const std::u16string name(found.cFileName);
        if (DatFileMentionsServiceModule(folder + u"\\" + name)) {
            reason = "启动目录的 " + WideToUtf8(name) + " 指向 Brimlet/Dovrick 服务 DLL";
            passive = true;
            break;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return passive;
}

int CommandAccessAvailable(int) { return PRO_CMD_ACCESS_AVAILABLE; }

int OpenPanelCommand(ProCmdId, void*, void*) {
    OpenPanel(false);
    return 0;
}

int OpenTestPanelCommand(ProCmdId, void*, void*) {
    OpenPanel(true);
    return 0;
}

// Only a failed ProCmdActionAdd stops the registration. Label and icon failures are logged and the
// command stays usable, so the result says nothing about them.
bool RegisterCommand(const char* name, ProCmdActionFn action, const char* labelKey, const char* helpKey,
                     const char* iconName, ProCmdId* outId) {
    const std::string command = name;
    ProError st = ProCmdActionAdd(name, action, 2, &CommandAccessAvailable, PRO_B_TRUE, PRO_B_TRUE, outId);
    if (st != PRO_TK_NO_ERROR) {
        Log(kLogError, "plugin", "ProCmdActionAdd " + command + " = " + std::to_string(st));
        return false;
    }
    st = ProCmdDesignate(*outId, labelKey, helpKey, helpKey, kMessageFile);
    Info("ProCmdDesignate " + command + " = " + std::to_string(st));
    st = ProCmdIconSet(*outId, iconName);
    Info("ProCmdIconSet " + command + " = " + std::to_string(st));
    if (st == PRO_TK_NO_ERROR) return true;
    // Second try for the icon, by full path. pluginDir is joined without a separator, so it has to
    // end in one.
    const std::string full = GetSettings().pluginDir + "text\\resource\\" + iconName;
    st = ProCmdIconSet(*outId, full.c_str());
    Info("ProCmdIconSet(full path) " + command + " = " + std::to_string(st));
    return true;
}

// EnumWindows passes the windows of every process, hence the process check; hidden windows and
// owned ones such as dialogs are skipped too. Returning TRUE keeps the enumeration going, so all
// candidates are compared.
BOOL CALLBACK FindCreoMainWindowProc(HWND window, LPARAM data) {
    OwnerWindowSearch* search = reinterpret_cast<OwnerWindowSearch*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != search->processId || !IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) return TRUE;
    RECT rect{};
    if (!GetWindowRect(window, &rect)) return TRUE;
    // Multiplied in 64 bits, then stored as 32: a 1920 by 1040 window gives 1996800. Since area
    // starts at 0 and the test is strict, an empty window is never chosen and the first of two
    // equal ones wins.
    const std::int32_t area = static_cast<std::int32_t>(static_cast<std::int64_t>(rect.bottom - rect.top) *
                                                        static_cast<std::int64_t>(rect.right - rect.left));
    if (area > search->area) {
        search->area = area;
        search->window = window;
    }
    return TRUE;
}

void OpenPanel(bool test) {
    const std::string url = test ? GetSettings().testUrl : GetSettings().frontendUrl;
    Info("open_panel url=" + url);
    // The owner is looked up just once, when the panel object is made. If Show then fails, the
    // object stays and the next call tries again with it.
    if (g_panel == nullptr) {
        OwnerWindowSearch search;
        search.processId = GetCurrentProcessId();
        EnumWindows(&FindCreoMainWindowProc, reinterpret_cast<LPARAM>(&search));
        g_panel = CreatePanelWindow(search.window);
    }
    if (g_panel->Show(url)) return;
    const std::string error = g_panel->LastError();
    Log(kLogError, "plugin", "open_panel_failed " + error);
    ProMessageDisplay(kMessageFile, "vrel_error", Utf8ToWide(error).c_str());
}

void CALLBACK AutoOpenTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
    // A Windows timer repeats until killed, so without this the panel would be opened again every
    // 8 seconds.
    KillTimer(nullptr, id);
    if (id == g_autoOpenTimer) g_autoOpenTimer = 0;
    OpenPanel(GetSettings().autoOpenTest);
}

}  // namespace ondrel

using namespace ondrel;

extern "C" int user_initialize(int, char**, char*, char*, ProCharType*) {
    const PluginSettings& settings = GetSettings();
    // Comes before the first log line of this function, so that what follows, including the reason
    // for staying passive, reaches the file.
    LoggerInit(settings.logDir);
    int release = 0;
    if (ProHostReleaseNumberGet(&release) != PRO_TK_NO_ERROR) release = 0;
    Info("plugin_load creo_numeric_version=" + std::to_string(release) + " module=" + settings.moduleDir +
         " install=" + settings.installDir);

    std::string reason;
    if (IsServiceSession(reason)) {
        g_serviceSession = true;
        Info("service_session_detected -> 不注册任何命令（" + reason + "）");
        // Zero reports success to the toolkit: the module stays loaded but has started no engine,
        // registered no command and set no timer.
        return 0;
    }
    // Unset or empty means no restriction. Otherwise ASCII case and trailing separators are
    // ignored, so "C:\Vrel\" matches "c:\vrel".
    const std::string only = GetEnvUtf8(u"ONDREL_ONLY_MODULE_DIR");
    if (!only.empty() &&
        LowerAscii(StripTrailingSeparators(only)) != LowerAscii(StripTrailingSeparators(settings.moduleDir))) {
        g_serviceSession = true;
        Info("another_build_selected -> 不注册任何命令（本份 " + settings.moduleDir +
             "，ONDREL_ONLY_MODULE_DIR 指定的是 " + only + "）");
        return 0;
    }

    EngineInit(settings.logDir);
    InstallBuildJobRecovery();

    RegisterCommand("VrelOpenPanel", &OpenPanelCommand, "vrel_open_label", "vrel_open_help", "vrel_icon.png",
                    &g_openCommand);
    if (settings.devMode)
        RegisterCommand("VrelOpenTestPanel", &OpenTestPanelCommand, "vrel_test_label", "vrel_test_help",
                        "vrel_icon.png", &g_testCommand);
    Info(std::string("mode=") + (settings.devMode ? "dev（带测试页）" : "release"));

    const ProError ribbon = ProRibbonDefinitionfileLoad(settings.devMode ? u"vrel_ribbon_dev.rbn" : u"vrel_ribbon.rbn");
    Info("ProRibbonDefinitionfileLoad = " + std::to_string(ribbon));
    // The menu is built only when the ribbon file did not load. Its buttons take the ids filled in
    // by RegisterCommand, so the commands must be registered first.
    if (ribbon != PRO_TK_NO_ERROR) {
        ProError st = ProMenubarMenuAdd("VrelMenu", "vrel_menu", "Utilities", PRO_B_TRUE, kMessageFile);
        Info("ProMenubarMenuAdd = " + std::to_string(st));
        st = ProMenubarmenuPushbuttonAdd("VrelMenu", "VrelOpen", "vrel_open_label", "vrel_open_help", nullptr,
                                         PRO_B_TRUE, g_openCommand, kMessageFile);
        Info("ProMenubarmenuPushbuttonAdd open = " + std::to_string(st));
        if (settings.devMode) {
            st = ProMenubarmenuPushbuttonAdd("VrelMenu", "VrelTest", "vrel_test_label", "vrel_test_help", nullptr,
                                             PRO_B_TRUE, g_testCommand, kMessageFile);
            Info("ProMenubarmenuPushbuttonAdd test = " + std::to_string(st));
        }
    }

    if (settings.autoOpen) {
        // Without a window, SetTimer picks the id itself; it is kept so that user_terminate can
        // kill a timer that has not fired yet.
        g_autoOpenTimer = SetTimer(nullptr, 0, 8000, &AutoOpenTimerProc);
        Info("auto_open scheduled");
    }
    Info("plugin_ready");
    return 0;
}

extern "C" void user_terminate(void) {
    if (g_panel != nullptr) {
        g_panel->Close();
        delete g_panel;
        g_panel = nullptr;
    }
    Info(g_serviceSession ? "plugin_unload (service session)" : "plugin_unload");
    // Nothing armed by this module may fire once it is gone: the auto-open timer and the scheduler's tasks.
    if (g_autoOpenTimer != 0) {
        KillTimer(nullptr, g_autoOpenTimer);
        g_autoOpenTimer = 0;
    }
    // With the handler cleared first, a task that can no longer be scheduled during the steps
    // below calls nobody. The scheduler's shutdown then discards pending tasks without running
    // them.
    SetDroppedTaskHandler(nullptr);
    ForgetJsonJobs();
    ShutdownMainThreadScheduler();
    ForgetModelWindows();
    // The web view profile's seat goes back with the module: loaded again, it takes the same folder.
    ForgetSeatProfileFolder();
    // user_initialize sets this flag but never clears it, so a reload in the same process relies
    // on the reset here.
    g_serviceSession = false;
    g_openCommand = g_testCommand = 0;
}
