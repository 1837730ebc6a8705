// The simulated host's B-rep kernel façade. No kernel types cross this header.
//
// Usage:
//   - A model keeps one `IdTable` (save `entries` and `next` with the model) and, per feature, the `Shape`
//     it produced. Regenerating feature N calls the operation with the Shape of feature N-1 (an empty
//     `Shape{}` for the first) and keeps the Shape that comes out; nothing is replayed.
//   - Every operation returns a `Status`; on failure the output Shape is left untouched and the message says
//     why (kernel failure, nothing removed, bad section...). Nothing is ever faked.
//   - Ids: faces, edges, curves and bodies get ids from the IdTable through names derived from the feature id
//     and the kernel's history, so evaluating the same features in the same order gives the same ids, and a
//     face a later feature leaves untouched (or only trims) keeps its id.
//   - Lengths are in model units, angles in degrees unless named otherwise. All calls run on the caller's
//     thread; Shapes are immutable values and cheap to copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace simhost::geom {

struct Vec2 {
    double x = 0, y = 0;
};

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

Vec3 operator+(const Vec3& a, const Vec3& b);
Vec3 operator-(const Vec3& a, const Vec3& b);
Vec3 operator*(const Vec3& a, double s);
double Dot(const Vec3& a, const Vec3& b);
Vec3 Cross(const Vec3& a, const Vec3& b);
double Length(const Vec3& a);
Vec3 Normalized(const Vec3& a);  // zero vector stays zero

// Right-handed orthonormal frame; z = x × y.
struct Frame {
    Vec3 origin;
    Vec3 x{1, 0, 0};
    Vec3 y{0, 1, 0};
    Vec3 z{0, 0, 1};
};

// A frame on the plane through `origin` with normal `normal`; x is `xHint` projected onto the plane (any
// perpendicular when the hint is parallel to the normal). A zero normal gives the world frame at `origin`.
Frame PlaneFrame(const Vec3& origin, const Vec3& normal, const Vec3& xHint);

Vec3 ToWorld(const Frame& f, const Vec2& p);  // a section point on the frame's x/y plane
Vec3 ToWorld(const Frame& f, const Vec3& p);  // local (x, y, z) to world
Vec3 ToLocal(const Frame& f, const Vec3& p);  // world to local (x, y, z)

struct Status {
    bool ok = false;
    std::string message;
    // A failure of the moment rather than of the input (a reader that did not finish in time, was ended by the
    // host's stop or could not be started): the same input read again may well give its answer.
    bool momentary = false;
    // Of a failure of the moment, whether the same read would meet it again while the host runs as it does (its
    // reader ran out of its time, or what it handed back does not read back), unlike a stop or a kill from outside.
    bool recurs = false;
    explicit operator bool() const { return ok; }
    static Status Ok() { return {true, {}}; }
    static Status Fail(std::string m) { return {false, std::move(m)}; }
};

// Persistent names -> ids of one model. The model owns the counter `next`; an id once given to a name is
// given to it again whenever the same name comes up.
struct IdTable {
    struct Entry {
        int id = 0;
        int feature = 0;  // feature whose evaluation first produced the name
    };
    std::map<std::string, Entry> entries;
    int next = 1;

    // The id of `name`, taking `next` for a new name.
    int Assign(const std::string& name, int feature);
    // The feature recorded for `id`, or 0.
    int FeatureOf(int id) const;
    // Whether a name has `id`, with the feature recorded for it.
    bool Find(int id, int& feature) const;

    // id -> feature of every entry, kept beside `entries` by Assign and built again when `entries` was
    // filled some other way.
    mutable std::unordered_map<int, int> byId_;
};

// ---- sections -------------------------------------------------------------------------------------------

enum class EntityKind {
    Line,       // p1 -> p2
    Arc,        // centre, radius, startAngle -> endAngle counter-clockwise (radians)
    Circle,     // centre, radius; becomes two half-circle edges
    Ellipse,    // centre, rx along the section x axis turned by `rotation`, ry across it; full, or
                // startAngle -> endAngle (parametric, in the turned axes) if isArc
    Spline,     // through `points` (interpolated) or on them as control points (degree, not interpolated)
    Point,      // p1; not part of any loop
    Centerline  // p1 -> p2; construction, may serve as a revolve axis
};

