// The host runner as a user runs it: its exit status for each way a run can go, as its help gives them.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "tests/tools/runner_support.h"

namespace fs = std::filesystem;

namespace {

using runnertest::RunResult;

TEST(HostRunnerTest, ExitStatusIsTheOneTheHelpGives) {
    TempFolder folder("quorvane-host-runner");
    ASSERT_FALSE(folder.Dir().empty());
    const std::string notAModule = folder.Write("not_a_module.so", "text\n");
    const struct {
        const char* label;
        std::vector<std::string> args;
        const char* developerMode;  // ONDREL_DEV, or null for none
        int status;
        std::string said;  // on standard output or standard error
    } cases[] = {
        {"a module that is not there", {"--plugin", "/nonexistent.so"}, nullptr, 2, "cannot load /nonexistent.so"},
        {"a file that is no module", {"--plugin", notAModule}, nullptr, 2, "cannot load " + notAModule},
        {"the open command", {"--press", "VrelOpenPanel"}, nullptr, 0, "press VrelOpenPanel = 0"},
        {"the test command in developer mode", {"--press", "VrelOpenTestPanel"}, "1", 0, "press VrelOpenTestPanel = 0"},
        {"the test command outside it", {"--press", "VrelOpenTestPanel"}, nullptr, 1, "press VrelOpenTestPanel = -4"},
        {"a command that is not registered", {"--press", "NoSuchCommand"}, nullptr, 1, "press NoSuchCommand = -4"},
        {"a document that is not there", {"--document", "no_such.json"}, nullptr, 2, "cannot read no_such.json"},
    };
    for (const auto& c : cases) {
        const ::ScopedEnv developer("ONDREL_DEV", c.developerMode);  // the shared one, which can unset
        // A second of the host's time lets an opened panel finish starting its web view before the plug-in stops.
        std::vector<std::string> args = {"--out", "o", "--run-ms", "1000"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = runnertest::RunRunner(folder.Dir(), args, 60, QUORVANE_HOST_RUNNER);
        EXPECT_EQ(run.status, c.status) << c.label << ": " << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << c.label << ": " << run.out << run.err;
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

}  // namespace
