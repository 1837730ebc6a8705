#include <exception>
#include <set>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "legacy_v1/v1_audit.h"
#include "legacy_v1/v1_engine.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_part.h"
#include "legacy_v1/v1_report.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/win32/win32.h"

namespace {

struct Instance {
    std::string path;
    std::vector<double> matrix;
};

// Every exit of an assembly request, an exception's included, releases the part models it made.
class CreatedModelsRelease {
public:
    ~CreatedModelsRelease() { V1EraseCreatedModels(); }
};

int FailRequest(const char* error) {
    g_v1Report["error"] = error;
    V1WriteReport();
    return -2;
}

// A part file name no other part definition of this assembly has taken: the sanitised name, or the name
// with "_2", "_3", ... (cut so that it stays within 31 bytes).
std::string DistinctPartName(const std::string& sanitised, std::set<std::string>& taken) {
    std::string candidate = sanitised;
    for (int n = 2; taken.count(candidate); ++n) {
        const std::string suffix = "_" + std::to_string(n);
        std::string base = sanitised;
        std::size_t keep = base.size() + suffix.size() > 31 ? 31 - suffix.size() : base.size();
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
        base.resize(keep);
        candidate = base + suffix;
    }
    taken.insert(candidate);
    return candidate;
}

double At(const std::vector<double>& m, std::size_t i) { return i < m.size() ? m[i] : 0.0; }

// What one assembly request carries from its template copy to its verdict.
struct AssemblyRun {
    AssemblyRun(const std::string& tpl, const std::string& target, const nlohmann::json& doc)
        : templatePath(tpl),
          targetPath(target),
          document(doc),
          asmName(V1SanitiseName(doc.at("name").get<std::string>())),
          asmPath(target + "\\" + asmName + ".asm") {}

