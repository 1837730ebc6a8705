// The element at a path of element ids in a feature's element tree, and the section a tree holds behind its
// sketcher element. [UI thread] Nothing is kept between calls.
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
    ProElement sketcher = nullptr;  // the element at the path, once found
    ProSection section = nullptr;
    bool found() const { return section != nullptr; }
    // The status of the step that failed (the element's, else the special value's); PRO_TK_NO_ERROR when found.
    ProError status() const { return element != PRO_TK_NO_ERROR ? element : special; }
};
OwnSectionLookup FindOwnSection(ProElement tree, std::initializer_list<int> sketcherPath);

}  // namespace zelto
