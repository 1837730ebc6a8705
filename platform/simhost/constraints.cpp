// Component constraints of the simulated host: a component's constraint set is solved for the rigid
// placement that makes every constraint hold, moving the component as little as it can from where it is
// (so constraints that already hold leave it in place). Refused sets leave the component unchanged.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/simhost/host_api.h"
#include "platform/toolkit/pro_asm_constraints.h"

namespace simhost {

namespace {

using geom::Vec3;

double ModelUnitMm(const Model& m) { return m.MmPerUnit(); }

// The geometry a reference stands for, in its model's frame: a plane (point, outward normal) or a line
// (point, direction) with the radius of a revolved face. For tangency each is also an offset of a core: a
// plane, a line (a cylinder of `radius` about it), a point (a sphere of `radius`), a circle (centre `point`,
// axis `dir`, radius `radius`, with a tube of `minor` round it: a torus or a circular edge) or a cone (apex,
// axis `dir`, half angle `angle`).
enum class Core { Plane, Cone, Line, Point, Circle };

struct RefGeometry {
    bool ok = false;
    bool plane = false;
    Vec3 point, dir;
    double radius = 0;
    Core core = Core::Line;
    double minor = 0;
    double angle = 0;
    double nappe = 1;  // a cone opens from its apex along nappe · dir
    Vec3 apex;
};

RefGeometry Described(bool plane, const Vec3& point, const Vec3& dir, double radius, Core core) {
    RefGeometry g;
    g.ok = true;
    g.plane = plane;
    g.point = point;
    g.dir = dir;
    g.radius = radius;
    g.core = core;
    return g;
}

RefGeometry GeometryOf(Model& m, const ItemRef& r) {
    RefGeometry g;
    if (r.type == PRO_SURFACE) {
        if (const Datum* d = FindDatum(m, PRO_SURFACE, r.id))
            return Described(true, d->frame.origin, d->frame.z, 0, Core::Plane);
        geom::SurfaceData sd;
        if (!m.Final().FaceData(r.id, sd)) return g;
        switch (sd.type) {
            case geom::SurfaceType::Plane:
                return Described(true, sd.frame.origin, sd.reversed ? sd.frame.z * -1.0 : sd.frame.z, 0, Core::Plane);
            case geom::SurfaceType::Cylinder:
                return Described(false, sd.frame.origin, sd.frame.z, sd.radius1, Core::Line);
            case geom::SurfaceType::Cone: {
                g = Described(false, sd.frame.origin, sd.frame.z, 0, Core::Cone);
                g.angle = std::fabs(sd.radius2);
                // The radius grows by tan(angle) per unit along the axis from the reference radius; the face
                // lies on the nappe on that side of the apex.
                const double t = std::tan(sd.radius2);
                g.apex = std::fabs(t) > 1e-12 ? sd.frame.origin - sd.frame.z * (sd.radius1 / t) : sd.frame.origin;
                g.nappe = sd.radius2 < 0 ? -1.0 : 1.0;
                return g;
            }
            case geom::SurfaceType::Torus:
                g = Described(false, sd.frame.origin, sd.frame.z, sd.radius1, Core::Circle);
                g.minor = sd.radius2;
                return g;
            case geom::SurfaceType::Sphere:
                return Described(false, sd.frame.origin, sd.frame.z, sd.radius1, Core::Point);
            default: return g;
        }
    }
    if (r.type == PRO_AXIS) {
        if (const Datum* d = FindDatum(m, PRO_AXIS, r.id))
            return Described(false, d->frame.origin, d->frame.z, 0, Core::Line);
        return g;
    }
    if (r.type == PRO_EDGE) {
        geom::EdgeData ed;
        if (!m.Final().EdgeInfo(r.id, ed)) return g;
        if (ed.type == geom::EdgeType::Line)
            return Described(false, ed.start, geom::Normalized(ed.end - ed.start), 0, Core::Line);
        if (ed.type == geom::EdgeType::Arc || ed.type == geom::EdgeType::Circle)
            return Described(false, ed.centre, geom::Normalized(ed.normal), ed.radius, Core::Circle);
    }
    return g;
}

// Whether the reference has an axis that an alignment or an insertion can line up (a sphere has none).
bool Axial(const RefGeometry& g) { return !g.plane && g.core != Core::Point; }

// A rigid placement: rows of R are the component's axes in the assembly, t its origin (assembly units).
struct Pose {
    double R[3][3];
    Vec3 t;
};

Vec3 Apply(const Pose& p, const Vec3& v, double scale) {
    return Vec3{scale * (v.x * p.R[0][0] + v.y * p.R[1][0] + v.z * p.R[2][0]) + p.t.x,
                scale * (v.x * p.R[0][1] + v.y * p.R[1][1] + v.z * p.R[2][1]) + p.t.y,
                scale * (v.x * p.R[0][2] + v.y * p.R[1][2] + v.z * p.R[2][2]) + p.t.z};
}
Vec3 Turn(const Pose& p, const Vec3& v) {
    return Vec3{v.x * p.R[0][0] + v.y * p.R[1][0] + v.z * p.R[2][0],
                v.x * p.R[0][1] + v.y * p.R[1][1] + v.z * p.R[2][1],
                v.x * p.R[0][2] + v.y * p.R[1][2] + v.z * p.R[2][2]};
}

Pose PoseOf(const double m[4][4]) {
    Pose p;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) p.R[r][c] = m[r][c];
    p.t = {m[3][0], m[3][1], m[3][2]};
    return p;
}

// The pose turned by the rotation vector w (about the component's origin, in assembly axes) and moved by d.
Pose Perturb(const Pose& p, const double x[6]) {
    const Vec3 w{x[0], x[1], x[2]};
    const double angle = geom::Length(w);
    Pose q = p;
    if (angle > 0) {
        const Vec3 k = w * (1.0 / angle);
        const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
        const double M[3][3] = {{t * k.x * k.x + c, t * k.x * k.y - s * k.z, t * k.x * k.z + s * k.y},
                                {t * k.x * k.y + s * k.z, t * k.y * k.y + c, t * k.y * k.z - s * k.x},
                                {t * k.x * k.z - s * k.y, t * k.y * k.z + s * k.x, t * k.z * k.z + c}};
        for (int r = 0; r < 3; ++r) {
            const Vec3 axis{p.R[r][0], p.R[r][1], p.R[r][2]};
            q.R[r][0] = M[0][0] * axis.x + M[0][1] * axis.y + M[0][2] * axis.z;
            q.R[r][1] = M[1][0] * axis.x + M[1][1] * axis.y + M[1][2] * axis.z;
            q.R[r][2] = M[2][0] * axis.x + M[2][1] * axis.y + M[2][2] * axis.z;
        }
    }
    q.t = p.t + Vec3{x[3], x[4], x[5]};
    return q;
}

// One constraint made ready to evaluate: the assembly side in assembly coordinates, the component side in
// the component's own frame (scaled into assembly units by `scale` when placed).
struct Prepared {
    int type = -1;
    double offset = 0;
    RefGeometry a, c;
};

void Push(std::vector<double>& r, const Vec3& v) {
    r.push_back(v.x);
    r.push_back(v.y);
    r.push_back(v.z);
}

// A reference's geometry where it stands in the assembly (assembly units).
struct Placed {
    Core core = Core::Line;
    Vec3 p, d, apex;
    double radius = 0, minor = 0, angle = 0, nappe = 1;
};

Placed PlaceOn(const RefGeometry& g) {
    Placed x;
    x.core = g.core;
    x.p = g.point;
    x.d = geom::Normalized(g.dir);
    x.apex = g.apex;
    x.radius = g.radius;
    x.minor = g.minor;
    x.angle = g.angle;
    x.nappe = g.nappe;
    return x;
}

Placed PlaceOn(const RefGeometry& g, const Pose& pose, double scale) {
    Placed x = PlaceOn(g);
    x.p = Apply(pose, g.point, scale);
    x.d = geom::Normalized(Turn(pose, g.dir));
    x.apex = Apply(pose, g.apex, scale);
    x.radius *= scale;
    x.minor *= scale;
    return x;
}

// The smallest value of f over one turn, found by sampling and then narrowing round the best sample.
template <typename F>
double SmallestOverTurn(F f) {
    const int samples = 24;
    const double step = 2 * M_PI / samples;
    int best = 0;
    double bestValue = f(0.0);
    for (int i = 1; i < samples; ++i) {
        const double v = f(i * step);
        if (v < bestValue) bestValue = v, best = i;
    }
    const double g = (std::sqrt(5.0) - 1) / 2;
    double lo = (best - 1) * step, hi = (best + 1) * step;
    double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo), f1 = f(x1), f2 = f(x2);
    for (int i = 0; i < 40; ++i) {
        if (f1 < f2) {
            hi = x2, x2 = x1, f2 = f1;
            x1 = hi - g * (hi - lo), f1 = f(x1);
        } else {
            lo = x1, x1 = x2, f1 = f2;
            x2 = lo + g * (hi - lo), f2 = f(x2);
        }
    }
    return std::min(bestValue, std::min(f1, f2));
}

