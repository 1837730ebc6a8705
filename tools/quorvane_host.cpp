// quorvane-host: a host process for the plug-in. Starts the simulated host with its main window, loads the
// plug-in module with the system's loader, hands it the host's function table through the toolkit's start
// entry, runs the user-interface thread's message loop, presses commands as a user would, and at the end
// calls the stop entry and unloads the module. With --bridge the panel's page is a real page in a browser.
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "tools/input_file.h"
#include "tools/option_args.h"
#include "platform/simhost/geom/geom.h"
#include "platform/simhost/simhost.h"
#include "platform/webview/webview_sim.h"
#include "platform/toolkit/dll_startup.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_sim.h"
#include "platform/win32/win_process.h"
#include "platform/win32/windows.h"
#include "quorvane/web_messages.h"
#include "tools/page_bridge.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: quorvane-host [--plugin MODULE] [--out DIR] [--press COMMAND]... [--document DOC.json]...\n"
    "                     [[--name NAME] --file CAD_FILE]... [--packets FILE|-] [--run-ms N]\n"
    "       quorvane-host [--plugin MODULE] [--out DIR] --bridge PORT [--page DIR]\n"
    "       quorvane-host --help | --version\n"
    "  --plugin MODULE   the plug-in module to load (default: the current-host build, plugin/current/bin/Quorvane.so\n"
    "                    in the folder above the host runner's)\n"
    "  --out DIR         where the host, the plug-in's logs and its models live (default: out)\n"
    "  --press COMMAND   press a registered command, in order: VrelOpenPanel; VrelOpenTestPanel is registered only\n"
    "                    in developer mode (ONDREL_DEV=1, or devMode=1 in the plug-in's settings.ini)\n"
    "  --document FILE   the page sends the document in three chunks and waits for its creo:result; an assembly's\n"
    "                    external part documents beside it are first placed in the plug-in's jobs folder, where\n"
    "                    the page's documents are written and their parts are looked for\n"
    "  --file FILE       the page sends a STEP/IGES/part/assembly file as base64 and waits for its creo:result;\n"
    "                    it sends it under its file name, which tells the plug-in its kind\n"
    "  --name NAME       the name the page sends the next --file under (block.stp, bracket.prt, ...); a pipe's path\n"
    "                    (<(...), /dev/stdin, a named pipe) is no file name, so a --file that is a pipe needs one\n"
    "  --packets FILE    the page sends each line of the file (- for standard input) as a web message; a line\n"
    "                    that is not UTF-8 text, or a batch whose end line is cut or missing, cannot be sent\n"
    "  --run-ms N        virtual milliseconds the host runs before it exits (default 0: until idle)\n"
    "  --bridge PORT     the panel's page is a real page in a browser: serves it on 127.0.0.1:PORT (0: any free\n"
    "                    port) with the script /webview-shim.js that gives it window.chrome.webview, and runs\n"
    "                    in real time until interrupted; the front end is http://127.0.0.1:PORT/ unless\n"
    "                    ONDREL_URL names another page (which loads the script from the bridge itself)\n"
    "  --page DIR        the folder served at the bridge's root (default: the test front end, frontend/ in the\n"
    "                    folder above the host runner's when it is installed)\n"
    "Every option also takes the form --option=VALUE. Sending opens the panel first (VrelOpenPanel) when no\n"
    "command was pressed. Every message the plug-in posts to the page is printed as 'page <- JSON'.\n"
    "Exit status 0 when every pressed command answered 0 and every creo:result came and is ok; 1 when a command\n"
    "answered another status (-4: not registered), a creo:result is not ok or did not come, the panel's page was\n"
    "not there to send from, or the host's main window or the bridge could not be started; 2 for arguments, a\n"
    "plug-in module or files that cannot be used (the files are read before the plug-in is loaded). A creo:result\n"
    "is awaited for each document, each file, each transferSingle the protocol takes (one answered with a\n"
    "transfer:error awaits none) and each batch of the packet file, once for its first end packet after its\n"
    "start: an end packet sent again for a retry awaits no other. The results of single deliveries, all named\n"
    "single, are taken in the order the lines were sent. A run that does not end 0 says why on standard error.\n";

// A CAD file the page sends: its path, and the name it is sent under (empty: its file name).
struct FileToSend {
    std::string path;
    std::string name;
};

struct Arguments {
    bool version = false;
    std::string plugin;
    std::string outDir = "out";
    std::vector<std::string> presses;
    std::vector<std::string> documents;
    std::vector<FileToSend> files;
    std::string packets;
    std::uint64_t runMs = 0;
    bool bridge = false;
    unsigned short bridgePort = 0;
    std::string pageFolder;
};

