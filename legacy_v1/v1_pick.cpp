/*
 * Turns the topology records of a part into edge instructions of a Pro/TOOLKIT curve collection.
 * Each record yields a point in space, the toolkit is asked what geometry lies there, and the
 * first hit of the wanted type is used: an edge directly, a face through the edges of its
 * contours. V1CollectTopoEdges drives this with a fresh V1PointPick per record, which owns the
 * returned selections until that record is done. A pick that finds nothing suitable is logged and
 * skipped, while a missing or mistyped required key throws and ends the loop.
 */
#include "legacy_v1/v1_pick.h"

#include <cmath>
#include <stdexcept>

#include "common/tk_held.h"
#include "common/tk_util.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_number.h"
#include "platform/toolkit/pro_toolkit.h"

namespace {

const double kPickTurn = 0.6457718232379019;  // 37°, off the seam of a closed edge

// A missing coordinate counts as 0, but one of another type throws a JSON type error.
double Coord(const nlohmann::json& point, const char* key) {
    const auto it = point.find(key);
    return it == point.end() ? 0.0 : it->get<double>();
}

bool IsNumber(const nlohmann::json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_number();
}

}  // namespace

// The selections the host found belong to the caller, as the array does; whoever keeps one takes a copy.
V1PointPick::~V1PointPick() {
    // The selections are freed one by one before the array, because they can no longer be reached
    // once it is gone.
    if (!selections) return;
    for (int i = 0; i < count; ++i)
        if (selections[i]) ProSelectionFree(&selections[i]);
    ProArrayFree(reinterpret_cast<ProArray*>(&selections));
}

// Starts from "edgeCenter" and, for a circle or ellipse, turns that point 37° around the curve.
// The result is already set before the curve is examined, so each early return below leaves
// "edgeCenter" as the answer. Only a missing "edgeCenter" object throws runtime_error.
void V1EdgeTopoPickPoint(const nlohmann::json& record, double out[3]) {
    const auto center = record.find("edgeCenter");
    if (center == record.end() || !center->is_object()) throw std::runtime_error("edge topo 缺 edgeCenter 对象");
    const double p[3] = {Coord(*center, "x"), Coord(*center, "y"), Coord(*center, "z")};
    for (int k = 0; k < 3; ++k) out[k] = p[k];
    const auto typeIt = record.find("type");
    const std::string type = typeIt == record.end() ? std::string() : typeIt->get<std::string>();
    const bool ellipse = type == "ellipse" && IsNumber(record, "rx") && IsNumber(record, "ry");
    if (!ellipse && type != "circle") return;
    const auto o = record.find("center");
    const auto v = record.find("vDir");
    if (o == record.end() || v == record.end() || !o->is_object() || !v->is_object()) return;
    double r1 = 0, r2 = 0;
    if (ellipse) {
        r1 = V1Number(record, "rx");
        r2 = V1Number(record, "ry");
    } else {
        if (!IsNumber(record, "radius")) return;
        r1 = r2 = V1Number(record, "radius");
    }
    const double origin[3] = {Coord(*o, "x"), Coord(*o, "y"), Coord(*o, "z")};
    double u[3] = {Coord(*v, "x"), Coord(*v, "y"), Coord(*v, "z")};
    const double vl = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    // Without a radius or an axis of usable length there is no direction to turn in.
    if (r1 <= 1e-9 || vl < 1e-12) return;
    for (double& c : u) c /= vl;
    const double d[3] = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
    // Splits the offset from the centre into a part along the axis and a radial part; only the
    // radial part is used from here on.
    const double t = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
    const double rho[3] = {d[0] - t * u[0], d[1] - t * u[1], d[2] - t * u[2]};
    const double rl = std::sqrt(rho[0] * rho[0] + rho[1] * rho[1] + rho[2] * rho[2]);
    double a = 0, b = 0;
    // The radial length must match a radius within 0.1 percent, or 0.001 for radii below 1. For an
    // ellipse this also tells which semi-axis "edgeCenter" lies on: with radii 10 and 4 and a
    // length of 4, a becomes 4 and b 10. A point matching neither is left as it is.
    if (std::fabs(rl - r1) <= std::max(r1, 1.0) * 0.001) {
        a = r1, b = r2;
    } else if (ellipse && std::fabs(rl - r2) <= std::max(r2, 1.0) * 0.001) {
        a = r2, b = r1;
    } else {
        return;
    }
    const double e[3] = {rho[0] / rl, rho[1] / rl, rho[2] / rl};
    // Perpendicular to both the axis and e, so e and w span the plane of the curve. With centre 0,
    // axis z, radius 10 and "edgeCenter" (10, 0, 0), the result is about (7.986, 6.018, 0).
    const double w[3] = {u[1] * e[2] - u[2] * e[1], u[2] * e[0] - u[0] * e[2], u[0] * e[1] - u[1] * e[0]};
    for (int k = 0; k < 3; ++k) out[k] = origin[k] + a * std::cos(kPickTurn) * e[k] + b * std::sin(kPickTurn) * w[k];
}

// Builds text for the log only and stops after eight items to keep the line short. An item that
// cannot be read shows as [?].
std::string V1DescribeSelections(ProSelection* selections, int count) {
    std::string text;
    for (int i = 0; i < count && i < 8; ++i) {
        ProModelitem item{};
        if (ProSelectionModelitemGet(selections[i], &item) != PRO_TK_NO_ERROR) {
            text += "[?] ";
            continue;
        }
        text +=
            "[" + std::to_string(i) + ":type=" + std::to_string(item.type) + " id=" + std::to_string(item.id) + "] ";
    }
    return text;
}

