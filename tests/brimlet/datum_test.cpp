// Datum geometry on the simulated host: datum planes from plane matrices (shared per three points), custom
// plane, axis and point nodes with their registries, the pre-scan, and datum axes through two points.
#include "brimlet/refs/datum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/pipeline/part.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "common/ref_parse.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"
#include "platform/win32/win32_sim.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/engine_log_capture.h"
#include "tests/support/files.h"

using nlohmann::json;
using namespace zelto;

namespace {

const double kPiValue = 3.14159265358979323846;

json ReadFixture(const std::string& name) { return testsupport::ReadJsonFixture("datum/" + name); }

// The assertion returns from this helper alone, so a caller carries on after a malformed
// expectation. Components are compared within 1e-9.
void ExpectVec(const double* v, const json& expected, const std::string& what) {
    ASSERT_TRUE(expected.is_array()) << what;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], expected[i].get<double>(), 1e-9) << what << " [" << i << "]";
}

// found stays false when any lookup step fails, so callers can also use the result as a plain
// existence check.
struct HostPlane {
    bool found = false;
    double origin[3] = {0, 0, 0};
    double normal[3] = {0, 0, 0};
};

// The datum plane of that name as the host reports it.
HostPlane PlaneByName(ProMdl mdl, const std::string& name) {
    HostPlane p;
    ProName wide{};
    // The name goes through the same capped conversion that the tests below check, since a ProName
    // holds 31 characters and a terminator.
    Utf8ToProNameCapped(name, wide);
    ProModelitem item{};
    // The host files a datum plane as a surface item, so it is looked up by name under
    // PRO_SURFACE.
    if (ProModelitemByNameInit(mdl, PRO_SURFACE, wide, &item) != PRO_TK_NO_ERROR) return p;
    ProSurface surface = nullptr;
    ProGeomitemdata* data = nullptr;
    if (ProGeomitemToSurface(&item, &surface) != PRO_TK_NO_ERROR ||
        ProSurfaceDataGet(surface, &data) != PRO_TK_NO_ERROR)
        return p;
    EXPECT_EQ(data->p_surface_data->type, PRO_SRF_PLANE);
    // e3 is the normal of the surface's local frame; e1 and e2 lie in the plane. The values are
    // copied out because the data block is freed below.
    for (int i = 0; i < 3; ++i) {
        p.origin[i] = data->p_surface_data->origin[i];
        p.normal[i] = data->p_surface_data->e3[i];
    }
    ProGeomitemdataFree(&data);
    p.found = true;
    return p;
}

// The host plane holds `point` and has the normal `n` (same sense).
void ExpectPlaneThrough(const HostPlane& p, const double point[3], const double n[3], const std::string& what) {
    ASSERT_TRUE(p.found) << what;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.normal[i], n[i], 1e-9) << what << " normal[" << i << "]";
    // The host may report any point of the plane as its origin, so origins are not compared. The
    // distance from the expected point along the normal must be zero instead.
    double offset = 0;
    for (int i = 0; i < 3; ++i) offset += (point[i] - p.origin[i]) * p.normal[i];
    EXPECT_NEAR(offset, 0, 1e-9) << what;
}

// Sixteen numbers in four groups: X, Y, normal and origin, with the origin at elements 12 to 14.
// The normal is passed separately and is not derived from X and Y, which lets a test state one
// that disagrees with them.
json Matrix(const double x[3], const double y[3], const double n[3], const double o[3]) {
    return json::array({x[0], x[1], x[2], 0, y[0], y[1], y[2], 0, n[0], n[1], n[2], 0, o[0], o[1], o[2], 1});
}

// Registered in SetUp as the lookup for custom axes by id. An unknown id returns false and leaves
// the outputs as they were.
bool HookAxis(const std::string& id, double origin[3], double direction[3]) {
    auto it = CustomAxisRegistry.find(id);
    if (it == CustomAxisRegistry.end()) return false;
    for (int i = 0; i < 3; ++i) origin[i] = it->second.origin[i], direction[i] = it->second.direction[i];
    return true;
}
// The same contract as HookAxis, for custom points.
bool HookPoint(const std::string& id, double position[3]) {
    auto it = CustomPointRegistry.find(id);
    if (it == CustomPointRegistry.end()) return false;
    for (int i = 0; i < 3; ++i) position[i] = it->second.position[i];
    return true;
}

// The registries, the name cache, the warnings and g_v2doc are globals shared by the tests in this
// process, so they are reset both before and after a test. Each test starts from an empty
// millimetre document with the lookup hooks in place.
class DatumTest : public simtest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ResetRegistries();
        LoadDocument(json::parse(R"({"version":2,"units":{"length":"mm"},"bodies":[]})"));
        // Static storage keeps the address valid for as long as the hooks stay registered, which
        // is until TearDown.
        static const CustomDatumLookupHooks hooks{HookAxis, HookPoint};
        SetCustomDatumLookupHooks(&hooks);
    }
    void TearDown() override {
        // Undoes the override set by the control-file test. Done here, it also happens when that
        // test stops at a failed assertion.
        win32sim::SetModuleFileNameOverride("");
        SetCustomDatumLookupHooks(nullptr);
        ResetRegistries();
        // The document is dropped while root_ still exists, before the fixture's members are
        // destroyed.
        g_v2doc = V2Document();
        HostTest::TearDown();
    }
    static void ResetRegistries() { ResetEngineState(); }
    // g_v2doc.bodies is dereferenced like a pointer, so the JSON is moved into a member first and
    // the document is loaded from that, not from the parameter, which ends with this call.
    void LoadDocument(json root) {
        root_ = std::move(root);
        g_v2doc = V2Document();
        ASSERT_TRUE(LoadV2Document(root_, &g_v2doc, nullptr, kLengthMm));
        // Load warnings are dropped so that later counts cover just what the builders add.
        g_v2doc.warnings.clear();
    }
    json root_;
    testsupport::EngineLogCapture log_;
};

// ---- Datum planes from matrices -------------------------------------------------------------------------

