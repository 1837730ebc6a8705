// Sections for the kernel façade's tests: the plane y = const they are drawn on, lines, circles and
// rectangles of section entities.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/simhost/geom/geom.h"

namespace geomtest {

namespace g = simhost::geom;

// The plane y = `y` with its normal along +y (section x = world x, section y = world -z).
inline g::Frame PlaneY(double y = 0) {
    g::Frame f;
    f.origin = {0, y, 0};
    f.x = {1, 0, 0};
    f.y = {0, 0, -1};
    f.z = {0, 1, 0};
    return f;
}

inline g::SectionEntity Line(int id, double x0, double y0, double x1, double y1) {
    g::SectionEntity e;
    e.id = id;
    e.kind = g::EntityKind::Line;
    e.p1 = {x0, y0};
    e.p2 = {x1, y1};
    return e;
}

inline g::SectionEntity CircleEntity(int id, double cx, double cy, double r) {
    g::SectionEntity e;
    e.id = id;
    e.kind = g::EntityKind::Circle;
    e.centre = {cx, cy};
    e.radius = r;
    return e;
}

// The four sides of the rectangle from (x0, y0) to (x1, y1), ids from firstId on.
inline std::vector<g::SectionEntity> RectLoop(double x0, double y0, double x1, double y1, int firstId = 1) {
    return {Line(firstId, x0, y0, x1, y0), Line(firstId + 1, x1, y0, x1, y1), Line(firstId + 2, x1, y1, x0, y1),
            Line(firstId + 3, x0, y1, x0, y0)};
}

// The first feature of the kernel façade's part tests: the 40×20 rectangle on y = 0 extruded 10 along +y
// (x 0..40, y 0..10, z -20..0).
inline g::ExtrudeOp BlockOp() {
    g::ExtrudeOp base;
    base.featureId = 1;
    base.section = {PlaneY(0), RectLoop(0, 0, 40, 20)};
    base.side1 = {g::DepthType::Blind, 10, 0};
    return base;
}

// Two parts alike as the façade reports them: volume and area, the same face ids with each face's area, type,
// side, feature and loop count, and the same edge ids; `moreOfFace` checks more of each pair of faces.
inline void ExpectAlikeParts(
    const g::Shape& a, const g::Shape& b,
    const std::function<void(const g::SurfaceData&, const g::SurfaceData&)>& moreOfFace = nullptr) {
    g::MassProps ma, mb;
    ASSERT_TRUE(a.MassProperties(ma).ok);
    ASSERT_TRUE(b.MassProperties(mb).ok);
    EXPECT_NEAR(ma.volume, mb.volume, 1e-9 * mb.volume);
    EXPECT_NEAR(ma.area, mb.area, 1e-9 * mb.area);
    std::vector<int> fa = a.Faces(), fb = b.Faces();
    std::sort(fa.begin(), fa.end());
    std::sort(fb.begin(), fb.end());
    ASSERT_EQ(fa, fb);
    for (int id : fa) {
        SCOPED_TRACE("face " + std::to_string(id));
        double areaA = 0, areaB = 0;
        g::SurfaceData da, db;
        std::vector<g::Contour> ca, cb;
        ASSERT_TRUE(a.FaceArea(id, areaA).ok);
        ASSERT_TRUE(b.FaceArea(id, areaB).ok);
        ASSERT_TRUE(a.FaceData(id, da).ok);
        ASSERT_TRUE(b.FaceData(id, db).ok);
        ASSERT_TRUE(a.FaceContours(id, ca).ok);
        ASSERT_TRUE(b.FaceContours(id, cb).ok);
        EXPECT_NEAR(areaA, areaB, 1e-9 * std::max(1.0, areaB));
        EXPECT_EQ(da.type, db.type);
        EXPECT_EQ(da.reversed, db.reversed);
        EXPECT_EQ(da.feature, db.feature);
        EXPECT_EQ(ca.size(), cb.size());
        if (moreOfFace) moreOfFace(da, db);
    }
    std::vector<int> ea = a.Edges(), eb = b.Edges();
    std::sort(ea.begin(), ea.end());
    std::sort(eb.begin(), eb.end());
    EXPECT_EQ(ea, eb);
}

}  // namespace geomtest
