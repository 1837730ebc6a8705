// An import's shape kept in place of its file: added to a part as the file's own read adds it.
#include <string>
#include <vector>

#include <BRepBuilderAPI_Copy.hxx>
#include <BRep_Builder.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Iterator.hxx>

#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {

Status AddReadShape(const Shape& prev, int featureId, const TopoDS_Shape& read, IdTable& ids, Shape& out) {
    BRep_Builder b;
    std::vector<Tracked> tracked;
    TopoDS_Compound all;
    b.MakeCompound(all);
    if (prev.impl_ && !prev.impl_->solid.IsNull()) {
        for (int i = 1; i <= prev.impl_->faces.Extent(); ++i)
            tracked.push_back({prev.impl_->faces.FindKey(i), prev.impl_->faceIds[i - 1], {}});
        for (TopoDS_Iterator it(prev.impl_->solid); it.More(); it.Next()) b.Add(all, it.Value());
    }
    int k = 0;
    for (TopExp_Explorer ex(read, TopAbs_FACE); ex.More(); ex.Next())
        tracked.push_back({ex.Current(), 0, "import:" + std::to_string(k++)});
    for (TopoDS_Iterator it(read); it.More(); it.Next()) b.Add(all, it.Value());
    return FinishInto(prev, all, tracked, ids, featureId, out);
}

Status AddImported(const Shape& prev, int featureId, const Shape& imported, IdTable& ids, Shape& out) {
    if (!imported.impl_ || imported.impl_->solid.IsNull()) return Status::Fail("the import keeps no shape");
    try {
        // A copy of its own each time: two imports of one kept shape add two bodies, never one body twice.
        return AddReadShape(prev, featureId, BRepBuilderAPI_Copy(imported.impl_->solid, true, false).Shape(), ids, out);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace simhost::geom
