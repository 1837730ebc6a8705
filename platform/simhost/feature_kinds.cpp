// The table of feature kinds the simulated host knows: one row per kind. A row without an evaluation gives the
// kind its default name only; the host then reports its features as not evaluated.
#include "platform/simhost/host_api.h"

namespace simhost {
namespace {

// Maps a feature's type and form to the functions that complete, check, evaluate and dimension it,
// and holds small checks that the kinds share. FindFeatureKind scans the table and hands out
// pointers into it, which stay good for the whole run because the table is constant and static. A
// null function column means the kind has no such step, so a caller must test the pointer before
// calling it. The section check records what it refuses through AddError and also returns an
// error.
const FeatureKind kKinds[] = {
    // type, form, name prefix, tree completion, tree check, evaluation, dimension roles, repeatable
    {PRO_FEAT_DATUM, 0, "DTM", nullptr, nullptr, EvalDatumPlane, DatumPlaneDimensionRoles, false},
    {PRO_FEAT_DATUM_AXIS, 0, "A_", nullptr, nullptr, EvalDatumAxis, nullptr, false},
    {PRO_FEAT_DATUM_POINT, 0, "PNT", nullptr, nullptr, EvalDatumPoint, nullptr, false},
    {PRO_FEAT_CSYS, 0, "CS", nullptr, nullptr, nullptr, nullptr, false},
    {PRO_FEAT_CURVE, 0, "SKETCH_", nullptr, CheckSketchedCurveTree, EvalSketchedCurve, nullptr, false},
    {PRO_FEAT_PROTRUSION, PRO_EXTRUDE, "EXTRUDE_", nullptr, CheckExtrudeTree, EvalExtrude, ExtrudeDimensionRoles, true},
    {PRO_FEAT_CUT, PRO_EXTRUDE, "EXTRUDE_", nullptr, CheckExtrudeTree, EvalExtrude, ExtrudeDimensionRoles, true},
    {PRO_FEAT_PROTRUSION, PRO_REVOLVE, "REVOLVE_", CompleteRevolveTree, CheckRevolveTree, EvalRevolve,
     RevolveDimensionRoles, true},
    {PRO_FEAT_CUT, PRO_REVOLVE, "REVOLVE_", CompleteRevolveTree, CheckRevolveTree, EvalRevolve, RevolveDimensionRoles,
     true},
    {PRO_FEAT_PROTRUSION, PRO_SWEEP, "SWEEP_", CompleteSweepTree, nullptr, EvalSweep, nullptr, false},
    {PRO_FEAT_CUT, PRO_SWEEP, "SWEEP_", CompleteSweepTree, nullptr, EvalSweep, nullptr, false},
    {PRO_FEAT_PROTRUSION, PRO_BLEND, "BLEND_", nullptr, nullptr, EvalBlend, nullptr, false},
    {PRO_FEAT_CUT, PRO_BLEND, "BLEND_", nullptr, nullptr, EvalBlend, nullptr, false},
    {PRO_FEAT_PROTRUSION, PRO_THICKEN, "THICKEN_", nullptr, nullptr, EvalThicken, nullptr, false},
    {PRO_FEAT_CUT, PRO_THICKEN, "THICKEN_", nullptr, nullptr, EvalThicken, nullptr, false},
    {PRO_FEAT_PROTRUSION, 0, "EXTRUDE_", nullptr, nullptr, nullptr, nullptr, false},
    {PRO_FEAT_CUT, 0, "EXTRUDE_", nullptr, nullptr, nullptr, nullptr, false},
    {PRO_FEAT_ROUND, 0, "ROUND_", nullptr, nullptr, EvalRound, nullptr, false},
    {PRO_FEAT_CHAMFER, 0, "CHAMFER_", nullptr, CheckChamferTree, EvalChamfer, nullptr, false},
    {PRO_FEAT_HOLE, 0, "HOLE_", nullptr, nullptr, EvalHole, nullptr, true},
    {PRO_FEAT_DRAFT, 0, "DRAFT_", nullptr, nullptr, EvalDraft, nullptr, false},
    {PRO_FEAT_MOVE_FACE, 0, "MOVE_FACE_", nullptr, nullptr, EvalMoveFace, nullptr, false},
    {PRO_FEAT_SHELL, 0, "SHELL_", nullptr, nullptr, EvalShell, nullptr, false},
    {PRO_FEAT_IMPORT, 0, "IMPORT_", nullptr, nullptr, EvalImport, nullptr, false},
    {PRO_FEAT_GEN_MERGE, 0, "MERGE_", nullptr, nullptr, EvalGenMerge, nullptr, false, GenMergePrefix},
    {PRO_FEAT_RIB, 0, "RIB_", nullptr, nullptr, EvalRib, nullptr, false},
    {PRO_FEAT_GEOM_COPY, 0, "COPY_", nullptr, nullptr, EvalSurfaceCopy, nullptr, false},
    {PRO_FEAT_COSMETIC, 0, "THREAD_", nullptr, nullptr, EvalCosmeticThread, nullptr, false},
    {PRO_FEAT_COMPONENT, 0, "FEATURE_", nullptr, nullptr, EvalComponent, nullptr, false},
};

}  // namespace

// The scan goes on past a form 0 row, so an exact row wins wherever it stands in the table. A cut
// with PRO_SWEEP gets the SWEEP_ row; a cut with a form that has no row falls back to the form 0
// row, with the EXTRUDE_ prefix and no evaluation.
const FeatureKind* FindFeatureKind(int type, int form) {
    const FeatureKind* anyForm = nullptr;
    for (const FeatureKind& k : kKinds) {
        if (k.type != type) continue;
        if (k.form == form && form != 0) return &k;
        if (k.form == 0 && !anyForm) anyForm = &k;
    }
    return anyForm;
}

void AddError(ProErrorlist* errors, int elemId, ProError status) {
    // A null list is accepted and errors beyond the limit are dropped, so a caller must signal
    // failure by its return value, not by the length of the list.
    if (!errors || errors->error_number >= PRO_MAX_FEATURE_ERRORS) return;
    errors->error_list[errors->error_number++] = ProItemerror{elemId, 0, status};
}

bool FaceOfElement(Model& m, const ProElementHandle* e, int& faceId) {
    if (!e || e->kind != ValueKind::Reference) return false;
    // A reference without an owner counts as one into this model. faceId is written only on
    // success, so the caller's value survives a refusal.
    if ((e->ref.owner && e->ref.owner != &m) || e->ref.type != PRO_SURFACE) return false;
    faceId = e->ref.id;
    return true;
}

bool IsCut(const Feature& f) {
    int rm = 0;
    // The value of rm counts only when IntAt answers true; a tree without a readable element
    // leaves a feature that is not PRO_FEAT_CUT as adding material.
    return f.type == PRO_FEAT_CUT ||
           (IntAt(f.tree.get(), {PRO_E_REMOVE_MATERIAL}, rm) && rm == PRO_REV_MATERIAL_REMOVE);
}

ProError CheckSketchedSolidSection(Feature& f, bool useSketchAllowed, bool openAllowed, ProErrorlist* errors,
                                   bool keepProfile) {
    ProSectionHandle* sec = SectionOfTree(f.tree.get());
    // A sketch to use passes on its presence alone: no profile is analysed here, and none is kept
    // even with keepProfile set.
    if (!sec && useSketchAllowed && FindPath(f.tree.get(), {PRO_E_STD_SECTION, PRO_E_SEC_USE_SKETCH}))
        return PRO_TK_NO_ERROR;
    if (!sec) {
        AddError(errors, PRO_E_STD_SECTION, PRO_TK_BAD_INPUTS);
        return PRO_TK_GENERAL_ERROR;
    }
    geom::ProfileInfo info;
    // With keepProfile the result is written into the section inside the feature's own tree, so
    // the check then changes f.
    geom::Status st = geom::AnalyseSection(ToGeomSection(*sec), info, keepProfile ? &sec->checked.profile : nullptr);
    bool open = openAllowed && info.openChains > 0;
    // With openAllowed false, a section of one face and one open chain is refused; with it true, a
    // section of no faces and one open chain passes. A section with neither faces nor open chains
    // fails both ways.
    if (!st || (info.faces == 0 && !open) || (info.openChains > 0 && !open)) {
        AddError(errors, PRO_E_STD_SECTION, PRO_TK_BAD_INPUTS);
        return PRO_TK_GENERAL_ERROR;
    }
    return PRO_TK_NO_ERROR;
}

bool HasDimensionRole(const Model& m, int feature, const DimensionRole& role) {
    for (size_t at : m.dims.OfFeature(feature))
        if (m.dims[at].role == role) return true;
    return false;
}
}  // namespace simhost
