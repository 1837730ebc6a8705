// Under an output folder whose name holds a blank, a tab, an apostrophe or a character outside ASCII, every path the
// runners print is in this machine's form: the reply's fields and texts, the summary line, the page's messages and
// the logs; and every path a reply field gives is there.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/runner_support.h"

namespace fs = std::filesystem;

namespace {

using runnertest::RunResult;

const char* const kFolderNames[] = {"sp ace", "t\tab", "it's", "零件 库"};

class PrintedPathsTest : public runnertest::ExampleFolderTest {
protected:
    PrintedPathsTest() : ExampleFolderTest("quorvane-printed-paths") {}
    void SetUp() override {
        ExampleFolderTest::SetUp();
        fs::copy_file(std::string(QUORVANE_SOURCE_DIR) + "/examples/v1_block.json", dir_ / "v1_block.json");
    }

    // Each text printed below folder: what follows it in text up to a blank, a quote, a line's end or a
    // full-width mark.
    static std::vector<std::string> PrintedBelow(const std::string& text, const std::string& folder) {
        std::vector<std::string> found;
        for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at + 1)) {
            std::size_t end = at + folder.size();
            while (end < text.size() && std::string(" \t\r\n\"'").find(text[end]) == std::string::npos &&
                   text.compare(end, 3, "（") != 0 && text.compare(end, 3, "：") != 0 &&
                   text.compare(end, 3, "，") != 0)
                ++end;
            found.push_back(text.substr(at, end - at));
        }
        return found;
    }

    // No backslash in any path printed below folder; answers how many there are.
    static std::size_t ExpectMachineForm(const std::string& text, const std::string& folder, const std::string& what) {
        const std::vector<std::string> paths = PrintedBelow(text, folder);
        for (const std::string& path : paths) EXPECT_EQ(path.find('\\'), std::string::npos) << what << ": " << path;
        return paths.size();
    }

    // Every string of a JSON value, one a line.
    static std::string StringsOf(const nlohmann::json& value) {
        if (value.is_string()) return value.get<std::string>() + "\n";
        std::string all;
        if (value.is_structured())
            for (const nlohmann::json& member : value) all += StringsOf(member);
        return all;
    }

    // Every string of a JSON value whose whole text is a path below folder is that of a file or folder that is
    // there; answers how many there are.
    static int ExpectFieldsThere(const nlohmann::json& value, const std::string& folder) {
        if (value.is_string()) {
            const std::string text = value.get<std::string>();
            if (text.rfind(folder, 0) != 0) return 0;
            EXPECT_TRUE(fs::exists(text)) << text;
            return 1;
        }
        int n = 0;
        if (value.is_structured())
            for (const nlohmann::json& member : value) n += ExpectFieldsThere(member, folder);
        return n;
    }
};

TEST_F(PrintedPathsTest, TheRunnerPrintsEveryPathInThisMachinesForm) {
    for (const char* name : kFolderNames) {
        SCOPED_TRACE(name);
        const std::string out = (dir_ / name / "o").string();
        const std::string root = (dir_ / name / "root").string();
        fs::create_directories(root + "/bin");
        for (const char* document : {"assembly.json", "v1_block.json"}) {
            SCOPED_TRACE(document);
            const RunResult run = Runner({"build", document, "--out", out, "--root", root});
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            ASSERT_TRUE(run.reply.is_object()) << run.out;
            EXPECT_GE(ExpectMachineForm(StringsOf(run.reply), out, "reply"), 3u);
            EXPECT_GE(ExpectFieldsThere(run.reply, out), 3);
            EXPECT_GE(ExpectMachineForm(run.summary, out, "summary"), 1u) << run.summary;
            const nlohmann::json& report = run.reply.value("v1Report", nlohmann::json::object());
            if (std::string(document) == "v1_block.json") {
                EXPECT_TRUE(fs::exists(report.value("input", ""))) << report.dump();
                EXPECT_TRUE(fs::exists(report.value("target", ""))) << report.dump();
            } else {
                for (const nlohmann::json& file : run.reply.value("files", nlohmann::json::array()))
                    EXPECT_TRUE(fs::exists(file.value("output", ""))) << file.dump();
            }
        }
        EXPECT_GE(ExpectMachineForm(testsupport::ReadFolder(out + "/logs"), out, "logs"), 10u);
        EXPECT_GE(ExpectMachineForm(testsupport::ReadFolder(root + "/logs"), out, "legacy log"), 3u);
    }
}