// Two unit vectors square to d and to each other.
void Across(const Vec3& d, Vec3& e1, Vec3& e2) {
    const Vec3 seed = std::fabs(d.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    e1 = geom::Normalized(geom::Cross(d, seed));
    e2 = geom::Cross(d, e1);
}

Vec3 OnCircle(const Placed& c, double theta) {
    Vec3 e1, e2;
    Across(c.d, e1, e2);
    return c.p + (e1 * std::cos(theta) + e2 * std::sin(theta)) * c.radius;
}

// The direction of the cone's line at angle theta round its axis, from the apex outwards.
Vec3 ConeLine(const Placed& c, double theta) {
    Vec3 e1, e2;
    Across(c.d, e1, e2);
    return c.d * (c.nappe * std::cos(c.angle)) + (e1 * std::cos(theta) + e2 * std::sin(theta)) * std::sin(c.angle);
}

double PointToRay(const Vec3& q, const Vec3& a, const Vec3& g) {
    const double s = std::max(0.0, geom::Dot(q - a, g));
    return geom::Length(q - (a + g * s));
}

// From a point to the core: a line, a point, a circle or the cone's surface.
double PointToCore(const Vec3& q, const Placed& c) {
    switch (c.core) {
        case Core::Line: return geom::Length(geom::Cross(q - c.p, c.d));
        case Core::Point: return geom::Length(q - c.p);
        case Core::Circle: {
            const Vec3 v = q - c.p;
            const double along = geom::Dot(v, c.d);
            const double across = geom::Length(v - c.d * along);
            return std::sqrt(along * along + (across - c.radius) * (across - c.radius));
        }
        case Core::Cone: {
            // In the half-plane through the axis: from the point to the cone's line there.
            const Vec3 v = q - c.apex;
            const double a = geom::Dot(v, c.d) * c.nappe;
            const double b = geom::Length(v - c.d * geom::Dot(v, c.d));
            const double s = a * std::cos(c.angle) + b * std::sin(c.angle);
            return s >= 0 ? std::fabs(-a * std::sin(c.angle) + b * std::cos(c.angle)) : std::sqrt(a * a + b * b);
        }
        case Core::Plane: break;
    }
    return 0;
}

// From the ray a + s·g (s ≥ 0) to a line or another ray (a cone's line).
double RayToLine(const Vec3& a, const Vec3& g, const Vec3& p, const Vec3& d, bool lineIsRay) {
    const Vec3 w = a - p;
    const double b = geom::Dot(g, d), denom = 1 - b * b;
    double s = 0, t = geom::Dot(w, d);
    if (denom > 1e-14) {
        s = (b * geom::Dot(w, d) - geom::Dot(g, w)) / denom;
        t = (geom::Dot(w, d) - b * geom::Dot(g, w)) / denom;
    }
    if (s >= 0 && (!lineIsRay || t >= 0)) return geom::Length(w + g * s - d * t);
    // Otherwise the nearest pair lies where a ray starts.
    if (!lineIsRay) return geom::Length(geom::Cross(w, d));
    return std::min(PointToRay(a, p, d), PointToRay(p, a, g));
}

double Offset(const Placed& x) {
    switch (x.core) {
        case Core::Line:
        case Core::Point: return x.radius;
        case Core::Circle: return x.minor;
        case Core::Cone:
        case Core::Plane: break;
    }
    return 0;
}

// The distance between the cores of two offset references (x before y in core order, neither a plane);
// they touch when it is r1 + r2 (outside each other) or |r1 - r2| (one inside the other).
double CoreDistance(const Placed& x, const Placed& y) {
    if (x.core == Core::Line && y.core == Core::Line) return geom::Length(geom::Cross(y.p - x.p, x.d));
    if (y.core == Core::Point) return PointToCore(y.p, x);
    if (y.core == Core::Circle) return SmallestOverTurn([&](double t) { return PointToCore(OnCircle(y, t), x); });
    // What is left has a cone on the one side: against a line or another cone, line by line of the cone.
    if (y.core == Core::Line)
        return SmallestOverTurn([&](double t) { return RayToLine(x.apex, ConeLine(x, t), y.p, y.d, false); });
    return SmallestOverTurn([&](double t) {
        const Vec3 g = ConeLine(x, t);
        return SmallestOverTurn([&](double u) { return RayToLine(x.apex, g, y.apex, ConeLine(y, u), true); });
    });
}

// Residuals of a tangency between the assembly's reference `a` and the component's `c` (placed by the pose
// under test, and by the pose it started from, which decides whether they touch outside or inside).
bool TangentResiduals(Placed a, Placed c, Placed c0, std::vector<double>& r) {
    Placed a0 = a;
    if (static_cast<int>(c.core) < static_cast<int>(a.core)) {
        std::swap(a, c);
        std::swap(a0, c0);
    }
    const Placed& x = a;
    const Placed& y = c;
    if (x.core == Core::Plane) {
        const double h = geom::Dot(y.p - x.p, x.d);
        switch (y.core) {
            case Core::Plane:  // face to face
                Push(r, y.d + x.d);
                r.push_back(h);
                return true;
            case Core::Cone:  // along one of its lines: the apex on the plane, the axis at the half angle to it
                r.push_back(geom::Dot(y.apex - x.p, x.d));
                r.push_back(std::fabs(geom::Dot(y.d, x.d)) - std::sin(y.angle));
                return true;
            case Core::Line:  // the axis parallel to the plane, one radius from it
                r.push_back(geom::Dot(y.d, x.d));
                r.push_back(std::fabs(h) - y.radius);
                return true;
            case Core::Point: r.push_back(std::fabs(h) - y.radius); return true;
            case Core::Circle: {
                // The circle's nearest point lies its radius times the sine of its tilt nearer the plane.
                const double tilt = geom::Dot(y.d, x.d);
                r.push_back(std::fabs(h) - y.radius * std::sqrt(std::max(0.0, 1 - tilt * tilt)) - y.minor);
                return true;
            }
        }
    }
    const double distance = CoreDistance(x, y), start = CoreDistance(a0, c0);
    const double r1 = Offset(x), r2 = Offset(y);
    const double outside = r1 + r2, inside = std::fabs(r1 - r2);
    const double target = std::fabs(start - outside) <= std::fabs(start - inside) ? outside : inside;
    if (x.core == Core::Line && y.core == Core::Line) Push(r, geom::Cross(x.d, y.d));  // along a line
    r.push_back(distance - target);
    return true;
}

bool Residuals(const std::vector<Prepared>& set, const Pose& pose, double scale, const Pose& start,
               std::vector<double>& r) {
    r.clear();
    for (const Prepared& k : set) {
        const Vec3 cp = Apply(pose, k.c.point, scale), cd = Turn(pose, k.c.dir);
        const Vec3 ap = k.a.point, ad = k.a.dir;
        switch (k.type) {
            case PRO_ASM_MATE:
            case PRO_ASM_MATE_OFF:
            case PRO_ASM_ALIGN:
            case PRO_ASM_ALIGN_OFF:
                if (k.a.plane && k.c.plane) {
                    const bool mate = k.type == PRO_ASM_MATE || k.type == PRO_ASM_MATE_OFF;
                    Push(r, mate ? cd + ad : cd - ad);
                    r.push_back(geom::Dot(cp - ap, ad) -
                                ((k.type == PRO_ASM_MATE_OFF || k.type == PRO_ASM_ALIGN_OFF) ? k.offset : 0.0));
                    break;
                }
                if (Axial(k.a) && Axial(k.c) && (k.type == PRO_ASM_ALIGN || k.type == PRO_ASM_ALIGN_OFF)) {
                    Push(r, geom::Cross(cd, ad));
                    Push(r, geom::Cross(cp - ap, ad));
                    break;
                }
                return false;
            case PRO_ASM_INSERT:
                if (!Axial(k.a) || !Axial(k.c)) return false;
                Push(r, geom::Cross(cd, ad));
                Push(r, geom::Cross(cp - ap, ad));
                break;
            case PRO_ASM_ORIENT:
                if (!k.a.plane || !k.c.plane) return false;
                Push(r, cd - ad);
                break;
            case PRO_ASM_TANGENT:
                if (!TangentResiduals(PlaceOn(k.a), PlaceOn(k.c, pose, scale), PlaceOn(k.c, start, scale), r))
                    return false;
                break;
            case PRO_ASM_FIX:
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) r.push_back(pose.R[i][j] - start.R[i][j]);
                Push(r, pose.t - start.t);
                break;
            case PRO_ASM_ALIGN_ANG_OFF:
            case PRO_ASM_MATE_ANG_OFF: {
                if (!k.a.plane || !k.c.plane) return false;
                const double c = std::cos(k.offset * M_PI / 180.0);
                r.push_back(geom::Dot(cd, ad) - (k.type == PRO_ASM_ALIGN_ANG_OFF ? c : -c));
                break;
            }
            default: return false;
        }
    }
    return true;
}

