// Building a document through the engine as a request does: the document written to its job file, the export
// request sent, the reply read and the saved part measured afresh; and a fixture for the whole pipeline (the
// plug-in log, the engine log, the user's folders and the main-thread scheduler on the simulated window system).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_common.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/detail/fillet_heal.h"
#include "brimlet/pipeline/entry.h"
#include "platform/simhost/simhost.h"
#include "platform/win32/win32_sim.h"
#include "quorvane/plugin_log.h"
#include "quorvane/scheduler.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/engine_log_capture.h"
#include "tests/support/files.h"

namespace testsupport {

// Writes the document to the job file `input` and sends the export request for it into `target` from the
// template, with `request` as the request's JSON (null as the build entry leaves it for a plain export).
// The reply; whatever continuation the request leaves stays pending.
inline zelto::Response SendExportRequest(const nlohmann::json& document, const std::string& input,
                                         const std::string& target, const std::string& templatePath,
                                         const nlohmann::json& request = nullptr) {
    WriteText(input, document.dump());
    EngineRequest r;
    r.input = input;
    r.targetPath = target;
    r.templatePath = templatePath;
    r.request = request;
    return HandleExportRequest(r);
}

// The part saved at path, retrieved afresh with control back at the host and erased again: its volume in cubic
// millimetres (a part in inches converted), 0 without a solid.
inline double SavedVolumeMm3(const std::string& path) {
    simhost::ReturnToHost();
    ProMdl part = nullptr;
    EXPECT_EQ(ProMdlnameRetrieve(simtest::W(path).c_str(), PRO_MDLFILE_PART, &part), PRO_TK_NO_ERROR) << path;
    ProMassProperty mp{};
    double volume = part && ProSolidMassPropertyGet(part, nullptr, &mp) == PRO_TK_NO_ERROR ? mp.volume : 0.0;
    ProUnitsystem system{};
    ProUnititem unit{};
    if (part && ProMdlPrincipalunitsystemGet(part, &system) == PRO_TK_NO_ERROR &&
        ProUnitsystemUnitGet(&system, PRO_UNITTYPE_LENGTH, &unit) == PRO_TK_NO_ERROR &&
        std::u16string(unit.name) == u"in")
        volume *= 25.4 * 25.4 * 25.4;
    if (part) ProMdlErase(part);
    simhost::ReturnToHost();
    return volume;
}

// How many warnings of the reply belong to featName and hold the text.
inline int CountWarnings(const zelto::Response& reply, const std::string& featName, const std::string& reasonPart) {
    int n = 0;
    for (const FeatureWarning& w : reply.warnings)
        if (w.featName == featName && w.reason.find(reasonPart) != std::string::npos) ++n;
    return n;
}

// The engine as the plug-in runs it: the plug-in log in logs/, the engine log in engine/, the user's local
// application data and work folder under the test's folder, and control handed back to the host by the
// simulated window system. Every scheduled job is shut down and the length default put back at the end.
class PipelineTest : public simtest::HostTest {
protected:
    void SetUp() override {
        simtest::HostTest::SetUp();
        win32sim::Reset();
        win32sim::SetReturnToHostHook([] { simhost::ReturnToHost(); });
        std::filesystem::create_directories(dir_ + "/appdata");
        setenv("LOCALAPPDATA", (dir_ + "/appdata").c_str(), 1);
        setenv("ONDREL_WORK_DIR", (dir_ + "/work").c_str(), 1);
        ondrel::LoggerInit(dir_ + "/logs");
        engineLog_.Start(dir_ + "/engine", "engine");
        ResetCreoTemplateCache();
    }
    void TearDown() override {
        ondrel::ShutdownMainThreadScheduler();
        ondrel::LoggerUnload();
        engineLog_.Stop();
        ResetCreoTemplateCache();
        g_pendingFilletHeals.clear();
        unsetenv("LOCALAPPDATA");
        unsetenv("ONDREL_WORK_DIR");
        zelto::SetDefaultLengthUnitOption(kLengthCm);
        simtest::HostTest::TearDown();
    }

    // Runs one build the way the panel does and pumps until it is delivered, which is never before the start
    // has returned.
    ondrel::EngineBuildResult Build(const std::string& text, const std::string& batch = "batch") {
        bool delivered = false;
        bool returned = false;
        bool deliveredBeforeReturn = false;
        ondrel::EngineBuildResult result;
        StartEngineBuild(text, batch, [&](const ondrel::EngineBuildResult& r) {
            deliveredBeforeReturn = !returned;
            result = r;
            delivered = true;
        });
        returned = true;
        EXPECT_TRUE(win32sim::RunUntil([&] { return delivered; }, 60000));
        EXPECT_FALSE(deliveredBeforeReturn);
        return result;
    }

    // The export request for the document, saved as out/<name>.prt (kept in target_); the reply, with its
    // continuation left pending.
    zelto::Response Export(const nlohmann::json& document, const std::string& name) {
        target_ = dir_ + "/out/" + name + ".prt";
        return SendExportRequest(document, dir_ + "/" + name + ".json", target_, templates_ + "mmns_part_solid.prt");
    }
    double SavedVolume() { return SavedVolumeMm3(target_); }

    // The part as it is on disk now, retrieved with control back at the host.
    ProMdl Reload(const std::string& path) {
        simhost::ReturnToHost();
        ProMdl mdl = nullptr;
        EXPECT_EQ(ProMdlnameRetrieve(simtest::W(path).c_str(), PRO_MDLFILE_PART, &mdl), PRO_TK_NO_ERROR) << path;
        return mdl;
    }
    static ProMassProperty Mass(ProMdl mdl) {
        ProMassProperty mass{};
        EXPECT_EQ(ProSolidMassPropertyGet(static_cast<ProSolid>(mdl), nullptr, &mass), PRO_TK_NO_ERROR);
        return mass;
    }

    static int Count(const zelto::Response& reply, const std::string& featName, const std::string& reasonPart) {
        return CountWarnings(reply, featName, reasonPart);
    }

    std::string PluginLog() { return ReadFolder(dir_ + "/logs"); }
    std::string EngineLog() { return engineLog_.Text(); }

    // Writes text to a file of that name in the test's folder; its path.
    std::string WriteFile(const std::string& name, const std::string& text) {
        return WriteText(dir_ + "/" + name, text);
    }

    std::string target_;
    EngineLogCapture engineLog_;
};

}  // namespace testsupport
