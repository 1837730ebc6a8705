// Element trees and element paths of the simulated host.
#include <algorithm>
#include <cstdlib>

#include "platform/simhost/host_api.h"

// Builds, copies, searches and frees trees of elements, in which a parent owns its children
// through raw pointers and each child points back at its parent. The tk functions work on handles:
// they check their arguments, setters store a value together with its kind, and the typed getters
// hand a value out only when the kind matches. The helpers outside tk walk the same nodes by id,
// path or role and answer null or false when nothing is found. Deleting a node deletes its whole
// subtree, so a node freed on its own must leave its parent's list first.
ProElementHandle::~ProElementHandle() {
    for (ProElementHandle* c : children) delete c;
}

namespace simhost {

// Copies depth first, keeping the order of the children. The top copy is not linked to the parent
// of e, so the caller owns it.
ProElementHandle* CloneTree(const ProElementHandle* e, bool cloneSections) {
    if (!e) return nullptr;
    ProElementHandle* c = new ProElementHandle;
    c->elemId = e->elemId;
    c->kind = e->kind;
    c->i = e->i;
    c->d = e->d;
    c->s = e->s;
    c->ref = e->ref;
    c->refs = e->refs;
    // The collection is shared by both trees whatever cloneSections says. ProElementCollectionSet
    // swaps in a new object instead of changing the shared one, so setting it in one tree leaves
    // the other alone.
    c->collection = e->collection;
    // Without cloneSections both trees hold the same section, and a change made through one shows
    // in the other.
    if (e->section) c->section = cloneSections ? std::make_shared<ProSectionHandle>(*e->section) : e->section;
    for (const ProElementHandle* ch : e->children) {
        ProElementHandle* cc = CloneTree(ch, cloneSections);
        cc->parent = c;
        c->children.push_back(cc);
    }
    return c;
}

ProElementHandle* FindChild(const ProElementHandle* parent, int elemId) {
    if (!parent) return nullptr;
    for (ProElementHandle* c : parent->children)
        if (c->elemId == elemId) return c;
    return nullptr;
}

// Each step takes the first child with the id and never backtracks: if the first match lacks the
// next id, a later sibling with the same id is not tried. An empty list gives root itself.
ProElementHandle* FindPath(const ProElementHandle* root, std::initializer_list<int> ids) {
    const ProElementHandle* e = root;
    for (int id : ids) {
        e = FindChild(e, id);
        if (!e) return nullptr;
    }
    return const_cast<ProElementHandle*>(e);
}

// On failure out keeps its value, so a caller can preset a default, as EvalImport does with the
// import kind.
bool IntAt(const ProElementHandle* root, std::initializer_list<int> ids, int& out) {
    ProElementHandle* e = FindPath(root, ids);
    if (!e || e->kind != ValueKind::Int) return false;
    out = e->i;
    return true;
}

// Also accepts an integer element, so a stored 3 reads as 3.0, whereas ProElementDoubleGet refuses
// it.
bool DoubleAt(const ProElementHandle* root, std::initializer_list<int> ids, double& out) {
    ProElementHandle* e = FindPath(root, ids);
    if (!e) return false;
    if (e->kind == ValueKind::Double) out = e->d;
    else if (e->kind == ValueKind::Int) out = e->i;
    else return false;
    return true;
}

namespace tk {

ProError ProElementAlloc(int elemId, ProElement* element) {
    if (!element) return PRO_TK_BAD_INPUTS;
    ProElementHandle* e = new ProElementHandle;
    e->elemId = elemId;
    *element = e;
    return PRO_TK_NO_ERROR;
}

ProError ProElementFree(ProElement* element) {
    if (!element || !*element) return PRO_TK_BAD_INPUTS;
    ProElementHandle* e = *element;
    // Unlinking comes before the delete, or the parent's destructor would later delete the same
    // element again.
    if (e->parent) {
        auto& sib = e->parent->children;
        sib.erase(std::remove(sib.begin(), sib.end(), e), sib.end());
    }
    delete e;
    *element = nullptr;
    return PRO_TK_NO_ERROR;
}

// Only the kind decides which field counts. After integer 5 and then double 2.0, i still holds 5,
// but IntAt returns false.
static ProError SetValue(ProElement e, ValueKind kind) {
    if (!e) return PRO_TK_BAD_INPUTS;
    e->kind = kind;
    return PRO_TK_NO_ERROR;
}

ProError ProElementIntegerSet(ProElement element, int value) {
    if (!element) return PRO_TK_BAD_INPUTS;
    element->i = value;
    return SetValue(element, ValueKind::Int);
}

ProError ProElementDoubleSet(ProElement element, double value) {
    if (!element) return PRO_TK_BAD_INPUTS;
    element->d = value;
    return SetValue(element, ValueKind::Double);
}

ProError ProElementWstringSet(ProElement element, const ProCharType* value) {
    if (!element || !value) return PRO_TK_BAD_INPUTS;
    element->s = value;
    return SetValue(element, ValueKind::Wstring);
}

ProError ProElementReferenceSet(ProElement element, ProReference reference) {
    if (!element || !reference) return PRO_TK_BAD_INPUTS;
    element->ref = reference->item;
    return SetValue(element, ValueKind::Reference);
}

ProError ProElementReferencesSet(ProElement element, ProReference* references) {
    if (!element || !references) return PRO_TK_BAD_INPUTS;
    element->refs.clear();
    // Null entries are skipped, so an array of a, null, b stores two references. An empty array
    // still makes the element a References one.
    for (int i = 0, n = ArraySize(references); i < n; ++i)
        if (references[i]) element->refs.push_back(references[i]->item);
    return SetValue(element, ValueKind::References);
}

ProError ProElementCollectionSet(ProElement element, ProCollection collection) {
    if (!element || !collection || !collection->data) return PRO_TK_BAD_INPUTS;
    // The element gets its own copy, so later changes to the caller's collection data do not
    // replace what it holds.
    element->collection = std::make_shared<CollectionData>(*collection->data);
    return SetValue(element, ValueKind::Collection);
}

ProError ProElementIntegerGet(ProElement element, void*, int* value) {
    if (!element || !value) return PRO_TK_BAD_INPUTS;
    if (element->kind != ValueKind::Int) return PRO_TK_INVALID_TYPE;
    *value = element->i;
    return PRO_TK_NO_ERROR;
}

ProError ProElementDoubleGet(ProElement element, void*, double* value) {
    if (!element || !value) return PRO_TK_BAD_INPUTS;
    if (element->kind != ValueKind::Double) return PRO_TK_INVALID_TYPE;
    *value = element->d;
    return PRO_TK_NO_ERROR;
}

ProError ProElementWstringGet(ProElement element, void*, ProCharType** value) {
    if (!element || !value) return PRO_TK_BAD_INPUTS;
    if (element->kind != ValueKind::Wstring) return PRO_TK_INVALID_TYPE;
    // The extra zeroed slot is the terminator: a text of 3 characters takes 4. The buffer comes
    // from calloc, so it must be released with free, not delete.
    ProCharType* out = static_cast<ProCharType*>(std::calloc(element->s.size() + 1, sizeof(ProCharType)));
    std::copy(element->s.begin(), element->s.end(), out);
    *value = out;
    return PRO_TK_NO_ERROR;
}

ProError ProElementReferenceGet(ProElement element, void*, ProReference* reference) {
    if (!element || !reference) return PRO_TK_BAD_INPUTS;
    if (element->kind != ValueKind::Reference) return PRO_TK_INVALID_TYPE;
    *reference = new ProReferenceHandle{element->ref};
    return PRO_TK_NO_ERROR;
}

ProError ProElementIdGet(ProElement element, int* elemId) {
    if (!element || !elemId) return PRO_TK_BAD_INPUTS;
    *elemId = element->elemId;
    return PRO_TK_NO_ERROR;
}

// The pointer handed out still belongs to the element and lasts only as long as something holds
// that section.
ProError ProElementSpecialvalueGet(ProElement element, void*, void** value) {
    if (!element || !value) return PRO_TK_BAD_INPUTS;
    if (element->kind != ValueKind::Special || !element->section) return PRO_TK_E_NOT_FOUND;
    *value = element->section.get();
    return PRO_TK_NO_ERROR;
}

ProError ProElementSpecialvalueSet(ProElement element, void* value) {
    if (!element || !value) return PRO_TK_BAD_INPUTS;
    if (element->elemId != PRO_E_SKETCHER) return PRO_TK_INVALID_TYPE;
    ProSectionHandle* s = static_cast<ProSectionHandle*>(value);
    // A pointer obtained from ProElementSpecialvalueGet is the element's own section, already
    // edited in place, so it is kept. Any other section is copied and stays the caller's.
    if (element->section.get() != s) element->section = std::make_shared<ProSectionHandle>(*s);
    return SetValue(element, ValueKind::Special);
}

ProError ProElemtreeElementAdd(ProElement parent, ProElempath path, ProElement child) {
    // A child that already has a parent is refused, since two lists would then both delete it.
    if (!parent || !child || child == parent || child->parent) return PRO_TK_BAD_INPUTS;
    ProElementHandle* target = parent;
    // With a null or empty path the child goes directly under parent.
    if (path && !path->items.empty()) {
        ProElement found = nullptr;
        if (tk::ProElemtreeElementGet(parent, path, &found) != PRO_TK_NO_ERROR) return PRO_TK_E_NOT_FOUND;
        target = found;
    }
    child->parent = target;
    target->children.push_back(child);
    return PRO_TK_NO_ERROR;
}

// An index step counts all children from 0 whatever their ids, while an id step takes the first
// match. A null or empty path gives tree itself, and a failed step leaves the result null.
ProError ProElemtreeElementGet(ProElement tree, ProElempath path, ProElement* element) {
    if (!tree || !element) return PRO_TK_BAD_INPUTS;
    *element = nullptr;
    ProElementHandle* e = tree;
    if (path) {
        for (const ProElempathItem& it : path->items) {
            if (it.type == PRO_ELEM_PATH_ITEM_TYPE_INDEX) {
                int k = it.path_item.elem_index;
                if (k < 0 || k >= static_cast<int>(e->children.size())) return PRO_TK_E_NOT_FOUND;
                e = e->children[k];
            } else {
                e = FindChild(e, it.path_item.elem_id);
                if (!e) return PRO_TK_E_NOT_FOUND;
            }
        }
    }
    *element = e;
    return PRO_TK_NO_ERROR;
}

ProError ProElempathAlloc(ProElempath* path) {
    if (!path) return PRO_TK_BAD_INPUTS;
    *path = new ProElempathHandle;
    return PRO_TK_NO_ERROR;
}

ProError ProElempathDataSet(ProElempath path, ProElempathItem* items, int count) {
    if (!path || (!items && count > 0) || count < 0) return PRO_TK_BAD_INPUTS;
    // Replaces any earlier items with a copy. A count of 0 empties the path, even with null items.
    path->items.assign(items, items + count);
    return PRO_TK_NO_ERROR;
}

ProError ProElempathFree(ProElempath* path) {
    if (!path || !*path) return PRO_TK_BAD_INPUTS;
    delete *path;
    *path = nullptr;
    return PRO_TK_NO_ERROR;
}

}  // namespace tk

// The parent must not be null and owns the new element. The caller still has to set its kind and
// value.
ProElementHandle* AddChild(ProElementHandle* parent, int elemId) {
    ProElementHandle* e = new ProElementHandle;
    e->elemId = elemId;
    e->parent = parent;
    parent->children.push_back(e);
    return e;
}

ProElementHandle* NthChild(const ProElementHandle* parent, int elemId, int nth) {
    if (!parent) return nullptr;
    // Counts matching children only. For ids 7, 9, 7 and nth 1, the first 7 raises k to 1, the 9
    // is passed over and the second 7 is returned.
    int k = 0;
    for (ProElementHandle* c : parent->children)
        if (c->elemId == elemId && k++ == nth) return c;
    return nullptr;
}

// Each step pairs an id with an occurrence number, so unlike FindPath it can reach repeated
// siblings. An empty role gives root.
ProElementHandle* ResolveRole(const ProElementHandle* root, const DimensionRole& role) {
    const ProElementHandle* e = root;
    for (const auto& step : role) {
        e = NthChild(e, step.first, step.second);
        if (!e) return nullptr;
    }
    return const_cast<ProElementHandle*>(e);
}

// An integer element answers false here, although DoubleAt would read it.
bool IsDoubleAt(const ProElementHandle* root, const DimensionRole& role) {
    ProElementHandle* e = ResolveRole(root, role);
    return e && e->kind == ValueKind::Double;
}
}  // namespace simhost
