// Host paths shown to a user: their backslashes become this machine's separator, other backslashes stay.
#include "common/machine_path.h"

#include <gtest/gtest.h>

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

}  // namespace
