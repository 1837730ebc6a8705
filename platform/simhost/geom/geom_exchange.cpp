// Tessellation and data exchange: STL from the mesh, STEP and IGES out and in.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <IGESControl_Controller.hxx>
#include <IGESControl_Reader.hxx>
#include <IGESControl_Writer.hxx>
#include <APIHeaderSection_MakeHeader.hxx>
#include <Interface_Protocol.hxx>
#include <Interface_Static.hxx>
#include <Transfer_FinderProcess.hxx>
#include <XSControl_TransferWriter.hxx>
#include <XSControl_WorkSession.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Controller.hxx>
#include <STEPControl_Reader.hxx>
#include <STEPControl_Writer.hxx>
#include <StepBasic_Product.hxx>
#include <StepData_Protocol.hxx>
#include <StepData_StepModel.hxx>
#include <StepData_StepWriter.hxx>
#include <TCollection_HAsciiString.hxx>
#include <ShapeFix_Solid.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopTools_MapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>

#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {

namespace {

const char* UnitName(LengthUnit u) {
    return u == LengthUnit::Inch ? "INCH" : u == LengthUnit::Centimetre ? "CM" : "MM";
}

void AppendFace(const TopoDS_Face& f, Mesh& out) {
    TopLoc_Location loc;
    Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(f, loc);
    if (tri.IsNull()) return;
    int base = static_cast<int>(out.vertices.size() / 3);
    for (int i = 1; i <= tri->NbNodes(); ++i) {
        gp_Pnt p = tri->Node(i).Transformed(loc.Transformation());
        out.vertices.insert(out.vertices.end(), {p.X(), p.Y(), p.Z()});
    }
    bool rev = f.Orientation() == TopAbs_REVERSED;
    for (int i = 1; i <= tri->NbTriangles(); ++i) {
        int a, b, c;
        tri->Triangle(i).Get(a, b, c);
        if (rev) std::swap(b, c);
        out.facets.insert(out.facets.end(), {base + a - 1, base + b - 1, base + c - 1});
    }
}

Status MeshShape(const TopoDS_Shape& s, double chord, double angle) {
    if (!(chord > 0)) return Status::Fail("the chord height must be positive");
    BRepMesh_IncrementalMesh m(s, chord, false, angle > 0 ? angle : 0.5, false);
    if (!m.IsDone()) return Status::Fail("tessellation failed");
    return Status::Ok();
}

}  // namespace

