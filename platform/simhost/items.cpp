// Model items, names, selections, references and collections of the simulated host.
#include <algorithm>
#include <climits>

#include "platform/simhost/host_api.h"

namespace simhost {
namespace {

// Answers the toolkit's calls on model items: whether an id exists, what name it answers to, and
// the selections, references and collections that carry it. ItemExists is the common gate, asking
// the final geometry, the features and their datums. Names come from two places: a feature holds
// its own, and other renamed items are kept in ItemNames, which is indexed by item and by name.
// Selections, references, collections and instructions are heap handles. Adding one to another
// copies its contents, and the surface calls also take over the handle they are given.
bool Contains(const std::vector<int>& v, int id) { return std::find(v.begin(), v.end(), id) != v.end(); }

}  // namespace

// The model is not const because asking for a dimension first brings the dimension list in line
// with the features' trees. For the part or assembly itself only the type is compared, and the id
// is ignored.
bool ItemExists(Model& m, int type, int id) {
    const geom::Shape& s = m.Final();
    switch (type) {
        case PRO_PART:
        case PRO_ASSEMBLY: return m.type == type;
        case PRO_FEATURE: return m.FindFeature(id) != nullptr;
        case PRO_DIMENSION: SyncDimensions(m); return FindDimension(m, id) != nullptr;
        // A surface id may name a datum of an active feature or a face of the solid, so both are
        // asked.
        case PRO_SURFACE: return FindDatum(m, PRO_SURFACE, id) || Contains(s.Faces(), id);
        case PRO_EDGE:
        case PRO_EDGE_START:
        // Edges and their ends also accept the id of a curve, while the curve types below do not
        // accept the id of an edge.
        case PRO_EDGE_END: return Contains(s.Edges(), id) || Contains(s.Curves(), id);
        case PRO_CURVE:
        case PRO_COMP_CRV: return Contains(s.Curves(), id);
        case PRO_AXIS:
        case PRO_CSYS:
        case PRO_POINT: return FindDatum(m, type, id) != nullptr;
        case PRO_QUILT:
            for (const geom::Body& q : s.Quilts())
                if (q.id == id) return true;
            return false;
        default: return false;
    }
}

namespace {

// The name an item answers to: its own (renamed) name, or the name of the datum feature that made it.
bool NameOf(Model& m, int type, int id, std::u16string& out) {
    if (type == PRO_FEATURE) {
        Feature* f = m.FindFeature(id);
        if (!f) return false;
        out = f->Name();
        return true;
    }
    if (type == PRO_DIMENSION) {
        Dimension* d = FindDimension(m, id);
        if (!d) return false;
        out = d->symbol;
        return true;
    }
    // A name given to the item itself comes before the name of the feature that made it.
    auto it = m.itemNames.find({type, id});
    if (it != m.itemNames.end()) {
        out = it->second;
        return true;
    }
    const Feature* owner = nullptr;
    // The feature's name stands for its datum only when it made exactly one. With two datums the
    // name would not tell them apart, so neither gets it.
    if (FindDatum(m, type, id, &owner) && owner && owner->Datums().size() == 1) {
        out = owner->Name();
        return true;
    }
    return false;
}

}  // namespace

namespace tk {

ProError ProModelitemInit(ProMdl mdl, int id, ProType type, ProModelitem* item) {
    Model* m = ToModel(mdl);
    if (!m || !item) return PRO_TK_BAD_INPUTS;
    if (!ItemExists(*m, type, id)) return PRO_TK_E_NOT_FOUND;
    *item = ProModelitem{type, id, mdl};
    return PRO_TK_NO_ERROR;
}

// Looks first among items renamed to this name, then among features of this name and the datums
// they made. The item is filled in only on success.
ProError ProModelitemByNameInit(ProMdl mdl, ProType type, const ProCharType* name, ProModelitem* item) {
    Model* m = ToModel(mdl);
    if (!m || !name || !*name || !item) return PRO_TK_BAD_INPUTS;
    std::u16string n = name;
    const std::set<ItemNames::Key>& renamed = m->itemNames.Holding(n);
    // The keys are ordered by type and then id, so the walk starts at the first key of this type
    // and ends where the type changes. If surfaces 7 and 12 share the name and 7 no longer exists,
    // 12 is the answer.
    for (auto k = renamed.lower_bound({type, INT_MIN}); k != renamed.end() && k->first == type; ++k) {
        ++TheSession().lookupsExamined;
        // A recorded name does not prove that its item is still in the model, so each candidate is
        // checked.
        if (ItemExists(*m, type, k->second)) {
            *item = ProModelitem{type, k->second, mdl};
            return PRO_TK_NO_ERROR;
        }
    }
    for (const Feature* f : m->features.Named(n)) {
        ++TheSession().lookupsExamined;
        if (type == PRO_FEATURE) {
            *item = ProModelitem{PRO_FEATURE, f->id, mdl};
            return PRO_TK_NO_ERROR;
        }
        // Asked for as a feature, one that is not active is still found by name above; its datums
        // are not.
        if (f->Status() != PRO_FEAT_ACTIVE) continue;
        // A datum with an entry of its own in itemNames no longer answers to its feature's name.
        for (const Datum& d : f->Datums())
            if (d.itemType == type && !m->itemNames.count({type, d.itemId})) {
                *item = ProModelitem{type, d.itemId, mdl};
                return PRO_TK_NO_ERROR;
            }
    }
    return PRO_TK_E_NOT_FOUND;
}

ProError ProModelitemNameGet(ProModelitem* item, ProCharType* name) {
    if (!item || !name) return PRO_TK_BAD_INPUTS;
    Model* m = ToModel(item->owner);
    if (!m) return PRO_TK_BAD_INPUTS;
    std::u16string n;
    // This must come before NameOf: it syncs the dimensions NameOf searches, and it keeps a name
    // recorded for an item that has gone from being returned.
    if (!ItemExists(*m, item->type, item->id)) return PRO_TK_E_NOT_FOUND;
    if (!NameOf(*m, item->type, item->id, n)) return PRO_TK_E_NOT_FOUND;
    CopyWide(n, name, PRO_NAME_SIZE);
    return PRO_TK_NO_ERROR;
}

ProError ProModelitemNameSet(ProModelitem* item, const ProCharType* name) {
    if (!item || !name) return PRO_TK_BAD_INPUTS;
    Model* m = ToModel(item->owner);
    if (!m || !ItemExists(*m, item->type, item->id)) return PRO_TK_BAD_INPUTS;
    std::u16string n = name;
    // The name is checked before anything is changed, so a refused name leaves the model as it was
    // and not marked modified.
    ProError st = CheckItemName(n);
    if (st != PRO_TK_NO_ERROR) return st;
    if (item->type == PRO_FEATURE) {
        Feature* f = m->FindFeature(item->id);
        // Feature names must be unique in the model. Other items may share a name, since ItemNames
        // keeps a set of items for each.
        if (m->features.NameTaken(n, f)) return PRO_TK_E_FOUND;
        f->SetName(n);
    } else {
        m->itemNames.Set({item->type, item->id}, n);
    }
    m->modified = true;
    return PRO_TK_NO_ERROR;
}

// Hiding an item that is hidden already changes nothing (-12).
ProError ProModelitemHide(ProModelitem* item) {
    if (!item) return PRO_TK_BAD_INPUTS;
    Model* m = ToModel(item->owner);
    if (!m || !ItemExists(*m, item->type, item->id)) return PRO_TK_BAD_INPUTS;
    if (!m->hidden.insert({item->type, item->id}).second) return PRO_TK_NO_CHANGE;
    m->modified = true;
    return PRO_TK_NO_ERROR;
}

ProError ProSelectionAlloc(ProAsmcomppath* path, ProModelitem* item, ProSelection* selection) {
    if (!item || !selection) return PRO_TK_BAD_INPUTS;
    Model* m = ToModel(item->owner);
    if (!m) return PRO_TK_BAD_INPUTS;
    // A selection of the whole part or assembly is accepted without a lookup, whatever its id.
    if (item->type != PRO_PART && item->type != PRO_ASSEMBLY && !ItemExists(*m, item->type, item->id))
        return PRO_TK_BAD_INPUTS;
    ProSelectionHandle* s = new ProSelectionHandle;
    s->item = ItemRef{m, item->type, item->id};
    if (path) {
        s->hasPath = true;
        s->path = *path;
    }
    *selection = s;
    return PRO_TK_NO_ERROR;
}

// Takes the address of the handle so that it can be set to null; a second call through the same
// variable is then refused. Other copies of the pointer are not cleared and must not be used
// afterwards.
ProError ProSelectionFree(ProSelection* selection) {
    if (!selection || !*selection) return PRO_TK_BAD_INPUTS;
    delete *selection;
    *selection = nullptr;
    return PRO_TK_NO_ERROR;
}

// The copy is a handle of its own and has to be freed separately from the original.
ProError ProSelectionCopy(ProSelection from, ProSelection* to) {
    if (!from || !to) return PRO_TK_BAD_INPUTS;
    *to = new ProSelectionHandle(*from);
    return PRO_TK_NO_ERROR;
}

// Only the item passes into the reference; the selection's path, point and UV values stay behind.
// The selection may have outlived its model, so the owner is checked to be live first.
ProError ProSelectionToReference(ProSelection selection, ProReference* reference) {
    if (!selection || !reference || selection->section || !IsLiveModel(selection->item.owner)) return PRO_TK_BAD_INPUTS;
    *reference = new ProReferenceHandle{selection->item};
    return PRO_TK_NO_ERROR;
}

// All or nothing: if the third of five selections cannot be converted, the two references already
// made are deleted and the caller's pointer is left untouched.
ProError ProSelectionarrayToReferences(ProSelection* selections, ProReference** references) {
    if (!selections || !references) return PRO_TK_BAD_INPUTS;
    std::vector<ProReference> refs;
    for (int i = 0, n = ArraySize(selections); i < n; ++i) {
        ProReference r = nullptr;
        if (tk::ProSelectionToReference(selections[i], &r) != PRO_TK_NO_ERROR) {
            for (ProReference q : refs) delete q;
            return PRO_TK_BAD_INPUTS;
        }
        refs.push_back(r);
    }
    *references = MakeArray(refs);
    return PRO_TK_NO_ERROR;
}

ProError ProSelectionModelitemGet(ProSelection selection, ProModelitem* item) {
    if (!selection || !item || selection->section) return PRO_TK_BAD_INPUTS;
    *item = ProModelitem{selection->item.type, selection->item.id, ToMdl(selection->item.owner)};
    return PRO_TK_NO_ERROR;
}

ProError ProSelectionPoint3dGet(ProSelection selection, Pro3dPnt point) {
    if (!selection || !point) return PRO_TK_BAD_INPUTS;
    // A selection has a point only once ProSelectionPoint3dSet has stored one.
    if (!selection->hasPoint) return PRO_TK_E_NOT_FOUND;
    std::copy(selection->point, selection->point + 3, point);
    return PRO_TK_NO_ERROR;
}

ProError ProSelectionPoint3dSet(Pro3dPnt point, ProSelection selection) {
    if (!selection || !point) return PRO_TK_BAD_INPUTS;
    std::copy(point, point + 3, selection->point);
    selection->hasPoint = true;
    return PRO_TK_NO_ERROR;
}

ProError ProSelectionUvParamSet(ProSelection selection, ProUvParam uv) {
    if (!selection || !uv) return PRO_TK_BAD_INPUTS;
    selection->uv[0] = uv[0];
    selection->uv[1] = uv[1];
    selection->hasUv = true;
    return PRO_TK_NO_ERROR;
}

ProError ProReferenceFree(ProReference reference) {
    if (!reference) return PRO_TK_BAD_INPUTS;
    delete reference;
    return PRO_TK_NO_ERROR;
}

// Kind 1 marks a curve collection and kind 2 a surface collection. Each InstructionAdd call
// refuses a collection of the other kind.
ProError ProCrvcollectionAlloc(ProCollection* collection) {
    if (!collection) return PRO_TK_BAD_INPUTS;
    *collection = new ProCollectionHandle{std::make_shared<CollectionData>()};
    (*collection)->data->kind = 1;
    return PRO_TK_NO_ERROR;
}

ProError ProSrfcollectionAlloc(ProCollection* collection) {
    ProError st = tk::ProCrvcollectionAlloc(collection);
    if (st == PRO_TK_NO_ERROR) (*collection)->data->kind = 2;
    return st;
}

// Deletes the handle only; the collection's data is shared and lives on while another holder has
// it.
ProError ProCollectionFree(ProCollection* collection) {
    if (!collection || !*collection) return PRO_TK_BAD_INPUTS;
    delete *collection;
    *collection = nullptr;
    return PRO_TK_NO_ERROR;
}

ProError ProCrvcollinstrAlloc(int type, ProCrvcollinstr* instruction) {
    if (!instruction) return PRO_TK_BAD_INPUTS;
    *instruction = new ProCrvcollinstrHandle;
    (*instruction)->instr.type = type;
    return PRO_TK_NO_ERROR;
}

// The item is copied, so the reference remains the caller's to free.
ProError ProCrvcollinstrReferenceAdd(ProCrvcollinstr instruction, ProReference reference) {
    if (!instruction || !reference) return PRO_TK_BAD_INPUTS;
    instruction->instr.refs.push_back(reference->item);
    return PRO_TK_NO_ERROR;
}

// Stores a copy of the instruction as it stands, so references added to it later do not reach the
// collection. Unlike the surface call, it leaves the instruction with the caller, to be freed by
// ProCrvcollinstrFree.
ProError ProCrvcollectionInstructionAdd(ProCollection collection, ProCrvcollinstr instruction) {
    if (!collection || !instruction || collection->data->kind != 1) return PRO_TK_BAD_INPUTS;
    collection->data->instructions.push_back(instruction->instr);
    return PRO_TK_NO_ERROR;
}

ProError ProCrvcollinstrFree(ProCrvcollinstr instruction) {
    if (!instruction) return PRO_TK_BAD_INPUTS;
    delete instruction;
    return PRO_TK_NO_ERROR;
}

ProError ProSrfcollinstrAlloc(int type, ProBoolean include, ProSrfcollinstr* instruction) {
    if (!instruction) return PRO_TK_BAD_INPUTS;
    *instruction = new ProSrfcollinstrHandle;
    (*instruction)->instr.type = type;
    (*instruction)->instr.include = include != 0;
    return PRO_TK_NO_ERROR;
}

ProError ProSrfcollinstrIncludeSet(ProSrfcollinstr instruction, ProBoolean include) {
    if (!instruction) return PRO_TK_BAD_INPUTS;
    instruction->instr.include = include != 0;
    return PRO_TK_NO_ERROR;
}

// The first argument, a type, is ignored: only the reference's item is kept, and the reference
// itself stays with the caller.
ProError ProSrfcollrefAlloc(int, ProReference reference, ProSrfcollref* collref) {
    if (!reference || !collref) return PRO_TK_BAD_INPUTS;
    *collref = new ProSrfcollrefHandle{reference->item};
    return PRO_TK_NO_ERROR;
}

// The collref is used up only on success; when the call is refused it still belongs to the caller.
ProError ProSrfcollinstrReferenceAdd(ProSrfcollinstr instruction, ProSrfcollref collref) {
    if (!instruction || !collref) return PRO_TK_BAD_INPUTS;
    instruction->instr.refs.push_back(collref->ref);
    delete collref;  // the instruction keeps what it refers to
    return PRO_TK_NO_ERROR;
}

// On success the instruction is copied into the collection and deleted, so the caller must neither
// use nor free it again. A refused call leaves it with the caller.
ProError ProSrfcollectionInstructionAdd(ProCollection collection, ProSrfcollinstr instruction) {
    if (!collection || !instruction || collection->data->kind != 2) return PRO_TK_BAD_INPUTS;
    collection->data->instructions.push_back(instruction->instr);
    delete instruction;
    return PRO_TK_NO_ERROR;
}

}  // namespace tk

// The returned pointer leads into the feature's own datum list, so it must not be kept across a
// change to that list. When nothing is found, owner is not written.
const Datum* FindDatum(const Model& m, int itemType, int itemId, const Feature** owner) {
    for (const Feature* f : m.features.DatumOwners(itemType, itemId)) {
        ++TheSession().lookupsExamined;
        // The index can list a feature that is not active; its datums count as absent.
        if (f->Status() != PRO_FEAT_ACTIVE) continue;
        for (const Datum& d : f->Datums())
            if (d.itemType == itemType && d.itemId == itemId) {
                if (owner) *owner = f;
                return &d;
            }
    }
    return nullptr;
}

Feature* FeatureOfItem(Model& m, int itemType, int itemId) {
    if (itemType == PRO_FEATURE) return m.FindFeature(itemId);
    // Unlike FindDatum, this takes the first owner whatever its status, so the datum of an
    // inactive feature still leads to its feature.
    const std::vector<Feature*>& owners = m.features.DatumOwners(itemType, itemId);
    if (!owners.empty()) return owners.front();
    // Items that are no datum are traced through the final geometry, where 0 means that no feature
    // is known for the id.
    int fid = m.Final().FeatureOf(itemId);
    return fid ? m.FindFeature(fid) : nullptr;
}

// Keeps the two maps inverse to each other. Renaming a surface from A to B takes its key out of
// A's set, drops that set if it is now empty, and adds the key to B's.
void ItemNames::Set(const Key& k, const std::u16string& name) {
    auto at = names_.find(k);
    if (at != names_.end()) {
        // The old name must be looked up before it is overwritten below. The result is used
        // unchecked because every entry in names_ has its key in items_.
        auto held = items_.find(at->second);
        held->second.erase(k);
        if (held->second.empty()) items_.erase(held);
        at->second = name;
    } else {
        names_.emplace(k, name);
    }
    items_[name].insert(k);
}

void ItemNames::clear() {
    names_.clear();
    items_.clear();
}

// An unknown name gives a shared empty set, so the result can always be iterated. Do not hold the
// reference across Set or clear, which may erase the set.
const std::set<ItemNames::Key>& ItemNames::Holding(const std::u16string& name) const {
    static const std::set<Key> none;
    auto it = items_.find(name);
    return it == items_.end() ? none : it->second;
}

// Host name rules: at most 31 units, no '.', not empty.
ProError CheckItemName(const std::u16string& name) {
    if (name.empty()) return PRO_TK_BAD_INPUTS;
    // The length is counted in UTF-16 units, so a character outside the basic plane counts as two.
    // The unit left over is room for the terminating null.
    if (name.size() > PRO_NAME_SIZE - 1) return PRO_TK_NO_CHANGE_OR_TOO_LONG;
    if (name.find(u'.') != std::u16string::npos) return PRO_TK_INVALID_NAME;
    return PRO_TK_NO_ERROR;
}
}  // namespace simhost