struct SectionEntity {
    int id = 0;  // the section's own entity id; names the faces and curves made from it
    EntityKind kind = EntityKind::Line;
    bool construction = false;
    Vec2 p1, p2;
    Vec2 centre;
    double radius = 0;
    double rx = 0, ry = 0;
    double rotation = 0;                  // ellipse: radians, counter-clockwise
    double startAngle = 0, endAngle = 0;  // radians
    bool isArc = false;                   // ellipse arc
    std::vector<Vec2> points;             // spline
    bool interpolated = true;
    bool closed = false;  // a spline through points that closes on its first point
    int degree = 3;
    // Control-point splines: the full knot vector (multiplicities by repetition, any range; empty: uniform and
    // clamped) and one weight per control point (empty: non-rational).
    std::vector<double> knots;
    std::vector<double> weights;
};

// Entities drawn on the x/y plane of `frame`; the frame's z is the section normal.
struct Section {
    Frame frame;
    std::vector<SectionEntity> entities;
};

// How the closed loops of a section nest (outer loops with their holes) and which chains stay open.
struct ProfileInfo {
    int closedLoops = 0;
    int openChains = 0;
    int faces = 0;  // outer loops, each with its holes
};
// The loops and faces a section's check built, kept for the feature regenerated from that very section to take
// over instead of building them again.
struct SectionProfile;
// `built`, when given, receives the profile of a section of closed loops only (left empty otherwise).
Status AnalyseSection(const Section& section, ProfileInfo& info,
                      std::shared_ptr<const SectionProfile>* built = nullptr);

// ---- feature operations ---------------------------------------------------------------------------------

enum class DepthType {
    None,        // side not used
    Blind,       // `depth`
    ThroughAll,  // through the whole current solid
    ToNext,      // up to the first face of the solid met along the direction; it must cover the section
    UntilFace,   // up to face `faceId`, which must cover the section
    ToSelected,  // up to face `faceId`, a plane or cylinder extended where the section runs past it
    Symmetric    // `depth` is the total, half on each side (side 1 only)
};

struct DepthSide {
    DepthType type = DepthType::None;
    double depth = 0;
    int faceId = 0;
    // Until-face and to-reference sides bounded by a datum plane instead of a face of the part.
    bool toPlane = false;
    Vec3 planeOrigin{};
    Vec3 planeNormal{};
};

enum class MaterialSide {
    Left,  // open-section cut: remove on the left of the chain (seen along the section normal)
    Right,
    Both
};

// Side 1 runs along the section normal (against it when flipped), side 2 the other way. A lone side 2
// counts as side 1 flipped; a lone blind side with a negative depth turns round.
struct ExtrudeOp {
    int featureId = 0;
    Section section;
    std::shared_ptr<const SectionProfile> profile;  // from the section's check; used only if built from `section`
    bool cut = false;
    bool flip = false;
    DepthSide side1{DepthType::Blind, 0, 0};
    DepthSide side2;
    MaterialSide materialSide = MaterialSide::Left;  // open sections (cuts only); closed ones ignore it
};

struct RevolveOp {
    int featureId = 0;
    Section section;
    bool cut = false;
    Vec3 axisStart, axisEnd;  // world points; angles turn right-handed about start -> end
    double fromDeg = 0;       // the section sits at 0; the solid spans fromDeg..toDeg
    double toDeg = 360;
};

class Shape;

