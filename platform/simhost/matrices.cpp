// Matrices the toolkit builds for its callers: a placement from three axes and an origin.
#include "platform/simhost/host_api.h"

namespace simhost {
namespace tk {

// Rows x, y, z and the origin (the host's row-vector layout), the last column 0, 0, 0, 1.
ProError ProMatrixInit(ProVector x, ProVector y, ProVector z, Pro3dPnt origin, ProMatrix matrix) {
    if (!x || !y || !z || !origin || !matrix) return PRO_TK_BAD_INPUTS;
    const double* rows[4] = {x, y, z, origin};
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 3; ++k) matrix[r][k] = rows[r][k];
        matrix[r][3] = r == 3 ? 1.0 : 0.0;
    }
    return PRO_TK_NO_ERROR;
}

}  // namespace tk
}  // namespace simhost
