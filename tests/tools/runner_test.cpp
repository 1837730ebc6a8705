// The command-line runner as a user runs it: a child process per call, its standard output, its exit status and
// the files it leaves.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/runner_support.h"

namespace fs = std::filesystem;

namespace {

using runnertest::RunResult;
using testsupport::ReadText;

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder_.Dir().empty()); }

    RunResult Runner(const std::vector<std::string>& args) { return runnertest::RunRunner(dir_, args); }

    std::string Write(const std::string& name, const std::string& text) {
        return testsupport::WriteText((dir_ / name).string(), text);
    }

    static std::string Fixture(const std::string& name) { return std::string(QUORVANE_FIXTURES) + "/runner/" + name; }
    static std::string Example(const std::string& name) {
        return std::string(QUORVANE_SOURCE_DIR) + "/examples/" + name;
    }

    // The number after "volume=" on the summary line; NaN when there is none.
    static double SummaryVolume(const RunResult& run) {
        const std::size_t at = run.summary.find("volume=");
        if (at == std::string::npos) return std::nan("");
        return std::strtod(run.summary.c_str() + at + 7, nullptr);
    }

    TempFolder folder_{"quorvane-runner"};
    fs::path dir_ = folder_.Dir();
};

TEST_F(RunnerTest, HelpPrintsUsageOnStandardOutputAndSucceeds) {
    for (const char* flag : {"--help", "-h"}) {
        const RunResult run = Runner({flag});
        EXPECT_EQ(run.status, 0) << flag;
        EXPECT_EQ(run.out.rfind("usage: quorvane build", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("--root DIR"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
    const RunResult wrong = Runner({"make", "x.json"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("usage:"), std::string::npos);
}

// A script reads standard output as one JSON document: `quorvane build DOC --out D | jq -e .ok` for every
// example; the summary line is on standard error.
TEST_F(RunnerTest, StandardOutputIsTheReplyAloneForEveryExample) {
    std::vector<fs::path> examples;
    for (const auto& entry : fs::directory_iterator(std::string(QUORVANE_SOURCE_DIR) + "/examples"))
        if (entry.path().extension() == ".json") examples.push_back(entry.path());
    ASSERT_FALSE(examples.empty());
    for (const fs::path& example : examples) {
        const RunResult run = Runner({"build", example.string(), "--out", "o_" + example.stem().string()});
        EXPECT_EQ(run.status, 0) << example << run.err;
        ASSERT_TRUE(run.reply.is_object()) << example << ": standard output is not one JSON document:\n" << run.out;
        EXPECT_EQ(run.reply.value("code", -1), 0) << example;
        EXPECT_EQ(run.out.find("summary:"), std::string::npos) << example;
        EXPECT_NE(run.summary.find("volume="), std::string::npos) << example << ": " << run.err;
    }
}

// Every text of the reply and the summary give paths in this machine's form, down to the assembly's files
// and components.
TEST_F(RunnerTest, EveryPathOfTheReplyIsInThisMachinesForm) {
    const RunResult run = Runner({"build", Example("assembly.json"), "--out", "o"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> texts;
    const std::function<void(const nlohmann::json&)> collect = [&](const nlohmann::json& v) {
        if (v.is_string()) texts.push_back(v.get<std::string>());
        if (v.is_structured())
            for (const auto& member : v) collect(member);
    };
    collect(run.reply);
    for (const std::string& text : texts) EXPECT_EQ(text.find('\\'), std::string::npos) << text;
    EXPECT_EQ(run.summary.find('\\'), std::string::npos) << run.summary;
    const nlohmann::json& files = run.reply.at("files");
    ASSERT_TRUE(files.is_array() && !files.empty()) << run.out;
    for (const nlohmann::json& file : files) {
        const std::string output = file.value("output", "");
        EXPECT_TRUE(fs::is_regular_file(output) || fs::is_regular_file(output + ".1")) << output;
    }
}

// What the runner answers for arguments, output folders and exports it cannot use: the exit status and the
// message on standard error (or the summary line).
TEST_F(RunnerTest, ExitStatusAndMessageForEveryUnusableCase) {
    const std::string block = Example("block.json");
    Write("plain_file", "x");
    const std::string underFile = (dir_ / "plain_file" / "out").string();
    const struct {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string message;  // in standard error
    } cases[] = {
        {"unknown flag alone", {"build", block, "--verbose"}, 2, "unknown option --verbose"},
        {"unknown flag with a value", {"build", block, "--verbose", "yes"}, 2, "unknown option --verbose"},
        {"unknown flag joined", {"build", block, "--verbose=yes"}, 2, "unknown option --verbose"},
        {"known flag without its value", {"build", block, "--out"}, 2, "--out needs a value"},
        {"output folder in /proc", {"build", block, "--out", "/proc/x"}, 2, "cannot use the output folder /proc/x: "},
        {"output folder under a file",
         {"build", block, "--out=" + underFile},
         2,
         "cannot use the output folder " + underFile + ": Not a directory"},
        {"a model without a solid has no STEP export",
         {"build", Fixture("sketch_only.json"), "--out", "o_sketch"},
         3,
         "step: export failed"},
        {"a document that is not there",
         {"build", "no_such.json"},
         2,
         "cannot read no_such.json: No such file or directory"},
        {"a folder for a document", {"build", dir_.string()}, 2, "cannot read " + dir_.string() + ": Is a directory"},
        {"options repeating a key",
         {"build", block, "--options", R"({"unitTarget":"in","unitTarget":"mm"})"},
         2,
         "--options is not JSON: 键 \"unitTarget\" 在同一个对象里出现了两次（路径 /unitTarget）"},
        // The host takes a backslash for a folder separator: the plug-in would write into another folder.
        {"an output folder named with a backslash",
         {"build", block, "--out", "o_back/out\\back"},
         2,
         "cannot use the output folder " + (dir_ / "o_back/out\\back").string() + ": "},
    };
    for (const auto& c : cases) {
        const RunResult run = Runner(c.args);
        EXPECT_EQ(run.status, c.status) << c.label << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.label << ": " << run.err;
        if (c.status == 2) {
            EXPECT_EQ(run.out, "") << c.label;
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "o_back")) << "a refused output folder was written";
    EXPECT_FALSE(fs::exists(dir_ / "out")) << "a refused document made the default output folder";
    // A backslash in the working folder reaches the output folder's full name as well.
    fs::create_directories(dir_ / "in\\here");
    const RunResult inBackslash = runnertest::RunRunner(dir_ / "in\\here", {"build", block, "--out", "o"});
    EXPECT_EQ(inBackslash.status, 2) << inBackslash.err;
    EXPECT_FALSE(fs::exists(dir_ / "in\\here" / "o"));
    EXPECT_FALSE(fs::exists(dir_ / "in" / "here"));
}

// Every option takes the form --option=VALUE as well.
TEST_F(RunnerTest, OptionsTakeTheirValueAfterAnEqualsSign) {
    const double in3 = (8000 - 90 * M_PI) / (25.4 * 25.4 * 25.4);
    fs::create_directories(dir_ / "install" / "bin");
    const RunResult run = Runner({"build", Example("block.json"), "--out=joined", "--template=inch", "--options={}",
                                  "--root=" + (dir_ / "install").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.reply.value("outputPath", "").rfind((dir_ / "joined").string() + "/", 0), 0u) << run.out;
    EXPECT_NEAR(SummaryVolume(run), in3, in3 * 1e-6) << run.summary;
}

// The options come before the document as well as after it, as common command-line tools take them.
TEST_F(RunnerTest, OptionsComeBeforeOrAfterTheDocument) {
    const std::string block = Example("block.json");
    const double mm3 = 8000 - 90 * M_PI;
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string out;  // the output folder the model is in
        double volume;
    } built[] = {
        {"options first", {"build", "--out", "first", block}, "first", mm3},
        {"options on both sides",
         {"build", "--template=inch", "--out", "both", block, "--options", "{}"},
         "both",
         mm3 / (25.4 * 25.4 * 25.4)},
    };
    for (const auto& c : built) {
        const RunResult run = Runner(c.args);
        ASSERT_EQ(run.status, 0) << c.label << ": " << run.err;
        EXPECT_EQ(run.reply.value("outputPath", "").rfind((dir_ / c.out).string() + "/", 0), 0u) << c.label << run.out;
        EXPECT_NEAR(SummaryVolume(run), c.volume, c.volume * 1e-6) << c.label << ": " << run.summary;
    }
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string message;  // in standard error
    } refused[] = {
        {"a second document", {"build", "--out", "o", block, "other.json"}, "unexpected argument other.json"},
        {"standard input after a document", {"build", block, "-"}, "unexpected argument -"},
        {"no document", {"build", "--out", "o"}, "expected: build DOC.json"},
        {"an option without its value at the end",
         {"build", "--template", "mm", block, "--out"},
         "--out needs a value"},
    };
    for (const auto& c : refused) {
        const RunResult run = Runner(c.args);
        EXPECT_EQ(run.status, 2) << c.label;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.label << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.label;
    }
    EXPECT_FALSE(fs::exists(dir_ / "o")) << "a refused command line made its output folder";
}

// "-" reads the document from standard input (`gen.py | quorvane build - --out D`): its model is named by the
// document, else "vrel_model"; a document read from a file without a name is named after the file.
TEST_F(RunnerTest, ADashReadsTheDocumentFromStandardInput) {
    const std::string block = ReadText(Example("block.json"));
    nlohmann::json unnamed = nlohmann::json::parse(block);
    unnamed.erase("name");
    const std::string unnamedFile = Write("generated_doc.json", unnamed.dump());
    const struct {
        const char* label;
        std::string document;  // the argument
        std::string input;     // the file standard input comes from, or none
        std::string model;     // the model's name
    } cases[] = {
        {"a named document on standard input", "-", Write("named.txt", block), "block"},
        {"an unnamed document on standard input", "-", unnamedFile, "vrel_model"},
        {"an unnamed document from its file", unnamedFile, "", "generated_doc"},
    };
    for (const auto& c : cases) {
        const std::string out = "o_" + std::to_string(&c - cases);
        const RunResult run =
            runnertest::RunRunner(dir_, {"build", c.document, "--out", out}, 240, QUORVANE_RUNNER, c.input);
        ASSERT_EQ(run.status, 0) << c.label << ": " << run.err;
        const fs::path model = run.reply.value("outputPath", "");
        EXPECT_EQ(model.filename(), c.model + ".prt") << c.label << ": " << run.out;
        EXPECT_EQ(model.string().rfind((dir_ / out).string() + "/", 0), 0u) << c.label << ": " << model;
        EXPECT_NEAR(SummaryVolume(run), 8000 - 90 * M_PI, 1e-6) << c.label << ": " << run.summary;
    }
    // Empty standard input is a document that holds nothing.
    const RunResult empty =
        runnertest::RunRunner(dir_, {"build", "-", "--out", "o_empty"}, 240, QUORVANE_RUNNER, Write("empty.txt", ""));
    EXPECT_EQ(empty.status, 2) << empty.err;
    EXPECT_EQ(empty.reply.value("message", "").rfind("输入不是合法 JSON: 文档是空的", 0), 0u) << empty.out;
}

// A build that ends "ok" although a node or a component lost its geometry names them on its summary line; its
// exit status stays that of a build that succeeded. The missing blend seed's warning names the seed folder in this
// machine's form.
TEST_F(RunnerTest, TheSummaryLineNamesTheGeometryLost) {
    // The block and, beside it, the frustum of the coil example: its two sketches and the loft between them.
    nlohmann::json lofted = nlohmann::json::parse(ReadText(Example("block.json")));
    const nlohmann::json coil = nlohmann::json::parse(ReadText(Example("coil_and_loft.json")));
    lofted["bodies"].insert(lofted["bodies"].end(), coil["bodies"].begin(), coil["bodies"].begin() + 3);
    ASSERT_EQ(lofted["bodies"].back().value("name", ""), "FRUSTUM");
    nlohmann::json assembly = nlohmann::json::parse(ReadText(Example("assembly.json")));
    assembly["components"][1]["partId"] = "nowhere";
    Write("block.json", ReadText(Example("block.json")));  // the assembly's external part, read beside it
    fs::create_directories(dir_ / "bare");
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string lost;  // the end of the summary line
        double volume;
    } cases[] = {
        // The frustum needs a blend seed that an empty installation root does not have: the block alone is built.
        {"a loft without its blend seed",
         {"build", Write("lofted.json", lofted.dump()), "--root", (dir_ / "bare").string()},
         "; geometry lost: FRUSTUM",
         8000 - 90 * M_PI},
        {"a component of no part",
         {"build", Write("lost_component.json", assembly.dump())},
         "; geometry lost: right",
         0},
        {"nothing lost", {"build", Example("block.json")}, "", 8000 - 90 * M_PI},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", "o_" + std::to_string(&c - cases)});
        const RunResult run = Runner(args);
        EXPECT_EQ(run.status, 0) << c.label << ": " << run.err;
        EXPECT_EQ(run.summary.find("geometry lost") != std::string::npos, !c.lost.empty()) << c.label << run.summary;
        if (!c.lost.empty()) {
            EXPECT_NE(run.summary.find(" step="), std::string::npos) << c.label << ": " << run.summary;
            EXPECT_EQ(run.summary.substr(run.summary.size() - std::min(run.summary.size(), c.lost.size())), c.lost)
                << c.label << ": " << run.summary;
        }
        if (c.volume > 0) {
            EXPECT_NEAR(SummaryVolume(run), c.volume, 1e-6 * c.volume) << c.label << run.summary;
        }
        if (&c == cases) {
            ASSERT_TRUE(run.reply.is_object()) << run.out;
            const std::string reason = run.reply.at("warnings").at(0).value("reason", "");
            EXPECT_NE(reason.find("放到部署根 udf_seeds/ 下"), std::string::npos) << reason;
            EXPECT_EQ(reason.find('\\'), std::string::npos) << reason;
        }
    }
}

// The summary's box is the solid's: a cut whose sketch reaches x = 60 and y = -20..60 leaves the solid
// [0,0,0]..[10,20,20].
TEST_F(RunnerTest, TheSummaryBoxIsTheSolidsNotItsSketches) {
    const RunResult run = Runner({"build", Fixture("cut_past_the_block.json"), "--out", "o"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NEAR(SummaryVolume(run), 4000, 1e-6) << run.summary;
    EXPECT_NE(run.summary.find("box=[0,0,0]..[10,20,20]"), std::string::npos) << run.summary;
}

// A copy of the runner with its folder, as an installer lays it out, takes the coloured STEP writer installed
// beside it: with the module the flange's colours reach its STEP file; with a damaged one the export fails
// rather than falling back on the build tree's module.
TEST_F(RunnerTest, ACopiedRunnerLoadsTheColourModuleInstalledBesideIt) {
    const fs::path built = fs::path(QUORVANE_RUNNER).parent_path();
    const std::string module = "libplatform_geom_colour.so";
    ASSERT_TRUE(fs::is_regular_file(built / module));
    for (const bool damaged : {false, true}) {
        const fs::path bin = dir_ / (damaged ? "damaged" : "intact") / "bin";
        fs::create_directories(bin);
        // A hard link is the installed binary at a new place without copying it; a copy where linking fails.
        std::error_code linked;
        fs::create_hard_link(QUORVANE_RUNNER, bin / "quorvane", linked);
        if (linked) fs::copy_file(QUORVANE_RUNNER, bin / "quorvane");
        if (damaged) std::ofstream(bin / module) << "not a module\n";
        else fs::copy_file(built / module, bin / module);
        const RunResult run = runnertest::RunRunner(
            dir_, {"build", Example("flange.json"), "--out", "o_" + bin.parent_path().filename().string()}, 240,
            (bin / "quorvane").string());
        const std::size_t step = run.summary.find("step=");
        if (damaged) {
            EXPECT_EQ(run.status, 3) << run.err;
            EXPECT_NE(run.summary.find("step: export failed"), std::string::npos) << run.summary;
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_NE(step, std::string::npos) << run.summary;
        EXPECT_NE(ReadText(run.summary.substr(step + 5)).find("COLOUR_RGB"), std::string::npos);
    }
}

TEST_F(RunnerTest, PrintedPathsAreThisMachinesOwnAndNameTheFilesLeft) {
    const RunResult run = Runner({"build", Example("block.json"), "--out", "o"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(run.reply.is_object()) << run.out;
    const std::string model = run.reply.value("outputPath", "");
    EXPECT_EQ(model.find('\\'), std::string::npos) << model;
    EXPECT_TRUE(fs::is_regular_file(model)) << model;
    const std::size_t step = run.summary.find("step=");
    ASSERT_NE(step, std::string::npos) << run.summary;
    const std::string stepPath = run.summary.substr(step + 5);
    EXPECT_EQ(stepPath.find('\\'), std::string::npos) << stepPath;
    EXPECT_TRUE(fs::is_regular_file(stepPath)) << stepPath;
}

TEST_F(RunnerTest, DocumentsOfTheFindingsBuildWhole) {
    // The block example varied where a document once built less than it asked for and still answered 0.
    const struct {
        const char* fixture;
        double volume;
    } cases[] = {
        {"emoji_sketch_name.json", 8000 - 90 * M_PI},  // a sketch name that fills the host's name field
        // Ø10 bosses extruded up to a custom datum plane 25 up and down from 30 up to the template's xoy plane.
        {"until_datum_plane.json", 25 * M_PI * (25 + 30)},
    };
    for (const auto& c : cases) {
        const RunResult run = Runner({"build", Fixture(c.fixture), "--out", "o"});
        ASSERT_EQ(run.status, 0) << c.fixture << run.out << run.err;
        EXPECT_NEAR(SummaryVolume(run), c.volume, 1e-6 * c.volume) << c.fixture << ": " << run.summary;
    }
}

// The v1 bracket: a 60×40×8 plate, its vertical corners rounded r=4, two Ø8 bolt holes through it and a
// 4×30×20 rib on it whose mirror copy about x = 30 the rewrite makes, built by the legacy engine.
TEST_F(RunnerTest, TheV1BracketExampleBuildsToItsVolume) {
    const RunResult run = Runner({"build", Example("v1_bracket.json"), "--out", "o"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const double volume = 60 * 40 * 8 - 4 * (16 - 4 * M_PI) * 8 - 2 * 16 * M_PI * 8 + 2 * 4 * 30 * 20;
    EXPECT_NEAR(SummaryVolume(run), volume, 1e-6 * volume) << run.summary;
    double box[6] = {};
    const std::size_t at = run.summary.find("box=[");
    ASSERT_NE(at, std::string::npos) << run.summary;
    ASSERT_EQ(std::sscanf(run.summary.c_str() + at, "box=[%lf,%lf,%lf]..[%lf,%lf,%lf]", &box[0], &box[1], &box[2],
                          &box[3], &box[4], &box[5]),
              6)
        << run.summary;
    const double expected[6] = {0, 0, 0, 60, 40, 28};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(box[k], expected[k], 1e-9) << k;
    const nlohmann::json& nodes = run.reply.at("v1Report").at("nodes");
    ASSERT_EQ(nodes.size(), 8u) << "the mirror became a reflected sketch and extrude";
    for (const nlohmann::json& node : nodes) EXPECT_TRUE(node.at("built").get<bool>()) << node.dump();
}

TEST_F(RunnerTest, TemplateNamesTheHostsShippedTemplates) {
    // The block is 40×20×10 mm less a Ø6 hole: 7717.2567 mm³, reported in the template's own unit.
    const double mm3 = 8000 - 90 * M_PI;
    const struct {
        const char* name;
        double volume;
    } cases[] = {{"mm", mm3}, {"inch", mm3 / (25.4 * 25.4 * 25.4)}};
    for (const auto& c : cases) {
        const RunResult run =
            Runner({"build", Example("block.json"), "--out", std::string("o_") + c.name, "--template", c.name});
        ASSERT_EQ(run.status, 0) << c.name << run.out << run.err;
        EXPECT_NEAR(SummaryVolume(run), c.volume, c.volume * 1e-6) << c.name << ": " << run.summary;
    }
    const RunResult missing =
        Runner({"build", Example("block.json"), "--out", "o_missing", "--template", "no_such.prt"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--template no_such.prt"), std::string::npos) << missing.err;
}

TEST_F(RunnerTest, ARefusedRequestPrintsTheRefusal) {
    const RunResult run = Runner({"build", Write("not_a_model.json", "{\"parts\": []}"), "--out", "o"});
    EXPECT_EQ(run.status, 2);
    ASSERT_TRUE(run.reply.is_object()) << run.out;
    EXPECT_EQ(run.reply.value("message", ""), "不是可建模的 JSON（顶层没有 sequences / partList / bodies）");
    EXPECT_EQ(run.reply.value("ok", true), false);
    EXPECT_NE(run.summary.find("不是可建模的 JSON"), std::string::npos) << run.summary;
}

TEST_F(RunnerTest, InvalidUtf8StillGetsAReply) {
    std::string block = ReadText(Example("block.json"));
    const std::string named = "\"name\": \"block\"";
    ASSERT_NE(block.find(named), std::string::npos);
    const struct {
        const char* label;
        std::string text;
    } cases[] = {
        {"stray byte in a value", "{\"bodies\":\"\xff\"}"},
        {"name cut inside a character", block.replace(block.find(named), named.size(), "\"name\": \"块\xe5\x9d\"")},
        {"truncated after a lead byte", ReadText(Example("block.json")).substr(0, 300) + "\xe5"},
    };
    for (const auto& c : cases) {
        const RunResult run = Runner({"build", Write("bad.json", c.text), "--out", "o"});
        EXPECT_EQ(run.status, 2) << c.label << run.err;
        ASSERT_TRUE(run.reply.is_object()) << c.label << ": " << run.out << run.err;
        EXPECT_EQ(run.reply.value("code", 0), -36) << c.label;
        const std::string message = run.reply.value("message", "");
        EXPECT_EQ(message.rfind("输入不是合法 JSON", 0), 0u) << c.label << ": " << message;
    }
}

// A document that cannot be used at all exits 2, and the reply says what is wrong with it.
TEST_F(RunnerTest, ADocumentThatCannotBeUsedExitsTwoSayingWhy) {
    const std::string block = ReadText(Example("block.json"));
    const struct {
        const char* label;
        std::string text;
        const char* message;  // the beginning of the reply's message
    } cases[] = {
        {"no JSON", "{not json", "输入不是合法 JSON: 第 1 行第 3 列："},
        {"no JSON on a later line", "{\n  \"bodies\": [\n  }", "输入不是合法 JSON: 第 3 行第 3 列："},
        {"empty", "", "输入不是合法 JSON: 文档是空的"},
        {"an array", "[{\"bodies\": []}]", "不是可建模的 JSON（顶层没有 sequences / partList / bodies）"},
        {"a repeated key", block.substr(0, block.rfind('}')) + ", \"bodies\": []}",
         "输入不是合法 JSON: 键 \"bodies\" 在同一个对象里出现了两次（路径 /bodies）"},
    };
    for (const auto& c : cases) {
        const RunResult run = Runner({"build", Write("unusable.json", c.text), "--out", "o"});
        EXPECT_EQ(run.status, 2) << c.label << run.err;
        ASSERT_TRUE(run.reply.is_object()) << c.label << ": " << run.out << run.err;
        EXPECT_EQ(run.reply.value("ok", true), false) << c.label;
        const std::string message = run.reply.value("message", "");
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.label << ": " << message;
    }
}

// A v2 part is built as one whatever its values say. Its reply leaves "features" at 0; the verdict and the summary
// line count the features of the saved part: the template's four, and for each sketch its datum plane, three datum
// points and curve, and the two extrusions.
TEST_F(RunnerTest, APartWithASketchNamedPartListBuildsAndCountsItsFeaturesInTheVerdict) {
    std::string block = ReadText(Example("block.json"));
    const std::string sketchName = "\"name\": \"BASE_SKETCH\"";
    ASSERT_NE(block.find(sketchName), std::string::npos);
    block.replace(block.find(sketchName), sketchName.size(), "\"name\": \"partList\"");
    const RunResult run = Runner({"build", Write("named.json", block), "--out", "o"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.reply.value("kind", ""), "v2");
    EXPECT_NEAR(SummaryVolume(run), 8000 - 90 * M_PI, 1e-6) << run.summary;
    EXPECT_EQ(run.reply.at("stat").at("features"), 0);
    EXPECT_EQ(run.reply.at("geometryVerdict").at("featStatusTotal"), 12);
    EXPECT_NE(run.summary.find("features=12 "), std::string::npos) << run.summary;
}

// A node or a component that ends without its geometry is a geometry loss in the reply: the one warning that stands
// for it says so, in the builder's words where the builder spoke first; every other warning stays a note.
TEST_F(RunnerTest, WhatIsLeftWithoutItsGeometryIsAGeometryLoss) {
    const std::string block = ReadText(Example("block.json"));
    nlohmann::json stringHeight = nlohmann::json::parse(block);
    stringHeight["bodies"][1]["n1Height"] = "10";
    nlohmann::json untyped = nlohmann::json::parse(block);
    untyped["bodies"][3].erase("type");
    nlohmann::json frustum = nlohmann::json::parse(ReadText(Example("coil_and_loft.json")));
    nlohmann::json& lofted = frustum["bodies"];
    lofted.erase(lofted.begin() + 3, lofted.end());  // its two sketches and the loft between them
    nlohmann::json assembly = nlohmann::json::parse(ReadText(Example("assembly.json")));
    assembly["components"][1]["partId"] = "nowhere";
    Write("block.json", block);  // the assembly's external part, read beside it
    fs::create_directories(dir_ / "bare");
    const struct {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::size_t warnings;
        std::vector<std::string> lost;  // featName of each geometry loss, in order
    } cases[] = {
        // The frustum needs a blend seed that an empty installation root does not have.
        {"no blend seed",
         {Write("frustum.json", frustum.dump()), "--root", (dir_ / "bare").string()},
         3,
         1,
         {"FRUSTUM"}},
        // The base gives up on its height, the hole finds no material; the field's own note is no loss.
        {"a height written as text", {Write("text_height.json", stringHeight.dump())}, 3, 3, {"BASE", "e_hole"}},
        // Dropped at ingest: the document's note is all that is left of the hole.
        {"a node without a type", {Write("untyped.json", untyped.dump())}, 0, 1, {""}},
        {"a component of no part", {Write("lost_component.json", assembly.dump())}, 0, 2, {"right"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"build", c.args[0], "--out", "o_" + std::to_string(&c - cases)};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        const RunResult run = Runner(args);
        EXPECT_EQ(run.status, c.status) << c.label << run.err;
        ASSERT_TRUE(run.reply.is_object()) << c.label << run.out;
        const nlohmann::json& warnings = run.reply.at("warnings");
        EXPECT_EQ(warnings.size(), c.warnings) << c.label << warnings.dump(1);
        std::vector<std::string> lost;
        for (const nlohmann::json& w : warnings)
            if (w.at("geometryLoss").get<bool>()) lost.push_back(w.at("featName").get<std::string>());
        EXPECT_EQ(lost, c.lost) << c.label << warnings.dump(1);
    }
}

TEST_F(RunnerTest, RootGivesTheInstallationRoot) {
    // The root's control file "zelto_dump_secconstr.txt" makes the engine log each section's constraints.
    const fs::path root = dir_ / "install";
    fs::create_directories(root / "bin");
    std::ofstream(root / "zelto_dump_secconstr.txt") << "";
    const auto engineLog = [&](const std::string& out) {
        std::string text;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(dir_ / out / "logs", ec))
            if (entry.is_regular_file()) text += ReadText(entry.path());
        return text;
    };
    const RunResult with = Runner({"build", Example("block.json"), "--out", "with", "--root", root.string()});
    ASSERT_EQ(with.status, 0) << with.out << with.err;
    EXPECT_NE(engineLog("with").find("[secconstr]"), std::string::npos);
    const RunResult without = Runner({"build", Example("block.json"), "--out", "without"});
    ASSERT_EQ(without.status, 0) << without.out << without.err;
    EXPECT_EQ(engineLog("without").find("[secconstr]"), std::string::npos);

    const RunResult missing =
        Runner({"build", Example("block.json"), "--out", "o2", "--root", (dir_ / "nowhere").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--root"), std::string::npos) << missing.err;
}

}  // namespace

namespace {

// The example assembly: two 40×20×10 blocks with a Ø6 hole (the block example, read as an external part
// document beside the assembly) 60 apart, and a Ø10×30 pin repeated once along x by a linear pattern.
TEST_F(RunnerTest, ExampleAssemblyBuildsWithAStepOfTheWholeAssemblyAndOfEachPart) {
    const RunResult run = Runner({"build", Example("assembly.json"), "--out", "o"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string model = run.reply.value("outputPath", "");
    EXPECT_EQ(fs::path(model).filename(), "bracket_pair.asm");
    EXPECT_EQ(fs::path(model).parent_path().filename(), "bracket_pair");
    EXPECT_EQ(run.reply.at("geometryVerdict").at("grade"), "一致");
    EXPECT_EQ(run.reply.at("geometryVerdict").at("assembled"), 4);
    EXPECT_EQ(run.reply.at("stat").at("features"), run.reply.at("files").size());  // an assembly counts its files
    EXPECT_NEAR(SummaryVolume(run), 2 * (8000 - 90 * M_PI) + 2 * 750 * M_PI, 1e-6);
    EXPECT_NE(run.summary.find("box=[0,0,0]..[100,45,30]"), std::string::npos) << run.summary;
    const fs::path folder = fs::path(model).parent_path();
    for (const char* step : {"bracket_pair.stp", "block.stp", "pin.stp"})
        EXPECT_TRUE(fs::is_regular_file(folder / step)) << step;
}

}  // namespace

namespace {

// The example assembly (two 40×20×10 blocks less a Ø6 hole, two Ø10×30 pins) with the host's templates named
// for its parts and for the assembly: the volume comes out in the assembly's own unit.
TEST_F(RunnerTest, AssemblyTemplatesAreNamedAsPartTemplatesAre) {
    const double mm3 = 2 * (8000 - 90 * M_PI) + 2 * 750 * M_PI;
    const double in3 = mm3 / (25.4 * 25.4 * 25.4);
    const struct {
        const char* name;
        std::vector<std::string> flags;
        double volume;
    } cases[] = {
        {"inch", {"--template", "inch"}, in3},
        {"inch_parts_mm_asm", {"--template", "inch", "--asm-template", "mm"}, mm3},
        {"mm_parts_inch_asm", {"--template", "mm", "--asm-template", "inch"}, in3},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"build", Example("assembly.json"), "--out", std::string("o_") + c.name};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const RunResult run = Runner(args);
        ASSERT_EQ(run.status, 0) << c.name << run.out << run.err;
        EXPECT_EQ(run.reply.at("geometryVerdict").at("grade"), "一致") << c.name;
        EXPECT_EQ(run.reply.at("geometryVerdict").at("assembled"), 4) << c.name;
        EXPECT_NEAR(SummaryVolume(run), c.volume, c.volume * 1e-6) << c.name << ": " << run.summary;
    }
    const RunResult missing =
        Runner({"build", Example("assembly.json"), "--out", "o_missing", "--asm-template", "no_such.asm"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--asm-template no_such.asm"), std::string::npos) << missing.err;
    const RunResult help = Runner({"--help"});
    EXPECT_NE(help.out.find("--asm-template"), std::string::npos);
}

}  // namespace

namespace {

// Two 10×10 squares sharing an edge, extruded 5 high as one node, and a mirror of that extrude (every solid of
// the part) across the plane x = 30. The squares go into two extrudes of their own before the build; the
// mirror of the whole part takes both: two 20×10×5 slabs, x 0..20 and 40..60.
TEST_F(RunnerTest, AWholePartMirrorKeepsThePiecesOfASplitSketch) {
    auto segment = [](double x1, double y1, double x2, double y2) {
        return nlohmann::json{{"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
    };
    const nlohmann::json doc = {
        {"name", "split_mirror"},
        {"sequences",
         {{{"id", "s1"},
           {"type", "sketch"},
           {"name", "TWO_SQUARES"},
           {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
           {"geometries",
            {segment(0, 0, 10, 0), segment(10, 0, 10, 10), segment(10, 10, 0, 10), segment(0, 10, 0, 0),
             segment(10, 0, 20, 0), segment(20, 0, 20, 10), segment(20, 10, 10, 10), segment(10, 10, 10, 0)}}},
          {{"id", "e1"},
           {"type", "extrude"},
           {"name", "SLAB"},
           {"sketches", {"s1"}},
           {"boolType", "new"},
           {"n1Height", 5},
           {"n2Height", 0}},
          {{"id", "m1"},
           {"type", "mirrorFeature"},
           {"name", "SLAB_MIRROR"},
           {"plane", {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 30, 0, 0, 1}},
           {"features", {"e1"}}}}}};
    const RunResult run = Runner({"build", Write("split_mirror.json", doc.dump()), "--out", "o"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NEAR(SummaryVolume(run), 2 * 20 * 10 * 5, 1e-6) << run.summary;
    EXPECT_NE(run.summary.find("box=[0,0,0]..[60,10,5]"), std::string::npos) << run.summary;
    for (const nlohmann::json& node : run.reply.at("v1Report").at("nodes"))
        EXPECT_TRUE(node.at("built").get<bool>()) << node.dump();
    EXPECT_TRUE(run.reply.at("warnings").empty()) << run.reply.at("warnings").dump(1);
}

}  // namespace