TEST_F(DatumTest, PlaneMatrixMakesOneNamedPlaneSharedByTheSameThreePoints) {
    ProMdl mdl = NewPart("plane_share");
    const int before = FeatureCount(mdl);
    // X × Y is (1,0,0) × (0,0,1) = (0,-1,0), the same as the stated normal, so the plane built
    // through the points has the sense the matrix asks for.
    const double x[3] = {1, 0, 0}, y[3] = {0, 0, 1}, n[3] = {0, -1, 0}, o[3] = {0, 20, 0};
    ProName first{};
    ASSERT_TRUE(GetPlaneNameFromMatrix(&mdl, Matrix(x, y, n, o), "草图一", first));
    EXPECT_EQ(WideCStrToUtf8(first), "草图一-平面");
    EXPECT_EQ(FeatureCount(mdl), before + 4);  // three datum points and the plane
    ExpectPlaneThrough(PlaneByName(mdl, "草图一-平面"), o, n, "first plane");

    // Another name, and values that differ below the sixth decimal: the same plane comes back.
    const double o2[3] = {0, 20.0000001, 0};
    ProName second{};
    // The cache key prints the points with six decimals, so 20.0000001 and 20 both become
    // 20.000000 and meet in one entry. The requested name plays no part in the key.
    ASSERT_TRUE(GetPlaneNameFromMatrix(&mdl, Matrix(x, y, n, o2), "草图二", second));
    EXPECT_EQ(WideCStrToUtf8(second), "草图一-平面");
    EXPECT_EQ(FeatureCount(mdl), before + 4);

    // A different plane is a new one.
    const double o3[3] = {0, 30, 0};
    ProName third{};
    ASSERT_TRUE(GetPlaneNameFromMatrix(&mdl, Matrix(x, y, n, o3), "草图三", third));
    EXPECT_EQ(WideCStrToUtf8(third), "草图三-平面");
    // Two distinct planes at four features each. The shared request in between added none.
    EXPECT_EQ(FeatureCount(mdl), before + 8);
    ExpectPlaneThrough(PlaneByName(mdl, "草图三-平面"), o3, n, "third plane");
}

TEST_F(DatumTest, UnusableMatricesCreateNothing) {
    ProMdl mdl = NewPart("plane_bad");
    const int before = FeatureCount(mdl);
    // A valid identity matrix apart from one text element, so the element's type is the sole
    // reason to refuse it.
    json textAt5 = json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    textAt5[5] = "1";
    // A null, an array that is too short, a value that is no array, and the matrix with the text
    // element.
    const json cases[] = {json(), json::array({1, 0, 0}), json("matrix"), textAt5};
    for (const json& m : cases) {
        ProName out{};
        EXPECT_FALSE(GetPlaneNameFromMatrix(&mdl, m, "bad", out)) << m.dump();
    }
    // The refusal comes before the first datum point is made, so no stray points are left behind
    // in the model.
    EXPECT_EQ(FeatureCount(mdl), before);
    EXPECT_TRUE(DatumPlaneNameCache.empty());
}

TEST_F(DatumTest, PlaneNamesAreCutToTheHostLimit) {
    ProMdl mdl = NewPart("plane_names");
    const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, n[3] = {0, 0, 1};
    // The suffix takes 3 characters. With 28 letters the name is exactly 31 long and fits; with 29
    // it would be 32 and loses the last character of the suffix.
    const struct {
        int length;
        std::string expected;
    } cases[] = {{28, std::string(28, 'a') + "-平面"}, {29, std::string(29, 'b') + "-平"}};
    double z = 1;
    for (const auto& c : cases) {
        // z moves on with each case, because the same points would return the cached plane under
        // the earlier name.
        const double o[3] = {0, 0, z++};
        ProName out{};
        const std::string requested(c.length, c.expected[0]);
        ASSERT_TRUE(GetPlaneNameFromMatrix(&mdl, Matrix(x, y, n, o), requested, out));
        EXPECT_EQ(WideCStrToUtf8(out), c.expected);
        EXPECT_TRUE(PlaneByName(mdl, c.expected).found) << c.expected;
    }
    ProName capped{};
    // The return value tells whether the whole text fitted. An empty text fits, while 32
    // characters do not, yet the buffer still receives the first 31.
    EXPECT_TRUE(Utf8ToProNameCapped("", capped));
    EXPECT_EQ(capped[0], 0);
    EXPECT_FALSE(Utf8ToProNameCapped(std::string(32, 'c'), capped));
    EXPECT_EQ(std::u16string(capped).size(), 31u);

    // 16 characters outside the basic plane take 32 units; the cut keeps 15 whole ones, and the plane is found
    // by the name it was given.
    std::string emoji;
    for (int i = 0; i < 16; ++i) emoji += "\U0001F642";
    ProName out{};
    const double o[3] = {0, 0, 9};
    ASSERT_TRUE(GetPlaneNameFromMatrix(&mdl, Matrix(x, y, n, o), emoji, out));
    // Each character is 4 bytes in UTF-8 and 2 units in UTF-16. Fifteen take 30 units, and the
    // 31st stays unused because half a surrogate pair would not be a valid name. The suffix is cut
    // off altogether.
    EXPECT_EQ(WideCStrToUtf8(out), emoji.substr(0, 15 * 4));
    EXPECT_TRUE(PlaneByName(mdl, emoji.substr(0, 15 * 4)).found);
}

TEST_F(DatumTest, PlaneThatCannotBeFoundFallsBackToRightOnlyForTheRightPlane) {
    ProMdl mdl = NewPart("plane_right");
    // Without the coordinate system no datum point, and so no plane, can be made.
    ProModelitem csys{};
    // Renaming the default coordinate system makes its lookup by name fail, which is how these
    // tests force the creation of a point to fail.
    ASSERT_EQ(ProModelitemByNameInit(mdl, PRO_CSYS, u"PRT_CSYS_DEF", &csys), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProModelitemNameSet(&csys, u"OTHER_CSYS"), PRO_TK_NO_ERROR);
    ProFeature point{};
    EXPECT_NE(createCarPoint(&point, &mdl, 0, 0, 0, nullptr), PRO_TK_NO_ERROR);

    // The plane is x = 0 with normal +X, which is the template's RIGHT plane. The origin (0,7,-3)
    // is merely another point on it and must not prevent the match.
    const double x[3] = {0, 1, 0}, y[3] = {0, 0, 1}, n[3] = {1, 0, 0}, o[3] = {0, 7, -3};
    ProName out{};
    ASSERT_TRUE(GetPlaneNameFromMatrix(&mdl, Matrix(x, y, n, o), "侧面", out));
    EXPECT_EQ(WideCStrToUtf8(out), "RIGHT");
    // One unit along the normal it is no longer RIGHT. The call still returns true and hands back
    // the name it would have used, so a true result alone does not prove that a plane exists.
    const double shifted[3] = {1, 0, 0};
    ASSERT_TRUE(GetPlaneNameFromMatrix(&mdl, Matrix(x, y, n, shifted), "侧面二", out));
    EXPECT_EQ(WideCStrToUtf8(out), "侧面二-平面");
    // Neither the fallback to RIGHT nor the unbuilt name is cached, so a later request for these
    // points starts afresh.
    EXPECT_TRUE(DatumPlaneNameCache.empty());
}

