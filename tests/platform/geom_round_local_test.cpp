// Rounds and chamfers worked out on the faces at their edges give what the kernel's fillet or chamfer of the
// whole solid gives: the same volume, the same face ids with the same faces behind them, the same edges; and
// they are taken where they can be.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/simhost/geom/geom.h"
#include "platform/simhost/geom/geom_detail.h"
#include "tests/platform/geom_test_support.h"

namespace g = simhost::geom;
using geomtest::Line;

namespace {

// A comb of `teeth` teeth drawn on y = 0 and extruded 5 along y: the back x 0..10·teeth, z 0..-10, each tooth
// x 10i+3..10i+7 down to z = -20.
g::Shape Comb(int teeth, g::IdTable& ids) {
    std::vector<std::pair<double, double>> points = {{0, 0}, {10.0 * teeth, 0}, {10.0 * teeth, 10}};
    for (int i = teeth - 1; i >= 0; --i) {
        points.push_back({10.0 * i + 7, 10});
        points.push_back({10.0 * i + 7, 20});
        points.push_back({10.0 * i + 3, 20});
        points.push_back({10.0 * i + 3, 10});
    }
    points.push_back({0, 10});
    std::vector<g::SectionEntity> lines;
    for (size_t k = 0; k < points.size(); ++k) {
        const auto& a = points[k];
        const auto& b = points[(k + 1) % points.size()];
        lines.push_back(Line(static_cast<int>(k) + 1, a.first, a.second, b.first, b.second));
    }
    g::ExtrudeOp op;
    op.featureId = 1;
    op.section = {geomtest::PlaneY(0), lines};
    op.side1 = {g::DepthType::Blind, 5, 0};
    g::Shape part;
    EXPECT_TRUE(g::Extrude(g::Shape{}, op, ids, part).ok);
    return part;
}

// The edge through the point, 0 when there is none.
int EdgeAt(const g::Shape& s, const g::Vec3& p) {
    for (const g::ItemRef& r : s.ItemsAtPoint(p))
        if (r.kind == g::ItemKind::Edge) return r.id;
    return 0;
}

// The face through the point, 0 when there is none.
int FaceAt(const g::Shape& s, const g::Vec3& p) {
    for (const g::ItemRef& r : s.ItemsAtPoint(p))
        if (r.kind == g::ItemKind::Face) return r.id;
    return 0;
}

// One node on the edge through `at`: a round of radius `size`, or a chamfer of legs `size` (and `size2` on the
// face through `faceAt` when that is given).
struct Step {
    g::Vec3 at;
    double size;
    bool chamfer = false;
    double size2 = 0;
    g::Vec3 faceAt{};
};

// One node after another; each node's status.
g::Shape ApplyEach(const g::Shape& start, g::IdTable& ids, const std::vector<Step>& steps,
                   std::vector<g::Status>& statuses) {
    g::Shape part = start;
    int fid = 2;
    for (const Step& s : steps) {
        g::Shape next;
        if (s.chamfer) {
            g::ChamferOp op;
            op.featureId = fid++;
            g::ChamferSet set;
            set.edgeIds = {EdgeAt(part, s.at)};
            set.d1 = s.size;
            if (s.size2 > 0) {
                set.scheme = g::ChamferScheme::TwoDistances;
                set.d2 = s.size2;
                set.referenceFace = FaceAt(part, s.faceAt);
            }
            op.sets.push_back(set);
            statuses.push_back(g::Chamfer(part, op, ids, next));
        } else {
            g::RoundOp op;
            op.featureId = fid++;
            op.sets.push_back({{EdgeAt(part, s.at)}, s.size, true});
            statuses.push_back(g::Round(part, op, ids, next));
        }
        if (statuses.back().ok) part = next;
    }
    return part;
}

// The steps on a 3-tooth comb worked out locally and on the whole solid give the same part; `local` of them
// took the local road.
void ExpectLocalSameAsWhole(const std::vector<Step>& steps, long local);

void ExpectLikeWholeSolid(const g::Shape& local, const g::Shape& whole) {
    geomtest::ExpectAlikeParts(local, whole, [](const g::SurfaceData& da, const g::SurfaceData& db) {
        EXPECT_NEAR(da.uMin, db.uMin, 1e-9);
        EXPECT_NEAR(da.uMax, db.uMax, 1e-9);
        EXPECT_NEAR(da.vMin, db.vMin, 1e-9);
        EXPECT_NEAR(da.vMax, db.vMax, 1e-9);
        EXPECT_NEAR(da.frame.z.x * db.frame.z.x + da.frame.z.y * db.frame.z.y + da.frame.z.z * db.frame.z.z, 1, 1e-9);
    });
    std::vector<int> ea = local.Edges();
    for (int id : ea) {
        SCOPED_TRACE("edge " + std::to_string(id));
        g::EdgeData da, db;
        ASSERT_TRUE(local.EdgeInfo(id, da).ok);
        ASSERT_TRUE(whole.EdgeInfo(id, db).ok);
        EXPECT_EQ(da.type, db.type);
        EXPECT_EQ(da.feature, db.feature);
        EXPECT_NEAR(da.length, db.length, 1e-9);
        for (const auto& [pa, pb] : {std::pair{da.start, db.start}, std::pair{da.end, db.end}}) {
            EXPECT_NEAR(pa.x, pb.x, 1e-9);
            EXPECT_NEAR(pa.y, pb.y, 1e-9);
            EXPECT_NEAR(pa.z, pb.z, 1e-9);
        }
    }
}

void ExpectLocalSameAsWhole(const std::vector<Step>& steps, long local) {
    g::IdTable idsLocal, idsWhole;
    std::vector<g::Status> localStatus, wholeStatus;
    g::SetLocalRounds(true);
    const long before = g::RoundsMade().local;
    const g::Shape a = ApplyEach(Comb(3, idsLocal), idsLocal, steps, localStatus);
    const long made = g::RoundsMade().local - before;
    g::SetLocalRounds(false);
    const g::Shape b = ApplyEach(Comb(3, idsWhole), idsWhole, steps, wholeStatus);
    g::SetLocalRounds(true);
    ASSERT_EQ(localStatus.size(), wholeStatus.size());
    for (size_t i = 0; i < localStatus.size(); ++i) {
        EXPECT_EQ(localStatus[i].ok, wholeStatus[i].ok) << "step " << i;
        EXPECT_EQ(localStatus[i].message, wholeStatus[i].message) << "step " << i;
    }
    EXPECT_EQ(made, local);
    ExpectLikeWholeSolid(a, b);
}

}  // namespace

