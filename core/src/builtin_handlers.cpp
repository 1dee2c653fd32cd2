// The streams every window and session opens. Operations without a handler answer the default of
// their result type (empty text, false, 0, nothing).
#include "core.h"

namespace cvcore {

static HandlerFamily streams([](Core &core) {
  core.setHandler(CV_OP_start_global_event_stream, [&core](const Call &c) {
    core.addGlobalStream(c.text("appType"), c.port);
    return json();
  });
  core.setHandler(CV_OP_session_start, [&core](const Call &c) {
    core.setSessionStream(c.text("sessionId"), c.port);
    return json();
  });
  core.setHandler(CV_OP_session_start_with_displays, [&core](const Call &c) {
    core.setSessionStream(c.text("sessionId"), c.port);
    return json();
  });
});

}  // namespace cvcore

extern "C" CORVANE_EXPORT const uint8_t *session_get_rgba(const char *session_uuid_text, int32_t display) {
  (void)session_uuid_text;
  (void)display;
  return nullptr;
}
