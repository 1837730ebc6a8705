/*
 * Drives edge picking and constant-radius rounds on a simulated host, using a 10 × 10 × 10 block
 * with a radius 3 hole through it. Points or arc descriptions select edges, a round is built on
 * them, and the result record is compared with the log, the feature count and the volume. The
 * fixture records the plain block's volume and feature count once, and later checks measure
 * against them. A test that builds several rounds therefore has to remove a successful one before
 * the next starts.
 */
#include "brimlet/refs/edge_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/engine_log.h"
#include "platform/math_constants.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/engine_log_capture.h"

namespace {

using namespace zelto;
class EdgeProbeTest : public simtest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        log_.Start(dir_ + "/log", "zelto");
        mdl_ = NewPart("edgeprobe");
        ProErrorlist errs;
        ProFeature f{};
        int sk = Sketch(mdl_, "FRONT", "CUBE_SK", [](ProSection s) { Rect(s, -5, -5, 5, 5); });
        ASSERT_EQ(Extrude(mdl_, sk, false, {PRO_EXT_DEPTH_FROM_BLIND, 10, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1,
                          &f, &errs),
                  PRO_TK_NO_ERROR);
        sk = Sketch(mdl_, "FRONT", "HOLE_SK", [](ProSection s) { Circle(s, 0, 0, 3); });
        ASSERT_EQ(Extrude(mdl_, sk, true, {PRO_EXT_DEPTH_FROM_ALL, 0, false}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1, &f,
                          &errs),
                  PRO_TK_NO_ERROR);
        // Taken after both extrusions, so the baseline is 1000 − 90π ≈ 717.26 and the count
        // includes the hole. Taken any earlier, it would make the later comparisons of count and
        // volume fail.
        volume_ = Volume(mdl_);
        features_ = FeatureCount();
    }

    using HostTest::FeatureCount;
    // Declaring this overload would hide the base class's one; the using-declaration above keeps
    // that visible, and the call with mdl_ needs it.
    int FeatureCount() { return FeatureCount(mdl_); }

    std::string Log() { return log_.Text(); }

    // The edges of the solid that match the arc description.
    int Matches(const FilletArcSpec& spec) {
        // A fresh bag per call reads the edges as the model has them now, not as they were before
        // an earlier round.
        EdgeIdBag bag;
        CollectEdgeIdBag(mdl_, bag);
        int n = 0;
        for (ProEdge e : bag.edges) n += EdgeMatchesArcSpec(e, spec) ? 1 : 0;
        return n;
    }

    // A round the host reports failed is never left behind; one it builds takes material away and is deleted
    // here again, so that the next case starts from the plain block.
    void ExpectRoundOutcome(const ConstantFilletResult& r) {
        // Both statuses are needed: creation can succeed while the feature stays unregenerated,
        // and such a round must already be gone. Call this after any volume check of the round,
        // because the success branch deletes it.
        if (r.createStatus == PRO_TK_NO_ERROR && r.featureStatus == PRO_FEAT_ACTIVE) {
            EXPECT_EQ(FeatureCount(), features_ + 1);
            EXPECT_LT(Volume(mdl_), volume_);
            DeleteLastFeature();
        } else {
            EXPECT_EQ(FeatureCount(), features_);
            EXPECT_NEAR(Volume(mdl_), volume_, 1e-9);
        }
    }

    // The visitor overwrites the id at each feature, so the one visited last remains, which is
    // taken to be the round just built. The closing count check shows that exactly one feature
    // went.
    void DeleteLastFeature() {
        int last = 0;
        ProSolidFeatVisit(
            mdl_,
            [](ProFeature* f, ProError, ProAppData d) -> ProError {
                *static_cast<int*>(d) = f->id;
                return PRO_TK_NO_ERROR;
            },
            nullptr, &last);
        int* ids = Options(last);
        int* opts = Options(1);
        EXPECT_EQ(ProFeatureWithoptionsDelete(mdl_, ids, opts, PRO_REGEN_NO_RESOLVE_MODE), PRO_TK_NO_ERROR);
        // The two arrays belong to this method and are released after the delete call has used
        // them.
        ProArrayFree(reinterpret_cast<ProArray*>(&ids));
        ProArrayFree(reinterpret_cast<ProArray*>(&opts));
        EXPECT_EQ(FeatureCount(), features_);
    }

    // Describes an arc of the hole's rim at z = 10; the centre, axis and radius are fixed here,
    // and a test that needs another circle changes the returned copy.
    FilletArcSpec Arc(Vec3 start, Vec3 end, Vec3 mid, bool full = false) {
        FilletArcSpec s;
        s.valid = true;
        s.fullCircle = full;
        s.center = {0, 0, 10};
        s.axis = {0, 0, 1};
        s.startPt = start;
        s.endPt = end;
        s.midPt = mid;
        s.radius = 3;
        return s;
    }

    testsupport::EngineLogCapture log_;
    ProMdl mdl_ = nullptr;
    double volume_ = 0;
    int features_ = 0;
};

