// Detail operations of the kernel façade beyond the round: chamfers and shells. As everywhere in geom.h,
// lengths are in model units, no kernel types cross this header, and a failure leaves `out` untouched.
#pragma once

#include <vector>

#include "platform/simhost/geom/geom.h"

namespace simhost::geom {

enum class ChamferScheme {
    EqualDistances,    // d1 on both faces
    TwoDistances,      // d1 on the reference face, d2 on the other
    DistanceAndAngle,  // d1 on the reference face, the chamfer face at angleDeg to it
};

// One set: edges of the previous solid (each continued along its tangent chain, as the kernel does) with one
// scheme; referenceFace names the face the first leg lies on (unequal schemes only).
struct ChamferSet {
    std::vector<int> edgeIds;
    ChamferScheme scheme = ChamferScheme::EqualDistances;
    double d1 = 0, d2 = 0;
    double angleDeg = 0;
    int referenceFace = 0;
};

struct ChamferOp {
    int featureId = 0;
    std::vector<ChamferSet> sets;
};

Status Chamfer(const Shape& prev, const ChamferOp& op, IdTable& ids, Shape& out);

// A shell of one body: the wall grows inward from the faces (outward when asked), the removed faces open it;
// with none removed the body becomes a closed hollow.
struct ShellOp {
    int featureId = 0;
    double thickness = 0;
    bool outward = false;
    std::vector<int> removedFaces;
};

Status Shell(const Shape& prev, const ShellOp& op, IdTable& ids, Shape& out);

}  // namespace simhost::geom
