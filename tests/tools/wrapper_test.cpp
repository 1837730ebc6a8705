// The README's first command, ./quorvane.sh, on a machine that must install and build first: a copy of the
// wrapper and its setup scripts in a folder of its own, with the package tools and CMake replaced by shims on
// PATH that print as the real ones do, and the build's runner standing in for the one the build would make.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_folder.h"
#include "tests/tools/runner_support.h"

namespace fs = std::filesystem;

namespace {

using runnertest::RunResult;

class WrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tree_.empty());
        for (const char* file :
             {"quorvane.sh", "scripts/bootstrap", "scripts/browser-driver", "tests/browser/package-lock.json"}) {
            fs::create_directories((tree_ / file).parent_path());
            fs::copy_file(fs::path(QUORVANE_SOURCE_DIR) / file, tree_ / file);
        }
        fs::create_directories(tree_ / "build" / "tools");
        fs::create_symlink(QUORVANE_RUNNER, tree_ / "build" / "tools" / "quorvane");
        // Every package is missing; installing one prints what apt-get prints, on standard output.
        Shim("dpkg", "echo \"package '$2' is not installed and no information is available\"; exit 1");
        Shim("apt-get", "echo \"$*\" >>'" + (tree_ / "apt.log").string() +
                            "'; for i in $(seq 335); do echo \"Unpacking package-$i ...\"; done");
        Shim("sudo", "exec \"$@\"");
        Shim(
            "npm",
            "echo 'added 2 packages in 1s'; mkdir -p node_modules; cp package-lock.json node_modules/.package-lock.json");
    }

    void Shim(const std::string& name, const std::string& body) {
        const std::string path = folder_.Write("shims/" + name, "#!/usr/bin/env bash\n" + body + "\n");
        chmod(path.c_str(), 0755);
    }

    // CMake's configure and build as the real one prints them on standard output; `build` ends the build.
    void CMakeShim(const std::string& build) {
        Shim("cmake", "if [ \"$1\" = --build ]; then echo '[1/2] Building CXX object tools/quorvane_main.cpp.o'; " +
                          build + "; fi; echo '-- Configuring done'; echo '-- Generating done'");
    }

    RunResult Wrapper() {
        const std::string shims = (fs::path(folder_.Dir()) / "shims").string() + ":" + getenv("PATH");
        const ::ScopedEnv path("PATH", shims.c_str());
        return runnertest::RunRunner(
            tree_,
            {"build", std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json", "--out", (tree_ / "o").string()}, 240,
            (tree_ / "quorvane.sh").string());
    }

    TempFolder folder_{"quorvane-wrapper"};
    fs::path tree_ = folder_.Dir().empty() ? fs::path() : fs::path(folder_.Dir()) / "tree";
};

// The first run installs, configures and builds, and standard output is still the reply alone; what the
// installation and the build printed is on standard error.
TEST_F(WrapperTest, AFirstRunThatInstallsPrintsTheReplyAloneOnStandardOutput) {
    CMakeShim("echo '[2/2] Linking CXX executable tools/quorvane'; exit 0");
    const RunResult run = Wrapper();
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(run.reply.is_object()) << "standard output is not the reply alone:\n" << run.out.substr(0, 2000);
    EXPECT_EQ(run.reply.value("code", -1), 0);
    EXPECT_NE(testsupport::ReadText(tree_ / "apt.log").find("install -y"), std::string::npos) << "nothing installed";
    for (const char* said : {"installing", "Unpacking package-335", "added 2 packages", "building",
                             "Linking CXX executable tools/quorvane", "summary: "})
        EXPECT_NE(run.err.find(said), std::string::npos) << said << " not on standard error:\n" << run.err;
}

// A build that fails shows the compiler's error (which Ninja prints on standard output) on standard error, and
// leaves standard output empty.
TEST_F(WrapperTest, ABuildThatFailsShowsItsErrorOnStandardError) {
    CMakeShim("echo '../tools/quorvane_main.cpp:1:1: error: expected declaration'; exit 1");
    const RunResult run = Wrapper();
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("quorvane_main.cpp:1:1: error: expected declaration"), std::string::npos) << run.err;
}

}  // namespace
