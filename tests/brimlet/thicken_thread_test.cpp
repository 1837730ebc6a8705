// Thickens and cosmetic threads on the simulated host: faces of a block thickened through a surface copy,
// add and remove, and the height cases; a thread record on a shaft, saved with the model, its refusals and an
// access violation in its creation that the guard contains.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "brimlet/pipeline/part.h"
#include "brimlet/profile/thicken.h"
#include "brimlet/profile/thread.h"
#include "brimlet/refs/topo_ref.h"
#include "platform/simhost/simhost.h"
#include "tests/brimlet/profile_builder_test_support.h"

namespace {

using buildertest::Doc;
using nlohmann::json;

using ThickenThreadTest = buildertest::BuilderTest;

// A 40×20×10 block on the FRONT plane.
json Block() {
    // The sketch comes before the extrude that uses it. The volume is 40·20·10 = 8000, the base of
    // the figures in the thicken tests.
    return {buildertest::RectSketch("s", 0, 0, 40, 20),
            {{"id", "blk"}, {"type", "extrude"}, {"sketchIds", {"s"}}, {"boolType", "new"}, {"n1Height", 10}}};
}

// Picks the block's top face by its centre (20, 10, 10) and its upward normal. No height is set
// here, so each case has to pass its own through `more`, which may also replace the picked face.
json Thicken(json more) {
    json t = {{"id", "th"},
              {"type", "thicken"},
              {"name", "TH"},
              {"thickenTopoIds", {{{"topoType", "face"}, {"pointOnFace", {20, 10, 10}}, {"normal", {0, 0, 1}}}}}};
    for (auto& [k, v] : more.items()) t[k] = v;
    return t;
}

// The node goes after the block, because its face or edge can be picked only once the solid
// exists.
json WithBlock(json node) {
    json bodies = Block();
    bodies.push_back(node);
    return Doc(bodies);
}

// The top face measures 40·20 = 800. n1Height goes along the normal: 5 adds 4000. With 2 on both
// sides the lower half lies inside the block, so 800·2 = 1600 is added. n2Height goes into the
// block: removing 3 takes 2400.
TEST_F(ThickenThreadTest, ThickenedTopFaceAddsOrRemovesTheSlabItImplies) {
    const struct {
        const char* what;
        json node;
        double volume;
        int type;
    } cases[] = {
        {"one side along the normal", Thicken({{"n1Height", 5}}), 8000 + 4000, PRO_FEAT_PROTRUSION},
        {"symmetric: only the outer half adds", Thicken({{"n1Height", 2}, {"n2Height", 2}}), 8000 + 1600,
         PRO_FEAT_PROTRUSION},
        {"removed against the normal", Thicken({{"n2Height", 3}, {"boolType", "remove"}}), 8000 - 2400, PRO_FEAT_CUT},
    };
    for (const auto& c : cases) {
        const double v = BuildAll(WithBlock(c.node));
        EXPECT_NEAR(v, c.volume, 1e-6 * c.volume) << c.what;
        ASSERT_TRUE(featureMap.count("th")) << c.what << (featureWarnings.empty() ? "" : featureWarnings.back().reason);
        // The type tells an added slab from a removed one, which the host keeps as different
        // features.
        EXPECT_EQ(FeatureType("th"), c.type) << c.what;
        // The surface copy is the one feature no node asks for, and the reply says so.
        EXPECT_TRUE(Warned("曲面复制 PRO_FEAT_GEOM_COPY(1084)")) << c.what;
    }
}

// Each refused node must leave no entry in the feature map, give its own reason and leave the
// block at 8000. In the last case the point lies at z = 30, 20 above the top face, so the pick
// finds nothing.
TEST_F(ThickenThreadTest, ThickensTheHostCannotExpressAreRefused) {
    const struct {
        const char* what;
        json node;
        const char* reason;
    } cases[] = {
        {"two different heights", Thicken({{"n1Height", 2}, {"n2Height", 3}}), "两侧都>0 且不相等"},
        {"negative", Thicken({{"n1Height", -1}}), "出现负数"},
        {"zero", Thicken({{"n1Height", 0}}), "都是 0"},
        {"intersection", Thicken({{"n1Height", 2}, {"boolType", "common"}}), "boolType=\"common\""},
        {"no face there",
         Thicken({{"n1Height", 2},
                  {"thickenTopoIds", {{{"topoType", "face"}, {"pointOnFace", {20, 10, 30}}, {"normal", {0, 0, 1}}}}}}),
         "这张面拾不到"},
    };
    for (const auto& c : cases) {
        const double v = BuildAll(WithBlock(c.node));
        EXPECT_FALSE(featureMap.count("th")) << c.what;
        EXPECT_TRUE(Warned(c.reason)) << c.what;
        EXPECT_NEAR(v, 8000, 1e-6) << c.what;
    }
}

// Visitor for ProSolidFeatVisit; `data` points to the int to be raised. It returns no error for
// the other types as well, since another status would end the visit early.
ProError CountSurfaceCopies(ProFeature* feature, ProError, ProAppData data) {
    int type = 0;
    if (ProFeatureTypeGet(feature, &type) == PRO_TK_NO_ERROR && type == PRO_FEAT_GEOM_COPY) ++*static_cast<int*>(data);
    return PRO_TK_NO_ERROR;
}

// The quilt of the copy cannot be referenced: the copy is taken back and the node counts as failed.
TEST_F(ThickenThreadTest, AThickenTheHostStopsLeavesNoCopyAndAFailedWarning) {
    // The block is built before the failure is scripted, so its own calls cannot use up the count
    // and the second call falls within the thicken.
    BuildAll(Doc(Block()));
    simhost::ScriptStatus("ProSelectionToReference", 2, PRO_TK_GENERAL_ERROR);  // the first is the picked face's
    json node = Thicken({{"n1Height", 5}});
    // Called directly on the finished block. A full build would start over and bring back calls
    // the script is not meant for.
    zelto::BuildThicken(node, &part_);
    EXPECT_FALSE(featureMap.count("th"));
    int copies = 0;
    // Looks in the model itself: a missing map entry alone would not show whether the copy was
    // deleted.
    ProSolidFeatVisit(part_, CountSurfaceCopies, nullptr, &copies);
    EXPECT_EQ(copies, 0);
    ProMassProperty mp;
    ASSERT_EQ(ProSolidMassPropertyGet(part_, nullptr, &mp), PRO_TK_NO_ERROR);
    // Taking the copy back must not have touched the block.
    EXPECT_NEAR(mp.volume, 8000, 1e-6);
    ASSERT_FALSE(featureWarnings.empty());
    const FeatureWarning& last = featureWarnings.back();
    EXPECT_NE(last.reason.find("做不出 reference"), std::string::npos) << last.reason;
    // The node is missing from the part, so the warning has to count as lost geometry and as a
    // failure, not as a remark.
    EXPECT_TRUE(IsGeometryLoss(last));
    EXPECT_EQ(last.kind, kWarningFailed);
}

// A shaft of radius 5 and length 20 on the FRONT plane.
json Shaft() {
    // The diameter of 10 matches the M10 thread set on it below, and the far end lies at z = 20,
    // where the thread's edge is picked.
    return {{{"id", "s"},
             {"type", "sketch"},
             {"matrix", buildertest::Identity()},
             {"geometries", {{{"id", "c"}, {"type", "circle"}, {"center", {0, 0}}, {"radius", 5}}}}},
            {{"id", "shaft"}, {"type", "extrude"}, {"sketchIds", {"s"}}, {"boolType", "new"}, {"n1Height", 20}}};
}

// The circle that bounds the shaft's far end. midPt has to lie on the edge: (5, 0, 20) is one
// radius from the axis.
json TopEdge() {
    return {{"topoType", "edge"}, {"type", "circle"},     {"center", {0, 0, 20}},
            {"radius", 5},        {"axisDir", {0, 0, 1}}, {"midPt", {5, 0, 20}}};
}

// A valid thread by default: M10 on a diameter of 10, and 8 deep on a shaft of 20. Each refusal
// below replaces one field of it.
json Thread(json more = json::object()) {
    json t = {
        {"id", "thr"},     {"type", "thread"}, {"name", "THR"}, {"lineTopoIds", {TopEdge()}}, {"threadSize", "M10x1.5"},
        {"threadDepth", 8}};
    for (auto& [k, v] : more.items()) t[k] = v;
    return t;
}

// Goes through export_part with an input file, unlike the other tests here, because the record has
// to be found in the saved file and not just in the session.
TEST_F(ThickenThreadTest, CosmeticThreadIsARecordInTheSavedModel) {
    json bodies = Shaft();
    bodies.push_back(Thread());
    const std::string input = dir_ + "/thread.json";
    // The unnamed stream is closed at the end of this statement, so the input is complete on disk
    // before the export reads it.
    std::ofstream(input) << Doc(bodies).dump();
    const std::string target = dir_ + "/out/thread.prt";
    ASSERT_EQ(export_part(templates_ + "mmns_part_solid.prt", target, input), 0);
    EXPECT_TRUE(Warned("这条螺纹按【简单螺纹】建，只有直径 10.000000"));
    // The saved model holds the thread's feature record with its diameter.
    std::string saved;
    // Searches for the name within the path, because a saved part can carry a version number after
    // ".prt". With several matches the last one visited is used.
    for (const auto& e : std::filesystem::directory_iterator(dir_ + "/out"))
        if (e.path().string().find("thread.prt") != std::string::npos) saved = testsupport::ReadText(e.path());
    // Parsing without exceptions gives a value that is not an object when the text is empty or
    // broken, and the next check turns that into an ordinary failure.
    json model = json::parse(saved, nullptr, false);
    ASSERT_TRUE(model.is_object());
    bool found = false;
    for (const json& f : model["features"]) found = found || f.value("type", 0) == PRO_FEAT_COSMETIC;
    EXPECT_TRUE(found);
}

// Threads one after the other pick their edges on one walk of the solid: a thread adds no geometry. A cut
// between them changes the solid, and the next thread walks it again. Every thread finds its own hole's edge.
TEST_F(ThickenThreadTest, ThreadsInARowPickOnOneWalkOfTheSolid) {
    // The plate is 60×10×5 with holes of radius 2 at x = 5, 15, … 55, so the edges are alike
    // except for their place and a wrong pick would be possible.
    const int holes = 6;
    for (const bool cutBetween : {false, true}) {
        SCOPED_TRACE(cutBetween ? "a cut between" : "in a row");
        json bodies = {
            buildertest::RectSketch("s", 0, 0, 10 * holes, 10),
            {{"id", "plate"}, {"type", "extrude"}, {"sketchIds", {"s"}}, {"boolType", "new"}, {"n1Height", 5}}};
        json circles = json::array();
        for (int i = 0; i < holes; ++i)
            circles.push_back(
                {{"id", "c" + std::to_string(i)}, {"type", "circle"}, {"center", {5 + 10 * i, 5}}, {"radius", 2}});
        json m = buildertest::Identity();
        // Element 14 is the z translation: the hole sketch lies on the plate's top face at z = 5,
        // and `contrary` turns the cut down into the plate.
        m[14] = 5;
        bodies.push_back({{"id", "hs"}, {"type", "sketch"}, {"matrix", m}, {"geometries", circles}});
        bodies.push_back({{"id", "holes"},
                          {"type", "extrude"},
                          {"sketchIds", {"hs"}},
                          {"boolType", "remove"},
                          {"extrudeType", "throughAll"},
                          {"n1Height", 0},
                          {"contrary", true}});
        for (int i = 0; i < holes; ++i) {
            // The notch comes after three threads, before the one with i = 3. Its circle of radius
            // 1 at (30, 8.5) lies between the holes at x = 25 and 35 and about 6.1 from their
            // centres, so it changes the solid but not the edges to be picked.
            if (cutBetween && i == holes / 2) {
                json n = m;
                bodies.push_back(
                    {{"id", "ns"},
                     {"type", "sketch"},
                     {"matrix", n},
                     {"geometries", {{{"id", "nc"}, {"type", "circle"}, {"center", {30, 8.5}}, {"radius", 1}}}}});
                bodies.push_back({{"id", "notch"},
                                  {"type", "extrude"},
                                  {"sketchIds", {"ns"}},
                                  {"boolType", "remove"},
                                  {"extrudeType", "throughAll"},
                                  {"n1Height", 0},
                                  {"contrary", true}});
            }
            const double x = 5 + 10 * i;
            // Gives each thread its own id, name and edge. M4 fits the hole's diameter of 4, the
            // depth of 3 stays within the plate's 5, and midPt is one radius from the hole's
            // centre.
            bodies.push_back(Thread({{"id", "t" + std::to_string(i)},
                                     {"name", "T" + std::to_string(i)},
                                     {"threadSize", "M4x0.7"},
                                     {"threadDepth", 3},
                                     {"lineTopoIds",
                                      {{{"topoType", "edge"},
                                        {"type", "circle"},
                                        {"center", {x, 5, 5}},
                                        {"radius", 2},
                                        {"axisDir", {0, 0, 1}},
                                        {"midPt", {x + 2, 5, 5}}}}}}));
        }
        // The counter is not reset between builds, so the test works with the difference.
        const long walks = zelto::SolidWalksForPicks();
        BuildAll(Doc(bodies));
        // In a row, the six threads share one walk. With the notch, the first walk serves t0 to t2
        // and a second one t3 to t5.
        EXPECT_EQ(zelto::SolidWalksForPicks() - walks, cutBetween ? 2 : 1);
        int threads = 0;
        // The visitor is a plain function pointer, so the lambda cannot capture; the counter
        // travels through the data argument.
        ProSolidFeatVisit(
            static_cast<ProSolid>(part_),
            [](ProFeature* f, ProError, ProAppData data) -> ProError {
                int type = 0;
                if (ProFeatureTypeGet(f, &type) == PRO_TK_NO_ERROR && type == PRO_FEAT_COSMETIC)
                    ++*static_cast<int*>(data);
                return PRO_TK_NO_ERROR;
            },
            nullptr, &threads);
        EXPECT_EQ(threads, holes);
        // The note on simple threads is the one warning allowed here. A thread that missed its
        // edge would bring a different one and fail.
        for (const FeatureWarning& w : featureWarnings)
            EXPECT_NE(w.reason.find("这条螺纹按【简单螺纹】建，只有直径 4.000000"), std::string::npos) << w.reason;
    }
}

// A refused thread leaves no feature and names the field at fault. The cases cover the kind of
// thread, a size without a number, a depth of 0.05, and a through thread that gives one edge.
TEST_F(ThickenThreadTest, ThreadsThatCannotBeMadeAreRefused) {
    json planeEdge = {{"topoType", "edge"}, {"type", "line"}, {"midPt", {0, 10, 0}}, {"direction", {0, 0, 1}}};
    const struct {
        const char* what;
        json node;
        const char* reason;
    } cases[] = {
        {"cut thread", Thread({{"cutType", "modeled"}}), "实切螺纹依赖螺旋扫描"},
        {"no diameter", Thread({{"threadSize", "UNC"}}), "threadSize=\"UNC\" 解析不出公称直径"},
        {"too shallow", Thread({{"threadDepth", 0.05}}), "threadDepth"},
        {"through with one edge", Thread({{"endCondition", "throughHole"}}), "lineTopoIds 只有 1 条边"},
    };
    for (const auto& c : cases) {
        json bodies = Shaft();
        bodies.push_back(c.node);
        BuildAll(Doc(bodies));
        EXPECT_FALSE(featureMap.count("thr")) << c.what;
        EXPECT_TRUE(Warned(c.reason)) << c.what;
    }
    double d = 0;
    EXPECT_TRUE(zelto::ParseThreadNominalDiameter("1/4-20 UNC", &d));
    EXPECT_EQ(d, 1);
    EXPECT_TRUE(zelto::ParseThreadNominalDiameter("Tr20x4", &d));
    // The diameter is the number after the letters and ends at the "x"; the 4 behind it is not
    // part of it.
    EXPECT_EQ(d, 20);
    // A number is there, but a diameter of zero is refused.
    EXPECT_FALSE(zelto::ParseThreadNominalDiameter("M0", &d));
    // Four hundred nines go beyond the largest double, about 1.8e308, and have to be refused
    // instead of giving an infinite diameter.
    EXPECT_FALSE(zelto::ParseThreadNominalDiameter("M" + std::string(400, '9'), &d));
}

TEST_F(ThickenThreadTest, AccessViolationInTheThreadCreationIsContained) {
    json bodies = Shaft();
    BuildAll(Doc(bodies));
    // Armed after the shaft is built, so that the violation strikes in the thread's creation and
    // not in a feature before it.
    simhost::RaiseAccessViolationIn("ProFeatureWithoptionsCreate");
    json thread = Thread();
    // The call has to return normally. The violation comes out as a warning that names the step,
    // and no thread is entered in the map.
    zelto::BuildThreadGuarded(thread, &part_);
    EXPECT_FALSE(featureMap.count("thr"));
    EXPECT_TRUE(Warned("thread:create 触发 EXCEPTION_ACCESS_VIOLATION"));
    // The build goes on: the next thread is made.
    zelto::BuildThreadGuarded(thread, &part_);
    // The same node succeeds now, so the violation was raised once and the failed attempt left
    // nothing behind that blocks the id.
    EXPECT_TRUE(featureMap.count("thr"));
    EXPECT_EQ(FeatureType("thr"), PRO_FEAT_COSMETIC);
}

}  // namespace
