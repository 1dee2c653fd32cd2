// The streams every window opens. Operations without a handler answer the default of their result
// type (empty text, false, 0, nothing). Session streams belong to the simulated peer (ops_session.cpp).
#include "core.h"

namespace cvcore {

static HandlerFamily streams([](Core &core) {
  core.setHandler(CV_OP_start_global_event_stream, [&core](const Call &c) {
    core.addGlobalStream(c.text("appType"), c.port);
    return json();
  });
});

}  // namespace cvcore
