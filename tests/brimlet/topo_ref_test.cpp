/*
 * Builds small solids on a simulated host, resolves JSON edge and face selectors against them and
 * checks which item is picked, with what score, reason and log text. One fixture builds a shared
 * part with closely spaced edges before each of its tests; the other leaves each test to model its
 * own special shape. Selectors go from JSON through the parser, which applies the document's
 * length unit, to a resolver that fills a TopoPickResult. The picked item is then converted to a
 * host handle and probed at a known point, so geometry confirms the answer and not the id alone.
 * Expected rankings and counts are worked out by separate walks of the solid, and picks made while
 * a SolidItemsKept lives must equal those made without it.
 */
#include "brimlet/refs/topo_ref.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "brimlet/core/export_common.h"
#include "brimlet/refs/edge_probe.h"
#include "common/engine_log.h"
#include "common/v2_doc.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/engine_log_capture.h"
#include "tests/support/files.h"

namespace {

using namespace zelto;
using nlohmann::json;

json LoadFixture(const std::string& name) { return testsupport::ReadJsonFixture("topo_ref/" + name); }

// Expects an array of at least three numbers: indexing a const json array is not range-checked,
// while a non-numeric element makes get throw.
Vec3 V3(const json& a) { return {a[0].get<double>(), a[1].get<double>(), a[2].get<double>()}; }
double Dist(const Vec3& a, const Vec3& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

// A 40×19.8×10 block with a 0.2 ledge along its front (one step 0.2 high and 0.2 deep), a through hole
// (r 3), a boss (r 4, 15 high) and a tab (5×5, 12 high) that splits the block's back top edge; one round
// (r 2) on the block's back right corner and one (r 1) where the boss meets the block.
class TopoRefTest : public simtest::HostTest {
protected:
    // The base set-up runs first because dir_ comes from it, and the log starts before the first
    // feature so that the build is logged too. The order of features matters: a round can only be
    // put on edges that already exist, so both rounds come last.
    void SetUp() override {
        HostTest::SetUp();
        ResetEngineState();
        doc_.lengthToMm = 1.0;
        log_.Start(dir_ + "/log", "zelto");
        mdl_ = NewPart("toporef");
        Add("block", false, 10, [](ProSection s) { Rect(s, -20, -9.8, 20, 10); });
        Add("ledge", false, 9.8, [](ProSection s) { Rect(s, -20, -10, 20, -9.8); });
        Add("hole", true, 0, [](ProSection s) { Circle(s, -10, 0, 3); });
        Add("boss", false, 15, [](ProSection s) { Circle(s, 10, 0, 4); });
        Add("tab", false, 12, [](ProSection s) { Rect(s, 0, 5, 5, 10); });
        AddRound("round", {{20, 10, 5}}, 2);
        // The boss's foot is the circle of radius 4 about (10, 0) at z = 10. The two points lie on
        // opposite sides of it, at y = 4 and y = -4, and AddRound insists that both are matched.
        AddRound("fillet", {{10, 4, 10}, {10, -4, 10}}, 1);
    }
    void TearDown() override {
        // Engine state is dropped while the host is still up, the reverse of the order in SetUp.
        ResetEngineState();
        HostTest::TearDown();
    }

    // An extrude from FRONT (z = 0) upwards; a cut goes through all.
    void Add(const std::string& id, bool cut, double depth, const std::function<void(ProSection)>& fill) {
        int sk = Sketch(mdl_, "FRONT", id + "_SK", fill);
        ProFeature f{};
        ProErrorlist errs;
        // For a cut the depth argument is ignored, which is why the hole passes 0. The second side
        // is blind with depth 0 in both cases, so material grows to one side of the sketch plane
        // only.
        Side from = cut ? Side{PRO_EXT_DEPTH_FROM_ALL, 0, false} : Side{PRO_EXT_DEPTH_FROM_BLIND, depth, true};
        // A fatal assertion leaves only this helper, not SetUp: after a failure the id stays out
        // of featureMap and the next feature is still attempted.
        ASSERT_EQ(Extrude(mdl_, sk, cut, from, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1, &f, &errs), PRO_TK_NO_ERROR)
            << id;
        // Registers the feature under the name that a selector's "parent" refers to, as the hole
        // does in FaceScoreTerms.
        featureMap[id] = f.id;
    }

    // A constant round on the edges through the points, as the fillet continuation makes it.
    void AddRound(const std::string& id, const std::vector<Vec3>& points, double radius) {
        ConstantFilletResult r = BuildConstantEdgeFillet(mdl_, points, radius, 0.05, false, nullptr);
        ASSERT_EQ(r.createStatus, 0) << id;
        ASSERT_EQ(r.featureStatus, 0) << id;
        // Each point must have found an edge; a round built on only some of them would change the
        // areas and edges the tests count on.
        ASSERT_EQ(r.matchedPoints, static_cast<int>(points.size())) << id;
        // The fillet result is not used for a feature id, so the id is read back from the model:
        // the visitor overwrites this record for each feature and the last one visited stays.
        struct Last {
            int id = 0;
            int type = 0;
        } last;
        ProSolidFeatVisit(
            mdl_,
            [](ProFeature* f, ProError, ProAppData d) -> ProError {
                // The visitor captures nothing, since it has to convert to a plain C callback; the
                // record reaches it through the application data pointer. Returning
                // PRO_TK_NO_ERROR keeps the visit going to the end.
                Last& l = *static_cast<Last*>(d);
                l.id = f->id;
                ProFeatureTypeGet(f, &l.type);
                return PRO_TK_NO_ERROR;
            },
            nullptr, &last);
        // Guards the assumption that the newest feature is visited last. Were another feature to
        // end the visit, a wrong id would be stored under this name.
        ASSERT_EQ(last.type, PRO_FEAT_ROUND) << id;
        featureMap[id] = last.id;
    }

    TopoEdgeSelector Edge(const json& j) {
        TopoEdgeSelector s;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failed parse the selector is still handed back, and the JSON in
        // the message shows which one it was.
        EXPECT_TRUE(ParseTopoEdgeSelector(doc_, j, &s, "t")) << j.dump();
        return s;
    }
    TopoFaceSelector Face(const json& j) {
        TopoFaceSelector s;
        EXPECT_TRUE(ParseTopoFaceSelector(doc_, j, &s, "t")) << j.dump();
        return s;
    }
    ProEdge EdgeOf(const ProGeomitem& item) {
        // The conversion takes a non-const pointer, so it works on a copy and the caller's pick
        // result stays const.
        ProGeomitem copy = item;
        ProEdge e = nullptr;
        EXPECT_EQ(ProGeomitemToEdge(&copy, &e), PRO_TK_NO_ERROR);
        return e;
    }

    // Carries the unit for parsing: lengthToMm is 1 after SetUp, and only the test of the
    // reference forms changes it.
    V2Document doc_;
    testsupport::EngineLogCapture log_;
    ProMdl mdl_ = nullptr;
};

// What an edge or a face case of the fixtures expects of every pick: found, ambiguous, the reason (none for a
// clear pick), the parent bag used and the best score.
void ExpectPick(const TopoPickResult& r, const json& c) {
    // "found" is the one key each case must have; the other checks run only where the case names
    // them.
    EXPECT_EQ(r.found, c["found"].get<bool>()) << r.reason;
    if (c.contains("ambiguous")) {
        EXPECT_EQ(r.ambiguous, c["ambiguous"].get<bool>());
    }
    if (c.contains("reason")) {
        // Compared as a substring, so a fixture can name the telling part of a reason without
        // repeating ids and distances.
        EXPECT_NE(r.reason.find(c["reason"].get<std::string>()), std::string::npos) << r.reason;
    } else if (r.found && !r.ambiguous) {
        EXPECT_EQ(r.reason, "");
    }
    if (c.contains("parentBag")) {
        EXPECT_EQ(r.parentBagUsed, c["parentBag"].get<bool>());
    }
    if (c.contains("bestScore")) {
        EXPECT_NEAR(r.bestScore, c["bestScore"].get<double>(), 1e-6);
    }
}

TEST_F(TopoRefTest, EdgePicksOnTheBuiltPart) {
    for (const json& c : LoadFixture("edge_picks.json")) {
        SCOPED_TRACE(c["name"].get<std::string>());
        TopoEdgeSelector sel = Edge(c["selector"]);
        TopoPickResult r;
        ResolveTopoEdge(r, mdl_, sel);
        ExpectPick(r, c);
        if (c.contains("wholeSolidFallback")) {
            // The three fields move together. After a fall-back the parent had edges, so
            // parentBagCount is above zero, but parentBagUsed is false; a pick that stayed within
            // its parent reports parentBagUsed true and a count of zero.
            const bool fellBack = c["wholeSolidFallback"].get<bool>();
            EXPECT_EQ(r.wholeSolidFallback, fellBack);
            EXPECT_EQ(r.parentBagCount > 0, fellBack);
            EXPECT_EQ(r.parentBagUsed, !fellBack);
        }
        if (c.contains("log")) {
            EXPECT_NE(log_.Text().find(c["log"].get<std::string>()), std::string::npos);
        }
        // The "on" point has to lie on the picked edge itself, which catches a wrong pick without
        // putting host ids into the fixture.
        if (c.contains("on") && r.found) {
            EXPECT_EQ(r.item.type, PRO_EDGE);
            EdgePointProbe p = ProbeEdgeAtPoint(EdgeOf(r.item), V3(c["on"]));
            EXPECT_TRUE(p.valid);
            EXPECT_LT(p.distance, 1e-6);
        }
        // A refusal still fills in the best edge. Any case that ends without a pick needs a
        // "reason" key, because operator[] on a const json object requires the key to exist.
        if (!r.found && c["reason"] == "【拒收】") {
            EXPECT_EQ(r.item.type, PRO_EDGE);
        }  // the best is kept
        if (c.contains("splits")) {
            std::vector<ProGeomitem> items;
            TopoPickResult pick;
            // The first item must be the edge that the plain resolver picks, with the other pieces
            // after it. The set of ids then shows that no piece is listed twice.
            EXPECT_EQ(ResolveTopoEdgeWithSplits(mdl_, sel, &items, &pick, false), c["splits"].get<int>());
            ASSERT_EQ(items.size(), c["splits"].get<size_t>());
            EXPECT_EQ(items[0].id, r.item.id);
            EXPECT_EQ(pick.found, r.found);
            std::set<int> ids;
            for (const ProGeomitem& it : items) ids.insert(it.id);
            EXPECT_EQ(ids.size(), items.size());
            // A full circle may be stored as two arcs. For the hole of radius 3 their lengths must
            // add up to 6π, about 18.85; one arc returned twice is already ruled out by the ids,
            // and a piece of another circle fails on centre or radius.
            if (sel.type == "circle" && items.size() == 2) {
                // Both halves of the same circle: together one full turn of radius r.
                double total = 0;
                for (const ProGeomitem& it : items) {
                    EdgePointProbe p = ProbeEdgeAtPoint(EdgeOf(it), sel.midPt);
                    EXPECT_TRUE(p.hasRadius);
                    EXPECT_NEAR(p.radius, sel.radius, 1e-9);
                    EXPECT_LT(Dist(p.center, sel.center), 1e-9);
                    total += p.length;
                }
                EXPECT_NEAR(total, 2 * M_PI * sel.radius, 1e-6);
            }
        }
        if (c.contains("arcSplitsOn")) {
            std::vector<ProGeomitem> items;
            // The same selector with the last argument switched on may gather a different number
            // of edges, so the fixture gives that count separately. The pick output is optional
            // and passed as null here.
            EXPECT_EQ(ResolveTopoEdgeWithSplits(mdl_, sel, &items, nullptr, true), c["arcSplitsOn"].get<int>());
        }
    }
}

// Picks on a solid whose edges and faces are kept for them come out as picks on the solid walked whole, for
// every case of the edge and face fixtures: fallbacks from a parent, refusals and near ties included.
void ExpectSamePick(const TopoPickResult& kept, const TopoPickResult& walked) {
    EXPECT_EQ(kept.found, walked.found);
    EXPECT_EQ(kept.item.id, walked.item.id);
    // Scores and distances are compared exactly and not within a tolerance: both ways have to do
    // the same arithmetic on the same edge or face, not merely come close.
    EXPECT_EQ(kept.bestScore, walked.bestScore);
    EXPECT_EQ(kept.secondScore, walked.secondScore);
    EXPECT_EQ(kept.bestDistance, walked.bestDistance);
    EXPECT_EQ(kept.ambiguous, walked.ambiguous);
    // The reported number of candidates must agree as well, although with kept items fewer of them
    // are probed, as the row-of-bosses test shows.
    EXPECT_EQ(kept.candidateCount, walked.candidateCount);
    EXPECT_EQ(kept.parentBagUsed, walked.parentBagUsed);
    EXPECT_EQ(kept.parentBagCount, walked.parentBagCount);
    EXPECT_EQ(kept.wholeSolidFallback, walked.wholeSolidFallback);
    EXPECT_EQ(kept.reason, walked.reason);
}

TEST_F(TopoRefTest, KeptItemsPickAsTheWholeSolidDoes) {
    for (const json& c : LoadFixture("edge_picks.json")) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const TopoEdgeSelector sel = Edge(c["selector"]);
        TopoPickResult walked, kept;
        ResolveTopoEdge(walked, mdl_, sel);
        {
            // Only the lifetime of this object matters. It needs a name, since an unnamed
            // temporary would be gone before the next statement, and the inner block ends it so
            // that the next case is walked without it.
            const SolidItemsKept keep;
            ResolveTopoEdge(kept, mdl_, sel);
        }
        ExpectSamePick(kept, walked);
    }
    for (const json& c : LoadFixture("face_picks.json")) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const TopoFaceSelector sel = Face(c["selector"]);
        TopoPickResult walked, kept;
        ResolveTopoFace(walked, mdl_, sel);
        {
            const SolidItemsKept keep;
            ResolveTopoFace(kept, mdl_, sel);
        }
        ExpectSamePick(kept, walked);
    }
}

