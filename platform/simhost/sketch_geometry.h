// The section's plane geometry as the sketch solver reads it: entity kinds and senses, points and curves of
// the entities, and the residual of a constraint or the measure of a dimension on a set of entities.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "platform/math_constants.h"
#include "platform/simhost/sketch_solver.h"

namespace simhost::sketch_geometry {

enum EntType {
    kPoint = 1,
    kLine = 2,
    kCenterLine = 3,
    kArc = 4,
    kCircle = 5,
    kCoordSys = 6,
    kConstrCircle = 10,
    kEllipse = 12
};
enum Sense { kWhole = 1, kStart = 2, kEnd = 3, kCenter = 4 };
inline bool IsPointLike(const SketchEntity& e) { return e.type == kPoint || e.type == kCoordSys; }
inline bool IsLine(const SketchEntity& e) { return e.type == kLine || e.type == kCenterLine; }
inline bool IsCircleLike(const SketchEntity& e) {
    return e.type == kArc || e.type == kCircle || e.type == kConstrCircle;
}
inline bool IsSolved(const SketchEntity& e) {
    return IsPointLike(e) || IsLine(e) || IsCircleLike(e) || e.type == kEllipse;
}
struct Pt {
    double x = 0, y = 0;
};
inline Pt operator-(Pt a, Pt b) { return {a.x - b.x, a.y - b.y}; }
inline Pt operator+(Pt a, Pt b) { return {a.x + b.x, a.y + b.y}; }
inline Pt operator*(double s, Pt a) { return {s * a.x, s * a.y}; }
inline double Dot(Pt a, Pt b) { return a.x * b.x + a.y * b.y; }
inline double Cross(Pt a, Pt b) { return a.x * b.y - a.y * b.x; }
inline double Len(Pt a) { return std::hypot(a.x, a.y); }
Pt ArcStart(const SketchEntity& e);
Pt ArcEnd(const SketchEntity& e);
// The point an entity gives for a sense, as the sketcher reads references.
bool PointOf(const SketchEntity& e, int sense, Pt* p);
// Signed distance of p from the line a→b, with the solver's own sign (negative on the left).
double SignedLineDistance(Pt p, Pt a, Pt b);
inline double AngleBetweenDeg(Pt d1, Pt d2) { return std::atan2(std::fabs(Cross(d1, d2)), Dot(d1, d2)) * 180.0 / kPi; }
using EntityMap = std::map<int, SketchEntity>;
const SketchEntity* Find(const EntityMap& m, int id);
bool RefPoint(const EntityMap& m, const SketchRef& r, Pt* p);
// A reference that names a point (rather than a whole curve).
bool IsPointRef(const EntityMap& m, const SketchRef& r);
bool IsCurveRef(const EntityMap& m, const SketchRef& r, bool (*kind)(const SketchEntity&));
bool LineOf(const EntityMap& m, const SketchRef& r, Pt* a, Pt* b);
// Residual of a constraint on the given geometry (lengths in section units).
int ResidualOn(const EntityMap& m, int type, const std::vector<SketchRef>& refs, double* out);
// What a dimension measures on the given geometry; sign gets the solver's orientation of signed types.
int MeasureOn(const EntityMap& m, int type, const std::vector<SketchRef>& refs, double* value, double* sign);
double AngleNear(double a, double ref);
std::string SignatureKey(const SketchConstraint& c);
// Automatic constraints yield to the user's, except coincidences, which hold the profile together.
inline bool Weak(const SketchConstraint& c) { return c.automatic && c.type != 0; }
bool SharesEntity(const SketchConstraint& a, const std::vector<SketchRef>& refs);

}  // namespace simhost::sketch_geometry
