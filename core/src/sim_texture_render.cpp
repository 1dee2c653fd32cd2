// Answers the stand-in gives about how a session is drawn. The simulated peers write their frames
// straight into a display's pixel-buffer texture once the client registered one, so texture
// rendering is reported as on. Sessions show the peer at its original size, the default of a new
// session, until the view-style settings arrive.
#include <mutex>
#include <map>

#include "core.h"

namespace cvcore {

namespace {
std::mutex styleMutex;
std::map<std::string, std::string> &viewStyles() {
  static auto &m = *new std::map<std::string, std::string>();  // outlives the core's worker at exit
  return m;
}
}  // namespace

static HandlerFamily sessionDrawing([](Core &core) {
  core.setHandler(CV_OP_main_get_use_texture_render, [](const Call &) { return json(true); });
  core.setHandler(CV_OP_session_get_view_style, [](const Call &c) {
    std::lock_guard<std::mutex> lock(styleMutex);
    auto it = viewStyles().find(c.text("session_id"));
    return json(it == viewStyles().end() ? std::string("original") : it->second);
  });
  core.setHandler(CV_OP_session_set_view_style, [](const Call &c) {
    std::lock_guard<std::mutex> lock(styleMutex);
    viewStyles()[c.text("session_id")] = c.text("value");
    return json();
  });
});

}  // namespace cvcore
