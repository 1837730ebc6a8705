// The coloured STEP writer as a module of its own. It needs the kernel's document framework, which brings the
// viewer and image libraries with it, so it is loaded the first time a coloured model is exported and a process
// that never writes colours never maps them. Only the module and the geometry layer include this.
#pragma once

#include <cstddef>

class TopoDS_Shape;
class TopoDS_Face;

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

}  // namespace simhost::geom_colour
