// The simulated sketcher's solver and intent manager, on the SolveSpace constraint solver.
//
// Usage (one SketchSolver per section, owned by the section):
//   SketchSolver s;                       s.SetEpsilon(section.epsilon);
//   s.SetEntity(SketchEntityFromRecord(id, rec, construction)); ...   // sketch_solver_records.h
//   s.AutoConstraints(); s.Solve();       // intent manager switched on: the section is solved
//   SketchAnswer a = s.AddConstraint(type, {{ent, sense}, ...});      // ProSectionConstraintCreate
//   SketchAnswer d = s.AddDimension(type, {{ent, sense}, ...}, x, y); // ProSecdimCreate (d.value measured)
//   s.SetDimensionValue(id, v); SolveReport r = s.Solve();            // a relation changed a dimension
//   if (r.status == 0) for (int id : r.moved) SketchEntityToRecord(*s.Entity(id), rec_of(id));
//   else the feature fails to regenerate.
// Constraint, dimension and sense codes are the toolkit's (constraint types 0..35, dimension types 2..26,
// senses 1 WHOLE, 2 START, 3 END, 4 CENTER); statuses are PRO_TK_* values. Constraint and dimension ids are
// two sequences from 0, never reused. Everything is deterministic: the same calls give the same ids and
// geometry. The point nearest the section origin keeps its place when the section is solved.
// Single-threaded; the solver copies what it is given and owns nothing of the caller's.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace simhost {

// One 2-D section entity, in section coordinates. Type codes as the toolkit's entity records:
// 1 point, 6 coordinate system (a point), 2 line, 3 centre line, 4 arc, 5 circle, 10 construction circle,
// 12 ellipse, 8 spline, 15 B-spline. Splines take part in nothing the solver does and never move.
struct SketchEntity {
    int id = 0;
    int type = 0;
    double x1 = 0, y1 = 0;  // point; line / centre line start
    double x2 = 0, y2 = 0;  // line / centre line end
    double cx = 0, cy = 0;  // arc, circle, ellipse centre
    double radius = 0;      // arc, circle
    double startAngle = 0;  // arc, radians; the arc runs counter-clockwise from start to end
    double endAngle = 0;
    double rx = 0, ry = 0;  // ellipse radii (axes along section x and y)
    bool construction = false;
};

// One reference of a constraint or dimension: section entity id and point type (sense).
struct SketchRef {
    int entity = 0;
    int sense = 1;
};

// The answer of a creation: status (0, or a PRO_TK_* failure), the new id (-1 when none was made, which
// with status 0 means the constraint is implied by the existing ones) and, for dimensions, the value the
// current geometry gives.
struct SketchAnswer {
    int status = 0;
    int id = -1;
    double value = 0;
    std::vector<int> dropped;  // constraint ids the intent manager removed as now redundant
    std::vector<int> moved;    // entities the creation moved (only for one the geometry did not satisfy)
};

struct SketchConstraint {
    int id = -1;
    int type = 0;
    std::vector<SketchRef> refs;  // as stored: a point entity's reference reads CENTER
    bool automatic = false;       // made by the intent manager (weak: may be dropped as redundant)
    int status = 1;               // the constraint status the host reports (1 enabled)
};

struct SketchDimension {
    int id = -1;
    int type = 0;
    std::vector<SketchRef> refs;
    double placeX = 0, placeY = 0;
    double value = 0;        // the driving value: lengths in section units, angles in degrees
    double orientation = 1;  // which side the geometry lay on when it was made (signed distances)
};

// What the solvers of this process have handed to SolveSpace: systems solved and the unknowns they held; and
// the systems told unsolvable by their count of equations, never handed over. And the temporary memory the
// library took from the host while it solved: the blocks, and the times it gave them all back. And the ties
// (an entity's constraints and dimensions) the solvers read to find what a test or landing takes.
struct SolveWork {
    uint64_t systems = 0;
    uint64_t unknowns = 0;
    uint64_t toldByCount = 0;
    uint64_t scratchBlocks = 0;
    uint64_t scratchReleases = 0;
    uint64_t ties = 0;
};

struct SolveReport {
    int status = 0;                      // 0 solved; PRO_TK_GENERAL_ERROR when the section cannot be solved
    int slvsResult = 0;                  // the solver's own result code
    std::vector<int> moved;              // ids of entities whose geometry changed, ascending
    std::vector<int> failedConstraints;  // constraint ids the solver blames on failure
    std::vector<int> failedDimensions;   // dimension ids the solver blames on failure
};

