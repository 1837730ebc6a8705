// Filling a host sketcher section from a DSL sketch node: the section's own frame, the in-plane map from the
// document's sketch coordinates into it, the revolve centre line and the closing line along it.
// [UI thread] All lengths in model units; section angles in radians.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_types.h"

namespace zelto {

// DSL geometry id -> section entity id, in id order. Filled by FillSection, read by the dumps.
using SectionIdMap = std::map<std::string, int>;

// x' = m0·x + m1·y + m2, y' = m3·x + m4·y + m5: document sketch coordinates to section coordinates.
struct SectionPlaneMap {
    bool valid = false;     // differs from the identity; false means points are written as they are
    bool mirrored = false;  // reverses the sense of rotation
    double m0 = 1, m1 = 0, m2 = 0, m3 = 0, m4 = 1, m5 = 0;
    double rotationDeg = 0;
};

// What filling a section leaves for the landing of the sketch's constraints: the in-plane map the fill used
// (not valid when the points were written as they are), and copies, in section coordinates, of the geometries
// it added as construction entities.
struct SectionConstraintStash {
    SectionPlaneMap map;
    nlohmann::json constructionGeoms = nlohmann::json::array();
};

// v unchanged with exact coordinates, else the nearest multiple of 0.1 (halves away from zero).
double RoundSectionCoord(bool exact, double v);

// The map from the node's "matrix" frame into the section's frame; the identity on any problem (logged).
SectionPlaneMap MapSectionFrame(ProSection section, const nlohmann::json& node, const std::string& sketchId);

// Axes and origin of a section location matrix (rows, or columns with the token "secframecol").
// zj is the document normal, or zero when there is none.
void SectionFrameFromLocation(const ProMatrix location, const double zj[3], double x[3], double y[3], double z[3],
                              double o[3]);

// Rewrites the two JSON numbers through the map (whatever map.valid says).
void ApplyPlaneMapToXY(const SectionPlaneMap& map, nlohmann::json& x, nlohmann::json& y);
// ApplyPlaneMapToXY on "x" and "y" when the point is an object holding both; otherwise nothing.
void ApplyPlaneMapToPoint(const SectionPlaneMap& map, nlohmann::json& point);

// Presence switches "zelto_no_offplane_tilt.txt" and "zelto_no_secmap_ortho.txt", tested anew per call.
bool NoOffplaneTilt();
bool NoSecmapOrtho();

// Adds the revolve axis {"x","y","z","dx","dy","dz"[,"e"]} as a centre line in the frame the entities were
// written in. 0 added; -2 no section; -1 the axis is not in the sketch plane; else the failing host status.
int AddRevolveCenterLine(ProSection section, const nlohmann::json& axis, const nlohmann::json& node,
                         const std::string& sketchId, bool frameApplied, bool closeProfile);

// Closes an open profile whose two free ends lie on the centre line A-B with a line between them; adds
// nothing whenever the test is not conclusive.
void CloseProfileAlongAxis(ProSection section, const double a[2], const double b[2], int centerId,
                           const std::string& sketchId);

// Puts the node's profile entities into the section (rewriting the node's coordinates into section
// coordinates when the frames differ). -2 without a section, else the status of the last entity add or
// division. Malformed members that normalisation would have refused raise JSON exceptions. What the
// constraint landing needs of the fill goes to *stash when given.
int FillSection(ProSection section, nlohmann::json& node, const std::string& sketchId, int* skipped, bool* frameApplied,
                SectionIdMap* idMap, const nlohmann::json* axis, bool closeProfile,
                SectionConstraintStash* stash = nullptr);

}  // namespace zelto
