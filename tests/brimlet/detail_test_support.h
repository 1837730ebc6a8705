// Shared by the detail feature tests (holes, drafts, patterns, move face, colour): documents built node by
// node through the part driver's own builder table on the simulated host, and small document pieces.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "brimlet/pipeline/part.h"
#include "common/v2_numeric.h"
#include "tests/brimlet/profile_builder_test_support.h"

namespace detailtest {

using nlohmann::json;

// A sketch holding one vertex at (x, y) on the plane z = height, normal +z.
inline json VertexSketch(const std::string& id, const std::string& vertexId, double x, double y, double height) {
    json m = buildertest::Identity();
    m[14] = height;
    return {{"id", id},
            {"type", "sketch"},
            {"matrix", m},
            {"geometries", {{{"id", vertexId}, {"type", "vertex"}, {"position", {x, y}}}}}};
}

// The 40×20×10 block: x in [0, 40], y in [0, 20], z in [0, 10].
inline json BlockNodes() {
    return json::array(
        {buildertest::RectSketch("bs", 0, 0, 40, 20),
         {{"id", "block"}, {"type", "extrude"}, {"name", "block"}, {"sketchIds", {"bs"}}, {"n1Height", 10}}});
}

// A TopoFace selector of the planar face through point with outward normal n.
inline json Face(double x, double y, double z, double nx, double ny, double nz) {
    return {{"type", "plane"}, {"pointOnFace", {x, y, z}}, {"normal", {nx, ny, nz}}};
}

class DetailTest : public buildertest::BuilderTest {
protected:
    int Faces() {
        int n = 0;
        ProSolidSurfaceVisit(
            part_,
            [](ProSurface, ProError, ProAppData d) -> ProError { return ++*static_cast<int*>(d), PRO_TK_NO_ERROR; },
            nullptr, &n);
        return n;
    }
    // Id of the feature of that name, 0 when there is none.
    int FeatureNamed(const std::string& name) {
        ProModelitem item{};
        return ProModelitemByNameInit(part_, PRO_FEATURE, simtest::W(name).c_str(), &item) == PRO_TK_NO_ERROR ? item.id
                                                                                                              : 0;
    }
};

}  // namespace detailtest