TEST_F(DatumTest, FailedPlaneIsNotConfusedWithAnOlderPlaneOfItsName) {
    ProMdl mdl = NewPart("plane_same_name");
    const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, n[3] = {0, 0, 1}, low[3] = {0, 0, 1}, high[3] = {0, 0, 2};
    ProName out{};
    // Built while the coordinate system is still there, so a real plane of this name exists at z =
    // 1.
    ASSERT_TRUE(GetPlaneNameFromMatrix(&mdl, Matrix(x, y, n, low), "同名", out));
    ProModelitem csys{};
    ASSERT_EQ(ProModelitemByNameInit(mdl, PRO_CSYS, u"PRT_CSYS_DEF", &csys), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProModelitemNameSet(&csys, u"OTHER_CSYS"), PRO_TK_NO_ERROR);
    // The request at z = 2 cannot be built, but a lookup by its name would find the plane at z =
    // 1. Taking that for success would file the points of z = 2 under the wrong plane.
    ASSERT_TRUE(GetPlaneNameFromMatrix(&mdl, Matrix(x, y, n, high), "同名", out));
    // Only the plane that exists is on record; the failed request is not filed under the old plane.
    EXPECT_EQ(DatumPlaneNameCache.size(), 1u);
    ExpectPlaneThrough(PlaneByName(mdl, "同名-平面"), low, n, "older plane");
}

TEST_F(DatumTest, PlaneWhoseNameIsTakenCarriesTheHostsDefaultName) {
    ProMdl mdl = NewPart("plane_default_name");
    const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, n[3] = {0, 0, 1}, low[3] = {0, 0, 1}, high[3] = {0, 0, 2};
    ProName first{}, second{};
    ASSERT_TRUE(GetPlaneNameFromMatrix(&mdl, Matrix(x, y, n, low), "同名", first));
    // The points differ, so the cache does not answer and a second plane is built. Its wanted name
    // is already in use, so it keeps the one the host gave it.
    ASSERT_TRUE(GetPlaneNameFromMatrix(&mdl, Matrix(x, y, n, high), "同名", second));
    const std::string name = WideCStrToUtf8(second);
    EXPECT_EQ(WideCStrToUtf8(first), "同名-平面");
    EXPECT_NE(name, "同名-平面");
    EXPECT_FALSE(name.empty());
    // Each name selects the plane made for its own points, and the second is filed under the host's name.
    ExpectPlaneThrough(PlaneByName(mdl, "同名-平面"), low, n, "first");
    ExpectPlaneThrough(PlaneByName(mdl, name), high, n, "second");
    EXPECT_EQ(DatumPlaneNameCache.size(), 2u);
    ProName again{};
    // The same points as the second plane under yet another name: the cache answers with the
    // host's name and the new one is ignored.
    ASSERT_TRUE(GetPlaneNameFromMatrix(&mdl, Matrix(x, y, n, high), "别名", again));
    EXPECT_EQ(WideCStrToUtf8(again), name);
}