TEST_F(EdgeProbeTest, NothingToDoCreatesNothing) {
    // Radius 0, an empty point list and a null model each stop before a feature is created, which
    // leaves createStatus at -999. The number of points is still reported, 1 here and 0 for the
    // empty list.
    ConstantFilletResult r = BuildConstantEdgeFillet(mdl_, {{0, 5, 10}}, 0, 0.05, true, nullptr);
    EXPECT_EQ(r.createStatus, -999);
    EXPECT_EQ(r.featureStatus, -1);
    EXPECT_EQ(r.pointCount, 1);
    EXPECT_EQ(r.matchedPoints, 0);
    r = BuildConstantEdgeFillet(mdl_, {}, 1, 0.05, true, nullptr);
    EXPECT_EQ(r.createStatus, -999);
    EXPECT_EQ(r.pointCount, 0);
    r = BuildConstantEdgeFillet(nullptr, {{0, 5, 10}}, 1, 0.05, true, nullptr);
    EXPECT_EQ(r.createStatus, -999);
    EXPECT_EQ(FeatureCount(), features_);
}

TEST_F(EdgeProbeTest, PicksByDistanceWithinTheLimit) {
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        // Counts points that found an edge, not distinct edges: two points on the same edge give
        // 2.
        int matched;
        // Stays at -1 when no point picks an edge. A point whose edge is already chosen does not
        // raise it: 0.01 followed by 0.04 on the back edge reports 0.01.
        double maxPick;
        const char* log;
    } cases[] = {
        {"0.04 from the back top edge", {{0, 5.04, 10}}, 1, 0.04, nullptr},
        {"0.06 is out of reach",
         {{0, 5.06, 10}},
         0,
         -1,
         "[fillettry] 定位点(0.0000,5.0600,10.0000) 0.050 内没有边（最近 0.060000）"},
        {"two points on one edge: it enters once, the first distance counts",
         {{0, 5.01, 10}, {2.5, 5.04, 10}},
         2,
         0.01,
         nullptr},
        {"one in reach, one not", {{0, 5.01, 10}, {0, 0, 30}}, 1, 0.01, "0.050 内没有边"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConstantFilletResult r = BuildConstantEdgeFillet(mdl_, c.points, 1.0, 0.05, false, nullptr);
        EXPECT_EQ(r.pointCount, static_cast<int>(c.points.size()));
        EXPECT_EQ(r.matchedPoints, c.matched);
        EXPECT_NEAR(r.maxPickDistance, c.maxPick, 1e-9);
        EXPECT_EQ(r.createStatus, c.matched == 0 ? -999 : PRO_TK_NO_ERROR);
        if (c.log) {
            EXPECT_NE(Log().find(c.log), std::string::npos);
        }
        if (c.matched > 0) {
            // Every case that picks reaches the back top edge (length 10): r = 1 takes (1 - π/4)·10 away.
            EXPECT_EQ(r.featureStatus, PRO_FEAT_ACTIVE);
            EXPECT_NEAR(Volume(mdl_), volume_ - (1 - kPi / 4) * 10, volume_ * 1e-6);
        }
        ExpectRoundOutcome(r);
    }
}

TEST_F(EdgeProbeTest, ArcSpecsMatchByCircle) {
    // About 2.1213, so that (h, h) lies at 45° on the radius 3 circle: h² + h² = 9.
    const double h = 3 / std::sqrt(2.0);
    EXPECT_EQ(Matches(Arc({3, 0, 10}, {-3, 0, 10}, {0, 3, 10}, true)), 2);  // both halves the host made
    EXPECT_EQ(Matches(Arc({3, 0, 10}, {-3, 0, 10}, {0, 3, 10})), 1);        // the upper half only
    EXPECT_EQ(Matches(Arc({3, 0, 10}, {-3, 0, 10}, {0, -3, 10})), 1);       // runs the other way: the lower half
    EXPECT_EQ(Matches(Arc({3, 0, 10}, {0, 3, 10}, {h, h, 10})), 0);         // 90°: no half fits in it
    FilletArcSpec bottom = Arc({3, 0, 10}, {-3, 0, 10}, {0, 3, 10}, true);
    // Moves the centre alone to the lower rim; the three points stay at z = 10, and the two lower
    // halves must still match. For a full circle the height of the points does not decide.
    bottom.center = {0, 0, 0};
    EXPECT_EQ(Matches(bottom), 2);
    FilletArcSpec flat = bottom;
    flat.radius = 0;
    EXPECT_EQ(Matches(flat), 0);
    flat = bottom;
    // A start point on the centre has no direction from it, so even a full circle matches nothing.
    flat.startPt = flat.center;
    EXPECT_EQ(Matches(flat), 0);

    // A full circle collects both halves for one point; an arc description that matches nothing falls back to distance.
    std::vector<FilletArcSpec> specs = {Arc({3, 0, 10}, {-3, 0, 10}, {0, 3, 10}, true),
                                        Arc({3, 0, 10}, {0, 3, 10}, {h, h, 10})};
    // The first point takes both halves through its full-circle description. The second
    // description spans just 90° and matches nothing, so its point goes by distance and lands on
    // the upper half, which is already in the set.
    ConstantFilletResult r = BuildConstantEdgeFillet(mdl_, {{3, 0, 10}, {h, h, 10}}, 0.5, 0.05, true, &specs);
    EXPECT_EQ(r.matchedPoints, 2);
    EXPECT_EQ(r.maxPickDistance, -1);  // the fall-back found an edge already chosen: no distance pick added
    std::string log = Log();
    EXPECT_NE(log.find("[fillettry] 弧段规格命中 2 条边（圆心(0.000,0.000,10.000) r=3.0000）—— 按圆收段，不按定位点"),
              std::string::npos);
    EXPECT_NE(log.find("[fillettry] 弧段规格一条边都没命中（圆心(0.000,0.000,10.000) r=3.0000）—— 退回定位点最近边"),
              std::string::npos);
    EXPECT_EQ(r.createStatus, PRO_TK_NO_ERROR);
    EXPECT_EQ(r.featureStatus, PRO_FEAT_ACTIVE);
    // The whole rim is rounded: the spandrel 0.25(1 − π/4) turned about the axis at its centroid (Pappus).
    const double rc = 3 + 0.5 * (10 - 3 * kPi) / (12 - 3 * kPi);
    EXPECT_NEAR(Volume(mdl_), volume_ - 2 * kPi * rc * 0.25 * (1 - kPi / 4), volume_ * 1e-6);
    ExpectRoundOutcome(r);
}

