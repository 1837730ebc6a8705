/*
 * Measures a rebuilt solid through the toolkit and judges how well it matches its source. The
 * audit functions count faces, edges, quilts and bodies by nested visits that share one
 * VisitState; the shape functions compare mass properties before and after a step.
 * DrawGeometryVerdict takes such counts with the per-node records, reads the source's figures from
 * a JSON side file, and returns a JSON verdict while adding feature warnings. Values that could
 * not be measured are mostly carried as -1 or left out, not reported as zero.
 */
#include "brimlet/core/geom_audit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/pro_str.h"
#include "common/tk_util.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/win32/win32.h"

using nlohmann::json;

namespace {

// Edges are met from both of their faces; the ordered set counts each once.
struct VisitState {
    bool edges = true;  // the faces' contours are walked for their edges
    int faces = 0;
    ProSurface surface = nullptr;
    std::set<int> edgeIds;
    int quilts = 0;
};

// The visit actions here return PRO_TK_NO_ERROR whatever happens inside, because another status
// would end the visit early and leave the count short.
ProError CountAction(ProSurface, ProError, ProAppData data) {
    ++*static_cast<int*>(data);
    return PRO_TK_NO_ERROR;
}

ProError EdgeAction(ProEdge edge, ProError, ProAppData data) {
    int id = 0;
    // An edge whose id cannot be read is left out of the set and does not stop the walk.
    if (ProEdgeIdGet(edge, &id) == PRO_TK_NO_ERROR) static_cast<VisitState*>(data)->edgeIds.insert(id);
    return PRO_TK_NO_ERROR;
}

ProError ContourAction(ProContour contour, ProError, ProAppData data) {
    VisitState* state = static_cast<VisitState*>(data);
    // The edge visit needs the surface as well as the contour, and a contour action is handed only
    // the contour; hence the surface kept in the state.
    ProContourEdgeVisit(state->surface, contour, EdgeAction, nullptr, data);
    return PRO_TK_NO_ERROR;
}

ProError FaceAction(ProSurface surface, ProError, ProAppData data) {
    VisitState* state = static_cast<VisitState*>(data);
    ++state->faces;
    state->surface = surface;
    if (state->edges) ProSurfaceContourVisit(surface, ContourAction, nullptr, data);
    return PRO_TK_NO_ERROR;
}

// Counts the quilt and passes its faces to FaceAction with the same state, so faces ends up as the
// total over all quilts.
ProError QuiltAction(ProQuilt quilt, ProError, ProAppData data) {
    VisitState* state = static_cast<VisitState*>(data);
    ++state->quilts;
    ProQuiltSurfaceVisit(quilt, FaceAction, nullptr, data);
    return PRO_TK_NO_ERROR;
}

// Visits the quilts' faces only (no quilt count), for the edge sets of the fall-backs.
ProError QuiltFacesAction(ProQuilt quilt, ProError, ProAppData data) {
    ProQuiltSurfaceVisit(quilt, FaceAction, nullptr, data);
    return PRO_TK_NO_ERROR;
}

// A missing key and a value that is not an integer both give def; 3.0 is stored as a float and
// gives def as well.
int IntOr(const json& obj, const char* key, int def) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer()) return def;
    return it->get<int>();
}

// The side file's object, or null when it is missing, unreadable or not JSON.
json ReadSideFile(const std::string& path) {
    if (path.empty()) return json();
    std::u16string wide;
    if (!TryUtf8ToWstring(path, &wide)) return json();
    FILE* f = _wfsopen(wide.c_str(), u"rb", _SH_DENYNO);
    if (!f) return json();
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    // The nesting is measured on the raw text, so input that is too deep is turned away before the
    // parser sees it.
    if (zelto::JsonTextNestingDepth(text) > zelto::kMaxJsonNesting) return json();
    try {
        return json::parse(text);
    } catch (const json::exception&) {
        return json();
    }
}

}  // namespace

// Gives -1 for a null solid and for a visit that reports anything but success, so a caller can
// tell a failed count from a real one.
int CountSolidSurfaces(ProSolid solid) {
    if (!solid) return -1;
    int count = 0;
    if (ProSolidSurfaceVisit(solid, CountAction, nullptr, &count) != PRO_TK_NO_ERROR) return -1;
    return count;
}

