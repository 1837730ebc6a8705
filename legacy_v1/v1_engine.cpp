/*
 * Keeps three process-wide settings for the legacy engine and answers a build request with a
 * failure report and -1. The settings are plain values behind setter and getter pairs, and
 * V1RunRequest does not consult them.
 */
#include "legacy_v1/v1_engine.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/win32/win32.h"

namespace {

bool g_keepModels = false;
bool g_acceptUnmeasured = false;
V1PumpCallback g_pump = nullptr;

}  // namespace

void V1SetKeepModelsInSession(bool keep) { g_keepModels = keep; }
bool V1KeepModelsInSession() { return g_keepModels; }
void V1SetPumpCallback(V1PumpCallback callback) { g_pump = callback; }
V1PumpCallback V1GetPumpCallback() { return g_pump; }
void V1SetAcceptUnmeasuredVolume(bool accept) { g_acceptUnmeasured = accept; }
bool V1AcceptUnmeasuredVolume() { return g_acceptUnmeasured; }

// The v1 builders are not part of this build yet: every request fails, and says why in its report.
int V1RunRequest(const std::string& templatePath, const std::string& targetPath, const std::string& inputPath) {
    (void)templatePath;
    (void)inputPath;
    const nlohmann::json report = {{"error", "旧版 v1 引擎尚未接入本构建，v1 文档无法建模"}, {"nodes", nlohmann::json::array()}};
    const std::string reportPath = targetPath + ".report.json";
    // Binary mode writes the UTF-8 JSON bytes unchanged, and _SH_DENYNO lets others open the
    // report meanwhile. If it cannot be opened, the result is still -1.
    if (FILE* file = _fsopen(reportPath.c_str(), "wb", _SH_DENYNO)) {
        const std::string text = report.dump();
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    return -1;
}
