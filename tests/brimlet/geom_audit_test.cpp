// Topology audit and geometry verdict on a real box built on the simulated host.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/core/geom_audit.h"
#include "tests/platform/simhost_test_support.h"

using nlohmann::json;

namespace {

// Gives each test a real part on the simulated host and a scratch directory for the side file.
// Tests call Box first, then either audit the part directly or go through Verdict, which audits it
// and draws the verdict in one step.
class GeomAuditTest : public simtest::HostTest {
protected:
    // A 10 × 20 × 30 block in the template's unit: 6 faces, 12 edges, volume 6000.
    ProMdl Box(const std::string& name, const std::string& templateFile = "mmns_part_solid.prt") {
        ProMdl part = NewPart(name, templateFile);
        const int sketch = Sketch(part, "FRONT", "SK", [](ProSection s) { Rect(s, 0, 0, 10, 20); });
        ProFeature feature{};
        ProErrorlist errors{};
        // An EXPECT is used because the fatal ASSERT macros work only in functions returning void;
        // after a failed extrusion the part is still returned and the count checks then fail as
        // well.
        EXPECT_EQ(Extrude(part, sketch, false, {PRO_EXT_DEPTH_FROM_BLIND, 30, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, false},
                          1, &feature, &errors),
                  PRO_TK_NO_ERROR);
        return part;
    }

    std::string WriteSideFile(const std::string& text) {
        const std::string path = dir_ + "/doc.json.srcgeom.json";
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the path is returned. The path is the same on every call, so each call replaces
        // the previous side file.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The topology counts must be filled before the verdict is drawn, since the rebuilt side of
    // the comparison comes from them. The start face and feature status numbers are fixed inputs
    // that VerdictSideFileDetails expects back in the result.
    json Verdict(ProMdl part, const std::string& sideFile, std::vector<FeatureWarning>* warnings,
                 const std::vector<json>* records = nullptr) {
        GeometryVerdictInput in;
        in.part = part;
        in.nodeRecords = records;
        in.startFaces = 0;
        in.featStatusBad = 0;
        in.featStatusTotal = 6;
        EXPECT_TRUE(AuditSolidTopology(part, &in.counts));
        in.sideFilePath = sideFile;
        return DrawGeometryVerdict(in, warnings);
    }
};

// A box has 6 faces with 4 edges each, which makes 24 edge uses, but two faces share every edge.
// The expected 12 shows that the audit removes these duplicates.
TEST_F(GeomAuditTest, SingleBodyCountsEachEdgeOnce) {
    ProMdl part = Box("box");
    EXPECT_EQ(CountSolidSurfaces(part), 6);
    SolidTopologyCounts c;
    ASSERT_TRUE(AuditSolidTopology(part, &c));
    EXPECT_EQ(c.faces, 6);
    EXPECT_EQ(c.edges, 12);
    EXPECT_EQ(c.bodies, 1);
    EXPECT_EQ(c.solidFaces, 6);
    EXPECT_EQ(c.quiltFaces, 0);
    EXPECT_EQ(c.quilts, 0);

    // Without a part the plain count answers -1, which can't be mistaken for a part with 0 faces,
    // and the audits answer false.
    EXPECT_EQ(CountSolidSurfaces(nullptr), -1);
    EXPECT_FALSE(AuditSolidTopology(nullptr, &c));
    EXPECT_FALSE(AuditSolidTopology(part, nullptr));
}

// The faces alone, with the whole-solid visit and with its fall-back to bodies and quilts: every count the audit
// gives but the edges, left as they were.
TEST_F(GeomAuditTest, TheFacesAloneCountAsTheWholeAuditCountsThem) {
    ProMdl part = Box("faces");
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "whole-solid visit refused" : "whole-solid visit");
        SolidTopologyCounts whole, faces;
        if (refused) simhost::ScriptStatus("ProSolidSurfaceVisit", 1, PRO_TK_UNSUPPORTED);
        ASSERT_TRUE(AuditSolidTopology(part, &whole));
        // The refusal is scripted again so that the second audit also takes the fall-back;
        // otherwise the two results might come from different routes.
        if (refused) simhost::ScriptStatus("ProSolidSurfaceVisit", 1, PRO_TK_UNSUPPORTED);
        ASSERT_TRUE(AuditSolidFaces(part, &faces));
        EXPECT_EQ(faces.faces, whole.faces);
        EXPECT_EQ(faces.bodies, whole.bodies);
        EXPECT_EQ(faces.solidFaces, whole.solidFaces);
        EXPECT_EQ(faces.quiltFaces, whole.quiltFaces);
        EXPECT_EQ(faces.quilts, whole.quilts);
        EXPECT_EQ(whole.edges, 12);
        // The faces-only audit leaves the edge count at -1, meaning not counted, so a caller must
        // not read it as a number of edges.
        EXPECT_EQ(faces.edges, -1);
    }
    SolidTopologyCounts none;
    EXPECT_FALSE(AuditSolidFaces(nullptr, &none));
    EXPECT_FALSE(AuditSolidFaces(part, nullptr));
}

