// What a killed run leaves behind for the runs after it: flush dummy parts and control switches belong to the
// run that made them, and the next build clears a dead run's without touching a live one's.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/runner_support.h"

namespace fs = std::filesystem;

namespace {

using runnertest::RunResult;

class RunLeftoversTest : public runnertest::ExampleFolderTest {
protected:
    RunLeftoversTest() : ExampleFolderTest("quorvane-leftovers") {}

    // Every file below folder whose name starts with prefix, relative to folder.
    static std::vector<std::string> FilesNamed(const fs::path& folder, const std::string& prefix) {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(folder, ec))
            if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(fs::relative(e.path(), folder));
        return found;
    }

    static std::string EngineLog(const fs::path& out) { return testsupport::ReadFolder(out / "logs"); }
};

TEST_F(RunLeftoversTest, FlushDummiesOfAKilledRunAreNotBesideTheModelsAndGoWithTheNextBuild) {
    const fs::path out = dir_ / "o";
    {
        // Killed when the assembly is saved: phase 1's flush has made its dummies by then.
        ScopedEnv kill("QUORVANE_WRITE_KILL", ".asm.1");
        const RunResult run = Runner({"build", "assembly.json", "--out", out.string()});
        ASSERT_EQ(run.status, 128 + 9) << run.out << run.err;
    }
    ASSERT_NE(EngineLog(out).find("[asm][冲队列] ① 哑模型 zelto_flush_"), std::string::npos);
    // The killed run's dummies are in the run's temporary folder, beside no model.
    const std::vector<std::string> left = FilesNamed(out, "zelto_flush_");
    ASSERT_FALSE(left.empty());
    const fs::path work = out / "tmp" / "zelto_flush";
    for (const std::string& name : left) EXPECT_EQ((out / name).parent_path(), work) << name;

    // A dummy of a run that is still going (this test's own process) stays.
    const std::string live = "zelto_flush_" + std::to_string(getpid()) + "_1.prt";
    std::ofstream(work / live) << "live";
    const RunResult next = Runner({"build", "block.json", "--out", out.string()});
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(FilesNamed(out, "zelto_flush_"), std::vector<std::string>{fs::relative(work / live, out).string()});
}

TEST_F(RunLeftoversTest, AnAssemblysFlushDummiesAreInTheRunsTemporaryFolderAndGoWithIt) {
    // The user's temporary folder is not the run's: a run writes nothing outside its output folder.
    const fs::path userTemp = dir_ / "user_tmp";
    ScopedEnv tmp("TMP", userTemp.c_str());
    const RunResult run = Runner({"build", "assembly.json", "--out", "o"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_NE(EngineLog(dir_ / "o").find("[asm][冲队列] ① 哑模型 zelto_flush_"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(dir_ / "o" / "tmp" / "zelto_flush"));
    EXPECT_EQ(FilesNamed(dir_ / "o", "zelto_flush"), std::vector<std::string>{"tmp/zelto_flush"});
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(dir_)) beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"assembly.json", "block.json", "o"}));
}

TEST_F(RunLeftoversTest, TheSweepsGoThroughNoLinkOutOfTheOutputFolder) {
    // The folders of the flush dummies and of the runs' roots replaced by links to folders elsewhere, which hold
    // what an ended run's would.
    const fs::path out = dir_ / "o", elsewhere = dir_ / "elsewhere";
    const std::string dummy = "zelto_flush_2147483000_1.prt";
    fs::create_directories(elsewhere / "flush");
    fs::create_directories(elsewhere / "roots" / "2147483000");
    testsupport::WriteText((elsewhere / "flush" / dummy).string(), "another program's");
    testsupport::WriteText((elsewhere / "roots" / "2147483000" / "kept.txt").string(), "another program's");
    fs::create_directories(out / "tmp");
    fs::create_directory_symlink(elsewhere / "flush", out / "tmp" / "zelto_flush");
    fs::create_directory_symlink(elsewhere / "roots", out / "roots");
    const RunResult run = Runner({"build", "block.json", "--out", "o"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(fs::is_regular_file(elsewhere / "flush" / dummy));
    EXPECT_TRUE(fs::is_regular_file(elsewhere / "roots" / "2147483000" / "kept.txt"));
}

TEST_F(RunLeftoversTest, AModelNamedLikeTheEnginesOwnFilesKeepsItsFiles) {
    nlohmann::json doc = nlohmann::json::parse(testsupport::ReadText(dir_ / "block.json"));
    for (const char* name : {"zelto_flush_1_1", "zeltotmp7"}) {
        SCOPED_TRACE(name);
        doc["name"] = name;
        testsupport::WriteText((dir_ / "named.json").string(), doc.dump());
        const RunResult run = Runner({"build", "named.json", "--out", "o"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        ASSERT_TRUE(run.reply.is_object()) << run.out;
        // The model the reply names is there once the run has ended, its clean-ups done.
        const fs::path model = run.reply.value("outputPath", "");
        EXPECT_TRUE(fs::is_regular_file(model)) << model;
        EXPECT_NE(model.filename().string().rfind("zelto", 0), 0u) << model;
    }
}

TEST_F(RunLeftoversTest, AControlSwitchHoldsForItsOwnRunAlone) {
    // The root's "zelto_dump_secconstr.txt" makes the engine log each section's constraints.
    const fs::path root = dir_ / "install";
    fs::create_directories(root / "bin");
    std::ofstream(root / "config.json") << "{}";
    const std::vector<std::string> switched = {"--root", root.string(), "--control", "zelto_dump_secconstr.txt"};

    std::vector<std::string> args = {"build", "block.json", "--out", "on"};
    args.insert(args.end(), switched.begin(), switched.end());
    const RunResult on = Runner(args);
    ASSERT_EQ(on.status, 0) << on.out << on.err;
    EXPECT_NE(EngineLog(dir_ / "on").find("[secconstr]"), std::string::npos);

    // Killed when its model is saved; the runs after it, into the same output or another, do not see the switch.
    args[3] = "killed";
    {
        ScopedEnv kill("QUORVANE_WRITE_KILL", ".prt.1");
        const RunResult killed = Runner(args);
        ASSERT_EQ(killed.status, 128 + 9) << killed.out << killed.err;
    }
    fs::remove_all(dir_ / "killed" / "logs");
    for (const char* out : {"killed", "other"}) {
        SCOPED_TRACE(out);
        const RunResult after = Runner({"build", "block.json", "--out", out, "--root", root.string()});
        ASSERT_EQ(after.status, 0) << after.out << after.err;
        EXPECT_EQ(EngineLog(dir_ / out).find("[secconstr]"), std::string::npos);
    }
    EXPECT_EQ(FilesNamed(dir_, "zelto_dump_secconstr"), std::vector<std::string>());
    EXPECT_TRUE(fs::is_regular_file(root / "config.json"));
}

}  // namespace
