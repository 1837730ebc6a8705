// The kernel façade's feature operations: volumes, topology and ids of extrudes, cuts and revolves.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS.hxx>
#include <gp_Pln.hxx>
#include <gtest/gtest.h>

#include "platform/simhost/geom/geom.h"
#include "platform/simhost/geom/geom_internal.h"
#include "tests/platform/geom_test_support.h"
#include "platform/math_constants.h"

namespace g = simhost::geom;
using geomtest::CircleEntity;
using geomtest::Line;
using geomtest::RectLoop;

namespace {
void AddRect(g::Section& s, int firstId, double x0, double y0, double x1, double y1) {
    for (const g::SectionEntity& e : RectLoop(x0, y0, x1, y1, firstId)) s.entities.push_back(e);
}

g::ExtrudeOp Blind(int fid, g::Section s, double depth, bool cut = false) {
    g::ExtrudeOp op;
    op.featureId = fid;
    op.section = std::move(s);
    op.cut = cut;
    op.side1 = {g::DepthType::Blind, depth, 0};
    return op;
}

// A 40x20x10 block from the y=0 plane (x 0..40, y 0..10, z -20..0).
g::Shape Block(g::IdTable& ids) {
    g::Section s{geomtest::PlaneY(), {}};
    AddRect(s, 1, 0, 0, 40, 20);
    g::Shape out;
    g::Status st = g::Extrude(g::Shape{}, Blind(10, s, 10), ids, out);
    EXPECT_TRUE(st.ok) << st.message;
    return out;
}

g::Shape BlockWithHole(g::IdTable& ids, g::Shape* block = nullptr) {
    g::Shape b = Block(ids);
    if (block) *block = b;
    g::ExtrudeOp cut;
    cut.featureId = 11;
    cut.section = {geomtest::PlaneY(), {CircleEntity(1, 20, 10, 3)}};
    cut.cut = true;
    cut.side1 = {g::DepthType::ThroughAll, 0, 0};
    g::Shape out;
    g::Status st = g::Extrude(b, cut, ids, out);
    EXPECT_TRUE(st.ok) << st.message;
    return out;
}

g::MassProps Mass(const g::Shape& s) {
    g::MassProps m;
    g::Status st = s.MassProperties(m);
    EXPECT_TRUE(st.ok) << st.message;
    return m;
}

// Id of the face whose outward normal at its centre is `n` (planar faces of the block).
int FaceFacing(const g::Shape& s, g::Vec3 n) {
    for (int id : s.Faces()) {
        g::SurfaceData d;
        if (!s.FaceData(id, d) || d.type != g::SurfaceType::Plane) continue;
        g::SurfaceEval ev;
        if (!s.FaceEval(id, (d.uMin + d.uMax) / 2, (d.vMin + d.vMax) / 2, ev)) continue;
        if (g::Length(ev.normal - n) < 1e-9) return id;
    }
    return 0;
}

}  // namespace

TEST(GeomExtrude, BlockWithThroughHole) {
    g::IdTable ids;
    g::Shape s = BlockWithHole(ids);
    g::MassProps m = Mass(s);
    EXPECT_NEAR(m.volume, 8000 - 90 * kPi, 1e-9 * 8000);
    EXPECT_NEAR(m.centre.x, 20, 1e-9);
    EXPECT_NEAR(m.centre.y, 5, 1e-9);
    EXPECT_NEAR(m.centre.z, -10, 1e-9);
    EXPECT_EQ(s.Faces().size(), 8u);
    EXPECT_EQ(s.Edges().size(), 18u);
    int arcs = 0, cylinders = 0;
    for (int e : s.Edges()) {
        g::EdgeData d;
        ASSERT_TRUE(s.EdgeInfo(e, d).ok);
        if (d.type == g::EdgeType::Arc) {
            ++arcs;
            EXPECT_NEAR(d.radius, 3, 1e-9);
            EXPECT_NEAR(d.length, 3 * kPi, 1e-7);
        }
        int f1 = 0, f2 = 0;
        ASSERT_TRUE(s.EdgeFaces(e, f1, f2).ok) << e;
        EXPECT_NE(f1, f2);
    }
    for (int f : s.Faces()) {
        g::SurfaceData d;
        ASSERT_TRUE(s.FaceData(f, d).ok);
        if (d.type == g::SurfaceType::Cylinder) ++cylinders;
    }
    EXPECT_EQ(arcs, 4);
    EXPECT_EQ(cylinders, 2);
    ASSERT_EQ(s.Bodies().size(), 1u);
    EXPECT_EQ(s.Bodies()[0].faces.size(), 8u);
}

