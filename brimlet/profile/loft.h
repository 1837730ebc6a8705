// The "loft" builder: a blend through two or three section sketches, placed as a user-defined feature from
// the blend seeds in "udf_seeds" of the deployment root, with a ladder of placement retries; a loft along a
// helix is built as a sweep. Also the services it uses: clean section sketches, the seed placement and the
// diagnosis of sections that do not blend.
// [UI thread] Never fails the build: refusals and failures become warnings.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/blend_seed.h"
#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// 0 built (or handed to the sweep builder); -58 refused; -4 too few sections or no seed; -1 a section without a
// closed loop; else the status of the sketch building or of the last placement attempt.
int BuildLoft(const nlohmann::json& node, ProMdl* part);

// ---- section sketches and diagnostics ----------------------------------------------------------------

// The loft's name and id, for its warnings.
struct LoftLabel {
    std::string name;
    std::string id;
};

struct LoftSectionJob {
    std::vector<nlohmann::json> sections;  // section sketch nodes ("matrix", "geometries")
    std::string loftId;
    std::vector<const nlohmann::json*> mainLoops;  // per section: the entities of its chosen loop
    ProMdl part = nullptr;
    LoftLabel label;
};

// Every section's loop as a clean sketch, turned in its plane by angleDeg; 0 with the sketch feature ids in
// order, -1 (with the loft warning) when one did not register.
int BuildCleanSectionSketches(const LoftSectionJob& job, double angleDeg, std::vector<int>& featureIds);
void RotateInPlanePoint(double c, double s, nlohmann::json& x, nlohmann::json& y);
std::string DescribeLoftSections(const std::vector<nlohmann::json>& sections);
bool ReadSectionMatrixRow(const nlohmann::json& section, int row, double out[3]);
bool HasEllipseEntity(const nlohmann::json& geometries);
double SolidVolumeOrMinus1(ProMdl part);
void PushLoftWarning(const LoftLabel& label, const std::string& reason);
// The entries of "geometries" that can be built: objects not marked bad, not vertices, not construction.
nlohmann::json BuildableGeometries(const nlohmann::json& sketch);

}  // namespace zelto
