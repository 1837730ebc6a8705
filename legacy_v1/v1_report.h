// The v1 report: the keys the v1 Parts add to g_v1Report while they work, written beside the output.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// [UI thread] Writes g_v1Report to g_v1ReportPath: sorted keys, one blank of indentation per level, UTF-8
// unescaped; text that is not valid UTF-8 is written as U+FFFD. A file that cannot be opened is skipped.
void V1WriteReport();

// The report text as V1WriteReport writes it.
std::string V1ReportText(const nlohmann::json& report);

// Adds one to an integer counter of the report (absent counts 0).
void V1ReportCount(const char* key);