// known turns true only once the mass properties were read, so a failed measurement cannot pass
// for a solid of zero volume. Passing no coordinate system gives the centre in the model's default
// one.
SolidShapeMeasure MeasureSolidShape(ProSolid solid) {
    SolidShapeMeasure measure;
    ProMassProperty mass{};
    if (!solid || ProSolidMassPropertyGet(solid, nullptr, &mass) != PRO_TK_NO_ERROR) return measure;
    measure.known = true;
    measure.volume = mass.volume;
    measure.area = mass.surface_area;
    for (int i = 0; i < 3; ++i) measure.centre[i] = mass.center_of_gravity[i];
    return measure;
}

// Area, volume and centre are tested in turn; the centre catches a feature that moved while area
// and volume stayed equal. For a 10 x 10 x 10 cube the area is 600 and the volume 1000, so the
// tolerances are 0.00006 and 0.0001, and about 0.00000245 for each centre coordinate. If either
// measurement is unknown the answer is false, which means not shown to have changed.
bool SolidShapeChanged(const SolidShapeMeasure& before, const SolidShapeMeasure& after) {
    if (!before.known || !after.known) return false;
    // Relative to the part's own size, so a change far below a draft's or a round's is read as noise.
    const double area = std::max({std::fabs(before.area), std::fabs(after.area), 1e-12});
    const double volume = std::max({std::fabs(before.volume), std::fabs(after.volume), 1e-12});
    // The square root of the area serves as a length, giving the centre test a scale that grows
    // with the part.
    const double length = std::sqrt(area);
    const double tol = 1e-7;
    if (std::fabs(after.area - before.area) > tol * area) return true;
    if (std::fabs(after.volume - before.volume) > tol * volume) return true;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(after.centre[i] - before.centre[i]) > tol * length) return true;
    return false;
}

namespace {

// Makes three separate passes, over the whole solid, its quilts and its active bodies, each with
// its own state so the counts do not mix. The whole pass is preferred; the other two stand in when
// it fails. Fields that were not measured keep the value they came in with, and false may be
// returned with the quilt or body fields already filled.
bool AuditTopologyCounts(ProSolid solid, SolidTopologyCounts* counts, bool edges) {
    if (!solid || !counts) return false;

    VisitState whole;
    whole.edges = edges;
    const ProError wholeStatus = ProSolidSurfaceVisit(solid, FaceAction, nullptr, &whole);

    bool quiltsKnown = false;
    VisitState quiltState;
    quiltState.edges = edges;
    const ProError quiltStatus = ProSolidQuiltVisit(solid, QuiltAction, nullptr, &quiltState);
    // Not found means the solid has no quilts, which is a known zero. Any other error leaves the
    // quilt fields as they were.
    if (quiltStatus == PRO_TK_E_NOT_FOUND) {
        counts->quiltFaces = 0;
        counts->quilts = 0;
        quiltsKnown = true;
    } else if (quiltStatus == PRO_TK_NO_ERROR) {
        counts->quiltFaces = quiltState.faces;
        counts->quilts = quiltState.quilts;
        quiltsKnown = true;
    }

    bool bodiesKnown = false;
    VisitState bodyState;
    bodyState.edges = edges;
    int activeBodies = 0;
    ProSolidBody* bodies = nullptr;
    if (ProSolidBodiesCollect(solid, &bodies) == PRO_TK_NO_ERROR && bodies) {
        int n = 0;
        ProArraySizeGet(bodies, &n);
        for (int i = 0; i < n; ++i) {
            // Only active bodies are counted and walked. They share bodyState, so an edge id met
            // in two bodies counts once.
            int state = 0;
            if (ProSolidBodyStateGet(&bodies[i], &state) == PRO_TK_NO_ERROR && state == PRO_BODY_STATE_ACTIVE) {
                ++activeBodies;
                ProSolidBodySurfaceVisit(&bodies[i], FaceAction, &bodyState);
            }
        }
        ProArray array = bodies;
        // The collected array belongs to this function and has to be released here; ProArrayFree
        // takes the address of the array handle.
        ProArrayFree(&array);
        counts->bodies = activeBodies;
        counts->solidFaces = bodyState.faces;
        bodiesKnown = true;
    }

    if (wholeStatus == PRO_TK_NO_ERROR) {
        counts->faces = whole.faces;
        if (edges) counts->edges = static_cast<std::int32_t>(whole.edgeIds.size());
        // Used when the body pass gave no figure, and relies on solidFaces having come in
        // negative: 120 faces in all with 20 on quilts gives 100.
        if (counts->solidFaces < 0 && quiltsKnown) counts->solidFaces = counts->faces - counts->quiltFaces;
        return true;
    }
    // Both partial counts are required, as a total built from one of them would look complete
    // without being so.
    if (bodiesKnown && quiltsKnown) {
        counts->faces = bodyState.faces + counts->quiltFaces;
        if (edges) {
            // Adds the quilts' edges to those of the bodies. FaceAction also raises
            // bodyState.faces here, so the face total above must be taken first: 30 body faces and
            // 5 quilt faces give 35, and a sum made after this walk would count the 5 twice.
            ProSolidQuiltVisit(solid, QuiltFacesAction, nullptr, &bodyState);
            counts->edges = static_cast<std::int32_t>(bodyState.edgeIds.size());
        }
        ZLOG_WARN(
            "[几何体检] 整模 ProSolidSurfaceVisit 失败（SDK 文档：多体件不支持，PRO_TK_MULTIBODY_UNSUPPORTED）—— 已走逐体退路："
            "活动体 %d 个、实体面 %d、面组 %d 条 %d 面，合成 faces=%d",
            activeBodies, counts->solidFaces, counts->quilts, counts->quiltFaces, counts->faces);
        return true;
    }
    return false;
}

}  // namespace

