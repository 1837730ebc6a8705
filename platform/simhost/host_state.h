// Internal state of the simulated host: the session, its models, features, element trees, sections,
// selections and references. Only the host's own sources include this header.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/simhost/geom/geom.h"
#include "platform/simhost/sketch_solver.h"
#include "platform/toolkit/pro_toolkit.h"

namespace simhost {

struct Model;

// A reference to a model item (or a section entity): what selections and references hold.
struct ItemRef {
    Model* owner = nullptr;
    int type = 0;
    int id = 0;
};

enum class ValueKind { None, Int, Double, Wstring, Reference, References, Collection, Special };

// One section entity, kept as its toolkit record plus what the record cannot say (ellipse arcs).
struct SectionEntityRec {
    int id = 0;
    int type = 0;
    bool construction = false;
    Pro2dPointdef point{};
    Pro2dLinedef line{};
    Pro2dArcdef arc{};
    Pro2dCircledef circle{};
    Pro2dEllipsedef ellipse{};
    Pro2dSplinedef spline{};
    Pro2dBSplinedef bspline{};
    std::vector<double> pts;  // x, y pairs of spline points or control points
    std::vector<double> knots;
    std::vector<double> weights;
    bool ellipseArc = false;  // a piece of an ellipse after division
    double ellStart = 0, ellEnd = 0;
    void FixPointers();
    Pro2dEntdef* Record();
};

struct CollectionData {
    int kind = 0;  // 1 curve, 2 surface
    struct Instruction {
        int type = 0;
        bool include = true;
        std::vector<ItemRef> refs;
    };
    std::vector<Instruction> instructions;
};

}  // namespace simhost

struct ProSectionHandle {
    std::map<int, simhost::SectionEntityRec> entities;
    int nextEntityId = 0;
    double epsilon = 1e-6;
    simhost::geom::Frame frame;
    bool intentManager = true;
    std::vector<int> idScratch;
    simhost::SketchSolver solver;  // constraints and section dimensions; a copy of the entities
    bool needsSolve = false;       // a driving dimension changed; solved when its feature regenerates
};

struct ProElementHandle {
    int elemId = 0;
    simhost::ValueKind kind = simhost::ValueKind::None;
    int i = 0;
    double d = 0;
    std::u16string s;
    simhost::ItemRef ref;
    std::vector<simhost::ItemRef> refs;
    std::shared_ptr<simhost::CollectionData> collection;
    std::shared_ptr<ProSectionHandle> section;
    ProElementHandle* parent = nullptr;
    std::vector<ProElementHandle*> children;
    ~ProElementHandle();
};

struct ProElempathHandle {
    std::vector<ProElempathItem> items;
};

struct ProSelectionHandle {
    simhost::ItemRef item;
    // The component path the selection was made through (members from the top assembly), when it has one.
    bool hasPath = false;
    ProAsmcomppath path{};
    bool hasPoint = false;
    double point[3] = {0, 0, 0};
    bool hasUv = false;
    double uv[2] = {0, 0};
    // A section entity selection (ProSectionEntityGetSelected).
    ProSectionHandle* section = nullptr;
    int entityId = -1;
    int pointType = 0;
    double pick[2] = {0, 0};
};

struct ProReferenceHandle {
    simhost::ItemRef item;
};

// Geometry handles: one per (model, kind, id), owned by the model, stable while the model lives.
struct ProGeomHandle {
    simhost::Model* owner = nullptr;
    int type = 0;  // item type: 5 surface, 6 edge, 62 curve, 21 axis, 25 csys, 57 quilt, 66 point, contour 1
    int id = 0;
    int faceId = 0;  // contours: the face, with index in id
};

struct ProCollectionHandle {
    std::shared_ptr<simhost::CollectionData> data;
};
struct ProCrvcollinstrHandle {
    simhost::CollectionData::Instruction instr;
};
struct ProSrfcollinstrHandle {
    simhost::CollectionData::Instruction instr;
};
struct ProSrfcollrefHandle {
    simhost::ItemRef ref;
};