TEST_F(TopoRefTest, FacePicksOnTheBuiltPart) {
    for (const json& c : LoadFixture("face_picks.json")) {
        SCOPED_TRACE(c["name"].get<std::string>());
        TopoFaceSelector sel = Face(c["selector"]);
        TopoPickResult r;
        ResolveTopoFace(r, mdl_, sel);
        ExpectPick(r, c);
        if (c.contains("bestDistance")) {
            EXPECT_NEAR(r.bestDistance, c["bestDistance"].get<double>(), 1e-6);
        }
        // Holds for each face case, including those that name a parent: face picks do not report a
        // fall-back in this field.
        EXPECT_EQ(r.wholeSolidFallback, false);
        // Refused picks and cases without an "at" point end here; the rest is a check of the
        // geometry behind the pick.
        if (!r.found || !c.contains("at")) continue;
        ASSERT_EQ(r.item.type, PRO_SURFACE);
        ProSurface s = nullptr;
        ASSERT_EQ(ProGeomitemToSurface(&r.item, &s), PRO_TK_NO_ERROR);
        SurfacePointProbe p = ProbeSurfaceAtPoint(mdl_, s, V3(c["at"]));
        EXPECT_TRUE(p.valid);
        // A small distance alone would not do, because the probe also answers for the surface
        // extended beyond the face. The point must lie within the face's own parameter range too.
        EXPECT_TRUE(p.insideUv);
        EXPECT_LT(p.distance, 1e-6);
        EXPECT_EQ(p.surfaceType, c["surfaceType"].get<int>());
    }
}

