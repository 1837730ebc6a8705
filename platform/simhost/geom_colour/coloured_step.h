// The coloured and the assembly STEP writers as a module of its own. They need the kernel's document framework, which
// brings the viewer and image libraries with it, so it is loaded the first time a coloured model is exported and a
// process that never writes colours never maps them. Only the module and the geometry layer include this.
#pragma once

#include <cstddef>

class TopoDS_Shape;
class TopoDS_Face;
class gp_Trsf;

namespace simhost::geom_colour {

struct FaceColour {
    const TopoDS_Face* face = nullptr;
    double r = 0, g = 0, b = 0;  // 0..1
};

// Writes `solid` to `path` in `unitName` ("MM" or "INCH") with its faces' colours and, when `whole` (r, g, b)
// is given, the colour of the whole solid; the product and the file are named `name`. Answers true when the file
// is written, else false with the reason in `error` (a buffer of `errorSize` bytes).
using WriteFn = bool (*)(const TopoDS_Shape& solid, const FaceColour* faces, std::size_t count, const double* whole,
                         const char* unitName, const char* name, const char* path, char* error, std::size_t errorSize);

constexpr const char kWriteSymbol[] = "SimhostWriteColouredStep";

// How many entries of the colour tables the faces' colours were compared with, to find each one's entry, since the
// module was loaded.
using EntriesComparedFn = std::size_t (*)();

constexpr const char kEntriesComparedSymbol[] = "SimhostColourEntriesCompared";

// A model of an assembly's tree: a part's solid, in the file's unit, or an assembly (shape null).
struct Product {
    const char* name = nullptr;
    const TopoDS_Shape* shape = nullptr;
};

// Product `product` placed in assembly `assembly` (indexes of the products), lengths in the file's unit.
struct Component {
    std::size_t assembly = 0, product = 0;
    const gp_Trsf* placement = nullptr;
};

// Writes the assembly products[0] to `path` in `unitName` as a tree of products, each named after its model, the
// file after products[0]; `whole` (r, g, b), when given, is the colour of the whole assembly. A component comes
// after the components of the product it places. Answers as WriteFn does.
using WriteAssemblyFn = bool (*)(const Product* products, std::size_t productCount, const Component* components,
                                 std::size_t componentCount, const double* whole, const char* unitName,
                                 const char* path, char* error, std::size_t errorSize);

constexpr const char kWriteAssemblySymbol[] = "SimhostWriteAssemblyStep";

}  // namespace simhost::geom_colour