// Cuts from a part of one solid split only the faces near the tool and give the solid, the faces and the ids
// the whole-solid boolean gives, for a cost that follows what the tool touches rather than the size of the
// part. On by default; off, every cut goes through the whole-solid boolean (tests compare the two).
void SetNearCuts(bool on);
// Cuts near the tool by a prism passing cleanly through plane faces across it take the hole's shape as known,
// without splitting the faces. On by default; off, they are split like any other (tests compare the two).
void SetPrismCuts(bool on);
class Shape;
// Whether the kernel's checker finds the state's solid valid.
bool KernelValid(const Shape& s);
// How many cuts so far were worked out near their tool and how many on the whole solid.
struct CutCounts {
    long nearTool = 0, wholeSolid = 0;
    long prism = 0;    // of the cuts near the tool, those taken as prisms through plane faces
    long inPlace = 0;  // the states of cuts near the tool finished from the tables of the state before
    // cuts whose tool's solids were all taken away already by the cut that made the state they cut: they remove
    // no material, known without a boolean (counted in neither of the first two)
    long repeated = 0;
    // the loops and faces the cuts taken as prisms copied from the state they cut into the faces and shells
    // they made (a face or shell grown in place copies none), and those the states put back as they stood
    // before a later cut grew their shell copied into theirs
    long copied = 0;
    // the face boxes the cuts near the tool tested against the tool's box: a run of faces whose boxes together
    // keep clear of it is passed by one test
    long boxesTested = 0;
    // and the boxes of the loops of the near plane faces they tested so, to set aside the loops clear of the tool
    long loopBoxesTested = 0;
};
CutCounts CutsMade();
// How many solids the extrusions built so far for their tools, one for each face of a section.
long ExtrusionSolidsBuilt();
// How many faces of analysed sections the extrusions so far copied or measured besides building their tools.
long SectionFacesGoneOver();
// How many faces the states made so far took from their solids and how many edges they named. A state made
// from the one before names what it adds to it, not again all that the one before had. How many entries of the
// states' tables (face and edge maps and ids, item records) were copied from a table another state held: a state
// made from the one before with components placed shares its tables, the placed entries added after them.
struct FinishCounts {
    long facesCollected = 0, edgesNamed = 0, entriesCopied = 0;
};
FinishCounts FinishesMade();
// How many pairs of a section's loops were tried so far, one inside the other, to nest the loops into faces.
long LoopPairsTried();
// How many pairs of curves of two of a section's loops were tried so far, whether they cross or touch: only curves
// whose boxes meet.
long LoopCurvePairsTried();
// How many edges the faces held in which the section's faces' vertices and edges were checked so far: a face of
// one of the vertex's or edge's edges, not the whole face.
long FaceCheckContextEdges();
// How many pairs of edges the wires held in which the section's faces' wires were tested for crossing themselves
// so far: runs of a few of a wire's edges and the pairs of two runs whose boxes meet, not the whole wire.
long WirePairsHeld();
// How many of a wire's vertices were measured against an edge's vertex so far, joining a section's long loops.
long WireVerticesTried();
// How many entities of the STEP files written so far the writer's session checked: its checks look, for each edge,
// at every edge of the loops it is in.
long StepEntitiesChecked();
// What the searches for the items at a point went through so far: the edges and curves examined, the loops of the
// faces measured against, the face boxes tested (a run of faces whose boxes together are clear of the point
// tested once) and the loop boxes of the near plane faces tested (a run of loops clear of the point tested once).
struct PointSearchCounts {
    long edges = 0, loops = 0, faceBoxes = 0, loopBoxes = 0;
};
PointSearchCounts PointSearches();
// How many faces the measures of states have integrated so far, and how many edges of plane faces they read. A
// state whose faces are nearly all those of the state before it, measured, is measured from their parts of that
// measure and its own new faces; a plane face a cut grew by new loops, from the face it grew from and those loops.
struct MeasureCounts {
    long faces = 0, planeEdges = 0;
};
MeasureCounts MeasuresMade();
// On by default; off, every state is measured whole (tests compare the two).
void SetDerivedMeasure(bool on);
// How many faces the searches for the faces at an edge read so far: a state reads each of its faces once for
// all its edges.
long EdgeFaceReads();
// How many edges of faces' contours the searches for the edge after another in a face's loop read so far.
long ContourEdgesSearched();
// A state made from the one before is finished from what that one knew wherever the result can be said to
// be the same as working it out whole; on by default, off every state is worked out whole (tests compare the
// two).
void SetDerivedFinish(bool on);

