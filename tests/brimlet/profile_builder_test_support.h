// Shared by the builder tests: a document ingested, bound to a new part of the simulated host and built node
// by node, through the profile builders themselves or through the part driver's builder table, as the driver
// does; the engine log of the test and what the build left (warnings, features, volume) read back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_common.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/pipeline/part.h"
#include "brimlet/profile/extrude.h"
#include "brimlet/profile/revolve.h"
#include "brimlet/sketch/sketch.h"
#include "common/engine_log.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"
#include "platform/win32/win32_sim.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/engine_log_capture.h"

namespace buildertest {

using nlohmann::json;

inline json Identity() { return json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); }

inline json RectSketch(const std::string& id, double x0, double y0, double x1, double y1) {
    json g = json::array();
    const double xs[5] = {x0, x1, x1, x0, x0}, ys[5] = {y0, y0, y1, y1, y0};
    for (int i = 0; i < 4; ++i)
        g.push_back({{"id", id + "_l" + std::to_string(i)},
                     {"type", "line"},
                     {"x1", xs[i]},
                     {"y1", ys[i]},
                     {"x2", xs[i + 1]},
                     {"y2", ys[i + 1]}});
    return {{"id", id}, {"type", "sketch"}, {"name", id}, {"matrix", Identity()}, {"geometries", g}};
}

class BuilderTest : public simtest::HostTest {
protected:
    void SetUp() override {
        simtest::HostTest::SetUp();
        ResetRegistries();
        zelto::SetDefaultLengthUnitOption(kLengthMm);
        log_.Start(dir_ + "/log", "extrude");
    }
    void TearDown() override {
        log_.Stop();
        zelto::SetDefaultLengthUnitOption(kLengthCm);
        ResetRegistries();
        simtest::HostTest::TearDown();
    }
    static void ResetRegistries() { ResetEngineState(); }

    // Ingests the document into doc_ and binds it to a new part from the template (part_), as the part driver
    // does before its node loop.
    void StartPart(const json& document, const std::string& templateFile) {
        doc_ = document;
        std::string err;
        EXPECT_TRUE(zelto::V2Ingest(doc_, &err)) << err;
        part_ = NewPart("p" + std::to_string(parts_++), templateFile);
        // Datum planes made for an earlier part are not in this one: the driver empties the cache per export.
        DatumPlaneNameCache.clear();
        zelto::V2BindModelLengthUnit(part_, doc_);
    }

    // Ingests the document, binds it to a new part from the template and builds every node in order, as the
    // part driver does. The part's volume.
    double Build(const json& document, const std::string& templateFile = "mmns_part_solid.prt", double* cog = nullptr) {
        StartPart(document, templateFile);
        for (json& node : doc_["bodies"]) {
            const std::string id = zelto::NodeId(node), type = zelto::NodeType(node);
            featureDataMap[id] = node;
            if (type == "sketch") zelto::BuildSketch(node, &part_);
            else if (type == "extrude") zelto::BuildExtrude(node, &part_);
            else if (type == "rotate") zelto::BuildRotate(node, &part_);
        }
        ProMassProperty mp;
        if (ProSolidMassPropertyGet(part_, nullptr, &mp) != PRO_TK_NO_ERROR) return 0.0;  // no solid at all
        if (cog)
            for (int i = 0; i < 3; ++i) cog[i] = mp.center_of_gravity[i];
        return mp.volume;
    }

    // Starts afresh (as a test does), ingests the document, binds it to a new part from the template and builds
    // every node through the part driver's builder table; a suppressed node other than a sketch is left out, as
    // the driver leaves it. The part's volume, 0 without a solid.
    double BuildAll(const json& document, const std::string& templateFile = "mmns_part_solid.prt") {
        ResetRegistries();
        StartPart(document, templateFile);
        PartNodeContext run;
        run.part = part_;
        for (json& node : doc_["bodies"]) {
            featureDataMap[zelto::NodeId(node)] = node;
            if (zelto::NodeType(node) != "sketch" && zelto::IsNodeSuppressed(zelto::g_v2doc, node)) continue;
            if (BuildOwnNode(node)) continue;
            for (const PartNodeBuilderEntry& entry : PartNodeBuilderTable())
                if (zelto::NodeType(node) == entry.type && entry.build) entry.build(run, node);
        }
        return Volume();
    }
    // A fixture builds the node its own way instead of through the table when this answers true.
    virtual bool BuildOwnNode(json&) { return false; }

    // The current part's volume, 0 without a solid.
    using simtest::HostTest::Volume;
    double Volume() {
        ProMassProperty mp;
        return ProSolidMassPropertyGet(part_, nullptr, &mp) == PRO_TK_NO_ERROR ? mp.volume : 0.0;
    }

    std::string EngineLog() { return log_.Text(); }

    // The first warning whose reason holds the text, null when there is none.
    const FeatureWarning* Warned(const std::string& reasonPart) {
        for (const FeatureWarning& w : featureWarnings)
            if (w.reason.find(reasonPart) != std::string::npos) return &w;
        return nullptr;
    }

    const FeatureWarning* FindWarning(const std::string& featName, const std::string& reasonPart) {
        for (const FeatureWarning& w : featureWarnings)
            if (w.featName == featName && w.reason.find(reasonPart) != std::string::npos) return &w;
        return nullptr;
    }

    // The type and the status of a feature of the current part, by its id or by the node that made it.
    int FeatureType(int id) {
        ProFeature f{PRO_FEATURE, id, part_};
        int type = 0;
        ProFeatureTypeGet(&f, &type);
        return type;
    }
    int FeatureType(const std::string& nodeId) { return FeatureType(featureMap.at(nodeId)); }
    int FeatureStatus(int id) {
        ProFeature f{PRO_FEATURE, id, part_};
        int status = -1;
        ProFeatureStatusGet(&f, &status);
        return status;
    }
    int FeatureStatus(const std::string& nodeId) { return FeatureStatus(featureMap.at(nodeId)); }

    json doc_;
    ProMdl part_ = nullptr;
    int parts_ = 0;
    testsupport::EngineLogCapture log_;
};

// A builder test with the plug-in module placed in the test's folder (plugin/bin), so that the engine's control
// files and temporary parts lie there.
class DeployedBuilderTest : public BuilderTest {
protected:
    void SetUp() override {
        BuilderTest::SetUp();
        const std::string bin = dir_ + "/plugin/bin";
        std::filesystem::create_directories(bin);
        win32sim::SetModuleFileNameOverride(bin + "/quorvane.so");
    }
    void TearDown() override {
        win32sim::SetModuleFileNameOverride("");
        BuilderTest::TearDown();
    }
};

inline json Doc(json bodies, const std::string& unit = "mm") {
    return {{"version", 2}, {"units", {{"length", unit}}}, {"bodies", bodies}};
}

}  // namespace buildertest
