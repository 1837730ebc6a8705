// What the runner leaves on disk when a document is partly wrong, when it is killed while writing and when its
// output folder cannot take the files: every node that can be built is, every file under its final name is
// whole, and the reply says why a file is missing.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/runner_support.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using runnertest::RunResult;

const double kBlockVolume = 40 * 20 * 10 - 9 * M_PI * 10;

// Sets an environment variable of this process (and so of the runners it starts) for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { ::unsetenv(name_); }

private:
    const char* name_;
};

class DurableOutputTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder_.Dir().empty()); }

    RunResult Runner(const std::vector<std::string>& args) { return runnertest::RunRunner(dir_, args); }

    std::string Write(const std::string& name, const json& document) {
        return testsupport::WriteText((dir_ / name).string(), document.dump());
    }

    // The example's own text: its keys in their order, so that its model keeps the example's name.
    std::string CopyExample(const std::string& name) {
        return testsupport::WriteText((dir_ / name).string(),
                                      testsupport::ReadText(std::string(QUORVANE_SOURCE_DIR) + "/examples/" + name));
    }

    static json Example(const std::string& name) {
        return json::parse(testsupport::ReadText(std::string(QUORVANE_SOURCE_DIR) + "/examples/" + name));
    }

    static double SummaryVolume(const RunResult& run) {
        const std::size_t at = run.summary.find("volume=");
        if (at == std::string::npos) return std::nan("");
        return std::strtod(run.summary.c_str() + at + 7, nullptr);
    }

    // Every text of the reply's warnings, one per line.
    static std::string WarningTexts(const RunResult& run) {
        std::string all;
        if (!run.reply.is_object() || !run.reply.contains("warnings")) return all;
        for (const json& w : run.reply["warnings"])
            for (const auto& item : w.items())
                if (item.value().is_string()) all += item.value().get<std::string>() + "\n";
        return all;
    }

    // The files under folder, relative, sorted.
    static std::vector<std::string> Files(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        if (!fs::exists(folder, ec)) return names;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file()) names.push_back(fs::relative(e.path(), folder).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static bool EndsWith(const std::string& s, const std::string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }

    // A model file of the host as saved whole: it parses and has its features.
    static bool IsWholeModel(const fs::path& file) {
        const json j = json::parse(testsupport::ReadText(file), nullptr, false);
        return j.is_object() && j.value("format", "") == "simhost-model" && j.contains("features");
    }

    static bool IsWholeStep(const fs::path& file) {
        std::string text = testsupport::ReadText(file);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return EndsWith(text, "END-ISO-10303-21;");
    }

    // Every model and STEP file under folder is whole; answers how many there are.
    static int CheckFinalFiles(const fs::path& folder) {
        int count = 0;
        for (const std::string& name : Files(folder)) {
            const fs::path file = folder / name;
            const std::string leaf = file.filename().string();
            if (leaf.find(".prt.") != std::string::npos || leaf.find(".asm.") != std::string::npos) {
                const std::string version = leaf.substr(leaf.rfind('.') + 1);
                if (version.find_first_not_of("0123456789") != std::string::npos) continue;
                EXPECT_TRUE(IsWholeModel(file)) << name;
                ++count;
            } else if (EndsWith(leaf, ".stp")) {
                EXPECT_TRUE(IsWholeStep(file)) << name;
                ++count;
            }
        }
        return count;
    }

    TempFolder folder_{"quorvane-durable"};
    fs::path dir_ = folder_.Dir();
};

