// Session lifecycle and the frame path: every session gets a simulated peer.
#include <climits>

#include "app_state.h"
#include "core.h"
#include "peers_store.h"
#include "sim_session.h"

namespace cvcore {

namespace {

// Display indices arrive as unsigned sizes; the all-bits value stands for every display.
int displayArg(const json &v) {
  // Unsigned numbers are tested first because is_number_integer accepts them too, and the largest
  // ones do not fit an int64_t. The all-bits value 18446744073709551615 is above INT_MAX and
  // becomes -1.
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(INT_MAX) ? -1 : static_cast<int>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<int64_t>();
    // A small negative such as -1 passes unchanged, and a number outside the int range also
    // becomes -1.
    return i < INT_MIN || i > INT_MAX ? -1 : static_cast<int>(i);
  }
  // A missing argument, a text or a fraction selects display 0, not every display.
  return 0;
}

// Order and duplicates are kept, elements that are not integers are dropped, and a value that is
// not an array gives an empty list.
std::vector<int> intList(const json &v) {
  std::vector<int> out;
  if (v.is_array())
    for (const auto &i : v)
      if (i.is_number_integer()) out.push_back(i.get<int>());
  return out;
}

// Only a JSON true counts. An absent argument, the number 1 and the text "true" all read as false.
bool flag(const Call &c, const char *name) {
  const json &v = c.arg(name);
  return v.is_boolean() && v.get<bool>();
}

// The id of the session a stream is started for; a malformed one fails the stream.
std::string streamSessionId(const Call &c) {
  std::string id = normalizeSessionId(c.text("sessionId").c_str());
  // The two start calls throw here, before the session registry is touched, whereas the other
  // handlers look up the id and do nothing when no session is found.
  if (id.empty()) throw OpError{"INVALID_SESSION", "Invalid session id", json()};
  return id;
}

// The result is null when no session matches, so a caller must test it. Holding the shared pointer
// keeps the session alive until the handler is done, even if it is closed meanwhile.
std::shared_ptr<SimSession> session(const Call &c) {
  return SimSessions::instance().find(normalizeSessionId(c.text("sessionId").c_str()));
}

}  // namespace

