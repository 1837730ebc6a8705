#include "brimlet/topo_ref.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "brimlet/export_common.h"
#include "tests/platform/simhost_test_support.h"

namespace {

using namespace zelto;

class TopoRefTest : public simtest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        featureMap.clear();
        featureNameMap.clear();
        mdl_ = NewPart("toporef");
        ProErrorlist errs;
        auto extrude = [&](const std::string& id, bool cut, double depth, int from,
                           const std::function<void(ProSection)>& fill) {
            int sk = Sketch(mdl_, "FRONT", id + "_SK", fill);
            ProFeature f{};
            ASSERT_EQ(Extrude(mdl_, sk, cut, {from, depth, from == PRO_EXT_DEPTH_FROM_BLIND},
                              {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1, &f, &errs),
                      PRO_TK_NO_ERROR);
            featureMap[id] = f.id;
        };
        extrude("block", false, 10, PRO_EXT_DEPTH_FROM_BLIND, [](ProSection s) { Rect(s, -20, -9.8, 20, 10); });
        extrude("ledge", false, 9.8, PRO_EXT_DEPTH_FROM_BLIND, [](ProSection s) { Rect(s, -20, -10, 20, -9.8); });
        extrude("hole", true, 0, PRO_EXT_DEPTH_FROM_ALL, [](ProSection s) { Circle(s, -10, 0, 3); });
        extrude("boss", false, 15, PRO_EXT_DEPTH_FROM_BLIND, [](ProSection s) { Circle(s, 10, 0, 4); });
    }
    void TearDown() override {
        featureMap.clear();
        featureNameMap.clear();
        HostTest::TearDown();
    }
    ProMdl mdl_ = nullptr;
};

TEST_F(TopoRefTest, Explore) {
    Topology t = Topo(mdl_);
    for (int id : t.edges) {
        ProEdge e = nullptr;
        ProEdgeInit(mdl_, id, &e);
        ProGeomitemdata* d = nullptr;
        ProEdgeDataGet(e, &d);
        int type = 0;
        ProEdgeTypeGet(e, &type);
        auto* c = d->p_curve_data;
        std::printf("edge %d type %d (%g,%g,%g)-(%g,%g,%g) r=%g\n", id, type, c->end1[0], c->end1[1], c->end1[2],
                    c->end2[0], c->end2[1], c->end2[2], c->radius);
        ProGeomitemdataFree(&d);
    }
    for (int id : t.faces) {
        ProSurface s = nullptr;
        ProSurfaceInit(mdl_, id, &s);
        ProGeomitemdata* d = nullptr;
        ProSurfaceDataGet(s, &d);
        auto* sd = d->p_surface_data;
        Vec3 n{0,0,0};
        SurfaceNormalAtUvCentre(s, &n);
        std::printf("face %d type %d orient %d e3 (%g,%g,%g) origin (%g,%g,%g) nrm (%g,%g,%g)\n", id, sd->type, sd->orient, sd->e3[0], sd->e3[1],
                    sd->e3[2], sd->origin[0], sd->origin[1], sd->origin[2], n[0], n[1], n[2]);
        ProGeomitemdataFree(&d);
    }
}

}  // namespace
