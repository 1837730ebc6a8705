// The host's selection buffer as the user interface keeps it between commands.
#include "platform/simhost/host_api.h"

namespace simhost {
namespace tk {

// Nothing stays selected between toolkit calls in this host, so clearing always succeeds.
ProError ProSelbufferClear() { return PRO_TK_NO_ERROR; }

}  // namespace tk
}  // namespace simhost