static HandlerFamily sessions([](Core &core) {
  SimSessions &all = SimSessions::instance();

  core.setHandler(CV_OP_session_add_sync, [&all](const Call &c) {
    SessionSetup s;
    s.sessionId = normalizeSessionId(c.text("sessionId").c_str());
    s.peerId = c.text("id");
    // The first kind flag that is set decides; an RDP tunnel is a port forward.
    if (flag(c, "isFileTransfer"))
      s.kind = SessionKind::FileTransfer;
    else if (flag(c, "isViewCamera"))
      s.kind = SessionKind::Camera;
    else if (flag(c, "isPortForward"))
      s.kind = SessionKind::PortForward;
    else if (flag(c, "isTerminal"))
      s.kind = SessionKind::Terminal;
    // The window sets this flag just around the add call of an administrator terminal.
    s.terminalAdmin = s.kind == SessionKind::Terminal && AppState::instance().environment("IS_TERMINAL_ADMIN") == "Y";
    // This flag takes no part in choosing the kind above and is only recorded beside it.
    s.rdp = flag(c, "isRdp");
    s.forceRelay = flag(c, "forceRelay");
    s.password = c.text("password");
    return json(all.add(s));
  });
  core.setHandler(CV_OP_session_add_existed_sync, [&all](const Call &c) {
    return json(all.addExisting(c.text("id"), normalizeSessionId(c.text("sessionId").c_str()),
                                intList(c.arg("displays")), flag(c, "isViewCamera")));
  });
  core.setHandler(CV_OP_session_start, [&all](const Call &c) {
    // The empty display list is the only difference from session_start_with_displays.
    all.start(streamSessionId(c), c.text("id"), c.port, {});
    return json();
  });
  core.setHandler(CV_OP_session_start_with_displays, [&all](const Call &c) {
    all.start(streamSessionId(c), c.text("id"), c.port, intList(c.arg("displays")));
    return json();
  });
  core.setHandler(CV_OP_session_close, [&all](const Call &c) {
    all.close(normalizeSessionId(c.text("sessionId").c_str()));
    return json();
  });
  core.setHandler(CV_OP_session_reconnect, [](const Call &c) {
    if (auto s = session(c)) s->reconnect(flag(c, "forceRelay"));
    return json();
  });
  core.setHandler(CV_OP_session_login, [](const Call &c) {
    if (auto s = session(c)) s->login(c.text("password"), flag(c, "remember"));
    return json();
  });
  core.setHandler(CV_OP_session_get_conn_token, [](const Call &c) {
    auto s = session(c);
    // An unknown session answers null, which differs from a session whose token is empty text.
    return s ? json(s->setup().connToken) : json();
  });
  core.setHandler(CV_OP_session_get_remember, [](const Call &c) {
    auto s = session(c);
    // The answer depends on whether the peer store holds a password for this peer, not on the
    // password the session was opened with.
    return s ? json(PeersStore::instance().hasPassword(s->setup().peerId)) : json();
  });
  // The start-up family answers the count; the open sessions are known here.
  AppState::instance().setSessionCounter(
      [&all](const std::string &peerId, int32_t connType) { return static_cast<uint64_t>(all.countOpen(peerId, connType)); });

  // Frames.
  core.setHandler(CV_OP_session_get_rgba_size, [&all](const Call &c) {
    // A frame is fetched in three steps: this size, then the pointer from session_get_rgba, then
    // session_next_rgba to release it. All three look the session up with findForFrames, unlike
    // the other actions. A size of 0 also covers an unknown session.
    auto s = all.findForFrames(normalizeSessionId(c.text("sessionId").c_str()));
    return json(s ? s->pendingSize(displayArg(c.arg("display"))) : 0);
  });
  core.setHandler(CV_OP_session_next_rgba, [&all](const Call &c) {
    const std::string id = normalizeSessionId(c.text("sessionId").c_str());
    if (auto s = all.findForFrames(id)) {
      // The session gives up its frame first, and only then is the registry told. Both steps are
      // skipped when the session is not found.
      s->release(displayArg(c.arg("display")));
      all.released(id);
    }
    return json();
  });
  core.setHandler(CV_OP_session_register_pixelbuffer_texture, [](const Call &c) {
    const json &ptr = c.arg("ptr");
    // The texture address arrives as a plain number. Anything that is not a number registers
    // address 0.
    if (auto s = session(c)) s->registerTexture(displayArg(c.arg("display")), ptr.is_number() ? ptr.get<uint64_t>() : 0);
    return json();
  });
  core.setHandler(CV_OP_session_switch_display, [](const Call &c) {
    // The argument is called "value" but holds a list of displays, so a single bare number would
    // give an empty list.
    if (auto s = session(c)) s->switchDisplays(intList(c.arg("value")));
    return json();
  });
  core.setHandler(CV_OP_session_change_resolution, [](const Call &c) {
    // A missing or non-integer field counts as 0. The lambda refers to the call by reference,
    // which is fine because it is used only inside this handler.
    const auto num = [&](const char *n) { return c.arg(n).is_number_integer() ? c.arg(n).get<int>() : 0; };
    if (auto s = session(c)) s->changeResolution(num("display"), num("width"), num("height"));
    return json();
  });
  core.setHandler(CV_OP_session_refresh, [](const Call &c) {
    // An index of -1 from displayArg reaches the session unchanged, so its methods have to handle
    // "every display" themselves.
    if (auto s = session(c)) s->refresh(displayArg(c.arg("display")));
    return json();
  });
  core.setHandler(CV_OP_session_request_new_display_init_msgs, [](const Call &c) {
    if (auto s = session(c)) s->resendDisplayInit(displayArg(c.arg("display")));
    return json();
  });
});

}  // namespace cvcore

// This is called directly and not through a handler, so the display index skips displayArg. The
// returned pointer carries no ownership and the local shared pointer ends here, so the caller must
// finish reading before it calls session_next_rgba or closes the session. Null means that no
// session was found or that it had no frame to give.
extern "C" CORVANE_EXPORT const uint8_t *session_get_rgba(const char *session_uuid_text, int32_t display) {
  auto s = cvcore::SimSessions::instance().findForFrames(cvcore::normalizeSessionId(session_uuid_text));
  return s ? s->pendingFrame(display) : nullptr;
}