TEST_F(DurableOutputTest, ANodeOfTheWrongShapeCostsThatNodeAlone) {
    json doc = Example("block.json");
    const json bad[] = {nullptr,
                        42,
                        "extrude",
                        json{{"id", "no_type"}, {"name", "X"}},
                        json{{"type", "extrude"}, {"name", "no id"}},
                        json{{"type", true}, {"id", "t"}},
                        json{{"type", "sketch"}, {"id", 7}}};
    json bodies = json::array();
    for (const json& b : bad) bodies.push_back(b);
    for (const json& node : doc["bodies"]) bodies.push_back(node);
    doc["bodies"] = bodies;
    const RunResult run = Runner({"build", Write("bad_nodes.json", doc), "--out", "o"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.reply.value("code", -99), 0) << run.out;
    EXPECT_NEAR(SummaryVolume(run), kBlockVolume, 1e-6 * kBlockVolume) << run.summary;
    const std::string warnings = WarningTexts(run);
    EXPECT_EQ(warnings.find("json.exception"), std::string::npos) << warnings;
    const char* expected[] = {"bodies[0]：节点不是对象（是 null）",
                              "bodies[1]：节点不是对象（是 number）",
                              "bodies[2]：节点不是对象（是 string）",
                              "bodies[3]：节点没有 \"type\"",
                              "bodies[4]：节点没有 \"id\"",
                              "bodies[5]：节点\"type\" 不是文字（是 boolean）",
                              "bodies[6]：节点\"id\" 不是文字（是 number）"};
    for (const char* text : expected) EXPECT_NE(warnings.find(text), std::string::npos) << text << "\n" << warnings;
}

TEST_F(DurableOutputTest, ABadNodeOfAnInlinePartCostsThatNodeAlone) {
    json doc = Example("assembly.json");
    json& pin = doc["parts"][1];
    pin["bodies"].insert(pin["bodies"].begin(), json{{"type", 3}, {"id", "broken"}});
    // The external part is the example block beside the document.
    testsupport::WriteText((dir_ / "block.json").string(), Example("block.json").dump());
    const RunResult run = Runner({"build", Write("asm.json", doc), "--out", "o"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NEAR(SummaryVolume(run), 2 * (8000 - 90 * M_PI) + 2 * 750 * M_PI, 1e-6) << run.summary;
    EXPECT_EQ(run.out.find("json.exception"), std::string::npos) << run.out;
}

TEST_F(DurableOutputTest, ALegacyNodeWithoutItsNumberIsNamedWithTheField) {
    struct Case {
        const char* name;
        json value;  // null: the field is left out
        const char* problem;
    };
    const Case cases[] = {{"text", "ten", "字段 \"n1Height\" 不是数字（是 string）"},
                          {"missing", nullptr, "字段 \"n1Height\" 缺失"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json doc = Example("v1_block.json");
        json& hole = doc["sequences"][3];
        ASSERT_EQ(hole["id"], "e_hole");
        if (c.value.is_null()) hole.erase("n1Height");
        else hole["n1Height"] = c.value;
        const RunResult run = Runner({"build", Write(std::string("v1_") + c.name + ".json", doc), "--out", c.name});
        // The block is built; the hole that cannot be read is not.
        EXPECT_NEAR(SummaryVolume(run), 8000, 1e-6 * 8000) << run.summary << run.out;
        const std::string warnings = WarningTexts(run);
        EXPECT_NE(warnings.find(std::string("节点 id=e_hole 的") + c.problem), std::string::npos) << warnings;
        // It ended where its builder would have thrown, and counts as such.
        EXPECT_NE(warnings.find("1 个节点在建模中抛出 C++ 异常并被就地拦下"), std::string::npos) << warnings;
    }
}

TEST_F(DurableOutputTest, AKillBeforeAFileIsInPlaceLeavesNoPartOfItUnderItsName) {
    const std::string document = CopyExample("block.json");
    // Killed once the model is written beside its final name, then once the STEP export is.
    for (const char* stage : {".prt.1", ".stp"}) {
        SCOPED_TRACE(stage);
        const std::string out = std::string("killed_") + (stage[1] == 's' ? "step" : "model");
        {
            ScopedEnv kill("QUORVANE_WRITE_KILL", stage);
            const RunResult run = Runner({"build", document, "--out", out});
            EXPECT_EQ(run.status, 128 + 9) << run.out << run.err;
        }
        bool sawPending = false;
        for (const std::string& name : Files(dir_ / out)) {
            EXPECT_FALSE(EndsWith(name, stage)) << name;
            if (name.find(".~writing.") != std::string::npos) sawPending = true;
        }
        EXPECT_TRUE(sawPending);
        CheckFinalFiles(dir_ / out);

        // The next run into the same folder builds whole and clears what the killed one left.
        const RunResult again = Runner({"build", document, "--out", out});
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_NEAR(SummaryVolume(again), kBlockVolume, 1e-6 * kBlockVolume);
        EXPECT_GE(CheckFinalFiles(dir_ / out), 2);
        for (const std::string& name : Files(dir_ / out)) EXPECT_EQ(name.find(".~writing."), std::string::npos) << name;
    }
}

TEST_F(DurableOutputTest, AFullDiskIsNamedInTheReplyAndLeavesNoEmptyModel) {
    const std::string document = CopyExample("block.json");
    // The disk fills when the built model is saved, or already when the template is copied into the folder.
    for (const char* where : {"save", "copy"}) {
        SCOPED_TRACE(where);
        const fs::path out = dir_ / (std::string("full_") + where);
        fs::create_directories(out);
        ScopedEnv full("QUORVANE_WRITE_FULL", std::string(where) == "save" ? ".prt.1" : "block.prt");
        const RunResult run = Runner({"build", document, "--out", out.string()});
        EXPECT_EQ(run.reply.value("code", 0), -34) << run.out;
        const std::string message = run.reply.value("message", "");
        EXPECT_NE(message.find("There is not enough space on the disk."), std::string::npos) << message;
        EXPECT_NE(message.find(out.string()), std::string::npos) << message;
        for (const std::string& name : Files(out)) {
            EXPECT_EQ(name.find(".prt.1"), std::string::npos) << name;
            EXPECT_GT(fs::file_size(out / name), 0u) << name;
        }
    }
}

// What a run that ended half-way leaves: files beside their final names and the names it claimed.
bool LeftByARun(const std::string& name) {
    return name.find(".~writing.") != std::string::npos ||
           (name.size() >= 7 && name.compare(name.size() - 7, 7, ".~claim") == 0);
}

// The file a runner is writing in folder, and the runner's process id read from its name; 0 when there is none.
long PendingWriter(const fs::path& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        const std::size_t mark = name.find(".~writing.");
        if (mark != std::string::npos) return std::atol(name.c_str() + mark + 10);
    }
    return 0;
}

TEST_F(DurableOutputTest, RunnersStartedAtOnceIntoOneFolderGetModelsOfTheirOwn) {
    // Six documents of one model name, told apart by their height. The first runner is held once it has
    // chosen its name and before anything is written under it, until the five others are done.
    const int kRunners = 6;
    std::vector<runnertest::StartedRun> started;
    long held = 0;
    for (int i = 0; i < kRunners; ++i) {
        json doc = Example("block.json");
        doc["bodies"][1]["n1Height"] = 10 + i;
        const std::string name = "block_" + std::to_string(i) + ".json";
        const std::vector<std::string> args = {"build", Write(name, doc), "--out", "o"};
        if (i > 0) {
            started.push_back(runnertest::StartRunner(dir_, args, 240, QUORVANE_RUNNER, name + ".err"));
            continue;
        }
        ScopedEnv stop("QUORVANE_WRITE_STOP", "/jobs/");
        started.push_back(runnertest::StartRunner(dir_, args, 240, QUORVANE_RUNNER, name + ".err"));
        const fs::path jobs = dir_ / "o" / "appdata" / "Tollmere" / "Ondrel" / "jobs";
        for (int wait = 0; held == 0 && wait < 3000; ++wait) {
            held = PendingWriter(jobs);
            if (held == 0) ::usleep(10 * 1000);
        }
        EXPECT_NE(held, 0) << "the first runner never reached its job file";
    }
    std::vector<RunResult> runs(kRunners);
    for (int i = kRunners - 1; i >= 0; --i) {
        if (i == 0 && held != 0) ::kill(static_cast<pid_t>(held), SIGCONT);
        runs[static_cast<std::size_t>(i)] = runnertest::FinishRunner(started[static_cast<std::size_t>(i)]);
    }
    std::set<std::string> paths;
    for (int i = 0; i < kRunners; ++i) {
        const RunResult& run = runs[static_cast<std::size_t>(i)];
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::string path = run.reply.value("outputPath", "");
        EXPECT_TRUE(paths.insert(path).second) << "two runs answered " << path;
        // Each run's model, read back from its file, is its own document's.
        const double volume = 40 * 20 * (10 + i) - 9 * M_PI * (10 + i);
        EXPECT_NEAR(SummaryVolume(run), volume, 1e-6 * volume) << run.summary;
    }
    int models = 0, steps = 0;
    for (const std::string& name : Files(dir_ / "o" / "生成")) {
        EXPECT_FALSE(LeftByARun(name)) << name;
        models += EndsWith(name, ".prt.1") ? 1 : 0;
        steps += EndsWith(name, ".stp") ? 1 : 0;
    }
    EXPECT_EQ(models, kRunners);
    EXPECT_EQ(steps, kRunners);
    EXPECT_EQ(CheckFinalFiles(dir_ / "o"), 2 * kRunners);
}

TEST_F(DurableOutputTest, AfterAKillAtARenameTheNextBuildLeavesNothingOfItAnywhere) {
    const std::string document = CopyExample("assembly.json");
    CopyExample("block.json");
    // Killed at the job file, at a part's save in the assembly's folder, and at the last STEP export (the name
    // given up by then).
    const char* const kills[] = {"/jobs/", "pin.prt.1", "bracket_pair.stp"};
    std::vector<runnertest::StartedRun> started;
    for (std::size_t i = 0; i < std::size(kills); ++i) {
        const std::string out = "kill_" + std::to_string(i);
        ScopedEnv kill("QUORVANE_WRITE_KILL", kills[i]);
        started.push_back(
            runnertest::StartRunner(dir_, {"build", document, "--out", out}, 240, QUORVANE_RUNNER, out + ".err"));
    }
    for (std::size_t i = 0; i < started.size(); ++i) {
        const RunResult run = runnertest::FinishRunner(started[i]);
        EXPECT_EQ(run.status, 128 + 9) << kills[i] << run.out << run.err;
        const fs::path out = dir_ / ("kill_" + std::to_string(i));
        int left = 0;
        for (const std::string& name : Files(out)) left += LeftByARun(name) ? 1 : 0;
        EXPECT_GE(left, 1) << kills[i] << ": a file half-way, and the name claimed until the model is saved";
        // A day the killed run saw is long past: its folder is swept as well.
        fs::create_directories(out / "生成" / "20000101");
        testsupport::WriteText((out / "生成" / "20000101" / "pin.prt.1.~writing.2147483000.7").string(), "x");
    }
    started.clear();
    for (std::size_t i = 0; i < std::size(kills); ++i) {
        const std::string out = "kill_" + std::to_string(i);
        started.push_back(
            runnertest::StartRunner(dir_, {"build", document, "--out", out}, 240, QUORVANE_RUNNER, out + ".err"));
    }
    for (std::size_t i = 0; i < started.size(); ++i) {
        const RunResult again = runnertest::FinishRunner(started[i]);
        ASSERT_EQ(again.status, 0) << kills[i] << again.out << again.err;
        const fs::path out = dir_ / ("kill_" + std::to_string(i));
        for (const std::string& name : Files(out)) EXPECT_FALSE(LeftByARun(name)) << kills[i] << ": " << name;
        CheckFinalFiles(out);
    }
}

}  // namespace