TEST(GeomExtrude, DepthTypesGiveTheirVolumes) {
    struct Case {
        const char* name;
        g::DepthSide side1, side2;
        bool flip;
        double volume, cy;
    } cases[] = {
        {"blind", {g::DepthType::Blind, 10, 0}, {}, false, 8000, 5},
        {"blind flipped", {g::DepthType::Blind, 10, 0}, {}, true, 8000, -5},
        {"symmetric", {g::DepthType::Symmetric, 10, 0}, {}, false, 8000, 0},
        {"two sides", {g::DepthType::Blind, 6, 0}, {g::DepthType::Blind, 4, 0}, false, 8000, 1},
        {"second side alone", {}, {g::DepthType::Blind, 10, 0}, false, 8000, -5},
        {"negative depth", {g::DepthType::Blind, -10, 0}, {}, false, 8000, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g::IdTable ids;
        g::Section s{geomtest::PlaneY(), {}};
        AddRect(s, 1, 0, 0, 40, 20);
        g::ExtrudeOp op = Blind(1, s, 0);
        op.side1 = c.side1;
        op.side2 = c.side2;
        op.flip = c.flip;
        g::Shape out;
        g::Status st = g::Extrude(g::Shape{}, op, ids, out);
        ASSERT_TRUE(st.ok) << st.message;
        g::MassProps m = Mass(out);
        EXPECT_NEAR(m.volume, c.volume, 1e-9 * c.volume);
        EXPECT_NEAR(m.centre.y, c.cy, 1e-9);
        EXPECT_EQ(out.Faces().size(), 6u);
    }
}

TEST(GeomExtrude, BoundedDepthsStopAtTheirFaces) {
    // From y=30 down (flipped) onto the block's top face at y=10.
    struct Case {
        const char* name;
        g::DepthType type;
        double x0, x1;  // section extent along x; the block spans 0..40
        bool ok;
        double added;
    } cases[] = {
        {"to next", g::DepthType::ToNext, 10, 20, true, 10 * 10 * 20},
        {"until face", g::DepthType::UntilFace, 10, 20, true, 10 * 10 * 20},
        {"until face past its edge", g::DepthType::UntilFace, 30, 50, false, 0},
        {"to selected face, extended", g::DepthType::ToSelected, 30, 50, true, 20 * 10 * 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g::IdTable ids;
        g::Shape block = Block(ids);
        int top = FaceFacing(block, {0, 1, 0});
        ASSERT_NE(top, 0);
        g::Section s{geomtest::PlaneY(30), {}};
        AddRect(s, 1, c.x0, 5, c.x1, 15);
        g::ExtrudeOp op = Blind(20, s, 0);
        op.flip = true;
        op.side1 = {c.type, 0, top};
        g::Shape out;
        g::Status st = g::Extrude(block, op, ids, out);
        ASSERT_EQ(st.ok, c.ok) << st.message;
        if (!c.ok) {
            EXPECT_FALSE(st.message.empty());
            continue;
        }
        EXPECT_NEAR(Mass(out).volume, 8000 + c.added, 1e-9 * 8000);
    }
}

TEST(GeomExtrude, SecondSideBoundedByAnExtendedFace) {
    g::IdTable ids;
    g::Shape block = Block(ids);
    int bottom = FaceFacing(block, {0, -1, 0});
    ASSERT_NE(bottom, 0);
    // From y=5: 10 up, and down to the bottom plane y=0, partly beside the block (x 40..50).
    g::Section s{geomtest::PlaneY(5), {}};
    AddRect(s, 1, 30, 5, 50, 15);
    g::ExtrudeOp op = Blind(22, s, 10);
    op.side2 = {g::DepthType::ToSelected, 0, bottom};
    g::Shape out;
    g::Status st = g::Extrude(block, op, ids, out);
    ASSERT_TRUE(st.ok) << st.message;
    EXPECT_NEAR(Mass(out).volume, 8000 + 200 * 15 - 1000, 1e-9 * 10000);
    g::Vec3 lo, hi;
    ASSERT_TRUE(out.Outline(lo, hi).ok);
    EXPECT_NEAR(lo.y, 0, 1e-6);
    EXPECT_NEAR(hi.y, 15, 1e-6);
}

TEST(GeomExtrude, CutToNextStopsAtTheFarSide) {
    g::IdTable ids;
    g::Shape block = Block(ids);
    // A pocket from the top face down: the next face met is the bottom, so it goes through.
    g::Section s{geomtest::PlaneY(10), {}};
    AddRect(s, 1, 5, 5, 10, 10);
    g::ExtrudeOp op = Blind(21, s, 0, true);
    op.flip = true;
    op.side1 = {g::DepthType::ToNext, 0, 0};
    g::Shape out;
    g::Status st = g::Extrude(block, op, ids, out);
    ASSERT_TRUE(st.ok) << st.message;
    EXPECT_NEAR(Mass(out).volume, 8000 - 250, 1e-9 * 8000);
    // A blind pocket half way.
    op.side1 = {g::DepthType::Blind, 4, 0};
    ASSERT_TRUE(g::Extrude(block, op, ids, out).ok);
    EXPECT_NEAR(Mass(out).volume, 8000 - 100, 1e-9 * 8000);
}

TEST(GeomExtrude, FailuresAreReported) {
    g::IdTable ids;
    g::Shape block = Block(ids);
    g::Shape out = block;
    // A cut in the air removes nothing.
    g::Section air{geomtest::PlaneY(50), {}};
    AddRect(air, 1, 0, 0, 5, 5);
    g::Status st = g::Extrude(block, Blind(30, air, 5, true), ids, out);
    EXPECT_FALSE(st.ok);
    EXPECT_NE(st.message.find("removes no material"), std::string::npos) << st.message;
    // A cut drawn on the top face but going away from the material only touches it.
    g::Section onTop{geomtest::PlaneY(10), {}};
    AddRect(onTop, 1, 5, 5, 15, 15);
    st = g::Extrude(block, Blind(30, onTop, 5, true), ids, out);
    EXPECT_FALSE(st.ok);
    EXPECT_NE(st.message.find("removes no material"), std::string::npos) << st.message;
    // Nothing to cut.
    EXPECT_FALSE(g::Extrude(g::Shape{}, Blind(31, air, 5, true), ids, out).ok);
    // Open section for a protrusion; branching section; zero depth.
    g::Section open{geomtest::PlaneY(), {Line(1, 0, 0, 10, 0), Line(2, 10, 0, 10, 10)}};
    EXPECT_FALSE(g::Extrude(g::Shape{}, Blind(32, open, 5), ids, out).ok);
    g::Section branch{geomtest::PlaneY(), {}};
    AddRect(branch, 1, 0, 0, 10, 10);
    branch.entities.push_back(Line(9, 10, 10, 20, 20));
    branch.entities.push_back(Line(10, 10, 10, 20, 0));
    EXPECT_FALSE(g::Extrude(g::Shape{}, Blind(33, branch, 5), ids, out).ok);
    g::Section ok{geomtest::PlaneY(), {}};
    AddRect(ok, 1, 0, 0, 10, 10);
    EXPECT_FALSE(g::Extrude(g::Shape{}, Blind(34, ok, 0), ids, out).ok);
    // A failed operation leaves the output alone.
    EXPECT_NEAR(Mass(out).volume, 8000, 1e-6);
}

TEST(GeomExtrude, NestedLoopsMakeFacesWithHoles) {
    // Outer square, a square hole, and an island inside the hole.
    g::Section s{geomtest::PlaneY(), {}};
    AddRect(s, 1, 0, 0, 30, 30);
    AddRect(s, 5, 5, 5, 25, 25);
    AddRect(s, 9, 10, 10, 20, 20);
    g::ProfileInfo info;
    ASSERT_TRUE(g::AnalyseSection(s, info).ok);
    EXPECT_EQ(info.closedLoops, 3);
    EXPECT_EQ(info.faces, 2);
    g::IdTable ids;
    g::Shape out;
    ASSERT_TRUE(g::Extrude(g::Shape{}, Blind(1, s, 2), ids, out).ok);
    EXPECT_NEAR(Mass(out).volume, (900 - 400 + 100) * 2, 1e-9 * 1200);
    EXPECT_EQ(out.Bodies().size(), 2u);
    std::vector<int> all = out.Faces();
    EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), all.size());
    // Entity ids used twice still give every face an id of its own.
    g::Section same{geomtest::PlaneY(), {}};
    AddRect(same, 1, 0, 0, 10, 10);
    for (auto& e : same.entities) e.id = 7;
    ASSERT_TRUE(g::Extrude(g::Shape{}, Blind(2, same, 2), ids, out).ok);
    std::vector<int> faces = out.Faces();
    EXPECT_EQ(std::set<int>(faces.begin(), faces.end()).size(), 6u);
}

