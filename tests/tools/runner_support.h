// The command-line runner run as a child process: its standard output, standard error, exit status and the
// reply record it prints.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace runnertest {

// The path of an example document of the tree.
inline std::string ExamplePath(const std::string& name) {
    return std::string(QUORVANE_SOURCE_DIR) + "/examples/" + name;
}

struct RunResult {
    int status = -1;       // exit status, or 128 + the signal that ended it
    std::string out;       // standard output
    std::string err;       // standard error
    nlohmann::json reply;  // standard output as one JSON document, null when it is not one
    std::string summary;   // the "summary: " line of standard error without its prefix
};

inline std::string ShellQuote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A runner started and not yet waited for.
struct StartedRun {
    FILE* pipe = nullptr;
    std::filesystem::path errFile;
};

// Starts the runner (the build's, or the copy `runner` names) with `args` in the folder `cwd`, killed after
// `seconds`; standard error goes to the file `errName` in `cwd`, standard input comes from the file `input` (none:
// the caller's).
inline StartedRun StartRunner(const std::filesystem::path& cwd, const std::vector<std::string>& args, int seconds = 240,
                              const std::string& runner = QUORVANE_RUNNER, const std::string& errName = "stderr.txt",
                              const std::string& input = "") {
    StartedRun started;
    started.errFile = cwd / errName;
    std::string command =
        "cd " + ShellQuote(cwd.string()) + " && timeout -s KILL " + std::to_string(seconds) + " " + ShellQuote(runner);
    for (const std::string& a : args) command += " " + ShellQuote(a);
    command += " 2>" + ShellQuote(started.errFile.string());
    if (!input.empty()) command += " <" + ShellQuote(input);
    started.pipe = popen(command.c_str(), "r");
    return started;
}

// Waits for a started runner and reads what it left.
inline RunResult FinishRunner(StartedRun& started) {
    RunResult run;
    if (started.pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, started.pipe)) > 0) run.out.append(buffer, n);
    const int status = pclose(started.pipe);
    started.pipe = nullptr;
    // The shell reports a child ended by a signal as 128 + the signal.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.err = testsupport::ReadText(started.errFile);
    std::error_code ec;
    std::filesystem::remove(started.errFile, ec);
    run.reply = nlohmann::json::parse(run.out, nullptr, false);
    if (run.reply.is_discarded()) run.reply = nullptr;
    const std::size_t summary = run.err.rfind("summary: ");
    if (summary != std::string::npos && (summary == 0 || run.err[summary - 1] == '\n'))
        run.summary = run.err.substr(summary + 9, run.err.find('\n', summary) - summary - 9);
    return run;
}

// Runs the runner with `args` in the folder `cwd` and waits for it (see StartRunner).
inline RunResult RunRunner(const std::filesystem::path& cwd, const std::vector<std::string>& args, int seconds = 240,
                           const std::string& runner = QUORVANE_RUNNER, const std::string& input = "") {
    StartedRun started = StartRunner(cwd, args, seconds, runner, "stderr.txt", input);
    return FinishRunner(started);
}

// A folder of its own holding copies of the block and assembly examples, the runner run from it.
class ExampleFolderTest : public ::testing::Test {
protected:
    explicit ExampleFolderTest(const std::string& stem) : folder_(stem), dir_(folder_.Dir()) {}
    void SetUp() override {
        ASSERT_FALSE(folder_.Dir().empty());
        for (const char* name : {"block.json", "assembly.json"})
            std::filesystem::copy_file(std::string(QUORVANE_SOURCE_DIR) + "/examples/" + name, dir_ / name);
    }

    RunResult Runner(const std::vector<std::string>& args) { return RunRunner(dir_, args); }

    TempFolder folder_;
    std::filesystem::path dir_;
};

}  // namespace runnertest