class SketchSolver {
public:
    SketchSolver();

    // Whether a test or landing looks at growing neighbourhoods of its entities first (the default), or at once
    // at the whole connected part of the section they join, the answer the neighbourhoods must agree with.
    void SetNeighbourhoods(bool on) { neighbourhoods_ = on; }

    // The section epsilon: the intent manager snaps within it; a constraint holds within 10 x eps.
    void SetEpsilon(double eps);
    double Epsilon() const { return eps_; }

    // Adds or replaces an entity. Constraints and dimensions on it stay; the next Solve uses the new geometry.
    void SetEntity(const SketchEntity& e);
    // Removes an entity with every constraint and dimension that refers to it.
    void RemoveEntity(int id);
    bool HasEntity(int id) const { return entities_.count(id) != 0; }
    const SketchEntity* Entity(int id) const;
    const std::map<int, SketchEntity>& Entities() const { return entities_; }

    // The intent manager: adds the constraints the current geometry already has and the section lacks
    // (coincident end points, horizontal and vertical lines, tangency at shared end points, equal radii).
    // Returns the number added.
    int AutoConstraints();

    // ProSectionConstraintCreate. 0 with a new id; 0 without an id when implied; -5 when the same constraint
    // exists; -18 for a symmetry given axis first; -3 for references the type cannot take; -8 when it
    // conflicts with the constraints and dimensions that cannot yield. A constraint the geometry satisfies
    // within 10 x eps leaves every entity where it is; one it does not satisfy pulls the geometry over.
    SketchAnswer AddConstraint(int type, const std::vector<SketchRef>& refs);
    int DeleteConstraint(int id);  // 0 or -4
    const SketchConstraint* Constraint(int id) const;
    std::vector<int> ConstraintIds() const;
    const std::map<int, SketchConstraint>& Constraints() const { return constraints_; }

    // ProSecdimCreate: the dimension is made with the value the current geometry gives and moves nothing.
    // -3 for references the type cannot take; -8 when it would over-constrain the section.
    SketchAnswer AddDimension(int type, const std::vector<SketchRef>& refs, double placeX, double placeY);
    int DeleteDimension(int id);  // 0 or -4
    const SketchDimension* Dimension(int id) const;
    std::vector<int> DimensionIds() const;
    const std::map<int, SketchDimension>& Dimensions() const { return dimensions_; }
    // A count that grows with every change to any solver's set of dimensions: `solver`'s dimension ids are as
    // they were when the count stood at `revision` (told without reading the solver, which a model with many
    // sketches would otherwise walk at every dimension sync).
    static uint64_t DimensionRevision();
    static bool DimensionsUnchangedSince(const SketchSolver* solver, uint64_t revision);
    // Whether at most one solver changed its set of dimensions since `revision`: that one in `only` (null when
    // none did).
    static bool AtMostOneChangedSince(uint64_t revision, const SketchSolver** only);
    // ProSecdimValueGet: the dimension's driving value.
    int DimensionValue(int id, double* value) const;
    // Stores a new driving value (takes effect at the next Solve). -4 unknown id, -3 value out of range.
    int SetDimensionValue(int id, double value);
    // What SetDimensionValue would answer, storing nothing.
    int CheckDimensionValue(int id, double value) const;

    // What a dimension of this type on these references measures in the current geometry (0 or -3).
    int Measure(int type, const std::vector<SketchRef>& refs, double* value) const;
    // How far the current geometry is from satisfying a constraint of this type (0 or -3).
    int Residual(int type, const std::vector<SketchRef>& refs, double* residual) const;

    // Solves the section with every constraint and dimension; on success the entities take the solved
    // geometry, on failure nothing changes. Geometry that already satisfies all of them (within 10 x eps)
    // is left as it is.
    SolveReport Solve();

    // Puts back a constraint or dimension exactly as it was stored (a model read from its file), and the
    // next ids the sequences hand out.
    void Restore(const SketchConstraint& c);
    void Restore(const SketchDimension& d);
    void RestoreNextIds(int nextConstraint, int nextDimension);
    int NextConstraintId() const { return nextConstraint_; }
    int NextDimensionId() const { return nextDimension_; }

