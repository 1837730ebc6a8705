// Sketch entities read as planar segments, and the trimming of one closed profile at its intersections.
// Works on a document's raw JSON in the document's length unit; nothing here calls the host or logs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelto {

struct Point2 {
    double x = 0.0;
    double y = 0.0;
};

enum class ContourSegmentKind : int32_t { Line = 0, Arc = 1, Closed = 2, OpenCurve = 3 };

// One entity seen as a segment. `entity` points into the document (not owned) so moved ends can be written back.
struct ContourSegment {
    std::string id;
    nlohmann::json* entity = nullptr;
    ContourSegmentKind kind = ContourSegmentKind::OpenCurve;
    Point2 start;
    Point2 end;
    Point2 centre;
    double radius = 0.0;
    double startAngle = 0.0;
    double sweepAngle = 0.0;  // radians, positive counter-clockwise
    double length = 0.0;
    bool startIsArray = true;  // an arc's "start" was written as [x, y] rather than {"x", "y"}
    bool hasEnds = false;
};

struct TrimmedEnds {
    bool start = false;
    bool end = false;
};
using TrimmedEndMap = std::map<std::string, TrimmedEnds>;
using SegmentKindById = std::map<std::string, ContourSegmentKind>;

// Reads one entity of "geometries"; id and entity are set in every case. Throws the JSON type error when an
// arc's "sweep" is present but not a boolean.
bool ReadContourSegment(nlohmann::json& entity, const std::string& id, ContourSegment& seg);

// True when `key` holds a JSON number (integer, unsigned or floating); booleans and texts are not numbers.
bool ReadJsonNumber(const nlohmann::json& obj, const std::string& key, double& out);

// A point written as [x, y] or {"x": x, "y": y}; `isArray` receives the form.
bool ReadContourPoint(const nlohmann::json& obj, const std::string& key, Point2& out, bool* isArray = nullptr);

// Sets `key` to [x, y] or {"x", "y"} as floating numbers, replacing what was there.
void WriteContourPoint(nlohmann::json& obj, const std::string& key, const Point2& p, bool asArray);

// An object whose "type" is not "vertex" and whose "construction" is not the boolean true.
bool IsSolidProfileEntity(const nlohmann::json& v);

// An object whose "suppressed" is the boolean true.
bool HasSuppressedFlag(const nlohmann::json& v);

// Trims the line and arc ends of one profile back to where the other entities meet them.
// Result: entities trimmed (> 0), 0 nothing to trim, -1 declined with `reason` replaced.
// The document and `trimmed` change only on a positive result.
int TrimContour(std::vector<ContourSegment>& segments, double tol, std::string& reason, TrimmedEndMap& trimmed);

// Points where a and b cross strictly inside both (more than tol from either end along each).
std::vector<Point2> IntersectContourSegments(const ContourSegment& a, const ContourSegment& b, double tol);

// Appends where the carrier line of `line` meets the circle of `circle` (centre and radius); no range test.
void IntersectLineCircle(std::vector<Point2>& points, const ContourSegment& line, const ContourSegment& circle);

// Foot of p on the segment's carrier: position along it from the start, and distance from it.
void LocateOnSegment(const ContourSegment& seg, const Point2& p, double& along, double& distance);

// Both end points of seg lie within tol of the line through p and q.
bool BothEndsOnLine(const ContourSegment& seg, const Point2& p, const Point2& q, double tol);

}  // namespace zelto
