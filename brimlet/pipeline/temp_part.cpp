/*
 * Builds throwaway part files out of a few nodes of a larger document and removes them again. A
 * temporary part starts as a sub-document: the sketches and helices the chosen nodes depend on
 * come first, then the entity nodes, rewritten to form one body. That document goes through the
 * ordinary part export while the outer run's global state is parked in a snapshot, which must be
 * put back whether the run returns or throws. Paths registered for deletion stay outside the
 * snapshot, so they outlive nested runs until the cleanup deletes the files and erases the
 * matching session models.
 */
#include "brimlet/run/temp_part.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/detail/color.h"
#include "brimlet/detail/pattern.h"
#include "brimlet/detail/round.h"
#include "brimlet/pipeline/export_state.h"
#include "brimlet/pipeline/part.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "common/units.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/win32/find_files.h"
#include "platform/win32/win32.h"

using nlohmann::json;

// Has external linkage, unlike the counters below, and is swapped out by the snapshot, so a nested
// run begins with an empty map and its entries do not mix with those of the outer run.
std::map<std::string, std::vector<int>> g_mergeFeaturesByBody;

namespace {

// True while RunNested is exporting; the snapshot holds the earlier value, so a nested run inside
// another one leaves it true for the outer of the two.
bool g_nestedTempPartBuild = false;
// Not part of the snapshot: restoring it would let a later temporary part take the number, and so
// the file name, of an earlier one.
std::int32_t g_tempPartCounter = 0;
std::size_t g_snapshotEntriesCopied = 0;

// Reads a string field without throwing: a node that is no object, a missing key and a value of
// another type all give an empty string, so callers cannot tell these apart.
std::string StringOr(const json& node, const char* key) {
    if (!node.is_object()) return std::string();
    auto it = node.find(key);
    return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Adds the id once: non-empty, not seen before (it is marked seen now), and a node of the document.
void AddOnce(const json& bodies, const std::string& id, std::set<std::string>* seen, json* out) {
    // The id is marked before the lookup, so an id that the document lacks is dropped silently and
    // not searched for again through the same set.
    if (id.empty() || !seen->insert(id).second) return;
    json node;
    if (FindNodeJson(bodies, id, &node)) out->push_back(std::move(node));
}

// The sub-document around the collected nodes; the caller appends the entity nodes to its "bodies".
json SubDocument() { return json{{"id", "103:zeltotmp"}, {"name", "zeltotmp"}, {"bodies", json::array()}}; }

// The copied nodes keep their numbers as written, so the sub-document has to declare the outer
// document's length unit; with another unit the temporary part would come out at the wrong scale.
// The unit is read from the global document, so this runs before the nested export replaces it.
void FinishSubDocument(json& doc) {
    doc["version"] = 2;
    doc["units"] = json{{"length", LengthUnitName(zelto::g_v2doc.lengthUnit)}};
}

// Rewrites an entity node so that the entity nodes together form one body starting at the first of them.
void RewriteAsBodyMember(json& node, bool first, const std::string& firstId) {
    // The first node has nothing to combine with in the sub-document, and its boolSolids may name
    // bodies that were not copied, so both fields are overwritten.
    if (first) {
        node["boolType"] = "new";
        node["boolSolids"] = nullptr;
        return;
    }
    // A later node with no type, or with "new", would start a second body, so it becomes "add";
    // another type is kept. For nodes a, b, c where b is "new" and c is "intersect", the result is
    // a "new", b "add" on [a], c "intersect" on [a].
    const std::string boolType = StringOr(node, "boolType");
    node["boolType"] = boolType.empty() || boolType == "new" ? std::string("add") : boolType;
    node["boolSolids"] = json::array({firstId});
}

// The nested run, bracketed by the snapshot; its file is registered for deletion when it fails.
int RunNested(const std::string& templatePath, const std::string& tempPath, json doc,
              const NodeBuildRequests& requests = NodeBuildRequests()) {
    // Taken before the flag is set, so that restoring brings back the caller's flag and not true.
    ExportStateSnapshot snapshot;
    g_nestedTempPartBuild = true;
    int status = 0;
    // The outer run goes on using its registries after a failed nested run, so the state is
    // restored on the exception path too before the exception travels on.
    try {
        status = ExportPartDocument(templatePath, tempPath, std::move(doc), requests);
    } catch (...) {
        RestoreExportState(snapshot);
        throw;
    }
    // A failed run may still have left a file behind. On success nothing is registered here.
    if (status != 0) RegisterTempPartFile(tempPath);
    RestoreExportState(snapshot);
    return status;
}

}  // namespace

// Accepts both separators and drops the last one: "C:\jobs\a.prt" gives "C:\jobs", "C:\a.prt"
// gives "C:" and a bare "a.prt" gives ".". Callers add their own separator when they join a name
// to it.
std::string DirectoryOfPath(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

// The temporary part lies in the target's folder. The prefix matters: IsTempPartName recognises
// the session models by it, so the two have to change together. The first call for "C:\jobs\a.prt"
// gives "C:\jobs\zeltotmp1.prt".
std::string TempPartPath(const std::string& targetPath) {
    ++g_tempPartCounter;
    return DirectoryOfPath(targetPath) + "\\zeltotmp" + std::to_string(g_tempPartCounter) + ".prt";
}

namespace {

std::size_t g_nodesLookedAt = 0;

// The place of the first node of each id in the node list searched last, made at the first search of that list
// and kept while the list keeps its size: the temporary parts of one boolean look the nodes of one list up again
// and again. A place is believed only where the node there still has the id, and an id the places do not give
// is looked for in the list itself; a list that repeats an id is always searched from its start.
struct NodePlaces {
    // Used only as an identity to compare with; the list is not owned and not read through this
    // pointer.
    const json* bodies = nullptr;
    std::size_t size = 0;
    // Set when two nodes share an id; FindNode then ignores the places and scans.
    bool repeated = false;
    std::unordered_map<std::string, std::size_t> first;
};
// There is one set of places, so a search in another list throws these away and indexes that list
// from its start.
NodePlaces g_nodePlaces;

const json* FindNode(const json& bodies, const std::string& id) {
    NodePlaces& places = g_nodePlaces;
    // An edit that keeps the list's size is not noticed here; the id check at the place and the
    // scan further down cover that case.
    if (places.bodies != &bodies || places.size != bodies.size()) {
        places.bodies = &bodies;
        places.size = bodies.size();
        places.repeated = false;
        places.first.clear();
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            ++g_nodesLookedAt;
            const auto own = bodies[i].is_object() ? bodies[i].find("id") : bodies[i].end();
            if (own == bodies[i].end() || !own->is_string()) continue;
            // emplace leaves an existing entry alone, so the first place wins. Ids a, b, a give
            // a=0 and b=1 and set repeated.
            places.repeated = !places.first.emplace(own->get<std::string>(), i).second || places.repeated;
        }
    }
    if (!places.repeated) {
        const auto at = places.first.find(id);
        ++g_nodesLookedAt;
        // The id is read again from the node itself, because the list may have been changed in
        // place since it was indexed.
        if (at != places.first.end() && StringOr(bodies[at->second], "id") == id) return &bodies[at->second];
    }
    // Reached when an id repeats, when the place is out of date or when the id was not indexed, so
    // looking up an unknown id costs a walk over the whole list.
    for (const json& node : bodies) {
        ++g_nodesLookedAt;
        if (StringOr(node, "id") == id) return &node;
    }
    return nullptr;
}

}  // namespace

// Hands out a copy, so callers can rewrite the node without touching the document. A null out only
// asks whether the id exists; when nothing is found, *out keeps its old value.
bool FindNodeJson(const json& bodies, const std::string& id, json* out) {
    if (!bodies.is_array()) return false;
    const json* node = FindNode(bodies, id);
    if (node && out) *out = *node;
    return node != nullptr;
}

std::size_t NodesLookedAtById() { return g_nodesLookedAt; }

// Appends what the node refers to, one level deep: references of the collected nodes are not
// followed, except for the edge sketch of a helix used as a path. The shared set keeps a sketch
// used by several nodes from being added twice, and must not be null. Entries that are not
// strings, or not of the expected shape, are skipped.
void CollectNodeDependencies(const json& bodies, const json& node, std::set<std::string>* seen, json* out) {
    if (node.is_object()) {
        auto ids = node.find("sketchIds");
        if (ids != node.end() && ids->is_array())
            for (const json& id : *ids)
                if (id.is_string()) AddOnce(bodies, id.get<std::string>(), seen, out);
    }
    const std::string type = StringOr(node, "type");
    if (type == "sweep" || type == "loft") {
        auto profile = node.find("profile");
        if (profile != node.end()) {
            if (profile->is_string()) AddOnce(bodies, profile->get<std::string>(), seen, out);
            else if (profile->is_array())
                for (const json& id : *profile)
                    if (id.is_string()) AddOnce(bodies, id.get<std::string>(), seen, out);
        }
        // The two types keep their path under different keys. An element is either an id or an
        // object, and an object's "sketch" is preferred over its "parent".
        auto path = node.find(type == "sweep" ? "path" : "pathIds");
        if (path != node.end() && path->is_array())
            for (const json& element : *path) {
                std::string id;
                if (element.is_string()) id = element.get<std::string>();
                else if (element.is_object())
                    id = !StringOr(element, "sketch").empty() ? StringOr(element, "sketch")
                                                              : StringOr(element, "parent");
                if (id.empty()) continue;
                json target;
                // A helix refers to a sketch of its own, which has to come along and is added
                // ahead of the helix. With path ["h1"] and h1's edgeId {"sketch":"s1"}, the output
                // gains s1 and then h1.
                if (FindNodeJson(bodies, id, &target) && StringOr(target, "type") == "helix") {
                    auto edge = target.find("edgeId");
                    if (edge != target.end()) {
                        if (edge->is_string()) AddOnce(bodies, edge->get<std::string>(), seen, out);
                        else if (edge->is_object()) AddOnce(bodies, StringOr(*edge, "sketch"), seen, out);
                    }
                }
                AddOnce(bodies, id, seen, out);
            }
    }
    AddHoleLocationSketches(bodies, node, seen, out);
}

// A hole's locations name geometry inside a sketch rather than the sketch itself, so each location
// is looked for in the geometries of every sketch until one holds it. Without this the
// sub-document would lack the sketch that places the hole.
void AddHoleLocationSketches(const json& bodies, const json& node, std::set<std::string>* seen, json* out) {
    if (StringOr(node, "type") != "hole" || !bodies.is_array()) return;
    auto locations = node.find("locations");
    if (locations == node.end() || !locations->is_array()) return;
    for (const json& location : *locations) {
        if (!location.is_string()) continue;
        const std::string entity = location.get<std::string>();
        for (const json& candidate : bodies) {
            if (StringOr(candidate, "type") != "sketch") continue;
            auto geoms = candidate.find("geometries");
            if (geoms == candidate.end() || !geoms->is_array()) continue;
            bool holds = false;
            for (const json& g : *geoms) holds = holds || StringOr(g, "id") == entity;
            if (!holds) continue;
            const std::string sketchId = StringOr(candidate, "id");
            // With a null set there is no duplicate check, and a sketch holding two of the
            // locations is appended twice.
            if (!seen || seen->insert(sketchId).second) {
                out->push_back(candidate);
                ZLOG_INFO("[bool] 临时零件：孔 %s 的定位图元 %s 在草图 %s 里 —— 补进子文档",
                          StringOr(node, "id").c_str(), entity.c_str(), sketchId.c_str());
            }
            // The first sketch that holds the entity settles this location, even when it had been
            // added before.
            break;
        }
    }
}

// Returns -2 for an empty id list, -4 when no dependency could be collected or a node is missing,
// and otherwise the status of the nested export. The order of nodeIds is the order of the body's
// operations, and its first node founds the body.
int MakeTempPartFromNodes(const json& bodies, const std::vector<std::string>& nodeIds, const std::string& templatePath,
                          const std::string& targetPath, std::string* tempPath, const json* overrides,
                          const NodeBuildRequests* requests) {
    if (nodeIds.empty()) return -2;
    json doc = SubDocument();
    json& subBodies = doc["bodies"];
    std::set<std::string> seen;
    // Dependencies of the whole group go in before the first entity node. They are read from the
    // nodes in the document, not from the overrides, and a missing node is passed over here and
    // reported in the second loop.
    for (const std::string& id : nodeIds) {
        json node;
        if (FindNodeJson(bodies, id, &node)) CollectNodeDependencies(bodies, node, &seen, &subBodies);
    }
    if (subBodies.empty()) {
        ZLOG_ERROR("[bool] 建临时零件：这组节点一张草图都取不到");
        return -4;
    }
    int entities = 0;
    std::string firstId;
    for (const std::string& id : nodeIds) {
        json node;
        // An override replaces the whole node instead of being merged into it, and it is used even
        // when the document has no node of that id.
        const bool overridden =
            overrides && overrides->is_object() && overrides->contains(id) && (*overrides)[id].is_object();
        if (overridden) {
            node = (*overrides)[id];
        } else if (!FindNodeJson(bodies, id, &node)) {
            ZLOG_ERROR("[bool] 建临时零件：节点 %s 不在序列里", id.c_str());
            return -4;
        }
        // Taken from the node's own "id" field, since this is the name that later members refer to
        // in the sub-document; an override may carry another id than its key.
        if (entities == 0) firstId = StringOr(node, "id");
        RewriteAsBodyMember(node, entities == 0, firstId);
        subBodies.push_back(std::move(node));
        ++entities;
    }
    FinishSubDocument(doc);
    const std::string path = TempPartPath(targetPath);
    // Handed out before the run, so the caller knows the path even when the export fails. The
    // earlier returns leave *tempPath unchanged.
    if (tempPath) *tempPath = path;
    const int status = RunNested(templatePath, path, std::move(doc), requests ? *requests : NodeBuildRequests());
    ZLOG_INFO("[bool] 临时零件建完 %d 个实体节点 + %zu 张草图 status=%d -> %s", entities, seen.size(), status,
              path.c_str());
    return status;
}

// Takes the node itself, so it need not be in the list; bodies serves only to resolve its
// references. The node becomes a "new" body whatever its boolean type was, and a node without
// dependencies gives -4 with no file path assigned.
int MakeSingleNodeTempPart(const json& bodies, const json& node, const std::string& templatePath,
                           const std::string& targetPath, std::string* tempPath) {
    json doc = SubDocument();
    json& subBodies = doc["bodies"];
    std::set<std::string> seen;
    CollectNodeDependencies(bodies, node, &seen, &subBodies);
    if (subBodies.empty()) return -4;
    json entity = node;
    RewriteAsBodyMember(entity, true, StringOr(node, "id"));
    subBodies.push_back(std::move(entity));
    FinishSubDocument(doc);
    const std::string path = TempPartPath(targetPath);
    if (tempPath) *tempPath = path;
    return RunNested(templatePath, path, std::move(doc));
}

// The registries a nested run starts empty (its first step clears them, and its ingest makes the document's
// tables afresh) are taken whole rather than copied, so that a nested run costs the same however large the run
// around it is; the few it reads as they stand are copied.
ExportStateSnapshot::ExportStateSnapshot()
    : sketchRotationAxes(SketchRotationAxisRegistry),
      nested(g_nestedTempPartBuild),
      wholeModelColorState(g_wholeModelColorState),
      wholeModelColorNodeId(g_wholeModelColorNodeId),
      degrade(degradeContext),
      warningFlushIndex(zelto::g_v2WarningFlushIndex),
      droppedNodePlaces(zelto::g_v2DroppedNodePlaces),
      unitBound(zelto::g_unitBound),
      unitGuardWarned(zelto::g_unitGuardWarned) {
    // From here to the restore the live registries are empty: each swap exchanges one with the
    // snapshot's still empty member. Code that runs in between cannot see the outer run's entries.
    datumPlaneNames.swap(DatumPlaneNameCache);
    sketchFeatureNames.swap(SketchFeatureNameRegistry);
    featureNames.swap(FeatureNameRegistry);
    featureData.swap(featureDataMap);
    sketchFeatures.swap(sketchFeatureMap);
    features.swap(featureMap);
    isolatedNodes.swap(g_isolatedNodes);
    isolatedNodeBody.swap(g_isolatedNodeBody);
    mergeFeaturesByBody.swap(g_mergeFeaturesByBody);
    patternLeaders.swap(g_patternLeaders);
    coloredIsolatedBodies.swap(g_coloredIsolatedBodies);
    deferredFillets.swap(zelto::g_deferredFillets);
    helixAxes.swap(g_helixAxes);
    helixRecords.swap(g_helixRecords);
    // The scalar settings, root and bodies are assigned, so the live document still has them
    // afterwards; the containers below are swapped through the global itself because this
    // reference is const.
    const zelto::V2Document& d = zelto::g_v2doc;
    document.version = d.version;
    document.lengthUnit = d.lengthUnit;
    document.lengthUnitGiven = d.lengthUnitGiven;
    document.lengthToMm = d.lengthToMm;
    document.angleToDeg = d.angleToDeg;
    document.angleUnitGiven = d.angleUnitGiven;
    document.root = d.root;
    document.bodies = d.bodies;
    document.parameters.swap(zelto::g_v2doc.parameters);
    document.paramValues.swap(zelto::g_v2doc.paramValues);
    document.featureIndex.swap(zelto::g_v2doc.featureIndex);
    document.entityById.swap(zelto::g_v2doc.entityById);
    document.warnings.swap(zelto::g_v2doc.warnings);
    // The leading :: is needed: the snapshot's member has the same name and hides the global, so
    // without it the member would be swapped with itself.
    sketchDimRelations.swap(::sketchDimRelations);
    relationParamNames.swap(::relationParamNames);
    sketchDimRegistry.swap(zelto::SketchDimRegistry);
    // Counts just the two containers copied entry by entry, as swaps do not depend on size.
    g_snapshotEntriesCopied += sketchRotationAxes.size() + droppedNodePlaces.size();
}

std::size_t ExportStateEntriesCopied() { return g_snapshotEntriesCopied; }

// Call it once per snapshot: the swaps leave the nested run's state in the snapshot, so a second
// call would bring that state back. A registry added to the constructor needs its counterpart
// here, or the outer run loses its entries.
void RestoreExportState(ExportStateSnapshot& s) noexcept {
    // Swapping moves every member back without allocating, so nothing here can throw.
    DatumPlaneNameCache.swap(s.datumPlaneNames);
    SketchFeatureNameRegistry.swap(s.sketchFeatureNames);
    FeatureNameRegistry.swap(s.featureNames);
    featureDataMap.swap(s.featureData);
    SketchRotationAxisRegistry.swap(s.sketchRotationAxes);
    sketchFeatureMap.swap(s.sketchFeatures);
    featureMap.swap(s.features);
    g_nestedTempPartBuild = s.nested;
    g_isolatedNodes.swap(s.isolatedNodes);
    g_isolatedNodeBody.swap(s.isolatedNodeBody);
    g_mergeFeaturesByBody.swap(s.mergeFeaturesByBody);
    g_patternLeaders.swap(s.patternLeaders);
    g_wholeModelColorState = s.wholeModelColorState;
    g_wholeModelColorNodeId.swap(s.wholeModelColorNodeId);
    g_coloredIsolatedBodies.swap(s.coloredIsolatedBodies);
    zelto::g_deferredFillets.swap(s.deferredFillets);
    std::swap(degradeContext, s.degrade);
    g_helixAxes.swap(s.helixAxes);
    g_helixRecords.swap(s.helixRecords);
    zelto::V2Document& d = zelto::g_v2doc;
    d.version = s.document.version;
    d.lengthUnit = s.document.lengthUnit;
    d.lengthUnitGiven = s.document.lengthUnitGiven;
    d.lengthToMm = s.document.lengthToMm;
    d.angleToDeg = s.document.angleToDeg;
    d.angleUnitGiven = s.document.angleUnitGiven;
    d.parameters.swap(s.document.parameters);
    d.paramValues.swap(s.document.paramValues);
    d.root = s.document.root;
    d.bodies = s.document.bodies;
    d.featureIndex.swap(s.document.featureIndex);
    d.entityById.swap(s.document.entityById);
    d.warnings.swap(s.document.warnings);
    ::sketchDimRelations.swap(s.sketchDimRelations);
    ::relationParamNames.swap(s.relationParamNames);
    zelto::SketchDimRegistry.swap(s.sketchDimRegistry);
    zelto::g_v2WarningFlushIndex = s.warningFlushIndex;
    zelto::g_v2DroppedNodePlaces.swap(s.droppedNodePlaces);
    zelto::g_unitBound = s.unitBound;
    zelto::g_unitGuardWarned = s.unitGuardWarned;
}

bool IsNestedTempPartBuild() { return g_nestedTempPartBuild; }

// A list built at first use and shared by the whole process; nested runs do not swap it out.
std::vector<std::string>& TempPartFiles() {
    static std::vector<std::string> files;
    return files;
}

void RegisterTempPartFile(const std::string& path) { TempPartFiles().push_back(path); }

namespace {

// Deletes each file and every file of its folder named after it and a dot (its numbered versions, as the
// pattern "<name>.*" finds them), each name compared without ASCII case.
void DeleteWithVersionsOneByOne(const std::string& path) {
    std::u16string wide;
    if (!TryUtf8ToWstring(path, &wide) || wide.empty()) return;
    DeleteFileW(wide.c_str());
    std::u16string folder;
    // The search reports bare file names, so the folder is needed again to form a path that can be
    // deleted.
    TryUtf8ToWstring(DirectoryOfPath(path), &folder);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((wide + u".*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        DeleteFileW((folder + u"\\" + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Folds A to Z only; other letters stay as they are, so names differing in the case of a non-ASCII
// letter count as different.
std::u16string TempFileNameFolded(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

// The same for many files, with one listing of each folder they are in rather than one for each file.
void DeleteWithVersions(const std::vector<std::string>& paths) {
    // One entry per folder, so several hundred temporary parts in the same folder cost one
    // directory listing.
    struct Folder {
        std::u16string deleteIn;         // the folder the versions are deleted in
        std::set<std::u16string> names;  // the files' own names, folded
    };
    std::map<std::u16string, Folder> folders;  // by the listing's pattern
    for (const std::string& path : paths) {
        std::u16string wide;
        if (!TryUtf8ToWstring(path, &wide) || wide.empty()) continue;
        const std::size_t cut = wide.find_last_of(u"\\/");
        const std::u16string name = cut == std::u16string::npos ? wide : wide.substr(cut + 1);
        // The Windows search treats * and ? as wildcards, which the exact name lookup below cannot
        // reproduce, so such a name goes through its own search.
        if (name.find_first_of(u"*?") != std::u16string::npos) {
            DeleteWithVersionsOneByOne(path);
            continue;
        }
        // The plain file goes here, because the listing below matches only names with something
        // after the registered name. A failure, such as a file already gone, is ignored.
        DeleteFileW(wide.c_str());
        // "C:\jobs\zeltotmp3.prt" is filed under the pattern "C:\jobs\*" with the name
        // "zeltotmp3.prt"; a path without a folder uses "*".
        Folder& folder = folders[cut == std::u16string::npos ? u"*" : wide.substr(0, cut + 1) + u"*"];
        if (folder.names.empty()) TryUtf8ToWstring(DirectoryOfPath(path), &folder.deleteIn);
        folder.names.insert(TempFileNameFolded(name));
    }
    for (const auto& [pattern, folder] : folders) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(pattern.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) continue;
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            const std::u16string entry = TempFileNameFolded(found.cFileName);
            // Tries the text before each dot. "zeltotmp3.prt.12" gives "zeltotmp3", which is not
            // registered, then "zeltotmp3.prt", which is, and the file is deleted.
            // "zeltotmp31.prt.1" matches neither way, as whole prefixes are compared.
            for (std::size_t dot = entry.find(u'.'); dot != std::u16string::npos; dot = entry.find(u'.', dot + 1))
                if (folder.names.count(entry.substr(0, dot))) {
                    DeleteFileW((folder.deleteIn + u"\\" + found.cFileName).c_str());
                    break;
                }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
}

}  // namespace

void CleanupTempParts() {
    std::vector<std::string>& files = TempPartFiles();
    const int inSession = CountTempPartsInSession();
    // The number of registered paths, not of files that were really removed; numbered versions are
    // not counted.
    std::size_t deleted = files.size();
    // The control file only spares the files on disk; the session models are erased in either
    // case.
    if (!ControlFile(controlfiles::kKeepBoolTmp, ControlPathForm::DriveRootWhenEmpty)) {
        DeleteWithVersions(files);
    } else {
        ZLOG_WARN("[bool] zelto_keep_bool_tmp.txt 存在 —— 保留 %zu 个临时零件不删", files.size());
        deleted = 0;
    }
    // Cleared even when the files are kept, so a later cleanup does not come back for them.
    files.clear();
    ZLOG_INFO("[bool] 请求收尾：会话内 zeltotmp* %d 个，删文件 %zu 个，接下来 EraseNotDisplayed", inSession, deleted);
    // Only the request's own temporary models go: a model of the user's that no window shows may hold
    // unsaved work, and erasing every such model would throw it away.
    EraseTempPartsInSession();
}

namespace {

// The first eight characters decide, in all lower or all upper case; a mixed form such as
// "ZeltoTmp1" does not match, and neither does a shorter name.
bool IsTempPartName(const std::u16string& name) {
    return name.compare(0, 8, u"zeltotmp") == 0 || name.compare(0, 8, u"ZELTOTMP") == 0;
}

}  // namespace

// Walks the session's part models and erases those with the temporary prefix; a model whose name
// cannot be read is left alone.
void EraseTempPartsInSession() {
    ProMdl* models = nullptr;
    if (ProSessionMdlList(PRO_MDL_PART, &models) != PRO_TK_NO_ERROR || !models) return;
    int size = 0;
    // size starts at 0, so if the call does not fill it the loop does nothing and the array is
    // still freed.
    ProArraySizeGet(models, &size);
    for (int i = 0; i < size; ++i) {
        ProMdlName name{};
        if (ProMdlMdlnameGet(models[i], name) == PRO_TK_NO_ERROR && IsTempPartName(name)) ProMdlErase(models[i]);
    }
    // The list array belongs to the caller and is released here; this frees the array of handles,
    // not the models.
    ProArrayFree(reinterpret_cast<ProArray*>(&models));
}

// Uses the same name test as the erasing, so when called just before it, as CleanupTempParts does,
// it gives the number of models about to be erased. A failed listing counts as 0.
int CountTempPartsInSession() {
    ProMdl* models = nullptr;
    if (ProSessionMdlList(PRO_MDL_PART, &models) != PRO_TK_NO_ERROR || !models) return 0;
    int size = 0;
    ProArraySizeGet(models, &size);
    int count = 0;
    for (int i = 0; i < size; ++i) {
        ProMdlName name{};
        if (ProMdlMdlnameGet(models[i], name) != PRO_TK_NO_ERROR) continue;
        if (IsTempPartName(name)) ++count;
    }
    ProArrayFree(reinterpret_cast<ProArray*>(&models));
    return count;
}