// The notes of a refused and of a narrowly won pick name both candidates in full. Without type, direction,
// radius or length in the selector an edge scores its distance, so the two leaders are the two nearest edges
// in the order of the whole-solid bag.
TEST_F(TopoRefTest, AmbiguityNotesNameBothCandidates) {
    struct Ranked {
        int id;
        int type;
        double distance;
        std::string radius;
    };
    auto leaders = [&](const Vec3& point, int* bagSize) {
        EdgeCandidateBag bag;
        // The bag's full size is reported before anything is filtered out, because the messages
        // and candidateCount speak of the edges considered and not of those within reach.
        CollectSolidEdges(mdl_, bag);
        *bagSize = static_cast<int>(bag.edges.size());
        std::vector<Ranked> all;
        for (ProEdge e : bag.edges) {
            EdgePointProbe p = ProbeEdgeAtPoint(e, point);
            int id = -1;
            ProEdgeIdGet(e, &id);
            // Edges farther than 5 mm are no candidates, the same limit that the "nothing passed"
            // reason quotes in the consumed-feature test. An edge without a radius gets the word
            // the messages print for none.
            if (p.valid && p.distance <= 5.0)
                all.push_back({id, p.type, p.distance, p.hasRadius ? StringPrintf("%.6f", p.radius) : "无"});
        }
        // The sort must be stable: two edges at equal distance then keep their order in the bag,
        // and so does the pair that the reason text names as best and second.
        std::stable_sort(all.begin(), all.end(),
                         [](const Ranked& a, const Ranked& b) { return a.distance < b.distance; });
        return all;
    };

    // Halfway between the step edge and the ledge's front edge: refused, the best is still converted.
    {
        // The step edge runs at y = -9.8 and the ledge's front edge at y = -10, both at z = 9.8,
        // so y = -9.9 is 0.1 from each. The third nearest is the block's top front edge at z = 10,
        // hypot(0.1, 0.2) ≈ 0.224 away.
        TopoEdgeSelector sel = Edge({{"midPt", {0, -9.9, 9.8}}});
        int n = 0;
        std::vector<Ranked> r = leaders(sel.midPt, &n);
        ASSERT_GE(r.size(), 3u);
        EXPECT_NEAR(r[0].distance, 0.1, 1e-9);
        EXPECT_NEAR(r[1].distance, 0.1, 1e-9);
        EXPECT_GT(r[2].distance, 0.2);
        TopoPickResult pick;
        ResolveTopoEdge(pick, mdl_, sel);
        // A gap of 0 is under the 0.5 threshold, and a best distance of 0.1 is too large for the
        // decisive-hit rule, which wants 0.02 or less. The pick is refused, yet item still names
        // the best edge.
        EXPECT_FALSE(pick.found);
        EXPECT_TRUE(pick.ambiguous);
        EXPECT_EQ(pick.item.id, r[0].id);
        EXPECT_EQ(pick.candidateCount, n);
        const double a = r[0].distance, b = r[1].distance;
        // The whole message is compared, so wording, order of the fields and number of decimals
        // all count. The doubled percent sign comes out as a single one after formatting.
        EXPECT_EQ(
            pick.reason,
            StringPrintf("最优 %.4f 与次优 %.4f 只差 %.4f（阈值 %.2f），而次优是【另一条边】不是同一个圆的另一段 —— "
                         "拾取不确定，【拒收】。最优：边id=%d CreoType=%d 距离=%.6f 半径=%s；次优：边id=%d "
                         "CreoType=%d 距离=%.6f 半径=%s。★ 硬拾的后果实测过：会切掉不该切的料（体积多切 8%%、"
                         "重心偏出对称轴），比少倒一条边严重得多。候选 %d 条（%s）",
                         a, b, b - a, 0.5, r[0].id, r[0].type, r[0].distance, r[0].radius.c_str(), r[1].id, r[1].type,
                         r[1].distance, r[1].radius.c_str(), n, "全实体"));
    }
    // On the step edge itself, its neighbours 0.2 away: a decisive hit, accepted with the narrow-win note.
    {
        // The best edge is at distance 0; the ledge's front edge and the block's top front edge
        // are each 0.2 away. The gap of 0.2 is still below 0.5, so ambiguous stays true, but the
        // best is within 0.02 and the second beyond 0.1, which makes it a decisive hit and not a
        // refusal.
        TopoEdgeSelector sel = Edge({{"midPt", {0, -9.8, 9.8}}});
        int n = 0;
        std::vector<Ranked> r = leaders(sel.midPt, &n);
        ASSERT_GE(r.size(), 2u);
        EXPECT_LT(r[0].distance, 1e-9);
        EXPECT_NEAR(r[1].distance, 0.2, 1e-9);
        TopoPickResult pick;
        ResolveTopoEdge(pick, mdl_, sel);
        EXPECT_TRUE(pick.found);
        EXPECT_TRUE(pick.ambiguous);
        EXPECT_EQ(pick.item.id, r[0].id);
        const double a = r[0].distance, b = r[1].distance;
        // The last two arguments are what the selector itself said: an empty type and no radius,
        // since it holds nothing but a point.
        EXPECT_EQ(
            pick.reason,
            StringPrintf("最优 %.4f 与次优 %.4f 只差 %.4f（毫米当量，阈值 %.2f）—— 这次拾取是【勉强赢的】，有拾错风险。"
                         "候选 %d 条（%s）。★ 最优：边id=%d CreoType=%d 距离=%.6f 半径=%s；次优：边id=%d "
                         "CreoType=%d 距离=%.6f 半径=%s。选择器说 type=\"%s\" 半径=%s —— 若两名的分量完全一样，"
                         "说明这几项【都没有区分度】，判据要么缺一项要么被类型罚分整体抬平了",
                         a, b, b - a, 0.5, n, "全实体", r[0].id, r[0].type, r[0].distance, r[0].radius.c_str(), r[1].id,
                         r[1].type, r[1].distance, r[1].radius.c_str(), "", "无"));
        EXPECT_NE(log_.Text().find(StringPrintf(
                      "[topo] 决定性精确命中：最优边id=%d 距定位点 %.4fmm（≤%.2f），次优边id=%d 距 %.4fmm（≥%.2f）—— "
                      "罚分差 %.4f 虽小于歧义阈值 %.2f，但点压在最优身上，不按平局拒收",
                      r[0].id, a, 0.02, r[1].id, b, 0.1, b - a, 0.5)),
                  std::string::npos);
    }
    // A face pick within 0.5 is never refused: the top face and the ledge's top, 0.1 either side.
    {
        // Counts the solid's faces on its own, to be held against candidateCount and the number in
        // the message.
        int faces = 0;
        ProSolidSurfaceVisit(
            mdl_,
            [](ProSurface, ProError, ProAppData d) -> ProError { return ++*static_cast<int*>(d), PRO_TK_NO_ERROR; },
            nullptr, &faces);
        TopoPickResult pick;
        // The top face at z = 10 and the ledge's top at z = 9.8 both face upwards and lie 0.1 from
        // z = 9.9. The small front wall between them passes through the point itself, but its
        // normal disagrees with the wanted one, so it takes neither of the first two places.
        ResolveTopoFace(pick, mdl_, Face({{"pointOnFace", {0, -9.8, 9.9}}, {"normal", {0, 0, 1}}}));
        EXPECT_TRUE(pick.found);
        EXPECT_TRUE(pick.ambiguous);
        EXPECT_NEAR(pick.bestScore, 0.1, 1e-9);
        EXPECT_NEAR(pick.secondScore, 0.1, 1e-9);
        EXPECT_EQ(pick.candidateCount, faces);
        EXPECT_EQ(
            pick.reason,
            StringPrintf("最优 %.4f 与次优 %.4f 只差 %.4f（毫米当量，阈值 %.2f）—— 这次拾取是【勉强赢的】，"
                         "有拾错风险。候选 %d 个（%s）",
                         pick.bestScore, pick.secondScore, pick.secondScore - pick.bestScore, 0.5, faces, "全实体"));
    }
}

