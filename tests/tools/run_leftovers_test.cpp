// What a killed run leaves behind for the runs after it: flush dummy parts and control switches belong to the
// run that made them, and the next build clears a dead run's without touching a live one's.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

    RunResult Host(const std::vector<std::string>& args) {
        return runnertest::RunRunner(dir_, args, 240, QUORVANE_HOST_RUNNER);
    }

    // The files below folder a run left half-way (written beside their final names) and the names it claimed,
    // relative to folder.
    static std::vector<std::string> LeftByRuns(const fs::path& folder) {
        std::vector<std::string> left;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
            const std::string name = e.path().filename().string();
            if (name.find(".~writing.") != std::string::npos ||
                (name.size() > 7 && name.compare(name.size() - 7, 7, ".~claim") == 0))
                left.push_back(fs::relative(e.path(), folder).string());
        }
        return left;
    }

    // The folder of the day's models under an output folder (the only one there).
    static fs::path DayFolder(const fs::path& out) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(out / "生成", ec))
            if (e.is_directory()) return e.path();
        return fs::path();
    }

    // The files in folder (not below it), sorted.
    static std::vector<std::string> FilesIn(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.is_regular_file()) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The creo:result the page was sent, null when there was none.
    static nlohmann::json CreoResult(const RunResult& run) {
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("page <- ", 0) != 0) continue;
            const nlohmann::json message = nlohmann::json::parse(line.substr(8), nullptr, false);
            if (message.is_object() && message.value("type", "") == "creo:result") return message;
        }
        return nullptr;
    }

    // The id of the runner held (QUORVANE_WRITE_STOP) before it puts a file whose name is leaf, or ends with it,
    // in place below out, read from the name of the file it is writing; 0 when it does not get there.
    static long HeldAt(const fs::path& out, const std::string& leaf) {
        const std::string mark = ".~writing.";
        for (int wait = 0; wait < 3000; ++wait) {
            std::error_code ec;
            for (const auto& e : fs::recursive_directory_iterator(out, ec)) {
                const std::string name = e.path().filename().string();
                const std::size_t at = name.find(mark);
                if (at != std::string::npos && at >= leaf.size() &&
                    name.compare(at - leaf.size(), leaf.size(), leaf) == 0)
                    return std::atol(name.c_str() + at + mark.size());
            }
            ::usleep(10 * 1000);
        }
        return 0;
    }

    // Whether the process has stopped (waited for up to half a minute).
    static bool Stopped(long pid) {
        for (int wait = 0; wait < 3000; ++wait) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const std::size_t name = text.rfind(')');
            if (name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'T') return true;
            ::usleep(10 * 1000);
        }
        return false;
    }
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

// A run killed while it writes a flush dummy leaves the dummy's half-written file in the temporary folder; the
// next build takes it away with the rest of what ended runs left.
TEST_F(RunLeftoversTest, AFlushDummyKilledWhileWrittenGoesWithTheNextBuild) {
    const fs::path out = dir_ / "o";
    {
        ScopedEnv kill("QUORVANE_WRITE_KILL", "zelto_flush_");
        const RunResult run = Runner({"build", "assembly.json", "--out", out.string()});
        ASSERT_EQ(run.status, 128 + 9) << run.out << run.err;
    }
    const auto halfWritten = [&out] {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(out))
            if (e.path().filename().string().find(".~writing.") != std::string::npos)
                found.push_back(fs::relative(e.path(), out));
        return found;
    };
    ASSERT_FALSE(halfWritten().empty());
    const RunResult next = Runner({"build", "block.json", "--out", out.string()});
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(halfWritten(), std::vector<std::string>{});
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

