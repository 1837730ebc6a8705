// Coloured STEP export: the solid and the faces with their colours are handed to the coloured STEP writer, a
// module loaded the first time it is needed (platform/simhost/geom_colour).
#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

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

// The writer of the module, loaded once; null (and `why` said) when the module cannot be loaded.
geom_colour::WriteFn ColouredWriter(std::string& why) {
    static std::once_flag once;
    static geom_colour::WriteFn writer = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        const std::string file = ColouredWriterModule();
        void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module) writer = reinterpret_cast<geom_colour::WriteFn>(dlsym(module, geom_colour::kWriteSymbol));
        if (!writer) {
            const char* e = dlerror();
            failure = "the coloured STEP writer " + file + " cannot be loaded: " + (e ? e : "no writer in the module");
        }
    });
    why = failure;
    return writer;
}

}  // namespace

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
    if (!write(shape.impl_->solid, faces.data(), faces.size(), wholeColour ? whole : nullptr,
               unit == LengthUnit::Inch ? "INCH" : "MM", name.c_str(), path.c_str(), error, sizeof error))
        return Status::Fail(error);
    return Status::Ok();
}

}  // namespace simhost::geom