TEST(GeomLocalRound, GivesWhatTheWholeSolidFilletGives) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        long local;  // how many of them are worked out on the faces at their edges
    } cases[] = {
        {"a tooth's outer edge, its ends on the comb's big faces", {{{17, 2.5, -20}, 1}}, 1},
        {"each tooth's edge in turn", {{{7, 2.5, -20}, 1}, {{17, 2.5, -20}, 1}, {{27, 2.5, -20}, 1.5}}, 3},
        {"both edges of one tooth", {{{13, 2.5, -20}, 1}, {{17, 2.5, -20}, 1}}, 2},
        {"an inner corner of the comb", {{{17, 2.5, -10}, 1}}, 1},
        {"a tooth's edge on the big face, its ends on small faces", {{{15, 0, -20}, 1}}, 1},
        {"a radius too large for the tooth", {{{17, 2.5, -20}, 5}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectLocalSameAsWhole(c.steps, c.local);
    }
}

TEST(GeomLocalChamfer, GivesWhatTheWholeSolidChamferGives) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        long local;
    } cases[] = {
        {"each tooth's edge in turn",
         {{{7, 2.5, -20}, 1, true}, {{17, 2.5, -20}, 1, true}, {{27, 2.5, -20}, 1.5, true}},
         3},
        {"two legs, the first on the tooth's side", {{{17, 2.5, -20}, 1, true, 2, {17, 2.5, -15}}}, 1},
        {"two legs, the first on the comb's big face", {{{15, 0, -20}, 1, true, 0.5, {15, 0, -15}}}, 1},
        {"a round, then a chamfer on the next tooth", {{{7, 2.5, -20}, 1}, {{17, 2.5, -20}, 1, true}}, 2},
        {"legs too long for the tooth", {{{17, 2.5, -20}, 5, true}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectLocalSameAsWhole(c.steps, c.local);
    }
}
