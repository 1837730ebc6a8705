// The record a cut near the tool carries from one step to the next, shared by the split road
// (geom_near_cut.cpp) and the prism road (geom_near_cut_prism.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <BOPAlgo_Builder.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <IntTools_Context.hxx>
#include <TopTools_DataMapOfShapeInteger.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>

#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom::nearcut {

// A fragment of a face of either side after the split.
struct Fragment {
    TopoDS_Face face;
    int origin = 0;  // index of the face it came from, on its own side
    bool tool = false;
    bool shared = false;  // lies on a face of the other side too
    int state = 0;        // 1 outside the other solid, -1 inside
};

// A plane's face with many loops, split without the inner loops whose boxes miss the tool's.
struct Stand {
    TopoDS_Face split;                       // what goes into the split: the face itself or the lighter copy
    std::shared_ptr<const LoopBoxes> loops;  // the face's, where it holds wires alone, many of them, on a plane
    std::vector<size_t> inSplit;             // with loops left out, the loops that went into the split
    size_t aside = 0;                        // how many loops were left out
};

// What the near cut carries from one step to the next.
struct NearCutWork {
    NearCutWork(const Shape::Impl& b, const TopoDS_Shape& t, NearCut& o) : base(b), tool(t), out(o), S(b.solid) {}
    const Shape::Impl& base;
    const TopoDS_Shape& tool;
    NearCut& out;
    const TopoDS_Shape& S;
    bool grow = true;  // a cut taken as prisms may grow the base's faces and shell in place
    BRep_Builder bb;
    std::vector<TopoDS_Solid> toolSolids;
    std::vector<Bnd_Box> toolBoxes;
    Bnd_Box toolBox;
    TopoDS_Shape baseShell;
    std::vector<int> nearIndex;  // the faces near the tool, by index in the base's face table, in order
    std::vector<TopoDS_Face> nearFaces, toolFaces;
    std::vector<Stand> stands;
    std::optional<BOPAlgo_Builder> split;  // made when the faces are split
    Handle(IntTools_Context) ctx;
    std::vector<Fragment> fragments;
    size_t baseCount = 0;
    TopTools_IndexedDataMapOfShapeListOfShape baseEdges, toolEdges;  // the edges each side's fragments hold
    TopTools_DataMapOfShapeInteger indexOf;
    TopoDS_Shell shell;
    std::vector<std::vector<int>> keptOf;    // per near face, its base fragments outside the tool
    std::vector<TopoDS_Face> before, after;  // without the loops set aside

    const TopoDS_Face& OriginOf(const Fragment& p) const {
        return p.tool ? toolFaces[p.origin] : stands[p.origin].split;
    }
};

// Whether the faces `after` that replace the near faces `before` close the shell and hold together.
bool ClosesAndHolds(const std::vector<TopoDS_Face>& before, const std::vector<TopoDS_Face>& after);

// The cut worked out as prisms through plane faces; false, with nothing recorded, where it is not one.
bool CutAsPrism(NearCutWork& w);

}  // namespace simhost::geom::nearcut
