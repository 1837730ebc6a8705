// Linear patterns along datum axes: one or two datum axes through given points serve as the directions of the
// host's direction pattern, which repeats each source feature of a "linearArray" node. [UI thread] Lengths in
// model units.
#pragma once

#include <string>
#include <vector>

#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// Makes the datum axis from (sx1, sy1, sz1) to (ex1, ey1, ez1), and when hasSecond the one from (sx2, ...) to
// (ex2, ...), and patterns every source feature along them: spacing and count per direction, the direction
// flags written as given. Sources are found by their recorded node id (featureMap) and else by host name, or
// by name only when the control file says so; each patterned source is renamed label + "-" + its index.
// Sources that cannot be found or patterned give an ERROR line and a pattern warning; the others still go.
void CreateAxisLinearPattern(ProMdl* model, double sx1, double sy1, double sz1, double ex1, double ey1, double ez1,
                             double spacing1, int count1, double sx2, double sy2, double sz2, double ex2, double ey2,
                             double ez2, double spacing2, int count2, bool hasSecond, const std::string& label,
                             int flip1, int flip2, const std::vector<std::string>& sourceNames,
                             const std::vector<std::string>& sourceIds);

// One FeatureWarning of creoType "pattern(线性阵列)" (featId -1, level, kind and loss class 0); no log line.
void PushPatternWarning(const std::string& featName, const std::string& reason);

// True while "zelto_no_pattern_by_featid.txt" exists in the deployment root (tested at every call).
bool IsPatternByFeatIdDisabled();

}  // namespace zelto
