// The sketcher's solver: section entities, constraints and dimensions translated into a SolveSpace system
// on one workplane (section x, y) and solved there.
#include "platform/simhost/sketch_solver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <set>
#include <string>
#include <utility>

#include <slvs.h>

#include "platform/simhost/sketch_geometry.h"
#include "platform/simhost/sketch_system.h"
#include "platform/toolkit/pro_types.h"
#include "platform/math_constants.h"

namespace simhost {

using namespace sketch_geometry;

SketchSolver::SketchSolver() = default;

void SketchSolver::SetEpsilon(double eps) {
    if (eps > 0) eps_ = eps;
}

void SketchSolver::SetEntity(const SketchEntity& e) {
    entities_[e.id] = e;
    GeometryChanged();
}

void SketchSolver::RemoveEntity(int id) {
    entities_.erase(id);
    GeometryChanged();
    std::vector<std::pair<int, int>> ties;
    if (auto it = ties_.find(id); it != ties_.end()) ties = it->second;
    for (const auto& [kind, tie] : ties) {
        if (kind == 0) EraseConstraint(tie);
        else EraseDimension(tie);
    }
    DimensionsChanged();
}

void SketchSolver::GeometryChanged() {
    scale_ = -1;
    anchorKnown_ = false;
}

namespace {

bool NamesOneEntity(const std::vector<SketchRef>& refs) {
    return !refs.empty() &&
           std::all_of(refs.begin(), refs.end(), [&](const SketchRef& r) { return r.entity == refs[0].entity; });
}

}  // namespace

void SketchSolver::Tie(int kind, int id, const std::vector<SketchRef>& refs) {
    for (size_t i = 0; i < refs.size(); ++i) {
        bool seen = false;
        for (size_t j = 0; j < i; ++j) seen = seen || refs[j].entity == refs[i].entity;
        if (!seen) ties_[refs[i].entity].push_back({kind, id});
    }
    if (NamesOneEntity(refs)) ownTies_[refs[0].entity].push_back({kind, id});
}

void SketchSolver::Untie(int kind, int id, const std::vector<SketchRef>& refs) {
    auto untie = [&](std::map<int, std::vector<std::pair<int, int>>>& ties, int entity) {
        auto it = ties.find(entity);
        if (it == ties.end()) return;
        auto& v = it->second;
        v.erase(std::remove(v.begin(), v.end(), std::make_pair(kind, id)), v.end());
        if (v.empty()) ties.erase(it);
    };
    for (const SketchRef& r : refs) untie(ties_, r.entity);
    if (NamesOneEntity(refs)) untie(ownTies_, refs[0].entity);
}

void SketchSolver::PutConstraint(const SketchConstraint& c) {
    EraseConstraint(c.id);
    constraints_[c.id] = c;
    ++signatures_[SignatureKey(c)];
    Tie(0, c.id, c.refs);
    // New ids come last; a constraint read back from a file may take any place.
    if (constraintIds_.empty() || constraintIds_.back() < c.id) constraintIds_.push_back(c.id);
    else constraintIds_.insert(std::lower_bound(constraintIds_.begin(), constraintIds_.end(), c.id), c.id);
    if (Weak(c))
        for (const SketchRef& r : c.refs) weakTies_[r.entity].insert(c.id);
}

void SketchSolver::EraseConstraint(int id) {
    auto it = constraints_.find(id);
    if (it == constraints_.end()) return;
    auto sig = signatures_.find(SignatureKey(it->second));
    if (sig != signatures_.end() && --sig->second <= 0) signatures_.erase(sig);
    Untie(0, id, it->second.refs);
    if (Weak(it->second))
        for (const SketchRef& r : it->second.refs) {
            auto w = weakTies_.find(r.entity);
            if (w == weakTies_.end()) continue;
            w->second.erase(id);
            if (w->second.empty()) weakTies_.erase(w);
        }
    constraintIds_.erase(std::lower_bound(constraintIds_.begin(), constraintIds_.end(), id));
    constraints_.erase(it);
}

void SketchSolver::PutDimension(const SketchDimension& d) {
    EraseDimension(d.id);
    dimensions_[d.id] = d;
    Tie(1, d.id, d.refs);
}

void SketchSolver::EraseDimension(int id) {
    auto it = dimensions_.find(id);
    if (it == dimensions_.end()) return;
    Untie(1, id, it->second.refs);
    dimensions_.erase(it);
}

const SketchEntity* SketchSolver::Entity(int id) const { return Find(entities_, id); }

const SketchConstraint* SketchSolver::Constraint(int id) const {
    auto it = constraints_.find(id);
    return it == constraints_.end() ? nullptr : &it->second;
}

const SketchDimension* SketchSolver::Dimension(int id) const {
    auto it = dimensions_.find(id);
    return it == dimensions_.end() ? nullptr : &it->second;
}

std::vector<int> SketchSolver::ConstraintIds() const { return constraintIds_; }

std::vector<int> SketchSolver::DimensionIds() const {
    std::vector<int> ids;
    for (const auto& kv : dimensions_) ids.push_back(kv.first);
    return ids;
}

int SketchSolver::DeleteConstraint(int id) {
    if (!constraints_.count(id)) return PRO_TK_E_NOT_FOUND;
    EraseConstraint(id);
    return PRO_TK_NO_ERROR;
}

int SketchSolver::DeleteDimension(int id) {
    if (!dimensions_.count(id)) return PRO_TK_E_NOT_FOUND;
    EraseDimension(id);
    DimensionsChanged();
    return PRO_TK_NO_ERROR;
}

namespace {

// The changes to the solvers' sets of dimensions: the latest ones (after `othersUntil`) were all to `last`.
struct DimensionChanges {
    uint64_t revision = 1;
    uint64_t othersUntil = 0;
    const SketchSolver* last = nullptr;
};

DimensionChanges& TheDimensionChanges() {
    static DimensionChanges changes;
    return changes;
}

}  // namespace

void SketchSolver::DimensionsChanged() const {
    DimensionChanges& c = TheDimensionChanges();
    if (c.last != this) {
        c.othersUntil = c.revision;
        c.last = this;
    }
    ++c.revision;
}

uint64_t SketchSolver::DimensionRevision() { return TheDimensionChanges().revision; }

bool SketchSolver::DimensionsUnchangedSince(const SketchSolver* solver, uint64_t revision) {
    const DimensionChanges& c = TheDimensionChanges();
    return revision >= c.revision || (revision >= c.othersUntil && solver != c.last);
}

bool SketchSolver::AtMostOneChangedSince(uint64_t revision, const SketchSolver** only) {
    const DimensionChanges& c = TheDimensionChanges();
    if (revision >= c.revision) *only = nullptr;
    else if (revision >= c.othersUntil) *only = c.last;
    else return false;
    return true;
}

int SketchSolver::DimensionValue(int id, double* value) const {
    const SketchDimension* d = Dimension(id);
    if (!d || !value) return d ? PRO_TK_BAD_INPUTS : PRO_TK_E_NOT_FOUND;
    *value = d->value;
    return PRO_TK_NO_ERROR;
}

int SketchSolver::CheckDimensionValue(int id, double value) const {
    auto it = dimensions_.find(id);
    if (it == dimensions_.end()) return PRO_TK_E_NOT_FOUND;
    int type = it->second.type;
    bool ok = std::isfinite(value);
    if (type == 3 || type == 6 || type == 19 || type == 20) ok = ok && value > 0;
    else if (type == 12) ok = ok && value > 0 && value < 180;
    else if (type == 26) ok = ok && value >= 0 && value < 360;
    else ok = ok && value >= 0;
    return ok ? PRO_TK_NO_ERROR : PRO_TK_BAD_INPUTS;
}

int SketchSolver::SetDimensionValue(int id, double value) {
    const int st = CheckDimensionValue(id, value);
    if (st != PRO_TK_NO_ERROR) return st;
    dimensions_.at(id).value = value;
    return PRO_TK_NO_ERROR;
}

int SketchSolver::Measure(int type, const std::vector<SketchRef>& refs, double* value) const {
    std::vector<SketchRef> r = refs;
    if (!value || Check(type, r, true) != PRO_TK_NO_ERROR) return PRO_TK_BAD_INPUTS;
    return MeasureOn(entities_, type, r, value, nullptr);
}

int SketchSolver::Residual(int type, const std::vector<SketchRef>& refs, double* residual) const {
    if (!residual) return PRO_TK_BAD_INPUTS;
    return ResidualOn(entities_, type, refs, residual);
}

// Validates references for a type and brings them into the stored form. -3 when the type cannot take
// them, -18 for a symmetry that names its axis first.
int SketchSolver::Check(int type, std::vector<SketchRef>& refs, bool dimension) const {
    for (const SketchRef& r : refs) {
        const SketchEntity* e = Entity(r.entity);
        if (!e || !IsSolved(*e) || r.sense < kWhole || r.sense > kCenter) return PRO_TK_BAD_INPUTS;
    }
    const EntityMap& m = entities_;
    auto point = [&](size_t i) { return IsPointRef(m, refs[i]); };
    auto line = [&](size_t i) { return IsCurveRef(m, refs[i], IsLine); };
    size_t n = refs.size();
    bool ok = false;
    if (dimension) {
        switch (type) {
            case 2:
                if (n == 2 && line(0) && point(1)) std::swap(refs[0], refs[1]);
                ok = n == 2 && point(0) && line(1);
                break;
            case 3: ok = n == 1 && IsCircleLike(*Entity(refs[0].entity)); break;
            case 5:
            case 12: ok = n == 2 && line(0) && line(1) && refs[0].entity != refs[1].entity; break;
            case 6:
            case 7:
            case 8: ok = n == 2 && point(0) && point(1); break;
            case 26:
                ok = n == 2 && refs[0].entity == refs[1].entity && IsLine(*Entity(refs[0].entity)) && point(0) &&
                     point(1) && refs[0].sense != refs[1].sense;
                break;
            case 19:
            case 20: ok = n == 1 && Entity(refs[0].entity)->type == kEllipse; break;
            default: break;
        }
        double v = 0;
        if (ok && MeasureOn(m, type, refs, &v, nullptr) != PRO_TK_NO_ERROR) ok = false;
        // Parallel lines have no angle the solver can hold.
        if (ok && type == 12 && (v < 1e-9 || v > 180 - 1e-9)) ok = false;
        return ok ? PRO_TK_NO_ERROR : PRO_TK_BAD_INPUTS;
    }
    switch (type) {
        case 0:
        case 30:
        case 31: ok = n == 2 && point(0) && point(1); break;
        case 1:
        case 2: ok = n == 1 && IsLine(*Entity(refs[0].entity)); break;
        case 3: {
            if (n != 2) break;
            int pi = point(0) ? 0 : point(1) ? 1 : -1;
            if (pi < 0) break;
            const SketchRef& c = refs[1 - pi];
            const SketchEntity* ce = Entity(c.entity);
            ok = c.entity != refs[pi].entity &&
                 (IsPointLike(*ce) || (c.sense == kWhole && (IsLine(*ce) || IsCircleLike(*ce))));
            break;
        }
        case 4: {
            if (n != 2 || refs[0].entity == refs[1].entity) break;
            const SketchEntity* a = Entity(refs[0].entity);
            const SketchEntity* b = Entity(refs[1].entity);
            ok = (IsCircleLike(*a) && (IsLine(*b) || IsCircleLike(*b))) || (IsLine(*a) && IsCircleLike(*b));
            // Concentric curves have no contact point to hold.
            if (ok && IsCircleLike(*a) && IsCircleLike(*b) && Len(Pt{a->cx, a->cy} - Pt{b->cx, b->cy}) <= 10 * eps_)
                ok = false;
            break;
        }
        case 5:
        case 7:
        case 8: {
            if (n != 2 || refs[0].entity == refs[1].entity) break;
            ok = IsLine(*Entity(refs[0].entity)) && IsLine(*Entity(refs[1].entity));
            break;
        }
        case 6:
            ok = n == 2 && refs[0].entity != refs[1].entity && IsCircleLike(*Entity(refs[0].entity)) &&
                 IsCircleLike(*Entity(refs[1].entity));
            break;
        case 14:
            if (n == 3 && line(0) && point(1) && point(2)) return PRO_TK_INVALID_TYPE;
            ok = n == 3 && point(0) && point(1) && line(2);
            break;
        case 35: ok = n == 2 && point(0) && line(1) && refs[0].entity != refs[1].entity; break;
        default: break;
    }
    if (!ok) return PRO_TK_BAD_INPUTS;
    // The sketcher names a point entity's only point its centre.
    for (SketchRef& r : refs)
        if (IsPointLike(*Entity(r.entity))) r.sense = kCenter;
    return PRO_TK_NO_ERROR;
}

namespace {

SolveWork& TheWork() {
    static SolveWork work;
    return work;
}

// The neighbourhoods a test tries, by how many ties they reach from the entities it is about, before it takes
// the whole connected part of the section.
constexpr int kDepths[] = {0, 1, 2, 4, 8};
// An entity with more ties than this is read where it is and not followed: the first circle of a radius,
// which every equal radius names, would otherwise bring the whole section into each test.
constexpr size_t kHubTies = 8;
// A neighbourhood stops growing at this many entities.
constexpr size_t kLocalEntities = 256;

enum Verdict { kNo, kYes, kUndecided };

std::vector<int> SeedsOf(const SketchConstraint* c, const SketchDimension* d) {
    std::vector<int> seeds;
    for (const SketchRef& r : c ? c->refs : d->refs)
        if (std::find(seeds.begin(), seeds.end(), r.entity) == seeds.end()) seeds.push_back(r.entity);
    return seeds;
}

double Tolerance(double eps) { return std::max(10 * eps, 1e-9); }

bool ConstraintHolds(const EntityMap& m, const SketchConstraint& c, double tol) {
    double r = 0;
    return ResidualOn(m, c.type, c.refs, &r) == PRO_TK_NO_ERROR && r <= tol;
}

// Angles are weighed by the section's size, so that a tolerance in length units means the same for them.
bool DimensionHolds(const EntityMap& m, const SketchDimension& d, double tol, double scale) {
    double v = 0;
    if (MeasureOn(m, d.type, d.refs, &v, nullptr) != PRO_TK_NO_ERROR) return false;
    const double weight = d.type == 12 || d.type == 26 ? kPi / 180.0 * scale : 1.0;
    return std::fabs(v - d.value) * weight <= tol;
}

}  // namespace

// The entities a system solves for, those it reads where they are, and the stored constraints and
// dimensions it holds (by id).
struct SketchSolver::Region {
    std::set<int> unknown;
    std::set<int> known;
    std::set<int> cons;
    std::set<int> dims;
    // The size a test moves the unknowns by and measures against: the section's own, or for a part of it
    // the extent of that part, which the section's size could push past the solver's reach.
    double size = 0;
};

// A neighbourhood: its entities, those among them with too many ties to follow, and whether it is a whole
// connected part of the section.
struct SketchSolver::Reach {
    std::set<int> nodes;
    std::set<int> hubs;
    bool closed = true;
};

SolveWork SketchSolver::Work() { return TheWork(); }

bool SketchSolver::Omitted(const SketchConstraint& c, const Omit& o) const {
    return (o.weak && Weak(c)) || std::count(o.constraints.begin(), o.constraints.end(), c.id) != 0;
}

template <class F>
void SketchSolver::ForEachTie(int entity, const Omit& o, F f, bool ownOnly) const {
    const auto& ties = ownOnly ? ownTies_ : ties_;
    auto it = ties.find(entity);
    if (it == ties.end()) return;
    TheWork().ties += it->second.size();
    for (const auto& [kind, id] : it->second) {
        if (kind == 0) {
            const SketchConstraint& c = constraints_.at(id);
            if (!Omitted(c, o)) f(kind, id, c.refs);
        } else {
            f(kind, id, dimensions_.at(id).refs);
        }
    }
}

SketchSolver::Reach SketchSolver::Around(const std::vector<int>& seeds, int depth, const Omit& o) const {
    Reach r;
    std::vector<int> frontier;
    for (int s : seeds)
        if (r.nodes.insert(s).second) frontier.push_back(s);
    for (int level = 0; !frontier.empty(); ++level) {
        std::vector<int> next;
        for (int e : frontier) {
            auto it = ties_.find(e);
            if (it != ties_.end() && it->second.size() > kHubTies) {
                r.hubs.insert(e);
                r.closed = false;
                continue;
            }
            const bool stop = level >= depth || r.nodes.size() >= kLocalEntities;
            ForEachTie(e, o, [&](int, int, const std::vector<SketchRef>& refs) {
                for (const SketchRef& q : refs) {
                    if (r.nodes.count(q.entity)) continue;
                    if (stop) {
                        r.closed = false;
                    } else {
                        r.nodes.insert(q.entity);
                        next.push_back(q.entity);
                    }
                }
            });
        }
        frontier = std::move(next);
    }
    return r;
}

std::set<int> SketchSolver::Component(const std::vector<int>& seeds, const Omit& o) const {
    std::set<int> nodes(seeds.begin(), seeds.end());
    std::vector<int> stack(nodes.begin(), nodes.end());
    while (!stack.empty()) {
        const int e = stack.back();
        stack.pop_back();
        ForEachTie(e, o, [&](int, int, const std::vector<SketchRef>& refs) {
            for (const SketchRef& q : refs)
                if (nodes.insert(q.entity).second) stack.push_back(q.entity);
        });
    }
    return nodes;
}

// Solves for `unknown` under every constraint and dimension on it, with the entities beyond read where they
// are: what cannot move there cannot move in the whole section, and a system that keeps its rank there keeps
// it in the section too.
SketchSolver::Region SketchSolver::Held(const std::set<int>& unknown, const std::vector<int>& seeds,
                                        const Omit& o) const {
    Region r;
    r.unknown = unknown;
    for (int e : unknown)
        ForEachTie(e, o, [&](int kind, int id, const std::vector<SketchRef>& refs) {
            (kind == 0 ? r.cons : r.dims).insert(id);
            for (const SketchRef& q : refs)
                if (!unknown.count(q.entity)) r.known.insert(q.entity);
        });
    for (int s : seeds)
        if (!unknown.count(s)) r.known.insert(s);
    return r;
}

// Everything in `entities` solved for under the constraints and dimensions among them alone: what these
// imply, the whole section implies. The ties of `skip` are not followed: of those they alone hold, only the
// ones that name nothing else are taken (a line's own horizontal or length).
SketchSolver::Region SketchSolver::Within(const std::set<int>& entities, const Omit& o,
                                          const std::set<int>* skip) const {
    Region r;
    r.unknown = entities;
    for (int e : entities) {
        const bool own = skip && skip->count(e);
        ForEachTie(
            e, o,
            [&](int kind, int id, const std::vector<SketchRef>& refs) {
                for (const SketchRef& q : refs)
                    if (!entities.count(q.entity)) return;
                (kind == 0 ? r.cons : r.dims).insert(id);
            },
            own);
    }
    return r;
}

bool SketchSolver::HoldsOn(const EntityMap& g, const Region& r) const {
    const double tol = Tolerance(eps_);
    for (int id : r.cons)
        if (!ConstraintHolds(g, constraints_.at(id), tol)) return false;
    for (int id : r.dims)
        if (!DimensionHolds(g, dimensions_.at(id), tol, Scale())) return false;
    return true;
}

SolveReport SketchSolver::Run(const Region& r, const SketchConstraint* c, const SketchDimension* d, bool apply,
                              int perturb, EntityMap* solvedOut, Ask ask) {
    SolveSpaceSystem a(entities_, r.unknown, r.known);
    double tol = Tolerance(eps_);
    for (int id : r.cons) a.EmitConstraint(entities_, constraints_.at(id), tol);
    if (c) a.EmitConstraint(entities_, *c, tol);
    for (int id : r.dims) {
        const SketchDimension& x = dimensions_.at(id);
        a.EmitDimension(entities_, x, x.orientation);
    }
    if (d) a.EmitDimension(entities_, *d, d->orientation);
    if (perturb == 0) {
        // The section's only tie to its frame is the point nearest the origin: it holds its place, as the
        // host's weak dimensions to the sketch references would keep it, and it cannot be redundant because
        // nothing else fixes a position.
        const auto [entity, which] = Anchor();
        if (entity >= 0 && r.unknown.count(entity)) {
            const SolveSpaceSystem::Handles& h = a.handles.at(entity);
            a.Emit(2, -1, SLVS_C_WHERE_DRAGGED, 0, which == 0 ? h.start : which == 1 ? h.end : h.center, 0, 0, 0);
        }
    } else {
        double delta = 1e-2 * (r.size > 0 ? r.size : Scale());
        for (Slvs_Param& p : a.params) {
            if (p.group != 2) continue;
            unsigned k = (p.h * 2654435761u) ^ (static_cast<unsigned>(perturb) * 40503u);
            p.val += delta * (static_cast<double>(k % 1000u) / 1000.0 - 0.5);
        }
    }
    SolveReport rep;
    if (ask == kWhetherSolved && a.Equations() > a.Unknowns()) {
        ++TheWork().toldByCount;
        rep.status = PRO_TK_GENERAL_ERROR;
        rep.slvsResult = SLVS_RESULT_INCONSISTENT;
        return rep;
    }
    const bool blame = ask == kBlame;
    std::vector<Slvs_hConstraint> failed;
    int dof = 0;
    rep.slvsResult = a.Solve(&failed, &dof, blame);
    SolveWork& work = TheWork();
    ++work.systems;
    for (const Slvs_Param& p : a.params) work.unknowns += p.group == 2 ? 1 : 0;
    std::set<int> fc, fd;
    for (Slvs_hConstraint h : failed) {
        if (h == 0 || h > a.owner.size()) continue;
        const auto& o = a.owner[h - 1];
        if (o.first == 0) fc.insert(o.second);
        else if (o.first == 1) fd.insert(o.second);
    }
    rep.failedConstraints.assign(fc.begin(), fc.end());
    rep.failedDimensions.assign(fd.begin(), fd.end());
    EntityMap solved = a.ReadBack(entities_, r.unknown);
    if (rep.slvsResult != SLVS_RESULT_OKAY) {
        rep.status = PRO_TK_GENERAL_ERROR;
        if (solvedOut) *solvedOut = std::move(solved);
        return rep;
    }
    for (const auto& [id, e] : solved) {
        const SketchEntity& o = entities_.at(id);
        double d = std::fabs(e.x1 - o.x1) + std::fabs(e.y1 - o.y1) + std::fabs(e.x2 - o.x2) + std::fabs(e.y2 - o.y2) +
                   std::fabs(e.cx - o.cx) + std::fabs(e.cy - o.cy) + std::fabs(e.radius - o.radius) +
                   std::fabs(e.rx - o.rx) + std::fabs(e.ry - o.ry) + std::fabs(e.startAngle - o.startAngle) +
                   std::fabs(e.endAngle - o.endAngle);
        if (d > 1e-12) rep.moved.push_back(id);
    }
    if (apply)
        for (const auto& kv : solved) entities_[kv.first] = kv.second;
    if (solvedOut) *solvedOut = std::move(solved);
    return rep;
}

double SketchSolver::Scale() const {
    if (scale_ >= 0) return scale_;
    double s = 1;
    for (const auto& kv : entities_) {
        const SketchEntity& e = kv.second;
        for (double v : {e.x1, e.y1, e.x2, e.y2, e.cx, e.cy, e.radius, e.rx, e.ry}) s = std::max(s, std::fabs(v));
    }
    scale_ = s;
    return s;
}

// The larger side of the box around the entities the region solves for (those of `skip` aside), at least 1.
double SketchSolver::Extent(const Region& r, const std::set<int>* skip) const {
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    bool any = false;
    auto take = [&](double x, double y, double reach) {
        if (!any) {
            lo[0] = hi[0] = x;
            lo[1] = hi[1] = y;
            any = true;
        }
        lo[0] = std::min(lo[0], x - reach);
        hi[0] = std::max(hi[0], x + reach);
        lo[1] = std::min(lo[1], y - reach);
        hi[1] = std::max(hi[1], y + reach);
    };
    for (int id : r.unknown) {
        const SketchEntity* e = skip && skip->count(id) ? nullptr : Entity(id);
        if (!e) continue;
        if (IsPointLike(*e)) {
            take(e->x1, e->y1, 0);
        } else if (IsLine(*e)) {
            take(e->x1, e->y1, 0);
            take(e->x2, e->y2, 0);
        } else {
            take(e->cx, e->cy, std::max({e->radius, e->rx, e->ry}));
        }
    }
    const double size = std::max(hi[0] - lo[0], hi[1] - lo[1]);
    return std::isfinite(size) ? std::max(1.0, size) : Scale();
}

// The point nearest the section origin (entity id, and 0 start, 1 end, 2 centre); -1 when there is none.
std::pair<int, int> SketchSolver::Anchor() const {
    if (anchorKnown_) return anchor_;
    anchor_ = {-1, 0};
    double best = 0;
    for (const auto& [id, e] : entities_) {
        if (!IsSolved(e)) continue;
        Pt pts[3];
        bool has[3] = {false, false, false};
        if (IsPointLike(e)) {
            pts[0] = {e.x1, e.y1};
            has[0] = true;
        } else if (IsLine(e)) {
            pts[0] = {e.x1, e.y1};
            pts[1] = {e.x2, e.y2};
            has[0] = has[1] = true;
        } else {
            if (e.type == kArc) {
                pts[0] = ArcStart(e);
                pts[1] = ArcEnd(e);
                has[0] = has[1] = true;
            }
            pts[2] = {e.cx, e.cy};
            has[2] = true;
        }
        for (int k = 0; k < 3; ++k) {
            if (!has[k]) continue;
            double d = std::hypot(pts[k].x, pts[k].y);
            if (anchor_.first < 0 || d < best - 1e-12) {
                anchor_ = {id, k};
                best = d;
            }
        }
    }
    anchorKnown_ = true;
    return anchor_;
}

// Whether the constraints and dimensions of r imply c (or d): moved off its place and pulled back by them,
// the geometry restores it as well (the solver's own rank test misses equations it eliminates by
// substitution: coincidences, horizontal and vertical). kNo where c cannot be measured.
int SketchSolver::ImpliedWithin(const Region& r, const SketchConstraint* c, const SketchDimension* d) {
    // An entity of c solved for and named by nothing the region holds goes where the shift puts it: nothing
    // there can pull c back.
    for (int e : SeedsOf(c, d)) {
        if (!r.unknown.count(e)) continue;
        const auto names = [&](const std::vector<SketchRef>& refs) {
            return std::any_of(refs.begin(), refs.end(), [&](const SketchRef& q) { return q.entity == e; });
        };
        const bool named =
            std::any_of(r.cons.begin(), r.cons.end(), [&](int id) { return names(constraints_.at(id).refs); }) ||
            std::any_of(r.dims.begin(), r.dims.end(), [&](int id) { return names(dimensions_.at(id).refs); });
        if (!named) return kUndecided;
    }
    const double thr = 1e-6 * (r.size > 0 ? r.size : Scale());
    for (int k = 1; k <= 2; ++k) {
        EntityMap g;
        SolveReport rep = Run(r, nullptr, nullptr, false, k, &g, kWhetherSolved);
        if (rep.status != PRO_TK_NO_ERROR) return kUndecided;
        double dev = 0;
        if (c) {
            if (ResidualOn(g, c->type, c->refs, &dev) != PRO_TK_NO_ERROR) return kNo;
        } else {
            double v = 0;
            if (MeasureOn(g, d->type, d->refs, &v, nullptr) != PRO_TK_NO_ERROR) return kNo;
            dev = std::fabs(v - d->value);
        }
        if (dev > thr) return kUndecided;
    }
    return kYes;
}

// Whether c (or d) comes off its place with only r's unknowns free: then nothing implies it. One shift
// shows it; one that restores it leaves the question to a larger neighbourhood.
bool SketchSolver::FreeWithin(const Region& r, const SketchConstraint* c, const SketchDimension* d) {
    EntityMap g;
    if (Run(r, nullptr, nullptr, false, 1, &g, kWhetherSolved).status != PRO_TK_NO_ERROR) return false;
    for (int e : r.known)
        if (const SketchEntity* x = Entity(e)) g.emplace(e, *x);
    double dev = 0;
    if (c) {
        if (ResidualOn(g, c->type, c->refs, &dev) != PRO_TK_NO_ERROR) return false;
    } else {
        double v = 0;
        if (MeasureOn(g, d->type, d->refs, &v, nullptr) != PRO_TK_NO_ERROR) return false;
        dev = std::fabs(v - d->value);
    }
    return dev > 1e-6 * r.size;
}

// A constraint or dimension is implied by the others when they restore it. Parts of the section that share
// nothing are independent: the test looks at growing neighbourhoods of the entities concerned, stops at the
// first that decides, and takes the whole connected part only when none does.
bool SketchSolver::Implied(const Omit& o, const SketchConstraint* c, const SketchDimension* d) {
    const std::vector<int> seeds = SeedsOf(c, d);
    std::set<int> tried;
    for (int depth : kDepths) {
        if (!neighbourhoods_) break;
        const Reach r = Around(seeds, depth, o);
        if (r.closed) return ImpliedWithin(Within(r.nodes, o, nullptr), c, d) == kYes;
        // A neighbourhood that stopped growing decides nothing new.
        if (r.nodes == tried) continue;
        tried = r.nodes;
        std::set<int> free;
        for (int e : r.nodes)
            if (!r.hubs.count(e)) free.insert(e);
        const bool touches = std::any_of(seeds.begin(), seeds.end(), [&](int e) { return free.count(e) != 0; });
        if (touches) {
            Region held = Held(free, seeds, o);
            held.size = Extent(held, nullptr);
            if (FreeWithin(held, c, d)) return false;
        }
        Region within = Within(r.nodes, o, &r.hubs);
        within.size = Extent(within, &r.hubs);
        const int v = ImpliedWithin(within, c, d);
        if (v != kUndecided) return v == kYes;
    }
    return ImpliedWithin(Within(Component(seeds, o), o, nullptr), c, d) == kYes;
}

// Solves the section with c (or d) added. With local, growing neighbourhoods of its entities are solved
// first, the rest read where it is, and the first that solves with full rank is taken; otherwise (and with
// the failures the solver blames) the whole connected part it joins.
SolveReport SketchSolver::Settle(const Omit& o, const SketchConstraint* c, const SketchDimension* d, bool apply,
                                 bool local, bool blame) {
    const Ask failed = blame ? kBlame : kResult;
    const std::vector<int> seeds = SeedsOf(c, d);
    std::set<int> tried;
    for (int depth : kDepths) {
        if (!local || !neighbourhoods_) break;
        const Reach r = Around(seeds, depth, o);
        if (r.closed) return Run(Within(r.nodes, o, nullptr), c, d, apply, 0, nullptr, failed);
        if (r.nodes == tried) continue;
        tried = r.nodes;
        std::set<int> free;
        for (int e : r.nodes)
            if (!r.hubs.count(e)) free.insert(e);
        if (std::none_of(seeds.begin(), seeds.end(), [&](int e) { return free.count(e) != 0; })) continue;
        SolveReport rep = Run(Held(free, seeds, o), c, d, apply, 0, nullptr, kWhetherSolved);
        if (rep.status == PRO_TK_NO_ERROR) return rep;
        // Redundant among the neighbourhood's own constraints (the solver refuses it without moving
        // anything), it is redundant in the section.
        const Region within = Within(r.nodes, o, &r.hubs);
        rep = Run(within, c, d, false, 0, nullptr, kResult);
        if (rep.slvsResult == SLVS_RESULT_INCONSISTENT && rep.moved.empty())
            return blame ? Run(within, c, d, false, 0, nullptr, kBlame) : rep;
    }
    return Run(Within(Component(seeds, o), o, nullptr), c, d, apply, 0, nullptr, failed);
}

bool SketchSolver::Exists(const SketchConstraint& c) const { return signatures_.count(SignatureKey(c)) != 0; }

// Adds a constraint or a dimension the way the intent manager does: an implied one is not stored; a weak
// (automatic) constraint that the new one makes redundant or contradicts is dropped; what cannot be
// reconciled with the strong constraints and dimensions is refused.
SketchAnswer SketchSolver::Land(const SketchConstraint* c, const SketchDimension* d, bool mayDrop, bool snap) {
    Omit o;
    SketchAnswer ans;
    double tol = Tolerance(eps_);
    double r0 = 0;
    if (c && ResidualOn(entities_, c->type, c->refs, &r0) != PRO_TK_NO_ERROR) r0 = 1e300;
    bool holdsNow = r0 <= tol;
    // A dimension is made with the value the geometry gives, so it holds as well. What holds is only checked
    // against the others: a sketcher leaves satisfied geometry where it was drawn.
    const bool apply = snap || (c && !holdsNow);
    const std::vector<SketchRef>& refs = c ? c->refs : d->refs;
    // The weak constraints that may give way, in the order they do: those sharing an entity with the new one
    // first, then the newest. Those of other parts of the section cannot matter.
    auto weakCandidates = [&](const std::vector<int>& blamed) {
        std::vector<const SketchConstraint*> w;
        std::set<int> ids(blamed.begin(), blamed.end());
        if (blamed.empty())
            for (int e : Component(SeedsOf(c, d), o))
                ForEachTie(e, o, [&](int kind, int id, const std::vector<SketchRef>&) {
                    if (kind == 0) ids.insert(id);
                });
        for (int id : ids) {
            const SketchConstraint* x = Constraint(id);
            if (x && Weak(*x) && !Omitted(*x, o)) w.push_back(x);
        }
        std::stable_sort(w.begin(), w.end(), [&](const SketchConstraint* a, const SketchConstraint* b) {
            bool sa = SharesEntity(*a, refs), sb = SharesEntity(*b, refs);
            if (sa != sb) return sa;
            return a->id > b->id;
        });
        return w;
    };
    if (holdsNow && Implied(o, c, d)) {
        Omit strong = o;
        strong.weak = true;
        if (!mayDrop || Implied(strong, c, d)) {
            ans.status = d ? PRO_TK_BAD_CONTEXT : PRO_TK_NO_ERROR;
            return ans;
        }
        // Those sharing an entity with it are tried first; the rest of the connected part is only gathered
        // when none of those frees it.
        // Nothing is left out yet, so these are the weak ones each entity keeps by itself.
        std::vector<const SketchConstraint*> weak;
        {
            std::set<int> ids;
            for (int e : SeedsOf(c, d))
                if (auto w = weakTies_.find(e); w != weakTies_.end()) {
                    TheWork().ties += w->second.size();
                    ids.insert(w->second.begin(), w->second.end());
                }
            for (auto id = ids.rbegin(); id != ids.rend(); ++id) weak.push_back(&constraints_.at(*id));
        }
        bool freed = false, all = false;
        for (size_t i = 0; !freed; ++i) {
            if (i == weak.size()) {
                if (all) break;
                weak = weakCandidates({});
                all = true;
                if (i == weak.size()) break;
            }
            Omit trial = o;
            trial.constraints.push_back(weak[i]->id);
            if (!Implied(trial, c, d)) {
                o = trial;
                ans.dropped.push_back(weak[i]->id);
                freed = true;
            }
        }
        if (!freed && !all) weak = weakCandidates({});
        for (size_t i = 0; !freed && i < weak.size(); ++i) {
            o.constraints.push_back(weak[i]->id);
            ans.dropped.push_back(weak[i]->id);
            freed = !Implied(o, c, d);
        }
    }
    // Geometry that holds moves by its snap at most, which a neighbourhood can take; a pull is the whole part's.
    SolveReport rep = Settle(o, c, d, apply, holdsNow, mayDrop);
    // The weak constraints the solver blames give way, one of them; where it blames none (it may blame only the
    // new one, where the section holds it to first order alone, as a rectangle's two sides their equal length),
    // each weak one of the connected part is tried in turn.
    if (rep.status != PRO_TK_NO_ERROR && mayDrop) {
        std::vector<const SketchConstraint*> weak = weakCandidates(rep.failedConstraints);
        if (weak.empty()) weak = weakCandidates({});
        for (const SketchConstraint* w : weak) {
            Omit trial = o;
            trial.constraints.push_back(w->id);
            SolveReport retry = Settle(trial, c, d, apply, false, false);
            if (retry.status == PRO_TK_NO_ERROR) {
                ans.dropped.push_back(w->id);
                rep = retry;
                break;
            }
        }
    }
    if (rep.status != PRO_TK_NO_ERROR) {
        ans.dropped.clear();
        ans.status = holdsNow && c ? PRO_TK_NO_ERROR : PRO_TK_BAD_CONTEXT;
        return ans;
    }
    std::sort(ans.dropped.begin(), ans.dropped.end());
    for (int id : ans.dropped) EraseConstraint(id);
    if (apply) ans.moved = rep.moved;
    if (apply && !holdsNow) GeometryChanged();
    if (c) {
        SketchConstraint stored = *c;
        stored.id = nextConstraint_++;
        PutConstraint(stored);
        ans.id = stored.id;
    } else {
        SketchDimension stored = *d;
        stored.id = nextDimension_++;
        PutDimension(stored);
        DimensionsChanged();
        ans.id = stored.id;
        ans.value = stored.value;
    }
    return ans;
}

SketchAnswer SketchSolver::AddConstraint(int type, const std::vector<SketchRef>& refs) {
    SketchAnswer ans;
    SketchConstraint c;
    c.type = type;
    c.refs = refs;
    ans.status = Check(type, c.refs, false);
    if (ans.status != PRO_TK_NO_ERROR) return ans;
    if (Exists(c)) {
        ans.status = PRO_TK_E_FOUND;
        return ans;
    }
    return Land(&c, nullptr, true, false);
}

SketchAnswer SketchSolver::AddDimension(int type, const std::vector<SketchRef>& refs, double placeX, double placeY) {
    SketchAnswer ans;
    SketchDimension d;
    d.type = type;
    d.refs = refs;
    d.placeX = placeX;
    d.placeY = placeY;
    ans.status = Check(type, d.refs, true);
    if (ans.status != PRO_TK_NO_ERROR) return ans;
    MeasureOn(entities_, type, d.refs, &d.value, &d.orientation);
    return Land(nullptr, &d, true, false);
}

int SketchSolver::AutoConstraints() {
    // Snapping within the section epsilon only: the geometry as built is the first criterion.
    double tol = std::max(eps_, 1e-9);
    int added = 0;
    auto tryAuto = [&](int type, std::vector<SketchRef> refs) {
        SketchConstraint c;
        c.type = type;
        c.refs = std::move(refs);
        c.automatic = true;
        if (Check(type, c.refs, false) != PRO_TK_NO_ERROR || Exists(c)) return;
        if (Land(&c, nullptr, false, true).id >= 0) ++added;
    };
    // Points within tol of each other lie in the same or in neighbouring cells of this size.
    const double cell = 2 * tol;
    using Cell = std::pair<double, double>;
    auto cellOf = [cell](Pt p) { return Cell{std::floor(p.x / cell), std::floor(p.y / cell)}; };
    auto finite = [](Pt p) { return std::isfinite(p.x) && std::isfinite(p.y); };
    auto near = [&](const std::map<Cell, std::vector<size_t>>& grid, Pt p, auto f) {
        if (!finite(p)) return;
        const Cell c = cellOf(p);
        for (double dx : {-1.0, 0.0, 1.0})
            for (double dy : {-1.0, 0.0, 1.0}) {
                auto it = grid.find({c.first + dx, c.second + dy});
                if (it != grid.end())
                    for (size_t k : it->second) f(k);
            }
    };
    // Coincident end points: each cluster of end points chained member to member.
    struct End {
        SketchRef ref;
        Pt p;
    };
    // The intent manager works from the geometry as drawn, not as each addition leaves it.
    const EntityMap drawn = entities_;
    std::vector<std::vector<End>> clusters;
    std::map<Cell, std::vector<size_t>> fronts;  // clusters by the cell of their first point
    for (const auto& [id, e] : drawn) {
        std::vector<End> ends;
        if (IsPointLike(e)) ends.push_back({{id, kCenter}, {e.x1, e.y1}});
        else if (IsLine(e)) {
            ends.push_back({{id, kStart}, {e.x1, e.y1}});
            ends.push_back({{id, kEnd}, {e.x2, e.y2}});
        } else if (e.type == kArc) {
            ends.push_back({{id, kStart}, ArcStart(e)});
            ends.push_back({{id, kEnd}, ArcEnd(e)});
        }
        for (const End& x : ends) {
            size_t first = clusters.size();
            near(fronts, x.p, [&](size_t k) {
                if (k < first && Len(clusters[k].front().p - x.p) <= tol) first = k;
            });
            if (first < clusters.size()) {
                clusters[first].push_back(x);
                continue;
            }
            if (finite(x.p)) fronts[cellOf(x.p)].push_back(clusters.size());
            clusters.push_back({x});
        }
    }
    for (const auto& cl : clusters)
        for (size_t k = 1; k < cl.size(); ++k)
            if (cl[k].ref.entity != cl[k - 1].ref.entity) tryAuto(0, {cl[k - 1].ref, cl[k].ref});
    // Horizontal and vertical lines.
    for (const auto& [id, e] : drawn) {
        if (!IsLine(e) || std::hypot(e.x2 - e.x1, e.y2 - e.y1) <= tol) continue;
        if (std::fabs(e.y2 - e.y1) <= tol) tryAuto(1, {{id, kWhole}});
        else if (std::fabs(e.x2 - e.x1) <= tol) tryAuto(2, {{id, kWhole}});
    }
    // Tangency where an arc meets a line or another arc smoothly: the pairs of curves with end points near
    // each other, in the order of their ids.
    auto endsOf = [](const SketchEntity& e, Pt out[2]) {
        if (IsLine(e)) {
            out[0] = {e.x1, e.y1};
            out[1] = {e.x2, e.y2};
        } else {
            out[0] = ArcStart(e);
            out[1] = ArcEnd(e);
        }
    };
    std::vector<const std::pair<const int, SketchEntity>*> curves;
    std::map<Cell, std::vector<size_t>> curveEnds;
    for (const auto& kv : drawn) {
        if (!IsLine(kv.second) && kv.second.type != kArc) continue;
        Pt ends[2];
        endsOf(kv.second, ends);
        for (const Pt& p : ends)
            if (finite(p)) curveEnds[cellOf(p)].push_back(curves.size());
        curves.push_back(&kv);
    }
    std::set<std::pair<size_t, size_t>> meeting;
    for (size_t i = 0; i < curves.size(); ++i) {
        Pt ends[2];
        endsOf(curves[i]->second, ends);
        for (const Pt& p : ends)
            near(curveEnds, p, [&](size_t j) {
                if (j > i) meeting.insert({i, j});
            });
    }
    for (const auto& [i, j] : meeting) {
        const SketchEntity& a = curves[i]->second;
        const SketchEntity& b = curves[j]->second;
        bool pair = (a.type == kArc && (IsLine(b) || b.type == kArc)) || (IsLine(a) && b.type == kArc);
        if (!pair) continue;
        Pt ea[2], eb[2];
        endsOf(a, ea);
        endsOf(b, eb);
        bool smooth = false;
        for (int p = 0; p < 2 && !smooth; ++p)
            for (int q = 0; q < 2 && !smooth; ++q) {
                if (Len(ea[p] - eb[q]) > tol) continue;
                Pt da = IsLine(a) ? Pt{a.x2 - a.x1, a.y2 - a.y1} : ea[p] - Pt{a.cx, a.cy};
                Pt db = IsLine(b) ? Pt{b.x2 - b.x1, b.y2 - b.y1} : eb[q] - Pt{b.cx, b.cy};
                double la = Len(da), lb = Len(db);
                if (la <= 0 || lb <= 0) continue;
                // A line is tangent where it is square to the radius; two arcs where their radii align.
                double err = (IsLine(a) || IsLine(b)) ? std::fabs(Dot(da, db)) : std::fabs(Cross(da, db));
                smooth = err / (la * lb) <= tol;
            }
        if (smooth) tryAuto(4, {{curves[i]->first, kWhole}, {curves[j]->first, kWhole}});
    }
    // Equal radii: every arc or circle made equal to the first of its radius.
    std::vector<int> heads;
    std::multimap<double, size_t> headsByRadius;
    for (const auto& [id, e] : drawn) {
        if (!IsCircleLike(e)) continue;
        const double radius = e.radius;
        size_t first = heads.size();
        if (std::isfinite(radius))
            for (auto h = headsByRadius.lower_bound(radius - 2 * tol);
                 h != headsByRadius.end() && h->first <= radius + 2 * tol; ++h)
                if (h->second < first && std::fabs(drawn.at(heads[h->second]).radius - radius) <= tol)
                    first = h->second;
        if (first < heads.size()) {
            tryAuto(6, {{heads[first], kWhole}, {id, kWhole}});
            continue;
        }
        if (std::isfinite(radius)) headsByRadius.insert({radius, heads.size()});
        heads.push_back(id);
    }
    return added;
}

SolveReport SketchSolver::Solve() {
    // Only the parts of the section where something does not hold are solved, each a system of its own:
    // elsewhere the solver would only nudge the geometry.
    const double tol = Tolerance(eps_);
    std::set<int> loose;
    for (const auto& kv : constraints_)
        if (!ConstraintHolds(entities_, kv.second, tol))
            for (const SketchRef& r : kv.second.refs) loose.insert(r.entity);
    for (const auto& kv : dimensions_)
        if (!DimensionHolds(entities_, kv.second, tol, Scale()))
            for (const SketchRef& r : kv.second.refs) loose.insert(r.entity);
    SolveReport rep;
    if (loose.empty()) return rep;
    const Omit none;
    std::set<int> seen, moved, fc, fd;
    EntityMap solved;
    for (int e : loose) {
        if (seen.count(e)) continue;
        const std::set<int> part = Component({e}, none);
        seen.insert(part.begin(), part.end());
        EntityMap g;
        SolveReport r = Run(Within(part, none, nullptr), nullptr, nullptr, false, 0, &g, kBlame);
        if (r.status != PRO_TK_NO_ERROR) {
            rep.status = r.status;
            rep.slvsResult = r.slvsResult;
            fc.insert(r.failedConstraints.begin(), r.failedConstraints.end());
            fd.insert(r.failedDimensions.begin(), r.failedDimensions.end());
            continue;
        }
        moved.insert(r.moved.begin(), r.moved.end());
        solved.insert(g.begin(), g.end());
    }
    if (rep.status != PRO_TK_NO_ERROR) {
        rep.failedConstraints.assign(fc.begin(), fc.end());
        rep.failedDimensions.assign(fd.begin(), fd.end());
        return rep;
    }
    for (auto& kv : solved) entities_[kv.first] = kv.second;
    GeometryChanged();
    rep.moved.assign(moved.begin(), moved.end());
    return rep;
}

void SketchSolver::Restore(const SketchConstraint& c) {
    PutConstraint(c);
    nextConstraint_ = std::max(nextConstraint_, c.id + 1);
}

void SketchSolver::Restore(const SketchDimension& d) {
    PutDimension(d);
    DimensionsChanged();
    nextDimension_ = std::max(nextDimension_, d.id + 1);
}

void SketchSolver::RestoreNextIds(int nextConstraint, int nextDimension) {
    nextConstraint_ = std::max(nextConstraint_, nextConstraint);
    nextDimension_ = std::max(nextDimension_, nextDimension);
}

}  // namespace simhost

