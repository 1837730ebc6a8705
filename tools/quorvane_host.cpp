// quorvane-host: a host process for the plug-in. Starts the simulated host with its main window, loads the
// plug-in module with the system's loader, hands it the host's function table through the toolkit's start
// entry, runs the user-interface thread's message loop, presses commands as a user would, and at the end
// calls the stop entry and unloads the module.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/simhost/simhost.h"
#include "platform/toolkit/dll_startup.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_sim.h"
#include "platform/win32/win_process.h"
#include "platform/win32/windows.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: quorvane-host [--plugin MODULE] [--out DIR] [--press COMMAND]... [--run-ms N]\n"
    "  --plugin MODULE   the plug-in module to load (default: the current-host build)\n"
    "  --out DIR         where the host, the plug-in's logs and its models live (default: out)\n"
    "  --press COMMAND   press a registered command (VrelOpenPanel, VrelOpenTestPanel), in order\n"
    "  --run-ms N        virtual milliseconds the host runs before it exits (default 0: until idle)\n";

struct Arguments {
    std::string plugin = QUORVANE_DEFAULT_PLUGIN;
    std::string outDir = "out";
    std::vector<std::string> presses;
    std::uint64_t runMs = 0;
};

bool ParseArguments(int argc, char** argv, Arguments* args, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            *error = "";
            return false;
        }
        if (i + 1 >= argc) {
            *error = flag + " needs a value";
            return false;
        }
        const std::string value = argv[++i];
        if (flag == "--plugin") {
            args->plugin = value;
        } else if (flag == "--out") {
            args->outDir = value;
        } else if (flag == "--press") {
            args->presses.push_back(value);
        } else if (flag == "--run-ms") {
            char* end = nullptr;
            const unsigned long long ms = std::strtoull(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != 0) {
                *error = "--run-ms needs a number";
                return false;
            }
            args->runMs = ms;
        } else {
            *error = "unknown option " + flag;
            return false;
        }
    }
    return true;
}

LRESULT CALLBACK HostMainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// The host's main window: the largest visible top-level window of the process.
HWND CreateHostMainWindow() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = HostMainWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = u"HostMainWindow";
    RegisterClassExW(&wc);
    return CreateWindowExW(0, u"HostMainWindow", u"Host", WS_VISIBLE, 0, 0, 1600, 1000, nullptr, nullptr,
                           wc.hInstance, nullptr);
}

void PrintUserInterface() {
    for (const simhost::CommandInfo& c : simhost::Commands())
        std::cout << "command " << c.name << " id=" << c.id << " label=" << c.label << "\n";
    for (const std::string& r : simhost::LoadedRibbons()) std::cout << "ribbon " << r << "\n";
    for (const simhost::MenuInfo& m : simhost::Menus()) {
        std::cout << "menu " << m.name << " after " << m.neighbor << ":";
        for (const simhost::MenuButton& b : m.buttons) std::cout << " " << b.name << "(" << b.command << ")";
        std::cout << "\n";
    }
}

void PrintNewMessages(std::size_t* seen) {
    const std::vector<simhost::ShownMessage> shown = simhost::ShownMessages();
    for (; *seen < shown.size(); ++*seen)
        std::cout << "message " << shown[*seen].key << ": "
                  << (shown[*seen].text.empty() ? shown[*seen].argument : shown[*seen].text) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    std::string error;
    if (!ParseArguments(argc, argv, &args, &error)) {
        if (!error.empty()) std::fprintf(stderr, "quorvane-host: %s\n", error.c_str());
        std::fputs(kUsage, error.empty() ? stdout : stderr);
        return error.empty() ? 0 : 2;
    }
    std::error_code ec;
    fs::create_directories(args.outDir, ec);
    const std::string out = fs::absolute(args.outDir).lexically_normal().string();
    // Everything the plug-in writes under the user's folders goes below the output folder, unless the
    // caller's environment already says where.
    fs::create_directories(out + "/appdata", ec);
    setenv("LOCALAPPDATA", (out + "/appdata").c_str(), 0);
    setenv("ONDREL_WORK_DIR", out.c_str(), 0);

    const std::string module = fs::absolute(args.plugin).lexically_normal().string();
    simhost::Start();
    simhost::InstallTemplates(out + "/host");
    simhost::SetTextFolder(fs::path(module).parent_path().parent_path().string() + "/text");
    win32sim::SetReturnToHostHook(&simhost::ReturnToHost);
    HWND mainWindow = CreateHostMainWindow();
    if (mainWindow == nullptr) {
        std::fprintf(stderr, "quorvane-host: cannot create the host's main window\n");
        return 1;
    }

    const std::u16string modulePath(module.begin(), module.end());
    HMODULE library = LoadLibraryW(fs::path(module).u16string().c_str());
    (void)modulePath;
    if (library == nullptr) {
        std::fprintf(stderr, "quorvane-host: cannot load %s\n", module.c_str());
        return 1;
    }
    auto start = reinterpret_cast<int (*)(const ProToolkitHostHandoff*)>(GetProcAddress(library, "ProToolkitDllStart"));
    auto stop = reinterpret_cast<void (*)()>(GetProcAddress(library, "ProToolkitDllStop"));
    if (start == nullptr || stop == nullptr) {
        std::fprintf(stderr, "quorvane-host: %s has no toolkit start and stop entries\n", module.c_str());
        FreeLibrary(library);
        return 1;
    }
    const std::vector<protk::TableEntry> table = simhost::FunctionTable();
    char version[] = "simulated host 38";
    const ProToolkitHostHandoff handoff{mainWindow, version, table.data(), static_cast<int>(table.size())};
    const int started = start(&handoff);
    std::cout << "user_initialize=" << started << "\n";
    win32sim::PumpUntilIdle();
    PrintUserInterface();

    std::size_t messagesSeen = 0;
    int status = 0;
    for (const std::string& command : args.presses) {
        const int pressed = simhost::PressCommand(command);
        std::cout << "press " << command << " = " << pressed << "\n";
        if (pressed != 0) status = 1;
        win32sim::PumpUntilIdle();
        PrintNewMessages(&messagesSeen);
    }
    if (args.runMs > 0) win32sim::RunFor(args.runMs);
    win32sim::PumpUntilIdle();
    PrintNewMessages(&messagesSeen);

    stop();
    // The host forgets the module's commands before the module's code goes away.
    simhost::ResetUserInterface();
    FreeLibrary(library);
    DestroyWindow(mainWindow);
    return status;
}
