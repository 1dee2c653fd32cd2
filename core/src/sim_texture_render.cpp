// Answers the stand-in gives about how a session is drawn. The simulated peers write their frames
// straight into a display's pixel-buffer texture once the client registered one, so texture
// rendering is reported as on.
#include "core.h"

namespace cvcore {

static HandlerFamily sessionDrawing([](Core &core) {
  core.setHandler(CV_OP_main_get_use_texture_render, [](const Call &) { return json(true); });
});

}  // namespace cvcore
