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

}  // namespace
