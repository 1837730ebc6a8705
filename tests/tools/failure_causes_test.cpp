// A step of a build that the disk or the folders refuse is named with the system's reason and the path, in the
// reply or the summary line, wherever the build stops.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/runner_support.h"

namespace fs = std::filesystem;

namespace {

using runnertest::RunResult;

const char kDiskFull[] = "There is not enough space on the disk.";

class FailureCausesTest : public runnertest::ExampleFolderTest {
protected:
    FailureCausesTest() : ExampleFolderTest("quorvane-causes") {}

    // The reply's message and every text of its warnings.
    static std::string ReplyTexts(const RunResult& run) {
        if (!run.reply.is_object()) return std::string();
        std::string all = run.reply.value("message", "") + "\n";
        for (const nlohmann::json& w : run.reply.value("warnings", nlohmann::json::array()))
            all += w.value("reason", "") + "\n";
        return all;
    }
};

TEST_F(FailureCausesTest, AStepExportTheDiskRefusesNamesTheReasonAndTheFolder) {
    const struct {
        const char* document;
        const char* full;  // the file the disk refuses
    } cases[] = {{"block.json", ".stp"}, {"assembly.json", "block.stp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        const fs::path out = dir_ / (std::string("o_") + c.document);
        ScopedEnv full("QUORVANE_WRITE_FULL", c.full);
        const RunResult run = Runner({"build", c.document, "--out", out.string()});
        EXPECT_EQ(run.status, 3) << run.out << run.err;
        EXPECT_NE(run.summary.find(kDiskFull), std::string::npos) << run.summary;
        EXPECT_NE(run.summary.find((out / "生成").string() + "/"), std::string::npos) << run.summary;
    }
}

// An assembly whose save the disk refuses is named with the system's reason, as a part's is.
TEST_F(FailureCausesTest, AnAssemblySaveTheDiskRefusesNamesTheReason) {
    ScopedEnv full("QUORVANE_WRITE_FULL", "bracket_pair.asm.1");
    const RunResult run = Runner({"build", "assembly.json", "--out", "o"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::string text = ReplyTexts(run);
    const std::size_t note = text.find("保存装配失败 ProMdlSave=-1 -> " + (dir_ / "o" / "生成").string() + "/");
    ASSERT_NE(note, std::string::npos) << text;
    const std::string line = text.substr(note, text.find('\n', note) - note);
    EXPECT_NE(line.find(std::string(kDiskFull) + "（GetLastError=112）"), std::string::npos) << line;
}

// The reason of a refused save is the save's own, not that of a log line written after it: with the engine log's
// folder taken by a file, every line it cannot write leaves a failed open behind.
TEST_F(FailureCausesTest, ASaveIsNamedByItsOwnReasonWhenTheLogCannotBeWritten) {
    const struct {
        const char* document;
        const char* full;
        const char* note;
    } cases[] = {{"block.json", "block.prt.1", "存盘失败：ProMdlSave=-1，"},
                 {"assembly.json", "bracket_pair.asm.1", "保存装配失败 ProMdlSave=-1 -> "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        const fs::path out = dir_ / (std::string("nolog_") + c.document);
        fs::create_directories(out / "logs");
        std::ofstream(out / "logs" / "engine") << "";
        ScopedEnv full("QUORVANE_WRITE_FULL", c.full);
        const RunResult run = Runner({"build", c.document, "--out", out.string()});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        const std::string text = ReplyTexts(run);
        const std::size_t note = text.find(c.note);
        ASSERT_NE(note, std::string::npos) << text;
        const std::string line = text.substr(note, text.find('\n', note) - note);
        EXPECT_NE(line.find(std::string(kDiskFull) + "（GetLastError=112）"), std::string::npos) << line;
    }
}

// A part the build leaves without a solid has no STEP export, and that is the cause the summary gives, not an
// error some earlier call left behind.
TEST_F(FailureCausesTest, AnExportOfAPartWithoutASolidSaysSo) {
    const RunResult run = Runner({"build", std::string(QUORVANE_FIXTURES) + "/runner/sketch_only.json", "--out", "o"});
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_NE(run.summary.find("step: export failed (-1): the part has no solid"), std::string::npos) << run.summary;
    EXPECT_EQ(run.summary.find("GetLastError"), std::string::npos) << run.summary;
}

TEST_F(FailureCausesTest, ARefusedFolderOrFileNamesTheStepThePathAndTheReason) {
    // "生成" is a file: the day's folder cannot be made below it. That is no refusal of its own: the build fails at
    // the first step that writes into the folder, the template's copy, which names its path and the reason.
    const fs::path blocked = dir_ / "blocked";
    fs::create_directories(blocked);
    std::ofstream(blocked / "生成") << "";
    const RunResult day = Runner({"build", "block.json", "--out", blocked.string()});
    EXPECT_EQ(day.status, 1) << day.out << day.err;
    const std::string dayText = ReplyTexts(day);
    EXPECT_EQ(dayText.find("创建输出文件夹失败"), std::string::npos) << dayText;
    EXPECT_NE(dayText.find("复制模板到 " + (blocked / "生成").string() + "/"), std::string::npos) << dayText;
    EXPECT_NE(dayText.find("The system cannot find the path specified."), std::string::npos) << dayText;
    ASSERT_TRUE(day.reply.is_object()) << day.out;
    EXPECT_EQ(day.reply.value("code", 0), -34) << dayText;

    const struct {
        const char* document;
        const char* full;
        const char* step;
    } cases[] = {{"block.json", "/jobs/", "写入任务文件失败"}, {"assembly.json", "bracket_pair.asm", "复制装配模板"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.full);
        const fs::path out = dir_ / (std::string("full_") + c.document);
        ScopedEnv full("QUORVANE_WRITE_FULL", c.full);
        const RunResult run = Runner({"build", c.document, "--out", out.string()});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        const std::string text = ReplyTexts(run);
        EXPECT_NE(text.find(c.step), std::string::npos) << text;
        EXPECT_NE(text.find(kDiskFull), std::string::npos) << text;
        EXPECT_NE(text.find(out.string() + "/"), std::string::npos) << text;
    }
}

// An assembly's folder the system refuses is named with the step, its path and the reason, as a part's template
// copy is: with "生成" a file, neither the day's folder nor the assembly's can be made below it.
TEST_F(FailureCausesTest, AnAssemblysFolderTheSystemRefusesNamesTheStepThePathAndTheReason) {
    const fs::path blocked = dir_ / "blocked";
    fs::create_directories(blocked);
    std::ofstream(blocked / "生成") << "";
    const RunResult run = Runner({"build", "assembly.json", "--out", blocked.string()});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    ASSERT_TRUE(run.reply.is_object()) << run.out;
    EXPECT_EQ(run.reply.value("code", 0), -34) << run.out;
    const std::string text = ReplyTexts(run);
    const std::size_t note = text.find("创建装配文件夹 " + (blocked / "生成").string() + "/");
    ASSERT_NE(note, std::string::npos) << text;
    const std::string line = text.substr(note, text.find('\n', note) - note);
    EXPECT_NE(line.find("/bracket_pair 失败：The system cannot find the path specified.（GetLastError=3）"),
              std::string::npos)
        << line;
    EXPECT_NE(run.summary.find(line), std::string::npos) << run.summary;
}

}  // namespace