// The plug-in module and the test front end beside the host runner: the folder above its own holds plugin/ in the
// build tree and in an installation alike, and frontend/ in an installation; the source tree's front end else.
void SetDefaultsBesideTheBinary(Arguments* args) {
    std::error_code ec;
    const fs::path above = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
    args->plugin = (above / "plugin/current/bin/Quorvane.so").string();
    args->pageFolder =
        fs::is_directory(above / "frontend", ec) ? (above / "frontend").string() : QUORVANE_TEST_FRONTEND;
}

bool ParseArguments(int argc, char** argv, Arguments* args, std::string* error) {
    std::string fileName;  // the name of the next --file
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            *error = "";
            return false;
        }
        if (flag == "--version") {
            args->version = true;
            return true;
        }
        static const char* const kOptions[] = {"--plugin", "--out",     "--press",  "--document", "--file",
                                               "--name",   "--packets", "--run-ms", "--bridge",   "--page"};
        std::string value;
        if (!ReadOption(argc, argv, &i, kOptions, &flag, &value, error)) return false;
        if (flag == "--plugin") {
            args->plugin = value;
        } else if (flag == "--out") {
            args->outDir = value;
        } else if (flag == "--press") {
            args->presses.push_back(value);
        } else if (flag == "--document") {
            args->documents.push_back(value);
        } else if (flag == "--file") {
            args->files.push_back({value, fileName});
            fileName.clear();
        } else if (flag == "--name") {
            if (value.empty()) {
                *error = "--name needs a name";
                return false;
            }
            fileName = value;
        } else if (flag == "--packets") {
            args->packets = value;
        } else if (flag == "--run-ms") {
            char* end = nullptr;
            const unsigned long long ms = std::strtoull(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != 0) {
                *error = "--run-ms needs a number";
                return false;
            }
            args->runMs = ms;
        } else if (flag == "--bridge") {
            char* end = nullptr;
            const unsigned long port = std::strtoul(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != 0 || port > 65535) {
                *error = "--bridge needs a port number";
                return false;
            }
            args->bridge = true;
            args->bridgePort = static_cast<unsigned short>(port);
        } else if (flag == "--page") {
            args->pageFolder = value;
        } else {
            *error = "unknown option " + flag;
            return false;
        }
    }
    if (!fileName.empty()) {
        *error = "--name names the --file after it: none came";
        return false;
    }
    if (args->bridge && (!args->documents.empty() || !args->files.empty() || !args->packets.empty() || args->runMs)) {
        *error = "--bridge leaves sending to the page: no --document, --file, --packets or --run-ms with it";
        return false;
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
    return CreateWindowExW(0, u"HostMainWindow", u"Host", WS_VISIBLE, 0, 0, 1600, 1000, nullptr, nullptr, wc.hInstance,
                           nullptr);
}

std::string Base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// Whether the plug-in's message is a "creo:result", and one that says the payload was not built.
bool IsCreoResult(const std::string& text) { return ondrel::IsWebMessageOfType(text, ondrel::kTypeCreoResult); }

bool IsFailedCreoResult(const std::string& text) {
    if (!IsCreoResult(text)) return false;
    const nlohmann::json message = nlohmann::json::parse(text);
    const auto ok = message.find("ok");
    return ok == message.end() || *ok != true;
}

// The page's packets for one batch: a start, the chunks, an end.
std::vector<std::string> BatchPackets(const std::string& name, const std::vector<std::string>& chunks,
                                      const std::string& mode) {
    using nlohmann::json;
    std::vector<std::string> out;
    out.push_back(json({{"cmd", ondrel::kCmdTransferLargeStart},
                        {"mode", mode},
                        {"data", json({{"name", name}, {"size", chunks.size()}}).dump()}})
                      .dump());
    for (std::size_t i = 0; i < chunks.size(); ++i)
        out.push_back(json({{"cmd", ondrel::kCmdTransferLargeData},
                            {"mode", mode},
                            {"data", json({{"name", name}, {"index", i}, {"data", chunks[i]}}).dump()}})
                          .dump());
    out.push_back(
        json({{"cmd", ondrel::kCmdTransferLargeEnd}, {"mode", mode}, {"data", json({{"name", name}}).dump()}}).dump());
    return out;
}

