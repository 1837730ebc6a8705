// Sketch data of a v2 document turned into model-space points and directions, straight from the JSON.
// No host call and no warning of their own; failures are false with an optional reason (no label).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/contour_segment.h"
#include "common/json_util.h"

namespace zelto {

struct V2Document;

// Maps a sketch point through the column-major 4×4 "matrix"; only the origin (12..14) is scaled by the
// document's length factor. False when the matrix is not 16 plain numbers.
bool SketchPointToWorld(const V2Document& doc, const nlohmann::json& matrix, const Point2& p, Vec3& out);

// The axis of a line (through its ends) or of an arc/circle (through its centre along the sketch normal).
bool SketchEntityAxis(V2Document& doc, const nlohmann::json& sketch, const nlohmann::json& entity, Vec3& origin,
                      Vec3& direction, bool* hasEndPoint = nullptr, Vec3* endPoint = nullptr,
                      std::string* reason = nullptr);

// Unit normal of a sketch node found by its id, or of the sketch that owns a geometry id.
bool SketchNormalBySketchId(const V2Document& doc, const std::string& sketchId, Vec3& out);
bool SketchNormalByEntityId(const V2Document& doc, const std::string& geometryId, Vec3& out);

// Model-space position of a vertex entity named by its id.
bool ResolveHoleLocationVertex(V2Document& doc, const std::string& geometryId, Vec3& out,
                               std::string* reason = nullptr);

// NumericField coordinates of an entity, scaled by the length factor unless the entity carries "_v2Norm": true.
bool ReadEntityPoint2(V2Document& doc, const nlohmann::json& entity, const std::string& key, Point2& out);
bool ReadEntityLength(V2Document& doc, const nlohmann::json& entity, const std::string& key, double& out);

// True when matrix is an array of at least 16 elements and element `index` is a plain number.
bool MatrixElement(const nlohmann::json& matrix, int index, double& out);

}  // namespace zelto