double MaxAbs(const std::vector<double>& r) {
    double m = 0;
    for (double v : r) m = std::max(m, std::fabs(v));
    return m;
}

// Solves (JᵀJ + μI) x = -Jᵀr for the 6 unknowns.
bool Step(const std::vector<std::array<double, 6>>& J, const std::vector<double>& r, double mu, double x[6]) {
    double A[6][7] = {};
    for (size_t e = 0; e < r.size(); ++e)
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) A[i][j] += J[e][i] * J[e][j];
            A[i][6] -= J[e][i] * r[e];
        }
    for (int i = 0; i < 6; ++i) A[i][i] += mu;
    for (int c = 0; c < 6; ++c) {
        int pivot = c;
        for (int i = c + 1; i < 6; ++i)
            if (std::fabs(A[i][c]) > std::fabs(A[pivot][c])) pivot = i;
        if (std::fabs(A[pivot][c]) < 1e-300) return false;
        for (int j = 0; j < 7; ++j) std::swap(A[c][j], A[pivot][j]);
        for (int i = 0; i < 6; ++i) {
            if (i == c) continue;
            const double f = A[i][c] / A[c][c];
            for (int j = c; j < 7; ++j) A[i][j] -= f * A[c][j];
        }
    }
    for (int i = 0; i < 6; ++i) x[i] = A[i][6] / A[i][i];
    return true;
}