TEST(GeomExtrude, LoopsNestByTheLoopsAroundThemAlone) {
    // The faces and volumes of nested loops, and how many pairs of loops were tried to nest them: each loop
    // against the loops whose boxes hold it, not against every other loop.
    struct Case {
        const char* name;
        std::vector<g::SectionEntity> entities;
        int loops, faces;
        double area;
        long pairs;  // at most
    };
    std::vector<g::SectionEntity> grid = RectLoop(0, 0, 100, 100, 1);
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) grid.push_back(CircleEntity(10 + 9 * i + j, 10 + 10 * i, 10 + 10 * j, 2));
    std::vector<g::SectionEntity> rings;
    for (int k = 0; k < 4; ++k) {
        const double r = 40 - 8 * k;
        for (const g::SectionEntity& e : RectLoop(-r, -r, r, r, 1 + 4 * k)) rings.push_back(e);
    }
    std::vector<g::SectionEntity> apart = RectLoop(0, 0, 10, 10, 1);
    for (const g::SectionEntity& e : RectLoop(20, 0, 30, 10, 5)) apart.push_back(e);
    apart.push_back(CircleEntity(9, 5, 5, 2));
    apart.push_back(CircleEntity(10, 25, 5, 2));
    const Case cases[] = {
        // 81 holes in one plate: each hole tried against the plate, the plate against nothing.
        {"plateOfHoles", grid, 82, 1, 100 * 100 - 81 * 4 * kPi, 81},
        // Four squares one inside the other: two faces, each with one hole.
        {"rings", rings, 4, 2, 80 * 80 - 64 * 64 + 48 * 48 - 32 * 32, 6},
        {"twoPlatesEachWithAHole", apart, 4, 2, 2 * (100 - 4 * kPi), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g::Section s{geomtest::PlaneY(), c.entities};
        const long before = g::LoopPairsTried();
        g::ProfileInfo info;
        ASSERT_TRUE(g::AnalyseSection(s, info).ok);
        EXPECT_LE(g::LoopPairsTried() - before, c.pairs);
        EXPECT_EQ(info.closedLoops, c.loops);
        EXPECT_EQ(info.faces, c.faces);
        g::IdTable ids;
        g::Shape out;
        ASSERT_TRUE(g::Extrude(g::Shape{}, Blind(1, s, 2), ids, out).ok);
        EXPECT_NEAR(Mass(out).volume, 2 * c.area, 1e-6 * c.area);
        EXPECT_EQ(out.Bodies().size(), static_cast<size_t>(c.faces));
    }
}

