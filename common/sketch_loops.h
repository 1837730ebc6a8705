// The end-point graph of a sketch's entities: open-profile check, closed loops and dangling-entity pruning.
// Pure JSON work: no host call, no log, no state between calls.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/contour_segment.h"

namespace zelto {

// One entity seen by the loop tools. `entity` is a copy of the entity object.
struct EntityEndpoints {
    nlohmann::json entity;
    Point2 start;
    Point2 end;
    bool closed = false;  // a loop by itself, outside the end-point graph
    double length = 0.0;
};

struct ClosedLoop {
    nlohmann::json entities = nlohmann::json::array();  // member entities in walk order, unchanged
    double perimeter = 0.0;
};
using ClosedLoopList = std::vector<ClosedLoop>;

// "%lld,%lld" of llround(x·1000), llround(y·1000): two end points are one vertex exactly when keys are equal.
std::string SectionPointKey(const Point2& p);

// [x, y] with two numbers, else an object's "x" and "y" (0 when missing), else (0, 0). Never fails.
Point2 ReadPointXY(const nlohmann::json& v);

// Fills rec (entity copy first); false when the entity's type has no usable end points.
bool ReadEntityEndpoints(const nlohmann::json& entity, EntityEndpoints& rec);

// The key of the record's other end relative to `key`.
std::string OtherEndKey(const std::vector<EntityEndpoints>& records, size_t index, const std::string& key);

// 0 every end point has even degree, 1 some are odd, 2 the degrees cannot be relied on; `why` always set.
int CheckOddDegreeEndpoints(const nlohmann::json& geometries, std::string* why = nullptr);

// Appends the closed loops of the entities to `loops`; true when `loops` is non-empty afterwards.
// `why` receives the reason only on false.
bool ExtractClosedLoops(const nlohmann::json& geometries, ClosedLoopList& loops, std::string* why = nullptr);

// Removes the entities that leaf pruning kills when the rest still holds a closed loop.
// N > 0 removed (kept = the rest), 0 nothing to do, -1 declined (kept = copy of the input).
int PruneDanglingSectionEntities(const nlohmann::json& geometries, nlohmann::json* kept = nullptr,
                                 std::string* why = nullptr);

}  // namespace zelto
