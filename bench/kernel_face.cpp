// The kernel's own cost of a solid made from one sketch, the floor of its build: one face made straight from its
// loops, extruded 5, measured and written as STEP. `circles`: the 10·100 × 10·rows plate with N Ø4 holes, 100 a
// row (each circle of two half-circle edges, as the host gives a sketched circle); `polygon`: the regular polygon
// of N edges on a circle of radius 500. The same solids as bench/scale.py's documents of those kinds. The STEP file
// is written as the host writes it: the shape transferred without the session's graph of the entities (and the
// checks that come with it, whose cost grows with the square of a face's edges), the model sent by the STEP writer.
// Usage: kernel_face circles|polygon N OUT.stp. Prints seconds and the volume.
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <GProp_GProps.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <STEPControl_Writer.hxx>
#include <StepData_Protocol.hxx>
#include <StepData_StepModel.hxx>
#include <StepData_StepWriter.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Wire.hxx>
#include <XSControl_WorkSession.hxx>
#include <gp_Ax2.hxx>
#include <gp_Circ.hxx>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

TopoDS_Face Plate(int n) {
    const int cols = 100;
    const int rows = (n + cols - 1) / cols;
    const double w = 10.0 * cols, h = 10.0 * rows;
    BRepBuilderAPI_MakePolygon outline(gp_Pnt(0, 0, 0), gp_Pnt(w, 0, 0), gp_Pnt(w, h, 0), gp_Pnt(0, h, 0), true);
    BRepBuilderAPI_MakeFace face(outline.Wire(), true);
    for (int i = 0; i < n; ++i) {
        const gp_Circ c(gp_Ax2(gp_Pnt(5.0 + 10 * (i % cols), 5.0 + 10 * (i / cols), 0), gp_Dir(0, 0, 1)), 2.0);
        BRepBuilderAPI_MakeWire wire;
        wire.Add(BRepBuilderAPI_MakeEdge(c, 0, M_PI).Edge());
        wire.Add(BRepBuilderAPI_MakeEdge(c, M_PI, 2 * M_PI).Edge());
        face.Add(TopoDS::Wire(wire.Wire().Reversed()));
    }
    return face.Face();
}

TopoDS_Face Polygon(int n) {
    const double r = 500.0;
    BRepBuilderAPI_MakePolygon outline;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        outline.Add(gp_Pnt(r * std::cos(a), r * std::sin(a), 0));
    }
    outline.Close();
    return BRepBuilderAPI_MakeFace(outline.Wire(), true).Face();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argc == 4 ? argv[1] : "";
    const int n = argc == 4 ? std::atoi(argv[2]) : 0;
    if ((kind != "circles" && kind != "polygon") || n < (kind == "polygon" ? 3 : 1)) {
        std::fprintf(stderr, "usage: kernel_face circles|polygon N OUT.stp\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const TopoDS_Face face = kind == "circles" ? Plate(n) : Polygon(n);
    const TopoDS_Shape solid = BRepPrimAPI_MakePrism(face, gp_Vec(0, 0, 5)).Shape();
    GProp_GProps props;
    BRepGProp::VolumeProperties(solid, props);
    STEPControl_Writer writer;
    bool written = writer.Transfer(solid, STEPControl_AsIs, false) == IFSelect_RetDone;
    if (written) {
        StepData_StepWriter step(writer.Model());
        step.SendModel(Handle(StepData_Protocol)::DownCast(writer.WS()->Protocol()));
        std::ofstream out(argv[3], std::ios::out | std::ios::binary | std::ios::trunc);
        written = out && step.Print(out);
        out.close();
        written = written && out.good();
    }
    if (!written) {
        std::fprintf(stderr, "kernel_face: cannot write %s\n", argv[3]);
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds=%.3f volume=%.6f\n", seconds, props.Mass());
    return 0;
}
