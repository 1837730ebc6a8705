// Coloured STEP export: the solid and the faces with their colours are handed to the coloured STEP writer, a
// module loaded the first time it is needed (platform/simhost/geom_colour).
#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <BRepBuilderAPI_Transform.hxx>
#include <Standard_Failure.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>

#include "platform/simhost/geom/geom_appearance.h"
#include "platform/simhost/geom/geom_internal.h"
#include "platform/simhost/geom_colour/coloured_step.h"

namespace simhost::geom {

namespace {

geom_colour::WriteFn ColouredWriter(std::string& why);

// The module file: the one installed beside the binary that carries this code (the host process, or the
// runner), so that a deployment copied elsewhere takes its own; the build tree's when none is installed there.
std::string ColouredWriterModule() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&ColouredWriter), &self) != 0 && self.dli_fname != nullptr) {
        std::string folder = self.dli_fname;
        // The main program is named as it was started, which may be relative to a folder since left.
        if (folder.empty() || folder[0] != '/') {
            char exe[4096] = {};
            const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
            folder = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
        }
        const std::size_t slash = folder.find_last_of('/');
        folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
        const std::string file = QUORVANE_COLOUR_MODULE;
        const std::string beside = folder + "/" + file.substr(file.find_last_of('/') + 1);
        if (access(beside.c_str(), F_OK) == 0) return beside;
    }
    return QUORVANE_COLOUR_MODULE;
}

// The writers of the module, loaded once; null (and `why` said) when the module cannot be loaded.
struct Writers {
    geom_colour::WriteFn coloured = nullptr;
    geom_colour::WriteAssemblyFn assembly = nullptr;
    geom_colour::EntriesComparedFn compared = nullptr;
    std::string failure;
};

const Writers& ModuleWriters() {
    static std::once_flag once;
    static Writers writers;
    std::call_once(once, [] {
        const std::string file = ColouredWriterModule();
        void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module) {
            writers.coloured = reinterpret_cast<geom_colour::WriteFn>(dlsym(module, geom_colour::kWriteSymbol));
            writers.assembly =
                reinterpret_cast<geom_colour::WriteAssemblyFn>(dlsym(module, geom_colour::kWriteAssemblySymbol));
            writers.compared =
                reinterpret_cast<geom_colour::EntriesComparedFn>(dlsym(module, geom_colour::kEntriesComparedSymbol));
        }
        if (!writers.coloured || !writers.assembly || !writers.compared) {
            const char* e = dlerror();
            writers.coloured = nullptr;
            writers.assembly = nullptr;
            writers.compared = nullptr;
            writers.failure =
                "the coloured STEP writer " + file + " cannot be loaded: " + (e ? e : "no writer in the module");
        }
    });
    return writers;
}

geom_colour::WriteFn ColouredWriter(std::string& why) {
    why = ModuleWriters().failure;
    return ModuleWriters().coloured;
}

}  // namespace

std::size_t ColourEntriesCompared() { return ModuleWriters().compared ? ModuleWriters().compared() : 0; }

Status WriteColouredStep(const Shape& shape, const std::string& path, LengthUnit unit, const std::string& name,
                         const std::map<int, Rgb>& faceColours, const Rgb* wholeColour) {
    if (!shape.HasSolid()) return Status::Fail("there is no solid to export");
    std::string why;
    const geom_colour::WriteFn write = ColouredWriter(why);
    if (!write) return Status::Fail(why);
    std::vector<geom_colour::FaceColour> faces;
    for (const auto& [id, c] : faceColours)
        if (const TopoDS_Face* face = shape.impl_->Face(id)) faces.push_back({face, c.r, c.g, c.b});
    const double whole[3] = {wholeColour ? wholeColour->r : 0, wholeColour ? wholeColour->g : 0,
                             wholeColour ? wholeColour->b : 0};
    SilenceMessenger();
    char error[512] = {};
    // The faces of many loops are translated last, as in the plain export, and are found in it as they are.
    if (!write(InWritingOrder(shape.impl_->solid), faces.data(), faces.size(), wholeColour ? whole : nullptr,
               unit == LengthUnit::Inch ? "INCH" : "MM", name.c_str(), path.c_str(), error, sizeof error))
        return Status::Fail(error);
    return Status::Ok();
}

}  // namespace simhost::geom

namespace simhost::geom {

Status WriteAssemblyStep(const std::vector<StepProduct>& products, const std::vector<StepComponent>& components,
                         const std::string& path, LengthUnit unit, const Rgb* wholeColour) {
    if (products.empty()) return Status::Fail("there is no assembly to export");
    const Writers& writers = ModuleWriters();
    if (!writers.assembly) return Status::Fail(writers.failure);
    try {
        std::vector<TopoDS_Shape> solids(products.size());
        std::vector<geom_colour::Product> records(products.size());
        for (std::size_t i = 0; i < products.size(); ++i) {
            records[i].name = products[i].name.c_str();
            const Shape* part = products[i].part;
            if (!part) continue;
            if (!part->HasSolid()) return Status::Fail("the part " + products[i].name + " has no solid");
            gp_Trsf toFile;
            toFile.SetScale(gp_Pnt(0, 0, 0), products[i].scale);
            solids[i] = products[i].scale == 1 ? part->impl_->solid
                                               : BRepBuilderAPI_Transform(part->impl_->solid, toFile, true).Shape();
            records[i].shape = &solids[i];
        }
        std::vector<gp_Trsf> placements(components.size());
        std::vector<geom_colour::Component> links(components.size());
        for (std::size_t i = 0; i < components.size(); ++i) {
            const double(&m)[4][4] = components[i].placement;
            if (!Orthonormal(m)) return Status::Fail("the placement is not a rotation and a translation");
            if (!OriginWithinReach(m)) return Status::Fail("the placement's origin is beyond the geometry's reach");
            // Row r of the host matrix is an axis (r < 3) or the origin (r == 3).
            placements[i].SetValues(m[0][0], m[1][0], m[2][0], m[3][0], m[0][1], m[1][1], m[2][1], m[3][1], m[0][2],
                                    m[1][2], m[2][2], m[3][2]);
            links[i] = {components[i].assembly, components[i].product, &placements[i]};
        }
        const double whole[3] = {wholeColour ? wholeColour->r : 0, wholeColour ? wholeColour->g : 0,
                                 wholeColour ? wholeColour->b : 0};
        SilenceMessenger();
        char error[512] = {};
        if (!writers.assembly(records.data(), records.size(), links.data(), links.size(), wholeColour ? whole : nullptr,
                              unit == LengthUnit::Inch ? "INCH" : "MM", path.c_str(), error, sizeof error))
            return Status::Fail(error);
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace simhost::geom