// The selectors inside the other reference forms, and a document written in centimetres, reach the same
// items as the plain selectors in millimetres.
TEST_F(TopoRefTest, EveryReferenceFormReachesTheSameItem) {
    auto edgeId = [&](const TopoEdgeSelector& sel) {
        TopoPickResult r;
        ResolveTopoEdge(r, mdl_, sel);
        EXPECT_TRUE(r.found) << r.reason;
        // A failed pick gives -1, which the ASSERT_NE checks below turn into a stop; otherwise two
        // failed picks could compare as equal.
        return r.found ? r.item.id : -1;
    };
    auto faceId = [&](const TopoFaceSelector& sel) {
        TopoPickResult r;
        ResolveTopoFace(r, mdl_, sel);
        EXPECT_TRUE(r.found) << r.reason;
        return r.found ? r.item.id : -1;
    };
    // The tab interrupts the back edge at x = 0, so the left piece runs from x = -20 to 0 and has
    // its middle at -10. These three ids, taken with plain selectors in millimetres, are the
    // reference for both passes of the loop.
    const int back = edgeId(Edge({{"type", "line"}, {"midPt", {-10, 10, 10}}}));
    const int holeTop = edgeId(Edge({{"type", "circle"}, {"midPt", {-10, 3, 10}}}));
    const int top = faceId(Face({{"type", "plane"}, {"pointOnFace", {-15, 5, 10}}, {"normal", {0, 0, 1}}}));
    ASSERT_NE(back, -1);
    ASSERT_NE(holeTop, -1);
    ASSERT_NE(top, -1);
    EXPECT_NE(back, holeTop);

    for (double scale : {1.0, 10.0}) {
        SCOPED_TRACE(scale);
        doc_.lengthToMm = scale;
        // The document is shared by both passes, so old warnings are cleared to let the check at
        // the end speak for this pass alone.
        doc_.warnings.clear();
        // With a scale of 10 the document is in centimetres and k is 0.1: the point (-20, 10, 10)
        // is written as (-2, 1, 1). Directions and normals have no unit and stay as they are.
        const double k = 1 / scale;  // document lengths of the same places
        CurveRef curve;
        // Gives the two ends of a line in place of a midpoint. The end at x = -1 stops short of
        // the edge's real end at x = 0, so the line covers most of the edge but does not match it
        // exactly.
        ASSERT_TRUE(ParseCurveRef(
            doc_, {{"type", "line"}, {"start", {-20 * k, 10 * k, 10 * k}}, {"end", {-1 * k, 10 * k, 10 * k}}}, &curve,
            "c"));
        EXPECT_EQ(curve.kind, kCurveRefTopoEdge);
        EXPECT_EQ(edgeId(curve.edge), back);
        AxisRef axis;
        ASSERT_TRUE(ParseAxisRef(
            doc_, {{"type", "line"}, {"midPt", {-10 * k, 10 * k, 10 * k}}, {"direction", {1, 0, 0}}}, &axis, "a"));
        EXPECT_EQ(axis.kind, kAxisRefTopoEdge);
        EXPECT_EQ(edgeId(axis.edge), back);
        TopoEdgeSelector circle;
        ASSERT_TRUE(ParseTopoEdgeSelector(doc_,
                                          {{"type", "circle"},
                                           {"center", {-10 * k, 0, 10 * k}},
                                           {"radius", 3 * k},
                                           {"midPt", {-10 * k, 3 * k, 10 * k}}},
                                          &circle, "e"));
        EXPECT_EQ(edgeId(circle), holeTop);
        PlaneRef plane;
        ASSERT_TRUE(ParsePlaneRef(doc_,
                                  {{"type", "plane"},
                                   {"pointOnFace", {-15 * k, 5 * k, 10 * k}},
                                   {"normal", {0, 0, 1}},
                                   {"area", 700 * k * k}},
                                  &plane, "p"));
        EXPECT_EQ(plane.kind, kPlaneRefTopoFace);
        // An area takes the scale squared: in centimetres 700 is written as 7 and must come back
        // as 7 × 100. The face really measures about 659, so the value only has to be close enough
        // not to spoil the pick.
        EXPECT_NEAR(plane.face.area, 700, 1e-9);
        EXPECT_EQ(faceId(plane.face), top);
        EXPECT_TRUE(doc_.warnings.empty());
    }
}