TEST_F(GeomAuditTest, RefusedWholeSolidVisitFallsBackToBodiesAndQuilts) {
    ProMdl part = Box("multi");
    simhost::ScriptStatus("ProSolidSurfaceVisit", 1, PRO_TK_UNSUPPORTED);
    SolidTopologyCounts c;
    ASSERT_TRUE(AuditSolidTopology(part, &c));
    EXPECT_EQ(c.faces, 6);
    EXPECT_EQ(c.edges, 12);
    EXPECT_EQ(c.bodies, 1);

    // CountSolidSurfaces has no fall-back: the same refusal that the audit gets around makes it
    // return -1.
    simhost::ScriptStatus("ProSolidSurfaceVisit", 1, PRO_TK_UNSUPPORTED);
    EXPECT_EQ(CountSolidSurfaces(part), -1);
}

// The ratio is rebuilt solid faces over source solid faces, and faces stands in when solidFaces is
// absent. With 7 source faces, 6 / 7 gives 85.7%; with 30 it is 20%. With 8 faces of which 6 are
// solid, it is 6 / 6 and a full match. A count written as 6.0, a zero count, a missing one or
// unreadable text gives no grade, yet the rebuilt counts are still reported.
TEST_F(GeomAuditTest, VerdictGradesAgainstTheSideFile) {
    ProMdl part = Box("graded");
    struct Case {
        const char* side;
        const char* grade;  // "" when no grade is written
        bool warned;
        const char* warningPart;
    } cases[] = {
        {R"({"faces": 6, "edges": 12})", "一致", false, ""},
        {R"({"faces": 7})", "明显缺面", true, "重建件只有 6 个实体面，源件是 7 个（保住 85.7%）；边 12 vs -1。"},
        {R"({"faces": 8, "solidFaces": 6, "quiltFaces": 2})", "一致", false, ""},
        {R"({"faces": 30, "solidFaces": 30, "quiltFaces": 3})", "形状已经不同", true,
         "；另有 3 张源件面组 quilt 面（格式外，不进分母）"},
        {R"({"faces": 6.0})", "", false, ""},
        {R"({"edges": 12})", "", false, ""},
        {"not json", "", false, ""},
        {R"({"faces": 0})", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        std::vector<FeatureWarning> warnings;
        const json v = Verdict(part, WriteSideFile(c.side), &warnings);
        EXPECT_EQ(v.at("rebuiltFaces"), 6);
        EXPECT_EQ(v.at("rebuiltEdges"), 12);
        EXPECT_NEAR(v.at("rebuiltVolumeMm3").get<double>(), 6000.0, 1e-6);
        // The grade and the ratio appear together or not at all, so a reader can take either one
        // as the sign that a comparison was made.
        if (*c.grade) {
            EXPECT_EQ(v.at("grade"), c.grade);
            EXPECT_TRUE(v.contains("faceKeepRatio"));
        } else {
            EXPECT_FALSE(v.contains("grade"));
            EXPECT_FALSE(v.contains("faceKeepRatio"));
        }
        ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(warnings[0].featName, "(整模)");
            EXPECT_EQ(warnings[0].creoType, "part(几何判决)");
            EXPECT_NE(warnings[0].reason.find(c.warningPart), std::string::npos) << warnings[0].reason;
        }
    }
}

