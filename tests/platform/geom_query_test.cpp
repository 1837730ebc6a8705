// The kernel façade's queries and data exchange on a 40x20x10 block with a Ø6 through hole.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/simhost/geom/geom.h"
#include "tests/platform/geom_test_support.h"
#include "tests/support/temp_folder.h"
#include "platform/math_constants.h"

namespace g = simhost::geom;
namespace fs = std::filesystem;
using geomtest::Line;

namespace {
g::ExtrudeOp ThroughHole(int featureId, const g::Frame& frame, double cx, double cy, double radius) {
    g::ExtrudeOp hole;
    hole.featureId = featureId;
    hole.cut = true;
    hole.section = {frame, {geomtest::CircleEntity(1, cx, cy, radius)}};
    hole.side1 = {g::DepthType::ThroughAll, 0, 0};
    return hole;
}

class GeomQuery : public ::testing::Test {
protected:
    void SetUp() override {
        // Section on y=0 (x = world x, y = world -z), extruded along +y.
        g::Frame f;
        f.y = {0, 0, -1};
        f.z = {0, 1, 0};
        g::ExtrudeOp block;
        block.featureId = 1;
        block.section = {f,
                         {Line(1, 0, 0, 40, 0), Line(2, 40, 0, 40, 20), Line(3, 40, 20, 0, 20), Line(4, 0, 20, 0, 0)}};
        block.side1 = {g::DepthType::Blind, 10, 0};
        g::Shape b;
        ASSERT_TRUE(g::Extrude(g::Shape{}, block, ids, b).ok);
        ASSERT_TRUE(g::Extrude(b, ThroughHole(2, f, 20, 10, 3), ids, s).ok);
        ASSERT_FALSE(folder_.Dir().empty());
    }

    // Six more Ø3 holes through the block: its front and back faces then hold eight loops each.
    void DrillSixHoles() {
        g::Frame f;
        f.y = {0, 0, -1};
        f.z = {0, 1, 0};
        const double holes[][2] = {{5, 5}, {12, 5}, {28, 5}, {35, 5}, {5, 15}, {35, 15}};
        for (const auto& h : holes) {
            g::Shape next;
            ASSERT_TRUE(
                g::Extrude(s, ThroughHole(static_cast<int>(10 + (&h - holes)), f, h[0], h[1], 1.5), ids, next).ok);
            s = next;
        }
    }

    int FaceOfType(g::SurfaceType t, g::Vec3 probe) {
        for (int id : s.Faces()) {
            g::SurfaceData d;
            g::Nearest n;
            if (s.FaceData(id, d) && d.type == t && s.NearestOnFace(id, probe, n) && n.distance < 1e-7) return id;
        }
        return 0;
    }

    g::IdTable ids;
    g::Shape s;
    TempFolder folder_{"geom_query"};
    fs::path dir = folder_.Dir();
};

}  // namespace

TEST_F(GeomQuery, RayHitsAreSortedWithTheirFaces) {
    std::vector<g::RayHit> hits;
    // One unit beside the hole's axis, so both walls are crossed inside the half-cylinders.
    double w = std::sqrt(8.0);
    ASSERT_TRUE(s.RayHits({21, 5, 10}, {0, 0, -1}, hits).ok);
    ASSERT_EQ(hits.size(), 4u);
    const double expect[] = {10, 20 - w, 20 + w, 30};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(hits[i].t, expect[i], 1e-7);
    EXPECT_EQ(hits[0].faceId, FaceOfType(g::SurfaceType::Plane, {21, 5, 0}));
    EXPECT_EQ(hits[1].faceId, FaceOfType(g::SurfaceType::Cylinder, {21, 5, -10 + w}));
    EXPECT_EQ(hits[2].faceId, FaceOfType(g::SurfaceType::Cylinder, {21, 5, -10 - w}));
    EXPECT_NE(hits[1].faceId, hits[2].faceId);  // the two half-cylinders
    // Through the seams where the half-cylinders meet: each wall still counts once.
    ASSERT_TRUE(s.RayHits({-10, 5, -10}, {1, 0, 0}, hits).ok);
    EXPECT_EQ(hits.size(), 4u);
    // Through the hole along its axis: nothing; beside it, top and bottom.
    ASSERT_TRUE(s.RayHits({20, -5, -10}, {0, 1, 0}, hits).ok);
    EXPECT_TRUE(hits.empty());
    ASSERT_TRUE(s.RayHits({5, 20, -5}, {0, -1, 0}, hits).ok);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits[0].t, 10, 1e-7);
    EXPECT_NEAR(hits[1].point.y, 0, 1e-7);
}

