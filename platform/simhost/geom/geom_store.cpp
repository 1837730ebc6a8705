// A regenerated state written out and read back whole: the kernel's binary B-rep of the bodies, their faces,
// edges and datum curves in the order the ids are kept, and every id with its feature, kind and state. Read
// back it answers exactly as the state it was written from, without evaluating any feature.
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <BinTools.hxx>
#include <Bnd_Box.hxx>
#include <Geom_Curve.hxx>
#include <Precision.hxx>
#include <Standard_Failure.hxx>
#include <TopLoc_Location.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopExp.hxx>
#include <TopTools_DataMapOfShapeInteger.hxx>
#include <TopTools_MapOfOrientedShape.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Vertex.hxx>

#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {
namespace {

const char kMagic[4] = {'Q', 'S', 'H', '1'};

class Writer {
public:
    void Int(int64_t v) { bytes_.append(reinterpret_cast<const char*>(&v), sizeof v); }
    template <class Seq>
    void Ints(const Seq& v) {
        Int(static_cast<int64_t>(v.size()));
        for (int x : v) Int(x);
    }
    void Bytes(const std::string& s) {
        Int(static_cast<int64_t>(s.size()));
        bytes_ += s;
    }
    std::string& Out() { return bytes_; }

private:
    std::string bytes_;
};

class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    bool Int(int64_t& v) {
        if (bytes_.size() - pos_ < sizeof v) return false;
        std::memcpy(&v, bytes_.data() + pos_, sizeof v);
        pos_ += sizeof v;
        return true;
    }
    bool Int(int& v) {
        int64_t w = 0;
        if (!Int(w) || w < INT32_MIN || w > INT32_MAX) return false;
        v = static_cast<int>(w);
        return true;
    }
    bool Count(size_t& n) {
        int64_t w = 0;
        // Every counted item takes at least one integer; a count beyond what is left is a broken record.
        if (!Int(w) || w < 0 || static_cast<uint64_t>(w) > (bytes_.size() - pos_)) return false;
        n = static_cast<size_t>(w);
        return true;
    }
    bool Ints(std::vector<int>& v) {
        size_t n = 0;
        if (!Count(n)) return false;
        v.resize(n);
        for (int& x : v)
            if (!Int(x)) return false;
        return true;
    }
    bool Bytes(std::string& s) {
        size_t n = 0;
        if (!Count(n)) return false;
        s.assign(bytes_, pos_, n);
        pos_ += n;
        return true;
    }
    bool AtEnd() const { return pos_ == bytes_.size(); }

private:
    const std::string& bytes_;
    size_t pos_ = 0;
};

template <class Bodies>
void WriteBodies(Writer& w, const Bodies& bodies) {
    w.Int(static_cast<int64_t>(bodies.size()));
    for (const Body& b : bodies) {
        w.Int(b.id);
        w.Int(b.state);
        w.Ints(b.faces);
    }
}

bool ReadBodies(Reader& r, std::vector<Body>& bodies) {
    size_t n = 0;
    if (!r.Count(n)) return false;
    bodies.resize(n);
    for (Body& b : bodies)
        if (!r.Int(b.id) || !r.Int(b.state) || !r.Ints(b.faces)) return false;
    return true;
}

// The children of a compound written by Save, in their order.
std::vector<TopoDS_Shape> Children(const TopoDS_Shape& s) {
    std::vector<TopoDS_Shape> out;
    for (TopoDS_Iterator it(s, false, false); it.More(); it.Next()) out.push_back(it.Value());
    return out;
}

