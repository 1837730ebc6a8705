// Mates of an assembly document: references resolved to host selections, candidate constraint sets, the
// residual against the document matrix, and the face picking the references use.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/assembly/asm_export.h"
#include "common/ref_parse.h"
#include "common/v2_doc.h"

struct ResolvedMateRef {
    bool ok = false;
    ProSelection selection = nullptr;
    ProGeomitem item{PRO_TYPE_UNUSED, -1, nullptr};
    std::string kind;  // "plane", "axis", "edge" or "revolved"
    std::string error;
    ComponentPlacement* placement = nullptr;
    bool geometryOk = false;
    bool isPlane = false;
    double point[3] = {0, 0, 0};
    double direction[3] = {0, 0, 1};
    double radius = 0;
    int surfaceType = 0;
};

struct SurfaceDescription {
    bool ok = false;
    bool isPlane = false;
    double origin[3] = {0, 0, 0};
    double direction[3] = {0, 0, 1};
    double radius = 0;
    int surfaceType = 0;
};

struct ConstraintCandidate {
    int type = 0;
    double offset = 0;
};

struct MateItem {
    std::string id;
    std::string constraintName;
    std::string alignment;
    double value = 0;
    ResolvedMateRef moving;
    ResolvedMateRef other;
    std::vector<ConstraintCandidate> candidates;
    std::string why;
    nlohmann::json item;
};

// Part documents parsed for picking, each with the JSON its records point into.
struct PickingDocument {
    nlohmann::json root;
    zelto::V2Document doc;
};
typedef std::map<std::string, PickingDocument> PartDocumentCache;

// One surface of a solid as the face picks compare it with their selectors: its form read once.
struct MatePickSurface {
    ProSurface surface = nullptr;
    bool read = false;  // false: its data could not be read, and it matches nothing
    int type = 0;
    int orient = 0;
    bool axisOk = false;  // the frame's third axis (a plane's normal, an axis) could be made unit
    double origin[3] = {0, 0, 0};
    double axis[3] = {0, 0, 1};
    double radius1 = 0, radius2 = 0;
    double uvMin[2] = {0, 0}, uvMax[2] = {0, 0};
};

// The surfaces of one solid about an axis of one direction (cylinders and tori), by where their axes pass
// through a plane across that direction: cells of a grid as wide as the farthest any of them reaches from its axis.
struct MateAxisGroup {
    double axis[3] = {0, 0, 1};
    double u[3] = {1, 0, 0}, v[3] = {0, 1, 0};  // the plane's directions
    double cell = 1;
    std::map<std::pair<long long, long long>, std::vector<std::size_t>> cells;  // indices into the solid's list
};

// The surfaces of one solid as the face picks compare them, in the order the host visits them; those about an
// axis by their axes' places, the rest (planes, cones) compared with every selector.
struct MateSolidSurfaces {
    std::vector<MatePickSurface> list;
    std::vector<MateAxisGroup> groups;
    std::vector<std::size_t> others;
};

// The surfaces of the solids one mates run picks faces on, each solid's read at its first pick: the solids stay
// as they are while the mates are read.
typedef std::map<ProSolid, MateSolidSurfaces> MateSurfaceCache;

// How many surfaces the face picks of mates have read from the host so far.
long MateSurfacesRead();
// How many of those surfaces the face picks have compared with their selectors so far.
long MateSurfacesCompared();

// ---- References --------------------------------------------------------------------------------------------
ComponentPlacement* FindPlacementById(const AsmMateContext& ctx, const std::string& id);
const char* AsmDatumLiteralDirection(const std::string& literal, double dir[3]);
zelto::V2Document* LoadPartDocumentForPicking(PartDocumentCache& cache, const AsmMateContext& ctx,
                                              const std::string& partId);
SurfaceDescription DescribeSurfaceItem(const ProGeomitem& item);
void MateRefToAssemblyFrame(const AsmMateContext& ctx, const ResolvedMateRef& ref, double point[3], double dir[3]);
bool CreateAssemblyDatumAxis(ProSolid assembly, const double origin[3], const double dir[3], double scale,
                             ProGeomitem& out);
void ResolveMateRef(AsmMateContext& ctx, PartDocumentCache& cache, MateSurfaceCache& surfaces,
                    const nlohmann::json& ref, bool concentric, bool movingSide, std::vector<ProGeomitem>& createdAxes,
                    ResolvedMateRef& out);
nlohmann::json MateRefJson(const ResolvedMateRef& ref);
bool PickFaceBySelector(ProSolid owner, const zelto::TopoFaceSelector& selector, MateSurfaceCache& surfaces,
                        ProGeomitem& out, std::string& err);

// ---- Constraint sets ----------------------------------------------------------------------------------------
const char* ConstraintTypeName(int type);
void MateToConstraintCandidates(MateItem& item, double translationFactor);
int SetComponentConstraints(AsmMateContext& ctx, const ComponentPlacement& placement,
                            const std::vector<MateItem*>& items, const std::vector<int>& choice, std::string& text);
double ComponentPlacementResidual(const AsmMateContext& ctx, int featId, const double docMatrix[16],
                                  double placed[16] = nullptr);
// Sets the component's position to its document matrix (translation in the assembly's units); the host's status.
ProError PositionAtDocumentMatrix(const AsmMateContext& ctx, const ComponentPlacement& placement, ProFeature& feature);
void RevertComponentToMatrix(AsmMateContext& ctx, const ComponentPlacement& placement, nlohmann::json& out);
