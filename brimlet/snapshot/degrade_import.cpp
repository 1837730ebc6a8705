// STEP snapshots of the snapshot shell: the accuracy a snapshot declares, the live part's accuracy aligned
// to it, and snapshots imported into temporary parts beside the target.
#include <cstdint>
#include <cstdlib>

#include "brimlet/core/export_util.h"
#include "brimlet/core/geom_audit.h"
#include "brimlet/run/temp_part.h"
#include "brimlet/snapshot/degrade.h"
#include "common/engine_log.h"
#include "common/obs_snapshot_file.h"
#include "common/pro_str.h"
#include "common/tk_util.h"
#include "common/units.h"

namespace {

// The fallback is returned explicitly, so whatever a failed call left in mm is ignored and the
// part counts as a millimetre part.
double SolidMillimetresPerUnit(ProSolid model) {
    double mm = 1.0;
    return ModelMillimetresPerUnit(model, &mm) ? mm : 1.0;
}

}  // namespace

// The destructor and Set both come through here, so nothing may throw: a failed registration is
// swallowed. The model leaves the session before its file is handed over for deletion. Clearing
// both fields makes a second call do nothing.
void TempModelGuard::Release() noexcept {
    if (model_) ProMdlErase(model_);
    if (!path_.empty()) {
        try {
            RegisterTempPartFile(path_);
        } catch (...) {
        }
    }
    model_ = nullptr;
    path_.clear();
}

// Scans the file as plain text in two steps: the first length uncertainty gives a number and a
// unit reference, then the entity defining that reference gives the factor to millimetres. With
// "(1.E-02),#12" and #12 defined as an inch unit, the result is 0.01 × 25.4 = 0.254. On success
// *note holds the factors used, which AlignAccuracyToSnapshot logs through the context's
// accuracyNote.
double ReadStepHeaderAccuracy(const std::string& path, std::string* note) {
    std::u16string wide;
    // The converted text serves only as a check of the path; the read below takes the UTF-8 form.
    if (!TryUtf8ToWstring(path, &wide) || wide.empty()) {
        *note = "路径转宽字符失败";
        return -1.0;
    }
    std::string text;
    std::string why;
    if (!ReadLocalSnapshot(path, ConfiguredSnapshotByteCap(), &text, &why)) {
        ZLOG_WARN("[退化] 快照 %s 读不了：%s", path.c_str(), why.c_str());
        *note = "打不开快照文件";
        return -1.0;
    }
    static const std::string kMarker = "UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(";
    const std::size_t at = text.size() < kMarker.size() ? std::string::npos : text.find(kMarker);
    if (at == std::string::npos) {
        *note = "STEP 里没有 UNCERTAINTY_MEASURE_WITH_UNIT";
        return -1.0;
    }
    const std::size_t start = at + kMarker.size();
    const std::size_t close = start < text.size() ? text.find(')', start) : std::string::npos;
    if (close == std::string::npos) {
        *note = "closure 数值解析失败";
        return -1.0;
    }
    // atof gives 0 for text that is not a number, and the positive-value test further down refuses
    // that.
    const double value = std::atof(text.substr(start, close - start).c_str());
    // The unit is taken to be the first reference after the value's closing bracket.
    const std::size_t hash = text.find('#', close);
    if (hash == std::string::npos || hash + 1 >= text.size() ||
        !std::isdigit(static_cast<unsigned char>(text[hash + 1]))) {
        *note = "closure 的单位引用解析失败";
        return -1.0;
    }
    std::size_t end = hash + 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    const std::string ref = text.substr(hash, end - hash);
    std::size_t entity = std::string::npos;
    // The line break in front and the equals sign behind pick out the definition: a mere use of
    // #12 inside another entity does not match, nor does #123=. Both line-break characters are
    // tried, each with and without a space before the sign.
    for (const std::string& pattern : {"\n" + ref + "=", "\n" + ref + " =", "\r" + ref + "=", "\r" + ref + " ="}) {
        entity = text.find(pattern);
        if (entity != std::string::npos) break;
    }
    if (entity == std::string::npos) {
        *note = "找不到单位实体 " + ref;
        return -1.0;
    }
    // The search for unit names stops at the entity's own semicolon, so a neighbouring unit cannot
    // decide the factor; without a semicolon, 200 characters bound it.
    const std::size_t semi = text.find(';', entity);
    const std::string body = semi == std::string::npos ? text.substr(entity, 200) : text.substr(entity, semi - entity);
    double factor = -1.0;
    // The order matters: millimetre and centimetre units also contain .METRE., so the bare metre
    // test has to come last or they would get 1000.
    if (body.find("'INCH'") != std::string::npos) factor = 25.4;
    else if (body.find(".MILLI.") != std::string::npos && body.find(".METRE.") != std::string::npos) factor = 1.0;
    else if (body.find(".CENTI.") != std::string::npos && body.find(".METRE.") != std::string::npos) factor = 10.0;
    else if (body.find(".METRE.") != std::string::npos) factor = 1000.0;
    // Written as !(value > 0) so that NaN is refused along with zero and negative values.
    if (factor < 0 || !(value > 0)) {
        *note = "单位认不出或 closure 非正";
        return -1.0;
    }
    *note = StringPrintf("%.6g × %.6g mm/单位，单位实体 %s", value, factor, ref.c_str());
    return value * factor;
}