TEST_F(GeomQuery, SurfaceDataAndEvaluation) {
    int top = FaceOfType(g::SurfaceType::Plane, {5, 10, -5});
    int cyl = FaceOfType(g::SurfaceType::Cylinder, {17, 5, -10});
    ASSERT_NE(top, 0);
    ASSERT_NE(cyl, 0);
    g::SurfaceData d;
    ASSERT_TRUE(s.FaceData(cyl, d).ok);
    EXPECT_NEAR(d.radius1, 3, 1e-12);
    EXPECT_NEAR(std::abs(d.frame.z.y), 1, 1e-12);
    EXPECT_NEAR(d.origin.x, 20, 1e-9);
    EXPECT_NEAR(d.origin.z, -10, 1e-9);
    EXPECT_EQ(d.feature, 2);
    // The hole's wall faces into the hole: its outward normal at (17, 5, -10) points to +x.
    double u, v;
    ASSERT_TRUE(s.FaceParam(cyl, {17, 5, -10}, u, v).ok);
    g::SurfaceEval ev;
    ASSERT_TRUE(s.FaceEval(cyl, u, v, ev).ok);
    EXPECT_NEAR(ev.point.x, 17, 1e-9);
    EXPECT_NEAR(ev.normal.x, 1, 1e-9);
    bool inside = false;
    ASSERT_TRUE(s.FaceContainsUv(cyl, u, v, inside).ok);
    EXPECT_TRUE(inside);

    ASSERT_TRUE(s.FaceData(top, d).ok);
    EXPECT_NEAR(std::abs(d.frame.z.y), 1, 1e-12);
    ASSERT_TRUE(s.FaceParam(top, {20, 10, -10}, u, v).ok);
    ASSERT_TRUE(s.FaceContainsUv(top, u, v, inside).ok);
    EXPECT_FALSE(inside);  // in the hole
    ASSERT_TRUE(s.FaceParam(top, {5, 10, -5}, u, v).ok);
    ASSERT_TRUE(s.FaceEval(top, u, v, ev).ok);
    EXPECT_NEAR(ev.normal.y, 1, 1e-12);
    double area = 0;
    ASSERT_TRUE(s.FaceArea(top, area).ok);
    EXPECT_NEAR(area, 800 - 9 * kPi, 1e-7);

    std::vector<g::Contour> contours;
    ASSERT_TRUE(s.FaceContours(top, contours).ok);
    ASSERT_EQ(contours.size(), 2u);
    EXPECT_TRUE(contours[0].outer);
    EXPECT_EQ(contours[0].edges.size(), 4u);
    EXPECT_FALSE(contours[1].outer);
    EXPECT_EQ(contours[1].edges.size(), 2u);
    for (int e : contours[1].edges) {
        g::EdgeData ed;
        ASSERT_TRUE(s.EdgeInfo(e, ed).ok);
        EXPECT_EQ(ed.type, g::EdgeType::Arc);
        EXPECT_NEAR(ed.centre.x, 20, 1e-9);
        EXPECT_NEAR(ed.centre.y, 10, 1e-9);
        EXPECT_NEAR(Length(g::Cross(ed.vector1, ed.vector2) - ed.normal), 0, 1e-9);
        int f1, f2;
        ASSERT_TRUE(s.EdgeFaces(e, f1, f2).ok);
        EXPECT_TRUE(f1 == top || f2 == top);
    }
    EXPECT_FALSE(s.FaceData(99999, d).ok);
}

