// Assembly mates end to end on the simulated host: mates that hold at the document's matrices become host
// constraints, those that contradict them fall back to the matrices, and the references they name are read from
// each part's faces and edges once.
#include <gtest/gtest.h>

#include "tests/brimlet/asm_test_support.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using asmtest::AssemblyTest;
using asmtest::BlockBodies;
using asmtest::Component;
using asmtest::InlinePart;
using asmtest::Translation;

// Builds the reference that a mate makes to a face. For a cylinder, the normal argument carries
// the axis direction, not the outward normal at the point, and the point lies on the surface: the
// Ø6 pin is picked by point (3, 0, 15), direction (0, 0, 1) and radius 3.
json Face(const std::string& component, const char* type, json point, json normal, double radius = 0) {
    json topo = {{"topoType", "face"}, {"type", type}, {"pointOnFace", std::move(point)}, {"normal", normal}};
    // A radius of 0 marks a plane, so the selector then has neither a radius nor an axisDir key.
    // The normal is copied into the object above, not moved, because it is needed again here as
    // the axis.
    if (radius > 0) {
        topo["radius"] = radius;
        topo["axisDir"] = normal;
    }
    return json{{"component", component}, {"topo", topo}};
}

// Joins two references into a mate, keeping their order. A value of 0 leaves the key out, so
// coincidence and concentric mates have no value at all, and a distance of exactly 0 cannot be
// written with this helper.
json Mate(const std::string& id, const char* name, json a, json b, double value = 0) {
    json mate = {{"id", id}, {"constraintName", name}, {"geometries", {std::move(a), std::move(b)}}};
    if (value != 0) mate["value"] = value;
    return mate;
}

// Takes the bodies from the example document in the source tree. A missing file or a document
// without bodies makes the JSON library throw, which fails the calling test at this point and not
// later with an empty part.
json BlockExampleBodies() {
    std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json");
    return json::parse(in).at("bodies");
}

// Two 40×20×10 blocks, the second stacked on the first at the given height.
json StackedBlocks(double height, json mates) {
    // Both components use the one inline part and differ in their translation alone. The lower
    // block ends at z 10, so a height of 10 makes the blocks touch and a height of 12 leaves a gap
    // of 2.
    return json{
        {"docType", "assembly"},
        {"name", "stack"},
        {"parts", {InlinePart("blk", "blk", BlockBodies())}},
        {"components", {Component("a", "blk", Translation(0, 0, 0)), Component("b", "blk", Translation(0, 0, height))}},
        {"mates", std::move(mates)}};
}

// With b raised by 10, its bottom face meets a's top face at z 10 with opposed normals, which
// gives MATE, while the two x = 0 sides face the same way, which gives ALIGN. The third mate names
// a component that is not in the document, so it must be skipped without costing the other two.
TEST_F(AssemblyTest, MatesThatHoldAtTheMatricesBecomeHostConstraints) {
    json mates = {Mate("m1", "coincidence", Face("b", "plane", {20, 10, 0}, {0, 0, -1}),
                       Face("a", "plane", {20, 10, 10}, {0, 0, 1})),
                  Mate("m2", "coincidence", Face("b", "plane", {0, 10, 5}, {-1, 0, 0}),
                       Face("a", "plane", {0, 10, 5}, {-1, 0, 0})),
                  Mate("m3", "coincidence", Face("ghost", "plane", {0, 0, 0}, {0, 0, 1}),
                       Face("a", "plane", {20, 10, 10}, {0, 0, 1}))};
    const zelto::Response reply = Export(StackedBlocks(10, mates));
    ASSERT_EQ(reply.code, 0) << reply.message;
    const json* entry = FilesEntry(reply, "assembly", "");
    ASSERT_NE(entry, nullptr);
    const json& receipt = entry->at("mates");
    EXPECT_EQ(receipt.at("total"), 3);
    EXPECT_EQ(receipt.at("applied"), 2) << receipt.dump(1);
    EXPECT_EQ(receipt.at("skipped"), 1);
    // The skipped mate comes first, with its reason; the applied ones keep the set the host accepted.
    EXPECT_EQ(receipt.at("items")[0].at("why"), "参考解析失败：component ghost 不在实例表里");
    EXPECT_EQ(receipt.at("items")[1].at("creo"), "MATE(0)+ALIGN(0)");
    EXPECT_LE(receipt.at("items")[1].at("residualMm").get<double>(), 0.001);
    EXPECT_EQ(reply.extra.at("geometryVerdict").at("matesApplied"), 2);
    EXPECT_TRUE(HasWarning(reply, "mate m3（coincidence）未建约束：参考解析失败"));
    double volume = 0, lo[3], hi[3];
    ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
    // Two blocks of 40×20×10 give 16000, and the upper one must still end at z 20. A constraint
    // that had turned or shifted it would show in these bounds even if the receipt reported
    // success.
    EXPECT_NEAR(volume, 16000, 1e-6);
    EXPECT_NEAR(hi[2], 20, 1e-6);
}

// A row of blocks, each seated by a mate of its bottom face on the assembly's XY plane: the first constraint each
// tries turns it over and the one it keeps puts it back, two moves of it, each of which used to place every
// block after it again. Each block is now placed a few times however many come after it.
TEST_F(AssemblyTest, BlocksSeatedByMatesArePlacedAFewTimesEach) {
    // The pitch of 50 leaves 10 between neighbouring blocks 40 long, so a block that is moved or
    // turned by a wrong constraint changes the overall bounds.
    constexpr int kBlocks = 12;
    json components = json::array(), mates = json::array();
    for (int k = 0; k < kBlocks; ++k) {
        const std::string id = "c" + std::to_string(k);
        components.push_back(Component(id, "blk", Translation(50.0 * k, 0, 0)));
        // The first reference is the assembly's own plane, named by a string and not by a face
        // selector. The block's bottom face points down, against the plane's z direction, which is
        // why one of the two orientations would seat the block upside down.
        mates.push_back(Mate("m" + std::to_string(k), "coincidence",
                             json{{"component", "$assembly"}, {"topo", "xoy_plane"}},
                             Face(id, "plane", {20, 10, 0}, {0, 0, -1})));
    }
    const json doc = {{"docType", "assembly"},
                      {"name", "row"},
                      {"parts", {InlinePart("blk", "blk", BlockBodies())}},
                      {"components", components},
                      {"mates", mates}};
    // The placement counter runs on across exports, so only the difference taken around this one
    // export says anything about it.
    const long before = simhost::geom::ComponentsPlaced();
    const zelto::Response reply = Export(doc);
    const long placed = simhost::geom::ComponentsPlaced() - before;
    ASSERT_EQ(reply.code, 0) << reply.message;
    const json& receipt = FilesEntry(reply, "assembly", "")->at("mates");
    EXPECT_EQ(receipt.at("applied"), kBlocks) << receipt.dump(1);
    // Two attempts show that the flipped orientation really was tried first. Without that, the
    // bound on placements below would be met by an easier run than the one meant here.
    EXPECT_EQ(receipt.at("items")[0].at("attempts"), 2);
    // The bound is 48 for 12 blocks. If each of two moves per block placed that block and those
    // after it again, the count would be 2 × (12 + 11 + … + 1) = 156.
    EXPECT_LE(placed, 4 * kBlocks) << placed;
    double volume = 0, lo[3], hi[3];
    ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
    EXPECT_NEAR(volume, kBlocks * 8000, 1e-6);
    // A block left upside down would reach from z −10 to 0, so these two bounds tell the kept
    // orientation from the rejected one. The last block starts at x 550 and must end at 590.
    EXPECT_NEAR(lo[2], 0, 1e-6);
    EXPECT_NEAR(hi[2], 10, 1e-6);
    EXPECT_NEAR(hi[0], 50.0 * (kBlocks - 1) + 40, 1e-6);
}

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