bool AuditSolidTopology(ProSolid solid, SolidTopologyCounts* counts) {
    return AuditTopologyCounts(solid, counts, true);
}

// Skips the contour walk, which spares the edge visits on every face; counts->edges is left
// untouched.
bool AuditSolidFaces(ProSolid solid, SolidTopologyCounts* counts) { return AuditTopologyCounts(solid, counts, false); }

// Each bound belongs to the better grade: 0.98 gets the top one, 0.95 the second, 0.8 the third. A
// ratio above 1, with more faces than the source, also gets the top grade.
const char* GradeFaceKeepRatio(double ratio) {
    if (ratio >= 0.98) return "一致";
    if (ratio >= 0.95) return "轻微缺面";
    if (ratio >= 0.8) return "明显缺面";
    return "形状已经不同";
}

json DrawGeometryVerdict(const GeometryVerdictInput& input, std::vector<FeatureWarning>* warnings) {
    static const std::vector<json> kNoRecords;
    const std::vector<json>& records = input.nodeRecords ? *input.nodeRecords : kNoRecords;
    const SolidTopologyCounts& c = input.counts;

    int nodesNoFeature = 0, nodesNoFaceChange = 0;
    json sample = json::array();
    for (const json& r : records) {
        // The default of -1 keeps a record without the field out of the tests for 0, so a missing
        // figure is not counted as no change.
        const int featDelta = IntOr(r, "featDelta", -1);
        const int faceDelta = IntOr(r, "faceDelta", -1);
        auto must = r.find("mustChangeFaces");
        const bool mustChange = must != r.end() && must->is_boolean() && must->get<bool>();
        // A node that kept its face count but reshaped the solid did change the geometry.
        auto reshaped = r.find("shapeChanged");
        const bool shapeChanged = reshaped != r.end() && reshaped->is_boolean() && reshaped->get<bool>();
        if (featDelta == 0) ++nodesNoFeature;
        // Nodes that built no feature are already counted above and are excluded here, so no node
        // falls into both counts.
        if (mustChange && !shapeChanged && faceDelta == 0 && featDelta != 0) {
            ++nodesNoFaceChange;
            // The sample stops at 40 records while the count goes on, which bounds the size of the
            // verdict.
            if (sample.size() < 40) sample.push_back(r);
        }
    }

    json v = json::object();
    v["nodesTotal"] = static_cast<int>(records.size());
    v["nodesNoFeature"] = nodesNoFeature;
    v["nodesNoFaceChange"] = nodesNoFaceChange;
    v["nodesNoFaceChangeSample"] = sample;
    v["rebuiltFaces"] = c.faces;
    v["rebuiltEdges"] = c.edges;
    v["rebuiltBodies"] = c.bodies;
    // These two keys are absent when unknown, whereas faces, edges and bodies are written as they
    // stand, even when negative.
    if (c.solidFaces >= 0) v["rebuiltSolidFaces"] = c.solidFaces;
    if (c.quiltFaces >= 0) v["rebuiltQuiltFaces"] = c.quiltFaces;
    v["startFaces"] = input.startFaces;
    v["featStatusBad"] = input.featStatusBad;
    v["featStatusTotal"] = input.featStatusTotal;
    if (input.part) {
        ProMassProperty mass{};
        if (ProSolidMassPropertyGet(input.part, nullptr, &mass) == PRO_TK_NO_ERROR) v["rebuiltVolumeMm3"] = mass.volume;
    }

    const json side = ReadSideFile(input.sideFilePath);
    // Without an integer "faces" in the side file the whole comparison is skipped, and the verdict
    // has no grade, ratios or source figures.
    if (side.is_object() && side.contains("faces") && side["faces"].is_number_integer()) {
        const int srcFaces = side["faces"].get<int>();
        const int srcEdges = IntOr(side, "edges", -1);
        const int srcSolid = IntOr(side, "solidFaces", -1);
        const int srcQuilt = IntOr(side, "quiltFaces", -1);
        v["sourceFaces"] = srcFaces;
        v["sourceEdges"] = srcEdges;
        if (srcSolid >= 0) v["sourceSolidFaces"] = srcSolid;
        if (srcQuilt >= 0) v["sourceQuiltFaces"] = srcQuilt;

        // Quilt faces are outside what the rebuild reproduces, so solid faces are compared when known.
        const int denominator = srcSolid > 0 ? srcSolid : srcFaces;
        const int numerator = c.solidFaces >= 0 ? c.solidFaces : c.faces;
        if (denominator > 0 && numerator >= 0) {
            const double ratio = static_cast<double>(numerator) / static_cast<double>(denominator);
            v["faceKeepRatio"] = ratio;
            if (srcFaces > 0 && c.faces >= 0)
                v["faceKeepRatioAllFaces"] = static_cast<double>(c.faces) / static_cast<double>(srcFaces);
            v["grade"] = GradeFaceKeepRatio(ratio);
            // The same bound as the lower end of the second grade, so the two worst grades are the
            // ones that warn; keep both in step.
            if (ratio < 0.95 && warnings) {
                const std::string quiltNote =
                    srcQuilt >= 1 ? StringPrintf("；另有 %d 张源件面组 quilt 面（格式外，不进分母）", srcQuilt)
                                  : std::string();
                PushFeatureWarning(
                    *warnings, "(整模)", "part(几何判决)",
                    StringPrintf(
                        "重建件只有 %d 个实体面，源件是 %d 个（保住 %.1f%%）；边 %d vs %d%s。★ 面数是判据，体积不是 —— "
                        "圆角是去料的，倒不上时体积反而更接近源件。本次有 %d 条节点【建了特征却一个面都没改】",
                        numerator, denominator, ratio * 100.0, c.edges, srcEdges, quiltNote.c_str(),
                        nodesNoFaceChange));
            }
        }
        if (side.contains("volumeMm3") && side["volumeMm3"].is_number()) {
            const double srcVolume = side["volumeMm3"].get<double>();
            v["sourceVolumeMm3"] = srcVolume;
            // The rebuilt volume is in the model's unit cubed, the side file's in cubic millimetres.
            double mmPerUnit = 1.0;  // stays 1 when the unit cannot be read
            // The factor is cubed below because it is a length: in an inch model it is 25.4, so a
            // volume of 2 becomes about 32774 cubic millimetres.
            ModelMillimetresPerUnit(input.part, &mmPerUnit);
            // The ratio needs both volumes; the lower bound keeps a zero or near-zero source
            // volume out of the division.
            if (v.contains("rebuiltVolumeMm3") && srcVolume > 1e-9)
                v["volumeRatio"] = v["rebuiltVolumeMm3"].get<double>() * mmPerUnit * mmPerUnit * mmPerUnit / srcVolume;
        }
    }

    ZLOG_WARN(
        "[part][几何判决] 节点 %d 条（没建出特征 %d、建了特征但面没动 %d）；重建件 面=%d 边=%d 体=%d；保存后特征异常 %d/%d",
        static_cast<int>(records.size()), nodesNoFeature, nodesNoFaceChange, c.faces, c.edges, c.bodies,
        input.featStatusBad, input.featStatusTotal);
    // Does not depend on the side file, so it is raised even without source figures, and one call
    // can add both this warning and the ratio warning.
    if (nodesNoFaceChange > 0 && warnings)
        PushFeatureWarning(
            *warnings, "(整模)", "part(几何判决)",
            StringPrintf(
                "本次重建有 %d 条节点【建出了特征、却一个面都没改】（共 %d 条节点）——这一类静默失败既不会让特征数判据报警，"
                "也不会明显反映在体积上。重建件 面=%d 边=%d 体=%d，逐条见 extra.geometryVerdict",
                nodesNoFaceChange, static_cast<int>(records.size()), c.faces, c.edges, c.bodies));
    return v;
}
