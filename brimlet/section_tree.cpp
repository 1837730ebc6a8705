/*
 * Finds and adds elements in the element trees of features that carry a sketched section. Path
 * lookups go through one function, which the section lookup uses to reach the sketcher element
 * before it reads that element's special value. The two adding functions work in the other
 * direction and hang a setup plane, or a link to an existing sketch, under a section element the
 * caller already has.
 */
#include "brimlet/section_tree.h"

#include "common/tk_held.h"
#include "common/tk_util.h"

namespace zelto {

ProError ElementAtPath(ProElement tree, const int* ids, int count, ProElement* out) {
    *out = nullptr;
    constexpr int kMaxDepth = 4;
    // The upper bound protects the fixed array below: a count of 5 would write past its four
    // items.
    if (!tree || !ids || count <= 0 || count > kMaxDepth) return PRO_TK_BAD_INPUTS;
    ProElempath raw = nullptr;
    ProError st = ProElempathAlloc(&raw);
    // A success status that comes with a null path becomes a general error, so no caller sees
    // success without a result.
    if (st != PRO_TK_NO_ERROR || !raw) return st != PRO_TK_NO_ERROR ? st : PRO_TK_GENERAL_ERROR;
    HeldElempath path(raw);
    ProElempathItem items[kMaxDepth];
    for (int i = 0; i < count; ++i) {
        // Items run from the root downwards, so {PRO_E_STD_SECTION, PRO_E_SKETCHER} gives count 2
        // with the sketcher last.
        items[i].type = PRO_ELEM_PATH_ITEM_TYPE_FEATID;
        items[i].path_item.elem_id = ids[i];
    }
    st = ProElempathDataSet(path.get(), items, count);
    ProElement element = nullptr;
    if (st == PRO_TK_NO_ERROR) st = ProElemtreeElementGet(tree, path.get(), &element);
    if (st == PRO_TK_NO_ERROR && !element) st = PRO_TK_E_NOT_FOUND;
    if (st == PRO_TK_NO_ERROR) *out = element;
    return st;
}

ProError ElementAtPath(ProElement tree, std::initializer_list<int> ids, ProElement* out) {
    return ElementAtPath(tree, ids.begin(), static_cast<int>(ids.size()), out);
}

OwnSectionLookup FindOwnSection(ProElement tree, std::initializer_list<int> sketcherPath) {
    OwnSectionLookup lookup;
    ProElement sketcher = nullptr;
    lookup.element = ElementAtPath(tree, sketcherPath, &sketcher);
    if (lookup.element != PRO_TK_NO_ERROR) return lookup;
    void* value = nullptr;
    lookup.special = ProElementSpecialvalueGet(sketcher, nullptr, &value);
    // The section can still be null when both statuses are fine, so callers test it as well as
    // status().
    if (lookup.special == PRO_TK_NO_ERROR) lookup.section = static_cast<ProSection>(value);
    return lookup;
}

bool AddSectionSetupPlane(ProElement section, const ProModelitem& plane, int orientDir) {
    ProModelitem item = plane;
    ProSelection rawSelection = nullptr;
    ProReference rawReference = nullptr;
    if (ProSelectionAlloc(nullptr, &item, &rawSelection) == PRO_TK_NO_ERROR && rawSelection)
        ProSelectionToReference(rawSelection, &rawReference);
    HeldSelection selection(rawSelection);
    HeldReference reference(rawReference);
    ProElement setup = AddCheckedCompound(section, PRO_E_STD_SEC_SETUP_PLANE);
    // Each result is stored before they are combined, so the two orientation values are still
    // tried when the plane reference fails.
    const bool planeSet = reference && AddCheckedReference(setup, PRO_E_STD_SEC_PLANE, reference.get());
    const bool view = AddCheckedInt(setup, PRO_E_STD_SEC_PLANE_VIEW_DIR, 1);
    const bool orient = AddCheckedInt(setup, PRO_E_STD_SEC_PLANE_ORIENT_DIR, orientDir);
    return planeSet && view && orient;
}

ProError AddUseSketchElement(ProElement section, ProReference sketch) {
    if (!section || !sketch) return PRO_TK_BAD_INPUTS;
    ProElement use = nullptr;
    ProError st = ProElementAlloc(PRO_E_SEC_USE_SKETCH, &use);
    if (st != PRO_TK_NO_ERROR || !use) return st != PRO_TK_NO_ERROR ? st : PRO_TK_GENERAL_ERROR;
    st = ProElementReferenceSet(use, sketch);
    if (st == PRO_TK_NO_ERROR) st = ProElemtreeElementAdd(section, nullptr, use);
    // Once added, the element belongs to the tree; only one that was not added is freed here.
    if (st != PRO_TK_NO_ERROR) ProElementFree(&use);
    return st;
}

}  // namespace zelto
