// The v1 request driver: input that cannot be read, and "partList" assemblies built part by part and placed
// by their matrices.
#include <gtest/gtest.h>

#include "platform/simhost/geom/geom.h"
#include "tests/legacy_v1/legacy_test_support.h"

namespace {

using namespace legacytest;
using nlohmann::json;

// Row-major placement: the first three columns are the component's axes, the fourth its origin.
json Placement(double tx, double ty, double tz, bool quarterTurn = false) {
    // The columns are x = (0, 1, 0) and y = (-1, 0, 0), so a local point (x, y) lands at (tx - y,
    // ty + x).
    if (quarterTurn) return json::array({0, -1, 0, tx, 1, 0, 0, ty, 0, 0, 1, tz, 0, 0, 0, 1});
    return json::array({1, 0, 0, tx, 0, 1, 0, ty, 0, 0, 1, tz, 0, 0, 0, 1});
}

// Writes id, name and matrix over those of a copy of the part, so one document can serve for
// several items, and a name it already has is replaced.
json PartItem(const std::string& id, const std::string& name, const json& placement, const json& part) {
    json item = part;
    item["id"] = id;
    item["name"] = name;
    item["matrix"] = placement;
    return item;
}

// The volume is 4 * 2 * 3 = 24, small enough beside the block's 8000 to tell in a sum which parts
// are there.
json SmallBox() {
    return {{"sequences", {V1Sketch("s", Frame(0, 0, 0), Rectangle(0, 0, 4, 2)), V1Extrude("e", "s", 3)}}};
}

// The answer is -2 for input that can't be read, where a build that fails gives -1. The report is
// written beside the target even though no model is made.
TEST_F(LegacyTest, UnreadableInputIsAnsweredInTheReport) {
    const std::string empty = dir_ + "/empty.json";
    std::ofstream(empty).close();
    const std::string garbage = dir_ + "/garbage.json";
    std::ofstream(garbage) << "{ not json";
    struct Case {
        std::string input;
        const char* errorStart;
    } cases[] = {{empty, "input unreadable or empty"},
                 {dir_ + "/missing.json", "input unreadable or empty"},
                 {garbage, "json parse: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string target = Out("x.prt");
        EXPECT_EQ(V1RunRequest(Template(), target, c.input), -2);
        const json report = json::parse(legacytest::ReadText(target + ".report.json"));
        // Only the start of the text is compared, since the parser's own message follows the
        // prefix.
        EXPECT_EQ(report["error"].get<std::string>().rfind(c.errorStart, 0), 0u) << report["error"];
        EXPECT_EQ(report["input"], c.input);
        EXPECT_EQ(report["target"], target);
        // No verdict is given when nothing was built; a caller has to look at the error first.
        EXPECT_FALSE(report.contains("ok"));
    }
}

// The third item has only a refId and places the model of a once more. That makes three instances
// of two parts, so the volume counts the block twice.
TEST_F(LegacyTest, AssemblyPlacesEveryPartAtItsMatrix) {
    const json document = {{"name", "pair"},
                           {"partList",
                            {PartItem("a", "block", Placement(0, 0, 0), BlockDocument()),
                             PartItem("b", "small", Placement(100, 0, 0, true), SmallBox()),
                             {{"refId", "a"}, {"matrix", Placement(0, 50, 0)}}}}};
    const std::string target = Out("pair");
    json report;
    ASSERT_EQ(Run(document, target, &report), 0) << report.dump(1);
    EXPECT_TRUE(report["ok"].get<bool>());
    EXPECT_EQ(report["asmInstances"], 3);
    EXPECT_EQ(report["asmAssembled"], 3);
    EXPECT_EQ(report["asmPartsOk"], 2);
    ASSERT_EQ(report["asmParts"].size(), 2u);
    EXPECT_EQ(report["asmParts"][1]["name"], "small");
    EXPECT_NEAR(report["asmParts"][1]["afterSave"]["volume"].get<double>(), 24, 1e-9);
    EXPECT_TRUE(legacytest::fs::exists(target + "/small.prt.report.json"));
    EXPECT_NEAR(report["afterSave"]["volume"].get<double>(), 2 * 8000 + 24, 1e-6);

    const legacytest::Mass mass = Measure(target + "/pair.asm", PRO_MDLFILE_ASSEMBLY);
    EXPECT_NEAR(mass.volume, 2 * 8000 + 24, 1e-6);
    // The small box turned a quarter about z lies at x 98..100, y 0..4; the second block at y 50..70.
    const double lo[3] = {0, 0, 0}, hi[3] = {100, 70, 10};
    legacytest::ExpectBox(mass, lo, hi);
    const legacytest::Mass small = Measure(target + "/small.prt");
    EXPECT_NEAR(small.volume, 24, 1e-9);
}

// An empty list has no failed placement and is still not ok. With an unknown reference the first
// part is placed and the verdict fails all the same. A matrix of 3 numbers instead of 16 can't
// place its part.
TEST_F(LegacyTest, AssemblyVerdictFailsOnAnyMissingPlacement) {
    struct Case {
        const char* what;
        json partList;
        int assembled, failed;
    } cases[] = {
        {"empty list", json::array(), 0, 0},
        {"unknown reference",
         {PartItem("a", "block", Placement(0, 0, 0), BlockDocument()),
          {{"refId", "nobody"}, {"matrix", Placement(0, 0, 0)}}},
         1,
         1},
        {"short matrix", json::array({PartItem("a", "block", json::array({1, 0, 0}), BlockDocument())}), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json report;
        EXPECT_EQ(Run(json{{"name", "asm"}, {"partList", c.partList}}, Out(std::string("a_") + c.what), &report), -1);
        EXPECT_FALSE(report["ok"].get<bool>());
        EXPECT_EQ(report["asmAssembled"], c.assembled);
        EXPECT_EQ(report["asmAssembleFailed"], c.failed);
    }
    // Instances are numbered from 0, so this is the second item of the unknown reference case. Its
    // path is empty because no part has that id.
    EXPECT_NE(EngineLog().find("[asm] ★ 实例 1 零件路径过长或转不出宽字符：\r\n"), std::string::npos);
}

// Names from the document never reach outside the assembly's folder, and two parts never share a file.
TEST_F(LegacyTest, PartNamesAreSafeAndDistinct) {
    // Each dot, slash and backslash of the two evil names becomes an underscore, six in each. That
    // makes them equal, so the clash has to be looked for after the replacement and not before.
    const json document = {{"name", "../up"},
                           {"partList",
                            {PartItem("a", "../../evil", Placement(0, 0, 0), SmallBox()),
                             PartItem("b", "..\\..\\evil", Placement(10, 0, 0), SmallBox()),
                             PartItem("c", "twin", Placement(20, 0, 0), SmallBox()),
                             PartItem("d", "twin", Placement(30, 0, 0), BlockDocument())}}};
    const std::string target = Out("safe");
    json report;
    ASSERT_EQ(Run(document, target, &report), 0) << report.dump(1);
    std::vector<std::string> names;
    for (const json& part : report["asmParts"]) names.push_back(part["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"______evil", "______evil_2", "twin", "twin_2"}));
    EXPECT_EQ(report["asmPath"], target + "\\___up.asm");
    // A file written outside the assembly's folder would show up here as an entry with another
    // name.
    for (const auto& entry : legacytest::fs::directory_iterator(dir_ + "/out"))
        EXPECT_EQ(entry.path().filename().string().rfind("safe", 0), 0u) << entry.path();
    // The two twins have different shapes: 8000 shows that the second was saved to its own file
    // and not mixed up with the small box.
    EXPECT_NEAR(Measure(target + "/twin_2.prt").volume, 8000, 1e-6);
    EXPECT_NEAR(report["afterSave"]["volume"].get<double>(), 3 * 24 + 8000, 1e-6);
}

// One part placed again and again, saved after each instance: each placement adds the part's own faces and edges to
// the assembly without copying the tables of all the instances placed before it: four times the instances copy about
// four times the entries (a copy of the assembly at each placement would copy sixteen times as many), and every
// saved version of the part is the same file.
TEST_F(LegacyTest, EachInstanceOfAPartPlacedAgainCopiesNoTableOfTheInstancesBeforeIt) {
    long copied[2] = {0, 0};
    const int sizes[2] = {20, 80};
    for (int k = 0; k < 2; ++k) {
        const int n = sizes[k];
        SCOPED_TRACE(n);
        const std::string name = "row" + std::to_string(n), pin = "pin" + std::to_string(n);
        json list = json::array({PartItem("p", pin, Placement(0, 0, 0), SmallBox())});
        // The boxes are 4 wide and stand 10 apart, so they don't touch and the volumes simply add
        // up.
        for (int i = 1; i < n; ++i) list.push_back({{"refId", "p"}, {"matrix", Placement(10.0 * i, 0, 0)}});
        const std::string target = Out(name);
        const simhost::geom::FinishCounts before = simhost::geom::FinishesMade();
        json report;
        ASSERT_EQ(Run(json{{"name", name}, {"partList", list}}, target, &report), 0) << report.dump(1);
        // The counts run on for the whole process, so each round takes the difference.
        copied[k] = simhost::geom::FinishesMade().entriesCopied - before.entriesCopied;
        EXPECT_EQ(report["asmAssembled"], n);
        EXPECT_NEAR(report["afterSave"]["volume"].get<double>(), n * 24.0, 1e-6 * n);
        const std::string first = legacytest::ReadText(target + "/" + pin + ".prt.1");
        EXPECT_FALSE(first.empty());
        // The part is saved once when it is built and once after each of the n instances, which
        // makes n + 1 the last version.
        EXPECT_EQ(legacytest::ReadText(target + "/" + pin + ".prt." + std::to_string(n + 1)), first);
    }
    // Without this, a counter that stays at 0 would satisfy the limit below.
    EXPECT_GT(copied[0], 0);
    // Four times the instances give about 4 times the entries when the cost is linear and 16 times
    // when it is quadratic; 8 separates the two and leaves room for fixed costs.
    EXPECT_LE(copied[1], 8 * copied[0]);
}

// The setting outlives a run, so the test has to turn it off again itself. The kept run adds two
// models to the session, the part and its assembly.
TEST_F(LegacyTest, KeptModelsStayInTheSession) {
    V1SetKeepModelsInSession(true);
    const int before = simhost::SessionModelCount();
    ASSERT_EQ(
        Run(json{{"name", "kept"}, {"partList", {PartItem("a", "one", Placement(0, 0, 0), SmallBox())}}}, Out("kept")),
        0);
    simhost::ReturnToHost();
    EXPECT_EQ(simhost::SessionModelCount(), before + 2);

    V1SetKeepModelsInSession(false);
    ASSERT_EQ(
        Run(json{{"name", "gone"}, {"partList", {PartItem("a", "two", Placement(0, 0, 0), SmallBox())}}}, Out("gone")),
        0);
    simhost::ReturnToHost();
    // The count is the same as after the first run: the second pair is gone, and the first pair,
    // kept earlier, is not removed with it.
    EXPECT_EQ(simhost::SessionModelCount(), before + 2);
}

}  // namespace