// Each returns the new Shape in `out` on success, starting from `prev`.
Status Extrude(const Shape& prev, const ExtrudeOp& op, IdTable& ids, Shape& out);
Status Revolve(const Shape& prev, const RevolveOp& op, IdTable& ids, Shape& out);
// Constant-radius rounds over edges of the previous solid, one radius per set. With `tangentChain` a set also
// takes the edges that continue its edges tangentially. The kernel's fillet always follows a tangent chain, so
// a set without it that ends inside such a chain is rounded along the whole chain all the same.
struct RoundSet {
    std::vector<int> edgeIds;
    double radius = 0;
    bool tangentChain = false;
};

struct RoundOp {
    int featureId = 0;
    std::vector<RoundSet> sets;
};

Status Round(const Shape& prev, const RoundOp& op, IdTable& ids, Shape& out);
// Rounds and chamfers are worked out on the faces at their edges' vertices where that can be settled (on by
// default); off, every one is the kernel's fillet or chamfer of the whole solid.
void SetLocalRounds(bool on);
// How many rounds and chamfers so far were worked out on the faces at their edges and how many on the whole
// solid.
struct RoundCounts {
    long local = 0, wholeSolid = 0;
};
RoundCounts RoundsMade();
// Sketched datum curve: every non-construction entity becomes a 3-D curve (a circle two halves), in the
// section's order; then every closed loop also becomes one composite curve (EdgeType::Composite).
// Assemblies: `prev` with a copy of the component's solids added, scaled by `scale` (the component's length
// unit in the assembly's) and placed by `placement` (host layout: rows 0-2 the component's axes, row 3 its
// origin, in the assembly's frame). The component's faces keep names derived from their own ids. A `prev` that
// no Shape other than itself and `out` holds is spent: the state made takes its tables over, and `prev` is not
// to be read after a success (it is only to be replaced or let go, as a regeneration does with the state before
// each feature).
Status AddPlaced(const Shape& prev, const Shape& component, const double placement[4][4], double scale, int featureId,
                 IdTable& ids, Shape& out);
// How many components AddPlaced placed so far.
long ComponentsPlaced();

Status AddCurves(const Shape& prev, int featureId, const Section& section, IdTable& ids, Shape& out);

// Sweeps: a closed section carried along a trajectory made of curves of the previous shape (entity curves,
// composite curves or edges of the solid, in any order; they must join into one chain). The section is drawn in
// `section.frame`, which the caller places at the trajectory's start (`TrajectoryStart`).
enum class SweepFrameMode {
    NormalToTrajectory,  // the section stays normal to the trajectory, turning as little as it can
    Frenet,              // the section follows the trajectory's own normal and binormal
    Pivot                // the section keeps a constant angle to `pivotNormal`
};

struct SweepOp {
    int featureId = 0;
    Section section;
    std::vector<int> curveIds;
    bool cut = false;
    SweepFrameMode mode = SweepFrameMode::NormalToTrajectory;
    Vec3 pivotNormal{0, 0, 1};
};

Status Sweep(const Shape& prev, const SweepOp& op, IdTable& ids, Shape& out);
// The frame a sweep section gets at the start of the trajectory: origin at its start point, z along its
// tangent there, x towards its curvature (any perpendicular on a straight start). Fails when the curves are
// missing or do not join into one chain.
Status TrajectoryStart(const Shape& shape, const std::vector<int>& curveIds, Frame& frame);

// Blends: the closed loops of curves of the previous shape joined by the kernel's loft, in section order. A
// section names a composite curve (its loop), or an entity curve (the loop it belongs to, starting with it);
// with `hasStart` the loop starts at its vertex nearest to `start`.
struct LoftSection {
    int curveId = 0;
    bool hasStart = false;
    Vec3 start;
};

struct LoftOp {
    int featureId = 0;
    std::vector<LoftSection> sections;
    bool ruled = true;
    bool cut = false;
};

