// The kernel's own cost of the benchmark plate: a 10N×10×5 block with N Ø4 holes through it, cut one hole
// at a time (as a feature-by-feature build does) or all holes in one cut. Prints seconds and the volume.
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Builder.hxx>
#include <GProp_GProps.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Ax2.hxx>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TopoDS_Shape Hole(int i) {
    // Taller than the plate on both sides, so each cut goes through.
    return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(10.0 * i + 5.0, 5.0, -1.0), gp_Dir(0, 0, 1)), 2.0, 7.0).Shape();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::string(argv[2]) != "sequential" && std::string(argv[2]) != "single")) {
        std::fprintf(stderr, "usage: kernel_baseline N sequential|single\n");
        return 2;
    }
    const int n = std::atoi(argv[1]);
    if (n <= 0) return 2;
    const auto start = std::chrono::steady_clock::now();
    TopoDS_Shape plate = BRepPrimAPI_MakeBox(10.0 * n, 10.0, 5.0).Shape();
    if (std::string(argv[2]) == "sequential") {
        for (int i = 0; i < n; ++i) plate = BRepAlgoAPI_Cut(plate, Hole(i)).Shape();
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
