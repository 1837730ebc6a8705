/*
 * Reloads a saved part, tries the rounds it still lacks, and saves it again if at least one was
 * built. Each attempt runs under the access violation guard; the first violation ends all further
 * work on the model and nothing is saved. Outcomes are collected per round as built, partly built
 * or failed and reported as warnings. Only after a successful save are the main pass's outdated
 * warnings and loss marks cleared and the verdict recounted, since until then the file on disk
 * does not have the new rounds.
 */
#include "brimlet/detail/fillet_heal.h"

#include <algorithm>
#include <cstdio>

#include "brimlet/core/geom_audit.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "common/seh_guard.h"

std::vector<PendingFilletHeal> g_pendingFilletHeals;

namespace {

// In millimetres. It is passed to the round builder and also quoted in the warning about edges
// that were not matched.
constexpr double kPickTolerance = 0.05;
const char kPrefix[] = "[fillet][重开续段] ";
// Searched for inside warning texts that were written elsewhere. If the wording changes on one
// side only, outdated warnings are no longer found and stay in the reply.
const char kBuiltNothing[] = "一个特征都没建出来";

void Push(zelto::Response& reply, const std::string& featName, const std::string& reason) {
    PushFeatureWarning(reply.warnings, featName, "fillet", reason);
}

// Sets the count from the list instead of adding to it, so it must run after the last warning has
// been added or removed.
void SetSkipped(zelto::Response& reply) { reply.skipped = static_cast<std::int64_t>(reply.warnings.size()); }

// Both statuses must be zero. The defaults of Result are -999 and -1, so an attempt that was cut
// short does not pass as created.
bool Created(const FilletHealAttempt::Result& r) { return r.create == 0 && r.featStatus == 0; }

// One guarded attempt; false when the host raised an access violation.
bool Attempt(ProSolid model, const PendingFilletHeal& heal, bool tangentChain, FilletHealAttempt::Result* out) {
    FilletHealAttempt attempt;
    attempt.model = model;
    attempt.heal = &heal;
    attempt.pickTolerance = kPickTolerance;
    attempt.tangentChain = tangentChain;
    // Set before the guarded call so that the wanted number of edges is known even if the builder
    // never returns to report it.
    attempt.result.edgesTotal = static_cast<std::int32_t>(heal.points.size());
    // The guard takes a plain function and one context pointer, so inputs and results travel
    // together in the attempt object, which stays alive on this stack frame during the call.
    const std::uint32_t code =
        SehGuardRun(BuildConstantEdgeFilletThunk, &attempt, "fillet:heal(BuildConstantEdgeFillet)");
    *out = attempt.result;
    return code == 0;
}

}  // namespace

std::vector<std::size_t> DropBuiltNothingWarnings(std::vector<FeatureWarning>& warnings, const std::string& id) {
    std::vector<std::size_t> dropped;
    // Runs from the back so that an erase moves only entries already visited. It also means each
    // index noted is the place in the list as it was on entry: with matches at 1 and 3 the answer
    // is {3, 1}, and erasing in that order from a parallel list removes the same entries.
    for (std::size_t k = warnings.size(); k-- > 0;) {
        const FeatureWarning& w = warnings[k];
        if (w.featName == id && w.reason.find(kBuiltNothing) != std::string::npos) {
            warnings.erase(warnings.begin() + static_cast<std::ptrdiff_t>(k));
            dropped.push_back(k);
        }
    }
    return dropped;
}