Status Loft(const Shape& prev, const LoftOp& op, IdTable& ids, Shape& out);

// A datum curve through the points in their order (its parameter 0..1 runs evenly over them).
Status AddCurveThrough(const Shape& prev, int featureId, const std::vector<Vec3>& points, IdTable& ids, Shape& out);

// Surface copy: the faces of the previous shape copied into a new quilt (sewn where they meet).
Status CopySurfaces(const Shape& prev, int featureId, const std::vector<int>& faceIds, IdTable& ids, Shape& out);

// Thicken: a quilt of the previous shape grown into a solid of the given thickness (side -1 along the faces'
// normals, 1 against them, 0 half each way) and added to the solid or cut out of it; the quilt is consumed.
struct ThickenOp {
    int featureId = 0;
    int quiltId = 0;
    int side = -1;
    double thickness = 0;
    bool cut = false;
};
Status Thicken(const Shape& prev, const ThickenOp& op, IdTable& ids, Shape& out);

// Profile rib: the open profile of the section (in the rib's plane), extended at both ends, closes off a pocket
// against the solid on side 1 (left of the profile's direction, seen along the normal) or 2; the pocket, as
// thick as the rib and centred on the plane, is merged with the solid. Side 0 takes the side that closes;
// `side` returns the side used.
struct RibOp {
    int featureId = 0;
    Section section;
    double thickness = 0;
    int side = 0;
};
Status Rib(const Shape& prev, const RibOp& op, IdTable& ids, Shape& out, int& side);

// ---- data exchange --------------------------------------------------------------------------------------

enum class FileKind { Step, Iges };
enum class LengthUnit { Millimetre, Inch, Centimetre };

// Reads a STEP/IGES file and adds its solids (or faces) to `prev` as new bodies named by `featureId`.
// The file's lengths come out converted to `unit`.
Status Import(const Shape& prev, int featureId, const std::string& path, FileKind kind, IdTable& ids, Shape& out,
              LengthUnit unit = LengthUnit::Millimetre);
// The same of `bytes`, what was read from the file `path` names (in messages and in the key of the read): the
// file is not opened again.
Status ImportRead(const Shape& prev, int featureId, const std::string& path, std::string bytes, FileKind kind,
                  IdTable& ids, Shape& out, LengthUnit unit = LengthUnit::Millimetre);

// Only a regular file is read, and only the bytes it holds when it is looked at: anything else is refused at
// once. The file is read in a child process, so that a file the kernel's reader cannot cope with (it crashes or
// never finishes on some damaged files) fails the import and nothing else; the child's memory is bounded in
// proportion to the file. A file read before with the same contents, kind and unit is answered as the reader
// answered it then (its shape, its refusal, its crash), without a child; a read that ran out of time, was stopped
// or killed from outside, or handed back nothing whole is read again the next time. A refusal is said, with the
// reader's reason, on the host's standard error.
//
// The bound on one read: ImportTimeLimit of the file's size, or the bound set here for every read (zero or less
// goes back to the file's size); answers the bound set before (zero when none was). [any thread]
std::chrono::milliseconds SetImportTimeLimit(std::chrono::milliseconds limit);
// The bound on reading a file of that size: 10 s and a second per MiB, unless a bound is set. [any thread]
std::chrono::milliseconds ImportTimeLimit(std::uint64_t fileBytes);
// The host is stopping: every wait for a reader ends now and from now on, its read refused. Safe in a signal
// handler.
void EndImportWaits();

// Runs `work` in a child process bounded as a reader of `inputBytes` of input is (its address space, the time
// bound, the host's stop), for work that goes by steps: the child may run ImportTimeLimit(inputBytes) from its
// start or from its last step (NoteStep), up to 20 times that in all. Answers Ok with the bytes the work handed
// back in `handBack`, the work's own failure, or the failure said as a reader's: "WHAT cannot be read: its
// reader crashed (signal 11, Segmentation fault)", "… did not finish within 10 s", "… was ended, the host is
// stopping". The parent never runs `work`. [the host's thread]
// With `allowed` more than zero, the child runs no longer than that in all, nor a step longer.
Status RunInChild(const std::string& what, const std::function<Status(std::string& handBack)>& work,
                  std::string& handedBack, std::uint64_t inputBytes,
                  std::chrono::milliseconds allowed = std::chrono::milliseconds(0));
