// Blends through sections: closed curve chains of the previous shape joined by the kernel's loft, ruled or
// smooth, protrusion or cut.
#include <algorithm>
#include <cmath>

#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepOffsetAPI_ThruSections.hxx>
#include <BRep_Tool.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Wire.hxx>

#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {

namespace {

gp_Pnt StartOf(const TopoDS_Edge& e) { return BRep_Tool::Pnt(TopExp::FirstVertex(e, true)); }

// The edges of one section in loop order, reversed where the loop runs against them.
Status SectionEdges(const Shape& shape, const LoftSection& s, std::vector<TopoDS_Edge>& edges) {
    const CurveItem* c = shape.impl_ ? shape.impl_->Curve(s.curveId) : nullptr;
    if (!c) return Status::Fail("section curve " + std::to_string(s.curveId) + " is not in the model");
    const CurveItem* loop = c;
    size_t first = 0;
    if (!c->edge.IsNull()) {
        // An entity curve stands for the closed loop it belongs to, starting with it.
        loop = nullptr;
        for (const CurveItem& other : shape.impl_->curves)
            for (size_t k = 0; k < other.parts.size() && !loop; ++k)
                if (other.parts[k] == s.curveId) {
                    loop = &other;
                    first = k;
                }
        if (!loop) return Status::Fail("section curve " + std::to_string(s.curveId) + " is not part of a closed loop");
    }
    for (size_t k = 0; k < loop->chain.size(); ++k) {
        const auto& [e, reversed] = loop->chain[(first + k) % loop->chain.size()];
        edges.push_back(reversed ? TopoDS::Edge(e.Reversed()) : e);
    }
    if (edges.empty()) return Status::Fail("a section has no curves");
    return Status::Ok();
}

// Newell's normal of the loop through its edge start points.
gp_Vec LoopNormal(const std::vector<TopoDS_Edge>& edges) {
    gp_Vec n(0, 0, 0);
    for (size_t i = 0; i < edges.size(); ++i) {
        gp_Pnt a = StartOf(edges[i]), b = StartOf(edges[(i + 1) % edges.size()]);
        n += gp_Vec((a.Y() - b.Y()) * (a.Z() + b.Z()), (a.Z() - b.Z()) * (a.X() + b.X()),
                    (a.X() - b.X()) * (a.Y() + b.Y()));
    }
    return n;
}

}  // namespace

Status Loft(const Shape& prev, const LoftOp& op, IdTable& ids, Shape& out) {
    try {
        if (op.sections.size() < 2) return Status::Fail("a blend needs at least two sections");
        BRepOffsetAPI_ThruSections thru(Standard_True, op.ruled ? Standard_True : Standard_False);
        gp_Vec reference;
        for (size_t i = 0; i < op.sections.size(); ++i) {
            std::vector<TopoDS_Edge> edges;
            Status st = SectionEdges(prev, op.sections[i], edges);
            if (!st) return st;
            // Every section runs the same way round as the first, so that the blend does not twist through itself.
            gp_Vec n = LoopNormal(edges);
            if (i == 0) reference = n;
            else if (n.Dot(reference) < 0) {
                std::vector<TopoDS_Edge> back;
                for (auto it = edges.rbegin(); it != edges.rend(); ++it) back.push_back(TopoDS::Edge(it->Reversed()));
                edges = back;
            }
            // The blend vertex of a section: its loop starts at the vertex nearest to it.
            if (op.sections[i].hasStart) {
                size_t best = 0;
                double bestD = 1e300;
                for (size_t k = 0; k < edges.size(); ++k) {
                    double d = StartOf(edges[k]).Distance(P(op.sections[i].start));
                    if (d < bestD) {
                        bestD = d;
                        best = k;
                    }
                }
                std::rotate(edges.begin(), edges.begin() + best, edges.end());
            }
            BRepBuilderAPI_MakeWire mw;
            for (const TopoDS_Edge& e : edges) mw.Add(e);
            if (!mw.IsDone()) return Status::Fail("a section's curves do not close into a loop");
            thru.AddWire(mw.Wire());
        }
        thru.CheckCompatibility(Standard_False);
        thru.Build();
        if (!thru.IsDone()) return Status::Fail("the kernel cannot blend the sections");
        TopoDS_Shape solid = thru.Shape();
        if (!BRepCheck_Analyzer(solid).IsValid()) return Status::Fail("the blend makes no valid solid");
        const double volume = Volume(solid);
        if (std::fabs(volume) < 1e-12) return Status::Fail("the blend encloses no volume");
        if (volume < 0) solid.Reverse();
        std::vector<Tracked> faces;
        faces.push_back({thru.FirstShape(), 0, "cap1"});
        faces.push_back({thru.LastShape(), 0, "cap2"});
        return Combine(prev, op.cut, solid, faces, ids, op.featureId, out);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace simhost::geom