// A document in three chunks cut at character boundaries, as a page cuts a JavaScript string.
std::vector<std::string> ThreeChunks(const std::string& text) {
    std::vector<std::string> chunks;
    std::size_t begin = 0;
    for (int i = 1; i <= 3; ++i) {
        std::size_t end = i == 3 ? text.size() : std::max(begin, text.size() * i / 3);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        chunks.push_back(text.substr(begin, end - begin));
        begin = end;
    }
    return chunks;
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

// The host's own view of the model in its current window, printed after each result the page was sent.
void PrintCurrentWindow() {
    const simhost::WindowInfo window = simhost::WindowState(-1);
    if (!window.exists || window.model == nullptr) {
        std::cout << "window none\n";
        return;
    }
    ProMdlName name{};
    ProMdlMdlnameGet(window.model, name);
    const std::u16string wide(name);
    std::cout << "window " << window.id << " model=" << fs::path(wide).string();
    ProMassProperty mass{};
    if (ProSolidMassPropertyGet(static_cast<ProSolid>(window.model), nullptr, &mass) == PRO_TK_NO_ERROR) {
        char volume[64];
        std::snprintf(volume, sizeof volume, "%.4f", mass.volume);
        std::cout << " volume=" << volume;
    }
    std::cout << "\n";
}

}  // namespace

