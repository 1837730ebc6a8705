/*
 * Builds text keys for JSON sketch entities, measures how far a filled section's entities lie from
 * their expected geometry, and records the warning for a node that lacks a key. Keys and drift
 * read coordinates through the same two helpers: a missing number becomes 0, while a missing point
 * is reported as false. The drift check goes from JSON id through the id map to the host entity,
 * so the section must be filled and the map complete before it runs. JSON values of the wrong kind
 * can surface as exceptions from the JSON library, so callers need to be ready for them.
 */
#include "brimlet/sketch/sketch_dump.h"

#include <cmath>
#include <map>

#include "brimlet/core/export_common.h"
#include "common/engine_log.h"
#include "platform/toolkit/pro_toolkit.h"

using nlohmann::json;

namespace zelto {
namespace {

// A present member must be a number: a text there is a JSON type error for the caller.
double StrictNumberOr0(const json& entity, const char* key) {
    auto it = entity.find(key);
    if (it == entity.end() || it->is_null()) return 0.0;
    return it->get<double>();
}

}  // namespace

// On a false return x and y keep the caller's values, so a caller that ignores the result has to
// preset them.
bool ReadEntityPoint2D(const json& entity, const std::string& key, double& x, double& y) {
    if (!entity.is_object()) return false;
    auto it = entity.find(key);
    if (it == entity.end() || it->is_null()) return false;
    const json& p = *it;
    // The object form accepts partial points: {"x":5} gives (5, 0) and still returns true.
    if (p.is_object()) {
        x = StrictNumberOr0(p, "x");
        y = StrictNumberOr0(p, "y");
        return true;
    }
    // Element kinds are tested before conversion, so [3,"a"] ends in false, while {"x":"a"}
    // throws. Elements after the second are ignored.
    if (p.is_array() && p.size() >= 2 && p[0].is_number() && p[1].is_number()) {
        x = p[0].get<double>();
        y = p[1].get<double>();
        return true;
    }
    return false;
}

// Unsupported types and unreadable points all give "", so two empty results do not mean that two
// entities are equal.
std::string SectionEntitySignature(bool exact, const json& entity, const std::string& type) {
    // Rounding comes before formatting, which lets near-equal entities share a key: rounded to
    // 0.1, x1 values of 4.98 and 5.01 both print as 5.
    auto r = [exact](double v) { return RoundSectionCoord(exact, v); };
    if (type == "line") {
        // End points stay in the given order, so a line from (0,0) to (1,0) gives L|0|0|1|0 and
        // its reverse gives L|1|0|0|0.
        return StringPrintf("L|%.9g|%.9g|%.9g|%.9g", r(StrictNumberOr0(entity, "x1")), r(StrictNumberOr0(entity, "y1")),
                            r(StrictNumberOr0(entity, "x2")), r(StrictNumberOr0(entity, "y2")));
    }
    double cx = 0, cy = 0;
    if (type == "circle") {
        if (!ReadEntityPoint2D(entity, "center", cx, cy)) return "";
        return StringPrintf("C|%.9g|%.9g|%.9g", r(cx), r(cy), r(StrictNumberOr0(entity, "radius")));
    }
    if (type == "arc") {
        double sx = 0, sy = 0, ex = 0, ey = 0;
        if (!ReadEntityPoint2D(entity, "center", cx, cy) || !ReadEntityPoint2D(entity, "start", sx, sy) ||
            !ReadEntityPoint2D(entity, "end", ex, ey))
            return "";
        // Two arcs can share centre, radius and ends yet run opposite ways round, so the direction
        // is part of the key. A missing or null flag counts as true and prints 1.
        bool sweep = true;
        auto it = entity.find("sweep");
        if (it != entity.end() && !it->is_null()) sweep = it->get<bool>();
        return StringPrintf("A|%.9g|%.9g|%.9g|%.9g|%.9g|%.9g|%.9g|%d", r(cx), r(cy),
                            r(StrictNumberOr0(entity, "radius")), r(sx), r(sy), r(ex), r(ey), sweep ? 1 : 0);
    }
    if (type == "ellipse") {
        if (!ReadEntityPoint2D(entity, "center", cx, cy)) return "";
        return StringPrintf("E|%.9g|%.9g|%.9g|%.9g", r(cx), r(cy), r(StrictNumberOr0(entity, "rx")),
                            r(StrictNumberOr0(entity, "ry")));
    }
    return "";
}

void ReportSectionDrift(ProSection section, const json& node, const SectionIdMap& idMap, const std::string& stage,
                        const std::string& sketchId, const SectionConstraintStash* stash) {
    if (!section || !node.is_object()) return;
    auto geoms = node.find("geometries");
    if (geoms == node.end() || !geoms->is_array()) return;

    // Constraint construction copies, when present, are the geometry the section was meant to hold.
    std::map<std::string, const json*> reference;
    // The map holds pointers into the stash, so the stash must not change during this call. If an
    // id occurs twice, the later copy wins.
    if (stash && stash->constructionGeoms.is_array())
        for (const json& g : stash->constructionGeoms)
            if (g.is_object() && g.contains("id") && g["id"].is_string()) reference[g["id"].get<std::string>()] = &g;

    double maxDrift = 0.0;
    std::string maxId;
    int compared = 0, unread = 0;
    std::string detail;
    for (const json& g : *geoms) {
        if (!g.is_object() || !g.contains("id") || !g["id"].is_string()) continue;
        const std::string gid = g["id"].get<std::string>();
        auto mapped = idMap.find(gid);
        if (mapped == idMap.end()) continue;
        auto ref = reference.find(gid);
        // An entity without a construction copy is measured against its own node geometry.
        const json& expected = ref != reference.end() ? *ref->second : g;
        Pro2dEntdef* ent = nullptr;
        if (ProSectionEntityGet(section, mapped->second, &ent) != PRO_TK_NO_ERROR || !ent) {
            ++unread;
            continue;
        }
        const std::string type = expected.contains("type") && expected["type"].is_string()
                                     ? expected["type"].get<std::string>()
                                     : std::string();
        double drift = 0.0;
        // The JSON type and the host's type tag must agree before the cast, because the tag tells
        // which structure ent really points to.
        if (type == "line" && ent->type == PRO_2D_LINE) {
            const Pro2dLinedef* l = reinterpret_cast<const Pro2dLinedef*>(ent);
            const double d1 =
                std::hypot(StrictNumberOr0(expected, "x1") - l->end1[0], StrictNumberOr0(expected, "y1") - l->end1[1]);
            const double d2 =
                std::hypot(StrictNumberOr0(expected, "x2") - l->end2[0], StrictNumberOr0(expected, "y2") - l->end2[1]);
            // The worse end counts: end1 off by (3e-4, 4e-4) and end2 exact give a drift of 5e-4.
            // Ends are compared in order, so swapped ends show as drift.
            drift = std::max(d1, d2);
        } else if ((type == "arc" && ent->type == PRO_2D_ARC) || (type == "circle" && ent->type == PRO_2D_CIRCLE)) {
            double cx = 0, cy = 0, ex, ey, er;
            ReadEntityPoint2D(expected, "center", cx, cy);
            if (ent->type == PRO_2D_ARC) {
                const Pro2dArcdef* a = reinterpret_cast<const Pro2dArcdef*>(ent);
                ex = a->center[0];
                ey = a->center[1];
                er = a->radius;
            } else {
                const Pro2dCircledef* c = reinterpret_cast<const Pro2dCircledef*>(ent);
                ex = c->center[0];
                ey = c->center[1];
                er = c->radius;
            }
            // For arcs, only centre and radius are compared; ends that slide along the same circle
            // do not show as drift.
            drift = std::max(std::hypot(cx - ex, cy - ey), std::fabs(StrictNumberOr0(expected, "radius") - er));
        } else {
            continue;
        }
        ++compared;
        if (drift > maxDrift) {
            maxDrift = drift;
            maxId = gid;
        }
        if (drift > 1e-4) detail += StringPrintf(" %s=%.6g", gid.c_str(), drift);
    }
    // Two levels: above 1e-4 is a warning with details, above 1e-7 is information, and anything
    // smaller stays silent. A drift of 5e-6 is therefore logged without the per-entity list.
    if (maxDrift > 1e-4) {
        ZLOG_WARN(
            "[secdrift] 草图 %s @%s：求解器把图元挪出了几何意义的量 —— 最大漂移 %.6g（图元 %s），比对 %d 个（回读不到 %d 个），超 1e-4 明细:%s",
            sketchId.c_str(), stage.c_str(), maxDrift, maxId.c_str(), compared, unread, detail.c_str());
    } else if (maxDrift > 1e-7) {
        ZLOG_INFO(
            "[secdrift] 草图 %s @%s：图元被求解器微调过 —— 最大漂移 %.6g（图元 %s），比对 %d 个（回读不到 %d 个）",
            sketchId.c_str(), stage.c_str(), maxDrift, maxId.c_str(), compared, unread);
    }
}

void WarnMissingUpstreamKey(const char* creoType, const std::string& nodeId, const std::string& nodeName,
                            const char* key, const char* extra) {
    // Null texts are replaced by "" because neither std::string nor %s accepts a null pointer. The
    // log line below reuses the record's own text, so both say the same.
    const FeatureWarning& w =
        PushFeatureWarning(nodeName.empty() ? nodeId : nodeName, creoType ? creoType : "",
                           StringPrintf("上游 JSON 的 \"%s\" 缺失或为 null —— 放弃本节点（id=%s name=%s）%s",
                                        key ? key : "", nodeId.c_str(), nodeName.c_str(), extra ? extra : ""));
    ZLOG_ERROR("[%s] %s", w.creoType.c_str(), w.reason.c_str());
}

}  // namespace zelto