TEST_F(GeomAuditTest, VerdictSideFileDetails) {
    ProMdl part = Box("details");
    std::vector<FeatureWarning> warnings;
    // Over all faces the ratio is 6 / 8 = 0.75, although the solid faces match fully. The volume
    // ratio is 6000 / 12000 = 0.5, and the edge count missing from the side file is reported as
    // -1.
    json v = Verdict(part, WriteSideFile(R"({"faces": 8, "solidFaces": 6, "quiltFaces": 2, "volumeMm3": 12000})"),
                     &warnings);
    EXPECT_EQ(v.at("sourceFaces"), 8);
    EXPECT_EQ(v.at("sourceEdges"), -1);
    EXPECT_EQ(v.at("sourceSolidFaces"), 6);
    EXPECT_EQ(v.at("sourceQuiltFaces"), 2);
    EXPECT_DOUBLE_EQ(v.at("faceKeepRatioAllFaces").get<double>(), 0.75);
    EXPECT_DOUBLE_EQ(v.at("sourceVolumeMm3").get<double>(), 12000.0);
    EXPECT_NEAR(v.at("volumeRatio").get<double>(), 0.5, 1e-9);

    // In an inch part the rebuilt volume is in cubic inches, the side file's in cubic millimetres.
    const double inch3 = 25.4 * 25.4 * 25.4;
    // The box is 6000 cubic inches and the side file holds 3000 cubic inches expressed in cubic
    // millimetres, so the ratio is 2 only if the units are brought together before dividing.
    v = Verdict(Box("inches", "inlbs_part_solid.prt"),
                WriteSideFile(R"({"faces": 6, "volumeMm3": )" + std::to_string(3000 * inch3) + "}"), &warnings);
    EXPECT_NEAR(v.at("rebuiltVolumeMm3").get<double>(), 6000.0, 1e-6);
    EXPECT_NEAR(v.at("volumeRatio").get<double>(), 2.0, 1e-9);

    // A zero source volume is still reported, but it can't serve as a divisor, so the ratio is
    // left out.
    v = Verdict(part, WriteSideFile(R"({"faces": 6, "volumeMm3": 0})"), &warnings);
    EXPECT_EQ(v.at("sourceVolumeMm3"), 0);
    EXPECT_FALSE(v.contains("volumeRatio"));

    // A nested build reads no side file; a missing one leaves the source members out.
    for (const std::string& path : {std::string(), dir_ + "/missing.srcgeom.json"}) {
        v = Verdict(part, path, &warnings);
        EXPECT_FALSE(v.contains("sourceFaces"));
        EXPECT_EQ(v.at("startFaces"), 0);
        EXPECT_EQ(v.at("featStatusTotal"), 6);
    }
}

// Each lower bound belongs to the better grade: 0.98, 0.95 and 0.8 are included. 94 / 96 is about
// 0.979 and falls just below the first bound.
TEST(GeomVerdictTest, GradeBoundaries) {
    EXPECT_STREQ(GradeFaceKeepRatio(1.0), "一致");
    EXPECT_STREQ(GradeFaceKeepRatio(0.98), "一致");
    EXPECT_STREQ(GradeFaceKeepRatio(94.0 / 96.0), "轻微缺面");
    EXPECT_STREQ(GradeFaceKeepRatio(0.95), "轻微缺面");
    EXPECT_STREQ(GradeFaceKeepRatio(0.8), "明显缺面");
    EXPECT_STREQ(GradeFaceKeepRatio(0.7999), "形状已经不同");
}

TEST(GeomVerdictTest, NodeRecordsAreTalliedAndSampledUpToForty) {
    std::vector<json> records;
    // Index 0 to 40 makes 41 records, one more than the sample holds, so the full tally and the
    // capped sample must differ.
    for (int i = 0; i < 41; ++i)
        records.push_back({{"id", "f" + std::to_string(i)},
                           {"type", "fillet"},
                           {"featDelta", 1},
                           {"faceDelta", 0},
                           {"mustChangeFaces", true}});
    records.push_back(
        {{"id", "e"}, {"type", "extrude"}, {"featDelta", 0}, {"faceDelta", 0}, {"mustChangeFaces", false}});
    // A missing featDelta is read as -1, not 0, so this record is not counted as having built no
    // feature, but it does count as having changed no face.
    records.push_back({{"id", "x"}, {"type", "hole"}, {"faceDelta", 0}, {"mustChangeFaces", true}});  // featDelta -1
    records.push_back({{"id", "y"}, {"type", "hole"}, {"featDelta", 1}});  // not a must-change

    // With no part and no counts set, the face count stays at -1 and the solid face and volume
    // members are left out.
    GeometryVerdictInput in;
    in.nodeRecords = &records;
    std::vector<FeatureWarning> warnings;
    const json v = DrawGeometryVerdict(in, &warnings);
    // The 44 nodes are the 41 fillets plus e, x and y. Only e has a featDelta of 0. The 42 without
    // a face change are the fillets and x, because e and y are not marked as having to change
    // faces.
    EXPECT_EQ(v.at("nodesTotal"), 44);
    EXPECT_EQ(v.at("nodesNoFeature"), 1);
    EXPECT_EQ(v.at("nodesNoFaceChange"), 42);
    EXPECT_EQ(v.at("nodesNoFaceChangeSample").size(), 40u);
    EXPECT_EQ(v.at("nodesNoFaceChangeSample")[0].at("id"), "f0");
    EXPECT_EQ(v.at("rebuiltFaces"), -1);
    EXPECT_FALSE(v.contains("rebuiltSolidFaces"));
    EXPECT_FALSE(v.contains("rebuiltVolumeMm3"));
    ASSERT_EQ(warnings.size(), 1u);
    // A result of 0 from rfind with start position 0 means the reason begins with this text; it
    // gives the full 42, not the 40 sampled.
    EXPECT_EQ(warnings[0].reason.rfind("本次重建有 42 条节点【建出了特征、却一个面都没改】（共 44 条节点）", 0), 0u);
}

}  // namespace
