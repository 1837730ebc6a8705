// The host runner as a user runs it: its exit status for each way a run can go, as its help gives them.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/runner_support.h"

namespace fs = std::filesystem;

namespace {

using runnertest::RunResult;

TEST(HostRunnerTest, ExitStatusIsTheOneTheHelpGives) {
    TempFolder folder("quorvane-host-runner");
    ASSERT_FALSE(folder.Dir().empty());
    const std::string notAModule = folder.Write("not_a_module.so", "text\n");
    // Bytes a page cannot send as text: a document with a byte that is no UTF-8, and a file name with one.
    const std::string notText = folder.Write("not_text.json", "{\"bodies\":\"\xff\"}");
    const std::string block =
        testsupport::ReadText(std::string(QUORVANE_SOURCE_DIR) + "/tests/fixtures/exchange/block.stp");
    const std::string notTextName = folder.Write("block\xff.stp", block);
    const std::string notTextNamedDocument = folder.Write("block\xff.json", "{}");
    // Packet files a page could not have sent: a line with a byte that is no UTF-8, and a batch whose end line is
    // cut short or missing (nothing would answer it).
    const auto packet = [](const char* cmd, const std::string& data) {
        return nlohmann::json({{"cmd", cmd}, {"mode", "json"}, {"data", data}}).dump() + "\n";
    };
    const std::string start = packet("transferLargeStart", R"({"name":"b1","size":1})");
    const std::string end = packet("transferLargeEnd", R"({"name":"b1"})");
    const std::string single =
        packet("transferSingle", testsupport::ReadText(std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json"));
    const std::string notTextLine =
        folder.Write("not_text.pkt", single + "{\"cmd\":\"transferSingle\",\"data\":\"\xff\"}\n");
    const std::string cutEnd = folder.Write("cut_end.pkt", single + start + end.substr(0, end.size() - 8));
    const std::string noEnd = folder.Write("no_end.pkt", start + single);
    const struct {
        const char* label;
        std::vector<std::string> args;
        const char* developerMode;  // ONDREL_DEV, or null for none
        int status;
        std::string said;  // on standard output or standard error
    } cases[] = {
        {"a module that is not there",
         {"--plugin", "/nonexistent.so"},
         nullptr,
         2,
         "cannot load /nonexistent.so: cannot open shared object file: No such file or directory"},
        {"a file that is no module", {"--plugin", notAModule}, nullptr, 2, "cannot load " + notAModule + ": "},
        {"the open command", {"--press", "VrelOpenPanel"}, nullptr, 0, "press VrelOpenPanel = 0"},
        {"the test command in developer mode", {"--press", "VrelOpenTestPanel"}, "1", 0, "press VrelOpenTestPanel = 0"},
        {"the test command outside it", {"--press", "VrelOpenTestPanel"}, nullptr, 1, "press VrelOpenTestPanel = -4"},
        {"a command that is not registered", {"--press", "NoSuchCommand"}, nullptr, 1, "press NoSuchCommand = -4"},
        {"a document that is not there",
         {"--document", "no_such.json"},
         nullptr,
         2,
         "cannot read no_such.json: No such file or directory"},
        {"a folder for a document", {"--document", "."}, nullptr, 2, "cannot read .: Is a directory"},
        {"a CAD file that is not there",
         {"--file", "no_such.stp"},
         nullptr,
         2,
         "cannot read no_such.stp: No such file or directory"},
        {"a folder for a packet file", {"--packets", "."}, nullptr, 2, "cannot read .: Is a directory"},
        {"a document that is not UTF-8 text",
         {"--document", notText},
         nullptr,
         2,
         "cannot send " + notText + ": it is not UTF-8 text, which a page sends a document as"},
        {"a document whose file name is not UTF-8 text",
         {"--document", notTextNamedDocument},
         nullptr,
         2,
         ": its file name is not UTF-8 text"},
        {"a CAD file whose name is not UTF-8 text",
         {"--file", notTextName},
         nullptr,
         2,
         ": the name it goes under is not UTF-8 text, which a page sends names as: give the name"},
        {"a CAD file named as text", {"--name", "block.stp", "--file", notTextName}, nullptr, 0, "已打开 block"},
        {"a packet line that is not UTF-8 text",
         {"--packets", notTextLine},
         nullptr,
         2,
         "cannot send " + notTextLine + ": its line 2 is not UTF-8 text, which a page sends a web message as\n"},
        {"a batch whose end line is cut",
         {"--packets", cutEnd},
         nullptr,
         2,
         "cannot send " + cutEnd +
             ": the batch b1 started on its line 2 has no end packet after it: its end line is cut or missing\n"},
        {"a batch with no end line", {"--packets", noEnd}, nullptr, 2, "the batch b1 started on its line 1 has no end"},
    };
    for (const auto& c : cases) {
        const ::ScopedEnv developer("ONDREL_DEV", c.developerMode);  // the shared one, which can unset
        // A second of the host's time lets an opened panel finish starting its web view before the plug-in stops.
        std::vector<std::string> args = {"--out", "o", "--run-ms", "1000"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = runnertest::RunRunner(folder.Dir(), args, 60, QUORVANE_HOST_RUNNER);
        EXPECT_EQ(run.status, c.status) << c.label << ": " << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << c.label << ": " << run.out << run.err;
        // A run that does not end 0 says why on standard error; an input that cannot be used is refused before
        // the plug-in is loaded.
        if (c.status != 0) {
            EXPECT_NE(run.err.find("quorvane-host: "), std::string::npos) << c.label << ": " << run.err;
        }
        if (c.status == 2) {
            EXPECT_EQ(run.out.find("user_initialize="), std::string::npos) << c.label << ": " << run.out;
        }
    }

    // The help offers the test command with the mode it needs, and says what each status means.
    const RunResult help = runnertest::RunRunner(folder.Dir(), {"--help"}, 60, QUORVANE_HOST_RUNNER);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(
        help.out.find("VrelOpenTestPanel is registered only\n                    in developer mode (ONDREL_DEV=1"),
        std::string::npos)
        << help.out;
    for (const char* status : {"Exit status 0 when", "; 1 when", "; 2 for arguments, a\nplug-in module"})
        EXPECT_NE(help.out.find(status), std::string::npos) << status << " not in\n" << help.out;
}

// FNV-1a, 32 bits, over the text's bytes, as 8 lower-case hexadecimal digits: the chunk checksum of the protocol.
std::string ChunkHash(const std::string& text) {
    std::uint32_t h = 0x811c9dc5u;
    for (unsigned char byte : text) {
        h ^= byte;
        h *= 0x01000193u;
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", h);
    return hex;
}

// A page's packets for the block example in two chunks, the second sent damaged first; `resends` times after it
// the page resends the chunk and the end packet, as the protocol document tells a page to do for each retry.
std::string DamagedChunkPackets(int resends) {
    const std::string text = testsupport::ReadText(std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json");
    const std::string chunks[2] = {text.substr(0, text.size() / 2), text.substr(text.size() / 2)};
    const auto packet = [](const char* cmd, const nlohmann::json& data) {
        return nlohmann::json({{"cmd", cmd}, {"mode", "json"}, {"data", data.dump()}}).dump() + "\n";
    };
    const auto chunk = [&](int index, const std::string& hash) {
        return packet("transferLargeData", {{"name", "b1"}, {"index", index}, {"data", chunks[index]}, {"hash", hash}});
    };
    std::string packets = packet("transferLargeStart", {{"name", "b1"}, {"size", 2}}) + chunk(0, ChunkHash(chunks[0])) +
                          chunk(1, "00000000") + packet("transferLargeEnd", {{"name", "b1"}});
    for (int i = 0; i < resends; ++i)
        packets += chunk(1, ChunkHash(chunks[1])) + packet("transferLargeEnd", {{"name", "b1"}});
    return packets;
}

// A damaged chunk resent for both retries (at its data packet and at the end packet) builds once and ends 0, the
// second copy's refusal let pass; a chunk never resent leaves the batch without its result, which ends 1 and says
// so on standard error.
TEST(HostRunnerTest, ADamagedChunkResentAsThePageIsToldEndsAsTheHelpSays) {
    TempFolder folder("quorvane-host-resend");
    ASSERT_FALSE(folder.Dir().empty());
    const struct {
        const char* label;
        int resends;
        int status;
        std::size_t results;  // creo:result messages, all ok
    } cases[] = {
        {"resent for both retries", 2, 0, 1},
        {"never resent", 0, 1, 0},
    };
    for (const auto& c : cases) {
        const std::string packets =
            folder.Write("b" + std::to_string(c.resends) + ".pkt", DamagedChunkPackets(c.resends));
        const RunResult run = runnertest::RunRunner(
            folder.Dir(), {"--out", "o" + std::to_string(c.resends), "--packets", packets}, 120, QUORVANE_HOST_RUNNER);
        EXPECT_EQ(run.status, c.status) << c.label << ": " << run.out << run.err;
        std::size_t results = 0;
        for (std::size_t at = run.out.find("page <- {\"type\":\"creo:result\""); at != std::string::npos;
             at = run.out.find("page <- {\"type\":\"creo:result\"", at + 1)) {
            ++results;
            EXPECT_EQ(run.out.compare(at, 39, "page <- {\"type\":\"creo:result\",\"ok\":true"), 0) << c.label;
        }
        EXPECT_EQ(results, c.results) << c.label << ": " << run.out;
        if (c.status == 0) {
            EXPECT_EQ(run.err, "") << c.label;
            EXPECT_NE(run.out.find("window 1 model=block volume=7717.2567"), std::string::npos) << c.label << run.out;
        } else {
            EXPECT_NE(run.err.find("quorvane-host: no creo:result came for the batch b1"), std::string::npos)
                << c.label << ": " << run.err;
        }
    }
}

// A STEP file on which the kernel's reader crashes is refused like any file the host cannot read, and the same
// host session imports the next file.
TEST(HostRunnerTest, ADamagedFileIsRefusedAndTheNextOneImports) {
    TempFolder folder("quorvane-host-damaged-file");
    ASSERT_FALSE(folder.Dir().empty());
    const std::string fixtures = std::string(QUORVANE_FIXTURES) + "/exchange/";
    const RunResult run = runnertest::RunRunner(
        folder.Dir(),
        {"--out", "o", "--file", fixtures + "step_direction_unclosed.stp", "--file", fixtures + "block.stp"}, 120,
        QUORVANE_HOST_RUNNER);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    std::vector<nlohmann::json> results;
    std::size_t at = 0;
    const std::string prefix = "page <- ";
    while ((at = run.out.find(prefix, at)) != std::string::npos) {
        const std::size_t end = run.out.find('\n', at);
        const nlohmann::json message =
            nlohmann::json::parse(run.out.substr(at + prefix.size(), end - at - prefix.size()), nullptr, false);
        if (message.is_object() && message.value("type", "") == "creo:result") results.push_back(message);
        at = end;
    }
    ASSERT_EQ(results.size(), 2u) << run.out << run.err;
    EXPECT_EQ(results[0].at("ok"), false);
    EXPECT_EQ(results[0].at("name"), "step_direction_unclosed.stp");
    EXPECT_EQ(results[0].at("message"), "读入 Creo 失败：ProIntfimportModelWithOptionsMdlnameCreate(step，像零件)=-1");
    EXPECT_EQ(results[1].at("ok"), true) << results[1].dump();
    EXPECT_EQ(results[1].at("name"), "block.stp");
    EXPECT_EQ(results[1].at("message"), "已打开 block");
}

// The creo:result messages of a run, in the order they were posted.
std::vector<nlohmann::json> PostedResults(const std::string& out) {
    std::vector<nlohmann::json> results;
    std::size_t at = 0;
    const std::string prefix = "page <- ";
    while ((at = out.find(prefix, at)) != std::string::npos) {
        const std::size_t end = out.find('\n', at);
        const nlohmann::json message =
            nlohmann::json::parse(out.substr(at + prefix.size(), end - at - prefix.size()), nullptr, false);
        if (message.is_object() && message.value("type", "") == "creo:result") results.push_back(message);
        at = end;
    }
    return results;
}

// Whether the process catches the signal (its handler is installed), from its status in /proc.
bool Catches(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 7, "SigCgt:") == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

struct SignalledRun {
    int status = 0;  // the wait status
    std::string out, err;
};

// The host runner started in `dir` with `args` in a process group of its own, SIGINT ignored from its start when
// asked, sent `sig` `afterMs` after it installed its stop handlers (with `storm`, to its whole group, its
// children too, every 10 ms until it ends); a runner that has not ended a minute later is killed.
SignalledRun RunSignalled(const fs::path& dir, const std::vector<std::string>& args, bool ignoreInterrupt, int sig,
                          int afterMs, bool storm) {
    SignalledRun run;
    std::vector<std::string> argv = {QUORVANE_HOST_RUNNER};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(&a[0]);
    pointers.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setpgid(0, 0) != 0 || chdir(dir.c_str()) != 0) _exit(127);
        const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        signal(SIGINT, ignoreInterrupt ? SIG_IGN : SIG_DFL);
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "cannot start the host runner";
        run.status = -1;
        return run;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    while (!Catches(pid, SIGTERM) && Clock::now() - start < std::chrono::seconds(60)) usleep(1000);
    usleep(static_cast<useconds_t>(afterMs) * 1000);
    kill(storm ? -pid : pid, sig);
    const Clock::time_point sent = Clock::now();
    while (waitpid(pid, &run.status, WNOHANG) != pid) {
        if (Clock::now() - sent > std::chrono::seconds(60)) {
            kill(pid, SIGKILL);
            waitpid(pid, &run.status, 0);
            break;
        }
        usleep(storm ? 10000 : 2000);
        if (storm) kill(-pid, sig);
    }
    run.out = testsupport::ReadText(dir / "out.txt");
    run.err = testsupport::ReadText(dir / "err.txt");
    return run;
}

// Every model file a run left under a model's name is whole: none is cut short by the end of the process.
void ExpectNoModelFileHalfWritten(const fs::path& out) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
        static const std::regex modelFile(".*\\.(prt|asm)(\\.[0-9]+)?");
        if (!std::regex_match(it->path().filename().string(), modelFile)) continue;
        const nlohmann::json model = nlohmann::json::parse(testsupport::ReadText(it->path()), nullptr, false);
        EXPECT_TRUE(model.is_object() && model.value("format", "") == "simhost-model") << it->path();
    }
}

// A plate with `holes` holes, one sketch and one through cut each (its regeneration takes some milliseconds a
// hole).
std::string PlateDocument(int holes) {
    nlohmann::json bodies = nlohmann::json::array();
    const auto line = [](const std::string& id, double x1, double y1, double x2, double y2) {
        return nlohmann::json{{"id", id}, {"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
    };
    const std::vector<int> ident = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const double w = 10.0 * holes;
    bodies.push_back(
        {{"id", "s"},
         {"type", "sketch"},
         {"name", "PLATE_SK"},
         {"matrix", ident},
         {"geometries",
          {line("p1", 0, 0, w, 0), line("p2", w, 0, w, 10), line("p3", w, 10, 0, 10), line("p4", 0, 10, 0, 0)}}});
    bodies.push_back({{"id", "e"},
                      {"type", "extrude"},
                      {"name", "PLATE"},
                      {"sketchIds", {"s"}},
                      {"boolType", "new"},
                      {"n1Height", 5}});
    for (int i = 0; i < holes; ++i) {
        const std::string n = std::to_string(i);
        bodies.push_back(
            {{"id", "s" + n},
             {"type", "sketch"},
             {"name", "H" + n + "_SK"},
             {"matrix", ident},
             {"geometries", {{{"id", "c" + n}, {"type", "circle"}, {"center", {10 * i + 5, 5}}, {"radius", 2}}}}});
        bodies.push_back({{"id", "e" + n},
                          {"type", "extrude"},
                          {"name", "H" + n},
                          {"sketchIds", {"s" + n}},
                          {"boolType", "remove"},
                          {"boolSolids", {"e"}},
                          {"extrudeType", "throughAll"},
                          {"n1Height", 0}});
    }
    return nlohmann::json{{"version", 2}, {"name", "plate"}, {"units", {{"length", "mm"}}}, {"bodies", bodies}}.dump();
}

// A host started with SIGINT ignored (a background job of a script) keeps it ignored: its imports go on after an
// interrupt. SIGTERM, and SIGINT when it is not ignored, end the host at once whatever it is doing (a reader that
// runs away, a long regeneration), with the signal's status and no model file half-written.
TEST(HostRunnerTest, AnIgnoredInterruptChangesNothingAndAStopSignalEndsTheHost) {
    TempFolder folder("quorvane-host-signals");
    ASSERT_FALSE(folder.Dir().empty());
    const std::string fixtures = std::string(QUORVANE_FIXTURES) + "/exchange/";
    // A plate of 100 holes: a tenth of a second or more of regeneration, while the interrupts come every 10 ms;
    // its model file as the runner saved it, without the part it keeps built, is a file from outside whose open
    // in the host's child regenerates it.
    const std::string plate = folder.Write("plate.json", PlateDocument(100));
    const RunResult built = runnertest::RunRunner(folder.Dir(), {"build", plate, "--out", "cli"});
    ASSERT_EQ(built.status, 0) << built.err;
    nlohmann::json model;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(folder.Dir()) / "cli"))
        if (entry.path().filename() == "plate.prt.1")
            model = nlohmann::json::parse(testsupport::ReadText(entry.path()));
    ASSERT_TRUE(model.contains("built"));
    model.erase("built");
    const std::string plateModel = folder.Write("plate_model.prt", model.dump());
    // Twelve times the holes: seconds of regeneration, ended by the signal long before its end.
    const std::string longPlate = folder.Write("long_plate.json", PlateDocument(1200));
    const struct {
        const char* label;
        std::vector<std::string> inputs;
        bool ignoreInterrupt;
        int sig;
        int afterMs;          // after the host's stop handlers are there
        bool storm;           // the signal to the host's process group, again and again
        std::size_t results;  // the creo:result messages, all ok, when the signal is ignored
    } cases[] = {
        {"an interrupt ignored from the start",
         {"--document", std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json", "--file", fixtures + "block.stp"},
         true,
         SIGINT,
         0,
         false,
         2},
        {"interrupts ignored from the start, to the host and its children while a model file opens in a child",
         {"--file", plateModel},
         true,
         SIGINT,
         0,
         true,
         1},
        {"SIGTERM during a reader that runs away",
         {"--file", fixtures + "iges_endless_read.igs", "--file", fixtures + "block.stp"},
         false,
         SIGTERM,
         500,
         false,
         0},
        {"SIGINT during a reader that runs away",
         {"--file", fixtures + "iges_endless_read.igs", "--file", fixtures + "block.stp"},
         false,
         SIGINT,
         500,
         false,
         0},
        {"SIGTERM during a long regeneration", {"--document", longPlate}, false, SIGTERM, 500, false, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string out = "o" + std::to_string(n++);
        std::vector<std::string> args = {"--out", out};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const SignalledRun run = RunSignalled(folder.Dir(), args, c.ignoreInterrupt, c.sig, c.afterMs, c.storm);
        if (c.ignoreInterrupt) {
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << run.out << run.err;
            const std::vector<nlohmann::json> results = PostedResults(run.out);
            EXPECT_EQ(results.size(), c.results) << run.out << run.err;
            for (const nlohmann::json& result : results) EXPECT_EQ(result.at("ok"), true) << result.dump();
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == c.sig) << run.status << run.out << run.err;
            EXPECT_EQ(run.err.find("is stopping"), std::string::npos) << run.err;
        }
        ExpectNoModelFileHalfWritten(fs::path(folder.Dir()) / out);
    }
}

// With the bridge, a stop signal asks the bridge to stop; a host whose thread is busy (a long regeneration of a
// document the page sent) ends by the signal all the same, a short grace later.
TEST(HostRunnerTest, AStopSignalEndsTheBridgeWhateverItsThreadIsDoing) {
    namespace net = boost::asio;
    namespace websocket = boost::beast::websocket;
    TempFolder folder("quorvane-host-bridge-stop");
    ASSERT_FALSE(folder.Dir().empty());
    // A plate of 4000 holes: tens of seconds of regeneration, far longer than the wait and the grace together.
    const std::string packet =
        nlohmann::json{{"cmd", "transferSingle"}, {"mode", "json"}, {"data", PlateDocument(4000)}}.dump();
    int lines[2];
    ASSERT_EQ(pipe(lines), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.Dir().c_str()) != 0) _exit(127);
        const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(lines[1], 1);
        dup2(err, 2);
        execl(QUORVANE_HOST_RUNNER, QUORVANE_HOST_RUNNER, "--out", "o", "--bridge", "0", nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(lines[1]);
    // The bridge's address, then the panel's web view at its root: the page may connect.
    FILE* out = fdopen(lines[0], "r");
    std::string port;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, out)) {
        const std::string line = buffer;
        if (line.compare(0, 24, "bridge http://127.0.0.1:") == 0) port = line.substr(24, line.find('/', 24) - 24);
        if (line.compare(0, 11, "webview at ") == 0) break;
    }
    ASSERT_FALSE(port.empty());
    net::io_context io;
    websocket::stream<net::ip::tcp::socket> socket(io);
    socket.next_layer().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))});
    socket.set_option(websocket::stream_base::decorator([&port](websocket::request_type& request) {
        request.set(boost::beast::http::field::origin, "http://127.0.0.1:" + port);
    }));
    socket.handshake("127.0.0.1:" + port, "/webview");
    socket.write(net::buffer(packet));
    // The page's message is taken at once and its build goes on for seconds.
    usleep(1000 * 1000);
    kill(pid, SIGTERM);
    int status = 0;
    const auto sent = std::chrono::steady_clock::now();
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() - sent > std::chrono::seconds(60)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(2000);
    }
    std::string rest;
    while (std::fgets(buffer, sizeof buffer, out)) rest += buffer;
    std::fclose(out);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << rest;
    EXPECT_EQ(rest.find("creo:result"), std::string::npos) << rest;
    ExpectNoModelFileHalfWritten(fs::path(folder.Dir()) / "o");
}

