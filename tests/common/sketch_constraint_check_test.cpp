/*
 * Sends small JSON sketches through constraint validation and then through the count of remaining
 * degrees of freedom. Builder functions combine constraints with a shared set of geometries. The
 * validator turns each constraint into a record holding a verdict, an exact error text and, for
 * dimensions, a value scaled to millimetres. Those records are an input of the degree count, so
 * validation has to run first and on the same sketch. The tables also serve as the reference for
 * the wording of the messages.
 */
#include "common/sketch_constraint_check.h"

#include <gtest/gtest.h>

#include "common/v2_doc.h"

using nlohmann::json;
using namespace zelto;

namespace {

// Shared by the validation tables and the degree count. Adding or removing an entry shifts the
// expected totals in DegreesOfFreedom, and the ids are quoted inside expected messages.
json Geometries() {
    return json::array({
        {{"id", "l1"}, {"type", "line"}, {"x1", 0}, {"y1", 0}, {"x2", 10}, {"y2", 0}},
        {{"id", "l2"}, {"type", "line"}, {"x1", 0}, {"y1", 5}, {"x2", 10}, {"y2", 5}},
        {{"id", "c1"}, {"type", "circle"}, {"center", {0, 0}}, {"radius", 2}},
        {{"id", "a1"}, {"type", "arc"}, {"center", {0, 0}}, {"start", {1, 0}}, {"end", {0, 1}}},
        {{"id", "e1"}, {"type", "ellipse"}},
        {{"id", "sp"}, {"type", "spline"}, {"controlPoints", {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}}}},
        {{"id", "v1"}, {"type", "vertex"}, {"position", {1, 1}}},
    });
}

// The id "sk" is part of the contract: the message about a dangling reference quotes it.
json Sketch(const json& constraints, const json& geoms = Geometries()) {
    return {{"id", "sk"}, {"type", "sketch"}, {"geometries", geoms}, {"constraints", constraints}};
}

// Takes the references as finished JSON, which is how an empty array gets through to the check for
// missing geometries.
json C(const std::string& id, const std::string& name, const json& refs) {
    return {{"id", id}, {"constraintName", name}, {"geometries", refs}};
}

// A braced list of references is always an array, also with one object element.
json C(const std::string& id, const std::string& name, std::initializer_list<json> refs) {
    json arr = json::array();
    for (const json& r : refs) arr.push_back(r);
    return C(id, name, arr);
}

// A reference to one part of a geometry, such as the start of a line. A bare id string in the list
// refers to the geometry as a whole.
json P(const std::string& geom, const std::string& part) { return {{"geom", geom}, {"part", part}}; }

// Works on a copy, so the constraint passed in stays unchanged. A null value still creates the
// key, which lets a row test an explicit null apart from a missing value.
json WithValue(json c, const json& value) {
    c["value"] = value;
    return c;
}

}  // namespace

TEST(SketchConstraintVocabulary, Tables) {
    EXPECT_TRUE(IsDimensionalConstraint("llAngle"));
    EXPECT_FALSE(IsDimensionalConstraint("fix"));
    // The three results differ by what the value means: 2 for an angle, 1 for a length, 0 for a
    // constraint that carries none.
    EXPECT_EQ(ConstraintValueKind("lAngle"), 2);
    EXPECT_EQ(ConstraintValueKind("radiusY"), 1);
    EXPECT_EQ(ConstraintValueKind("equal"), 0);
    // The pair is the smallest and largest number of references. An unknown name yields (2, 2)
    // instead of an error, so the name itself has to be checked elsewhere.
    EXPECT_EQ(ConstraintArity("horizon"), std::make_pair(1, 2));
    EXPECT_EQ(ConstraintArity("midPoint"), std::make_pair(3, 3));
    EXPECT_EQ(ConstraintArity("nonsense"), std::make_pair(2, 2));
    EXPECT_EQ(ParseRefPart("majorAxis"), SketchRefPart::MajorAxis);
    // Part names are case-sensitive. An empty part is no mistake but means that none was given,
    // hence two separate results.
    EXPECT_EQ(ParseRefPart("Start"), SketchRefPart::Unknown);
    EXPECT_EQ(ParseRefPart(""), SketchRefPart::None);
    EXPECT_EQ(RefPartName(SketchRefPart::Ctrl), "ctrl");
    EXPECT_EQ(RefPartName(SketchRefPart::Unknown), "?");
    EXPECT_TRUE(IsPartAllowedOnType("vertex", SketchRefPart::Point));
    EXPECT_FALSE(IsPartAllowedOnType("vertex", SketchRefPart::Curve));
    EXPECT_FALSE(IsPartAllowedOnType("line", SketchRefPart::Center));
    EXPECT_TRUE(IsPartAllowedOnType("ellipseArc", SketchRefPart::Focus1));
    // The class follows the part as well as the type: the major axis of an ellipse counts as a
    // line although the ellipse is a curve. For the built-in "$" references the type is empty, the
    // flag is true and the id decides.
    EXPECT_EQ(RefGeometryClass("ellipse", SketchRefPart::MajorAxis, false, "e1"), SketchRefClass::Line);
    EXPECT_EQ(RefGeometryClass("spline", SketchRefPart::Knot, false, "sp"), SketchRefClass::Curve);
    EXPECT_EQ(RefGeometryClass("", SketchRefPart::None, true, "$origin"), SketchRefClass::Point);
    EXPECT_EQ(RefGeometryClass("", SketchRefPart::None, true, "$y_axis"), SketchRefClass::Line);
    // Without a part, this type has no class, although its focus is accepted as a part above.
    EXPECT_EQ(RefGeometryClass("ellipseArc", SketchRefPart::None, false, "x"), SketchRefClass::Unknown);
    EXPECT_EQ(RefClassWord(SketchRefClass::Curve), "曲线");
}