TEST_F(EdgeProbeTest, RoundTheHostKeepsFailedIsDeletedAgain) {
    // r = 20 on the back top edge of a 10 mm block: created, left unregenerated by the host, deleted.
    ConstantFilletResult r = BuildConstantEdgeFillet(mdl_, {{0, 5, 10}}, 20, 0.05, true, nullptr);
    EXPECT_EQ(r.createStatus, PRO_TK_NO_ERROR);
    EXPECT_EQ(r.featureStatus, PRO_FEAT_UNREGENERATED);
    EXPECT_EQ(r.matchedPoints, 1);
    EXPECT_EQ(FeatureCount(), features_);
    EXPECT_NEAR(Volume(mdl_), volume_, 1e-9);
    // Count and volume alone would not show that the model still regenerates once the failed round
    // is gone.
    EXPECT_EQ(ProSolidRegenerate(mdl_, PRO_REGEN_NO_RESOLVE_MODE), PRO_TK_NO_ERROR);
}

TEST_F(EdgeProbeTest, OneInstructionPerChosenEdgeAndTheTangentChainOnlyWhenAsked) {
    // The back and front top edges.
    for (bool tangent : {false, true}) {
        SCOPED_TRACE(tangent ? "tangent extension" : "edges only");
        simhost::SetCallLog(true);
        // Cleared on each pass; otherwise the second pass would also count the first one's two
        // instructions.
        simhost::ClearCallLog();
        ConstantFilletResult r = BuildConstantEdgeFillet(mdl_, {{0, 5, 10}, {0, -5, 10}}, 1, 0.05, tangent, nullptr);
        int instructions = 0;
        // The whole entry is compared, so calls logged with a status other than 0 are not counted.
        for (const std::string& call : simhost::CallLog())
            if (call == "ProCrvcollectionInstructionAdd=0") ++instructions;
        simhost::SetCallLog(false);
        // Two edges give two instructions, and the tangent extension adds a single one for the
        // whole set, not one per edge.
        EXPECT_EQ(instructions, tangent ? 3 : 2);
        EXPECT_EQ(r.featureStatus, PRO_FEAT_ACTIVE);
        // Both passes remove the same 2 · 2.146 ≈ 4.292: the block's edges meet at right angles,
        // so the tangent chain finds nothing to add.
        EXPECT_NEAR(Volume(mdl_), volume_ - 2 * (1 - kPi / 4) * 10, volume_ * 1e-6);
        ExpectRoundOutcome(r);
    }
}

TEST_F(EdgeProbeTest, SampledEdgeDistance) {
    EdgeIdBag bag;
    CollectEdgeIdBag(mdl_, bag);
    EXPECT_EQ(bag.edges.size(), bag.ids.size());
    EXPECT_EQ(bag.edges.size(), 12u + 4u + 2u);  // block, two split circles, two hole seams
    double best = 1e30;
    for (ProEdge e : bag.edges) best = std::min(best, MinEdgeSampleDistance(e, {1.25, 5.3, 10}));
    EXPECT_NEAR(best, std::hypot(0.0, 0.3), 1e-9);  // x = 1.25 is the sample at t = 5/8 of the back edge
    // A null edge yields the same 1e30 that the search above starts from, so it can never win the
    // minimum.
    EXPECT_EQ(MinEdgeSampleDistance(nullptr, {0, 0, 0}), 1e30);
}

}  // namespace
