// Element-tree steps of the features that carry a sketched section in their own tree (revolve, sweep, rib):
// the sketch plane a section is set up on and a section that uses an existing sketch; the element at a path and
// the section behind a tree's sketcher element come from common/tk_element_path.h. [UI thread] Nothing is kept between
// calls; each step answers the host status of the call that failed.
#pragma once

#include <initializer_list>

#include "common/tk_element_path.h"
#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// Sets the section up on the plane: PRO_E_STD_SEC_SETUP_PLANE holding the plane's reference, view direction 1
// and the orientation given. False when a step failed; the elements already added stay in the tree.
bool AddSectionSetupPlane(ProElement section, const ProModelitem& plane, int orientDir);

// Adds PRO_E_SEC_USE_SKETCH under the section, referring to the sketch; the status of the first step that
// failed. The caller keeps the reference.
ProError AddUseSketchElement(ProElement section, ProReference sketch);

}  // namespace zelto
