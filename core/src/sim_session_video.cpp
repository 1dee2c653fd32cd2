// How a session's video is shown and carried: view and scroll style, image quality and custom
// quality, frame rate, codecs, displays as individual windows, use all my displays, privacy mode
// and virtual displays. Each session keeps its own settings; a session starts from the defaults for
// new sessions, else from the stand-in's own.
#include <string>

#include "core.h"
#include "options_store.h"
#include "session_options.h"
#include "sim_session.h"

namespace cvcore {

namespace {

std::shared_ptr<SimSession> videoSession(const Call &c) {
  return SimSessions::instance().find(normalizeSessionId(c.text("sessionId").c_str()));
}

// The session's value, else the default for new sessions, else `fallback` (nothing when empty).
std::optional<std::string> settingOf(SimSession &s, const std::string &key, const std::string &fallback = "") {
  if (auto own = s.setting(key)) return own;
  const std::string preset = Options::instance().get(Store::UserDefault, key);
  if (!preset.empty()) return preset;
  if (!fallback.empty()) return fallback;
  return std::nullopt;
}

void textSetting(Core &core, CvOpId get, CvOpId set, const char *key, const char *fallback = "") {
  const std::string k = key, f = fallback;
  core.setHandler(get, [k, f](const Call &c) -> json {
    auto s = videoSession(c);
    auto v = s ? settingOf(*s, k, f) : std::nullopt;
    return v ? json(*v) : json();
  });
  core.setHandler(set, [k](const Call &c) -> json {
    if (auto s = videoSession(c)) {
      s->setSetting(k, c.text("value"));
      refreshVideoBanner(*s);
    }
    return json();
  });
}

int intArgOf(const Call &c, const char *name) {
  const json &v = c.arg(name);
  return v.is_number_integer() ? v.get<int>() : 0;
}

bool boolArgOf(const Call &c, const char *name) {
  const json &v = c.arg(name);
  return v.is_boolean() && v.get<bool>();
}

}  // namespace

void refreshVideoBanner(SimSession &s) {
  const std::string &peer = s.setup().peerId;
  const auto fact = [](const std::string &label, const std::string &value) {
    return value.empty() ? std::string() : label + " " + value;
  };
  const bool privacy = peerToggleOn(peer, "privacy-mode");
  // The key without its common prefix keeps the line short: "PRIVACY MAG".
  std::string key = Options::instance().getPeer(Store::Peer, peer, "privacy-mode-impl-key");
  if (key.rfind("privacy_mode_impl_", 0) == 0) key = key.substr(18);
  s.setBannerFact("privacy", privacy ? fact("PRIVACY", key.empty() ? "ON" : key) : "");
  s.setBannerFact("quality", fact("Q", settingOf(s, "image_quality", builtInSessionDefault("image_quality")).value_or("")));
  s.setBannerFact("codec", fact("CODEC", Options::instance().getPeer(Store::Peer, peer, "codec-preference")));
}

static HandlerFamily sessionVideo([](Core &core) {
  textSetting(core, CV_OP_session_get_view_style, CV_OP_session_set_view_style, "view_style",
              builtInSessionDefault("view_style").c_str());
  textSetting(core, CV_OP_session_get_scroll_style, CV_OP_session_set_scroll_style, "scroll_style");
  textSetting(core, CV_OP_session_get_image_quality, CV_OP_session_set_image_quality, "image_quality",
              builtInSessionDefault("image_quality").c_str());
  textSetting(core, CV_OP_session_get_displays_as_individual_windows, CV_OP_session_set_displays_as_individual_windows,
              "displays_as_individual_windows");
  textSetting(core, CV_OP_session_get_use_all_my_displays_for_the_remote_session,
              CV_OP_session_set_use_all_my_displays_for_the_remote_session, "use_all_my_displays_for_the_remote_session");

  core.setHandler(CV_OP_session_get_custom_image_quality, [](const Call &c) -> json {
    auto s = videoSession(c);
    auto v = s ? settingOf(*s, "custom_image_quality") : std::nullopt;
    if (!v) return json();
    try {
      return json::array({std::stoi(*v)});
    } catch (const std::exception &) {
      return json();  // a stored default that is not a number: no value
    }
  });
  core.setHandler(CV_OP_session_set_custom_image_quality, [](const Call &c) -> json {
    if (auto s = videoSession(c)) s->setSetting("custom_image_quality", std::to_string(intArgOf(c, "value")));
    return json();
  });
  // The frame rate is also the peer's option "custom-fps", which the quality dialog starts from.
  core.setHandler(CV_OP_session_set_custom_fps, [](const Call &c) -> json {
    if (auto s = videoSession(c)) {
      const std::string fps = std::to_string(intArgOf(c, "fps"));
      s->setSetting("custom-fps", fps);
      Options::instance().setPeer(Store::Peer, s->setup().peerId, "custom-fps", fps);
    }
    return json();
  });
  core.setHandler(CV_OP_session_alternative_codecs, [](const Call &c) -> json {
    auto s = videoSession(c);
    if (!s) return std::string();
    const json codecs = SimSessions::instance().behaviour(s->setup().peerId).codecs;
    return codecs.is_string() ? codecs.get<std::string>() : codecs.dump();
  });
  // The peer takes the codec preference from the session's option when it is told of a change.
  core.setHandler(CV_OP_session_change_prefer_codec, [](const Call &c) -> json {
    if (auto s = videoSession(c)) {
      s->setSetting("codec", Options::instance().getPeer(Store::Peer, s->setup().peerId, "codec-preference"));
      refreshVideoBanner(*s);
    }
    return json();
  });
  core.setHandler(CV_OP_session_set_size, [](const Call &c) -> json {
    const json &d = c.arg("display"), &w = c.arg("width"), &h = c.arg("height");
    if (auto s = videoSession(c); s && d.is_number() && w.is_number() && h.is_number())
      s->setSetting("size/" + d.dump(), w.dump() + "x" + h.dump());
    return json();
  });
  // Frames of the stand-in go to pixel-buffer textures only; a GPU texture handle is taken and unused.
  core.setHandler(CV_OP_session_register_gpu_texture, [](const Call &) -> json { return json(); });

  core.setHandler(CV_OP_session_toggle_privacy_mode, [](const Call &c) -> json {
    if (auto s = videoSession(c)) setPeerPrivacyMode(*s, c.text("implKey"), boolArgOf(c, "on"));
    return json();
  });
  core.setHandler(CV_OP_session_toggle_virtual_display, [](const Call &c) -> json {
    if (auto s = videoSession(c)) s->toggleVirtualDisplay(intArgOf(c, "index"), boolArgOf(c, "on"));
    return json();
  });
});

}  // namespace cvcore
