/*
 * Serialises the shared g_v1Report and replaces the file at g_v1ReportPath with the result. The
 * path must be set before the write, and the outcome of the write is not returned to the caller.
 */
#include "legacy_v1/v1_report.h"

#include <cstdio>

#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "platform/win32/win32.h"
#include "platform/win32/replace_file.h"

std::string V1ReportText(const nlohmann::json& report) {
    return report.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void V1WriteReport() {
    if (V1Utf8ToWide(g_v1ReportPath).empty()) return;
    std::string error;
    filewrite::WriteBytesReplacing(g_v1ReportPath, V1ReportText(g_v1Report), &error);
}

void V1ReportCount(const char* key) {
    const auto it = g_v1Report.find(key);
    // A key that is missing or holds a non-integer counts as 0, so it becomes 1.
    const int current = it != g_v1Report.end() && it->is_number_integer() ? it->get<int>() : 0;
    g_v1Report[key] = current + 1;
}