// The SolveSpace library's temporary memory. The library asks its platform for zeroed blocks that live until its
// solve ends, and gives them all back at once at the end of each solve. The host is that platform: the blocks come
// from an arena of the thread's, released whole. The library's own temporary heap (as the distribution builds it,
// with its allocator's checks on every block, and made anew for each solve) took most of a sketch's time.
namespace SolveSpace::Platform {

void* AllocTemporary(std::size_t size);
void FreeAllTemporary();

namespace {
std::pmr::monotonic_buffer_resource& Scratch() {
    thread_local std::pmr::monotonic_buffer_resource arena(std::size_t{1} << 20);
    return arena;
}
}  // namespace

void* AllocTemporary(std::size_t size) {
    void* p = Scratch().allocate(size ? size : 1, alignof(std::max_align_t));
    std::memset(p, 0, size);
    ++simhost::TheWork().scratchBlocks;
    return p;
}

void FreeAllTemporary() {
    Scratch().release();
    ++simhost::TheWork().scratchReleases;
}

}  // namespace SolveSpace::Platform

// The library's clock. Its only reader is the search for the constraints to blame for a system that solved
// short of full rank: it tries the system without each constraint in turn, checking the clock before each, and
// gives up once the clock has moved (its time-out is none, in the group the library makes for each solve). On a
// wall clock the same system would blame two, one or none of its constraints depending on the millisecond the
// search began in. The host's clock counts the library's reads instead, from the start of each solve, and moves
// once every so many: the search of a system tries at most a fixed amount of work, its constraints tried times
// the constraints it holds, and gives the same answer on every run.
namespace {
struct LibraryClock {
    uint64_t reads = 0;
    uint64_t perTick = 1;
};
LibraryClock& TheLibraryClock() {
    thread_local LibraryClock clock;
    return clock;
}
}  // namespace

namespace simhost::sketch_geometry {

void StartLibraryClock(size_t constraints) {
    constexpr size_t kSearchWork = 20000;
    LibraryClock& c = TheLibraryClock();
    c.reads = 0;
    c.perTick = std::max<size_t>(2, kSearchWork / std::max<size_t>(1, constraints));
}

}  // namespace simhost::sketch_geometry

namespace SolveSpace {

int64_t GetMilliseconds();

int64_t GetMilliseconds() {
    LibraryClock& c = TheLibraryClock();
    return static_cast<int64_t>(c.reads++ / c.perTick);
}

}  // namespace SolveSpace
