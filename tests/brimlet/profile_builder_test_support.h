// Shared by the profile builder tests: a document ingested, bound to a new part of the simulated host and
// built node by node through the builders, as the part driver does.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "brimlet/export_common.h"
#include "brimlet/extrude.h"
#include "brimlet/revolve.h"
#include "brimlet/sketch.h"
#include "brimlet/unit_binding.h"
#include "brimlet/v2_ingest.h"
#include "common/engine_log.h"
#include "common/v2_doc.h"
#include "tests/platform/simhost_test_support.h"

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

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class BuilderTest : public simtest::HostTest {
protected:
    void SetUp() override {
        simtest::HostTest::SetUp();
        ResetRegistries();
        zelto::SetDefaultLengthUnitOption(kLengthMm);
        ConfigureEngineLog(dir_ + "/log", kEngineLogInfo, "extrude");
    }
    void TearDown() override {
        ConfigureEngineLog(dir_ + "/log-closed", kEngineLogOff, "extrude");
        zelto::SetDefaultLengthUnitOption(kLengthCm);
        ResetRegistries();
        simtest::HostTest::TearDown();
    }
    static void ResetRegistries() { ResetEngineState(); }

    // Ingests the document, binds it to a new part from the template and builds every node in order, as the
    // part driver does. The part's volume.
    double Build(const json& document, const std::string& templateFile = "mmns_part_solid.prt", double* cog = nullptr) {
        doc_ = document;
        std::string err;
        EXPECT_TRUE(zelto::V2Ingest(doc_, &err)) << err;
        part_ = NewPart("p" + std::to_string(parts_++), templateFile);
        // Datum planes made for an earlier part are not in this one: the driver empties the cache per export.
        DatumPlaneNameCache.clear();
        zelto::V2BindModelLengthUnit(part_, doc_);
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

    std::string EngineLog() {
        std::string all;
        if (std::filesystem::exists(dir_ + "/log"))
            for (const auto& e : std::filesystem::directory_iterator(dir_ + "/log")) all += ReadText(e.path().string());
        return all;
    }

    const FeatureWarning* FindWarning(const std::string& featName, const std::string& reasonPart) {
        for (const FeatureWarning& w : featureWarnings)
            if (w.featName == featName && w.reason.find(reasonPart) != std::string::npos) return &w;
        return nullptr;
    }

    json doc_;
    ProMdl part_ = nullptr;
    int parts_ = 0;
};

inline json Doc(json bodies, const std::string& unit = "mm") {
    return {{"version", 2}, {"units", {{"length", unit}}}, {"bodies", bodies}};
}

}  // namespace buildertest
