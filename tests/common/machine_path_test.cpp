// Host paths shown to a user: their backslashes become this machine's separator, other backslashes stay.
#include "common/machine_path.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_folder.h"

namespace {

TEST(MachinePath, PathsInATextAndInTheStringsOfAJsonText) {
    const struct {
        const char* text;
        const char* shown;
    } texts[] = {
        {"/tmp/o\\生成\\20261217\\block.prt", "/tmp/o/生成/20261217/block.prt"},
        {"保存失败：/tmp/o\\a.prt：磁盘已满", "保存失败：/tmp/o/a.prt：磁盘已满"},
        {"path=/tmp/o\\a.prt name=a\\b", "path=/tmp/o/a.prt name=a\\b"},
        {"see (/x\\y) and \"/p\\q\" then \\n", "see (/x/y) and \"/p/q\" then \\n"},
        {"a\\b/c\\d", "a\\b/c\\d"},  // no path starts inside a word
        // A folder named relative to another, ended by its separator.
        {"放到部署根 udf_seeds\\ 下", "放到部署根 udf_seeds/ 下"},
        {"in logs\\2026\\", "in logs/2026/"},
        {"x=a\\b\\ y", "x=a/b/ y"},
        // Not a folder: a backslash that ends no name, or one before a quote, as in text that quotes JSON.
        {"\\d+\\ and a\\\\ b", "\\d+\\ and a\\\\ b"},
        {"{\\\"name\\\":\\\"x\\\"}", "{\\\"name\\\":\\\"x\\\"}"},
    };
    for (const auto& t : texts) EXPECT_EQ(ondrel::MachinePathsIn(t.text), t.shown) << t.text;

    const struct {
        const char* json;
        const char* shown;
    } jsons[] = {
        {R"({"path":"/tmp/o\\生成\\b.prt","backup":""})", R"({"path":"/tmp/o/生成/b.prt","backup":""})"},
        {R"({"message":"建模失败：/tmp/o\\a.prt\n下一行 x\\y","n":1})",
         R"({"message":"建模失败：/tmp/o/a.prt\n下一行 x\\y","n":1})"},
        {R"({"data":"\"/q\\r\" a\\b"})", R"({"data":"\"/q/r\" a\\b"})"},  // an escaped quote ends the path
        {R"(["\/x\\y"])", R"(["\/x/y"])"},
        {R"({"reason":"放到部署根 udf_seeds\\ 下","n":1})", R"({"reason":"放到部署根 udf_seeds/ 下","n":1})"},
        {R"(["in logs\\2026\\"])", R"(["in logs/2026/"])"},
        {R"(["a\\b c\\\"", "\"x\\\\"])", R"(["a\\b c\\\"", "\"x\\\\"])"},
    };
    for (const auto& j : jsons) EXPECT_EQ(ondrel::MachinePathsInJson(j.json), j.shown) << j.json;
}

// A folder whose name holds a blank, a tab, an apostrophe or a character outside ASCII is part of the path; the
// word after a path that names no folder is not.
TEST(MachinePath, FolderNamesWithBlanksAndQuotesStayInThePath) {
    TempFolder folder("quorvane-machine-path");
    ASSERT_FALSE(folder.Dir().empty());
    for (const char* name : {"sp ace", "t\tab", "it's", "零件 库", "a  b' c"}) {
        SCOPED_TRACE(name);
        const std::string out = folder.Dir() + "/" + name + "/o";
        std::filesystem::create_directories(out + "/生成");
        const std::string host = out + "\\生成\\20261219\\bracket_pair\\block.prt";
        const std::string shown = out + "/生成/20261219/bracket_pair/block.prt";
        EXPECT_EQ(ondrel::MachinePathsIn(host), shown);
        EXPECT_EQ(ondrel::MachinePathsIn("保存失败：" + host + "：磁盘已满"), "保存失败：" + shown + "：磁盘已满");
        EXPECT_EQ(ondrel::MachinePathsIn("input=" + host + " name=a\\b target=" + host + "\n"),
                  "input=" + shown + " name=a\\b target=" + shown + "\n");
        const nlohmann::json reply = {{"path", host}, {"message", "已打开 " + host + " x\\y"}};
        const nlohmann::json printed = {{"path", shown}, {"message", "已打开 " + shown + " x\\y"}};
        EXPECT_EQ(ondrel::MachinePathsInJson(reply.dump()), printed.dump());
        // The same with the characters outside ASCII written as escaped code points.
        const std::string escaped = nlohmann::json{{"path", host}}.dump(-1, ' ', true);
        EXPECT_EQ(nlohmann::json::parse(ondrel::MachinePathsInJson(escaped)).value("path", ""), shown);
    }
}

}  // namespace

// The texts taken from a document are shown as written, whatever member holds them; the texts around them are not.
TEST(MachinePath, TheDocumentsOwnTextsStayAsWritten) {
    const nlohmann::json document = {
        {"id", "dir\\sub\\"},
        {"components", {{{"id", "base\\"}, {"name", "/x\\y"}}, {{"id", "pin"}}}},
        {"mates", {{{"geometries", {{{"component", "base\\"}}, {{"component", "q\\ \"r\\"}}}}}}},
        {"parameters", {{"logs\\2026\\", 1}}}};
    ondrel::WrittenTexts asWritten;
    asWritten.AddTextsOf(document);
    const struct {
        const char* json;
        const char* shown;
    } jsons[] = {
        // Under any member, at any depth, the member names of the document among them.
        {R"({"instance":"base\\","asmRef":{"component":"base\\"},"x":"q\\ \"r\\"})",
         R"({"instance":"base\\","asmRef":{"component":"base\\"},"x":"q\\ \"r\\"})"},
        {R"({"id" : "dir\\sub\\", "name":"/x\\y", "param":"logs\\2026\\", "path":"/x\\y\\z"})",
         R"({"id" : "dir\\sub\\", "name":"/x\\y", "param":"logs\\2026\\", "path":"/x/y/z"})"},
        // A text that only holds such a value is the engine's own.
        {R"({"reason":"component base\\ 不在实例表里","m":"in logs\\2026\\ x"})",
         R"({"reason":"component base/ 不在实例表里","m":"in logs/2026/ x"})"},
        // A value that is no text of the document is shown in this machine's form under any member.
        {R"({"id":"other\\","featName":"extra\\"})", R"({"id":"other/","featName":"extra/"})"},
    };
    for (const auto& j : jsons) EXPECT_EQ(ondrel::MachinePathsInJson(j.json, asWritten), j.shown) << j.json;
}
