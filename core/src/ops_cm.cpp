// The connection manager's view of incoming connections. The stand-in accepts none yet, so the
// list is empty rather than an empty text that callers would have to treat as broken.
#include "core.h"

namespace cvcore {

static HandlerFamily connectionManager([](Core &core) {
  core.setHandler(CV_OP_cm_get_clients_state, [](const Call &) { return json("[]"); });
});

}  // namespace cvcore
