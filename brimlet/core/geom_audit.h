// What a built part really contains (faces, edges, bodies, solid and quilt faces) and the geometry verdict
// drawn from it at the end of a part build. [UI thread] Counts that cannot be taken stay -1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_common.h"
#include "platform/toolkit/pro_types.h"

struct SolidTopologyCounts {
    std::int32_t faces = -1;       // all faces, solid and surface
    std::int32_t edges = -1;       // distinct edge ids on those faces
    std::int32_t bodies = -1;      // active bodies
    std::int32_t solidFaces = -1;  // faces of the solid bodies
    std::int32_t quiltFaces = -1;  // faces of quilts
    std::int32_t quilts = -1;
};

// Faces the whole-solid surface visit meets; -1 for a null solid or a refused visit (multi-body parts).
int CountSolidSurfaces(ProSolid solid);

// What a feature can change in a solid without adding or taking away a face: its volume, its surface area and
// its centre of gravity. `known` is false when the solid cannot be measured.
struct SolidShapeMeasure {
    bool known = false;
    double volume = 0;
    double area = 0;
    double centre[3] = {0, 0, 0};
};

SolidShapeMeasure MeasureSolidShape(ProSolid solid);

// True when both measures are known and differ beyond the measuring noise: the geometry changed even where the
// face count did not (a draft tilts faces, it adds none).
bool SolidShapeChanged(const SolidShapeMeasure& before, const SolidShapeMeasure& after);

// Fills what can be counted; true when faces and edges were filled. False with nothing written for a null
// solid or a null output.
bool AuditSolidTopology(ProSolid solid, SolidTopologyCounts* counts);
// The same counts but the edges, which stay as they were: the faces' contours are not walked. True when the faces
// were filled.
bool AuditSolidFaces(ProSolid solid, SolidTopologyCounts* counts);

// Everything the verdict is drawn from.
struct GeometryVerdictInput {
    ProSolid part = nullptr;
    const std::vector<nlohmann::json>* nodeRecords = nullptr;  // the part driver's per-node records
    int startFaces = -1;
    int featStatusBad = 0;
    int featStatusTotal = 0;
    SolidTopologyCounts counts;
    // The source-geometry side file; empty in a nested temporary-part build, where none is read.
    std::string sideFilePath;
};

// The verdict object; its warnings are appended to *warnings (featId -1, featName "(整模)").
nlohmann::json DrawGeometryVerdict(const GeometryVerdictInput& input, std::vector<FeatureWarning>* warnings);

// "一致", "轻微缺面", "明显缺面" or "形状已经不同" for a face keep ratio.
const char* GradeFaceKeepRatio(double ratio);
