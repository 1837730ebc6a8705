// The closed loops of a v1 sketch in its own 2-D coordinates, and the 2-D tests on them: a point inside a
// loop, two loops that cross or touch, two segments that cross or touch. Nothing here talks to the host.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

struct V1SketchLoop {
    std::vector<std::size_t> indices;               // geometries of "geometries", in the order the loop runs
    std::vector<std::pair<double, double>> points;  // their samples in loop order (joints stand twice)
};

// True when every geometry that takes part lies in a closed loop; circles, ellipses and closed splines first.
// Type errors of the JSON library pass to the caller.
bool V1BuildSketchLoops(const nlohmann::json& geometries, std::vector<V1SketchLoop>& loops);

bool V1GeometryEndpoints(const nlohmann::json& g, double& x1, double& y1, double& x2, double& y2);
void V1SampleGeometry(const nlohmann::json& g, std::vector<std::pair<double, double>>& points, bool reverse);

bool V1PointInLoop(const V1SketchLoop& loop, double x, double y);

// The loops' boxes on a grid, so that a point or a loop is tried only against the loops whose boxes it meets:
// the only ones V1PointInLoop can find it inside and V1LoopsIntersect can find meeting it. A loop without a
// finite box is offered everywhere.
class V1LoopBoxes {
public:
    explicit V1LoopBoxes(const std::vector<V1SketchLoop>& loops);
    // The loops, in order, whose boxes hold the point.
    std::vector<std::size_t> Holding(double x, double y) const;
    // The loops but `a`, in order, whose boxes meet a's.
    std::vector<std::size_t> Meeting(std::size_t a) const;

private:
    struct Box {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool finite = false;
    };
    std::size_t Column(double x) const;
    std::size_t Row(double y) const;
    std::vector<std::size_t> Finish(std::vector<std::size_t> found, std::size_t except) const;
    std::vector<Box> boxes_;
    std::vector<std::size_t> everywhere_;
    Box all_;
    std::size_t side_ = 1;
    std::vector<std::vector<std::size_t>> cells_;  // side_ × side_, row by row
};
bool V1LoopsIntersect(const V1SketchLoop& a, const V1SketchLoop& b);
bool V1SegmentsIntersect(double a0x, double a0y, double a1x, double a1y, double b0x, double b0y, double b1x,
                         double b1y);
