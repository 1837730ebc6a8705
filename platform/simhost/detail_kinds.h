// The detail features of the simulated host beyond the edge round: the round between two faces, chamfers and
// shells. Each reads its element tree as the host takes it and evaluates it on the solid before it; false with
// the reason and the element it failed on.
#pragma once

#include <string>
#include <vector>

#include "platform/simhost/host_state.h"

namespace simhost {

// The edges where the round set's two faces (2193, 2180) meet in prev.
bool RoundFacePairEdges(Model& m, const ProElementHandle* set, const geom::Shape& prev, std::vector<int>& edgeIds,
                        std::string& why, int& elemId);

// A chamfer (914): its sets of edges with scheme, legs and, for the unequal legs, the reference surface.
bool EvalChamferTree(Model& m, const Feature& f, int featureId, const geom::Shape& prev, geom::Shape& out,
                     std::string& why, int& elemId);

// What the host refuses in a chamfer tree before it takes it: a surface fed to a set's curve collection.
ProError CheckChamferTree(const Feature& f, ProErrorlist* errors);

// A shell (928): wall thickness, direction (-1 outward) and the removed faces; a closed shell without them.
bool EvalShellTree(Model& m, const Feature& f, int featureId, const geom::Shape& prev, geom::Shape& out,
                   std::string& why, int& elemId);

}  // namespace simhost