    // The work every solver of this process has done so far.
    static SolveWork Work();

private:
    struct Region;
    struct Reach;
    // The stored constraints a test leaves out: those listed and, with weak, the ones that may give way.
    struct Omit {
        std::vector<int> constraints;
        bool weak = false;
    };
    // What a caller asks of a system: only whether it solves (a system of more equations than unknowns is
    // told without the solver, which would refuse it), the solver's own result, or also the constraints it
    // blames.
    enum Ask { kWhetherSolved, kResult, kBlame };
    // One system: the entities solved for, those it reads where they are, and the stored constraints and
    // dimensions on them, with c or d (the one landing) besides. perturb > 0 first shifts every unknown by a
    // fixed pattern. On success the solved geometry of the unknowns goes to solved (when given) and, with
    // apply, into the section.
    SolveReport Run(const Region& r, const SketchConstraint* c, const SketchDimension* d, bool apply, int perturb,
                    std::map<int, SketchEntity>* solved, Ask ask);
    bool Implied(const Omit& o, const SketchConstraint* c, const SketchDimension* d);
    int ImpliedWithin(const Region& r, const SketchConstraint* c, const SketchDimension* d);
    bool FreeWithin(const Region& r, const SketchConstraint* c, const SketchDimension* d);
    // blame: a failure names the constraints the solver blames (only a landing that may drop weak ones asks).
    SolveReport Settle(const Omit& o, const SketchConstraint* c, const SketchDimension* d, bool apply, bool local,
                       bool blame);
    bool Omitted(const SketchConstraint& c, const Omit& o) const;
    // f(kind, id, refs) for each constraint (kind 0) and dimension (kind 1) on the entity that o keeps; with
    // ownOnly, those alone that name no other entity.
    template <class F>
    void ForEachTie(int entity, const Omit& o, F f, bool ownOnly = false) const;
    Reach Around(const std::vector<int>& seeds, int depth, const Omit& o) const;
    std::set<int> Component(const std::vector<int>& seeds, const Omit& o) const;
    Region Held(const std::set<int>& unknown, const std::vector<int>& seeds, const Omit& o) const;
    Region Within(const std::set<int>& entities, const Omit& o, const std::set<int>* skip) const;
    bool HoldsOn(const std::map<int, SketchEntity>& g, const Region& r) const;
    void PutConstraint(const SketchConstraint& c);
    void EraseConstraint(int id);
    void PutDimension(const SketchDimension& d);
    void EraseDimension(int id);
    void Tie(int kind, int id, const std::vector<SketchRef>& refs);
    void Untie(int kind, int id, const std::vector<SketchRef>& refs);
    int Check(int type, std::vector<SketchRef>& refs, bool dimension) const;
    bool Exists(const SketchConstraint& c) const;
    // mayDrop: weak constraints may give way (a user's creation); snap: the solved geometry is taken even
    // when the new constraint held already (the intent manager's snapping).
    SketchAnswer Land(const SketchConstraint* c, const SketchDimension* d, bool mayDrop, bool snap);
    double Scale() const;
    double Extent(const Region& r, const std::set<int>* skip) const;
    std::pair<int, int> Anchor() const;
    void GeometryChanged();
    void DimensionsChanged() const;

    double eps_ = 1e-6;
    bool neighbourhoods_ = true;
    std::map<int, SketchEntity> entities_;
    std::map<int, SketchConstraint> constraints_;
    std::vector<int> constraintIds_;  // the keys of constraints_, ascending, listed at every creation
    std::map<int, SketchDimension> dimensions_;
    int nextConstraint_ = 0;
    int nextDimension_ = 0;
    // Each entity's constraints (kind 0) and dimensions (kind 1), and how many stored constraints have each
    // signature: the section's ties are followed from an entity, never searched for.
    std::map<int, std::vector<std::pair<int, int>>> ties_;
    std::map<int, std::vector<std::pair<int, int>>> ownTies_;  // those of ties_ that name no other entity
    std::map<int, std::set<int>> weakTies_;                    // each entity's constraints that may give way, by id
    std::map<std::string, int> signatures_;
    // The section's size and the point that holds its place, kept until an entity is set or pulled.
    mutable double scale_ = -1;
    mutable bool anchorKnown_ = false;
    mutable std::pair<int, int> anchor_{-1, 0};
};

}  // namespace simhost
