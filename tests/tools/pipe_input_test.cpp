// Inputs given as pipes: the runners read a named pipe, /dev/stdin and a shell's process substitution as they
// read a file, up to a bound, and refuse devices and folders before reading anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_folder.h"
#include "tests/tools/runner_support.h"
#include "tools/input_file.h"

namespace fs = std::filesystem;

namespace {

using runnertest::RunResult;
using runnertest::ShellQuote;

// Writes `text` into the write end `fd` and closes it.
void WriteAndClose(int fd, const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// A pipe's read end named by path (/dev/fd/N, as a shell's process substitution names it) and a named pipe are
// read to their end; one byte past the bound is refused.
TEST(PipeInput, APipeNamedByItsPathIsReadUpToTheBound) {
    TempFolder folder("quorvane-pipe-input");
    ASSERT_FALSE(folder.Dir().empty());
    const std::string fifo = folder.Dir() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const bool named : {false, true}) {
        for (const std::size_t length : {std::size_t{16}, std::size_t{17}}) {
            const std::string sent(length, 'x');
            std::string path;
            std::thread writer;
            if (named) {
                path = fifo;
                // The writer's open waits for the reader's.
                writer = std::thread([&] { WriteAndClose(::open(fifo.c_str(), O_WRONLY), sent); });
            } else {
                int ends[2];
                ASSERT_EQ(::pipe(ends), 0);
                path = "/dev/fd/" + std::to_string(ends[0]);
                writer = std::thread([&, ends] { WriteAndClose(ends[1], sent); });
                writer.join();
            }
            std::string text, reason;
            const bool read = ReadWholeFile(path, &text, &reason, 16);
            if (writer.joinable()) writer.join();
            if (!named) ::close(std::stoi(path.substr(8)));
            const std::string label = (named ? "named pipe, " : "pipe, ") + std::to_string(length) + " bytes";
            if (length <= 16) {
                EXPECT_TRUE(read) << label << ": " << reason;
                EXPECT_EQ(text, sent) << label;
            } else {
                EXPECT_FALSE(read) << label;
                EXPECT_EQ(reason, "longer than 16 bytes, the most a runner reads") << label;
            }
        }
    }
    // A regular file over the bound is refused from its size, before it is read.
    const std::string file = folder.Write("long.json", std::string(17, ' '));
    std::string text, reason;
    EXPECT_FALSE(ReadWholeFile(file, &text, &reason, 16));
    EXPECT_EQ(reason, "longer than 16 bytes, the most a runner reads");
    EXPECT_EQ(text, "");
}

// Standard input stops at the bound too (`generator | quorvane build -`).
TEST(PipeInput, StandardInputIsReadUpToTheBound) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    WriteAndClose(ends[1], std::string(1001, 'y'));  // within the pipe's buffer
    std::string text, reason;
    EXPECT_FALSE(ReadWholeDescriptor(ends[0], &text, &reason, 1000));
    ::close(ends[0]);
    EXPECT_EQ(reason, "longer than 1000 bytes, the most a runner reads");
}

// Runs a bash command line (for its process substitution) in `cwd`.
RunResult Bash(const fs::path& cwd, const std::string& line) {
    return runnertest::RunRunner(cwd, {"-c", line}, 240, "bash");
}

// Both runners take a document and a packet file from a process substitution and from /dev/stdin as from a
// file, and refuse a device and a folder at once; the host runner sends a CAD file from a pipe under the name
// given for it.
TEST(PipeInput, BothRunnersReadTheirInputsFromPipes) {
    TempFolder folder("quorvane-pipe-runners");
    ASSERT_FALSE(folder.Dir().empty());
    const std::string runner = ShellQuote(QUORVANE_RUNNER), host = ShellQuote(QUORVANE_HOST_RUNNER);
    const std::string block = ShellQuote(runnertest::ExamplePath("block.json"));
    const std::string step = ShellQuote(std::string(QUORVANE_FIXTURES) + "/exchange/block.stp");
    const nlohmann::json single = {{"cmd", "transferSingle"},
                                   {"mode", "json"},
                                   {"data", testsupport::ReadText(runnertest::ExamplePath("block.json"))}};
    const std::string packets = ShellQuote(single.dump());
    const struct {
        const char* label;
        std::string line;
        int status;
        std::string said;  // on standard output or standard error
    } cases[] = {
        {"a document from a process substitution", runner + " build <(cat " + block + ") --out o1", 0,
         " volume=7717.25666117692 box=[0,0,0]..[40,20,10] "},
        {"a document from /dev/stdin", "cat " + block + " | " + runner + " build /dev/stdin --out o2", 0,
         " volume=7717.25666117692 box=[0,0,0]..[40,20,10] "},
        {"the host runner's document from a process substitution", host + " --out h1 --document <(cat " + block + ")",
         0, "window 1 model=block volume=7717.2567"},
        {"the host runner's packets from a process substitution", host + " --out h2 --packets <(echo " + packets + ")",
         0, "window 1 model=block volume=7717.2567"},
        {"a device for a document", runner + " build /dev/zero --out o3", 2,
         "quorvane: cannot read /dev/zero: neither a regular file nor a pipe"},
        {"a device for the host runner's document", host + " --out h3 --document /dev/zero", 2,
         "quorvane-host: cannot read /dev/zero: neither a regular file nor a pipe"},
        {"a folder for the host runner's CAD file", host + " --out h4 --file .", 2, "cannot read .: Is a directory"},
        // A pipe's path names no file: the page's name for it, which tells its kind, is given with --name.
        {"the host runner's CAD file from a process substitution, named",
         host + " --out h5 --name block.stp --file <(cat " + step + ")", 0,
         "\"ok\":true,\"source\":\"file\",\"name\":\"block.stp\""},
        {"the host runner's CAD file from a process substitution, not named",
         host + " --out h6 --file <(cat " + step + ")", 2,
         ": a pipe has no file name to tell its kind by: give the name the page would send it under with --name NAME "
         "before --file"},
        {"a name for no CAD file", host + " --out h7 --name block.stp", 2,
         "quorvane-host: --name names the --file after it: none came"},
    };
    for (const auto& c : cases) {
        const RunResult run = Bash(folder.Dir(), c.line);
        EXPECT_EQ(run.status, c.status) << c.label << ": " << run.err;
        EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << c.label << ": " << run.out << run.err;
    }
}

}  // namespace
