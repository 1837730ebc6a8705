// The command-line runner run as a child process: its standard output, standard error, exit status and the
// reply record it prints.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace runnertest {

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

// Runs the runner (the build's, or the copy `runner` names) with `args` in the folder `cwd`, killed after
// `seconds`; standard error goes to a file in `cwd`.
inline RunResult RunRunner(const std::filesystem::path& cwd, const std::vector<std::string>& args, int seconds = 240,
                           const std::string& runner = QUORVANE_RUNNER) {
    const std::filesystem::path errFile = cwd / "stderr.txt";
    std::string command =
        "cd " + ShellQuote(cwd.string()) + " && timeout -s KILL " + std::to_string(seconds) + " " + ShellQuote(runner);
    for (const std::string& a : args) command += " " + ShellQuote(a);
    command += " 2>" + ShellQuote(errFile.string());
    RunResult run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = pclose(pipe);
    // The shell reports a child ended by a signal as 128 + the signal.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.err = testsupport::ReadText(errFile);
    std::error_code ec;
    std::filesystem::remove(errFile, ec);
    run.reply = nlohmann::json::parse(run.out, nullptr, false);
    if (run.reply.is_discarded()) run.reply = nullptr;
    const std::size_t summary = run.err.rfind("summary: ");
    if (summary != std::string::npos && (summary == 0 || run.err[summary - 1] == '\n'))
        run.summary = run.err.substr(summary + 9, run.err.find('\n', summary) - summary - 9);
    return run;
}

}  // namespace runnertest