TEST_F(DatumTest, BuiltPlaneIsCheckedAgainstTheRequest) {
    log_.Start(dir_ + "/log", "zelto");
    ProMdl mdl = NewPart("plane_read_back");
    const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, o[3] = {0, 0, 3};
    // The normal the matrix states agrees with X × Y, or leans away from it by 2e-4 rad (1-|cos| = 2e-8).
    const double straight[3] = {0, 0, 1}, leaning[3] = {0, 2e-4, 1};
    ProName out{};
    ASSERT_TRUE(GetPlaneNameFromMatrix(&mdl, Matrix(x, y, straight, o), "直", out));
    // Another height keeps the second request from being answered by the cache, in which case
    // nothing would be built and read back.
    const double o2[3] = {0, 0, 4};
    ASSERT_TRUE(GetPlaneNameFromMatrix(&mdl, Matrix(x, y, leaning, o2), "斜", out));
    const std::string log = log_.Text();
    log_.Stop();
    EXPECT_NE(log.find("[datum][建面回读] name=直-平面 实建平面与请求一致（沿法向 0 mm、法向 1-|cos|=0）"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[datum][建面回读] name=斜-平面 实建平面与请求不一致：沿法向错开 0 mm"), std::string::npos)
        << log;
    // Rules out that the matching plane is also reported as a mismatch, which the two searches
    // above would not notice.
    EXPECT_EQ(log.find("name=直-平面 实建平面与请求不一致"), std::string::npos);
}

TEST_F(DatumTest, DatumPointsAndAxesThroughTwoPoints) {
    ProMdl mdl = NewPart("axis_points");
    ProFeature point{};
    ASSERT_EQ(createCarPoint(&point, &mdl, 1, 2, 3, u"P_ONE"), PRO_TK_NO_ERROR);
    ProName name{};
    ASSERT_EQ(ProModelitemNameGet(&point, name), PRO_TK_NO_ERROR);
    EXPECT_EQ(WideCStrToUtf8(name), "P_ONE");

    ProFeature axis{};
    // The two points differ in z alone, so the axis must run along z through x = 1, y = 2.
    ASSERT_EQ(CreateDatumAxisThroughPoints(1, 2, 3, 1, 2, 13, &mdl, &axis), PRO_TK_NO_ERROR);
    int type = 0;
    ProFeatureTypeGet(&axis, &type);
    EXPECT_EQ(type, PRO_FEAT_DATUM_AXIS);
    // The feature and the axis it owns have separate ids. An id of 0 means that no active axis was
    // found, and the geometry lookup below needs a real one.
    const int axisId = FirstActiveAxisIdOfFeature(&axis);
    ASSERT_NE(axisId, 0);
    ProModelitem item{};
    ASSERT_EQ(ProModelitemInit(mdl, axisId, PRO_AXIS, &item), PRO_TK_NO_ERROR);
    ProAxis handle = nullptr;
    ASSERT_EQ(ProGeomitemToAxis(&item, &handle), PRO_TK_NO_ERROR);
    ProGeomitemdata* data = nullptr;
    ASSERT_EQ(ProAxisDataGet(handle, &data), PRO_TK_NO_ERROR);
    // The ends the host reports need not be the two points given, so they are not compared with
    // them directly.
    const double* a = data->p_axis_data->end1;
    const double* b = data->p_axis_data->end2;
    // The axis line holds both points and runs along z.
    for (const double pz : {3.0, 13.0}) {
        // t is where the line reaches height pz: with ends at z 3 and 13 it would be 0 and 1.
        // Interpolating x and y with the same t must give 1 and 2.
        const double t = (pz - a[2]) / (b[2] - a[2]);
        EXPECT_NEAR(a[0] + t * (b[0] - a[0]), 1, 1e-9);
        EXPECT_NEAR(a[1] + t * (b[1] - a[1]), 2, 1e-9);
    }
    ProGeomitemdataFree(&data);
}

// Element 3115 of a datum point's tree as the host kept it; -1 when it is missing.
int PointWithDims(ProFeature* point) {
    ProElement tree = nullptr;
    if (ProFeatureElemtreeExtract(point, nullptr, 0, &tree) != PRO_TK_NO_ERROR) return -1;
    ProElempath path = nullptr;
    // The path has a single item, so the element is looked up directly below the root of the tree.
    ProElempathAlloc(&path);
    ProElempathItem item[1];
    item[0].type = PRO_ELEM_PATH_ITEM_TYPE_FEATID;
    item[0].path_item.elem_id = PRO_E_DPOINT_OFST_CSYS_WITH_DIMS;
    ProElempathDataSet(path, item, 1);
    ProElement e = nullptr;
    // Keeps -1 when the element is absent, so a missing element is told apart from one that holds
    // 0.
    int value = -1;
    if (ProElemtreeElementGet(tree, path, &e) == PRO_TK_NO_ERROR) ProElementIntegerGet(e, nullptr, &value);
    ProElempathFree(&path);
    // The extracted tree belongs to the caller and is released together with the feature it came
    // from, after the value has been read.
    ProFeatureElemtreeFree(point, tree);
    return value;
}

TEST_F(DatumTest, DatumPointDimensionsFollowTheControlFile) {
    const std::string bin = dir_ + "/plugin/bin";
    std::filesystem::create_directories(bin);
    // The engine looks for its control file relative to its own module. With the module placed in
    // plugin/bin, the file is expected one level up, in plugin.
    win32sim::SetModuleFileNameOverride(bin + "/quorvane.so");
    const std::string file = dir_ + "/plugin/zelto_datum_point_with_dims.txt";
    ProMdl mdl = NewPart("point_dims");
    // Going from absent to present and back shows that the file is looked for at each point and
    // that no earlier answer is kept.
    for (const bool present : {false, true, false}) {
        // An empty file is enough, as its presence is the switch. The temporary stream closes at
        // the end of the statement, so the file is on disk before the point is made.
        if (present) std::ofstream(file) << "";
        else std::filesystem::remove(file);
        ProFeature point{};
        ASSERT_EQ(createCarPoint(&point, &mdl, 0, 0, 1, nullptr), PRO_TK_NO_ERROR);
        EXPECT_EQ(PointWithDims(&point), present ? 1 : 0);
    }
}

// ---- Custom planes ---------------------------------------------------------------------------------------

TEST_F(DatumTest, CustomPlanesBuildOnTheHostAndShareOnePlane) {
    ProMdl mdl = NewPart("custom_planes");
    const int before = FeatureCount(mdl);
    // An offset of 5 from the xoy plane gives z = 5 with normal +Z.
    BuildCustomPlane(
        json::parse(
            R"({"id":"cp1","type":"customPlane","form":"offsetPlane","primitiveIds":["xoy_plane"],"offset":5})"),
        &mdl);
    // Parallel to xoy through (0,0,5) is the same plane as cp1 by another form, so the cache must
    // answer and the given name goes unused.
    BuildCustomPlane(
        json::parse(
            R"({"id":"cp2","name":"同位","type":"customPlane","form":"pointPlane","primitiveIds":["xoy_plane",[0,0,5]]})"),
        &mdl);
    // The primitive names another custom plane, so cp1 must be filed first. The expression gives
    // 6, so the origin is at 5 + 6 = 11, and reverse turns the normal without moving the plane.
    BuildCustomPlane(
        json::parse(
            R"({"id":"cp3","type":"customPlane","form":"offsetPlane","primitiveIds":["cp1"],"offset":"=2*3","reverse":true})"),
        &mdl);
    EXPECT_TRUE(featureWarnings.empty()) << featureWarnings[0].reason;
    // Three nodes but two planes, at four features each; cp2 adds none.
    EXPECT_EQ(FeatureCount(mdl), before + 8);

    ExpectVec(CustomPlaneRegistry.at("cp1").origin, {0, 0, 5}, "cp1 origin");
    ExpectVec(CustomPlaneRegistry.at("cp1").normal, {0, 0, 1}, "cp1 normal");
    // The name registry holds the name of the plane in the model, not the one the node asked for,
    // so whatever selects cp2 by name reaches the plane that was built for cp1.
    EXPECT_EQ(CustomPlaneNameRegistry.at("cp1"), "cp1-平面");
    EXPECT_EQ(CustomPlaneNameRegistry.at("cp2"), "cp1-平面");
    const double p1[3] = {0, 0, 5}, up[3] = {0, 0, 1};
    ExpectPlaneThrough(PlaneByName(mdl, "cp1-平面"), p1, up, "cp1");

    // A plane of a custom plane, offset by an expression and reversed.
    ExpectVec(CustomPlaneRegistry.at("cp3").origin, {0, 0, 11}, "cp3 origin");
    ExpectVec(CustomPlaneRegistry.at("cp3").normal, {0, 0, -1}, "cp3 normal");
    const double p3[3] = {0, 0, 11}, down[3] = {0, 0, -1};
    ExpectPlaneThrough(PlaneByName(mdl, "cp3-平面"), p3, down, "cp3");
}

TEST_F(DatumTest, CustomPlaneWhosePlaneIsNotMadeSaysSo) {
    ProMdl mdl = NewPart("custom_plane_missing");
    // Without the coordinate system the datum points, and so the plane, cannot be made.
    ProModelitem csys{};
    // The renamed coordinate system makes the points fail, while the geometry of the node itself
    // can still be solved.
    ASSERT_EQ(ProModelitemByNameInit(mdl, PRO_CSYS, u"PRT_CSYS_DEF", &csys), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProModelitemNameSet(&csys, u"OTHER_CSYS"), PRO_TK_NO_ERROR);
    BuildCustomPlane(
        json::parse(R"({"id":"cpm","name":"缺面","form":"offsetPlane","primitiveIds":["xoy_plane"],"offset":2})"),
        &mdl);
    ASSERT_EQ(featureWarnings.size(), 1u);
    const FeatureWarning& w = featureWarnings[0];
    EXPECT_EQ(w.featName, "缺面");
    EXPECT_EQ(w.creoType, "customPlane");
    // A plane that was solved but not made is reported at level 3 as failed, unlike a node whose
    // geometry cannot be solved, which is reported at level 0 and not filed.
    EXPECT_EQ(w.level, 3);
    EXPECT_EQ(w.kind, kWarningFailed);
    EXPECT_EQ(
        w.reason,
        "customPlane 的基准面没有落到模型里：按面名 缺面-平面 找不到它（详见日志中的 [datum] 行）—— 仍按计算结果建档，按名字选这张面的下游会各自报出");
    EXPECT_FALSE(PlaneByName(mdl, "缺面-平面").found);
    // Its geometry is still on record for later primitives.
    ExpectVec(CustomPlaneRegistry.at("cpm").origin, {0, 0, 2}, "origin");
    // The intended name stays on record even though no plane carries it, so a later node that
    // selects by this name finds nothing and reports that itself.
    EXPECT_EQ(CustomPlaneNameRegistry.at("cpm"), "缺面-平面");
}

TEST_F(DatumTest, CustomPlaneFrameFollowsTheNormal) {
    ProMdl mdl = NewPart("custom_frames");
    // The cache key spells out the three points and so reveals the frame chosen for a normal. For
    // xoy it gives X = (0,-1,0) and Y = (1,0,0), and X × Y = (0,0,1). A frame with X and Y swapped
    // would turn the built plane round.
    const struct {
        const char* plane;
        const char* signature;  // p0, p1 = p0 + 100 X, p2 = p0 + 100 Y
    } cases[] = {
        {"xoy_plane", "0.000000_0.000000_0.000000_0.000000_-100.000000_0.000000_100.000000_0.000000_0.000000"},
        {"yoz_plane", "0.000000_0.000000_0.000000_0.000000_0.000000_-100.000000_0.000000_100.000000_0.000000"},
        {"zox_plane", "0.000000_0.000000_0.000000_0.000000_0.000000_100.000000_100.000000_0.000000_0.000000"},
    };
    for (const auto& c : cases) {
        // Emptied per case so that begin() below is the entry this case has just made.
        DatumPlaneNameCache.clear();
        // No offset is given, so it counts as 0 and the first point of the key stays at the
        // origin.
        json node = {{"id", c.plane}, {"form", "offsetPlane"}, {"primitiveIds", {c.plane}}};
        BuildCustomPlane(node, &mdl);
        ASSERT_EQ(DatumPlaneNameCache.size(), 1u) << c.plane;
        EXPECT_EQ(DatumPlaneNameCache.begin()->first, c.signature) << c.plane;
    }
}

TEST_F(DatumTest, CustomizePrefersPointAxisPlaneForAnArcEdge) {
    // The arc edge resolves to its centre and its axis, so the plane passes through the point
    // (0,0,2) square to +Z. Reading the edge as a curve would not do, since that form refuses
    // arcs.
    ProMdl mdl = NewPart("custom_arc");
    BuildCustomPlane(json::parse(R"({"id":"ca","form":"customize","primitiveIds":[[0,0,2],
        {"topoType":"edge","type":"arc","axisDir":[0,0,1],"center":[0,0,0],"radius":5,"midPt":[5,0,0]}]})"),
                     &mdl);
    ASSERT_TRUE(CustomPlaneRegistry.count("ca"));
    ExpectVec(CustomPlaneRegistry.at("ca").origin, {0, 0, 2}, "origin");
    ExpectVec(CustomPlaneRegistry.at("ca").normal, {0, 0, 1}, "normal");
}

