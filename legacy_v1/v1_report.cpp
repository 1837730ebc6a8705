#include "legacy_v1/v1_report.h"

#include <cstdio>

#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "platform/win32/win32.h"

std::string V1ReportText(const nlohmann::json& report) {
    return report.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void V1WriteReport() {
    const std::u16string path = V1Utf8ToWide(g_v1ReportPath);
    if (path.empty()) return;
    FILE* file = _wfsopen(path.c_str(), u"wb", _SH_DENYNO);
    if (!file) return;
    const std::string text = V1ReportText(g_v1Report);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

void V1ReportCount(const char* key) {
    const auto it = g_v1Report.find(key);
    const int current = it != g_v1Report.end() && it->is_number_integer() ? it->get<int>() : 0;
    g_v1Report[key] = current + 1;
}