TEST(ValidateSketchConstraints, RadiusValueAndExpression) {
    V2Document doc;
    // A scale other than 1 shows that it is applied to plain numbers and to evaluated expressions
    // alike: 5 becomes 50, and "=2*3" gives 6 and then 60.
    doc.lengthToMm = 10.0;
    std::vector<SketchConstraintRecord> recs;
    const json sk =
        Sketch(json::array({WithValue(C("r1", "radius", {"c1"}), 5), WithValue(C("r2", "radius", {"a1"}), "=2*3"),
                            WithValue(C("r3", "radius", {"c1"}), {{"expr", "=1+1"}, {"value", 9}})}));
    EXPECT_EQ(ValidateSketchConstraints(doc, sk, &recs), 3);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_TRUE(recs[0].hasValue);
    EXPECT_DOUBLE_EQ(recs[0].value, 50.0);
    // A plain number leaves the expression empty. Where there is one, it is stored without its
    // leading '=', also when it comes from an object with an "expr" key.
    EXPECT_EQ(recs[0].expression, "");
    EXPECT_DOUBLE_EQ(recs[1].value, 60.0);
    EXPECT_EQ(recs[1].expression, "2*3");
    EXPECT_EQ(recs[2].expression, "1+1");
    ASSERT_EQ(recs[0].refs.size(), 1u);
    EXPECT_EQ(recs[0].refs[0].geomType, "circle");
    EXPECT_EQ(recs[0].refs[0].refClass, SketchRefClass::Curve);
    EXPECT_TRUE(recs[0].isDimensional);
    // Without a place for the records the call returns 0, even though the same sketch has just
    // given 3 valid ones.
    EXPECT_EQ(ValidateSketchConstraints(doc, sk, nullptr), 0);
}