// Success is judged by reading the accuracy back after a regeneration, not by the status of the
// set call, which is only logged.
bool AlignAccuracyToSnapshot(DegradeContext& context, ProSolid model, const std::string& tag) {
    // An accuracy that is unknown (-1.0) leaves the part untouched.
    if (!(context.snapshotAccuracyMm > 0) || !model) return false;
    const double mmPerUnit = SolidMillimetresPerUnit(model);
    // The model takes its accuracy in its own unit: 0.0254 mm in an inch part becomes 0.001.
    const double u = context.snapshotAccuracyMm / mmPerUnit;
    // Absolute up to u = 1 and relative above it: 1e-9 for u = 0.01, 5e-9 for u = 5.
    const double tolerance = std::max(u, 1.0) * 1e-9;
    int typeBefore = 1, typeAfter = 1;
    double valueBefore = 0, valueAfter = 0;
    ProSolidAccuracyGet(model, &typeBefore, &valueBefore);
    auto attempt = [&]() {
        const ProError st = ProSolidAccuracySet(model, PRO_ACCURACY_ABSOLUTE, u);
        ProSolidRegenerate(model, PRO_REGEN_NO_RESOLVE_MODE);
        // Reset before each read, so a failed read cannot pass off the previous attempt's values
        // as this one's.
        typeAfter = 1;
        valueAfter = 0;
        ProSolidAccuracyGet(model, &typeAfter, &valueAfter);
        return st;
    };
    ProError status = attempt();
    bool aligned = typeAfter == PRO_ACCURACY_ABSOLUTE && std::fabs(valueAfter - u) <= tolerance;
    ProError config = PRO_TK_NO_ERROR;
    if (!aligned) {
        // The option is the session's: what it was before is put back once the accuracy is set, which the
        // part keeps.
        ProCharType previous[PRO_PATH_SIZE] = {0};
        // An option that could not be read is put back as "no".
        const bool hadOption = ProConfigoptionGet(u"enable_absolute_accuracy", previous) == PRO_TK_NO_ERROR;
        config = ProConfigoptSet(u"enable_absolute_accuracy", u"yes");
        status = attempt();
        aligned = typeAfter == PRO_ACCURACY_ABSOLUTE && std::fabs(valueAfter - u) <= tolerance;
        ProConfigoptSet(u"enable_absolute_accuracy", hadOption ? previous : u"no");
    }
    ZLOG_INFO(
        "[退化] 精度对齐（%s）：%s；原 %d/%.6g -> 设绝对 %.6g（模型单位，1 单位 = %.6g mm）status=%d config=%d，现 %d/%.6g %s",
        tag.c_str(), context.accuracyNote.c_str(), typeBefore, valueBefore, u, mmPerUnit, status, config, typeAfter,
        valueAfter, aligned ? "生效" : "**未生效**");
    return aligned;
}