// Damped Gauss-Newton from `pose`; small damping keeps the directions no constraint fixes where they are.
bool Solve(const std::vector<Prepared>& set, Pose& pose, double scale, const Pose& start, double length) {
    std::vector<double> r, rp;
    if (!Residuals(set, pose, scale, start, r)) return false;
    for (int iteration = 0; iteration < 60 && MaxAbs(r) > 1e-10 * length; ++iteration) {
        std::vector<std::array<double, 6>> J(r.size());
        const double h = 1e-7;
        for (int i = 0; i < 6; ++i) {
            double x[6] = {0, 0, 0, 0, 0, 0};
            x[i] = i < 3 ? h : h * length;
            Residuals(set, Perturb(pose, x), scale, start, rp);
            for (size_t e = 0; e < r.size(); ++e) J[e][i] = (rp[e] - r[e]) / h;
        }
        double x[6];
        if (!Step(J, r, 1e-12, x)) return false;
        for (int i = 3; i < 6; ++i) x[i] *= length;
        // Halve the step until it improves the residual.
        double best = MaxAbs(r);
        bool moved = false;
        for (int halving = 0; halving < 30; ++halving) {
            const Pose trial = Perturb(pose, x);
            Residuals(set, trial, scale, start, rp);
            if (MaxAbs(rp) < best) {
                pose = trial;
                r = rp;
                moved = true;
                break;
            }
            for (double& v : x) v *= 0.5;
        }
        if (!moved) break;
    }
    return MaxAbs(r) <= 1e-7 * length;
}