// The longest RunInChild lets a child of `inputBytes` of input run in all.
std::chrono::milliseconds WorkChildTimeLimit(std::uint64_t inputBytes);
// In a child of RunInChild: whether its work ran out of the memory the child may have somewhere (a kernel failure
// that is that, caught on the way): what failed there would not fail with more room.
bool WorkChildRanOutOfMemory();
// How many children RunInChild started in this process so far.
long WorkChildrenStarted();
// In a child of RunInChild: a step of its work is done (said to the parent at most every 100 ms, or a quarter
// of the bound). Elsewhere it does nothing.
void NoteStep();
// Whether this process is a child of RunInChild.
bool InWorkChild();
// In a child of RunInChild: its work reads `inputBytes` more of input (a model it brings in), and its address space
// may grow by what a reader of that much needs, as the child's own input gave it room. Elsewhere nothing.
void AllowWorkChildInput(std::uint64_t inputBytes);
// In a child of RunInChild: the shapes its readers' own children read and the shapes it wrote itself
// (Shape::Save), as bytes for the parent to take with TakeChildAnswers: the parent then reads those inputs as the
// child did, with no child of its own.
std::string ChildAnswers();
// In a child of RunInChild: how many reads its readers refused so far (their refusals are not handed back).
std::size_t ReadsRefusedInWorkChild();
// Takes the shapes of ChildAnswers as this process's readers' own; bytes that are not such shapes are left. Every
// one of them is held until ForgetChildAnswers, however many the reader's store keeps.
void TakeChildAnswers(const std::string& bytes);
void ForgetChildAnswers();
// How many shapes this process gave a reader child of its own to read so far: an answer it held or took from a
// work child's starts none.
long ShapeReadersStarted();

// ---- queries ------------------------------------------------------------------------------------------

enum class SurfaceType {
    Unknown,
    Plane,
    Cylinder,
    Cone,
    Torus,
    Sphere,
    Revolved,
    Extruded,
    BSpline,
    Bezier,
    Offset,
    Other
};
enum class EdgeType { Unknown, Line, Arc, Circle, Ellipse, BSpline, Other, Composite };
enum class ItemKind { Face, Edge, Curve, Body, Quilt };
enum class ItemState { Unknown, Active, Inactive };

struct SurfaceData {
    SurfaceType type = SurfaceType::Unknown;
    double uMin = 0, uMax = 0, vMin = 0, vMax = 0;
    bool reversed = false;  // face normal opposite the surface's u × v normal
    Frame frame;            // plane: z = surface normal; cylinder/cone/torus/sphere: z = axis
    Vec3 origin;
    double radius1 = 0, radius2 = 0;  // cylinder R; cone reference radius and half-angle (rad); torus R, r
    int feature = 0;
};

struct EdgeData {
    EdgeType type = EdgeType::Unknown;
    Vec3 start, end;                 // in the edge's own direction
    double tFirst = 0, tLast = 0;    // kernel parameter range
    Vec3 centre, normal;             // arc/circle/ellipse
    Vec3 vector1, vector2;           // arc: unit x and y of its plane (normal = vector1 × vector2)
    double radius = 0, radius2 = 0;  // ellipse: major, minor
    double length = 0;
    int feature = 0;
};

struct SurfaceEval {
    Vec3 point, du, dv, duu, duv, dvv, normal;  // normal: unit, outward for the face's orientation
};

struct CurveEval {
    Vec3 point, d1, d2, direction;  // derivatives with respect to the normalised parameter 0..1
};

struct Contour {
    bool outer = false;
    std::vector<int> edges;  // ids in the loop's order
};

struct ItemRef {
    ItemKind kind = ItemKind::Face;
    int id = 0;
};

