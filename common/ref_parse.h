// The reference forms of the modelling language: how a node names a plane, an axis, a point, a curve, an
// edge or a face, read into plain records with the document's units applied. Parsing never calls the host.
// [UI thread] A parser refuses a malformed reference with false and one document warning (label + "：" +
// the case's text); it writes its output only on success. A null output gives false without a warning.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/json_util.h"

namespace zelto {

struct V2Document;

struct TopoEdgeSelector {
    bool valid = false;
    std::string type;
    std::string parent;
    bool hasMidPt = false;
    Vec3 midPt{0, 0, 0};
    bool hasDirection = false;
    Vec3 direction{0, 0, 1};
    bool hasStartPt = false;
    Vec3 startPt{0, 0, 0};
    bool hasEndPt = false;
    Vec3 endPt{0, 0, 0};
    bool hasCenter = false;
    Vec3 center{0, 0, 0};
    bool hasRadius = false;
    double radius = 0;
    bool hasLength = false;
    double length = 0;
    bool hasSupportPlaneNormal = false;
    Vec3 supportPlaneNormal{0, 0, 1};
    bool hasAxisDir = false;
    Vec3 axisDir{0, 0, 1};
};

struct TopoFaceSelector {
    bool valid = false;
    std::string type;
    std::string parent;
    Vec3 pointOnFace{0, 0, 0};
    Vec3 normal{0, 0, 1};
    bool hasArea = false;
    double area = 0;
    bool hasRadius = false;
    double radius = 0;
    bool hasSemiAngle = false;
    double semiAngle = 0;  // degrees
    bool hasMajorRadius = false;
    double majorRadius = 0;
    bool hasMinorRadius = false;
    double minorRadius = 0;
    bool hasAxisDir = false;
    Vec3 axisDir{0, 0, 1};
};

enum AxisRefKind : int {
    kAxisRefNone = 0,
    kAxisRefX = 1,
    kAxisRefY = 2,
    kAxisRefZ = 3,
    kAxisRefTopoEdge = 4,
    kAxisRefAxisLine = 5,  // an axisLine object or a customAxis id
    kAxisRefDirection = 6,
    kAxisRefSketchGeometry = 7,
};

struct AxisRef {
    int kind = kAxisRefNone;
    Vec3 origin{0, 0, 0};
    Vec3 direction{0, 0, 1};
    TopoEdgeSelector edge;
    std::string sketchId;
    std::string geomId;
    bool hasEndPoint = false;
    Vec3 endPoint{0, 0, 0};
};

enum PlaneRefKind : int {
    kPlaneRefNone = 0,
    kPlaneRefXoy = 1,
    kPlaneRefYoz = 2,
    kPlaneRefZox = 3,
    kPlaneRefTopoFace = 4,
};

struct PlaneRef {
    int kind = kPlaneRefNone;
    TopoFaceSelector face;  // valid only for kPlaneRefTopoFace
};

enum PointRefKind : int {
    kPointRefNone = 0,
    kPointRefModel = 1,  // model coordinates, also a customPoint id
    kPointRefSketchVertex = 2,
    kPointRefTopoVertex = 3,
};

struct PointRef {
    int kind = kPointRefNone;
    Vec3 position{0, 0, 0};
    std::string sketch;
    std::string geom;
    std::string parent;
};

enum CurveRefKind : int {
    kCurveRefNone = 0,
    kCurveRefWholeSketch = 1,
    kCurveRefSketchCurve = 2,
    kCurveRefTopoEdge = 3,
    kCurveRefHelix = 4,
};

struct CurveRef {
    int kind = kCurveRefNone;
    std::string sketch;
    std::string geom;
    TopoEdgeSelector edge;
    std::string helix;  // kind 4, and kind 3 when the selector's parent is a helix node
};

// The custom datum lookups of the current export; each fills its outputs and answers true for a filed id.
struct CustomDatumLookupHooks {
    bool (*customAxis)(const std::string& id, double origin[3], double direction[3]) = nullptr;
    bool (*customPoint)(const std::string& id, double position[3]) = nullptr;
};

// [UI thread] Stores the pointer (not a copy; the table must outlive the export). Null switches the
// customAxis and customPoint string forms off.
void SetCustomDatumLookupHooks(const CustomDatumLookupHooks* hooks);

bool ParseTopoEdgeSelector(V2Document& doc, const nlohmann::json& value, TopoEdgeSelector* out,
                           const std::string& label);
bool ParseTopoFaceSelector(V2Document& doc, const nlohmann::json& value, TopoFaceSelector* out,
                           const std::string& label);
bool ParseAxisRef(V2Document& doc, const nlohmann::json& value, AxisRef* out, const std::string& label);
bool ParsePlaneRef(V2Document& doc, const nlohmann::json& value, PlaneRef* out, const std::string& label);
bool ParsePointRef(V2Document& doc, const nlohmann::json& value, PointRef* out, const std::string& label);
bool ParseCurveRef(V2Document& doc, const nlohmann::json& value, CurveRef* out, const std::string& label);

// Whether the document holds a node of that id whose "type" is "helix"; false for an empty id.
bool IsHelixNode(const V2Document& doc, const std::string& id);

// An axis as a point and a unit direction, from the document alone.
struct ResolvedAxis {
    int kind = kAxisRefNone;
    bool hasPoint = false;
    Vec3 point{0, 0, 0};
    Vec3 direction{0, 0, 1};
    bool hasEndPoint = false;
    Vec3 endPoint{0, 0, 0};
    bool directionFromAxisDir = false;
    std::string edgeType;
    bool fromAxisLineObject = false;
};

enum : int {
    kAxisResolved = 0,
    kAxisBareDirection = 1,  // a JSON array: the caller reads the direction and supplies the point
    kAxisUnresolved = 2,
};

// [UI thread] Resolves any AxisRef without looking into the model. On kAxisUnresolved the record is in its
// default state and *reason (when given) says why, without a label.
int ResolveAxisRef(V2Document& doc, const nlohmann::json& value, ResolvedAxis* out, const std::string& label,
                   std::string* reason = nullptr);

}  // namespace zelto