namespace simhost {

// A component constraint as the host keeps it: its type and offset, the reference in the assembly (an item of
// the assembly itself, or of the model a component path leads to) and the reference on the component's model.
struct ComponentConstraint {
    int type = -1;
    double offset = 0;
    ItemRef asmItem;
    std::vector<int> asmPath;  // component feature ids from the top assembly; empty: the assembly itself
    ItemRef compItem;
};

}  // namespace simhost

struct ProAsmcompconstraintHandle {
    simhost::ComponentConstraint c;
    bool hasAsm = false, hasComp = false;
};

namespace simhost {

typedef std::unique_ptr<ProElementHandle> Tree;

// A datum the host evaluates analytically (planes, axes, points, coordinate systems).
struct Datum {
    int itemType = 0;  // 5 plane surface, 21 axis, 66 point, 25 csys
    int itemId = 0;
    geom::Frame frame;  // plane: z normal; csys: axes; point: origin; axis: origin + z direction
    double length = 100;
};

struct Feature {
    int id = 0;
    int type = 0;
    int form = 0;
    std::u16string name;  // the default name until renamed
    Tree tree;
    int status = PRO_FEAT_ACTIVE;
    bool incomplete = false;
    bool suppressed = false;
    std::string failure;
    std::vector<Datum> datums;
    geom::Shape shape;   // the part after this feature
    bool fixedDatum = false;  // template datum: its datums are not derived from the tree
    int sourceSketch = 0;     // a sketched feature: the sketch feature it was made from
    // Feature patterns. The leader keeps the pattern's definition (root 604) and its members; a member has no
    // tree of its own and repeats the leader's geometry at its place (i along direction 1, j along 2).
    Tree patternTree;
    std::vector<int> patternMembers;
    int patternLeader = 0;
    int patternIndex[2] = {0, 0};
    // Component features of an assembly: the placed model (by name and type, with the file it came from)
    // and its placement in the host's matrix layout (rows 0-2 the axes, row 3 the origin, assembly units).
    std::u16string componentName;
    int componentType = 0;
    std::string componentFile;
    double placement[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    std::vector<ComponentConstraint> constraints;  // solved at every regeneration of the component
};

// A parameter of a model. System parameters come with the template and are kept by the host.
struct Parameter {
    std::u16string name;
    int type = PRO_PARAM_DOUBLE;
    double d = 0;
    int i = 0;  // integer value, or 0/1 for a boolean
    std::u16string s;
    std::u16string description;
    std::u16string units;
    int lock = 0;  // 0 free, 1 limited, 2 locked
    bool system = false;
};

// A dimension of a feature: the double element of the feature's tree that the dimension is. Its value is the
// element's value, so setting it and regenerating rebuilds the geometry from it.
struct Dimension {
    int id = 0;
    int feature = 0;
    std::vector<std::pair<int, int>> role;  // (element id, occurrence among same-id siblings) from the root
    std::u16string symbol;
    int decimals = 2;
};

struct Model {
    int type = PRO_MDL_PART;
    std::u16string name;
    std::string unit = "mm";  // "mm" or "in"
    std::string originPath;   // file the model came from ("" for a new model)
    int version = 0;          // highest numbered version on disk
    bool modified = false;
    bool erasePending = false;
    bool eraseRefused = false;  // test control: the host will not let this model go
    std::vector<std::unique_ptr<Feature>> features;
    geom::IdTable ids;
    std::map<std::string, std::string> extra;  // parameters and relations kept for later (as JSON text)
    std::map<std::pair<int, int>, std::unique_ptr<ProGeomHandle>> handles;
    std::map<std::pair<int, int>, std::u16string> itemNames;  // renamed geometry items
    std::set<std::pair<int, int>> hidden;                    // hidden items (type, id)
    std::vector<std::pair<int, int>> failedCreation;
    double accuracy = 0.0012;
    int accuracyType = PRO_ACCURACY_RELATIVE;
    std::vector<Parameter> params;
    bool hasRelset = false;
    std::vector<std::u16string> relations;
    std::string relationError;  // the last evaluation's error ("" when the relations ran)
    std::vector<Dimension> dims;
    int nextDimId = 0;
    size_t dirtyFrom = static_cast<size_t>(-1);  // earliest feature whose dimension changed since regeneration