const std::string kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const std::string& in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        for (int k = 3; k >= 0; --k) out += kBase64[(v >> (6 * k)) & 63];
    }
    if (i < in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < in.size() ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool FromBase64(const std::string& in, std::string& out) {
    if (in.size() % 4) return false;
    out.clear();
    out.reserve(in.size() / 4 * 3);
    int table[256];
    for (int& t : table) t = -1;
    for (int k = 0; k < 64; ++k) table[static_cast<uint8_t>(kBase64[k])] = k;
    for (size_t i = 0; i < in.size(); i += 4) {
        uint32_t v = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = in[i + k];
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            if (pad) return false;
            const int d = table[static_cast<uint8_t>(c)];
            if (d < 0) return false;
            v = (v << 6) | static_cast<uint32_t>(d);
        }
        out += static_cast<char>((v >> 16) & 255);
        if (pad < 2) out += static_cast<char>((v >> 8) & 255);
        if (pad < 1) out += static_cast<char>(v & 255);
    }
    return true;
}

// FNV-1a over the record, kept at its end: a record changed on the way is refused, not misread.
uint64_t Checksum(const char* data, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(data[i])) * 1099511628211ull;
    return h;
}

std::string Sealed(std::string bytes) {
    const uint64_t h = Checksum(bytes.data(), bytes.size());
    bytes.append(reinterpret_cast<const char*>(&h), sizeof h);
    return Base64(bytes);
}

bool Unsealed(const std::string& text, std::string& bytes) {
    uint64_t h = 0;
    if (!FromBase64(text, bytes) || bytes.size() < sizeof kMagic + sizeof h) return false;
    std::memcpy(&h, bytes.data() + bytes.size() - sizeof h, sizeof h);
    bytes.resize(bytes.size() - sizeof h);
    return h == Checksum(bytes.data(), bytes.size()) && bytes.compare(0, sizeof kMagic, kMagic, sizeof kMagic) == 0;
}

// The kernel's part of every record this process wrote, by its size and SHA-256: read back, such bytes are the
// shape they were written from, however many other shapes were read since. Only the digests are kept.
class WrittenBreps {
public:
    void Note(const std::string& brep) {
        const std::string digest = Digest(brep);
        std::lock_guard<std::mutex> lock(mutex_);
        digests_.insert(digest);
    }
    bool Has(const std::string& brep) {
        const std::string digest = Digest(brep);
        std::lock_guard<std::mutex> lock(mutex_);
        return digests_.count(digest) > 0;
    }

private:
    static std::string Digest(const std::string& bytes) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
        return std::to_string(bytes.size()) + ":" + std::string(reinterpret_cast<const char*>(md), n);
    }
    std::mutex mutex_;
    std::set<std::string> digests_;
};

WrittenBreps& TheWrittenBreps() {
    static WrittenBreps* written = new WrittenBreps;  // never destroyed: a shape may be read while the process ends
    return *written;
}

// The name of the kernel's part of a record in the readers' answers: two unrelated hashes of its bytes.
std::string BrepKey(const std::string& brep) {
    char digest[80];
    std::snprintf(digest, sizeof digest, "stored:%zu:%016llx:%016zx", brep.size(),
                  static_cast<unsigned long long>(Checksum(brep.data(), brep.size())), std::hash<std::string>{}(brep));
    return digest;
}

// Whether every number of the shape's geometry, its locations and tolerances is finite and short of what the
// kernel takes for infinite, with the largest of them in `largest`: no bounded part has another, and the kernel's
// algorithms run away or fault on them. The kernel's text form writes every number the shape holds, each as a
// word of its own, but each location as it is given: a datum and the power it is raised to.
bool NumbersInRange(const TopoDS_Shape& s, double& largest) {
    std::ostringstream text;
    BRepTools::Write(s, text, false, false, TopTools_FormatVersion_CURRENT, Message_ProgressRange());
    const std::string words = text.str();
    const char* at = words.c_str();
    largest = 0;
    while (*at) {
        while (*at && std::isspace(static_cast<unsigned char>(*at))) ++at;
        const char* word = at;
        while (*at && !std::isspace(static_cast<unsigned char>(*at))) ++at;
        if (at == word) break;
        char* end = nullptr;
        const double v = std::strtod(word, &end);
        if (end != at) continue;
        if (!(std::fabs(v) < Precision::Infinite())) return false;
        largest = std::max(largest, std::fabs(v));
    }
    return true;
}