// The id of the first face of the component's part whose host surface type is `type`, with its origin and
// axis (or normal) in the part's frame.
struct PartFace {
    // Stays −1 when no face of the wanted type was found. Callers have to check it before using
    // the point or the direction, which are zero vectors in that case.
    int id = -1;
    Vec3 point, dir;
};

// Walks the part's surfaces and keeps the first match. The host takes a plain function pointer, so
// the visitor cannot capture anything, and the wanted type and the result travel together in a
// local struct passed through the data pointer.
PartFace FirstFaceOfType(ProMdl part, int type) {
    struct Search {
        int type;
        PartFace face;
    } search{type, PartFace()};
    ProSolidSurfaceVisit(
        static_cast<ProSolid>(part),
        [](ProSurface surface, ProError, ProAppData data) -> ProError {
            auto* s = static_cast<Search*>(data);
            ProGeomitemdata* gd = nullptr;
            // Once a face is found, the remaining visits return here before any surface data is
            // fetched, so nothing has to be freed on this path. A surface whose data cannot be
            // read is passed over, not treated as an error of the walk.
            if (s->face.id >= 0 || ProSurfaceDataGet(surface, &gd) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
            const ProSurfacedata& sd = *gd->p_surface_data;
            if (sd.type == s->type) {
                ProSurfaceIdGet(surface, &s->face.id);
                // Origin and axis are copied out before the surface data is freed below, since sd
                // refers into that memory.
                s->face.point = {sd.origin[0], sd.origin[1], sd.origin[2]};
                s->face.dir = {sd.e3[0], sd.e3[1], sd.e3[2]};
            }
            ProGeomitemdataFree(&gd);
            return PRO_TK_NO_ERROR;
        },
        nullptr, &search);
    return search.face;
}

// A part's own geometry where its component stands in the assembly.
struct Placement {
    // Starts as all zeros, not as the identity, so it maps every point to the assembly's origin
    // until the host has filled it in.
    ProMatrix m{};
    // Points are row vectors multiplied from the left: rows 0 to 2 hold the images of the part's
    // axes and row 3 the translation. With a translation of (30, 0, 0), m[3][0] is 30 and the
    // point (0, 12, 0) becomes (30, 12, 0).
    Vec3 At(const Vec3& p) const {
        return {p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
                p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
                p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]};
    }
    // The same product without row 3, because a direction must not pick up the translation. Unit
    // vectors stay unit as long as the matrix is a pure rotation, which the checks below rely on
    // when they compare dot products with sines.
    Vec3 Turned(const Vec3& d) const {
        return {d.x * m[0][0] + d.y * m[1][0] + d.z * m[2][0], d.x * m[0][1] + d.y * m[1][1] + d.z * m[2][1],
                d.x * m[0][2] + d.y * m[1][2] + d.z * m[2][2]};
    }
};

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Norm(const Vec3& a) { return std::sqrt(Dot(a, a)); }
// The parameter s counts in lengths of d, not in millimetres: with d running from a cone's apex to
// its rim, s = 1 lands on the rim.
Vec3 Along(const Vec3& p, const Vec3& d, double s) { return {p.x + d.x * s, p.y + d.y * s, p.z + d.z * s}; }
// Distance of q from the endless line through p, as the parallelogram's area over its base. The
// direction d may have any length except 0. For q (30, 0, 0), p at the origin and d (0, 0, 1), the
// cross product is (0, −30, 0) and the distance 30.
double FromLine(const Vec3& q, const Vec3& p, const Vec3& d) { return Norm(Cross(Sub(q, p), d)) / Norm(d); }