TEST(GeomExtrude, LoopsThatCrossOrTouchMakeNoFaceAndOnlyCurvesNearEachOtherAreTried) {
    // Loops of one section whose curves cross or touch are refused, whether both are outer loops or one would be a
    // hole; nested loops, however near, are not. The curves tried against each other are those whose boxes meet:
    // each hole's two halves against the halves of the round plate around it, not every pair of curves.
    auto with = [](std::vector<g::SectionEntity> a, const std::vector<g::SectionEntity>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<g::SectionEntity> disc = {CircleEntity(1, 50, 50, 60)};
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) disc.push_back(CircleEntity(10 + 9 * i + j, 10 + 10 * i, 10 + 10 * j, 2));
    const struct {
        const char* name;
        std::vector<g::SectionEntity> entities;
        bool refused;
        long pairs;  // curves tried, at most
    } cases[] = {
        {"twoCirclesAcross", {CircleEntity(1, 0, 0, 8), CircleEntity(2, 10, 0, 8)}, true, 4},
        {"twoCirclesTouching", {CircleEntity(1, 0, 0, 5), CircleEntity(2, 0, 10, 5)}, true, 4},
        {"squareAcrossASquare", with(RectLoop(0, 0, 40, 10, 1), RectLoop(15, -10, 25, 20, 5)), true, 16},
        {"holeAcrossItsPlate", with(RectLoop(0, 0, 20, 20, 1), {CircleEntity(5, 10, 18, 5)}), true, 8},
        {"holeTouchingItsPlate", with(RectLoop(0, 0, 20, 20, 1), {CircleEntity(5, 10, 15, 5)}), true, 8},
        {"holeNearItsPlate", with(RectLoop(0, 0, 20, 20, 1), {CircleEntity(5, 10, 14.99, 5)}), false, 8},
        {"roundPlateOfHoles", disc, false, 4 * 81},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const long before = g::LoopCurvePairsTried();
        g::ProfileInfo info;
        const g::Status st = g::AnalyseSection(g::Section{geomtest::PlaneY(), c.entities}, info);
        EXPECT_EQ(st.ok, !c.refused) << st.message;
        if (c.refused) {
            EXPECT_EQ(st.message, "loops of the section cross or touch one another");
        } else {
            EXPECT_EQ(info.faces, 1);
        }
        EXPECT_LE(g::LoopCurvePairsTried() - before, c.pairs);
    }
}