// Whether the shape is placed as the kernel places shapes, and its geometry so placed stays short of the kernel's
// infinite: each location composed from the shape's own down to its geometry's moves and turns (or mirrors) what
// it places, never scales it (the kernel's algorithms take no scale from a location: they measure such a part
// as another), and moves none of the numbers (at most `largest`) past the kernel's infinite.
bool PlacedInRange(const TopoDS_Shape& s, double largest) {
    const auto fits = [largest](const TopLoc_Location& at) {
        if (at.IsIdentity()) return true;
        const gp_Trsf t = at.Transformation();
        if (!(std::fabs(std::fabs(t.ScaleFactor()) - 1) <= TopLoc_Location::ScalePrec())) return false;
        const gp_XYZ move = t.TranslationPart();
        const double reach =
            largest * std::sqrt(3.0) + std::max({std::fabs(move.X()), std::fabs(move.Y()), std::fabs(move.Z())});
        return reach < Precision::Infinite();
    };
    for (TopExp_Explorer v(s, TopAbs_VERTEX); v.More(); v.Next())
        if (!fits(v.Current().Location())) return false;
    for (TopExp_Explorer e(s, TopAbs_EDGE); e.More(); e.Next()) {
        TopLoc_Location at;
        double first = 0, last = 0;
        if (!fits(e.Current().Location()) ||
            (!BRep_Tool::Curve(TopoDS::Edge(e.Current()), at, first, last).IsNull() && !fits(at)))
            return false;
    }
    for (TopExp_Explorer f(s, TopAbs_FACE); f.More(); f.Next()) {
        TopLoc_Location at;
        if (!fits(f.Current().Location()) || (!BRep_Tool::Surface(TopoDS::Face(f.Current()), at).IsNull() && !fits(at)))
            return false;
    }
    return true;
}

// The box of the shape's vertices as placed and its size.
Bnd_Box VertexBox(const TopoDS_Shape& s, double& size) {
    Bnd_Box points;
    for (TopExp_Explorer v(s, TopAbs_VERTEX); v.More(); v.Next())
        points.Add(BRep_Tool::Pnt(TopoDS::Vertex(v.Current())));
    size = points.IsVoid() ? 0 : std::sqrt(points.SquareExtent());
    return points;
}

// Whether each tolerance is finite and no larger than the part: a larger one makes every point of the part the
// same point to the kernel.
bool TolerancesInRange(const TopoDS_Shape& s) {
    double size = 0;
    VertexBox(s, size);
    const auto fits = [size](double tolerance) { return tolerance >= 0 && tolerance <= std::max(size, 1.0); };
    for (TopExp_Explorer v(s, TopAbs_VERTEX); v.More(); v.Next())
        if (!fits(BRep_Tool::Tolerance(TopoDS::Vertex(v.Current())))) return false;
    for (TopExp_Explorer e(s, TopAbs_EDGE); e.More(); e.Next())
        if (!fits(BRep_Tool::Tolerance(TopoDS::Edge(e.Current())))) return false;
    for (TopExp_Explorer f(s, TopAbs_FACE); f.More(); f.Next())
        if (!fits(BRep_Tool::Tolerance(TopoDS::Face(f.Current())))) return false;
    return true;
}

// Whether each edge's range lies along the part: on a periodic curve it goes round once at most, and its ends lie
// no further from the part's vertices than the part's size. An edge running far past its vertices makes the part's
// measure and box those of geometry the part does not have.
bool RangesInRange(const TopoDS_Shape& s) {
    double size = 0;
    Bnd_Box near = VertexBox(s, size);
    if (near.IsVoid()) return true;
    near.Enlarge(std::max(size, 1.0));
    for (TopExp_Explorer e(s, TopAbs_EDGE); e.More(); e.Next()) {
        TopLoc_Location at;
        double first = 0, last = 0;
        const Handle(Geom_Curve) curve = BRep_Tool::Curve(TopoDS::Edge(e.Current()), at, first, last);
        if (curve.IsNull()) continue;
        if (!(first <= last) || (curve->IsPeriodic() && !(last - first <= curve->Period() + Precision::PConfusion())))
            return false;
        const gp_Trsf placed = at.Transformation();
        for (const double t : {first, last})
            if (near.IsOut(curve->Value(t).Transformed(placed))) return false;
    }
    return true;
}