// The model a component path leads to, and the transform of its frame in the top assembly.
Model* FollowPath(Model& top, const std::vector<int>& path, Pose& pose, double& scale) {
    double identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    pose = PoseOf(identity);
    scale = 1.0;
    Model* level = &top;
    for (int id : path) {
        Feature* f = level->FindFeature(id);
        if (!f || f->type != PRO_FEAT_COMPONENT) return nullptr;
        Model* placed = ComponentModel(*level, *f);
        if (!placed) return nullptr;
        // Compose: the inner frame placed in the current level, the current level placed in the top.
        const Pose inner = PoseOf(f->placement);
        const double s = ModelUnitMm(*placed) / ModelUnitMm(*level);
        Pose composed;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                composed.R[r][c] =
                    inner.R[r][0] * pose.R[0][c] + inner.R[r][1] * pose.R[1][c] + inner.R[r][2] * pose.R[2][c];
        composed.t = Apply(pose, inner.t, scale);
        pose = composed;
        scale *= s;
        level = placed;
    }
    return level;
}

}  // namespace

bool SolveComponentConstraints(Model& assembly, Feature& component, std::vector<ComponentConstraint>& set,
                               std::string& why) {
    Model* placed = ComponentModel(assembly, component);
    if (!placed) {
        why = "the component's model cannot be found";
        return false;
    }
    const double scale = ModelUnitMm(*placed) / ModelUnitMm(assembly);
    std::vector<Prepared> prepared;
    for (ComponentConstraint& k : set) {
        Prepared p;
        p.type = k.type;
        p.offset = k.offset;
        if (k.type != PRO_ASM_FIX) {
            // Constraints read from a file name their models by position only.
            ComponentConstraint& stored = k;
            if (!stored.compItem.owner) stored.compItem.owner = placed;
            if (!k.compItem.owner || k.compItem.owner != placed) {
                why = "a component reference does not belong to the component's model";
                return false;
            }
            if (!k.asmPath.empty() && k.asmPath.front() == component.id) {
                why = "a component cannot be constrained to itself";
                return false;
            }
            p.c = GeometryOf(*placed, k.compItem);
            Pose at;
            double s = 1.0;
            Model* owner = FollowPath(assembly, k.asmPath, at, s);
            if (owner && !stored.asmItem.owner) stored.asmItem.owner = owner;
            if (!owner || owner != k.asmItem.owner) {
                why = "an assembly reference cannot be followed";
                return false;
            }
            RefGeometry a = GeometryOf(*owner, k.asmItem);
            if (!p.c.ok || !a.ok) {
                why = "a reference has no usable geometry";
                return false;
            }
            a.point = Apply(at, a.point, s);
            a.dir = Turn(at, a.dir);
            a.apex = Apply(at, a.apex, s);
            a.radius *= s;
            a.minor *= s;
            p.a = a;
        }
        prepared.push_back(p);
    }
    Pose pose = PoseOf(component.placement);
    const Pose start = pose;
    double length = 1.0;
    if (placed->Final().HasSolid()) {
        geom::Vec3 lo, hi;
        if (placed->Final().Outline(lo, hi)) length = std::max(1.0, geom::Length(hi - lo) * scale);
    }
    bool solved = Solve(prepared, pose, scale, start, length);
    // From a pose turned half a turn the solver may find what a start facing the wrong way cannot.
    for (int axis = 0; axis < 3 && !solved; ++axis) {
        double x[6] = {0, 0, 0, 0, 0, 0};
        x[axis] = M_PI;
        pose = Perturb(start, x);
        solved = Solve(prepared, pose, scale, start, length);
    }
    if (!solved) {
        why = "the constraints cannot all hold";
        return false;
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) component.placement[r][c] = pose.R[r][c];
    component.placement[3][0] = pose.t.x;
    component.placement[3][1] = pose.t.y;
    component.placement[3][2] = pose.t.z;
    return true;
}

