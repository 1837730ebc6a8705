// Landing a sketch's constraints in its live host section: each record mapped to the host's type and
// references, put in the host's form, landed as a dimension or created where the rebuilt coordinates already
// satisfy it, then verified and reported.
#include "brimlet/sketch/sketch_constraints.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include "brimlet/core/export_common.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/sketch/sketch_secdim.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/tk_util.h"
#include "common/v2_doc.h"
#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

using nlohmann::json;

bool SketchConstraintLandingEnabled() {
    return !ControlFile(controlfiles::kNoSkconstr, ControlPathForm::CurrentDirWhenEmpty);
}

bool MapConstraintType(const SketchConstraintCheck& r, int* hostType, std::string* reason) {
    const std::string& n = r.constraintName;
    const std::size_t refs = r.refs.size();
    if (n == "coincidence") {
        *hostType =
            refs == 2 && r.refs[0].refClass == SketchRefClass::Point && r.refs[1].refClass == SketchRefClass::Point
                ? kConstraintSamePoint
                : kConstraintPointOnEntity;
        return true;
    }
    if (n == "concentric") return *hostType = kConstraintSamePoint, true;
    if (n == "tangency") return *hostType = kConstraintTangent, true;
    if (n == "equal") {
        *hostType = refs == 2 && (r.refs[0].geomType == "circle" || r.refs[0].geomType == "arc")
                        ? kConstraintEqualRadii
                        : kConstraintEqualLength;
        return true;
    }
    if (n == "symmetry") return *hostType = kConstraintSymmetry, true;
    if (n == "midPoint") return *hostType = kConstraintMiddlePoint, true;
    if (n == "parallel") return *hostType = kConstraintParallel, true;
    if (n == "perpendicular") return *hostType = kConstraintPerpendicular, true;
    if (n == "horizon" || n == "vertical") {
        if (refs == 1 && r.refs[0].geomType == "ellipse") {
            *reason = "Creo 的椭圆长轴恒平行 X 轴（Pro2dEllipsedef 没有旋转角字段），所以 " + n + " 的椭圆写法" +
                      (n == "horizon" ? "恒为真、是个空操作" : "恒为假、无法满足");
            return false;
        }
        *hostType = n == "horizon" ? (refs == 1 ? kConstraintHorizontalLine : kConstraintHorizontalPoints)
                                   : (refs == 1 ? kConstraintVerticalLine : kConstraintVerticalPoints);
        return true;
    }
    if (n == "fix") {
        *reason =
            "Creo 的 ProConstraintType 全表 16 个枚举里【没有】固定 / 锁定语义（ProSecConstr:9-29）—— ProSecdimLockSet 锁的是尺寸不是图元、ProSectionSolveRigid 作用于整张截面且要求智能模式关闭，都不对口";
        return false;
    }
    if (IsDimensionalConstraint(n)) {
        *reason = "__DIMENSIONAL__";
        return false;
    }
    *reason = "没有映射（这不该发生 —— 解析层已经挡掉未知 constraintName）";
    return false;
}

bool MapPartToPointType(int partCode, int* pointType, std::string* reason) {
    switch (partCode) {
        case 0:
        case 1:
        case 2: *pointType = PRO_ENT_WHOLE; return true;
        case 3: *pointType = PRO_ENT_START; return true;
        case 4: *pointType = PRO_ENT_END; return true;
        case 6: *pointType = PRO_ENT_CENTER; return true;
        default:
            *reason =
                "Creo 的 ProSectionPointType 只有 WHOLE/START/END/CENTER 四个可用部位（ProSecdimType:9-16），DSL 的 mid / focus1 / focus2 / majorAxis / minorAxis / knot 没有对应物";
            return false;
    }
}

