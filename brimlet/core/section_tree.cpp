/*
 * Builds the plane setup or the use-sketch reference under a section element the caller supplies,
 * turning each add's outcome into a bool or a host status.
 */
#include "brimlet/core/section_tree.h"

#include "common/tk_held.h"
#include "common/tk_util.h"

namespace zelto {

bool AddSectionSetupPlane(ProElement section, const ProModelitem& plane, int orientDir) {
    ProModelitem item = plane;
    ProSelection rawSelection = nullptr;
    ProReference rawReference = nullptr;
    // If either host call fails, rawReference can stay null, and planeSet below then turns false
    // without trying the add.
    if (ProSelectionAlloc(nullptr, &item, &rawSelection) == PRO_TK_NO_ERROR && rawSelection)
        ProSelectionToReference(rawSelection, &rawReference);
    HeldSelection selection(rawSelection);
    HeldReference reference(rawReference);
    ProElement setup = AddCheckedCompound(section, PRO_E_STD_SEC_SETUP_PLANE);
    const bool planeSet = reference && AddCheckedReference(setup, PRO_E_STD_SEC_PLANE, reference.get());
    // Stored before being combined, so a failed plane does not short-circuit the two direction
    // elements.
    const bool view = AddCheckedInt(setup, PRO_E_STD_SEC_PLANE_VIEW_DIR, 1);
    const bool orient = AddCheckedInt(setup, PRO_E_STD_SEC_PLANE_ORIENT_DIR, orientDir);
    return planeSet && view && orient;
}

ProError AddUseSketchElement(ProElement section, ProReference sketch) {
    // Returned as it stands if the add fails without writing a status.
    ProError st = PRO_TK_BAD_INPUTS;
    AddCheckedReference(section, PRO_E_SEC_USE_SKETCH, sketch, &st);
    return st;
}

}  // namespace zelto
