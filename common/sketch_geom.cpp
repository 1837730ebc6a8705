/*
 * Resolves sketch entities to model space in three stages: evaluate the coordinate from the JSON,
 * bring it to the document's length unit, then map it through the sketch matrix. The stages must
 * run in that order, because the matrix step expects points already scaled and applies the length
 * factor to the matrix origin alone. Axis, normal and hole-vertex lookups share the matrix reader,
 * and their results are written only once every check has passed. Lookups by id depend on the
 * indexes held by the document, so these must be built beforehand.
 */
#include "common/sketch_geom.h"

#include "common/engine_log.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"

namespace zelto {

namespace {

using nlohmann::json;

// Label handed to the numeric evaluator for entity coordinates; hole vertices pass their own id
// instead.
const char* const kAxisLabel = "axisRef.geom";

// Coordinates that the sketch normalisation already converted carry "_v2Norm": true; scaling them again
// would apply the unit factor twice.
double EntityScale(const V2Document& doc, const json& entity) {
    // A missing or non-boolean flag counts as not converted. With a factor of 25.4, a stored 2
    // becomes 50.8, while a flagged 50.8 stays 50.8.
    const json* norm = V2FindMember(entity, "_v2Norm");
    return norm && norm->is_boolean() && norm->get<bool>() ? 1.0 : doc.lengthToMm;
}

// On false, m may be partly filled, so callers must drop it.
bool Matrix16(const json& matrix, double m[16]) {
    for (int i = 0; i < 16; ++i)
        if (!MatrixElement(matrix, i, m[i])) return false;
    return true;
}

// Elements 8 to 10 are the third column, the sketch's normal. It is normalised in a local first,
// so out keeps its old value on failure.
bool NormalOfMatrix(const json* matrix, Vec3& out) {
    double m[16];
    if (!matrix || !Matrix16(*matrix, m)) return false;
    Vec3 n = {m[8], m[9], m[10]};
    if (!NormalizeVec3(n.data())) return false;
    out = n;
    return true;
}

void SetReason(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
}

}  // namespace

bool MatrixElement(const json& matrix, int index, double& out) {
    // The negative test must come before the cast to size_t. A short array fails even for an index
    // it does contain, while extra elements are tolerated.
    if (!matrix.is_array() || matrix.size() < 16 || index < 0 || static_cast<size_t>(index) >= matrix.size())
        return false;
    const json& e = matrix[static_cast<size_t>(index)];
    if (!e.is_number()) return false;
    out = e.get<double>();
    return true;
}

bool SketchPointToWorld(const V2Document& doc, const json& matrix, const Point2& p, Vec3& out) {
    double m[16];
    if (!Matrix16(matrix, m)) return false;
    const double f = doc.lengthToMm;
    // The third column is missing because sketch points have no depth. With unrotated axes, a
    // factor of 25.4, p.x = 50.8 and an origin x of 1, the result is 50.8 + 25.4 = 76.2; an
    // unscaled p would mix units.
    out = {m[0] * p.x + m[4] * p.y + m[12] * f, m[1] * p.x + m[5] * p.y + m[13] * f,
           m[2] * p.x + m[6] * p.y + m[14] * f};
    return true;
}

bool ReadEntityLength(V2Document& doc, const json& entity, const std::string& key, double& out) {
    const json* v = V2FindMember(entity, key);
    double value = 0.0;
    if (!v || !EvalNumericJson(doc, *v, &value, kAxisLabel)) return false;
    out = value * EntityScale(doc, entity);
    return true;
}

bool ReadEntityPoint2(V2Document& doc, const json& entity, const std::string& key, Point2& out) {
    const json* v = V2FindMember(entity, key);
    if (!v) return false;
    const json* xs = nullptr;
    const json* ys = nullptr;
    // Accepts [x, y] or {"x", "y"}; an array with fewer than two elements matches neither branch
    // and fails.
    if (v->is_array() && v->size() >= 2) {
        xs = &(*v)[0];
        ys = &(*v)[1];
    } else if (v->is_object() && v->contains("x") && v->contains("y")) {
        xs = &(*v)["x"];
        ys = &(*v)["y"];
    } else {
        return false;
    }
    double x = 0.0, y = 0.0;
    if (!EvalNumericJson(doc, *xs, &x, kAxisLabel) || !EvalNumericJson(doc, *ys, &y, kAxisLabel)) return false;
    const double s = EntityScale(doc, entity);
    out = {x * s, y * s};
    return true;
}

// The end point is reported for lines only; hasEndPoint is cleared first, so it reads false after
// an arc, a circle or a failure.
bool SketchEntityAxis(V2Document& doc, const json& sketch, const json& entity, Vec3& origin, Vec3& direction,
                      bool* hasEndPoint, Vec3* endPoint, std::string* reason) {
    const std::string type = NodeType(entity);
    if (hasEndPoint) *hasEndPoint = false;
    const json* matrix = V2FindMember(sketch, "matrix");
    if (!matrix) {
        SetReason(reason, "所属草图没有 matrix");
        return false;
    }
    if (type == "line") {
        double x1, y1, x2, y2;
        if (!ReadEntityLength(doc, entity, "x1", x1) || !ReadEntityLength(doc, entity, "y1", y1) ||
            !ReadEntityLength(doc, entity, "x2", x2) || !ReadEntityLength(doc, entity, "y2", y2)) {
            SetReason(reason, "line 缺少 x1/y1/x2/y2");
            return false;
        }
        Vec3 a, b;
        if (!SketchPointToWorld(doc, *matrix, {x1, y1}, a) || !SketchPointToWorld(doc, *matrix, {x2, y2}, b)) {
            SetReason(reason, "草图 matrix 不是 16 个数");
            return false;
        }
        // Taken between the mapped ends, so the direction is already in model space and runs from
        // the first end to the second. Swapping the ends in the JSON flips the axis.
        Vec3 d = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        if (!NormalizeVec3(d.data())) {
            SetReason(reason, "line 两端点重合，方向退化");
            return false;
        }
        origin = a;
        direction = d;
        if (hasEndPoint && endPoint) {
            *hasEndPoint = true;
            *endPoint = b;
        }
        return true;
    }
    if (type == "arc" || type == "circle") {
        Point2 c;
        Vec3 centre;
        if (!ReadEntityPoint2(doc, entity, "center", c) || !SketchPointToWorld(doc, *matrix, c, centre)) {
            SetReason(reason, "圆/圆弧缺少可用的 center 或 matrix");
            return false;
        }
        // The centre was mapped through the same matrix, so this read repeats the check to obtain
        // the normal column.
        double m[16];
        if (!Matrix16(*matrix, m)) {
            SetReason(reason, "草图 matrix 不是 16 个数");
            return false;
        }
        Vec3 n = {m[8], m[9], m[10]};
        if (!NormalizeVec3(n.data())) {
            SetReason(reason, "草图法向退化");
            return false;
        }
        origin = centre;
        direction = n;
        return true;
    }
    SetReason(reason, StringPrintf("图元类型 %s 没有唯一的轴向（仅支持 line/arc/circle）", type.c_str()));
    return false;
}

// Any indexed feature with a usable matrix is accepted; the node's type is not checked.
bool SketchNormalBySketchId(const V2Document& doc, const std::string& sketchId, Vec3& out) {
    auto it = doc.featureIndex.find(sketchId);
    if (it == doc.featureIndex.end() || !it->second) return false;
    return NormalOfMatrix(V2FindMember(*it->second, "matrix"), out);
}

bool SketchNormalByEntityId(const V2Document& doc, const std::string& geometryId, Vec3& out) {
    auto it = doc.entityById.find(geometryId);
    if (it == doc.entityById.end() || !it->second.sketch) return false;
    return NormalOfMatrix(V2FindMember(*it->second.sketch, "matrix"), out);
}

bool ResolveHoleLocationVertex(V2Document& doc, const std::string& geometryId, Vec3& out, std::string* reason) {
    auto it = doc.entityById.find(geometryId);
    if (it == doc.entityById.end()) {
        SetReason(reason, "图元 id \"" + geometryId + "\" 在任何草图里都找不到");
        return false;
    }
    // An index entry can exist with null pointers, so both are tested before use.
    const json* entity = it->second.entity;
    const json* sketch = it->second.sketch;
    if (!entity || !sketch) {
        SetReason(reason, "图元 \"" + geometryId + "\" 的索引项是空的");
        return false;
    }
    const std::string type = NodeType(*entity);
    if (type != "vertex") {
        SetReason(reason,
                  "图元 \"" + geometryId + "\" 不是 vertex（是 " + type + "）—— hole.locations 只能引用 vertex 图元");
        return false;
    }
    const json* position = V2FindMember(*entity, "position");
    double p[2] = {0.0, 0.0};
    if (!position || !ReadPoint2D(doc, *position, p, geometryId)) {
        SetReason(reason, "vertex \"" + geometryId + "\" 的 position 读不出来");
        return false;
    }
    const json* matrix = V2FindMember(*sketch, "matrix");
    // Checked apart from the element read below so that a matrix of the wrong shape and one with a
    // non-numeric element give different reasons.
    if (!matrix || !matrix->is_array() || matrix->size() < 16) {
        SetReason(reason, "草图没有可用的 16 元 matrix");
        return false;
    }
    double m[16];
    if (!Matrix16(*matrix, m)) {
        SetReason(reason, "草图 matrix 里有非数值元素");
        return false;
    }
    const double f = doc.lengthToMm;
    // Same mapping as SketchPointToWorld, applied to p exactly as ReadPoint2D returned it.
    out = {m[0] * p[0] + m[4] * p[1] + m[12] * f, m[1] * p[0] + m[5] * p[1] + m[13] * f,
           m[2] * p[0] + m[6] * p[1] + m[14] * f};
    return true;
}

}  // namespace zelto
