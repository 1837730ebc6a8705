// Coloured STEP export of the kernel façade: the solid written with the colour of the whole model and of single
// faces, as a coloured STEP file that other programs show in colour. No kernel types cross this header.
#pragma once

#include <map>
#include <string>

#include "platform/simhost/geom/geom.h"

namespace simhost::geom {

struct Rgb {
    double r = 0, g = 0, b = 0;  // 0..1
};

// Faces named in faceColours (by id) carry their colour; the others the whole colour when one is given. The
// STEP product and the file are named `name`.
Status WriteColouredStep(const Shape& shape, const std::string& path, LengthUnit unit, const std::string& name,
                         const std::map<int, Rgb>& faceColours, const Rgb* wholeColour);

}  // namespace simhost::geom
