// Element-tree helpers of the simulated host: copying trees, finding elements by id or by path, reading their
// values and adding elements the host completes.
#pragma once

#include <initializer_list>

#include "platform/simhost/host_model.h"

namespace simhost {

ProElementHandle* CloneTree(const ProElementHandle* e, bool cloneSections);
ProElementHandle* FindChild(const ProElementHandle* parent, int elemId);
ProElementHandle* FindPath(const ProElementHandle* root, std::initializer_list<int> ids);
bool IntAt(const ProElementHandle* root, std::initializer_list<int> ids, int& out);
bool DoubleAt(const ProElementHandle* root, std::initializer_list<int> ids, double& out);
// A new child element, last under parent.
ProElementHandle* AddChild(ProElementHandle* parent, int elemId);
// The nth child (0-based) of parent with this id, or null.
ProElementHandle* NthChild(const ProElementHandle* parent, int elemId, int nth);
// The element a dimension role names, or null.
ProElementHandle* ResolveRole(const ProElementHandle* root, const DimensionRole& role);
// Whether the role names a double element.
bool IsDoubleAt(const ProElementHandle* root, const DimensionRole& role);

}  // namespace simhost
