/*
 * Connects the engine to the plug-in by filling a table of callbacks, then configures the engine
 * log and the legacy engine. The legacy options carry ReportBuildProgress as the pump callback, so
 * a long build calls back into this code, which repaints windows and posts progress to the panel.
 * The tick of the last report is the only state kept between those calls.
 */
#include "quorvane/engine_init.h"

#include <cstdint>
#include <functional>
#include <utility>

#include "brimlet/core/engine_services.h"
#include "brimlet/pipeline/v1_route.h"
#include "common/engine_log.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/win32/win32.h"
#include "platform/win32/windows.h"
#include "quorvane/output_folders.h"
#include "quorvane/panel_post.h"
#include "quorvane/plugin_log.h"
#include "quorvane/scheduler.h"
#include "quorvane/web_messages.h"

namespace {

std::uint32_t g_lastProgressTick = 0;

// Upper bound per report: Windows keeps producing WM_PAINT for a window that never validates its
// area, so an unbounded loop might not end.
const int kPaintBatch = 64;
const std::uint32_t kProgressIntervalMs = 100;

}  // namespace

void ProvideShellServices() {
    ondrel::EngineServices services;
    services.postToMainThread = [](std::function<void()> task) { ondrel::ScheduleOnMainThread(0, std::move(task)); };
    services.log = [](int level, const char* component, const std::string& message) {
        ondrel::Log(level, component, message);
    };
    services.appDataSubdir = [](const std::string& leaf) { return ondrel::AppDataSubdir(leaf); };
    services.todayOutputDir = [] { return ondrel::TodayOutputDir(); };
    services.makeModelName = [](const std::string& text) { return ondrel::MakeModelName(text); };
    services.uniqueModelName = [](const std::string& folder, const std::string& base) {
        return ondrel::UniqueModelName(folder, base);
    };
    services.releaseModelNames = [] { ondrel::ReleaseModelNames(); };
    services.sweepAbandonedRuns = [] { return ondrel::SweepAbandonedRuns(); };
    // The lambdas capture nothing, so the table depends on no local of this function.
    ondrel::SetEngineServices(std::move(services));
}

void EngineInit(const std::string& logDir) {
    ProvideShellServices();
    ConfigureEngineLog(logDir + "\\engine", ParseEngineLogLevel("info"), "quorvaneEngine");
    LegacyEngineOptions legacy;
    legacy.keepModelsInSession = true;
    legacy.pumpCallback = &ReportBuildProgress;
#if QUORVANE_LEGACY_HOST
    int release = 0;
    // A failed query counts as release 0, which falls below the limit and leaves unmeasured
    // volumes unaccepted.
    if (ProHostReleaseNumberGet(&release) != PRO_TK_NO_ERROR) release = 0;
    const bool accept = release >= 37;
    legacy.acceptUnmeasuredVolume = accept;
    ConfigureLegacyEngine(legacy);
    ondrel::Log(
        ondrel::kLogInfo, "engine",
        "engine_init running_numeric=" + std::to_string(release) + (accept ? " accept_unmeasured_volume=1" : ""));
    ondrel::Log(ondrel::kLogInfo, "engine", "engine_init creo_major=6");
#else
    ConfigureLegacyEngine(legacy);
    ondrel::Log(ondrel::kLogInfo, "engine", "engine_init creo_major=13");
#endif
}

void ReportBuildProgress(int done, int total) {
    // A report with done below total is dropped within 100 ms of the last one, while done equal to
    // total passes at once, so the final state reaches the page.
    const std::uint32_t now = GetTickCount();
    // Unsigned difference: correct across the 32-bit tick wrap.
    if (now - g_lastProgressTick < kProgressIntervalMs && done < total) return;
    // Dropped calls leave the tick alone: with calls every 30 ms, those at 30, 60 and 90 are
    // dropped and the one at 120 passes.
    g_lastProgressTick = now;

    MSG message{};
    // Looks without removing, which also shows Windows that the thread still responds. Posted
    // input stays queued, as the loop below takes paint messages only.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    for (int i = 0; i < kPaintBatch; ++i) {
        if (!PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) break;
        DispatchMessageW(&message);
    }
    // Without a positive total the windows are still repainted, but the page is told nothing.
    if (total <= 0) return;
    ondrel::PostToCurrentPanel(ondrel::WebMessageText(
        {{"type", ondrel::kTypeCreoProgress}, {"stage", "build"}, {"done", done}, {"total", total}}));
}

void ResetBuildProgressThrottle() { g_lastProgressTick = 0; }