    const std::string& templatePath;
    const std::string& targetPath;
    const nlohmann::json& document;
    std::string asmName, asmPath;
    nlohmann::json partRecords = nlohmann::json::array();
    int partsOk = 0, partsFailed = 0;
    std::vector<Instance> instances;
    ProMdl assembly = nullptr;
    int instancesOk = 0, instancesFailed = 0;
    std::vector<ProMdl> openedParts;
};

// A failure that ends the request: its error in the report, written out.
void ReportAssemblyFailure(const char* error) {
    g_v1Report["error"] = error;
    g_v1Report["ok"] = false;
    V1WriteReport();
}

// The assembly template, found beside the part template, copied to the assembly's file. False when it could not be.
bool CopyAssemblyTemplate(const AssemblyRun& run) {
    std::string asmTemplate = run.templatePath;
    const std::size_t at = asmTemplate.find("mmns_part_solid.prt");
    if (at != std::string::npos)
        asmTemplate.replace(at, std::string("mmns_part_solid.prt").size(), "mmns_asm_design.asm");
    if (V1CopyFile(asmTemplate, run.asmPath)) return true;
    V1Log("[asm] ★ 拷装配模板失败 GetLastError=%lu：%s -> %s", static_cast<unsigned long>(GetLastError()),
          asmTemplate.c_str(), run.asmPath.c_str());
    ReportAssemblyFailure("copy asm template failed");
    return false;
}

// One part definition of the list built into its own file, under its own report, and recorded. Answers its path.
std::string ExportListedPart(AssemblyRun& run, const nlohmann::json& item, std::set<std::string>& takenNames) {
    const std::string partName = DistinctPartName(V1SanitiseName(item.value("name", std::string())), takenNames);
    const std::string partPath = run.targetPath + "\\" + partName + ".prt";
    g_v1Report = nlohmann::json::object();
    g_v1ReportPath = partPath + ".report.json";
    const int result = V1BuildPart(run.templatePath, partPath, item);
    nlohmann::json record = {{"name", partName}, {"path", partPath}, {"result", result}, {"ok", result == 0}};
    if (g_v1Report.contains("afterSave")) record["afterSave"] = g_v1Report["afterSave"];
    if (g_v1Report.contains("error")) record["error"] = g_v1Report["error"];
    run.partRecords.push_back(record);
    if (result == 0) {
        ++run.partsOk;
    } else {
        ++run.partsFailed;
        V1Log("[asm] ★ 零件导出失败 result=%d name=%s path=%s", result, partName.c_str(), partPath.c_str());
    }
    return partPath;
}

// Every item of the part list as an instance: a definition is exported, a reference takes the path of the part it
// refers to.
void ExportListedParts(AssemblyRun& run) {
    std::unordered_map<std::string, std::string> refs;
    std::set<std::string> takenNames;
    for (const nlohmann::json& item : run.document.at("partList")) {
        Instance instance;
        instance.matrix = item.at("matrix").get<std::vector<double>>();
        const auto refId = item.find("refId");
        if (refId == item.end() || refId->is_null()) {
            instance.path = ExportListedPart(run, item, takenNames);
            refs.emplace(item.value("id", std::string()), instance.path);
        } else {
            instance.path = refs[refId->get<std::string>()];
        }
        run.instances.push_back(instance);
    }
}

// The assembly's own report begun with what the part exports came to.
void ReportPartExports(const AssemblyRun& run, const std::string& asmReportPath) {
    g_v1TrackCreatedModels = false;
    g_v1Report = nlohmann::json::object();
    g_v1ReportPath = asmReportPath;
    g_v1Report["asmPath"] = run.asmPath;
    g_v1Report["asmParts"] = run.partRecords;
    g_v1Report["asmPartsOk"] = run.partsOk;
    g_v1Report["asmPartsFailed"] = run.partsFailed;
    g_v1Report["asmInstances"] = static_cast<int>(run.instances.size());
    V1Log("[asm] 零件导出 %d 成功 / %d 失败；实例 %d 个", run.partsOk, run.partsFailed,
          static_cast<int>(run.instances.size()));
}

// The copied assembly opened in the session. Answers 0, or the request's failure code.
int OpenAssemblyCopy(AssemblyRun& run) {
    ProCharType wideAsm[PRO_MDLNAME_SIZE] = {};
    if (!V1ToWidePath(run.asmPath, wideAsm)) {
        V1Log("[asm] ★ 装配路径过长或转不出宽字符：%s", run.asmPath.c_str());
        ReportAssemblyFailure("asmPath too long");
        return -2;
    }
    const ProError opened = ProMdlnameRetrieve(wideAsm, PRO_MDLFILE_ASSEMBLY, &run.assembly);
    if (opened == PRO_TK_NO_ERROR && run.assembly) return 0;
    V1Log("[asm] ★ 打开装配模板副本失败 ProMdlnameRetrieve=%d asm=%s", opened, run.asmPath.c_str());
    g_v1Report["error"] = "asm ProMdlnameRetrieve failed";
    g_v1Report["errorCode"] = opened;
    g_v1Report["ok"] = false;
    V1WriteReport();
    return opened != PRO_TK_NO_ERROR ? opened : -1;
}

// One instance's part placed in the assembly by its matrix (elements 0 to 11; a shorter one is not guessed at);
// the part is saved and kept for the release either way.
void AssembleInstance(AssemblyRun& run, const Instance& instance, int n) {
    ProCharType widePart[PRO_MDLNAME_SIZE] = {};
    if (!V1ToWidePath(instance.path, widePart)) {
        ++run.instancesFailed;
        V1Log("[asm] ★ 实例 %d 零件路径过长或转不出宽字符：%s", n, instance.path.c_str());
        return;
    }
    ProMdl part = nullptr;
    const ProError got = ProMdlnameRetrieve(widePart, PRO_MDLFILE_PART, &part);
    if (got != PRO_TK_NO_ERROR || !part) {
        ++run.instancesFailed;
        V1Log("[asm] ★ 实例 %d 取不到零件模型 ProMdlnameRetrieve=%d path=%s", n, got, instance.path.c_str());
        return;
    }
    const std::vector<double>& m = instance.matrix;
    if (m.size() < 12) {
        ++run.instancesFailed;
        V1Log("[asm] ★ 实例 %d 的 matrix 只有 %d 个数（至少 12 个），不装入 path=%s", n, static_cast<int>(m.size()),
              instance.path.c_str());
    } else {
        ProVector x = {At(m, 0), At(m, 4), At(m, 8)};
        ProVector y = {At(m, 1), At(m, 5), At(m, 9)};
        ProVector z = {At(m, 2), At(m, 6), At(m, 10)};
        Pro3dPnt origin = {At(m, 3), At(m, 7), At(m, 11)};
        ProMatrix placement;
        ProMatrixInit(x, y, z, origin, placement);
        ProAsmcomp component{};
        const ProError placed = ProAsmcompAssemble(run.assembly, part, placement, &component);
        if (placed != PRO_TK_NO_ERROR) {
            ++run.instancesFailed;
            V1Log("[asm] ★ 实例 %d 装入失败 ProAsmcompAssemble=%d path=%s", n, placed, instance.path.c_str());
        } else {
            ++run.instancesOk;
        }
    }
    ProMdlSave(part);
    run.openedParts.push_back(part);
}

// Every instance placed, with the counts in the report.
void AssembleInstances(AssemblyRun& run) {
    for (std::size_t i = 0; i < run.instances.size(); ++i) AssembleInstance(run, run.instances[i], static_cast<int>(i));
    g_v1Report["asmAssembled"] = run.instancesOk;
    g_v1Report["asmAssembleFailed"] = run.instancesFailed;
    V1Log("[asm] 实例装入 %d 成功 / %d 失败", run.instancesOk, run.instancesFailed);
}

// Unless the session keeps them, the assembly, its opened parts and the models the part builds made leave it, each
// once.
void ReleaseAssemblyModels(const AssemblyRun& run) {
    if (!g_v1KeepModelsInSession) {
        std::vector<ProMdl> release = {run.assembly};
        release.insert(release.end(), run.openedParts.begin(), run.openedParts.end());
        release.insert(release.end(), g_v1CreatedModels.begin(), g_v1CreatedModels.end());
        std::set<ProMdl> erased;
        for (ProMdl model : release)
            if (erased.insert(model).second) ProMdlErase(model);
    }
    g_v1CreatedModels.clear();
}

// The assembly saved and judged: good when every part exported, every instance went in (at least one) and the save
// held. The report is written and the models released before the verdict is answered.
int FinishAssembly(AssemblyRun& run) {
    const ProError saved = ProMdlSave(run.assembly);
    V1Log("[asm] ProMdlSave=%d", saved);
    V1AuditSolid(run.assembly, "afterSave");
    const bool good =
        run.partsFailed == 0 && run.instancesFailed == 0 && run.instancesOk >= 1 && saved == PRO_TK_NO_ERROR;
    g_v1Report["ok"] = good;
    V1WriteReport();
    ReleaseAssemblyModels(run);
    if (!good) {
        V1Log("[asm] ★ 判失败：零件导出失败 %d、实例装入失败 %d、装入成功 %d、存盘 %d", run.partsFailed,
              run.instancesFailed, run.instancesOk, saved);
        return -1;
    }
    return 0;
}

int RunAssembly(const std::string& templatePath, const std::string& targetPath, const nlohmann::json& document) {
    V1MakeDirs(targetPath);
    AssemblyRun run(templatePath, targetPath, document);
    if (!CopyAssemblyTemplate(run)) return -1;

    const std::string asmReportPath = g_v1ReportPath;
    g_v1CreatedModels.clear();
    g_v1TrackCreatedModels = true;
    CreatedModelsRelease release;
    ExportListedParts(run);
    ReportPartExports(run, asmReportPath);

    const int opened = OpenAssemblyCopy(run);
    if (opened != 0) return opened;
    AssembleInstances(run);
    return FinishAssembly(run);
}

}  // namespace

