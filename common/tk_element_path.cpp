/*
 * Turns a short list of element ids into a toolkit path, asks the tree for the element there, and
 * reads a sketcher element's special value as a section. FindOwnSection builds on ElementAtPath
 * and keeps each step's status apart.
 */
#include "common/tk_element_path.h"

#include "common/tk_held.h"

namespace zelto {

ProError ElementAtPath(ProElement tree, const int* ids, int count, ProElement* out) {
    *out = nullptr;
    // Sizes the items array below; the count check keeps the loop inside it, so four ids pass and
    // five are refused.
    constexpr int kMaxDepth = 4;
    if (!tree || !ids || count <= 0 || count > kMaxDepth) return PRO_TK_BAD_INPUTS;
    ProElempath raw = nullptr;
    ProError st = ProElempathAlloc(&raw);
    if (st != PRO_TK_NO_ERROR || !raw) return st != PRO_TK_NO_ERROR ? st : PRO_TK_GENERAL_ERROR;
    // Owns the path from here on, so the return below frees it whatever the status.
    HeldElempath path(raw);
    ProElempathItem items[kMaxDepth];
    for (int i = 0; i < count; ++i) {
        items[i].type = PRO_ELEM_PATH_ITEM_TYPE_FEATID;
        items[i].path_item.elem_id = ids[i];
    }
    st = ProElempathDataSet(path.get(), items, count);
    ProElement element = nullptr;
    if (st == PRO_TK_NO_ERROR) st = ProElemtreeElementGet(tree, path.get(), &element);
    // Success without an element becomes not-found, so a success status guarantees a non-null
    // *out.
    if (st == PRO_TK_NO_ERROR && !element) st = PRO_TK_E_NOT_FOUND;
    if (st == PRO_TK_NO_ERROR) *out = element;
    return st;
}

ProError ElementAtPath(ProElement tree, std::initializer_list<int> ids, ProElement* out) {
    return ElementAtPath(tree, ids.begin(), static_cast<int>(ids.size()), out);
}

OwnSectionLookup FindOwnSection(ProElement tree, std::initializer_list<int> sketcherPath) {
    OwnSectionLookup lookup;
    lookup.element = ElementAtPath(tree, sketcherPath, &lookup.sketcher);
    if (lookup.element != PRO_TK_NO_ERROR) return lookup;
    void* value = nullptr;
    lookup.special = ProElementSpecialvalueGet(lookup.sketcher, nullptr, &value);
    if (lookup.special == PRO_TK_NO_ERROR) lookup.section = static_cast<ProSection>(value);
    return lookup;
}

}  // namespace zelto