// *model and *path are written only on success, when the caller must take ownership; the patches
// do so by putting them in a TempModelGuard at once.
bool ImportStepToTempPart(DegradeContext& context, const std::string& stepPath, const std::string& tag, int sequence,
                          ProSolid* model, std::string* path, std::string* error, bool alignAccuracy) {
    if (context.templatePath.empty() || context.targetPath.empty()) {
        *error = "没有模板/目标路径（DegradeInit 没拿到）";
        return false;
    }
    // The host reads the file by its path: it gets nothing unsafe to read. A path that names nothing goes on, and
    // the import fails as it does for any file that does not open.
    std::string why;
    if (!CheckLocalSnapshot(stepPath, ConfiguredSnapshotByteCap(), &why)) {
        *error = "快照 " + stepPath + " 用不了：" + why;
        return false;
    }
    // Tag and sequence keep the names apart within a patch: its four parts differ by tag, and the
    // second accuracy level adds 500000, so km1_3 is followed by km1_500003.
    const std::string name = StringPrintf("zeltotmp_f2l_%s_%d", tag.c_str(), sequence);
    const std::string file = DirectoryOfPath(context.targetPath) + "\\" + name + ".prt";
    if (!CopyTemplateFile(context.templatePath, file, false)) {
        *error = "复制模板失败 -> " + file;
        return false;
    }
    ProMdlName mdlName;
    if (!Utf8ToProMdlName(file, mdlName, &why)) {
        *error = "模型名转换失败: " + why;
        return false;
    }
    ProMdl part = nullptr;
    const ProError retrieve = ProMdlnameRetrieve(mdlName, PRO_MDLFILE_PART, &part);
    if (retrieve != PRO_TK_NO_ERROR || !part) {
        *error = StringPrintf("打开临时零件失败 ProMdlnameRetrieve=%d", retrieve);
        // No guard holds the part yet, so the copied file has to be registered for deletion here.
        RegisterTempPartFile(file);
        return false;
    }
    // From here on the part is ours to release whatever happens.
    TempModelGuard guard;
    guard.Set(static_cast<ProSolid>(part), file);
    // Done before the import so that the geometry comes in at the snapshot's accuracy. A failed
    // alignment does not stop the import; the patches' second level passes false and keeps the
    // template's accuracy.
    if (alignAccuracy) AlignAccuracyToSnapshot(context, static_cast<ProSolid>(part), tag);
    ProPath wideStep;
    if (!Utf8ToProPath(stepPath, wideStep, &why)) {
        *error = "STEP 路径转换失败: " + why;
        return false;
    }
    ProIntfDataSourcePtr source = nullptr;
    ProError st = ProIntfDataSourceInit(PRO_INTF_STEP, wideStep, &source);
    if (st != PRO_TK_NO_ERROR) {
        *error = StringPrintf("ProIntfDataSourceInit=%d（%s）", st, stepPath.c_str());
        return false;
    }
    ProFeature feature{};
    int attributes[4] = {3, 0, 0, 0};
    st = ProImportfeatCreate(static_cast<ProSolid>(part), source, nullptr, attributes, &feature);
    if (st != PRO_TK_NO_ERROR) {
        *error = StringPrintf("ProImportfeatCreate=%d", st);
        return false;
    }
    ProSolidRegenerate(static_cast<ProSolid>(part), PRO_REGEN_NO_RESOLVE_MODE);
    SolidTopologyCounts counts;
    // A STEP file that yields only quilts has no solid to merge or subtract, so it is refused.
    // Only a count that was read as zero refuses; a failed audit lets the part through.
    if (AuditSolidTopology(static_cast<ProSolid>(part), &counts) && counts.solidFaces == 0) {
        *error = StringPrintf("STEP 导入后实体面为 0（面组 %d 面）", counts.quiltFaces);
        return false;
    }
    *model = static_cast<ProSolid>(part);
    *path = file;
    // Without this the guard's destructor would erase the part just handed to the caller.
    guard.Disown();  // the caller's guard takes it over
    return true;
}
