// The volume, area and centre of parts whose faces come from sketch splines of many spans (extruded, revolved,
// cut as a hole), as the reply's verdict and the saved part report them, against the figures integrated here on
// the splines' own polynomial pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/math_constants.h"
#include "tests/brimlet/request_test_support.h"

namespace {

using nlohmann::json;
using SplinePt = std::array<double, 2>;

// A clamped B-spline with the knots 0, 1, … n − degree, evaluated by de Boor's algorithm.
struct ClampedSpline {
    std::vector<SplinePt> poles;
    int degree = 3;
    std::vector<double> flat;  // the knot vector, each knot as often as it counts

    ClampedSpline(std::vector<SplinePt> p, int deg) : poles(std::move(p)), degree(deg) {
        const int spans = static_cast<int>(poles.size()) - degree;
        flat.assign(degree + 1, 0.0);
        for (int k = 1; k < spans; ++k) flat.push_back(k);
        flat.insert(flat.end(), degree + 1, spans);
        for (size_t i = 0; i + 1 < poles.size(); ++i) {
            const double f = degree / (flat[i + degree + 1] - flat[i + 1]);
            differences.push_back({f * (poles[i + 1][0] - poles[i][0]), f * (poles[i + 1][1] - poles[i][1])});
        }
        flat1.assign(flat.begin() + 1, flat.end() - 1);
    }
    int Spans() const { return static_cast<int>(poles.size()) - degree; }