TEST_F(PrintedPathsTest, ThePluginPrintsEveryPathInThisMachinesForm) {
    for (const char* name : kFolderNames) {
        SCOPED_TRACE(name);
        const std::string out = (dir_ / name / "h").string();
        // The second build of the same name shows its model in the window of the first, backed up.
        const RunResult run = runnertest::RunRunner(
            dir_, {"--out", out, "--document", "block.json", "--document", "block.json"}, 60, QUORVANE_HOST_RUNNER);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        std::vector<nlohmann::json> results;
        std::string page;  // the texts of every message the page was sent
        for (std::size_t at = run.out.find("page <- "); at != std::string::npos;
             at = run.out.find("page <- ", at + 1)) {
            const nlohmann::json message =
                nlohmann::json::parse(run.out.substr(at + 8, run.out.find('\n', at) - at - 8), nullptr, false);
            page += StringsOf(message);
            if (message.is_object() && message.value("type", "") == "creo:result") results.push_back(message);
        }
        ASSERT_EQ(results.size(), 2u) << run.out;
        EXPECT_FALSE(results[1].value("backup", "").empty()) << results[1].dump();
        for (const nlohmann::json& result : results) {
            EXPECT_GE(ExpectMachineForm(StringsOf(result), out, "result"), 1u);
            for (const char* field : {"path", "backup"}) {
                const std::string path = result.value(field, "");
                EXPECT_EQ(path.find('\\'), std::string::npos) << path;
                EXPECT_TRUE(path.empty() || fs::exists(path)) << path;
            }
        }
        EXPECT_GE(ExpectMachineForm(page, out, "page"), 3u);
        EXPECT_GE(ExpectMachineForm(testsupport::ReadFolder(out + "/appdata/Tollmere/Ondrel/logs"), out, "logs"), 5u);
    }
}

// The document's ids and names come back as written, a backslash at their end included; the engine's own texts
// about them still name their folders in this machine's form.
TEST_F(PrintedPathsTest, TheDocumentsIdsComeBackAsWritten) {
    // The block, the frustum of the coil example (whose blend seed an empty installation root does not have) and
    // two nodes of a kind nothing builds.
    nlohmann::json document = nlohmann::json::parse(testsupport::ReadText((dir_ / "block.json").string()));
    const nlohmann::json coil =
        nlohmann::json::parse(testsupport::ReadText(std::string(QUORVANE_SOURCE_DIR) + "/examples/coil_and_loft.json"));
    document["bodies"].insert(document["bodies"].end(), coil["bodies"].begin(), coil["bodies"].begin() + 3);
    for (const char* id : {"extra\\", "dir\\sub\\"}) document["bodies"].push_back({{"id", id}, {"type", "unbuilt"}});
    std::ofstream(dir_ / "ids.json") << document.dump();
    fs::create_directories(dir_ / "bare");
    const RunResult run = Runner({"build", "ids.json", "--out", "o", "--root", (dir_ / "bare").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> names;
    std::string seedReason;
    for (const nlohmann::json& warning : run.reply.value("warnings", nlohmann::json::array())) {
        names.push_back(warning.value("featName", ""));
        if (names.back() == "FRUSTUM") seedReason += warning.value("reason", "");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"FRUSTUM", "extra\\", "dir\\sub\\"})) << run.out;
    EXPECT_NE(seedReason.find("放到部署根 udf_seeds/ 下"), std::string::npos) << seedReason;
    const std::string lost = "; geometry lost: FRUSTUM, extra\\, dir\\sub\\";
    EXPECT_EQ(run.summary.substr(run.summary.size() - std::min(run.summary.size(), lost.size())), lost) << run.summary;
}

// An assembly's values taken from its documents come back as written wherever the reply gives them: the
// components' ids, the mates' components and instances, and those of a sub-assembly read from its own document.
TEST_F(PrintedPathsTest, AnAssemblysValuesComeBackAsWritten) {
    fs::copy_file(std::string(QUORVANE_FIXTURES) + "/runner/pins_backslash_ids.json", dir_ / "pins.json");
    const nlohmann::json top = {
        {"docType", "assembly"},
        {"name", "top"},
        {"units", {{"length", "mm"}}},
        {"parts", {{{"id", "pins\\"}, {"name", "pins"}, {"ref", "external"}, {"source", {{"uri", "pins.json"}}}}}},
        {"components",
         {{{"id", "outer\\"},
           {"name", "outer"},
           {"partId", "pins\\"},
           {"fixed", true},
           {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}}}}};
    std::ofstream(dir_ / "top.json") << top.dump();
    for (const char* document : {"pins.json", "top.json"}) {
        SCOPED_TRACE(document);
        const RunResult run = Runner({"build", document, "--out", std::string("o_") + document});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        // The mate of the pins' document, wherever its assembly's entry stands among the files.
        const nlohmann::json* mate = nullptr;
        for (const nlohmann::json& file : run.reply.at("files"))
            if (file.contains("mates") && !file["mates"].value("items", nlohmann::json::array()).empty())
                mate = &file["mates"]["items"][0];
        ASSERT_NE(mate, nullptr) << run.out;
        EXPECT_EQ(mate->value("instance", ""), "pin1\\") << mate->dump();
        EXPECT_EQ(mate->at("compRef").value("component", ""), "pin1\\") << mate->dump();
        EXPECT_EQ(mate->at("asmRef").value("component", ""), "base\\") << mate->dump();
        // No value of the documents comes back with its backslash turned.
        const std::string strings = StringsOf(run.reply);
        for (const char* turned : {"base/\n", "pin1/\n", "pins/\n", "outer/\n"})
            EXPECT_EQ(strings.find(std::string("\n") + turned), std::string::npos) << turned << strings;
    }
}
}  // namespace