// Expects an unused pick: the array pointer is overwritten, so an array already held there would
// no longer be freed. found stays -1 when nothing of itemType is at the point, even if count is
// positive, so callers must test both.
void V1PickAt(ProMdl part, const double point[3], int itemType, V1PointPick& pick) {
    Pro3dPnt p = {point[0], point[1], point[2]};
    pick.status = ProGeometryAtPointFind(part, p, &pick.selections, &pick.count);
    pick.found = -1;
    if (pick.count < 1 || !pick.selections) return;
    for (int i = 0; i < pick.count; ++i) {
        ProModelitem item{};
        if (ProSelectionModelitemGet(pick.selections[i], &item) != PRO_TK_NO_ERROR) continue;
        if (item.type == itemType) {
            pick.found = i;
            return;
        }
    }
}

// The collection keeps its own copy of the instruction, the instruction its own of the reference.
void V1AddEdgeInstruction(ProCollection collection, ProSelection edge) {
    ProReference reference = nullptr;
    ProSelectionToReference(edge, &reference);
    HeldReference heldReference(reference);
    ProCrvcollinstr instruction = nullptr;
    if (ProCrvcollinstrAlloc(PRO_CURVCOLL_ADD_ONE_INSTR, &instruction) != PRO_TK_NO_ERROR) return;
    ProCrvcollinstrReferenceAdd(instruction, reference);
    ProCrvcollectionInstructionAdd(collection, instruction);
    ProCrvcollinstrFree(instruction);
}

// Returns the number of edges handed to the collection, -1 when the selection does not lead to a
// surface, or -2 when no contour was visited. An edge that cannot be turned into a selection is
// left out without stopping the others.
int V1AddFaceEdges(ProMdl part, ProCollection collection, ProSelection face) {
    ProModelitem item{};
    ProSurface surface = nullptr;
    if (ProSelectionModelitemGet(face, &item) != PRO_TK_NO_ERROR ||
        ProGeomitemToSurface(&item, &surface) != PRO_TK_NO_ERROR || !surface)
        return -1;
    int added = 0;
    const int loops = VisitFaceEdges(surface, [&](int, int, ProEdge edge) {
        ProGeomitem edgeItem{};
        ProSelection selection = nullptr;
        if (ProEdgeToGeomitem(part, edge, &edgeItem) != PRO_TK_NO_ERROR) return;
        if (ProSelectionAlloc(nullptr, &edgeItem, &selection) != PRO_TK_NO_ERROR) return;
        HeldSelection held(selection);
        V1AddEdgeInstruction(collection, selection);
        ++added;
    });
    return loops > 0 ? added : -2;
}

// The result counts additions, not distinct edges: an edge shared by two picked faces is counted
// twice. Instructions added before a record throws remain in the collection.
int V1CollectTopoEdges(ProMdl part, const nlohmann::json& records, ProCollection collection, const char* tag) {
    int picked = 0;
    if (!records.is_array()) return 0;
    for (const nlohmann::json& record : records) {
        const std::string topoType = record.at("topoType").get<std::string>();
        // Any other "topoType" is treated as a face and located by "loc".
        if (topoType == "edge") {
            double p[3];
            V1EdgeTopoPickPoint(record, p);
            // Declared inside the loop so that its selections are released after each record, also
            // when continue is taken.
            V1PointPick pick;
            V1PickAt(part, p, PRO_EDGE, pick);
            if (pick.count < 1 || !pick.selections) {
                V1Log("[%s]   ★ 拾边失败 ProGeometryAtPointFind=%d n_sel=%d 点=(%.6f, %.6f, %.6f)", tag, pick.status,
                      pick.count, p[0], p[1], p[2]);
                continue;
            }
            // Something was hit, but no edge; the log lists what was found instead.
            if (pick.found < 0) {
                V1Log("[%s]   ★ 该点上没有【棱】（拾到 %d 个：%s）点=(%.6f, %.6f, %.6f) —— 跳过", tag, pick.count,
                      V1DescribeSelections(pick.selections, pick.count).c_str(), p[0], p[1], p[2]);
                continue;
            }
            V1AddEdgeInstruction(collection, pick.selections[pick.found]);
            ++picked;
        } else {
            const nlohmann::json& loc = record.at("loc");
            const double p[3] = {V1Number(loc, "x"), V1Number(loc, "y"), V1Number(loc, "z")};
            V1PointPick pick;
            V1PickAt(part, p, PRO_SURFACE, pick);
            if (pick.count < 1 || !pick.selections) {
                V1Log("[%s]   ★ 拾面失败 n_sel=%d 点=(%.6f, %.6f, %.6f)", tag, pick.count, p[0], p[1], p[2]);
                continue;
            }
            if (pick.found < 0) {
                V1Log("[%s]   ★ 该点上没有【面】（拾到 %d 个：%s）", tag, pick.count,
                      V1DescribeSelections(pick.selections, pick.count).c_str());
                continue;
            }
            // The negative codes are separated from the count, since adding them would lower the
            // total.
            const int added = V1AddFaceEdges(part, collection, pick.selections[pick.found]);
            if (added == -1) V1Log("[%s]   ★ ProGeomitemToSurface 失败，跳过这一条", tag);
            else if (added == -2) V1Log("[%s]   ★ 取不到该面的轮廓，跳过这一条", tag);
            else picked += added;
        }
    }
    return picked;
}
