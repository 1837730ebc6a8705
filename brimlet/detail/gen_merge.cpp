/*
 * Merges saved parts into another part through one general merge feature, and measures parts and
 * checks features for such work. The single-source functions wrap the many-source ones, so there
 * is one code path for both. A merge on files loads the target and the sources, creates the
 * feature, regenerates, checks the feature's status and saves the target last; a failure before
 * that leaves the target file as it was. Toolkit handles are kept in Held objects, which release
 * them on early returns.
 */
#include "brimlet/detail/gen_merge.h"

#include "brimlet/core/export_util.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "common/tk_held.h"
#include "common/tk_util.h"

using nlohmann::json;

namespace {

// Diagnostics are optional, so a null pointer or a value that is not an object is ignored. Keys
// are overwritten: with several sources, the ref entries show the last source handled.
void Record(json* diagnostics, const char* key, int value) {
    if (diagnostics && diagnostics->is_object()) (*diagnostics)[key] = value;
}

}  // namespace

ProError RetrieveSavedPart(const std::string& path, ProMdl* model) {
    ProMdlName name;
    if (!Utf8ToProMdlName(path, name)) return PRO_TK_BAD_ARGUMENT;
    *model = nullptr;
    const ProError st = ProMdlnameRetrieve(name, PRO_MDLFILE_PART, model);
    if (st != PRO_TK_NO_ERROR) return st;
    // A success status with a null model is turned into an error, so callers that get
    // PRO_TK_NO_ERROR can use the pointer without another test.
    return *model ? PRO_TK_NO_ERROR : PRO_TK_GENERAL_ERROR;
}

int CreateGenMergeFeature(ProMdl target, ProMdl source, int mode, int option, ProFeature* feature, json* diagnostics) {
    return CreateGenMergeFeatureOfAll(target, std::vector<ProMdl>{source}, mode, option, feature, diagnostics);
}

