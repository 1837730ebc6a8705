// The installation `cmake --install` makes, moved to another folder: its runner and host runner run from there on
// their own libraries, seeds and plug-in modules.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "tests/tools/runner_support.h"

namespace fs = std::filesystem;

namespace {

using runnertest::RunResult;
using runnertest::ShellQuote;

// The file the dynamic loader takes for the binary's library `name`, "" when it finds none.
std::string ResolvedLibrary(const fs::path& binary, const std::string& name) {
    std::string out;
    FILE* pipe = popen(("ldd " + ShellQuote(binary.string())).c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    const std::size_t at = out.find(name + " => ");
    if (at == std::string::npos) return std::string();
    const std::size_t begin = at + name.size() + 4;
    return out.substr(begin, out.find(" (", begin) - begin);
}

TEST(InstallTest, AnInstalledAndMovedRunnerBuildsFromItsOwnFolder) {
    TempFolder folder("quorvane-install");
    ASSERT_FALSE(folder.Dir().empty());
    const fs::path installed = fs::path(folder.Dir()) / "installed", moved = fs::path(folder.Dir()) / "moved";
    const std::string install = ShellQuote(QUORVANE_CMAKE) + " --install " + ShellQuote(QUORVANE_BUILD_DIR) +
                                " --prefix " + ShellQuote(installed.string()) + " >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    std::error_code moving;
    fs::rename(installed, moved, moving);
    ASSERT_FALSE(moving) << "nothing installed: " << moving.message();

    // Each binary takes the installation's own window system library, not the build tree's.
    for (const char* binary :
         {"bin/quorvane", "bin/quorvane-host", "plugin/current/bin/Quorvane.so", "plugin/legacy/bin/Quorvane.so"}) {
        const std::string library = ResolvedLibrary(moved / binary, "libplatform_win32.so");
        std::error_code ec;
        EXPECT_EQ(fs::canonical(library, ec), fs::canonical(moved / "lib/libplatform_win32.so"))
            << binary << ": " << library;
    }
    EXPECT_EQ(fs::canonical(moved / "plugin/current/bin/WebView2Loader.dll"),
              fs::canonical(moved / "lib/libplatform_webview.so"));

    // The loft needs the installation's blend seeds: the frustum (10/3)(400 + 100 + 200), the tube π·2²·(π/2·20)
    // and the coil π·1² four times round radius 30.
    const RunResult run = runnertest::RunRunner(
        folder.Dir(), {"build", std::string(QUORVANE_SOURCE_DIR) + "/examples/coil_and_loft.json", "--out", "o"}, 240,
        (moved / "bin/quorvane").string());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::size_t at = run.summary.find("volume=");
    ASSERT_NE(at, std::string::npos) << run.summary;
    const double volume = 10.0 / 3.0 * 700.0 + 40.0 * M_PI * M_PI + 2 * M_PI * M_PI * 30 * 4;
    EXPECT_NEAR(std::strtod(run.summary.c_str() + at + 7, nullptr), volume, 1e-5 * volume) << run.summary;
    EXPECT_TRUE(run.reply.at("warnings").empty()) << run.reply.at("warnings").dump(1);

    // The host runner loads the installation's plug-in module and builds the block through its panel.
    const RunResult host = runnertest::RunRunner(
        folder.Dir(), {"--out", "o_host", "--document", std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json"}, 240,
        (moved / "bin/quorvane-host").string());
    EXPECT_EQ(host.status, 0) << host.out << host.err;
    EXPECT_NE(host.out.find("\"type\":\"creo:result\",\"ok\":true"), std::string::npos) << host.out;
    EXPECT_NE(host.out.find("window 1 model=block volume=7717.2567"), std::string::npos) << host.out;
}

}  // namespace
