// The records behind the toolkit's opaque handles: element trees, element paths, selections, references,
// sections, geometry items and collections. Only the host's own sources include this header.
#pragma once

#include <map>
#include <memory>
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
    simhost::SketchSolver solver;               // constraints and section dimensions; a copy of the entities
    bool needsSolve = false;                    // a driving dimension changed; solved when its feature regenerates
    std::vector<simhost::ItemRef> projections;  // model faces and edges projected in as sketch references
    // The loops and faces the last check built, taken by the regeneration that follows it; a copy of the
    // section starts without them, so that no two features are built from the same faces.
    struct CheckedProfile {
        std::shared_ptr<const simhost::geom::SectionProfile> profile;
        CheckedProfile() = default;
        CheckedProfile(const CheckedProfile&) {}
        CheckedProfile& operator=(const CheckedProfile&) {
            profile.reset();
            return *this;
        }
    } checked;
    // The model and feature whose tree held this section when the host last placed or found it there, checked
    // before it is believed; a copy of the section starts without it, as no feature holds the copy yet.
    struct Owner {
        simhost::Model* model = nullptr;
        int feature = -1;
        Owner() = default;
        Owner(const Owner&) {}
        Owner& operator=(const Owner&) {
            model = nullptr;
            feature = -1;
            return *this;
        }
    };
    mutable Owner owner;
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
