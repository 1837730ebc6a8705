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

int RunAssembly(const std::string& templatePath, const std::string& targetPath, const nlohmann::json& document) {
    V1MakeDirs(targetPath);
    const std::string asmName = V1SanitiseName(document.at("name").get<std::string>());
    const std::string asmPath = targetPath + "\\" + asmName + ".asm";
    std::string asmTemplate = templatePath;
    const std::size_t at = asmTemplate.find("mmns_part_solid.prt");
    if (at != std::string::npos)
        asmTemplate.replace(at, std::string("mmns_part_solid.prt").size(), "mmns_asm_design.asm");
    if (!V1CopyFile(asmTemplate, asmPath)) {
        V1Log("[asm] ★ 拷装配模板失败 GetLastError=%lu：%s -> %s", static_cast<unsigned long>(GetLastError()),
              asmTemplate.c_str(), asmPath.c_str());
        g_v1Report["error"] = "copy asm template failed";
        g_v1Report["ok"] = false;
        V1WriteReport();
        return -1;
    }

    const std::string asmReportPath = g_v1ReportPath;
    g_v1CreatedModels.clear();
    g_v1TrackCreatedModels = true;
    CreatedModelsRelease release;

    nlohmann::json partRecords = nlohmann::json::array();
    int partsOk = 0, partsFailed = 0;
    std::unordered_map<std::string, std::string> refs;
    std::set<std::string> takenNames;
    std::vector<Instance> instances;
    const nlohmann::json& items = document.at("partList");
    for (const nlohmann::json& item : items) {
        Instance instance;
        instance.matrix = item.at("matrix").get<std::vector<double>>();
        const auto refId = item.find("refId");
        if (refId == item.end() || refId->is_null()) {
            const std::string partName =
                DistinctPartName(V1SanitiseName(item.value("name", std::string())), takenNames);
            const std::string partPath = targetPath + "\\" + partName + ".prt";
            g_v1Report = nlohmann::json::object();
            g_v1ReportPath = partPath + ".report.json";
            const int result = V1BuildPart(templatePath, partPath, item);
            nlohmann::json record = {{"name", partName}, {"path", partPath}, {"result", result}, {"ok", result == 0}};
            if (g_v1Report.contains("afterSave")) record["afterSave"] = g_v1Report["afterSave"];
            if (g_v1Report.contains("error")) record["error"] = g_v1Report["error"];
            partRecords.push_back(record);
            if (result == 0) {
                ++partsOk;
            } else {
                ++partsFailed;
                V1Log("[asm] ★ 零件导出失败 result=%d name=%s path=%s", result, partName.c_str(), partPath.c_str());
            }
            refs.emplace(item.value("id", std::string()), partPath);
            instance.path = partPath;
        } else {
            instance.path = refs[refId->get<std::string>()];
        }
        instances.push_back(instance);
    }

    g_v1TrackCreatedModels = false;
    g_v1Report = nlohmann::json::object();
    g_v1ReportPath = asmReportPath;
    g_v1Report["asmPath"] = asmPath;
    g_v1Report["asmParts"] = partRecords;
    g_v1Report["asmPartsOk"] = partsOk;
    g_v1Report["asmPartsFailed"] = partsFailed;
    g_v1Report["asmInstances"] = static_cast<int>(instances.size());
    V1Log("[asm] 零件导出 %d 成功 / %d 失败；实例 %d 个", partsOk, partsFailed, static_cast<int>(instances.size()));

    ProCharType wideAsm[PRO_MDLNAME_SIZE] = {};
    if (!V1ToWidePath(asmPath, wideAsm)) {
        V1Log("[asm] ★ 装配路径过长或转不出宽字符：%s", asmPath.c_str());
        g_v1Report["error"] = "asmPath too long";
        g_v1Report["ok"] = false;
        V1WriteReport();
        return -2;
    }
    ProMdl assembly = nullptr;
    const ProError opened = ProMdlnameRetrieve(wideAsm, PRO_MDLFILE_ASSEMBLY, &assembly);
    if (opened != PRO_TK_NO_ERROR || !assembly) {
        V1Log("[asm] ★ 打开装配模板副本失败 ProMdlnameRetrieve=%d asm=%s", opened, asmPath.c_str());
        g_v1Report["error"] = "asm ProMdlnameRetrieve failed";
        g_v1Report["errorCode"] = opened;
        g_v1Report["ok"] = false;
        V1WriteReport();
        return opened != PRO_TK_NO_ERROR ? opened : -1;
    }

    int instancesOk = 0, instancesFailed = 0;
    std::vector<ProMdl> openedParts;
    for (std::size_t i = 0; i < instances.size(); ++i) {
        const Instance& instance = instances[i];
        const int n = static_cast<int>(i);
        ProCharType widePart[PRO_MDLNAME_SIZE] = {};
        if (!V1ToWidePath(instance.path, widePart)) {
            ++instancesFailed;
            V1Log("[asm] ★ 实例 %d 零件路径过长或转不出宽字符：%s", n, instance.path.c_str());
            continue;
        }
        ProMdl part = nullptr;
        const ProError got = ProMdlnameRetrieve(widePart, PRO_MDLFILE_PART, &part);
        if (got != PRO_TK_NO_ERROR || !part) {
            ++instancesFailed;
            V1Log("[asm] ★ 实例 %d 取不到零件模型 ProMdlnameRetrieve=%d path=%s", n, got, instance.path.c_str());
            continue;
        }
        if (instance.matrix.size() < 12) {
            // The placement needs elements 0 to 11; a shorter matrix is not guessed at.
            ++instancesFailed;
            V1Log("[asm] ★ 实例 %d 的 matrix 只有 %d 个数（至少 12 个），不装入 path=%s", n,
                  static_cast<int>(instance.matrix.size()), instance.path.c_str());
            ProMdlSave(part);
            openedParts.push_back(part);
            continue;
        }
        const std::vector<double>& m = instance.matrix;
        ProVector x = {At(m, 0), At(m, 4), At(m, 8)};
        ProVector y = {At(m, 1), At(m, 5), At(m, 9)};
        ProVector z = {At(m, 2), At(m, 6), At(m, 10)};
        Pro3dPnt origin = {At(m, 3), At(m, 7), At(m, 11)};
        ProMatrix placement;
        ProMatrixInit(x, y, z, origin, placement);
        ProAsmcomp component{};
        const ProError placed = ProAsmcompAssemble(assembly, part, placement, &component);
        if (placed != PRO_TK_NO_ERROR) {
            ++instancesFailed;
            V1Log("[asm] ★ 实例 %d 装入失败 ProAsmcompAssemble=%d path=%s", n, placed, instance.path.c_str());
        } else {
            ++instancesOk;
        }
        ProMdlSave(part);
        openedParts.push_back(part);
    }
    g_v1Report["asmAssembled"] = instancesOk;
    g_v1Report["asmAssembleFailed"] = instancesFailed;
    V1Log("[asm] 实例装入 %d 成功 / %d 失败", instancesOk, instancesFailed);

    const ProError saved = ProMdlSave(assembly);
    V1Log("[asm] ProMdlSave=%d", saved);
    V1AuditSolid(assembly, "afterSave");
    const bool good = partsFailed == 0 && instancesFailed == 0 && instancesOk >= 1 && saved == PRO_TK_NO_ERROR;
    g_v1Report["ok"] = good;
    V1WriteReport();

    if (!g_v1KeepModelsInSession) {
        std::vector<ProMdl> release = {assembly};
        release.insert(release.end(), openedParts.begin(), openedParts.end());
        release.insert(release.end(), g_v1CreatedModels.begin(), g_v1CreatedModels.end());
        std::set<ProMdl> erased;
        for (ProMdl model : release)
            if (erased.insert(model).second) ProMdlErase(model);
    }
    g_v1CreatedModels.clear();

    if (!good) {
        V1Log("[asm] ★ 判失败：零件导出失败 %d、实例装入失败 %d、装入成功 %d、存盘 %d", partsFailed, instancesFailed,
              instancesOk, saved);
        return -1;
    }
    return 0;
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
