// Document ingest of a v2 part document, its sketch geometry normalisation and the unit state that the
// document reader and unit binding share. [UI thread only]
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/units.h"
#include "common/v2_doc.h"

namespace zelto {

// Position in g_v2doc.warnings of the first warning not yet copied into featureWarnings.
extern std::size_t g_v2WarningFlushIndex;
// The current document's length factor is bound to the target model; cleared by a successful ingest.
extern bool g_unitBound;
// The early-conversion warning has been given since the last ingest.
extern bool g_unitGuardWarned;
// The build request's fallback length unit; centimetres from process start.
extern LengthUnit g_defaultLengthUnitOption;

LengthUnit GetDefaultLengthUnitOption();
// Stores the unit, or centimetres for 0 (unknown).
void SetDefaultLengthUnitOption(LengthUnit unit);

// Fetches snapshots, resets g_v2doc, runs the repair passes on the JSON (in place) and loads the result into
// g_v2doc. False with the reader's reason in *error when it refuses the document; the JSON must outlive every
// use of g_v2doc. A received document (received true) first loses every internal stash key; the engine's own
// sub-documents of a nested temporary-part build (received false) keep theirs, since their sketches are
// normalised already and must not be scaled twice.
bool V2Ingest(nlohmann::json& document, std::string* error, bool received = true);

// Fills empty "boolSolids" from the latest "new" node and promotes a leading add/remove to "new".
void NormalizeBoolSolids(nlohmann::json& document, std::vector<std::string>* warnings);

// Copies "milts" into a missing "mults" of every edge selector at any depth.
void AliasMiltsMults(nlohmann::json& value);

// Removes from "bodies" every entry that is not an object or whose "type" or "id" is absent or not a text,
// with one warning each naming its index and what is wrong. Returns the places they had, ascending.
std::vector<std::size_t> DropMisshapenNodes(nlohmann::json& document, std::vector<std::string>* warnings);

// The places in the received "bodies" of the nodes the last ingest dropped for their shape, ascending.
extern std::vector<std::size_t> g_v2DroppedNodePlaces;
// The place in the received "bodies" of the node now at `index`: the nodes dropped before it keep theirs.
std::size_t V2ReceivedNodePlace(std::size_t index);

// Removes keys with a leading underscore (the engine's own stashes) from every node of "bodies" and from
// the objects in their "geometries". Returns how many were removed; the sorted distinct names go to *names.
std::size_t StripInternalStashKeys(nlohmann::json& document, std::vector<std::string>* names);

// Pushes the document warnings not yet flushed onto featureWarnings as notes (creoType = tag, "v2" when
// null), those of nodes dropped at ingest as geometry losses, and logs each at WARN.
void FlushV2Warnings(const char* tag = nullptr);

// An object without "_v2Bad", not a vertex and not construction.
bool IsBuildableEntity(const nlohmann::json& entity);
// Number of buildable entities in the node's "geometries"; 0 when there are none or no array.
std::size_t SketchHasBuildableEntities(const nlohmann::json& node);

// ---- Sketch geometry normalisation: entities rewritten in place into plain numbers in model units and
// {"x","y"} points. Runs once per sketch, after the length factor is bound to the model.

void NormalizeSketchNode(V2Document& doc, nlohmann::json& node);
// True when the entity is drawable in its normalised form; reasons go to doc.warnings.
bool NormalizeSketchEntity(V2Document& doc, nlohmann::json& entity, const std::string& label);
// A normalised copy of source in *out (against g_v2doc); source is never changed.
bool NormalizeEntityForConstraints(const nlohmann::json& source, nlohmann::json* out);
// ReadPoint2D into {"x": x, "y": y}; *out untouched on failure.
bool ReadPoint2DAsXY(V2Document& doc, const nlohmann::json& coord, nlohmann::json* out, const std::string& label);
// Replaces entity[key] by its {"x","y"} form; false when absent, null or unreadable.
bool ConvertPointMember(V2Document& doc, nlohmann::json& entity, const std::string& key, const std::string& label);

}  // namespace zelto
