// How a state is finished from the one before: the kernel's tables behind the ids. A lookup given a hint answers
// as one without, a state that only adds datum curves shares what is known of its faces with the state it
// was made from, which stays as it was, and a component placed in an assembly is finished from what was placed
// before it.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <TopExp_Explorer.hxx>

#include "platform/simhost/geom/geom_internal.h"
#include "tests/platform/geom_test_support.h"

namespace g = simhost::geom;
using geomtest::Line;
using geomtest::RectLoop;

namespace {

TEST(ShapeIndexMap, AHintedLookupAnswersAsAPlainOne) {
    g::ShapeIndexMap map;
    std::vector<TopoDS_Shape> faces;
    for (TopExp_Explorer ex(BRepPrimAPI_MakeBox(1, 2, 3).Shape(), TopAbs_FACE); ex.More(); ex.Next()) {
        faces.push_back(ex.Current());
        map.Add(ex.Current());
    }
    ASSERT_EQ(map.Extent(), 6);
    const TopoDS_Shape other = BRepPrimAPI_MakeBox(1, 1, 1).Shape();
    // Right hints, wrong ones, hints out of range and a shape the map lacks.
    for (int hint : {-1, 0, 1, 2, 3, 6, 7, 100}) {
        SCOPED_TRACE(hint);
        for (size_t k = 0; k < faces.size(); ++k) {
            EXPECT_EQ(map.FindIndex(faces[k], hint), static_cast<int>(k) + 1);
            EXPECT_EQ(map.FindIndex(faces[k].Reversed(), hint), static_cast<int>(k) + 1);
        }
        EXPECT_EQ(map.FindIndex(other, hint), 0);
    }
}

// A copy of a map of more shapes than one run holds, with shapes replaced and added, answers as a map made
// afresh in its order, and the map it was copied from stays as it was.
TEST(ShapeIndexMap, ACopyThatReplacesAndAddsLeavesItsOriginalAlone) {
    std::vector<TopoDS_Shape> shapes;
    for (int i = 0; i < 700; ++i) shapes.push_back(BRepBuilderAPI_MakeVertex(gp_Pnt(i, 0, 0)).Shape());
    g::ShapeIndexMap original;
    for (int i = 0; i < 600; ++i) ASSERT_EQ(original.Add(shapes[i]), i + 1);
    g::ShapeIndexMap copy = original;
    std::vector<TopoDS_Shape> now(shapes.begin(), shapes.begin() + 600);
    for (int i : {1, 2, 3, 256, 257, 400, 600}) {  // the first, the ends of runs, the last
        copy.Replace(i, shapes[600 + i % 90]);
        now[i - 1] = shapes[600 + i % 90];
    }
    for (int i = 690; i < 700; ++i) {
        copy.Add(shapes[i]);
        now.push_back(shapes[i]);
    }
    g::ShapeIndexMap fresh;
    for (const TopoDS_Shape& s : now) fresh.Add(s);
    ASSERT_EQ(copy.Extent(), fresh.Extent());
    for (const TopoDS_Shape& s : shapes) EXPECT_EQ(copy.FindIndex(s), fresh.FindIndex(s));
    for (int i = 1; i <= copy.Extent(); ++i) EXPECT_TRUE(copy.FindKey(i).IsSame(fresh.FindKey(i))) << i;
    ASSERT_EQ(original.Extent(), 600);
    for (int i = 0; i < 700; ++i) EXPECT_EQ(original.FindIndex(shapes[i]), i < 600 ? i + 1 : 0) << i;
}

g::Shape Block(g::IdTable& ids);

// One step after the block: a cut through all of it from y = 10 (a circle or a rectangle in the plane's x and
// -z), datum curves, or a round of radius `radius` on the edge through `at`.
struct Step {
    std::vector<g::SectionEntity> cut;
    std::vector<g::SectionEntity> curves;
    double radius = 0;
    g::Vec3 at;
};

// Every id a state answers for and every item record it keeps, as text to compare.
std::string Items(const g::Shape& s, const g::IdTable& ids, int features) {
    std::string out;
    auto list = [&](const char* what, const std::vector<int>& v) {
        out += what;
        for (int id : v) out += " " + std::to_string(id);
        out += "\n";
    };
    list("faces", s.Faces());
    list("edges", s.Edges());
    list("curves", s.Curves());
    for (const g::Body& b : s.Bodies()) list(("body " + std::to_string(b.id)).c_str(), b.faces);
    for (const g::Body& b : s.Quilts()) list(("quilt " + std::to_string(b.id)).c_str(), b.faces);
    for (int id = 1; id < ids.next + 2; ++id)
        out += std::to_string(id) + ":" + std::to_string(static_cast<int>(s.StateOf(id))) + ":" +
               std::to_string(s.FeatureOf(id)) + " ";
    out += "\n";
    for (int f = 1; f <= features; ++f) {
        for (const g::ItemRef& r : s.ItemsOfFeature(f))
            out += std::to_string(static_cast<int>(r.kind)) + ":" + std::to_string(r.id) + " ";
        out += "\n";
        for (g::ItemKind k : {g::ItemKind::Face, g::ItemKind::Edge, g::ItemKind::Curve, g::ItemKind::Quilt})
            list("own", s.OwnItems(f, k));
    }
    return out;
}

// The block and the steps one after another, finished derived from the state before or worked out whole; the
// items of each state in turn.
std::vector<std::string> Build(const std::vector<Step>& steps, bool derived) {
    g::SetDerivedFinish(derived);
    std::vector<std::string> out;
    g::IdTable ids;
    g::Shape part = Block(ids);
    int fid = 2;
    out.push_back(Items(part, ids, 1));
    for (const Step& st : steps) {
        SCOPED_TRACE(fid);
        g::Shape next;
        if (!st.curves.empty()) {
            EXPECT_TRUE(g::AddCurves(part, fid, {geomtest::PlaneY(10), st.curves}, ids, next).ok);
        } else if (st.radius > 0) {
            g::RoundOp op;
            op.featureId = fid;
            int edge = 0;
            for (const g::ItemRef& r : part.ItemsAtPoint(st.at, 1e-6))
                if (r.kind == g::ItemKind::Edge && !edge) edge = r.id;
            EXPECT_NE(edge, 0);
            op.sets.push_back({{edge}, st.radius, false});
            EXPECT_TRUE(g::Round(part, op, ids, next).ok);
        } else {
            g::ExtrudeOp op;
            op.featureId = fid;
            op.section = {geomtest::PlaneY(10), st.cut};
            op.cut = true;
            op.flip = true;
            op.side1 = {g::DepthType::ThroughAll};
            const g::Status done = g::Extrude(part, op, ids, next);
            EXPECT_TRUE(done.ok) << done.message;
        }
        part = next;
        out.push_back(Items(part, ids, fid++));
    }
    g::SetDerivedFinish(true);
    return out;
}

TEST(FinishState, DerivedFromTheStateBeforeGivesEveryIdAndRecordAsWorkedOutWhole) {
    using geomtest::CircleEntity;
    auto cut = [](std::vector<g::SectionEntity> e) {
        Step s;
        s.cut = std::move(e);
        return s;
    };
    auto hole = [&](double x, double y, double r) { return cut({CircleEntity(1, x, y, r)}); };
    auto curves = [](std::vector<g::SectionEntity> e) {
        Step s;
        s.curves = std::move(e);
        return s;
    };
    auto round = [](double r, g::Vec3 at) {
        Step s;
        s.radius = r;
        s.at = at;
        return s;
    };
    const std::vector<std::vector<Step>> parts = {
        // Holes in a row, one beside the one before, curves between them, a round after them.
        {hole(5, 5, 2), hole(15, 5, 2), curves({Line(1, 0, 0, 10, 0), Line(2, 10, 0, 10, 5)}), hole(19.5, 5, 2),
         hole(30, 12, 3), round(1, {40, 5, 0})},
        // A hole across the block's edge, a slot across an earlier hole, and a hole in what is left between.
        {hole(40, 10, 4), hole(10, 10, 2), cut(RectLoop(5, 9, 15, 11)), hole(25, 15, 1.5),
         curves({Line(1, 0, 0, 5, 5)})},
    };
    for (size_t k = 0; k < parts.size(); ++k) {
        SCOPED_TRACE(k);
        const long inPlaceBefore = g::CutsMade().inPlace;
        const std::vector<std::string> whole = Build(parts[k], false);
        EXPECT_EQ(g::CutsMade().inPlace, inPlaceBefore);
        const long nearBefore = g::CutsMade().nearTool;
        const std::vector<std::string> derived = Build(parts[k], true);
        EXPECT_GT(g::CutsMade().nearTool, nearBefore);  // the cuts went the near road, as in a long part
        // and the holes that only pass through faces were finished from the state before
        EXPECT_GT(g::CutsMade().inPlace, inPlaceBefore);
        ASSERT_EQ(whole.size(), derived.size());
        for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(derived[i], whole[i]) << "after step " << i;
    }
}

// A placement of the host's layout: rows 0-2 the axes (turned by `deg` about z), row 3 the origin.
struct Placing {
    double deg = 0, x = 0, y = 0, z = 0, scale = 1;
    bool curves = false;  // datum curves added to the assembly instead
    int component = 0;
};

// The components placed one after another, each state finished derived from the one before or worked out whole;
// the items of each state in turn, and what the finishes collected and named.
std::vector<std::string> Assemble(const std::vector<g::Shape>& components, const std::vector<Placing>& steps,
                                  bool derived, g::FinishCounts& counted, g::Shape& last) {
    g::SetDerivedFinish(derived);
    const g::FinishCounts before = g::FinishesMade();
    std::vector<std::string> out;
    g::IdTable ids;
    g::Shape assembly;
    int fid = 10;
    for (const Placing& st : steps) {
        SCOPED_TRACE(fid);
        g::Shape next;
        if (st.curves) {
            EXPECT_TRUE(g::AddCurves(assembly, fid,
                                     {geomtest::PlaneY(-50), {Line(1, 0, 0, 10, 0), Line(2, 10, 0, 10, 5)}}, ids, next)
                            .ok);
        } else {
            const double a = st.deg * M_PI / 180;
            const double m[4][4] = {{std::cos(a), std::sin(a), 0, 0},
                                    {-std::sin(a), std::cos(a), 0, 0},
                                    {0, 0, 1, 0},
                                    {st.x, st.y, st.z, 1}};
            const g::Status placed = g::AddPlaced(assembly, components[st.component], m, st.scale, fid, ids, next);
            EXPECT_TRUE(placed.ok) << placed.message;
        }
        assembly = next;
        out.push_back(Items(assembly, ids, fid++));
    }
    g::SetDerivedFinish(true);
    counted.facesCollected = g::FinishesMade().facesCollected - before.facesCollected;
    counted.edgesNamed = g::FinishesMade().edgesNamed - before.edgesNamed;
    last = assembly;
    return out;
}

// The steps assembled both ways: the states finished from the one before give every id and record, and the
// volume, the states worked out whole give; the last stands in a few groups, each of its faces collected and each
// edge named once. What the whole road collected, and its last state.
void ExpectFinishedAsWorkedOutWhole(const std::vector<g::Shape>& components, const std::vector<Placing>& steps,
                                    g::FinishCounts& whole, g::Shape& wholeLast) {
    g::FinishCounts derived{};
    g::Shape derivedLast;
    const std::vector<std::string> a = Assemble(components, steps, false, whole, wholeLast);
    const std::vector<std::string> b = Assemble(components, steps, true, derived, derivedLast);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(b[i], a[i]) << "after step " << i;
    ASSERT_TRUE(derivedLast.impl_);
    g::MassProps wholeMass, derivedMass;
    ASSERT_TRUE(wholeLast.MassProperties(wholeMass).ok);
    ASSERT_TRUE(derivedLast.MassProperties(derivedMass).ok);
    EXPECT_EQ(derivedMass.volume, wholeMass.volume);
    EXPECT_LE(derivedLast.impl_->solid.NbChildren(), 5);
    const long faces = derivedLast.impl_->faces.Extent(), edges = derivedLast.impl_->edges.Extent();
    EXPECT_EQ(derived.facesCollected, faces);
    EXPECT_EQ(derived.edgesNamed, edges);
}

// Components placed one after another: each state finished from the one before (its faces and edges named once,
// not again at each component) gives every id and record a state worked out whole gives, for components of one
// body and of two, turned, scaled, with a hole, after datum curves.
TEST(FinishState, PlacedComponentsFinishedFromTheStateBeforeGiveEveryIdAndRecordAsWorkedOutWhole) {
    g::IdTable own;
    const g::Shape block = Block(own);
    g::ExtrudeOp hole;
    hole.featureId = 2;
    hole.section = {geomtest::PlaneY(10), {geomtest::CircleEntity(1, 20, 10, 3)}};
    hole.cut = true;
    hole.flip = true;
    hole.side1 = {g::DepthType::ThroughAll};
    g::Shape holed;
    ASSERT_TRUE(g::Extrude(block, hole, own, holed).ok);
    g::ExtrudeOp pair = geomtest::BlockOp();
    pair.section = {geomtest::PlaneY(0), RectLoop(0, 0, 5, 5)};
    for (const g::SectionEntity& e : RectLoop(10, 0, 15, 5, 5)) pair.section.entities.push_back(e);
    g::IdTable pairIds;
    g::Shape two;
    ASSERT_TRUE(g::Extrude(g::Shape{}, pair, pairIds, two).ok);
    ASSERT_EQ(two.Bodies().size(), 2u);
    const std::vector<g::Shape> components = {block, holed, two};

    std::vector<Placing> steps = {{0, 0, 0, 0},
                                  {90, 100, 0, 0},
                                  {0, 0, 50, 0, 1, false, 1},
                                  {0, 0, 0, 0, 1, true},
                                  {30, 0, 0, 500, 25.4, false, 2},
                                  {0, 0, 0, 0}};
    for (int k = 0; k < 12; ++k) steps.push_back({15.0 * k, 60.0 * k, -80, 0, 1, false, k % 3});
    g::FinishCounts whole{};
    g::Shape wholeLast;
    ExpectFinishedAsWorkedOutWhole(components, steps, whole, wholeLast);
    ASSERT_TRUE(wholeLast.impl_);
    // Worked out whole, the solids stand one beside the other at the top of the compound, and each face is
    // collected again at each step.
    EXPECT_GE(wholeLast.impl_->solid.NbChildren(), static_cast<int>(steps.size()) - 1);
    EXPECT_GT(whole.facesCollected, 5 * wholeLast.impl_->faces.Extent());
}

// Sub-assemblies placed, whose compounds hold their solids in groups, and an assembly of sub-assemblies placed
// in turn: each state finished from the one before gives every id and record a state worked out whole gives, and
// each face is collected and each edge named once.
TEST(FinishState, PlacedSubAssembliesFinishedFromTheStateBeforeGiveEveryIdAndRecordAsWorkedOutWhole) {
    g::IdTable own;
    const g::Shape block = Block(own);
    g::ExtrudeOp pair = geomtest::BlockOp();
    pair.section = {geomtest::PlaneY(0), RectLoop(0, 0, 5, 5)};
    for (const g::SectionEntity& e : RectLoop(10, 0, 15, 5, 5)) pair.section.entities.push_back(e);
    g::Shape two;
    ASSERT_TRUE(g::Extrude(g::Shape{}, pair, own, two).ok);
    // A sub-assembly of the block and the pair, placed three times; one of it and the block.
    g::FinishCounts counted{};
    g::Shape sub, subOfSubs;
    Assemble({block, two}, {{0, 0, 0, 0}, {0, 0, 30, 0, 1, false, 1}, {90, 50, 0, 0}}, true, counted, sub);
    ASSERT_TRUE(sub.impl_);
    ASSERT_EQ(sub.Bodies().size(), 4u);
    ASSERT_EQ(sub.impl_->solid.NbChildren(), 2);  // its solids in two groups: compounds within its compound
    Assemble({sub, block}, {{0, 0, 0, 0}, {0, 0, 0, 40, 1, false, 1}}, true, counted, subOfSubs);
    ASSERT_EQ(subOfSubs.Bodies().size(), 5u);
    const std::vector<g::Shape> components = {block, sub, subOfSubs};

    std::vector<Placing> steps = {{0, 0, 0, 0, 1, false, 1},
                                  {0, 200, 0, 0, 1, false, 1},
                                  {90, 0, 0, 0},
                                  {0, 0, 0, 0, 1, true},
                                  {30, 0, 0, 500, 25.4, false, 2}};
    for (int k = 0; k < 9; ++k) steps.push_back({15.0 * k, 300.0 * k, -80, 0, 1, false, 2 - k % 3});
    g::FinishCounts whole{};
    g::Shape wholeLast;
    ExpectFinishedAsWorkedOutWhole(components, steps, whole, wholeLast);
}

// The 40×10×20 block (x 0..40, y 0..10, z -20..0).
g::Shape Block(g::IdTable& ids) {
    const g::ExtrudeOp base = geomtest::BlockOp();
    g::Shape part;
    EXPECT_TRUE(g::Extrude(g::Shape{}, base, ids, part).ok);
    return part;
}

TEST(FinishState, CurvesAddedShareTheFacesFactsAndLeaveTheStateBeforeAsItWas) {
    g::IdTable ids;
    const g::Shape block = Block(ids);
    ASSERT_TRUE(block.impl_);
    const int faces = block.impl_->faces.Extent();
    ASSERT_EQ(faces, 6);
    for (int i = 1; i <= faces; ++i) block.impl_->FaceBox(i);
    const std::vector<int> facesBefore = block.Faces(), edgesBefore = block.Edges();
    const std::vector<g::ItemRef> itemsBefore = block.ItemsOfFeature(1);

    g::Section curves{geomtest::PlaneY(0), {Line(1, 50, 0, 60, 0), Line(2, 60, 0, 60, 5)}};
    g::Shape withCurves;
    ASSERT_TRUE(g::AddCurves(block, 2, curves, ids, withCurves).ok);
    ASSERT_TRUE(withCurves.impl_);
    EXPECT_EQ(withCurves.impl_->facts, block.impl_->facts);
    EXPECT_EQ(withCurves.Faces(), facesBefore);
    EXPECT_EQ(withCurves.Edges(), edgesBefore);
    EXPECT_EQ(withCurves.Curves().size(), 2u);
    for (int i = 1; i <= faces; ++i) {
        const Bnd_Box& a = withCurves.impl_->FaceBox(i);
        Bnd_Box fresh;
        BRepBndLib::Add(withCurves.impl_->faces.FindKey(i), fresh);
        ASSERT_FALSE(a.IsVoid()) << i;
        EXPECT_EQ(a.CornerMin().Distance(fresh.CornerMin()), 0) << i;
        EXPECT_EQ(a.CornerMax().Distance(fresh.CornerMax()), 0) << i;
    }

    // The state the curves were added to is unchanged: no curves, the same items.
    EXPECT_TRUE(block.Curves().empty());
    EXPECT_EQ(block.Faces(), facesBefore);
    EXPECT_EQ(block.Edges(), edgesBefore);
    EXPECT_EQ(block.ItemsOfFeature(1).size(), itemsBefore.size());
    EXPECT_TRUE(block.ItemsOfFeature(2).empty());
    EXPECT_EQ(withCurves.ItemsOfFeature(2).size(), 2u);

    // A cut after the curves names its faces and edges as one straight after the block does.
    g::ExtrudeOp cut;
    cut.featureId = 3;
    cut.section = {geomtest::PlaneY(10), {geomtest::CircleEntity(1, 20, 10, 3)}};
    cut.cut = true;
    cut.flip = true;
    cut.side1 = {g::DepthType::ThroughAll};
    g::IdTable ids2 = ids;
    g::Shape afterCurves, afterBlock;
    ASSERT_TRUE(g::Extrude(withCurves, cut, ids, afterCurves).ok);
    ASSERT_TRUE(g::Extrude(block, cut, ids2, afterBlock).ok);
    EXPECT_EQ(afterCurves.Faces(), afterBlock.Faces());
    EXPECT_EQ(afterCurves.Edges(), afterBlock.Edges());
    EXPECT_NE(afterCurves.impl_->facts, withCurves.impl_->facts);
}

}  // namespace
