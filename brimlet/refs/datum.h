// Datum geometry of a v2 part: the custom plane, axis and point nodes with their registries (export_common.h),
// the primitives they are made of, datum planes from plane matrices (shared per three points), datum points
// at model coordinates and datum axes through two points. [UI thread] Lengths are model units throughout.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

enum PrimitiveKind : int {
    kPrimitivePlane = 0,
    kPrimitivePoint = 1,
    kPrimitiveLine = 2,
};

// One resolved element of "primitiveIds".
struct PrimitiveGeom {
    int kind = kPrimitivePlane;
    double point[3] = {0, 0, 0};
    double direction[3] = {0, 0, 0};  // unit normal or line direction; zero for a point
    bool straight = true;             // false for an arc or circle edge, whose direction is its axis
};

// The node's "name" and "id", for the give-up warnings.
struct CustomDatumLabels {
    const std::string& name;
    const std::string& id;
};

// One element of "primitiveIds" by its JSON form; false when it fits no form or does not resolve. Reports
// nothing itself beyond what the reference parsers add to the document's warnings.
bool ResolvePrimitive(const nlohmann::json& primitive, const std::string& label, PrimitiveGeom* out);
bool ResolvePlanePrimitive(const nlohmann::json& primitive, const std::string& label, double origin[3],
                           double normal[3]);
bool ResolveAxisPrimitive(const nlohmann::json& primitive, const std::string& label, double origin[3],
                          double direction[3]);
bool ResolvePointPrimitive(const nlohmann::json& primitive, const std::string& label, double point[3]);

// One FeatureWarning (creoType the node type) and an ERROR line; the only way a custom datum node fails.
void GiveUpCustomPlane(const CustomDatumLabels& labels, const std::string& message);
void GiveUpCustomAxis(const CustomDatumLabels& labels, const std::string& message);
void GiveUpCustomPoint(const CustomDatumLabels& labels, const std::string& message);

// UTF-8 into a host name without validation, cut to 31 code units; false exactly when it had to be cut.
bool Utf8ToProNameCapped(const std::string& utf8, ProName out);

// A datum point feature at model coordinates, offset from the part's "PRT_CSYS_DEF"; the creation status
// (or the coordinate system lookup's when that fails). The name, when given, is set on the new feature.
ProError createCarPoint(ProFeature* out, ProMdl* model, double x, double y, double z, const ProCharType* name);

// A datum plane feature through three point selections; `name` in: wanted (may be empty), out: the name
// the plane carries. The creation status.
ProError ProDatumPlaneCreateByThreePoints(ProMdl model, ProSelection p0, ProSelection p1, ProSelection p2,
                                          ProName name);

// The host name of a datum plane for a 16-number column-major plane matrix (model units), made through three
// datum points unless this export made one for the same three points already. False only for an unusable
// matrix (nothing is created); otherwise `out` holds the name to select the plane by.
bool GetPlaneNameFromMatrix(ProMdl* model, const nlohmann::json& matrix, const std::string& requestedName, ProName out);

// A point and a unit normal by the form's rule; outputs written only on success. Unless quiet, a failure
// writes its reason into *reason when that is given and still empty.
bool SolvePlaneForm(const std::string& form, const std::vector<PrimitiveGeom>& primitives, double angleDeg,
                    double offset, bool quiet, double point[3], double normal[3], std::string* reason);

// The builders of the "customPlane", "customAxis" and "customPoint" nodes; success shows as the registry
// entries, failure as one give-up warning. The axis and point builders make no host feature.
void BuildCustomPlane(const nlohmann::json& node, ProMdl* model);
void BuildCustomAxis(const nlohmann::json& node, ProMdl* model);
void BuildCustomPoint(const nlohmann::json& node, ProMdl* model);

// Files the customAxis and customPoint nodes that can be built ahead of the node loop, so that earlier nodes
// may name them; a trial that fails leaves no warning behind. An element of bodies that is not an object
// throws the JSON library's type error.
void PrescanReferenceGeometry(const nlohmann::json& bodies, ProMdl* model);

// Two datum points and a datum axis feature through them, into *out; the axis creation's status.
ProError CreateDatumAxisThroughPoints(double x1, double y1, double z1, double x2, double y2, double z2, ProMdl* model,
                                      ProFeature* out);

}  // namespace zelto
