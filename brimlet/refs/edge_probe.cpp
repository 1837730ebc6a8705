/*
 * Rebuilds a constant-radius round on a solid whose edges must first be found again from geometry.
 * The solid's edges are gathered once into a bag. Each wanted point then takes the edges lying on
 * its arc description or, failing that, the nearest edge by sampling. The chosen edges become one
 * curve collection inside a round feature tree, which is handed to the host. Arc descriptions and
 * points are matched by index, so both lists must be in the same order.
 */
#include "brimlet/refs/edge_probe.h"

#include <algorithm>
#include <cmath>

#include "common/engine_log.h"
#include "common/tk_held.h"
#include "common/tk_util.h"
#include "common/vec3.h"

namespace zelto {

namespace {

// t runs from 0 to 1 along the edge. The host call also fills derivatives and a direction, which
// are dropped here; *out is written only on success.
bool EvalEdgePoint(ProEdge edge, double t, Vec3* out) {
    Pro3dPnt p{0, 0, 0};
    ProVector d1{0, 0, 0}, d2{0, 0, 0}, dir{0, 0, 0};
    if (ProEdgeXyzdataEval(edge, t, p, d1, d2, dir) != PRO_TK_NO_ERROR) return false;
    *out = {p[0], p[1], p[2]};
    return true;
}

// One reference instruction per edge, then the tangent extension when asked.
ProCollection EdgeCollection(ProSolid solid, const std::vector<ProEdge>& edges, bool tangentExtension) {
    // An edge that fails a conversion is skipped, so the collection can hold fewer edges than were
    // passed, even none. Null comes back only when the collection itself cannot be allocated.
    ProCollection collection = nullptr;
    if (ProCrvcollectionAlloc(&collection) != PRO_TK_NO_ERROR || !collection) return nullptr;
    for (ProEdge edge : edges) {
        ProGeomitem item{};
        if (ProEdgeToGeomitem(solid, edge, &item) != PRO_TK_NO_ERROR) continue;
        ProSelection rawSelection = nullptr;
        if (ProSelectionAlloc(nullptr, &item, &rawSelection) != PRO_TK_NO_ERROR || !rawSelection) continue;
        HeldSelection selection(rawSelection);
        ProReference rawReference = nullptr;
        const bool referenced = ProSelectionToReference(selection.get(), &rawReference) == PRO_TK_NO_ERROR;
        HeldReference reference(rawReference);
        if (referenced && reference) {
            ProCrvcollinstr instruction = nullptr;
            if (ProCrvcollinstrAlloc(PRO_CURVCOLL_ADD_ONE_INSTR, &instruction) == PRO_TK_NO_ERROR && instruction) {
                ProCrvcollinstrReferenceAdd(instruction, reference.get());
                ProCrvcollectionInstructionAdd(collection, instruction);
                ProCrvcollinstrFree(instruction);
            }
        }
    }
    // Added after the edge instructions and without a reference of its own, since it extends the
    // chain those edges form.
    if (tangentExtension) {
        ProCrvcollinstr instruction = nullptr;
        if (ProCrvcollinstrAlloc(PRO_CURVCOLL_TAN_INSTR, &instruction) == PRO_TK_NO_ERROR && instruction) {
            ProCrvcollectionInstructionAdd(collection, instruction);
            ProCrvcollinstrFree(instruction);
        }
    }
    return collection;
}

}  // namespace

void CollectEdgeIdBag(ProSolid solid, EdgeIdBag& bag) {
    VisitSolidFaceEdges(solid, [&](ProSurface, ProEdge edge) {
        int id = 0;
        // An edge between two faces is met once from each of them, so the second meeting is
        // dropped here.
        if (ProEdgeIdGet(edge, &id) == PRO_TK_NO_ERROR && !bag.ids.insert(id).second) return;
        bag.edges.push_back(edge);
    });
}

// Measures angles in a frame with u towards the arc's start and v = axis x u, so the start is at
// angle 0. spec.axis must be of unit length, or the heights and angles below come out scaled.
bool EdgeMatchesArcSpec(ProEdge edge, const FilletArcSpec& spec) {
    Vec3 u = Sub(spec.startPt, spec.center);
    double ul = Norm(u);
    // Written as negated comparisons so that NaN is refused as well; the radius floor also
    // protects the division for margin.
    if (!(ul > 1e-9) || !(spec.radius > 1e-6)) return false;
    u = {u[0] / ul, u[1] / ul, u[2] / ul};
    Vec3 v = Cross(spec.axis, u);
    auto angle = [&](const Vec3& p, double s) {
        Vec3 d = Sub(p, spec.center);
        double a = std::atan2(s * Dot(d, v), Dot(d, u));
        return a < 0 ? a + 2 * kPi : a;
    };
    // The mid point decides which way round the arc runs. With the start at 0°, mid at 300° and
    // end at 240°, mid lies beyond end, so s = -1 mirrors the angles: mid becomes 60°, end 120°,
    // and the sweep is 120°.
    double s = angle(spec.midPt, 1.0) > angle(spec.endPt, 1.0) ? -1.0 : 1.0;
    double sweep = angle(spec.endPt, s);
    double margin = 0.5 / spec.radius;
    for (int k = 0; k <= 8; ++k) {
        Vec3 p;
        if (!EvalEdgePoint(edge, k / 8.0, &p)) return false;
        Vec3 d = Sub(p, spec.center);
        double h = Dot(d, spec.axis);
        if (std::fabs(h) > 0.02) return false;
        // Pythagoras: the squared distance to the centre less the squared height over the circle's
        // plane. The clamp keeps a tiny negative rounding result out of the square root.
        double fromAxis = std::sqrt(std::max(0.0, Dot(d, d) - h * h));
        if (std::fabs(fromAxis - spec.radius) > 0.02) return false;
        if (!spec.fullCircle) {
            double a = angle(p, s);
            // A sample just before the start reads as nearly a full turn, hence the second test.
            // With radius 10 the margin is 0.05 rad, so a sample 0.02 rad early reads about 6.263
            // and passes the bound of about 6.233.
            if (!(a <= sweep + margin || a >= 2 * kPi - margin)) return false;
        }
    }
    return true;
}

double MinEdgeSampleDistance(ProEdge edge, const Vec3& point) {
    double best = 1e30;
    for (int k = 0; k <= 8; ++k) {
        Vec3 p;
        // A sample that fails is passed over here, whereas EdgeMatchesArcSpec rejects the edge for
        // it. The result can exceed the true distance: on a straight edge 80 long with samples 10
        // apart, a point on the edge midway between two samples reads 5.
        if (!EvalEdgePoint(edge, k / 8.0, &p)) continue;
        best = std::min(best, Norm(Sub(p, point)));
    }
    return best;
}

ConstantFilletResult BuildConstantEdgeFillet(ProSolid solid, const std::vector<Vec3>& points, double radius,
                                             double maxPickDistance, bool tangentExtension,
                                             const std::vector<FilletArcSpec>* arcSpecs) {
    ConstantFilletResult result;
    result.pointCount = static_cast<std::int32_t>(points.size());
    if (!solid || points.empty() || !(radius > 0)) return result;

    EdgeIdBag bag;
    CollectEdgeIdBag(solid, bag);
    std::vector<ProEdge> chosen;
    std::set<int> chosenIds;
    // Returns whether the edge was newly taken. An edge without a readable id cannot be checked
    // for duplicates and is let in.
    auto choose = [&](ProEdge edge) {
        int id = EdgeIdOr(edge, -1);
        if (id != -1 && !chosenIds.insert(id).second) return false;
        chosen.push_back(edge);
        return true;
    };

    for (size_t i = 0; i < points.size(); ++i) {
        const Vec3& point = points[i];
        if (arcSpecs && i < arcSpecs->size() && (*arcSpecs)[i].valid) {
            const FilletArcSpec& spec = (*arcSpecs)[i];
            int matched = 0;
            // A circle may be split into several edges, so the whole bag is tried. An edge already
            // taken for an earlier point still counts as matched, which keeps this point from
            // falling back to the nearest edge.
            for (ProEdge edge : bag.edges) {
                if (!EdgeMatchesArcSpec(edge, spec)) continue;
                ++matched;
                choose(edge);
            }
            if (matched > 0) {
                ++result.matchedPoints;
                ZLOG_INFO("[fillettry] 弧段规格命中 %d 条边（圆心(%.3f,%.3f,%.3f) r=%.4f）—— 按圆收段，不按定位点",
                          matched, spec.center[0], spec.center[1], spec.center[2], spec.radius);
                continue;
            }
            ZLOG_WARN("[fillettry] 弧段规格一条边都没命中（圆心(%.3f,%.3f,%.3f) r=%.4f）—— 退回定位点最近边",
                      spec.center[0], spec.center[1], spec.center[2], spec.radius);
        }
        ProEdge nearest = nullptr;
        double nearestDistance = 1e30;
        for (ProEdge edge : bag.edges) {
            double d = MinEdgeSampleDistance(edge, point);
            // The first edge is taken whatever its distance, so nearest stays null only when the
            // bag is empty.
            if (!nearest || d < nearestDistance) {
                nearest = edge;
                nearestDistance = d;
            }
        }
        if (!nearest || nearestDistance > maxPickDistance) {
            ZLOG_WARN("[fillettry] 定位点(%.4f,%.4f,%.4f) %.3f 内没有边（最近 %.6f）—— 这条参考边收不到", point[0],
                      point[1], point[2], maxPickDistance, nearestDistance);
            continue;
        }
        ++result.matchedPoints;
        // The field of the result records the largest distance accepted; the parameter of the same
        // name is the limit tested above.
        if (choose(nearest) && nearestDistance > result.maxPickDistance) result.maxPickDistance = nearestDistance;
    }
    if (chosen.empty()) return result;

    HeldCollection collection(EdgeCollection(solid, chosen, tangentExtension));
    HeldElement heldTree = NewFeatureTree();
    ProElement tree = heldTree.get();
    if (!tree || !collection) return result;
    AddCheckedInt(tree, PRO_E_FEATURE_TYPE, PRO_FEAT_ROUND);
    // One set carries the whole round: its references hold the curve collection, and its shape,
    // section and leg nest down to the radius.
    ProElement sets = AddCheckedCompound(tree, PRO_E_RNDCH_SETS);
    ProElement set = AddCheckedCompound(sets, PRO_E_RNDCH_SET);
    AddCheckedInt(set, PRO_E_RNDCH_SET_TYPE, 0);
    ProElement refs = AddCheckedCompound(set, PRO_E_RNDCH_REFERENCES);
    AddCheckedInt(refs, PRO_E_RNDCH_REFERENCE_TYPE, 1);
    AddCheckedCollection(refs, PRO_E_STD_CURVE_COLLECTION_APPL, collection.get());
    ProElement shape = AddCheckedCompound(set, PRO_E_RNDCH_SHAPE);
    ProElement section = AddCheckedCompound(shape, PRO_E_RNDCH_SECTION);
    ProElement radii = AddCheckedCompound(section, PRO_E_RNDCH_LEG1);
    AddCheckedInt(radii, PRO_E_RNDCH_LEG_TYPE, 1);
    AddCheckedDouble(radii, PRO_E_RNDCH_LEG_VALUE, radius);
    AddCheckedInt(tree, PRO_E_RNDCH_ATTACH_TYPE, 0);
    AddCheckedCompound(tree, PRO_E_RNDCH_TRANSITIONS);
    // The collection went into the tree above, so the handle held here is released before the
    // creation runs.
    collection.reset();

    ProModelitem modelItem{};
    ProSelection rawModelSelection = nullptr;
    HeldArray<int> options(IntArrayOf(PRO_FEAT_CR_NO_OPTS));
    const bool selected = ProMdlToModelitem(solid, &modelItem) == PRO_TK_NO_ERROR &&
                          ProSelectionAlloc(nullptr, &modelItem, &rawModelSelection) == PRO_TK_NO_ERROR;
    HeldSelection modelSelection(rawModelSelection);
    if (selected && options.get()) {
        ProFeature feature{};
        ProErrorlist errors{};
        // createStatus is written only here, so it keeps its -999 when the tree, the selection or
        // the options could not be made.
        result.createStatus = ProFeatureWithoptionsCreate(modelSelection.get(), tree, options.get(),
                                                          PRO_REGEN_NO_RESOLVE_MODE, &feature, &errors);
        result.errorCount = errors.error_number;
        if (result.createStatus == PRO_TK_NO_ERROR) {
            int status = 0;
            bool read = ProFeatureStatusGet(&feature, &status) == PRO_TK_NO_ERROR;
            if (read) result.featureStatus = status;
            // A round the host keeps in a failed state must not stay in the model.
            if (!read || status != PRO_FEAT_ACTIVE) {
                // createStatus still reads as success after this deletion. A caller must check
                // featureStatus too: only the active state there means that the round was left in
                // the model.
                HeldArray<int> ids(IntArrayOf(feature.id));
                HeldArray<int> deleteOptions(IntArrayOf(1));
                if (ids.get() && deleteOptions.get())
                    ProFeatureWithoptionsDelete(solid, ids.get(), deleteOptions.get(), PRO_REGEN_NO_RESOLVE_MODE);
            }
        }
    }
    return result;
}

}  // namespace zelto