namespace {

// The node's main-pass warnings marked as the geometry the node left out: the repaired part has the node's
// round, so what they say stays and they no longer count as a loss. Only the node's own warnings: another node
// may have the same name.
void ClearLossMarks(zelto::Response& reply, const PendingFilletHeal& heal) {
    // The span is half open and is clamped to the present length, so a stale end cannot run past
    // the list.
    const std::size_t to = std::min(heal.warningsTo, reply.warnings.size());
    for (std::size_t k = heal.warningsFrom; k < to; ++k) {
        FeatureWarning& w = reply.warnings[k];
        // Either the id or the name may be used to file a warning, so both are accepted. Other
        // loss classes keep their mark.
        if ((w.featName == heal.nodeId || w.featName == heal.nodeName) && w.lossClass == kLossGeometry)
            w.lossClass = kLossNotClassified;
    }
}

// The verdict drawn in the main pass, recounted on the repaired part.
void RefreshVerdict(ProSolid model, nlohmann::json& verdict) {
    SolidTopologyCounts counts;
    // -1 stands for "not counted", which keeps a count the audit left alone apart from a real
    // zero.
    counts.faces = counts.edges = counts.bodies = counts.solidFaces = counts.quiltFaces = counts.quilts = -1;
    if (!AuditSolidTopology(model, &counts) || counts.faces < 0) {
        ZLOG_WARN("[fillet][重开续段] 补建后重数拓扑失败 —— geometryVerdict 维持主趟的旧数（可能偏低）");
        return;
    }
    // Leaves *value as it was when the key is missing or is not an integer, so the caller's
    // starting value acts as the default.
    const auto integer = [&](const char* key, std::int64_t* value) {
        const auto it = verdict.find(key);
        if (it == verdict.end() || !it->is_number_integer()) return false;
        *value = it->get<std::int64_t>();
        return true;
    };
    std::int64_t old = -1;
    // Must be read before the next line overwrites the key. If there was no old count, -1 is
    // stored as the count before the repair.
    integer("rebuiltFaces", &old);
    verdict["rebuiltFaces"] = counts.faces;
    verdict["rebuiltEdges"] = counts.edges;
    verdict["rebuiltFacesBeforeHeal"] = old;
    if (counts.solidFaces >= 0) verdict["rebuiltSolidFaces"] = counts.solidFaces;
    // The solid face count of the source is preferred when it is above zero; otherwise the count
    // of all its faces is used. With sourceSolidFaces 0, sourceFaces 40 and 38 faces now, the
    // ratio is 38 / 40 = 0.95.
    std::int64_t source = 0, value = 0;
    if (integer("sourceSolidFaces", &value) && value > 0) source = value;
    else if (integer("sourceFaces", &value)) source = value;
    // Without a usable source count there is nothing to divide by, so the earlier ratio and grade
    // stay.
    if (source > 0) {
        const double ratio = static_cast<double>(counts.solidFaces >= 0 ? counts.solidFaces : counts.faces) /
                             static_cast<double>(source);
        verdict["faceKeepRatio"] = ratio;
        verdict["grade"] = GradeFaceKeepRatio(ratio);
    }
    ZLOG_INFO("[fillet][重开续段] 判决已按补建后的产出刷新：面 %lld -> %d、边 -> %d", static_cast<long long>(old),
              counts.faces, counts.edges);
}

}  // namespace

// Runs inside the guard. Results are copied after the builder returns, so a violation in the
// builder leaves the attempt with its preset values.
void BuildConstantEdgeFilletThunk(void* context) {
    FilletHealAttempt& attempt = *static_cast<FilletHealAttempt*>(context);
    const PendingFilletHeal& heal = *attempt.heal;
    const zelto::ConstantFilletResult r = zelto::BuildConstantEdgeFillet(
        attempt.model, heal.points, heal.radius, attempt.pickTolerance, attempt.tangentChain, &heal.edges);
    attempt.result.create = r.createStatus;
    attempt.result.featStatus = r.featureStatus;
    attempt.result.edgesTotal = r.pointCount;
    attempt.result.edgesRounded = r.matchedPoints;
    attempt.result.farthestPick = r.maxPickDistance;
}

