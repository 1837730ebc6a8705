// Edge and face selectors resolved against the solid as it stands: candidate bags (the parent node's
// feature first, else the whole solid), scoring, and a pick that refuses rather than guesses; the other
// segments of an edge the host split; and the probes the round and chamfer builders need around an edge.
// [UI thread] Nothing here throws for geometry problems or adds a warning: failures come back through the
// result (found false and a reason, false, or -1) and the caller reports them. Edge and surface handles
// belong to the host and are never freed here.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "common/ref_parse.h"
#include "common/surface_probe.h"
#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// Candidate edges, each once by id.
struct EdgeCandidateBag {
    std::vector<ProEdge> edges;
    std::set<int> seenIds;
    std::int32_t inactiveCount = 0;  // parent-feature edges dropped as inactive
    std::vector<int> inactiveIds;    // the first 24 of them
};

// The outcome of one edge or face pick.
struct TopoPickResult {
    bool found = false;
    ProGeomitem item{PRO_TYPE_UNUSED, -1, nullptr};  // set once a best candidate converted, refused or not
    double bestScore = 1e300;
    double secondScore = 1e300;
    bool hasRunnerUp = false;
    std::int32_t candidateCount = 0;
    bool parentBagUsed = false;
    bool ambiguous = false;
    double bestDistance = 0;
    bool wholeSolidFallback = false;
    std::int32_t parentBagCount = 0;
    std::int32_t inactiveDropped = 0;
    std::string reason;  // why nothing was picked, or the note of a narrow win
};

// Best and runner-up of one scored bag.
struct EdgeScoreState {
    struct Slot {
        double score = 1e300;
        double distance = 0;
        int id = -1;
        std::int32_t type = 0;
        bool hasRadius = false;
        double radius = 0;
        Vec3 direction{1, 0, 0};
    };
    Slot best;
    Slot second;
    ProEdge bestEdge = nullptr;
};

// "line" 2, "arc" 3, "circle" 10, "ellipse" 30, "bspline" 19; false for any other text.
bool SelectorTypeToEdgeType(const std::string& type, int* code);

// The feature an earlier node made, by featureMap, else by its registered host name.
bool FindParentFeature(ProSolid solid, const std::string& parentId, ProFeature* out);

// Adds the parent feature's live edges; true when the bag then holds any. The tag names the purpose in
// the log. Without the parent feature the bag is untouched and the answer false.
bool CollectParentFeatureEdges(ProSolid solid, const std::string& parentId, EdgeCandidateBag& bag,
                               const std::string& tag);

// Adds every edge of the solid (through surfaces and contours), each once.
void CollectSolidEdges(ProSolid solid, EdgeCandidateBag& bag);

// Resets the state and scores every edge of the bag against the selector (lower is better).
void ScoreEdgeBag(const EdgeCandidateBag& bag, const TopoEdgeSelector& selector, EdgeScoreState& state);

// While one lives, the edge and face picks on a solid take its whole edge bag and its faces from one collection
// made at the first pick that needs it, and probe only the edges and faces that can come within the pick
// distance of their point (an edge told by its ends and length, a plane's or a cylinder's face by its surface
// over its parameter range), so a node picking many costs a walk of the solid once and a few probes per pick.
// The picks score as without it. The solids picked on must not change while it lives. [UI thread]
class SolidItemsHeld;
class SolidItemsKept {
public:
    SolidItemsKept();
    // The same with the collection `held` keeps from one scope to the next (made at its first use): for a caller
    // that knows the solids it picks on did not change since its last scope.
    explicit SolidItemsKept(SolidItemsHeld& held);
    ~SolidItemsKept();
    SolidItemsKept(const SolidItemsKept&) = delete;
    SolidItemsKept& operator=(const SolidItemsKept&) = delete;

    struct Kept;

private:
    std::unique_ptr<Kept> own_;
    Kept* kept_;
    Kept* outer_;
};

// A collection of the picks' kept between SolidItemsKept scopes; Drop forgets it.
class SolidItemsHeld {
public:
    SolidItemsHeld();
    ~SolidItemsHeld();
    SolidItemsHeld(const SolidItemsHeld&) = delete;
    SolidItemsHeld& operator=(const SolidItemsHeld&) = delete;
    void Drop();

private:
    friend class SolidItemsKept;
    std::unique_ptr<SolidItemsKept::Kept> kept_;
};

// How many edges the edge picks have probed against their points so far.
long EdgesProbedForPicks();
// How many faces the face picks have probed against their points so far.
long FacesProbedForPicks();
// How many walks of a whole solid's edges or faces the picks have made so far.
long SolidWalksForPicks();

// The edge the selector describes; out.found false with out.reason when it is missing or not certain.
void ResolveTopoEdge(TopoPickResult& out, ProSolid solid, const TopoEdgeSelector& selector);

// The face's score (lower is better), or -1 when it is no candidate.
double ScoreFaceCandidate(ProSurface surface, const SurfacePointProbe& probe, const TopoFaceSelector& selector);

// The face the selector describes; a near tie is accepted with its note in out.reason.
void ResolveTopoFace(TopoPickResult& out, ProSolid solid, const TopoFaceSelector& selector);

// The picked edge first, then the other segments of the same geometric edge; the count (0 when nothing was
// picked or out is null). pick, when given, receives the main pick's result.
int ResolveTopoEdgeWithSplits(ProSolid solid, const TopoEdgeSelector& selector, std::vector<ProGeomitem>* out,
                              TopoPickResult* pick = nullptr, bool arcSplits = false);

// A second edge within maxDistance of the selector's midPt, other than excludedId.
bool ProbeTwinEdge(ProSolid solid, const TopoEdgeSelector& selector, int excludedId, double maxDistance,
                   ProGeomitem* out);
bool HasTwinEdge(ProSolid solid, const TopoEdgeSelector& selector, int excludedId, double maxDistance);

// How far the edge nearest the midPt strays from its planar or cylindrical faces; -1 when not measurable.
double MeasureNearestEdge(ProSolid solid, const TopoEdgeSelector& selector);

// Diagnostic INFO lines about the edges within maxDistance of the midPt.
void DumpNearEdges(ProSolid solid, const TopoEdgeSelector& selector, double maxDistance, const std::string& tag);

}  // namespace zelto
