// Cuts worked out near their tool give what the whole-solid boolean gives: the same volume, the same face ids
// with the same faces behind them, the same edges and bodies; and they are taken where they can be.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/simhost/geom/geom.h"
#include "platform/simhost/geom/geom_internal.h"
#include "tests/platform/geom_test_support.h"

namespace g = simhost::geom;
using geomtest::RectLoop;

namespace {

std::vector<g::SectionEntity> Circle(double cx, double cy, double r, int id = 1) {
    return {geomtest::CircleEntity(id, cx, cy, r)};
}

// A cut drawn on the plane y = `y` (its normal turned by `tilt` radians about x): down into the block by
// `depth`, or through all of it for depth 0.
struct Cut {
    std::vector<g::SectionEntity> entities;
    double depth = 0;
    double y = 10;
    double tilt = 0;
};

g::Frame PlaneOf(const Cut& c) {
    g::Frame f = geomtest::PlaneY(c.y);
    f.y = {0, std::sin(c.tilt), -std::cos(c.tilt)};
    f.z = {0, std::cos(c.tilt), std::sin(c.tilt)};
    return f;
}

// The 40×10×20 block (x 0..40, y 0..10, z -20..0) and the cuts one after another; each cut's status in `cuts`,
// and the part after each in `states` if given, each handed to `made` if given as soon as it is made.
g::Shape Build(const std::vector<Cut>& cuts, std::vector<g::Status>& statuses, std::vector<g::Shape>* states = nullptr,
               const std::function<void(const g::Shape&)>& made = nullptr) {
    g::IdTable ids;
    const g::ExtrudeOp base = geomtest::BlockOp();
    g::Shape part;
    statuses.push_back(g::Extrude(g::Shape{}, base, ids, part));
    int fid = 2;
    for (const Cut& c : cuts) {
        g::ExtrudeOp op;
        op.featureId = fid++;
        op.section = {PlaneOf(c), c.entities};
        op.cut = true;
        op.flip = true;
        op.side1 = c.depth > 0 ? g::DepthSide{g::DepthType::Blind, c.depth, 0} : g::DepthSide{g::DepthType::ThroughAll};
        g::Shape next;
        statuses.push_back(g::Extrude(part, op, ids, next));
        if (statuses.back().ok) part = next;
        if (states) states->push_back(part);
        if (made) made(part);
    }
    return part;
}

void ExpectSame(const g::Shape& nearTool, const g::Shape& whole) {
    geomtest::ExpectAlikeParts(nearTool, whole);
    ASSERT_EQ(nearTool.Bodies().size(), whole.Bodies().size());
    for (size_t i = 0; i < whole.Bodies().size(); ++i) {
        std::vector<int> ba = nearTool.Bodies()[i].faces, bb = whole.Bodies()[i].faces;
        std::sort(ba.begin(), ba.end());
        std::sort(bb.begin(), bb.end());
        EXPECT_EQ(nearTool.Bodies()[i].id, whole.Bodies()[i].id);
        EXPECT_EQ(ba, bb);
    }
}

// Beyond the ids: each face on the same surface over the same parameters, and the same edges, each between the
// same faces along the same curve (the new edges of a cut may take its new ids in another order).
void ExpectSameGeometry(const g::Shape& a, const g::Shape& b) {
    auto near = [](const g::Vec3& p, const g::Vec3& q) {
        return std::abs(p.x - q.x) < 1e-9 && std::abs(p.y - q.y) < 1e-9 && std::abs(p.z - q.z) < 1e-9;
    };
    for (int id : b.Faces()) {
        SCOPED_TRACE("face " + std::to_string(id));
        g::SurfaceData da, db;
        ASSERT_TRUE(a.FaceData(id, da).ok);
        ASSERT_TRUE(b.FaceData(id, db).ok);
        EXPECT_TRUE(near(da.origin, db.origin) && near(da.frame.z, db.frame.z));
        EXPECT_NEAR(da.uMin, db.uMin, 1e-9);
        EXPECT_NEAR(da.uMax, db.uMax, 1e-9);
        EXPECT_NEAR(da.vMin, db.vMin, 1e-9);
        EXPECT_NEAR(da.vMax, db.vMax, 1e-9);
    }
    // Each edge as its two faces and its ends and middle, the ends in either order.
    struct Along {
        int f1, f2;
        g::Vec3 p[3];
    };
    auto edges = [](const g::Shape& s) {
        std::vector<Along> out;
        for (int id : s.Edges()) {
            Along e{};
            EXPECT_TRUE(s.EdgeFaces(id, e.f1, e.f2).ok);
            if (e.f1 > e.f2) std::swap(e.f1, e.f2);
            for (int k = 0; k < 3; ++k) {
                g::CurveEval c;
                EXPECT_TRUE(s.EdgeEval(id, 0.5 * k, c).ok);
                e.p[k] = c.point;
            }
            out.push_back(e);
        }
        return out;
    };
    std::vector<Along> ea = edges(a), eb = edges(b);
    ASSERT_EQ(ea.size(), eb.size());
    std::vector<char> taken(eb.size(), 0);
    for (const Along& e : ea) {
        bool found = false;
        for (size_t j = 0; j < eb.size() && !found; ++j) {
            const Along& o = eb[j];
            found = !taken[j] && e.f1 == o.f1 && e.f2 == o.f2 && near(e.p[1], o.p[1]) &&
                    ((near(e.p[0], o.p[0]) && near(e.p[2], o.p[2])) || (near(e.p[0], o.p[2]) && near(e.p[2], o.p[0])));
            if (found) taken[j] = 1;
        }
        EXPECT_TRUE(found) << "faces " << e.f1 << "/" << e.f2 << " at " << e.p[1].x << "," << e.p[1].y << ","
                           << e.p[1].z;
    }
}

std::vector<Cut> RowOfHoles(int n) {
    std::vector<Cut> cuts;
    for (int i = 0; i < n; ++i) cuts.push_back({Circle(3 + 4.5 * i, 10, 1.5)});
    return cuts;
}

}  // namespace

