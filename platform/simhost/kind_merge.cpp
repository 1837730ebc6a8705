// General merge features of the simulated host (type 1238), in their two forms: the merge of other parts'
// solids (a 3388 for each, with the part's reference in 3390, material mode in 3387) and the whole-part mirror
// (3182 = 4, the part in 3161, the plane in 3162); the mirror of chosen features is kind_feature_mirror.cpp.
//
// A merge keeps its own copy of each referenced solid, taken when the feature is first evaluated: the part
// it came from may be erased and its file deleted afterwards, and the merged geometry must still be there
// when the saved part is retrieved in another session.
#include <map>
#include <vector>

#include "platform/simhost/geom/geom_merge.h"
#include "platform/simhost/host_api.h"

namespace simhost {
namespace {

enum : int {
    kMergeSource = 3388,
    kMergeSourceRef = 3390,
    kMergeMode = 3387,
    // Host-private: the copy of the referenced solid, and a defect scripted by a test.
    kElemMergeCopy = 900101,
    kElemMergeDefect = 900102,
};

struct ScriptedDefects {
    geom::MergeDefect defect = geom::MergeDefect::None;
    int remaining = 0;
    int skip = 0;  // merges still to come out right before the defective ones
};

ScriptedDefects& Scripted() {
    static ScriptedDefects s;
    return s;
}

// Solid merges refused at their creation: the count of those created so far, and the statuses of the ones
// to refuse by their place in that count.
struct ScriptedRefusals {
    int created = 0;
    std::map<int, ProError> refused;
};

ScriptedRefusals& Refusals() {
    static ScriptedRefusals s;
    return s;
}

ProElementHandle* AddWstring(ProElementHandle* parent, int elemId, const std::u16string& text) {
    ProElementHandle* e = AddChild(parent, elemId);
    e->kind = ValueKind::Wstring;
    e->s = text;
    return e;
}

// The solids the merge takes, one per source (3388) in the tree's order: the copies the merge keeps, or, at its
// first evaluation, those of the parts referenced, copied into the tree.
bool SourceSolids(Model& m, Feature& f, std::vector<geom::Shape>& sources, std::string& error) {
    std::vector<const ProElementHandle*> copies, refs;
    for (const ProElementHandle* c : f.tree->children) {
        if (c->elemId == kElemMergeCopy) copies.push_back(c);
        if (c->elemId == kMergeSource) refs.push_back(FindChild(c, kMergeSourceRef));
    }
    if (!copies.empty()) {
        for (const ProElementHandle* copy : copies) {
            geom::Shape source;
            geom::Status st = geom::SolidFromText(Utf8(copy->s), source);
            if (!st) {
                error = st.message;
                return false;
            }
            sources.push_back(source);
        }
        return true;
    }
    if (refs.empty()) refs.push_back(nullptr);
    std::vector<std::string> texts;
    for (const ProElementHandle* ref : refs) {
        if (!ref || ref->kind != ValueKind::Reference) {
            error = "merge without a referenced part";
            return false;
        }
        Model* from = ref->ref.owner;
        if (!from || !IsLiveModel(from) || from == &m || from->type != PRO_MDL_PART || ref->ref.type != PRO_PART) {
            error = "the merge reference is not another part of the session";
            return false;
        }
        std::string& text = texts.emplace_back();
        geom::Status st = geom::SolidToText(from->Final(), text);
        if (!st) {
            error = st.message;
            return false;
        }
    }
    for (const std::string& text : texts) {
        AddWstring(f.tree.get(), kElemMergeCopy, Wide(text));
        geom::Shape source;
        geom::Status st = geom::SolidFromText(text, source);
        if (!st) {
            error = st.message;
            return false;
        }
        sources.push_back(source);
    }
    return true;
}

bool EvaluateSolidMerge(Model& m, Feature& f, const geom::Shape& prev, geom::Shape& out, std::string& error) {
    int mode = -1;
    if (!IntAt(f.tree.get(), {kMergeMode}, mode) || mode < 0 || mode > 2) {
        error = "merge material mode " + std::to_string(mode) + " is not 0, 1 or 2";
        return false;
    }
    std::vector<geom::Shape> sources;
    if (!SourceSolids(m, f, sources, error)) return false;
    // A scripted defect (or its absence, for a merge skipped) sticks to the merge it was given to, through
    // every later regeneration.
    int defect = 0;
    if (!IntAt(f.tree.get(), {kElemMergeDefect}, defect) && Scripted().remaining > 0) {
        if (Scripted().skip > 0) {
            --Scripted().skip;
        } else {
            --Scripted().remaining;
            defect = static_cast<int>(Scripted().defect);
        }
        ProElementHandle* e = AddChild(f.tree.get(), kElemMergeDefect);
        e->kind = ValueKind::Int;
        e->i = defect;
    }
    geom::Status st =
        defect ? geom::DefectiveMerge(prev, sources[0], static_cast<geom::MergeDefect>(defect), f.id, m.ids, out)
               : geom::Merge(prev, sources, static_cast<geom::MergeMode>(mode), f.id, m.ids, out);
    if (!st) error = st.message;
    return st.ok;
}

bool EvaluateWholeMirror(Model& m, Feature& f, const geom::Shape& prev, geom::Shape& out, std::string& error) {
    ProElementHandle* items = FindChild(f.tree.get(), kElemMirrorItems);
    if (!items || items->kind != ValueKind::Reference || (items->ref.owner && items->ref.owner != &m) ||
        items->ref.type != PRO_PART) {
        error = "the mirrored item is not this part";
        return false;
    }
    ProElementHandle* plane = FindChild(f.tree.get(), kElemMirrorPlane);
    geom::Frame frame;
    if (!plane || plane->kind != ValueKind::Reference || !MirrorPlaneOf(m, plane->ref, prev, frame)) {
        error = "the mirror plane is not a datum plane or planar face of this part";
        return false;
    }
    geom::Status st = geom::MirrorWhole(prev, frame, f.id, m.ids, out);
    if (!st) error = st.message;
    return st.ok;
}

}  // namespace

bool MirrorPlaneOf(Model& m, const ItemRef& r, const geom::Shape& prev, geom::Frame& out) {
    if ((r.owner && r.owner != &m) || r.type != PRO_SURFACE) return false;
    if (const Datum* d = FindDatum(m, PRO_SURFACE, r.id)) {
        out = d->frame;
        return true;
    }
    geom::SurfaceData sd;
    if (!prev.FaceData(r.id, sd) || sd.type != geom::SurfaceType::Plane) return false;
    out = sd.frame;
    return true;
}

void ScriptMergeDefects(const std::string& kind, int count, int skip) {
    geom::MergeDefect d = geom::MergeDefect::None;
    if (kind == "nocut") d = geom::MergeDefect::NoCut;
    else if (kind == "sandwich") d = geom::MergeDefect::Sandwich;
    else if (kind == "negative") d = geom::MergeDefect::Negative;
    Scripted() = {d, d == geom::MergeDefect::None ? 0 : count, skip};
}

void ScriptMergeRefusal(int nth, ProError status) {
    if (nth < 1) {
        Refusals() = {};
        return;
    }
    Refusals().refused[Refusals().created + nth] = status;
}

ProError ScriptedMergeRefusal(const ProElementHandle* tree) {
    if (!FindChild(tree, kMergeSource) || IsWholePartMirrorTree(tree) || IsFeatureMirrorTree(tree))
        return PRO_TK_NO_ERROR;
    ScriptedRefusals& r = Refusals();
    auto it = r.refused.find(++r.created);
    if (it == r.refused.end()) return PRO_TK_NO_ERROR;
    const ProError status = it->second;
    r.refused.erase(it);
    return status;
}

bool IsWholePartMirrorTree(const ProElementHandle* tree) {
    int kind = 0;
    return IntAt(tree, {kElemMirrorKind}, kind) && kind == kMirrorKindWholePart;
}

bool EvaluateGenMerge(Model& m, Feature& f, const geom::Shape& prev, geom::Shape& out, std::string& error) {
    if (IsWholePartMirrorTree(f.tree.get())) return EvaluateWholeMirror(m, f, prev, out, error);
    if (IsFeatureMirrorTree(f.tree.get())) return EvaluateFeatureMirror(m, f, prev, out, error);
    if (!FindChild(f.tree.get(), kMergeSource)) {
        error = "general merge without a source (3388) or a mirror kind (3182)";
        return false;
    }
    return EvaluateSolidMerge(m, f, prev, out, error);
}

bool EvalGenMerge(Model& m, Feature& f, const FeaturePlace&, const geom::Shape& prev, geom::Shape& out,
                  EvalError& err) {
    std::string text;
    bool ok = EvaluateGenMerge(m, f, prev, out, text);
    if (!ok) err = {text, PRO_E_FEATURE_TREE};
    return ok;
}

const char* GenMergePrefix(const Feature& f) {
    return IsWholePartMirrorTree(f.tree.get()) || IsFeatureMirrorTree(f.tree.get()) ? "MIRROR_" : "MERGE_";
}

}  // namespace simhost