// Rules are probed on both sides of their limits. llAngle excludes both 0 and 180, while lAngle
// accepts 0 and refuses 360. ppDist refuses 0, but ppvDist takes -4, so a signed distance is
// allowed there.
TEST(ValidateSketchConstraints, Verdicts) {
    struct Case {
        const char* name;
        json constraint;
        // Compared in full, so a rewording in the validator needs the same change in the table.
        // Positions in the messages count from 0: for "v1", "l1" the line is reported as element
        // 1.
        const char* error;  // "" for a valid record
    };
    // Marks a constraint as a reference dimension. Such a dimension may lack a value, must not
    // carry an expression, and is refused altogether for geometric constraints.
    auto drivingFalse = [](json c) {
        c["driving"] = false;
        return c;
    };
    // Each row puts one constraint into a sketch of its own, so no verdict depends on another row.
    // Several rows come in pairs that differ in one detail: an index of 2 is accepted while 2.0 is
    // refused, since a floating-point number does not count as an index even when it is whole. An
    // explicit null on a geometric constraint is treated like no value, whereas 1 is an error. An
    // entry that is no object at all gets the same message as one without an id.
    const Case cases[] = {
        {"reference dimension with an expression", drivingFalse(WithValue(C("r1", "radius", {"c1"}), "=2")),
         "参考尺寸 r1（driving:false）不得挂表达式 —— 它的 value 由求解器回填（DSL §5.1）"},
        {"reference dimension without value", drivingFalse(C("r1", "radius", {"c1"})), ""},
        {"missing id",
         {{"constraintName", "fix"}, {"geometries", {"v1"}}},
         "约束没有 id —— 尺寸约束的 id 就是它的变量名（DSL §5.1），没有 id 的引用不了"},
        {"not an object", json(42), "约束没有 id —— 尺寸约束的 id 就是它的变量名（DSL §5.1），没有 id 的引用不了"},
        {"custom extension", C("k", "x_gear", {"l1"}),
         "自定义扩展约束 \"x_gear\"（x_ 前缀）—— 本实现不支持，按 DSL §5.1 忽略它并把这张草图视为未求解"},
        {"misspelt name", C("k", "vertica1", {"l1"}), "未知的 constraintName \"vertica1\"（E_SK_UNKNOWN_NAME）"},
        {"no references", C("k", "fix", json::array()), "约束 k 的 geometries 缺失或为空"},
        {"reference of a wrong type", C("k", "fix", {5}), "约束 k 的 geometries 里有一个元素既不是字符串也不是对象"},
        {"reference without geom", C("k", "fix", {json{{"part", "start"}}}),
         "约束 k 的 geometries 里有一个元素没有 geom/id"},
        {"dangling reference", C("k", "fix", {"zz"}), "约束 k 引用的图元 \"zz\" 不在本草图（sk）里 —— 悬空引用"},
        {"unknown part", C("k", "fix", {P("l1", "Start")}), "约束 k 引用图元 \"l1\" 时写了一个 DSL 没定义的 part"},
        {"center on a line", C("k", "fix", {P("l1", "center")}),
         "约束 k 对 line 图元 \"l1\" 用了不合法的 part=\"center\"（E_SK_REF_TYPE，合法组合见 DSL §5.1）"},
        {"ctrl without index", C("k", "fix", {P("sp", "ctrl")}), "约束 k 的 part=\"ctrl\" 必须配 index（DSL §5.1）"},
        {"ctrl with fractional index", C("k", "fix", {json{{"geom", "sp"}, {"part", "ctrl"}, {"index", 2.0}}}),
         "约束 k 的 part=\"ctrl\" 必须配 index（DSL §5.1）"},
        {"ctrl with index", C("k", "fix", {json{{"geom", "sp"}, {"part", "ctrl"}, {"index", 2}}}), ""},
        {"horizon with three", C("k", "horizon", {"l1", "l2", "v1"}),
         "约束 k（horizon）的元数是 3，而 DSL §5 要求 1 或 2"},
        {"fix with two", C("k", "fix", {"v1", "l1"}), "约束 k（fix）的元数是 2，而 DSL §5 要求 1"},
        {"geometric with value", WithValue(C("k", "parallel", {"l1", "l2"}), 1),
         "几何约束 k（parallel）的 value 必须为 null（DSL §5.1 通用规则），现在给了值"},
        {"geometric null value", WithValue(C("k", "parallel", {"l1", "l2"}), nullptr), ""},
        {"geometric not driving", drivingFalse(C("k", "parallel", {"l1", "l2"})),
         "几何约束 k（parallel）的 driving 必须为 true（DSL §5.1 通用规则）"},
        {"dimension without value", C("k", "ppDist", {P("l1", "start"), "v1"}),
         "尺寸约束 k（ppDist）的 value 必填（DSL §5.1）"},
        {"unreadable value", WithValue(C("k", "ppDist", {P("l1", "start"), "v1"}), "abc"),
         "尺寸约束 k 的 value 读不出（既不是数值也求不出表达式）"},
        {"coincidence line and circle", C("k", "coincidence", {"l1", "c1"}),
         "coincidence k 的两个元素都不是点 —— 两个都是曲线时非法（E_SK_REF_TYPE，DSL §5.2 细则 1）"},
        {"coincidence start and line", C("k", "coincidence", {P("l1", "start"), "l2"}), ""},
        {"concentric with a line", C("k", "concentric", {"c1", "l1"}),
         "concentric k 的元素 \"l1\" 是 line，不含圆心 —— 必须是 circle / arc / ellipse（DSL §5.2 细则 2）"},
        {"tangency of two lines", C("k", "tangency", {"l1", "l2"}),
         "tangency k 的两个元素都是直线 —— 退化为共线，DSL §5.2 细则 3 明确不允许"},
        {"equal across kinds", C("k", "equal", {"l1", "c1"}),
         "equal k 的两个元素不同类（line / circle）—— 跨类非法（DSL §5.2 细则 4）"},
        {"equal circle and arc", C("k", "equal", {"a1", "c1"}), ""},
        {"symmetry about a point", C("k", "symmetry", {"v1", P("l1", "start"), P("l1", "end")}),
         "symmetry k 的 geometries[0] 必须是对称线，现在是点（E_SK_AXIS_NOT_LINE）"},
        {"midPoint with a line", C("k", "midPoint", {"v1", "l1", P("l2", "end")}),
         "midPoint k 的三个元素都必须是点，第 1 个是直线（geometries[0] 是被放到中点的那个点，DSL §5.2 细则 6）"},
        {"parallel with a circle", C("k", "parallel", {"l1", "c1"}),
         "parallel k 仅适用于直线对，第 1 个元素是曲线（E_SK_REF_TYPE）"},
        {"horizon on a circle", C("k", "horizon", {"c1"}),
         "horizon k 单元素写法只接受直线或椭圆，现在是曲线（DSL §5.2 细则 9/10）"},
        {"horizon on an ellipse", C("k", "horizon", {"e1"}), ""},
        {"horizon on the x axis", C("k", "horizon", {"$x_axis"}), ""},
        {"vertical on a line and a point", C("k", "vertical", {"v1", "l1"}),
         "vertical k 双元素写法要求两个都是点，第 1 个是直线"},
        {"fix on the origin", C("k", "fix", {"$origin"}),
         "fix k 施加在草图基准 \"$origin\" 上 —— 基准本来就固定（E_SK_FIX_ON_DATUM，DSL §5.2 细则 11）"},
        {"plDist from a line", WithValue(C("k", "plDist", {"l1", "l2"}), 3),
         "plDist k 的 geometries[0] 必须是点，现在是直线（DSL §5.3 细则 13）"},
        {"plDist to a point", WithValue(C("k", "plDist", {"v1", P("l1", "end")}), 3),
         "plDist k 的 geometries[1] 必须是直线，现在是点"},
        {"ppDist with a line", WithValue(C("k", "ppDist", {"v1", "l1"}), 3),
         "ppDist k 的两个元素都必须是点，第 1 个是直线"},
        {"lAngle on a point", WithValue(C("k", "lAngle", {"v1"}), 30), "lAngle k 只作用于直线，现在是点"},
        {"radius on a line", WithValue(C("k", "radius", {"l1"}), 3),
         "radius k 只作用于圆 / 弧，现在是 line（DSL §5.3 细则 19；本版本没有直径约束，按 \"=d/2\" 写）"},
        {"radiusX on a circle", WithValue(C("k", "radiusX", {"c1"}), 3),
         "radiusX k 只适用于 ellipse，现在是 circle（E_SK_REF_TYPE，DSL §5.3 细则 20/21）"},
        {"ppDist of zero", WithValue(C("k", "ppDist", {"v1", P("l1", "end")}), 0),
         "ppDist k 的 value 必须 > 0，现在是 0.000000"},
        {"ppvDist negative", WithValue(C("k", "ppvDist", {"v1", P("l1", "end")}), -4), ""},
        {"llAngle 180", WithValue(C("k", "llAngle", {"l1", "l2"}), 180),
         "llAngle k 的 value 必须在 (0, 180)，现在是 180.000000"},
        {"llAngle 0", WithValue(C("k", "llAngle", {"l1", "l2"}), 0),
         "llAngle k 的 value 必须在 (0, 180)，现在是 0.000000"},
        {"llAngle 90", WithValue(C("k", "llAngle", {"l1", "l2"}), 90), ""},
        {"lAngle 360", WithValue(C("k", "lAngle", {"l1"}), 360),
         "lAngle k 的 value 必须在 [0, 360)，现在是 360.000000"},
        {"lAngle 0", WithValue(C("k", "lAngle", {"l1"}), 0), ""},
    };
    for (const Case& c : cases) {
        // A fresh document and record list per row keep anything from carrying over between cases.
        V2Document doc;
        doc.lengthToMm = 1.0;
        std::vector<SketchConstraintRecord> recs;
        const int valid = ValidateSketchConstraints(doc, Sketch(json::array({c.constraint})), &recs);
        // Refused constraints get a record too, so the output has one entry per constraint; the
        // ASSERT also protects the indexing below.
        ASSERT_EQ(recs.size(), 1u) << c.name;
        EXPECT_EQ(recs[0].valid, std::string(c.error).empty()) << c.name;
        // The return value counts valid records, not records: here 1 or 0 in step with the flag.
        EXPECT_EQ(valid, recs[0].valid ? 1 : 0) << c.name;
        EXPECT_EQ(recs[0].error, c.error) << c.name;
    }
}