struct RayHit {
    double t = 0;  // distance along the unit direction from the origin
    Vec3 point;
    int faceId = 0;
};

struct Nearest {
    Vec3 point;
    double distance = 0;
    double u = 0, v = 0;  // face: (u, v); edge: normalised t in u
};

struct MassProps {
    double volume = 0, area = 0;
    Vec3 centre;
};

struct Mesh {
    std::vector<double> vertices;  // 3 per vertex
    std::vector<int> facets;       // 3 vertex indices per facet, counter-clockwise seen from outside
};

struct Body {
    int id = 0;
    int state = 4;  // 4 active
    std::vector<int> faces;
};

// Ids read in place from what holds them, as long as that lives.
class IdsInPlace {
public:
    IdsInPlace(const int* first, const int* last) : first_(first), last_(last) {}
    const int* begin() const { return first_; }
    const int* end() const { return last_; }
    size_t size() const { return static_cast<size_t>(last_ - first_); }
    bool empty() const { return first_ == last_; }

private:
    const int* first_;
    const int* last_;
};

// One regenerated state of a part: its solids (bodies), datum curves and the ids of all of them.
class Shape {
public:
    Shape();
    ~Shape();
    Shape(const Shape&);
    Shape& operator=(const Shape&);

    bool HasSolid() const;

    std::vector<int> Faces() const;  // every face of every body, in a stable order
    IdsInPlace FaceList() const;     // the same, read in place while this Shape lives
    std::vector<int> Edges() const;  // every edge once
    std::vector<int> Curves() const;
    std::vector<Body> Bodies() const;
    std::vector<Body> Quilts() const;  // open faces not part of a solid

    ItemState StateOf(int id) const;  // Inactive: produced earlier, consumed by a later feature
    int FeatureOf(int id) const;      // the feature that produced the item, 0 if unknown
    // Items the feature produced, active ones first in id order, then (if asked) the consumed ones.
    std::vector<ItemRef> ItemsOfFeature(int featureId, bool withInactive = true) const;
    // The active items of `kind` (Face, Edge, Curve or Quilt) the feature produced, in the order Faces(),
    // Edges(), Curves() or Quilts() give them.
    // Items numbered below `lowestId` are not looked at: where features and items are numbered from one count
    // (the feature before the items its evaluation names), the feature's own id is such a bound.
    std::vector<int> OwnItems(int featureId, ItemKind kind, int lowestId = 0) const;
    // The same for each of `kinds`, in one reading of the item table.
    std::vector<std::vector<int>> OwnItems(int featureId, const std::vector<ItemKind>& kinds, int lowestId = 0) const;

    Status FaceContours(int faceId, std::vector<Contour>& out) const;
    // One of them, by its place in that list (a face with many holes is not copied whole to read one loop).
    Status FaceContour(int faceId, size_t index, Contour& out) const;
    // The edge after `edgeId` in the first of the face's contours (in FaceContours' order) that holds it, 0 when
    // none does.
    Status EdgeAfter(int faceId, int edgeId, int& next) const;
    Status EdgeFaces(int edgeId, int& face1, int& face2) const;  // face2 == face1 for a seam
    Status FaceData(int faceId, SurfaceData& out) const;
    // FaceData but for the parameter bounds, which are left 0 where the surface's frame does not need them.
    Status FaceSurface(int faceId, SurfaceData& out) const;
    Status FaceArea(int faceId, double& area) const;
    Status FaceEval(int faceId, double u, double v, SurfaceEval& out) const;
    Status FaceParam(int faceId, const Vec3& point, double& u, double& v) const;  // projection
    Status FaceContainsUv(int faceId, double u, double v, bool& inside) const;
    Status EdgeInfo(int edgeId, EdgeData& out) const;
    Status EdgeEval(int edgeId, double t, CurveEval& out) const;  // t in 0..1 along the edge
    Status EdgeParam(int edgeId, const Vec3& point, double& t) const;
    Status CurveInfo(int curveId, EdgeData& out) const;
    Status CurveEvalAt(int curveId, double t, CurveEval& out) const;  // composite: t by arc length
    std::vector<int> CurveComponents(int curveId) const;              // a composite's entity curves in loop order
    Status NearestOnFace(int faceId, const Vec3& point, Nearest& out) const;
    Status NearestOnEdge(int edgeId, const Vec3& point, Nearest& out) const;

