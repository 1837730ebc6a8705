/*
 * Measures a solid and reports it twice: as log lines and as a JSON object stored in g_v1Report
 * under the caller's tag. Feature counts come first, then mass properties, then the outline box. A
 * failed measurement does not end the audit: the volume becomes null with an error code, and the
 * box keys are left out. A later call with the same tag replaces the earlier object.
 */
#include "legacy_v1/v1_audit.h"

#include <nlohmann/json.hpp>

#include "common/json_util.h"
#include "common/pro_str.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "platform/toolkit/pro_toolkit.h"

namespace {

// USE_IF_MISSING: the density applies where the model has none.
const int kDensityUseIfMissing = 2;

nlohmann::json Triple(const double v[3]) { return nlohmann::json::array({v[0], v[1], v[2]}); }

}  // namespace

void V1AuditSolid(ProSolid model, const std::string& tag) {
    const char* t = tag.c_str();
    const V1FeatureCounts counts = V1CountFeatures(model);

    ProMassProperty mass{};
    ProError massError = ProSolidMassPropertyGet(model, nullptr, &mass);
    bool measured = massError == PRO_TK_NO_ERROR;
#if !QUORVANE_LEGACY_HOST
    if (!measured) {
        // Cleared so that nothing the failed call may have written survives into the retry. Volume
        // and surface area do not depend on density, so the stand-by density of 1.0 does not
        // distort them.
        mass = ProMassProperty{};
        const ProError retry = ProSolidMassPropertyWithDensityGet(model, nullptr, kDensityUseIfMissing, 1.0, &mass);
        V1Log("[audit/%s] ProSolidMassPropertyGet=%d，改用 WithDensityGet(USE_IF_MISSING, 1.0)=%d", t, massError,
              retry);
        // massError keeps the first call's code, so when both attempts fail, massPropError holds
        // that one and the retry's code appears only in the log.
        measured = retry == PRO_TK_NO_ERROR;
    }
#endif
    Pro3dPnt outline[2] = {};
    const bool haveOutline = ProSolidOutlineGet(model, outline) == PRO_TK_NO_ERROR;

    // Words replace the numbers when nothing was measured, so the log does not show a zero that
    // looks like a real volume.
    const std::string volumeText = measured ? FormatDoubleF(mass.volume) : "量不到";
    const std::string areaText = measured ? FormatDoubleF(mass.surface_area) : "量不到";
    V1Log("[audit/%s] 特征 %d（ACTIVE %d / 抑制 %d / 未再生 %d / 其它 %d）体积=%s 表面积=%s", t, counts.total,
          counts.active, counts.suppressed, counts.unregenerated, counts.other, volumeText.c_str(), areaText.c_str());
    for (const auto& entry : counts.notActive)
        V1Log("[audit/%s]   ★ 非 ACTIVE 特征 featId=%d status=%d", t, entry.first, entry.second);

    nlohmann::json audit = {{"featureTotal", counts.total},
                            {"featureActive", counts.active},
                            {"featureSuppressed", counts.suppressed},
                            {"featureUnregenerated", counts.unregenerated},
                            {"featureOther", counts.other}};
    if (measured) {
        audit["volume"] = mass.volume;
        audit["surfaceArea"] = mass.surface_area;
        audit["centerOfGravity"] = Triple(mass.center_of_gravity);
    } else {
        // An explicit null tells a reader of the report that the volume is unknown, which 0 would
        // not.
        audit["volume"] = nullptr;
        audit["massPropError"] = massError;
        // With this flag set, the surface count gives some evidence of geometry in place of the
        // volume.
        if (g_v1AcceptUnmeasuredVolume) {
            std::int32_t surfaces = 0;
            ProSolidSurfaceVisit(model, &zelto::CountVisitActionOf<ProSurface>, nullptr, &surfaces);
            audit["solidSurfaces"] = surfaces;
            V1Log("[audit/%s] 量不到体积（%d），实体面 %d 个", t, massError, surfaces);
        }
    }
    if (haveOutline) {
        audit["bboxMin"] = Triple(outline[0]);
        audit["bboxMax"] = Triple(outline[1]);
    }
    g_v1Report[tag] = audit;
}