    Feature* FindFeature(int id);
    int IndexOf(int id) const;
    const geom::Shape& Final() const;
    int NewId() { return ids.next++; }
    ProGeomHandle* Handle(int type, int id);
};

// A host window: the model it shows (null when it shows nothing) and what was asked of it.
struct Window {
    int id = 0;
    Model* model = nullptr;
    int activations = 0, refreshes = 0, refits = 0, repaints = 0;
};

// Session: every model in memory, the current folder, configuration options, the release number,
// the windows and the loaded user-interface macros.
struct Session {
    std::vector<std::unique_ptr<Model>> models;
    std::string currentDir;
    std::map<std::u16string, std::u16string> configOptions;
    int release = 38;
    std::vector<Window> windows;
    int currentWindow = -1;
    int nextWindowId = 1;
    std::u16string pendingMacro;
    std::vector<std::u16string> macroLog;  // every macro text executed, in order
    std::map<Model*, int> treetoolRefreshes;
};

Session& TheSession();
bool IsLiveModel(const Model* m);
Model* ToModel(ProMdl mdl);  // null when the handle is not a model of the session
ProMdl ToMdl(Model* m);

// Strings.
std::u16string WideOf(const ProCharType* s);
std::string Utf8(const std::u16string& s);
std::u16string Wide(const std::string& s);
void CopyWide(const std::u16string& s, ProCharType* out, int size);

// Files.
std::string NormalizePath(const std::string& p);

// Element trees.
ProElementHandle* CloneTree(const ProElementHandle* e, bool cloneSections);
ProElementHandle* FindChild(const ProElementHandle* parent, int elemId);
ProElementHandle* FindPath(const ProElementHandle* root, std::initializer_list<int> ids);
bool IntAt(const ProElementHandle* root, std::initializer_list<int> ids, int& out);
bool DoubleAt(const ProElementHandle* root, std::initializer_list<int> ids, double& out);

// Features and regeneration.
void Regenerate(Model& m, size_t from);
std::u16string DefaultFeatureName(const Model& m, const Feature& f);
ProError CheckItemName(const std::u16string& name);
const Datum* FindDatum(const Model& m, int itemType, int itemId, const Feature** owner = nullptr);
Feature* FeatureOfItem(Model& m, int itemType, int itemId);
bool ItemExists(Model& m, int type, int id);
bool EvaluateImport(Model& m, Feature& f, const geom::Shape& prev, geom::Shape& out, std::string& error);
// General merge features (merge.cpp): another part's solid merged in, or the whole part mirrored.
bool EvaluateGenMerge(Model& m, Feature& f, const geom::Shape& prev, geom::Shape& out, std::string& error);
bool IsWholePartMirrorTree(const ProElementHandle* tree);
// A line of the model from an axis-like reference (datum axis, straight edge, cylinder or cone surface).
bool AxisOfReference(Model& m, const ItemRef& r, geom::Vec3& point, geom::Vec3& direction);

// Feature patterns (patterns.cpp). Reads a pattern tree as the host takes it: 0 and the translation of every
// place (i, j) of the pattern, or the refusal status with the reason.
struct PatternPlaces {
    int count[2] = {1, 1};
    geom::Vec3 step[2];  // spacing × unit direction (reversed when flipped)
};
ProError ReadPatternTree(Model& m, const ProElementHandle* root, PatternPlaces& out, std::string& why);
// The translation of a member of a pattern, from its leader's pattern tree as it stands now.
bool PatternMemberShift(Model& m, const Feature& member, geom::Vec3& shift, std::string& why);

// Sweeps (sweep.cpp): the internal section placed at the trajectory's start, and the swept solid.
void CompleteSweepTree(Model& m, Feature& f);
bool EvaluateSweep(Model& m, const Feature& f, const geom::Shape& prev, geom::Shape& out, std::string& error);
// Holes (holes.cpp): the hole of the feature's tree drilled into prev, its geometry named after featureId and
// moved by shift; false with the reason when the tree or the placement does not make a hole.
bool EvalHole(Model& m, Feature& f, int featureId, const geom::Vec3& shift, const geom::Shape& prev,
              geom::Shape& out, std::string& why);

// Sections.
ProSectionHandle* SectionOfTree(const ProElementHandle* tree);  // the live section under [447, 458], or null
geom::Section ToGeomSection(const ProSectionHandle& s);
std::shared_ptr<ProSectionHandle> NewSection(const geom::Frame& frame);

// Parameters, relations and dimensions.
bool SameNameNoCase(const std::u16string& a, const std::u16string& b);
ProError CheckSymbolName(const std::u16string& name);  // parameter names and dimension symbols
Parameter* FindParameter(Model& m, const std::u16string& name);
Dimension* FindDimension(Model& m, int id);
Dimension* FindDimensionBySymbol(Model& m, const std::u16string& symbol);
ProElementHandle* DimensionElement(Model& m, const Dimension& d);
// The id in its feature's section of a section dimension (the last step of its role); -1 for the others.
int SectionDimensionId(const Dimension& d);
// The value of a dimension, from its tree element or from its feature's section; false when it has none.
bool DimensionValueOf(Model& m, const Dimension& d, double& value);
// Gives a dimension a new value (refused values answer the section's status); the geometry follows at the
// next regeneration.
ProError AssignDimensionValue(Model& m, const Dimension& d, double value);
// Whether the dimension can take the value (a section dimension checks its kind's range).
bool DimensionAccepts(Model& m, const Dimension& d, double value);
// Solves a section whose driving dimensions changed; false when it cannot be solved.
bool SolveChangedSection(ProSectionHandle& s, std::string& error);
// The feature and model whose tree holds this live section, or null.
Feature* SectionOwner(const ProSectionHandle* s, Model** model);
void SyncDimensions(Model& m);  // dimensions follow the features' trees; ids and symbols are kept
void MarkDimensionChanged(Model& m, const Dimension& d);
// Syntax check of relation lines; false with the reason.
bool CheckRelations(const std::vector<std::u16string>& lines, std::string& error);
// Evaluates the model's relations and applies them to parameters and dimensions, all or nothing.
bool RunRelations(Model& m, std::string& error);
// Names assigned by the model's relations (upper case).
std::set<std::string> RelationTargets(const Model& m);
void AddTemplateParameters(Model& m);

// Assemblies (assemblies.cpp). The geometry of a component feature: the placed copy of its model's solid.
bool EvaluateComponent(Model& m, Feature& f, const geom::Shape& prev, geom::Shape& out, std::string& error);
// The session model a component feature places, retrieved from its file when the session lacks it.
Model* ComponentModel(const Feature& f);
// Marks a model and, for an assembly, the models its components place, for erasure.
void MarkErasure(Model& m);
// Solves the component's constraints from its current placement; true with the placement updated when they
// can all hold, false with the placement unchanged. References read from a file get their models here.
bool SolveComponentConstraints(Model& assembly, Feature& component, std::vector<ComponentConstraint>& set,
                               std::string& why);

// Windows.
bool IsDisplayed(const Model* m);
void ForgetWindowsOf(const Model* m);

// Models in files.
std::string ModelToJson(const Model& m);
bool ModelFromJson(const std::string& text, Model& m, std::string& error);
void MakeTemplateModel(Model& m, const std::string& kind);

}  // namespace simhost