    // Faces, edges and curves within `tol` of the point: edges and curves first, then faces.
    std::vector<ItemRef> ItemsAtPoint(const Vec3& point, double tol = 1e-6) const;
    // Every crossing of the line origin + t·dir (t may be negative) with the solid's faces, sorted by t;
    // a crossing on an edge counts once.
    Status RayHits(const Vec3& origin, const Vec3& dir, std::vector<RayHit>& out) const;

    Status MassProperties(MassProps& out) const;
    // What MassProperties measured on this solid, without measuring it: false when it was not asked yet.
    bool MeasuredMassProperties(MassProps& out) const;
    // A shape read back from the stored form of a solid that was measured takes those figures, the very
    // numbers MassProperties gives the solid read back.
    void TakeMassProperties(const MassProps& measured) const;
    // The box of the solid and, unless withCurves is false, of the part's curves.
    Status Outline(Vec3& min, Vec3& max, bool withCurves = true) const;

    // Tessellation (chord height in model units, angle in radians) of one face or of the whole solid.
    Status TessellateFace(int faceId, double chord, double angle, Mesh& out) const;
    Status Tessellate(double chord, double angle, Mesh& out) const;
    Status WriteStl(const std::string& path, bool binary, double chord, double angle) const;
    // The STEP product and the file are named `name`.
    Status WriteStep(const std::string& path, LengthUnit unit, const std::string& name) const;
    Status WriteIges(const std::string& path, LengthUnit unit) const;

    // The whole state as text (the kernel's exact binary B-rep with every id, base64) and back; a state read
    // back answers every query as the one written, and later operations on it give the same ids. The text may
    // come from a file from outside: its B-rep is read in a child process, as an imported file is, unless this
    // process wrote or read those bytes before, and the child does to the shape what the host does with it (a
    // copy, its box and mass properties, the kernel's check) before it hands it back. A text whose checksum does
    // not match, whose shape holds a number beyond the kernel's infinite or is not valid, or that the child
    // crashes on or runs out of memory on is broken; one whose child did not finish within the import time bound
    // or could not be started, or that the host's stop ended, fails for the moment (Status::momentary).
    Status Save(std::string& text) const;
    static Status Load(const std::string& text, Shape& out);

    // Kernel side, for the geometry sources only.
    struct Impl;
    // The state as a Shape holds it. A state whose shell a later cut grew in place is put back as it stood
    // before it is read again (Shape::Impl::growth).
    class Held {
    public:
        Held() = default;
        template <class T>
        Held(std::shared_ptr<T> p) : p_(std::move(p)) {}
        const Impl* get() const {
            if (p_) Settle();
            return p_.get();
        }
        // The state's tables of ids and items alone, which a later growth leaves as they were: read without
        // putting the state back.
        const Impl* Tables() const { return p_.get(); }
        const Impl& operator*() const { return *get(); }
        const Impl* operator->() const { return get(); }
        explicit operator bool() const { return static_cast<bool>(p_); }
        long use_count() const { return p_.use_count(); }
        void reset() { p_.reset(); }
        bool operator==(const Held& o) const { return p_ == o.p_; }
        bool operator!=(const Held& o) const { return p_ != o.p_; }

    private:
        void Settle() const;
        std::shared_ptr<const Impl> p_;
    };
    Held impl_;
};

// ---- kept imports ---------------------------------------------------------------------------------------

// Adds `imported`, the state an Import from an empty part made, to `prev` as new bodies named by `featureId`:
// the same bodies and ids as that Import of the file would add to `prev`, without reading the file again.
Status AddImported(const Shape& prev, int featureId, const Shape& imported, IdTable& ids, Shape& out);

}  // namespace simhost::geom