std::set<std::string> CollectSweptArcIds(const json& sketch) {
    std::set<std::string> out;
    if (!sketch.is_object() || !sketch.contains("geometries") || !sketch["geometries"].is_array()) return out;
    for (const json& g : sketch["geometries"]) {
        if (!g.is_object() || !g.contains("id") || !g["id"].is_string()) continue;
        if (!g.contains("type") || g["type"] != "arc") continue;
        if (g.contains("sweep") && g["sweep"].is_boolean() && g["sweep"].get<bool>())
            out.insert(g["id"].get<std::string>());
    }
    return out;
}

std::set<int> SectionConstraintIdSet(ProSection section) {
    const std::vector<int> ids = SectionConstraintIdList(section);
    return std::set<int>(ids.begin(), ids.end());
}

std::vector<int> SectionConstraintIdList(ProSection section) {
    std::vector<int> out;
    int* ids = nullptr;
    int n = 0;
    if (section && ProSectionConstraintsIdsGet(section, &ids, &n) == PRO_TK_NO_ERROR && ids) out.assign(ids, ids + n);
    FreeIntArray(ids);
    if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

namespace {

struct LandingCounters {
    int landed = 0, landedDim = 0, dimFailed = 0, valueMismatch = 0, supplement = 0, absorbed = 0, already = 0,
        alreadyFound = 0, unsat = 0, unverifiable = 0, failed = 0, unsupported = 0, noEntity = 0, noPart = 0,
        invalid = 0, droppedBySolver = 0, hvSwapped = 0, arcEndSwapped = 0;
    int autoCount = 0, afterCount = -1;
};

struct PickKey {
    std::string geom;
    int part = 0;
};

// One landing of a sketch's constraints: the section as it stood before, the tolerance, the tallies and the
// verdict of every constraint.
struct LandingRun {
    LandingRun(ProSection s, const json& sk, const SectionIdMap& ids, const std::string& skId,
               const SectionConstraintStash& st)
        : section(s), sketch(sk), idMap(ids), sketchId(skId), stash(st) {}

    ProSection section = nullptr;
    const json& sketch;
    const SectionIdMap& idMap;
    const std::string& sketchId;
    const SectionConstraintStash& stash;
    double tol = 0;
    LandingCounters c;
    SectionEntitySnapshot snapshot;
    std::set<std::string> swept;       // arcs built with their ends exchanged
    std::set<std::string> signatures;  // of the constraints the host had made itself
    std::string verdicts;
    std::map<std::string, int> reasons;      // of the constraints that cannot be expressed, counted
    SketchGeometryIndex geometries;          // the sketch's, for the pick points
    std::optional<std::vector<int>> cached;  // the section's constraint ids (ascending) after the last creation
    std::set<int> dimensionIds;              // the section's dimension ids after the last dimension landed

    void Verdict(const SketchConstraintCheck& rec, const char* word) {
        if (!verdicts.empty()) verdicts += ";";
        verdicts += rec.id + "=" + word;
    }
};

// One constraint as the host is asked for it: its type, references in host order and the DSL keys their pick
// points come from.
struct ConstraintRequest {
    int type = -1;
    bool dimensional = false;
    std::vector<SectionRefPair> pairs;
    std::vector<PickKey> keys;
};

// The sketch's constraint records. Unit binding validated these constraints already and reported what the
// readers found; this pass only needs the records, so its reader warnings would be the same texts again.
std::vector<SketchConstraintCheck> ReadConstraintRecords(const json& sketch) {
    std::vector<SketchConstraintCheck> records;
    const std::size_t reported = g_v2doc.warnings.size();
    ValidateSketchConstraints(g_v2doc, sketch, &records);
    if (g_v2doc.warnings.size() > reported) g_v2doc.warnings.resize(reported);
    return records;
}

// The tolerance, the entities before any constraint, the swept arcs and the constraints the host made itself.
void TakeSectionInventory(LandingRun& run) {
    double eps = 0;
    if (!run.section || ProSectionEpsilonGet(run.section, &eps) != PRO_TK_NO_ERROR || !(eps > 0)) eps = 1e-4;
    run.tol = 10 * eps;
    run.snapshot = SnapshotSectionEntities(run.section);
    run.swept = CollectSweptArcIds(run.sketch);
    run.geometries = IndexSketchGeometries(run.sketch, run.stash.constructionGeoms);
    const std::set<int> existing = SectionConstraintIdSet(run.section);
    run.c.autoCount = static_cast<int>(existing.size());
    for (int id : existing) {
        int type = -1, status = 1;
        std::vector<SectionRefPair> pairs;
        if (ReadSectionConstraint(run.section, id, &type, &status, &pairs))
            run.signatures.insert(ConstraintSignature(type, pairs));
    }
}

// The host type of the record, or a dimensional constraint; false (counted) when it has none.
bool MapRequestType(LandingRun& run, const SketchConstraintCheck& rec, ConstraintRequest* req) {
    std::string mapReason;
    if (MapConstraintType(rec, &req->type, &mapReason)) return true;
    if (mapReason == "__DIMENSIONAL__") {
        req->dimensional = true;
        return true;
    }
    ++run.c.unsupported;
    ++run.reasons[mapReason];
    run.Verdict(rec, "unsupported");
    return false;
}

// A point put at an arc's middle by "coincidence" is the host's middle-point constraint, the point first.
const SketchConstraintRef* PointOnArcOrder(const SketchConstraintCheck& rec, ConstraintRequest* req,
                                           std::vector<const SketchConstraintRef*>* order) {
    const int kMid = static_cast<int>(SketchRefPart::Mid);
    if (req->dimensional || rec.constraintName != "coincidence" || rec.refs.size() != 2) return nullptr;
    for (int k = 0; k < 2; ++k) {
        const SketchConstraintRef& cr = rec.refs[k];
        const SketchConstraintRef& pr = rec.refs[1 - k];
        if (static_cast<int>(cr.part) == kMid && cr.geomType == "arc" && pr.refClass == SketchRefClass::Point &&
            static_cast<int>(pr.part) != kMid) {
            req->type = kConstraintMiddlePoint;
            *order = {&pr, &cr};
            return &cr;
        }
    }
    return nullptr;
}

// Each reference as a section entity and point type (a swept arc's ends exchanged); false (counted) when a
// reference is not in the section or names a part the host has no point type for.
bool MapReferences(LandingRun& run, const SketchConstraintCheck& rec, ConstraintRequest* req) {
    std::vector<const SketchConstraintRef*> order;
    const SketchConstraintRef* curveRef = PointOnArcOrder(rec, req, &order);
    if (order.empty())
        for (const SketchConstraintRef& r : rec.refs) order.push_back(&r);
    for (const SketchConstraintRef* r : order) {
        auto mapped = run.idMap.find(r->geom);
        if (mapped == run.idMap.end()) {
            if (r->isDatum) {
                ++run.c.unsupported;
                ++run.reasons["引用了草图基准保留 id（$origin / $x_axis / $y_axis），而它没能落成截面构造图元"];
                run.Verdict(rec, "unsupported");
            } else {
                ++run.c.noEntity;
                ++run.reasons
                      ["引用的图元不在 Creo 截面里（构造几何已改为作为构造图元加入，还找不到多半是它自己 EntityAdd 失败了）"];
                run.Verdict(rec, "no-entity");
            }
            return false;
        }
        if (r == curveRef) {
            req->pairs.push_back({mapped->second, PRO_ENT_WHOLE});
            req->keys.push_back({r->geom, 0});
            continue;
        }
        int part = static_cast<int>(r->part);
        if (run.swept.count(r->geom) && (r->part == SketchRefPart::Start || r->part == SketchRefPart::End)) {
            part = static_cast<int>(r->part == SketchRefPart::Start ? SketchRefPart::End : SketchRefPart::Start);
            ++run.c.arcEndSwapped;
        }
        int pointType = 0;
        std::string partReason;
        if (!MapPartToPointType(part, &pointType, &partReason)) {
            ++run.c.noPart;
            ++run.reasons[partReason];
            run.Verdict(rec, "no-part");
            return false;
        }
        req->pairs.push_back({mapped->second, pointType});
        req->keys.push_back({r->geom, static_cast<int>(r->part)});
    }
    return true;
}

// The forms the host states differently: concentric on the centres, a midpoint as the point and the line
// whose two ends the DSL names. False (counted) for a midpoint between two points of different entities.
bool AdjustToHostForm(LandingRun& run, const SketchConstraintCheck& rec, ConstraintRequest* req) {
    if (req->dimensional) return true;
    const std::string& name = rec.constraintName;
    if (name == "concentric")
        for (SectionRefPair& p : req->pairs) p.pointType = PRO_ENT_CENTER;
    if (name != "midPoint") return true;
    const auto& refs = rec.refs;
    const bool lineEnds = refs.size() == 3 && refs[1].geom == refs[2].geom && refs[1].geomType == "line" &&
                          ((refs[1].part == SketchRefPart::Start && refs[2].part == SketchRefPart::End) ||
                           (refs[1].part == SketchRefPart::End && refs[2].part == SketchRefPart::Start));
    if (!lineEnds) {
        ++run.c.unsupported;
        ++run.reasons
              ["midPoint 的后两个点不是【同一条图元的两端】——Creo 的 PRO_CONSTRAINT_MIDDLE_POINT 是「点落在某条图元的中点」（2 个引用），没有「点落在另两个点的中点」（3 个点）这种约束，两者只有在后两点是同一条线两端时才等价"];
        run.Verdict(rec, "unsupported");
        return false;
    }
    req->pairs = {req->pairs[0], {req->pairs[1].entity, PRO_ENT_WHOLE}};
    req->keys = {req->keys[0], {refs[1].geom, 0}};
    return true;
}

// A dimensional constraint lands as a section dimension; its verdict is counted and told.
void LandDimensionalConstraint(LandingRun& run, const SketchConstraintCheck& rec, const ConstraintRequest& req) {
    const std::string& name = rec.constraintName;
    if (!SectionDimensionLandingEnabled()) {
        ++run.c.unsupported;
        ++run.reasons["尺寸约束被子开关关掉了（部署根有 zelto_no_skconstr_secdim.txt）"];
        run.Verdict(rec, "unsupported");
        return;
    }
    std::string detail;
    const std::string word =
        LandSectionDimension(run.section, rec, req.pairs, run.sketchId, &detail, &run.dimensionIds);
    run.cached.reset();
    run.Verdict(rec, word.c_str());
    if (word == "landed") {
        ++run.c.landedDim;
        ZLOG_INFO("[skconstr]   %s（%s）**尺寸落定** %s", rec.id.c_str(), name.c_str(), detail.c_str());
    } else if (word == "unsupported") {
        ++run.c.unsupported;
        ++run.reasons[detail];
    } else if (word == "supplement") {
        ++run.c.supplement;
        ZLOG_WARN("[secdim] %s", detail.c_str());
    } else {
        const std::string reason = StringPrintf("草图 %s 的尺寸约束 %s（%s）%s —— %s", run.sketchId.c_str(),
                                                rec.id.c_str(), name.c_str(), word.c_str(), detail.c_str());
        PushSketchNote(run.sketchId, reason);
        if (word == "value-mismatch") {
            ++run.c.valueMismatch;
            ZLOG_WARN("[secdim] %s", reason.c_str());
        } else {
            ++run.c.dimFailed;
            ZLOG_ERROR("[secdim] %s", reason.c_str());
        }
    }
}

// Only what the rebuilt coordinates already satisfy is created: true when they do within the tolerance, a
// horizontal or vertical constraint with its type exchanged when the section frame turned it. False
// (counted, and told) when the coordinates cannot be judged or do not satisfy it.
bool CoordinatesSatisfy(LandingRun& run, const SketchConstraintCheck& rec, ConstraintRequest* req) {
    const std::string& name = rec.constraintName;
    double residual = 0;
    std::string measure;
    if (!ConstraintResidual(run.section, req->type, req->pairs, &residual, &measure)) {
        ++run.c.unverifiable;
        run.Verdict(rec, "unverifiable");
        ZLOG_WARN(
            "[skconstr] 草图 %s 的约束 %s（%s）**判不了当前坐标满不满足**（%s）——不建。硬加会让求解器移动图元，而几何一致是第一判据",
            run.sketchId.c_str(), rec.id.c_str(), name.c_str(), measure.c_str());
        return false;
    }
    if (residual <= run.tol) return true;
    int newType = -1;
    std::string swapText;
    if ((name == "horizon" || name == "vertical") &&
        SwapHvForSectionFrame(run.stash.map, name, rec.refs.size() != 1, &newType, &swapText)) {
        double residual2 = 0;
        std::string measure2;
        if (ConstraintResidual(run.section, newType, req->pairs, &residual2, &measure2) && residual2 <= run.tol) {
            req->type = newType;
            ++run.c.hvSwapped;
            ZLOG_INFO("[skconstr] %s：%s（换之前 %s=%.6g mm 超容差 %.6g，换之后 %s=%.6g mm 在容差内）", rec.id.c_str(),
                      swapText.c_str(), measure.c_str(), residual, run.tol, measure2.c_str(), residual2);
            return true;
        }
    }
    ++run.c.unsat;
    run.Verdict(rec, "unsatisfied");
    const std::string reason = StringPrintf(
        "草图 %s 的约束 %s（%s）在【重建出来的坐标】下不成立：%s = %.6g mm，超过容差 %.6g mm —— 不建。硬加它会让求解器把图元拉过去、几何当场变。★ 这条不成立本身就是信号：说明这张草图重建出来的坐标与源件的设计意图对不上，要去查重建，不是靠约束把几何掰回来",
        run.sketchId.c_str(), rec.id.c_str(), name.c_str(), measure.c_str(), residual, run.tol);
    PushSketchNote(run.sketchId, reason);
    ZLOG_WARN("[skconstr] %s", reason.c_str());
    return false;
}

// The selections the host takes the references as, made through their pick points; false (logged) when one
// cannot be made. The caller frees what was made either way.
bool SelectReferences(const LandingRun& run, const SketchConstraintCheck& rec, const ConstraintRequest& req,
                      std::vector<ProSelection>* selections) {
    for (std::size_t i = 0; i < req.pairs.size(); ++i) {
        Pro2dPnt pick = {0, 0};
        if (!ConstraintPickPoint(run.geometries, req.keys[i].geom, req.keys[i].part, pick)) {
            ZLOG_ERROR("[skconstr] 算不出图元 %s 的拾取点 —— 约束 %s 放弃", req.keys[i].geom.c_str(), rec.id.c_str());
            return false;
        }
        ProSelection sel = nullptr;
        const ProError st =
            ProSectionEntityGetSelected(run.section, req.pairs[i].entity, req.pairs[i].pointType, pick, -1, &sel);
        if (st != PRO_TK_NO_ERROR || !sel) {
            ZLOG_ERROR("[skconstr] ProSectionEntityGetSelected=%d ent=%d 部位=%d 拾取点(%.4f,%.4f) —— 约束 %s 放弃", st,
                       req.pairs[i].entity, req.pairs[i].pointType, pick[0], pick[1], rec.id.c_str());
            return false;
        }
        selections->push_back(sel);
    }
    return true;
}

// Creates the constraint. The host takes a symmetry with the axis last: a refusal of (axis, point, point)
// is tried again as (point, point, axis), the request reordered alike.
int CreateConstraint(const LandingRun& run, const SketchConstraintCheck& rec, ConstraintRequest* req,
                     std::vector<ProSelection>* selections) {
    auto create = [&](std::vector<ProSelection> request) {
        int newId = -1;
        return ProSectionConstraintCreate(run.section, request.data(), static_cast<int>(request.size()), req->type,
                                          &newId);
    };
    int status = create(*selections);
    if (status == PRO_TK_INVALID_TYPE && req->type == kConstraintSymmetry && selections->size() == 3) {
        const std::vector<ProSelection> reordered = {(*selections)[1], (*selections)[2], (*selections)[0]};
        status = create(reordered);
        if (status == PRO_TK_NO_ERROR) {
            req->pairs = {req->pairs[1], req->pairs[2], req->pairs[0]};
            *selections = reordered;
            ZLOG_WARN(
                "[skconstr] 草图 %s 的 symmetry %s：按 DSL 顺序(轴,点,点)建回 -18 INVALID_TYPE，换成 (点,点,轴) 成功 —— **Creo 的对称约束把轴放在最后**，这是实测结论",
                run.sketchId.c_str(), rec.id.c_str());
        }
    }
    return status;
}

// Creates the constraint and tells what the host did with it: landed only when a new constraint of the
// type and references asked for is there, absorbed when the host stored nothing new, failed otherwise.
void CreateAndVerify(LandingRun& run, const SketchConstraintCheck& rec, ConstraintRequest* req,
                     std::vector<ProSelection>* selections) {
    const std::string& name = rec.constraintName;
    const std::vector<int> before = run.cached ? std::move(*run.cached) : SectionConstraintIdList(run.section);
    const int status = CreateConstraint(run, rec, req, selections);
    std::vector<int> after = SectionConstraintIdList(run.section);
    // Both ascending: one walk finds the ids each lacks.
    std::vector<int> fresh;
    int dropped = 0;
    for (std::size_t i = 0, j = 0; i < before.size() || j < after.size();) {
        if (j == after.size() || (i < before.size() && before[i] < after[j])) {
            ++dropped;
            ++i;
        } else if (i == before.size() || after[j] < before[i]) {
            fresh.push_back(after[j++]);
        } else {
            ++i;
            ++j;
        }
    }
    if (status == PRO_TK_NO_ERROR) run.cached = std::move(after);
    else run.cached.reset();
    run.c.droppedBySolver += dropped;
    int landedId = -1;
    for (int id : fresh)
        if (ConstraintMatchesRequest(run.section, id, req->type, req->pairs)) {
            landedId = id;
            break;
        }

    if (status == PRO_TK_E_FOUND) {
        ++run.c.alreadyFound;
        run.Verdict(rec, "already");
    } else if (status != PRO_TK_NO_ERROR) {
        ++run.c.failed;
        run.Verdict(rec, "failed");
        ZLOG_ERROR(
            "[skconstr] 草图 %s 的约束 %s（%s）建失败 ProSectionConstraintCreate=%d（-3=BAD_INPUTS -8=BAD_CONTEXT -18=INVALID_TYPE）",
            run.sketchId.c_str(), rec.id.c_str(), name.c_str(), status);
    } else if (landedId >= 0) {
        ++run.c.landed;
        run.Verdict(rec, "landed");
        ZLOG_INFO("[skconstr]   %s（%s）type=%d **落定** 新 id=%d（求解器顺带删掉 %d 条变冗余的）", rec.id.c_str(),
                  name.c_str(), req->type, landedId, dropped);
    } else if (fresh.empty()) {
        ++run.c.absorbed;
        run.Verdict(rec, "absorbed");
        ZLOG_INFO(
            "[skconstr]   %s（%s）type=%d **被已有约束蕴含**，Creo 未单独存储（返回 0、id 表没变）—— 语义上成立，但它不是我们建的",
            rec.id.c_str(), name.c_str(), req->type);
    } else {
        ++run.c.failed;
        run.Verdict(rec, "mismatch");
        std::string list;
        for (int id : fresh) list += DescribeSectionConstraint(run.section, id) + " ";
        list += StringPrintf("| 请求的是 type=%d {", req->type) + SectionRefPairsText(req->pairs) + "}";
        ZLOG_ERROR(
            "[skconstr] 草图 %s 的约束 %s（%s）：建完新增了 id [%s]，但没有一条的类型/引用与请求相符 —— 当成失败处理，不许记成落地",
            run.sketchId.c_str(), rec.id.c_str(), name.c_str(), list.c_str());
    }
}

// One record through the steps: mapped, its references found, in the host's form, landed as a dimension or,
// when the coordinates satisfy it and was not made by the host already, created and verified.
void LandOneConstraint(LandingRun& run, const SketchConstraintCheck& rec) {
    if (!rec.valid) {
        ++run.c.invalid;
        run.Verdict(rec, "invalid");
        return;
    }
    ConstraintRequest req;
    if (!MapRequestType(run, rec, &req) || !MapReferences(run, rec, &req) || !AdjustToHostForm(run, rec, &req)) return;
    if (req.dimensional) {
        LandDimensionalConstraint(run, rec, req);
        return;
    }
    if (run.signatures.count(ConstraintSignature(req.type, req.pairs))) {
        ++run.c.already;
        run.Verdict(rec, "already");
        return;
    }
    if (!CoordinatesSatisfy(run, rec, &req)) return;
    std::vector<ProSelection> selections;
    if (SelectReferences(run, rec, req, &selections)) CreateAndVerify(run, rec, &req, &selections);
    else {
        ++run.c.failed;
        run.Verdict(rec, "select-failed");
    }
    for (ProSelection& sel : selections) ProSelectionFree(&sel);
}

// How far the landing moved the entities, and the summary of the verdicts: the log lines, the verdict note,
// the constraints that cannot be expressed and the ones that failed.
void ReportLanding(LandingRun& run, std::size_t declared) {
    LandingCounters& c = run.c;
    const std::string& sketchId = run.sketchId;
    int movedEntity = -1;
    const double moved = MaxEntityDisplacement(run.section, run.snapshot, &movedEntity);
    if (moved > run.tol) {
        const std::string reason = StringPrintf(
            "草图 %s：加约束之后【几何被拉动了】——截面图元 %d 的位移和 %.6g mm （容差 %.6g）。这是一条硬缺陷：本工程的第一判据是几何一致，约束只该是设计意图的补充。落地逻辑里的「先判当前坐标满不满足、不满足就不建」这道闸没拦住，要查",
            sketchId.c_str(), movedEntity, moved, run.tol);
        PushSketchNote(sketchId, reason);
        ZLOG_ERROR("[skconstr] %s", reason.c_str());
    }
    if (run.section) {
        int* ids = nullptr;
        int n = 0;
        if (ProSectionConstraintsIdsGet(run.section, &ids, &n) == PRO_TK_NO_ERROR) c.afterCount = n;
        FreeIntArray(ids);
    }
    ZLOG_INFO(
        "[skconstr] 草图 %s：DSL 声明 %zu 条；智能模式已自动生成 %d 条。几何约束落定 %d、尺寸约束落定 %d（尺寸失败 %d、值与声明对不上 %d、角度取了补角 %d）、被蕴含吸收 %d、已存在 %d(+E_FOUND %d)、当前坐标不满足跳过 %d、判不了跳过 %d、建失败 %d、表达不了 %d（图元不在截面 %d / 部位无对应 %d）、解析不合法 %d。求解器顺带删掉 %d 条变冗余的；建后截面里共 %d 条；几何最大位移 %.6g mm",
        sketchId.c_str(), declared, c.autoCount, c.landed, c.landedDim, c.dimFailed, c.valueMismatch, c.supplement,
        c.absorbed, c.already, c.alreadyFound, c.unsat, c.unverifiable, c.failed, c.unsupported + c.noEntity + c.noPart,
        c.noEntity, c.noPart, c.invalid, c.droppedBySolver, c.afterCount, moved);
    if (c.arcEndSwapped > 0)
        ZLOG_INFO(
            "[skconstr] 草图 %s 有 %d 处引用落在 sweep=true 的弧上，其 start/end 已按建弧时交换过的起止角换向 —— 不换向时残差等于该弧两端点的弦长（实测 shaft/piston 共 18 条因此被判成\"当前坐标不满足\"丢掉，换向后残差归零）",
            sketchId.c_str(), c.arcEndSwapped);

    PushSketchNote(
        sketchId,
        StringPrintf(
            "[skconstr-verdict] sketch=%s auto=%d landed=%d landedDim=%d absorbed=%d already=%d unsat=%d unverifiable=%d failed=%d unsupported=%d invalid=%d valueMismatch=%d supplement=%d hvSwapped=%d arcEndSwapped=%d droppedBySolver=%d afterCount=%d moved=%.6g | %s",
            sketchId.c_str(), c.autoCount, c.landed, c.landedDim, c.absorbed, c.already + c.alreadyFound, c.unsat,
            c.unverifiable, c.failed + c.dimFailed, c.unsupported + c.noEntity + c.noPart, c.invalid, c.valueMismatch,
            c.supplement, c.hvSwapped, c.arcEndSwapped, c.droppedBySolver, c.afterCount, moved, run.verdicts.c_str()));
    if (!run.reasons.empty()) {
        std::string list;
        for (const auto& [reason, count] : run.reasons) {
            if (!list.empty()) list += "；";
            list += StringPrintf("%d 条：%s", count, reason.c_str());
        }
        const std::string reason = StringPrintf(
            "草图 %s 有 %d 条约束落不进 Creo 截面 —— %s。★ 这不影响本次重建出来的【形状】（图元坐标已是最终值），影响的是【设计意图】：客户在 Creo 里拖动时这些约束不会起作用。★ 体积/重心/回转半径/包围盒四件套对此完全不敏感，所以只能靠这条告警说出来",
            sketchId.c_str(), c.unsupported + c.noEntity + c.noPart, list.c_str());
        PushSketchNote(sketchId, reason);
        ZLOG_WARN("[skconstr] %s", reason.c_str());
    }
    if (c.failed > 0) {
        const std::string reason = StringPrintf(
            "草图 %s 的约束落地：落定 %d 条、建失败 %d 条（另有 %d 条被已有约束蕴含、%d 条 Creo 本来就有 —— 那些【不是我们的功劳】，不计入落定）",
            sketchId.c_str(), c.landed, c.failed, c.absorbed, c.already + c.alreadyFound);
        PushSketchNote(sketchId, reason);
        ZLOG_ERROR("[skconstr] %s", reason.c_str());
    }
}

}  // namespace

void PushSketchNote(const std::string& sketchId, const std::string& reason) {
    PushFeatureWarning(sketchId, "sketch", reason);
}

void LandSketchConstraints(ProSection section, const json& sketch, const SectionIdMap& idMap,
                           const std::string& sketchId, const SectionConstraintStash& stash) {
    const std::vector<SketchConstraintCheck> records = ReadConstraintRecords(sketch);
    if (records.empty()) return;
    if (!SketchConstraintLandingEnabled()) {
        ZLOG_INFO(
            "[skconstr] 草图 %s 有 %zu 条约束，但落地被逃生口关掉了（部署根有 zelto_no_skconstr.txt）—— 产出的形状不受影响，丢的是设计意图",
            sketchId.c_str(), records.size());
        return;
    }
    LandingRun run(section, sketch, idMap, sketchId, stash);
    TakeSectionInventory(run);
    for (const SketchConstraintCheck& rec : records) LandOneConstraint(run, rec);
    ReportLanding(run, records.size());
}

}  // namespace zelto