// Points of a circle (centre c, unit axis n, radius r).
std::vector<Vec3> CirclePoints(const Vec3& c, const Vec3& n, double r, int count) {
    // The seed must not be parallel to n, or the cross product vanishes and the division by its
    // length breaks down. The x axis serves unless n lies close to it, in which case y is taken.
    const Vec3 seed = std::fabs(n.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    Vec3 e1 = Cross(n, seed);
    const double l = Norm(e1);
    e1 = {e1.x / l, e1.y / l, e1.z / l};
    const Vec3 e2 = Cross(n, e1);
    std::vector<Vec3> out;
    // The angle stops one step short of the full turn, so the first point is not repeated. At
    // radius 10, 3600 points lie about 0.017 apart.
    for (int i = 0; i < count; ++i) {
        const double t = 2 * M_PI * i / count;
        out.push_back({c.x + r * (e1.x * std::cos(t) + e2.x * std::sin(t)),
                       c.y + r * (e1.y * std::cos(t) + e2.y * std::sin(t)),
                       c.z + r * (e1.z * std::cos(t) + e2.z * std::sin(t))});
    }
    return out;
}

// A sketch with the id "s" on the XY plane.
json XyPlaneSketch(json geometries) {
    // The id is fixed because the extrude and rotate features name their sketch as "s". The matrix
    // is the identity, so sketch coordinates are also the part's x and y.
    return json{{"id", "s"},
                {"type", "sketch"},
                {"name", "S"},
                {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                {"geometries", std::move(geometries)}};
}

// A plain straight segment between two sketch points. It states no tangency itself; the name comes
// from the parts it is used to draw.
json TangentLine(const char* id, double x1, double y1, double x2, double y2) {
    return json{{"id", id}, {"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
}

// Turns the sketch "s" through a full turn about y into a new body. The profiles used here touch
// the y axis or lie beside it, and those that touch it are closed by a segment along the axis.
json RevolvedAboutY(json section) {
    return json::array({std::move(section), json{{"id", "r"},
                                                 {"type", "rotate"},
                                                 {"name", "R"},
                                                 {"sketchIds", {"s"}},
                                                 {"rotateAxis", "y_axis"},
                                                 {"rotateType", "completely"},
                                                 {"boolType", "new"}}});
}

// The tangency cases' parts: a Ø10 rod along z, a Ø8 ball, a ring (a torus of radii 10 and 2 about y), a cone of
// radius 6 and height 12 about y with its apex at y 12, and the 40×20×10 block; each core at its part's origin.
json TangentAssembly() {
    // The rod's axis is its part's z axis, while the ball, ring and cone below are revolved about
    // y. The checks therefore turn z to get a rod's axis and y for a ring or a cone.
    json rod = json::array({XyPlaneSketch({{{"id", "c"}, {"type", "circle"}, {"center", {0, 0}}, {"radius", 5}}}),
                            {{"id", "e"},
                             {"type", "extrude"},
                             {"name", "E"},
                             {"sketchIds", {"s"}},
                             {"boolType", "new"},
                             {"n1Height", 20}}});
    json ball = RevolvedAboutY(XyPlaneSketch(
        {{{"id", "a"}, {"type", "arc"}, {"center", {0, 0}}, {"radius", 4}, {"start", {0, -4}}, {"end", {0, 4}}},
         TangentLine("l", 0, 4, 0, -4)}));
    json ring = RevolvedAboutY(XyPlaneSketch({{{"id", "c"}, {"type", "circle"}, {"center", {10, 0}}, {"radius", 2}}}));
    // The section is the triangle (0, 0), (6, 0), (0, 12). Its slanted side gives the cone a half
    // angle whose tangent is 6/12, the 0.5 used for the angle in the checks.
    json cone = RevolvedAboutY(
        XyPlaneSketch({TangentLine("l1", 0, 0, 6, 0), TangentLine("l2", 6, 0, 0, 12), TangentLine("l3", 0, 12, 0, 0)}));
    // The starting places keep the pairs well apart, so that no tangency holds by accident: the
    // axes of rod1 and rod2 are 30 apart where touching takes 10, and the balls' centres are 20
    // apart where touching takes 8.
    struct Start {
        const char* id;
        const char* part;
        Vec3 at;
    } starts[] = {{"rod1", "rod", {0, 0, 0}},      {"rod2", "rod", {30, 0, 0}},     {"ball1", "ball", {0, 40, 30}},
                  {"ball2", "ball", {20, 40, 30}}, {"ring1", "ring", {-40, 0, 60}}, {"cone1", "cone", {60, 60, 60}},
                  {"slab1", "slab", {100, 0, 0}}};
    json components = json::array();
    for (const Start& s : starts) components.push_back(Component(s.id, s.part, Translation(s.at.x, s.at.y, s.at.z)));
    // There are no mates in this document. The components stand by their matrices alone, and the
    // test sets its tangent constraints directly on the host afterwards.
    return {{"docType", "assembly"},
            {"name", "tangents"},
            {"parts",
             {InlinePart("rod", "rod", rod), InlinePart("ball", "ball", ball), InlinePart("ring", "ring", ring),
              InlinePart("cone", "cone", cone), InlinePart("slab", "slab", BlockBodies())}},
            {"components", components}};
}

// How far a tangency is from holding: 0 when the moving component touches the fixed one (p and n: a point of
// the fixed face and its normal, in the assembly).
using TangentCheck =
    std::function<double(const Placement& fixed, const Vec3& p, const Vec3& n, const Placement& moving)>;

// One pair to bring into contact: the component that stays, the one that moves, the host surface
// type by which to find a face on each, and the measure that must shrink to nearly 0.
struct TangentCase {
    const char* name;
    const char* fixed;
    int fixedType;
    const char* moving;
    int movingType;
    TangentCheck holds;
    double tolerance;  // of the sampled measure
};

std::vector<TangentCase> TangentCases() {
    // The checks outlive this function inside the returned cases, so they capture these vectors by
    // value; a capture by reference would dangle.
    const Vec3 y{0, 1, 0}, z{0, 0, 1}, origin{0, 0, 0};
    const double coneAngle = std::atan(0.5);
    // The rod's axis must be one radius, 5, from the plane on either side and parallel to it. The
    // second term is needed because a tilted rod could have its origin at distance 5 and still cut
    // the plane.
    const TangentCheck planeToRod = [=](const Placement&, const Vec3& p, const Vec3& n, const Placement& m) {
        return std::fabs(std::fabs(Dot(Sub(m.At(origin), p), n)) - 5) + std::fabs(Dot(m.Turned(z), n));
    };
    // A sphere has no direction to compare, so the distance of its centre from the plane, the
    // radius 4, settles the matter.
    const TangentCheck planeToBall = [=](const Placement&, const Vec3& p, const Vec3& n, const Placement& m) {
        return std::fabs(std::fabs(Dot(Sub(m.At(origin), p), n)) - 4);
    };
    // Samples the circle of radius 10 at the middle of the tube; its nearest point must be one
    // tube radius, 2, from the plane. The nearest sample misses the true minimum by at most 10 ×
    // (1 − cos(π/3600)), about 4e-6, well inside this case's tolerance.
    const TangentCheck planeToRing = [=](const Placement&, const Vec3& p, const Vec3& n, const Placement& m) {
        double nearest = 1e300;
        for (const Vec3& q : CirclePoints(m.At(origin), m.Turned(y), 10, 3600))
            nearest = std::min(nearest, std::fabs(Dot(Sub(q, p), n)));
        return std::fabs(nearest - 2);
    };
    const TangentCheck planeToCone = [=](const Placement&, const Vec3& p, const Vec3& n, const Placement& m) {
        // A plane tangent to a cone contains a whole line of it and hence the apex, so the first
        // term puts the apex on the plane. The second asks that the axis lean from the plane by
        // the half angle: its dot product with the normal is then sin(atan 0.5), about 0.447.
        return std::fabs(Dot(Sub(m.At({0, 12, 0}), p), n)) +
               std::fabs(std::fabs(Dot(m.Turned(y), n)) - std::sin(coneAngle));
    };
    // Wants the axes parallel and 5 + 5 = 10 apart. Crossed cylinders can touch too, but this
    // check does not accept them. At the start the axes are parallel and 30 apart, so the measure
    // is 20.
    const TangentCheck rodToRod = [=](const Placement& f, const Vec3&, const Vec3&, const Placement& m) {
        return std::fabs(FromLine(m.At(origin), f.At(origin), f.Turned(z)) - 10) +
               Norm(Cross(m.Turned(z), f.Turned(z)));
    };
    // The ball's centre must be 5 + 4 = 9 from the rod's axis. Where it slides along the rod or
    // around it is left open.
    const TangentCheck rodToBall = [=](const Placement& f, const Vec3&, const Vec3&, const Placement& m) {
        return std::fabs(FromLine(m.At(origin), f.At(origin), f.Turned(z)) - 9);
    };
    // The circle in the tube's middle must come within 5 + 2 = 7 of the rod's axis and no closer.
    // That holds for contact from outside as well as for a rod running through the ring and
    // touching it from within.
    const TangentCheck rodToRing = [=](const Placement& f, const Vec3&, const Vec3&, const Placement& m) {
        double nearest = 1e300;
        for (const Vec3& q : CirclePoints(m.At(origin), m.Turned(y), 10, 36000))
            nearest = std::min(nearest, FromLine(q, f.At(origin), f.Turned(z)));
        return std::fabs(nearest - 7);
    };
    const TangentCheck rodToCone = [=](const Placement& f, const Vec3&, const Vec3&, const Placement& m) {
        // Every line of the cone from its apex; the nearest to the rod's axis lies one rod radius from it.
        const Vec3 apex = m.At({0, 12, 0}), axis = f.Turned(z), at = f.At(origin);
        double nearest = 1e300;
        for (const Vec3& rim : CirclePoints(m.At(origin), m.Turned(y), 6, 7200)) {
            const Vec3 g = Sub(rim, apex);
            const Vec3 w = Sub(apex, at), c = Cross(g, axis);
            // Minimises |(w + s·g) × axis| over s, with c = g × axis. Below, a negative s is
            // raised to 0, because it would lie beyond the apex on the mirrored cone. Values above
            // 1 are kept, so the cone counts as endless past its rim. A line exactly parallel to
            // the axis gives 0/0, and std::max(0.0, NaN) returns 0.0, the apex, as near as any
            // other point of that line.
            const double s = -Dot(Cross(w, axis), c) / Dot(c, c);  // where the cone's line comes nearest
            nearest = std::min(nearest, FromLine(Along(apex, g, std::max(0.0, s)), at, axis));
        }
        return std::fabs(nearest - 5);
    };
    // The centres must be 4 + 4 = 8 apart; in the starting position they are 20 apart and the
    // measure is 12.
    const TangentCheck ballToBall = [=](const Placement& f, const Vec3&, const Vec3&, const Placement& m) {
        return std::fabs(Norm(Sub(m.At(origin), f.At(origin))) - 8);
    };
    // Here the ring is the fixed side, so the sampled circle comes from the fixed placement. The
    // ball's centre must be 2 + 4 = 6 from the nearest point of that circle.
    const TangentCheck ringToBall = [=](const Placement& f, const Vec3&, const Vec3&, const Placement& m) {
        double nearest = 1e300;
        for (const Vec3& q : CirclePoints(f.At(origin), f.Turned(y), 10, 36000))
            nearest = std::min(nearest, Norm(Sub(q, m.At(origin))));
        return std::fabs(nearest - 6);
    };
    // The measures that sample a circle get a tolerance of 1e-4 and those computed directly 1e-6.
    // The ball's face is looked up as a general surface of revolution, PRO_SRF_REV, the type under
    // which this host reports it.
    return {
        {"plane and cylinder", "slab1", PRO_SRF_PLANE, "rod2", PRO_SRF_CYL, planeToRod, 1e-6},
        {"plane and sphere", "slab1", PRO_SRF_PLANE, "ball1", PRO_SRF_REV, planeToBall, 1e-6},
        {"plane and torus", "slab1", PRO_SRF_PLANE, "ring1", PRO_SRF_TORUS, planeToRing, 1e-4},
        {"plane and cone", "slab1", PRO_SRF_PLANE, "cone1", PRO_SRF_CONE, planeToCone, 1e-6},
        {"cylinder and cylinder", "rod1", PRO_SRF_CYL, "rod2", PRO_SRF_CYL, rodToRod, 1e-6},
        {"cylinder and sphere", "rod1", PRO_SRF_CYL, "ball1", PRO_SRF_REV, rodToBall, 1e-6},
        {"cylinder and torus", "rod1", PRO_SRF_CYL, "ring1", PRO_SRF_TORUS, rodToRing, 1e-4},
        {"cylinder and cone", "rod1", PRO_SRF_CYL, "cone1", PRO_SRF_CONE, rodToCone, 1e-4},
        {"sphere and sphere", "ball2", PRO_SRF_REV, "ball1", PRO_SRF_REV, ballToBall, 1e-6},
        {"torus and sphere", "ring1", PRO_SRF_TORUS, "ball1", PRO_SRF_REV, ringToBall, 1e-4},
    };
}

// The saved assembly's components as the tangency cases read and move them.
struct TangentScene {
    ProMdl assembly = nullptr;
    // Maps the document's component ids to feature ids in the saved assembly, filled from the
    // export's receipt. Lookups go through at(), so an unknown id throws and does not quietly
    // yield feature 0.
    std::map<std::string, int> featIds;

    ProAsmcomp Component(const std::string& id) const { return ProAsmcomp{PRO_FEATURE, featIds.at(id), assembly}; }
    // Uses EXPECT and not ASSERT here and in the next two methods, because ASSERT returns without
    // a value and cannot stand in a function that returns one. A failure is recorded and the
    // caller gets a null or empty result.
    ProMdl PartOf(const std::string& id) const {
        ProAsmcomp comp = Component(id);
        ProMdl part = nullptr;
        EXPECT_EQ(ProAsmcompMdlGet(&comp, &part), PRO_TK_NO_ERROR);
        return part;
    }
    // A path of one level: the component sits directly in the top assembly, so the table holds one
    // feature id and the count passed is 1.
    ProAsmcomppath PathOf(const std::string& id) const {
        ProAsmcomppath path{};
        ProIdTable members = {featIds.at(id)};
        EXPECT_EQ(ProAsmcomppathInit(static_cast<ProSolid>(assembly), members, 1, &path), PRO_TK_NO_ERROR);
        return path;
    }
    // PRO_B_TRUE asks for the transform from the component up to the assembly, the direction that
    // At and Turned expect. The host is asked anew on each call, so a call after a constraint is
    // set sees the moved component.
    Placement PlacementOf(const std::string& id) const {
        Placement p;
        ProAsmcomppath path = PathOf(id);
        EXPECT_EQ(ProAsmcomppathTrfGet(&path, PRO_B_TRUE, p.m), PRO_TK_NO_ERROR);
        return p;
    }
};

// One TANGENT constraint from the moving component's face to the fixed component's face, set on the host; its
// status.
ProError ConstrainTangent(const TangentScene& scene, const TangentCase& c, int fixedFace, int movingFace) {
    // The two references differ in kind. The fixed face is selected along its path through the
    // assembly, whereas the moving face is selected with no path, in the component's own model.
    ProAsmcomppath path = scene.PathOf(c.fixed);
    ProModelitem onFixed{PRO_SURFACE, fixedFace, scene.PartOf(c.fixed)};
    ProModelitem onMoving{PRO_SURFACE, movingFace, scene.PartOf(c.moving)};
    ProSelection asmSel = nullptr, compSel = nullptr;
    if (ProSelectionAlloc(&path, &onFixed, &asmSel) != PRO_TK_NO_ERROR) return PRO_TK_GENERAL_ERROR;
    if (ProSelectionAlloc(nullptr, &onMoving, &compSel) != PRO_TK_NO_ERROR) {
        // The first selection already exists when the second fails, so it has to be freed before
        // leaving.
        ProSelectionFree(&asmSel);
        return PRO_TK_GENERAL_ERROR;
    }
    ProAsmcompconstraint tangent = nullptr;
    ProAsmcompconstraintAlloc(&tangent);
    ProAsmcompconstraintTypeSet(tangent, PRO_ASM_TANGENT);
    ProAsmcompconstraintAsmreferenceSet(tangent, asmSel, 1);
    ProAsmcompconstraintCompreferenceSet(tangent, compSel, 1);
    ProSelectionFree(&asmSel);
    ProSelectionFree(&compSel);
    ProAsmcompconstraint* set = nullptr;
    // The host takes constraints as a ProArray, even a single one. It starts with no elements, and
    // index −1 appends.
    ProArrayAlloc(0, sizeof(ProAsmcompconstraint), 1, reinterpret_cast<ProArray*>(&set));
    ProArrayObjectAdd(reinterpret_cast<ProArray*>(&set), -1, 1, &tangent);
    ProAsmcomp moving = scene.Component(c.moving);
    const ProError status = ProAsmcompConstraintsSet(nullptr, &moving, set);
    // The array is freed whether or not the host accepted the constraint, so the status is kept in
    // a variable first.
    ProAsmcompconstraintArrayFree(set);
    return status;
}

TEST_F(AssemblyTest, TangentConstraintsHoldBetweenPlanesCylindersConesToriAndSpheres) {
    const zelto::Response reply = Export(TangentAssembly());
    ASSERT_EQ(reply.code, 0) << reply.message;
    TangentScene scene;
    // The receipt is the link between the document's ids and the host's features; the constraints
    // and placements below address components by these feature ids.
    for (const json& c : FilesEntry(reply, "assembly", "")->at("components"))
        scene.featIds[c.at("id")] = c.at("featId");
    ProCharType name[PRO_MDLNAME_SIZE] = {};
    ASSERT_TRUE(Utf8ToProMdlName(reply.outputPath, name));
    ASSERT_EQ(ProMdlnameRetrieve(name, PRO_MDLFILE_ASSEMBLY, &scene.assembly), PRO_TK_NO_ERROR);

    for (const TangentCase& c : TangentCases()) {
        SCOPED_TRACE(c.name);
        const PartFace fixedFace = FirstFaceOfType(scene.PartOf(c.fixed), c.fixedType);
        const PartFace movingFace = FirstFaceOfType(scene.PartOf(c.moving), c.movingType);
        ASSERT_GE(fixedFace.id, 0);
        ASSERT_GE(movingFace.id, 0);
        Placement start = scene.PlacementOf(c.moving);
        const Placement fixed = scene.PlacementOf(c.fixed);
        // The fixed component is not touched by the constraint, so its point and normal in the
        // assembly are worked out once and serve the measure before and after.
        const Vec3 point = fixed.At(fixedFace.point), normal = fixed.Turned(fixedFace.dir);
        // Rules out a pass by luck: a pair that already touched would satisfy the later check even
        // if the constraint had done nothing.
        EXPECT_GT(c.holds(fixed, point, normal, start), 0.5);  // apart before the constraint

        EXPECT_EQ(ConstrainTangent(scene, c, fixedFace.id, movingFace.id), PRO_TK_NO_ERROR);
        EXPECT_LT(c.holds(fixed, point, normal, scene.PlacementOf(c.moving)), c.tolerance);

        // Back where it stood for the next pair.
        ProAsmcomp moving = scene.Component(c.moving);
        // The same components serve several pairs: ball1 moves in four of them, and ring1, moved
        // twice, is the fixed side of the last. The constraint goes first and the position second,
        // so that the component is no longer tied to its old partner when it is put back.
        ProAsmcompAllConstrRemove(&moving);
        ASSERT_EQ(ProAsmcompPositionSet(nullptr, &moving, start.m), PRO_TK_NO_ERROR);
    }
    ProMdlEraseAll(scene.assembly);
    simhost::ReturnToHost();
}

// A Ø6 pin 30 long standing on its sketch plane at the origin.
json PinBodies() {
    return json::array({XyPlaneSketch({{{"id", "c"}, {"type", "circle"}, {"center", {0, 0}}, {"radius", 3}}}),
                        {{"id", "e"},
                         {"type", "extrude"},
                         {"name", "E"},
                         {"sketchIds", {"s"}},
                         {"boolType", "new"},
                         {"n1Height", 30}}});
}

// The lower face of b stands at z 12 and the upper face of a at z 10, a gap of 2. Neither the 0 of
// the coincidence nor the distance of 5 agrees with it, yet the two mates fail at different stages
// and are counted separately, one as skipped and one as reverted.
TEST_F(AssemblyTest, MatesThatContradictTheMatricesFallBackToMatrixPlacement) {
    // The block sits 12 above the other: a coincidence of the faces fails the check on the matrices before any
    // host call; a distance of 5 is tried on the host and reverted.
    json mates = {Mate("touch", "coincidence", Face("b", "plane", {20, 10, 0}, {0, 0, -1}),
                       Face("a", "plane", {20, 10, 10}, {0, 0, 1})),
                  Mate("gap", "distance", Face("b", "plane", {20, 10, 0}, {0, 0, -1}),
                       Face("a", "plane", {20, 10, 10}, {0, 0, 1}), 5)};
    const zelto::Response reply = Export(StackedBlocks(12, mates));
    ASSERT_EQ(reply.code, 0) << reply.message;
    const json& receipt = FilesEntry(reply, "assembly", "")->at("mates");
    EXPECT_EQ(receipt.at("skipped"), 1);
    EXPECT_EQ(receipt.at("reverted"), 1);
    EXPECT_EQ(receipt.at("applied"), 0);
    EXPECT_EQ(receipt.at("items")[0].at("why"), "按文档 matrix 验算两平面间距 2 mm ≠ 0，coincidence 不成立，不建");
    const json& reverted = receipt.at("items")[1];
    EXPECT_EQ(reverted.at("status"), "reverted");
    // A distance between planes has four candidates, aligned or mated and each with both signs of
    // the offset, and every one has to miss the matrices before the mate is given up.
    EXPECT_EQ(reverted.at("attempts"), 4);
    EXPECT_EQ(reverted.at("revert").at("reverted"), true);
    // After the constraints are removed the block must be back on its matrix to within a
    // thousandth of a millimetre, not merely be free of constraints.
    EXPECT_LE(reverted.at("revert").at("revertResidualMm").get<double>(), 0.001);
    EXPECT_TRUE(HasWarning(reply, "已撤掉约束退回矩阵放置"));
    double volume = 0, lo[3], hi[3];
    ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
    EXPECT_NEAR(hi[2], 22, 1e-6);  // still where its matrix puts it
}

// The pin's origin is put at (20, 10, −10), on the hole's axis, so it spans z −10 to 20. The hole
// is picked at (23, 10, 5), one radius from that axis, and the pin at a point given in its own
// frame.
TEST_F(AssemblyTest, APinInsertedInTheHoleOfAPlateStaysCoaxialWithIt) {
    const json pin = PinBodies();
    json doc = {
        {"docType", "assembly"},
        {"name", "pinned"},
        {"parts", {InlinePart("plate", "plate", BlockExampleBodies()), InlinePart("pin", "pin", pin)}},
        {"components",
         {Component("plate1", "plate", Translation(0, 0, 0)), Component("pin1", "pin", Translation(20, 10, -10))}},
        {"mates",
         {Mate("axis", "concentric", Face("pin1", "cylinder", {3, 0, 15}, {0, 0, 1}, 3),
               Face("plate1", "cylinder", {23, 10, 5}, {0, 0, 1}, 3))}}};
    const zelto::Response reply = Export(doc);
    ASSERT_EQ(reply.code, 0) << reply.message;
    const json& receipt = FilesEntry(reply, "assembly", "")->at("mates");
    EXPECT_EQ(receipt.at("applied"), 1) << receipt.dump(1);
    EXPECT_EQ(receipt.at("items")[0].at("creo"), "INSERT(0)");
    EXPECT_EQ(receipt.at("items")[0].at("compRef").at("kind"), "revolved");
    double volume = 0, lo[3], hi[3];
    ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
    // The plate is 8000 less a hole of π·9·10 = 90π, and the pin adds π·9·30 = 270π.
    EXPECT_NEAR(volume, 8000 - 90 * M_PI + 270 * M_PI, 1e-6);
    // Being coaxial leaves the depth open, so these two bounds check that the pin did not slide
    // along the hole when it was constrained.
    EXPECT_NEAR(lo[2], -10, 1e-6);
    EXPECT_NEAR(hi[2], 20, 1e-6);
    EXPECT_NEAR(hi[0], 40, 1e-6);
}

// A plate 5 thick, `holes` cells of 10 long, with a Ø6 hole in the middle of each cell, and a Ø6 pin standing in
// each hole, made concentric to it by its top edge or by its cylinder.
json PinsInPlate(int holes, bool byEdge) {
    json outline = json::array();
    const double w = 10.0 * holes;
    const double corners[4][2] = {{0, 0}, {w, 0}, {w, 10}, {0, 10}};
    // The index wraps at 4, so the last side runs back to the first corner and the outline closes.
    for (int i = 0; i < 4; ++i)
        outline.push_back({{"id", "b" + std::to_string(i)},
                           {"type", "line"},
                           {"x1", corners[i][0]},
                           {"y1", corners[i][1]},
                           {"x2", corners[(i + 1) % 4][0]},
                           {"y2", corners[(i + 1) % 4][1]}});
    // Centres lie at x 5, 15, 25 and so on. With a radius of 3 in a cell 10 wide, 2 of material
    // remains on either side and neighbouring holes never meet.
    for (int i = 0; i < holes; ++i)
        outline.push_back(
            {{"id", "h" + std::to_string(i)}, {"type", "circle"}, {"center", {5 + 10 * i, 5}}, {"radius", 3}});
    const json plate = json::array({XyPlaneSketch(outline),
                                    {{"id", "e"},
                                     {"type", "extrude"},
                                     {"name", "E"},
                                     {"sketchIds", {"s"}},
                                     {"boolType", "new"},
                                     {"n1Height", 5}}});
    json components = json::array({Component("plate1", "plate", Translation(0, 0, 0))});
    components[0]["fixed"] = true;
    json mates = json::array();
    for (int i = 0; i < holes; ++i) {
        const std::string pin = "pin" + std::to_string(i);
        const double x = 5 + 10 * i;
        components.push_back(Component(pin, "pin", Translation(x, 5, 0)));
        // Two ways to name the same hole: the circle of its upper rim at z 5, or a point on its
        // wall at half the plate's thickness. Both must lead to the same constraint.
        const json hole = byEdge ? json{{"component", "plate1"},
                                        {"topo",
                                         {{"topoType", "edge"},
                                          {"type", "circle"},
                                          {"center", {x, 5, 5}},
                                          {"radius", 3},
                                          {"supportPlaneNormal", {0, 0, 1}}}}}
                                 : Face("plate1", "cylinder", {x + 3, 5, 2.5}, {0, 0, 1}, 3);
        mates.push_back(
            Mate("m" + std::to_string(i), "concentric", hole, Face(pin, "cylinder", {3, 0, 15}, {0, 0, 1}, 3)));
    }
    // The name carries the variant and the number of holes, such as edges3 or faces12, so the runs
    // of a test are saved under different names.
    return {{"docType", "assembly"},
            {"name", (byEdge ? "edges" : "faces") + std::to_string(holes)},
            {"parts", {InlinePart("plate", "plate", plate), InlinePart("pin", "pin", PinBodies())}},
            {"components", components},
            {"mates", mates}};
}

// Compares the work per mate on a plate of 3 holes with that on one of 12. Reading the whole plate
// for each mate would raise it with the number of holes, while reading it once spreads the cost
// and lets it fall.
TEST_F(AssemblyTest, MatesOnAPlateOfManyHolesReadItsEdgesAndFacesOnce) {
    // Each mate picks its hole on the plate: the picks look at the edges near the hole and read the plate's
    // surfaces once for all of them, so the work of a mate does not grow with the plate.
    for (const bool byEdge : {true, false}) {
        double perMate[2] = {0, 0};
        const int sizes[2] = {3, 12};
        for (int k = 0; k < 2; ++k) {
            const int holes = sizes[k];
            // Both counters keep running from one export to the next, so their values before this
            // one are noted and subtracted afterwards.
            const long edgesBefore = zelto::EdgesProbedForPicks(), surfacesBefore = MateSurfacesRead();
            const zelto::Response reply = Export(PinsInPlate(holes, byEdge));
            ASSERT_EQ(reply.code, 0) << reply.message;
            const json& receipt = FilesEntry(reply, "assembly", "")->at("mates");
            EXPECT_EQ(receipt.at("applied"), holes) << receipt.dump(1);
            EXPECT_EQ(receipt.at("items")[0].at("creo"), "INSERT(0)");
            double volume = 0, lo[3], hi[3];
            ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
            // Each cell gives 10·10·5 = 500, less 45π for its hole, plus 270π for its pin. The
            // tolerance grows with the number of cells, as rounding may.
            EXPECT_NEAR(volume, holes * (500 - 45 * M_PI + 270 * M_PI), 1e-6 * holes);
            const long work = byEdge ? zelto::EdgesProbedForPicks() - edgesBefore : MateSurfacesRead() - surfacesBefore;
            perMate[k] = static_cast<double>(work) / holes;
            // For picks by face the total is known exactly: 6 + 6 + 4 = 16 for 3 holes and 6 + 24
            // + 4 = 34 for 12, or about 5.3 and 2.8 per mate. For picks by edge only the
            // comparison after the loop applies.
            if (!byEdge) {
                // The plate's six planes and two halves of each hole, the pin's two planes and two halves.
                EXPECT_EQ(work, (6 + 2 * holes) + 4) << "the plate's surfaces and the pin's, each read once";
            }
        }
        EXPECT_LE(perMate[1], perMate[0] + 1) << (byEdge ? "edges probed" : "surfaces read") << " per mate";
    }
}

TEST_F(AssemblyTest, EachMateFindsItsHoleWithoutGoingThroughTheOtherHolesOfThePlate) {
    // By a hole's top edge, a mate takes the hole's cylinder through the faces at the edge and the edge after it in
    // each face's loop: the plate's top face holds a loop for every hole, read once for all the mates. By the
    // hole's cylinder, the pick compares its selector with the plate's surfaces about its point, not all of them.
    for (const bool byEdge : {true, false}) {
        // One figure for each plate size, worked out from counters in the same way as in the
        // previous test, but counting what is searched or compared and not what is read.
        double perMate[2] = {0, 0};
        const int sizes[2] = {3, 12};
        for (int k = 0; k < 2; ++k) {
            const int holes = sizes[k];
            const long before = byEdge ? simhost::geom::ContourEdgesSearched() : MateSurfacesCompared();
            const zelto::Response reply = Export(PinsInPlate(holes, byEdge));
            ASSERT_EQ(reply.code, 0) << reply.message;
            const json& receipt = FilesEntry(reply, "assembly", "")->at("mates");
            EXPECT_EQ(receipt.at("applied"), holes) << receipt.dump(1);
            // Checks every mate and not just the first, since a cheap search that found the wrong
            // face for one hole would still look good in the counts.
            for (const json& item : receipt.at("items")) {
                EXPECT_EQ(item.at("creo"), "INSERT(0)") << item.dump();
                EXPECT_EQ(item.at("compRef").at("kind"), "revolved") << item.dump();
            }
            double volume = 0, lo[3], hi[3];
            ASSERT_TRUE(Measure(reply.outputPath, &volume, lo, hi));
            EXPECT_NEAR(volume, holes * (500 - 45 * M_PI + 270 * M_PI), 1e-6 * holes);
            EXPECT_NEAR(lo[0], 0, 1e-6);
            EXPECT_NEAR(hi[0], 10.0 * holes, 1e-6);
            EXPECT_NEAR(hi[2], 30, 1e-6);
            const long after = byEdge ? simhost::geom::ContourEdgesSearched() : MateSurfacesCompared();
            perMate[k] = static_cast<double>(after - before) / holes;
        }
        // Keeps the comparison below from passing emptily: a counter that never moved would give 0
        // for both sizes.
        EXPECT_GT(perMate[0], 0);
        // No slack is allowed here. Going through the plate's other holes for each mate would make
        // the figure for 12 holes larger than the one for 3.
        EXPECT_LE(perMate[1], perMate[0]) << (byEdge ? "contour edges searched" : "surfaces compared") << " per mate";
    }
}

// The saved assembly read back: the types of its features that are not active, how many datum points and
// axes it holds, and the status of its regeneration.
struct SavedAssembly {
    // Tells a saved assembly that could not be opened from one that holds nothing. The empty lists
    // and zero counts below mean something only when this is true, so tests assert it first.
    bool read = false;
    std::vector<int> inactiveTypes;
    int datumPoints = 0, datumAxes = 0;
    // Starts as an error, so a file that was never read cannot pass for one that regenerated.
    ProError regenerate = PRO_TK_GENERAL_ERROR;
};

SavedAssembly ReadSavedAssembly(const std::string& asmPath) {
    SavedAssembly saved;
    ProCharType name[PRO_MDLNAME_SIZE] = {};
    ProMdl model = nullptr;
    if (!Utf8ToProMdlName(asmPath, name) || ProMdlnameRetrieve(name, PRO_MDLFILE_ASSEMBLY, &model) != PRO_TK_NO_ERROR)
        return saved;
    saved.read = true;
    // The visitor gets the result through the data pointer, as a function without captures has to.
    // It answers with no error for every feature, so a feature that is not active is recorded and
    // the walk goes on.
    ProSolidFeatVisit(
        static_cast<ProSolid>(model),
        [](ProFeature* f, ProError, ProAppData data) -> ProError {
            auto* s = static_cast<SavedAssembly*>(data);
            // The status starts as active, so a feature whose status the host does not give is not
            // listed as inactive.
            int type = 0, status = PRO_FEAT_ACTIVE;
            ProFeatureTypeGet(f, &type);
            ProFeatureStatusGet(f, &status);
            if (status != PRO_FEAT_ACTIVE) s->inactiveTypes.push_back(type);
            if (type == PRO_FEAT_DATUM_POINT) ++s->datumPoints;
            if (type == PRO_FEAT_DATUM_AXIS) ++s->datumAxes;
            return PRO_TK_NO_ERROR;
        },
        nullptr, &saved);
    // Runs after the visit, so the features are recorded as they were saved and not as a
    // regeneration might leave them. The model is erased only after that, because the status still
    // needs it.
    saved.regenerate = ProSolidRegenerate(static_cast<ProSolid>(model), PRO_REGEN_NO_RESOLVE_MODE);
    ProMdlEraseAll(model);
    simhost::ReturnToHost();
    return saved;
}

// The mate refers to the assembly's z axis, for which the assembly has no datum axis yet, so one
// has to be created before the pin can be aligned to it. The two blocks cover the creation
// succeeding and the host refusing it.
TEST_F(AssemblyTest, AMateOnTheAssemblysOwnAxisBuildsTheAxisInTheAssemblyOrLeavesNothing) {
    const json pin = PinBodies();
    json doc = {{"docType", "assembly"},
                {"name", "on_axis"},
                {"parts", {InlinePart("pin", "pin", pin)}},
                {"components", {Component("pin1", "pin", Translation(0, 0, 5))}},
                {"mates",
                 {Mate("spin", "concentric", Face("pin1", "cylinder", {3, 0, 15}, {0, 0, 1}, 3),
                       json{{"component", "$assembly"}, {"topo", "z_axis"}})}}};
    {
        SCOPED_TRACE("the axis is built");
        const zelto::Response reply = Export(doc);
        ASSERT_EQ(reply.code, 0) << reply.message;
        const json& receipt = FilesEntry(reply, "assembly", "")->at("mates");
        EXPECT_EQ(receipt.at("applied"), 1) << receipt.dump(1);
        EXPECT_EQ(receipt.at("createdDatumAxes"), 1);
        // A cylinder against an axis gives ALIGN, where a cylinder against a cylinder, as with the
        // pin in the plate, gives INSERT.
        EXPECT_EQ(receipt.at("items")[0].at("creo"), "ALIGN(0)");
        EXPECT_EQ(receipt.at("items")[0].at("asmRef").at("kind"), "axis");
        EXPECT_EQ(reply.extra.at("geometryVerdict").at("grade"), "一致");
        const SavedAssembly saved = ReadSavedAssembly(reply.outputPath);
        ASSERT_TRUE(saved.read);
        EXPECT_TRUE(saved.inactiveTypes.empty());
        EXPECT_EQ(saved.datumAxes, 1);
        EXPECT_EQ(saved.regenerate, PRO_TK_NO_ERROR);
    }
    {
        SCOPED_TRACE("the host refuses the axis");
        // Drops the warnings gathered by the first export, so that the warning looked for below
        // comes from the second.
        featureWarnings.clear();
        // Phase 2 makes the axis's two points, then the axis, which the host refuses.
        afterRequest_ = [] { simhost::ScriptStatus("ProFeatureWithoptionsCreate", 3, PRO_TK_GENERAL_ERROR); };
        // The second run gets a name of its own, so the file read back afterwards is not the one
        // saved by the first.
        doc["name"] = "off_axis";
        const zelto::Response reply = Export(doc);
        afterRequest_ = nullptr;
        ASSERT_EQ(reply.code, 0) << reply.message;
        const json& receipt = FilesEntry(reply, "assembly", "")->at("mates");
        EXPECT_EQ(receipt.at("skipped"), 1) << receipt.dump(1);
        EXPECT_EQ(receipt.at("createdDatumAxes"), 0);
        EXPECT_EQ(receipt.at("items")[0].at("why"), "参考解析失败：装配里没有该方向的缺省基准轴，也建不出来");
        EXPECT_TRUE(HasWarning(reply, "mate spin（concentric）未建约束"));
        const SavedAssembly saved = ReadSavedAssembly(reply.outputPath);
        ASSERT_TRUE(saved.read);
        EXPECT_TRUE(saved.inactiveTypes.empty());
        // The two points exist by the time the axis is refused, so finding none shows that they
        // were taken out again, not just that the axis is absent.
        EXPECT_EQ(saved.datumPoints, 0);
        EXPECT_EQ(saved.datumAxes, 0);
        EXPECT_EQ(saved.regenerate, PRO_TK_NO_ERROR);
    }
}

// Checks the order of the candidates and not only which ones there are, because they are tried in
// turn on the host and the order decides which one is met first.
TEST(AssemblyMateCandidates, ConstraintTypesInTryingOrder) {
    struct Case {
        const char* name;
        // The kind of the moving side, with k2 that of the other side. Together with the
        // constraint name they decide which host constraints are possible.
        const char* k1;
        const char* k2;
        const char* alignment;
        double value;
        std::string expected;  // the candidates as "NAME(offset)" joined by " ", or the reason
    } cases[] = {
        {"coincidence", "plane", "plane", "closest", 0, "ALIGN(0) MATE(0)"},
        {"coincidence", "plane", "plane", "antiAligned", 0, "MATE(0) ALIGN(0)"},
        {"distance", "plane", "plane", "closest", -5, "ALIGN_OFF(50) ALIGN_OFF(-50) MATE_OFF(50) MATE_OFF(-50)"},
        {"angle", "plane", "plane", "antiAligned", 30,
         "ALIGN_ANG_OFF(30) ALIGN_ANG_OFF(-30) MATE_ANG_OFF(30) MATE_ANG_OFF(-30)"},
        {"concentric", "revolved", "axis", "closest", 0, "ALIGN(0)"},
        {"concentric", "plane", "plane", "closest", 0,
         "concentric 的两侧形态（plane / plane）无法对应 INSERT / ALIGN(轴)"},
        {"perpendicular", "plane", "plane", "closest", 0,
         "constraintName perpendicular 在 Creo 装配约束里没有对应（perpendicular / gear / rackPinion / screw 本期不做）"},
    };
    for (const Case& c : cases) {
        MateItem item;
        item.constraintName = c.name;
        item.moving.kind = c.k1;
        item.other.kind = c.k2;
        item.alignment = c.alignment;
        item.value = c.value;
        // Lengths are scaled and angles are not: the distance of −5 becomes 50 and −50, while the
        // angle of 30 stays 30. The sign given in the document does not set the order, as the
        // positive offset comes first in both cases.
        MateToConstraintCandidates(item, 10.0);  // a centimetre document in a millimetre assembly
        // Starts from the reason, which is empty when candidates exist, so one string covers both
        // outcomes. If a mate had both, they would be joined by a space and the comparison would
        // fail.
        std::string got = item.why;
        for (const ConstraintCandidate& k : item.candidates)
            got += (got.empty() ? "" : " ") + StringPrintf("%s(%g)", ConstraintTypeName(k.type), k.offset);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

}  // namespace
