// Move-face features of the simulated host: the faces of the surface collection moved by the rigid transform of
// the tree, the solid rebuilt around them. The transform element keeps its 4×4 matrix (the toolkit's row-vector
// form) as sixteen double entries, row by row, so that it is cloned, saved and retrieved with the tree.
#include <algorithm>
#include <cmath>

#include "platform/simhost/host_api.h"
#include "platform/simhost/geom/geom_reshape.h"
#include "platform/math_constants.h"

namespace simhost {
namespace {
// Succeeds only with exactly sixteen finite double children. Entry k lands at row k / 4, column k
// % 4, so entry 13 becomes m[3][1], the y part of the translation.
bool ReadMatrix(const ProElementHandle* e, double m[4][4]) {
    if (!e || e->children.size() != 16) return false;
    for (int k = 0; k < 16; ++k) {
        const ProElementHandle* c = e->children[k];
        if (c->kind != ValueKind::Double || !std::isfinite(c->d)) return false;
        m[k / 4][k % 4] = c->d;
    }
    return true;
}

// The screw motion of a rigid transform: a turn about an axis and a slide along it.
bool ScrewOf(const double m[4][4], geom::MoveFacesOp& op, std::string& why) {
    // The row-vector matrix is transposed here so that the formulas below can use the
    // column-vector form; the translation sits in its fourth row.
    double R[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[i][j] = m[j][i];
    const geom::Vec3 T{m[3][0], m[3][1], m[3][2]};
    for (int i = 0; i < 3; ++i) {
        geom::Vec3 col{R[0][i], R[1][i], R[2][i]};
        // Unit length within 1e-6 rejects scaling, and a nonzero fourth column in the first three
        // rows rejects a projective part.
        if (std::fabs(geom::Length(col) - 1) > 1e-6 || std::fabs(m[i][3]) > 1e-9) {
            why = "the move's matrix is not a rigid motion";
            return false;
        }
    }
    // The trace of a rotation is 1 + 2 cos(angle). The clamp keeps rounding from pushing the value
    // outside [-1, 1], where acos gives NaN.
    const double cosA = std::max(-1.0, std::min(1.0, (R[0][0] + R[1][1] + R[2][2] - 1) / 2));
    // This vector is the unit axis times 2 sin(angle). As acos yields 0 to 180 degrees, the turn
    // is right-handed about it.
    const geom::Vec3 w{R[2][1] - R[1][2], R[0][2] - R[2][0], R[1][0] - R[0][1]};
    const double angle = std::acos(cosA);
    if (angle < 1e-9) {
        if (geom::Length(T) < 1e-12) {
            why = "the move's matrix changes nothing";
            return false;
        }
        op.axis = geom::Normalized(T);
        op.distance = geom::Length(T);
        op.angleDeg = 0;
        return true;
    }
    // Near 180 degrees the sine vanishes, so w no longer gives an axis direction.
    if (geom::Length(w) < 1e-9) {
        why = "a half turn of faces is not made by this host";
        return false;
    }
    const geom::Vec3 u = geom::Normalized(w);
    op.axis = u;
    op.angleDeg = angle * 180 / kPi;
    op.distance = geom::Dot(T, u);
    // Only the translation across the axis fixes where the axis lies. A 90 degree turn about z
    // with T = (2, 0, 5) gives distance 5, across (2, 0, 0) and pivot (1, 1, 0).
    const geom::Vec3 across = T - u * op.distance;
    op.pivot = (across + geom::Cross(u, across) * (1 / std::tan(angle / 2))) * 0.5;
    return true;
}

}  // namespace

bool EvalMoveFace(Model& m, Feature& f, const FeaturePlace&, const geom::Shape& prev, geom::Shape& out,
                  EvalError& err) {
    // Both names alias err, so elemId is set ahead of each group of checks and an early return
    // already reports the element at fault.
    std::string& why = err.text;
    int& elemId = err.elemId;
    const ProElementHandle* root = f.tree.get();
    const ProElementHandle* faces = FindPath(root, {PRO_E_MOVE_FACE_SURFACES, PRO_E_STD_SURF_COLLECTION_APPL});
    elemId = PRO_E_STD_SURF_COLLECTION_APPL;
    if (!faces || faces->kind != ValueKind::Collection || !faces->collection) {
        why = "the move has no surface collection";
        return false;
    }
    geom::MoveFacesOp op;
    op.featureId = f.id;
    for (const CollectionData::Instruction& in : faces->collection->instructions)
        for (const ItemRef& r : in.refs) {
            if (!in.include) continue;
            if ((r.owner && r.owner != &m) || r.type != PRO_SURFACE) {
                why = "a moved item is not a surface of this part";
                return false;
            }
            op.faces.push_back(r.id);
        }
    const ProElementHandle* matrix =
        FindPath(root, {PRO_E_MOVE_FACE_MOVE, PRO_E_MOVE_FACE_MOVE_ITEM, PRO_E_MOVE_FACE_TRANSFORMS,
                        PRO_E_MOVE_FACE_TRANSFORM, PRO_E_MOVE_FACE_MATRIX});
    elemId = PRO_E_MOVE_FACE_MATRIX;
    double mx[4][4];
    if (!ReadMatrix(matrix, mx)) {
        why = "the move has no transform matrix";
        return false;
    }
    if (!ScrewOf(mx, op, why)) return false;
    geom::Status st = geom::MoveFaces(prev, op, m.ids, out);
    if (!st) {
        why = st.message;
        // The matrix was accepted by now, so a failed rebuild is reported against the surfaces.
        elemId = PRO_E_STD_SURF_COLLECTION_APPL;
    }
    return st.ok;
}

namespace tk {

// Replaces any earlier entries, which the element owns, so that ReadMatrix finds exactly sixteen.
// The values themselves are checked only at evaluation.
ProError ProFeatureD3elemMatrixSet(ProElement element, ProMatrix matrix) {
    if (!element || !matrix || element->elemId != PRO_E_MOVE_FACE_MATRIX) return PRO_TK_BAD_INPUTS;
    for (ProElementHandle* c : element->children) delete c;
    element->children.clear();
    for (int k = 0; k < 16; ++k) {
        ProElementHandle* c = new ProElementHandle;
        c->elemId = PRO_E_MOVE_FACE_MATRIX;
        c->kind = ValueKind::Double;
        c->d = matrix[k / 4][k % 4];
        c->parent = element;
        element->children.push_back(c);
    }
    return PRO_TK_NO_ERROR;
}

}  // namespace tk
}  // namespace simhost