TEST_F(RunLeftoversTest, AnImportKilledAtAnyRenameLeavesTheNextOneNothingAndItsName) {
    // The block's STEP export, received as cube.stp.
    const RunResult made = Runner({"build", "block.json", "--out", "made"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    fs::copy_file(DayFolder(dir_ / "made") / "block.stp", dir_ / "cube.stp");
    bool claimLeft = false, receivedLeft = false;
    for (int n = 1; n < 100; ++n) {
        SCOPED_TRACE("killed at rename " + std::to_string(n));
        const std::string out = "import_" + std::to_string(n);
        {
            const ScopedEnv kill("QUORVANE_WRITE_KILL_AT", std::to_string(n).c_str());
            const RunResult killed = Host({"--out", out, "--file", "cube.stp"});
            if (killed.status == 0) break;  // the import put every file in place before its n-th
            ASSERT_EQ(killed.status, 128 + 9) << killed.out << killed.err;
        }
        for (const std::string& name : LeftByRuns(dir_ / out)) {
            claimLeft = claimLeft || name.find("cube.~claim") != std::string::npos;
            receivedLeft = receivedLeft || name.find("imports") != std::string::npos;
        }
        const RunResult again = Host({"--out", out, "--file", "cube.stp"});
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_EQ(CreoResult(again).value("model", ""), "cube") << again.out;
        EXPECT_EQ(LeftByRuns(dir_ / out), std::vector<std::string>());
    }
    EXPECT_TRUE(claimLeft) << "no kill came after the model's name was claimed";
    EXPECT_TRUE(receivedLeft) << "no kill came while the received file was written";
}

TEST_F(RunLeftoversTest, ABuildEndedAfterItsTemplateCopyGivesUpItsName) {
    // Held before its model is saved, the template copied under the model's name, then ended as a person or
    // the system ends it.
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string out = "signal_" + std::to_string(signal);
        runnertest::StartedRun started;
        {
            const ScopedEnv stop("QUORVANE_WRITE_STOP", "block.prt.1");
            started = runnertest::StartRunner(dir_, {"build", "block.json", "--out", out}, 240, QUORVANE_RUNNER,
                                              out + ".err");
        }
        const long held = HeldAt(dir_ / out, "block.prt.1");
        ASSERT_NE(held, 0) << "the runner never reached its save";
        ::kill(static_cast<pid_t>(held), signal);
        ::kill(static_cast<pid_t>(held), SIGCONT);
        const RunResult ended = runnertest::FinishRunner(started);
        ASSERT_EQ(ended.status, 128 + signal) << ended.out << ended.err;
        ASSERT_TRUE(fs::exists(DayFolder(dir_ / out) / "block.prt")) << "the template copy is under the name";

        const RunResult again = Runner({"build", "block.json", "--out", out});
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_EQ(fs::path(again.reply.value("outputPath", "")).filename().string(), "block.prt") << again.out;
        EXPECT_EQ(LeftByRuns(dir_ / out), std::vector<std::string>());
        EXPECT_EQ(FilesIn(DayFolder(dir_ / out)), (std::vector<std::string>{"block.prt", "block.prt.1", "block.stp"}));
    }
}

TEST_F(RunLeftoversTest, AKilledRunsClaimFoundFirstByTheSweepBeforeAnotherRunsBuildGoesWithItsCopy) {
    // One run held before its model is saved, its template copy under the name; a second held at its job file,
    // its sweep of every folder done. The first is ended; the second goes on and sweeps the day's folder before
    // its build.
    runnertest::StartedRun first, second;
    {
        const ScopedEnv stop("QUORVANE_WRITE_STOP", "block.prt.1");
        first = runnertest::StartRunner(dir_, {"build", "block.json", "--out", "o"}, 240, QUORVANE_RUNNER, "1.err");
    }
    const long held = HeldAt(dir_ / "o", "block.prt.1");
    ASSERT_NE(held, 0) << "the first run never reached its save";
    {
        const ScopedEnv stop("QUORVANE_WRITE_STOP", "/jobs/");
        second = runnertest::StartRunner(dir_, {"build", "block.json", "--out", "o"}, 240, QUORVANE_RUNNER, "2.err");
    }
    const long sweeping = HeldAt(dir_ / "o", "_block_2.json");
    ASSERT_NE(sweeping, 0) << "the second run never reached its job file";
    ASSERT_TRUE(Stopped(sweeping));
    ::kill(static_cast<pid_t>(held), SIGKILL);
    ASSERT_EQ(runnertest::FinishRunner(first).status, 128 + SIGKILL);
    ::kill(static_cast<pid_t>(sweeping), SIGCONT);
    const RunResult swept = runnertest::FinishRunner(second);
    ASSERT_EQ(swept.status, 0) << swept.out << swept.err;
    EXPECT_EQ(LeftByRuns(dir_ / "o"), std::vector<std::string>());
    EXPECT_EQ(FilesIn(DayFolder(dir_ / "o")),
              (std::vector<std::string>{"block_2.prt", "block_2.prt.1", "block_2.stp"}));

    const RunResult again = Runner({"build", "block.json", "--out", "o"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(fs::path(again.reply.value("outputPath", "")).filename().string(), "block.prt") << again.out;
}

TEST_F(RunLeftoversTest, AKilledAssemblyGivesUpItsNameUnlessAPartOfItWasSaved) {
    const struct {
        const char* kill;  // the file the run is killed at
        const char* next;  // the assembly's folder of the next build
    } cases[] = {
        {"/bracket_pair", "bracket_pair"},  // as its folder takes the name
        {"bracket_pair/block.prt.1", "bracket_pair"},
        // The block was saved: the killed run's folder keeps what it holds.
        {"bracket_pair/pin.prt.1", "bracket_pair_2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kill);
        const std::string out = "asm_" + std::to_string(&c - cases);
        {
            const ScopedEnv kill("QUORVANE_WRITE_KILL", c.kill);
            const RunResult killed = Runner({"build", "assembly.json", "--out", out});
            ASSERT_EQ(killed.status, 128 + 9) << killed.out << killed.err;
        }
        const fs::path killedFolder = DayFolder(dir_ / out) / "bracket_pair";
        std::vector<std::string> whole;
        for (const std::string& name : FilesIn(killedFolder))
            if (name.find(".~writing.") == std::string::npos) whole.push_back(name);
        const RunResult again = Runner({"build", "assembly.json", "--out", out});
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_EQ(fs::path(again.reply.value("outputPath", "")).parent_path().filename().string(), c.next) << again.out;
        EXPECT_EQ(LeftByRuns(dir_ / out), std::vector<std::string>());
        if (std::string(c.next) != "bracket_pair") {
            EXPECT_EQ(FilesIn(killedFolder), whole);
        }
    }
}

TEST_F(RunLeftoversTest, NoSweepGoesThroughAFolderOfTheOutputReplacedByALink) {
    // Each folder replaced, after a first build, by a link to a folder elsewhere that holds what ended runs'
    // would: files written half-way, a claim with a model of its name, a flush dummy, at its top and in a
    // folder named as the day's.
    const std::vector<std::string> files = {"old.stp.~writing.2147483000.1", "dead.~claim", "dead.prt",
                                            "zelto_flush/zelto_flush_2147483000_1.prt"};
    for (const std::vector<std::string>& linked :
         {std::vector<std::string>{"生成", "备份", "tmp"}, std::vector<std::string>{"生成/<day>"}}) {
        SCOPED_TRACE(linked.front());
        const fs::path out = dir_ / ("o" + std::to_string(linked.size())), elsewhere = out.string() + "_elsewhere";
        const RunResult first = Runner({"build", "block.json", "--out", out.string()});
        ASSERT_EQ(first.status, 0) << first.out << first.err;
        const std::string day = DayFolder(out).filename().string();
        std::vector<std::string> before;
        for (std::string folder : linked) {
            if (folder.find("<day>") != std::string::npos) folder = folder.substr(0, folder.find("<day>")) + day;
            const fs::path target = elsewhere / fs::path(folder).filename();
            for (const std::string& level : {std::string(), day + "/"})
                for (const std::string& file : files) {
                    fs::create_directories((target / (level + file)).parent_path());
                    testsupport::WriteText((target / (level + file)).string(), "another program's");
                }
            fs::remove_all(out / folder);
            fs::create_directory_symlink(target, out / folder);
        }
        for (const auto& e : fs::recursive_directory_iterator(elsewhere))
            before.push_back(fs::relative(e.path(), elsewhere).string());
        std::sort(before.begin(), before.end());
        const RunResult again = Runner({"build", "block.json", "--out", out.string()});
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        // Every one of them is still there (the build's own model is beside them).
        std::vector<std::string> gone;
        for (const std::string& path : before)
            if (!fs::exists(fs::symlink_status(elsewhere / path))) gone.push_back(path);
        EXPECT_EQ(gone, std::vector<std::string>());
    }
}

TEST_F(RunLeftoversTest, TheEnginesByProductsGoFromTheFolderABuildWritesIntoThroughALink) {
    // "生成", or the day's folder, replaced after a first build by a link to a folder elsewhere, which holds the
    // engine's by-products where the build writes and below it.
    const std::vector<std::string> byProducts = {"zeltotmp_f2l_a_1.prt", "zelto_flush_2147483000_1.prt",
                                                 "bolt__out.log"};
    for (const std::string linked : {"生成", "生成/<day>"}) {
        SCOPED_TRACE(linked);
        const fs::path out = dir_ / ("o" + std::to_string(linked.size())), elsewhere = out.string() + "_elsewhere";
        const RunResult first = Runner({"build", "block.json", "--out", out.string()});
        ASSERT_EQ(first.status, 0) << first.out << first.err;
        const std::string day = DayFolder(out).filename().string();
        const std::string folder = linked == "生成" ? linked : "生成/" + day;
        const fs::path target = elsewhere / fs::path(folder).filename();
        const fs::path building = linked == "生成" ? target / day : target;
        fs::create_directories(building / "sub");
        for (const std::string& name : byProducts) {
            testsupport::WriteText((building / name).string(), "a by-product");
            testsupport::WriteText((building / "sub" / name).string(), "a file below it");
        }
        fs::remove_all(out / folder);
        fs::create_directory_symlink(target, out / folder);

        const RunResult again = Runner({"build", "block.json", "--out", out.string()});
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_EQ(FilesIn(building), (std::vector<std::string>{"block.prt", "block.prt.1", "block.stp"}));
        EXPECT_EQ(FilesIn(building / "sub"),
                  (std::vector<std::string>{"bolt__out.log", "zelto_flush_2147483000_1.prt", "zeltotmp_f2l_a_1.prt"}));
    }
}

}  // namespace
