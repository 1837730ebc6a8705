// Landing a DSL sketch's constraints in its live host section, and the checks that keep it honest: a
// constraint is created only where the rebuilt coordinates already satisfy it, and what the host stored is
// compared with what was asked. [UI thread] Lengths in section units (the model's length unit).
#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/sketch/sketch_section.h"
#include "common/sketch_constraint_check.h"
#include "platform/toolkit/pro_types.h"

namespace zelto {

// The host's section constraint types, as ProSectionConstraintCreate takes them.
enum : int {
    kConstraintSamePoint = 0,
    kConstraintHorizontalLine = 1,
    kConstraintVerticalLine = 2,
    kConstraintPointOnEntity = 3,
    kConstraintTangent = 4,
    kConstraintPerpendicular = 5,
    kConstraintEqualRadii = 6,
    kConstraintParallel = 7,
    kConstraintEqualLength = 8,
    kConstraintSymmetry = 14,          // references point, point, axis
    kConstraintHorizontalPoints = 30,  // two points at one height
    kConstraintVerticalPoints = 31,    // two points one above the other
    kConstraintMiddlePoint = 35,       // a point at the middle of an entity
};

// One reference as the host sketcher takes it. Point types: 1 WHOLE, 2 START, 3 END, 4 CENTER.
struct SectionRefPair {
    int entity = -1;
    int pointType = 1;
};

// One section entity read into a plain record; `valid` false for types not filled (splines, conics, ...).
struct SectionEntityGeom {
    int id = -1;
    int type = 0;
    double start[2] = {0, 0};
    double end[2] = {0, 0};
    double center[2] = {0, 0};
    double radius = 0;
    double rx = 0, ry = 0;
    double angle1 = 0, angle2 = 0;
    bool valid = false;
};

using SectionEntitySnapshot = std::map<int, SectionEntityGeom>;

// ---- checks ----
// The constraint's (entity, point type) pairs with its type and status; false when the host refuses (its status
// in *getStatus when asked).
bool ReadSectionConstraint(ProSection section, int id, int* type, int* status, std::vector<SectionRefPair>* pairs,
                           int* getStatus = nullptr);
// "entity/pointType" pairs joined by ",", for the log.
std::string SectionRefPairsText(const std::vector<SectionRefPair>& pairs);
bool ReadSectionEntityGeom(ProSection section, int entityId, SectionEntityGeom* out);
bool SectionEntityPointFor(const SectionEntityGeom& geom, int pointType, double out[2]);
// Distance from the infinite line of a LINE / CENTER_LINE record; -1 when there is no such line.
double PointToLineDistance(const double p[2], const SectionEntityGeom& line);
// "t<type>" then the sorted "|entity:pointType" pairs; reference order does not matter.
std::string ConstraintSignature(int type, const std::vector<SectionRefPair>& pairs);
bool ConstraintResidual(ProSection section, int type, const std::vector<SectionRefPair>& pairs, double* residual,
                        std::string* text);
bool HvFrameSwapEnabled();
// A horizontal or vertical constraint whose direction the fill's in-plane map turned onto the other axis: the
// host type that holds in the section; false without a valid map, or when the map keeps the axis.
bool SwapHvForSectionFrame(const SectionPlaneMap& map, const std::string& constraintName, bool twoPoint, int* newType,
                           std::string* message);
// A sketch's geometries by id as the pick points find them: a construction copy first, else the first of the
// sketch's "geometries" with the id. It points into both, which must outlive it unchanged.
using SketchGeometryIndex = std::unordered_map<std::string, const nlohmann::json*>;
SketchGeometryIndex IndexSketchGeometries(const nlohmann::json& sketch, const nlohmann::json& constructionGeoms);
// The point that picks the geometry's part in the section, the geometry found through the index.
bool ConstraintPickPoint(const SketchGeometryIndex& geometries, const std::string& geomId, int partCode, double out[2]);
bool ConstraintMatchesRequest(ProSection section, int constraintId, int type, const std::vector<SectionRefPair>& pairs);
std::string DescribeSectionConstraint(ProSection section, int constraintId);
SectionEntitySnapshot SnapshotSectionEntities(ProSection section);
double MaxEntityDisplacement(ProSection section, const SectionEntitySnapshot& snapshot, int* entityId);

// ---- landing ----
// Off when "zelto_no_skconstr.txt" is in the deployment root.
bool SketchConstraintLandingEnabled();
bool MapConstraintType(const SketchConstraintCheck& record, int* hostType, std::string* reason);
bool MapPartToPointType(int partCode, int* pointType, std::string* reason);
std::set<std::string> CollectSweptArcIds(const nlohmann::json& sketch);
std::set<int> SectionConstraintIdSet(ProSection section);
// The same ids ascending in a plain list (empty when the call fails), for a landing that compares them at each
// constraint.
std::vector<int> SectionConstraintIdList(ProSection section);

// A sketch-level note: featId -1, featName the sketch id, creoType "sketch", level 0, kind 0.
void PushSketchNote(const std::string& sketchId, const std::string& reason);

// Lands the node's "constraints" in the solved section, with what filling the section left in stash;
// reports through the engine log and featureWarnings.
void LandSketchConstraints(ProSection section, const nlohmann::json& sketch, const SectionIdMap& idMap,
                           const std::string& sketchId, const SectionConstraintStash& stash);

// ---- probe (operator diagnostics) ----
// Constraint ids of the section; -1 without a section or when the host refuses.
int CountSectionConstraints(ProSection section);
void DumpSectionConstraints(ProSection section, const std::string& tag, const std::string& sketchId);
void ProbeConstraintCreate(ProSection section, const std::string& sketchId, const std::string& tag, int type, int p1,
                           int p2, bool toolkitArray);
// Runs the experiments named in "zelto_probe_secconstr.txt"; nothing without the file.
void ProbeSectionConstraints(ProSection section, const std::string& sketchId);
// The experiments of a given token text (the file's whole content).
void RunSectionConstraintProbe(ProSection section, const std::string& sketchId, const std::string& tokens);

// ---- construction entities ----
// Off when "zelto_no_skconstr_construction.txt" is in the deployment root.
bool ConstructionEntitiesEnabled();
// A node of the document takes this sketch as its profile and names geomId as its "rotateAxis".
bool IsSketchRotateAxis(const std::string& sketchId, const std::string& geomId);
void MapPointToSection(const SectionPlaneMap& map, double& x, double& y);
void MapJsonPointToSection(const SectionPlaneMap& map, nlohmann::json& point);
// Adds to the section, as construction entities, the geometries and sketch datums that the constraints (or
// other features, as axes) name and the profile left out; records them in the id map, the in-plane map in
// stash->map and copies of the geometry added in stash->constructionGeoms (appended). Never changes the node.
void AddConstraintConstructionEntities(ProSection section, const nlohmann::json& sketchNode, const SectionPlaneMap& map,
                                       SectionIdMap* entityIds, const std::string& sketchId,
                                       SectionConstraintStash* stash);

// ---- upkeep of a rebuilt copy's constraints ----
// Removes the constraints that name a geometry no longer in "geometries" (datums "$..." never count); the
// first six removed are listed in `notes`. The number removed.
int DropConstraintsOnTrimmedEntities(nlohmann::json& sketchNode, std::string* notes);
// "start" and "end" trade places in the object references to the reversed geometries. The number changed.
int SwapReversedEndpointParts(nlohmann::json& sketchNode, const std::set<std::string>& reversed);

}  // namespace zelto
