// Holders that free a toolkit handle when they go out of scope: an element tree, a selection, a reference, an
// element path, a collection, and the selections, references and collection instructions a feature's
// references are made of, kept until the feature is created. [UI thread]
#pragma once

#include <memory>
#include <type_traits>
#include <vector>

#include "platform/toolkit/pro_toolkit.h"

namespace tkheld {

struct ElementFree {
    void operator()(ProElement e) const { ProElementFree(&e); }
};
struct SelectionFree {
    void operator()(ProSelection s) const { ProSelectionFree(&s); }
};
struct ReferenceFree {
    void operator()(ProReference r) const { ProReferenceFree(r); }
};
struct ElempathFree {
    void operator()(ProElempath p) const { ProElempathFree(&p); }
};
struct CollectionFree {
    void operator()(ProCollection c) const { ProCollectionFree(&c); }
};

}  // namespace tkheld

using HeldElement = std::unique_ptr<std::remove_pointer<ProElement>::type, tkheld::ElementFree>;
using HeldSelection = std::unique_ptr<std::remove_pointer<ProSelection>::type, tkheld::SelectionFree>;
using HeldReference = std::unique_ptr<std::remove_pointer<ProReference>::type, tkheld::ReferenceFree>;
using HeldElempath = std::unique_ptr<std::remove_pointer<ProElempath>::type, tkheld::ElempathFree>;
using HeldCollection = std::unique_ptr<std::remove_pointer<ProCollection>::type, tkheld::CollectionFree>;

// A toolkit array (ProArrayAlloc) freed with ProArrayFree.
template <typename T>
class HeldArray {
public:
    HeldArray() = default;
    explicit HeldArray(T* array) : array_(array) {}
    HeldArray(const HeldArray&) = delete;
    HeldArray& operator=(const HeldArray&) = delete;
    ~HeldArray() { reset(); }
    T* get() const { return array_; }
    // The array's own address, for the calls that grow it in place (ProArrayObjectAdd).
    ProArray* address() { return reinterpret_cast<ProArray*>(&array_); }
    T** out() {
        reset();
        return &array_;
    }
    void reset() {
        if (array_) ProArrayFree(reinterpret_cast<ProArray*>(&array_));
        array_ = nullptr;
    }

private:
    T* array_ = nullptr;
};

// A new feature element tree (its root, PRO_E_FEATURE_TREE); empty when the host cannot allocate one.
inline HeldElement NewFeatureTree() {
    ProElement root = nullptr;
    if (ProElementAlloc(PRO_E_FEATURE_TREE, &root) != PRO_TK_NO_ERROR) root = nullptr;
    return HeldElement(root);
}

// A model item's selection and the reference made from it, both held: `status` is the selection's
// allocation; the reference is null when the host made none.
struct HeldItemReference {
    ProError status = PRO_TK_GENERAL_ERROR;
    HeldSelection selection;
    HeldReference reference;
};
inline HeldItemReference HoldItemReference(ProModelitem item) {
    HeldItemReference held;
    ProSelection selection = nullptr;
    held.status = ProSelectionAlloc(nullptr, &item, &selection);
    held.selection.reset(selection);
    if (held.status != PRO_TK_NO_ERROR || !selection) return held;
    ProReference reference = nullptr;
    ProSelectionToReference(selection, &reference);
    held.reference.reset(reference);
    return held;
}

// The selections, references and instructions behind a feature's references, freed together (instructions
// first) once the feature has been created from them.
struct HeldRefs {
    std::vector<ProSelection> selections;
    std::vector<ProReference> references;
    std::vector<ProCrvcollinstr> instructions;
    HeldRefs() = default;
    HeldRefs(const HeldRefs&) = delete;
    HeldRefs& operator=(const HeldRefs&) = delete;
    ~HeldRefs() {
        for (ProCrvcollinstr i : instructions) ProCrvcollinstrFree(i);
        for (ProReference r : references) ProReferenceFree(r);
        for (ProSelection s : selections) ProSelectionFree(&s);
    }
};
