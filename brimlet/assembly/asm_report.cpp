// What the assembly export tells its caller: the warning JSON form, the assembly report and each built
// assembly's summary in the files list.
#include "brimlet/assembly/asm_export.h"
#include "common/engine_log.h"

using nlohmann::json;

nlohmann::json WarningToJson(const FeatureWarning& warning) {
    // A nonzero lossClass decides alone and level counts only when it is 0. So lossClass 1 with
    // level 3 gives "info", while lossClass 0 with level 3 gives "geometryLoss".
    bool loss = warning.lossClass != 0 ? warning.lossClass == 2 : warning.level == 3;
    return json{{"featId", warning.featId},
                {"featName", warning.featName},
                {"creoType", warning.creoType},
                {"reason", warning.reason},
                {"severity", loss ? "geometryLoss" : "info"},
                {"kind", WarningKindName(warning.kind)}};
}

// Takes the half-open range from..to, cut off at the end of the list. A start at or past the end
// gives an empty array, not null.
nlohmann::json WarningsToJson(const std::vector<FeatureWarning>& list, std::size_t from, std::size_t to) {
    json out = json::array();
    for (std::size_t i = from; i < to && i < list.size(); ++i) out.push_back(WarningToJson(list[i]));
    return out;
}

// isError changes only the log line: the warning is recorded with the default class, an
// informational note, either way. A caller that means a loss has to set level or lossClass through
// the returned reference, and before the next warning is added, since growing the vector can move
// its elements.
FeatureWarning& AddAsmWarning(const std::string& featName, const std::string& reason, bool isError) {
    FeatureWarning& warning = PushFeatureWarning(featName, "assembly", reason);
    if (isError) ZLOG_ERROR("[asm] %s", reason.c_str());
    else ZLOG_WARN("[asm] %s", reason.c_str());
    return warning;
}

namespace {

std::int64_t IntOr0(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<std::int64_t>() : 0;
}

}  // namespace

// The instance counts are summed over the "assembly" entries of the files list, where
// ComponentSummaryToJson wrote them; an entry without its summary adds 0. The part, mate and
// pattern figures are taken from the job state as they stand.
nlohmann::json BuildAsmReport(const AsmJob& job, int status, bool pending) {
    const AsmJobState& s = job.state;
    std::int64_t componentCount = 0, assembled = 0, failed = 0, suppressed = 0;
    for (const json& entry : s.files) {
        // The object test has to come first, because value() throws on a JSON value that is not an
        // object.
        if (!entry.is_object() || entry.value("kind", "") != "assembly") continue;
        componentCount += IntOr0(entry, "componentCount");
        assembled += IntOr0(entry, "assembled");
        failed += IntOr0(entry, "failed");
        suppressed += IntOr0(entry, "suppressed");
    }
    std::string grade;
    // The first match wins, so a pending report reads as in progress whatever its status. With
    // status 0, failed 0 and partsFailed 1 the last grade applies; suppressed instances do not
    // affect the grade.
    if (pending) grade = "进行中（零件已导出，装配等控制权交回 Creo 后建）";
    else if (status != 0) grade = "失败";
    else if (failed == 0 && s.partsFailed == 0) grade = "一致";
    else grade = "有实例未装入";
    json verdict{{"kind", "assembly"},
                 {"assemblyName", job.assemblyName},
                 {"partsExported", s.partsExported},
                 {"partsFailed", s.partsFailed},
                 {"subAssemblies", s.subAssemblies},
                 {"matrixResidualMax", s.matrixResidualMax},
                 {"matesApplied", s.matesApplied},
                 {"matesReverted", s.matesReverted},
                 {"matesSkipped", s.matesSkipped},
                 {"patternsCreo", s.patternsCreo},
                 {"patternsExpanded", s.patternsExpanded},
                 {"componentCount", componentCount},
                 {"assembled", assembled},
                 {"failed", failed},
                 {"suppressed", suppressed},
                 {"grade", grade}};
    return json{
        {"asmPath", JoinPath(job.outputDir, job.assemblyName + ".asm")}, {"files", s.files}, {"verdict", verdict}};
}

// Fills in an entry that is already in the files list and hands status back unchanged. An index
// outside the list changes nothing.
int ComponentSummaryToJson(AsmJobState& state, std::size_t filesIndex, std::size_t warnStart, int status,
                           const PlacementCounters& counters, const nlohmann::json& components) {
    if (filesIndex >= state.files.size()) return status;
    json& entry = state.files[filesIndex];
    entry["code"] = status;
    entry["componentCount"] = counters.instances;
    entry["assembled"] = counters.assembled;
    entry["failed"] = counters.failed;
    entry["suppressed"] = counters.suppressed;
    entry["fixedDeclared"] = counters.fixedDeclared;
    entry["components"] = components.is_array() ? components : json::array();
    entry["warnings"] = WarningsToJson(featureWarnings, warnStart, featureWarnings.size());
    // The sizes are unsigned, so the comparison keeps the subtraction from wrapping: 8 warnings
    // with warnStart 5 give 3, and 3 warnings with warnStart 5 give 0.
    entry["stat"] = {{"warnCount", featureWarnings.size() > warnStart ? featureWarnings.size() - warnStart : 0}};
    return status;
}