TEST_F(DatumTest, CustomPlaneFailuresGiveUpWithoutAFeature) {
    ProMdl mdl = NewPart("custom_fail");
    const int before = FeatureCount(mdl);
    // Cases share one model, and the feature count after the loop covers them together, so a
    // failing node that leaves even one datum point behind is noticed.
    for (const json& c : ReadFixture("plane_failures.json")) {
        const std::string name = c.at("case");
        // Both warning lists are emptied per case, because the counts below are exact.
        featureWarnings.clear();
        g_v2doc.warnings.clear();
        BuildCustomPlane(c.at("node"), &mdl);
        ASSERT_EQ(featureWarnings.size(), 1u) << name;
        const FeatureWarning& w = featureWarnings[0];
        EXPECT_EQ(w.creoType, "customPlane") << name;
        // The fixture gives a name just where it differs from the default c1.
        EXPECT_EQ(w.featName, c.value("featName", "c1")) << name;
        EXPECT_EQ(w.featId, -1);
        EXPECT_EQ(w.level, 0);
        // A case states either the complete reason or, with reasonPrefix, its beginning; rfind
        // with position 0 matches at the start alone.
        if (c.contains("reason")) EXPECT_EQ(w.reason, c.at("reason").get<std::string>()) << name;
        else EXPECT_EQ(w.reason.rfind(c.at("reasonPrefix").get<std::string>(), 0), 0u) << name << ": " << w.reason;
        EXPECT_EQ(g_v2doc.warnings.size(), c.value("docWarnings", 0u)) << name;
        // A refused plane must not be filed, or later nodes could build on geometry that was not
        // solved.
        EXPECT_TRUE(CustomPlaneRegistry.empty()) << name;
    }
    EXPECT_EQ(FeatureCount(mdl), before);
}