Status Shape::TessellateFace(int faceId, double chord, double angle, Mesh& out) const {
    const TopoDS_Face* f = impl_ ? impl_->Face(faceId) : nullptr;
    if (!f) return Status::Fail("no face " + std::to_string(faceId));
    try {
        Status st = MeshShape(*f, chord, angle);
        if (!st) return st;
        out = {};
        AppendFace(*f, out);
        if (out.facets.empty()) return Status::Fail("the face gives no facets");
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

Status Shape::Tessellate(double chord, double angle, Mesh& out) const {
    if (!impl_ || impl_->solid.IsNull()) return Status::Fail("there is nothing to tessellate");
    try {
        Status st = MeshShape(impl_->solid, chord, angle);
        if (!st) return st;
        out = {};
        TopTools_MapOfShape done;
        for (TopExp_Explorer ex(impl_->solid, TopAbs_FACE); ex.More(); ex.Next())
            if (done.Add(ex.Current())) AppendFace(TopoDS::Face(ex.Current()), out);
        if (out.facets.empty()) return Status::Fail("the solid gives no facets");
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

Status Shape::WriteStl(const std::string& path, bool binary, double chord, double angle) const {
    Mesh m;
    Status st = Tessellate(chord, angle, m);
    if (!st) return st;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return Status::Fail("cannot open " + path);
    auto vert = [&](int i) { return Vec3{m.vertices[3 * i], m.vertices[3 * i + 1], m.vertices[3 * i + 2]}; };
    size_t n = m.facets.size() / 3;
    if (binary) {
        char header[80] = {};
        std::snprintf(header, sizeof header, "simhost");
        f.write(header, 80);
        uint32_t count = static_cast<uint32_t>(n);
        f.write(reinterpret_cast<const char*>(&count), 4);
    } else {
        f << "solid simhost\n";
    }
    for (size_t k = 0; k < n; ++k) {
        Vec3 a = vert(m.facets[3 * k]), b = vert(m.facets[3 * k + 1]), c = vert(m.facets[3 * k + 2]);
        Vec3 nrm = Normalized(Cross(b - a, c - a));
        if (binary) {
            float v[12] = {float(nrm.x), float(nrm.y), float(nrm.z), float(a.x), float(a.y), float(a.z),
                           float(b.x),   float(b.y),   float(b.z),   float(c.x), float(c.y), float(c.z)};
            f.write(reinterpret_cast<const char*>(v), sizeof v);
            const char attr[2] = {0, 0};
            f.write(attr, 2);
        } else {
            char line[256];
            std::snprintf(line, sizeof line, "  facet normal %.9g %.9g %.9g\n    outer loop\n", nrm.x, nrm.y, nrm.z);
            f << line;
            for (const Vec3& p : {a, b, c}) {
                std::snprintf(line, sizeof line, "      vertex %.9g %.9g %.9g\n", p.x, p.y, p.z);
                f << line;
            }
            f << "    endloop\n  endfacet\n";
        }
    }
    if (!binary) f << "endsolid simhost\n";
    f.close();
    if (!f) return Status::Fail("cannot write " + path);
    return Status::Ok();
}

namespace {

// Faces of more edges than this go after the other faces of their shell when written.
constexpr int kManyEdges = 32;

int EdgeCount(const TopoDS_Shape& face, int upTo) {
    int n = 0;
    for (TopExp_Explorer ex(face, TopAbs_EDGE); ex.More() && n <= upTo; ex.Next()) ++n;
    return n;
}

}  // namespace

// The shape as written to STEP: the same faces, each shell holding its faces of many edges after the others.
// The writer translates an edge in the face it first meets it in and works out that face's parameter range for
// each such edge, so a face of many loops met first costs it the square of its edges; met last, its edges are
// mostly translated already from the faces around them.
TopoDS_Shape InWritingOrder(const TopoDS_Shape& s) {
    const TopAbs_ShapeEnum type = s.ShapeType();
    if (type != TopAbs_COMPOUND && type != TopAbs_COMPSOLID && type != TopAbs_SOLID && type != TopAbs_SHELL) return s;
    std::vector<TopoDS_Shape> first, after;
    bool changed = false;
    for (TopoDS_Iterator it(s, false, false); it.More(); it.Next()) {
        const TopoDS_Shape& c = it.Value();
        if (type == TopAbs_SHELL && c.ShapeType() == TopAbs_FACE && EdgeCount(c, kManyEdges) > kManyEdges) {
            after.push_back(c);
            continue;
        }
        first.push_back(type == TopAbs_SHELL ? c : InWritingOrder(c));
        changed = changed || !first.back().IsEqual(c) || !after.empty();
    }
    if (!changed) return s;
    TopoDS_Shape copy = s.EmptyCopied();
    copy.Closed(s.Closed());
    copy.Orientable(s.Orientable());
    copy.Infinite(s.Infinite());
    copy.Convex(s.Convex());
    BRep_Builder b;
    for (const TopoDS_Shape& c : first) b.Add(copy, c);
    for (const TopoDS_Shape& c : after) b.Add(copy, c);
    return copy;
}

namespace {

// Names the model's one product and the file after the model, in place of the writer's own names.
void NameAfterModel(const Handle(StepData_StepModel) & model, const std::string& name) {
    const Handle(TCollection_HAsciiString) text = new TCollection_HAsciiString(name.c_str());
    for (Standard_Integer i = 1; i <= model->NbEntities(); ++i) {
        const Handle(StepBasic_Product) product = Handle(StepBasic_Product)::DownCast(model->Value(i));
        if (product.IsNull()) continue;
        product->SetId(text);
        product->SetName(text);
    }
    APIHeaderSection_MakeHeader header(model);
    header.SetName(text);
}

long stepEntitiesChecked = 0;

// The model's file, entity for entity as the writer's session sends it, without the graph of the entities and the
// checks the session works out before it sends them: the checks look, for each edge, at every edge of the loops it
// is in, a cost that grows with the square of a face's edges, and nothing of them goes into the file.
bool WriteModel(const Handle(StepData_StepModel) & model, const Handle(Interface_Protocol) & protocol,
                const std::string& path) {
    const Handle(StepData_Protocol) step = Handle(StepData_Protocol)::DownCast(protocol);
    if (step.IsNull()) return false;
    std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out) return false;
    StepData_StepWriter writer(model);
    writer.SendModel(step);
    const bool printed = writer.Print(out);
    out.close();
    return printed && out.good();
}

}  // namespace

long StepEntitiesChecked() { return stepEntitiesChecked; }

Status Shape::WriteStep(const std::string& path, LengthUnit unit, const std::string& name) const {
    if (!HasSolid()) return Status::Fail("there is no solid to export");
    try {
        SilenceMessenger();
        STEPControl_Controller::Init();
        // Lengths stay as they are: the session unit and the file unit are both the model's.
        Interface_Static::SetCVal("xstep.cascade.unit", UnitName(unit));
        Interface_Static::SetCVal("write.step.unit", UnitName(unit));
        STEPControl_Writer w;
        if (w.Transfer(InWritingOrder(impl_->solid), STEPControl_AsIs, false) != IFSelect_RetDone)
            return Status::Fail("the STEP translation failed");
        // Writing needs the STEP entities alone, not the record of which shape became which.
        w.WS()->TransferWriter()->FinderProcess()->Clear();
        NameAfterModel(w.Model(), name);
        const bool written = WriteModel(w.Model(), w.WS()->Protocol(), path);
        // A session that holds the graph of its entities has checked each of them.
        if (w.WS()->IsLoaded()) stepEntitiesChecked += w.Model()->NbEntities();
        if (!written) return Status::Fail("cannot write " + path);
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

Status Shape::WriteIges(const std::string& path, LengthUnit unit) const {
    if (!impl_ || impl_->solid.IsNull()) return Status::Fail("there is nothing to export");
    try {
        SilenceMessenger();
        IGESControl_Controller::Init();
        Interface_Static::SetCVal("xstep.cascade.unit", UnitName(unit));
        IGESControl_Writer w(UnitName(unit), 1);
        if (!w.AddShape(impl_->solid)) return Status::Fail("the IGES translation failed");
        w.ComputeModel();
        if (!w.Write(path.c_str())) return Status::Fail("cannot write " + path);
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

namespace {

std::string FileNamed(const std::string& path, FileKind kind) {
    return (kind == FileKind::Step ? "the STEP file " : "the IGES file ") + path;
}

// What the part gains from the file: its solids, or (IGES mostly) its faces sewn, closed shells made solids and
// the rest left as quilts, read from `path` and named `what`. Everything here runs on the file's contents, so
// only ever in the reader's child.
Status ReadFileShape(const std::string& path, const std::string& what, FileKind kind, LengthUnit unit,
                     TopoDS_Shape& out) {
    try {
        Interface_Static::SetCVal("xstep.cascade.unit", UnitName(unit));
        TopoDS_Shape read;
        if (kind == FileKind::Step) {
            STEPControl_Reader r;
            if (r.ReadFile(path.c_str()) != IFSelect_RetDone) return Status::Fail("cannot read " + what);
            Interface_Static::SetCVal("xstep.cascade.unit", UnitName(unit));
            if (r.TransferRoots() == 0) return Status::Fail(what + " holds no shape");
            read = r.OneShape();
        } else {
            IGESControl_Reader r;
            if (r.ReadFile(path.c_str()) != IFSelect_RetDone) return Status::Fail("cannot read " + what);
            Interface_Static::SetCVal("xstep.cascade.unit", UnitName(unit));
            if (r.TransferRoots() == 0) return Status::Fail(what + " holds no shape");
            read = r.OneShape();
        }
        if (read.IsNull()) return Status::Fail(what + " holds no shape");

        BRep_Builder b;
        TopoDS_Compound c;
        b.MakeCompound(c);
        int solids = 0;
        for (TopExp_Explorer ex(read, TopAbs_SOLID); ex.More(); ex.Next(), ++solids) b.Add(c, ex.Current());
        if (solids == 0) {
            BRepBuilderAPI_Sewing sew(1e-6);
            int nf = 0;
            for (TopExp_Explorer ex(read, TopAbs_FACE); ex.More(); ex.Next(), ++nf) sew.Add(ex.Current());
            if (nf == 0) return Status::Fail(what + " holds no faces");
            sew.Perform();
            TopoDS_Shape sewn = sew.SewedShape();
            for (TopExp_Explorer ex(sewn, TopAbs_SHELL); ex.More(); ex.Next()) {
                TopoDS_Shell sh = TopoDS::Shell(ex.Current());
                if (BRep_Tool::IsClosed(sh)) {
                    BRep_Builder sb;
                    TopoDS_Solid so;
                    sb.MakeSolid(so);
                    sb.Add(so, sh);
                    ShapeFix_Solid fix(so);
                    fix.Perform();
                    b.Add(c, fix.Solid());
                } else {
                    b.Add(c, sh);
                }
            }
            for (TopExp_Explorer ex(sewn, TopAbs_FACE, TopAbs_SHELL); ex.More(); ex.Next()) b.Add(c, ex.Current());
        }
        out = c;
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return Status::Fail(what + " cannot be read: " + KernelFailure(e).message);
    }
}

// Files up to this size are read here, keyed by their contents and handed to the reader's child as they were
// read; a larger one is copied by the child, up to the size it had here, and read afresh each time.
constexpr std::uint64_t kKeyedBytes = std::uint64_t{256} << 20;

// A regular file as it was looked at: its size, its identity, and its bytes when it is small enough to key.
struct CheckedFile {
    std::uint64_t size = 0;
    dev_t device = 0;
    ino_t inode = 0;
    bool held = false;  // `bytes` holds the whole file
    std::string bytes;
};

// Opens the path for reading when it names a regular file: never a device (opening one can act on it), never
// waiting on a pipe, and only the very file that was looked at. Answers the descriptor, with what it is in
// `opened`, or -1 with the failure.
int OpenRegular(const std::string& path, const std::string& what, const struct stat* expected, struct stat& opened,
                Status& failure) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        failure = Status::Fail("cannot open " + path + ": " + std::strerror(errno));
        return -1;
    }
    const Status notRegular = Status::Fail(what + " cannot be read: it is not a regular file");
    if (!S_ISREG(named.st_mode)) {
        failure = notRegular;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        failure = Status::Fail("cannot open " + path + ": " + std::strerror(errno));
        return -1;
    }
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino ||
        (expected && (opened.st_dev != expected->st_dev || opened.st_ino != expected->st_ino))) {
        ::close(fd);
        failure = expected ? Status::Fail(what + " cannot be read: it was replaced while it was read") : notRegular;
        return -1;
    }
    return fd;
}

// Reads up to `size` bytes from the descriptor into `into` (appending); false when the read fails.
bool ReadUpTo(int fd, std::uint64_t size, const std::function<bool(const char*, std::size_t)>& into) {
    char buffer[1 << 16];
    while (size > 0) {
        const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof buffer)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!into(buffer, static_cast<std::size_t>(n))) return false;
        size -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Looks at the file and, when it is small enough, reads it: the bytes it holds now, none that come later.
Status CheckFile(const std::string& path, const std::string& what, CheckedFile& file) {
    Status failure;
    struct stat st {};
    const int fd = OpenRegular(path, what, nullptr, st, failure);
    if (fd < 0) return failure;
    file.size = static_cast<std::uint64_t>(st.st_size);
    file.device = st.st_dev;
    file.inode = st.st_ino;
    file.held = file.size <= kKeyedBytes;
    bool read = true;
    if (file.held) {
        file.bytes.reserve(static_cast<std::size_t>(file.size));
        read = ReadUpTo(fd, file.size, [&](const char* data, std::size_t n) {
            file.bytes.append(data, n);
            return true;
        });
    }
    const int error = errno;
    ::close(fd);
    if (!read) return Status::Fail(what + " cannot be read: " + std::strerror(error));
    return Status::Ok();
}

// The key of the file's read: the kind and unit it is read with, its path and its contents. Empty (no key) for
// a file too large to hold, which is then read afresh each time.
std::string ReadKey(const std::string& path, FileKind kind, LengthUnit unit, const CheckedFile& file) {
    if (!file.held) return {};
    const std::string& bytes = file.bytes;
    // Two unrelated hashes of the contents: a file that changed is read again.
    std::uint64_t fnv = 14695981039346656037ull;
    for (unsigned char c : bytes) fnv = (fnv ^ c) * 1099511628211ull;
    char digest[64];
    std::snprintf(digest, sizeof digest, "%zu:%016llx:%016zx", bytes.size(), static_cast<unsigned long long>(fnv),
                  std::hash<std::string>{}(bytes));
    return std::string(kind == FileKind::Step ? "step:" : "iges:") + UnitName(unit) + ":" + digest + ":" + path;
}

// In the reader's child: the file's bytes as they were looked at, in a file of the child's own that the kernel's
// reader opens by its path. Answers that path, or empty with the failure. (What the child opens ends with it.)
std::string ChildCopy(const std::string& path, const std::string& what, const CheckedFile& file, Status& failure) {
    const int copy = memfd_create("import", 0);
    if (copy < 0) {
        failure = Status::Fail(what + " cannot be read: " + std::strerror(errno));
        return {};
    }
    const auto append = [copy](const char* data, std::size_t n) { return WriteAll(copy, data, n); };
    bool copied = false;
    if (file.held) {
        copied = append(file.bytes.data(), file.bytes.size());
    } else {
        struct stat expected {};
        expected.st_dev = file.device;
        expected.st_ino = file.inode;
        struct stat opened {};
        const int fd = OpenRegular(path, what, &expected, opened, failure);
        if (fd < 0) return {};
        copied = ReadUpTo(fd, file.size, append);
    }
    if (!copied) {
        failure = Status::Fail(what + " cannot be read: " + std::strerror(errno));
        return {};
    }
    return "/proc/self/fd/" + std::to_string(copy);
}

// The shape of the file as it was looked at: its bytes read by the kernel's reader in a child.
Status ReadChecked(const std::string& path, const std::string& what, const CheckedFile& file, FileKind kind,
                   LengthUnit unit, TopoDS_Shape& shape) {
    return ReadInChild(
        what, ReadKey(path, kind, unit, file),
        [&](TopoDS_Shape& read) {
            Status failure;
            const std::string copy = ChildCopy(path, what, file, failure);
            return copy.empty() ? failure : ReadFileShape(copy, what, kind, unit, read);
        },
        shape, file.size);
}

// The shape of the file: looked at and read here, its bytes read by the kernel's reader in a child.
Status ImportShape(const std::string& path, FileKind kind, LengthUnit unit, TopoDS_Shape& shape) {
    const std::string what = FileNamed(path, kind);
    CheckedFile file;
    const Status checked = CheckFile(path, what, file);
    if (!checked) return checked;
    return ReadChecked(path, what, file, kind, unit, shape);
}

// The shape of the bytes read from the file.
Status ImportBytes(const std::string& path, std::string bytes, FileKind kind, LengthUnit unit, TopoDS_Shape& shape) {
    const std::string what = FileNamed(path, kind);
    if (bytes.size() > kKeyedBytes)
        return Status::Fail(what + " cannot be read: it is larger than " + std::to_string(kKeyedBytes >> 20) + " MiB");
    CheckedFile file;
    file.size = bytes.size();
    file.held = true;
    file.bytes = std::move(bytes);
    return ReadChecked(path, what, file, kind, unit, shape);
}

// Reads the shape `read` gives and adds it to `prev`.
Status ImportWith(const Shape& prev, int featureId, FileKind kind, IdTable& ids, Shape& out,
                  const std::function<Status(TopoDS_Shape&)>& read) {
    try {
        SilenceMessenger();
        // The translators' tables are made here, once, so that each reader's child finds them made.
        if (kind == FileKind::Step) STEPControl_Controller::Init();
        else IGESControl_Controller::Init();
        TopoDS_Shape c;
        const Status st = read(c);
        if (!st) {
            std::fprintf(stderr, "simulated host: import refused: %s\n", st.message.c_str());
            return st;
        }

        return AddReadShape(prev, featureId, c, ids, out);
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

}  // namespace

Status Import(const Shape& prev, int featureId, const std::string& path, FileKind kind, IdTable& ids, Shape& out,
              LengthUnit unit) {
    return ImportWith(prev, featureId, kind, ids, out,
                      [&](TopoDS_Shape& c) { return ImportShape(path, kind, unit, c); });
}

Status ImportRead(const Shape& prev, int featureId, const std::string& path, std::string bytes, FileKind kind,
                  IdTable& ids, Shape& out, LengthUnit unit) {
    return ImportWith(prev, featureId, kind, ids, out,
                      [&](TopoDS_Shape& c) { return ImportBytes(path, std::move(bytes), kind, unit, c); });
}

}  // namespace simhost::geom
