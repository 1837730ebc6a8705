/*
 * Packs faces into a host surface collection and hangs such a collection on an element tree. The
 * caller owns the collection between the two steps.
 */
#include "brimlet/refs/face_collection.h"
#include "common/tk_util.h"

namespace zelto {

namespace {
enum : int { kSingleSurface = 1 };
}

ProError MakeFaceCollection(const std::vector<ProGeomitem>& faces, bool includeBySet, ProCollection* out) {
    *out = nullptr;
    const ProError st = ProSrfcollectionAlloc(out);
    // A success status with a null handle is turned into an error, so PRO_TK_NO_ERROR guarantees a
    // usable *out.
    if (st != PRO_TK_NO_ERROR || !*out) return st == PRO_TK_NO_ERROR ? PRO_TK_GENERAL_ERROR : st;
    for (ProGeomitem face : faces) {
        ProSelection sel = nullptr;
        ProReference ref = nullptr;
        if (ProSelectionAlloc(nullptr, &face, &sel) != PRO_TK_NO_ERROR || !sel) continue;
        if (ProSelectionToReference(sel, &ref) == PRO_TK_NO_ERROR && ref) {
            ProSrfcollinstr instr = nullptr;
            if (ProSrfcollinstrAlloc(kSingleSurface, includeBySet ? PRO_B_FALSE : PRO_B_TRUE, &instr) ==
                    PRO_TK_NO_ERROR &&
                instr) {
                if (includeBySet) ProSrfcollinstrIncludeSet(instr, PRO_B_TRUE);
                ProSrfcollref collref = nullptr;
                if (ProSrfcollrefAlloc(kSingleSurface, ref, &collref) == PRO_TK_NO_ERROR && collref)
                    ProSrfcollinstrReferenceAdd(instr, collref);
                ProSrfcollectionInstructionAdd(*out, instr);
            }
            ProReferenceFree(ref);
        }
        ProSelectionFree(&sel);
    }
    // Skipped faces do not show in the status; the collection may even be empty.
    return PRO_TK_NO_ERROR;
}

bool AddSurfaceCollectionElement(ProElement parent, ProCollection collection) {
    // Without a collection the same element is added as an empty compound, so the tree keeps its
    // shape and the call can still return true.
    const ProElement added = collection ? AddCheckedCollection(parent, PRO_E_STD_SURF_COLLECTION_APPL, collection)
                                        : AddCheckedCompound(parent, PRO_E_STD_SURF_COLLECTION_APPL);
    return added != nullptr;
}

}  // namespace zelto