// Whether each shell holds each face once (as it is turned): a face held again and again counts its area and
// volume again each time.
bool FacesHeldOnce(const TopoDS_Shape& s) {
    for (TopExp_Explorer sh(s, TopAbs_SHELL); sh.More(); sh.Next()) {
        TopTools_MapOfOrientedShape held;
        for (TopoDS_Iterator f(sh.Current(), false, false); f.More(); f.Next())
            if (!held.Add(f.Value())) return false;
    }
    return true;
}

// Whether each shell said to be closed is: every edge of its faces but a degenerated one is met twice or more
// (a seam twice by its one face). An open shell measured as closed bounds a volume it does not have.
bool ClosedShellsClose(const TopoDS_Shape& s) {
    for (TopExp_Explorer sh(s, TopAbs_SHELL); sh.More(); sh.Next()) {
        if (!sh.Current().Closed()) continue;
        TopTools_DataMapOfShapeInteger met;
        for (TopExp_Explorer e(sh.Current(), TopAbs_EDGE); e.More(); e.Next()) {
            if (BRep_Tool::Degenerated(TopoDS::Edge(e.Current()))) continue;
            if (int* n = met.ChangeSeek(e.Current())) ++*n;
            else met.Bind(e.Current(), 1);
        }
        for (TopTools_DataMapOfShapeInteger::Iterator it(met); it.More(); it.Next())
            if (it.Value() < 2) return false;
    }
    return true;
}

// Whether each edge said to be degenerated is a point: one vertex at both its ends, and its curve, when it has one,
// no longer than its tolerance. The kernel leaves such an edge out of every measure.
bool DegeneratedEdgesArePoints(const TopoDS_Shape& s) {
    for (TopExp_Explorer e(s, TopAbs_EDGE); e.More(); e.Next()) {
        const TopoDS_Edge& edge = TopoDS::Edge(e.Current());
        if (!BRep_Tool::Degenerated(edge)) continue;
        TopoDS_Vertex first, last;
        TopExp::Vertices(edge, first, last);
        if (!first.IsSame(last)) return false;
        double from = 0, to = 0;
        const Handle(Geom_Curve) curve = BRep_Tool::Curve(edge, from, to);
        if (curve.IsNull()) continue;
        const double tolerance = BRep_Tool::Tolerance(edge);
        const gp_Pnt start = curve->Value(from);
        for (const double t : {from + (to - from) / 3, from + 2 * (to - from) / 3, to})
            if (start.Distance(curve->Value(t)) > tolerance) return false;
    }
    return true;
}

// How far from the origin a part may lie: farther, two points the kernel tells apart (its confusion distance) have
// the same coordinates, and its measures are of another part.
constexpr double kFarthestReach = 1e-7 / DBL_EPSILON;

// Whether every vertex of the part, as placed, lies within that reach.
bool WithinReach(const TopoDS_Shape& s) {
    double size = 0;
    const Bnd_Box box = VertexBox(s, size);
    if (box.IsVoid()) return true;
    double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    box.Get(x0, y0, z0, x1, y1, z1);
    for (const double v : {x0, y0, z0, x1, y1, z1})
        if (!(std::fabs(v) < kFarthestReach)) return false;
    return true;
}

// Whether every face has its surface: no reader makes a face without one, and the kernel measures a part with
// such a face as if the face were not there.
bool FacesHaveSurfaces(const TopoDS_Shape& s) {
    for (TopExp_Explorer f(s, TopAbs_FACE); f.More(); f.Next()) {
        TopLoc_Location at;
        if (BRep_Tool::Surface(TopoDS::Face(f.Current()), at).IsNull()) return false;
    }
    return true;
}