// A document and a text sent as single deliveries, both named "single": each is answered in the order it came,
// the text's refusal after the document's build, and the run says which of them failed by its line.
TEST(HostRunnerTest, SingleDeliveriesAreAnsweredAndCountedInTheirOrder) {
    TempFolder folder("quorvane-host-singles");
    ASSERT_FALSE(folder.Dir().empty());
    const std::string doc = testsupport::ReadText(std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json");
    const std::string packets = folder.Write(
        "singles.pkt", nlohmann::json({{"cmd", "transferSingle"}, {"mode", "json"}, {"data", doc}}).dump() + "\n" +
                           nlohmann::json({{"cmd", "transferSingle"}, {"mode", "text"}, {"data", "hello"}}).dump() +
                           "\n");
    const RunResult run =
        runnertest::RunRunner(folder.Dir(), {"--out", "o", "--packets", packets}, 120, QUORVANE_HOST_RUNNER);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::vector<nlohmann::json> results = PostedResults(run.out);
    ASSERT_EQ(results.size(), 2u) << run.out;
    EXPECT_EQ(results[0].at("ok"), true) << results[0].dump();
    EXPECT_EQ(results[0].at("model"), "block");
    EXPECT_EQ(results[1].at("ok"), false);
    EXPECT_EQ(results[1].at("name"), "single");
    EXPECT_EQ(run.err,
              "quorvane-host: the creo:result of the transferSingle of line 2 is not ok: "
              "未建模：收到的内容不是 JSON 对象（mode=text，5 字节）\n");
}

// A single delivery the protocol refuses (its data no JSON in mode json) is answered by the protocol alone: no
// creo:result is awaited for it, and the deliveries after it are still named by their own lines.
TEST(HostRunnerTest, ASingleTheProtocolRefusesIsNotAwaited) {
    TempFolder folder("quorvane-host-refused-single");
    ASSERT_FALSE(folder.Dir().empty());
    const std::string doc = testsupport::ReadText(std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json");
    const auto single = [](const char* mode, const std::string& data) {
        return nlohmann::json({{"cmd", "transferSingle"}, {"mode", mode}, {"data", data}}).dump() + "\n";
    };
    const struct {
        const char* label;
        std::string packets;
        int status;
        std::size_t results;
        std::string err;
    } cases[] = {
        {"refused, then a document", single("json", "x") + single("json", doc), 0, 1, ""},
        {"a document, refused, then a text", single("json", doc) + single("json", "x") + single("text", "hello"), 1, 2,
         "quorvane-host: the creo:result of the transferSingle of line 3 is not ok: "
         "未建模：收到的内容不是 JSON 对象（mode=text，5 字节）\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = "s" + std::to_string(++n);
        const std::string packets = folder.Write(name + ".pkt", c.packets);
        const RunResult run =
            runnertest::RunRunner(folder.Dir(), {"--out", name, "--packets", packets}, 120, QUORVANE_HOST_RUNNER);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(
            run.out.find(R"(page <- {"type":"transfer:error","ok":false,"message":"transferSingle data is not json"})"),
            std::string::npos)
            << run.out;
        const std::vector<nlohmann::json> results = PostedResults(run.out);
        ASSERT_EQ(results.size(), c.results) << run.out;
        EXPECT_EQ(results[0].value("model", ""), "block") << results[0].dump();
        EXPECT_EQ(run.err, c.err);
    }
}

// Every example the command-line runner builds builds through the panel as well, an assembly's external part
// documents found beside it.
TEST(HostRunnerTest, EveryExampleBuildsThroughThePanel) {
    TempFolder folder("quorvane-host-examples");
    ASSERT_FALSE(folder.Dir().empty());
    std::vector<std::string> args = {"--out", "o"}, names;
    for (const auto& entry : fs::directory_iterator(std::string(QUORVANE_SOURCE_DIR) + "/examples")) {
        if (entry.path().extension() != ".json") continue;
        args.insert(args.end(), {"--document", entry.path().string()});
        names.push_back(entry.path().stem().string());
    }
    ASSERT_GE(names.size(), 2u);
    const RunResult run = runnertest::RunRunner(folder.Dir(), args, 240, QUORVANE_HOST_RUNNER);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<nlohmann::json> results = PostedResults(run.out);
    ASSERT_EQ(results.size(), names.size()) << run.out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(results[i].at("name"), names[i]);
        EXPECT_EQ(results[i].at("ok"), true) << results[i].dump();
    }
}

// An assembly's external part documents are found beside it through the panel as they are beside the user's
// document, a sub-assembly's beside the sub-assembly; one outside the document's folder is not taken along.
TEST(HostRunnerTest, ExternalPartsAreFoundBesideTheAssemblyThroughThePanel) {
    TempFolder folder("quorvane-host-externals");
    ASSERT_FALSE(folder.Dir().empty());
    const std::string block = testsupport::ReadText(std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json");
    const auto assembly = [](const std::string& name, const std::string& uri) {
        return nlohmann::json(
                   {{"docType", "assembly"},
                    {"name", name},
                    {"units", {{"length", "mm"}}},
                    {"parts", {{{"id", name + "_p"}, {"name", "p"}, {"ref", "external"}, {"source", {{"uri", uri}}}}}},
                    {"components",
                     {{{"id", "c"},
                       {"name", "c"},
                       {"partId", name + "_p"},
                       {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}}}}})
            .dump();
    };
    folder.Write("block.json", block);
    folder.Write("sub/block.json", block);
    folder.Write("sub/pair.json", assembly("pair", "block.json"));
    const struct {
        std::string document;
        bool ok;
    } cases[] = {
        {folder.Write("top.json", assembly("top", "sub/pair.json")), true},
        {folder.Write("a/up.json", assembly("up", "../block.json")), false},
    };
    std::vector<std::string> args = {"--out", "o"};
    for (const auto& c : cases) args.insert(args.end(), {"--document", c.document});
    const RunResult run = runnertest::RunRunner(folder.Dir(), args, 120, QUORVANE_HOST_RUNNER);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::vector<nlohmann::json> results = PostedResults(run.out);
    ASSERT_EQ(results.size(), 2u) << run.out;
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(results[i].at("ok"), cases[i].ok) << results[i].dump();
    const fs::path jobs = fs::path(folder.Dir()) / "o/appdata/Tollmere/Ondrel/jobs";
    EXPECT_TRUE(fs::is_regular_file(jobs / "sub/pair.json"));
    EXPECT_TRUE(fs::is_regular_file(jobs / "sub/block.json"));
    EXPECT_FALSE(fs::exists(jobs / "block.json"));
}

// A received file imported into a copy of the shown part whose save the disk refuses: the copy is shown, and the
// reply says it was not saved, with the system's reason.
TEST(HostRunnerTest, ACopyTheDiskRefusesToSaveIsSaidToBeUnsaved) {
    TempFolder folder("quorvane-host-unsaved-copy");
    ASSERT_FALSE(folder.Dir().empty());
    // The copy's first version comes with the copy; the one holding the import is its second.
    const ::ScopedEnv full("QUORVANE_WRITE_FULL", ".prt.2");
    const RunResult run =
        runnertest::RunRunner(folder.Dir(),
                              {"--out", "o", "--document", std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json",
                               "--file", std::string(QUORVANE_FIXTURES) + "/exchange/block.stp"},
                              120, QUORVANE_HOST_RUNNER);
    const std::string prefix = "page <- ";
    const std::size_t at = run.out.find(prefix + "{\"type\":\"creo:result\",\"ok\":true,\"source\":\"file\"");
    ASSERT_NE(at, std::string::npos) << run.out << run.err;
    const std::size_t start = at + prefix.size();
    const nlohmann::json result = nlohmann::json::parse(run.out.substr(start, run.out.find('\n', start) - start));
    EXPECT_EQ(result.at("placement"), "insertIntoCopy");
    const std::string copy = result.at("model");
    EXPECT_EQ(result.at("message"), "已插入到副本 " + copy +
                                        "（原模型 block 没有改动，已备份）（副本没有保存：There is not enough space "
                                        "on the disk.（GetLastError=112））");
}

// A part document that cannot be placed in the jobs folder is named on one line of standard error, whatever its
// name holds.
TEST(HostRunnerTest, AnExternalPartThatCannotBePlacedIsNamedOnOneLine) {
    TempFolder folder("quorvane-host-unplaced");
    ASSERT_FALSE(folder.Dir().empty());
    folder.Write("a\nb.json", testsupport::ReadText(std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json"));
    const std::string top = folder.Write(
        "top.json",
        nlohmann::json(
            {{"docType", "assembly"},
             {"name", "top"},
             {"units", {{"length", "mm"}}},
             {"parts", {{{"id", "p"}, {"name", "p"}, {"ref", "external"}, {"source", {{"uri", "a\nb.json"}}}}}},
             {"components",
              {{{"id", "c"},
                {"name", "c"},
                {"partId", "p"},
                {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}}}}})
            .dump());
    // A folder where the part document is to go.
    const fs::path jobs = fs::path(folder.Dir()) / "o/appdata/Tollmere/Ondrel/jobs";
    ASSERT_TRUE(fs::create_directories(jobs / "a\nb.json"));
    const RunResult run =
        runnertest::RunRunner(folder.Dir(), {"--out", "o", "--document", top}, 120, QUORVANE_HOST_RUNNER);
    EXPECT_NE(run.err.find("quorvane-host: cannot place " + (jobs / "a").string() + "\\nb.json: Is a directory\n"),
              std::string::npos)
        << run.err;
}

// A batch is named on one line of standard error, whatever the name of the file it came from holds.
TEST(HostRunnerTest, ABatchIsNamedOnOneLine) {
    TempFolder folder("quorvane-host-batch-line");
    ASSERT_FALSE(folder.Dir().empty());
    const std::string document = folder.Write("b\nad.json", "[]");
    const RunResult run =
        runnertest::RunRunner(folder.Dir(), {"--out", "o", "--document", document}, 120, QUORVANE_HOST_RUNNER);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("quorvane-host: the creo:result of the batch b\\nad is not ok: "), std::string::npos)
        << run.err;
}

// Model files of the host's own format that would crash or hold the host (assemblies that place themselves, an
// element tree nested too deep, a kept part of no features, a component's file outside the plug-in's folders) are
// each answered in the same session: opened without what is broken, or refused with the host's reason on its log,
// and the next file imports. Nothing of the file outside is read.
TEST(HostRunnerTest, ModelFilesThatWouldBreakTheHostAreAnsweredAndTheNextFileImports) {
    TempFolder folder("quorvane-host-model-files");
    ASSERT_FALSE(folder.Dir().empty());
    const auto assembly = [](const std::string& name, const std::string& places, const std::string& file) {
        nlohmann::json component{{"name", places},
                                 {"type", file.empty() ? "assembly" : "part"},
                                 {"placement", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
        if (!file.empty()) component["file"] = file;
        return nlohmann::json{{"format", "simhost-model"},
                              {"formatVersion", 1},
                              {"type", "assembly"},
                              {"name", name},
                              {"units", "mm"},
                              {"features", {{{"id", 1}, {"type", 1000}, {"name", "C1"}, {"component", component}}}}}
            .dump();
    };
    const auto noFeatures = [](const std::string& name) {
        return R"({"format":"simhost-model","formatVersion":1,"type":"part","name":")" + name +
               R"(","units":"mm","features":[],"built":{"features":[],"final":"UVNIMQAAAAAAAAAAjPDPUNLnieI="}})";
    };
    std::string deep = R"({"format":"simhost-model","formatVersion":1,"type":"part","name":"deep","units":"mm",)"
                       R"("features":[{"id":1,"type":1100,"name":"IMPORT_1","tree":)";
    for (int i = 0; i < 100000; ++i) deep += R"({"elem":386,"children":[)";
    deep += R"({"elem":387,"int":1100})";
    for (int i = 0; i < 100000; ++i) deep += "]}";
    deep += "}]}";
    const std::string secret = folder.Write("away/secret.prt", noFeatures("secret_part_7f3a"));
    // Components named by their name are looked up in the host's folder, here inside the output folder.
    ASSERT_TRUE(fs::create_directories(fs::path(folder.Dir()) / "o/w"));
    folder.Write("o/w/pb.asm", assembly("pb", "pa", ""));  // found by its name
    const struct {
        std::string file;
        std::string text;
        bool ok;
    } files[] = {
        {"o/w/deep.prt", deep, false},
        {"o/w/nofeat.prt", noFeatures("nofeat"), true},
        {"o/w/selfref.asm", assembly("selfref", "selfref", ""), true},
        {"o/w/pa.asm", assembly("pa", "pb", ""), true},
        {"o/w/outside.asm", assembly("outside", "secret", secret.substr(0, secret.size() - 4)), true},
    };
    std::vector<std::string> args = {"--out", folder.Dir() + "/o"};
    for (const auto& f : files) {
        args.push_back("--file");
        args.push_back(folder.Write(f.file, f.text));
    }
    args.push_back("--file");
    args.push_back(std::string(QUORVANE_FIXTURES) + "/exchange/block.stp");
    const RunResult run = runnertest::RunRunner(folder.Dir() + "/o/w", args, 120, QUORVANE_HOST_RUNNER);
    EXPECT_EQ(run.status, 1) << run.out << run.err;  // the deep part is refused
    const std::vector<nlohmann::json> results = PostedResults(run.out);
    ASSERT_EQ(results.size(), std::size(files) + 1) << run.out << run.err;
    for (std::size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(files[i].file);
        EXPECT_EQ(results[i].at("ok"), files[i].ok) << results[i].dump();
    }
    EXPECT_EQ(results[0].at("message").get<std::string>().rfind("读入 Creo 失败：ProMdlFiletypeLoad=-1", 0), 0u);
    EXPECT_NE(run.err.find("simulated host: model file refused: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("deep.prt cannot be read: the model file is nested deeper than 512 levels\n"),
              std::string::npos)
        << run.err;
    // The block goes into a copy of the assembly on show.
    EXPECT_EQ(results.back().at("ok"), true) << results.back().dump();
    // The part outside was not read: neither shown nor copied into a backup.
    EXPECT_EQ(run.out.find("secret"), std::string::npos) << run.out;
    EXPECT_EQ(testsupport::ReadFolder(fs::path(folder.Dir()) / "o").find("secret_part_7f3a"), std::string::npos);
}

// The plug-in's models folder (生成) is a link to another disk. The assembly the plug-in builds there opens whole,
// the backup before a STEP file goes into it holds every model the assembly is made of, and the copy that takes
// the file holds the parts beside it. The run is shared by the tests below.
class LinkedModelsFolderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder("quorvane-host-linked-models");
        const fs::path dir = folder_->Dir();
        fs::create_directories(dir / "o");
        fs::create_directories(dir / "elsewhere");
        fs::create_directory_symlink(dir / "elsewhere", dir / "o/生成");
        run_ =
            new RunResult(runnertest::RunRunner(dir.string(),
                                                {"--out", "o", "--document", runnertest::ExamplePath("assembly.json"),
                                                 "--file", std::string(QUORVANE_FIXTURES) + "/exchange/block.stp"},
                                                240, QUORVANE_HOST_RUNNER));
    }
    static void TearDownTestSuite() {
        delete run_;
        delete folder_;
    }
    static fs::path Dir() { return folder_->Dir(); }
    // The highest saved version of a model of the assembly's folder.
    static std::string Saved(const std::string& file) {
        std::string best;
        for (const auto& day : fs::directory_iterator(Dir() / "elsewhere"))
            for (const auto& entry : fs::directory_iterator(day.path() / "bracket_pair"))
                if (entry.path().filename().string().rfind(file + ".", 0) == 0 &&
                    (best.empty() || entry.path().string() > best))
                    best = entry.path().string();
        return best;
    }
    static std::vector<std::string> Windows(const std::string& out) {
        std::vector<std::string> windows;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("window ", 0) == 0) windows.push_back(line);
        return windows;
    }
    static TempFolder* folder_;
    static RunResult* run_;
};
TempFolder* LinkedModelsFolderTest::folder_ = nullptr;
RunResult* LinkedModelsFolderTest::run_ = nullptr;

TEST_F(LinkedModelsFolderTest, TheAssemblyOpensWholeAndIsBackedUpWithItsParts) {
    EXPECT_EQ(run_->status, 0) << run_->out << run_->err;
    EXPECT_EQ(run_->err.find("simulated host:"), std::string::npos) << run_->err;
    const std::vector<std::string> windows = Windows(run_->out);
    ASSERT_EQ(windows.size(), 2u) << run_->out;
    EXPECT_EQ(windows[0], "window 1 model=bracket_pair volume=20146.9023");
    EXPECT_NE(windows[1].find(" volume=27864.159"), std::string::npos) << windows[1];
    std::vector<std::string> backup;
    for (const auto& made : fs::directory_iterator(Dir() / "o/备份"))
        for (const auto& entry : fs::directory_iterator(made.path())) backup.push_back(entry.path().filename());
    std::sort(backup.begin(), backup.end());
    EXPECT_EQ(backup, (std::vector<std::string>{"block.prt", "bracket_pair.asm", "pin.prt", "说明.txt"}));
}

// The saved assembly sent again: from the user's folder holding its parts, the host started there, it opens whole
// whatever folder the file recorded; sent alone to a host of another output folder, each component it misses is
// said on the host's log with the reason; sent after its parts, it opens whole.
TEST_F(LinkedModelsFolderTest, TheSavedAssemblySentAgainFindsItsPartsOrSaysWhichItMisses) {
    const std::string assembly = Saved("bracket_pair.asm");
    ASSERT_FALSE(assembly.empty());
    const nlohmann::json saved = nlohmann::json::parse(testsupport::ReadText(assembly));
    nlohmann::json moved = saved;
    for (nlohmann::json& f : moved["features"])
        if (f.contains("component"))
            f["component"]["file"] = "/home/colleague/cad/" + f["component"]["name"].get<std::string>() + ".prt";
    folder_->Write("user/bracket_pair.asm", moved.dump());
    for (const char* part : {"block", "pin"})
        fs::copy_file(Saved(std::string(part) + ".prt"), Dir() / "user" / (std::string(part) + ".prt"));
    const struct {
        const char* label;
        std::string cwd;
        std::vector<std::string> files;
        std::string window;
        bool missing;  // the host says each component it misses
    } cases[] = {
        {"from the user's folder",
         "user",
         {"bracket_pair.asm"},
         "window 1 model=bracket_pair volume=20146.9023",
         false},
        {"alone to another output folder", ".", {assembly}, "window 1 model=bracket_pair", true},
        {"after its parts",
         ".",
         {Saved("block.prt"), Saved("pin.prt"), assembly},
         "window 1 model=bracket_pair volume=20146.9023",
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = {"--out", (Dir() / ("other" + std::to_string(++n))).string()};
        for (const std::string& file : c.files) args.insert(args.end(), {"--file", file});
        const RunResult run = runnertest::RunRunner(Dir() / c.cwd, args, 120, QUORVANE_HOST_RUNNER);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const std::vector<std::string> windows = Windows(run.out);
        ASSERT_FALSE(windows.empty()) << run.out;
        EXPECT_EQ(windows.back(), c.window);
        std::string said;
        if (c.missing)
            for (const nlohmann::json& f : saved["features"])
                if (f.contains("component"))
                    said += "simulated host: component missing: bracket_pair: " + f["name"].get<std::string>() +
                            ": the component's model " + f["component"]["name"].get<std::string>() +
                            " cannot be placed: " + f["component"]["file"].get<std::string>() +
                            " lies outside the folders a model file may read\n";
        EXPECT_EQ(run.err, said);
    }
}

}  // namespace