// The order is reload, attempt each round, regenerate, save, then correct the reply. Each path
// that ends the work sets the skipped count after its last warning.
void ReopenAndHealFillets(const std::string& path, const std::vector<PendingFilletHeal>& heals, zelto::Response& reply,
                          nlohmann::json* verdict, bool eraseAfter) {
    // Both ways of failing to load share this report: -1 means the path could not be turned into a
    // model name, other values are the host's own status.
    const auto reloadFailure = [&](int status) {
        const std::string reason =
            StringPrintf("重开续段：重新载入产出失败（retrieve=%d）—— %zu 条孪生缝圆角未能补建，产出里这些位置仍是尖角",
                         status, heals.size());
        Push(reply, "part", reason);
        ZLOG_ERROR("%s%s", kPrefix, reason.c_str());
        SetSkipped(reply);
    };

    ProCharType name[PRO_MDLNAME_SIZE] = {};
    if (!Utf8ToProMdlName(path, name)) {
        reloadFailure(-1);
        return;
    }
    ProMdl model = nullptr;
    const ProError retrieve = ProMdlnameRetrieve(name, PRO_MDLFILE_PART, &model);
    if (retrieve != PRO_TK_NO_ERROR || model == nullptr) {
        reloadFailure(retrieve);
        return;
    }
    // The normal way out once the model is loaded. The exit after a violation does not use it, so
    // the host is not asked to erase the model then.
    const auto finish = [&]() {
        if (eraseAfter) ProMdlErase(model);
        SetSkipped(reply);
    };
    if (heals.empty()) {
        finish();
        return;
    }

    int built = 0, partial = 0;
    std::size_t notTried = 0;
    double maxDeviation = 0;
    bool violated = false;
    // Nodes whose main-pass "built nothing" warning and loss mark are outdated once the repaired part is on disk;
    // until the save succeeded the file still lacks their rounds, so both stay.
    std::vector<const PendingFilletHeal*> healed;
    for (const PendingFilletHeal& heal : heals) {
        // Taken before the violation check, so the largest deviation also covers rounds that are
        // not tried.
        maxDeviation = std::max(maxDeviation, heal.deviation);
        if (violated) {
            ++notTried;
            continue;
        }
        const char* id = heal.nodeId.c_str();
        FilletHealAttempt::Result result;
        if (!Attempt(model, heal, true, &result)) {
            violated = true;
            const std::string reason =
                "重开续段补建这条圆角时 Creo 内核触发访问违例（已围堵，进程会在响应回帧后重启）—— 本条按失败落账，产出里这些位置仍是尖角";
            Push(reply, heal.nodeName, reason);
            ZLOG_ERROR("%s%s id=%s", kPrefix, reason.c_str(), id);
            continue;
        }
        bool second = false;
        // The second try leaves out the tangent chain, since extending along it can make
        // regeneration fail where the listed edges alone succeed.
        if (!Created(result)) {
            FilletHealAttempt::Result retry;
            if (!Attempt(model, heal, false, &retry)) {
                // No continue here: this round is still reported below as failed, from the first
                // attempt's result, and the next rounds are counted as not tried.
                violated = true;
            } else if (Created(retry)) {
                // Only a retry that worked replaces the result, so a failure report shows the
                // statuses of the first attempt.
                result = retry;
                second = true;
            }
        }
        const bool created = Created(result);
        // The host can create the feature with fewer edges than wanted. With 3 of 4 points matched
        // the round is created but not complete, and counts as partial.
        const bool complete = created && result.edgesRounded == result.edgesTotal;
        ZLOG_INFO("[fillet][重开续段] %s（%s）r=%.4f 边 %d/%d create=%d featStatus=%d 拾取最远=%.6fmm%s -> %s",
                  heal.nodeName.c_str(), id, heal.radius, result.edgesRounded, result.edgesTotal, result.create,
                  result.featStatus, result.farthestPick, second ? "（第二次尝试：无相切延伸）" : "",
                  complete  ? "建成"
                  : created ? "部分建成"
                            : "失败");
        if (second) {
            const std::string reason = StringPrintf(
                "这条圆角在重开续段建成，但未做相切自动延伸（相切链沿弧延伸撞上共面子面缝角会再生失败）——只覆盖实际收到的 %d "
                "段棱；源件里该圆角沿相切链覆盖整弧，未延伸到的部分在产出里仍是尖角",
                result.edgesRounded);
            Push(reply, heal.nodeName, reason);
            ZLOG_WARN("%s%s id=%s", kPrefix, reason.c_str(), id);
        }
        // Holds pointers into heals, which is not changed during this call. A feature created
        // without a matched edge is left out, so its old warnings remain.
        if (created && result.edgesRounded > 0) healed.push_back(&heal);
        if (complete) {
            ++built;
        } else if (created && result.edgesRounded > 0) {
            ++partial;
            const std::string reason = StringPrintf(
                "这条圆角在重开续段只倒上了 %d/%d 条棱：其余 %d 条在重建的模型里【定位点 %.2fmm 内没有棱】—— "
                "那些位置在产出里仍是尖角，该去的料没去掉",
                result.edgesRounded, result.edgesTotal, result.edgesTotal - result.edgesRounded, kPickTolerance);
            Push(reply, heal.nodeName, reason);
            ZLOG_WARN("%s%s id=%s", kPrefix, reason.c_str(), id);
        } else {
            const std::string reason = StringPrintf(
                "这条圆角整条建不出来（重试 3 档 + 整模再生后的延迟重试 + 重开续段都没建成：续段里 收边 %d/%d、create=%d、"
                "featStatus=%d）—— 产出里这些位置仍是尖角，该补的料没补上（凹圆角）或该去的料没去掉（凸圆角）",
                result.edgesRounded, result.edgesTotal, result.create, result.featStatus);
            Push(reply, heal.nodeName, reason);
            ZLOG_ERROR("%s%s id=%s", kPrefix, reason.c_str(), id);
        }
    }

    // Returns before regenerating or saving, so rounds already built in memory are lost and the
    // file keeps its main pass content. The old warnings stay because they are still true of that
    // file.
    if (violated) {
        const std::string reason = StringPrintf(
            "重开续段中途 Creo 内核触发访问违例：已补建的 %d 条（外加部分建成 %d 条）因不再保存而【未落盘】，剩余 %zu "
            "条未尝试；磁盘上的产出是主趟保存的版本（这些圆角位置是尖角）。进程随后重启",
            built, partial, notTried);
        Push(reply, "part", reason);
        ZLOG_ERROR("%s%s", kPrefix, reason.c_str());
        SetSkipped(reply);
        return;
    }
    // Nothing changed for the better, so the file is not written again.
    if (built == 0 && partial == 0) {
        finish();
        return;
    }

    const ProError regen = ProSolidRegenerate(model, PRO_REGEN_NO_RESOLVE_MODE);
    const ProError save = ProMdlSave(model);
    {
        // The remainder after built and partial: with 5 rounds, 3 built and 1 partial, 1 failed.
        const std::size_t failed = heals.size() - static_cast<std::size_t>(built) - static_cast<std::size_t>(partial);
        const std::string reason = StringPrintf(
            "重合边界布尔在导出会话内留下带零宽残壁的孪生缝（参考边偏离自身邻面最大 %.6fmm），%zu "
            "条圆角当场建不出来；已在响应返回前把产出重新载入（容差修复吃掉残壁）补建：%d 条建成、%d 条部分建成、%zu "
            "条仍失败（regen=%d save=%d）",
            maxDeviation, heals.size(), built, partial, failed, regen, save);
        Push(reply, "part", reason);
        ZLOG_WARN("%s%s", kPrefix, reason.c_str());
    }
    if (save != PRO_TK_NO_ERROR) {
        const std::string reason =
            StringPrintf("重开续段：补建后保存失败（save=%d）—— 磁盘上的产出仍是补建前的版本", save);
        Push(reply, "part", reason);
        ZLOG_ERROR("%s%s", kPrefix, reason.c_str());
    } else {
        // The marks first: the nodes' spans hold while no warning is removed.
        for (const PendingFilletHeal* heal : healed) ClearLossMarks(reply, *heal);
        // The drop runs once, in the loop's initialiser; the loop then writes one log line per
        // removed warning.
        for (const PendingFilletHeal* heal : healed)
            for (std::size_t dropped = DropBuiltNothingWarnings(reply.warnings, heal->nodeId).size(); dropped > 0;
                 --dropped)
                ZLOG_INFO("[fillet][重开续段] %s 已补建 —— 摘掉主趟过时的「一个特征都没建出来」告警",
                          heal->nodeId.c_str());
        // The recount needs the model in session, so it comes before finish, which may erase it.
        if (verdict != nullptr && verdict->is_object()) RefreshVerdict(model, *verdict);
    }
    finish();
}
