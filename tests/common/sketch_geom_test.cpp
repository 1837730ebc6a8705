/*
 * Checks the mapping of 2D sketch geometry into 3D model space: axes of lines and circles, single
 * points, sketch normals and hole vertices. Two scalings meet here and must stay apart: the matrix
 * translation is multiplied by lengthToMm, while entity coordinates are multiplied only if they
 * are not yet normalised. Each test fills a V2Document by hand, calls the lookup and compares
 * either the vector or the exact reason text. The lookups by id go through the document's index
 * maps, which hold pointers into JSON owned by the test.
 */
#include "common/sketch_geom.h"

#include <gtest/gtest.h>

#include "common/v2_doc.h"

using nlohmann::json;
using namespace zelto;

namespace {

// Flat layout used throughout: x axis at 0 to 2, y axis at 4 to 6, normal at 8 to 10, origin at 12
// to 14.
json Identity() { return json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); }

json Line(double x1, double y1, double x2, double y2) {
    return {{"id", "l"}, {"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
}

void ExpectVec(const Vec3& v, double x, double y, double z, const std::string& what) {
    EXPECT_NEAR(v[0], x, 1e-12) << what;
    EXPECT_NEAR(v[1], y, 1e-12) << what;
    EXPECT_NEAR(v[2], z, 1e-12) << what;
}

}  // namespace

TEST(SketchGeom, LineAxisScalesUnlessAlreadyNormalised) {
    struct Case {
        const char* name;
        json norm;  // value of "_v2Norm", null for none
        double scale;
    };
    // Only the boolean true switches scaling off. The string "yes" still scales, so the end at x =
    // 10 lands at 100, against 10 for the normalised line.
    const Case cases[] = {{"raw", json(), 10.0}, {"normalised", json(true), 1.0}, {"not a boolean", json("yes"), 10.0}};
    for (const Case& c : cases) {
        V2Document doc;
        doc.lengthToMm = 10.0;
        json entity = Line(0, 0, 10, 0);
        // The key is left out entirely for the raw case, since a null value would be a different
        // input from a missing one.
        if (!c.norm.is_null()) entity["_v2Norm"] = c.norm;
        const json sketch = {{"matrix", Identity()}};
        Vec3 o{}, d{}, e{};
        bool hasEnd = false;
        std::string why;
        ASSERT_TRUE(SketchEntityAxis(doc, sketch, entity, o, d, &hasEnd, &e, &why)) << c.name << why;
        ExpectVec(o, 0, 0, 0, c.name);
        ExpectVec(d, 1, 0, 0, c.name);
        EXPECT_TRUE(hasEnd);
        ExpectVec(e, 10 * c.scale, 0, 0, c.name);
    }
}

TEST(SketchGeom, AxisFailures) {
    const json fifteen = json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0});
    struct Case {
        const char* name;
        json sketch;
        json entity;
        const char* why;
    };
    // The reason texts are compared word for word, so rewording a message means changing this
    // table too. A missing matrix and a matrix of 15 numbers have separate messages for a line,
    // and an entity without a type shows up as an empty name between two spaces.
    const Case cases[] = {
        {"no matrix", json::object(), Line(0, 0, 1, 0), "所属草图没有 matrix"},
        {"coincident ends", {{"matrix", Identity()}}, Line(1, 1, 1, 1), "line 两端点重合，方向退化"},
        {"missing coordinate",
         {{"matrix", Identity()}},
         {{"type", "line"}, {"x1", 0}, {"y1", 0}, {"x2", 1}},
         "line 缺少 x1/y1/x2/y2"},
        {"15-number matrix", {{"matrix", fifteen}}, Line(0, 0, 1, 0), "草图 matrix 不是 16 个数"},
        {"centre without y",
         {{"matrix", Identity()}},
         {{"type", "circle"}, {"center", {{"x", 1}}}},
         "圆/圆弧缺少可用的 center 或 matrix"},
        {"spline",
         {{"matrix", Identity()}},
         {{"type", "spline"}},
         "图元类型 spline 没有唯一的轴向（仅支持 line/arc/circle）"},
        {"no type", {{"matrix", Identity()}}, {{"id", "q"}}, "图元类型  没有唯一的轴向（仅支持 line/arc/circle）"},
    };
    for (const Case& c : cases) {
        V2Document doc;
        Vec3 o{}, d{};
        // Starts true so that the check below proves a failed call clears it.
        bool hasEnd = true;
        Vec3 e{};
        std::string why;
        EXPECT_FALSE(SketchEntityAxis(doc, c.sketch, c.entity, o, d, &hasEnd, &e, &why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
        EXPECT_FALSE(hasEnd) << c.name;
    }
    V2Document doc;
    Vec3 o{}, d{};
    EXPECT_FALSE(SketchEntityAxis(doc, json::object(), Line(0, 0, 1, 0), o, d));  // reason optional
}

TEST(SketchGeom, CircleAxisAlongUnitSketchNormal) {
    V2Document doc;
    doc.lengthToMm = 10.0;
    json m = Identity();
    // A normal of length 2, so the expected direction (0, 0, 1) shows that it is brought to unit
    // length.
    m[10] = 2;
    m[12] = 1;  // origin x in document units
    const json sketch = {{"matrix", m}};
    // The centre is given as an array here and may hold an expression: "=1+1" is evaluated to 2.
    // With _v2Norm set, the centre stays 2, 3 while the matrix origin 1 still becomes 10, which
    // gives x = 12.
    const json circle = {{"type", "circle"}, {"center", {"=1+1", 3}}, {"_v2Norm", true}};
    Vec3 o{}, d{};
    std::string why;
    ASSERT_TRUE(SketchEntityAxis(doc, sketch, circle, o, d, nullptr, nullptr, &why)) << why;
    ExpectVec(d, 0, 0, 1, "direction");
    ExpectVec(o, 2 + 10, 3, 0, "origin");
}

TEST(SketchGeom, OnlyTheMatrixTranslationIsScaled) {
    V2Document doc;
    doc.lengthToMm = 10.0;  // a centimetre document into a millimetre model
    // The x axis points along world y, so (2, 0) turns into (0, 2, 0) and the origin 10 × 10 is
    // added: (100, 2, 0). SketchPointToWorld leaves the point itself unscaled, so callers must
    // pass it already in millimetres.
    json m = json::array({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1});
    Vec3 out{};
    ASSERT_TRUE(SketchPointToWorld(doc, m, {2, 0}, out));
    ExpectVec(out, 100, 2, 0, "mapped");
    // Expressions are accepted in entity coordinates but not in the matrix. Element 5 would be
    // multiplied by the point's y of 0, and the call fails all the same.
    m[5] = "=1";
    EXPECT_FALSE(SketchPointToWorld(doc, m, {2, 0}, out));
    double v = 0;
    EXPECT_FALSE(MatrixElement(m, 5, v));
    EXPECT_TRUE(MatrixElement(m, 12, v));
    EXPECT_EQ(v, 10.0);
    // Index 0 exists in this array, yet the read fails because the matrix does not have its 16
    // numbers.
    EXPECT_FALSE(MatrixElement(json::array({1, 2}), 0, v));
}

TEST(SketchGeom, NormalsAndHoleVertices) {
    json bodies = json::array({
        {{"id", "s1"},
         {"type", "sketch"},
         {"matrix", json::array({1, 0, 0, 0, 0, 0, 1, 0, 0, -3, 0, 0, 5, 0, 0, 1})},
         {"geometries", {{{"id", "v1"}, {"type", "vertex"}, {"position", {1, 2}}}, Line(0, 0, 1, 0)}}},
        {{"id", "s2"},
         {"type", "sketch"},
         {"matrix", json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0})},
         {"geometries", {{{"id", "v2"}, {"type", "vertex"}, {"position", {1, 2}}}}}},
    });
    V2Document doc;
    doc.lengthToMm = 2.0;
    // The maps point into bodies, so nothing may be added to or removed from that array while doc
    // is in use.
    doc.featureIndex["s1"] = &bodies[0];
    doc.featureIndex["s2"] = &bodies[1];
    doc.entityById["v1"] = {&bodies[0], &bodies[0]["geometries"][0]};
    doc.entityById["l"] = {&bodies[0], &bodies[0]["geometries"][1]};
    doc.entityById["v2"] = {&bodies[1], &bodies[1]["geometries"][0]};
    // An id that is present with null pointers gets its own reason, distinct from an id that is
    // not in the map.
    doc.entityById["hollow"] = {nullptr, nullptr};

    Vec3 n{};
    ASSERT_TRUE(SketchNormalBySketchId(doc, "s1", n));
    // The stored normal (0, -3, 0) comes back at unit length, and the lookup by entity must agree
    // with the one by sketch.
    ExpectVec(n, 0, -1, 0, "normal");
    ASSERT_TRUE(SketchNormalByEntityId(doc, "l", n));
    ExpectVec(n, 0, -1, 0, "normal by entity");
    EXPECT_FALSE(SketchNormalBySketchId(doc, "s2", n));
    EXPECT_FALSE(SketchNormalByEntityId(doc, "v2", n));
    EXPECT_FALSE(SketchNormalBySketchId(doc, "nope", n));

    Vec3 p{};
    std::string why;
    ASSERT_TRUE(ResolveHoleLocationVertex(doc, "v1", p, &why)) << why;
    // position (1, 2) × 2 mapped: x axis (1,0,0), y axis (0,0,1), origin (5,0,0) × 2.
    ExpectVec(p, 2 + 10, 0, 4, "vertex");

    struct Case {
        const char* id;
        const char* why;
    };
    const Case cases[] = {
        {"zz", "图元 id \"zz\" 在任何草图里都找不到"},
        {"hollow", "图元 \"hollow\" 的索引项是空的"},
        {"l", "图元 \"l\" 不是 vertex（是 line）—— hole.locations 只能引用 vertex 图元"},
        {"v2", "草图没有可用的 16 元 matrix"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ResolveHoleLocationVertex(doc, c.id, p, &why)) << c.id;
        EXPECT_EQ(why, c.why) << c.id;
    }
    // Changed last, because the cases above need a readable matrix. Element 3 belongs to neither
    // an axis nor the origin, but one non-number spoils the whole matrix. The edit is seen through
    // the pointers already in doc.
    bodies[0]["matrix"][3] = "x";
    EXPECT_FALSE(ResolveHoleLocationVertex(doc, "v1", p, &why));
    EXPECT_EQ(why, "草图 matrix 里有非数值元素");
}
