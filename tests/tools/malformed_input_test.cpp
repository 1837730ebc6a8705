// Malformed documents made from the examples by a seeded mutator, each built by the runner as a child process:
// every one gets a reply with a code, none crashes or hangs, and nothing is written outside the output folder.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/runner_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Malformed {
    std::string name;  // test name: kind and number
    std::string text;  // the document as the runner reads it
};

std::string ExampleText(const std::string& name) {
    return testsupport::ReadText(fs::path(QUORVANE_SOURCE_DIR) / "examples" / name);
}

// Every member of every node, as (node index, key).
std::vector<std::pair<std::size_t, std::string>> Members(const json& doc) {
    std::vector<std::pair<std::size_t, std::string>> out;
    const json& bodies = doc.at("bodies");
    for (std::size_t i = 0; i < bodies.size(); ++i)
        for (auto it = bodies[i].begin(); it != bodies[i].end(); ++it) out.push_back({i, it.key()});
    return out;
}

// A value of another JSON type than `v`.
json OtherType(const json& v, std::mt19937& rng) {
    const json choices[] = {json("text"), json(7),      json(-2.5), json::array({1, "x"}), json::object({{"k", 1}}),
                            json(true),   json(nullptr)};
    for (;;) {
        const json& c = choices[rng() % (sizeof choices / sizeof choices[0])];
        if (c.type() != v.type() && !(c.is_number() && v.is_number())) return c;
    }
}

std::vector<Malformed> MakeDocuments() {
    std::mt19937 rng(15);
    std::vector<Malformed> docs;
    const auto add = [&](const std::string& kind, const std::string& text) {
        docs.push_back({kind + "_" + std::to_string(docs.size()), text});
    };
    for (const char* example : {"block.json", "bracket.json"}) {
        const std::string text = ExampleText(example);
        const json original = json::parse(text);
        const auto members = Members(original);

        // Wrong JSON types for every key of every node.
        for (const auto& [node, key] : members) {
            json doc = original;
            doc["bodies"][node][key] = OtherType(doc["bodies"][node][key], rng);
            add("wrong_type", doc.dump());
        }
        // Missing keys, duplicate ids, unknown types.
        for (int k = 0; k < 6; ++k) {
            json doc = original;
            const auto& [node, key] = members[rng() % members.size()];
            doc["bodies"][node].erase(key);
            add("missing_key", doc.dump());
        }
        for (int k = 0; k < 3; ++k) {
            json doc = original;
            const std::size_t n = doc["bodies"].size();
            doc["bodies"][rng() % n]["id"] = doc["bodies"][rng() % n]["id"];
            doc["bodies"][0]["id"] = doc["bodies"][n - 1]["id"];
            add("duplicate_id", doc.dump());
        }
        {
            json doc = original;
            doc["bodies"][rng() % doc["bodies"].size()]["type"] = "frobnicate";
            add("unknown_type", doc.dump());
        }
        // Huge numbers, and numbers beyond a double in the text (refused by the reader) or in the document.
        for (const char* number : {"1e308", "-1e308", "1e999", "-1e999", "4e15", "1e-320"}) {
            std::string t = text;
            const std::size_t at = t.find("\"n1Height\": ");
            if (at == std::string::npos) continue;
            const std::size_t value = at + 12, end = t.find_first_of(",}", value);
            t.replace(value, end - value, number);
            add("huge_number", t);
            json doc = original;
            doc["bodies"][0]["matrix"][rng() % 16] = std::strtod(number, nullptr);  // ±infinity for ±1e999
            add("huge_matrix", doc.dump());
        }
        // Bad expressions.
        for (const std::string& expression : std::vector<std::string>{
                 "=((", "=a +", "=clamp(1)", "=1/0", "=nowhere*2", "=sqrt(-1)",
                 "=" + std::string(400, '(') + "1" + std::string(400, ')'), "=\n3", "=1e308*1e308", "=sign(2)"}) {
            json doc = original;
            doc["parameters"] = json::array({{{"id", "p"}, {"value", 5}, {"expr", expression}}});
            doc["bodies"][1]["n1Height"] = expression;
            add("bad_expression", doc.dump());
        }
        // Deep nesting inside a node, past the boundary's limit and just under it.
        for (int depth : {600, 500}) {
            json doc = original;
            std::string nested = std::string(depth, '[') + std::string(depth, ']');
            std::string t = doc.dump();
            t.insert(t.rfind('}'), ",\"deep\":" + nested);
            add("deep_nesting", t);
        }
        // Invalid UTF-8 in names and values, and text cut inside a character.
        for (const std::string& bad :
             {std::string("\xff"), std::string("\xe5\x9d"), std::string("\xc0\xaf"), std::string("\xed\xa0\x80")}) {
            std::string t = text;
            t.insert(t.find("\"name\": \"") + 9, bad);
            add("invalid_utf8", t);
        }
        // Truncation at seeded positions.
        for (int k = 0; k < 6; ++k) add("truncated", text.substr(0, 1 + rng() % (text.size() - 1)));
        // Names with path characters, for the model and for nodes.
        for (const char* name : {"../../escape", "../../../../../escape", "a/b", "C:\\\\temp\\\\x", "..", "/abs", "nul",
                                 "con.prt", "a\\\\..\\\\b"}) {
            json doc = original;
            doc["name"] = name;
            doc["bodies"][0]["name"] = name;
            add("path_name", doc.dump());
        }
    }
    return docs;
}