TEST_F(GeomQuery, EdgeEvaluationAndNearestPoints) {
    // The top face's edge along x at z=0.
    int edge = 0;
    for (int e : s.Edges()) {
        g::EdgeData d;
        s.EdgeInfo(e, d);
        if (d.type == g::EdgeType::Line && std::abs(d.start.y - 10) < 1e-9 && std::abs(d.end.y - 10) < 1e-9 &&
            std::abs(d.start.z) < 1e-9 && std::abs(d.end.z) < 1e-9)
            edge = e;
    }
    ASSERT_NE(edge, 0);
    g::EdgeData d;
    ASSERT_TRUE(s.EdgeInfo(edge, d).ok);
    EXPECT_NEAR(d.length, 40, 1e-9);
    g::CurveEval ev;
    ASSERT_TRUE(s.EdgeEval(edge, 0.25, ev).ok);
    EXPECT_NEAR(ev.point.x, d.start.x + (d.end.x - d.start.x) * 0.25, 1e-9);
    EXPECT_NEAR(Length(ev.d1), 40, 1e-9);
    double t = -1;
    ASSERT_TRUE(s.EdgeParam(edge, {ev.point.x, 15, 3}, t).ok);
    EXPECT_NEAR(t, 0.25, 1e-9);
    g::Nearest n;
    ASSERT_TRUE(s.NearestOnEdge(edge, {50, 10, 0}, n).ok);
    EXPECT_NEAR(n.distance, 10, 1e-9);
    EXPECT_NEAR(n.point.x, 40, 1e-9);

    int top = FaceOfType(g::SurfaceType::Plane, {5, 10, -5});
    ASSERT_TRUE(s.NearestOnFace(top, {30, 25, -5}, n).ok);
    EXPECT_NEAR(n.distance, 15, 1e-9);
    EXPECT_NEAR(n.point.y, 10, 1e-9);

    // A corner: three faces and three edges meet there.
    std::vector<g::ItemRef> items = s.ItemsAtPoint({0, 0, 0});
    int faces = 0, edges = 0;
    for (const auto& it : items) (it.kind == g::ItemKind::Face ? faces : edges)++;
    EXPECT_EQ(faces, 3);
    EXPECT_EQ(edges, 3);
    EXPECT_TRUE(s.ItemsAtPoint({20, 5, -10}).empty());  // inside the hole
}

// The faces at an edge are those whose loops hold it; the solid's faces are read once for all the edges, not
// again for each (a mate picks the faces of each of a thousand holes' rims on one plate).
TEST_F(GeomQuery, TheFacesAtEveryEdgeAreReadFromTheSolidOnce) {
    ASSERT_NO_FATAL_FAILURE(DrillSixHoles());
    std::map<int, std::set<int>> expected;
    for (int face : s.Faces()) {
        std::vector<g::Contour> contours;
        ASSERT_TRUE(s.FaceContours(face, contours).ok);
        for (const g::Contour& c : contours)
            for (int e : c.edges) expected[e].insert(face);
    }
    ASSERT_EQ(expected.size(), s.Edges().size());
    const long before = g::EdgeFaceReads();
    for (int e : s.Edges()) {
        int f1 = 0, f2 = 0;
        ASSERT_TRUE(s.EdgeFaces(e, f1, f2).ok) << e;
        EXPECT_EQ((std::set<int>{f1, f2}), expected[e]) << e;
    }
    EXPECT_LE(g::EdgeFaceReads() - before, static_cast<long>(s.Faces().size()));
}

