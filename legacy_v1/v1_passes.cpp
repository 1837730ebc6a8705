// The rewrite passes the part driver runs on a v1 part document before any node is built, in their fixed
// order.
#include "legacy_v1/v1_builders.h"
#include "legacy_v1/v1_state.h"

void V1RunRewritePasses(nlohmann::json& document) {
    (void)document;
    g_v1ExpandedMirrors.clear();
}