const std::vector<Malformed>& Documents() {
    static const std::vector<Malformed> docs = MakeDocuments();
    return docs;
}

// Every file below `dir`, relative to it.
std::vector<std::string> FilesBelow(const fs::path& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        files.push_back(fs::relative(it->path(), dir).string());
    std::sort(files.begin(), files.end());
    return files;
}

class MalformedInput : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override { ASSERT_FALSE(folder_.Dir().empty()); }
    TempFolder folder_{"quorvane-malformed"};
    fs::path dir_ = folder_.Dir();
};

TEST_P(MalformedInput, AnswersWithACodeAndWritesOnlyIntoItsOutputFolder) {
    const Malformed& doc = Documents()[GetParam()];
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "work");
    const fs::path input = dir_ / "in" / "doc.json";
    std::ofstream(input, std::ios::binary) << doc.text;

    const runnertest::RunResult run =
        runnertest::RunRunner(dir_ / "work", {"build", input.string(), "--out", "out"}, 120);
    // 2: a document that cannot be used; 3: built, but without a STEP export (a part left without a solid).
    ASSERT_TRUE(run.status >= 0 && run.status <= 3) << doc.name << ": exit " << run.status << "\n"
                                                    << run.err.substr(0, 4000);
    ASSERT_TRUE(run.reply.is_object()) << doc.name << ": " << run.out.substr(0, 2000);
    EXPECT_TRUE(run.reply.contains("code") && run.reply["code"].is_number_integer()) << doc.name;
    EXPECT_EQ(run.reply.value("ok", false), run.status == 0 || run.status == 3) << doc.name;
    EXPECT_EQ(FilesBelow(dir_ / "in"), std::vector<std::string>{"doc.json"}) << doc.name;
    for (const std::string& f : FilesBelow(dir_ / "work")) EXPECT_EQ(f.rfind("out", 0), 0u) << doc.name << ": " << f;
    for (const std::string& f : FilesBelow(dir_))
        EXPECT_TRUE(f.rfind("in", 0) == 0 || f.rfind("work", 0) == 0) << doc.name << ": " << f;
}

INSTANTIATE_TEST_SUITE_P(Mutated, MalformedInput, ::testing::Range<std::size_t>(0, Documents().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return Documents()[info.param].name;
                         });

}  // namespace