TEST_F(TopoRefTest, FaceScoreTerms) {
    TopoPickResult top;
    ResolveTopoFace(top, mdl_, Face({{"pointOnFace", {-15, 5, 10}}, {"normal", {0, 0, 1}}}));
    ASSERT_TRUE(top.found);
    TopoPickResult hole;
    // The hole's wall is asked for with a normal along its axis, which is at right angles to the
    // true surface normal there. Naming the parent narrows the search to the hole's faces.
    ResolveTopoFace(hole, mdl_, Face({{"pointOnFace", {-10, 3, 5}}, {"normal", {0, 0, 1}}, {"parent", "hole"}}));
    ASSERT_TRUE(hole.found);
    ProSurface topFace = nullptr, holeFace = nullptr;
    ASSERT_EQ(ProGeomitemToSurface(&top.item, &topFace), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProGeomitemToSurface(&hole.item, &holeFace), PRO_TK_NO_ERROR);
    double area = 0;
    ASSERT_EQ(ProSurfaceAreaEval(topFace, &area), PRO_TK_NO_ERROR);
    // Block top less the hole, the boss with its fillet (out to r 5), the tab and the rounded corner.
    EXPECT_NEAR(area, 40 * 19.8 - 9 * M_PI - 25 * M_PI - 25 - (4 - M_PI), 1e-6);

    // Each point lies on its face, so the distance adds nothing and the expected value is the
    // penalty alone. A wrong type costs 8, and an area off by a factor of two costs 3 whichever
    // way it is off. For a plane type on the cylinder 20 comes on top of the 8, because the normal
    // is then not compared with the axis.
    struct Case {
        const char* name;
        bool onTop;
        json selector;
        double expected;
    } cases[] = {
        {"plane type on a plane", true, {{"type", "plane"}}, 0},
        {"cylinder type on a plane", true, {{"type", "cylinder"}}, 8},
        {"cone type on a plane", true, {{"type", "cone"}}, 8},
        {"unrecognised type", true, {{"type", "freeform"}}, 0},
        {"twice the area", true, {{"area", 2 * area}}, 3},
        {"half the area", true, {{"area", area / 2}}, 3},
        {"radius on a plane", true, {{"radius", 7}}, 0},
        {"plane type on a cylinder: no axis rule either", false, {{"type", "plane"}}, 28},
        {"cylinder radius 6 against 3", false, {{"type", "cylinder"}, {"radius", 6}}, 2},
        {"flipped normal on a cylinder still aligns through the axis", false, {{"normal", {0, 0, -1}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json j = c.selector;
        j["pointOnFace"] = c.onTop ? json{-15, 5, 10} : json{-10, 3, 5};
        // Fills in the upward normal only where the case has none, so the flipped-normal case
        // keeps its own.
        if (!j.contains("normal")) j["normal"] = {0, 0, 1};
        TopoFaceSelector sel = Face(j);
        ProSurface s = c.onTop ? topFace : holeFace;
        SurfacePointProbe p = ProbeSurfaceAtPoint(mdl_, s, sel.pointOnFace);
        EXPECT_NEAR(ScoreFaceCandidate(s, p, sel), c.expected, 1e-6);
    }
    // Outside the face's own parameter range: no candidate, even on the extended surface.
    TopoFaceSelector beyond = Face({{"pointOnFace", {-15, -9.9, 10}}, {"normal", {0, 0, 1}}});
    // The point is in the plane z = 10 but at y = -9.9, 0.1 in front of the face's border at y =
    // -9.8. The distance to the plane is therefore 0 while insideUv is false, and a score of -1
    // means "no candidate", not a very good score.
    SurfacePointProbe p = ProbeSurfaceAtPoint(mdl_, topFace, beyond.pointOnFace);
    EXPECT_TRUE(p.valid);
    EXPECT_FALSE(p.insideUv);
    EXPECT_LT(p.distance, 1e-9);
    EXPECT_EQ(ScoreFaceCandidate(topFace, p, beyond), -1);
}

TEST_F(TopoRefTest, InvalidSelectorsAreNotPicked) {
    TopoPickResult r;
    ResolveTopoEdge(r, mdl_, TopoEdgeSelector());
    EXPECT_FALSE(r.found);
    // The reason says that the selector was not parsed: a default-constructed one is refused
    // before any geometry is looked at.
    EXPECT_EQ(r.reason, "选择器没解析成功");
    ResolveTopoFace(r, mdl_, TopoFaceSelector());
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.reason, "选择器没解析成功");
    TopoEdgeSelector sel = Edge({{"midPt", {-10, 10, 10}}});
    ResolveTopoEdge(r, nullptr, sel);
    // A null model gets the same reason even though the selector is valid.
    EXPECT_EQ(r.reason, "选择器没解析成功");
    // Without a list to fill, the split resolver returns 0 for a selector that is otherwise good.
    EXPECT_EQ(ResolveTopoEdgeWithSplits(mdl_, sel, nullptr), 0);
}

TEST_F(TopoRefTest, ProbesAroundAnEdge) {
    // The block's back top edge: top face up, back face towards +y, square.
    TopoPickResult back;
    ResolveTopoEdge(back, mdl_, Edge({{"type", "line"}, {"midPt", {-10, 10, 10}}}));
    ASSERT_TRUE(back.found);
    ProGeomitem s1{}, s2{};
    ASSERT_TRUE(EdgeAdjacentSurfaces(mdl_, back.item, &s1, &s2));
    EXPECT_EQ(s1.type, PRO_SURFACE);
    EXPECT_NE(s1.id, s2.id);
    Vec3 n1{}, n2{};
    ASSERT_TRUE(EdgeAdjacentSurfaceNormals(mdl_, back.item, &s1, &s2, &n1, &n2));
    // Which of the two faces comes first is not fixed, so the components are summed over both
    // normals: one must be vertical and the other along y, in either order and with either sign.
    EXPECT_NEAR(std::fabs(n1[2]) + std::fabs(n2[2]), 1.0, 1e-9);
    EXPECT_NEAR(std::fabs(n1[1]) + std::fabs(n2[1]), 1.0, 1e-9);
    double angle = 0;
    ASSERT_TRUE(EdgeDihedralAngle(mdl_, back.item, {-10, 10, 10}, &angle));
    // The angle is the one measured through the material, so a square outer edge gives 90.
    EXPECT_NEAR(angle, 90, 1e-6);
    EXPECT_NEAR(MeasureNearestEdge(mdl_, Edge({{"midPt", {-10, 10, 10}}})), 0, 1e-9);
    EXPECT_NEAR(MeasureNearestEdge(mdl_, Edge({{"midPt", {-10, 3, 10}}})), 0, 1e-9);  // plane and cylinder

    // Where the ledge's side meets the block's side the two faces are coplanar: a seam.
    TopoPickResult seam;
    ResolveTopoEdge(seam, mdl_, Edge({{"type", "line"}, {"midPt", {-20, -9.8, 5}}, {"direction", {0, 0, 1}}}));
    ASSERT_TRUE(seam.found) << seam.reason;
    // Both sides lie in the plane x = -20, and a flat joint is reported as 180, not 0. The given
    // point at z = 5 is slightly off the middle of the 9.8 high seam and still picks it.
    ASSERT_TRUE(EdgeDihedralAngle(mdl_, seam.item, {-20, -9.8, 5}, &angle));
    EXPECT_NEAR(angle, 180, 1e-6);

    // Twins: none on top of the step edge, two at 0.2.
    TopoEdgeSelector step = Edge({{"midPt", {0, -9.8, 9.8}}});
    TopoPickResult pick;
    ResolveTopoEdge(pick, mdl_, step);
    ASSERT_TRUE(pick.found);
    ProGeomitem twin{};
    // The picked edge's own id is passed so that it can be left out; at distance 0 it would
    // otherwise be its own twin. A reach of 0.01 then finds nothing, and 0.25 takes in the
    // neighbours at 0.2.
    EXPECT_FALSE(ProbeTwinEdge(mdl_, step, pick.item.id, 0.01, &twin));
    EXPECT_FALSE(HasTwinEdge(mdl_, step, pick.item.id, 0.01));
    ASSERT_TRUE(ProbeTwinEdge(mdl_, step, pick.item.id, 0.25, &twin));
    EXPECT_NE(twin.id, pick.item.id);
    EXPECT_NEAR(ProbeEdgeAtPoint(EdgeOf(twin), step.midPt).distance, 0.2, 1e-9);
    EXPECT_FALSE(ProbeTwinEdge(mdl_, TopoEdgeSelector(), -1, 1, &twin));
    // An invalid selector is told by -1, which cannot be confused with the 0 of a point lying on
    // an edge.
    EXPECT_EQ(MeasureNearestEdge(mdl_, TopoEdgeSelector()), -1);
}

TEST_F(TopoRefTest, NearEdgeDumpListsOnlyEdgesInReach) {
    TopoEdgeSelector sel = Edge({{"midPt", {0, -9.8, 9.8}}});
    EdgeCandidateBag bag;
    CollectSolidEdges(mdl_, bag);
    size_t within = 0;
    for (ProEdge e : bag.edges) {
        EdgePointProbe p = ProbeEdgeAtPoint(e, sel.midPt);
        // Counts the edges the dump should list, from a separate walk. The step edge and its two
        // neighbours at 0.2 make three at the least.
        if (p.valid && p.distance <= 0.5) ++within;
    }
    EXPECT_GE(within, 3u);
    DumpNearEdges(mdl_, sel, 0.5, "chamfer");
    std::string log = log_.Text();
    auto count = [&](const std::string& needle) {
        size_t n = 0;
        // Moves on by one character after each hit, so overlapping matches would count as well.
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
        return n;
    };
    // The header appears once and gives the number of edges in the whole solid, although only
    // those within 0.5 are listed after it.
    EXPECT_EQ(count("[chamfer] 近旁边转储：定位点(0.0000,-9.8000,9.8000) 候选 " + std::to_string(bag.edges.size()) +
                    " 条（全实体），只列 ≤0.500mm 的"),
              1u);
    EXPECT_EQ(count("[chamfer]   边id="), within);
    EXPECT_EQ(count("[chamfer]     端点 t0="), within);
    // Two plane lines for each listed edge: near the step each edge lies between two flat faces,
    // and both are described.
    EXPECT_EQ(count(" 平面 origin="), 2 * within);
}

// A post that a later cut removes entirely: all its edges and faces are inactive.
class TopoRefOwnPartTest : public simtest::HostTest {
protected:
    testsupport::EngineLogCapture log_;
};

TEST_F(TopoRefOwnPartTest, ParentEdgesOfAConsumedFeatureAreDropped) {
    // There is no shared part here, so the names are emptied by hand and "post" is the only parent
    // a selector can refer to.
    featureMap.clear();
    featureNameMap.clear();
    log_.Start(dir_ + "/log", "zelto");
    ProMdl mdl = NewPart("inactive");
    ProErrorlist errs;
    ProFeature f{};
    int sk = Sketch(mdl, "FRONT", "CUBE_SK", [](ProSection s) { Rect(s, -5, -5, 5, 5); });
    ASSERT_EQ(
        Extrude(mdl, sk, false, {PRO_EXT_DEPTH_FROM_BLIND, 10, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1, &f, &errs),
        PRO_TK_NO_ERROR);
    sk = Sketch(mdl, "FRONT", "POST_SK", [](ProSection s) { Circle(s, 0, 0, 1); });
    ASSERT_EQ(
        Extrude(mdl, sk, false, {PRO_EXT_DEPTH_FROM_BLIND, 15, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1, &f, &errs),
        PRO_TK_NO_ERROR);
    featureMap["post"] = f.id;
    // The slot's 4 × 4 square covers the post's circle of radius 1 completely and the cut goes
    // through all, so nothing of the post is left while its feature still exists.
    sk = Sketch(mdl, "FRONT", "SLOT_SK", [](ProSection s) { Rect(s, -2, -2, 2, 2); });
    ASSERT_EQ(
        Extrude(mdl, sk, true, {PRO_EXT_DEPTH_FROM_ALL, 0, false}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1, &f, &errs),
        PRO_TK_NO_ERROR);
    V2Document doc;
    doc.lengthToMm = 1.0;
    TopoEdgeSelector sel;
    // Aims at the middle of the vanished post's top. The nearest geometry left is the slot's rim
    // at z = 10, at (2, 0, 10) for instance, hypot(2, 5) ≈ 5.39 away and so beyond the 5 mm reach:
    // the whole solid offers no pick either.
    ASSERT_TRUE(ParseTopoEdgeSelector(doc, json{{"midPt", {0, 0, 15}}, {"parent", "post"}}, &sel, "t"));
    TopoPickResult r;
    ResolveTopoEdge(r, mdl, sel);
    EXPECT_FALSE(r.found);
    EXPECT_GT(r.inactiveDropped, 0);
    EXPECT_FALSE(r.parentBagUsed);
    EXPECT_FALSE(r.wholeSolidFallback);  // an empty parent bag is no fall-back: the whole solid is the bag
    const std::string tail =
        StringPrintf("。★ 收窄那一袋另有 %d 条【失活边】已被滤掉（不在可见几何里）", r.inactiveDropped);
    // Checked first because the subtraction in the next line would wrap around for a shorter
    // reason, and substr would throw.
    ASSERT_GE(r.reason.size(), tail.size());
    EXPECT_EQ(r.reason.substr(r.reason.size() - tail.size()), tail);
    EXPECT_NE(r.reason.find("条（全实体），没有一条通过：到定位点的距离都超过 5.00mm"), std::string::npos) << r.reason;
    // Both numbers in the log line are the dropped count: each edge the visit returned for the
    // post was an inactive one.
    EXPECT_NE(
        log_.Text().find(StringPrintf("[topo] 按 parent=post 收窄（主拾取）：ProFeatureGeomitemVisit 返回 %d 条边，"
                                      "其中【失活】%d 条已滤掉",
                                      r.inactiveDropped, r.inactiveDropped)),
        std::string::npos);

    // Its faces are gone too: a face selector naming it is resolved against the whole solid.
    TopoFaceSelector wall;
    // The point lies on the slot's wall at x = 2. The solid is on the far side of that wall, so
    // its outward normal points back into the slot, towards -x.
    ASSERT_TRUE(ParseTopoFaceSelector(doc, json{{"pointOnFace", {2, 0, 5}}, {"normal", {-1, 0, 0}}, {"parent", "post"}},
                                      &wall, "t"));
    TopoPickResult face;
    ResolveTopoFace(face, mdl, wall);
    ASSERT_TRUE(face.found) << face.reason;
    EXPECT_FALSE(face.parentBagUsed);
    // The slotted cube has six outer faces and four slot walls, so more than six candidates shows
    // that the search covered the whole solid.
    EXPECT_GT(face.candidateCount, 6);
    EXPECT_NEAR(face.bestScore, 0, 1e-9);
    ProSurface s = nullptr;
    ASSERT_EQ(ProGeomitemToSurface(&face.item, &s), PRO_TK_NO_ERROR);
    // A flat face shows that the slot's wall was picked and not the post's old cylinder.
    EXPECT_EQ(ProbeSurfaceAtPoint(mdl, s, wall.pointOnFace).surfaceType, PRO_SRF_PLANE);
    featureMap.clear();
}

// A thin wedge: the faces at its sharp edge meet at atan(0.5 / 10).
TEST_F(TopoRefOwnPartTest, KnifeEdgeHasASmallDihedralAngle) {
    ProMdl mdl = NewPart("wedge");
    ProErrorlist errs;
    ProFeature f{};
    int sk = Sketch(mdl, "FRONT", "WEDGE_SK", [](ProSection s) {
        // A closed triangle, each line starting where the one before ended; its thin corner is at
        // the origin and becomes the upright edge from z = 0 to 5.
        Line(s, 0, 0, 10, 0);
        Line(s, 10, 0, 10, 0.5);
        Line(s, 10, 0.5, 0, 0);
    });
    ASSERT_EQ(
        Extrude(mdl, sk, false, {PRO_EXT_DEPTH_FROM_BLIND, 5, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1, &f, &errs),
        PRO_TK_NO_ERROR);
    V2Document doc;
    doc.lengthToMm = 1.0;
    TopoEdgeSelector sel;
    ASSERT_TRUE(ParseTopoEdgeSelector(doc, json{{"type", "line"}, {"midPt", {0, 0, 2.5}}, {"direction", {0, 0, 1}}},
                                      &sel, "t"));
    TopoPickResult r;
    ResolveTopoEdge(r, mdl, sel);
    ASSERT_TRUE(r.found) << r.reason;
    double angle = -1;
    ASSERT_TRUE(EdgeDihedralAngle(mdl, r.item, sel.midPt, &angle));
    // About 2.86 degrees. An angle taken on the outside or between the raw normals would give a
    // value near 357 or 177 instead.
    EXPECT_NEAR(angle, std::atan(0.05) * 180 / M_PI, 1e-6);
}

// A D-shaped boss whose arc runs from -90° to 90°: its cylindrical face's angular parameter spans 3π/2 to
// 5π/2, so a point at +45° must be answered as 9π/4, not π/4, to lie inside the face.
TEST_F(TopoRefOwnPartTest, ArcFaceAcrossTheZeroAngle) {
    ProMdl mdl = NewPart("dboss");
    ProErrorlist errs;
    ProFeature f{};
    int sk = Sketch(mdl, "FRONT", "D_SK", [](ProSection s) {
        // The arc starts at (0, -5) and ends at (0, 5), where the closing line sets out on its way
        // back. The cast passes it as the general entity type that the section call takes, with
        // PRO_2D_ARC telling which kind it is.
        Pro2dArcdef a{PRO_2D_ARC, {0, 0}, -M_PI / 2, M_PI / 2, 5};
        int id = -1;
        EXPECT_EQ(ProSectionEntityAdd(s, reinterpret_cast<Pro2dEntdef*>(&a), &id), PRO_TK_NO_ERROR);
        Line(s, 0, 5, 0, -5);
    });
    ASSERT_EQ(
        Extrude(mdl, sk, false, {PRO_EXT_DEPTH_FROM_BLIND, 5, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1, &f, &errs),
        PRO_TK_NO_ERROR);
    V2Document doc;
    doc.lengthToMm = 1.0;
    std::set<int> picked;
    // One point on either side of the zero angle and one just short of the upper end. In the
    // face's range of about 4.71 to 7.85 they have to come out as 7π/4 ≈ 5.50, 9π/4 ≈ 7.07 and
    // about 7.84.
    for (double angle : {-M_PI / 4, M_PI / 4, M_PI / 2 - 0.01}) {
        SCOPED_TRACE(angle);
        const double c = std::cos(angle), s = std::sin(angle);
        TopoFaceSelector sel;
        ASSERT_TRUE(ParseTopoFaceSelector(
            doc, json{{"type", "cylinder"}, {"pointOnFace", {5 * c, 5 * s, 2.5}}, {"normal", {c, s, 0}}}, &sel, "t"));
        TopoPickResult r;
        ResolveTopoFace(r, mdl, sel);
        ASSERT_TRUE(r.found) << r.reason;
        EXPECT_NEAR(r.bestScore, 0, 1e-9);
        ProSurface face = nullptr;
        ASSERT_EQ(ProGeomitemToSurface(&r.item, &face), PRO_TK_NO_ERROR);
        SurfacePointProbe p = ProbeSurfaceAtPoint(mdl, face, sel.pointOnFace);
        EXPECT_EQ(p.surfaceType, PRO_SRF_CYL);
        EXPECT_TRUE(p.insideUv);
        EXPECT_NEAR(p.normal[0], c, 1e-9);
        EXPECT_NEAR(p.normal[1], s, 1e-9);
        picked.insert(r.item.id);
    }
    // The three points must lead to a single face; an angle answered a full turn off would fall
    // outside the range and lose the candidate.
    EXPECT_EQ(picked.size(), 1u);
}

// A plate with a row of square bosses, their four upright edges and four sides picked each by a point: with
// the solid's edges and faces kept for the picks, each pick probes the items near its point, as many for a
// long row as for a short one, and picks what the walk of the whole solid picks.
TEST_F(TopoRefOwnPartTest, KeptItemsProbeOnlyTheItemsNearEachPick) {
    featureMap.clear();
    featureNameMap.clear();
    V2Document doc;
    doc.lengthToMm = 1.0;
    // The same work on a short and a long row: the second part has four times the bosses and four
    // times the picks, which makes the averages per pick comparable.
    const int rows[] = {2, 8};
    double edgeProbes[2] = {0, 0}, faceProbes[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const int n = rows[k];
        SCOPED_TRACE(n);
        ProMdl mdl = NewPart("bosses" + std::to_string(n));
        ProErrorlist errs;
        ProFeature f{};
        // The plate is 5 high and the bosses rise to 8 from the same sketch plane, so the part of
        // an upright edge that shows runs from 5 to 8 and has its middle at 6.5, the height used
        // in the selectors.
        int sk = Sketch(mdl, "FRONT", "PLATE_SK", [n](ProSection s) { Rect(s, 0, 0, 10.0 * n, 10); });
        ASSERT_EQ(Extrude(mdl, sk, false, {PRO_EXT_DEPTH_FROM_BLIND, 5, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1,
                          &f, &errs),
                  PRO_TK_NO_ERROR);
        std::vector<TopoEdgeSelector> edges;
        std::vector<TopoFaceSelector> faces;
        for (int i = 0; i < n; ++i) {
            const double x = 10.0 * i;
            sk =
                Sketch(mdl, "FRONT", "BOSS_SK" + std::to_string(i), [x](ProSection s) { Rect(s, x + 3, 3, x + 7, 7); });
            ASSERT_EQ(Extrude(mdl, sk, false, {PRO_EXT_DEPTH_FROM_BLIND, 8, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true},
                              -1, &f, &errs),
                      PRO_TK_NO_ERROR);
            for (const auto& corner : {std::pair{3.0, 3.0}, {7.0, 3.0}, {7.0, 7.0}, {3.0, 7.0}}) {
                TopoEdgeSelector sel;
                ASSERT_TRUE(ParseTopoEdgeSelector(doc,
                                                  json{{"topoType", "edge"},
                                                       {"type", "line"},
                                                       {"midPt", {x + corner.first, corner.second, 6.5}},
                                                       {"direction", {0, 0, 1}}},
                                                  &sel, "t"));
                edges.push_back(sel);
            }
            // Each row holds the x and y of a point in the middle of a side, x counted from the
            // boss's own cell, followed by the x and y of that side's outward normal.
            const double sides[4][4] = {{5, 3, 0, -1}, {7, 5, 1, 0}, {5, 7, 0, 1}, {3, 5, -1, 0}};
            for (const auto& side : sides) {
                TopoFaceSelector sel;
                ASSERT_TRUE(ParseTopoFaceSelector(doc,
                                                  json{{"topoType", "face"},
                                                       {"type", "plane"},
                                                       {"pointOnFace", {x + side[0], side[1], 6.5}},
                                                       {"normal", {side[2], side[3], 0}}},
                                                  &sel, "t"));
                faces.push_back(sel);
            }
        }
        // Ids picked without kept items, edges first and then faces. The index j below runs
        // through both loops without a reset, so the order there must stay the same.
        std::vector<int> walked;
        for (const TopoEdgeSelector& sel : edges) {
            TopoPickResult r;
            ResolveTopoEdge(r, mdl, sel);
            ASSERT_TRUE(r.found) << r.reason;
            walked.push_back(r.item.id);
        }
        for (const TopoFaceSelector& sel : faces) {
            TopoPickResult r;
            ResolveTopoFace(r, mdl, sel);
            ASSERT_TRUE(r.found) << r.reason;
            walked.push_back(r.item.id);
        }
        // Read after the plain walks, so that the differences taken later count only the probes
        // made while the items were kept.
        const long edgesBefore = EdgesProbedForPicks(), facesBefore = FacesProbedForPicks();
        {
            const SolidItemsKept keep;
            std::size_t j = 0;
            for (const TopoEdgeSelector& sel : edges) {
                TopoPickResult r;
                ResolveTopoEdge(r, mdl, sel);
                ASSERT_TRUE(r.found) << r.reason;
                EXPECT_EQ(r.item.id, walked[j++]);
            }
            for (const TopoFaceSelector& sel : faces) {
                TopoPickResult r;
                ResolveTopoFace(r, mdl, sel);
                ASSERT_TRUE(r.found) << r.reason;
                EXPECT_EQ(r.item.id, walked[j++]);
            }
        }
        // Average number of probes for one pick; the total alone would grow with the number of
        // selectors.
        edgeProbes[k] = static_cast<double>(EdgesProbedForPicks() - edgesBefore) / static_cast<double>(edges.size());
        faceProbes[k] = static_cast<double>(FacesProbedForPicks() - facesBefore) / static_cast<double>(faces.size());
    }
    // Without this a counter that stood still would satisfy the comparison below with 0 against 0.
    EXPECT_GT(edgeProbes[0], 0);
    // Walking the whole solid for each pick would make the longer row dearer, since it has more
    // edges. Staying at or below the short row's average shows that the cost depends on what is
    // near the point and not on the size of the part.
    EXPECT_LE(edgeProbes[1], edgeProbes[0]);
    EXPECT_GT(faceProbes[0], 0);
    EXPECT_LE(faceProbes[1], faceProbes[0]);
}

}  // namespace
