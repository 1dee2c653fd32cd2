// Answers the stand-in gives about how a session is drawn. The simulated peers write their frames
// straight into a display's pixel-buffer texture once the client registered one, so texture
// rendering is reported as on unless the user turned it off.
#include "core.h"
#include "options_store.h"

namespace cvcore {

static HandlerFamily sessionDrawing([](Core &core) {
  // On unless the user turned it off ("N" in the local option).
  core.setHandler(CV_OP_main_get_use_texture_render,
                  [](const Call &) { return json(Options::instance().get(Store::Local, "use-texture-render") != "N"); });
});

}  // namespace cvcore
