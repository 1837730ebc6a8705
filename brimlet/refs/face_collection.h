// Surface collections of single faces, as the draft and move-face trees hand them to the host. [UI thread]
#pragma once

#include <vector>

#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// One collection with one single-surface instruction per face, in order. A face whose selection, reference,
// instruction or collection reference cannot be made is left out; includeBySet allocates each instruction
// excluded and includes it afterwards. The allocation's status; the caller frees *out with ProCollectionFree.
ProError MakeFaceCollection(const std::vector<ProGeomitem>& faces, bool includeBySet, ProCollection* out);

// Element 2213 holding the collection, added under parent; false when any step fails.
bool AddSurfaceCollectionElement(ProElement parent, ProCollection collection);

}  // namespace zelto