    static SplinePt DeBoor(const std::vector<SplinePt>& p, const std::vector<double>& knots, int deg, double t) {
        const int span = std::min(static_cast<int>(t), static_cast<int>(knots.back()) - 1);
        const int k = span + deg;  // the knot span [knots[k], knots[k + 1]) in either vector
        std::vector<SplinePt> d(p.begin() + (k - deg), p.begin() + (k + 1));
        for (int r = 1; r <= deg; ++r)
            for (int j = deg; j >= r; --j) {
                const int i = j + k - deg;
                const double a = (t - knots[i]) / (knots[i + deg + 1 - r] - knots[i]);
                for (int c = 0; c < 2; ++c) d[j][c] = (1 - a) * d[j - 1][c] + a * d[j][c];
            }
        return d[deg];
    }
    SplinePt At(double t) const { return DeBoor(poles, flat, degree, t); }
    // The derivative, the spline of one degree less on the differences of the poles.
    SplinePt Tangent(double t) const { return DeBoor(differences, flat1, degree - 1, t); }
    std::vector<SplinePt> differences;
    std::vector<double> flat1;  // the knot vector without its first and last knot
    // ∫ f(point, tangent) dt along the whole spline, eight Gauss points a span: exact for its polynomial pieces.
    template <class F>
    double Integral(F f) const {
        static const double x[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290, -0.1834346424956498,
                                    0.1834346424956498,  0.5255324099163290,  0.7966664774136267,  0.9602898564975363};
        static const double w[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873, 0.3626837833783620,
                                    0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};
        double sum = 0;
        for (int k = 0; k < Spans(); ++k)
            for (int g = 0; g < 8; ++g) {
                const double t = k + 0.5 + 0.5 * x[g];
                sum += 0.5 * w[g] * f(At(t), Tangent(t));
            }
        return sum;
    }
    json Geometry(const std::string& id) const {
        json pts = json::array(), knots = json::array(), mults = json::array();
        for (const SplinePt& p : poles) pts.push_back({p[0], p[1]});
        for (int k = 0; k <= Spans(); ++k) {
            knots.push_back(k);
            mults.push_back(k == 0 || k == Spans() ? degree + 1 : 1);
        }
        return {{"id", id},         {"type", "spline"}, {"controlPoints", pts},
                {"degree", degree}, {"knots", knots},   {"mults", mults}};
    }
};

json ProfileLine(const std::string& id, double x1, double y1, double x2, double y2) {
    return {{"id", id}, {"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
}

json PlacedSketch(const std::string& id, json geometries, double z = 0) {
    return {{"id", id},
            {"type", "sketch"},
            {"name", id},
            {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, z, 1}},
            {"geometries", std::move(geometries)}};
}

// A wave of n poles 1.5 apart over the x axis, closed down to it by three lines.
ClampedSpline WaveSpline(int n, int degree) {
    std::vector<SplinePt> p;
    for (int i = 0; i < n; ++i) p.push_back({1.5 * i, 15 + 4 * std::cos(0.45 * i)});
    return ClampedSpline(p, degree);
}

json WaveProfileSketch(const ClampedSpline& s) {
    const SplinePt a = s.poles.front(), b = s.poles.back();
    return PlacedSketch("s", {s.Geometry("sp"), ProfileLine("l1", b[0], b[1], b[0], 0),
                              ProfileLine("l2", b[0], 0, 0, 0), ProfileLine("l3", 0, 0, 0, a[1])});
}

struct SplineMeasures {
    double volume, area;
    std::array<double, 3> centre;
};

class SplineVolumeTest : public buildertest::RequestTest {
protected:
    // The reply's volume, then the saved part's volume, area and centre, each against `e`.
    void Check(const json& bodies, const SplineMeasures& e, const std::string& what) {
        SCOPED_TRACE(what);
        const zelto::Response reply = Export(bodies);
        ASSERT_EQ(reply.code, 0) << reply.message;
        const double reported = reply.extra.at("geometryVerdict").at("rebuiltVolumeMm3").get<double>();
        EXPECT_NEAR(reported / e.volume, 1, 1e-6) << reported << " against " << e.volume;
        simhost::ReturnToHost();
        ProMdl part = nullptr;
        ASSERT_EQ(ProMdlnameRetrieve(simtest::W(target_).c_str(), PRO_MDLFILE_PART, &part), PRO_TK_NO_ERROR);
        ProMassProperty mp{};
        ASSERT_EQ(ProSolidMassPropertyGet(part, nullptr, &mp), PRO_TK_NO_ERROR);
        EXPECT_NEAR(mp.volume / e.volume, 1, 1e-6) << mp.volume << " against " << e.volume;
        // A figure not known here (NaN) is not compared.
        if (!std::isnan(e.area)) {
            EXPECT_NEAR(mp.surface_area / e.area, 1, 1e-6) << mp.surface_area << " against " << e.area;
        }
        const double size = std::cbrt(e.volume);
        for (int k = 0; k < 3; ++k)
            if (!std::isnan(e.centre[k])) {
                EXPECT_NEAR(mp.center_of_gravity[k], e.centre[k], 1e-6 * size) << k;
            }
        ProMdlErase(part);
        simhost::ReturnToHost();
    }
};

// The wave extruded 12 and revolved about the x axis, whole and by 100°, at degrees 3, 5 and 2, and a dome on the
// axis revolved by 230°: faces of extrusion and of revolution on the spline, and plane faces bounded by it.
TEST_F(SplineVolumeTest, ProfilesOfManySpansExtrudedAndRevolved) {
    {
        const ClampedSpline s = WaveSpline(150, 3);
        const double h = 12, a = s.Integral([](SplinePt p, SplinePt d) { return p[1] * d[0]; });
        const double mx = s.Integral([](SplinePt p, SplinePt d) { return p[0] * p[1] * d[0]; });
        const double my = s.Integral([](SplinePt p, SplinePt d) { return 0.5 * p[1] * p[1] * d[0]; });
        const double length = s.Integral([](SplinePt, SplinePt d) { return std::hypot(d[0], d[1]); });
        const SplinePt first = s.poles.front(), last = s.poles.back();
        const double perimeter = length + last[1] + last[0] + first[1];
        const json bodies = {WaveProfileSketch(s),
                             {{"id", "e"},
                              {"type", "extrude"},
                              {"name", "E"},
                              {"sketchIds", {"s"}},
                              {"boolType", "new"},
                              {"n1Height", h}}};
        Check(bodies, {h * a, 2 * a + h * perimeter, {mx / a, my / a, h / 2}}, "extruded");
    }
    // A dome over the axis, its spline ending on it at both ends: the wall's poles are degenerate edges.
    std::vector<SplinePt> dome;
    for (int i = 0; i < 150; ++i)
        dome.push_back(
            {1.5 * i, i == 0 || i == 149 ? 0 : 8 * std::sin(kPi * i / 149) + 2 * std::sin(7 * kPi * i / 149)});
    const ClampedSpline domeSpline(dome, 3);
    const struct {
        ClampedSpline spline;
        json sketch;
        double angle;
        const char* name;
    } revolved[] = {
        {WaveSpline(120, 3), WaveProfileSketch(WaveSpline(120, 3)), 360, "the wave whole"},
        {WaveSpline(120, 5), WaveProfileSketch(WaveSpline(120, 5)), 360, "the wave of degree 5 whole"},
        {WaveSpline(120, 2), WaveProfileSketch(WaveSpline(120, 2)), 100, "the wave of degree 2 by 100°"},
        {domeSpline, PlacedSketch("s", {domeSpline.Geometry("sp"), ProfileLine("l", dome.back()[0], 0, 0, 0)}), 230,
         "the dome by 230°"},
    };
    for (const auto& r : revolved) {
        const ClampedSpline& s = r.spline;
        const double turn = r.angle * kPi / 180;
        const double q = s.Integral([](SplinePt p, SplinePt d) { return p[1] * p[1] * d[0]; });
        const double qx = s.Integral([](SplinePt p, SplinePt d) { return p[0] * p[1] * p[1] * d[0]; });
        const double side = s.Integral([](SplinePt p, SplinePt d) { return p[1] * std::hypot(d[0], d[1]); });
        const double a = s.Integral([](SplinePt p, SplinePt d) { return p[1] * d[0]; });
        const SplinePt first = s.poles.front(), last = s.poles.back();
        // The wall swept by the spline, the two ends swept by the lines across the axis and, short of a full
        // turn, the profile at each end; the centre's y and z by the sweep of each point (x, y) to
        // (x, y cos φ, y sin φ) for φ from 0 to the angle.
        double area = turn * side + 0.5 * turn * (first[1] * first[1] + last[1] * last[1]);
        if (r.angle < 360) area += 2 * a;
        const double volume = 0.5 * turn * q;
        const double c = s.Integral([](SplinePt p, SplinePt d) { return p[1] * p[1] * p[1] * d[0]; }) / 3;
        std::array<double, 3> centre = {0.5 * turn * qx / volume, c * std::sin(turn) / volume,
                                        c * (1 - std::cos(turn)) / volume};
        json node = {
            {"id", "r"},         {"type", "rotate"},       {"name", "R"},       {"sketchIds", {"s"}},
            {"boolType", "new"}, {"rotateAxis", "x_axis"}, {"angle1", r.angle}, {"rotateType", "oneDirection"}};
        if (r.angle == 360) node["rotateType"] = "completely";
        Check({r.sketch, node}, {volume, area, centre}, r.name);
    }
}

// The wave extruded 12 with three round holes drilled through it across the extrusion, from the flat underside
// out through the spline's wall: cylinders bounded by the curves where they meet the wall, and the wall with
// holes bounded by those curves. The material each hole takes is the wall's height over the hole's disc.
TEST_F(SplineVolumeTest, HolesDrilledThroughASplineWall) {
    const ClampedSpline s = WaveSpline(150, 3);
    const double h = 12;
    const double prism = h * s.Integral([](SplinePt p, SplinePt d) { return p[1] * d[0]; });
    // The wall's height over x: the spline's x runs 1.5 a knot inside, found by Newton's steps from there.
    const auto height = [&s](double x) {
        double t = std::clamp(x / 1.5 - 1, 0.0, double(s.Spans()));
        for (int k = 0; k < 12; ++k) t = std::clamp(t - (s.At(t)[0] - x) / s.Tangent(t)[0], 0.0, double(s.Spans()));
        return s.At(t)[1];
    };
    json bodies = {
        WaveProfileSketch(s),
        {{"id", "e"}, {"type", "extrude"}, {"name", "E"}, {"sketchIds", {"s"}}, {"boolType", "new"}, {"n1Height", h}}};
    double taken = 0;
    const double at[3] = {20.3, 71.1, 150.7};
    for (int k = 0; k < 3; ++k) {
        const double r = 3 + k;
        const std::string id = std::to_string(k);
        // In the plane y = 0, its normal +y: the sketch's y runs along −z.
        json sketch = PlacedSketch(
            "hs" + id, {{{"id", "c" + id}, {"type", "circle"}, {"center", {at[k], -h / 2}}, {"radius", r}}});
        sketch["matrix"] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
        bodies.push_back(sketch);
        bodies.push_back({{"id", "h" + id},
                          {"type", "extrude"},
                          {"name", "H" + id},
                          {"sketchIds", {"hs" + id}},
                          {"boolType", "remove"},
                          {"boolSolids", {"e"}},
                          {"extrudeType", "throughAll"},
                          {"n1Height", 0}});
        // ∫ height · 2 √(r² − (x − x₀)²) dx over the disc, by x = x₀ + r sin θ, in 64 pieces of eight points.
        static const double gx[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267, 0.9602898564975363};
        static const double gw[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};
        const int pieces = 64;
        for (int j = 0; j < pieces; ++j) {
            const double mid = -kPi / 2 + kPi * (j + 0.5) / pieces, half = kPi / (2 * pieces);
            for (int g = 0; g < 8; ++g) {
                const double th = mid + half * (g < 4 ? -gx[g] : gx[g - 4]), w = half * gw[g % 4];
                taken += w * height(at[k] + r * std::sin(th)) * 2 * r * r * std::cos(th) * std::cos(th);
            }
        }
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Check(bodies, {prism - taken, nan, {nan, nan, nan}}, "drilled");
}

// A block with a hole cut through it by a closed spline of many spans, a five-lobed ring: the hole's wall and the
// block's faces with the spline as a loop.
TEST_F(SplineVolumeTest, AHoleCutByAClosedSpline) {
    const int n = 150;
    std::vector<SplinePt> p;
    for (int i = 0; i < n; ++i) {
        const double t = 2 * kPi * i / n, r = 8 + 2 * std::cos(5 * t);
        p.push_back({30 + r * std::cos(t), 20 + r * std::sin(t)});
    }
    p.push_back(p.front());
    const ClampedSpline s(p, 3);
    const double hole = 0.5 * s.Integral([](SplinePt q, SplinePt d) { return q[0] * d[1] - q[1] * d[0]; });
    const double hx = 0.5 * s.Integral([](SplinePt q, SplinePt d) { return q[0] * q[0] * d[1]; }) / hole;
    const double hy = -0.5 * s.Integral([](SplinePt q, SplinePt d) { return q[1] * q[1] * d[0]; }) / hole;
    const double length = s.Integral([](SplinePt, SplinePt d) { return std::hypot(d[0], d[1]); });
    ASSERT_GT(hole, 0);
    json loop = s.Geometry("h");
    loop["closed"] = true;
    const json bodies = {
        PlacedSketch("b", {ProfileLine("a", 0, 0, 60, 0), ProfileLine("b", 60, 0, 60, 40),
                           ProfileLine("c", 60, 40, 0, 40), ProfileLine("d", 0, 40, 0, 0)}),
        {{"id", "e"}, {"type", "extrude"}, {"name", "E"}, {"sketchIds", {"b"}}, {"boolType", "new"}, {"n1Height", 10}},
        PlacedSketch("h", json::array({loop}), 10),
        {{"id", "c"},
         {"type", "extrude"},
         {"name", "C"},
         {"sketchIds", {"h"}},
         {"boolType", "remove"},
         {"n1Height", -10}}};
    const double volume = 10 * (2400 - hole);
    const double area = 2 * (2400 - hole) + 10 * (200 + length);
    Check(bodies, {volume, area, {10 * (2400 * 30 - hole * hx) / volume, 10 * (2400 * 20 - hole * hy) / volume, 5}},
          "a hole");
}

}  // namespace