int CreateGenMergeFeatureOfAll(ProMdl target, const std::vector<ProMdl>& sources, int mode, int option,
                               ProFeature* feature, json* diagnostics) {
    // All handles are checked before the tree is made, so a bad source in the middle of the list
    // is refused before anything is built.
    if (!target || sources.empty()) return PRO_TK_BAD_ARGUMENT;
    for (ProMdl source : sources)
        if (!source) return PRO_TK_BAD_ARGUMENT;
    if (diagnostics && !diagnostics->is_object()) diagnostics = nullptr;
    HeldElement heldRoot = NewFeatureTree();
    ProElement root = heldRoot.get();
    AddCheckedInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_GEN_MERGE);
    AddCheckedInt(root, PRO_E_GMRG_SET_FLAG, 0);
    // Each source gets its own PRO_E_GMRG_SOURCE compound under the one root, so three sources
    // still make one feature.
    for (ProMdl source : sources) {
        ProElement sourceSet = AddCheckedCompound(root, PRO_E_GMRG_SOURCE);
        AddCheckedInt(sourceSet, PRO_E_GCOPY_LOCATION_OPT, 1);

        ProModelitem sourceItem{};
        ProError st = ProMdlToModelitem(source, &sourceItem);
        Record(diagnostics, "refToModelitem", st);
        if (st != PRO_TK_NO_ERROR) return st;
        ProSelection rawSourceSel = nullptr;
        st = ProSelectionAlloc(nullptr, &sourceItem, &rawSourceSel);
        Record(diagnostics, "refSelectionAlloc", st);
        if (st != PRO_TK_NO_ERROR) return st;
        // Wrapped after the status check and inside the loop, so the selection is released at the
        // end of each round, as is the reference below.
        HeldSelection sourceSel(rawSourceSel);
        ProReference rawSourceRef = nullptr;
        st = ProSelectionToReference(sourceSel.get(), &rawSourceRef);
        HeldReference sourceRef(rawSourceRef);
        Record(diagnostics, "refToReference", st);
        ProElement refElement = nullptr;
        ProElementAlloc(PRO_E_GMRG_SOURCE_REF, &refElement);
        st = ProElementReferenceSet(refElement, sourceRef.get());
        Record(diagnostics, "refReferenceSet", st);
        // Once added, the element belongs to the tree and is freed with it. If the add is refused
        // it still belongs to this function and must be freed here; freeing it in both cases would
        // release it twice.
        if (refElement && ProElemtreeElementAdd(sourceSet, nullptr, refElement) != PRO_TK_NO_ERROR)
            ProElementFree(&refElement);

        ProElement placement = AddCheckedCompound(sourceSet, PRO_E_GMRG_SOURCE_PLACEMENT);
        ProElement placementSet = AddCheckedCompound(placement, PRO_E_GMRG_PLACEMENT_SET);
        ProElement placementItem = AddCheckedCompound(placementSet, PRO_E_GMRG_PLACEMENT_ITEM);
        AddCheckedInt(placementItem, PRO_E_GMRG_PLACEMENT_TYPE, 10);
    }
    AddCheckedInt(root, PRO_E_GMRG_MATERIAL_MODE, mode);
    AddCheckedInt(root, PRO_E_GMRG_COPY_DATUMS, 0);
    AddCheckedInt(root, PRO_E_GCOPY_DEPENDENCY, option);

    ProModelitem targetItem{};
    ProSelection rawTargetSel = nullptr;
    if (ProMdlToModelitem(target, &targetItem) == PRO_TK_NO_ERROR)
        ProSelectionAlloc(nullptr, &targetItem, &rawTargetSel);
    HeldSelection targetSel(rawTargetSel);
    // The host expects its options as a ProArray and not as a plain C array, hence the allocation
    // of one int, which is then set to 0.
    HeldArray<int> options;
    ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(options.out()));
    if (options.get()) options.get()[0] = 0;

    ProFeature created{};
    ProErrorlist errors{};
    const ProError create =
        ProFeatureWithoptionsCreate(targetSel.get(), root, options.get(), PRO_REGEN_NO_RESOLVE_MODE, &created, &errors);
    // Called whatever the status is, so the host's error entries reach the dump before the result
    // is returned.
    DumpFeatureErrorList(errors, "genmerge", std::string());
    Record(diagnostics, "createStatus", create);
    Record(diagnostics, "featId", create == PRO_TK_NO_ERROR ? created.id : 0);
    // The caller's feature is written on success alone and keeps its old value otherwise.
    if (create == PRO_TK_NO_ERROR && feature) *feature = created;
    return create;
}

int MergeTempParts(const std::string& dstPath, const std::string& srcPath, int mode, double* volumeOut) {
    return MergeTempPartsAll(dstPath, std::vector<std::string>{srcPath}, mode, volumeOut);
}

