// Shared by the assembly tests: small documents of inline blocks placed by matrices, and the fixture that
// exports an assembly document as the build entry does, runs its continuations with control back at the host
// between them, and reads the saved assembly back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/assembly/asm_export.h"
#include "brimlet/assembly/asm_mates.h"
#include "brimlet/core/export_common.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/pipeline/entry.h"
#include "brimlet/refs/topo_ref.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "platform/simhost/geom/geom.h"
#include "platform/toolkit/pro_asm_constraints.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/engine_log_capture.h"

namespace asmtest {

using nlohmann::json;
namespace fs = std::filesystem;

// An x×y×z block (40×20×10 by default, 8000 mm³) with a corner at the part's origin.
inline json BlockBodies(double x = 40, double y = 20, double z = 10) {
    auto line = [](const char* id, double x1, double y1, double x2, double y2) {
        return json{{"id", id}, {"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
    };
    json sketch = {{"id", "s"},
                   {"type", "sketch"},
                   {"name", "S"},
                   {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                   {"geometries",
                    {line("l1", 0, 0, x, 0), line("l2", x, 0, x, y), line("l3", x, y, 0, y), line("l4", 0, y, 0, 0)}}};
    json extrude = {{"id", "e"},          {"type", "extrude"}, {"name", "E"},
                    {"sketchIds", {"s"}}, {"boolType", "new"}, {"n1Height", z}};
    return json::array({sketch, extrude});
}

inline json Translation(double x, double y, double z) {
    return json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1});
}

inline json InlinePart(const std::string& id, const std::string& name, json bodies) {
    return json{{"id", id}, {"name", name}, {"ref", "inline"}, {"bodies", std::move(bodies)}};
}

inline json Component(const std::string& id, const std::string& partId, json matrix) {
    return json{{"id", id}, {"name", id}, {"partId", partId}, {"matrix", std::move(matrix)}};
}

class AssemblyTest : public simtest::HostTest {
protected:
    void SetUp() override {
        simtest::HostTest::SetUp();
        ResetEngineState();
        zelto::SetDefaultLengthUnitOption(kLengthMm);
        log_.Start(dir_ + "/log", "asm");
        setenv("TMP", (dir_ + "/tmp").c_str(), 1);
        fs::create_directories(dir_ + "/tmp");
        fs::create_directories(dir_ + "/docs");
    }
    void TearDown() override {
        log_.Stop();
        zelto::SetDefaultLengthUnitOption(kLengthCm);
        unsetenv("TMP");
        TakePendingContinuation();
        ResetEngineState();
        simtest::HostTest::TearDown();
    }

    std::string Write(const std::string& name, const std::string& text) {
        return testsupport::WriteText(dir_ + "/docs/" + name, text);
    }

    // The request as the build entry makes it, then every continuation with control back at the host
    // before each, as the engine's job step runs them.
    zelto::Response Export(const json& doc, json request = json::object()) {
        EngineRequest r;
        r.input = Write("asm.json", doc.dump());
        r.targetPath = dir_ + "/out/" + doc.value("name", std::string("asm"));
        r.templatePath = templates_ + "mmns_part_solid.prt";
        request["options"]["unitTarget"] = "mm";
        r.request = request;
        zelto::Response reply = HandleExportRequest(r);
        pendingReply_ = reply;
        if (afterRequest_) afterRequest_();
        rounds_ = 0;
        for (PendingContinuation next = TakePendingContinuation(); next && rounds_ < 10;
             next = TakePendingContinuation()) {
            ++rounds_;
            simhost::ReturnToHost();
            next(reply);
        }
        simhost::ReturnToHost();
        return reply;
    }

    // Volume and box of the saved assembly, read back from its file.
    bool Measure(const std::string& asmPath, double* volume, double lo[3], double hi[3]) {
        ProCharType name[PRO_MDLNAME_SIZE] = {};
        if (!Utf8ToProMdlName(asmPath, name)) return false;
        ProMdl model = nullptr;
        if (ProMdlnameRetrieve(name, PRO_MDLFILE_ASSEMBLY, &model) != PRO_TK_NO_ERROR) return false;
        ProMassProperty mass{};
        Pro3dPnt outline[2] = {};
        const bool ok = ProSolidMassPropertyGet(static_cast<ProSolid>(model), nullptr, &mass) == PRO_TK_NO_ERROR &&
                        ProSolidOutlineGet(static_cast<ProSolid>(model), outline) == PRO_TK_NO_ERROR;
        *volume = mass.volume;
        for (int i = 0; i < 3; ++i) {
            lo[i] = outline[0][i];
            hi[i] = outline[1][i];
        }
        ProMdlEraseAll(model);
        simhost::ReturnToHost();
        return ok;
    }

    const json* FilesEntry(const zelto::Response& reply, const std::string& kind, const std::string& id) {
        for (const json& e : reply.extra.at("files"))
            if (e.value("kind", "") == kind && e.value("id", "") == id) return &e;
        return nullptr;
    }

    bool HasWarning(const zelto::Response& reply, const std::string& part) {
        for (const FeatureWarning& w : reply.warnings)
            if (w.reason.find(part) != std::string::npos) return true;
        return false;
    }

    std::string EngineLog() { return log_.Text(); }

    // Brings the part phase 1 saved for `id` back into the session and has the host refuse to erase it, so the
    // session will not come clean.
    void HoldPartInSession(const std::string& id) {
        const json* entry = FilesEntry(pendingReply_, "part", id);
        ASSERT_NE(entry, nullptr);
        ProCharType name[PRO_MDLNAME_SIZE] = {};
        ASSERT_TRUE(Utf8ToProMdlName(entry->at("output").get<std::string>(), name));
        ProMdl part = nullptr;
        ASSERT_EQ(ProMdlnameRetrieve(name, PRO_MDLFILE_PART, &part), PRO_TK_NO_ERROR);
        simhost::RefuseErase(part, true);
    }

    std::function<void()> afterRequest_;
    zelto::Response pendingReply_;
    int rounds_ = 0;
    testsupport::EngineLogCapture log_;
};

}  // namespace asmtest
