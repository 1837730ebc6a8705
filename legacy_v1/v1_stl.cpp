/*
 * Writes a solid's tessellated surfaces as a text STL file and notes the facet count, the path and
 * the bounding box in the report. V1DumpStl prepares the tessellation input and opens the
 * temporary file that WriteReplacing names, then the host calls V1WriteStlFacets for the solid's
 * surfaces. One StlVisit carries the open file, the input, the count and the growing box through
 * those calls. The report is filled after the write has succeeded, so a failed dump adds nothing
 * to it.
 */
#include <cmath>
#include <cerrno>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "legacy_v1/v1_audit.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_state.h"
#include "legacy_v1/v1_util.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/win32/win32.h"
#include "platform/win32/replace_file.h"

namespace {

// The host answers -68 for a surface tessellated with a warning; its tessellation is written like any other.
const ProError kTessellatedWithWarning = -68;

// The box starts inverted, with lo at 1e300 and hi at -1e300, so the first point written replaces
// both. Until facets is above zero the box means nothing.
struct StlVisit {
    FILE* file = nullptr;
    long facets = 0;
    ProSurfaceTessellationInput input = nullptr;
    double lo[3] = {1e300, 1e300, 1e300};
    double hi[3] = {-1e300, -1e300, -1e300};
};

void Widen(StlVisit& visit, const double* p) {
    for (int k = 0; k < 3; ++k) {
        if (p[k] < visit.lo[k]) visit.lo[k] = p[k];
        if (p[k] > visit.hi[k]) visit.hi[k] = p[k];
    }
}

// Answers PRO_TK_NO_ERROR even for a surface without a tessellation, because another status would
// end the host's visit and lose the surfaces that follow.
ProError V1WriteStlFacets(ProSurface surface, ProError, ProAppData data) {
    StlVisit& visit = *static_cast<StlVisit*>(data);
    ProTessellation tessellation = nullptr;
    const ProError st = ProSurfaceTessellationGet(surface, visit.input, &tessellation);
    if ((st != PRO_TK_NO_ERROR && st != kTessellatedWithWarning) || !tessellation) return PRO_TK_NO_ERROR;
    Pro3dPnt* vertices = nullptr;
    ProTriangle* facets = nullptr;
    int nVertices = 0, nFacets = 0;
    // A failed read sets the count to zero, which keeps the loop below from running while the
    // frees after it still do.
    if (ProTessellationVerticesGet(tessellation, &vertices) != PRO_TK_NO_ERROR ||
        ProArraySizeGet(vertices, &nVertices) != PRO_TK_NO_ERROR)
        nVertices = 0;
    if (ProTessellationFacetsGet(tessellation, &facets) != PRO_TK_NO_ERROR ||
        ProArraySizeGet(facets, &nFacets) != PRO_TK_NO_ERROR)
        nFacets = 0;
    for (int f = 0; nVertices > 0 && f < nFacets; ++f) {
        const int i0 = facets[f][0], i1 = facets[f][1], i2 = facets[f][2];
        // Indices count from zero; a triangle that points outside the vertex array is dropped
        // before it can be read.
        if (i0 < 0 || i1 < 0 || i2 < 0 || i0 >= nVertices || i1 >= nVertices || i2 >= nVertices) continue;
        const double* p0 = vertices[i0];
        const double* p1 = vertices[i1];
        const double* p2 = vertices[i2];
        const double a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const double b[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        // Cross product of two edges, so the vertex order decides which way the normal points.
        // With p0 (0,0,0), p1 (2,0,0) and p2 (0,3,0) it gives (0,0,6), which is scaled to (0,0,1).
        double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A triangle with almost no area keeps its tiny normal, which avoids a division by zero;
        // it is still written and counted.
        if (length > 1e-15)
            for (double& c : n) c /= length;
        std::fprintf(visit.file, "facet normal %.9g %.9g %.9g\n  outer loop\n", n[0], n[1], n[2]);
        for (const double* p : {p0, p1, p2}) std::fprintf(visit.file, "    vertex %.9g %.9g %.9g\n", p[0], p[1], p[2]);
        std::fputs("  endloop\nendfacet\n", visit.file);
        ++visit.facets;
        Widen(visit, p0);
        Widen(visit, p1);
        Widen(visit, p2);
    }
    if (vertices) ProArrayFree(reinterpret_cast<ProArray*>(&vertices));
    if (facets) ProArrayFree(reinterpret_cast<ProArray*>(&facets));
    ProTessellationFree(&tessellation);
    return PRO_TK_NO_ERROR;
}

nlohmann::json Triple(const double v[3]) { return nlohmann::json::array({v[0], v[1], v[2]}); }

}  // namespace

void V1DumpStl(ProSolid model, const std::string& path, double chordHeight, double angleControl) {
    StlVisit visit;
    if (ProSurfacetessellationinputAlloc(&visit.input) != PRO_TK_NO_ERROR || !visit.input) return;
    ProSurfacetessellationinputChordheightSet(visit.input, chordHeight);
    ProSurfacetessellationinputAnglecontrolSet(visit.input, angleControl);
    ProError st = PRO_TK_GENERAL_ERROR;
    std::string error;
    const bool written = filewrite::WriteReplacing(
        path,
        [&](const std::string& temp, std::string* err) {
            visit.file = _wfsopen(V1Utf8ToWide(temp).c_str(), u"w", _SH_DENYNO);
            if (!visit.file) {
                *err = filewrite::SystemErrorText("写文件", errno, path);
                return false;
            }
            std::fputs("solid zelto\n", visit.file);
            st = ProSolidSurfaceVisit(model, &V1WriteStlFacets, nullptr, &visit);
            std::fputs("endsolid zelto\n", visit.file);
            // Each step's own error, read right after it; a write refused earlier, whose error later calls have
            // replaced, is named by no system reason.
            const bool flushed = std::fflush(visit.file) == 0;
            const int flushError = errno;
            const bool good = flushed && !std::ferror(visit.file);
            // Closed even when the flush failed, so the handle is released on both outcomes.
            const bool closed = std::fclose(visit.file) == 0;
            const int closeError = errno;
            visit.file = nullptr;
            if (good && closed) return true;
            const int code = !flushed ? flushError : !closed ? closeError : EIO;
            *err = filewrite::SystemErrorText("写文件", code, path);
            // Set again because building the message may have changed errno.
            errno = code;
            return false;
        },
        &error);
    // The visit reads the input for its surfaces, so it can go only now, and before the failure
    // return so that both outcomes free it.
    ProSurfacetessellationinputFree(visit.input);
    if (!written) {
        V1Log("[stl] 三角化落盘失败：%s", error.c_str());
        return;
    }

    V1Log("[stl] 三角化落盘 %s：%ld 个三角面（ProSolidSurfaceVisit=%d）", path.c_str(), visit.facets, st);
    g_v1Report["stlFacets"] = visit.facets;
    g_v1Report["stlPath"] = path;
    // Without a facet the box still holds its starting values and would report a size of -2e300,
    // so it is left out.
    if (visit.facets > 0) {
        const double size[3] = {visit.hi[0] - visit.lo[0], visit.hi[1] - visit.lo[1], visit.hi[2] - visit.lo[2]};
        g_v1Report["solidBboxMin"] = Triple(visit.lo);
        g_v1Report["solidBboxMax"] = Triple(visit.hi);
        g_v1Report["solidSize"] = Triple(size);
        V1Log("[stl] 实体自身包围盒 %.6f x %.6f x %.6f", size[0], size[1], size[2]);
    }
}