// In the reader's child, on the shape just read: a record from outside can hold a shape the reader takes whole
// but that the kernel's other algorithms fault on or never finish with. The child does to it what the host
// does with a stored shape (a copy of the bodies, their box and mass properties) after the checks that make
// the host's later operations safe: numbers in range, tolerances no larger than the part, tables that hold
// what they say, faces with their surfaces. A fault or a loop here ends the child, not the host. The shape is not held
// to the kernel's validity check: the host's STEP reader takes shapes that fail it (an edge's sense written the wrong
// way) and keeps them as they were taken, and the check grows faster than the part.
Status CheckStoredShape(const TopoDS_Shape& all) {
    const Status broken = Status::Fail("the stored shape is broken");
    const std::vector<TopoDS_Shape> parts = Children(all);
    if (parts.size() != 4) return broken;
    // The tables of faces and edges hold what their names say: the host takes them as such. It takes the bodies
    // and each entry of the tables placed as they are, not as the record and its tables are placed.
    BRep_Builder b;
    TopoDS_Compound taken;
    b.MakeCompound(taken);
    b.Add(taken, parts[0]);
    for (size_t k = 1; k < 4; ++k)
        for (const TopoDS_Shape& s : Children(parts[k])) {
            if (s.ShapeType() != (k == 1 ? TopAbs_FACE : TopAbs_EDGE)) return broken;
            b.Add(taken, s);
        }
    double largest = 0;
    if (!NumbersInRange(all, largest) || !PlacedInRange(taken, largest) || !TolerancesInRange(all) ||
        !FacesHaveSurfaces(all) || !RangesInRange(taken))
        return broken;
    // What the host measures of the part is the part's: the whole within the kernel's reach, each face once in its
    // shell, closed shells closed, degenerated edges points. (A location's matrix is made orthogonal by the reader:
    // one that turns a face off its edges opens its shell.)
    const auto brokenBy = [](const char* why) {
        return Status::Fail(std::string("the stored shape is broken: ") + why);
    };
    if (!WithinReach(taken)) return brokenBy("it lies farther from the origin than the kernel's precision reaches");
    if (!FacesHeldOnce(parts[0])) return brokenBy("a shell holds one of its faces more than once");
    if (!ClosedShellsClose(parts[0])) return brokenBy("a shell said to be closed is open");
    if (!DegeneratedEdgesArePoints(taken)) return brokenBy("an edge said to be degenerated has a length");
    // Done for what they may do to the child: the host's own box, copy and measure of the shape come after.
    Bnd_Box box;
    BRepBndLib::Add(all, box, false);
    BRepBuilderAPI_Copy(parts[0], true, false);
    const MassProps mass = Measure(parts[0]);
    if (!std::isfinite(mass.volume) || !std::isfinite(mass.area)) return broken;
    // A body turned inside out (reversed, or mirrored by its location) bounds a negative volume.
    for (TopExp_Explorer solid(parts[0], TopAbs_SOLID); solid.More(); solid.Next())
        if (!(Measure(solid.Current()).volume > 0)) return brokenBy("a body bounds no volume or a negative one");
    return Status::Ok();
}

// The kernel's part of a record, read and checked in a child: a record of a file from outside can be sealed as
// well as one of ours, and its bytes can make the kernel's reader, or what the host does with the shape, crash,
// loop or take all memory. The parent reads only what the child wrote of the shape, or, for bytes this process
// had read before, what it wrote then. Bytes this process wrote it reads itself.
Status ReadBrep(const std::string& brep, TopoDS_Shape& out) {
    const auto readBytes = [&brep](TopoDS_Shape& shape) {
        std::istringstream in(brep, std::ios::binary);
        BinTools::Read(shape, in, Message_ProgressRange());
        return shape.IsNull() ? Status::Fail("the stored shape is empty") : Status::Ok();
    };
    if (TheWrittenBreps().Has(brep)) return readBytes(out);
    const auto read = [&readBytes](TopoDS_Shape& shape) {
        const Status read = readBytes(shape);
        return read ? CheckStoredShape(shape) : read;
    };
    return ReadInChild("the stored shape", BrepKey(brep), read, out, brep.size());
}

}  // namespace

