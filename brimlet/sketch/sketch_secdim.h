// Dimensional sketch constraints as host section dimensions: created, proven from the section's own id table,
// measured from the rebuilt geometry and compared with the declared value (never set to it). [UI thread]
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "brimlet/sketch/sketch_constraints.h"
#include "common/sketch_constraint_check.h"
#include "platform/toolkit/pro_types.h"

namespace zelto {

struct SketchDimEntry {
    int sdId = -1;
    std::string name;  // the DSL constraint id
    std::string expr;
    bool isAngle = false;
    double declared = 0;
    double measured = 0;
    bool valueAgrees = false;
};

// Sketch id -> its created dimensions, in landing order; emptied at the start of every part export.
extern std::map<std::string, std::vector<SketchDimEntry>> SketchDimRegistry;
void ClearSketchDimRegistry();

// Off when "zelto_no_skconstr_secdim.txt" is in the deployment root.
bool SectionDimensionLandingEnabled();

bool SectionDimensionSpec(const SketchConstraintCheck& record, const std::vector<SectionRefPair>& pairs, int* dimType,
                          std::vector<int>* entities, std::vector<int>* pointTypes, std::string* failure);

std::set<int> SectionDimensionIdSet(ProSection section);

// "landed", "supplement", "value-mismatch", "failed", "no-id" or "unsupported"; `detail` says more. `known`, when
// given, holds the section's dimension ids from one landing to the next (read at the first), so that a landing
// reads the whole table only when the id the host gave does not check out.
std::string LandSectionDimension(ProSection section, const SketchConstraintCheck& record,
                                 const std::vector<SectionRefPair>& pairs, const std::string& sketchId,
                                 std::string* detail, std::set<int>* known = nullptr);

// After the sketch feature is placed: each recorded dimension takes its constraint id as symbol and, when
// its value is an expression the built value agrees with, a relation. The sketch's entries are used up.
void BindSketchDimensions(ProSection section, ProMdl model, const std::string& sketchId);

}  // namespace zelto
