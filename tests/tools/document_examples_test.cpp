// Every complete example of docs/document.md built by the runner: each block fenced as "```json document
// volume=V" is a whole document that must build, without a node losing its geometry, into a model of volume V
// (cubic millimetres).
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/runner_support.h"

namespace {

using nlohmann::json;

struct DocumentExample {
    std::string name;  // the document's "name", the test case's name
    std::string text;  // the document as the page shows it
    double volume = -1;
    int line = 0;  // the line of its fence in the page
};

const char kPage[] = QUORVANE_SOURCE_DIR "/docs/document.md";

std::vector<DocumentExample> PageExamples() {
    std::vector<DocumentExample> examples;
    std::istringstream page(testsupport::ReadText(kPage));
    std::string line;
    int number = 0;
    DocumentExample* open = nullptr;
    while (std::getline(page, line)) {
        ++number;
        if (open) {
            if (line.rfind("```", 0) == 0) {
                const json doc = json::parse(open->text, nullptr, false);
                open->name = doc.is_object() && doc.value("name", json()).is_string()
                                 ? doc["name"].get<std::string>()
                                 : "line_" + std::to_string(open->line);
                open = nullptr;
            } else {
                open->text += line + "\n";
            }
            continue;
        }
        const std::string fence = "```json document";
        if (line.rfind(fence, 0) != 0) continue;
        examples.emplace_back();
        open = &examples.back();
        open->line = number;
        const std::size_t at = line.find("volume=");
        if (at != std::string::npos) open->volume = std::atof(line.c_str() + at + 7);
    }
    return examples;
}

// Shown in a failure instead of the bytes of the record.
void PrintTo(const DocumentExample& e, std::ostream* os) { *os << e.name << " (line " << e.line << ")"; }

std::string CaseName(const ::testing::TestParamInfo<DocumentExample>& info) { return info.param.name; }

class DocumentExampleTest : public ::testing::TestWithParam<DocumentExample> {};

TEST_P(DocumentExampleTest, BuildsItsVolume) {
    const DocumentExample& example = GetParam();
    SCOPED_TRACE("docs/document.md line " + std::to_string(example.line));
    ASSERT_TRUE(json::parse(example.text, nullptr, false).is_object()) << example.text;
    ASSERT_GT(example.volume, 0) << "the fence names no volume=";

    TempFolder folder("quorvane-document");
    ASSERT_FALSE(folder.Dir().empty());
    testsupport::WriteText(folder.Dir() + "/doc.json", example.text);
    const runnertest::RunResult run = runnertest::RunRunner(folder.Dir(), {"build", "doc.json", "--out", "o"}, 120);

    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(run.reply.is_object()) << run.out;
    EXPECT_EQ(run.reply.value("ok", false), true) << run.reply.value("message", "");
    for (const json& w : run.reply.value("warnings", json::array()))
        EXPECT_FALSE(w.value("geometryLoss", false)) << w.dump();
    const std::size_t at = run.summary.find("volume=");
    ASSERT_NE(at, std::string::npos) << run.err;
    const double volume = std::atof(run.summary.c_str() + at + 7);
    EXPECT_NEAR(volume, example.volume, 1e-4 + 1e-7 * example.volume) << run.summary;
}

INSTANTIATE_TEST_SUITE_P(Page, DocumentExampleTest, ::testing::ValuesIn(PageExamples()), CaseName);

// The page has its examples, each under a name of its own.
TEST(DocumentPage, ExamplesHaveNamesOfTheirOwn) {
    const std::vector<DocumentExample> examples = PageExamples();
    ASSERT_FALSE(examples.empty()) << kPage;
    std::set<std::string> names;
    for (const DocumentExample& e : examples) {
        EXPECT_TRUE(names.insert(e.name).second) << e.name << " at line " << e.line;
        for (char c : e.name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_') << e.name;
    }
}

}  // namespace