namespace {

// The output folder made and named absolutely; everything the plug-in writes under the user's folders goes below
// it, unless the caller's environment already says where, and what it writes in the temporary folder always.
// False (said on standard error) for a folder that cannot be used, before anything is made.
bool PrepareOutputFolder(const std::string& outDir, std::string* absolute) {
    std::string out;
    if (!AbsoluteOutputFolder("quorvane-host", outDir, &out)) return false;
    std::error_code ec;
    fs::create_directories(out, ec);
    fs::create_directories(out + "/appdata", ec);
    fs::create_directories(out + "/tmp", ec);
    setenv("LOCALAPPDATA", (out + "/appdata").c_str(), 0);
    setenv("ONDREL_WORK_DIR", out.c_str(), 0);
    setenv("TMP", (out + "/tmp").c_str(), 1);
    *absolute = out;
    return true;
}

// The bridge that serves the panel's page to a real browser. False (with the error) when it cannot start.
bool StartPageBridge(const Arguments& args, quorvane_host::PageBridge& bridge, std::string* error) {
    std::cout << std::unitbuf;  // whoever drives the browser reads these lines as they come
    const bool started = bridge.Start(
        args.bridgePort, args.pageFolder,
        [](std::string json, const std::string& origin) {
            // The page's origin as its browser gave it is the message's source: the panel decides whom it hears.
            if (!webviewsim::PostFromPage(std::move(json), origin))
                std::cerr << "quorvane-host: no web view to take a message from " << origin << "\n";
        },
        // A socket is opened only by a page of the origin the panel's web view shows.
        [](const std::string& origin) {
            const std::string shown = quorvane_host::OriginOf(webviewsim::CurrentUri());
            return !shown.empty() && origin == shown;
        },
        error);
    if (!started) return false;
    setenv("ONDREL_URL", (bridge.Origin() + "/").c_str(), 0);
    std::cout << "bridge " << bridge.Origin() << "/\n";
    return true;
}

// A loaded plug-in module and its toolkit start and stop entries.
struct LoadedPlugin {
    HMODULE library = nullptr;
    int (*start)(const ProToolkitHostHandoff*) = nullptr;
    void (*stop)() = nullptr;
};

// The plug-in module loaded with the system's loader. False (with the log line) when it cannot be, or has no
// start and stop entries.
bool LoadPlugin(const std::string& module, LoadedPlugin* plugin) {
    plugin->library = LoadLibraryW(fs::path(module).u16string().c_str());
    if (plugin->library == nullptr) {
        // The system loader's reason, which begins with the module's name once more.
        const char* loader = dlerror();
        std::string reason = loader != nullptr ? loader : "the module cannot be loaded";
        if (reason.rfind(module + ": ", 0) == 0) reason.erase(0, module.size() + 2);
        std::fprintf(stderr, "quorvane-host: cannot load %s: %s\n", OneLineText(module).c_str(),
                     OneLineText(reason).c_str());
        return false;
    }
    plugin->start =
        reinterpret_cast<int (*)(const ProToolkitHostHandoff*)>(GetProcAddress(plugin->library, "ProToolkitDllStart"));
    plugin->stop = reinterpret_cast<void (*)()>(GetProcAddress(plugin->library, "ProToolkitDllStop"));
    if (plugin->start == nullptr || plugin->stop == nullptr) {
        std::fprintf(stderr, "quorvane-host: %s has no toolkit start and stop entries\n", OneLineText(module).c_str());
        FreeLibrary(plugin->library);
        return false;
    }
    return true;
}

// A creo:result waited for: the name it comes with, how the run speaks of it, and for a single delivery the index
// of its packet, whose refusal by the protocol means that no result comes.
struct AwaitedResult {
    std::string name;
    std::string label;
    std::size_t packet = std::string::npos;
};

// A user's file the plug-in is to find in its own folders: the path below its jobs folder, and the bytes.
struct PlacedFile {
    std::string relative;
    std::string bytes;
};

// What the page sends: the packets in order, the results waited for in the order their payloads go, and the
// external part documents of the assemblies among the documents.
struct PagePackets {
    std::vector<std::string> packets;
    std::vector<AwaitedResult> awaited;
    std::vector<PlacedFile> placed;
};

AwaitedResult AwaitedBatch(const std::string& name) { return {name, "the batch " + OneLineText(name)}; }

// The name in a packet's data (itself a JSON text), empty when it has none.
std::string BatchNameOf(const nlohmann::json& packet) {
    const auto data = packet.find("data");
    if (data == packet.end() || !data->is_string()) return std::string();
    const nlohmann::json args = nlohmann::json::parse(data->get<std::string>(), nullptr, false);
    if (!args.is_object() || !args.contains("name") || !args["name"].is_string()) return std::string();
    return args["name"].get<std::string>();
}

// Whether the bytes are UTF-8 text, as every string a page sends is: a page has no way to send other bytes as
// text, nor a name that is not text.
bool IsUtf8Text(const std::string& bytes) {
    try {
        static_cast<void>(nlohmann::json(bytes).dump());
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

// The lines of a packet file, each a web message of its own. A batch's result is awaited once for its end packet
// after its start packet: an end packet posted again for a retry, as a page does, completes the same batch.
// False, with why in `reason`, when a page could not send them: a line that is not UTF-8 text (a page's messages
// are text), or a batch started with no end packet after it (its end line cut or missing), which nothing would
// answer.
bool AddPacketLines(const std::string& text, PagePackets* page, std::string* reason) {
    std::map<std::string, std::size_t> open;  // the batches started and not ended, with the line of their start
    std::istringstream in(text);
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        if (line.empty()) continue;
        if (!IsUtf8Text(line)) {
            *reason = "its line " + std::to_string(number) + " is not UTF-8 text, which a page sends a web message as";
            return false;
        }
        page->packets.push_back(line);
        const nlohmann::json packet = nlohmann::json::parse(line, nullptr, false);
        if (!packet.is_object() || !packet.contains("cmd") || !packet["cmd"].is_string()) continue;
        const std::string cmd = packet["cmd"].get<std::string>();
        // Every single delivery is named "single": it is told from the others by its place in the file.
        if (cmd == ondrel::kCmdTransferSingle) {
            page->awaited.push_back(
                {"single", "the transferSingle of line " + std::to_string(number), page->packets.size() - 1});
        } else if (cmd == ondrel::kCmdTransferLargeStart) {
            open.emplace(BatchNameOf(packet), number);
        } else if (cmd == ondrel::kCmdTransferLargeEnd) {
            const std::string name = BatchNameOf(packet);
            if (open.erase(name) > 0) page->awaited.push_back(AwaitedBatch(name));
        }
    }
    if (open.empty()) return true;
    const auto first =
        std::min_element(open.begin(), open.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    *reason = "the batch " + OneLineText(first->first) + " started on its line " + std::to_string(first->second) +
              " has no end packet after it: its end line is cut or missing";
    return false;
}

// The members of a document down to the source of a part definition (an assembly's "parts"[i]["source"]["uri"]):
// nothing deeper is kept, so a document of any depth is read without walking it.
nlohmann::json AssemblyMembersOf(const std::string& text) {
    return nlohmann::json::parse(
        text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) { return depth <= 4; }, false);
}

// Whether the document is an assembly, as the engine tells one.
bool IsAssembly(const nlohmann::json& doc) {
    if (!doc.is_object()) return false;
    const auto type = doc.find("docType");
    if (type != doc.end() && type->is_string() && *type == "assembly") return true;
    const auto parts = doc.find("parts"), components = doc.find("components");
    return parts != doc.end() && parts->is_array() && components != doc.end() && components->is_array();
}

// The external part documents a page's assembly names, read from beside the user's document, to be placed at the
// same relative paths beside the document the plug-in writes in its jobs folder, where the engine looks for them;
// the same for every sub-assembly they are. Only a path that stays inside the document's folder is taken: an
// absolute one, one with a ".." step or one that leaves the folder through a link is left to the engine, which
// reads it from where it names, or refuses it.
void CollectExternalParts(const std::string& documentPath, const std::string& text, std::vector<PlacedFile>* placed) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(fs::absolute(documentPath, ec).parent_path(), ec);
    if (ec) return;
    struct Listing {
        std::string relativeFolder;  // below the document's folder, with a trailing '/' unless empty
        std::string text;
    };
    std::vector<Listing> pending = {{std::string(), text}};
    std::set<std::string> taken;
    while (!pending.empty()) {
        const Listing listing = std::move(pending.back());
        pending.pop_back();
        const nlohmann::json doc = AssemblyMembersOf(listing.text);
        if (!IsAssembly(doc) || !doc.contains("parts") || !doc["parts"].is_array()) continue;
        for (const nlohmann::json& definition : doc["parts"]) {
            if (!definition.is_object() || definition.value("ref", nlohmann::json()) != "external") continue;
            const auto source = definition.find("source");
            if (source == definition.end() || !source->is_object()) continue;
            const auto uri = source->find("uri");
            if (uri == source->end() || !uri->is_string()) continue;
            std::string relative = uri->get<std::string>();
            std::replace(relative.begin(), relative.end(), '\\', '/');
            if (relative.empty() || (relative.size() >= 2 && (relative[1] == ':' || relative.compare(0, 2, "//") == 0)))
                continue;
            const fs::path steps(relative);
            if (std::find(steps.begin(), steps.end(), "..") != steps.end()) continue;
            relative = listing.relativeFolder + relative;
            const fs::path file = fs::weakly_canonical(root / fs::path(relative).relative_path(), ec);
            const fs::path inside = file.lexically_relative(root);
            if (ec || inside.empty() || *inside.begin() == ".." || !fs::is_regular_file(file, ec)) continue;
            if (!taken.insert(inside.generic_string()).second) continue;
            std::string bytes, reason;
            if (!ReadWholeFile(file.string(), &bytes, &reason)) continue;
            const std::string folder = inside.parent_path().generic_string();
            placed->push_back({inside.generic_string(), bytes});
            pending.push_back({folder.empty() ? folder : folder + "/", std::move(bytes)});
        }
    }
}

// The external part documents placed in the plug-in's jobs folder, where its page documents are written; a file
// that cannot be written is said on standard error, and the build then names it missing.
void PlaceExternalParts(const std::vector<PlacedFile>& placed) {
    const char* appData = std::getenv("LOCALAPPDATA");
    if (placed.empty() || appData == nullptr) return;
    const fs::path jobs = fs::path(appData) / "Tollmere" / "Ondrel" / "jobs";
    for (const PlacedFile& file : placed) {
        const fs::path target = jobs / file.relative;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        const auto cannot = [&](int error) {
            std::fprintf(stderr, "quorvane-host: cannot place %s: %s\n", OneLineText(target.string()).c_str(),
                         std::strerror(error));
        };
        std::FILE* out = std::fopen(target.c_str(), "wb");
        if (out == nullptr) {
            cannot(errno);
            continue;
        }
        const bool written = std::fwrite(file.bytes.data(), 1, file.bytes.size(), out) == file.bytes.size();
        const int writeError = errno;
        if (std::fclose(out) != 0 || !written) cannot(written ? errno : writeError);
    }
}

// The packets the page sends: each document in three chunks, each file as base64, each line of the packet file.
// False (with the line on standard error) when an input cannot be read or cannot be sent as a page sends it.
bool CollectPackets(const Arguments& args, PagePackets* page) {
    const auto unreadable = [](const std::string& path, const std::string& reason) {
        std::fprintf(stderr, "quorvane-host: cannot read %s: %s\n", OneLineText(path).c_str(), reason.c_str());
        return false;
    };
    const auto unsendable = [](const std::string& path, const char* reason) {
        std::fprintf(stderr, "quorvane-host: cannot send %s: %s\n", OneLineText(path).c_str(), reason);
        return false;
    };
    std::string reason;
    for (const std::string& path : args.documents) {
        std::string text;
        if (!ReadWholeFile(path, &text, &reason)) return unreadable(path, reason);
        const std::string name = fs::path(path).stem().string();
        if (!IsUtf8Text(name)) return unsendable(path, "its file name is not UTF-8 text, which a page sends names as");
        if (!IsUtf8Text(text)) return unsendable(path, "it is not UTF-8 text, which a page sends a document as");
        const std::vector<std::string> batch = BatchPackets(name, ThreeChunks(text), "json");
        page->packets.insert(page->packets.end(), batch.begin(), batch.end());
        page->awaited.push_back(AwaitedBatch(name));
        CollectExternalParts(path, text, &page->placed);
    }
    for (const FileToSend& file : args.files) {
        const std::string& path = file.path;
        // The plug-in tells a file's kind by the name it comes under; a pipe's path names no file.
        if (file.name.empty() && IsPipe(path)) {
            std::fprintf(stderr,
                         "quorvane-host: cannot send %s: a pipe has no file name to tell its kind by: give the name "
                         "the page would send it under with --name NAME before --file\n",
                         OneLineText(path).c_str());
            return false;
        }
        std::string bytes;
        if (!ReadWholeFile(path, &bytes, &reason)) return unreadable(path, reason);
        // Chunks of whole base64 groups.
        const std::string b64 = Base64(bytes);
        std::vector<std::string> chunks;
        for (std::size_t at = 0; at < b64.size(); at += 64 * 1024) chunks.push_back(b64.substr(at, 64 * 1024));
        const std::string name = file.name.empty() ? fs::path(path).filename().string() : file.name;
        if (!IsUtf8Text(name))
            return unsendable(path,
                              "the name it goes under is not UTF-8 text, which a page sends names as: give the name "
                              "the page would send it under with --name NAME before --file");
        const std::vector<std::string> batch = BatchPackets(name, chunks, "base64");
        page->packets.insert(page->packets.end(), batch.begin(), batch.end());
        page->awaited.push_back(AwaitedBatch(name));
    }
    if (args.packets.empty()) return true;
    std::string text;
    if (args.packets == "-" ? !ReadStandardInput(&text, &reason) : !ReadWholeFile(args.packets, &text, &reason))
        return unreadable(args.packets == "-" ? "standard input" : args.packets, reason);
    if (!AddPacketLines(text, page, &reason)) {
        std::fprintf(stderr, "quorvane-host: cannot send %s: %s\n",
                     OneLineText(args.packets == "-" ? "standard input" : args.packets).c_str(), reason.c_str());
        return false;
    }
    return true;
}

// The creo:result messages posted to the page against the results waited for: each is the answer to the first
// awaited result of its name still without one, so that payloads of one name, as every single delivery is, are
// answered in the order they went. The results nobody waited for keep the first of each name that is not ok.
struct ResultAnswer {
    bool came = false;
    bool failed = false;
    std::string message;  // of a result that is not ok
};
struct MatchedResults {
    std::vector<ResultAnswer> answers;  // one per awaited result
    std::map<std::string, std::string> unawaitedFailed;
};

MatchedResults MatchResults(const std::vector<AwaitedResult>& awaited, const std::vector<std::string>& posted) {
    MatchedResults results;
    results.answers.resize(awaited.size());
    for (const std::string& p : posted) {
        if (!IsCreoResult(p)) continue;
        const nlohmann::json message = nlohmann::json::parse(p, nullptr, false);
        if (!message.is_object()) continue;
        const std::string name = message.value("name", "");
        const bool failed = IsFailedCreoResult(p);
        std::size_t i = 0;
        while (i < awaited.size() && (results.answers[i].came || awaited[i].name != name)) ++i;
        if (i < awaited.size()) {
            results.answers[i] = {true, failed, failed ? message.value("message", "") : std::string()};
        } else if (failed && results.unawaitedFailed.count(name) == 0) {
            results.unawaitedFailed[name] = message.value("message", "");
        }
    }
    return results;
}

// Whether every creo:result posted is ok; each one that is not is said on standard error.
bool EveryResultOk(const std::vector<AwaitedResult>& awaited, const std::vector<std::string>& posted) {
    const MatchedResults results = MatchResults(awaited, posted);
    bool ok = true;
    for (std::size_t i = 0; i < awaited.size(); ++i) {
        if (!results.answers[i].failed) continue;
        std::fprintf(stderr, "quorvane-host: the creo:result of %s is not ok: %s\n", awaited[i].label.c_str(),
                     results.answers[i].message.c_str());
        ok = false;
    }
    for (const auto& failed : results.unawaitedFailed) {
        std::fprintf(stderr, "quorvane-host: the creo:result of %s is not ok: %s\n",
                     AwaitedBatch(failed.first).label.c_str(), failed.second.c_str());
        ok = false;
    }
    return ok;
}

// The packets sent from the page one by one, and the results waited for: a single delivery the protocol refused
// (its answer a transfer:error) is delivered to nothing and awaits none. False (said on standard error) when the
// page is not there, a result failed, or one did not come.
bool SendPacketsAndWait(const PagePackets& page, const std::vector<std::string>& posted) {
    std::set<std::size_t> refused;
    for (std::size_t i = 0; i < page.packets.size(); ++i) {
        const std::size_t before = posted.size();
        if (!webviewsim::PostFromPage(page.packets[i])) {
            std::fprintf(stderr, "quorvane-host: the panel's page is not there to send from\n");
            return false;
        }
        win32sim::RunFor(20);  // the page's message arrives from the loop, and its answer with it
        for (std::size_t k = before; k < posted.size(); ++k)
            if (ondrel::IsWebMessageOfType(posted[k], ondrel::kTypeTransferError)) refused.insert(i);
    }
    std::vector<AwaitedResult> awaited;
    for (const AwaitedResult& result : page.awaited)
        if (refused.count(result.packet) == 0) awaited.push_back(result);
    // The results still to come.
    const auto missing = [&] {
        const MatchedResults results = MatchResults(awaited, posted);
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < awaited.size(); ++i)
            if (!results.answers[i].came) labels.push_back(awaited[i].label);
        return labels;
    };
    win32sim::RunUntil([&] { return missing().empty(); }, 10 * 60 * 1000);
    bool ok = EveryResultOk(awaited, posted);
    for (const std::string& label : missing()) {
        std::fprintf(stderr, "quorvane-host: no creo:result came for %s\n", label.c_str());
        ok = false;
    }
    return ok;
}