namespace {

Feature* ComponentOf(ProAsmcomp* comp, Model** assembly) {
    if (!comp) return nullptr;
    Model* a = ToModel(comp->owner);
    if (!a || a->type != PRO_MDL_ASSEMBLY) return nullptr;
    Feature* f = a->FindFeature(comp->id);
    if (!f || f->type != PRO_FEAT_COMPONENT) return nullptr;
    *assembly = a;
    return f;
}

}  // namespace

namespace tk {

ProError ProAsmcompconstraintAlloc(ProAsmcompconstraint* constraint) {
    if (!constraint) return PRO_TK_BAD_INPUTS;
    *constraint = new ProAsmcompconstraintHandle;
    return PRO_TK_NO_ERROR;
}

ProError ProAsmcompconstraintTypeSet(ProAsmcompconstraint constraint, int type) {
    if (!constraint) return PRO_TK_BAD_INPUTS;
    constraint->c.type = type;
    return PRO_TK_NO_ERROR;
}

ProError ProAsmcompconstraintAsmreferenceSet(ProAsmcompconstraint constraint, ProSelection reference, int) {
    if (!constraint || !reference) return PRO_TK_BAD_INPUTS;
    constraint->c.asmItem = reference->item;
    constraint->c.asmPath.clear();
    if (reference->hasPath)
        for (int i = 0; i < reference->path.table_num && i < 25; ++i)
            constraint->c.asmPath.push_back(reference->path.comp_id_table[i]);
    constraint->hasAsm = true;
    return PRO_TK_NO_ERROR;
}

ProError ProAsmcompconstraintCompreferenceSet(ProAsmcompconstraint constraint, ProSelection reference, int) {
    if (!constraint || !reference) return PRO_TK_BAD_INPUTS;
    constraint->c.compItem = reference->item;
    constraint->hasComp = true;
    return PRO_TK_NO_ERROR;
}

ProError ProAsmcompconstraintOffsetSet(ProAsmcompconstraint constraint, double offset) {
    if (!constraint) return PRO_TK_BAD_INPUTS;
    constraint->c.offset = offset;
    return PRO_TK_NO_ERROR;
}

ProError ProAsmcompconstraintArrayFree(ProAsmcompconstraint* constraints) {
    if (!constraints) return PRO_TK_BAD_INPUTS;
    const int n = ArraySize(constraints);
    for (int i = 0; i < n; ++i) delete constraints[i];
    FreeArray(constraints);
    return PRO_TK_NO_ERROR;
}

ProError ProAsmcompConstraintsSet(ProAsmcomppath*, ProAsmcomp* component, ProAsmcompconstraint* constraints) {
    Model* assembly = nullptr;
    Feature* f = ComponentOf(component, &assembly);
    if (!f || !constraints) return PRO_TK_BAD_INPUTS;
    std::vector<ComponentConstraint> set;
    const int n = ArraySize(constraints);
    for (int i = 0; i < n; ++i) {
        const ProAsmcompconstraintHandle* h = constraints[i];
        if (!h || h->c.type < 0) return PRO_TK_BAD_INPUTS;
        if (h->c.type != 13 && (!h->hasAsm || !h->hasComp)) return PRO_TK_BAD_INPUTS;
        set.push_back(h->c);
    }
    if (set.empty()) return PRO_TK_BAD_INPUTS;
    std::string why;
    double before[4][4];
    std::memcpy(before, f->placement, sizeof before);
    if (!SolveComponentConstraints(*assembly, *f, set, why)) return PRO_TK_GENERAL_ERROR;
    f->constraints = set;
    f->Tied();
    f->settledAt = 0;
    // Constraints that hold where the component stood move nothing: the assembly is evaluated again only as far as
    // something may have moved. A component waiting to be placed again (Model::pendingFrom) is placed with them,
    // so that every component left waiting has none.
    const size_t index = static_cast<size_t>(assembly->IndexOf(f->id));
    ConstraintsSetAgain(*assembly, index);
    const bool moved = std::memcmp(before, f->placement, sizeof before) != 0;
    const bool waiting = index >= assembly->pendingFrom;
    return (moved || waiting ? Regenerate(*assembly, index) : RegenerateUnmoved(*assembly, index))
               ? PRO_TK_NO_ERROR
               : PRO_TK_GENERAL_ERROR;
}

ProError ProAsmcompAllConstrRemove(ProAsmcomp* component) {
    Model* assembly = nullptr;
    Feature* f = ComponentOf(component, &assembly);
    if (!f) return PRO_TK_BAD_INPUTS;
    f->constraints.clear();
    assembly->modified = true;
    return PRO_TK_NO_ERROR;
}

ProError ProAsmcompPositionSet(ProAsmcomppath*, ProAsmcomp* component, ProMatrix position) {
    Model* assembly = nullptr;
    Feature* f = ComponentOf(component, &assembly);
    if (!f || !position) return PRO_TK_BAD_INPUTS;
    double before[4][4];
    std::memcpy(before, f->placement, sizeof before);
    std::memcpy(f->placement, position, sizeof f->placement);
    const size_t index = static_cast<size_t>(assembly->IndexOf(f->id));
    if (std::memcmp(before, position, sizeof before) == 0)
        return RegenerateUnmoved(*assembly, index) ? PRO_TK_NO_ERROR : PRO_TK_GENERAL_ERROR;
    // A constrained component is solved again from the position given: where that puts it back where it stood,
    // nothing moved.
    if (!f->constraints.empty()) {
        double solved[4][4];
        PlacementOnEvaluation(*assembly, *f, solved);
        if (std::memcmp(solved, before, sizeof before) == 0 && StandsAsEvaluated(*assembly, index, f, before)) {
            assembly->modified = true;
            return PRO_TK_NO_ERROR;
        }
        std::memcpy(f->placement, position, sizeof f->placement);
    }
    return Regenerate(*assembly, index) ? PRO_TK_NO_ERROR : PRO_TK_GENERAL_ERROR;
}

ProError ProAsmcompRegenerate(ProAsmcomp* component, ProBoolean) {
    Model* assembly = nullptr;
    Feature* f = ComponentOf(component, &assembly);
    if (!f) return PRO_TK_BAD_INPUTS;
    if (!RegenerateUnmoved(*assembly, static_cast<size_t>(assembly->IndexOf(f->id)))) return PRO_TK_GENERAL_ERROR;
    return f->Status() == PRO_FEAT_ACTIVE ? PRO_TK_NO_ERROR : PRO_TK_GENERAL_ERROR;
}

}  // namespace tk

}  // namespace simhost