Status Shape::Save(std::string& text) const {
    try {
        BRep_Builder b;
        TopoDS_Compound all, faces, edges, curveEdges;
        b.MakeCompound(all);
        b.MakeCompound(faces);
        b.MakeCompound(edges);
        b.MakeCompound(curveEdges);
        Writer w;
        w.Out().append(kMagic, sizeof kMagic);
        const Impl* im = impl_.get();
        const bool hasSolid = im && !im->solid.IsNull();
        w.Int(im ? 1 : 0);
        if (!im) {
            text = Sealed(w.Out());
            return Status::Ok();
        }
        w.Int(hasSolid ? 1 : 0);
        TopoDS_Compound none;
        b.MakeCompound(none);
        b.Add(all, hasSolid ? im->solid : TopoDS_Shape(none));
        for (int i = 1; i <= im->faces.Extent(); ++i) b.Add(faces, im->faces.FindKey(i));
        for (int i = 1; i <= im->edges.Extent(); ++i) b.Add(edges, im->edges.FindKey(i));
        int nCurveEdges = 0;
        auto curveEdge = [&](const TopoDS_Edge& e) {
            b.Add(curveEdges, e);
            return nCurveEdges++;
        };
        Writer cw;
        cw.Int(static_cast<int64_t>(im->curves.size()));
        for (const CurveItem& c : im->curves) {
            cw.Int(c.id);
            cw.Int(c.edge.IsNull() ? -1 : curveEdge(c.edge));
            cw.Int(static_cast<int64_t>(c.chain.size()));
            for (const auto& [e, reversed] : c.chain) {
                cw.Int(curveEdge(e));
                cw.Int(reversed ? 1 : 0);
            }
            cw.Ints(c.parts);
        }
        b.Add(all, faces);
        b.Add(all, edges);
        b.Add(all, curveEdges);
        std::ostringstream brep(std::ios::binary);
        BinTools::Write(all, brep, false, false, BinTools_FormatVersion_CURRENT, Message_ProgressRange());
        if (!brep) return Status::Fail("the shape cannot be written");
        const std::string written = brep.str();
        TheWrittenBreps().Note(written);
        if (InWorkChild()) NoteWrittenInWorkChild(BrepKey(written), written);
        w.Bytes(written);
        w.Ints(im->faceIds);
        w.Ints(im->edgeIds);
        w.Out() += cw.Out();
        WriteBodies(w, im->bodies);
        WriteBodies(w, im->quilts);
        std::vector<int> features, kinds, inactive;
        for (const ItemRecord& r : im->items) {
            features.insert(features.end(), {r.id, r.feature});
            kinds.insert(kinds.end(), {r.id, static_cast<int>(r.kind)});
            if (r.inactive) inactive.push_back(r.id);
        }
        w.Ints(features);
        w.Ints(kinds);
        w.Ints(inactive);
        text = Sealed(std::move(w.Out()));
        return Status::Ok();
    } catch (const Standard_Failure& e) {
        return KernelFailure(e);
    }
}

