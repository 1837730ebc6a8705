// Shared builder helpers: documents, files and folders, names, boolType, prior features, host names.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "tests/platform/simhost_test_support.h"

using nlohmann::json;

namespace {

// Three members are dropped, a, b.c and the f inside the second element of e, and the return value
// counts them. The null in e stays, so elements after it keep their index, and the object emptied
// by the removal stays as {}.
TEST(ExportUtilTest, StripNullMembersAtAnyDepthKeepsNullArrayElements) {
    json v = json::parse(R"({"a":null,"b":{"c":null,"d":1},"e":[null,{"f":null}]})");
    EXPECT_EQ(StripNullMembers(v), 3u);
    EXPECT_EQ(v, json::parse(R"({"b":{"d":1},"e":[null,{}]})"));
}

TEST(ExportUtilTest, ModelNamesAndTheirLimit) {
    // Both slash styles separate folders, and the name ends at the first dot of the last
    // component, so "part.v2.prt" gives "part". A dot in first place does not end the name, and a
    // dot in a folder name is ignored.
    const struct {
        const char* path;
        const char* name;
    } names[] = {
        {"C:\\out\\part.v2.prt", "part"},
        {"C:/out/.hidden", ".hidden"},
        {"plain", "plain"},
        {"/a/b.c/d", "d"},
    };
    for (const auto& n : names) EXPECT_EQ(ModelNameFromPath(n.path), n.name) << n.path;

    std::string error;
    EXPECT_TRUE(CheckModelNameLength("D:\\x\\" + std::string(31, 'a') + ".prt", "零件", &error));
    // The limit counts characters, not bytes: 31 of these take 93 bytes in UTF-8 and still pass.
    std::string chinese;
    for (int i = 0; i < 31; ++i) chinese += "零";
    EXPECT_TRUE(CheckModelNameLength(chinese + ".prt", "零件", &error));
    // Both accepted names above were given the same error string, so a passing check must leave it
    // untouched.
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(CheckModelNameLength("/o/" + std::string(32, 'b') + ".prt", "零件", &error));
    // rfind with position 0 is a prefix test, so the message may go on after this text.
    EXPECT_EQ(
        error.rfind("零件 名称过长：\"" + std::string(32, 'b') + "\" 共 32 个字符，Creo 模型名上限为 31 个字符", 0), 0u)
        << error;
    // One more character makes 32. The label and the error pointer are left out here, so the check
    // must also work without them.
    EXPECT_FALSE(CheckModelNameLength(chinese + "零.prt"));
}

TEST(ExportUtilTest, CommaListTokens) {
    EXPECT_TRUE(CommaListContains("nosecframe,round1", "round1"));
    EXPECT_TRUE(CommaListContains("nosecframe,round1", "nosecframe"));
    // Tokens are compared whole; a plain substring search would find "round1" inside "round10".
    EXPECT_FALSE(CommaListContains("round10", "round1"));
    EXPECT_FALSE(CommaListContains("", "round1"));
}

TEST(ExportUtilTest, AnglesAndNames) {
    // Results lie in [0, 2π): a negative angle gains a full turn, exactly 2π becomes 0, and 7
    // becomes about 0.717.
    EXPECT_NEAR(NormalizeAngle2Pi(-M_PI / 2), 3 * M_PI / 2, 1e-12);
    EXPECT_NEAR(NormalizeAngle2Pi(2 * M_PI), 0.0, 1e-12);
    EXPECT_NEAR(NormalizeAngle2Pi(7), 7 - 2 * M_PI, 1e-12);
    // A code without an entry gives a fixed placeholder text instead of a null pointer, so callers
    // can print the result directly.
    EXPECT_STREQ(FeatureTypeName(912), "(未收录的特征类型)");
    EXPECT_STREQ(FeatureTypeName(949), "PRO_FEAT_CURVE(草绘基准曲线)");
    EXPECT_STREQ(ElementIdName(PRO_E_SKETCHER), "PRO_E_SKETCHER");
    EXPECT_STREQ(ElementIdName(123456), "(未收录的元素 id)");
}

// Matching is case-sensitive, so "Add" is refused although "add" builds. "common" is a known value
// but gets its own reason, and an empty value counts as unknown.
TEST(ExportUtilTest, BoolTypesThatDoNotBuildGiveTheNodeUp) {
    const struct {
        const char* value;
        bool builds;
        const char* reasonPart;
    } cases[] = {
        {"new", true, ""},
        {"add", true, ""},
        {"remove", true, ""},
        {"Add", false, "boolType=\"Add\" 不是已知取值（合法值：new/add/remove/common），本节点整条没有建出来"},
        {"common", false, "boolType=\"common\"（布尔求交）这一条没有做"},
        {"", false, "不是已知取值"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // featureWarnings is shared state that CheckBoolType appends to, so it is emptied before
        // each case for the size check to count one call.
        featureWarnings.clear();
        EXPECT_EQ(CheckBoolType(c.value, "extrude", "e1"), c.builds);
        // This must be an ASSERT, because the checks below index element 0.
        ASSERT_EQ(featureWarnings.size(), c.builds ? 0u : 1u);
        if (!c.builds) {
            EXPECT_EQ(featureWarnings[0].featName, "e1");
            EXPECT_EQ(featureWarnings[0].creoType, "extrude");
            EXPECT_EQ(featureWarnings[0].level, 0);
            EXPECT_NE(featureWarnings[0].reason.find(c.reasonPart), std::string::npos) << featureWarnings[0].reason;
        }
    }
    featureWarnings.clear();
    CheckBoolType("x", "");
    // Without a third argument the warning is filed under "bool".
    EXPECT_EQ(featureWarnings.at(0).creoType, "bool");
    featureWarnings.clear();
}

class ExportUtilFilesTest : public simtest::HostTest {};

TEST_F(ExportUtilFilesTest, ReadWholeFileLeavesTheTextAloneOnFailure) {
    const std::string path = dir_ + "/in.json";
    // The explicit length keeps the NUL byte inside the string. The temporary stream is closed at
    // the end of the statement, so the data is on disk before it is read.
    std::ofstream(path, std::ios::binary) << std::string("a\0b", 3);
    std::string text = "keep";
    ReadWholeFile(path, &text);
    EXPECT_EQ(text, std::string("a\0b", 3));

    // Three inputs fail: a missing file, a path that is not valid UTF-8, and an empty file, which
    // is created when its turn comes. An empty file therefore leaves the old text in place instead
    // of clearing it.
    for (const std::string& bad : {dir_ + "/missing.json", std::string("\xff\xfe"), dir_ + "/empty.json"}) {
        if (bad == dir_ + "/empty.json") std::ofstream(bad).close();
        text = "keep";
        ReadWholeFile(bad, &text);
        EXPECT_EQ(text, "keep") << bad;
    }
}

TEST_F(ExportUtilFilesTest, FoldersAndTemplateCopies) {
    // A bare file name has no parent to create, which counts as success; an empty path does not.
    EXPECT_TRUE(EnsureParentDirectory("part.prt"));
    EXPECT_FALSE(EnsureParentDirectory(""));
    EXPECT_TRUE(EnsureParentDirectory(dir_ + "/a/b/c.prt"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/a/b"));
    EXPECT_TRUE(EnsureDirectory(dir_ + "/x/y/"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/x/y"));
    EXPECT_FALSE(EnsureDirectory(""));
    // A file in the way: the folder cannot be made.
    std::ofstream(dir_ + "/blocker").close();
    EXPECT_FALSE(EnsureDirectory(dir_ + "/blocker/sub"));

    const std::string target = dir_ + "/a/b/c.prt";
    EXPECT_TRUE(CopyTemplateFile(templates_ + "mmns_part_solid.prt", target, false));
    EXPECT_TRUE(std::filesystem::exists(target));
    // With true an existing target makes the copy fail; with false the same call succeeds although
    // the file is there.
    EXPECT_FALSE(CopyTemplateFile(templates_ + "mmns_part_solid.prt", target, true));
    EXPECT_TRUE(CopyTemplateFile(templates_ + "mmns_part_solid.prt", target, false));
    EXPECT_FALSE(CopyTemplateFile(dir_ + "/none.prt", dir_ + "/d.prt", false));
    EXPECT_FALSE(CopyTemplateFile(std::string("\xff"), dir_ + "/d.prt", false));
}

TEST_F(ExportUtilFilesTest, PriorFeaturesAreFoundByIdThenByName) {
    ProMdl part = NewPart("prior");
    ProFeature top{};
    ASSERT_EQ(ProModelitemByNameInit(part, PRO_FEATURE, simtest::W("TOP").c_str(), &top), PRO_TK_NO_ERROR);

    // "deleted" stands for a stale entry: its id belongs to no feature of the part.
    std::unordered_map<std::string, int> registry = {{"byId", top.id}, {"deleted", 99999}};
    ProFeature out{};
    EXPECT_EQ(ResolvePriorFeature(part, "byId", registry, "", &out), PRO_TK_NO_ERROR);
    EXPECT_EQ(out.id, top.id);
    // Cleared so that the id found by the previous call cannot satisfy the next check.
    out = ProFeature{};
    // The registered id leads nowhere, so the lookup falls back to the name.
    EXPECT_EQ(ResolvePriorFeature(part, "deleted", registry, "TOP", &out), PRO_TK_NO_ERROR);
    EXPECT_EQ(out.id, top.id);
    EXPECT_EQ(ResolvePriorFeature(part, "nothing", registry, "", &out), PRO_TK_E_NOT_FOUND);
    // out still held the id of TOP before this call, so a failed lookup resets it.
    EXPECT_EQ(out.id, 0);
    EXPECT_NE(ResolvePriorFeature(part, "nothing", registry, "NO_SUCH", &out), PRO_TK_NO_ERROR);
    EXPECT_EQ(ResolvePriorFeature(part, "byId", registry, "", nullptr), PRO_TK_BAD_ARGUMENT);
    // Forty characters do not fit a ProName, so the name is reported as not found.
    EXPECT_EQ(ResolvePriorFeature(part, "x", registry, std::string(40, 'n'), &out), PRO_TK_E_NOT_FOUND);

    EXPECT_FALSE(CheckFeatureIsDatumCurve(part, top.id));
    const int sketch = Sketch(part, "FRONT", "SK1", [](ProSection s) { Line(s, 0, 0, 1, 0); });
    EXPECT_TRUE(CheckFeatureIsDatumCurve(part, sketch));
    EXPECT_FALSE(CheckFeatureIsDatumCurve(part, 99999));
}

TEST_F(ExportUtilFilesTest, SectionPointsAndFaceContours) {
    ProMdl part = NewPart("contours");
    std::vector<bool> onLine;
    const int sketch = Sketch(part, "FRONT", "SK", [&](ProSection s) {
        const int line = Line(s, 0, 0, 10, 0);
        Line(s, 10, 0, 10, 20);
        Line(s, 10, 20, 0, 20);
        Line(s, 0, 20, 0, 0);
        // The four probes are a point on the line, one past its end at x=10, one a unit beside it,
        // and an entity id the section does not have.
        onLine = {IsPointOnSectionEntity(s, line, 5, 0), IsPointOnSectionEntity(s, line, 12, 0),
                  IsPointOnSectionEntity(s, line, 5, 1), IsPointOnSectionEntity(s, 9999, 5, 0)};
    });
    EXPECT_EQ(onLine, (std::vector<bool>{true, false, false, false}));

    ProFeature feature{};
    ProErrorlist errors{};
    ASSERT_EQ(Extrude(part, sketch, false, {PRO_EXT_DEPTH_FROM_BLIND, 30, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, false}, 1,
                      &feature, &errors),
              PRO_TK_NO_ERROR);
    ProSurface face = nullptr;
    ProSolidSurfaceVisit(
        part,
        [](ProSurface s, ProError, ProAppData d) -> ProError {
            *static_cast<ProSurface*>(d) = s;
            // Returning an error code ends the visit at the first face. Any face of this box will
            // do, since each is a rectangle with one contour of four edges.
            return PRO_TK_E_FOUND;
        },
        nullptr, &face);
    ASSERT_NE(face, nullptr);
    ProContour* contours = nullptr;
    ASSERT_EQ(CollectSurfaceContours(face, &contours), PRO_TK_NO_ERROR);
    int n = 0;
    ProArraySizeGet(contours, &n);
    EXPECT_EQ(n, 1);
    ProEdge* edges = nullptr;
    ASSERT_EQ(CollectContourEdges(face, contours[0], &edges), PRO_TK_NO_ERROR);
    ProArraySizeGet(edges, &n);
    EXPECT_EQ(n, 4);
    // The collectors allocate these arrays and the caller frees them.
    ProArrayFree(reinterpret_cast<ProArray*>(&edges));
    ProArrayFree(reinterpret_cast<ProArray*>(&contours));
    EXPECT_EQ(CollectContourEdges(face, nullptr, nullptr), PRO_TK_BAD_ARGUMENT);
}

}  // namespace