TEST(GeomNearCut, GivesWhatTheWholeSolidCutGives) {
    struct Case {
        const char* name;
        std::vector<Cut> cuts;
        long nearTool;  // how many of the cuts are worked out near their tool
        size_t bodies;
    } cases[] = {
        {"a hole through all", {{Circle(20, 10, 3)}}, 1, 1},
        {"a round pocket from the top face", {{Circle(20, 10, 3), 4}}, 1, 1},
        {"a square pocket from the top face", {{RectLoop(10, 5, 20, 15), 4}}, 1, 1},
        {"a groove across the top, splitting its face", {{RectLoop(-5, 8, 45, 12), 4}}, 1, 1},
        {"a notch over a corner", {{RectLoop(-5, -5, 5, 5), 4}}, 1, 1},
        {"a pocket flush with a side", {{RectLoop(0, 5, 10, 15), 4}}, 1, 1},
        {"a hole tangent to a side", {{Circle(3, 10, 3)}}, 0, 1},
        {"two holes from one section",
         [] {
             std::vector<g::SectionEntity> two = Circle(10, 10, 3);
             two.push_back(Circle(30, 10, 3, 2)[0]);
             return std::vector<Cut>{{two}};
         }(),
         1, 1},
        {"a row of holes, the later ones past many loops", RowOfHoles(8), 8, 1},
        {"holes, then a pocket over two of them",
         [] {
             std::vector<Cut> c = RowOfHoles(6);
             c.push_back({RectLoop(6.5, 6, 16, 14), 3});
             return c;
         }(),
         7, 1},
        {"a hole into a hole's wall",
         [] {
             std::vector<Cut> c = RowOfHoles(6);
             c.push_back({Circle(14.5, 10, 2)});
             return c;
         }(),
         7, 1},
        {"a cut through all across the block, in two", {{RectLoop(-5, 8, 45, 12)}}, 0, 2},
        {"a pocket closed inside", {{RectLoop(10, 5, 20, 15), 2, 6}}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<g::Status> nearStatus, wholeStatus;
        const g::CutCounts before = g::CutsMade();
        const g::Shape nearTool = Build(c.cuts, nearStatus);
        const g::CutCounts after = g::CutsMade();
        g::SetNearCuts(false);
        const g::Shape whole = Build(c.cuts, wholeStatus);
        g::SetNearCuts(true);
        ASSERT_EQ(nearStatus.size(), wholeStatus.size());
        for (size_t i = 0; i < nearStatus.size(); ++i) {
            EXPECT_TRUE(wholeStatus[i].ok) << i << ": " << wholeStatus[i].message;
            EXPECT_EQ(nearStatus[i].ok, wholeStatus[i].ok) << i << ": " << nearStatus[i].message;
        }
        EXPECT_EQ(after.nearTool - before.nearTool, c.nearTool);
        EXPECT_EQ(whole.Bodies().size(), c.bodies);
        ExpectSame(nearTool, whole);
    }
}

// A prism passing cleanly through plane faces (or into one, for a pocket) cuts without a split of the faces, and
// gives after each cut what the split gives and what the whole-solid boolean gives, as a valid solid; a cut it
// cannot settle surely is split as before.
TEST(GeomNearCut, APrismThroughPlaneFacesGivesWhatTheSplitGives) {
    struct Case {
        const char* name;
        std::vector<Cut> cuts;
        long prism;  // how many of the cuts are taken as prisms
    } cases[] = {
        {"holes through all, one by one", RowOfHoles(5), 5},
        {"a round hole drawn above the block", {{Circle(20, 10, 2), 0, 13}}, 1},
        {"a square hole drawn above the block", {{RectLoop(10, 5, 14, 9), 0, 12}}, 1},
        {"two holes from one section",
         [] {
             std::vector<g::SectionEntity> two = Circle(10, 10, 3);
             two.push_back(Circle(30, 10, 3, 2)[0]);
             return std::vector<Cut>{{two}};
         }(),
         1},
        {"a round pocket from the top face", {{Circle(20, 10, 3), 4}}, 1},
        {"a square pocket from the top face beside a hole", {{Circle(30, 10, 2)}, {RectLoop(10, 5, 20, 15), 4}}, 2},
        {"a pocket from the bottom face, drawn inside the block", {{Circle(20, 10, 3), 0, 6}}, 1},
        {"a hole over the block's edge", {{Circle(1, 10, 3)}}, 0},
        {"a hole over an earlier hole", {{Circle(20, 10, 3)}, {Circle(23, 10, 2)}}, 1},
        {"a hole around an earlier hole", {{Circle(20, 10, 1)}, {Circle(20, 10, 3)}}, 1},
        {"a hole within the margin of an earlier one", {{Circle(20, 10, 2)}, {Circle(24.00001, 10, 2)}}, 1},
        {"a hole clear of an earlier one", {{Circle(20, 10, 2)}, {Circle(24.5, 10, 2)}}, 2},
        {"a tilted hole", {{Circle(20, 10, 2), 0, 10, 0.3}}, 0},
        {"a pocket to the bottom face", {{Circle(20, 10, 3), 10}}, 1},
        {"a pocket almost to the bottom face", {{Circle(20, 10, 3), 10 - 1e-5}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<g::Status> prismStatus, splitStatus, wholeStatus;
        std::vector<g::Shape> prism, split, whole;
        const g::CutCounts before = g::CutsMade();
        Build(c.cuts, prismStatus, &prism);
        const g::CutCounts after = g::CutsMade();
        g::SetPrismCuts(false);
        Build(c.cuts, splitStatus, &split);
        g::SetNearCuts(false);
        Build(c.cuts, wholeStatus, &whole);
        g::SetNearCuts(true);
        g::SetPrismCuts(true);
        EXPECT_EQ(after.prism - before.prism, c.prism);
        ASSERT_EQ(prism.size(), c.cuts.size());
        for (size_t i = 0; i < prism.size(); ++i) {
            SCOPED_TRACE("after cut " + std::to_string(i + 1));
            EXPECT_TRUE(prismStatus[i + 1].ok) << prismStatus[i + 1].message;
            EXPECT_EQ(prismStatus[i + 1].ok, splitStatus[i + 1].ok);
            EXPECT_EQ(prismStatus[i + 1].ok, wholeStatus[i + 1].ok);
            EXPECT_TRUE(g::KernelValid(prism[i]));
            ExpectSame(prism[i], split[i]);
            ExpectSame(prism[i], whole[i]);
            ExpectSameGeometry(prism[i], split[i]);
        }
    }
}

// A cut that takes nothing away fails either way, with the whole-solid cut's reason.
TEST(GeomNearCut, ACutBesideThePartFailsAsTheWholeSolidCutDoes) {
    for (bool nearCuts : {true, false}) {
        SCOPED_TRACE(nearCuts ? "near the tool" : "whole solid");
        g::SetNearCuts(nearCuts);
        std::vector<g::Status> statuses;
        Build({{Circle(60, 10, 3)}, {RectLoop(45, 5, 50, 15), 4}}, statuses);
        g::SetNearCuts(true);
        ASSERT_EQ(statuses.size(), 3u);
        for (size_t i = 1; i < statuses.size(); ++i) {
            EXPECT_FALSE(statuses[i].ok);
            EXPECT_EQ(statuses[i].message, "the cut removes no material");
        }
    }
}

// A part cut near its tools, saved and read back, answers as the part it was and cuts on the same way.
TEST(GeomNearCut, APartCutNearItsToolsReadsBackTheSame) {
    std::vector<g::Status> statuses;
    const g::Shape built = Build(RowOfHoles(6), statuses);
    std::string text;
    ASSERT_TRUE(built.Save(text).ok);
    g::Shape back;
    ASSERT_TRUE(g::Shape::Load(text, back).ok);
    ExpectSame(back, built);
}

// A part measured state by state as it is made, as each node's check measures it: a state whose faces are nearly
// all those of the state before it is measured from their parts of that one's measure and its own new faces, so
// the 24th hole's state integrates as many faces as the 12th's (the two faces it cut through and the hole's two
// halves), and reads as many edges of the faces it cut through (the new hole's, not the holes they had); each
// state measures to what the whole measure of its solid gives.
TEST(GeomNearCut, EachStateMeasuredAfterTheOneBeforeIntegratesOnlyTheFacesItsCutMade) {
    std::vector<Cut> cuts;
    for (int i = 0; i < 24; ++i) cuts.push_back({Circle(1.5 + 1.5 * i, 10, 0.5)});
    std::vector<g::Status> statuses;
    std::vector<g::Shape> states;
    std::vector<long> integrated, edgesRead;
    std::vector<g::MassProps> measured;
    g::MeasureCounts last = g::MeasuresMade();
    Build(cuts, statuses, &states, [&](const g::Shape& state) {
        g::MassProps mass;
        EXPECT_TRUE(state.MassProperties(mass).ok);
        const g::MeasureCounts now = g::MeasuresMade();
        integrated.push_back(now.faces - last.faces);
        edgesRead.push_back(now.planeEdges - last.planeEdges);
        last = now;
        measured.push_back(mass);
    });
    ASSERT_EQ(measured.size(), 24u);
    for (size_t k = 0; k < states.size(); ++k) {
        SCOPED_TRACE("after cut " + std::to_string(k + 1));
        ASSERT_TRUE(statuses[k + 1].ok) << statuses[k + 1].message;
        const g::MassProps& mass = measured[k];
        const g::MassProps whole = g::Measure(states[k].impl_->solid);
        EXPECT_NEAR(mass.volume, 40 * 10 * 20 - (k + 1) * std::acos(-1.0) * 0.25 * 10, 1e-9);
        EXPECT_NEAR(mass.volume, whole.volume, 1e-9);
        EXPECT_NEAR(mass.area, whole.area, 1e-9);
        EXPECT_NEAR(mass.centre.x, whole.centre.x, 1e-9);
        EXPECT_NEAR(mass.centre.y, whole.centre.y, 1e-9);
        EXPECT_NEAR(mass.centre.z, whole.centre.z, 1e-9);
    }
    EXPECT_EQ(integrated[23], integrated[11]);
    EXPECT_EQ(integrated[23], 4);
    EXPECT_EQ(edgesRead[23], edgesRead[11]);
}

// A face that carries many loops is put back together from its fragment and the loops set aside; the part's box
// is still the one the whole-solid cuts give, to the last digit, after cuts past those loops and cuts through
// the face's outer loop.
TEST(GeomNearCut, APartCutPastManyLoopsHasTheWholeSolidCutsBox) {
    std::vector<Cut> cuts = RowOfHoles(8);
    cuts.push_back({RectLoop(-5, -5, 5, 5), 4});
    cuts.push_back({Circle(20, 10, 1)});
    std::vector<g::Status> nearStatus, wholeStatus;
    const g::Shape nearTool = Build(cuts, nearStatus);
    g::SetNearCuts(false);
    const g::Shape whole = Build(cuts, wholeStatus);
    g::SetNearCuts(true);
    for (size_t i = 0; i < nearStatus.size(); ++i) ASSERT_TRUE(nearStatus[i].ok && wholeStatus[i].ok) << i;
    g::Vec3 lo1, hi1, lo2, hi2;
    ASSERT_TRUE(nearTool.Outline(lo1, hi1).ok);
    ASSERT_TRUE(whole.Outline(lo2, hi2).ok);
    EXPECT_EQ(lo1.x, lo2.x);
    EXPECT_EQ(lo1.y, lo2.y);
    EXPECT_EQ(lo1.z, lo2.z);
    EXPECT_EQ(hi1.x, hi2.x);
    EXPECT_EQ(hi1.y, hi2.y);
    EXPECT_EQ(hi1.z, hi2.z);
    ExpectSame(nearTool, whole);
}

// A part read back from its record names the edges of its next cut as the part it was written from does.
TEST(GeomNearCut, APartReadBackCutsOnAsThePartItWas) {
    std::vector<g::Status> statuses;
    g::IdTable ids;
    const g::ExtrudeOp base = geomtest::BlockOp();
    g::Shape part;
    ASSERT_TRUE(g::Extrude(g::Shape{}, base, ids, part).ok);
    for (int i = 0; i < 6; ++i) {
        g::ExtrudeOp op;
        op.featureId = 2 + i;
        op.section = {geomtest::PlaneY(10), Circle(3 + 4.5 * i, 10, 1.5)};
        op.cut = true;
        op.flip = true;
        op.side1 = {g::DepthType::ThroughAll};
        g::Shape next;
        ASSERT_TRUE(g::Extrude(part, op, ids, next).ok);
        part = next;
    }
    std::string text;
    ASSERT_TRUE(part.Save(text).ok);
    g::Shape back;
    ASSERT_TRUE(g::Shape::Load(text, back).ok);
    g::ExtrudeOp op;
    op.featureId = 9;
    op.section = {geomtest::PlaneY(10), RectLoop(12, 6, 22, 14)};
    op.cut = true;
    op.flip = true;
    op.side1 = {g::DepthType::Blind, 4, 0};
    g::IdTable ids2 = ids;
    g::Shape fromBuilt, fromBack;
    ASSERT_TRUE(g::Extrude(part, op, ids, fromBuilt).ok);
    ASSERT_TRUE(g::Extrude(back, op, ids2, fromBack).ok);
    ExpectSame(fromBack, fromBuilt);
    EXPECT_EQ(fromBack.Edges(), fromBuilt.Edges());
    EXPECT_EQ(fromBack.Faces(), fromBuilt.Faces());
    for (int id : fromBuilt.Edges()) EXPECT_EQ(fromBack.FeatureOf(id), fromBuilt.FeatureOf(id)) << id;
}

// A part read back from its record and the part it was written from go on alike through cuts near their tools:
// holes taken as prisms through the faces with many loops, then a pocket split against them.
TEST(GeomNearCut, APartReadBackGoesOnThroughPrismsAndSplitsAsThePartItWas) {
    g::IdTable ids;
    g::Shape part;
    ASSERT_TRUE(g::Extrude(g::Shape{}, geomtest::BlockOp(), ids, part).ok);
    auto cut = [](int fid, std::vector<g::SectionEntity> entities, double depth) {
        g::ExtrudeOp op;
        op.featureId = fid;
        op.section = {geomtest::PlaneY(10), std::move(entities)};
        op.cut = true;
        op.flip = true;
        op.side1 = depth > 0 ? g::DepthSide{g::DepthType::Blind, depth, 0} : g::DepthSide{g::DepthType::ThroughAll};
        return op;
    };
    for (int i = 0; i < 6; ++i) {
        g::Shape next;
        ASSERT_TRUE(g::Extrude(part, cut(2 + i, Circle(3 + 4.5 * i, 10, 1.5), 0), ids, next).ok);
        part = next;
    }
    std::string text;
    ASSERT_TRUE(part.Save(text).ok);
    g::Shape back;
    ASSERT_TRUE(g::Shape::Load(text, back).ok);
    g::IdTable backIds = ids;
    const g::ExtrudeOp next[] = {cut(8, Circle(33, 10, 1.5), 0), cut(9, Circle(37, 10, 1), 0),
                                 cut(10, RectLoop(12, 6, 22, 14), 4)};
    const long prisms[] = {1, 1, 0};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE("cut " + std::to_string(k + 1));
        g::Shape fromBuilt, fromBack;
        const g::CutCounts before = g::CutsMade();
        ASSERT_TRUE(g::Extrude(back, next[k], backIds, fromBack).ok);
        EXPECT_EQ(g::CutsMade().prism - before.prism, prisms[k]);
        EXPECT_EQ(g::CutsMade().nearTool - before.nearTool, 1);
        ASSERT_TRUE(g::Extrude(part, next[k], ids, fromBuilt).ok);
        ExpectSame(fromBack, fromBuilt);
        ExpectSameGeometry(fromBack, fromBuilt);
        EXPECT_EQ(fromBack.Edges(), fromBuilt.Edges());
        EXPECT_EQ(fromBack.Faces(), fromBuilt.Faces());
        g::Vec3 lo1, hi1, lo2, hi2;
        ASSERT_TRUE(fromBack.Outline(lo1, hi1).ok);
        ASSERT_TRUE(fromBuilt.Outline(lo2, hi2).ok);
        EXPECT_TRUE(lo1.x == lo2.x && lo1.y == lo2.y && lo1.z == lo2.z && hi1.x == hi2.x && hi1.y == hi2.y &&
                    hi1.z == hi2.z);
        part = fromBuilt;
        back = fromBack;
    }
}

// Holes one by one, each a feature of its own, through the top face (and, through all, the bottom face): the
// cuts grow the faces they pass through and the shell in place, so that past the first cut (which copies the
// block's faces) none copies a loop or a face, and 32 holes copy what 8 do. Each state kept from before, read
// once later cuts grew its shell, is put back as it stood: it answers as the same part made with its holes
// alone, a cut from it again gives the state it gave, and the last state still answers as before.
TEST(GeomNearCut, HolesOneByOneGrowTheirFacesAndShellInPlace) {
    struct Case {
        const char* name;
        double depth;  // 0 through all
    } cases[] = {{"holes through all", 0}, {"blind holes", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto holes = [&](int n) {
            std::vector<Cut> cuts;
            for (int i = 0; i < n; ++i)
                cuts.push_back({Circle(1.25 + 2.5 * (i % 16), 2.5 + 5 * (i / 16), 0.5), c.depth});
            return cuts;
        };
        auto copying = [&](int n, std::vector<g::Shape>* states) {
            std::vector<g::Status> statuses;
            const long before = g::CutsMade().copied;
            const long prisms = g::CutsMade().prism;
            const g::Shape last = Build(holes(n), statuses, states);
            for (const g::Status& st : statuses) EXPECT_TRUE(st.ok) << st.message;
            EXPECT_EQ(g::CutsMade().prism - prisms, n);
            return std::make_pair(last, g::CutsMade().copied - before);
        };
        const long copied8 = copying(8, nullptr).second;
        std::vector<g::Shape> states;
        const auto [last, copied32] = copying(32, &states);
        EXPECT_GT(copied8, 0);
        EXPECT_EQ(copied32, copied8);
        const double depth = c.depth > 0 ? c.depth : 10;
        const double pi = std::acos(-1.0);
        g::MassProps mass;
        ASSERT_TRUE(last.MassProperties(mass).ok);
        EXPECT_NEAR(mass.volume, 40 * 10 * 20 - 32 * pi * 0.25 * depth, 1e-9);
        EXPECT_TRUE(g::KernelValid(last));

        // The states kept, read after the cuts past them: each as the part made with its holes alone.
        ASSERT_EQ(states.size(), 32u);
        for (int k : {0, 3, 15, 30}) {
            SCOPED_TRACE("the state after hole " + std::to_string(k + 1));
            std::vector<g::Status> statuses;
            const g::Shape alone = Build(holes(k + 1), statuses);
            ExpectSame(states[k], alone);
            ExpectSameGeometry(states[k], alone);
            EXPECT_TRUE(g::KernelValid(states[k]));
            ASSERT_TRUE(states[k].MassProperties(mass).ok);
            EXPECT_NEAR(mass.volume, 40 * 10 * 20 - (k + 1) * pi * 0.25 * depth, 1e-9);
        }
        // A state put back cuts on as it did: the fifth hole cut again from the fourth state, whose shell the
        // fifth grew, gives the fifth state again. A state made from the fifth outside its line (a hole through
        // the block's sides, which the line did not make) holds faces of the line: the sixth hole from the fifth
        // state then copies them rather than grow them under it, and it answers as the part made alone.
        {
            const std::vector<Cut> cuts = holes(6);
            const Cut across{Circle(2.5, -5, 0.5), 0, 10, pi / 2};
            auto opOf = [&](const Cut& cut, int fid) {
                g::ExtrudeOp op;
                op.featureId = fid;
                op.section = {PlaneOf(cut), cut.entities};
                op.cut = true;
                op.flip = true;
                op.side1 = cut.depth > 0 ? g::DepthSide{g::DepthType::Blind, cut.depth, 0}
                                         : g::DepthSide{g::DepthType::ThroughAll};
                return op;
            };
            g::IdTable ids;
            g::Shape part;
            ASSERT_TRUE(g::Extrude(g::Shape{}, geomtest::BlockOp(), ids, part).ok);
            std::vector<g::Shape> made;
            std::vector<g::IdTable> idsBefore;
            for (size_t i = 0; i < 5; ++i) {
                idsBefore.push_back(ids);
                g::Shape next;
                ASSERT_TRUE(g::Extrude(part, opOf(cuts[i], 2 + static_cast<int>(i)), ids, next).ok);
                made.push_back(next);
                part = next;
            }
            g::Shape again;
            ASSERT_TRUE(g::Extrude(made[3], opOf(cuts[4], 6), idsBefore[4], again).ok);
            ExpectSame(again, made[4]);
            ExpectSameGeometry(again, made[4]);
            EXPECT_EQ(again.Faces(), made[4].Faces());
            EXPECT_EQ(again.Edges(), made[4].Edges());

            g::IdTable idsAcross = ids, idsSixth = ids;
            g::Shape acrossState, sixth;
            ASSERT_TRUE(g::Extrude(made[4], opOf(across, 7), idsAcross, acrossState).ok);
            const long copiedBefore = g::CutsMade().copied;
            ASSERT_TRUE(g::Extrude(made[4], opOf(cuts[5], 7), idsSixth, sixth).ok);
            EXPECT_GT(g::CutsMade().copied, copiedBefore);
            std::vector<Cut> withAcross = holes(5);
            withAcross.push_back(across);
            std::vector<g::Status> statuses;
            const g::Shape acrossAlone = Build(withAcross, statuses);
            ExpectSame(acrossState, acrossAlone);
            ExpectSameGeometry(acrossState, acrossAlone);
            ExpectSame(sixth, Build(cuts, statuses));
        }
        ASSERT_TRUE(last.MassProperties(mass).ok);
        EXPECT_NEAR(mass.volume, 40 * 10 * 20 - 32 * pi * 0.25 * depth, 1e-9);
        std::vector<g::Status> statuses;
        g::SetNearCuts(false);
        const g::Shape whole = Build(holes(32), statuses);
        g::SetNearCuts(true);
        ExpectSame(last, whole);
    }
}

// Holes one by one through the block, eight rows of forty: the face boxes each cut tests against its tool's box,
// and the boxes of the loops of the faces it passes through, do not grow with the faces and loops the block
// holds, the runs of faces and loops far from the tool passed by one test each.
TEST(GeomNearCut, EachCutTestsTheBoxesNearItsToolNotThoseOfEveryFace) {
    constexpr int kHoles = 320;
    std::vector<Cut> cuts;
    for (int i = 0; i < kHoles; ++i) cuts.push_back({Circle(0.5 + i % 40, 0.5 + i / 40, 0.2)});
    std::vector<g::CutCounts> tested;
    g::CutCounts before = g::CutsMade();
    std::vector<g::Status> statuses;
    const g::Shape last = Build(cuts, statuses, nullptr, [&](const g::Shape&) {
        const g::CutCounts now = g::CutsMade();
        tested.push_back({});
        tested.back().boxesTested = now.boxesTested - before.boxesTested;
        tested.back().loopBoxesTested = now.loopBoxesTested - before.loopBoxesTested;
        before = now;
    });
    for (const g::Status& st : statuses) ASSERT_TRUE(st.ok) << st.message;
    ASSERT_EQ(tested.size(), static_cast<size_t>(kHoles));
    auto mean = [&](long g::CutCounts::*count, int from, int to) {
        double sum = 0;
        for (int k = from; k < to; ++k) sum += tested[k].*count;
        return sum / (to - from);
    };
    // Between the two stretches the block gains 320 faces, two for each hole, and its top and bottom faces 160
    // loops each.
    for (long g::CutCounts::*count : {&g::CutCounts::boxesTested, &g::CutCounts::loopBoxesTested}) {
        EXPECT_GT(mean(count, 120, 160), 0);
        EXPECT_LT(mean(count, 280, 320) - mean(count, 120, 160), 16);
    }
    g::MassProps mass;
    ASSERT_TRUE(last.MassProperties(mass).ok);
    EXPECT_NEAR(mass.volume, 40 * 10 * 20 - kHoles * std::acos(-1.0) * 0.04 * 10, 1e-8);
    EXPECT_EQ(last.Faces().size(), static_cast<size_t>(6 + 2 * kHoles));
    // A search of the items at a point on the rim of a hole tests the boxes near the point too, not half of the
    // block's 646 faces, nor of the 320 loops of its top face: it finds the top face and the hole's wall.
    for (int hole : {10, 310}) {
        SCOPED_TRACE("the rim of hole " + std::to_string(hole));
        const g::PointSearchCounts before = g::PointSearches();
        const std::vector<g::ItemRef> items = last.ItemsAtPoint({0.5 + hole % 40 + 0.2, 10, -(0.5 + hole / 40)}, 1e-6);
        EXPECT_LT(g::PointSearches().faceBoxes - before.faceBoxes, 323);
        EXPECT_LT(g::PointSearches().loopBoxes - before.loopBoxes, 160);
        EXPECT_GE(
            std::count_if(items.begin(), items.end(), [](const g::ItemRef& r) { return r.kind == g::ItemKind::Face; }),
            2);
    }
}

// A sequence of shared runs reads as the items put into it, in order, whether stepped through one by one or many at
// once; a copy that gains items leaves the one it was copied from as it was, however the runs were merged.
TEST(SharedRuns, ACopyThatGainsItemsLeavesTheOriginalAsItWas) {
    g::SharedRuns<int> grown;
    std::vector<int> expected;
    std::vector<std::pair<g::SharedRuns<int>, std::vector<int>>> kept;  // earlier copies and what they held
    for (int step = 0; step < 200; ++step) {
        kept.push_back({grown, expected});
        g::SharedRuns<int> next = grown;
        for (int k = 0; k <= step % 3; ++k) {
            next.push_back(10 * step + k);
            expected.push_back(10 * step + k);
        }
        grown = next;
    }
    auto read = [](const g::SharedRuns<int>& s) {
        std::vector<int> out;
        for (int x : s) out.push_back(x);
        return out;
    };
    EXPECT_EQ(read(grown), expected);
    ASSERT_EQ(grown.size(), expected.size());
    for (const auto& [copy, held] : kept) {
        EXPECT_EQ(read(copy), held);
        EXPECT_EQ(copy.size(), held.size());
    }
    // Steps of many items at once land where as many steps of one do, across the runs, up to the end.
    for (size_t n : {1, 3, 64, 97}) {
        SCOPED_TRACE(n);
        auto it = grown.begin();
        for (size_t at = 0; at < expected.size(); at += n) {
            ASSERT_EQ(*it, expected[at]);
            it += std::min(n, expected.size() - at);
        }
        EXPECT_TRUE(it == grown.end());
    }
    // Two copies of one sequence, each given its own items, keep them apart.
    g::SharedRuns<int> a = grown, b = grown;
    a.push_back(1);
    b.push_back(2);
    expected.push_back(1);
    EXPECT_EQ(read(a), expected);
    expected.back() = 2;
    EXPECT_EQ(read(b), expected);
    expected.pop_back();
    EXPECT_EQ(read(grown), expected);
}

// A sequence of shared chunks reads as a vector given the same changes would; a change to a copy, a resize of it
// into or out of a chunk or past its end, leaves the sequence it was copied from as it was.
TEST(SharedChunks, EachCopyKeepsItsOwnItemsWhateverTheOthersChange) {
    g::SharedChunks<int, 4> grown;
    std::vector<int> expected;
    std::vector<std::pair<g::SharedChunks<int, 4>, std::vector<int>>> kept;  // earlier copies and what they held
    auto read = [](const g::SharedChunks<int, 4>& s) {
        std::vector<int> out;
        for (size_t i = 0; i < s.size(); ++i) out.push_back(s[i]);
        return out;
    };
    for (int step = 0; step < 40; ++step) {
        kept.push_back({grown, expected});
        g::SharedChunks<int, 4> next = grown;
        const size_t n = expected.size();
        switch (step % 4) {
            case 0:  // grows past a chunk's end
                next.resize(n + 5, step);
                expected.resize(n + 5, step);
                break;
            case 1:  // one item changed
                next.Mutable(n / 2) = -step;
                expected[n / 2] = -step;
                break;
            case 2:  // shrinks into a chunk, then grows again
                next.resize(n - 3);
                next.resize(n - 1, 7 * step);
                expected.resize(n - 3);
                expected.resize(n - 1, 7 * step);
                break;
            default:  // the last item changed
                next.Mutable(n - 1) = 100 + step;
                expected[n - 1] = 100 + step;
        }
        grown = next;
        ASSERT_EQ(read(grown), expected) << "step " << step;
    }
    for (const auto& [copy, held] : kept) EXPECT_EQ(read(copy), held);
    g::SharedChunks<int, 4> cleared = grown;
    cleared.assign(3, 9);
    EXPECT_EQ(read(cleared), std::vector<int>(3, 9));
    EXPECT_EQ(read(grown), expected);
}