Status Shape::Load(const std::string& text, Shape& out) {
    const Status broken = Status::Fail("the stored shape is broken");
    std::string bytes;
    if (!Unsealed(text, bytes)) return broken;
    bytes.erase(0, sizeof kMagic);
    Reader r(bytes);
    int present = 0;
    if (!r.Int(present)) return broken;
    if (!present) {
        if (!r.AtEnd()) return broken;
        out = Shape();
        return Status::Ok();
    }
    try {
        int hasSolid = 0;
        std::string brepBytes;
        if (!r.Int(hasSolid) || !r.Bytes(brepBytes)) return broken;
        TopoDS_Shape all;
        const Status read = ReadBrep(brepBytes, all);
        // Said as it is: a read that failed for the moment, ran out of memory, or found why the shape is broken.
        const auto said = [&read](const char* ending) {
            const std::string e(ending);
            return read.message.size() >= e.size() &&
                   read.message.compare(read.message.size() - e.size(), e.size(), e) == 0;
        };
        if (!read)
            return read.momentary || said("its reader ran out of memory") ||
                           read.message.rfind("the stored shape is broken: ", 0) == 0
                       ? read
                       : broken;
        const std::vector<TopoDS_Shape> parts = Children(all);
        if (parts.size() != 4) return broken;
        auto im = std::make_shared<Impl>();
        if (hasSolid) im->solid = parts[0];
        for (const TopoDS_Shape& f : Children(parts[1])) im->faces.Add(f);
        for (const TopoDS_Shape& e : Children(parts[2])) im->edges.Add(e);
        const std::vector<TopoDS_Shape> curveEdges = Children(parts[3]);
        std::vector<int> faceIds, edgeIds;
        if (!r.Ints(faceIds) || !r.Ints(edgeIds)) return broken;
        im->faceIds = std::move(faceIds);
        im->edgeIds = std::move(edgeIds);
        if (static_cast<int>(im->faceIds.size()) != im->faces.Extent() ||
            static_cast<int>(im->edgeIds.size()) != im->edges.Extent())
            return broken;
        im->faceIndex.Build(im->faceIds);
        im->edgeIndex.Build(im->edgeIds);
        auto edgeAt = [&](int k, TopoDS_Edge& e) {
            if (k < 0 || k >= static_cast<int>(curveEdges.size()) || curveEdges[k].ShapeType() != TopAbs_EDGE)
                return false;
            e = TopoDS::Edge(curveEdges[k]);
            return true;
        };
        size_t nCurves = 0;
        if (!r.Count(nCurves)) return broken;
        for (size_t n = 0; n < nCurves; ++n) {
            CurveItem c;
            int edge = 0;
            size_t nChain = 0;
            if (!r.Int(c.id) || !r.Int(edge) || (edge >= 0 && !edgeAt(edge, c.edge)) || !r.Count(nChain)) return broken;
            c.chain.resize(nChain);
            for (auto& [e, reversed] : c.chain) {
                int k = 0, rev = 0;
                if (!r.Int(k) || !edgeAt(k, e) || !r.Int(rev)) return broken;
                reversed = rev != 0;
            }
            if (!r.Ints(c.parts)) return broken;
            im->curves.push_back(c);
        }
        std::vector<Body> bodies;
        if (!ReadBodies(r, bodies) || !ReadBodies(r, im->quilts)) return broken;
        im->bodies = BodyList(std::move(bodies));
        std::vector<int> features, kinds, inactive;
        if (!r.Ints(features) || !r.Ints(kinds) || !r.Ints(inactive) || features.size() % 2 || kinds.size() % 2 ||
            !r.AtEnd())
            return broken;
        // Every item has its feature and its kind, listed in id order; the inactive ones are among them.
        if (features.size() != kinds.size()) return broken;
        for (size_t i = 0; i < features.size(); i += 2) {
            if (kinds[i] != features[i] || (i && features[i] <= features[i - 2])) return broken;
            if (kinds[i + 1] < static_cast<int>(ItemKind::Face) || kinds[i + 1] > static_cast<int>(ItemKind::Quilt))
                return broken;
            im->items.push_back({features[i], features[i + 1], static_cast<ItemKind>(kinds[i + 1]), false});
        }
        for (int id : inactive) {
            auto it = std::lower_bound(im->items.begin(), im->items.end(), id,
                                       [](const ItemRecord& rec, int v) { return rec.id < v; });
            if (it == im->items.end() || it->id != id) return broken;
            im->items.Mutable(static_cast<size_t>(it - im->items.begin())).inactive = true;
        }
        Shape next;
        next.impl_ = im;
        out = next;
        return Status::Ok();
    } catch (const Standard_Failure&) {
        return broken;
    }
}

}  // namespace simhost::geom