// Real time: the host's clock follows the wall clock while the browser's page comes and goes, until the bridge is
// asked to stop.
void RunBridgeInRealTime(quorvane_host::PageBridge& bridge, std::size_t* messagesSeen) {
    std::string shownUri;
    auto last = std::chrono::steady_clock::now();
    while (!bridge.StopRequested()) {
        bridge.Poll(std::chrono::milliseconds(10));
        const auto now = std::chrono::steady_clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
        if (ms.count() > 0) {
            last += ms;
            win32sim::RunFor(static_cast<std::uint64_t>(ms.count()));
        }
        if (webviewsim::CurrentUri() != shownUri) {
            shownUri = webviewsim::CurrentUri();
            std::cout << "webview at " << shownUri << "\n";
        }
        PrintNewMessages(messagesSeen);
    }
}

// SIGINT and SIGTERM end a wait for a file's reader at once; then each does what it did before (the bridge's
// stop, or the end of the process). Whatever the host's thread is doing then, the process ends by the signal
// when it has not ended of itself within kStopGraceMs (every model and file is written beside and renamed into
// place, so none is left half-written under its name). A signal the host was started with ignored stays ignored.
constexpr int kStopGraceMs = 2000;
struct sigaction g_stopBefore[2];
sem_t g_stopped;
volatile sig_atomic_t g_stopSignal = 0;

