// The colours a model carries (appearance.cpp), for the coloured STEP export.
#pragma once

#include <map>

#include "platform/simhost/geom/geom_appearance.h"
#include "platform/simhost/host_state.h"

namespace simhost {

// The face colours by face id and the whole model's colour; false when the model carries none.
bool ModelColours(const Model& m, std::map<int, geom::Rgb>& faces, bool& hasWhole, geom::Rgb& whole);

}  // namespace simhost
