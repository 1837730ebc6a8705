#include "brimlet/pipeline/part_finish.h"

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/geom_audit.h"
#include "brimlet/core/relations.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/detail/round.h"
#include "brimlet/pipeline/part.h"
#include "common/engine_log.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/win32/win32.h"

namespace {

const int kListedFeatures = 8;

// The host answers a failed save with a status; its last error (`code`, read right after the save) tells why, in
// the system's words.
std::string SaveFailureCause(ProError save, unsigned long code, const std::string& targetPath) {
    const std::size_t cut = targetPath.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? std::string(".") : targetPath.substr(0, cut);
    return StringPrintf("ProMdlSave=%d，%s，模型文件夹 %s", save, SystemReasonText(code).c_str(), folder.c_str());
}

ProError AuditFeatureAction(ProFeature* feature, ProError, ProAppData data) {
    FeatureStatusAudit* audit = static_cast<FeatureStatusAudit*>(data);
    ++audit->total;
    int status = PRO_FEAT_ACTIVE;
    if (ProFeatureStatusGet(feature, &status) != PRO_TK_NO_ERROR || status == PRO_FEAT_ACTIVE) return PRO_TK_NO_ERROR;
    ++audit->bad;
    int type = 0;
    if (ProFeatureTypeGet(feature, &type) != PRO_TK_NO_ERROR) type = 0;
    ZLOG_ERROR(
        "[part][%s] 特征 featId=%d type=%d(%s) 状态异常 ProFeatStatus=%d（0=ACTIVE 1=INACTIVE 5=SUPPRESSED "
        "6=UNREGENERATED）—— 该特征没有产生几何",
        audit->stage.c_str(), feature->id, type, FeatureTypeName(type), status);
    if (audit->bad <= kListedFeatures)
        audit->list +=
            StringPrintf("%s%d(%s,status=%d)", audit->bad == 1 ? "" : ",", feature->id, FeatureTypeName(type), status);
    return PRO_TK_NO_ERROR;
}

// The host plays a macro on the model of its current window, so the mirror macro needs the part there: the
// window that shows the part, or one opened for it, becomes the current window while the macro plays. When
// the part is not the current window's model after that, ok() is false and the macro must not play: its
// commands would pick features by name in whatever model the user has in front of him. Afterwards the
// window opened for the part is closed and the window that was current before is current again.
class PartInCurrentWindow {
public:
    explicit PartInCurrentWindow(ProMdl part) {
        if (ProWindowCurrentGet(&previous_) != PRO_TK_NO_ERROR) previous_ = -1;
        int window = -1;
        if (ProMdlWindowGet(part, &window) != PRO_TK_NO_ERROR || window < 0) {
            ProMdlName name = {};  // the host writes up to its own model-name size
            ProMdlType type = PRO_MDL_PART;
            ProError st = ProMdlMdlnameGet(part, name);
            if (st == PRO_TK_NO_ERROR) ProMdlTypeGet(part, &type);
            if (st == PRO_TK_NO_ERROR) st = ProObjectwindowMdlnameCreate(name, type, &window);
            if (st != PRO_TK_NO_ERROR) {
                why_ = StringPrintf("给本模型开窗口失败 ProObjectwindowMdlnameCreate=%d", st);
                return;
            }
            opened_ = window;
            ProWindowCurrentSet(window);
            st = ProMdlDisplay(part);
            if (st != PRO_TK_NO_ERROR) {
                why_ = StringPrintf("本模型显示不出来 ProMdlDisplay=%d", st);
                return;
            }
        }
        ProWindowActivate(window);
        int current = -1;
        ProMdl shown = nullptr;
        if (ProWindowCurrentGet(&current) != PRO_TK_NO_ERROR || ProWindowMdlGet(current, &shown) != PRO_TK_NO_ERROR ||
            shown != part) {
            why_ = StringPrintf("当前窗口（%d）显示的不是本模型", current);
            return;
        }
        ok_ = true;
    }
    ~PartInCurrentWindow() {
        if (opened_ >= 0) ProWindowDelete(opened_);
        if (previous_ >= 0 && previous_ != opened_) ProWindowActivate(previous_);
    }
    PartInCurrentWindow(const PartInCurrentWindow&) = delete;
    PartInCurrentWindow& operator=(const PartInCurrentWindow&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

private:
    int previous_ = -1, opened_ = -1;
    bool ok_ = false;
    std::string why_;
};

// Plays the mirror nodes' macro on the part, in a window that shows it.
void PlayMirrorMacro(const PartFinishInput& input) {
    PartInCurrentWindow window(input.part);
    if (!window.ok()) {
        const std::string reason = StringPrintf(
            "镜像宏只能在本模型是当前窗口的模型时跑，这次没做到（%s）—— 宏没有跑，免得按特征名镜像到别的模型上；本模型的 %d 个镜像特征【一个都没建出来】，产出会缺掉被镜像的那一半几何",
            window.why().c_str(), input.mirrorMacroCount);
        PushFeatureWarning("(镜像宏)", "mirrorFeature", reason);
        ZLOG_ERROR("[part] %s", reason.c_str());
        return;
    }
    const ProError load = ProMacroLoad(input.mirrorMacro.c_str());
    const ProError execute = load == PRO_TK_NO_ERROR ? ProMacroExecute() : PRO_TK_GENERAL_ERROR;
    CountFeatures(static_cast<ProSolid>(input.part));
    ProWindowRefresh(-1);
    ZLOG_INFO("[part] 镜像宏 ProMacroLoad=%d ProMacroExecute=%d（%d 个镜像节点，宏长 %zu 字符）", load, execute,
              input.mirrorMacroCount, input.mirrorMacro.size());
    if (load != PRO_TK_NO_ERROR || execute != PRO_TK_NO_ERROR) {
        const std::string reason = StringPrintf(
            "镜像是靠 Creo 的 UI 宏建的，这次宏没跑成（ProMacroLoad=%d、ProMacroExecute=%d）—— 本模型的 %d 个镜像特征【一个都没建出来】，产出会缺掉被镜像的那一半几何",
            load, execute, input.mirrorMacroCount);
        PushFeatureWarning("(镜像宏)", "mirrorFeature", reason);
        ZLOG_ERROR("[part] %s", reason.c_str());
    }
}

}  // namespace

FeatureStatusAudit AuditFeatureStatus(ProSolid part, const std::string& stage) {
    FeatureStatusAudit audit;
    audit.stage = stage;
    if (!part) return audit;
    ProSolidFeatVisit(part, AuditFeatureAction, nullptr, &audit);
    if (audit.bad == 0) ZLOG_INFO("[part][%s] 共 %d 个特征，全部 ACTIVE", stage.c_str(), audit.total);
    else ZLOG_ERROR("[part][%s] 共 %d 个特征，其中 %d 个状态异常", stage.c_str(), audit.total, audit.bad);
    return audit;
}

bool IsAsmPhase1Running(const PartRunOptions& options) { return options.asmPhase1; }

int FinishPart(const PartFinishInput& input) {
    ProMdl part = input.part;
    zelto::FlushV2Warnings("document");
    const FeatureStatusAudit before = AuditFeatureStatus(part, "保存前");

    // The mirror nodes that took the macro road are made now, once, after every node was dispatched.
    if (!input.mirrorMacro.empty()) PlayMirrorMacro(input);

    const ProError regen = ProSolidRegenerate(part, PRO_REGEN_NO_RESOLVE_MODE);
    if (regen == PRO_TK_NO_ERROR) ZLOG_INFO("[part] 整模再生 ProSolidRegenerate=0（成功）");
    else
        ZLOG_ERROR(
            "[part] 整模再生 ProSolidRegenerate=%d（-55=UNATTACHED_FEATS 有未附着特征 / -56=REGEN_AGAIN 需再regen一次 / "
            "-1=GENERAL_ERROR 再生失败 / -8=BAD_CONTEXT）—— 部分特征不会有几何",
            regen);
    zelto::RetryDeferredFillets(&part);

    const FeatureStatusAudit regenerated = AuditFeatureStatus(part, "再生后");

    // The volume as built is the reference against which the relations are checked.
    ProMassProperty mass{};
    const double volumeBefore =
        ProSolidMassPropertyGet(static_cast<ProSolid>(part), nullptr, &mass) == PRO_TK_NO_ERROR ? mass.volume : -1.0;
    ApplyParametersAndRelations(static_cast<ProSolid>(part), volumeBefore);

    SetLastError(ERROR_SUCCESS);  // what an earlier call left there is not the save's reason
    const ProError save = ProMdlSave(part);
    const unsigned long saveError = GetLastError();
    ZLOG_INFO("[part] ProMdlSave=%d", save);
    g_lastWriteFailure.clear();
    if (save != PRO_TK_NO_ERROR) {
        g_lastWriteFailure = SaveFailureCause(save, saveError, input.targetPath);
        ZLOG_ERROR("[part] 零件建成了，但存盘失败：%s", g_lastWriteFailure.c_str());
        PushFeatureWarning("(整模)", "save", "零件建成了，但存盘失败：" + g_lastWriteFailure);
    }

    const FeatureStatusAudit saved = AuditFeatureStatus(part, "保存后");
    ZLOG_INFO("[part] 状态对比：保存前 %d/%d 异常，再生后 %d/%d 异常，保存后 %d/%d 异常", before.bad, before.total,
              regenerated.bad, regenerated.total, saved.bad, saved.total);
    if (saved.bad != before.bad)
        ZLOG_ERROR(
            "[part] ★ 保存前后特征状态【不一致】（%d -> %d 个异常）—— 说明特征是在最终再生/保存阶段失效的，创建时刻的体检看不到这一点",
            before.bad, saved.bad);
    if (saved.bad > 0)
        PushFeatureWarning(
            "(整模)", "part(保存后体检)",
            StringPrintf("保存后共 %d 个特征，其中 %d 个不是 ACTIVE（6=UNREGENERATED 表示再生不出来、5=SUPPRESSED "
                         "被抑制）：%s —— 这些特征在模型里【没有产生几何】",
                         saved.total, saved.bad, saved.list.c_str()));

    GeometryVerdictInput verdict;
    verdict.part = part;
    verdict.nodeRecords = input.nodeRecords;
    verdict.startFaces = input.startFaces;
    verdict.featStatusBad = saved.bad;
    verdict.featStatusTotal = saved.total;
    AuditSolidTopology(part, &verdict.counts);
    if (!input.nested) verdict.sideFilePath = g_exportInputPath + ".srcgeom.json";
    lastGeometryVerdict = DrawGeometryVerdict(verdict, &featureWarnings);

    if (input.nested) ZLOG_INFO("[part] 嵌套导出（临时零件）不在此处 erase —— 交给请求收尾统一处理");
    else if (IsAsmPhase1Running(input.run)) ZLOG_INFO("[part] 装配导出中的零件不在此处 erase —— 交给装配收尾统一处理");
    else ProMdlErase(part);

    return save;
}
