// The states of one line of cuts grown in place (GrownInPlace): a cut's growth of the line's faces and shell, and
// a state of the line put back as it stood before it is read again.
#include <algorithm>
#include <map>

#include <BRep_Builder.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>

#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {

void NoteMadeFrom(const Shape::Impl& before) {
    if (before.growth) before.growth->shared = true;
}

void GrowInPlace(const NearCut& cut, const Shape::Impl& before, Shape::Impl& im) {
    const int count = im.faces.Extent();
    if (!cut.grow) {
        // The new state's shell holds the faces of `before` it did not grow.
        NoteMadeFrom(before);
        if (cut.shell.IsNull()) return;
        // A line of its own, of the faces the cut made as copies.
        auto line = std::make_shared<GrownInPlace>();
        line->shell = cut.shell;
        line->owned.assign(static_cast<size_t>(count), 0);
        for (const NearCut::Grown& g : cut.grown) line->owned[g.index - 1] = 1;
        im.growth = std::move(line);
        im.growthFaces = count;
        return;
    }
    GrownInPlace& line = *before.growth;
    GrownInPlace::Step step;
    step.facesBefore = before.growthFaces;
    BRep_Builder bb;
    for (const NearCut::Grown& g : cut.grown) {
        step.loopsBefore.emplace_back(g.index, g.face.NbChildren());
        // The loops as a copy of the face made as it is stored would hold them.
        TopoDS_Shape onto = g.face.Oriented(TopAbs_FORWARD);
        onto.Free(true);
        for (const TopoDS_Wire& h : g.loops) bb.Add(onto, h);
        onto.Free(false);
    }
    TopoDS_Shape shell = line.shell;
    shell.Free(true);
    for (const TopoDS_Face& f : cut.added) bb.Add(shell, f);
    shell.Free(false);
    line.steps.push_back(std::move(step));
    line.owned.resize(static_cast<size_t>(count), 0);
    im.growth = before.growth;
    im.growthFaces = count;
}

namespace {

// Puts back as it stood a state of a line whose shell a later cut grew: the faces grown since in copies
// holding the loops they held then, in a shell, solid and compound of its own holding its faces alone. The
// state starts a line of its own, of those copies.
void PutBack(Shape::Impl& im) {
    GrownInPlace& line = *im.growth;
    line.shared = true;  // the faces not grown since go into this state's shell too
    // The loops of each face grown since, as the first growth past this state found them.
    std::map<int, int> loops;
    auto step = std::lower_bound(line.steps.begin(), line.steps.end(), im.growthFaces,
                                 [](const GrownInPlace::Step& s, int n) { return s.facesBefore < n; });
    for (; step != line.steps.end(); ++step)
        for (const auto& [index, n] : step->loopsBefore) loops.emplace(index, n);
    BRep_Builder bb;
    TopoDS_Shell shell;
    bb.MakeShell(shell);
    auto own = std::make_shared<GrownInPlace>();
    own->owned.assign(static_cast<size_t>(im.growthFaces), 0);
    bool forgetLoops = false;
    for (int i = 1; i <= im.growthFaces; ++i) {
        const auto put = loops.find(i);
        if (put == loops.end()) {
            bb.Add(shell, im.faces.FindKey(i));
            CountCopied(1);
            continue;
        }
        const TopoDS_Face f = TopoDS::Face(im.faces.FindKey(i));
        TopoDS_Face was = EmptyLike(f);
        int k = 0;
        for (TopoDS_Iterator it(f, false, false); it.More() && k < put->second; it.Next(), ++k) bb.Add(was, it.Value());
        CountCopied(k);
        was.Orientation(f.Orientation());
        im.faces.Replace(i, was);
        bb.Add(shell, was);
        own->owned[i - 1] = 1;
        forgetLoops = forgetLoops || im.LoopBoxesOf(i);
    }
    shell.Closed(true);
    const TopoDS_Compound result = CompoundOfShell(shell);
    if (!im.cutLeft.IsNull() && im.cutLeft.IsSame(im.solid)) im.cutLeft = result;
    im.solid = result;
    // The records of the loops of the faces put back were made for the grown ones (FaceFacts may be shared).
    if (forgetLoops) {
        im.facts = std::make_shared<FaceFacts>(*im.facts);
        for (const auto& [index, n] : loops)
            if (static_cast<size_t>(index) <= im.facts->loops.size()) im.facts->loops.Mutable(index - 1) = nullptr;
    }
    own->shell = shell;
    im.growth = std::move(own);
}

}  // namespace

void Shape::Held::Settle() const {
    const Impl& im = *p_;
    if (im.growth && im.growth->shell.NbChildren() != im.growthFaces) PutBack(const_cast<Impl&>(im));
}

}  // namespace simhost::geom