TEST_F(DatumTest, SolverPlaneForms) {
    // A null point marks a case that must be refused, and its normal field then holds the expected
    // reason instead of a vector.
    struct Case {
        const char* form;
        const char* primitives;
        double angle;
        const char* point;   // null: the form fails
        const char* normal;  // or, on failure, the reason
    };
    // Worked by hand: turning xoy by 90° about the x axis takes its normal (0,0,1) to (0,-1,0).
    // Between faces at z = 0 and z = 10 the middle is z = 5, with the normal of the first face
    // although the second points the other way. Between the points (0,0,0) and (0,4,0) it is y = 2
    // with normal +Y.
    const Case cases[] = {
        {"lineAnglePlane", R"(["xoy_plane","x_axis"])", 90, "[0,0,0]", "[0,-1,0]"},
        {"lineAnglePlane", R"(["xoy_plane","x_axis"])", 0, "[0,0,0]", "[0,0,1]"},
        {"middlePlane", R"(["xoy_plane",{"topoType":"face","pointOnFace":[0,0,10],"normal":[0,0,-1]}])", 0, "[0,0,5]",
         "[0,0,1]"},
        {"middlePlane", R"([[0,0,0],[0,4,0]])", 0, "[0,2,0]", "[0,1,0]"},
        {"middlePlane", R"([[1,1,1],[1,1,1]])", 0, nullptr, "middlePlane 的两个点重合"},
        {"threePointPlane", R"([[0,0,1],[1,0,1],[0,1,1]])", 0, "[0,0,1]", "[0,0,1]"},
        {"pointAxisPlane", R"([[3,0,0],"y_axis"])", 0, "[3,0,0]", "[0,1,0]"},
        {"twoCoplanarEdges", R"(["x_axis",{"kind":"axisLine","origin":[0,1,0],"direction":[1,0,0]}])", 0, "[0,0,0]",
         "[0,0,1]"},
        {"twoCoplanarEdges", R"(["x_axis","y_axis"])", 0, "[0,0,0]", "[0,0,1]"},
        {"twoCoplanarEdges", R"(["x_axis",{"kind":"axisLine","origin":[0,0,1],"direction":[0,1,0]}])", 0, nullptr,
         "twoCoplanarEdges 的两条边异面（不共面），定不出平面（§3.21.1）"},
        {"twoCoplanarEdges", R"(["x_axis",{"kind":"axisLine","origin":[5,0,0],"direction":[1,0,0]}])", 0, nullptr,
         "twoCoplanarEdges 的两条边共线，定不出平面"},
        {"curvePointPlane", R"([[0,0,0],{"topoType":"edge","type":"line","midPt":[0,0,0],"direction":[0,0,1]}])", 0,
         "[0,0,0]", "[0,0,1]"},
        {"curvePointPlane",
         R"([[0,0,0],{"topoType":"edge","type":"arc","axisDir":[0,0,1],"center":[0,0,0],"radius":2,"midPt":[2,0,0]}])",
         0, nullptr,
         "curvePointPlane 的曲线不是直线 —— 圆/圆弧边这里拿到的是(圆心, 回转轴向)，不是该点处的切向，算出来是错的，拒收"},
        {"offsetPlane", R"([[0,0,0]])", 0, nullptr, "offsetPlane 需要恰好 1 张面"},
        {"twoCoplanarEdges", R"(["x_axis"])", 0, nullptr, "twoCoplanarEdges 需要 2 条边"},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.form) + " " + c.primitives;
        std::vector<PrimitiveGeom> prims;
        // Primitives go through the real resolver, so the solver gets the same geometry as from a
        // node; a primitive that does not resolve is an error in the table, not a refusal by the
        // solver.
        for (const json& p : json::parse(c.primitives)) {
            PrimitiveGeom g;
            ASSERT_TRUE(ResolvePrimitive(p, "t.primitiveIds", &g)) << what;
            prims.push_back(g);
        }
        // Filled with 9, a value that no case expects, so a write to the outputs by a refused form
        // shows up.
        double point[3] = {9, 9, 9}, normal[3] = {9, 9, 9};
        std::string reason;
        const bool ok = SolvePlaneForm(c.form, prims, c.angle, 0, false, point, normal, &reason);
        EXPECT_EQ(ok, c.point != nullptr) << what << " " << reason;
        if (ok) {
            ExpectVec(point, json::parse(c.point), what + " point");
            ExpectVec(normal, json::parse(c.normal), what + " normal");
        } else {
            EXPECT_EQ(reason, c.normal) << what;
            ExpectVec(point, {9, 9, 9}, what + " untouched");
            // Quiet, or with a reason already given, nothing is written.
            std::string given = "earlier";
            // The quiet flag is now true. This call must leave a reason that is already there
            // alone, and the next one must leave an empty string empty.
            EXPECT_FALSE(SolvePlaneForm(c.form, prims, c.angle, 0, true, point, normal, &given));
            EXPECT_EQ(given, "earlier");
            std::string empty;
            EXPECT_FALSE(SolvePlaneForm(c.form, prims, c.angle, 0, true, point, normal, &empty));
            EXPECT_TRUE(empty.empty());
        }
    }
}

// ---- Primitives --------------------------------------------------------------------------------------------

TEST_F(DatumTest, PrimitivesByTheirForms) {
    // The registered axis stands at x = 1 along +Y with a source direction of -Y, while the sketch
    // line of the same id below lies at x = 0. The resolved point and direction thus show which
    // source was used.
    CustomAxisRecord axis;
    axis.origin[0] = 1;
    axis.direction[0] = 0, axis.direction[1] = 1, axis.direction[2] = 0;
    axis.sourceDirection[1] = -1;
    axis.hasSourceDirection = true;
    CustomAxisRegistry["shared"] = axis;
    CustomPlaneRegistry["pl"] = CustomPlaneRecord{{0, 0, 4}, {0, 0, -1}};
    CustomPointRegistry["pt"] = CustomPointRecord{{7, 8, 9}};
    // The sketch reuses the id "shared" on purpose, to make the registry and the sketch geometry
    // compete for one name.
    LoadDocument(json::parse(R"({"version":2,"units":{"length":"mm"},"bodies":[
        {"id":"sk","type":"sketch","matrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1],
         "geometries":[{"id":"shared","type":"line","x1":0,"y1":0,"x2":0,"y2":5}]}]})"));
    // Directions given with length 2, for the face and the axis line, must come back as unit
    // vectors. A point has no direction and reports zeros.
    const struct {
        json primitive;
        int kind;  // -1: refused
        const char* point;
        const char* direction;
        bool straight;
    } cases[] = {
        {"zox_plane", kPrimitivePlane, "[0,0,0]", "[0,1,0]", true},
        {"pl", kPrimitivePlane, "[0,0,4]", "[0,0,-1]", true},
        {"z_axis", kPrimitiveLine, "[0,0,0]", "[0,0,1]", true},
        // The registry is asked before the sketch geometry, and never for the source direction.
        {"shared", kPrimitiveLine, "[1,0,0]", "[0,1,0]", true},
        {"pt", kPrimitivePoint, "[7,8,9]", "[0,0,0]", true},
        {json::array({1, 2, 3}), kPrimitivePoint, "[1,2,3]", "[0,0,0]", true},
        {"unknown", -1, nullptr, nullptr, true},
        {json::parse(
             R"({"topoType":"edge","type":"arc","axisDir":[0,0,1],"center":[0,0,0],"radius":1,"midPt":[1,0,0]})"),
         kPrimitiveLine, "[0,0,0]", "[0,0,1]", false},
        {json::parse(R"({"topoType":"edge","type":"line","midPt":[1,1,0],"direction":[1,0,0]})"), kPrimitiveLine,
         "[1,1,0]", "[1,0,0]", true},
        // An edge that gives only a direction is no line.
        {json::parse(R"({"topoType":"edge","type":"circle","axisDir":[0,0,1],"midPt":[1,0,0]})"), -1, nullptr, nullptr,
         true},
        {json::parse(R"({"topoType":"face","pointOnFace":[0,0,3],"normal":[0,2,0]})"), kPrimitivePlane, "[0,0,3]",
         "[0,1,0]", true},
        {json::parse(R"({"topoType":"vertex","position":[3,3,3]})"), kPrimitivePoint, "[3,3,3]", "[0,0,0]", true},
        {json::parse(R"({"kind":"axisLine","origin":[0,0,1],"direction":[0,0,2]})"), kPrimitiveLine, "[0,0,1]",
         "[0,0,1]", true},
        {json::parse(R"({"kind":"other"})"), -1, nullptr, nullptr, true},
        {json(5), -1, nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        PrimitiveGeom g;
        const bool ok = ResolvePrimitive(c.primitive, "t.primitiveIds", &g);
        EXPECT_EQ(ok, c.kind >= 0) << c.primitive.dump();
        // Refused primitives have no expected geometry, and their null strings must not reach the
        // JSON parser.
        if (!ok) continue;
        EXPECT_EQ(g.kind, c.kind) << c.primitive.dump();
        ExpectVec(g.point, json::parse(c.point), c.primitive.dump());
        ExpectVec(g.direction, json::parse(c.direction), c.primitive.dump());
        // An arc still resolves to a line, namely its axis through the centre, but is marked as
        // not straight. A form that needs the direction of the edge itself, such as
        // curvePointPlane, refuses it by this mark.
        EXPECT_EQ(g.straight, c.straight) << c.primitive.dump();
    }
    // The primitive itself is valid, so the refusal comes from the null output alone.
    EXPECT_FALSE(ResolvePrimitive(json("z_axis"), "t", nullptr));
}