int MergeTempPartsAll(const std::string& dstPath, const std::vector<std::string>& srcPaths, int mode,
                      double* volumeOut) {
    ProMdlName dstName;
    if (!Utf8ToProMdlName(dstPath, dstName)) return PRO_TK_BAD_ARGUMENT;
    // ProMdlName is an array type, which std::vector cannot hold as an element; the struct makes
    // it copyable.
    struct SourceName {
        ProMdlName name;
    };
    std::vector<SourceName> srcNames(srcPaths.size());
    // All names are converted before the first part is loaded, so one bad path ends the call with
    // nothing brought into session.
    for (size_t k = 0; k < srcPaths.size(); ++k)
        if (!Utf8ToProMdlName(srcPaths[k], srcNames[k].name)) return PRO_TK_BAD_ARGUMENT;
    ProMdl dst = nullptr;
    ProError st = ProMdlnameRetrieve(dstName, PRO_MDLFILE_PART, &dst);
    if (st != PRO_TK_NO_ERROR) return st;
    if (!dst) return PRO_TK_GENERAL_ERROR;
    std::vector<ProMdl> srcs;
    for (SourceName& srcName : srcNames) {
        ProMdl src = nullptr;
        st = ProMdlnameRetrieve(srcName.name, PRO_MDLFILE_PART, &src);
        if (st != PRO_TK_NO_ERROR) return st;
        if (!src) return PRO_TK_GENERAL_ERROR;
        srcs.push_back(src);
    }

    json diagnostics = json::object();
    ProFeature merge{};
    // An empty source list is refused here with PRO_TK_BAD_ARGUMENT, after the target has been
    // loaded.
    st = CreateGenMergeFeatureOfAll(dst, srcs, mode, 2, &merge, &diagnostics);
    if (st != PRO_TK_NO_ERROR) return st;

    const ProError regen = ProSolidRegenerate(static_cast<ProSolid>(dst), PRO_REGEN_NO_RESOLVE_MODE);
    int featStatus = 0;
    // Creation may succeed while the feature does not survive regeneration, so its status is read
    // after the regeneration and must be active as well.
    ProFeatureStatusGet(&merge, &featStatus);
    ProMassProperty mass{};
    const bool measured = ProSolidMassPropertyGet(static_cast<ProSolid>(dst), nullptr, &mass) == PRO_TK_NO_ERROR;
    // Written before the check below, so a caller may receive a volume together with an error from
    // that check. A failed measurement gives 0.0, and earlier returns leave the value untouched.
    if (volumeOut) *volumeOut = measured ? mass.volume : 0.0;
    if (regen != PRO_TK_NO_ERROR || featStatus != PRO_FEAT_ACTIVE) {
        ZLOG_ERROR("[bool] 合并进临时零件后再生异常 regen=%d featStatus=%d dst=%s", regen, featStatus, dstPath.c_str());
        return PRO_TK_GENERAL_ERROR;
    }
    ProMdlSave(dst);
    return PRO_TK_NO_ERROR;
}

// The outputs are filled after all three host calls have succeeded, so false means none was
// changed. Each of them may be null if the caller does not need it.
bool MeasureTempPart(const std::string& modelPath, double* volume, double outlineMin[3], double outlineMax[3]) {
    ProMdl model = nullptr;
    if (RetrieveSavedPart(modelPath, &model) != PRO_TK_NO_ERROR) return false;
    ProMassProperty mass{};
    if (ProSolidMassPropertyGet(static_cast<ProSolid>(model), nullptr, &mass) != PRO_TK_NO_ERROR) return false;
    Pro3dPnt outline[2];
    if (ProSolidOutlineGet(static_cast<ProSolid>(model), outline) != PRO_TK_NO_ERROR) return false;
    if (volume) *volume = mass.volume;
    for (int k = 0; k < 3; ++k) {
        // The outline is two corner points: index 0 has the lowest coordinates and index 1 the
        // highest.
        if (outlineMin) outlineMin[k] = outline[0][k];
        if (outlineMax) outlineMax[k] = outline[1][k];
    }
    return true;
}

// The box is measured and thrown away, so this also returns false when the outline cannot be read,
// even if the volume could.
bool TempPartVolume(const std::string& modelPath, double* volume) {
    double lo[3], hi[3];
    return MeasureTempPart(modelPath, volume, lo, hi);
}

// Callback for a feature visit. It returns PRO_TK_NO_ERROR in all cases so that the visit goes on
// to the next feature. Ids that are wanted but not in found afterwards were not met: with wanted
// {7, 9} and found {7}, feature 9 was not visited.
ProError AuditMergeFeatureVisitor(ProFeature* feature, ProError, ProAppData data) {
    MergeFeatureAudit* audit = static_cast<MergeFeatureAudit*>(data);
    if (!feature || !audit || !audit->wanted.count(feature->id)) return PRO_TK_NO_ERROR;
    audit->found.insert(feature->id);
    int status = PRO_FEAT_ACTIVE;
    // A status that cannot be read counts as abnormal too. The id is already in found, so abnormal
    // gets no id from here that found lacks.
    if (ProFeatureStatusGet(feature, &status) != PRO_TK_NO_ERROR || status != PRO_FEAT_ACTIVE)
        audit->abnormal.insert(feature->id);
    return PRO_TK_NO_ERROR;
}