TEST(GeomExtrude, AFaceIsCheckedAsTheKernelsAnalyserChecksItEachVertexAndEdgeInAFaceOfItsOwn) {
    // The verdict on faces sound and flawed is the kernel's analyser's; the vertices and edges of a polygon of n
    // edges are checked in faces of one edge each, not in the face of n.
    auto polygon = [](const std::vector<gp_Pnt>& points) {
        BRepBuilderAPI_MakePolygon p;
        for (const gp_Pnt& q : points) p.Add(q);
        p.Close();
        return p.Wire();
    };
    auto ring = [](int n, double r, double z) {
        std::vector<gp_Pnt> points;
        for (int i = 0; i < n; ++i)
            points.emplace_back(r * std::cos(2 * kPi * i / n), r * std::sin(2 * kPi * i / n), z);
        return points;
    };
    const gp_Pln plane;
    auto faceOf = [&](const TopoDS_Wire& outer, const std::vector<TopoDS_Wire>& holes = {}) {
        BRepBuilderAPI_MakeFace f(plane, outer, true);
        for (const TopoDS_Wire& h : holes) f.Add(h);
        return f.Face();
    };
    // Its 100th corner moved past the first: the two edges there cross the wire's first edges.
    std::vector<gp_Pnt> crossed = ring(200, 50, 0);
    crossed[100] = gp_Pnt(70, 1, 0);
    const TopoDS_Wire square = polygon({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
    const TopoDS_Wire inner = polygon({{4, 4, 0}, {4, 6, 0}, {6, 6, 0}, {6, 4, 0}});  // clockwise
    TopoDS_Face movedVertex = faceOf(polygon({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}));
    {
        TopExp_Explorer v(movedVertex, TopAbs_VERTEX);
        BRep_Builder().UpdateVertex(TopoDS::Vertex(v.Current()), gp_Pnt(0.5, 0.5, 0), 1e-7);
    }
    TopoDS_Face notSameParameter = faceOf(polygon({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}));
    {
        TopExp_Explorer e(notSameParameter, TopAbs_EDGE);
        BRep_Builder().SameParameter(TopoDS::Edge(e.Current()), false);
    }
    struct Case {
        const char* name;
        TopoDS_Face face;
        bool valid;
    } cases[] = {
        {"square", faceOf(square), true},
        {"polygonOf200", faceOf(polygon(ring(200, 50, 0))), true},
        {"polygonOf200CrossedFarFromItsStart", faceOf(polygon(crossed)), false},
        {"squareWithAHole", faceOf(square, {inner}), true},
        {"holeTurnedTheWrongWay", faceOf(square, {TopoDS::Wire(inner.Reversed())}), false},
        {"bowTie", faceOf(polygon({{0, 0, 0}, {10, 10, 0}, {10, 0, 0}, {0, 10, 0}})), false},
        {"cornerOffThePlane", faceOf(polygon({{0, 0, 0}, {10, 0, 0}, {10, 10, 1}, {0, 10, 0}})), false},
        {"vertexAwayFromItsEdges", movedVertex, false},
        {"edgeNotSameParameter", notSameParameter, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.face.IsNull());
        EXPECT_EQ(BRepCheck_Analyzer(c.face).IsValid(), c.valid);
        const long before = g::FaceCheckContextEdges(), pairsBefore = g::WirePairsHeld();
        EXPECT_EQ(g::FaceValid(c.face), c.valid);
        int edges = 0, vertices = 0;
        for (TopExp_Explorer e(c.face, TopAbs_EDGE); e.More(); e.Next()) ++edges;
        for (TopExp_Explorer v(c.face, TopAbs_VERTEX); v.More(); v.Next()) ++vertices;
        // Each vertex in each of its edges and in a face of one edge, each edge in a face of its own.
        EXPECT_LE(g::FaceCheckContextEdges() - before, 2L * vertices + edges);
        // The wires' edges tried against each other by runs of 64: the whole polygon's wire holds 19,900 pairs.
        EXPECT_LE(g::WirePairsHeld() - pairsBefore, 64L * edges);
    }
}

TEST(GeomExtrude, ALongLoopIsJoinedAsTheKernelsWireMakerJoinsItEachVertexFoundNearby) {
    // The wire is the kernel's wire maker's, edge by edge: the same edges turned the same way, the same vertices
    // shared, moved and grown, or the same refusal.
    // Each edge as given or copied, its way, its vertices' points and tolerances, which vertices it shares.
    using Edges = std::vector<TopoDS_Edge>;
    auto describe = [](const TopoDS_Wire& w, const Edges& given) {
        TopTools_IndexedMapOfShape vertices;
        std::string out = w.Closed() ? "closed" : "open";
        char buf[160];
        for (TopoDS_Iterator it(w); it.More(); it.Next()) {
            const bool copied =
                std::none_of(given.begin(), given.end(), [&](const TopoDS_Edge& e) { return e.IsSame(it.Value()); });
            out += copied ? " copied" : " given";
            out += it.Value().Orientation() == TopAbs_REVERSED ? " -(" : " +(";
            for (TopoDS_Iterator v(it.Value()); v.More(); v.Next()) {
                const TopoDS_Vertex& x = TopoDS::Vertex(v.Value());
                const gp_Pnt p = BRep_Tool::Pnt(x);
                std::snprintf(buf, sizeof buf, "v%d %.17g %.17g %.17g ~%.17g ", vertices.Add(x), p.X(), p.Y(), p.Z(),
                              BRep_Tool::Tolerance(x));
                out += buf;
            }
            out += ")";
        }
        return out;
    };
    // A loop through the points, each edge with vertices of its own; `back` edges are made the other way and
    // turned, `open` leaves the last edge out.
    auto loop = [](const std::vector<gp_Pnt>& points, int back = 0, bool open = false) {
        Edges edges;
        const size_t n = points.size();
        for (size_t i = 0; i + (open ? 1 : 0) < n; ++i) {
            const gp_Pnt &a = points[i], &b = points[(i + 1) % n];
            const bool turned = back && i % static_cast<size_t>(back) == 0;
            const TopoDS_Edge e = BRepBuilderAPI_MakeEdge(turned ? b : a, turned ? a : b).Edge();
            edges.push_back(turned ? TopoDS::Edge(e.Reversed()) : e);
        }
        return edges;
    };
    auto ring = [](int n, double cx) {
        std::vector<gp_Pnt> points;
        for (int i = 0; i < n; ++i)
            points.emplace_back(cx + 10 * std::cos(2 * kPi * i / n), 10 * std::sin(2 * kPi * i / n), 0);
        return points;
    };
    // Each edge ends `gap` short of where the next begins.
    auto gapped = [](const std::vector<gp_Pnt>& points, double gap) {
        Edges edges;
        for (size_t i = 0; i < points.size(); ++i) {
            const gp_Pnt b = points[(i + 1) % points.size()];
            edges.push_back(BRepBuilderAPI_MakeEdge(points[i], gp_Pnt(b.X() + gap, b.Y(), b.Z())).Edge());
        }
        return edges;
    };
    struct Case {
        const char* name;
        std::function<Edges()> edges;
    } cases[] = {
        {"polygon", [&] { return loop(ring(12, 0)); }},
        {"someEdgesMadeTheOtherWay", [&] { return loop(ring(12, 0), 3); }},
        {"edgesThatShareTheirVertices",
         [&] {
             BRepBuilderAPI_MakePolygon p;
             for (const gp_Pnt& q : ring(6, 0)) p.Add(q);
             p.Close();
             Edges edges;
             for (TopoDS_Iterator it(p.Wire()); it.More(); it.Next()) edges.push_back(TopoDS::Edge(it.Value()));
             return edges;
         }},
        {"openChain", [&] { return loop(ring(6, 0), 0, true); }},
        {"endsApartWithinTheirTolerance", [&] { return gapped(ring(12, 0), 3e-8); }},
        {"aVertexOfWideTolerance",
         [&] {
             Edges edges = gapped(ring(8, 0), 5e-4);
             TopoDS_Iterator v(edges[2]);
             v.Next();
             BRep_Builder().UpdateVertex(TopoDS::Vertex(v.Value()), 1e-3);
             return edges;
         }},
        {"aLoopThatTouchesItself",
         [&] {
             return loop({{0, 0, 0},
                          {10, 0, 0},
                          {10, 10, 0},
                          {5, 10, 0},
                          {10, 3e-8, 0},
                          {20, 0, 0},
                          {20, -10, 0},
                          {0, -10, 0}});
         }},
        // The seventh point is within the tolerance of both the first and the fourth.
        {"aPointNearTwoOfTheWiresVertices",
         [&] {
             return loop({{0, 0, 0},
                          {10, 0, 0},
                          {10, 10, 0},
                          {1.5e-7, 0, 0},
                          {0, -10, 0},
                          {-10, 0, 0},
                          {7.5e-8, 0, 0},
                          {0, 20, 0}});
         }},
        {"farFromTheOrigin", [&] { return loop(ring(12, 1e9)); }},
        {"anEdgeApart",
         [&] {
             Edges edges = loop(ring(6, 0), 0, true);
             edges.push_back(BRepBuilderAPI_MakeEdge(gp_Pnt(50, 50, 0), gp_Pnt(60, 50, 0)).Edge());
             return edges;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Edges forKernel = c.edges(), forJoin = c.edges();
        BRepBuilderAPI_MakeWire kernel;
        bool kernelDone = true;
        for (const TopoDS_Edge& e : forKernel) {
            kernel.Add(e);
            kernelDone = kernelDone && kernel.IsDone();
            if (!kernelDone) break;
        }
        TopoDS_Wire joined;
        ASSERT_EQ(g::JoinWire(forJoin, joined), kernelDone);
        if (kernelDone) {
            EXPECT_EQ(describe(joined, forJoin), describe(kernel.Wire(), forKernel));
        }
    }
}

TEST(GeomExtrude, APolygonsEdgesAreJoinedEachAgainstTheFewVerticesNearIt) {
    // The wire maker measured each new edge's vertices against every vertex of the wire so far.
    const int n = 600;
    g::Section s{geomtest::PlaneY(), {}};
    for (int i = 0; i < n; ++i) {
        const double a = 2 * kPi * i / n, b = 2 * kPi * (i + 1) / n;
        s.entities.push_back(Line(1 + i, 50 * std::cos(a), 50 * std::sin(a), 50 * std::cos(b), 50 * std::sin(b)));
    }
    const long before = g::WireVerticesTried();
    g::IdTable ids;
    g::Shape out;
    const g::Status st = g::Extrude(g::Shape{}, Blind(1, s, 2), ids, out);
    ASSERT_TRUE(st.ok) << st.message;
    EXPECT_NEAR(Mass(out).volume, 2 * 0.5 * n * 50 * 50 * std::sin(2 * kPi / n), 1e-6);
    EXPECT_GT(g::WireVerticesTried() - before, n);
    EXPECT_LE(g::WireVerticesTried() - before, 8L * n);
}

TEST(GeomExtrude, AFaceOfManyHolesIsCheckedAsAFaceOfFew) {
    // Holes that cross each other or the outer loop make the same face, or the same failure, among few holes
    // (checked as one face) as among many (checked by groups of holes that meet).
    struct Flaw {
        const char* name;
        std::vector<g::SectionEntity> extra;
    } flaws[] = {
        {"none", {}},
        {"twoHolesCross", {CircleEntity(90, 50, 80, 3), CircleEntity(91, 53, 80, 3)}},
        {"aHoleCrossesTheOuterLoop", {CircleEntity(90, 99, 80, 3)}},
        {"aHoleTouchesAnother", {CircleEntity(90, 50, 80, 3), CircleEntity(91, 50, 86, 3)}},
    };
    for (const Flaw& f : flaws) {
        SCOPED_TRACE(f.name);
        std::string message[2];
        double volume[2] = {0, 0};
        const int plain[2] = {3, 20};  // holes besides the flaw
        for (int k = 0; k < 2; ++k) {
            g::Section s{geomtest::PlaneY(), RectLoop(0, 0, 100, 100, 1)};
            for (int i = 0; i < plain[k]; ++i) s.entities.push_back(CircleEntity(10 + i, 10 + 4 * i, 20, 1));
            for (const g::SectionEntity& e : f.extra) s.entities.push_back(e);
            g::IdTable ids;
            g::Shape out;
            const g::Status st = g::Extrude(g::Shape{}, Blind(1, s, 2), ids, out);
            message[k] = st.ok ? "ok" : st.message;
            volume[k] = st.ok ? Mass(out).volume + 2 * kPi * plain[k] : 0;
        }
        EXPECT_EQ(message[0], message[1]);
        EXPECT_NEAR(volume[0], volume[1], 1e-6 * 20000);
    }
}

TEST(GeomExtrude, OpenSectionCutKeepsTheOtherSide) {
    struct Case {
        g::MaterialSide side;
        double cx;
    } cases[] = {{g::MaterialSide::Left, 30}, {g::MaterialSide::Right, 10}};
    for (const Case& c : cases) {
        g::IdTable ids;
        g::Shape block = Block(ids);
        int xMin = FaceFacing(block, {-1, 0, 0});
        int xMax = FaceFacing(block, {1, 0, 0});
        // A line across the block at x=20, running along the section's +y (world -z).
        g::ExtrudeOp op;
        op.featureId = 40;
        op.cut = true;
        op.section = {geomtest::PlaneY(), {Line(1, 20, -5, 20, 25)}};
        op.side1 = {g::DepthType::ThroughAll, 0, 0};
        op.materialSide = c.side;
        g::Shape out;
        g::Status st = g::Extrude(block, op, ids, out);
        ASSERT_TRUE(st.ok) << st.message;
        g::MassProps m = Mass(out);
        EXPECT_NEAR(m.volume, 4000, 1e-9 * 4000);
        EXPECT_NEAR(m.centre.x, c.cx, 1e-9);
        int gone = c.side == g::MaterialSide::Left ? xMin : xMax;
        int kept = c.side == g::MaterialSide::Left ? xMax : xMin;
        EXPECT_EQ(out.StateOf(gone), g::ItemState::Inactive);
        EXPECT_EQ(out.StateOf(kept), g::ItemState::Active);
        ASSERT_EQ(out.Bodies().size(), 1u);
        EXPECT_EQ(out.Bodies()[0].id, block.Bodies()[0].id);
        EXPECT_EQ(out.FeatureOf(gone), 10);
        // The block's items: its faces and edges still there, then the consumed ones.
        std::vector<g::ItemRef> items = out.ItemsOfFeature(10);
        bool seenGone = false;
        int faces = 0;
        for (const g::ItemRef& it : items) {
            seenGone = seenGone || it.id == gone;
            faces += it.kind == g::ItemKind::Face;
            EXPECT_EQ(out.FeatureOf(it.id), 10);
        }
        EXPECT_TRUE(seenGone);
        EXPECT_EQ(faces, 6);
        EXPECT_EQ(out.ItemsOfFeature(10, false).size() + 1 + 4, items.size());  // a face and its 4 edges gone
    }
}

TEST(GeomRevolve, RingVolumes) {
    // Rectangle r 2..4, z 0..4 on the x/z plane, about the z axis.
    g::Frame f;
    f.x = {1, 0, 0};
    f.y = {0, 0, 1};
    f.z = {0, -1, 0};
    struct Case {
        double from, to, volume;
        bool cut;
    } cases[] = {
        {0, 360, 48 * kPi, false},
        {0, 90, 12 * kPi, false},
        {-45, 45, 12 * kPi, false},
        {0, 90, 8000 - 12 * kPi, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to - c.from);
        g::IdTable ids;
        g::Shape base;
        if (c.cut) {
            // A block holding the quarter ring: x 0..40, y 0..20 (from the z=0 plane upwards in z).
            g::Frame bf;
            g::Section bs{bf, {}};
            AddRect(bs, 1, 0, 0, 40, 20);
            ASSERT_TRUE(g::Extrude(g::Shape{}, Blind(1, bs, 10), ids, base).ok);
        }
        g::RevolveOp op;
        op.featureId = 2;
        op.cut = c.cut;
        op.section = {f, {}};
        AddRect(op.section, 1, 2, 0, 4, 4);
        op.axisStart = {0, 0, 0};
        op.axisEnd = {0, 0, 1};
        op.fromDeg = c.from;
        op.toDeg = c.to;
        g::Shape out;
        g::Status st = g::Revolve(base, op, ids, out);
        ASSERT_TRUE(st.ok) << st.message;
        EXPECT_NEAR(Mass(out).volume, c.volume, 1e-9 * c.volume);
        if (c.to - c.from == 360) {
            // Two cylinders, each closed on a seam that bounds it twice, and two plane annuli: four circles.
            EXPECT_EQ(out.Faces().size(), 4u);
            EXPECT_EQ(out.Edges().size(), 6u);
            int seams = 0;
            for (int e : out.Edges()) {
                int f1 = 0, f2 = 0;
                ASSERT_TRUE(out.EdgeFaces(e, f1, f2).ok);
                if (f1 != f2) continue;
                ++seams;
                g::SurfaceData d;
                ASSERT_TRUE(out.FaceData(f1, d).ok);
                EXPECT_EQ(d.type, g::SurfaceType::Cylinder);
            }
            EXPECT_EQ(seams, 2);
        }
    }
    {
        // Sections touching the axis: a rectangle (a cylinder) and a half disc (a sphere).
        g::SectionEntity half;
        half.id = 2;
        half.kind = g::EntityKind::Arc;
        half.radius = 3;
        half.startAngle = -kPi / 2;
        half.endAngle = kPi / 2;
        g::Section rect{f, {}}, disc{f, {Line(1, 0, 3, 0, -3), half}};
        AddRect(rect, 1, 0, 0, 4, 4);
        for (auto [sec, volume] : {std::pair{rect, 64 * kPi}, std::pair{disc, 36 * kPi}}) {
            g::RevolveOp op;
            op.featureId = 3;
            op.section = sec;
            op.axisEnd = {0, 0, 1};
            g::IdTable ids;
            g::Shape out;
            g::Status st = g::Revolve(g::Shape{}, op, ids, out);
            ASSERT_TRUE(st.ok) << st.message;
            EXPECT_NEAR(Mass(out).volume, volume, 1e-7 * volume);
        }
    }
    g::RevolveOp bad;
    bad.section = {f, {}};
    AddRect(bad.section, 1, -1, 0, 4, 4);  // crosses the axis
    bad.axisEnd = {0, 0, 1};
    g::IdTable ids;
    g::Shape out;
    EXPECT_FALSE(g::Revolve(g::Shape{}, bad, ids, out).ok);
}

TEST(GeomIds, SameOperationsGiveSameIds) {
    g::IdTable a, b;
    g::Shape sa = BlockWithHole(a), sb = BlockWithHole(b);
    EXPECT_EQ(sa.Faces(), sb.Faces());
    EXPECT_EQ(sa.Edges(), sb.Edges());
    EXPECT_EQ(a.next, b.next);
    // Regenerating with the model's table reuses every id.
    int next = a.next;
    g::Shape again = BlockWithHole(a);
    EXPECT_EQ(again.Faces(), sa.Faces());
    EXPECT_EQ(again.Edges(), sa.Edges());
    EXPECT_EQ(a.next, next);
}

TEST(GeomIds, FacesKeepTheirIdsThroughALaterCut) {
    g::IdTable ids;
    g::Shape block;
    g::Shape holed = BlockWithHole(ids, &block);
    for (g::Vec3 n : {g::Vec3{1, 0, 0}, g::Vec3{-1, 0, 0}, g::Vec3{0, 1, 0}, g::Vec3{0, -1, 0}, g::Vec3{0, 0, 1},
                      g::Vec3{0, 0, -1}}) {
        int before = FaceFacing(block, n);
        ASSERT_NE(before, 0);
        EXPECT_EQ(FaceFacing(holed, n), before);
        EXPECT_EQ(holed.FeatureOf(before), 10);
    }
    // Edges of the untouched side faces keep theirs too; the hole's faces belong to the cut.
    std::vector<int> blockEdges = block.Edges(), holedEdges = holed.Edges();
    for (int e : blockEdges) {
        EXPECT_NE(std::find(holedEdges.begin(), holedEdges.end(), e), holedEdges.end()) << e;
    }
    for (int f : holed.Faces()) {
        g::SurfaceData d;
        ASSERT_TRUE(holed.FaceData(f, d).ok);
        if (d.type == g::SurfaceType::Cylinder) {
            EXPECT_EQ(d.feature, 11);
        }
    }
}

TEST(GeomCurves, ClosedLoopsAlsoGiveACompositeCurve) {
    g::IdTable ids;
    g::Section s{geomtest::PlaneY(), {}};
    AddRect(s, 1, 0, 0, 40, 20);
    s.entities.push_back(Line(9, 50, 0, 60, 0));  // open: no composite
    g::Shape out;
    ASSERT_TRUE(g::AddCurves(g::Shape{}, 6, s, ids, out).ok);
    std::vector<int> curves = out.Curves();
    ASSERT_EQ(curves.size(), 6u);
    int composite = curves.back();
    g::EdgeData d;
    ASSERT_TRUE(out.CurveInfo(composite, d).ok);
    EXPECT_EQ(d.type, g::EdgeType::Composite);
    EXPECT_NEAR(d.length, 120, 1e-9);
    EXPECT_NEAR(g::Length(d.start - d.end), 0, 1e-9);
    EXPECT_EQ(out.CurveComponents(composite), std::vector<int>(curves.begin(), curves.begin() + 4));
    EXPECT_TRUE(out.CurveComponents(curves[0]).empty());
    // A T of three lines branches: three curves and no composite.
    g::Section tee{geomtest::PlaneY(), {Line(1, 0, 0, 10, 0), Line(2, 10, 0, 20, 0), Line(3, 10, 0, 10, 10)}};
    g::Shape t;
    ASSERT_TRUE(g::AddCurves(g::Shape{}, 7, tee, ids, t).ok);
    EXPECT_EQ(t.Curves().size(), 3u);
    // Parameterised by arc length over the sides 40, 20, 40, 20.
    struct Case {
        double t;
        g::Vec3 point, direction;
    } cases[] = {
        {0.0, {0, 0, 0}, {1, 0, 0}},     {0.25, {30, 0, 0}, {1, 0, 0}}, {0.4, {40, 0, -8}, {0, 0, -1}},
        {0.6, {28, 0, -20}, {-1, 0, 0}}, {0.9, {0, 0, -12}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        g::CurveEval ev;
        ASSERT_TRUE(out.CurveEvalAt(composite, c.t, ev).ok);
        EXPECT_NEAR(g::Length(ev.point - c.point), 0, 1e-9) << c.t;
        EXPECT_NEAR(g::Length(ev.direction - c.direction), 0, 1e-9) << c.t;
        EXPECT_NEAR(g::Length(ev.d1), 120, 1e-9) << c.t;
    }
}

TEST(GeomFrames, PlaneFrameIsRightHanded) {
    struct Case {
        g::Vec3 normal, hint, x;
    } cases[] = {
        {{0, 0, 2}, {1, 0, 0}, {1, 0, 0}},
        {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}},
        {{1, 0, 0}, {1, 0, 0}, {0, 1, 0}},  // hint along the normal: any perpendicular
    };
    for (const Case& c : cases) {
        g::Frame f = g::PlaneFrame({1, 2, 3}, c.normal, c.hint);
        EXPECT_NEAR(g::Length(f.x - c.x), 0, 1e-12);
        EXPECT_NEAR(g::Length(g::Cross(f.x, f.y) - f.z), 0, 1e-12);
        EXPECT_NEAR(g::Length(f.z - g::Normalized(c.normal)), 0, 1e-12);
        g::Vec3 p = g::ToWorld(f, g::Vec3{1, 2, 3});
        g::Vec3 back = g::ToLocal(f, p);
        EXPECT_NEAR(g::Length(back - g::Vec3{1, 2, 3}), 0, 1e-12);
    }
}

TEST(GeomCurves, SketchedCurvesBecomeEdges) {
    g::IdTable ids;
    g::SectionEntity arc;
    arc.id = 3;
    arc.kind = g::EntityKind::Arc;
    arc.centre = {0, 0};
    arc.radius = 5;
    arc.startAngle = 0;
    arc.endAngle = kPi / 2;
    g::SectionEntity ell;
    ell.id = 4;
    ell.kind = g::EntityKind::Ellipse;
    ell.centre = {20, 0};
    ell.rx = 2;
    ell.ry = 4;
    g::SectionEntity spl;
    spl.id = 5;
    spl.kind = g::EntityKind::Spline;
    spl.points = {{0, 10}, {5, 12}, {10, 10}};
    g::Section s{geomtest::PlaneY(), {Line(1, 0, 0, 10, 0), CircleEntity(2, 0, 0, 1), arc, ell, spl}};
    g::Shape out;
    ASSERT_TRUE(g::AddCurves(g::Shape{}, 5, s, ids, out).ok);
    // The circle and the ellipse in two halves each, then a composite for each of them.
    ASSERT_EQ(out.Curves().size(), 9u);
    double lengths = 0;
    for (int c : out.Curves()) {
        g::EdgeData d;
        ASSERT_TRUE(out.CurveInfo(c, d).ok);
        EXPECT_EQ(d.feature, 5);
        if (d.type == g::EdgeType::Arc && std::abs(d.radius - 1) < 1e-12) lengths += d.length;
    }
    EXPECT_NEAR(lengths, 2 * kPi, 1e-9);
    g::CurveEval ev;
    ASSERT_TRUE(out.CurveEvalAt(out.Curves()[0], 0.5, ev).ok);
    EXPECT_NEAR(ev.point.x, 5, 1e-12);
    EXPECT_NEAR(ev.point.y, 0, 1e-12);
    EXPECT_NEAR(ev.direction.x, 1, 1e-12);
    g::CurveEval sp;
    ASSERT_TRUE(out.CurveEvalAt(out.Curves()[6], 1.0, sp).ok);
    EXPECT_NEAR(sp.point.x, 10, 1e-9);
    EXPECT_NEAR(sp.point.z, -10, 1e-9);  // section y maps to world -z on this plane
}
