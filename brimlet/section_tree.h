// Element-tree steps of the features that carry a sketched section in their own tree (revolve, sweep, rib):
// the element at a path of element ids, the section behind a tree's sketcher element, the sketch plane a
// section is set up on, and a section that uses an existing sketch. [UI thread] Nothing is kept between calls;
// each step answers the host status of the call that failed.
#pragma once

#include <initializer_list>

#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// The element at a path of up to four element ids under the tree root; PRO_TK_E_NOT_FOUND when the host
// answers no element, PRO_TK_BAD_INPUTS for no tree or an empty or longer path. *out is null unless the
// element was found.
ProError ElementAtPath(ProElement tree, const int* ids, int count, ProElement* out);
ProError ElementAtPath(ProElement tree, std::initializer_list<int> ids, ProElement* out);

// The section a feature's tree holds behind its sketcher element, with the status of each step: the element
// at the path, then its special value.
struct OwnSectionLookup {
    ProError element = PRO_TK_GENERAL_ERROR;
    ProError special = PRO_TK_GENERAL_ERROR;
    ProSection section = nullptr;
    bool found() const { return section != nullptr; }
    // The status of the step that failed (the element's, else the special value's); PRO_TK_NO_ERROR when found.
    ProError status() const { return element != PRO_TK_NO_ERROR ? element : special; }
};
OwnSectionLookup FindOwnSection(ProElement tree, std::initializer_list<int> sketcherPath);

// Sets the section up on the plane: PRO_E_STD_SEC_SETUP_PLANE holding the plane's reference, view direction 1
// and the orientation given. False when a step failed; the elements already added stay in the tree.
bool AddSectionSetupPlane(ProElement section, const ProModelitem& plane, int orientDir);

// Adds PRO_E_SEC_USE_SKETCH under the section, referring to the sketch; the status of the first step that
// failed. The caller keeps the reference.
ProError AddUseSketchElement(ProElement section, ProReference sketch);

}  // namespace zelto