// ---- Custom axes and points ----------------------------------------------------------------------------------

TEST_F(DatumTest, CustomAxisAndPointRules) {
    for (const json& c : ReadFixture("custom_axis_point.json")) {
        const std::string name = c.at("case");
        // featureWarnings is not cleared separately here, so the exact counts below depend on this
        // reset emptying it along with the registries.
        ResetRegistries();
        g_v2doc.warnings.clear();
        // Cases may set the document's length scale directly, which tests the conversion to
        // millimetres without loading another document.
        g_v2doc.lengthToMm = c.value("scale", 1.0);
        const json& node = c.at("node");
        const bool axis = node.at("type") == "customAxis";
        // Custom axes and points are records in a registry and make no feature, so they are built
        // without a model.
        if (axis) BuildCustomAxis(node, nullptr);
        else BuildCustomPoint(node, nullptr);

        const json& expect = c.at("expect");
        const std::string id = node.at("id");
        if (axis) {
            // A null expectation means the node is refused, and then nothing may be filed under
            // its id.
            ASSERT_EQ(CustomAxisRegistry.count(id), expect.is_null() ? 0u : 1u) << name;
            if (!expect.is_null()) {
                const CustomAxisRecord& r = CustomAxisRegistry.at(id);
                ExpectVec(r.origin, expect.at("origin"), name + " origin");
                ExpectVec(r.direction, expect.at("direction"), name + " direction");
                // Without a source direction in the fixture the flag must be off and the vector
                // must still hold its zeros.
                EXPECT_EQ(r.hasSourceDirection, expect.contains("sourceDirection")) << name;
                ExpectVec(r.sourceDirection, expect.value("sourceDirection", json::array({0, 0, 0})), name + " source");
            }
        } else {
            ASSERT_EQ(CustomPointRegistry.count(id), expect.is_null() ? 0u : 1u) << name;
            if (!expect.is_null()) ExpectVec(CustomPointRegistry.at(id).position, expect.at("position"), name);
        }
        const json warnings = c.value("warnings", json::array());
        // The counts are compared first, as the loop below indexes both lists together.
        ASSERT_EQ(featureWarnings.size(), warnings.size()) << name;
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_EQ(featureWarnings[i].featName, warnings[i].at("featName").get<std::string>()) << name;
            EXPECT_EQ(featureWarnings[i].creoType, warnings[i].at("creoType").get<std::string>()) << name;
            EXPECT_EQ(featureWarnings[i].reason, warnings[i].at("reason").get<std::string>()) << name;
            EXPECT_EQ(featureWarnings[i].featId, -1);
            EXPECT_EQ(featureWarnings[i].kind, 0);
        }
        EXPECT_EQ(g_v2doc.warnings.size(), c.value("docWarnings", 0u)) << name;
    }
}

TEST_F(DatumTest, BuildersFileOnce) {
    const json node = json::parse(R"({"id":"p","type":"customPoint","position":[1,1,1]})");
    // The first record wins, and building the same id again changes nothing. That lets the node
    // loop run over nodes the pre-scan has already filed.
    BuildCustomPoint(node, nullptr);
    json moved = node;
    moved["position"] = {5, 5, 5};
    BuildCustomPoint(moved, nullptr);
    ExpectVec(CustomPointRegistry.at("p").position, {1, 1, 1}, "kept");
}

// ---- The pre-scan --------------------------------------------------------------------------------------------

