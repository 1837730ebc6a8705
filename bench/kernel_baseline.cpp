// The kernel's own cost of the benchmark plate: a 10N×10×5 block with N Ø4 holes through it, cut one hole
// at a time (as a feature-by-feature build does), all holes in one cut, or one at a time with each hole's
// circle made of two half-circle edges (the topology the host gives a sketched circle, so twice the faces
// and edges of the plain cylinder). Prints seconds and the volume.
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRep_Builder.hxx>
#include <GProp_GProps.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Ax2.hxx>
#include <gp_Circ.hxx>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Taller than the plate on both sides, so each cut goes through.
TopoDS_Shape Hole(int i) {
    return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(10.0 * i + 5.0, 5.0, -1.0), gp_Dir(0, 0, 1)), 2.0, 7.0).Shape();
}

TopoDS_Shape HalvesHole(int i) {
    const gp_Circ c(gp_Ax2(gp_Pnt(10.0 * i + 5.0, 5.0, -1.0), gp_Dir(0, 0, 1)), 2.0);
    BRepBuilderAPI_MakeWire wire;
    wire.Add(BRepBuilderAPI_MakeEdge(c, 0, M_PI).Edge());
    wire.Add(BRepBuilderAPI_MakeEdge(c, M_PI, 2 * M_PI).Edge());
    return BRepPrimAPI_MakePrism(BRepBuilderAPI_MakeFace(wire.Wire()).Face(), gp_Vec(0, 0, 7.0)).Shape();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[2] : "";
    if (mode != "sequential" && mode != "single" && mode != "halves") {
        std::fprintf(stderr, "usage: kernel_baseline N sequential|single|halves\n");
        return 2;
    }
    const int n = std::atoi(argv[1]);
    if (n <= 0) return 2;
    const auto start = std::chrono::steady_clock::now();
    TopoDS_Shape plate = BRepPrimAPI_MakeBox(10.0 * n, 10.0, 5.0).Shape();
    if (mode == "sequential") {
        for (int i = 0; i < n; ++i) plate = BRepAlgoAPI_Cut(plate, Hole(i)).Shape();
    } else if (mode == "halves") {
        for (int i = 0; i < n; ++i) plate = BRepAlgoAPI_Cut(plate, HalvesHole(i)).Shape();
    } else {
        BRep_Builder builder;
        TopoDS_Compound holes;
        builder.MakeCompound(holes);
        for (int i = 0; i < n; ++i) builder.Add(holes, Hole(i));
        plate = BRepAlgoAPI_Cut(plate, holes).Shape();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    GProp_GProps props;
    BRepGProp::VolumeProperties(plate, props);
    std::printf("seconds=%.3f volume=%.4f\n", seconds, props.Mass());
    return 0;
}
