// The snapshot shell's patches: F2-local (the node's own change rebuilt from the snapshots before and after
// it) and F2-resync (the live part aligned with the node's snapshot), with their shared operations: feature
// lists, undo of appended merges, resume of suppressed features, refusals and the defect tests of the
// increment bodies. A refused patch leaves the live part as it found it, or says that it could not.
#include <chrono>
#include <cmath>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/geom_audit.h"
#include "brimlet/detail/gen_merge.h"
#include "brimlet/run/temp_part.h"
#include "brimlet/snapshot/degrade.h"
#include "common/engine_log.h"
#include "common/pro_str.h"

using nlohmann::json;

namespace {

struct FeatureSignature {
    int id = 0;
    int type = -1;
    int status = -1;
};

ProError AppendFeatureSignature(ProFeature* feature, ProError, ProAppData data) {
    FeatureSignature s;
    s.id = feature->id;
    if (ProFeatureTypeGet(feature, &s.type) != PRO_TK_NO_ERROR) s.type = -1;
    if (ProFeatureStatusGet(feature, &s.status) != PRO_TK_NO_ERROR) s.status = -1;
    static_cast<std::vector<FeatureSignature>*>(data)->push_back(s);
    return PRO_TK_NO_ERROR;
}

std::vector<FeatureSignature> CollectFeatureSignatures(ProSolid model) {
    std::vector<FeatureSignature> out;
    if (model) ProSolidFeatVisit(model, AppendFeatureSignature, nullptr, &out);
    return out;
}

struct Measures {
    bool ok = false;
    double volume = 0, area = 0;
    int faces = -1;
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
};

// Volume, area and solid faces; the outline (zeros when it cannot be read) is read in every case.
Measures Measure(ProSolid model) {
    Measures m;
    if (!model) return m;
    Pro3dPnt outline[2];
    if (ProSolidOutlineGet(model, outline) == PRO_TK_NO_ERROR)
        for (int k = 0; k < 3; ++k) {
            m.lo[k] = outline[0][k];
            m.hi[k] = outline[1][k];
        }
    ProMassProperty mass{};
    if (ProSolidMassPropertyGet(model, nullptr, &mass) != PRO_TK_NO_ERROR) return m;
    m.ok = true;
    m.volume = mass.volume;
    m.area = mass.surface_area;
    SolidTopologyCounts counts;
    if (AuditSolidTopology(model, &counts)) m.faces = counts.solidFaces;
    return m;
}

// The three diagnostic lines of a computed pair: the measurements, the accuracies and the outlines of the
// four temporary parts (from, to, R, A) and of the live part before the patch.
void LogIncrementDiagnostics(const std::string& nodeId, const char* measureLine, const char* accuracyLine,
                             const char* outlineLine, ProSolid const parts[5], const Measures m[5]) {
    if (EngineLogThreshold() > kEngineLogInfo) return;
    ZLOG_INFO(measureLine, nodeId.c_str(), m[0].volume, m[0].area, m[0].faces, m[1].volume, m[1].area, m[1].faces,
              m[2].volume, m[2].area, m[2].faces, m[3].volume, m[3].area, m[3].faces, m[4].volume, m[4].area,
              m[4].faces);
    int type[5];
    double value[5];
    for (int i = 0; i < 5; ++i)
        if (!parts[i] || ProSolidAccuracyGet(parts[i], &type[i], &value[i]) != PRO_TK_NO_ERROR) {
            type[i] = 0;
            value[i] = -1;
        }
    ZLOG_INFO(accuracyLine, nodeId.c_str(), type[0], value[0], type[1], value[1], type[2], value[2], type[3], value[3],
              type[4], value[4]);
    ZLOG_INFO(outlineLine, nodeId.c_str(), m[0].lo[0], m[0].lo[1], m[0].lo[2], m[0].hi[0], m[0].hi[1], m[0].hi[2],
              m[1].lo[0], m[1].lo[1], m[1].lo[2], m[1].hi[0], m[1].hi[1], m[1].hi[2], m[2].lo[0], m[2].lo[1],
              m[2].lo[2], m[2].hi[0], m[2].hi[1], m[2].hi[2], m[3].lo[0], m[3].lo[1], m[3].lo[2], m[3].hi[0],
              m[3].hi[1], m[3].hi[2], m[4].lo[0], m[4].lo[1], m[4].lo[2], m[4].hi[0], m[4].hi[1], m[4].hi[2]);
}

bool DegSameAsBase(ProSolid result, ProSolid base) {
    const Measures r = Measure(result), b = Measure(base);
    if (!r.ok || !b.ok || r.faces < 0 || r.faces != b.faces) return false;
    return std::fabs(r.volume - b.volume) <= std::max(std::fabs(b.volume), 1.0) * 1e-6 &&
           std::fabs(r.area - b.area) <= std::max(std::fabs(b.area), 1.0) * 1e-6;
}

bool DegSandwichOrNegative(ProSolid result, ProSolid base, ProSolid tool, double tolerance) {
    const Measures r = Measure(result), b = Measure(base), t = Measure(tool);
    if (!r.ok || !b.ok || !t.ok) return false;
    if (r.volume < 0 && -r.volume > (std::fabs(b.volume) + 1) * 1e-9) return true;
    if (r.faces < 0 || b.faces < 0 || t.faces < 0) return false;
    return r.faces == b.faces + t.faces && std::fabs(r.area - (b.area + t.area)) <= (b.area + t.area) * tolerance;
}

// margin: the snapshots' accuracy in model units (0 when unknown).
bool DegNoIntersectByValues(double areaRel, double margin, const Measures& r, const Measures& b, const Measures& t) {
    if (r.volume < 0 && -r.volume > (std::fabs(b.volume) + 1) * 1e-9) return true;
    if (r.faces < 0 || b.faces < 0 || t.faces < 0) return false;
    const double a = b.area + t.area;
    const bool areaMatches = a * areaRel >= std::fabs(r.area - a);
    bool inside = true;
    for (int k = 0; k < 3; ++k) inside = inside && t.lo[k] > b.lo[k] + margin && b.hi[k] - margin > t.hi[k];
    return r.faces == b.faces + t.faces && areaMatches && !inside;
}

int* IdArray(const std::vector<int>& ids) {
    int* array = nullptr;
    if (ProArrayAlloc(static_cast<int>(ids.size()), sizeof(int), 1, reinterpret_cast<ProArray*>(&array)) !=
        PRO_TK_NO_ERROR)
        return nullptr;
    for (std::size_t i = 0; i < ids.size(); ++i) array[i] = ids[i];
    return array;
}

void FreeArray(int* array) {
    if (array) ProArrayFree(reinterpret_cast<ProArray*>(&array));
}

// What one patch call changed on the live part and how to take it back.
struct PatchState {
    DegradeContext& context;
    ProSolid model;
    const std::string& nodeId;
    std::string* reason;
    bool local;  // F2-local (else F2-resync)
    std::vector<int> ownIds;
    bool ownSuppressed = false;
    std::vector<int> appended;
    std::string rollbackNote;  // what the undo could not put back
    // F2-resync: the attempt's signature, remembered once armed when the attempt fails.
    bool armed = false;
    std::string signature;
    Measures before;  // the live part before the patch (F2-local's silent-merge check)
    std::int64_t patchStart = 0;
    // F2-local: this call's times, added to the context's at the reconciliation.
    std::int64_t importMs = 0, boolMs = 0, patchMs = 0, checkMs = 0;
};

void UndoAppendedMerges(PatchState& s, const char* stage) {
    if (s.appended.empty()) return;
    int* ids = IdArray(s.appended);
    int* options = IdArray({0});
    ProError status = PRO_TK_GENERAL_ERROR;
    if (ids && options) {
        status = ProFeatureWithoptionsDelete(s.model, ids, options, PRO_REGEN_NO_RESOLVE_MODE);
        if (s.local)
            ZLOG_INFO(
                "[退化] F2-local 在【%s】失败，已撤掉刚追加的 %d 条合并特征(status=%d) —— **没有隐含过任何已有特征，无需恢复**",
                stage, static_cast<int>(s.appended.size()), status);
        else
            ZLOG_INFO("[退化] F2-resync 在【%s】失败，已撤掉刚追加的 %d 条合并特征(status=%d)", stage,
                      static_cast<int>(s.appended.size()), status);
    }
    if (status != PRO_TK_NO_ERROR) {
        // The patch's merges stay in the part: that is not the part as it was before the patch.
        ++s.context.rollbackDirty;
        s.rollbackNote += StringPrintf("★ 回滚未完成：撤掉追加的 %d 条合并特征失败 status=%d，模型里还留着补丁的料；",
                                       static_cast<int>(s.appended.size()), status);
    }
    FreeArray(ids);
    FreeArray(options);
    s.appended.clear();
    ProSolidRegenerate(s.model, PRO_REGEN_NO_RESOLVE_MODE);
}

void ResumeOwnFeatures(PatchState& s) {
    if (!s.ownSuppressed || s.ownIds.empty()) return;
    int* ids = IdArray(s.ownIds);
    int* options = IdArray({1});
    const ProError status = ids && options
                                ? ProFeatureWithoptionsResume(s.model, ids, options, PRO_REGEN_NO_RESOLVE_MODE)
                                : PRO_TK_GENERAL_ERROR;
    FreeArray(ids);
    FreeArray(options);
    s.ownSuppressed = false;
    ProSolidRegenerate(s.model, PRO_REGEN_NO_RESOLVE_MODE);
    if (status != PRO_TK_NO_ERROR) {
        ++s.context.rollbackDirty;
        ZLOG_WARN(
            "[退化] 节点 %s 的 F2-local 回滚时恢复本节点自身特征 %d 条（首条 id=%d）失败 status=%d —— 模型停在少特征的状态",
            s.nodeId.c_str(), static_cast<int>(s.ownIds.size()), s.ownIds.front(), status);
        s.rollbackNote += StringPrintf("★ 回滚未完成：恢复本节点自身特征 %d 条失败 status=%d，模型停在少特征的状态；",
                                       static_cast<int>(s.ownIds.size()), status);
    }
}

bool Reject(PatchState& s, const std::string& key, const std::string& text) {
    if (s.local) {
        ResumeOwnFeatures(s);
        ++s.context.localFailWhy[key];
    } else {
        ++s.context.resyncFailWhy[key];
        if (s.armed && !s.signature.empty()) s.context.failedResyncKeys.insert(s.signature);
    }
    *s.reason = s.rollbackNote + text;
    return false;
}

bool SnapshotVolumeOf(const json& node, double* v) {
    auto map = node.find("generalMap");
    if (map == node.end() || !map->is_object() || !map->contains("snapshotVolume") ||
        !(*map)["snapshotVolume"].is_number())
        return false;
    *v = (*map)["snapshotVolume"].get<double>();
    return true;
}

// A merge of `source` into the live part; its id appended on success.
int MergeInto(PatchState& s, ProSolid source, int mode) {
    json diagnostics = json::object();
    ProFeature feature{};
    const int status = CreateGenMergeFeature(s.model, source, mode, 2, &feature, &diagnostics);
    if (status == 0) s.appended.push_back(feature.id);
    return status;
}

// One merge between two temporary parts, regenerated.
int Subtract(ProSolid base, ProSolid tool) {
    json diagnostics = json::object();
    const int status = CreateGenMergeFeature(base, tool, kGenMergeRemove, 2, nullptr, &diagnostics);
    ProSolidRegenerate(base, PRO_REGEN_NO_RESOLVE_MODE);
    return status;
}

// The pair of increment bodies R = base − tool for removal, A = other − base for addition, on temporary parts.
struct Increment {
    TempModelGuard baseForR, toolForR, baseForA, toolForA;  // R = baseForR − toolForR, A = baseForA − toolForA
    std::string failKey, failText, defect;
    bool computed = false;
    void Reset() {
        for (TempModelGuard* g : {&baseForR, &toolForR, &baseForA, &toolForA}) g->Release();
        failKey.clear();
        failText.clear();
        defect.clear();
        computed = false;
    }
};

bool Import(DegradeContext& c, const std::string& step, const std::string& tag, int seq, bool align,
            TempModelGuard& into, std::string* error) {
    ProSolid model = nullptr;
    std::string path;
    if (!ImportStepToTempPart(c, step, tag, seq, &model, &path, error, align)) return false;
    into.Set(model, path);
    return true;
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What differs between the two patches when they compute and judge their pair of increment bodies.
struct IncrementRoad {
    const char* tags[4];       // the temporary parts: from, to, R's base, A's base
    int order[4];              // the order they are imported in (indices into the four)
    const char* keys[4];       // failure keys of their imports
    const char* labels[4];     // failure texts of their imports, before the import's error
    const char* boolKeys[2];   // failure keys of the subtractions R and A
    const char* boolTexts[2];  // their texts (formats taking the status)
    const char* defects[4];
    const char* levelLine;       // INFO line of a level-0 level that failed (node id, what)
    std::int32_t* fallbacks;     // counts the levels that fell back to the host's default accuracy
    const char* diagnostics[3];  // the measurement, accuracy and outline lines of a computed pair
    const char* sameAsFrom;      // the refusal text of an R that is all of "from" (volume, area, faces)
    const char* notTrueLine;     // INFO line of a pair that is not a true difference (node id, note)
    double liveVolume = 0;       // the live part before the patch
    // F2-resync: "from" is the live part's round trip; one without positive volume fails the level, and its
    // volume is the measure of the pair's tolerance.
    bool roundTrip = false;
    // F2-local: R is subtracted as soon as its base and its tool are in, before A's base is imported, so a
    // failed subtraction of R is what the level reports and A's base is never made for nothing.
    bool subtractRFirst = false;
};

// Computes R and A at the two accuracy levels: removed = from − to, added = to − from. *importMs (when given)
// takes the time of the first two imports on level 0, counted from start.
bool ComputeIncrements(DegradeContext& c, const std::string& nodeId, const std::string& from, const std::string& to,
                       const IncrementRoad& road, int seq, Increment& inc, std::string* key, std::string* text,
                       std::int64_t start = 0, std::int64_t* importMs = nullptr) {
    std::string savedLevel0;
    for (int level = 0; level < 2; ++level) {
        inc.Reset();
        const bool align = level == 0;
        const int sequence = seq + (level ? 500000 : 0);
        std::string error;
        TempModelGuard* guards[4] = {&inc.toolForA, &inc.toolForR, &inc.baseForR, &inc.baseForA};
        const std::string* files[4] = {&from, &to, &from, &to};
        bool imported = true, subtractedR = false;
        for (int n = 0; n < 4 && imported; ++n) {
            const int i = road.order[n];
            if (!Import(c, *files[i], road.tags[i], sequence, align, *guards[i], &error)) {
                inc.failKey = road.keys[i];
                inc.failText = std::string(road.labels[i]) + error;
                imported = false;
            }
            if (n == 1 && level == 0 && importMs) *importMs = NowMs() - start;
            if (imported && road.subtractRFirst && !subtractedR && inc.baseForR.model() && inc.toolForR.model()) {
                subtractedR = true;
                if (const int st = Subtract(inc.baseForR.model(), inc.toolForR.model()); st != 0) {
                    inc.failKey = road.boolKeys[0];
                    inc.failText = StringPrintf(road.boolTexts[0], st);
                    imported = false;
                }
            }
        }
        if (imported && road.roundTrip) {
            ProMassProperty mass{};
            const bool read = ProSolidMassPropertyGet(inc.toolForA.model(), nullptr, &mass) == PRO_TK_NO_ERROR;
            if (!read || mass.volume <= (std::fabs(road.liveVolume) + 1) * 1e-9) {
                inc.failKey = "活模型 STEP 往返失真";
                inc.failText = StringPrintf(
                    "活模型 V=%.6f，导出再读回的 X 件 V=%.6f（≤0，反向或无效实体）—— 差集算出来必然是垃圾。活模型自身的建歪几何要按 F0 修",
                    road.liveVolume, read ? mass.volume : 0.0);
                imported = false;
            }
        }
        if (imported) {
            int st = subtractedR ? 0 : Subtract(inc.baseForR.model(), inc.toolForR.model());
            if (st != 0) {
                inc.failKey = road.boolKeys[0];
                inc.failText = StringPrintf(road.boolTexts[0], st);
            } else if ((st = Subtract(inc.baseForA.model(), inc.toolForA.model())) != 0) {
                inc.failKey = road.boolKeys[1];
                inc.failText = StringPrintf(road.boolTexts[1], st);
            } else {
                inc.computed = true;
                if (DegSameAsBase(inc.baseForR.model(), inc.toolForA.model())) inc.defect = road.defects[0];
                else if (DegSameAsBase(inc.baseForA.model(), inc.toolForR.model())) inc.defect = road.defects[1];
                else if (DegSandwichOrNegative(inc.baseForR.model(), inc.toolForA.model(), inc.toolForR.model(),
                                               c.areaRel))
                    inc.defect = road.defects[2];
                else if (DegSandwichOrNegative(inc.baseForA.model(), inc.toolForR.model(), inc.toolForA.model(),
                                               c.areaRel))
                    inc.defect = road.defects[3];
            }
        }
        if (inc.computed && inc.defect.empty()) {
            if (level == 1) ++*road.fallbacks;
            return true;
        }
        const std::string what = inc.computed ? inc.defect : inc.failText;
        if (level == 0) {
            savedLevel0 = "绝对 u 档：" + what;
            ZLOG_INFO(road.levelLine, nodeId.c_str(), what.c_str());
            continue;
        }
        ++*road.fallbacks;
        if (inc.computed) return true;  // judged by the reconciliation
        *key = inc.failKey.empty() ? "增量体算不出来" : inc.failKey;
        *text =
            inc.failText + "（绝对 u 与 Creo 缺省精度两档都试过）" + (savedLevel0.empty() ? "" : "；" + savedLevel0);
    }
    return false;
}

// The note of a pair that is not a true difference (the no-intersection test failed for R and/or A).
std::string NoIntersectNote(bool rBad, bool aBad) {
    return StringPrintf(
        "布尔没求交：%s%s—— 结果面数与面积恰为底件 + 刀具，而刀具外框不在底件外框内部（几何上不可能是真空腔），或体积为负；合并进活模型只会带进零厚度夹层",
        rBad ? "R " : "", aBad ? "A " : "");
}

// A computed pair as judged: the measures of its four temporary parts and of the live part before the patch,
// and whether R is cut and A added (each when it holds more than a trace of material).
struct JudgedPair {
    Measures from, to, r, a, live;
    double fromVolume = 0;  // the volume the pair started from: the round trip's, or the live part's
    bool cut = false, add = false;
};

// Measures the pair, logs its diagnostics and judges it. False, with the refusal's text, when R would cut all
// of the state it came from.
bool JudgeIncrements(DegradeContext& c, ProSolid model, const std::string& nodeId, const IncrementRoad& road,
                     const Increment& inc, JudgedPair& p, std::string* refusal) {
    p.from = Measure(inc.toolForA.model());
    p.to = Measure(inc.toolForR.model());
    p.r = Measure(inc.baseForR.model());
    p.a = Measure(inc.baseForA.model());
    p.fromVolume = road.roundTrip && p.from.ok ? p.from.volume : road.liveVolume;
    const double t = (std::fabs(p.fromVolume) + 1) * 1e-9;
    p.cut = p.r.ok && p.r.volume > t;
    p.add = p.a.ok && p.a.volume > t;
    p.live = Measure(model);
    c.dirty = false;
    ProSolidRegenerate(model, 144);
    ProSolid const parts[5] = {inc.toolForA.model(), inc.toolForR.model(), inc.baseForR.model(), inc.baseForA.model(),
                               model};
    const Measures measured[5] = {p.from, p.to, p.r, p.a, p.live};
    LogIncrementDiagnostics(nodeId, road.diagnostics[0], road.diagnostics[1], road.diagnostics[2], parts, measured);
    const double margin = c.snapshotAccuracyMm > 0 ? c.snapshotAccuracyMm / c.mmPerModelUnit : 0;
    const bool rBad = DegNoIntersectByValues(c.areaRel, margin, p.r, p.from, p.to);
    const bool aBad = DegNoIntersectByValues(c.areaRel, margin, p.a, p.to, p.from);
    if (p.cut && p.r.faces >= 0 && p.r.faces == p.from.faces &&
        std::fabs(p.r.volume - p.from.volume) <= std::max(std::fabs(p.from.volume), 1.0) * 1e-6 &&
        std::fabs(p.r.area - p.from.area) <= std::max(std::fabs(p.from.area), 1.0) * 1e-6) {
        *refusal = StringPrintf(road.sameAsFrom, p.r.volume, p.r.area, p.r.faces);
        return false;
    }
    if ((p.cut && rBad) || (p.add && aBad))
        ZLOG_INFO(road.notTrueLine, nodeId.c_str(), NoIntersectNote(rBad, aBad).c_str());
    return true;
}

// How far R exceeds what the volume identity allows, relative to V_k: the patch leaves V_k = V_from − R + A, so
// with dV = V_k − V_from (model units) R may hold A − dV; that allowance in *allowed.
double CutExcess(const JudgedPair& p, double dV, double vK, double* allowed) {
    *allowed = (p.add ? p.a.volume : 0) - dV;
    return (p.r.volume - *allowed) / std::max(std::fabs(vK), 1.0);
}

// Cuts R and adds A on the live part, then reconciles; undoes everything when it does not reconcile.
bool PatchAndReconcile(PatchState& s, const json& node, ProSolid r, ProSolid a, bool cut, bool add, double vR,
                       double vA, double vFrom, double vTo, const char* cutLabel, const char* addLabel) {
    if (cut) {
        const int status = MergeInto(s, r, kGenMergeRemove);
        if (status != 0) {
            UndoAppendedMerges(s, cutLabel);
            return Reject(s, std::string(cutLabel) + " 失败",
                          StringPrintf("对活模型%s 失败 status=%d", cutLabel, status));
        }
    }
    if (add) {
        const int status = MergeInto(s, a, kGenMergeAdd);
        if (status != 0) {
            UndoAppendedMerges(s, addLabel);
            return Reject(s, std::string(addLabel) + " 失败",
                          StringPrintf("对活模型%s 失败 status=%d", addLabel, status));
        }
    }
    ProSolidRegenerate(s.model, PRO_REGEN_NO_RESOLVE_MODE);
    // F2-local: merges that were accepted but changed nothing measurable are a host fault of their own.
    bool silent = false;
    if (s.local && s.before.faces >= 0) {
        s.context.dirty = true;
        const Measures after = Measure(s.model);
        const double t = (std::fabs(s.before.volume) + 1) * 1e-9;
        if (((cut && vR > t) || (add && vA > t)) && after.ok && after.faces == s.before.faces &&
            std::fabs(after.volume - s.before.volume) <= std::max(std::fabs(s.before.volume), 1.0) * 1e-6 &&
            std::fabs(after.area - s.before.area) <= std::max(std::fabs(s.before.area), 1.0) * 1e-6) {
            silent = true;
            ++s.context.localMergeNoop;
            ZLOG_WARN(
                "[退化] 节点 %s F2-local 第三段布尔静默不切：提交了 R_k=%.6f / A_k=%.6f，补丁后活模型 V/面积/面数与补丁前三项全同（V=%.6f A=%.6f 面=%d）—— 增量体本身是对的，坏在并进活模型这一步。**不在这里否决**，去留由下面的对账定",
                s.nodeId.c_str(), cut ? vR : 0.0, add ? vA : 0.0, s.before.volume, s.before.area, s.before.faces);
        }
    }
    const std::int64_t checkStart = NowMs();
    s.patchMs = checkStart - s.patchStart;
    const bool hadEntry = featureMap.count(s.nodeId) != 0;
    const int previous = hadEntry ? featureMap[s.nodeId] : 0;
    if (!s.appended.empty()) featureMap[s.nodeId] = s.appended.back();
    const SnapshotMeasure m = MeasureAgainstSnapshot(s.context, s.model, node, true);
    const std::string verdict = m.pass ? std::string("过") : "不过：" + m.note;
    if (s.local) {
        s.checkMs = NowMs() - checkStart;
        s.context.importMs += s.importMs;
        s.context.boolMs += s.boolMs;
        s.context.patchMs += s.patchMs;
        s.context.checkMs += s.checkMs;
        ZLOG_WARN(
            "[退化] 节点 %s 走 F2-local：切 R_k %s(%.6f)、加 A_k %s(%.6f)；**未隐含任何已有特征**（本节点自身那条%s）；对账 体积相对差 %.3e 重心 %.4fmm 表面积相对差 %.3e 面 %d/%d %s；耗时 合计%.1fs=导入%.1f+布尔%.1f+打补丁%.1f+对账%.1f",
            s.nodeId.c_str(), cut ? "是" : "否", vR, add ? "是" : "否", vA,
            s.ownSuppressed ? "已摘掉，由补丁顶替" : "本来就没建出来", m.volRel, m.cogDistMm, m.areaRel, m.liveFaces,
            m.snapFaces, verdict.c_str(), (s.importMs + s.boolMs + s.patchMs + s.checkMs) / 1000.0, s.importMs / 1000.0,
            s.boolMs / 1000.0, s.patchMs / 1000.0, s.checkMs / 1000.0);
    } else {
        ZLOG_WARN(
            "[退化] 节点 %s 走 F2-resync（相对活模型对齐）：切 R %s(%.6f)、加 A %s(%.6f)，活模型 %.6f -> 目标 %.6f；**未隐含任何特征**；对账 体积相对差 %.3e 重心 %.4fmm 表面积相对差 %.3e 面 %d/%d %s",
            s.nodeId.c_str(), cut ? "是" : "否", vR, add ? "是" : "否", vA, vFrom, vTo, m.volRel, m.cogDistMm,
            m.areaRel, m.liveFaces, m.snapFaces, verdict.c_str());
    }
    if (m.pass) return true;
    // The node's entry is what it was before the patch, whichever patch failed.
    if (hadEntry) featureMap[s.nodeId] = previous;
    else featureMap.erase(s.nodeId);
    UndoAppendedMerges(s, "对账");
    return Reject(
        s, "对账不过",
        std::string(s.local ? "增量补丁后仍不过：" : "resync 补丁后仍不过：") + m.note +
            (silent
                 ? "；★ 第三段布尔静默不切：增量体本身恒等式闭合、把它并进活模型那一步什么都没切（补丁前后活模型 V/面积/面数三项全同）—— 这一节点的缺口不在算增量体，在 GEN_MERGE 把它并进活模型"
                 : ""));
}

}  // namespace

namespace {

// The features a local patch replaces and what stood before them.
struct OwnFeatures {
    std::vector<int> priorActive;  // features active before the node, which suppressing its own must leave alone
    bool fromMap = false;          // the feature map named the node's feature
};

// The node's own features: the one the feature map names, else every active one created after the last node but
// the kinds that stay. They land in the state's own ids.
OwnFeatures FindOwnFeatures(PatchState& s) {
    OwnFeatures own;
    const DegradeContext& c = s.context;
    auto mapped = featureMap.find(s.nodeId);
    if (mapped != featureMap.end() && mapped->second > 0) {
        s.ownIds = {mapped->second};
        own.fromMap = true;
    } else if (c.maxFeatureIdBefore >= 0) {
        static const int kKept[] = {923, 926, 931, 933, 942, 946, 949, 979, 1104, 1232, 1234};
        for (const FeatureSignature& f : CollectFeatureSignatures(s.model)) {
            if (f.id <= c.maxFeatureIdBefore) {
                if (f.status == PRO_FEAT_ACTIVE) own.priorActive.push_back(f.id);
                continue;
            }
            bool kept = false;
            for (int t : kKept) kept = kept || f.type == t;
            if (f.status == PRO_FEAT_ACTIVE && !kept) s.ownIds.push_back(f.id);
        }
        if (s.ownIds.empty()) own.priorActive.clear();
    }
    return own;
}

// The node's own features suppressed so the patch stands in for them; a suppression that takes earlier features
// along is refused. False when rejected.
bool SuppressOwnFeatures(PatchState& s, const OwnFeatures& own) {
    if (s.ownIds.empty()) return true;
    DegradeContext& c = s.context;
    int* ids = IdArray(s.ownIds);
    int* options = IdArray({0});
    const ProError st = ids && options ? ProFeatureWithoptionsSuppress(s.model, ids, options, PRO_REGEN_NO_RESOLVE_MODE)
                                       : PRO_TK_GENERAL_ERROR;
    FreeArray(ids);
    FreeArray(options);
    if (st != PRO_TK_NO_ERROR)
        return Reject(s, "摘不掉本节点自身特征",
                      StringPrintf("隐含本节点自身特征 %d 条（首条 id=%d）失败 status=%d",
                                   static_cast<int>(s.ownIds.size()), s.ownIds.front(), st));
    s.ownSuppressed = true;
    ProSolidRegenerate(s.model, PRO_REGEN_NO_RESOLVE_MODE);
    if (own.fromMap) {
        ++c.localOwnSuppressed;
        return true;
    }
    std::set<int> active;
    for (const FeatureSignature& f : CollectFeatureSignatures(s.model))
        if (f.status == PRO_FEAT_ACTIVE) active.insert(f.id);
    std::vector<int> hidden;
    for (int id : own.priorActive)
        if (!active.count(id)) hidden.push_back(id);
    if (!hidden.empty()) {
        ++c.localCascadeRefused;
        return Reject(
            s, "摘自身特征连带了此前特征",
            StringPrintf(
                "隐含本节点新建的 %d 条特征时连带隐含了此前的 %d 条（首条 id=%d）—— 违反「已建特征不许被覆盖」，已全部恢复、不打补丁",
                static_cast<int>(s.ownIds.size()), static_cast<int>(hidden.size()), hidden.front()));
    }
    ++c.localCreatedSuppressed;
    return true;
}

// No S_{k-1} to start from: only an empty live part may take the node's snapshot whole as its increment.
bool PatchFirstSolid(PatchState& s, const json& node, const std::string& sk, int seq) {
    DegradeContext& c = s.context;
    ProSolid model = s.model;
    const std::string& nodeId = s.nodeId;
    const Measures live = Measure(model);
    if ((live.ok && std::fabs(live.volume) > 1e-9) || live.faces > 0)
        return Reject(
            s, "无前一状态",
            StringPrintf(
                "拿不到 S_{k-1}，而活模型已有实体（实体面 %d、体积 %.6f）—— 没有基准就算不出增量，不能盲目并入整件",
                live.faces > 0 ? live.faces : 0, live.ok ? live.volume : 0.0));
    TempModelGuard empty;
    std::string error;
    if (!Import(c, sk, "empty", seq, true, empty, &error))
        return Reject(s, "首实体节点建快照临时件失败", "S_k: " + error);
    const int st = MergeInto(s, empty.model(), kGenMergeAdd);
    if (st != 0) return Reject(s, "首实体节点并入失败", StringPrintf("活模型为空，并入 S_k 失败 status=%d", st));
    ProSolidRegenerate(model, PRO_REGEN_NO_RESOLVE_MODE);
    const bool hadEntry = featureMap.count(nodeId) != 0;
    const int previous = hadEntry ? featureMap[nodeId] : 0;
    featureMap[nodeId] = s.appended.back();
    const SnapshotMeasure m = MeasureAgainstSnapshot(c, model, node, true);
    if (m.pass) {
        ++c.localOk;
        ++c.localFromEmpty;
        *s.reason = "活模型为空（首个实体节点），以本节点快照为增量并入（S_{k-1}=空，未覆盖任何已建特征）";
        ZLOG_WARN(
            "[退化] 节点 %s 走 F2-local（首实体节点，活模型为空）：并入 S_k（%s）；对账 体积相对差 %.3e 重心 %.4fmm 表面积相对差 %.3e 面 %d/%d 过",
            nodeId.c_str(), sk.c_str(), m.volRel, m.cogDistMm, m.areaRel, m.liveFaces, m.snapFaces);
        return true;
    }
    if (hadEntry) featureMap[nodeId] = previous;
    else featureMap.erase(nodeId);
    UndoAppendedMerges(s, "对账");
    return Reject(s, "首实体节点对账不过", "活模型为空、并入 S_k 后仍不过：" + m.note);
}

// The live part before the patch, its volume in mm³, and the note saying so when it disagrees with S_{k-1} (the
// patch goes on; its reconciliation decides). False when the live part cannot be measured.
bool MeasureLiveAgainstPrevious(PatchState& s, Measures* live, double* vLive, std::string* mismatch) {
    const DegradeContext& c = s.context;
    *live = Measure(s.model);
    if (!live->ok) return Reject(s, "活模型量不到", "量不到当前模型体积");
    *vLive = live->volume * c.mmPerModelUnit * c.mmPerModelUnit * c.mmPerModelUnit;
    const double rel = RelativeDifference(*vLive, c.prevSnapshotVolume);
    if (rel > c.volRel) {
        *mismatch = StringPrintf("补丁前的体与 S_{k-1} 对不上：活 %.6f vs 快照记 %.6f（相对差 %.4f%% > %.2f%%）",
                                 *vLive, c.prevSnapshotVolume, rel * 100, c.volRel * 100);
        ZLOG_INFO("[退化] 节点 %s %s —— 照常算增量补丁，由补丁后的对账定去留", s.nodeId.c_str(), mismatch->c_str());
    }
    return true;
}

// S_{k-1} and S_k are one file: the node changed no geometry, and the empty patch holds only when the live part is
// S_{k-1}.
bool PatchUnchanged(PatchState& s, const std::string& mismatch) {
    if (!mismatch.empty())
        return Reject(s, "活模型≠S_{k-1}", mismatch + " —— 本节点没改几何（空补丁），顶不上，改走相对活模型的 resync");
    ++s.context.localOk;
    ++s.context.localNoop;
    *s.reason = "S_{k-1} 与 S_k 是同一份文件（本节点没改几何），空补丁";
    return true;
}

// How a local patch computes its increments: R_k = S_{k-1} − S_k and A_k = S_k − S_{k-1}, R subtracted first.
IncrementRoad LocalIncrementRoad(DegradeContext& c, double liveVolume) {
    IncrementRoad road = {
        {"km1", "k", "R", "A"},
        {0, 1, 2, 3},
        {"建 S_{k-1} 临时件失败", "建 S_k 临时件失败", "建 R_k 底件失败", "建 A_k 底件失败"},
        {"S_{k-1}: ", "S_k: ", "R_k 底件: ", "A_k 底件: "},
        {"R_k 布尔失败", "A_k 布尔失败"},
        {"R_k = S_{k-1} − S_k 失败 status=%d（两块 STEP 往返件边界大量重合，共面布尔最易在此出事）",
         "A_k = S_k − S_{k-1} 失败 status=%d"},
        {"R ≡ S_{k-1}（布尔完全没切）", "A ≡ S_k（布尔完全没切）", "R 是零厚度夹层或负体积", "A 是零厚度夹层或负体积"},
        "[退化] 节点 %s F2-local 绝对精度下算不出真差集（%s）—— 退回 Creo 缺省精度再算一次增量体（依据见 DegSandwichOrNegative 的注释；主档结果不采用）",
        &c.localAccFallback,
        {"[退化] 节点 %s F2-local 增量体诊断：S_{k-1} 件 V=%.6f A=%.6f 面=%d；S_k 件 V=%.6f A=%.6f 面=%d；R_k 件 V=%.6f A=%.6f 面=%d；A_k 件 V=%.6f A=%.6f 面=%d；补丁前活模型 V=%.6f A=%.6f 面=%d",
         "[退化] 节点 %s F2-local 精度诊断：S_{k-1} 件 %d/%.6g；S_k 件 %d/%.6g；R_k 件 %d/%.6g；A_k 件 %d/%.6g；活模型 %d/%.6g",
         "[退化] 节点 %s F2-local 外框诊断：S_{k-1} 件 (%.3f,%.3f,%.3f)-(%.3f,%.3f,%.3f)；S_k 件 (%.3f,%.3f,%.3f)-(%.3f,%.3f,%.3f)；R_k 件 (%.3f,%.3f,%.3f)-(%.3f,%.3f,%.3f)；A_k 件 (%.3f,%.3f,%.3f)-(%.3f,%.3f,%.3f)；活模型 (%.3f,%.3f,%.3f)-(%.3f,%.3f,%.3f)"},
        "R 的体积/面积/面数与S_{k-1}三项全同（V=%.6f A=%.6f 面=%d）—— 布尔没切；切掉整块前态再并上整块 S_k 等于让 STEP 覆盖活模型已建的全部几何，不做",
        "[退化] 节点 %s F2-local 增量体不是真差集（%s）—— 不否决，照打补丁，由补丁后对账定去留"};
    road.liveVolume = liveVolume;
    road.subtractRFirst = true;
    return road;
}

// The increments computed from S_{k-1} and S_k on their temporary parts and judged against the live part. False
// when rejected: they cannot be made, one equals the state it came from, or both are empty.
bool ComputeLocalIncrements(PatchState& s, const std::string& sk, int seq, const Measures& live, Increment& inc,
                            JudgedPair& p) {
    DegradeContext& c = s.context;
    const std::int64_t start = NowMs();
    const IncrementRoad road = LocalIncrementRoad(c, live.volume);
    std::string key, text;
    if (!ComputeIncrements(c, s.nodeId, c.prevSnapshot, sk, road, seq, inc, &key, &text, start, &s.importMs))
        return Reject(s, key, text);
    ProSolidRegenerate(inc.baseForA.model(), PRO_REGEN_NO_RESOLVE_MODE);
    s.boolMs = NowMs() - start - s.importMs;
    if (!JudgeIncrements(c, s.model, s.nodeId, road, inc, p, &text)) return Reject(s, "增量体等于前一状态", text);
    if (!p.cut && !p.add)
        return Reject(
            s, "两块增量体都是空的",
            StringPrintf("R_k=%.9f A_k=%.9f 都近似为 0 —— 两份快照几何相同，本节点没改几何", p.r.volume, p.a.volume));
    return true;
}

// A cut increment larger than V_k − V_{k-1} and A_k allow would cut the live part away. False when rejected; the
// snapshot's volume V_k is read when there is a cut.
bool CheckCutIncrement(PatchState& s, const json& node, const JudgedPair& p, double* vK) {
    const DegradeContext& c = s.context;
    const double unit3 = c.mmPerModelUnit * c.mmPerModelUnit * c.mmPerModelUnit;
    if (!p.cut || !SnapshotVolumeOf(node, vK) || !c.prevSnapshotVolumeKnown) return true;
    const double dV = (*vK - c.prevSnapshotVolume) / unit3;
    double allowed = 0;
    const double excess = CutExcess(p, dV, *vK / unit3, &allowed);
    if (excess <= 0.001) return true;
    return Reject(
        s, "减料增量体偏大",
        StringPrintf(
            "|R_k| = %.6f，而按 |A_k| = %.6f、V_k−V_{k-1} = %.6f 恒等式只允许 %.6f（超出 %.4f%%·V_k > 0.1%%）—— 减料增量体偏大，切下去会把活模型切空（多半是临时件上那次布尔没真减）。V_k=%.6f V_{k-1}=%.6f",
            p.r.volume, p.add ? p.a.volume : 0.0, dV, allowed, excess * 100, *vK, c.prevSnapshotVolume));
}

}  // namespace

bool PatchF2Local(DegradeContext& c, ProSolid model, const json& node, const std::string& nodeId, std::string* reason) {
    ++c.localTried;
    const int seq = c.localTried;
    PatchState s{c, model, nodeId, reason, true, {}, false, {}, {}, false, {}, {}, 0};
    const OwnFeatures own = FindOwnFeatures(s);
    const std::string sk = UsableSnapshotOf(c, node);
    if (sk.empty()) return Reject(s, "本节点无快照", "该节点没有可用的 snapshot");
    if (!SuppressOwnFeatures(s, own)) return false;
    if (c.prevSnapshot.empty() || !c.prevSnapshotVolumeKnown) return PatchFirstSolid(s, node, sk, seq);

    Measures live;
    double vLive = 0;
    std::string mismatch;
    if (!MeasureLiveAgainstPrevious(s, &live, &vLive, &mismatch)) return false;
    if (c.prevSnapshot == sk) return PatchUnchanged(s, mismatch);

    Increment inc;
    JudgedPair p;
    if (!ComputeLocalIncrements(s, sk, seq, live, inc, p)) return false;
    double vK = 0;
    if (!CheckCutIncrement(s, node, p, &vK)) return false;
    s.before = p.live;
    s.patchStart = NowMs();
    if (!PatchAndReconcile(s, node, inc.baseForR.model(), inc.baseForA.model(), p.cut, p.add, p.r.volume, p.a.volume,
                           vLive, vK, "切 R_k", "加 A_k"))
        return false;
    ++c.localOk;
    return true;
}

bool PatchF2Resync(DegradeContext& c, ProSolid model, const json& node, const std::string& nodeId,
                   std::string* reason) {
    PatchState s{c, model, nodeId, reason, false, {}, false, {}, {}, false, {}, {}, 0};
    const std::string sk = UsableSnapshotOf(c, node);
    if (sk.empty()) return Reject(s, "本节点无快照", "该节点没有可用的 snapshot");
    double vK = 0;
    if (!SnapshotVolumeOf(node, &vK))
        return Reject(s, "本节点快照没带体积基准",
                      "generalMap 没有 snapshotVolume —— 补丁打上去对账会空过，无从确认，不试");
    const Measures live = Measure(model);
    const bool solid = live.ok && std::fabs(live.volume) > 1e-9;
    const std::vector<FeatureSignature> features = CollectFeatureSignatures(model);
    int activeCount = 0;
    for (const FeatureSignature& f : features) activeCount += f.status == PRO_FEAT_ACTIVE;
    s.signature =
        StringPrintf("%d|%d|%d|%s", MaxFeatureId(model), static_cast<int>(features.size()), activeCount, sk.c_str());
    if (c.failedResyncKeys.count(s.signature))
        return Reject(s, "与已失败的尝试输入相同",
                      "活模型特征结构与目标快照都和一次已失败的 resync 相同 —— 同一次计算，不重算");
    s.armed = true;
    ++c.resyncTried;
    const int seq = c.resyncTried;
    const double unit3 = c.mmPerModelUnit * c.mmPerModelUnit * c.mmPerModelUnit;

    if (!solid) {
        TempModelGuard whole;
        std::string error;
        if (!Import(c, sk, "rA", seq, true, whole, &error)) return Reject(s, "建 A 底件失败", "A 底件: " + error);
        const Measures a = Measure(whole.model());
        const bool ok = PatchAndReconcile(s, node, nullptr, whole.model(), false, true, 0, a.ok ? a.volume : 0, 0, vK,
                                          "切 R", "加 A");
        if (ok) ++c.resyncOk;
        return ok;
    }
    const std::string livePath = DirectoryOfPath(c.targetPath) + "\\zeltotmp_f2r_live_" + std::to_string(seq);
    ProPath wide;
    std::string why;
    if (!Utf8ToProPath(livePath, wide, &why)) return Reject(s, "活模型导出路径转换失败", why);
    const ProError exported = ProIntf3DFileWriteWithDefaultProfile(model, 1, wide);
    if (exported != PRO_TK_NO_ERROR)
        return Reject(s, "活模型导出 STEP 失败",
                      StringPrintf("ProIntf3DFileWriteWithDefaultProfile status=%d", exported));
    const std::string liveStep = livePath + ".stp";
    RegisterTempPartFile(liveStep);

    IncrementRoad road = {
        {"rl", "rk", "rR", "rA"},
        {0, 2, 1, 3},  // the live part's round trip, R's base from it, then S_k and A's base
        {"活模型 STEP 开成临时件失败", "建 S_k 临时件失败", "建 R 底件失败", "建 A 底件失败"},
        {"live: ", "S_k: ", "R 底件: ", "A 底件: "},
        {"R 布尔失败", "A 布尔失败"},
        {"R = 活模型 − S_k 失败 status=%d", "A = S_k − 活模型 失败 status=%d"},
        {"R ≡ 活模型 STEP 件（布尔完全没切）", "A ≡ S_k（布尔完全没切）", "R 是零厚度夹层或负体积",
         "A 是零厚度夹层或负体积"},
        "[退化] 节点 %s F2-resync 绝对精度下算不出真差集（%s）—— 退回 Creo 缺省精度再算一次（主档结果不采用）",
        &c.resyncAccFallback,
        {"[退化] 节点 %s F2-resync 增量体诊断：活模型 STEP 件 V=%.6f A=%.6f 面=%d；S_k 件 V=%.6f A=%.6f 面=%d；R 件 V=%.6f A=%.6f 面=%d；A 件 V=%.6f A=%.6f 面=%d；补丁前活模型 V=%.6f A=%.6f 面=%d",
         "[退化] 节点 %s F2-resync 精度诊断：活模型 STEP 件 %d/%.6g；S_k 件 %d/%.6g；R 件 %d/%.6g；A 件 %d/%.6g；活模型 %d/%.6g",
         "[退化] 节点 %s F2-resync 外框诊断：活模型 STEP 件 (%.3f,%.3f,%.3f)-(%.3f,%.3f,%.3f)；S_k 件 (%.3f,%.3f,%.3f)-(%.3f,%.3f,%.3f)；R 件 (%.3f,%.3f,%.3f)-(%.3f,%.3f,%.3f)；A 件 (%.3f,%.3f,%.3f)-(%.3f,%.3f,%.3f)；活模型 (%.3f,%.3f,%.3f)-(%.3f,%.3f,%.3f)"},
        "R 的体积/面积/面数与活模型 STEP 件三项全同（V=%.6f A=%.6f 面=%d）—— 布尔没切；切掉整块前态再并上整块 S_k 等于让 STEP 覆盖活模型已建的全部几何，不做",
        "[退化] 节点 %s F2-resync 增量体不是真差集（%s）—— 不否决，照打补丁，由补丁后对账定去留"};
    road.liveVolume = live.volume;
    road.roundTrip = true;
    Increment inc;
    std::string key, text;
    if (!ComputeIncrements(c, nodeId, liveStep, sk, road, seq, inc, &key, &text)) return Reject(s, key, text);
    JudgedPair p;
    if (!JudgeIncrements(c, model, nodeId, road, inc, p, &text)) return Reject(s, "增量体等于前一状态", text);
    const Measures &r = p.r, &a = p.a;
    const double vX = p.fromVolume;
    const bool cut = p.cut, add = p.add;
    if (cut) {
        const double dV = vK / unit3 - vX;
        double allowed = 0;
        const double excess = CutExcess(p, dV, vK / unit3, &allowed);
        if (excess > 0.001)
            return Reject(
                s, "减料增量体偏大",
                StringPrintf(
                    "|R| = %.6f，而按 |A| = %.6f、V_k−V_live = %.6f 只允许 %.6f（超出 %.4f%%·V_k > 0.1%%）—— 切下去会把活模型切空",
                    r.volume, add ? a.volume : 0.0, dV, allowed, excess * 100));
    }
    if (!cut && !add) {
        const double vLiveMm = live.volume * unit3;
        const double rel = std::fabs(vK) <= 1e-12 ? 0 : std::fabs(vLiveMm - vK) / std::fabs(vK);
        if (rel <= c.volRel)
            return Reject(s, "活模型已与 S_k 一致", "R、A 都近似为 0 —— 活模型体积上已等于 S_k，补丁无从下手");
        return Reject(
            s, "活模型 STEP 往返失真",
            StringPrintf(
                "R、A 都近似为 0（X 件与 S_k 对上了），但【活模型】与 S_k 差 %.4f%% > %.2f%%：X=活模型的 STEP 往返件，X≡S_k 推不出活模型≡S_k —— 这一步补丁无从下手，偏差要按 F0 修（活 %.6f vs S_k %.6f）",
                rel * 100, c.volRel * 100, vX, vK));
    }
    const bool ok = PatchAndReconcile(s, node, inc.baseForR.model(), inc.baseForA.model(), cut, add, r.volume, a.volume,
                                      vX, vK, "切 R", "加 A");
    if (ok) ++c.resyncOk;
    return ok;
}