TEST_F(DatumTest, PrescanLetsEarlierNodesUseLaterCustomDatums) {
    ProMdl mdl = NewPart("prescan");
    LoadDocument(ReadFixture("prescan.json"));
    std::filesystem::create_directories(dir_ + "/log");
    log_.Start(dir_ + "/log", "zelto");

    // The pre-scan makes one trial of each axis and point in document order, so a node that
    // depends on a later one fails here and is left to the node loop.
    PrescanReferenceGeometry(*g_v2doc.bodies, &mdl);
    // axA names axB before it is filed; its failed trial leaves no warning behind.
    EXPECT_FALSE(CustomAxisRegistry.count("axA"));
    EXPECT_TRUE(CustomAxisRegistry.count("axB"));
    EXPECT_TRUE(CustomPointRegistry.count("ptS"));  // suppressed, still filed
    EXPECT_TRUE(CustomAxisRegistry.count("axC"));
    EXPECT_TRUE(featureWarnings.empty());
    EXPECT_TRUE(g_v2doc.warnings.empty());

    // The node loop in document order, skipping suppressed nodes.
    for (const json& node : *g_v2doc.bodies) {
        // The loop skips the suppressed point, so a node that refers to it can be built only
        // because the pre-scan has filed it.
        if (IsNodeSuppressed(g_v2doc, node)) continue;
        const std::string type = node.at("type");
        if (type == "customAxis") BuildCustomAxis(node, &mdl);
        else if (type == "customPoint") BuildCustomPoint(node, &mdl);
        else if (type == "customPlane") BuildCustomPlane(node, &mdl);
    }
    EXPECT_TRUE(featureWarnings.empty()) << featureWarnings[0].reason;
    // By the time the loop reaches axA, axB is on record, so the build that failed in the pre-scan
    // now succeeds.
    ASSERT_TRUE(CustomAxisRegistry.count("axA"));
    ExpectVec(CustomAxisRegistry.at("axA").origin, {0, 0, 7}, "axA origin");
    ExpectVec(CustomAxisRegistry.at("axA").direction, {0, 0, -1}, "axA direction");
    ExpectVec(CustomAxisRegistry.at("axC").direction, {0, 0, 1}, "axC direction");
    const double p[3] = {0, 0, 4}, n[3] = {0, 0, 1};
    ExpectPlaneThrough(PlaneByName(mdl, "早面-平面"), p, n, "plA");

    const std::string log = log_.Text();
    log_.Stop();
    // The four nodes are axA, axB, ptS and axC; the first had to wait, hence 3 of 4 in the closing
    // line.
    EXPECT_NE(log.find("[part] 参考几何预扫描开始（4 个 customAxis/customPoint；"), std::string::npos) << log;
    EXPECT_NE(log.find("[part] 参考几何预扫描结束：3/4 提前建档（其余等主循环权威运行）"), std::string::npos);
    // The loop meets axB again and must leave the filed record as it is instead of building it
    // anew.
    EXPECT_NE(log.find("[customAxis] id=axB 已在预扫描建档 —— 跳过重复建档"), std::string::npos);
}

// The whole part build: a revolve and a custom plane name a custom axis that comes later in the document,
// an earlier custom axis is built on it, and a custom plane names a suppressed custom point.
TEST_F(DatumTest, PartBuildFilesLaterCustomDatumsForEarlierNodes) {
    log_.Start(dir_ + "/log", "zelto");
    const std::string input = dir_ + "/late_axis.json";
    {
        // The inner scope closes the stream, so the input is completely written before the export
        // reads it.
        std::ofstream out(input);
        out << ReadFixture("late_axis_part.json").dump();
    }
    const std::string target = dir_ + "/out/late_axis.prt";
    ASSERT_EQ(export_part(templates_ + "mmns_part_solid.prt", target, input), 0);
    // Warnings and log are copied straight after the export, so the checks do not depend on what
    // the later steps do to the globals.
    const std::vector<FeatureWarning> warnings = featureWarnings;
    const std::string log = log_.Text();
    log_.Stop();

    // Other nodes of the document may warn for reasons of their own; what matters here are the
    // custom datum nodes and the ring turned about the late axis.
    for (const FeatureWarning& w : warnings)
        EXPECT_TRUE(w.creoType != "customPlane" && w.creoType != "customAxis" && w.creoType != "customPoint" &&
                    w.featName != "RING")
            << w.featName << ": " << w.reason;
    ASSERT_TRUE(CustomAxisRegistry.count("axEarly"));
    ExpectVec(CustomAxisRegistry.at("axEarly").origin, {0, 0, 7}, "axEarly origin");
    ExpectVec(CustomAxisRegistry.at("axEarly").direction, {0, -1, 0}, "axEarly direction");
    EXPECT_EQ(CustomPlaneNameRegistry.at("plA"), "早面-平面");
    EXPECT_EQ(CustomPlaneNameRegistry.at("plB"), "plB-平面");
    EXPECT_NE(log.find("[part] 参考几何预扫描开始（3 个 customAxis/customPoint；"), std::string::npos) << log;
    // One of the three, axEarly, names an axis that comes after it and is built by the main loop
    // instead, which leaves 2 of 3.
    EXPECT_NE(log.find("[part] 参考几何预扫描结束：2/3 提前建档（其余等主循环权威运行）"), std::string::npos);

    // The results are checked on the saved part, read back from its file, and not on what the
    // export left in memory.
    simhost::ReturnToHost();
    ProMdl model = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(simtest::W(target).c_str(), PRO_MDLFILE_PART, &model), PRO_TK_NO_ERROR);
    // The ring turned about the later axis (the model's y axis): π·(14² − 10²)·6.
    ProMassProperty mass{};
    ASSERT_EQ(ProSolidMassPropertyGet(static_cast<ProSolid>(model), nullptr, &mass), PRO_TK_NO_ERROR);
    // 14² - 10² = 96, times 6 gives 576π, about 1809.56. The tolerance is relative because the
    // number is large.
    const double expected = kPiValue * (14.0 * 14.0 - 10.0 * 10.0) * 6.0;
    EXPECT_NEAR(mass.volume, expected, expected * 1e-6);
    // A ring 6 high that starts at y = 0 has its centre of gravity at y = 3. A ring turned about
    // another axis could have the same volume but not this centre.
    EXPECT_NEAR(mass.center_of_gravity[1], 3.0, 1e-6);
    const double y3[3] = {0, 3, 0}, y2[3] = {1, 2, 3}, up[3] = {0, 1, 0};
    ExpectPlaneThrough(PlaneByName(model, "早面-平面"), y3, up, "plA");
    ExpectPlaneThrough(PlaneByName(model, "plB-平面"), y2, up, "plB");
}

TEST_F(DatumTest, PrescanOfOtherDocuments) {
    // Nothing to file: no registry entry, no log line.
    log_.Start(dir_ + "/log", "zelto");
    PrescanReferenceGeometry(json::parse(R"([{"id":"s","type":"sketch"}])"), nullptr);
    // A value that is not an array has no nodes to scan and is passed over without an error.
    PrescanReferenceGeometry(json::object(), nullptr);
    // A marker that must turn up in the log. Without it, the absence of pre-scan lines could also
    // mean that nothing was being captured.
    ZLOG_INFO("[test] 预扫描之后");
    const std::string log = log_.Text();
    log_.Stop();
    EXPECT_NE(log.find("[test] 预扫描之后"), std::string::npos);
    EXPECT_EQ(log.find("参考几何预扫描"), std::string::npos) << log;
    EXPECT_TRUE(CustomAxisRegistry.empty());
    EXPECT_TRUE(CustomPointRegistry.empty());
    // An element that is not an object is the JSON library's type error.
    EXPECT_THROW(PrescanReferenceGeometry(json::parse(R"([{"id":"a","type":"customAxis"}, 3])"), nullptr),
                 json::type_error);
}

}  // namespace
