// The colours a model carries (appearance.cpp), for the coloured STEP export.
#pragma once

#include <cstdint>
#include <map>

#include "platform/simhost/geom/geom_appearance.h"
#include "platform/simhost/host_state.h"

namespace simhost {

// The face colours by face id and the whole model's colour; false when the model carries none.
bool ModelColours(const Model& m, std::map<int, geom::Rgb>& faces, bool& hasWhole, geom::Rgb& whole);

// How many times a model's appearance store was read whole from its text since the process began: once for
// each text the host did not write itself (a model's file, another model's store between), however many
// records are read or written.
std::uint64_t AppearanceStoreReadings();
// How many times a model's appearance store's text was put together whole from all its records since the process
// began.
std::uint64_t AppearanceStoreWritings();

}  // namespace simhost