TEST_F(GeomQuery, ItemsAtAPointAreFoundThroughTheLoopsAroundIt) {
    ASSERT_NO_FATAL_FAILURE(DrillSixHoles());
    const double c = 1.5 / std::sqrt(2.0);
    struct Case {
        const char* name;
        g::Vec3 at;
        size_t faces, edges;
    } cases[] = {
        {"backFace", {10, 10, -10}, 1, 0},
        {"rimOfAHole", {5 + c, 10, -5 - c}, 2, 1},
        // Where the two halves of the hole's wall and rim meet.
        {"rimWhereHalvesMeet", {5 + 1.5, 10, -5}, 3, 3},
        {"wallOfAHole", {5 + c, 5, -5 - c}, 1, 0},
        {"inAHole", {20, 10, -10}, 0, 0},
        {"corner", {0, 10, 0}, 3, 3},
        {"away", {60, 5, -10}, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const g::PointSearchCounts before = g::PointSearches();
        const std::vector<g::ItemRef> items = s.ItemsAtPoint(k.at, 1e-6);
        const g::PointSearchCounts after = g::PointSearches();
        // The items are those within the tolerance, edges before faces.
        std::vector<int> faces, edges, expectFaces, expectEdges;
        for (const g::ItemRef& r : items) {
            if (r.kind == g::ItemKind::Face) {
                faces.push_back(r.id);
            } else {
                EXPECT_TRUE(faces.empty());
                edges.push_back(r.id);
            }
        }
        g::Nearest n;
        for (int id : s.Faces())
            if (s.NearestOnFace(id, k.at, n).ok && n.distance <= 1e-6) expectFaces.push_back(id);
        for (int id : s.Edges())
            if (s.NearestOnEdge(id, k.at, n).ok && n.distance <= 1e-6) expectEdges.push_back(id);
        std::sort(faces.begin(), faces.end());
        std::sort(edges.begin(), edges.end());
        std::sort(expectFaces.begin(), expectFaces.end());
        std::sort(expectEdges.begin(), expectEdges.end());
        EXPECT_EQ(faces, expectFaces);
        EXPECT_EQ(edges, expectEdges);
        EXPECT_EQ(faces.size(), k.faces);
        EXPECT_EQ(edges.size(), k.edges);
        // Of the 33 edges and the faces of eight loops, only those around the point are looked at.
        EXPECT_LE(after.edges - before.edges, 12);
        EXPECT_LE(after.loops - before.loops, 4);
    }
}

TEST_F(GeomQuery, OutlineAndTessellation) {
    g::Vec3 lo, hi;
    ASSERT_TRUE(s.Outline(lo, hi).ok);
    EXPECT_NEAR(lo.x, 0, 1e-6);
    EXPECT_NEAR(lo.z, -20, 1e-6);
    EXPECT_NEAR(hi.x, 40, 1e-6);
    EXPECT_NEAR(hi.y, 10, 1e-6);
    g::Mesh m;
    ASSERT_TRUE(s.Tessellate(0.05, 0.5, m).ok);
    ASSERT_FALSE(m.facets.empty());
    // The facets enclose (nearly) the solid's volume, counter-clockwise seen from outside.
    double vol = 0;
    auto p = [&](int i) { return g::Vec3{m.vertices[3 * i], m.vertices[3 * i + 1], m.vertices[3 * i + 2]}; };
    for (size_t k = 0; k < m.facets.size(); k += 3)
        vol += g::Dot(p(m.facets[k]), g::Cross(p(m.facets[k + 1]), p(m.facets[k + 2]))) / 6;
    EXPECT_NEAR(vol, 8000 - 90 * kPi, 1e-3 * 8000);
    g::Mesh face;
    int top = FaceOfType(g::SurfaceType::Plane, {5, 10, -5});
    ASSERT_TRUE(s.TessellateFace(top, 0.05, 0.5, face).ok);
    EXPECT_FALSE(face.facets.empty());
}

TEST_F(GeomQuery, StlFilesFromTheTessellation) {
    fs::path bin = dir / "part_bin.stl", txt = dir / "part_txt.stl";
    ASSERT_TRUE(s.WriteStl(bin.string(), true, 0.1, 0.5).ok);
    ASSERT_TRUE(s.WriteStl(txt.string(), false, 0.1, 0.5).ok);
    std::ifstream in(bin, std::ios::binary);
    char header[80];
    uint32_t count = 0;
    in.read(header, 80);
    in.read(reinterpret_cast<char*>(&count), 4);
    ASSERT_GT(count, 12u);
    EXPECT_EQ(fs::file_size(bin), 84u + 50u * count);
    std::ifstream t(txt);
    std::string first, word;
    std::getline(t, first);
    EXPECT_EQ(first.rfind("solid", 0), 0u);
    size_t facets = 0;
    while (t >> word) facets += word == "facet";
    EXPECT_EQ(facets, count);
    EXPECT_FALSE(s.WriteStl((dir / "no" / "such" / "x.stl").string(), true, 0.1, 0.5).ok);
}

TEST_F(GeomQuery, StepAndIgesReadBack) {
    g::MassProps m;
    ASSERT_TRUE(s.MassProperties(m).ok);
    struct Case {
        const char* file;
        g::FileKind kind;
        g::LengthUnit unit;
        double tol;
    } cases[] = {
        {"part.stp", g::FileKind::Step, g::LengthUnit::Millimetre, 1e-9},
        {"part_in.stp", g::FileKind::Step, g::LengthUnit::Inch, 1e-9},
        {"part_cm.stp", g::FileKind::Step, g::LengthUnit::Centimetre, 1e-9},
        {"part.igs", g::FileKind::Iges, g::LengthUnit::Millimetre, 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = (dir / c.file).string();
        const long checked = g::StepEntitiesChecked();
        g::Status st = c.kind == g::FileKind::Step ? s.WriteStep(path, c.unit, "part") : s.WriteIges(path, c.unit);
        ASSERT_TRUE(st.ok) << st.message;
        // The file is written without the writer's checks of its entities, whose cost grows with the square of a
        // face's edges.
        EXPECT_EQ(g::StepEntitiesChecked(), checked);
        g::IdTable ids2;
        g::Shape back;
        st = g::Import(g::Shape{}, 7, path, c.kind, ids2, back, c.unit);
        ASSERT_TRUE(st.ok) << st.message;
        g::MassProps mb;
        ASSERT_TRUE(back.MassProperties(mb).ok);
        EXPECT_NEAR(mb.volume, m.volume, c.tol * m.volume);
        EXPECT_EQ(back.Faces().size(), 8u);
        EXPECT_EQ(back.FeatureOf(back.Faces()[0]), 7);
    }
    {
        // A millimetre file read into an inch model comes out scaled.
        std::string path = (dir / "part.stp").string();
        g::IdTable ids2;
        g::Shape back;
        ASSERT_TRUE(g::Import(g::Shape{}, 7, path, g::FileKind::Step, ids2, back, g::LengthUnit::Inch).ok);
        g::MassProps mb;
        ASSERT_TRUE(back.MassProperties(mb).ok);
        EXPECT_NEAR(mb.volume, m.volume / std::pow(25.4, 3), 1e-9 * mb.volume);
        // And a centimetre file read into a millimetre model.
        g::Shape fromCm;
        ASSERT_TRUE(g::Import(g::Shape{}, 7, (dir / "part_cm.stp").string(), g::FileKind::Step, ids2, fromCm,
                              g::LengthUnit::Millimetre)
                        .ok);
        ASSERT_TRUE(fromCm.MassProperties(mb).ok);
        EXPECT_NEAR(mb.volume, m.volume * 1000, 1e-9 * mb.volume);
    }
    g::IdTable ids2;
    g::Shape back;
    EXPECT_FALSE(g::Import(g::Shape{}, 7, (dir / "missing.stp").string(), g::FileKind::Step, ids2, back).ok);
    const g::Status unwritten = s.WriteStep((dir / "no" / "such" / "x.stp").string(), g::LengthUnit::Millimetre, "x");
    EXPECT_FALSE(unwritten.ok);
    EXPECT_NE(unwritten.message.find("cannot write"), std::string::npos) << unwritten.message;
    std::ofstream((dir / "junk.stp").string()) << "not a step file\n";
    EXPECT_FALSE(g::Import(g::Shape{}, 7, (dir / "junk.stp").string(), g::FileKind::Step, ids2, back).ok);
}

// A part whose faces hold many loops (each written after the faces around it) reads back whole from its STEP
// file: every face, the volume and the area.
TEST_F(GeomQuery, StepOfAFaceWithManyHolesReadsBackWhole) {
    g::Frame f;
    f.y = {0, 0, -1};
    f.z = {0, 1, 0};
    g::Shape part = s;
    for (int k = 0; k < 20; ++k) {
        g::Shape next;
        ASSERT_TRUE(g::Extrude(part, ThroughHole(3 + k, f, 2 + 1.8 * k, k % 2 ? 3 : 17, 0.6), ids, next).ok) << k;
        part = next;
    }
    const std::string path = (dir / "holes.stp").string();
    ASSERT_TRUE(part.WriteStep(path, g::LengthUnit::Millimetre, "part").ok);
    g::IdTable ids2;
    g::Shape back;
    ASSERT_TRUE(g::Import(g::Shape{}, 7, path, g::FileKind::Step, ids2, back, g::LengthUnit::Millimetre).ok);
    g::MassProps m, mb;
    ASSERT_TRUE(part.MassProperties(m).ok);
    ASSERT_TRUE(back.MassProperties(mb).ok);
    EXPECT_NEAR(mb.volume, m.volume, 1e-9 * m.volume);
    EXPECT_NEAR(mb.area, m.area, 1e-9 * m.area);
    EXPECT_EQ(back.Faces().size(), part.Faces().size());
    EXPECT_TRUE(g::KernelValid(back));
}

// Volume, area and centre of a block whose face carries several loops, against their sums by hand.
TEST_F(GeomQuery, MassPropertiesOfFacesWithManyLoops) {
    g::Frame f;
    f.y = {0, 0, -1};
    f.z = {0, 1, 0};
    g::Shape two, three;
    ASSERT_TRUE(g::Extrude(s, ThroughHole(3, f, 6, 5, 2), ids, two).ok);
    ASSERT_TRUE(g::Extrude(two, ThroughHole(4, f, 33, 14, 1.5), ids, three).ok);
    g::MassProps m;
    ASSERT_TRUE(three.MassProperties(m).ok);
    const double holes = kPi * (9 + 4 + 2.25), block = 40 * 20 * 10;
    const double volume = block - 10 * holes;
    EXPECT_NEAR(m.volume, volume, 1e-9 * volume);
    const double area = 2 * (800 - holes) + 2 * 400 + 2 * 200 + 2 * kPi * (3 + 2 + 1.5) * 10;
    EXPECT_NEAR(m.area, area, 1e-9 * area);
    EXPECT_NEAR(m.centre.x, (block * 20 - 10 * kPi * (9 * 20 + 4 * 6 + 2.25 * 33)) / volume, 1e-9);
    EXPECT_NEAR(m.centre.y, 5, 1e-9);
    EXPECT_NEAR(m.centre.z, -(block * 10 - 10 * kPi * (9 * 10 + 4 * 5 + 2.25 * 14)) / volume, 1e-9);
}

// A state written out and read back answers every query as the one written, and a later feature built on
// either gives the same ids and volume.
TEST_F(GeomQuery, SavedStateReadsBackWholeAndBuildsOnAlike) {
    g::Frame top;  // datum curves beside the solid: a rectangle (with its composite) and an open line
    g::Section curves{top,
                      {Line(1, 50, 0, 60, 0), Line(2, 60, 0, 60, 5), Line(3, 60, 5, 50, 5), Line(4, 50, 5, 50, 0),
                       Line(5, 70, 0, 80, 0)}};
    g::Shape state;
    ASSERT_TRUE(g::AddCurves(s, 3, curves, ids, state).ok);
    std::string text;
    ASSERT_TRUE(state.Save(text).ok);
    g::Shape back;
    g::Status st = g::Shape::Load(text, back);
    ASSERT_TRUE(st.ok) << st.message;

    EXPECT_EQ(back.Faces(), state.Faces());
    EXPECT_EQ(back.Edges(), state.Edges());
    EXPECT_EQ(back.Curves(), state.Curves());
    ASSERT_EQ(back.Bodies().size(), 1u);
    EXPECT_EQ(back.Bodies()[0].id, state.Bodies()[0].id);
    EXPECT_EQ(back.Bodies()[0].faces, state.Bodies()[0].faces);
    for (int e : state.Edges()) {
        int a1 = 0, a2 = 0, b1 = 0, b2 = 0;
        ASSERT_TRUE(state.EdgeFaces(e, a1, a2).ok);
        ASSERT_TRUE(back.EdgeFaces(e, b1, b2).ok);
        EXPECT_EQ(std::make_pair(a1, a2), std::make_pair(b1, b2)) << e;
    }
    for (int f : state.Faces()) {
        g::SurfaceData a, b;
        ASSERT_TRUE(state.FaceData(f, a).ok);
        ASSERT_TRUE(back.FaceData(f, b).ok);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.feature, b.feature);
        std::vector<g::Contour> ca, cb;
        ASSERT_TRUE(state.FaceContours(f, ca).ok);
        ASSERT_TRUE(back.FaceContours(f, cb).ok);
        ASSERT_EQ(ca.size(), cb.size());
        for (size_t k = 0; k < ca.size(); ++k) EXPECT_EQ(ca[k].edges, cb[k].edges);
    }
    const int composite = state.Curves().back();
    EXPECT_EQ(back.CurveComponents(composite), state.CurveComponents(composite));
    g::EdgeData ca, cb;
    ASSERT_TRUE(back.CurveInfo(composite, cb).ok);
    ASSERT_TRUE(state.CurveInfo(composite, ca).ok);
    EXPECT_EQ(cb.type, g::EdgeType::Composite);
    EXPECT_DOUBLE_EQ(cb.length, ca.length);
    // Items consumed earlier stay known as inactive, with their feature.
    const std::vector<g::ItemRef> items = state.ItemsOfFeature(1);
    ASSERT_EQ(back.ItemsOfFeature(1).size(), items.size());
    for (const g::ItemRef& it : items) {
        EXPECT_EQ(back.StateOf(it.id), state.StateOf(it.id)) << it.id;
        EXPECT_EQ(back.FeatureOf(it.id), state.FeatureOf(it.id)) << it.id;
    }
    g::MassProps ma, mb;
    ASSERT_TRUE(state.MassProperties(ma).ok);
    ASSERT_TRUE(back.MassProperties(mb).ok);
    EXPECT_DOUBLE_EQ(mb.volume, ma.volume);

    // A second hole on each: the same new ids from a copy of the same table, the same volume.
    const g::ExtrudeOp hole = ThroughHole(4, g::Frame{{0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, 8, 10, 2);
    g::IdTable idsA = ids, idsB = ids;
    g::Shape a, b;
    ASSERT_TRUE(g::Extrude(state, hole, idsA, a).ok);
    ASSERT_TRUE(g::Extrude(back, hole, idsB, b).ok);
    EXPECT_EQ(a.Faces(), b.Faces());
    EXPECT_EQ(a.Edges(), b.Edges());
    EXPECT_EQ(idsA.next, idsB.next);
    ASSERT_TRUE(a.MassProperties(ma).ok);
    ASSERT_TRUE(b.MassProperties(mb).ok);
    EXPECT_DOUBLE_EQ(mb.volume, ma.volume);
    EXPECT_NEAR(ma.volume, 8000 - 90 * kPi - 40 * kPi, 1e-6);
}

TEST_F(GeomQuery, BrokenSavedStateIsRefused) {
    std::string text;
    ASSERT_TRUE(s.Save(text).ok);
    g::Shape out;
    const std::vector<std::string> broken = {"", "not base64!", text.substr(0, text.size() / 2),
                                             text.substr(0, text.size() - 8) + "AAAAAAAA", "UVNIMQ=="};
    for (const std::string& bad : broken) {
        SCOPED_TRACE(bad.substr(0, 20));
        EXPECT_FALSE(g::Shape::Load(bad, out).ok);
    }
    EXPECT_FALSE(out.HasSolid()) << "a refused state leaves the output alone";
    // The empty state goes and comes back empty.
    ASSERT_TRUE(g::Shape{}.Save(text).ok);
    ASSERT_TRUE(g::Shape::Load(text, out).ok);
    EXPECT_FALSE(out.HasSolid());
    EXPECT_TRUE(out.Faces().empty());
}

namespace {

// A feature's own curves come in the order the state keeps them, which after an evaluation that adds a curve
// is not the order of their ids, with a later feature's curves after them; a lowest id below them all changes
// nothing.
TEST(GeomOwnItems, CurvesComeInTheStatesOrder) {
    g::IdTable ids;
    g::Shape block;
    ASSERT_TRUE(g::Extrude(g::Shape{}, geomtest::BlockOp(), ids, block).ok);
    g::Shape first, again, later;
    ASSERT_TRUE(
        g::AddCurves(block, 2, {geomtest::PlaneY(0), {Line(1, 50, 0, 60, 0), Line(2, 60, 0, 60, 5)}}, ids, first).ok);
    ASSERT_TRUE(
        g::AddCurves(block, 2,
                     {geomtest::PlaneY(0), {Line(1, 50, 0, 60, 0), Line(3, 80, 0, 90, 0), Line(2, 60, 0, 60, 5)}}, ids,
                     again)
            .ok);
    ASSERT_TRUE(
        g::AddCurves(again, 3, {geomtest::PlaneY(0), {Line(1, 70, 0, 75, 0), Line(2, 75, 0, 75, 5)}}, ids, later).ok);
    std::vector<int> expected;
    for (int id : later.Curves())
        if (later.FeatureOf(id) == 2 && later.StateOf(id) == g::ItemState::Active) expected.push_back(id);
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_FALSE(std::is_sorted(expected.begin(), expected.end()));
    EXPECT_EQ(later.OwnItems(2, g::ItemKind::Curve), expected);
    EXPECT_EQ(later.OwnItems(2, g::ItemKind::Curve, 2), expected);
    EXPECT_EQ(later.OwnItems(2, {g::ItemKind::Face, g::ItemKind::Curve}, 2).at(1), expected);
}

}  // namespace