namespace {

void BeginRequest(const std::string& templatePath, const std::string& targetPath, const std::string& inputPath) {
    g_v1Report = nlohmann::json::object();
    g_v1ReportPath = targetPath + ".report.json";
    V1Log("================ 新请求 ================");
    V1Log("[req] template=%s", templatePath.c_str());
    V1Log("[req] target  =%s", targetPath.c_str());
    V1Log("[req] input   =%s", inputPath.c_str());
    g_v1Report["input"] = inputPath;
    g_v1Report["target"] = targetPath;
}

int RunParsedRequest(const std::string& templatePath, const std::string& targetPath, const nlohmann::json& document) {
    if (document.is_object() && document.contains("partList")) return RunAssembly(templatePath, targetPath, document);
    const int result = V1BuildPart(templatePath, targetPath, document);
    V1Log("[req] 完成 result=%d", result);
    return result;
}

}  // namespace

int V1RunRequest(const std::string& templatePath, const std::string& targetPath, const std::string& inputPath) {
    BeginRequest(templatePath, targetPath, inputPath);
    const std::string text = V1ReadFile(inputPath);
    if (text.empty()) {
        V1Log("[req] ★ 输入文件读不到内容（路径错 / 权限 / 空文件）");
        return FailRequest("input unreadable or empty");
    }
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        V1Log("[req] ★ JSON 解析失败: %s", e.what());
        g_v1Report["error"] = std::string("json parse: ") + e.what();
        V1WriteReport();
        return -2;
    }
    return RunParsedRequest(templatePath, targetPath, document);
}

int V1RunDocument(const std::string& templatePath, const std::string& targetPath, const std::string& inputPath,
                  const nlohmann::json& document) {
    BeginRequest(templatePath, targetPath, inputPath);
    return RunParsedRequest(templatePath, targetPath, document);
}
