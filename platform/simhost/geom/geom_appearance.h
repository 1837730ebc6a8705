// Coloured STEP export of the kernel façade: the solid written with the colour of the whole model and of single
// faces, as a coloured STEP file that other programs show in colour. No kernel types cross this header.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/simhost/geom/geom.h"

namespace simhost::geom {

struct Rgb {
    double r = 0, g = 0, b = 0;  // 0..1
};

// Faces named in faceColours (by id) carry their colour; the others the whole colour when one is given. The
// STEP product and the file are named `name`.
Status WriteColouredStep(const Shape& shape, const std::string& path, LengthUnit unit, const std::string& name,
                         const std::map<int, Rgb>& faceColours, const Rgb* wholeColour);

// How many entries of the coloured export's colour tables the faces' colours were compared with, to find each
// one's entry, since the process began (0 while no coloured file was written).
std::size_t ColourEntriesCompared();

// A model of an exported assembly: a part's solid (its lengths times scale in the file's unit) or, without a
// part, an assembly of components.
struct StepProduct {
    std::string name;
    const Shape* part = nullptr;
    double scale = 1;
};

// Product `product` placed in assembly `assembly` (indexes of products) at a host matrix (rows 0-2 the axes, row 3
// the origin, in the file's unit).
struct StepComponent {
    std::size_t assembly = 0, product = 0;
    double placement[4][4] = {};
};

// The assembly products[0] as a tree of products named after their models, the file named after products[0]; a
// component comes after the components of the product it places. wholeColour, when given, colours the assembly.
Status WriteAssemblyStep(const std::vector<StepProduct>& products, const std::vector<StepComponent>& components,
                         const std::string& path, LengthUnit unit, const Rgb* wholeColour);

}  // namespace simhost::geom