void OnStop(int sig) {
    simhost::geom::EndImportWaits();
    if (g_stopSignal == 0) {
        g_stopSignal = sig;
        sem_post(&g_stopped);
    }
    struct sigaction& before = g_stopBefore[sig == SIGINT ? 0 : 1];
    if (before.sa_flags & SA_SIGINFO) {
        before.sa_sigaction(sig, nullptr, nullptr);
    } else if (before.sa_handler == SIG_DFL) {
        sigaction(sig, &before, nullptr);
        raise(sig);
    } else {
        before.sa_handler(sig);  // never installed over an ignored signal
    }
}

// After a stop signal and the grace: the end of the process by that signal.
void EndAfterTheGrace() {
    while (sem_wait(&g_stopped) != 0) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kStopGraceMs));
    const int sig = g_stopSignal;
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void EndReaderWaitsOnStop() {
    sem_init(&g_stopped, 0, 0);
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    bool handled = false;
    for (int i = 0; i < 2; ++i) {
        const int sig = i == 0 ? SIGINT : SIGTERM;
        if (sigaction(sig, nullptr, &g_stopBefore[i]) != 0 ||
            (!(g_stopBefore[i].sa_flags & SA_SIGINFO) && g_stopBefore[i].sa_handler == SIG_IGN))
            continue;
        sigaction(sig, &stop, nullptr);
        handled = true;
    }
    if (handled) std::thread(EndAfterTheGrace).detach();
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    SetDefaultsBesideTheBinary(&args);
    std::string error;
    if (!ParseArguments(argc, argv, &args, &error)) {
        if (!error.empty()) std::fprintf(stderr, "quorvane-host: %s\n", error.c_str());
        std::fputs(kUsage, error.empty() ? stdout : stderr);
        return error.empty() ? 0 : 2;
    }
    if (args.version) {
        std::printf("quorvane-host %s\n", QUORVANE_VERSION);
        return 0;
    }
    // Every input is read before the host starts: one that cannot be used ends the run before anything runs.
    PagePackets page;
    if (!CollectPackets(args, &page)) return 2;
    std::string out;
    if (!PrepareOutputFolder(args.outDir, &out)) return 2;
    PlaceExternalParts(page.placed);
    quorvane_host::PageBridge bridge;
    if (args.bridge && !StartPageBridge(args, bridge, &error)) {
        std::fprintf(stderr, "quorvane-host: %s\n", error.c_str());
        return 1;
    }

    EndReaderWaitsOnStop();
    const std::string module = fs::absolute(args.plugin).lexically_normal().string();
    simhost::Start();
    simhost::InstallTemplates(out + "/host");
    // A model file the page sends may name files of its own: the host reads none outside the plug-in's folders.
    // The folders of the plug-in's models and backups are its own wherever a user links them (another disk).
    const std::string work = std::getenv("ONDREL_WORK_DIR");
    simhost::SetImportFolders({std::string(std::getenv("LOCALAPPDATA")) + "/Tollmere/Ondrel", work},
                              {work + "/生成", work + "/备份"});
    simhost::SetTextFolder(fs::path(module).parent_path().parent_path().string() + "/text");
    win32sim::SetReturnToHostHook(&simhost::ReturnToHost);
    HWND mainWindow = CreateHostMainWindow();
    if (mainWindow == nullptr) {
        std::fprintf(stderr, "quorvane-host: cannot create the host's main window\n");
        return 1;
    }
    LoadedPlugin plugin;
    if (!LoadPlugin(module, &plugin)) return 2;
    const std::vector<protk::TableEntry> table = simhost::FunctionTable();
    char version[] = "simulated host 38";
    const ProToolkitHostHandoff handoff{mainWindow, version, table.data(), static_cast<int>(table.size())};
    const int started = plugin.start(&handoff);
    std::cout << "user_initialize=" << started << "\n";
    win32sim::PumpUntilIdle();
    PrintUserInterface();

    std::size_t messagesSeen = 0;
    int status = 0;
    std::vector<std::string> posted;
    webviewsim::SetPageListener([&posted, &bridge, &args](const std::string& text) {
        posted.push_back(text);
        std::cout << "page <- " << text << "\n";
        if (IsCreoResult(text)) PrintCurrentWindow();
        if (args.bridge) bridge.SendToPage(text, webviewsim::CurrentUri());
    });
    const bool sends = !args.documents.empty() || !args.files.empty() || !args.packets.empty();
    if ((sends || args.bridge) && args.presses.empty()) args.presses.push_back("VrelOpenPanel");
    for (const std::string& command : args.presses) {
        const int pressed = simhost::PressCommand(command);
        std::cout << "press " << command << " = " << pressed << "\n";
        if (pressed != 0) {
            std::fprintf(stderr, "quorvane-host: the command %s answered %d%s\n", command.c_str(), pressed,
                         pressed == -4 ? " (not registered)" : "");
            status = 1;
        }
        win32sim::PumpUntilIdle();
        PrintNewMessages(&messagesSeen);
    }
    if (sends) {
        // The page is there once the panel's navigation has started.
        win32sim::RunUntil([] { return !webviewsim::CurrentUri().empty(); }, 60 * 1000);
        if (!SendPacketsAndWait(page, posted)) status = 1;
    }
    if (args.bridge) {
        RunBridgeInRealTime(bridge, &messagesSeen);
        if (!EveryResultOk({}, posted)) status = 1;
    }
    if (args.runMs > 0) win32sim::RunFor(args.runMs);
    win32sim::PumpUntilIdle();
    PrintNewMessages(&messagesSeen);

    plugin.stop();
    // The host forgets the module's commands once the module has stopped.
    simhost::ResetUserInterface();
    // The module stays loaded until the process ends, as a host's plug-ins do at its exit: a snapshot download
    // the plug-in stopped waiting for may still be running in its code.
    DestroyWindow(mainWindow);
    return status;
}
