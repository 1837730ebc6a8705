// The runners' command lines as common command-line tools take them: --version, "--", values that cannot be used
// named with the reason, an output folder the host would split, and a summary line that stays one line.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "tests/tools/runner_support.h"

namespace fs = std::filesystem;

namespace {

using runnertest::RunResult;

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder_.Dir().empty()); }
    RunResult Runner(const std::vector<std::string>& args) { return runnertest::RunRunner(dir_, args); }
    RunResult Host(const std::vector<std::string>& args) {
        return runnertest::RunRunner(dir_, args, 120, QUORVANE_HOST_RUNNER);
    }

    TempFolder folder_{"quorvane-command-line"};
    fs::path dir_ = folder_.Dir();
};

TEST_F(CommandLineTest, VersionIsOneLineAndSucceeds) {
    const struct {
        const char* runner;
        const char* name;
    } runners[] = {{QUORVANE_RUNNER, "quorvane"}, {QUORVANE_HOST_RUNNER, "quorvane-host"}};
    for (const auto& r : runners) {
        const RunResult run = runnertest::RunRunner(dir_, {"--version"}, 60, r.runner);
        EXPECT_EQ(run.status, 0) << r.name << ": " << run.err;
        EXPECT_TRUE(std::regex_match(run.out, std::regex(std::string(r.name) + " [0-9]+\\.[0-9]+\\.[0-9]+\n")))
            << r.name << ": " << run.out;
        EXPECT_EQ(run.err, "") << r.name;
    }
}

// "--" ends the options: what follows is the document, even a name that starts with a dash.
TEST_F(CommandLineTest, TwoDashesEndTheOptions) {
    fs::copy_file(runnertest::ExamplePath("block.json"), dir_ / "-block.json");
    const RunResult run = Runner({"build", "--out", "o", "--", "-block.json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.summary.find(" volume=7717.25666117692 "), std::string::npos) << run.err;
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string message;
    } refused[] = {
        {"an option after them",
         {"build", "--", runnertest::ExamplePath("block.json"), "--out", "o2"},
         "unexpected argument --out"},
        {"two documents",
         {"build", "--", runnertest::ExamplePath("block.json"), "b.json"},
         "unexpected argument b.json"},
        {"no document", {"build", "--out", "o2", "--"}, "expected: build DOC.json"},
    };
    for (const auto& c : refused) {
        const RunResult r = Runner(c.args);
        EXPECT_EQ(r.status, 2) << c.label;
        EXPECT_NE(r.err.find("quorvane: " + c.message + "\n"), std::string::npos) << c.label << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "o2"));
}

// A template file the host cannot open and a control file no engine reads are values that cannot be used: status
// 2, nothing on standard output, the value and the reason on standard error (the control files the engines read
// listed).
TEST_F(CommandLineTest, ATemplateOrControlFileThatIsNoneIsNamedWithTheReason) {
    const std::string text = folder_.Write("notes.txt", "not a model\n");
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::vector<std::string> said;
    } cases[] = {
        {"a part template that is no model",
         {"--template", text},
         {"quorvane: --template " + text + " is no part template: the host cannot open it as a part ("}},
        {"an assembly template that is no model",
         {"--asm-template", text},
         {"quorvane: --asm-template " + text + " is no assembly template: the host cannot open it as an assembly ("}},
        {"a control file's name mistyped",
         {"--control", "v1_dump_st.txt"},
         {"quorvane: --control v1_dump_st.txt is no control file the engines read, which are ", " v1_dump_stl.txt",
          " zelto_no_mirror_api.txt", " zelto_rev_tree_skip.txt"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"build", runnertest::ExamplePath("block.json"), "--out", "o"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = Runner(args);
        EXPECT_EQ(run.status, 2) << c.label << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.label;
        for (const std::string& said : c.said)
            EXPECT_NE(run.err.find(said), std::string::npos) << c.label << ": " << said << "\n" << run.err;
    }
    // A control file the engines read is taken.
    const RunResult stl =
        Runner({"build", runnertest::ExamplePath("v1_block.json"), "--out", "o_stl", "--control", "v1_dump_stl.txt"});
    EXPECT_EQ(stl.status, 0) << stl.err;
}

// The summary line names the unit of its volume and box: the model's length unit.
TEST_F(CommandLineTest, TheSummaryLineNamesItsUnit) {
    const struct {
        const char* templateName;
        std::string said;
    } cases[] = {
        {"mm", " unit=mm volume=7717.25666117692 box=[0,0,0]..[40,20,10] "},
        {"inch", " unit=in volume=0.4709358956050"},
    };
    for (const auto& c : cases) {
        const RunResult run = Runner({"build", runnertest::ExamplePath("block.json"), "--out",
                                      std::string("o_") + c.templateName, "--template", c.templateName});
        EXPECT_EQ(run.status, 0) << c.templateName << ": " << run.err;
        EXPECT_NE(run.summary.find(c.said), std::string::npos) << c.templateName << ": " << run.summary;
    }
}

// A newline or a carriage return in the output folder's name is printed as an escape: the summary stays one line
// and names the STEP file the build wrote.
TEST_F(CommandLineTest, TheSummaryLineStaysOneLine) {
    const struct { std::string character, escape; } cases[] = {{"\n", "\\n"}, {"\r", "\\r"}};
    for (const auto& c : cases) {
        const std::string out = "o" + c.character + "x";
        const RunResult run = Runner({"build", runnertest::ExamplePath("block.json"), "--out", out});
        ASSERT_EQ(run.status, 0) << c.escape << ": " << run.err;
        const std::string step = fs::path(run.reply.value("outputPath", "")).replace_extension(".stp").string();
        EXPECT_TRUE(fs::is_regular_file(step)) << step;
        std::string printed = step;
        printed.replace(printed.find(c.character), 1, c.escape);
        const std::string line = run.err.substr(run.err.rfind("summary: "));
        EXPECT_EQ(line.substr(line.size() - printed.size() - 1), printed + "\n") << c.escape << ": " << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << c.escape;
    }
}

// The host runner refuses an output folder named with a backslash, as the runner does, before it makes anything.
TEST_F(CommandLineTest, TheHostRunnerRefusesAnOutputFolderNamedWithABackslash) {
    const RunResult run = Host({"--out", "back\\slash/h", "--document", runnertest::ExamplePath("block.json")});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("quorvane-host: cannot use the output folder " + (dir_ / "back\\slash/h").string() +
                           ": a backslash is a folder separator to the host\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("user_initialize="), std::string::npos) << run.out;
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(dir_)) made.push_back(entry.path().filename().string());
    EXPECT_EQ(made, std::vector<std::string>{});
}

// An assembly whose external part document is missing names the part and the file it looked for on its summary
// line.
TEST_F(CommandLineTest, TheSummaryLineNamesAnAssemblysPartThatWasNotBuilt) {
    fs::copy_file(runnertest::ExamplePath("assembly.json"), dir_ / "assembly.json");
    const RunResult run = Runner({"build", (dir_ / "assembly.json").string(), "--out", "o"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(
        run.summary.find("; part not built: block: 读不到零件文档（不存在 / 为空）: " + (dir_ / "block.json").string()),
        std::string::npos)
        << run.summary;
}

}  // namespace