TEST(ValidateSketchConstraints, DuplicateIdOnlyInvalidatesTheSecond) {
    V2Document doc;
    std::vector<SketchConstraintRecord> recs;
    const json sk =
        Sketch(json::array({C("k", "horizon", {"l1"}), C("k", "vertical", {"l2"}), C("k2", "fix", {"v1"})}));
    // Two of three count as valid. The first owner of "k" keeps its record, the second is refused
    // although its own content is fine, and the constraint after it is not affected.
    EXPECT_EQ(ValidateSketchConstraints(doc, sk, &recs), 2);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_TRUE(recs[0].valid);
    EXPECT_EQ(recs[1].error, "约束 id \"k\" 重复 —— id 要求全局唯一（DSL §5.1）");
    EXPECT_TRUE(recs[2].valid);

    // A leftover record is planted to prove that the list is emptied on entry, even when the
    // sketch has no constraints and nothing new is added.
    recs.push_back(SketchConstraintRecord());
    EXPECT_EQ(ValidateSketchConstraints(doc, Sketch(json::array()), &recs), 0);
    EXPECT_TRUE(recs.empty());
}

TEST(IndexSketchGeometries, DegreesOfFreedom) {
    // The lines have no coordinates, since the count works from the geometry types: 4 lines at 4
    // each give the 16 of the plain rectangle.
    const json rect = json::array({{{"id", "b"}, {"type", "line"}},
                                   {{"id", "r"}, {"type", "line"}},
                                   {{"id", "t"}, {"type", "line"}},
                                   {{"id", "l"}, {"type", "line"}}});
    // Ties one end of a line to an end of another, which takes away two degrees, one per
    // coordinate.
    auto coin = [](const std::string& id, const std::string& a, const std::string& pa, const std::string& b,
                   const std::string& pb) {
        return C(id, "coincidence", {P(a, pa), P(b, pb)});
    };
    // Counts down to what defines a rectangle: 16, less 4 for the two horizontal and two vertical
    // lines, less 4 * 2 for the corners, less 2 for the fixed corner, leaves 2, its width and
    // height.
    const json rectCons = json::array({C("h1", "horizon", {"b"}), C("h2", "horizon", {"t"}), C("v1", "vertical", {"l"}),
                                       C("v2", "vertical", {"r"}), coin("k1", "b", "end", "r", "start"),
                                       coin("k2", "r", "end", "t", "start"), coin("k3", "t", "end", "l", "start"),
                                       coin("k4", "l", "end", "b", "start"), C("f", "fix", {P("b", "start")})});
    // One geometry of this type makes the whole count fail, even without any constraint, so the
    // expected result is false and 0 and not a partial sum.
    json withEllipseArc = Geometries();
    withEllipseArc.push_back({{"id", "ea"}, {"type", "ellipseArc"}});
    // Has no value and is not driving, so it is valid but removes nothing: the total stays 33,
    // while the driving radius in the table brings it to 32.
    json refDim = C("rd", "radius", {"c1"});
    refDim["driving"] = false;
    struct Case {
        const char* name;
        json sketch;
        bool ok;
        // Fixing a geometry takes away its full share: 33 - 3 = 30 for the circle, 33 - 10 = 23
        // for the spline with its five control points, 33 - 2 = 31 for the vertex. When ok is
        // false the number must be 0.
        int dof;
    };
    // Geometries(): 4 + 4 + 3 + 5 + 5 + 10 + 2 = 33.
    const Case cases[] = {
        {"rectangle", Sketch(json::array(), rect), true, 16},
        {"constrained rectangle", Sketch(rectCons, rect), true, 2},
        {"fix a circle", Sketch(json::array({C("f", "fix", {"c1"})})), true, 30},
        {"fix a spline", Sketch(json::array({C("f", "fix", {"sp"})})), true, 23},
        {"fix a vertex", Sketch(json::array({C("f", "fix", {"v1"})})), true, 31},
        {"reference dimension", Sketch(json::array({refDim})), true, 33},
        {"driving radius", Sketch(json::array({WithValue(C("r", "radius", {"c1"}), 1)})), true, 32},
        {"invalid record", Sketch(json::array({C("f", "fix", {"$origin"})})), false, 0},
        {"ellipseArc geometry", Sketch(json::array(), withEllipseArc), false, 0},
        {"no geometries", json{{"constraints", json::array()}}, false, 0},
    };
    for (const Case& c : cases) {
        V2Document doc;
        std::vector<SketchConstraintRecord> recs;
        // The return value is not needed here, but the records are: a single invalid one, such as
        // a fix on the origin, makes the count below fail.
        ValidateSketchConstraints(doc, c.sketch, &recs);
        // Starts as the opposite of the expected answer, so a function that forgot to write the
        // flag would be noticed in both directions.
        bool ok = !c.ok;
        EXPECT_EQ(IndexSketchGeometries(c.sketch, recs, &ok), c.dof) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
    }
}
