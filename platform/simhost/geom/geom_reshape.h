// Operations of the kernel façade that reshape the previous solid without a section: drafts, moved faces and
// transformed copies of a feature's material. As everywhere in geom.h, lengths are in model units, angles in
// degrees, no kernel types cross this header, and a failure leaves `out` untouched.
#pragma once

#include <vector>

#include "platform/simhost/geom/geom.h"

namespace simhost::geom {

// Faces of the previous solid tilted by angleDeg about their line on the neutral plane; a positive angle narrows
// the part away from the neutral plane on the side each face lies on. The pull direction is the way the part
// leaves its mould: a face wholly on its side narrows along it, one wholly on the other side against it, and one
// across the neutral plane along it.
struct DraftOp {
    int featureId = 0;
    std::vector<int> faces;
    Vec3 neutralOrigin, neutralNormal;
    Vec3 pull;
    double angleDeg = 0;
};

Status Draft(const Shape& prev, const DraftOp& op, IdTable& ids, Shape& out);

// Planar faces of the previous solid moved rigidly: turned by angleDeg about the axis (pivot, axis) and then
// moved by distance along the axis. Within the prism each face spans along its normal, the solid is bounded by
// the face's moved plane instead of its old one: the faces beside it are extended or cut back along that normal.
struct MoveFacesOp {
    int featureId = 0;
    std::vector<int> faces;
    Vec3 pivot, axis;
    double angleDeg = 0;
    double distance = 0;
};

Status MoveFaces(const Shape& prev, const MoveFacesOp& op, IdTable& ids, Shape& out);

}  // namespace simhost::geom
